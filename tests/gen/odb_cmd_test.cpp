// The on-line debugger's commands on a started kernel: breakpoints and
// Continue, the field dump of the objects saved at a breakpoint and of the
// default object left by show and find, buffers and the test buffer, the
// link walk, history and audit, and the checks of operator addresses.
#include "gen/osicmd.h"
#include "gen/osiitf.h"
#include "gen/osiodb.h"
#include "ker_fixture.h"

#include <regex>

using namespace kertest;

namespace {

constexpr uint16_t CONNREQ = 0x2100;
constexpr uint16_t DATAREQ = 0x2201;

std::string hex(const void* p) {
    char t[32];
    std::snprintf(t, sizeof t, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return t;
}

class Odb : public KerFixture {
  protected:
    // The debugger lines of one command line.
    std::vector<std::string> odb(const std::string& l) {
        reports.clear();
        std::vector<char> buf(l.begin(), l.end());
        buf.push_back(0);
        char reply[CAFBUFL], token[CAFBUFL];
        EXPECT_EQ(osicommand(buf.data(), int(l.size()), reply, token, nullptr, 0), 1)
            << l << ": " << reply;
        std::vector<std::string> out;
        for (auto& r : reports)
            if (r.code == KRTRACE) out.push_back(r.text(ITEXT));
        return out;
    }
    std::string one(const std::string& l) {
        auto v = odb(l);
        return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " lines)";
    }
    Channel* fromhigh() {
        Channel* k = nullptr;
        EXPECT_EQ(osicreate(&hctx, &k, 0, 3), 0);
        return k;
    }
    void send(Channel* k, uint8_t p, uint16_t code) {
        GLP = GCB.clecbih;
        xfer(k, p, code);
    }
    void run() {
        intcb* out = nullptr;
        osiact(&out, nullptr);
        if (out) relinter(out);
    }
    int freeblocks() {
        int n = 0;
        for (intcb* i = GCB.poolinf; i; i = i->intnxt)
            ++n;
        return n;
    }
    void SetUp() override {
        KerFixture::SetUp();
        osicmdreset();
    }
    void TearDown() override {
        odbtrust = nullptr;
        KerFixture::TearDown();
    }
    int hctx = 0;
};

TEST_F(Odb, BreakpointStopsTheDispatcherAndContinueResumesIt) {
    EXPECT_EQ(one("Odb Set_brk 62"), "Breakpoint set");
    Channel* k = fromhigh();
    send(k, 1, CONNREQ);
    reports.clear();
    run();
    EXPECT_TRUE(seen62.empty());
    ASSERT_NE(EDB.edbstop, nullptr);

    auto st = odb("Odb Status");
    ASSERT_EQ(st.size(), 9u);
    EXPECT_EQ(st[0], "Odb V2.3 Brk=62 Stopped=(Yes) Show=(  at 00000000)");
    EXPECT_EQ(st[1].substr(st[1].find("GSGIP")), "GSGIP  = " + std::string(o_padd(GSGIP)));
    EXPECT_EQ(st[2].substr(st[2].find("GSGLP")), "GSGLP  = " + hex(GSGLP));

    // The objects saved at the breakpoint are the kinds' default objects;
    // an address of 0 is no address.
    auto ent = odb("Odb Fdump E 0 lecbnlm lecbspec");
    ASSERT_EQ(ent.size(), 4u);
    const char* names[] = {"lecbnlm", "lecbdis", "lecbcan", "lecbspec"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ent[i].rfind(std::string("Lecb->") + names[i] + " [", 0), 0u) << ent[i];
    EXPECT_NE(ent[0].find("= " + hex(reinterpret_cast<void*>(ent62))), std::string::npos);
    auto in = odb("Odb Fdump I 0 intevnt intevnt");
    ASSERT_GE(in.size(), 1u);
    EXPECT_EQ(in[0], "Inter->intevnt [" + hex(&GSGIP->intevnt) + "] = 2100");
    EXPECT_EQ(one("Odb Fdump E 0 nosuch"), "Unable to find component");
    // Without a description routine for its service, the interaction ends
    // with the line that says so.
    auto all = odb("Odb Fdump I");
    ASSERT_EQ(all.size(), 10u + INTPARMLG / 16);
    EXPECT_EQ(all.back(), "Cannot find itf routine");

    // Vary operations that start, stop or cancel wait for Continue.
    intcb* pending = GSGIP;
    EXPECT_EQ(one("Odb Continue"), "Dispatcher restarted");
    EXPECT_EQ(EDB.edbstop, nullptr);
    ASSERT_EQ(seen62.size(), 1u);
    EXPECT_EQ(seen62[0].evt, CONNREQ);
    EXPECT_EQ(seen62[0].sap, 3);
    EXPECT_EQ(pending->magic, INTFREE) << "the block goes back after the call";
    EXPECT_EQ(freeblocks(), 20);
    EXPECT_EQ(one("Odb Continue"), "Was not stopped..");

    // The breakpoint stays until it is reset.
    send(k, 2, DATAREQ);
    run();
    EXPECT_EQ(seen62.size(), 1u);
    EXPECT_EQ(one("Odb Reset_brk"), "Breakpoint reset");
    EXPECT_EQ(one("Odb Continue"), "Dispatcher restarted");
    send(k, 3, DATAREQ);
    run();
    ASSERT_EQ(seen62.size(), 3u);
    EXPECT_EQ(seen62[1].parm0, 2);
    EXPECT_EQ(seen62[2].parm0, 3);
    EXPECT_EQ(freeblocks(), 20);

    // Both deliveries and the one continued are in the history of SAP 3.
    auto h = odb("Odb Histo Sap 3 1");
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[0], "Dispatcher activity trace BEGIN Idx=3");
    EXPECT_EQ(h[1].rfind("Id=000 Sap=03 Chan=01 Parm=(    1", 0), 0u) << h[1];
    EXPECT_EQ(odb("Odb Histo Sap 2").size(), 2u);
    EXPECT_EQ(odb("Odb Histo Entity 62").size(), 5u);
}

// The interaction is described by its service's routine, in text mode, as
// the current interaction.
TEST_F(Odb, InteractionDumpEndsWithItsDescription) {
    static intcb* described = nullptr;
    itfrtn old = tabitf[16];
    tabitf[16] = [](int mode) {
        described = GIP;
        o_print(mode == ITFTEXT ? "described in text" : "other mode");
        return 0;
    };
    EDB.edbbrk = 62;
    Channel* k = fromhigh();
    send(k, 1, CONNREQ);
    run();
    ASSERT_NE(GSGIP, nullptr);
    intcb* current = GIP;
    auto in = odb("Odb Fdump I 0 intparm");
    tabitf[16] = old;
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in.back(), "described in text");
    EXPECT_EQ(described, GSGIP);
    EXPECT_EQ(GIP, current) << "the current interaction is put back";
    EXPECT_EQ(in.size(), 1u + INTPARMLG / 16);
    EXPECT_EQ(one("Odb Continue"), "Dispatcher restarted");
}

