// The mailbox link against a real stack daemon: registrations that take
// and give back the daemon's contexts, the answers the open waits for and
// what it leaves when none comes, the slot record's bytes, the hand-over of
// a listening link to another process, and a user process killed in the
// middle of an association.
#include "tests/ftc/ftcfix.h"

#include "tests/system/assoc_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

using namespace ftctest;
using assoc::bytes;
using assoc::Prim;
using partners::Msg;
using partners::Partner;
using twod::Daemon;

constexpr int USAP = 263;
constexpr int INITIATE = 2, LISTEN = 1;

std::string num(long v) {
    return std::to_string(v);
}

// Both kinds of link registered, then closed: the daemon's counts move and
// come back, the link's own mailboxes are FIFOs only the installation's
// group may write to, and go with the links.
TEST(Link, OpenBindRegistersAndCloseCancels) {
    Daemon d;
    d.start("l", "SesL");
    if (::testing::Test::HasFatalFailure()) return;
    std::string c0 = d.counts();
    UserProc u;
    u.start(d.root, d.dir, [](UserProc& p) {
        int a = OsipiOpenBind("/dev/oopi", USAP, 16, INITIATE);
        int b = OsipiOpenBind(nullptr, USAP, 0, LISTEN);
        std::string r = num(a) + " " + num(b) + " " + num(pipe_nb);
        for (int s : {a, b}) {
            if (s < 0) continue;
            usrslot& t = usrtbl[s];
            struct stat st {};
            std::string path = std::string(getenv("OSIROOT")) + "/mbx/" +
                               std::string(reinterpret_cast<char*>(t.ownname + 1), t.ownname[0]);
            lstat(path.c_str(), &st);
            char m[16];
            snprintf(m, sizeof m, "%o", st.st_mode & 07777);
            r += " | state=" + num(t.state) + " listen=" + num(t.listen) +
                 " initiate=" + num(t.initiate) + " serv=" + num(t.serv) + " sap=" + num(t.sap) +
                 " reg=" + (t.regid && t.regid == t.assid ? "ok" : "bad") +
                 " fifo=" + (S_ISFIFO(st.st_mode) ? "yes" : "no") + " mode=" + m +
                 " group=" + num(st.st_gid);
        }
        p.say(r);
        p.hear();
        int c1 = OsipiClose(a), c2 = OsipiClose(b);
        p.say(num(c1) + " " + num(c2) + " " + num(pipe_nb) + " " + num(OsipiClose(a)));
    });
    std::string r = u.hear();
    struct stat mbx {};
    ASSERT_EQ(stat((d.root + "/mbx").c_str(), &mbx), 0);
    std::string grp = num(mbx.st_gid);
    EXPECT_EQ(r, "0 1 2 | state=4 listen=0 initiate=1 serv=28 sap=263 reg=ok fifo=yes mode=620 "
                 "group=" +
                     grp +
                     " | state=4 listen=1 initiate=0 serv=28 sap=263 reg=ok "
                     "fifo=yes mode=620 group=" +
                     grp);
    EXPECT_EQ(boxes(d.root).size(), 2 * 13u) << boxes(d.root);
    // Two registrations hold two of the daemon's contexts.
    EXPECT_NE(d.counts(), c0);
    u.say("close");
    EXPECT_EQ(u.hear(), "0 0 0 -1");
    EXPECT_EQ(u.wait(), 0);
    for (int i = 0; i < 30 && d.counts() != c0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(d.counts(), c0);
    EXPECT_EQ(boxes(d.root), "");
}

// A daemon mailbox that nobody answers: the open gives -6 when its time is
// spent, 5 seconds by default, and leaves no mailbox of its own; what it
// wrote was one registration naming its mailbox. No daemon mailbox: -4; a
// refusal: -7; a parameter block longer than the block's is no answer.
class Fake : public partners::Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/ftclinkXXXXXX");
        dmn = std::make_unique<Partner>(root, "kaltra");
    }
    void TearDown() override {
        dmn.reset();
        Installation::TearDown();
    }
    // Opens in a user process with REGISTER_TIMEOUT as given (null: unset);
    // the result and the seconds it took.
    std::pair<int, double> open(const char* timeout, int direction = INITIATE) {
        UserProc u;
        std::string t = timeout ? timeout : "";
        bool unset = !timeout;
        u.start(
            root, dir,
            [direction](UserProc& p) {
                auto t0 = std::chrono::steady_clock::now();
                int r = OsipiOpenBind(nullptr, 64, 28, direction);
                double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (r >= 0) OsipiClose(r);
                p.say(num(r) + " " + std::to_string(s) + " " + num(pipe_nb));
            },
            [t, unset] {
                if (unset)
                    unsetenv("REGISTER_TIMEOUT");
                else
                    setenv("REGISTER_TIMEOUT", t.c_str(), 1);
            });
        std::string r = u.hear();
        EXPECT_EQ(u.wait(), 0);
        int rc = 0, nb = -1;
        double s = -1;
        std::sscanf(r.c_str(), "%d %lf %d", &rc, &s, &nb);
        EXPECT_EQ(nb, 0) << "the slot is free again";
        return {rc, s};
    }
    std::unique_ptr<Partner> dmn;
    std::string lastname;
};

