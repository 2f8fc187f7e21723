// The daemon's kernel: its start, the transfer without channel, counter
// blocks, and the boundary entities' hand-over to the access methods.
#include "gend_fixture.h"

#include "pku/pkunull.h"

using namespace gendtest;

namespace {

class GendKer : public Gend {};

intcb* interaction(uint16_t code, uint8_t ctrl = 0) {
    intcb* i = osigetint();
    i->intevnt = code;
    // The bits are added to those osigetint has set, not written over them.
    i->intctrl = uint8_t(i->intctrl | ctrl);
    return i;
}

TEST_F(GendKer, StartTellsTheOperator) {
    // Calls osiinit directly, since quietstart would hide the message that is being checked.
    auto ok = inchild([] { boot(false), osiinit(nullptr); });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "Process xstackd started\n");
    auto bad = inchild([] {
        boot(false);
        // Must come after boot(), which sets growleft back to -1. The first allocation then fails
        // and the start is given up.
        growleft = 0;
        osiinit(nullptr);
    });
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.out, "Process xstackd not started\n");
}

TEST_F(GendKer, ChainAndTable) {
    int ids[4], k = 0;
    // The bound on k keeps the ids array from overflowing if the chain is longer than expected.
    for (lecb* e = GCB.clecbch; e && k < 4; e = e->lecbnxt)
        ids[k++] = e->lecblid;
    EXPECT_EQ(k, 4);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 50);
    EXPECT_EQ(ids[2], 60);
    EXPECT_EQ(ids[3], 80);
    EXPECT_EQ(sapnb, 1023);
    EXPECT_EQ(pdusize, 144);
    EXPECT_EQ(osipdusz(), LPDUMIN) << "the decoders' area is never below its floor";
    EXPECT_EQ(GCB.poolina, 1000);
    // Every network's presentation SAP maps to its session SAP and so on.
    for (int b : {0, 100, 200}) {
        EXPECT_EQ(saptable[b + 61]->sapmap, b + 60);
        EXPECT_EQ(saptable[b + 60]->sapmap, b + 68);
        EXPECT_EQ(saptable[b + 62]->sapmount, SMTEMPL);
        EXPECT_EQ(selector(b + 63), "ftam");
        // The session user SAP: right above the session SAP, off at start.
        EXPECT_EQ(saptable[b + 65]->sapmap, b + 60);
        EXPECT_EQ(saptable[b + 65]->sapserv, 8);
        EXPECT_EQ(saptable[b + 65]->saphiam, 1);
        EXPECT_EQ(saptable[b + 65]->sapstop, 1);
    }
    // Context blocks lie 8 octets aligned however the sizes are given.
    GLP = GCB.clecbch;
    // osigxcb takes the context from the entity GLP points to, so GLP is set first.
    conteXt* a = osigxcb();
    conteXt* c = osigxcb();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // Two blocks taken in a row lie 504 octets apart, which is 63 * 8, so the second is aligned as
    // well.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c) - reinterpret_cast<uint8_t*>(a), 504);
    osirxcb(a);
    osirxcb(c);
}

