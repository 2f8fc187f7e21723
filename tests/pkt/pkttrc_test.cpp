// The daemon's text trace in-process: the DUMP_KALTRA_* variables, the
// trace area and its wrap, the periodic dump and its rotation, the complete
// dump, the level switch and the history lines.
#include "gen/osiker.h"
#include "pkt/pkttrc.h"
#include "plat/platclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const VARS[] = {"DUMP_KALTRA_LEVEL_ALT", "DUMP_KALTRA_LEVEL",
                            "DUMP_KALTRA_OPERATOR",  "DUMP_KALTRA_REGUL_DUMP",
                            "DUMP_KALTRA_INTERNAL",  "DUMP_KALTRA_SIZE",
                            "DUMP_KALTRA_CHUNK",     "DUMP_KALTRA_FILE",
                            "DUMP_KALTRA_INTERVAL",  "DUMP_KALTRA_FILE_SIZE"};

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Trc : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/pkttrcXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        fs::create_directories(root + "/tmp");
        chmod((root + "/tmp").c_str(), 0755);
        fs::create_directories(root + "/var");
        setenv("OSISYSROOT", root.c_str(), 1);
        clear();
        file = root + "/tmp/trace_ftam";
    }
    void TearDown() override {
        clear();
        pkt_trcinit();
        std::memset(static_cast<void*>(histo), 0, sizeof histo);
        histp = histo;
        idx_histo = 0;
        unsetenv("OSISYSROOT");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void clear() {
        for (const char* v : VARS)
            unsetenv(v);
    }
    // Starts the trace with these variables; what it printed.
    std::string start(const std::vector<std::pair<const char*, std::string>>& vars) {
        clear();
        for (auto& [k, v] : vars)
            setenv(k, v.c_str(), 1);
        testing::internal::CaptureStdout();
        pkt_trcinit();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    std::string root, file;
};

TEST_F(Trc, VariablesAreReadClampedOrRefused) {
    struct {
        std::vector<std::pair<const char*, std::string>> vars;
        int mode, size, chunk, interval;
        uint32_t filemax;
        int main, alt;
        std::string warning;
    } cases[] = {
        {{}, 1, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_OPERATOR", "yes"}}, 1, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_REGUL_DUMP", "Yes"}}, 7, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_INTERNAL", "YES"}, {"DUMP_KALTRA_REGUL_DUMP", "no"}},
         3,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         ""},
        {{{"DUMP_KALTRA_SIZE", "1000"}}, 1, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_SIZE", "999999999"}}, 1, 20000000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_SIZE", "12k"}},
         1,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         "WARNING : DUMP_KALTRA_SIZE=12k is not a number, ignored \n"},
        {{{"DUMP_KALTRA_CHUNK", "0"}}, 1, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_CHUNK", "777"}}, 1, 50000, 777, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_CHUNK", "-5"}},
         1,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         "WARNING : DUMP_KALTRA_CHUNK=-5 is negative, ignored \n"},
        {{{"DUMP_KALTRA_INTERVAL", "0"}}, 1, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_INTERVAL", "300"}}, 1, 50000, 20000, 255, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_INTERVAL", "-1"}},
         1,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         "WARNING : DUMP_KALTRA_INTERVAL=-1 is negative, ignored \n"},
        {{{"DUMP_KALTRA_FILE_SIZE", "10"}}, 1, 50000, 20000, 5, 10240, 3, 3, ""},
        {{{"DUMP_KALTRA_FILE_SIZE", "0"}}, 1, 50000, 20000, 5, 1024000, 3, 3, ""},
        {{{"DUMP_KALTRA_FILE_SIZE", "2000000000"}}, 1, 50000, 20000, 5, 4194303u * 1024, 3, 3, ""},
        {{{"DUMP_KALTRA_LEVEL", "5"}, {"DUMP_KALTRA_LEVEL_ALT", "7"}},
         1,
         50000,
         20000,
         5,
         1024000,
         5,
         7,
         ""},
        {{{"DUMP_KALTRA_LEVEL_ALT", "-2"}}, 1, 50000, 20000, 5, 1024000, 3, -2, ""},
        {{{"DUMP_KALTRA_LEVEL_ALT", ""}},
         1,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         "WARNING : DUMP_KALTRA_LEVEL_ALT= is not a number, ignored \n"},
        {{{"DUMP_KALTRA_INTERNAL", "yess"}, {"DUMP_KALTRA_REGUL_DUMP", "1"}},
         1,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         ""},
        {{{"DUMP_KALTRA_LEVEL", "99999999999"}},
         1,
         50000,
         20000,
         5,
         1024000,
         3,
         3,
         "WARNING : DUMP_KALTRA_LEVEL=99999999999 is not a number, ignored \n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.vars.empty() ? "none" : c.vars[0].first + ("=" + c.vars[0].second));
        EXPECT_EQ(start(c.vars), c.warning);
        EXPECT_EQ(trace_internal_mode, c.mode);
        EXPECT_EQ(trace_size, c.size);
        EXPECT_EQ(trace_chunk, c.chunk);
        EXPECT_EQ(trace_interval, c.interval);
        EXPECT_EQ(trace_file_size_max, c.filemax);
        EXPECT_EQ(trace_level_main, c.main);
        EXPECT_EQ(trace_level_alt, c.alt);
        EXPECT_EQ(trace_level, c.main);
        EXPECT_EQ(begin_texte != nullptr, (c.mode & TRMINT) != 0);
        EXPECT_EQ(trace_file != nullptr, (c.mode & TRMINT) != 0);
        EXPECT_STREQ(trace_file_name, file.c_str());
    }
}

