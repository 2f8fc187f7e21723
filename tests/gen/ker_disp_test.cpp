// The dispatcher: interactions through entity 62 between the boundaries,
// the order within a half-channel, channel states, the shortage parking and
// the reserve path.
#include "ker_fixture.h"

using namespace kertest;

namespace {

constexpr uint16_t CONNIND = 0x1100; // connection indication, upward
constexpr uint16_t CONNREQ = 0x2100; // connection request, downward
constexpr uint16_t DATAREQ = 0x2201;
constexpr uint16_t PRIOREQ = 0x222b; // FTAM's downward priority slot 43
constexpr uint16_t ABORTREQ = 0x2403;
constexpr uint16_t REFUSE = 0x2804;

class KerDisp : public KerFixture {
  protected:
    // A channel taken by "high" on SAP 3, toward entity 62.
    Channel* fromhigh(bool connected) {
        Channel* k = nullptr;
        EXPECT_EQ(osicreate(&hctx, &k, 0, 3), 0);
        if (connected) {
            send(k, 0, CONNREQ);
            run();
            seen62.clear();
        }
        return k;
    }
    void send(Channel* k, uint8_t p, uint16_t code) {
        GLP = GCB.clecbih;
        xfer(k, p, code);
    }
    intcb* run() {
        intcb* out = nullptr;
        int len = -1;
        osiact(&out, &len);
        return out;
    }
    int freeblocks() {
        int n = 0;
        for (intcb* i = GCB.poolinf; i; i = i->intnxt)
            ++n;
        return n;
    }
    // Every interaction block taken, with no memory for more: the next take
    // is the reserve block. feed gives the memory and the blocks back.
    std::vector<intcb*> starve() {
        osikermem = [](size_t) -> void* { return nullptr; };
        std::vector<intcb*> held;
        for (intcb* i; (i = osigetint()) != &GCB.FakeIntcb;)
            held.push_back(i);
        return held;
    }
    void feed(std::vector<intcb*>& held) {
        osikermem = std::malloc;
        for (intcb* i : held)
            relinter(i);
        held.clear();
    }
    int hctx = 0;
};

TEST_F(KerDisp, InteractionsClimbToHighAndComeBackToLow) {
    on62 = relay;
    int lctx = 0;
    Channel* a = nullptr;
    ASSERT_EQ(osicreate(&lctx, &a, 1, 2), 0);
    EXPECT_EQ(a->chup.state, CHCREATED);
    EXPECT_EQ(a->chdw.context, &lctx);
    GLP = GCB.clecbch;
    xfer(a, 7, CONNIND);
    EXPECT_EQ(a->chup.state, CHFIRST);

    intcb* up = nullptr;
    int len = -1;
    EXPECT_EQ(osiact(&up, &len), 0);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->intevnt, CONNIND);
    EXPECT_EQ(up->intparm[0], 7);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(a->chup.state, CHACTIVE);
    Channel* b = tstchp;
    EXPECT_EQ(b->chsap, 3);
    EXPECT_EQ(b->chup.state, CHACTIVE);

    // "high" answers in the block it was handed.
    up->intevnt = 0x2201;
    up->intparm[0] = 9;
    GLP = GCB.clecbih;
    osixfer(up, b);
    intcb* down = nullptr;
    EXPECT_EQ(osiact(&down, &len), 0);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->intevnt, 0x2201);
    EXPECT_EQ(down->intparm[0], 9);
    ASSERT_EQ(seen62.size(), 2u);
    EXPECT_EQ(seen62[0].evt, CONNIND);
    EXPECT_EQ(seen62[0].sap, 2);
    EXPECT_EQ(seen62[1].sap, 3);
    relinter(down);
    EXPECT_EQ(freeblocks(), 20);
    EXPECT_EQ(histo[0].evt, CONNIND);
    EXPECT_EQ(histo[0].sap, 2);
    EXPECT_GE(idx_histo, 4);
}

