// Kernel start-up, context blocks, the SAP table and its lookups, record
// pools and random numbers.
#include "ker_fixture.h"
#include "gen/osicmd.h"

#include <cstddef>

using namespace kertest;

namespace {

using KerBoot = KerFixture;

TEST_F(KerBoot, StartsWithReport42AndRefusesASecondStart) {
    const report* r = lastreport(KRSTART);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->comp, 99);
    EXPECT_EQ(r->sub, 99);
    EXPECT_EQ(r->cls & 0x3f, 5);
    EXPECT_EQ(r->text(ITEXT), "V2.6D (July 95)");
    ASSERT_NE(LPDUP, nullptr);
    EXPECT_EQ(AUDST.intfirst, 20);
    EXPECT_EQ(GCB.poolina, 10);
    EXPECT_EQ(GCB.gshort, &NotifyShortage);
    // Entity 62 got the initialisation, the boundaries are marked.
    ASSERT_EQ(nspec62, 1);
    EXPECT_EQ(spec62codes[0], SPINIT);
    EXPECT_EQ(GCB.clecbch->lecbdecz, -1);
    EXPECT_EQ(GCB.clecbih->lecbdecz, -1);
    EXPECT_EQ(GCB.clecbch->lecbnxt->lecbdecz, 512);

    uint8_t* pdu = LPDUP;
    reports.clear();
    osiinit(nullptr);
    osiboot(nullptr);
    EXPECT_EQ(LPDUP, pdu);
    EXPECT_EQ(nspec62, 1) << "no entity sees the boot event after start";
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, KRREFUSE);
    EXPECT_EQ(reports[1].code, KRREFUSE);
}

TEST(KerBootAlone, BootThenStateRulesAtStart) {
    bootfresh();
    osiboot(nullptr);
    ASSERT_EQ(nspec62, 1);
    EXPECT_EQ(spec62codes[0], SPBOOT);

    // An entity configured as ended is not initialised.
    bootfresh();
    poolsfresh();
    GCB.clecbch->lecbnxt->lecbcdp->dumsta = ENTENDED;
    osiinit(nullptr);
    EXPECT_EQ(nspec62, 0);
    osireset();

    // Without the buffer pools' control block the kernel does not start.
    bootfresh();
    GCB.memp = nullptr;
    osiinit(nullptr);
    EXPECT_EQ(LPDUP, nullptr);
    ASSERT_NE(lastreport(KRREFUSE), nullptr);
    osireset();
    poolsrestore();
    bmrout = osibtxt;
    bmrbuf = nullptr;
}

// The decoded-PDU area holds at least 1024 octets whatever is configured,
// and what an entity's start asks for, before anything is decoded into it.
int16_t raiseto = 0;
int raising(int code, void*) {
    if (code == SPINIT) GLP->lecbdecz = raiseto;
    return 0;
}

TEST(KerBootAlone, DecodedPduAreaFitsEveryEntityAfterItsStart) {
    const struct {
        int32_t configured;
        int16_t raised;
        size_t want;
    } cases[] = {{136, 512, 1024}, {0, 0, 1024}, {1024, 3001, 3008}, {4096, 2000, 4096}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.raised);
        bootfresh();
        poolsfresh();
        pdusize = c.configured;
        raiseto = c.raised;
        GCB.clecbch->lecbnxt->lecbspec = raising;
        osiinit(nullptr);
        ASSERT_NE(LPDUP, nullptr);
        EXPECT_EQ(osipdusz(), c.want);
        std::memset(LPDUP, 0xee, osipdusz()); // the whole area is writable
        EXPECT_EQ(osipdurec(c.want), LPDUP);
        EXPECT_EQ(LPDUP[0], 0) << "a record's part is cleared";
        EXPECT_EQ(LPDUP[c.want - 1], 0);
        EXPECT_EQ(osipdurec(c.want + 1), nullptr) << "a record larger than the area";

        // A converter's own area is the converter's to size.
        uint8_t own[16];
        uint8_t* kept = LPDUP;
        LPDUP = own;
        EXPECT_EQ(osipdurec(c.want + 1), own);
        LPDUP = kept;
        osireset();
    }
    EXPECT_EQ(osipdusz(), 0u);
    poolsrestore();
    bmrout = osibtxt;
    bmrbuf = nullptr;
}

