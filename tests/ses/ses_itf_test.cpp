// The interface-trace printers of the session, presentation and ACSE
// primitives: the lines each block gives, the routing between the three
// displays, and counted strings whose counts overrun their fields.
#include "gen/osirep.h"
#include "tests/common/itflines.h"
#include "gen/osix.h"
#include "ses_fixture.h"

#include <string>
#include <vector>

using namespace sestest;

namespace {

using itflines::lines;

class SesItf : public Ses {
  protected:
    intcb blk{};
    void SetUp() override {
        Ses::SetUp();
        bmrout = itflines::collect;
        lines.clear();
        itf_mode = ITFTEXT;
        GIP = &blk;
    }
    void TearDown() override {
        GIP = nullptr;
        itf_mode = ITFREP;
        Ses::TearDown();
    }
    // A SAP of the given service, or -1.
    static int sapof(int serv) {
        for (int n = 0; n <= sapnb; ++n)
            if (saptable[n] && saptable[n]->sapserv == serv) return n;
        return -1;
    }
};

void put(intcb& b, int at, const bytes& v) {
    std::memcpy(b.intparm + at, v.data(), v.size());
}

using lines_t = std::vector<std::string>;

// Blocks and the lines they print: the ACSE connect and refusal layouts
// followed by the session fields, the presentation and session routing, and
// counts past their fields, which stop the field's display there.
TEST_F(SesItf, BlocksAndTheirLines) {
    const int acsap = sapof(28);
    ASSERT_GE(acsap, 0);
    struct tc {
        int (*fn)(int);
        uint16_t code;
        int sap;
        std::vector<std::pair<int, bytes>> parm;
        lines_t want;
    } cases[] = {
        {acsitf,
         0x2100,
         0,
         {{0, {0, 0, 0, 61, 0, 0, 0, 1}}, {59, {4, 'c', 'a', 'p', 'a'}}, {76, {2, 'p', 's'}}},
         {"ACS_ASSOCIATE_Rq  Buffer1 is pscsl+seci+usI ",
          " Buffer2 is acN+apTG+aeTG+apTD+aeTD Remote Ps sel=027073 ",
          "Dft Ab Synt=00 Dft Tr Synt=00 Ps reqrts=00 Intbf1p cont=00 ",
          "Intbf2p cont=00 Calling AP id=00000000 Calling AE id=00000000 ",
          "Called AP id=00000000 Called AE id=00000000 ",
          "Sap=0000003D Mode=00000001 Ini Ser Num=00000000 Ini tk pos=00 Srv=",
          "00 FU=0000 SSAP Add=00 ..=00 ..=00 Capa=0463617061 "}},
        // A hostile connect: the selector triple's first count and the
        // remote selector's count run past their fields, "Capa" past the
        // block's 76 octets of session part.
        {acsitf,
         0x1100,
         0,
         {{17, {50}}, {59, {0xff}}, {76, {0x20}}},
         {"ACS_ASSOCIATE_Id  Buffer1 is pscsl+seci+usI ",
          " Buffer2 is acN+apTG+aeTG+apTD+aeTD Remote Ps sel=20Inv Len ",
          "Dft Ab Synt=00 Dft Tr Synt=00 Ps reqrts=00 Intbf1p cont=00 ",
          "Intbf2p cont=00 Calling AP id=00000000 Calling AE id=00000000 ",
          "Called AP id=00000000 Called AE id=00000000 ",
          "Sap=00000000 Size=00000000 Ini Ser Num=00000000 Ini tk pos=00 Srv=",
          "00 FU=0000 SSAP Add=32Inv Len Capa=FFInv Len "}},
        {acsitf,
         0x2804,
         0,
         {{0, {1, 0, 2, 'c', 'a'}}, {23, {1, 0, 1}}},
         {"ACS_REFUSE_Rs  Buffer1 is pscdl+seci+usI  Buffer2 is acN+apRG+aeRG ",
          "Intbf1p Cont=00 Dft Ctx Result=00 Intbf2p Cont=00 Acse res=01 ",
          "Acse res source=00 Acse diag=01 AP id=00000000 AE id=00000000 ",
          "Srv=01 Reason=00 Capa=026361 "}},
        {acsitf, 0x2202, 0, {}, {"RO_Data_Rq  Buffer2 is More data "}},
        {acsitf, 0x2202, acsap, {{0, {0x55}}}, {"P-DATA-Req  Buffer2 is UDta Tk=55 "}},
        {acsitf,
         0x2403,
         0,
         {},
         {"ACS_User_ABORT_Rq  Buffer1 is context id list ", " Buffer2 is user information "}},
        {acsitf,
         0x1212,
         0,
         {{1, {0x83}}, {3, {2, 'a', 'b'}}, {28, {0, 0, 0, 9}}},
         {"P-RESYNC-Cnf  Buffer1 is Tk data + cil  Buffer2 is User Data ", "Intbf1p cont=00 ",
          "Tk=00 Srv Intwk/RStype=83 Doc Type/Tkp=00 Act Id=026162 Capa=00 ", "Ser Num=00000009 "}},
        // An activity resumption goes to the session display, renamed;
        // an activity identifier's count past its 7 octets stops there.
        {acsitf,
         0x1212,
         0,
         {{1, {0x03}}, {3, {7}}},
         {"P-ACT-RESUME-Ind/S-RESYNC  Buffer1 is Linking Info  Buffer2 is UDta ",
          "Tk=00 Srv Intwk/RStype=03 Doc Type/Tkp=00 Act Id=07Inv Len Capa=00 ",
          "Ser Num=00000000 "}},
        {psitf,
         0x2211,
         0,
         {{1, {0x81}}},
         {"P-RESYNC-Req  Buffer1 is cil  Buffer2 is User Data Intbf1p cont=00 ",
          "Tk=00 Srv Intwk/RStype=81 Doc Type/Tkp=00 Act Id=00 Capa=00 Ser Num=", "00000000 "}},
        {psitf, 0x1407, 0, {{0, {1, 2}}}, {"P-PAB-Ind Abt Reason=01 Abt Prot Reason=02 "}},
        {sitf,
         0x2211,
         0,
         {{1, {0x83}}},
         {"S-RESYNC-Rsp  Buffer1 is Linking Info  Buffer2 is UDta Tk=00 ",
          "Srv Intwk/RStype=83 Doc Type/Tkp=00 Act Id=00 Capa=00 Ser Num=", "00000000 "}},
        {sitf,
         0x220e,
         0,
         {{0, {3}}, {4, {0, 0, 1, 0}}},
         {"S-MIN-Req  Buffer1 is ExtDta  Buffer2 is UDta Tk=03 Ser Num=", "00000100 "}},
        {sitf,
         0x2203,
         0,
         {{0, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
         {"S-UAB-Req  Buffer2 is V2Dta Ab Udta=09010203040506070809 "}},
        {sitf, 0x2203, 0, {{0, {10, 1, 2}}}, {"S-UAB-Req  Buffer2 is V2Dta Ab Udta=0AInv Len "}},
        {sitf,
         0x1104,
         0,
         {{0, {1, 2, 17}}},
         {"S-CONNECT-Cnf(Neg)  Buffer1 is Session Id  Buffer2 is Udta Srv=01 ",
          "Reason=02 Capa=11Inv Len "}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want.front());
        blk = intcb{};
        blk.intevnt = c.code;
        for (auto& [at, v] : c.parm)
            put(blk, at, v);
        GSAP = c.sap;
        lines.clear();
        c.fn(0);
        EXPECT_EQ(lines, c.want);
        EXPECT_EQ(blk.intevnt, c.code);
    }
    GSAP = 0;
}

// Registered at their services, the printers name the primitives for the
// dispatcher's history; a connect layout hides the chains only while it
// prints, and a renamed session line leaves the next one as it is.
TEST_F(SesItf, NamesChainsAndLetter) {
    itfrtn s28 = tabitf[28], s8 = tabitf[8];
    tabitf[28] = acsitf;
    tabitf[8] = sitf;
    struct {
        uint16_t code;
        int serv;
        const char* name;
    } names[] = {
        {0x2100, 28, "ACS_ASSOCIATE_Rq"},
        {0x1101, 28, "ACS_ASSOCIATE_Cf"},
        {0x1407, 28, "ACS_Prov_ABORT_Id"},
        {0x2420, 28, "P-PABORT-RQ"},
        {0x2218, 28, "ACS_READY_Rq"},
        {0x220e, 8, "S-MIN-Req"},
        {0x1212, 8, "S-ACT-RESUME-Ind/S-RESYNC"},
        {0x121d, 8, "S-RELEASE(NT)-Cnf"},
    };
    for (auto& n : names)
        EXPECT_STREQ(osievtname(n.code, n.serv), n.name) << n.code;
    EXPECT_EQ(Getsrvtb(8, 0x2200)->name, std::string("S-CONNECT-Req"));
    EXPECT_TRUE(lines.empty());

    bcb* b1 = mkbuf({1});
    bcb* b2 = mkbuf({2});
    blk = intcb{};
    blk.intevnt = 0x1100;
    blk.intbf1p = b1;
    blk.intbf2p = b2;
    acsitf(0);
    EXPECT_EQ(blk.intbf1p, b1);
    EXPECT_EQ(blk.intbf2p, b2);
    EXPECT_EQ(lines.size(), 7u);
    osirelb(&b1);
    osirelb(&b2);

    blk = intcb{};
    blk.intevnt = 0x220e;
    lines.clear();
    psitf(0);
    sitf(0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 10), "P-MIN-Req ");
    EXPECT_EQ(lines[2].substr(0, 10), "S-MIN-Req ");
    tabitf[28] = s28;
    tabitf[8] = s8;
}

} // namespace
