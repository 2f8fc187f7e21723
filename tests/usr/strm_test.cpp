// Mailboxes over the STREAMS stand-in, against a host stack's end in a
// process of its own: the records, the control parts as they go out, the
// reader's codes and its refusals of hostile control parts, the poll table,
// and the builder of binary administration commands.
#include "tests/usr/strm_host.h"
#include "tests/usr/usrfix.h"
#include "usr/usradm.h"
#include "usr/usrstrm.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

using namespace strmtest;

namespace {

struct Strm : ::testing::Test {
    Host host;
    mbxhdl h{};
    int fds0 = 0;
    void SetUp() override {
        fds0 = openfds();
        ASSERT_EQ(x_mbx_init(0), 0);
        h = open1();
        ASSERT_GT(h.fd, 0);
    }
    mbxhdl open1() {
        mbxhdl x{};
        std::vector<uint8_t> p{uint8_t(host.path.size())};
        p.insert(p.end(), host.path.begin(), host.path.end());
        p.push_back(0);
        if (oxmbow(p.data(), &x) != 0) x.fd = -1;
        return x;
    }
    void TearDown() override {
        oxmbcl(nullptr, &h);
        EXPECT_EQ(strstreams(), 0);
        EXPECT_EQ(strblocks(), 0) << "every block back in strpool";
        x_mbx_end();
        EXPECT_EQ(openfds(), fds0);
    }
    struct rd {
        int rc;
        uint8_t am;
        uint32_t id1, id2;
        uint16_t ev;
        int plg;
        uint8_t parm[1100];
    };
    rd read(usrbuf** p1, usrbuf** p2) {
        rd r{};
        uint8_t name[NAMEAREA];
        timermbx(2);
        r.rc = oxmbur(&r.am, name, &h, &r.id1, &r.id2, &r.ev, &r.plg, r.parm, sizeof r.parm, p1, p2,
                      0);
        return r;
    }
};

TEST_F(Strm, UserBufferRecords) {
    usrbuf* a = x_getusrbuf(8192);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, UXBLOCK);
    EXPECT_EQ(x_getusrbuf(8193), nullptr);
    usrbuf* e = x_getusrbuf(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, UXEMPTY);
    EXPECT_EQ(strblocks(), 1);
    x_relusrbuf(a);
    x_relusrbuf(e);
}

TEST_F(Strm, ThreeFragmentsGoOutAsThreeMessages) {
    bcb* b = kbuf(300, 1);
    ASSERT_TRUE(b);
    int nf = 0;
    for (fcb* f = b->buffirst; f; f = f->bufdnxt)
        ++nf;
    ASSERT_EQ(nf, 3) << "pool data elements of 128 octets";
    usrbuf* r = kbrec(b);
    uint32_t parm = 0x11223344;
    ASSERT_EQ(oxmbuw(1, nullptr, &h, 7, 9, 0x0105, 4, &parm, r, nullptr), 0);
    uint16_t want[3] = {0xC800 | 0x20, 0xC000 | 0x08 | 0x20, 0xC000 | 0x08};
    std::vector<uint8_t> all;
    for (int i = 0; i < 3; ++i) {
        pkt p;
        ASSERT_TRUE(host.got(p)) << i;
        EXPECT_EQ(p.w16(0), want[i]) << i;
        EXPECT_EQ(p.w16(2), 0x0105);
        EXPECT_EQ(p.ctl.size(), 24u);
        EXPECT_EQ(p.w16(8), 1);
        EXPECT_EQ(p.w16(10), uint16_t(-1));
        EXPECT_EQ(p.w32(12), i ? 0u : 7u) << "first id word only in the first (event bit 0x100)";
        EXPECT_EQ(p.w32(16), 9u);
        EXPECT_EQ(p.w32(20), i ? 0u : parm);
        all.insert(all.end(), p.data.begin(), p.data.end());
    }
    EXPECT_EQ(all, bytes(b));
    x_relusrbuf(r);

    // Parameters alone: 20 + n octets, no data part; nothing at all: 24.
    uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(oxmbuw(1, nullptr, &h, 1, 2, 0x0042, 6, six, nullptr, nullptr), 0);
    ASSERT_EQ(oxmbuw(1, nullptr, &h, 1, 2, 0x0042, 0, nullptr, nullptr, nullptr), 0);
    pkt p, q;
    ASSERT_TRUE(host.got(p));
    ASSERT_TRUE(host.got(q));
    EXPECT_EQ(p.ctl.size(), 26u);
    EXPECT_FALSE(p.hasdata);
    EXPECT_EQ(p.w16(0), 0xC800);
    EXPECT_EQ(q.ctl.size(), 24u);
    EXPECT_FALSE(q.hasdata);
}