// The interaction code picks the side of the SAP: on SAP 61, 0x1202 goes up to entity 60 and
// 0x2202 down to entity 50. A transfer that cannot be delivered answers 0 and must give back the
// interaction's buffers.
TEST_F(GendKer, TransferWithoutChannel) {
    struct {
        const char* what;
        uint16_t code;
        int sap;
        int trace;  // saptrace of the SAP
        int stop60; // entity 60 stopping
        int queued; // osiyfer's answer
        int ent;    // entity that gets it; 0 none
    } cases[] = {
        {"upward to pst", 0x1202, 61, 0, 0, 1, 60},
        {"downward to session", 0x2202, 61, 0, 0, 1, 50},
        {"traced", 0x1202, 61, 1, 0, 1, 60},
        {"stopping entity", 0x1202, 61, 1, 1, 0, 0},
        {"SAP not open", 0x1202, 68, 0, 0, 0, 0},
        {"no SAP", 0x1202, 500, 0, 0, 0, 0},
        {"out of range", 0x1202, 4000, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        boot();
        // SAP 4000 lies beyond the table and 500 has no entry, so neither can be given a trace
        // flag.
        if (c.sap < 1024 && saptable[c.sap]) saptable[c.sap]->saptrace = uint8_t(c.trace);
        lecb* pst = saptable[61]->saphigh;
        if (c.stop60) pst->lecbcdp->dumsta = ENTSTOP;
        // Taken before the 10 octets are allocated, so an equal count afterwards shows that the
        // buffer went back.
        int before = GCBM.nbce;
        intcb* i = interaction(c.code);
        ASSERT_EQ(nosigetb(&i->intbf1p, 10, 0), 0);
        GLP = saptable[61]->saplow;
        EXPECT_EQ(osiyfer(i, c.sap), c.queued) << c.what;
        if (!c.queued) {
            EXPECT_EQ(GCBM.nbce, before) << c.what; // buffers released
        }
        EXPECT_EQ(run(), 0);
        if (c.ent) {
            ASSERT_EQ(seenlog.size(), 1u) << c.what;
            EXPECT_EQ(seenlog[0].ent, c.ent);
            EXPECT_EQ(seenlog[0].sap, c.sap);
            EXPECT_FALSE(seenlog[0].chan);
            // ent50 and ent60 do not release what they receive, so the delivered buffer is freed
            // here.
            osirelb(&i->intbf1p);
        } else {
            EXPECT_TRUE(seenlog.empty()) << c.what;
        }
        EXPECT_EQ(count(KRYFER), c.trace) << c.what;
        // The release is reported only for a transfer that is both traced and refused.
        EXPECT_EQ(count(KRYFERREL), c.trace && !c.queued) << c.what;
        if (c.trace && c.queued) {
            const report* r = last(KRYFER);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->cls, 192);
            EXPECT_EQ(r->num(ISAP), c.sap);
            EXPECT_EQ(r->num(IPRIM) & 0xffff, c.code);
        }
        pst->lecbcdp->dumsta = ENTACTIVE;
    }
}

TEST_F(GendKer, ShortageParksNothingAndReleasesOrdinaryWork) {
    // In the buffer warning state ordinary work is refused with 0 and only an interaction marked
    // ICPRIO is queued. The kernel's FakeIntcb is refused as well, so exactly one delivery is
    // logged.
    GCBM.warning = WBCB;
    GLP = saptable[61]->saplow;
    EXPECT_EQ(osiyfer(interaction(0x1202), 61), 0);
    EXPECT_EQ(osiyfer(interaction(0x1202, ICPRIO), 61), 1);
    EXPECT_EQ(osiyfer(&GCB.FakeIntcb, 61), 0);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(seenlog.size(), 1u);
    GCBM.warning = 0;
}

TEST_F(GendKer, FreedInstanceTakesItsQueuedInteractionsAlong) {
    int n = mount(62, 0, {"S"});
    GLP = saptable[n]->saphigh;
    // One interaction is queued for the mounted instance and one for SAP 63. The unmount must
    // remove only the first, so the log ends up with SAP 63 alone.
    ASSERT_EQ(osiyfer(interaction(0x2202), n), 1);
    ASSERT_EQ(osiyfer(interaction(0x2202), 63), 1);
    EXPECT_EQ(SapUmount(n, 0), 0);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(seenlog.size(), 1u);
    EXPECT_EQ(seenlog[0].sap, 63);
}

