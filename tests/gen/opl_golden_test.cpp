// Scripts of operator lines run against the test kernel; the rendered
// answers are compared with golden transcripts. A transcript file holds the
// lines (after "> ") and, below each, what the operator sees.
#include "tests/gen/opl_harness.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using opltest::Opl;

std::string golddir() {
    const char* src = std::getenv("OSI_TEST_SOURCE_DIR");
    if (src) return std::string(src) + "/tests/gen/opl_golden/";
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/')) + "/opl_golden/";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The script lines of a transcript.
std::string script(const std::string& t) {
    std::string s;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("> ", 0) == 0) s += l.substr(2) + "\n";
    if (!s.empty()) s.pop_back();
    return s;
}

class OplGolden : public Opl, public ::testing::WithParamInterface<const char*> {};

TEST_P(OplGolden, TranscriptMatches) {
    std::string path = golddir() + GetParam() + ".txt";
    std::string want = slurp(path);
    ASSERT_FALSE(want.empty()) << path;
    std::string got = run(script(want));
    // The debugger's transcripts show where the kernel's objects lie: the
    // addresses differ from run to run.
    if (std::string(GetParam()).rfind("odb", 0) == 0)
        got = std::regex_replace(got, std::regex("\\b[0-9a-f]{9,16}\\b"), "<addr>");
    if (const char* out = std::getenv("OPL_GOLDEN_OUT"))
        std::ofstream(std::string(out) + "/" + GetParam() + ".txt") << got;
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Scripts, OplGolden,
                         ::testing::Values("sap", "thresholds", "macro", "entity", "start", "find",
                                           "odb", "odbdump"));

} // namespace

namespace {

class OplFindCtx : public opltest::Opl {};

const std::string parms62 = R"(0000[9901] Dec diag & charg=        PARM[00] (0..0..255) 
0000[....] Service classes=         PARM[01] (0..248..255) 
0000[....] Connection timer=        PARM[02] (0..10..255) 
0000[....] Inactivity timer=        PARM[03] (0..30..255) 
0000[....] Directory services=      PARM[04] (0..0..255) 
0000[....] Management services=     PARM[05] (0..0..255) 
0000[....] FTAM debug=              PARM[06] (0..0..255) 
0000[....] Direct call=             PARM[07] (0..0..255) 
0000[....] Grouping DR10=           PARM[08] (0..0..255) 
0000[....] FTAM Upward Compatibility= PARM[09] (0..0..255) 
)";

TEST_F(OplFindCtx, PagesThroughTheContextsInUse) {
    run("Define Entity 62 6 3\nStart");
    GLP = &cfg.ftam;
    for (int state : {1, 2, 1, 2, 1})
        osigxcb()->dumsta = state;
    std::string got = run("Find Ctx 62\n"
                          "Find Ctx 62 n 0 2\n"
                          "Find Ctx 62 n 3 2\n"
                          "Find Ctx 62 n 5 2\n"
                          "Find Ctx 62 y 0 9 ? ? ? ? 2\n"
                          "Find Ctx 61\n"
                          "Show Entity 62 Ctx 2\n"
                          "Show Entity 62 Ctx 6\n"
                          "Vary Entity 62 Off\n"
                          "Show Entity 62 All\n"
                          "Vary Entity 62 On");
    EXPECT_EQ(got, R"(> Find Ctx 62
0000[9972] Tot=5 NxtOfs=0 NbSel=5
0000[....] CTX=1 
0000[....] CTX=2 
0000[....] CTX=3 
0000[....] CTX=4 
0000[....] CTX=5 
> Find Ctx 62 n 0 2
0000[9972] Tot=5 NxtOfs=3 NbSel=2
0000[....] CTX=1 
0000[....] CTX=2 
> Find Ctx 62 n 3 2
0000[9972] Tot=5 NxtOfs=5 NbSel=2
0000[....] CTX=3 
0000[....] CTX=4 
> Find Ctx 62 n 5 2
0000[9972] Tot=5 NxtOfs=0 NbSel=1
0000[....] CTX=5 
> Find Ctx 62 y 0 9 ? ? ? ? 2
0000[9972] Tot=5 NxtOfs=0 NbSel=2
0000[9912] CTX(2) STA=(2)ctx-data
0000[9912] CTX(4) STA=(2)ctx-data
> Find Ctx 61
0000[9915] Invalid Ent # 61 
> Show Entity 62 Ctx 2
0000[9912] CTX(2) STA=(2)ctx-data
> Show Entity 62 Ctx 6
0000[9925] CTX(6) STA=Inactive 
> Vary Entity 62 Off
0000[9931] Shutdown in progress ENT=62 
> Show Entity 62 All
0000[9905] ENT=62 TR=t CTX=(F=1,B=5,MX=5), CHN=(F=3,B=0,MX=0), STA=S 
)" + parms62 + R"(0000[9944] FLAGS= --XXXXXX -X------ -------- 
0000[9927] Entity Title = 543632 
> Vary Entity 62 On
0000[9930] Restart of entity # 62 
)");
}

} // namespace