TEST_F(Fake, NoAnswerGivesMinusSixAfterItsTime) {
    auto [rc, s] = open(nullptr);
    EXPECT_EQ(rc, OBTIMEOUT);
    EXPECT_GT(s, 4.9);
    EXPECT_LT(s, 6.0);
    EXPECT_EQ(ftctest::boxes(root), "");
    // What reached the daemon's mailbox: one registration from the link's
    // own mailbox, its five words.
    Msg m;
    ASSERT_TRUE(dmn->next(m, 100));
    EXPECT_EQ(m.h.evnt, 0xEF00);
    EXPECT_EQ(m.h.id1, 0u);
    EXPECT_EQ(m.h.id2, 0u);
    EXPECT_EQ(m.h.namlg, 13);
    EXPECT_EQ(m.parm.size(), 20u);
    EXPECT_EQ(m.word(0), 0x31u);
    EXPECT_EQ(m.word(1), 0u); // initiate
    EXPECT_EQ(m.word(2), 64u);
    EXPECT_EQ(m.word(3), 0u);
    EXPECT_EQ(m.word(4), 28u);
    EXPECT_TRUE(dmn->quiet(100));
    // Shorter waits, as the variable sets them.
    for (auto [t, lo, hi] : {std::tuple{"1", 0.9, 1.8}, {"0", 0.0, 0.5}, {"-3", 4.9, 6.0}}) {
        auto [r, sec] = open(t);
        EXPECT_EQ(r, OBTIMEOUT) << t;
        EXPECT_GE(sec, lo) << t;
        EXPECT_LT(sec, hi) << t;
        EXPECT_EQ(ftctest::boxes(root), "") << t;
        ASSERT_TRUE(dmn->next(m, 100));
    }
}

TEST_F(Fake, RefusalsAndAnswersThatAreNone) {
    // The answerer learns the link's mailbox from the registration.
    auto answering = [&](uint16_t ev, int plg, bool thenok) {
        std::thread t([&] {
            Msg m;
            if (!dmn->expect(m, 0xEF00, 8000)) return;
            // The name follows the header in the registration.
            lastname.clear();
            for (auto& e : std::filesystem::directory_iterator(root + "/mbx")) {
                std::string n = e.path().filename();
                if (n.rfind("ftam", 0) == 0) lastname = n;
            }
            msghd h = partners::header(1, 0, 0x4711, ev);
            h.parmlg = uint16_t(plg);
            std::string out(reinterpret_cast<const char*>(&h), sizeof h);
            out += std::string(size_t(plg), '\x01');
            if (thenok) {
                msghd k = partners::header(1, 0, 0x4712, 0xFF01);
                k.parmlg = 4;
                out.append(reinterpret_cast<const char*>(&k), sizeof k);
                out += std::string(4, '\0');
            }
            int fd = ::open((root + "/mbx/" + lastname).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                (void)!write(fd, out.data(), out.size());
                close(fd);
            }
        });
        auto r = open("3");
        t.join();
        return r.first;
    };
    EXPECT_EQ(answering(0xFF03, 8, false), OBREFUSED);
    EXPECT_EQ(ftctest::boxes(root), "");
    // A parameter block longer than the block holds is dropped whole: the
    // open takes the acceptance behind it.
    EXPECT_EQ(answering(0xFF01, 200, true), 0);
    EXPECT_EQ(ftctest::boxes(root), "");
    Msg m;
    EXPECT_TRUE(dmn->expect(m, 0xEF02, 1000)) << "the close cancels";
    EXPECT_EQ(m.h.id1, 0x4712u) << "the registration the acceptance named";
    // No daemon mailbox at all.
    dmn.reset();
    EXPECT_EQ(open("3").first, OBNODMN);
    EXPECT_EQ(ftctest::boxes(root), "");
}