TEST_F(Trc, TraceFilePathFromTheVariable) {
    struct {
        std::string value, path, warning;
    } cases[] = {
        {"var/tr", "/var/tr", ""},
        {"nodir/tr", "/tmp/trace_ftam", "WARNING : cannot open Directory " + root + "/nodir \n"},
        {std::string(1100, 'x'), "/tmp/trace_ftam",
         "WARNING : DUMP_KALTRA_FILE too long, " + root + "/tmp/trace_ftam used \n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 20));
        EXPECT_EQ(start({{"DUMP_KALTRA_FILE", c.value}}), c.warning);
        EXPECT_EQ(trace_file_name, root + c.path);
    }
}

// A link planted at the trace file's name or at the dump's is replaced,
// never followed; a directory others may write to is refused.
TEST_F(Trc, LinksAreNotFollowedAndOpenDirectoriesRefused) {
    std::string victim = root + "/victim";
    std::ofstream(victim) << "keep";
    for (const char* n : {"", ".all", ".all.new", ".bak"})
        fs::create_symlink(victim, file + n);
    EXPECT_EQ(start({{"DUMP_KALTRA_REGUL_DUMP", "yes"}, {"DUMP_KALTRA_FILE_SIZE", "1"}}), "");
    trace_line("first line");
    pkt_dump_trace_e(20000);
    for (int n = 0; n < 20; ++n)
        trace_line(std::string(100, 'a' + n % 26).c_str());
    pkt_dump_trace_e(2000);
    pkt_dump_trace_e(2000);
    pkt_dump_trace();
    EXPECT_EQ(slurp(victim), "keep");
    for (const char* n : {"", ".all", ".bak"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file + n)));
        EXPECT_EQ(fs::status(file + n).permissions() & fs::perms::others_all, fs::perms::none);
    }

    chmod((root + "/tmp").c_str(), 0777);
    EXPECT_EQ(start({{"DUMP_KALTRA_REGUL_DUMP", "yes"}}), "WARNING : cannot open " + file + " \n");
    EXPECT_EQ(trace_internal_mode, TRMOPER | TRMINT);
    EXPECT_EQ(trace_file, nullptr);
    chmod((root + "/tmp").c_str(), 01777);
    EXPECT_EQ(start({{"DUMP_KALTRA_REGUL_DUMP", "yes"}}), "");
    EXPECT_NE(trace_file, nullptr);
}