TEST_F(KerDisp, PriorityOvertakesOrdinaryInteractionsInOrder) {
    Channel* k = fromhigh(true);
    send(k, 1, DATAREQ);
    send(k, 2, DATAREQ);
    send(k, 3, DATAREQ);
    send(k, 9, PRIOREQ);
    send(k, 10, PRIOREQ);
    run();
    std::vector<int> order;
    for (auto& s : seen62)
        order.push_back(s.parm0);
    EXPECT_EQ(order, (std::vector<int>{9, 10, 1, 2, 3}));
    EXPECT_EQ(k->chup.state, CHACTIVE);
}

TEST_F(KerDisp, AbortPurgesQueuedWorkAndEndsTheChannel) {
    Channel* k = fromhigh(true);
    lecb* e62 = GCB.clecbch->lecbnxt;
    EXPECT_EQ(e62->lecbchn, 1);
    send(k, 1, DATAREQ);
    send(k, 2, DATAREQ);
    send(k, 3, DATAREQ);
    send(k, 4, ABORTREQ);
    EXPECT_EQ(k->chup.state, CHCLOSING);
    run();
    ASSERT_EQ(seen62.size(), 1u);
    EXPECT_EQ(seen62[0].evt, ABORTREQ);
    EXPECT_EQ(seen62[0].state, CHFREE) << "freed before the delivery";
    EXPECT_EQ(k->chup.state, CHFREE);
    EXPECT_EQ(e62->lecbchn, 2);
    EXPECT_EQ(freeblocks(), 20);

    // Later interactions on the freed channel vanish.
    send(k, 5, DATAREQ);
    run();
    EXPECT_EQ(seen62.size(), 1u);
    EXPECT_EQ(freeblocks(), 20);
}

TEST_F(KerDisp, AbortOfAnUndeliveredRequestLeavesNoTrace) {
    Channel* k = fromhigh(false);
    send(k, 1, CONNREQ);
    Def_ctx* d62 = GCB.clecbch->lecbnxt->lecbcdp;
    d62->dumsta = ENTSTOP;
    send(k, 2, ABORTREQ);
    EXPECT_EQ(k->chup.state, CHFREE);
    EXPECT_EQ(d62->dumsta, ENTENDED) << "a stopping entity ends with its last channel";
    ASSERT_NE(lastreport(KRENDED), nullptr);
    run();
    EXPECT_TRUE(seen62.empty());
    EXPECT_EQ(freeblocks(), 20);
}

TEST_F(KerDisp, RefusalFreesTheChannelBeforeTheEntityAnswers) {
    Channel* k = fromhigh(true);
    on62 = [] {
        GLP = GCB.clecbch->lecbnxt;
        xfer(GCP, 0, 0x1201); // an answer on the channel just freed
    };
    send(k, 0, REFUSE);
    EXPECT_EQ(k->chup.state, CHCLOSING);
    intcb* out = run();
    EXPECT_EQ(out, nullptr) << "the answer is released, not delivered";
    ASSERT_EQ(seen62.size(), 1u);
    EXPECT_EQ(seen62[0].state, CHFREE);
    EXPECT_EQ(freeblocks(), 20);
}

TEST_F(KerDisp, ShortageParksOrdinaryWorkUntilTheMemoryTimer) {
    settic(0);
    ositime(); // the main loop drives the wheel
    Channel* k = fromhigh(true);
    GCBM.warning = WBCB;
    send(k, 1, DATAREQ);
    EXPECT_EQ(GCB.gdsintf, reinterpret_cast<qelem*>(&k->chdw));
    send(k, 9, PRIOREQ);
    run();
    ASSERT_EQ(seen62.size(), 1u) << "priority work still runs";
    EXPECT_EQ(seen62[0].parm0, 9);
    EXPECT_EQ(GCB.gdsintf, reinterpret_cast<qelem*>(&k->chdw));
    GLP = GCB.clecbih;
    EXPECT_EQ(xtstsap(0, 0, 3, 0), 12) << "no new channel for an ordinary entity";

    GCB.gshort(WBCB);
    EXPECT_NE(memtimer.remaining, 0u);
    for (int t = 0; t < 9; ++t)
        ositime();
    EXPECT_EQ(GCBM.warning, WBCB);
    ositime();
    EXPECT_EQ(GCBM.warning, 0);
    EXPECT_EQ(GCB.gdsintf, nullptr);
    run();
    ASSERT_EQ(seen62.size(), 2u);
    EXPECT_EQ(seen62[1].parm0, 1);
}

