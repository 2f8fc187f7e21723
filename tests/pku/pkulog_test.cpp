// The binary log: the record layout as a reader sees it in the file, the
// "Log" statements, where a name may lead the file, and what happens to
// records when the disk refuses them.
#include "pku/pkulog.h"

#include "gen/osicmd.h"
#include "gen/osirep.h"
#include "pku/pkumbx.h"
#include "plat/platclock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Report {
    int sub, cls, code;
    std::string raw;
};
std::vector<Report> reports;

void capture(uint8_t* msg, int len) {
    reports.push_back({msg[BMRSUB], msg[BMRCLASS] & 0x3f, msg[BMRCODE],
                       std::string(reinterpret_cast<char*>(msg), size_t(len))});
}

// The daemon's hand-over: the log first, then the partners, then the log's
// own error report.
void fanout(uint8_t* msg, int len) {
    ptwbl(msg, len);
    capture(msg, len);
    pt_logchk();
}

bool trusted;
bool trust() {
    return trusted;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A report of n octets: header with the class octet, filler, end octet.
std::string bmr(uint8_t cls, char fill, int n = 12) {
    std::string m(size_t(n), fill);
    m[BMRCLASS] = char(cls);
    m[size_t(n) - 1] = 0;
    return m;
}

void emit(const std::string& m) {
    ptwbl(reinterpret_cast<const uint8_t*>(m.data()), int(m.size()));
}

uint64_t be(const std::string& s, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

struct PkuLog : ::testing::Test {
    std::string root;
    void SetUp() override {
        char tmpl[] = "/tmp/pkulog.XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root + "/log");
        setenv("OSIROOT", root.c_str(), 1);
        static uint8_t buf[2048];
        bmrbuf = buf;
        bmrblg = sizeof buf;
        bmrout = capture;
        reports.clear();
        trusted = false;
        pt_logtrust = trust;
        pkulvl = 0;
        char pfx[PTLOGPFX] = {};
        pt_loginit("xstackd", pfx);
    }
    void TearDown() override {
        pt_loginit("xstackd", nullptr);
        plat::set_mono_override(0);
        pt_logtrust = nullptr;
        pkulvl = 0;
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
        unsetenv("OSIROOT");
        fs::remove_all(root);
    }
    // One administration text line through the "Log" table.
    void line(std::string s) {
        char reply[CAFBUFL], token[CAFBUFL];
        reply[0] = 0;
        int r = osicommand(s.data(), int(s.size()), reply, token, &pt_logcmds, 1);
        ASSERT_EQ(r, 1) << s << ": " << reply;
    }
    bool answered(int sub, int code) const {
        for (const Report& r : reports)
            if (r.sub == sub && r.code == code) return true;
        return false;
    }
    bool said(const std::string& text) const {
        for (const Report& r : reports)
            if (r.raw.find(text) != std::string::npos) return true;
        return false;
    }
};

// What a reader of the file depends on: 12 prefix octets, the length and the
// monotonic time big-endian, the message as emitted; no framing between
// records; the class-0xC1 reports left out.
TEST_F(PkuLog, RecordOctets) {
    struct Case {
        const char* pfx;
        const char* want;
    } cases[] = {
        {"abc", "abc\0\0\0\0\0\0\0\0\0"},
        {"", "\0\0\0\0\0\0\0\0\0\0\0\0"},
        {"abcdefghijk", "abcdefghijk\0"},
    };
    for (const Case& c : cases) {
        char pfx[PTLOGPFX] = {};
        std::strncpy(pfx, c.pfx, sizeof pfx - 1);
        pt_loginit("xstackd", pfx);
        line("log on");
        plat::set_mono_override(0x0102030405060708ull);
        std::string a = bmr(0x41, 'a', 12), b = bmr(0xC1, 'b', 12), d = bmr(0xC5, 'd', 300);
        emit(a);
        emit(b);
        emit(d);
        line("log off");

        std::string f = slurp(root + "/log/xstackd.bin");
        ASSERT_EQ(f.size(), 24 + a.size() + 24 + d.size()) << c.pfx;
        EXPECT_EQ(f.substr(0, 12), std::string(c.want, 12));
        EXPECT_EQ(be(f, 12, 4), a.size());
        EXPECT_EQ(be(f, 16, 8), 0x0102030405060708ull);
        EXPECT_EQ(f.substr(24, a.size()), a);
        size_t r2 = 24 + a.size();
        EXPECT_EQ(f.substr(r2, 12), std::string(c.want, 12));
        EXPECT_EQ(be(f, r2 + 12, 4), d.size());
        EXPECT_EQ(f.substr(r2 + 24), d);
    }
    struct stat st {};
    ASSERT_EQ(stat((root + "/log/xstackd.bin").c_str(), &st), 0);
    mode_t um = umask(0);
    umask(um);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~um);
}

// Where "Log On" puts the file, and what it refuses.
TEST_F(PkuLog, OnNamesAndModes) {
    std::string abs = root + "/elsewhere/trace";
    fs::create_directories(root + "/elsewhere");
    struct Case {
        std::string args;
        bool trusted;
        std::string file; // empty: nothing may open
        bool append;
    } cases[] = {
        {"", false, root + "/log/xstackd.bin", false},
        {" trace w", false, root + "/log/trace.bin", false},
        {" trace Q", false, root + "/log/trace.bin", false},
        {" trace a", false, root + "/log/trace.bin", true},
        {" " + abs + " A", true, abs + ".bin", true},
        {" " + abs + " A", false, "", false},
        {" ../trace", false, "", false},
        {" sub/trace", false, "", false},
        {" lnk", true, "", false},
        {" fifo", true, "", false},
    };
    fs::create_symlink(root + "/target", root + "/log/lnk.bin");
    ASSERT_EQ(mkfifo((root + "/log/fifo.bin").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        if (!c.file.empty()) {
            std::ofstream(c.file, std::ios::binary) << "OLD";
        }
        reports.clear();
        trusted = c.trusted;
        line("log on" + c.args);
        EXPECT_TRUE(answered(0, 2));
        EXPECT_EQ(pt_logon != 0, !c.file.empty());
        emit(bmr(0x45, 'x'));
        line("log off");
        EXPECT_EQ(pt_logfd, -1);
        if (c.file.empty()) {
            EXPECT_TRUE(answered(1, 13)) << "a refusal is reported";
            continue;
        }
        std::string f = slurp(c.file);
        EXPECT_EQ(f.size(), (c.append ? 3u : 0u) + 24 + 12);
        EXPECT_EQ(f.substr(0, 3) == "OLD", c.append);
        EXPECT_EQ(pt_lmode[1], c.append ? 'a' : 'w');
    }
    EXPECT_FALSE(fs::exists(root + "/target")) << "never through a link";
}

// A path over 255 characters is refused whole, never cut.
TEST_F(PkuLog, LongPathRefused) {
    std::string longroot = root + "/" + std::string(200, 'r');
    fs::create_directories(longroot + "/log");
    setenv("OSIROOT", longroot.c_str(), 1);
    std::string name(64, 'n');
    line("log on " + name);
    EXPECT_EQ(pt_logon, 0);
    EXPECT_TRUE(said("Log file path too long"));
    EXPECT_TRUE(fs::is_empty(longroot + "/log"));
}

// The trace note names the file; a second "On" keeps the first file;
// "Reset" overwrites from the start and keeps the older records beyond.
TEST_F(PkuLog, TraceSecondOnAndReset) {
    pkulvl = PKTRNOTE;
    line("log on first");
    EXPECT_TRUE(said("Opened Log file :  [" + root + "/log/first.bin]"));
    line("log on second");
    EXPECT_FALSE(fs::exists(root + "/log/second.bin"));
    for (char ch : {'1', '2', '3'})
        emit(bmr(0x45, ch));
    reports.clear();
    line("log reset");
    EXPECT_TRUE(answered(0, 4));
    emit(bmr(0x45, 'R'));
    line("log off");
    EXPECT_TRUE(answered(0, 3));
    emit(bmr(0x45, 'Z'));
    std::string f = slurp(root + "/log/first.bin");
    ASSERT_EQ(f.size(), 3u * 36);
    EXPECT_EQ(f[24 + 6], 'R');
    EXPECT_EQ(f[36 + 24 + 6], '2');
    EXPECT_EQ(f[72 + 24 + 6], '3');
    line("log reset");
    EXPECT_TRUE(answered(0, 4)) << "answered while off too";
}

// The disk refuses: each record is on the file when ptwbl returns (the
// child dies without any exit handling), a record cut by the file size
// limit is taken back whole, and the error is reported once.
TEST_F(PkuLog, WriteErrorsKeepWholeRecords) {
    line("log on");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {36 + 20, 36 + 20};
        setrlimit(RLIMIT_FSIZE, &rl);
        bmrout = fanout;
        reports.clear();
        for (char ch : {'1', '2', '3'}) {
            std::string m = bmr(0x45, ch);
            fanout(reinterpret_cast<uint8_t*>(m.data()), int(m.size()));
        }
        int n = 0;
        for (const Report& r : reports)
            if (r.raw.find("Write error on Log file") != std::string::npos) n++;
        _exit(n);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1) << "reported once";
    std::string f = slurp(root + "/log/xstackd.bin");
    ASSERT_EQ(f.size(), 36u) << "the cut record is gone";
    EXPECT_EQ(f[24 + 6], '1');
}

} // namespace
