// Attaching an initiator process: the problems an empty installation gives
// while the runtime still starts, the directories taken from the record or
// from the installation root, the lines of "fti.init", and the log file.
// Each case runs in a child: the runtime is process-wide and starts once.
#include "ftc/ftcdock.h"
#include "fti/fticnf.h"
#include "fti/ftiinit.h"
#include "gen/osiker.h"
#include "tests/common/inchild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Attach : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ftiinitXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir + "/sys");
    }
    void TearDown() override { fs::remove_all(dir); }

    // An installation root with the five directories and the docket counter.
    std::string install(const std::string& init) {
        std::string root = dir + "/root";
        for (const char* d : {"conf", "log", "shf", "rdb", "doc"})
            fs::create_directories(root + "/ftam/" + d);
        std::ofstream(root + "/ftam/doc/docket_id") << "0\n";
        std::ofstream(root + "/ftam/conf/fti.init") << init;
        return root;
    }
    // Runs body in a child with the environment given; its printed lines.
    std::string run(const char* root, const std::function<void()>& body) {
        std::string sys = dir + "/sys";
        auto r = ositest::inchild([&] {
            setenv("OSISYSROOT", sys.c_str(), 1);
            if (root)
                setenv("OSIROOT", root, 1);
            else
                unsetenv("OSIROOT");
            body();
        });
        EXPECT_EQ(r.status, 0);
        return r.out;
    }
    std::string dir;
};

TEST_F(Attach, NothingSetUpGivesEveryBitAndTheRuntimeRuns) {
    std::string out = run(nullptr, [] {
        static ftidirs d{};
        d.logpid = 99;
        esr e{};
        int r = fti_init(&d, &e);
        std::printf("%d %u %u %x %ld %d %d %d\n", r, e.type, e.status, unsigned(e.detail),
                    long(d.logpid), LPDUP != nullptr, ftmsap, ftisap);
        std::printf("%d %d %d %s %s\n", CID->link, CID->dr10, CID->name != nullptr, CID->dockname,
                    INIDIR);
    });
    EXPECT_EQ(out, "-1 5 1 7f 0 1 3 2\n-1 1 1 # \n");
}

TEST_F(Attach, ArgumentsChecked) {
    std::string out = run(nullptr, [] {
        esr e{};
        int a = fti_init(nullptr, nullptr);
        int b = fti_init(nullptr, &e);
        std::printf("%d %d %u %u\n", a, b, e.type, e.status);
    });
    EXPECT_EQ(out, "-1 -1 1 3\n");
}

TEST_F(Attach, DirectoriesFromTheRecordOrTheRoot) {
    std::string root = install("");
    std::string out = run(root.c_str(), [] {
        static ftidirs d{};
        esr e{};
        int r = fti_init(&d, &e);
        std::printf("%d %s|%s|%s|%s|%s|%s\n", r, INIDIR, LOGDIR, SHFDIR, RDBDIR, DOCKDIR,
                    DOCKIDDIR);
    });
    std::string f = root + "/ftam/";
    EXPECT_EQ(out,
              "0 " + f + "conf|" + f + "log|" + f + "shf|" + f + "rdb|" + f + "doc|" + f + "doc\n");

    // Fields of the record win over the root; one that is no directory is
    // reported by its bit, the docket counter missing there by 64.
    fs::create_directories(dir + "/mine");
    std::ofstream(dir + "/afile") << "x";
    std::string mine = dir + "/mine", afile = dir + "/afile";
    out = run(root.c_str(), [&] {
        static ftidirs d{};
        std::snprintf(d.logdir, sizeof d.logdir, "%s", mine.c_str());
        std::snprintf(d.rdbdir, sizeof d.rdbdir, "%s", afile.c_str());
        std::snprintf(d.dockdir, sizeof d.dockdir, "%s", mine.c_str());
        esr e{};
        int r = fti_init(&d, &e);
        std::printf("%d %u %x %s %s %s\n", r, e.type, unsigned(e.detail), LOGDIR, RDBDIR, INIDIR);
    });
    EXPECT_EQ(out, "-1 5 48 " + mine + " " + afile + " " + f + "conf\n");
}