TEST_F(KerDisp, BackToNormalKeepsPriorityAheadAndOrder) {
    settic(0);
    ositime();
    Channel* k1 = fromhigh(true);
    Channel* k2 = fromhigh(true);
    GCBM.warning = WBCB;
    send(k1, 1, DATAREQ);
    send(k2, 2, DATAREQ);
    GLP = GCB.clecbch->lecbnxt;
    SetQPrio(&k2->chdw);
    ASSERT_EQ(GCB.gdsintf, reinterpret_cast<qelem*>(&k2->chdw));
    GCBM.warning = WREFILLED;
    BackToNormal();
    EXPECT_EQ(GCBM.warning, 0);
    EXPECT_EQ(GCB.gdfintf, reinterpret_cast<qelem*>(&k2->chdw));
    EXPECT_EQ(GCB.gdfintl, reinterpret_cast<qelem*>(&k1->chdw));
    run();
    ASSERT_EQ(seen62.size(), 2u);
    EXPECT_EQ(seen62[0].parm0, 2);
    EXPECT_EQ(seen62[1].parm0, 1);
}

TEST_F(KerDisp, SuspendedHalfWaitsForChanActive) {
    Channel* k = fromhigh(true);
    on62 = [] {
        if (GIP->intparm[0] == 1) {
            ChanSusp(GCP, GIP, 0);
            GIP = nullptr;
        }
    };
    send(k, 1, DATAREQ);
    send(k, 2, DATAREQ);
    run();
    ASSERT_EQ(seen62.size(), 1u);
    EXPECT_EQ(GCB.gdfintf, nullptr);
    EXPECT_EQ(GCB.gdsintf, nullptr);
    on62 = nullptr;
    GLP = GCB.clecbch->lecbnxt;
    ChanActive(k);
    run();
    ASSERT_EQ(seen62.size(), 3u);
    EXPECT_EQ(seen62[1].parm0, 1) << "the put-back interaction comes again first";
    EXPECT_EQ(seen62[2].parm0, 2);
}

// A suspension for good after one for the shortage only holds until
// ChanActive, whatever arrives meanwhile.
TEST_F(KerDisp, SuspensionForGoodOverridesShortageOnly) {
    Channel* k = fromhigh(true);
    on62 = [] {
        if (GIP->intparm[0] == 1) {
            ChanSusp(GCP, GIP, 1);
            GIP = nullptr;
        }
    };
    send(k, 1, DATAREQ);
    run();
    ASSERT_EQ(seen62.size(), 1u);
    on62 = nullptr;
    GLP = GCB.clecbch->lecbnxt;
    ChanSusp(k, nullptr, 0);
    EXPECT_EQ(k->chdw.control & (QSUSP | QSHORT), QSUSP);
    send(k, 2, DATAREQ);
    run();
    EXPECT_EQ(seen62.size(), 1u);
    EXPECT_EQ(GCB.gdfintf, nullptr);
    EXPECT_EQ(GCB.gdsintf, nullptr);
    GLP = GCB.clecbch->lecbnxt;
    ChanActive(k);
    run();
    ASSERT_EQ(seen62.size(), 3u);
    EXPECT_EQ(seen62[1].parm0, 1);
    EXPECT_EQ(seen62[2].parm0, 2);
}

