// The partner watch: dead users lose their registrations and associations,
// dead administration partners their sessions.
#include "pkt/pktwatch.h"

#include "pkt/pktadms.h"
#include "tests/pkt/partfix.h"

using namespace partfix;

namespace {

struct PktWatch : Kernel {
    void SetUp() override {
        Kernel::SetUp();
        pkt_admstart();
        pkt_watchtim = timblk{};
    }
    void TearDown() override {
        for (admctx* a = adm_ctx; a;) {
            admctx* n = a->next;
            if (admsess* s = pkt_sessof(a)) pkt_admclose(s);
            a = n;
        }
        adm_ctx = nullptr;
        if (pkt_watchtim.remaining) rstt(&pkt_watchtim);
        Kernel::TearDown();
    }
    static void pass() {
        GLP = GCB.clecbih;
        GDCP = GLP->lecbcdp;
        mbxlook();
        run();
    }
};

// The watch runs from the start, before anything registered: a dead
// administration partner is found even then.
TEST(PktWatchStart, ArmedBeforeTheKernelRuns) {
    osireset();
    pkt_watchtim = timblk{};
    settic(2);
    pkt_watcharm();
    EXPECT_NE(pkt_watchtim.remaining, 0u);
    EXPECT_EQ(pkt_watchtim.routine, mbxlook);
    rstt(&pkt_watchtim);
    osireset();
}

TEST_F(PktWatch, KilledListenerLosesRegistrationAndAssociations) {
    Partner ini(root->root, "ini"), rsp(root->root, "rsp");
    uint32_t gi = reg(ini, 0x10, 0x31, 0, SAPINI).h.id2;
    uint32_t gr = reg(rsp, 0x20, 0x31, 1, SAPRSP).h.id2;
    send(ini, gi, 9, 0x2100, nullptr, 0);
    Msg m;
    ASSERT_TRUE(rsp.next(m));
    pass();
    EXPECT_TRUE(pkt_ctxof(gr)); // alive: untouched
    EXPECT_TRUE(ini.quiet());
    EXPECT_NE(pkt_watchtim.remaining, 0u);

    rsp.die();
    pass();
    EXPECT_FALSE(pkt_ctxof(gr));
    EXPECT_EQ(nregs(SAPRSP), 0);
    ASSERT_TRUE(ini.next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    EXPECT_EQ(m.h.id1, 9u);
    // Nothing was written to the dead user.
    EXPECT_TRUE(rsp.quiet());
    EXPECT_TRUE(pkt_ctxof(gi));
    EXPECT_FALSE(regs(SAPINI)->first);
}

TEST_F(PktWatch, Countdowns) {
    enum Owner { NONE, DEAD, LIVE };
    struct Case {
        const char* what;
        Owner owner;  // a change of owner (countdown -2) named a process that dies, or lives
        bool deadpid; // the recorded process died, the lock is still held
        int32_t kind; // mailbox kind
        int passes;   // passes it survives after the death
    } cases[] = {
        {"plain death", NONE, false, 0, 0},
        {"change of owner, the new owner dead", DEAD, false, 0, 0},
        {"change of owner, the new owner alive without the lock", LIVE, false, 0, 1},
        {"recorded process gone, lock still held", NONE, true, 0, 1},
        {"other mailbox kind", NONE, false, 1, 5},
    };
    for (const Case& c : cases) {
        Partner p(root->root, "p");
        uint32_t id = reg(p, 1, 0x31, 1, SAPRSP).h.id2;
        auto* g = static_cast<pktreg*>(pkt_ctxof(id));
        ASSERT_TRUE(g) << c.what;
        int32_t owner[5] = {int32_t(getpid()), c.owner == LIVE ? int32_t(getpid()) : p.holder, -2};
        if (c.owner != NONE) send(p, id, 1, EVREGOWN, owner, sizeof owner);
        ASSERT_EQ(g->hdl.gone, c.owner != NONE ? -2 : 0) << c.what;
        g->hdl.kind = c.kind;
        if (c.deadpid) {
            pid_t z = fork();
            if (z == 0) _exit(0);
            waitpid(z, nullptr, 0);
            g->hdl.pid = z;
        } else {
            p.die();
        }
        for (int n = 0; n < c.passes; ++n) {
            pass();
            EXPECT_TRUE(pkt_ctxof(id)) << c.what << " pass " << n;
        }
        if (c.kind != 0) {
            g->hdl.kind = 0;
            ptrgcan(g, CFNET, it_hi[28]);
            continue;
        }
        pass();
        EXPECT_FALSE(pkt_ctxof(id)) << c.what;
        EXPECT_EQ(nregs(SAPRSP), 0) << c.what;
        // The dead user's mailbox, handed over or its own, has nobody left
        // to remove it; one whose lock is still held has a reader and stays.
        struct stat st {};
        EXPECT_EQ(lstat(p.path.c_str(), &st) == 0, c.deadpid) << c.what;
        while (pktreg* left = regs(SAPRSP))
            ptrgcan(left, CFNET, it_hi[28]);
    }
}

TEST_F(PktWatch, DeadAdministrationPartnerIsClosed) {
    Partner op(root->root, "op"), live(root->root, "live");
    uint8_t parm[8] = {};
    for (const Partner* p : {&op, &live}) {
        rec = rcvmsg{};
        rec.from = p->rec();
        rec.hdl = osi_loc;
        rec.id2 = 0x44;
        rec.sam = 3;
        rec.parmlg = sizeof parm;
        pkustatic.icb.magic = INTMAGIC;
        pkustatic.icb.intctrl = ICSTATIC;
        pkustatic.icb.intevnt = EVADMOPEN;
        std::memcpy(pkustatic.icb.intparm, parm, sizeof parm);
        rec.icb = &pkustatic.icb;
        pkt_admx(&rec);
        Msg m;
        ASSERT_TRUE(p->next(m));
        ASSERT_EQ(m.h.evnt, EVADMOK);
    }
    op.die();
    pass();
    Msg m;
    ASSERT_TRUE(op.next(m));
    EXPECT_EQ(m.h.evnt, EVADMCLOSED);
    int n = 0;
    for (admctx* a = adm_ctx; a; a = a->next)
        n += pkt_sessof(a) != nullptr;
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(live.quiet());
    // Reports no longer go to it.
    bmrout = pkt_mbinary;
    osibhdr(80, 0, 9, 1);
    osibflush(0);
    bmrout = capture;
    EXPECT_TRUE(op.quiet());
    EXPECT_TRUE(live.next(m));
}

} // namespace