// What each line of "fti.init" does: the settings the initiator reads
// itself, and what reaches the runtime's command interpreter.
TEST_F(Attach, InitLines) {
    struct Case {
        const char* lines;
        const char* want; // debflag dt_val noid rec dr10 sapsubnet[3] device
    };
    const Case cases[] = {
        {"", "0 7 0 1 1 0 /dev/oopi"},
        {"deb on\n", "1 7 0 1 1 0 /dev/oopi"},
        {"DEB ON\n", "0 7 0 1 1 0 /dev/oopi"}, // "on" is looked for in lower case
        {"dt 5\n", "0 5 0 1 1 0 /dev/oopi"},
        {"DT 2\n", "0 2 0 1 1 0 /dev/oopi"},
        {"  dt 5\n", "0 7 0 1 1 0 /dev/oopi"}, // indented: the interpreter's
        {"noid 1\n", "0 7 1 1 1 0 /dev/oopi"},
        {"vary entity 62 flag 1 1 off\n", "0 7 0 0 1 0 /dev/oopi"},
        {"vary entity 62 flag 1 1 OFF\n", "0 7 0 0 1 0 /dev/oopi"},
        {"V Entity 62 Fl 1 1 Off\n", "0 7 0 0 1 0 /dev/oopi"},
        {"vary entity 62 flag 1 2 off\n", "0 7 0 1 1 0 /dev/oopi"},
        {"vary entity 61 flag 1 1 off\n", "0 7 0 1 1 0 /dev/oopi"},
        {"vary entity 62 flags 1 1 off\n", "0 7 0 1 1 0 /dev/oopi"},
        {"   ; dt 5\n# noid 1\n;deb on\n", "0 7 0 1 1 0 /dev/oopi"},
        {"dr10 off\n", "0 7 0 1 0 0 /dev/oopi"},
        {"Opi Subnet 3 777\nOpi Device /dev/other\n", "0 7 0 1 1 777 /dev/other"},
        {"Opi Subnet 8 777\nOpi Device abcdefghijklmnopqrstu\n", "0 7 0 1 1 0 /dev/oopi"},
        {"dt\n", "0 7 0 1 1 0 /dev/oopi"},
    };
    for (const Case& c : cases) {
        std::string root = install(c.lines);
        std::string out = run(root.c_str(), [] {
            static ftidirs d{};
            esr e{};
            int r = fti_init(&d, &e);
            std::printf("%d|%d %d %d %d %d %d %s", r, debflag, dt_val, CID->noid, rec, CID->dr10,
                        sapsubnet[3], reinterpret_cast<const char*>(v_dev + 1));
        });
        EXPECT_EQ(out, std::string("0|") + c.want) << c.lines;
        fs::remove_all(root);
    }
}

// The vary line also reaches the interpreter, which varies the entity's
// flag; the line a "dt" word starts does not.
TEST_F(Attach, VaryLineAlsoReachesTheInterpreter) {
    auto flags = [&](const std::string& lines) {
        std::string root = install(lines);
        std::string out = run(root.c_str(), [] {
            static ftidirs d{};
            esr e{};
            fti_init(&d, &e);
            for (lecb* l = GCB.clecbch; l; l = l->lecbnxt)
                if (l->lecblid == 62) std::printf("%02x", l->lecbcdp->dumflag[2]);
        });
        fs::remove_all(root);
        return out;
    };
    std::string before = flags("");
    EXPECT_NE(flags("vary entity 62 flag 1 1 off\n"), before);
    EXPECT_NE(flags("vary entity 62 flag 1 1 OFF\n"), before);
    EXPECT_EQ(flags("dt 5\n"), before);
}

// "log on" opens "fti<pid>.log" in the log directory: the lines after it
// are written there, comments too, and only its owner may read it. A link
// planted under that name is not followed.
TEST_F(Attach, LogFile) {
    std::string root = install("log on\n   ; a comment\ndt 5\n");
    std::string logdir = root + "/ftam/log";
    std::string out = run(root.c_str(), [&] {
        static ftidirs d{};
        esr e{};
        int r = fti_init(&d, &e);
        std::printf("%d %d %d", r, long(d.logpid) == long(getpid()), logid == int(getpid()));
        std::printf(" %d", int(getpid()));
    });
    int pid = 0, r = -2, a = 0, b = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d", &r, &a, &b, &pid), 4) << out;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    std::string log = logdir + "/fti" + std::to_string(pid) + ".log";
    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(text.find("   ; a comment\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dt 5\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string target = dir + "/victim";
    std::ofstream(target) << "keep";
    chmod(target.c_str(), 0644);
    out = run(root.c_str(), [&] {
        std::string name = logdir + "/fti" + std::to_string(getpid()) + ".log";
        symlink(target.c_str(), name.c_str());
        static ftidirs d{};
        esr e{};
        int rr = fti_init(&d, &e);
        std::printf("%d %ld %d", rr, long(d.logpid), logid);
    });
    EXPECT_EQ(out, "0 0 0");
    std::ifstream v(target);
    std::string kept((std::istreambuf_iterator<char>(v)), {});
    EXPECT_EQ(kept, "keep");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

} // namespace