// Entity 62 keeps the chains it is handed, as a protocol entity does, without
// clearing them in the block; blocks taken afterwards carry none.
TEST_F(KerDisp, PooledBlocksComeBackWithoutChains) {
    Channel* k = fromhigh(true);
    static std::vector<bcb*> kept;
    kept.clear();
    on62 = [] {
        kept.push_back(GIP->intbf1p);
        kept.push_back(GIP->intbf2p);
    };
    for (int n = 0; n < 60; ++n) {
        bcb *b1 = nullptr, *b2 = nullptr;
        ASSERT_EQ(nosigetb(&b1, 40, 0), 0);
        ASSERT_EQ(nosigetb(&b2, 3, 0), 0);
        GLP = GCB.clecbih;
        xferb(k, b1, b2, uint8_t(n), DATAREQ);
        if (n % 7 == 0) run(); // several waiting at times, one at others
    }
    run();
    ASSERT_EQ(seen62.size(), 60u);
    std::vector<intcb*> taken;
    for (int n = 0; n < 25; ++n) {
        intcb* i = osigetint();
        EXPECT_EQ(i->intbf1p, nullptr) << n;
        EXPECT_EQ(i->intbf2p, nullptr) << n;
        taken.push_back(i);
    }
    for (intcb* i : taken)
        relinter(i);
    for (bcb*& b : kept)
        osirelb(&b);
    EXPECT_EQ(GCBM.nbce, GCBM.totce);
}

// More supplementary blocks in use than a 16-bit count holds: the pools stay
// until the last of them is back.
TEST_F(KerDisp, SupplementaryPoolsStayUnderManyLiveBlocks) {
    std::vector<intcb*> held;
    for (int i = 0; i < 20 + 65536; ++i)
        held.push_back(osigetint());
    EXPECT_EQ(GCB.poolins, 65536);
    run();
    EXPECT_EQ(GCB.allctrl & 1, 1);
    EXPECT_EQ(held.back()->magic, INTMAGIC);
    for (intcb* i : held)
        relinter(i);
    EXPECT_EQ(GCB.poolins, 0);
    run();
    EXPECT_EQ(GCB.allctrl & 1, 0);
    EXPECT_EQ(freeblocks(), 20);
}