// A listening link handed over as the responder daemon hands it: the
// holder sees the indication waiting, writes the slot to a file, starts the
// new owner, names it to the daemon and goes; the new owner takes the
// mailbox's lock, reads the slot back, names itself and serves the
// association, its data arriving in pool blocks meant for it. Killed with
// -9 in the middle of the association, it leaves nothing at the daemon,
// and the peer gets an abort.
TEST(Link, HandOverThenKilledInTheMiddleOfAnAssociation) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Daemon a, b;
    a.start("a", "SesHa");
    if (::testing::Test::HasFatalFailure()) return;
    b.start("b", "SesHb");
    if (::testing::Test::HasFatalFailure()) return;
    assoc::Remote ua(a.root, a.dir, "ua", 0x71, USAP, 0);
    ASSERT_NE(ua.reg, 0u);
    std::string a0 = a.counts(), b0 = b.counts();
    const std::string slotfile = b.dir + "/slot";
    const std::string data = [] {
        std::string d(1000, '\0');
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = char(k * 7 + 3);
        return d;
    }();
    UserProc rd;
    rd.start(b.root, b.dir, [&](UserProc& p) {
        int s = OsipiOpenBind(nullptr, USAP, 28, LISTEN);
        p.say(num(s));
        if (s < 0) return;
        pollfd pf{usrtbl[s].own.fd, POLLIN, 0};
        if (poll(&pf, 1, 20000) != 1) {
            p.say("nothing came");
            return;
        }
        uint8_t rec[SLOTRECLG];
        slotput(usrtbl[s], rec);
        int fd = ::open(slotfile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || write(fd, rec, sizeof rec) != ssize_t(sizeof rec)) return;
        close(fd);
        pid_t c = fork();
        if (c == 0) {
            // The new owner: the inherited mailbox, its lock once the
            // holder has gone, the slot from the file.
            int own = usrtbl[s].own.fd;
            // A process of its own in the pool, as a responder the daemon
            // execs: the blocks waiting on the link are handed to it.
            int st = 0;
            if (user_shm(1, 1, &st) < 0) _exit(4);
            if (lockf(own, F_LOCK, 0) != 0) _exit(1);
            uint8_t in[SLOTRECLG];
            int f = ::open(slotfile.c_str(), O_RDONLY);
            if (f < 0 || read(f, in, sizeof in) != ssize_t(sizeof in)) _exit(2);
            close(f);
            usrslot t{};
            if (slotget(in, &t) != 0 || t.own.fd != own) _exit(3);
            usrtbl[s] = t;
            pipe_nb = 1;
            usrtbl[s].state = STHANDED;
            p.say("owner " + num(pt_mb_cid(s, getpid())));
            p.hear();
            intcb* i = nullptr;
            int rc = pt_mb_sr(s, &i, 20, nullptr, nullptr, nullptr);
            bool ind = i && i->intevnt == 0x1100 &&
                       assoc::octets(chainback(i->intbf1p)) == assoc::DEFLIST + assocflow::FINIRQ;
            p.say(num(rc) + " " + (ind ? "indication" : "?") + " " + num(usrtbl[s].state));
            if (i) relinter(i);
            intcb* r =
                block(0x2201, assoc::assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                      {{assoc::DEFLIST}, {assocflow::FINIRS, assoc::PDVWHOLE, assoc::FTAMCTX}},
                      {{assoc::ACN}});
            rc = pt_mb_sw(s, r);
            relinter(r);
            p.say(num(rc) + " " + num(usrtbl[s].state));
            rc = pt_mb_sr(s, &i, 20, nullptr, nullptr, nullptr);
            Chain got = i ? chainback(i->intbf2p) : Chain{};
            p.say(num(rc) + " " + (i ? num(i->intevnt) : "none") + " " + num(usrtbl[s].state) +
                  " " + (got.size() == 1 && got[0].d == data ? "data" : "?"));
            if (i) relinter(i);
            p.hear();
            _exit(0);
        }
        p.say("handed " + num(pt_mb_cid(s, c)) + " " + num(c));
        // The holder forgets the link without cancelling it.
        close(usrtbl[s].own.fd);
        close(usrtbl[s].dmn.fd);
        usrtbl[s].flags = 0;
        pipe_nb--;
    });
    pid_t owner = -1;
    struct Reap {
        pid_t& p;
        ~Reap() {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
    } reap{owner};
    ASSERT_EQ(rd.hear(), "0");
    std::string called = assoc::counted("Ses") + assoc::counted("FTAM") + assoc::counted(b.nsap());
    ASSERT_TRUE(ua.send(0x2100, assoc::assparm(called, "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                        {{assoc::DEFLIST}, {assocflow::FINIRQ, assoc::PDVWHOLE, assoc::FTAMCTX}},
                        {{assoc::ACN}}));
    std::string h = rd.hear();
    ASSERT_EQ(h.rfind("handed 0 ", 0), 0u) << h;
    owner = pid_t(std::stol(h.substr(9)));
    EXPECT_EQ(rd.wait(), 0);
    EXPECT_EQ(rd.hear(), "owner 0");
    // The first holder is gone; a watch pass leaves the link to its owner.
    watchpass(b, 1);
    rd.say("go");
    EXPECT_EQ(rd.hear(), "0 indication 4");
    EXPECT_EQ(rd.hear(), "0 5");
    Prim c;
    ASSERT_TRUE(ua.expect(c, 0x1201)) << std::hex << c.h.evnt;
    ASSERT_TRUE(ua.send(0x2202, std::string(1, '\0'), {}, {{data, 0x79, assoc::FTAMCTX}}));
    EXPECT_EQ(rd.hear(), "0 " + num(0x1202) + " 6 data");

    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    owner = -1;
    // A link whose owner was changed is given up at the second pass that
    // finds its owner gone (the change of owner's -2).
    watchpass(b, 2);
    watchpass(b, 3);
    Prim x;
    ASSERT_TRUE(ua.next(x)) << b.text();
    EXPECT_TRUE((x.h.evnt & 0x1000) && (x.h.evnt & 0x400)) << std::hex << x.h.evnt;
    for (int i = 0; i < 40 && (a.counts() != a0 || b.counts() != b0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(a.counts(), a0);
    EXPECT_EQ(b.counts(), b0);
}

// The slot record: 344 octets, big-endian, whatever the process's layout.
TEST(Slot, GoldenBytes) {
    usrslot s{};
    s.ownname[0] = 12;
    std::memcpy(s.ownname + 1, "ftam0A1B2C3D", 12);
    s.own = mbxhdl{0, 7, 0, 1, 0, 4242};
    s.dmnname[0] = 6;
    std::memcpy(s.dmnname + 1, "kaltra", 6);
    s.serv = 28;
    s.sap = 263;
    s.flags = SLOTFLAGS;
    s.listen = 1;
    s.initiate = 0;
    s.kind = 1;
    s.dmn = mbxhdl{0, 9, 0, 1, 0, 0x01020304};
    s.state = STREGD;
    s.locid = 0;
    s.regid = 0x8A000011;
    s.assid = 0x8A000011;
    uint8_t rec[SLOTRECLG];
    slotput(s, rec);
    // (offset, octets) of the record; every other octet is 0.
    const std::pair<int, std::string> golden[] = {
        {84, "0c6674616d3041314232433344"}, // "ftam0A1B2C3D", counted
        {160, "000000000000000700000000000000010000000000001092"},
        {184, "066b616c747261"}, // "kaltra"
        {260, "000000000000001c00000107000000000000003100000001000000000000000100000000"},
        {296, "000000000000000900000000000000010000000001020304"},
        {320, "0000000400000000000000008a0000118a00001100000000"},
    };
    uint8_t want[SLOTRECLG] = {};
    for (auto& [at, hex] : golden)
        for (size_t k = 0; k < hex.size(); k += 2)
            want[at + int(k / 2)] = uint8_t(std::stoi(hex.substr(k, 2), nullptr, 16));
    for (int k = 0; k < SLOTRECLG; ++k)
        EXPECT_EQ(rec[k], want[k]) << "octet " << k;
    usrslot back{};
    ASSERT_EQ(slotget(rec, &back), 0);
    uint8_t again[SLOTRECLG];
    slotput(back, again);
    EXPECT_EQ(std::memcmp(rec, again, SLOTRECLG), 0);
    EXPECT_EQ(back.own.fd, 7);
    EXPECT_EQ(back.dmn.pid, 0x01020304);
    EXPECT_EQ(back.regid, 0x8A000011u);
    // A counted name that overruns its field is refused.
    rec[84] = 80;
    EXPECT_EQ(slotget(rec, &back), -1);
}

} // namespace
