// Diagnostics of the stack daemon from outside: the service-boundary lines
// that the vary command turns on, seen by an administration partner while
// associations and P-DATA go through the daemon's core with loop-back
// entities; and the real daemon's text trace: the dump on SIGUSR1, the level
// switch on SIGUSR2, the trace file's rotation, links planted at its names,
// and a storm of dump signals.
#include "tests/system/partners.h"

#include <atomic>
#include <regex>
#include <sys/utsname.h>

namespace {

using namespace partners;

constexpr int SAPINI = 63, SAPRSP = 64;
constexpr uint16_t CONNECT = 0x2100, ACCEPT = 0x2201, DATA = 0x2202, ABORT = 0x2403;

const char* const VARS[] = {"DUMP_KALTRA_LEVEL_ALT", "DUMP_KALTRA_LEVEL",
                            "DUMP_KALTRA_OPERATOR",  "DUMP_KALTRA_REGUL_DUMP",
                            "DUMP_KALTRA_INTERNAL",  "DUMP_KALTRA_SIZE",
                            "DUMP_KALTRA_CHUNK",     "DUMP_KALTRA_FILE",
                            "DUMP_KALTRA_INTERVAL",  "DUMP_KALTRA_FILE_SIZE"};

// The service-boundary lines among the records.
std::vector<std::string> boundary(const std::vector<std::string>& rs) {
    std::vector<std::string> l;
    for (const std::string& r : rs)
        if (r.size() > 8 && uint8_t(r[3]) == BMRKERNEL && uint8_t(r[6]) == KRLINE)
            l.push_back(texts(r));
    return l;
}

std::string bline(const char* dir, int sap, int chn, int ctx) {
    char t[160];
    snprintf(t, sizeof t, ">>>>>>>>>> pst %s Sap=%d Channel=%d Context=%d Version=530092-11", dir,
             sap, chn, ctx);
    return t;
}

class DiagLoop : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsddiag.XXXXXX");
        if (HasFatalFailure()) return;
        startloop();
    }
    std::vector<std::string> ask(const Partner& op, uint32_t s, const std::string& l) {
        line(op, s, 0x61, l);
        return records(op, 300);
    }
};