// What osixfer answers: whether the interaction went on toward the other
// entity or was released.
TEST_F(KerDisp, PassingTellsWhetherTheInteractionWentOn) {
    struct {
        const char* what;
        std::function<Channel*()> channel;
        uint16_t code;
        int want;
    } cases[] = {
        {"first interaction", [this] { return fromhigh(false); }, CONNREQ, 1},
        {"data when connected", [this] { return fromhigh(true); }, DATAREQ, 1},
        {"abort when connected", [this] { return fromhigh(true); }, ABORTREQ, 1},
        {"abort of an undelivered request",
         [this] {
             Channel* k = fromhigh(false);
             send(k, 1, CONNREQ);
             return k;
         },
         ABORTREQ, 0},
        {"data while closing",
         [this] {
             Channel* k = fromhigh(true);
             send(k, 1, ABORTREQ);
             return k;
         },
         DATAREQ, 0},
        {"data on a freed channel",
         [this] {
             Channel* k = fromhigh(true);
             send(k, 1, ABORTREQ);
             run();
             return k;
         },
         DATAREQ, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Channel* k = c.channel();
        GLP = GCB.clecbih;
        EXPECT_EQ(xfer(k, 2, c.code), c.want);
        for (int n = 0; n < 3; ++n)
            if (intcb* o = run()) relinter(o);
        if (k->chup.state != CHFREE) send(k, 3, ABORTREQ); // the next case's channel
        run();
    }

    // No block to be had: the connection ends with error interactions.
    Channel* k = fromhigh(true);
    auto held = starve();
    GLP = GCB.clecbih;
    EXPECT_EQ(xfer(k, 2, DATAREQ), 0);
    feed(held);
    for (int n = 0; n < 3; ++n)
        if (intcb* o = run()) relinter(o);
    EXPECT_EQ(freeblocks(), 20);
}

// The debugger's history listing: every delivery of entity 62's SAPs, oldest
// first, and nothing of a SAP the entity does not serve.
TEST_F(KerDisp, HistoryListingOfAnEntity) {
    Channel* k = fromhigh(false);
    GLP = GCB.clecbih;
    intcb* i = osigetint();
    i->intevnt = CONNREQ;
    i->intlength = 8;
    uint32_t words[2] = {0x1234, 7};
    std::memcpy(i->intparm, words, sizeof words);
    osixfer(i, k);
    run();
    send(k, 5, DATAREQ);
    run();
    auto lines = [](int ent) {
        reports.clear();
        elist_histo(ent);
        std::vector<std::string> out;
        for (auto& r : reports)
            if (r.code == KRTRACE) out.push_back(r.text(ITEXT));
        return out;
    };
    std::vector<std::string> want = {
        "Dispatcher activity trace BEGIN Idx=2",
        "Id=000 Sap=03 Chan=01 Parm=(  564    7    0    0 ) Evt=0x2100",
        "Id=001 Sap=03 Chan=01 Parm=(  517    7    0    0 ) Evt=0x2201", // the block again
        "Dispatcher activity trace END",
    };
    EXPECT_EQ(lines(62), want);
    EXPECT_EQ(lines(-1), want);
    EXPECT_EQ(lines(50).size(), 2u) << "no entity 50 here";
}

TEST_F(KerDisp, BufferDumpWalksTheChainToABadBuffer) {
    bcb* b = nullptr;
    ASSERT_EQ(nosigetb(&b, 130, 0), 0);
    uint8_t data[130];
    for (int i = 0; i < 130; ++i)
        data[i] = uint8_t('A' + i % 26);
    data[0] = 0x0a;
    data[1] = 0xc1;
    osiwrb(b, data, 130);
    bcb bad{};
    bad.magic = BCBFREE;
    b->bufnxt = &bad;
    reports.clear();
    o_disp(b);
    std::vector<std::string> got;
    for (auto& r : reports)
        got.push_back(r.text(ITEXT));
    ASSERT_EQ(got.size(), 1u + 8u + 1u + 1u + 1u);
    EXPECT_EQ(got[0], "Bcb 0 - Fcb 0 (lg=128):");
    const uint8_t* first = b->buffirst->bufddptr;
    EXPECT_EQ(got[1], std::string(o_padd(first)) +
                          "  0ac1434445464748494a4b4c4d4e4f50  [.ACDEFGHIJKLMNOP]");
    EXPECT_EQ(got[9], "Bcb 0 - Fcb 1 (lg=2):");
    EXPECT_EQ(got[10], std::string(o_padd(b->buflast->bufddptr)) + "  595a" + std::string(28, ' ') +
                           "  [YZ]");
    EXPECT_EQ(got[11], "BCB Magic Number Mismatch");
    b->bufnxt = nullptr;
    osirelb(&b);
}

int rcarg = 0;
void* rcctx = nullptr;
lecb* rcent = nullptr;

TEST_F(KerDisp, ResumedCallRunsAsItsEntity) {
    rescall e{};
    int ctx = 0;
    osiverent(62);
    ResCall(
        &e,
        [](void* a) {
            rcarg = *static_cast<int*>(a);
            rcctx = GCCP;
            rcent = GLP;
        },
        &hctx, &ctx, 0);
    hctx = 77;
    osiverent(0);
    run();
    EXPECT_EQ(rcarg, 77);
    EXPECT_EQ(rcctx, &ctx);
    EXPECT_EQ(rcent, GCB.clecbch->lecbnxt);
}

TEST_F(KerDisp, SupplementaryPoolsGoOnceIdle) {
    std::vector<intcb*> held;
    for (int i = 0; i < 25; ++i)
        held.push_back(osigetint());
    EXPECT_EQ(GCB.allctrl & 1, 1);
    EXPECT_EQ(GCB.poolins, 5);
    EXPECT_EQ(held[24]->intctrl, ICPOOLED | ICSUPPL);
    for (intcb* i : held)
        relinter(i);
    EXPECT_EQ(GCB.poolins, 0);
    run();
    EXPECT_EQ(GCB.allctrl & 1, 0);
    EXPECT_EQ(GCB.poolinb, nullptr);
    EXPECT_EQ(freeblocks(), 20);
}

// Out of interaction blocks on two channels of one service: each gets its own
// error interactions, and both connections learn they are lost.
TEST_F(KerDisp, ReservePathGivesEachChannelItsOwnErrorBlocks) {
    Channel* k1 = fromhigh(true);
    Channel* k2 = fromhigh(true);
    void* (*keep)(size_t) = osikermem;
    osikermem = [](size_t) -> void* { return nullptr; };
    std::vector<intcb*> held;
    for (intcb* i; (i = osigetint()) != &GCB.FakeIntcb;)
        held.push_back(i);
    send(k1, 1, DATAREQ);
    send(k2, 2, DATAREQ);
    osikermem = keep;
    EXPECT_EQ(k1->chup.state, CHERROR);
    EXPECT_EQ(k2->chup.state, CHERROR);
    intcb* e1 = k1->chdw.first;
    intcb* e2 = k2->chdw.first;
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    EXPECT_NE(e1, e2);
    EXPECT_NE(k1->chup.first, k2->chup.first);
    EXPECT_EQ(e1->intevnt, 0x2405);
    EXPECT_EQ(e1->intparm[0], 2);
    EXPECT_EQ(k1->chup.first->intevnt, 0x1406);
    EXPECT_EQ(k1->chup.first->intparm[0], 1);

    std::vector<intcb*> outs;
    for (int n = 0; n < 6; ++n)
        if (intcb* o = run()) outs.push_back(o);
    ASSERT_EQ(seen62.size(), 2u);
    EXPECT_EQ(seen62[0].evt, 0x2405);
    EXPECT_EQ(seen62[1].evt, 0x2405);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0]->intevnt, 0x1406);
    EXPECT_EQ(outs[1]->intevnt, 0x1406);
    EXPECT_EQ(k1->chup.state, CHFREE);
    EXPECT_EQ(k2->chup.state, CHFREE);
    for (intcb* i : held)
        relinter(i);
    EXPECT_EQ(freeblocks(), 20);
}