TEST_F(Odb, ShowAndFindAnswersLeaveTheDefaultObject) {
    EXPECT_EQ(one("Odb Fdump E"), "Default Object Mismatch : enter a valid address");
    odb("Show Entity 62 All");
    lecb* e62 = GCB.clecbch->lecbnxt;
    EXPECT_EQ(odb("Odb Status")[0], "Odb V2.3 Brk=99 Stopped=(No) Show=(E at " + hex(e62) + ")");
    EXPECT_EQ(one("Odb Fdump E 0 lecblid lecblid"),
              "Lecb->lecblid [" + hex(&e62->lecblid) + "] = 003e");
    odb("Find Sap n 3 1");
    EXPECT_EQ(EDB.edbobjt, 'S');
    EXPECT_EQ(EDB.edbobj, saptable[3]);
    // S has a default of its own, the SAP of GSAP, when that one exists.
    GSAP = 2;
    EXPECT_EQ(one("Odb Fdump S 0 sapnum sapnum"),
              "Sap->sapnum [" + hex(&saptable[2]->sapnum) + "] = 0002");

    bcb* b = nullptr;
    ASSERT_EQ(nosigetb(&b, 10, 0), 0);
    odb("Show Used_Buf 99");
    EXPECT_EQ(EDB.edbobjt, 'B');
    EXPECT_EQ(EDB.edbobj, b);
    auto d = odb("Odb Fdump B 0 bufulg bufulg");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], "bcb->bufulg [" + hex(&b->bufulg) + "] = 0000000a");
    EXPECT_EQ(one("Odb Buffer 99"),
              "Buffer [" + hex(b) + "] Ent " +
                  std::to_string(b->bufedb.bglp ? b->bufedb.bglp->lecblid : -1));
    osirelb(&b);
    EXPECT_EQ(one("Odb Buffer 99"), "No buffer in use");
}

