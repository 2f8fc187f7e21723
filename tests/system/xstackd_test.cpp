// The real stack daemon in a private installation root: start-up output,
// the single-instance rule, the transport provider check, the stop on
// SIGTERM and what it leaves behind.
#include "tests/common/privroot.h"
#include "shm/shmpool.h"
#include "usr/usrmsg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

struct Proc {
    pid_t pid = -1;
    std::string out, err; // files
};

class Xstackd : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/xsdtest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        root = dir + "/r";
        fs::create_directories(root + "/conf");
        fs::create_directories(dir + "/etc/opt/HLVDconn/ftam");
        fs::create_directories(dir + "/etc/HLVDconn/stknet");
        fs::create_directories(dir + "/tmp");
        // The pool's keys come from the mailbox directory's inode, cut to 16
        // bits: a directory whose keys another root's pool holds is made
        // again until its keys are free.
        std::vector<std::string> spare;
        for (int i = 0;; ++i) {
            fs::create_directories(root + "/mbx");
            keys[0] = ftok((root + "/mbx").c_str(), 1);
            keys[1] = ftok((root + "/mbx").c_str(), 2);
            if (i == 50 || (shmget(keys[0], 0, 0) < 0 && semget(keys[1], 0, 0) < 0)) break;
            spare.push_back(root + "/mbx" + std::to_string(i));
            fs::rename(root + "/mbx", spare.back());
        }
    }
    void TearDown() override {
        for (Proc& p : procs)
            if (p.pid > 0 && waitpid(p.pid, nullptr, WNOHANG) == 0) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, nullptr, 0);
            }
        pid_t none = -1;
        ositest::endroot(none, keys, dir);
    }

    // Starts prog with args; env entries "NAME=value" replace the caller's,
    // "NAME" alone removes it.
    Proc& start(const std::string& prog, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
        Proc p;
        int n = int(procs.size());
        p.out = dir + "/out" + std::to_string(n);
        p.err = dir + "/err" + std::to_string(n);
        std::vector<std::string> all = {"OSIROOT=" + root, "OSISYSROOT=" + dir,
                                        "OSI_BUILTIN_RFC1006", "DIR_KALTRA_CORE"};
        all.insert(all.end(), env.begin(), env.end());
        std::map<std::string, std::string> set; // later entries win; "" removes
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            size_t eq = s.find('=');
            set[s.substr(0, eq)] = s;
        }
        for (const std::string& a : all)
            set[a.substr(0, a.find('='))] = a.find('=') == std::string::npos ? "" : a;
        std::vector<std::string> envs;
        for (auto& [name, entry] : set)
            if (!entry.empty()) envs.push_back(entry);
        args.insert(args.begin(), prog);
        std::vector<char*> av, ev;
        for (auto& a : args)
            av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : envs)
            ev.push_back(e.data());
        ev.push_back(nullptr);
        p.pid = fork();
        if (p.pid == 0) {
            // Should this test program die, its daemons go with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int o = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        procs.push_back(p);
        return procs.back();
    }
    Proc& daemon(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
        return start(XSTACKD_PATH, std::move(args), std::move(env));
    }

    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Waits up to 20 s for the process to end; its exit status, or -1.
    static int finish(Proc& p) {
        for (int i = 0; i < 2000; ++i) {
            int st;
            if (waitpid(p.pid, &st, WNOHANG) == p.pid) {
                p.pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Waits up to 20 s for text in the file.
    static bool await(const std::string& file, const std::string& text) {
        for (int i = 0; i < 2000; ++i) {
            if (get(file).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string regfile() const { return root + "/conf/ulmar_op.data"; }
    static uint32_t be32(const std::string& s, size_t at) {
        return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
               uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
    }

    std::string dir, root;
    key_t keys[2];
    std::deque<Proc> procs; // references stay valid as it grows
};

const char* const VERSIONLINE = "macro define \"version\" \"V530092-11\"\n";

// The whole life of one daemon: -v shows the script's statements, the
// registry holds its record, a second start stops as already running, and
// SIGTERM ends it with its mailbox and record gone.
TEST_F(Xstackd, StartEchoRegistryAndStop) {
    put(dir + "/etc/opt/HLVDconn/ftam/ftam.conf", "SESSION_SEL Ses\n");
    Proc& d = daemon({"-v"});
    ASSERT_TRUE(await(d.out, "Process xstackd started\n")) << get(d.out) << get(d.err);
    std::string out = get(d.out);
    EXPECT_NE(out.find("Using RFC1006 module transport\n"), std::string::npos);
    const char* lines[] = {VERSIONLINE,
                           "vary sap 60 off\nvary sap 160 off\n"
                           "def alias 261 H03/S/e/s04/F/T/A/M00 1\n"
                           "def suf 260 CFTAM\n"
                           "def suf 261 CSes\n"
                           "def alias 261 H03/S/e/s04/F/T/A/M07/R/F/C/1/0/0/6 2\n"
                           "def alias 261 H03/S/e/s04/F/T/A/M03/2/6/0 3\n"
                           "def suf 160 CFTAM\n"
                           "def suf 161 CSes\n"
                           "def alias 161 H03/S/e/s04/F/T/A/M04/C/L/N/S 1\n"
                           "def alias 161 H03/S/e/s04/F/T/A/M03/1/6/0 2\n"
                           "def suf 60 CFTAM\n"
                           "def suf 61 CSes\n"
                           "def alias 61 H03/S/e/s04/F/T/A/M03/X/2/5 1\n"
                           "def alias 61 H03/S/e/s04/F/T/A/M02/6/0 2\n"
                           "def pool 100 4096 64\n"
                           "start\nProcess xstackd started\n",
                           "def suf 268 "};
    for (const char* l : lines)
        EXPECT_NE(out.find(l), std::string::npos) << l << "\n---\n" << out;
    EXPECT_LT(out.find("Using RFC1006"), out.find(VERSIONLINE));
    EXPECT_FALSE(fs::exists(root + "/conf/kaltra.init"));

    // Registry: record 0 in use by the daemon, named "kaltra".
    std::string reg = get(regfile());
    ASSERT_EQ(reg.size(), 1924u);
    EXPECT_EQ(reg.substr(4, 2), std::string("\0\1", 2));
    EXPECT_EQ(be32(reg, 4 + 184), uint32_t(d.pid));
    EXPECT_EQ(reg.substr(4 + 96, 7), std::string("kaltra\0", 7));

    // Its mailbox: a FIFO the owner reads and the group writes.
    struct stat st {};
    ASSERT_EQ(lstat((root + "/mbx/kaltra").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0620u);
    ASSERT_EQ(lstat((dir + "/tmp/mbx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0007, 0u) << "nothing for other users";

    Proc& again = daemon();
    EXPECT_EQ(finish(again), 0);
    EXPECT_EQ(get(again.out), "process xstackd is already running\n");

    ASSERT_EQ(kill(d.pid, SIGTERM), 0);
    EXPECT_EQ(finish(d), 0);
    EXPECT_FALSE(fs::exists(root + "/mbx/kaltra"));
    EXPECT_FALSE(fs::exists(regfile())) << "last record freed";

    // The pool stays for the next start, which reuses it.
    Proc& next = daemon();
    ASSERT_TRUE(await(next.out, "Process xstackd started\n")) << get(next.err);
    kill(next.pid, SIGTERM);
    EXPECT_EQ(finish(next), 0);
}

TEST_F(Xstackd, RefusedStarts) {
    struct Case {
        const char* what;
        std::vector<std::string> args, env;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"bad option", {"-x"}, {}, 1, "", "-m <mailbox name>"},
        {"operand", {"extra"}, {}, 1, "", "-p <prefix>"},
        {"no OSIROOT",
         {},
         {"OSIROOT"},
         1,
         "Package not correctly installed, OSIROOT not defined\n",
         ""},
        {"no provider",
         {},
         {"OSI_BUILTIN_RFC1006=0"},
         1,
         "",
         "*** Can not run without transport provider !\n"},
        {"OSIROOT too long", {}, {"OSIROOT=/" + std::string(1100, 'r')}, 1, "", "OSIROOT too long"},
    };
    for (const Case& c : cases) {
        Proc& p = daemon(c.args, c.env);
        EXPECT_EQ(finish(p), c.status) << c.what;
        std::string out = get(p.out), err = get(p.err);
        EXPECT_NE(out.find(c.out), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        // A refused start leaves neither its mailbox nor its record.
        EXPECT_FALSE(fs::exists(root + "/mbx/kaltra")) << c.what;
        EXPECT_FALSE(fs::exists(regfile())) << c.what;
    }
}

// A link planted where the daemon makes its directory is not followed: the
// daemon refuses to start and the link's target keeps its mode.
TEST_F(Xstackd, PlantedLinkRefused) {
    fs::create_directories(dir + "/elsewhere");
    chmod((dir + "/elsewhere").c_str(), 0700);
    fs::create_directory_symlink(dir + "/elsewhere", dir + "/tmp/mbx");
    Proc& p = daemon();
    EXPECT_EQ(finish(p), 1);
    // The message names the path tried, under OSISYSROOT.
    EXPECT_NE(get(p.err).find("xstackd can't create " + dir + "/tmp/mbx: "), std::string::npos)
        << get(p.err);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/elsewhere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A partner's administration session: its mailbox, held as a reader holds
// it, and the messages it sends to the daemon's.
struct Partner {
    std::string path;
    int fd = -1;
    ~Partner() {
        if (fd >= 0) close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
    bool open(const std::string& mbxdir, const char* name) {
        path = mbxdir + "/" + name;
        if (mkfifo(path.c_str(), 0620) != 0) return false;
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        return fd >= 0 && lockf(fd, F_TLOCK, 0) == 0;
    }
    static bool send(const std::string& daemonmbx, uint32_t id1, uint32_t id2, uint16_t evnt,
                     const std::string& name, const std::string& parm) {
        msghd h{};
        h.am = 0;
        h.sam = 0;
        h.vers = 1;
        h.id1 = id1;
        h.id2 = id2;
        h.evnt = evnt;
        h.namlg = uint16_t(name.empty() ? 0 : name.size() + 1);
        h.parmlg = uint16_t(parm.size());
        h.part1 = h.part2 = -1;
        std::string m(reinterpret_cast<char*>(&h), sizeof h);
        if (!name.empty()) m += char(name.size()) + name;
        m += parm;
        int d = ::open(daemonmbx.c_str(), O_WRONLY | O_NONBLOCK);
        if (d < 0) return false;
        bool ok = write(d, m.data(), m.size()) == ssize_t(m.size());
        close(d);
        return ok;
    }
    // Reads messages for up to 20 s until one with evnt arrives; its header.
    bool await(uint16_t evnt, msghd& got) {
        for (int i = 0; i < 2000; ++i) {
            msghd h{};
            if (read(fd, &h, sizeof h) == ssize_t(sizeof h)) {
                std::string rest(size_t(h.namlg + h.parmlg), '\0');
                if (!rest.empty() && read(fd, rest.data(), rest.size()) != ssize_t(rest.size()))
                    return false;
                for (int k = 0; k < 2; ++k) {
                    uint8_t bit = k ? MHP2INL : MHP1INL;
                    int32_t len = k ? h.part2 : h.part1;
                    if ((h.flags & bit) && len >= 0) {
                        std::string part(size_t(INLPFX + len), '\0');
                        if (read(fd, part.data(), part.size()) != ssize_t(part.size()))
                            return false;
                    }
                }
                if (h.evnt == evnt) {
                    got = h;
                    return true;
                }
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// A partner opens a session and pushes a command file with "<": the file's
// statements run in the daemon, here "stop", which ends it in order and
// tells the partner.
TEST_F(Xstackd, CommandFileFromPartnerSession) {
    Proc& d = daemon();
    ASSERT_TRUE(await(d.out, "Process xstackd started\n")) << get(d.out) << get(d.err);
    Partner p;
    ASSERT_TRUE(p.open(root + "/mbx", "tpartner"));
    std::string cmdfile = dir + "/cmds";
    put(cmdfile, "# stop the daemon\nstop\n");
    const uint32_t word = 0x5a5a0001;
    std::string open(8, '\0'); // word, flags, class mask
    ASSERT_TRUE(Partner::send(root + "/mbx/kaltra", 0, word, 0xEF10, "tpartner", open));
    msghd h{};
    ASSERT_TRUE(p.await(0xFF11, h)) << "open accepted";
    EXPECT_EQ(h.id1, word);
    uint32_t sess = h.id2;
    ASSERT_TRUE(Partner::send(root + "/mbx/kaltra", sess, word, 0xEF15, "", "< " + cmdfile));
    EXPECT_EQ(finish(d), 0);
    EXPECT_TRUE(p.await(0xFF13, h)) << "end of administration";
    EXPECT_FALSE(fs::exists(root + "/mbx/kaltra"));
    EXPECT_FALSE(fs::exists(regfile()));
}

// Runs alone (see CMakeLists.txt): a process named as the OSI network daemon
// is visible to every program of the host while it runs.
class XstackdAlone : public Xstackd {};

TEST_F(XstackdAlone, OsiProvider) {
    fs::copy_file("/bin/sleep", dir + "/stknetd");
    Proc& net = start(dir + "/stknetd", {"60"});
    ASSERT_TRUE(await("/proc/" + std::to_string(net.pid) + "/comm", "stknetd"));
    Proc& d = daemon({"-v"}, {"OSI_BUILTIN_RFC1006=0"});
    ASSERT_TRUE(await(d.out, "Process xstackd started\n")) << get(d.out) << get(d.err);
    kill(net.pid, SIGKILL);
    std::string out = get(d.out);
    EXPECT_NE(out.find("Using OSI stack transport\n"), std::string::npos);
    EXPECT_NE(out.find("def suf 68 "), std::string::npos) << out;
    EXPECT_NE(out.find("def suf 168 "), std::string::npos) << out;
    EXPECT_EQ(out.find("vary sap 60 off"), std::string::npos) << out;
    kill(d.pid, SIGTERM);
    EXPECT_EQ(finish(d), 0);
}

} // namespace