// The reserve path in every channel state, for an ordinary interaction and
// for an abort: whatever it leaves queued can be run, and the connection ends
// with every block back.
TEST_F(KerDisp, ReservePathInEveryState) {
    struct {
        uint8_t state;
        uint16_t code;
    } cases[] = {
        {CHCREATED, DATAREQ}, {CHCREATED, ABORTREQ}, {CHFIRST, DATAREQ},   {CHFIRST, ABORTREQ},
        {CHACTIVE, DATAREQ},  {CHACTIVE, ABORTREQ},  {CHCLOSING, DATAREQ}, {CHCLOSING, ABORTREQ},
        {CHERROR, DATAREQ},   {CHERROR, ABORTREQ},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << std::hex << c.code);
        Channel* k = fromhigh(c.state != CHCREATED && c.state != CHFIRST);
        if (c.state == CHFIRST) send(k, 1, CONNREQ);
        if (c.state == CHCLOSING) send(k, 1, ABORTREQ);
        if (c.state == CHERROR) {
            auto held = starve();
            send(k, 1, DATAREQ);
            feed(held);
        }
        ASSERT_EQ(k->chup.state, c.state);
        auto held = starve();
        send(k, 2, c.code);
        feed(held);
        for (qelem* e = GCB.gdfintf; e; e = e->next) {
            uint8_t kind = e->control & QKIND;
            if (kind == QKUP || kind == QKDOWN) {
                EXPECT_NE(reinterpret_cast<halfch*>(e)->first, nullptr) << "an empty half queued";
            }
        }
        for (int n = 0; n < 6; ++n)
            if (intcb* o = run()) relinter(o);
        EXPECT_EQ(GCB.gdfintf, nullptr);
        EXPECT_EQ(k->chup.state, CHFREE);
        EXPECT_EQ(freeblocks(), 20);
        seen62.clear();
    }
}

