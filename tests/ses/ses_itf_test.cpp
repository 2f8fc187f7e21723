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

// Every primitive code of the interface header by its name, its value and
// the name the interface trace gives it at its service: the session's (8),
// the presentation's (here at a service of its own), ACSE's (28) and
// ROSE's (29).
TEST_F(SesItf, EveryPrimitiveNameItsCodeAndItsTraceName) {
    constexpr int SES = 8, PST = 7, ACS = 28, ROS = 29;
    itfrtn saved[] = {tabitf[SES], tabitf[PST], tabitf[ACS], tabitf[ROS]};
    tabitf[SES] = sitf;
    tabitf[PST] = psitf;
    tabitf[ACS] = acsitf;
    tabitf[ROS] = acsitf;
    struct {
        uint16_t code, value;
        int serv;
        const char* trace;
    } names[] = {
        {SCONRQ, 0x2100, SES, "S-CONNECT-Req"},
        {SCONRS, 0x2201, SES, "S-CONNECT-Rsp"},
        {SDATRQ, 0x2202, SES, "S-DATA-Req"},
        {SUABRQ, 0x2403, SES, "S-UAB-Req"},
        {SREFRS, 0x2804, SES, "S-CONNECT-Rsp(Neg)"},
        {SRELRQ, 0x2205, SES, "S-RELEASE-Req"},
        {SRELRS, 0x2806, SES, "S-RELEASE-Rsp"},
        {SGTKRQ, 0x2207, SES, "S-GTK-Req"},
        {SPTKRQ, 0x2208, SES, "S-PTK-Req"},
        {SGTCRQ, 0x2209, SES, "S-GTC-Req"},
        {SCAPRQ, 0x220a, SES, "S-CAP-DT-Req"},
        {SCAPRS, 0x220b, SES, "S-CAP-DT-Rsp"},
        {SUERRQ, 0x220c, SES, "S-UERR-Req"},
        {STYPRQ, 0x220d, SES, "S-TYPED-DATA-Req"},
        {SMINRQ, 0x220e, SES, "S-MIN-Req"},
        {SMINRS, 0x220f, SES, "S-MIN-Rsp"},
        {SASTRQ, 0x2210, SES, "S-ACT-START-Req"},
        {SRESRQ, 0x2211, SES, "S-ACT-RESUME-Req/S-RESYNC"},
        {SMAJRQ, 0x2212, SES, "S-ACT-END/MAJ-Req"},
        {SMAJRS, 0x2213, SES, "S-ACT-END/MAJ-Rsp"},
        {SAINTRQ, 0x2214, SES, "S-ACT-INT-Req"},
        {SADISRQ, 0x2215, SES, "S-ACT-DISC-Req"},
        {SAINTRS, 0x2216, SES, "S-ACT-INT-Rsp"},
        {SADISRS, 0x2217, SES, "S-ACT-DISC-Rsp"},
        {SRDYRQ, 0x2218, SES, "S-RDY-Req"},
        {SGTCRS, 0x2219, SES, "S-GTC-Rsp"},
        {SEXPRQ, 0x221a, SES, "S-EXP-Req"},
        {SEXPRDYRQ, 0x221b, SES, "S-EXP-RDY-Req"},
        {SRELNTRS, 0x221c, SES, "S-RELEASE(NT)-Rsp"},
        {SCONID, 0x1100, SES, "S-CONNECT-Ind"},
        {SCONCF, 0x1201, SES, "S-CONNECT-Cnf"},
        {SDATID, 0x1202, SES, "S-DATA-Ind"},
        {SUABID, 0x1403, SES, "S-UAB-Ind"},
        {SREFCF, 0x1804, SES, "S-CONNECT-Cnf(Neg)"},
        {SRELID, 0x1205, SES, "S-RELEASE-Ind"},
        {SRELCF, 0x1806, SES, "S-RELEASE-Cnf"},
        {SPABID, 0x1407, SES, "S-PAB-Ind"},
        {SUERID, 0x1208, SES, "S-UERR-Ind"},
        {SPERID, 0x1209, SES, "S-PERR-Ind"},
        {SGTKID, 0x120a, SES, "S-GTK-Ind"},
        {SPTKID, 0x120b, SES, "S-PTK-Ind"},
        {SGTCID, 0x120c, SES, "S-GTC-Ind"},
        {SCDTID, 0x120d, SES, "S-CAP-DT-Ind"},
        {SCDTCF, 0x120e, SES, "S-CAP-DT-Cnf"},
        {SMINID, 0x120f, SES, "S-MIN-Ind"},
        {SMINCF, 0x1210, SES, "S-MIN-Cnf"},
        {SASTID, 0x1211, SES, "S-ACT-START-Ind"},
        {SRESID, 0x1212, SES, "S-ACT-RESUME-Ind/S-RESYNC"},
        {SMAJID, 0x1213, SES, "S-ACT-END/MAJ-Ind"},
        {SMAJCF, 0x1214, SES, "S-ACT-END/MAJ-Cnf"},
        {SADISID, 0x1215, SES, "S-ACT-DISC-Ind"},
        {SADISCF, 0x1216, SES, "S-ACT-DISC-Cnf"},
        {SAINTID, 0x1217, SES, "S-ACT-INT-Ind"},
        {SAINTCF, 0x1218, SES, "S-ACT-INT-Cnf"},
        {STYPID, 0x1219, SES, "S-TYPED-DATA-Ind"},
        {SRDYID, 0x121a, SES, "S-RDY-Ind"},
        {SEXPID, 0x121b, SES, "S-EXP-Ind"},
        {SEXPRDYID, 0x121c, SES, "S-EXP-RDY-Ind"},
        {SRELNTCF, 0x121d, SES, "S-RELEASE(NT)-Cnf"},
        {PCONRQ, 0x2100, PST, "P-CONNECT-Req"},
        {PCONRS, 0x2201, PST, "P-CONNECT-Rsp(Positive)"},
        {PDATRQ, 0x2202, PST, "P-DATA-Req"},
        {PUABRQ, 0x2403, PST, "P-USER-ABORT-Req"},
        {PREFRS, 0x2804, PST, "P-CONNECT-Rsp(Negative)"},
        {PRELRQ, 0x2205, PST, "P-RELEASE-Req"},
        {PRELRS, 0x2806, PST, "P-RELEASE-Rsp"},
        {PGTKRQ, 0x2207, PST, "P-GTK-Req"},
        {PPTKRQ, 0x2208, PST, "P-PTK-Req"},
        {PGTCRQ, 0x2209, PST, "P-GTC-Req"},
        {PCAPRQ, 0x220a, PST, "P-CAP-DT-Req"},
        {PCAPRS, 0x220b, PST, "P-CAP-DT-Rsp"},
        {PUERRQ, 0x220c, PST, "P-UERR-Req"},
        {PTYPRQ, 0x220d, PST, "P-TYPED-DATA-Req"},
        {PMINRQ, 0x220e, PST, "P-MIN-Req"},
        {PMINRS, 0x220f, PST, "P-MIN-Rsp"},
        {PASTRQ, 0x2210, PST, "P-ACT-START-Req"},
        {PRESRQ, 0x2211, PST, "P-ACT-RESUME-Req/S-RESYNC"},
        {PMAJRQ, 0x2212, PST, "P-ACT-END/MAJ-Req"},
        {PMAJRS, 0x2213, PST, "P-ACT-END/MAJ-Rsp"},
        {PAINTRQ, 0x2214, PST, "P-ACT-INT-Req"},
        {PADISRQ, 0x2215, PST, "P-ACT-DISC-Req"},
        {PAINTRS, 0x2216, PST, "P-ACT-INT-Rsp"},
        {PADISRS, 0x2217, PST, "P-ACT-DISC-Rsp"},
        {PRDYRQ, 0x2218, PST, "P-RDY-Req"},
        {PGTCRS, 0x2219, PST, "P-GTC-Rsp"},
        {PEXPRQ, 0x221a, PST, "P-EXP-Req"},
        {PEXPRDYRQ, 0x221b, PST, "P-EXP-RDY-Req"},
        {PRELNTRS, 0x221c, PST, "P-RELEASE(NT)-Rsp"},
        {PALCRQ, 0x221d, PST, "P-ALTER-CTX-rq"},
        {PALCRS, 0x221e, PST, "P-ALTER-CTX-rs"},
        {PRALRQ, 0x221f, PST, "P-READY-ALter_Rq"},
        {PPABRQ, 0x2220, PST, "P-PABORT-RQ"},
        {PCONID, 0x1100, PST, "P-CONNECT-Ind"},
        {PCONCF, 0x1201, PST, "P-CONNECT-Cnf(Positive)"},
        {PDATID, 0x1202, PST, "P-DATA-Ind"},
        {PUABID, 0x1403, PST, "P-USER-ABORT-Ind"},
        {PREFCF, 0x1804, PST, "P-CONNECT-Cnf(Negative)"},
        {PRELID, 0x1205, PST, "P-RELEASE-Ind"},
        {PRELCF, 0x1806, PST, "P-RELEASE-Cnf"},
        {PPABID, 0x1407, PST, "P-PAB-Ind"},
        {PUERID, 0x1208, PST, "P-UERR-Ind"},
        {PPERID, 0x1209, PST, "P-PERR-Ind"},
        {PGTKID, 0x120a, PST, "P-GTK-Ind"},
        {PPTKID, 0x120b, PST, "P-PTK-Ind"},
        {PGTCID, 0x120c, PST, "P-GTC-Ind"},
        {PCDTID, 0x120d, PST, "P-CAP-DT-Ind"},
        {PCDTCF, 0x120e, PST, "P-CAP-DT-Cnf"},
        {PMINID, 0x120f, PST, "P-MIN-Ind"},
        {PMINCF, 0x1210, PST, "P-MIN-Cnf"},
        {PASTID, 0x1211, PST, "P-ACT-START-Ind"},
        {PRESID, 0x1212, PST, "P-ACT-RESUME-Ind/S-RESYNC"},
        {PMAJID, 0x1213, PST, "P-ACT-END/MAJ-Ind"},
        {PMAJCF, 0x1214, PST, "P-ACT-END/MAJ-Cnf"},
        {PADISID, 0x1215, PST, "P-ACT-DISC-Ind"},
        {PADISCF, 0x1216, PST, "P-ACT-DISC-Cnf"},
        {PAINTID, 0x1217, PST, "P-ACT-INT-Ind"},
        {PAINTCF, 0x1218, PST, "P-ACT-INT-Cnf"},
        {PTYPID, 0x1219, PST, "P-TYPED-DATA-Ind"},
        {PRDYID, 0x121a, PST, "P-RDY-Ind"},
        {PEXPID, 0x121b, PST, "P-EXP-Ind"},
        {PEXPRDYID, 0x121c, PST, "P-EXP-RDY-Ind"},
        {PRELNTCF, 0x121d, PST, "P-RELEASE(NT)-Cnf"},
        {PALCID, 0x121e, PST, "P-ALTER-CTX-id"},
        {PALCCF, 0x121f, PST, "P-ALTER-CTX-cf"},
        {PRALID, 0x1220, PST, "P-READY-ALTER-Id"},
        {AASSRQ, 0x2100, ACS, "ACS_ASSOCIATE_Rq"},
        {AASSRS, 0x2201, ACS, "ACS_ASSOCIATE_Rs"},
        {AUABRQ, 0x2403, ACS, "ACS_User_ABORT_Rq"},
        {AREFRS, 0x2804, ACS, "ACS_REFUSE_Rs"},
        {ARELRQ, 0x2205, ACS, "ACS_RELEASE_Rq"},
        {ARELRS, 0x2806, ACS, "ACS_RELEASE_Rs"},
        {ARDYRQ, 0x2218, ACS, "ACS_READY_Rq"},
        {ARELNTRS, 0x221c, ACS, "ACS_RELEASEn_Rs"},
        {AASSID, 0x1100, ACS, "ACS_ASSOCIATE_Id"},
        {AASSCF, 0x1201, ACS, "ACS_ASSOCIATE_Cf"},
        {AUABID, 0x1403, ACS, "ACS_User_ABORT_Id"},
        {AREFCF, 0x1804, ACS, "ACS_REFUSE_Cf"},
        {ARELID, 0x1205, ACS, "ACS_RELEASE_Id"},
        {ARELCF, 0x1806, ACS, "ACS_RELEASE_Cf"},
        {APABID, 0x1407, ACS, "ACS_Prov_ABORT_Id"},
        {ARDYID, 0x121a, ACS, "ACS_READY_Id"},
        {ARELNTCF, 0x121d, ACS, "ACS_RELEASEn_Cf"},
        {RO_Data_Rq, 0x2202, ROS, "RO_Data_Rq"},
        {RO_INVOKE_Rq, 0x2221, ROS, "RO_INVOKE_Rq"},
        {RO_RESULT_Rq, 0x2222, ROS, "RO_RESULT_Rq"},
        {RO_ERROR_Rq, 0x2223, ROS, "RO_ERROR_Rq"},
        {RO_REJECT_Rq, 0x2224, ROS, "RO_REJECT_Rq"},
        {RO_Data_Id, 0x1202, ROS, "RO_Data_Id"},
        {RO_INVOKE_Id, 0x1221, ROS, "RO_INVOKE_Id"},
        {RO_RESULT_Id, 0x1222, ROS, "RO_RESULT_Id"},
        {RO_ERROR_Id, 0x1223, ROS, "RO_ERROR_Id"},
        {RO_REJECT_Id, 0x1224, ROS, "RO_REJECT_Id"},
    };
    for (auto& n : names) {
        SCOPED_TRACE(n.trace);
        EXPECT_EQ(n.code, n.value);
        EXPECT_STREQ(osievtname(n.code, n.serv), n.trace);
    }
    tabitf[SES] = saved[0];
    tabitf[PST] = saved[1];
    tabitf[ACS] = saved[2];
    tabitf[ROS] = saved[3];
}

} // namespace