// Lines are cut at 158 characters; the writer wraps when fewer than 160
// octets remain; the complete dump shows the older text first.
TEST_F(Trc, AreaWrapsAndTheCompleteDumpKeepsTheOrder) {
    start({{"DUMP_KALTRA_INTERNAL", "yes"}});
    trace_line(std::string(300, 'L').c_str());
    EXPECT_EQ(std::string(begin_texte), std::string(158, 'L') + "\n");
    int n = 0;
    while (!trace_roll_over) {
        char t[40];
        snprintf(t, sizeof t, "line %06d %s", n++, std::string(20, '.').c_str());
        trace_line(t);
    }
    EXPECT_GE(end_texte - last_end, 0);
    EXPECT_LT(end_texte - last_end, TRCROOM);
    trace_line("newest");
    EXPECT_STREQ(begin_texte + std::strlen(begin_texte) - 7, "newest\n");
    pkt_dump_trace();
    std::string all = slurp(file + ".all");
    size_t older = all.find("line 000100"), newer = all.find("newest");
    ASSERT_NE(older, std::string::npos);
    ASSERT_NE(newer, std::string::npos);
    EXPECT_LT(older, newer);
    EXPECT_EQ(all.rfind("\n*****************BEGIN OF COMPLETE TRACE*****************\n", 0), 0u);
    EXPECT_NE(all.find("\n*****************     HISTORY TRACE     *****************\nSysname : "),
              std::string::npos);
    EXPECT_TRUE(all.ends_with("\n***************** END OF COMPLETE TRACE *****************\n"));
}

// The periodic dump copies at most a chunk of new text, across the wrap,
// and moves a file past its size to ".bak".
TEST_F(Trc, PeriodicDumpInChunksAndRotation) {
    start({{"DUMP_KALTRA_REGUL_DUMP", "yes"}, {"DUMP_KALTRA_FILE_SIZE", "1"}});
    trace_line(std::string(99, 'a').c_str());
    trace_line(std::string(99, 'b').c_str());
    pkt_dump_trace_e(150);
    EXPECT_EQ(slurp(file), std::string(99, 'a') + "\n" + std::string(50, 'b'));
    pkt_dump_trace_e(150);
    EXPECT_EQ(slurp(file).size(), 200u);
    pkt_dump_trace_e(150);
    EXPECT_EQ(trace_file_size_current, 200u);
    // Past 1024 octets the next dump rotates first.
    for (int k = 0; k < 10; ++k) {
        trace_line(std::string(99, char('c' + k)).c_str());
        pkt_dump_trace_e(20000);
    }
    EXPECT_EQ(slurp(file + ".bak").size(), 1100u);
    EXPECT_EQ(slurp(file), std::string(99, 'l') + "\n");

    // Across the wrap: the rest before the wrap, then the text from the
    // begin.
    trace_file_size_max = UINT32_MAX;
    while (!trace_roll_over) {
        trace_line(std::string(150, 'w').c_str());
        if (!trace_roll_over) pkt_dump_trace_e(20000);
    }
    std::string before = slurp(file);
    pkt_dump_trace_e(20000);
    std::string added = slurp(file).substr(before.size());
    EXPECT_EQ(added, std::string(150, 'w') + "\n");
}

TEST_F(Trc, LevelSwitchBetweenTheTwoLevels) {
    start({{"DUMP_KALTRA_INTERNAL", "yes"},
           {"DUMP_KALTRA_LEVEL", "3"},
           {"DUMP_KALTRA_LEVEL_ALT", "5"}});
    pkt_dump_level_alt(SIGUSR2);
    EXPECT_EQ(trace_level, 5);
    pkt_dump_level_alt(SIGUSR2);
    EXPECT_EQ(trace_level, 3);
    EXPECT_EQ(std::string(begin_texte), "Received Signal 12 -> DUMP_KALTRA_LEVEL = 5\n\n"
                                        "Received Signal 12 -> DUMP_KALTRA_LEVEL = 3\n\n");
    start({{"DUMP_KALTRA_LEVEL", "4"}, {"DUMP_KALTRA_LEVEL_ALT", "4"}});
    pkt_dump_level_alt(SIGUSR2);
    EXPECT_EQ(trace_level, 4);
}