// A refusal parked by a shortage while the channel closes, then an
// interaction with no block to be had: the refusal still arrives once the
// shortage ends, and the channel ends with it.
TEST_F(KerDisp, ReservePathLeavesParkedWorkParked) {
    settic(0);
    ositime(); // the main loop drives the wheel
    Channel* k = fromhigh(true);
    GCBM.warning = WBCB;
    send(k, 1, REFUSE);
    ASSERT_EQ(k->chup.state, CHCLOSING);
    ASSERT_EQ(GCB.gdsintf, reinterpret_cast<qelem*>(&k->chdw));
    auto held = starve();
    send(k, 2, DATAREQ);
    feed(held);
    GCBM.warning = WREFILLED;
    BackToNormal();
    run();
    ASSERT_EQ(seen62.size(), 1u);
    EXPECT_EQ(seen62[0].evt, REFUSE);
    EXPECT_EQ(k->chup.state, CHFREE);
    EXPECT_EQ(freeblocks(), 20);
}

TEST_F(KerDisp, BreakpointStopsTheDispatcher) {
    Channel* k = fromhigh(false);
    EDB.edbbrk = 62;
    send(k, 1, CONNREQ);
    reports.clear();
    EXPECT_EQ(osiact(nullptr, nullptr), 0);
    EXPECT_TRUE(seen62.empty());
    ASSERT_NE(EDB.edbstop, nullptr);
    const report* r = lastreport(KRTRACE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cls & 0x3f, 4);
    EXPECT_EQ(r->text(ITEXT), "Breakpoint at entity 62");
    EXPECT_EQ(GSGIP->intevnt, CONNREQ);
    send(k, 2, DATAREQ);
    run();
    EXPECT_TRUE(seen62.empty());
    uint64_t t = GTIME;
    ositime();
    EXPECT_EQ(GTIME, t) << "time stands still at a breakpoint";
}

TEST_F(KerDisp, ChannelTakingRefusals) {
    struct {
        int side, sap;
        lecb* who;
        int want;
    } cases[] = {
        {0, 3, GCB.clecbih, 0}, {1, 3, GCB.clecbih, 4}, // "high" is not below SAP 3
        {0, 1, GCB.clecbih, 4},                         // empty index
        {0, 9, GCB.clecbih, 4}, {0, 0, GCB.clecbih, 8}, // SAP 0 refuses always
    };
    for (auto& c : cases) {
        GLP = c.who;
        EXPECT_EQ(xtstsap(0, c.side, c.sap, 0), c.want) << c.side << " " << c.sap;
    }
    GLP = GCB.clecbih;
    EXPECT_EQ(xtstsap(0, 0, 0, 1), 8) << "force does not open a SAP that is 2";
    saptable[3]->sapstop = 1;
    EXPECT_EQ(xtstsap(0, 0, 3, 0), 8);
    EXPECT_EQ(xtstsap(0, 0, 3, 1), 0);
    saptable[3]->sapstop = 0;
    fromhigh(false);
    fromhigh(false);
    GLP = GCB.clecbih;
    EXPECT_EQ(xtstsap(0, 0, 3, 0), 12);
    auto r = inchild([] {
        GLP = GCB.clecbih;
        getchcb(0, 3);
    });
    EXPECT_NE(r.out.find("Fatal error 4, No channel (getchcb)"), std::string::npos) << r.out;
}

} // namespace