TEST_F(Strm, RegistrationCancelAndAdministration) {
    int32_t rq[5] = {0, 1, 7, 0, 28};
    ASSERT_EQ(oxmbuw(1, nullptr, &h, 0, 0x55, 0xEF00, 20, rq, nullptr, nullptr), 0);
    pkt p;
    ASSERT_TRUE(host.got(p));
    ASSERT_EQ(p.ctl.size(), 40u);
    EXPECT_EQ(p.w16(0), 0xC800);
    EXPECT_EQ(p.w16(2), 0x4141);
    EXPECT_EQ(p.w16(8), 32);
    EXPECT_EQ(p.w16(10), 1);
    EXPECT_EQ(p.w32(16), 0x55u);
    EXPECT_EQ(p.w16(20), 1 + 0x10);
    EXPECT_EQ(p.w32(24), 7u);
    EXPECT_EQ(p.w32(28), 28u);
    EXPECT_EQ(p.w32(32), 1u);
    // By address, from part 1.
    usrbuf* a = x_getusrbuf(5);
    std::memcpy(a->data, "\x04SELx", 5);
    int32_t ra[5] = {0x101, 0, -1, 0, 28};
    ASSERT_EQ(oxmbuw(1, nullptr, &h, 0, 0x56, 0xEF00, 20, ra, a, nullptr), 0);
    ASSERT_TRUE(host.got(p));
    EXPECT_EQ(p.ctl.size(), 41u);
    EXPECT_EQ(p.w16(20), 2 + 8 + 0x20);
    EXPECT_EQ(p.w32(24), 0xffffffffu);
    EXPECT_EQ(std::string(p.ctl.begin() + 36, p.ctl.end()), "\x04SELx");
    // A registration that cannot go out says so.
    int32_t bad[5] = {0x300, 1, 7, 0, 28};
    EXPECT_EQ(oxmbuw(1, nullptr, &h, 0, 0x57, 0xEF00, 20, bad, nullptr, nullptr), 1);
    EXPECT_EQ(mbxerrno.code, 0xFC07);
    int32_t noaddr[5] = {0x100, 1, 7, 0, 28};
    EXPECT_EQ(oxmbuw(1, nullptr, &h, 0, 0x57, 0xEF00, 20, noaddr, nullptr, nullptr), 1);
    x_relusrbuf(a);

    ASSERT_EQ(oxmbuw(1, nullptr, &h, 0x1234, 0x55, 0xEF02, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(host.got(p));
    EXPECT_EQ(p.ctl.size(), 56u);
    EXPECT_EQ(p.w16(2), 0x4242);
    EXPECT_EQ(p.w32(12), 0x1234u);

    uint8_t op[8] = {};
    ASSERT_EQ(oxmbuw(0, nullptr, &h, 0, 1, 0xEF10, 8, op, nullptr, nullptr), 0);
    ASSERT_TRUE(host.got(p));
    EXPECT_EQ(p.ctl, ctlpart({0x8800, 0x4161, 0, 0, 32, 1, 0, 0x0100}, 16));
    ASSERT_EQ(oxmbuw(0, nullptr, &h, 0, 1, 0xEF15, 9, "Show Sap*", nullptr, nullptr), 0);
    ASSERT_TRUE(host.got(p));
    EXPECT_EQ(p.ctl, ctlpart({0x8800, 0x4266, 0, 0}, 16));
    EXPECT_EQ(std::string(p.data.begin(), p.data.end()), std::string("Show Sap*", 10));
    EXPECT_EQ(oxmbuw(0, nullptr, &h, 0, 1, 0xEF13, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(oxmbuw(0, nullptr, &h, 0, 1, 0xEF99, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(mbxerrno.code, 0xFC07);
    EXPECT_FALSE(host.got(p, 100)) << "0xEF13 sends nothing";
}

TEST_F(Strm, ReaderCodes) {
    struct {
        const char* what;
        std::vector<uint8_t> ctl;
        int datalen;
        int rc;
        uint16_t ev;
        int32_t code, reason;
    } cases[] = {
        {"registration accepted", ctlpart({0xC800, 0x8243}), -1, 0, 0xFF01, 0, 0},
        {"accepted with part-1 data", ctlpart({0xC800, 0x8243, 1}), 10, 1, 0, 0xFC05, 0xE104},
        {"refused", ctlpart({0xC800, 0x8842}), -1, 0, 0xFF03, 0, 0},
        {"acknowledgement with data", ctlpart({0xC800, 0x8441, 0, 1}), 3, 1, 0, 0xFC06, 0xE104},
        {"error", ctlpart({0xC800, 0x8422, 0, 0, 0x77}), -1, 1, 0, 0xFC04, 0x77},
        {"stack refusal", ctlpart({0xC800, 0x8246}), -1, 1, 0, 0xFA05, 0xE404},
        {"session opened", ctlpart({0xC800, 0x8263}), -1, 0, 0xFF11, 0, 0},
        {"session ended", ctlpart({0xC800, 0x8862}), -1, 0, 0xFF1E, 0, 0},
        {"unknown administration code", ctlpart({0xC800, 0x8267}), -1, 1, 0, 0xFA03, 0x8267},
        {"no first-message flag", ctlpart({0xC000, 0x0042}), -1, 1, 0, 0xFC08, 0xC000},
        {"flag 0x0400", ctlpart({0xCC00, 0x0042}), -1, 1, 0, 0xFC03, 0},
        {"control part of two octets", ctlpart({0xC800}, 2), -1, 1, 0, 0xFC08, 0},
        {"control longer than the buffer", ctlpart({0xC800, 0x42}, 4097), -1, 1, 0, 0xFC02, 0xE402},
        {"data longer than a block", ctlpart({0xC800, 0x42, 1}), 8193, 1, 0, 0xFC02, 0xE401},
        {"both", ctlpart({0xC800, 0x42, 1}, 4097), 8193, 1, 0, 0xFC02, 0xE403},
        {"parameters beyond the caller's room", ctlpart({0xC800, 0x42}, 20 + 1101), -1, 1, 0,
         0xFC09, 0xE105},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> d(size_t(c.datalen > 0 ? c.datalen : 0), 'd');
        host.send(0, c.ctl, c.datalen >= 0 ? &d : nullptr);
        usrbuf* p1 = nullptr;
        usrbuf* p2 = nullptr;
        mbxerrno = {};
        rd r = read(&p1, &p2);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(r.ev, c.ev) << c.what;
            EXPECT_EQ(r.plg, 0) << c.what;
        } else {
            EXPECT_EQ(mbxerrno.code, c.code) << c.what;
            EXPECT_EQ(mbxerrno.reason, c.reason) << c.what;
        }
        x_relusrbuf(p1);
        x_relusrbuf(p2);
        EXPECT_EQ(strblocks(), 0) << c.what;
    }
    // A packet that is no message of the device at all.
    host.sendraw(0, {1, 2, 3});
    usrbuf* p1 = nullptr;
    EXPECT_EQ(read(&p1, nullptr).rc, 1);
    EXPECT_EQ(mbxerrno.code, 0xFA06);
    // Nothing came.
    rd r = read(&p1, nullptr);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.ev, SEVNONE);
}

double seconds(clockid_t clk) {
    timespec t{};
    clock_gettime(clk, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A host that does not read fills the stream: the writer waits for room
// without spinning, and nothing is lost once the host reads again.
TEST_F(Strm, AFullStreamIsWaitedForNotSpunOn) {
    constexpr int N = 400;
    std::atomic<int> came{0};
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        pkt p;
        while (came < N && host.got(p, 3000))
            ++came;
    });
    double c0 = seconds(CLOCK_THREAD_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
    int sent = 0;
    for (int i = 0; i < N; ++i) {
        usrbuf* r = x_getusrbuf(8192);
        if (r && oxmbuw(1, nullptr, &h, 1, 2, 0x0042, 0, nullptr, r, nullptr) == 0) ++sent;
        x_relusrbuf(r);
    }
    double cpu = seconds(CLOCK_THREAD_CPUTIME_ID) - c0, wall = seconds(CLOCK_MONOTONIC) - w0;
    drain.join();
    EXPECT_EQ(sent, N);
    EXPECT_EQ(came.load(), N);
    ASSERT_GT(wall, 0.3) << "the stream never filled";
    EXPECT_LT(cpu, wall / 2) << "cpu " << cpu << " s in " << wall << " s";
}

TEST_F(Strm, AnswerWithoutDataEmptiesTheDestinationRecords) {
    // The kernel's pools first exist, so that what they hold free can be
    // compared.
    bcb* warm = kbuf(300, 1);
    osirelb(&warm);
    int32_t ce = GCBM.nbce, dde = GCBM.nbdde;
    usrbuf* p1 = x_getusrbuf(100);
    usrbuf* p2 = kbrec(kbuf(300, 1));
    ASSERT_TRUE(p1 && p2 && p2->data);
    host.send(0, ctlpart({0xC800, 0x8243}));
    rd r = read(&p1, &p2);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ev, 0xFF01);
    EXPECT_EQ(p1->length, 0);
    EXPECT_EQ(p2->length, 0);
    EXPECT_EQ(p2->data, nullptr) << "the kernel buffer is given back";
    EXPECT_EQ(GCBM.nbce, ce);
    EXPECT_EQ(GCBM.nbdde, dde);
    x_relusrbuf(p1);
    x_relusrbuf(p2);
}

TEST_F(Strm, ServiceMessageWithPartsAcrossMessages) {
    auto c = ctlpart({0xC800 | 0x20, 0x0042, 1, 0, 5, 6}, 28);
    put32(c, 12, 11);
    put32(c, 16, 12);
    put32(c, 20, 0xabcdef01);
    std::vector<uint8_t> a(100, 'a'), b(50, 'b'), z(7, 'z');
    host.send(0, c, &a);
    host.send(0, ctlpart({0xC000 | 0x20, 0x0042, 1}), &b);
    host.send(0, ctlpart({0xC000 | 0x10, 0x0042, 0, 1}), &z);
    usrbuf* p1 = nullptr;
    usrbuf* p2 = nullptr;
    rd r = read(&p1, &p2);
    ASSERT_EQ(r.rc, 0) << std::hex << mbxerrno.code;
    EXPECT_EQ(r.ev, 0x0042);
    EXPECT_EQ(r.plg, 8);
    EXPECT_EQ(r.id1, 11u);
    EXPECT_EQ(r.id2, 12u);
    ASSERT_TRUE(p1 && p1->next && p2);
    EXPECT_EQ(p1->kind, UXBLOCK);
    EXPECT_EQ(p1->length, 100);
    EXPECT_EQ(p1->bufpri1, 5);
    EXPECT_EQ(p1->next->length, 50);
    EXPECT_EQ(std::string(static_cast<char*>(p2->data), size_t(p2->length)), "zzzzzzz");
    x_relusrbuf(p1);
    x_relusrbuf(p2);

    // Into a kernel buffer chain and into caller memory too small for it.
    host.send(0, ctlpart({0xC800 | 0x20, 0x0042, 1}), &a);
    host.send(0, ctlpart({0xC000 | 0x08, 0x0042, 1}), &b);
    usrbuf* k = kbrec(nullptr);
    r = read(&k, nullptr);
    ASSERT_EQ(r.rc, 0);
    ASSERT_TRUE(k->data);
    EXPECT_EQ(bytes(static_cast<bcb*>(k->data)).size(), 150u);
    x_relusrbuf(k);
    uint8_t room[10];
    usrbuf* m = p_getusrbuf(0);
    m->kind = UXCALLER;
    m->data = room;
    m->length = sizeof room;
    host.send(0, ctlpart({0xC800, 0x0042, 1}), &a);
    r = read(&m, nullptr);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(mbxerrno.code, 0xFC01);
    EXPECT_EQ(mbxerrno.reason, 0xE102);
    x_relusrbuf(m);
}

TEST_F(Strm, PollTableAndAnyStream) {
    mbxhdl second = open1();
    ASSERT_GT(second.fd, 0);
    std::vector<mbxhdl> more;
    while (strstreams() < STRNPOLL)
        more.push_back(open1());
    mbxhdl extra = open1();
    EXPECT_EQ(extra.fd, -1) << "the poll table holds ten";
    EXPECT_EQ(mbxerrno.code, 0xFA01);
    // The host numbers connections in the order it accepted them.
    pkt p;
    host.send(1, ctlpart({0xC800, 0x8243}));
    mbxhdl any{};
    any.fd = 0;
    std::swap(any, h);
    usrbuf* p1 = nullptr;
    rd r = read(&p1, nullptr);
    std::swap(any, h);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.ev, 0xFF01);
    EXPECT_EQ(any.fd, second.fd) << "the ready stream's descriptor is left in the handle";
    for (auto& m : more)
        oxmbcl(nullptr, &m);
    oxmbcl(nullptr, &second);
}

volatile sig_atomic_t polls;
void onpoll(int) {
    polls = polls + 1;
}

TEST_F(Strm, SignalDrivenInput) {
    ASSERT_EQ(ox_sigon(onpoll), 0);
    polls = 0;
    host.send(0, ctlpart({0xC800, 0x8243}));
    for (int i = 0; i < 200 && !polls; ++i)
        usleep(10000);
    EXPECT_GT(polls, 0);
    usrbuf* p1 = nullptr;
    EXPECT_EQ(read(&p1, nullptr).ev, 0xFF01);
    // With two streams open the signal is not taken.
    mbxhdl second = open1();
    EXPECT_EQ(ox_sigon(onpoll), 1);
    oxmbcl(nullptr, &second);
    ox_sigoff();
}

TEST(StrmAdm, Builders) {
    struct {
        std::vector<int64_t> ints;
        std::vector<uint8_t> want;
    } cases[] = {
        {{127}, {1, 1, 0x7F}},
        {{128}, {1, 2, 0x00, 0x80}},
        {{-1}, {1, 1, 0xFF}},
        {{-129}, {1, 2, 0xFF, 0x7F}},
        {{0x7fffffffffffffffLL}, {1, 8, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (auto& c : cases) {
        bdhdr2(99, 5, 0);
        for (int64_t v : c.ints)
            ASSERT_EQ(bdint(v), 0);
        EXPECT_EQ(std::vector<uint8_t>(_usZbf + 4, _usZbf + _usctlv), c.want) << c.ints[0];
    }
    bdhdr2(99, 5, 0);
    EXPECT_EQ(bdeor(), 5);
    EXPECT_EQ(_usZbf[0], 99);
    EXPECT_EQ(_usZbf[1], 5);
    EXPECT_EQ(_usZbf[4], 0);
    bdhdr2(99, 8, 0);
    bdstr("\xff", 1);
    bdstr("ab", 2);
    EXPECT_EQ(std::vector<uint8_t>(_usZbf + 4, _usZbf + _usctlv),
              (std::vector<uint8_t>{6, 0xFF, 2, 2, 'a', 'b'}));
    // The area holds 256 octets: what does not fit spoils the record.
    bdhdr2(99, 8, 0);
    std::string big(200, 'x');
    EXPECT_EQ(bdstr(big.data(), 200), 0);
    EXPECT_EQ(bdstr(big.data(), 60), 1);
    EXPECT_EQ(bdint(1), 1);
    EXPECT_EQ(bdeor(), -1);
}

} // namespace