TEST_F(Odb, ContextDumpWithTheEntitysOwnFieldList) {
    lecb* e62 = GCB.clecbch->lecbnxt;
    GLP = e62;
    conteXt* cx = osigxcb();
    ASSERT_NE(cx, nullptr);
    std::memset(reinterpret_cast<uint8_t*>(cx) + sizeof(conteXt), 0xab, 4);
    auto d = odb("Odb Fdump X " + hex(cx));
    ASSERT_GE(d.size(), 7u);
    EXPECT_EQ(d[0].rfind("conteXt->dumnxt [", 0), 0u);
    EXPECT_EQ(d[6].rfind("conteXt->private [", 0), 0u) << d[6];
    EXPECT_NE(d[6].find("= abababab"), std::string::npos) << d[6];

    // An entity that describes its private area.
    static const odbfld own[] = {{OFINT, "mystate", 1, 1, nullptr, -1},
                                 {OFSHORT, "myref", 1, 1, nullptr, -1},
                                 {0, nullptr, 0, 0, nullptr, -1}};
    e62->lecbspec = [](int code, void* p) {
        if (code == SPDUMP) {
            const odbfld* l = own;
            std::memcpy(p, &l, sizeof l);
        }
        return 0;
    };
    d = odb("Odb Fdump X " + hex(cx) + " mystate");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "conteXt->mystate [" + hex(reinterpret_cast<uint8_t*>(cx) + sizeof(conteXt)) +
                        "] = abababab");
    EXPECT_EQ(d[1].rfind("conteXt->myref [", 0), 0u);
    EXPECT_EQ(GCCP, cx) << "the context dumped is the current one";

    // Fields that do not make a context of a known entity.
    uint16_t ctrl = cx->dumctrl;
    cx->dumctrl = 61;
    EXPECT_EQ(one("Odb Fdump X " + hex(cx)), "(Bad ctrl/num fields)");
    cx->dumctrl = ctrl;
}

TEST_F(Odb, TestBufferDumpsPatchesAndTheLinkWalk) {
    auto b1 = one("Odb Bldbuf Cabc");
    ASSERT_EQ(b1.rfind("&BCB=", 0), 0u) << b1;
    EXPECT_EQ(b1.substr(b1.find(',')), ", LG=3");
    std::string tb = b1.substr(5, b1.find(',') - 5);
    EXPECT_EQ(one("Odb Bldbuf H0a0b"), "&BCB=" + tb + ", LG=5");
    auto disp = odb("Odb Display_Buf " + tb);
    ASSERT_GE(disp.size(), 2u);
    EXPECT_EQ(disp[0], "Bcb 0 - Fcb 0 (lg=5):");
    EXPECT_NE(disp[1].find("6162630a0b"), std::string::npos) << disp[1];
    EXPECT_NE(disp[1].find("[abc..]"), std::string::npos) << disp[1];

    // The test buffer goes into a pointer field of a known object.
    Def_ctx* d62 = GCB.clecbch->lecbnxt->lecbcdp;
    auto put = odb("Odb Putbuf " + hex(d62->privat) + " 300");
    ASSERT_EQ(put.size(), 1u);
    bcb* got = nullptr;
    std::memcpy(&got, d62->privat, sizeof got);
    EXPECT_EQ(hex(got), tb);
    EXPECT_EQ(got->bufpri1, 300);
    std::memset(d62->privat, 0, sizeof got);

    // The link walk over the buffers in use.
    bcb* more = nullptr;
    ASSERT_EQ(nosigetb(&more, 4, 0), 0);
    EXPECT_EQ(one("Odb Lkdef B bufedb.bnxt"), "Link defined -> bufedb.bnxt");
    auto walk = odb("Odb Lkshow 5 " + tb);
    int blocks = 0;
    for (auto& l : walk)
        blocks += l.find("********** BLOCK #") != std::string::npos;
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(walk[0], "      ********** BLOCK # 0");
    EXPECT_EQ(one("Odb Lkshow"), "Enter first block address") << "the list ended";
    odb("Odb Lkshow 1 " + tb);
    EXPECT_EQ(odb("Odb Lkshow")[0], "      ********** BLOCK # 1") << "the walk goes on";
    uint64_t nowhere = 0;
    auto lf = odb("Odb Lkshow 1 " + hex(&nowhere));
    ASSERT_EQ(lf.size(), 3u);
    EXPECT_EQ(lf[1], "Magic Number Mismatch");
    EXPECT_EQ(lf[2], "Link failure at block [" + hex(&nowhere) + "]");

    // Dump and Pad inside a known object.
    auto dump = odb("Odb Dump " + hex(&GCB.trace) + " 2");
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].rfind(hex(&GCB.trace) + "  0000", 0), 0u) << dump[0];
    auto pad = odb("Odb Pad " + hex(&GCB.trace) + " 0100");
    ASSERT_EQ(pad.size(), 1u);
    EXPECT_EQ(GCB.trace, 1);
    GCB.trace = 0;
    osirelb(&got);
    osirelb(&more);
}