TEST_F(KerBoot, FtamEntityParametersAreLabelled) {
    const char* const names[] = {"Dec diag & charg=",   "Service classes=",
                                 "Connection timer=",   "Inactivity timer=",
                                 "Directory services=", "Management services=",
                                 "FTAM debug=",         "Direct call=",
                                 "Grouping DR10=",      "FTAM Upward Compatibility="};
    const uint8_t values[] = {0, 0xf8, 10, 30, 0, 0, 0, 0, 0, 0};
    Def_ctx* d = GCB.clecbch->lecbnxt->lecbcdp;
    auto* p = static_cast<const dumprm*>(d->dumnxt);
    const uint8_t* v = reinterpret_cast<const uint8_t*>(d) + offsetof(Def_ctx, parm);
    for (int i = 0; i < 10; ++i, p = p->next) {
        ASSERT_NE(p, nullptr) << i;
        EXPECT_STREQ(p->name, names[i]);
        EXPECT_EQ(v[i], values[i]) << names[i];
    }
    EXPECT_EQ(p, nullptr);
}

TEST_F(KerBoot, ContextBlocksAreTakenLocatedAndGivenBack) {
    ASSERT_EQ(osiverent(62), 1);
    lecb* e = GLP;
    EXPECT_EQ(osilxcb(1), nullptr) << "free block";
    EXPECT_EQ(ositxcb(), 0);
    conteXt* a = osigxcb();
    conteXt* b = osigxcb();
    EXPECT_EQ(a->dumnum, 1);
    EXPECT_EQ(b->dumnum, 2);
    EXPECT_EQ(a->dumctrl, 62 | CXINUSE);
    EXPECT_EQ(osilxcb(2), b);
    EXPECT_EQ(osilxcb(0), nullptr);
    EXPECT_EQ(osilxcb(3), nullptr);
    EXPECT_EQ(ositxcb(), 4) << "none free";
    EXPECT_EQ(e->lecbcxmi, 0);
    EXPECT_EQ(e->lecbcx1, a);
    EXPECT_EQ(e->lecbcx2, b);

    // The private part is zeroed when the block is taken again.
    std::memset(reinterpret_cast<uint8_t*>(a) + sizeof(conteXt), 0x5a, 16);
    osirxcb(a);
    EXPECT_EQ(e->lecbcx1, b);
    EXPECT_EQ(osilxcb(1), nullptr);
    conteXt* c = osigxcb();
    EXPECT_EQ(c, a);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c)[sizeof(conteXt)], 0);

    GCBM.warning = WBCB;
    osirxcb(b);
    EXPECT_EQ(ositxcb(), 4) << "a pool shortage refuses new connections";
}