// "Vary Entity 80 Flag 0 f" reaches the first flag octet of the high
// entity (f counts from its top bit): with bit 0x01 every primitive that
// comes up to the users gives its line, with 0x10 also those going down to
// presentation; off, none.
TEST_F(DiagLoop, BoundaryLinesWhileTheFlagIsOn) {
    int shmbase = shmused();
    {
        Partner op(root, "op"), ini(root, "ini"), rsp(root, "rsp");
        uint32_t s = open(op, 0x61, 0, 0);
        ASSERT_NE(s, 0u);
        ask(op, s, "Vary Entity 80 Flag 0 7 On");

        Msg m = reg(ini, 0x10, 0x31, 0, SAPINI);
        ASSERT_EQ(m.h.evnt, 0xFF01);
        uint32_t gi = m.h.id2;
        m = reg(rsp, 0x20, 0x31, 1, SAPRSP);
        ASSERT_EQ(m.h.evnt, 0xFF01);
        uint32_t gr = m.h.id2;
        ASSERT_TRUE(ini.send(1, gi, 1, CONNECT, nullptr, 0, "AARQ"));
        ASSERT_TRUE(rsp.expect(m, 0x1100));
        uint32_t cr = m.h.id2;
        ASSERT_TRUE(rsp.send(1, cr, 2, ACCEPT, nullptr, 0, "AARE"));
        ASSERT_TRUE(ini.expect(m, 0x1201));
        uint32_t ci = m.h.id2;
        ASSERT_TRUE(ini.send(1, ci, 1, DATA, nullptr, 0, "", "data"));
        ASSERT_TRUE(rsp.expect(m, 0x1202));
        std::vector<std::string> got = boundary(records(op, 500));
        ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
        std::smatch c;
        std::regex chan("Sap=64 Channel=([0-9]+) ");
        ASSERT_TRUE(std::regex_search(got[0], c, chan)) << got[0];
        int krsp = std::stoi(c[1]);
        std::regex chan2("Sap=63 Channel=([0-9]+) ");
        ASSERT_TRUE(std::regex_search(got[1], c, chan2)) << got[1];
        int kini = std::stoi(c[1]);
        // The connection comes up before its context exists; afterwards
        // the context is the one whose identifier the partner holds.
        EXPECT_EQ(got[0], bline("Upgoing", SAPRSP, krsp, 0));
        EXPECT_EQ(got[1], bline("Upgoing", SAPINI, kini, int(ci & 0xffff)));
        EXPECT_EQ(got[2], bline("Upgoing", SAPRSP, krsp, int(cr & 0xffff)));

        ask(op, s, "Vary Entity 80 Flag 0 3 On");
        ASSERT_TRUE(ini.send(1, ci, 1, DATA, nullptr, 0, "", "data"));
        ASSERT_TRUE(rsp.expect(m, 0x1202));
        got = boundary(records(op, 500));
        ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
        // Going down, the context is the receiver's: the loop-back
        // presentation keeps none.
        EXPECT_EQ(got[0], bline("Downgoing", SAPINI, kini, 0));
        EXPECT_EQ(got[1], bline("Upgoing", SAPRSP, krsp, int(cr & 0xffff)));

        ask(op, s, "Vary Entity 80 Flag 0 8 Off");
        ASSERT_TRUE(ini.send(1, ci, 1, DATA, nullptr, 0, "", "data"));
        ASSERT_TRUE(rsp.expect(m, 0x1202));
        ASSERT_TRUE(ini.send(1, ci, 1, ABORT, nullptr, 0));
        ASSERT_TRUE(rsp.expect(m, 0x1403));
        EXPECT_TRUE(boundary(records(op, 500)).empty());
        int32_t none[5] = {};
        ASSERT_TRUE(ini.send(1, gi, 0x10, 0xEF02, none, sizeof none));
        ASSERT_TRUE(rsp.send(1, gr, 0x20, 0xEF02, none, sizeof none));
        EXPECT_TRUE(rsp.quiet(300));
        ASSERT_TRUE(op.send(0, s, 0x61, 0xEF13, nullptr, 0));
        EXPECT_TRUE(op.expect(m, 0xFF14));
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
    std::string end = loopcounts("stop");
    EXPECT_EQ(end, loopcounts("start"));
    EXPECT_EQ(end.rfind("intcb=0 suppl=0 ", 0), 0u) << end;
    EXPECT_NE(end.find(" ctx=0 chn=0 "), std::string::npos) << end;
    EXPECT_EQ(shmused(), shmbase);
}

// The real daemon with its text trace configured.
class DiagTrace : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdtrc.XXXXXX");
        if (HasFatalFailure()) return;
        file = dir + "/tmp/trace_ftam";
    }
    void TearDown() override {
        for (const char* v : VARS)
            unsetenv(v);
        Installation::TearDown();
    }
    void start(const std::vector<std::pair<const char*, const char*>>& vars) {
        for (auto& [k, v] : vars)
            setenv(k, v, 1);
        startdaemon();
    }
    // Waits until the file holds text; what it holds.
    std::string awaitfile(const std::string& p, const std::string& text, int ms = 5000) const {
        std::string s;
        for (int i = 0; i < ms / 10; ++i) {
            s = get(p);
            if (s.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return s;
    }
    // An association refused by the daemon's placeholder presentation:
    // a request goes down and its abort comes up, both in the history.
    void refused(const Partner& ini) {
        Msg m = reg(ini, 0x10, 0x31, 0, SAPINI);
        ASSERT_EQ(m.h.evnt, 0xFF01);
        ASSERT_TRUE(ini.send(1, m.h.id2, 1, CONNECT, nullptr, 0, "AARQ"));
        ASSERT_TRUE(ini.expect(m, 0x1407));
    }
    std::string file;
};

static bool whole(const std::string& d) {
    return d.rfind("\n*****************BEGIN OF COMPLETE TRACE*****************\n", 0) == 0 &&
           d.ends_with("\n***************** END OF COMPLETE TRACE *****************\n");
}

// SIGUSR2 switches the level and says so in the trace area, which the main
// loop copies to the trace file; SIGUSR1 dumps the area and the history
// with the system's identity and dates; past its size the file rotates.
TEST_F(DiagTrace, DumpLevelSwitchAndRotation) {
    start({{"DUMP_KALTRA_REGUL_DUMP", "yes"},
           {"DUMP_KALTRA_LEVEL", "3"},
           {"DUMP_KALTRA_LEVEL_ALT", "5"},
           {"DUMP_KALTRA_INTERVAL", "1"},
           {"DUMP_KALTRA_FILE_SIZE", "1"},
           {"DUMP_KALTRA_CHUNK", "-5"}});
    if (HasFatalFailure()) return;
    EXPECT_NE(get(out).find("WARNING : DUMP_KALTRA_CHUNK=-5 is negative, ignored \n"),
              std::string::npos)
        << get(out);
    Partner ini(root, "ini");
    refused(ini);
    if (HasFatalFailure()) return;

    kill(pid, SIGUSR2);
    std::string t = awaitfile(file, "Received Signal 12 -> DUMP_KALTRA_LEVEL = 5\n\n");
    EXPECT_EQ(t, "Received Signal 12 -> DUMP_KALTRA_LEVEL = 5\n\n");
    kill(pid, SIGUSR2);
    t = awaitfile(file, "DUMP_KALTRA_LEVEL = 3\n\n");
    EXPECT_EQ(t, "Received Signal 12 -> DUMP_KALTRA_LEVEL = 5\n\n"
                 "Received Signal 12 -> DUMP_KALTRA_LEVEL = 3\n\n");

    kill(pid, SIGUSR1);
    std::string all = awaitfile(file + ".all", "END OF COMPLETE TRACE");
    ASSERT_TRUE(whole(all)) << all;
    utsname u{};
    uname(&u);
    std::string sys = std::string("\n*****************     HISTORY TRACE     *****************\n") +
                      "Sysname : " + u.sysname + "\nNodename: " + u.nodename +
                      "\nRelease: " + u.release + "\nVersion: " + u.version +
                      "\nMachine: " + u.machine + "\n";
    EXPECT_NE(all.find("BEGIN OF COMPLETE TRACE*****************\n"
                       "Received Signal 12 -> DUMP_KALTRA_LEVEL = 5\n\n"
                       "Received Signal 12 -> DUMP_KALTRA_LEVEL = 3\n\n" +
                       sys),
              std::string::npos)
        << all;
    std::regex date("xstackd start date: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                    "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n"
                    "xstackd dump  date: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                    "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n");
    EXPECT_TRUE(std::regex_search(all, date)) << all;
    std::regex down("\n00:00:[0-9]{2}\\.[0-9]{2} \\[[0-9]{5}\\] SAP=63 CHN=[0-9]{2} ENT=acs "
                    "EVT=0x2100 v ACS_ASSOCIATE_Rq\n");
    std::regex up("\n00:00:[0-9]{2}\\.[0-9]{2} \\[[0-9]{5}\\] SAP=63 CHN=[0-9]{2} ENT=acs "
                  "EVT=0x1407 \\^ ACS_Prov_ABORT_Id\n");
    EXPECT_TRUE(std::regex_search(all, down)) << all;
    EXPECT_TRUE(std::regex_search(all, up)) << all;

    // 25 more lines pass the 1024 octets; the next copy rotates.
    for (int n = 0; n < 25; ++n) {
        kill(pid, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string bak;
    for (int i = 0; i < 500 && (bak = get(file + ".bak")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(bak.size(), 1024u);
    EXPECT_EQ(bak.rfind("Received Signal 12 -> DUMP_KALTRA_LEVEL = 5\n\n", 0), 0u);
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
}

// The real daemon, whose placeholder presentation refuses associations:
// the refusal comes up across the users' boundary while the flag is on.
TEST_F(DiagTrace, BoundaryLineOfTheRealDaemon) {
    start({});
    if (HasFatalFailure()) return;
    Partner op(root, "op"), ini(root, "ini");
    uint32_t s = open(op, 0x61, 0, 0);
    ASSERT_NE(s, 0u);
    line(op, s, 0x61, "Vary Entity 80 Flag 0 7 On");
    records(op, 300);
    Msg m = reg(ini, 0x10, 0x31, 0, SAPINI);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    uint32_t gi = m.h.id2;
    ASSERT_TRUE(ini.send(1, gi, 1, CONNECT, nullptr, 0, "AARQ"));
    ASSERT_TRUE(ini.expect(m, 0x1407));
    std::vector<std::string> got = boundary(records(op, 500));
    ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
    std::regex want(">>>>>>>>>> pst Upgoing Sap=63 Channel=[0-9]+ Context=" +
                    std::to_string(m.h.id2 & 0xffff) + " Version=530092-11");
    EXPECT_TRUE(std::regex_match(got[0], want)) << got[0];

    line(op, s, 0x61, "Vary Entity 80 Flag 0 3 On");
    records(op, 300);
    ASSERT_TRUE(ini.send(1, gi, 3, CONNECT, nullptr, 0, "AARQ"));
    ASSERT_TRUE(ini.expect(m, 0x1407));
    // With the parameter switch on, the downgoing association request is
    // shown through the ACSE printer the daemon registers.
    bool named = false;
    for (const std::string& r : records(op, 500))
        named |= texts(r).rfind("ACS_ASSOCIATE_Rq ", 0) == 0;
    EXPECT_TRUE(named);
    line(op, s, 0x61, "Vary Entity 80 Flag 0 3 Off");
    line(op, s, 0x61, "Vary Entity 80 Flag 0 7 Off");
    records(op, 300);
    ASSERT_TRUE(ini.send(1, gi, 2, CONNECT, nullptr, 0, "AARQ"));
    ASSERT_TRUE(ini.expect(m, 0x1407));
    EXPECT_TRUE(boundary(records(op, 500)).empty());
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
}

// Links planted at the trace file's names are replaced, not followed, and
// their target stays as it was.
TEST_F(DiagTrace, PlantedLinksAreNotFollowed) {
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep";
    for (const char* n : {"", ".all", ".all.new"})
        fs::create_symlink(victim, file + n);
    start({{"DUMP_KALTRA_REGUL_DUMP", "yes"}, {"DUMP_KALTRA_INTERVAL", "1"}});
    if (HasFatalFailure()) return;
    kill(pid, SIGUSR2);
    awaitfile(file, "Received Signal");
    kill(pid, SIGUSR1);
    EXPECT_TRUE(whole(awaitfile(file + ".all", "END OF COMPLETE TRACE")));
    EXPECT_EQ(get(victim), "keep");
    for (const char* n : {"", ".all"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file + n))) << n;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".all.new")));
}

// Without any variable there is no trace area and no trace file; 10,000
// dump signals in a few seconds leave the daemon serving, every dump seen
// whole, and no descriptor held.
TEST_F(DiagTrace, SignalStormLeavesTheDaemonServing) {
    start({});
    if (HasFatalFailure()) return;
    Partner ini(root, "ini"), op(root, "op");
    uint32_t s = open(op, 0x61, 0, 0);
    ASSERT_NE(s, 0u);
    int fds = fdsof(pid);
    std::atomic<bool> storm = true;
    std::atomic<int> seen = 0, broken = 0;
    std::thread reader([&] {
        while (storm) {
            std::string d = get(file + ".all");
            if (d.empty()) continue;
            ++seen;
            if (!whole(d)) ++broken;
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < 10000; ++n) {
        ASSERT_EQ(kill(pid, SIGUSR1), 0);
        if (n % 1000 == 999) {
            Msg m = reg(ini, 0x10 + uint32_t(n), 0x31, 0, SAPINI);
            EXPECT_EQ(m.h.evnt, 0xFF01) << n;
            int32_t none[5] = {};
            EXPECT_TRUE(ini.send(1, m.h.id2, 0x10 + uint32_t(n), 0xEF02, none, sizeof none));
        }
    }
    auto took = std::chrono::steady_clock::now() - t0;
    storm = false;
    reader.join();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GT(seen, 0);
    EXPECT_EQ(broken, 0);
    // The session still gets its answers.
    line(op, s, 0x61, "Show Entity 80");
    EXPECT_FALSE(records(op, 500).empty());
    std::string d = get(file + ".all");
    EXPECT_TRUE(whole(d));
    EXPECT_NE(d.find("HISTORY TRACE     *****************\nSysname : "), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fdsof(pid), fds) << "descriptors held after the storm";
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
}

} // namespace