// Addresses outside every known object, or lengths that run past one, are
// refused before a single octet is read or written there.
TEST_F(Odb, AddressesOutsideKnownObjectsAreRefused) {
    uint8_t mine[32] = {};
    std::string far = hex(mine);
    std::string edge = hex(reinterpret_cast<uint8_t*>(&EDB) + sizeof EDB - 4);
    struct {
        std::string line, want;
    } cases[] = {
        {"Odb Dump " + far + " 16", "Invalid address or length"},
        {"Odb Dump " + edge + " 8", "Invalid address or length"},
        {"Odb Dump 12g4 4", "Invalid address or length"},
        {"Odb Pad " + far + " ffff", "Invalid address or length"},
        {"Odb Pad " + edge + " 0102030405", "Invalid address or length"},
        {"Odb Putbuf " + far, "Invalid address or length"},
        {"Odb Display_Buf " + far, "BCB Magic Number Mismatch"},
        {"Odb Fdump B " + far, "Magic Number Mismatch"},
        {"Odb Fdump E " + far, "Default Object Mismatch : enter a valid address"},
        {"Odb Fdump X " + far, "(Bad ctrl/num fields)"},
        {"Odb Fdump g " + edge, "Default Object Mismatch : enter a valid address"},
    };
    for (auto& c : cases)
        EXPECT_EQ(one(c.line), c.want) << c.line;
    for (uint8_t o : mine)
        EXPECT_EQ(o, 0);
    EXPECT_EQ(odb("Odb Dump " + edge + " 4").size(), 1u);
}

TEST_F(Odb, UntrustedLinesMayNotTouchMemory) {
    odbtrust = [] { return false; };
    int16_t before = GCB.trace;
    for (std::string l : {"Odb Dump " + hex(&GCB) + " 16", "Odb Pad " + hex(&GCB.trace) + " 0101",
                          "Odb Putbuf " + hex(&GCB.trace), std::string("Odb Bldbuf Cabc")})
        EXPECT_EQ(one(l), "Denied (untrusted session)") << l;
    EXPECT_EQ(GCB.trace, before);
    EXPECT_EQ(edbbuff, nullptr);
    // Reading through the field lists stays open.
    EXPECT_EQ(one("Odb Fdump g 0 trace trace"), "GCB.trace [" + hex(&GCB.trace) + "] = 0000");
}

TEST_F(Odb, AuditFigures) {
    Channel* k = fromhigh();
    send(k, 1, CONNREQ);
    run();
    send(k, 2, DATAREQ);
    run();
    auto a = odb("Odb Audit Display_stats");
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0], "INTCB (primary) total=20, cur free=20, never used=19");
    EXPECT_EQ(a[1], "INTCB (secondary) in_use=0, cur free=0, never used=0");
    EXPECT_EQ(a[2], "Max ave. thruput=0 interactions/sec (sampling rate=6sec)");
    EXPECT_EQ(a[3], "2 interactions during last 0 1/10sec");
    EXPECT_EQ(a[5], "ENT= 0 Peak Usage CTX=  0/  2  CHN=  0/  2");
    EXPECT_EQ(one("Odb Audit Reset_stats"), "Audit stats reset done");
    a = odb("Odb Audit Display_stats");
    EXPECT_EQ(a[0], "INTCB (primary) total=20, cur free=20, never used=20");
    EXPECT_EQ(a[3], "0 interactions during last 0 1/10sec");
}

} // namespace
