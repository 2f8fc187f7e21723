// The daemon's own mailbox under a partner that writes damaged messages:
// headers cut short and headers whose body never comes, among the requests
// of another partner, none of which may be lost.
#include "tests/system/partners.h"

#include <random>

namespace {

using namespace partners;

constexpr uint16_t REGRQ = 0xEF00; // registration request of the mailbox link

class MbxStream : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdmbxs.XXXXXX");
        if (HasFatalFailure()) return;
        spawn(XSTACKD_PATH, [] { setenv("OSI_BUILTIN_RFC1006", "1", 1); });
        ASSERT_TRUE(await("Process xstackd started\n")) << get(out);
        int st = 0;
        key_get();
        ASSERT_GE(user_shm(1, 1, &st), 0);
        start = monitor();
    }
    struct Pool {
        int nfree, maxfree, minfree, nblk, freew, ctrl;
        bool operator==(const Pool&) const = default;
    };
    static Pool monitor() {
        Pool p{};
        shm_monitor(1, &p.nfree, &p.maxfree, &p.minfree, &p.nblk, &p.freew, &p.ctrl);
        return p;
    }
    Pool start{};
};

// Damaged writes of one partner: a header cut after a few octets, a header
// that claims parameters or an inline part it never sends, one that names
// a pooled part and comes without its body.
std::string damaged(int k, std::mt19937& rng) {
    msghd h{};
    h.am = 1;
    h.sam = 1;
    h.vers = 1;
    h.id1 = 0x77;
    h.evnt = REGRQ;
    h.part1 = h.part2 = -1;
    std::string s(reinterpret_cast<const char*>(&h), sizeof h);
    switch (k % 4) {
    case 0:
        return s.substr(0, 1 + rng() % (sizeof h - 1));
    case 1:
        h.parmlg = uint16_t(4 + rng() % 200);
        break;
    case 2:
        h.flags = MHP1INL;
        h.part1 = int32_t(rng() % 120);
        break;
    default:
        h.parmlg = 20;
        h.part1 = Partner::pooled(std::string(300, 'p'));
        break;
    }
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

TEST_F(MbxStream, CutAndBodilessHeadersLoseNoOtherPartnersMessage) {
    constexpr int REQUESTS = 2000, DAMAGED = 51, BATCH = 20;
    Partner good(root, "good");
    // The damaging partner writes when told, at a random point among the
    // requests of a batch: the damage falls between others' messages.
    std::mt19937 drng(15);
    ositest::Damager bad(root + "/mbx/kaltra", DAMAGED,
                         [&drng](int k) { return damaged(k, drng); });
    ASSERT_GT(bad.pid, 0);
    std::mt19937 rng(51);
    std::vector<int> where(REQUESTS / BATCH, -1); // request of a batch the damage follows
    for (int k = 0; k < DAMAGED; k++)
        where[size_t(k) * where.size() / DAMAGED] = int(rng() % BATCH);
    std::vector<bool> answered(REQUESTS);
    int got = 0;
    for (int n = 0; n < REQUESTS; n += BATCH) {
        for (int k = n; k < n + BATCH; k++) {
            // A SAP that does not exist: each request is answered, refused.
            regrq q{0x31, 0, 5000 + k % 7, 0, 28};
            ASSERT_TRUE(good.send(1, 0, uint32_t(0x100000 + k), REGRQ, &q, sizeof q)) << k;
            if (where[size_t(n / BATCH)] == k - n) {
                ASSERT_TRUE(bad.write_one()); // in the FIFO before the next message
            }
        }
        Msg m;
        for (int want = n + BATCH; got < want && good.next(m, 1000);) {
            uint32_t k = m.h.id1 - 0x100000;
            if (k < uint32_t(REQUESTS) && !answered[k]) answered[k] = true, got++;
        }
    }
    // On a loaded machine answers may come late, never not at all.
    for (Msg m; got < REQUESTS && good.next(m, 10000);) {
        uint32_t k = m.h.id1 - 0x100000;
        if (k < uint32_t(REQUESTS) && !answered[k]) answered[k] = true, got++;
    }
    EXPECT_EQ(bad.finish(), 0);
    EXPECT_EQ(got, REQUESTS);
    EXPECT_EQ(std::count(answered.begin(), answered.end(), false), 0);
    // Nothing more comes, and the pooled parts that damaged messages named
    // are back in the pool.
    EXPECT_TRUE(good.quiet(300));
    for (int i = 0; i < 100 && !(monitor() == start); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(monitor() == start);
}

} // namespace