namespace {

class OplVary : public opltest::Opl {};

// An active channel of entity 62 (the lower entity of SAP 3), made the way
// the dispatcher leaves it once connected.
Channel* activechannel(opltest::config& cfg) {
    Channel* k = &cfg.ftam.lecbhff[0];
    k->chup.state = CHACTIVE;
    k->chup.lecb = &cfg.high;
    k->chdw.lecb = &cfg.ftam;
    k->chsap = 3;
    cfg.ftam.lecbch1 = cfg.ftam.lecbch2 = k;
    cfg.ftam.lecbchn--;
    GLP = &cfg.ftam;
    conteXt* cx = osigxcb();
    cx->dumsta = 7;
    k->chdw.context = cx;
    return k;
}

TEST_F(OplVary, ChannelsAreShownTracedAndCancelled) {
    run("Start");
    Channel* k = activechannel(cfg);
    EXPECT_EQ(run("Show Entity 62 Cnx 1\n"
                  "Vary Entity 62 Trace 1 On\n"
                  "Show Entity 62 Cnx 1\n"
                  "Vary Entity 62 Cnx 1\n"
                  "Vary Entity 80 Cnx 1\n"
                  "Vary Entity 62 Force"),
              "> Show Entity 62 Cnx 1\n"
              "0000[9906] CHN(1) TR=t STA=A(A) HX=(80,0) LX=(62,1) \n"
              "> Vary Entity 62 Trace 1 On\n"
              "0000[9911] CHN=1 Trace set to : T\n"
              "> Show Entity 62 Cnx 1\n"
              "0000[9906] CHN(1) TR=T STA=A(A) HX=(80,0) LX=(62,1) \n"
              "> Vary Entity 62 Cnx 1\n"
              "0000[9928] Cancel executed CHN=1 \n"
              "> Vary Entity 80 Cnx 1\n"
              "0000[9924] Invalid channel # 1 \n"
              "> Vary Entity 62 Force\n"
              "0000[9931] Shutdown in progress ENT=62 \n");
    EXPECT_EQ(opltest::cancels, 2);
    EXPECT_EQ(GCP, k);
    EXPECT_EQ(GSAP, 3);
    EXPECT_EQ(GIP, nullptr);
    EDB.edbstop = opltest::noop;
    EXPECT_EQ(run("Vary Entity 62 On\nVary Entity 62 Trace 0 On"),
              "> Vary Entity 62 On\n"
              "0000[9975] Denied (dispatcher stopped)\n"
              "0000[9935] Unauthorized Command\n"
              "> Vary Entity 62 Trace 0 On\n"
              "0000[9911] CHN=0 Trace set to : T\n");
    EDB.edbstop = nullptr;
}

// Reports built while a command runs are answers to the operator.
std::vector<int> classes;
void keepclass(uint8_t* m, int len) {
    if (len > BMRCLASS) classes.push_back(m[BMRCLASS]);
    osibtxt(m, len);
}

// A command that runs a line of its own, as a command file does.
void r_nest() {
    char l[] = "Debug Off", reply[CAFBUFL], token[CAFBUFL];
    osicommand(l, int(sizeof l - 1), reply, token, nullptr, 0);
    osibhdr(BMRKERNEL, BMRKERNEL, 0, 16);
    osibflush(0);
}
cafcmd c_nest = {"Nest", r_nest, nullptr, {}, 0};

TEST_F(OplVary, AnswersCarryTheCommandClassMask) {
    bmrout = keepclass;
    classes.clear();
    run("Debug On\nDefine Mode Keyword On\nShow Entity Ent=62 Cnx Cnx=1\nDefine Mode Keyword Off");
    run("Nest", &c_nest);
    EXPECT_EQ(line("Nest"), 0); // the extra table was linked for that call only
    EXPECT_EQ(classes, (std::vector<int>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(bmrmsk, BMRMSKOUT);
}

} // namespace

namespace {

class OplSapFeatures : public opltest::Opl {};

// The feature octets of Define Sap reach the SAP entry, zero-filled, where the
// stack's layers read them.
TEST_F(OplSapFeatures, DefineSapStoresTheFeatureOctets) {
    cfg.s4.sapfeat[2] = 0x55;
    std::string got = run("Define Sap 4 2 CS4x 80 62 16 SF 0102 1 0 a1b2");
    EXPECT_NE(got.find("SAP=4"), std::string::npos) << got;
    const sapent* s = &cfg.s4;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sapfeat[0], 0xa1);
    EXPECT_EQ(s->sapfeat[1], 0xb2);
    EXPECT_EQ(s->sapfeat[2], 0);
    EXPECT_EQ(s->sapfeat[3], 0);
}

} // namespace

namespace {

class OplRestart : public opltest::Opl {};

int raisepdu(int code, void*) {
    if (code == SPINIT) GLP->lecbdecz = 5000;
    return 0;
}

// An entity restarted by the operator may raise its largest PDU in its
// start; the decoded-PDU area follows before any decode.
TEST_F(OplRestart, RestartedEntityGetsItsLargerPduArea) {
    run("Start\nVary Entity 62 Off");
    ASSERT_LT(osipdusz(), 5000u);
    cfg.ftam.lecbspec = raisepdu;
    run("Vary Entity 62 On");
    EXPECT_GE(osipdusz(), 5000u);
    EXPECT_NE(osipdurec(5000), nullptr);
}

} // namespace
