/*
 * Checks the daemon's registry from outside: a test writes a byte image of the registry file, or
 * leaves none, calls pkt_regstart and at times pkt_regstop, then reads back the bytes, the pkt_*
 * globals and the printed messages. Child processes with chosen names and executables stand behind
 * the pids in the records and the header word. Note that pkt_regstart gives -1 when the caller may
 * go on and 0 when it is refused. The last test covers command-line parsing and needs no registry.
 */
#include "pku/pkureg.h"

#include "tests/pku/pkufix.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Big-endian accessors over a file image, written apart from the unit's own
// coder so that a byte-order fault in either shows.
uint32_t be32(const std::string& s, size_t off) {
    // Going through uint8_t keeps a signed char from sign-extending: a byte 0xff must count as
    // 255, not as 0xffffffff.
    auto b = [&](size_t i) { return uint32_t(uint8_t(s[off + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint16_t be16(const std::string& s, size_t off) {
    return uint16_t(uint8_t(s[off]) << 8 | uint8_t(s[off + 1]));
}
void setbe32(std::string& s, size_t off, uint32_t v) {
    // The shift runs 24, 16, 8, 0, so 0x01020304 is stored as the bytes 01 02 03 04.
    for (int i = 0; i < 4; i++)
        s[off + size_t(i)] = char(v >> (24 - 8 * i));
}
void setbe16(std::string& s, size_t off, uint16_t v) {
    s[off] = char(v >> 8);
    s[off + 1] = char(v);
}
// Byte offset of record i. Record 0 follows the 4-byte header word, so it starts at offset 4; the
// field offsets in these tests are added to this.
size_t rec(int i) {
    return size_t(PKT_REGHDR + i * PKT_RECSIZE);
}
std::string cstr(const std::string& s, size_t off) {
    return std::string(s.c_str() + off);
}

// One record to mark as in use. The prefix has to stay under 20 characters, or its copy at offset
// 96 would run into the one at 116.
struct Rec {
    int idx;
    int32_t pid;
    const char* prefix;
};

// An image of free records with the given ones in use.
std::string image(int32_t hdr, const std::vector<Rec>& used) {
    std::string s(PKT_REGSIZE, '\0');
    setbe32(s, 0, uint32_t(hdr));
    for (int i = 0; i < PKT_NREC; i++) {
        // A free record still carries this number: its bytes are i + 1 and i, so record 0 holds 01
        // 00 and record 2 holds 03 02. FreshRegistryBytes expects the same from a file the unit
        // creates.
        setbe16(s, rec(i) + 2, uint16_t((i + 1) * 256 + i));
        setbe32(s, rec(i) + 80, uint32_t(-1));
    }
    for (const Rec& r : used) {
        size_t o = rec(r.idx);
        setbe16(s, o, 1);
        // The prefix is stored once with a leading length byte and twice as a C string. The copies
        // need no terminator written, because the image starts out all zero.
        s[o + 4] = char(strlen(r.prefix));
        memcpy(&s[o + 5], r.prefix, strlen(r.prefix));
        memcpy(&s[o + 96], r.prefix, strlen(r.prefix));
        memcpy(&s[o + 116], r.prefix, strlen(r.prefix));
        setbe32(s, o + 184, uint32_t(r.pid));
        setbe16(s, o + 180, 0x5a5a); // kept as read
    }
    return s;
}

// A pid that names no process: a child that has been reaped.
int32_t deadpid() {
    pid_t p = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the test program, which would
    // otherwise run or be flushed twice.
    if (p == 0) _exit(0);
    // An exited child keeps its pid until it is collected, so without this wait the pid would
    // still name a zombie.
    waitpid(p, nullptr, 0);
    return int32_t(p);
}

// A child that names itself `comm` and waits to be killed. With own, it
// runs this program (the daemon's stand-in); else another program (sleep,
// started through a link named comm, so only its executable tells).
pid_t namedchild(const char* comm, bool own) {
    std::string link = fs::temp_directory_path() / ("pkureg." + std::to_string(getpid()));
    fs::create_directories(link);
    link += std::string("/") + comm;
    if (!own && !fs::is_symlink(link)) fs::create_symlink("/bin/sleep", link);
    pid_t p = fork();
    if (p == 0) {
        // Gone with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // After exec the kernel takes the process name from the link, while /proc shows sleep as
        // the executable. The death signal set above survives the exec.
        if (!own) execl(link.c_str(), comm, "600", nullptr);
        prctl(PR_SET_NAME, comm);
        for (;;)
            pause();
    }
    std::string want = std::string(comm) + "\n";
    // Until the child has run exec or prctl it still bears the test program's name, so a caller
    // that went on at once could see the wrong one. The wait is bounded at 2000 tries of about a
    // millisecond. Linux keeps 15 characters of a name, so a longer comm would never compare
    // equal.
    for (int i = 0; i < 2000; i++) {
        std::ifstream in("/proc/" + std::to_string(p) + "/comm");
        std::string got;
        std::getline(in, got);
        if (got + "\n" == want) break;
        usleep(1000);
    }
    // The link can go once the name has shown up, since the child is already running by then.
    // remove_all deletes the link itself and not the program it points to.
    fs::remove_all(fs::path(link).parent_path());
    return p;
}

// Mailbox lookup that ignores its argument and reports process 4242 as the reader.
int32_t reader4242(const uint8_t*) {
    return 4242;
}

// Gives each test its own installation root with a conf directory and no registry file. The unit's
// state lives in globals that outlast a test, so SetUp resets them.
class PkuReg : public PkuSysroot {
  protected:
    void SetUp() override {
        PkuSysroot::SetUp();
        root = dir + "/root";
        fs::create_directories(root + "/conf");
        // Has to come before pkt_regpath, which builds the registry's path from OSIROOT and
        // returns 0 on success.
        setenv("OSIROOT", root.c_str(), 1);
        pkt_regfd = -1;
        pkt_regown = -1;
        pkt_reghdr = 0;
        ASSERT_EQ(pkt_regpath(), 0);
        reg = root + "/conf/ulmar_op.data";
        me = int32_t(getpid());
    }
    void TearDown() override {
        if (pkt_regfd >= 0) close(pkt_regfd);
        pkt_regfd = -1;
        PkuSysroot::TearDown();
    }
    std::string root, reg;
    int32_t me = 0;
};

} // namespace

// With no file present, start creates the full ten-record image and takes record 0. The other
// records differ from zero just in the number at offset 2 and the -1 at offset 80.
TEST_F(PkuReg, FreshRegistryBytes) {
    ASSERT_EQ(pkt_regstart(me, nullptr), -1);
    EXPECT_EQ(pkt_regown, 0);
    EXPECT_EQ(pkt_regfd, -1);
    std::string s = get(reg);
    ASSERT_EQ(s.size(), 1924u);
    EXPECT_EQ(be32(s, 0), 0u);
    for (int i = 0; i < PKT_NREC; i++) {
        size_t o = rec(i);
        EXPECT_EQ(be16(s, o + 2), (i + 1) * 256 + i) << i;
        EXPECT_EQ(be32(s, o + 80), 0xffffffffu) << i;
        EXPECT_EQ(be16(s, o), i == 0 ? 1 : 0) << i;
        EXPECT_EQ(be32(s, o + 184), i == 0 ? uint32_t(me) : 0u) << i;
        for (size_t k : {72, 76, 84, 88, 92})
            EXPECT_EQ(be32(s, o + k), 0u) << i << " " << k;
    }
    // The explicit length is needed because the text begins with a zero byte. These are the in-use
    // mark 1 and record 0's number, 01 00.
    EXPECT_EQ(s.substr(4, 4), std::string("\x00\x01\x01\x00", 4));
    EXPECT_EQ(s.substr(8, 8), std::string("\x06kaltra\x00", 8));
    EXPECT_EQ(cstr(s, 4 + 96), "kaltra");
    EXPECT_EQ(cstr(s, 4 + 116), "kaltra");
    struct stat st;
    ASSERT_EQ(stat(reg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PkuReg, StartRules) {
    int32_t dead = deadpid();
    // A running daemon, and a live process of another program holding a
    // daemon's old process id.
    pid_t daemon = namedchild("xstackd", true), other = namedchild("xstackd", false);
    // Ends both children when the test returns, also when an ASSERT leaves it early.
    struct Reap {
        pid_t p[2];
        ~Reap() {
            for (pid_t q : p) {
                kill(q, SIGKILL);
                waitpid(q, nullptr, 0);
            }
        }
    } reap{{daemon, other}};
    // ret -1 goes with a record number in own, ret 0 with own still at -1. A record for the same
    // prefix blocks the start if its owner is a live process running the daemon's program; a dead
    // pid, a negative one or one now held by another program frees the record. Owner 0 counts as
    // taken without blocking, so the start moves on to record 1.
    struct Case {
        const char* name;
        std::string file; // empty: no file
        pkt_mbxreader_fn reader;
        int ret, own;
        const char *out, *err;
        bool unchanged;
    } cases[] = {
        {"short file", image(0x01020304, {}).substr(0, 100), nullptr, -1, 0, "", "", false},
        {"live kaltra", image(0, {{3, daemon, "kaltra"}}), nullptr, 0, -1,
         "process xstackd is already running\n", "", true},
        {"kaltra pid now another program's", image(0, {{0, other, "kaltra"}}), nullptr, -1, 0, "",
         "", false},
        {"dead kaltra reused", image(0, {{0, dead, "kaltra"}, {1, me, "other"}}), nullptr, -1, 0,
         "", "", false},
        {"negative owner freed", image(0, {{0, -1, "kaltra"}}), nullptr, -1, 0, "", "", false},
        {"owner 0 kept", image(0, {{0, 0, "kaltra"}}), nullptr, -1, 1, "", "", false},
        {"all taken",
         image(0, {{0, me, "a"},
                   {1, me, "b"},
                   {2, me, "c"},
                   {3, me, "d"},
                   {4, me, "e"},
                   {5, me, "f"},
                   {6, me, "g"},
                   {7, me, "h"},
                   {8, me, "i"},
                   {9, me, "j"}}),
         nullptr, 0, -1, "", "Too many PKT processes already running\n", true},
        {"mailbox has a reader", "", reader4242, 0, -1, "process kaltra is already running\n", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(reg);
        if (!c.file.empty()) put(reg, c.file);
        // A successful case leaves its record number here. Without the reset, the 1 from "owner 0
        // kept" would still stand when "all taken" expects -1.
        pkt_regown = -1;
        CaptureStdout();
        CaptureStderr();
        int ret = pkt_regstart(me, c.reader);
        std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(pkt_regown, c.own);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        // Start does not keep the file open, whether it succeeds or is refused.
        EXPECT_EQ(pkt_regfd, -1);
        std::string s = get(reg);
        if (c.unchanged) {
            EXPECT_EQ(s, c.file);
            continue;
        }
        ASSERT_EQ(s.size(), 1924u);
        // The mailbox case has no own record but still gets a full-size file, which is why it is
        // not marked unchanged.
        if (c.own >= 0) {
            EXPECT_EQ(be16(s, rec(c.own)), 1);
            EXPECT_EQ(be32(s, rec(c.own) + 184), uint32_t(me));
            EXPECT_EQ(cstr(s, rec(c.own) + 96), "kaltra");
        }
    }
    // What the cases above left in place, spot-checked on the last file:
    // the reader became the owner.
    std::string s = get(reg);
    EXPECT_EQ(be32(s, rec(0) + 184), 4242u);
}

TEST_F(PkuReg, StartKeepsOtherRecords) {
    pid_t daemon = namedchild("xstackd", true);
    put(reg, image(0x01020304, {{0, 0, "kaltra"}, {2, me, "other"}}));
    // Registers the child's pid, not the test's, so that the second start below finds a live
    // daemon. Record 0 has owner 0 and record 2 a live one, which leaves record 1.
    ASSERT_EQ(pkt_regstart(daemon, nullptr), -1);
    std::string s = get(reg);
    EXPECT_EQ(be32(s, 0), 0x01020304u);
    EXPECT_EQ(pkt_regown, 1);
    EXPECT_EQ(be16(s, rec(0)), 1);
    EXPECT_EQ(be32(s, rec(0) + 184), 0u);
    EXPECT_EQ(be16(s, rec(2) + 180), 0x5a5a);
    EXPECT_EQ(cstr(s, rec(2) + 116), "other");
    // A second start of this same live daemon is refused.
    CaptureStdout();
    EXPECT_EQ(pkt_regstart(me, nullptr), 0);
    EXPECT_EQ(GetCapturedStdout(), "process xstackd is already running\n");
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
}

// Stop frees the record that start took. The file stays while another record is in use, here
// record 0, and goes when the last one is freed.
TEST_F(PkuReg, StopClearsRecordAndRemovesEmptyFile) {
    put(reg, image(0, {{0, me, "other"}}));
    ASSERT_EQ(pkt_regstart(me, nullptr), -1);
    ASSERT_EQ(pkt_regown, 1);
    pkt_regstop();
    std::string s = get(reg);
    ASSERT_EQ(s.size(), 1924u);
    EXPECT_EQ(be16(s, rec(1)), 0);
    EXPECT_EQ(be16(s, rec(0)), 1);

    fs::remove(reg);
    ASSERT_EQ(pkt_regstart(me, nullptr), -1);
    pkt_regstop();
    EXPECT_FALSE(fs::exists(reg));
    EXPECT_EQ(pkt_regfd, -1);
}

TEST_F(PkuReg, HeaderPidKilledOnlyWhenVerified) {
    // killed has two uses: it tells namedchild which program to run, and it is the expected
    // outcome. The third row has the right name but the wrong executable and must be spared.
    struct Case {
        const char* comm;
        bool killed; // runs the daemon's program
    } cases[] = {{"xstackd", true}, {"sshd", false}, {"xstackd", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comm);
        pid_t child = namedchild(c.comm, c.killed);
        put(reg, image(int32_t(child), {}));
        ASSERT_EQ(pkt_regstart(me, nullptr), -1);
        pkt_regstop();
        EXPECT_FALSE(fs::exists(reg));
        EXPECT_EQ(pkt_reghdr, 0);
        int st = 0;
        if (c.killed) {
            ASSERT_EQ(waitpid(child, &st, 0), child);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
        } else {
            // With WNOHANG, 0 means the child is still running; a killed one would give its pid.
            EXPECT_EQ(waitpid(child, &st, WNOHANG), 0);
            kill(child, SIGTERM);
            waitpid(child, &st, 0);
        }
    }
    // Our own pid in the header word is never signalled.
    put(reg, image(me, {}));
    // A signal sent here would end the test program itself, so getting past these calls is part of
    // the check.
    ASSERT_EQ(pkt_regstart(me, nullptr), -1);
    pkt_regstop();
    EXPECT_FALSE(fs::exists(reg));
}

TEST_F(PkuReg, SharedPlaceSafety) {
    // A link planted at the registry's name is replaced, never followed.
    std::string victim = dir + "/victim";
    put(victim, "keep");
    fs::create_symlink(victim, reg);
    ASSERT_EQ(pkt_regstart(me, nullptr), -1);
    EXPECT_EQ(get(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(reg));
    EXPECT_EQ(get(reg).size(), 1924u);
    pkt_regstop();

    // A world-writable registry loses that permission.
    put(reg, image(0, {{0, me, "other"}}));
    // Set by chmod, because the umask may strip write bits when a file is created.
    chmod(reg.c_str(), 0666);
    ASSERT_EQ(pkt_regstart(me, nullptr), -1);
    struct stat st;
    ASSERT_EQ(stat(reg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);

    // An installation root too long for the path buffer is refused.
    setenv("OSIROOT", std::string(PKT_REGPATHMAX, 'r').c_str(), 1);
    CaptureStderr();
    EXPECT_EQ(pkt_regpath(), 1);
    EXPECT_NE(GetCapturedStderr().find("OSIROOT too long"), std::string::npos);
    unsetenv("OSIROOT");
    CaptureStdout();
    // Both failures return 1, but the missing variable is reported on stdout and the overlong one
    // on stderr.
    EXPECT_EQ(pkt_regpath(), 1);
    EXPECT_EQ(GetCapturedStdout(), "Package not correctly installed, OSIROOT not defined\n");
}

TEST(PkuOpts, CommandLine) {
    // Refused rows give just args and ret, as nothing else is compared for them. A mailbox name is
    // cut to 63 characters, while a prefix is lowercased and refused from 80 characters on. binpfx
    // keeps the first 11 characters of a given prefix and stays empty for the default one.
    struct Case {
        std::vector<std::string> args;
        int ret;
        int verbose = 0;
        std::string mbx{}, prefix{}, binpfx{};
    } cases[] = {
        {{}, 0, 0, "kaltra", "kaltra", ""},
        {{"-v", "-v", "-m", "mbx1"}, 0, 2, "mbx1", "kaltra", ""},
        {{"-vp", "ABCdef"}, 0, 1, "kaltra", "abcdef", "abcdef"},
        {{"-p", "ABCDEFGHIJKLMNOP"}, 0, 0, "kaltra", "abcdefghijklmnop", "abcdefghijk"},
        {{"-m", std::string(70, 'a')}, 0, 0, std::string(63, 'a'), "kaltra", ""},
        {{"-p", std::string(79, 'Q')}, 0, 0, "kaltra", std::string(79, 'q'), std::string(11, 'q')},
        {{"-p", std::string(80, 'q')}, 1},
        {{"-x"}, 1},
        {{"-m"}, 1},
        {{"operand"}, 1},
        {{"-v", "--", "operand"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"/opt/bin/xstackd"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Filled after argv is complete, since growing that vector could move the strings and
        // leave these pointers stale.
        std::vector<char*> av;
        for (auto& a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
        pkt_opts o;
        CaptureStderr();
        // Called repeatedly in one process, so each parse must start again at the first argument.
        int ret = pkt_getopts(int(argv.size()), av.data(), o);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(ret, c.ret);
        EXPECT_STREQ(o.progname, "xstackd");
        if (ret) {
            EXPECT_NE(err.find("usage: xstackd [-v] [-m <mailbox name>] [-p <prefix>]\n"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(err, "");
        EXPECT_EQ(o.verbose, c.verbose);
        // osilog holds a length byte followed by the text, so the length comes from byte 0 and not
        // from a terminator.
        EXPECT_EQ(std::string((const char*)o.osilog + 1, o.osilog[0]), c.mbx);
        EXPECT_EQ(std::string(o.prefix), c.prefix);
        EXPECT_EQ(o.pfxgiven, !c.binpfx.empty());
        EXPECT_EQ(std::string(o.binpfx, strnlen(o.binpfx, sizeof o.binpfx)), c.binpfx);
        EXPECT_EQ(o.binpfx[sizeof o.binpfx - 1], '\0');
    }
}
