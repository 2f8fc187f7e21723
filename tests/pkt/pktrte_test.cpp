// Routing between user mailboxes and the stack: connection contexts, the
// checks of what users send, and what goes back up to them.
#include "tests/pkt/partfix.h"

using namespace partfix;

namespace {

struct PktRte : Kernel {
    std::unique_ptr<Partner> ini, rsp;
    uint32_t gi = 0, gr = 0;
    void SetUp() override {
        Kernel::SetUp();
        ini = std::make_unique<Partner>(root->root, "ini");
        rsp = std::make_unique<Partner>(root->root, "rsp");
        gi = reg(*ini, 0x10, 0x31, 0, SAPINI).h.id2;
        gr = reg(*rsp, 0x20, 0x31, 1, SAPRSP).h.id2;
        ASSERT_TRUE(gi && gr);
    }
    void TearDown() override {
        ini.reset();
        rsp.reset();
        Kernel::TearDown();
    }
    // Association: the initiator's word 9, the responder's word 0x77.
    // Answers the two context identifiers (initiator's, responder's).
    std::pair<uint32_t, uint32_t> associate() {
        Msg m;
        send(*ini, gi, 9, 0x2100, nullptr, 0, buf("connect"));
        EXPECT_TRUE(rsp->next(m));
        EXPECT_EQ(m.h.evnt, 0x1100);
        EXPECT_EQ(m.h.id1, 0x20u);
        uint32_t cr = m.h.id2;
        send(*rsp, cr, 0x77, 0x2201, nullptr, 0, buf("accept"));
        EXPECT_TRUE(ini->next(m));
        EXPECT_EQ(m.h.evnt, 0x1201);
        EXPECT_EQ(m.h.id1, 9u);
        EXPECT_EQ(m.p1, "accept");
        return {m.h.id2, cr};
    }
};

TEST_F(PktRte, PrimitivesTravelUnderTheirContexts) {
    auto [ci, cr] = associate();
    auto* g = static_cast<pktreg*>(pkt_ctxof(gr));
    ASSERT_TRUE(g && g->first);
    EXPECT_EQ(g->cur, 1);
    EXPECT_EQ(g->first->dir, 1);
    EXPECT_EQ(g->first->uword, 0x77u); // taken from its first answer

    // P-DATA may carry only a second part: the first is dropped, reported,
    // and the rest goes on.
    reps.clear();
    send(*ini, ci, 9, 0x2202, nullptr, 0, buf("forbidden"), buf("payload"));
    EXPECT_TRUE(reported(2, 5, 33024, 1));
    EXPECT_TRUE(reported(2, 5, IPRIM, 0x2202));
    Msg m;
    ASSERT_TRUE(rsp->next(m));
    EXPECT_EQ(m.h.evnt, 0x1202);
    EXPECT_EQ(m.h.id1, 0x77u);
    EXPECT_EQ(m.h.id2, cr);
    EXPECT_EQ(m.p1, "");
    EXPECT_EQ(m.p2, "payload");

    send(*rsp, cr, 0x77, 0x2202, nullptr, 0, nullptr, buf("back"));
    ASSERT_TRUE(ini->next(m));
    EXPECT_EQ(m.h.evnt, 0x1202);
    EXPECT_EQ(m.h.id1, 9u);
    EXPECT_EQ(m.p2, "back");

    // An abort with first id word 0 finds its association by the word.
    send(*ini, 0, 9, 0x2403, nullptr, 0);
    ASSERT_TRUE(rsp->next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    EXPECT_EQ(m.h.id1, 0x77u);
    EXPECT_FALSE(pkt_ctxof(ci));
    EXPECT_FALSE(pkt_ctxof(cr));
    EXPECT_EQ(g->cur, 0);
    EXPECT_FALSE(g->first);
    EXPECT_TRUE(ini->quiet());
}

TEST_F(PktRte, RejectedFromUsers) {
    auto [ci, cr] = associate();
    Partner other(root->root, "other");
    struct Case {
        const char* what;
        const Partner* from;
        bool named; // the message carries the sender's name
        uint32_t id1;
        uint16_t ev;
        int reason; // 0: dropped silently
    } cases[] = {
        {"connect on a connection context", ini.get(), false, ci, 0x2100, 5},
        {"connect on another mailbox's registration", &other, true, gi, 0x2100, 5},
        {"connect on a guessed identifier", ini.get(), false, gi ^ 0x10000, 0x2100, 5},
        {"code 0x2225", ini.get(), false, gi, 0x2125, 5},
        {"data on a stale identifier", ini.get(), false, ci ^ 0x20000, 0x2202, 0},
        {"upward code from a user", ini.get(), false, gi, 0x1100, 6},
    };
    for (const Case& c : cases) {
        reps.clear();
        named = c.named;
        send(*c.from, c.id1, 9, c.ev, nullptr, 0, buf("x"));
        named = false;
        if (c.reason)
            EXPECT_TRUE(reported(2, 15, 33040, c.reason)) << c.what;
        else
            EXPECT_FALSE(reported(2, 15)) << c.what;
        EXPECT_TRUE(rsp->quiet()) << c.what;
    }
    // The association is still there.
    send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf("still"));
    Msg m;
    ASSERT_TRUE(rsp->next(m));
    EXPECT_EQ(m.p2, "still");
}

TEST_F(PktRte, IndicationWithoutTakerIsRefusedTowardTheNetwork) {
    uint32_t w[5] = {0, 0, 0, 0, 0};
    send(*rsp, gr, 0x20, EVREGMAX, w, sizeof w);
    send(*ini, gi, 9, 0x2100, nullptr, 0, buf("connect"));
    EXPECT_TRUE(rsp->quiet());
    Msg m;
    ASSERT_TRUE(ini->next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    EXPECT_EQ(m.h.id1, 9u);
    // Nothing is left of the association on either side.
    for (pktreg* g : {regs(SAPINI), regs(SAPRSP)})
        EXPECT_FALSE(g->first);
}

TEST_F(PktRte, BeforeKernelStart) {
    uint8_t* save = LPDUP;
    LPDUP = nullptr;
    reps.clear();
    Partner late(root->root, "late");
    regrq q{0x31, 0, SAPINI, 0, 28};
    send(late, 0, 1, EVREGRQ, &q, sizeof q);
    Msg m;
    ASSERT_TRUE(late.next(m));
    EXPECT_EQ(m.h.evnt, EVREGNO);
    EXPECT_TRUE(reported(2, 15, 33040, 99));
    send(*ini, gi, 9, 0x2100, nullptr, 0);
    EXPECT_TRUE(reported(2, 15, 33040, 9));
    LPDUP = save;
    EXPECT_TRUE(rsp->quiet());
}

} // namespace