TEST_F(GendKer, CounterBlocks) {
    boot(false);
    lecb* ses = GCB.clecbch->lecbnxt;
    // lecbn16 and lecbn32 size the entity's own block, lecbcn16 and lecbcn32 the block of each
    // context, and lecbncb says how many context blocks the pool holds. All must be set before the
    // start, which lays the blocks out.
    ses->lecbn16 = 3;
    ses->lecbn32 = 2;
    ses->lecbcn16 = 1;
    ses->lecbcn32 = 4;
    ses->lecbncb = 2;
    quietstart();
    ASSERT_NE(ses->lecbcntr, nullptr);
    EXPECT_EQ(ses->lecbcntr->n16, 3);
    EXPECT_EQ(ses->lecbcntr->n32, 2);
    // The 16-bit counters follow the 32-bit ones: a header of 12 octets and 2 * 4 octets of 32-bit
    // counters put them at 20. For the contexts, with four such counters, it is 12 + 16 = 28.
    EXPECT_EQ(ses->lecbcntr->off16, 12u + 8u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(cnt16(ses->lecbcntr)),
              reinterpret_cast<uint8_t*>(cnt32(ses->lecbcntr) + 2));
    EXPECT_EQ(GCB.clecbch->lecbcntr, nullptr); // no counters, no block

    GLP = ses;
    conteXt* cx[3];
    for (auto& c : cx) {
        c = osigxcb();
        osigxxcb(c);
    }
    ASSERT_NE(cx[0]->dumcntr, nullptr);
    ASSERT_NE(cx[1]->dumcntr, nullptr);
    EXPECT_EQ(cx[2]->dumcntr, nullptr); // the pool holds two
    EXPECT_EQ(cx[1]->dumcntr->n32, 4);
    EXPECT_EQ(cx[1]->dumcntr->off16, 12u + 16u);
    // Marks one counter of each width, so that the check after reuse can see them zeroed.
    cnt32(cx[0]->dumcntr)[3] = 77;
    cnt16(cx[0]->dumcntr)[0] = 5;
    cnthdr* first = cx[0]->dumcntr;
    // Releasing the context returns its counter block to the pool and clears the pointer. The pool
    // was empty before, so the next context must get this very block.
    osirxcb(cx[0]);
    EXPECT_EQ(cx[0]->dumcntr, nullptr);
    conteXt* again = osigxcb();
    osigxxcb(again);
    EXPECT_EQ(again->dumcntr, first); // back in the pool, counters zeroed
    EXPECT_EQ(cnt32(first)[3], 0u);
    EXPECT_EQ(cnt16(first)[0], 0);
    osirxcb(again);
    osirxcb(cx[1]);
    osirxcb(cx[2]);
}

TEST_F(GendKer, BoundaryEntitiesHandToTheAccessMethods) {
    // Static because the hooks are plain function pointers: a lambda can become one only if it
    // captures nothing.
    static std::vector<std::string> calls;
    calls.clear();
    osiamhk = {[] { calls.push_back("show"); },
               [] {
                   calls.push_back("lerr");
                   return 0;
               },
               [] { calls.push_back("lon"); },
               [](void*) { calls.push_back("loff"); },
               [] { calls.push_back("hon"); },
               [](void*) { calls.push_back("hoff"); }};
    // The kernel is booted again with the hooks in place, since the start itself calls the two
    // "on" hooks, lower side first.
    boot();
    EXPECT_EQ(calls, (std::vector<std::string>{"lon", "hon"}));
    calls.clear();
    inlshow();
    inhshow();
    inlerr();
    inlspec(SPSTOP, nullptr);
    inhspec(SPSTOP, nullptr);
    // SPDUMP reaches no hook: the expected list has nothing after "hoff".
    inlspec(SPDUMP, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "show", "lerr", "loff", "hoff"}));
}

TEST_F(GendKer, PlaceholderEntitiesRefuseConnections) {
    boot(false);
    // Replaces the logging entities that boot() configured, which has to happen before the start.
    confkaltra(pkunull, pkunull);
    quietstart();
    // A connection from above on SAP 63 reaches "pst", which aborts it.
    Channel* k = nullptr;
    ASSERT_EQ(osicreate(nullptr, &k, 0, 63), 0);
    GLP = GCB.clecbih;
    intcb* i = interaction(0x2100);
    ASSERT_EQ(nosigetb(&i->intbf1p, 100, 0), 0);
    osixfer(i, k);
    intcb* out = nullptr;
    // osiact is called directly, not through run(), because the interaction handed out is what the
    // test examines and must release with relinter.
    EXPECT_EQ(osiact(&out, nullptr), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->intevnt, 0x1407);
    EXPECT_EQ(out->intparm[0], 0xfe);
    // 100 is the pool size boot() sets in alce, so every buffer is free again.
    EXPECT_EQ(GCBM.nbce, 100); // the connection's data went back
    EXPECT_EQ(k->chup.state, CHFREE);
    relinter(out);
}

} // namespace