TEST_F(KerBoot, ContextMisuseIsFatal) {
    auto r = inchild([] {
        osiverent(62);
        conteXt* a = osigxcb();
        osirxcb(a);
        osirxcb(a);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Fatal error 8, Release/Locate Error"), std::string::npos) << r.out;

    r = inchild([] {
        osiverent(62);
        osigxcb();
        osigxcb();
        osigxcb();
    });
    EXPECT_NE(r.out.find("Fatal error 1, No CB available"), std::string::npos) << r.out;
}

TEST_F(KerBoot, UnknownEntityAndEndOfAStoppingEntity) {
    EXPECT_EQ(osiverent(7), 0);
    EXPECT_EQ(GLP, nullptr);
    const report* r = lastreport(KRUNKENT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->num(IENTNO), 7);

    osiverent(62);
    conteXt* a = osigxcb();
    GLP->lecbcdp->dumsta = ENTSTOP;
    reports.clear();
    osirxcb(a);
    EXPECT_EQ(GLP->lecbcdp->dumsta, ENTENDED);
    r = lastreport(KRENDED);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cls & 0x3f, 3);
    EXPECT_EQ(r->num(IENDED), 62);
}

// A counted string: its length octet, then its characters.
std::string counted(const char* s) {
    return std::string(1, char(std::strlen(s))) + s;
}

const uint8_t* octets(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST_F(KerBoot, SapLookupsByAddress) {
    EXPECT_EQ(saptable[0]->sapbuild, 2);
    EXPECT_EQ(saptable[2]->sapbuild, 3);
    EXPECT_EQ(saptable[3]->sapbuild, -1);
    struct {
        int sap;
        const char* addr;
        int want;
    } cases[] = {
        {2, "O1-3-9999-1-7", 3},
        {2, "O1-3-9999-1-7-I1", 3},   // through the alias
        {2, "O1-3-9999-1-7-I1x", -1}, // no prefix match on SAP 3
        {2, "O1-3-9999-1-", -1},
        {0, "", 2},
        {0, "dummy", -1},
        {3, "", -1},
    };
    for (auto& c : cases) {
        auto a = counted(c.addr);
        EXPECT_EQ(osibuild(c.sap, octets(a)), c.want) << c.sap << " " << c.addr;
    }
    EXPECT_EQ(osibuild(0, nullptr), 2);

    // Prefix match and composed selectors.
    saptable[3]->sapnat = SAPPREFIX;
    auto longer = counted("O1-3-9999-1-7-I1x");
    EXPECT_EQ(osibuild(2, octets(longer)), 3);
    uint8_t comp[] = {0, 6, 5, 'd', 'u', 'm', 'm', 'y'};
    sapent* s0 = saptable[0];
    uint8_t* keep = s0->sapsuf;
    s0->sapsuf = comp + 1;
    s0->sapnat = SAPCOMP;
    uint8_t out[16];
    EXPECT_EQ(osicsad(s0, out), 6);
    EXPECT_EQ(std::memcmp(out, "\5dummy", 6), 0);
    s0->sapsuf = keep;
    s0->sapnat = 0;

    EXPECT_EQ(ulmarap(3), 2);
    EXPECT_EQ(osismap(3)[0], 13);

    int calls = 0;
    auto test = [](sapent*, const uint8_t*, const uint8_t*, void* arg, int alias) {
        ++*static_cast<int*>(arg);
        return alias;
    };
    EXPECT_EQ(osixbuild(2, nullptr, test, &calls), 3);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(osixbuild(2, nullptr, nullptr, &calls), -1);
}

TEST_F(KerBoot, FullAddressClimbsTheMappedSaps) {
    uint8_t* a = osiaddress(3);
    const uint8_t want[] = {21,  13,  'O', '1', '-', '3', '-', '9', '9', '9', '9',
                            '-', '1', '-', '7', 0,   5,   'd', 'u', 'm', 'm', 'y'};
    ASSERT_EQ(a[0], 21);
    EXPECT_EQ(std::memcmp(a, want, sizeof want), 0);
    saptable[2]->sapnat = SAPFULL;
    EXPECT_EQ(osiaddress(3)[0], 15) << "a complete address stops the climb";
    saptable[3]->sapnat = SAPNOSEL;
    EXPECT_EQ(osiaddress(3)[0], 1);
}

TEST_F(KerBoot, RecordPoolsAndRandomNumbers) {
    prpool pool{nullptr, 12, 3};
    void* a = getprp(&pool);
    void* b = getprp(&pool);
    void* c = getprp(&pool);
    EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 16);
    EXPECT_EQ(static_cast<uint8_t*>(c) - static_cast<uint8_t*>(b), 16);
    EXPECT_EQ(pool.free, nullptr);
    std::memcpy(c, &pool.free, sizeof pool.free);
    pool.free = c;
    EXPECT_EQ(getprp(&pool), c);
    void* (*keep)(size_t) = osikermem;
    osikermem = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(ngetprp(&pool, 1), nullptr);
    osikermem = keep;
    std::free(a);

    // The owner word is the pool's user's: an entity that marked its pool
    // set up gets records as before, one per growth with no count.
    prpool owned{nullptr, 20, 0};
    owned.owner = GCB.clecbch;
    void* r = ngetprp(&owned, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(owned.free, nullptr);
    EXPECT_EQ(owned.owner, GCB.clecbch);
    std::free(r);

    uint64_t s1 = 0, s2 = 0;
    osisrand(&s1, 42);
    osisrand(&s2, 42);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(osirand(&s1), osirand(&s2));
    osisrand(&s1, 0);
    EXPECT_EQ(osirand(&s1), 0);     // 12345 >> 16
    EXPECT_EQ(osirand(&s1), 54236); // (12345 * 1103515245 + 12345) bits 16-31
}

} // namespace