TEST_F(Trc, HistoryLinesAndNames) {
    uint64_t t0 = plat::mono_ns();
    start({});
    uint64_t t1 = plat::mono_ns();
    uint64_t at = t0 + ((1 * 3600 + 2 * 60 + 3) * 1000000000ull) + 455000000ull;
    auto put = [&](int k, int16_t sap, int16_t chn, uint16_t evt, uint16_t serv, uint64_t t) {
        histo[k] = histrec{sap, chn, evt, serv, {}, t};
    };
    put(7, 63, 2, 0x1202, 28, at);
    put(8, 64, 3, 0x2202, 28, at);
    put(9, 1, 1, 0x2100, 0, at);      // never written
    put(10, 1, 1, 0x2100, 8, t0 - 1); // before the start
    put(11, 60, 1, 0x1102, 8, at);
    put(12, 68, 1, 0x2009, 7, at);
    histp = histo + 13;
    testing::internal::CaptureStdout();
    pkt_dump_history(stdout);
    fflush(stdout);
    std::string h = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.rfind("Sysname : ", 0), 0u);
    EXPECT_NE(h.find("\nxstackd start date: "), std::string::npos);
    EXPECT_NE(h.find("\n\nxstackd dump  date: "), std::string::npos);
    std::string lines = h.substr(h.find("\n\n", h.find("dump  date")) + 2);
    // The start instant lies between t0 and t1, so the hundredths shown are
    // those of 455 ms less up to that interval.
    char stamp[16];
    uint64_t late = (t1 - t0) / 10000000u;
    std::snprintf(stamp, sizeof stamp, "01:02:03.%02d", int(45 - std::min<uint64_t>(late, 45)));
    std::string want = "%s [00007] SAP=63 CHN=02 ENT=acs EVT=0x1202 ^ RO_Data_Id\n"
                       "%s [00008] SAP=64 CHN=03 ENT=acs EVT=0x2202 v RO_Data_Rq\n"
                       "%s [00011] SAP=60 CHN=01 ENT=ses EVT=0x1102 ^ S-DATA-Ind\n"
                       "%s [00012] SAP=68 CHN=01 ENT=trs EVT=0x2009 v ___-_____-__\n";
    ASSERT_GE(lines.size(), 11u);
    std::string shown = lines.substr(0, 11);
    EXPECT_GE(shown, std::string(stamp));
    EXPECT_LE(shown, std::string("01:02:03.45"));
    for (size_t k; (k = want.find("%s")) != std::string::npos;)
        want.replace(k, 2, shown);
    EXPECT_EQ(lines, want);

    struct {
        int evt, serv;
        const char* name;
    } names[] = {
        {0x2000, 7, "T-CONNECT-Req"},
        {0x1006, 7, "T-EXP-READY-Ind"},
        {0x1007, 7, "_-___-_____-___"},
        {0x201c, 8, "S-RELEASE(NT)-Rsp"},
        {0x201d, 8, "_-___-_____-___"},
        {0x101d, 8, "S-RELEASE(NT)-Cnf"},
        {0x2007, 28, ""},
        {0x2024, 28, "RO_REJECT_Rq"},
        {0x2025, 28, "_-___-_____-___"},
        {0x1029, 29, "ACS_READY_Id"},
        {0x1000, 30, "NMA-Ind"},
        {0x2001, 44, "NMB-Rsp"},
        {0x2000, 16, "ukn"},
    };
    for (auto& n : names)
        EXPECT_STREQ(Look_evt(n.evt, n.serv), n.name) << std::hex << n.evt << " " << n.serv;
    for (auto [serv, name] : std::vector<std::pair<int, const char*>>{{7, "trs"},
                                                                      {8, "ses"},
                                                                      {28, "acs"},
                                                                      {29, "acs"},
                                                                      {30, "nma"},
                                                                      {44, "nmb"},
                                                                      {16, "ukn"}})
        EXPECT_STREQ(Look_entity(serv), name);
}

} // namespace
