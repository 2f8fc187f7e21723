// Associations between partner processes through the daemon's core with
// loop-back entities in place of session and presentation (xstackd_loop):
// an association started on the initiators' SAP comes up on the
// responders' SAP, and every later primitive goes on to the other side.
// Load balancing and its maximum, change of owner, primitives under their
// connection contexts, and the partner watch, with real processes and the
// shared pool.
#include "tests/system/partners.h"

namespace {

using namespace partners;

constexpr int SAPINI = 63;  // the initiators' SAP
constexpr int SAPRSP = 64;  // the responders' SAP
constexpr int SAPTMPL = 62; // the template SAPs are mounted from

constexpr uint16_t CONNECT = 0x2100, ACCEPT = 0x2201, DATA = 0x2202, ABORT = 0x2403;
constexpr uint16_t RELEASE = 0x2205, RELEASED = 0x2806;
constexpr uint16_t REGCANCEL = 0xEF02, REGMAX = 0xEF04, REGOWNER = 0xEFE0;

// The code as the peer receives it.
constexpr uint16_t up(uint16_t ev) {
    return uint16_t((ev & ~0x2000) | 0x1000);
}
bool abortind(const Msg& m) {
    return (m.h.evnt & 0x1000) && (m.h.evnt & 0x400);
}
// A call no listener takes comes back refused by the provider: the
// refusal's confirmation with reason 7 (no PSAP available) and no user's
// data, nothing that says a responder refused or aborted.
void providerrefusal(const Msg& m, uint32_t word) {
    EXPECT_EQ(m.h.evnt, 0x1804) << std::hex << m.h.evnt;
    EXPECT_EQ(m.h.id1, word);
    ASSERT_GE(m.parm.size(), 22u);
    EXPECT_EQ(m.parm[20], 15) << "no default-context result";
    EXPECT_EQ(m.parm[21], 7) << "provider reason";
    EXPECT_EQ(m.p1, "");
    EXPECT_EQ(m.p2, "");
}

class Routed : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdloop.XXXXXX");
        if (HasFatalFailure()) return;
        key_get();
        shmconf c{1, 4 * 1024 * 1024};
        ASSERT_EQ(shm_init(key_tab[0], &c), 0);
        spawn(XSTACKD_LOOP);
        struct stat st {};
        for (int i = 0; i < 1000 && stat((root + "/mbx/kaltra").c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(S_ISFIFO(st.st_mode)) << get(out);
    }
    // SIGTERM; the daemon's status.
    int stop() {
        kill(pid, SIGTERM);
        return finish();
    }
    uint32_t listen(const Partner& p, uint32_t word, int max = 1) const {
        Msg m = reg(p, word, 0x31, max, SAPRSP);
        EXPECT_EQ(m.h.evnt, 0xFF01) << p.name;
        return m.h.id2;
    }
    // One partner-watch pass: the daemon runs one before it mounts a SAP,
    // so the mount's answer comes after the pass. The mount is cancelled
    // again, which takes its SAP away.
    void pass(int n) {
        Partner mnt(root, "mnt" + std::to_string(n));
        std::string addr = {char(3), 'm', 'n', char('0' + n)};
        Msg m = reg(mnt, 0x300 + n, 0x231, 1, SAPTMPL, addr);
        EXPECT_EQ(m.h.evnt, 0xFF01) << "pass " << n;
        int32_t none[5] = {};
        EXPECT_TRUE(mnt.send(1, m.h.id2, 0x300 + n, REGCANCEL, none, sizeof none));
    }
    // Shared blocks in use.
    static int inuse() {
        int nfree = 0, maxfree = 0, minfree = 0, nblk = 0, freew = 0, ctrl = 0;
        shm_monitor(1, &nfree, &maxfree, &minfree, &nblk, &freew, &ctrl);
        return nblk - nfree;
    }
};

// An association started by ini on its registration gi with its word n:
// the listener that got it (null: none, within the time) answers it with
// its own word; the context identifiers at ini and at the listener.
struct Assoc {
    const Partner* at = nullptr;
    uint32_t ci = 0, cl = 0;
};
Assoc associate(const Partner& ini, uint32_t gi, uint32_t n,
                std::initializer_list<const Partner*> listeners) {
    Assoc a;
    std::string rq = "AARQ" + std::to_string(n);
    EXPECT_TRUE(ini.send(1, gi, n, CONNECT, nullptr, 0, rq));
    Msg m;
    for (int t = 0; t < 100 && !a.at; ++t)
        for (const Partner* l : listeners)
            if (l->next(m, 50)) {
                a.at = l;
                break;
            }
    if (!a.at) return a;
    for (const Partner* l : listeners)
        EXPECT_TRUE(l == a.at || l->quiet(50)) << "association " << n << " also at " << l->name;
    EXPECT_EQ(m.h.evnt, up(CONNECT)) << a.at->name;
    EXPECT_EQ(m.p1, rq);
    a.cl = m.h.id2;
    EXPECT_TRUE(a.at->send(1, a.cl, 0x1000 + n, ACCEPT, nullptr, 0, "AARE"));
    if (!ini.next(m) || m.h.evnt != up(ACCEPT)) {
        ADD_FAILURE() << "association " << n << " not accepted at the initiator";
        return a;
    }
    EXPECT_EQ(m.h.id1, n);
    EXPECT_EQ(m.p1, "AARE");
    a.ci = m.h.id2;
    return a;
}

// Two listeners of maximum 1 take one association each; a third is refused
// toward the initiator by the provider. A new maximum lets the next one in; a change of
// owner leaves the listener its associations and gives it no new one.
TEST_F(Routed, LoadBalancingMaximumAndOwner) {
    Partner ini(root, "ini"), a(root, "rspA"), b(root, "rspB");
    uint32_t gi = reg(ini, 0x10, 0x31, 0, SAPINI).h.id2;
    uint32_t ga = listen(a, 0xA0), gb = listen(b, 0xB0);
    ASSERT_TRUE(gi && ga && gb);

    Assoc s1 = associate(ini, gi, 1, {&a, &b});
    EXPECT_EQ(s1.at, &a) << "the first goes to the earliest listener";
    Assoc s2 = associate(ini, gi, 2, {&a, &b});
    EXPECT_EQ(s2.at, &b) << "the second to the one with room";
    ASSERT_TRUE(s1.ci && s2.ci);

    Msg m;
    EXPECT_TRUE(ini.send(1, gi, 3, CONNECT, nullptr, 0, "AARQ3"));
    ASSERT_TRUE(ini.next(m)) << "the third is refused toward the initiator";
    providerrefusal(m, 3);
    EXPECT_TRUE(a.quiet(100) && b.quiet(100));

    int32_t max[5] = {0, 3, 0, 0, 0};
    ASSERT_TRUE(a.send(1, ga, 0xA0, REGMAX, max, sizeof max));
    Assoc s4 = associate(ini, gi, 4, {&a, &b});
    EXPECT_EQ(s4.at, &a) << "room again after the new maximum";

    // A new owner takes the link over: still room for a third association
    // by the count, but none comes.
    int32_t owner[5] = {int32_t(getpid()), a.holder, -2, 0, 0};
    ASSERT_TRUE(a.send(1, ga, 0xA0, REGOWNER, owner, sizeof owner));
    EXPECT_TRUE(ini.send(1, gi, 5, CONNECT, nullptr, 0, "AARQ5"));
    ASSERT_TRUE(ini.next(m));
    providerrefusal(m, 5);
    EXPECT_TRUE(a.quiet(100) && b.quiet(100));
    // Its associations go on.
    for (const Assoc* s : {&s1, &s4}) {
        ASSERT_TRUE(ini.send(1, s->ci, 0, DATA, nullptr, 0, "", "still"));
        ASSERT_TRUE(a.next(m));
        EXPECT_EQ(m.h.evnt, up(DATA));
        EXPECT_EQ(m.h.id2, s->cl);
        EXPECT_EQ(m.p2, "still");
    }

    // The second listener aborts its association, named by its
    // registration and its own word for it: the initiator is told and the
    // listener has room again.
    ASSERT_TRUE(b.send(1, gb, 0x1002, ABORT, nullptr, 0));
    ASSERT_TRUE(ini.next(m));
    EXPECT_TRUE(abortind(m)) << std::hex << m.h.evnt;
    EXPECT_EQ(m.h.id1, 2u);
    Assoc s6 = associate(ini, gi, 6, {&a, &b});
    EXPECT_EQ(s6.at, &b);
    EXPECT_EQ(stop(), 0) << get(out);
}

// Each primitive reaches the other partner under the ids of its own side,
// with its parts, inline or in shared blocks. A first part on P-DATA is
// dropped with a report and the rest goes on. A release or an abort ends
// the association on both sides and gives the listener its room back.
TEST_F(Routed, PrimitivesTravelUnderTheirContexts) {
    Partner op(root, "op"), ini(root, "ini"), rsp(root, "rsp");
    ASSERT_NE(open(op, 0x51, 0, 0), 0u);
    uint32_t gi = reg(ini, 0x10, 0x31, 0, SAPINI).h.id2;
    uint32_t gr = listen(rsp, 0x20);
    ASSERT_TRUE(gi && gr);
    records(op, 300);
    int base = inuse();

    std::string big(5000, '\0'); // three shared blocks
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    struct Step {
        bool fromini;
        uint16_t ev;
        std::string p1, p2;
        bool dropp1; // a first part that may not travel with the code
    } steps[] = {
        {true, CONNECT, "AARQ", big, false},
        {false, ACCEPT, big, "AARE", false},
        {true, DATA, "", big, false},
        {false, DATA, "", "back", false},
        {true, DATA, "forbidden", "payload", true},
        {true, DATA, big, "tail", true},
        {false, DATA, "forbidden", big, true},
        {true, RELEASE, "RLRQ", "", false},
        {false, RELEASED, "RLRE", "", false},
    };
    uint32_t ci = 0, cr = 0; // the daemon's identifiers at ini and at rsp
    int dropped = 0;
    for (const Step& s : steps) {
        std::string what = std::to_string(s.ev) + (s.fromini ? " from ini" : " from rsp");
        const Partner& from = s.fromini ? ini : rsp;
        const Partner& to = s.fromini ? rsp : ini;
        uint32_t id1 = s.ev == CONNECT ? gi : s.fromini ? ci : cr;
        ASSERT_TRUE(from.send(1, id1, s.fromini ? 9 : 0x77, s.ev, nullptr, 0, s.p1, s.p2)) << what;
        Msg m;
        ASSERT_TRUE(to.next(m)) << what;
        EXPECT_EQ(m.h.evnt, up(s.ev)) << what;
        EXPECT_EQ(m.h.am, 1) << what;
        // The receiver's own word first: the registration's until the
        // listener gave one with its answer.
        EXPECT_EQ(m.h.id1, s.fromini ? (s.ev == CONNECT ? 0x20u : 0x77u) : 9u) << what;
        uint32_t& ctx = s.fromini ? cr : ci;
        if (!ctx) ctx = m.h.id2;
        EXPECT_EQ(m.h.id2, ctx) << what;
        EXPECT_EQ(m.p1, s.dropp1 ? "" : s.p1) << what;
        EXPECT_TRUE(m.p2 == s.p2) << what << ": " << m.p2.size() << " octets";
        dropped += s.dropp1;
    }
    EXPECT_NE(ci, cr);
    auto rs = records(op, 500);
    long drops = std::count_if(rs.begin(), rs.end(), [](const std::string& r) {
        return r.size() > 8 && (uint8_t(r[5]) & 0x3f) == 2 && uint8_t(r[6]) == 5 &&
               carries(r, 33024, 1) && carries(r, 33030, DATA);
    });
    EXPECT_EQ(drops, dropped);

    // Released: the old identifiers name nothing, and nothing is said.
    ASSERT_TRUE(ini.send(1, ci, 9, DATA, nullptr, 0, "", "late"));
    ASSERT_TRUE(rsp.send(1, cr, 0x77, DATA, nullptr, 0, "", "late"));
    EXPECT_TRUE(rsp.quiet() && ini.quiet());
    EXPECT_FALSE(any(records(op, 300), 2, 15, 33040, 5));

    // The listener has its room back; an abort by the initiator, named by
    // its registration and its word, ends that one too.
    for (uint32_t n : {10u, 11u}) {
        Assoc s = associate(ini, gi, n, {&rsp});
        ASSERT_EQ(s.at, &rsp) << n;
        ASSERT_TRUE(ini.send(1, gi, n, ABORT, nullptr, 0));
        Msg m;
        ASSERT_TRUE(rsp.next(m)) << n;
        EXPECT_TRUE(abortind(m)) << std::hex << m.h.evnt;
        EXPECT_EQ(m.h.id1, 0x1000 + n);
        EXPECT_EQ(m.h.id2, s.cl);
    }
    EXPECT_TRUE(ini.quiet(100));

    // Every shared block went back to the pool.
    records(op, 300);
    int left = inuse();
    for (int i = 0; i < 100 && left != base; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = inuse();
    }
    EXPECT_EQ(left, base);
    EXPECT_EQ(stop(), 0) << get(out);
}

// A listener killed while it holds an association: the next watch pass
// cancels its registration and aborts the association toward the
// initiator; nothing goes to the dead. A listener handed to a new owner
// (countdown -2) that lives but holds no lock is cancelled one pass later.
TEST_F(Routed, WatchCancelsDeadListeners) {
    Partner ini(root, "ini"), a(root, "rspA"), b(root, "rspB");
    uint32_t gi = reg(ini, 0x10, 0x31, 0, SAPINI).h.id2;
    uint32_t ga = listen(a, 0xA0), gb = listen(b, 0xB0);
    ASSERT_TRUE(gi && ga && gb);
    Assoc s1 = associate(ini, gi, 1, {&a, &b});
    Assoc s2 = associate(ini, gi, 2, {&a, &b});
    ASSERT_TRUE(s1.at == &a && s2.at == &b && s1.ci && s2.ci);
    int32_t owner[5] = {int32_t(getpid()), int32_t(getpid()), -2, 0, 0};
    ASSERT_TRUE(a.send(1, ga, 0xA0, REGOWNER, owner, sizeof owner));

    pass(1);
    EXPECT_TRUE(ini.quiet(100)) << "live partners are left alone";

    a.die();
    b.die();
    pass(2);
    Msg m;
    ASSERT_TRUE(ini.next(m));
    EXPECT_TRUE(abortind(m)) << std::hex << m.h.evnt;
    EXPECT_EQ(m.h.id1, 2u);
    EXPECT_EQ(m.h.id2, s2.ci);
    EXPECT_TRUE(b.quiet(100));
    // The handed-on link survives this pass.
    ASSERT_TRUE(ini.send(1, s1.ci, 1, DATA, nullptr, 0, "", "still"));
    ASSERT_TRUE(a.next(m));
    EXPECT_EQ(m.p2, "still");

    pass(3);
    ASSERT_TRUE(ini.next(m));
    EXPECT_TRUE(abortind(m)) << std::hex << m.h.evnt;
    EXPECT_EQ(m.h.id1, 1u);
    EXPECT_TRUE(a.quiet(100));
    EXPECT_TRUE(ini.quiet(100));

    // Both registrations are gone: an exclusive listener is accepted.
    Partner c(root, "rspC");
    EXPECT_EQ(reg(c, 0xC0, 0x30, 1, SAPRSP).h.evnt, 0xFF01);
    EXPECT_EQ(stop(), 0) << get(out);
}

} // namespace
