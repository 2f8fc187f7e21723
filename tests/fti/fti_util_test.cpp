// The initiator's small calls: attribute and docket lines, dates and kernel
// attributes as a peer sends them, the document-type check, transfers with
// dockets, shadow files, the current directories and the password reader.
#include "fti/ftiutil.h"

#include "tests/fti/ftifix.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int x : v)
        s += char(x);
    return s;
}
const uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(Listing, AttributeColumns) {
    struct Case {
        int doctype, uclass;
        uint8_t perm;
        int64_t maxlen, signif;
        const char* want;
    } cases[] = {
        {2, 25, 0xcf, 0, 0, " F2 ri--etcd 25     0 v"},
        {3, 4, 0xbf, 0, 2, " F3 r-pxetcd  4     0 n"},
        {1, 100, 0x80, 100000, 1, " F1 r-------  ?     ? f"},
        {10, 0, 0x00, 512, 7, " I1 --------  0   512 ?"},
        {9, 25, 0xff, 80, 0, " N9 ripxetcd  -     - -"},
        {-1, 25, 0x01, 80, 0, "  - -------d  -     - -"},
    };
    for (const Case& c : cases) {
        char out[SHFPRTLG];
        int n = shfprt(c.doctype, c.uclass, &c.perm, c.maxlen, c.signif, out);
        EXPECT_STREQ(out, c.want) << c.doctype;
        EXPECT_EQ(n, int(strlen(c.want)));
    }
}

TEST(Listing, DatesAsThePeerSendsThem) {
    struct Case {
        std::string v;
        const char* want;
    } cases[] = {
        {bytes({13, 2}) + "202612271547", "2026-12-27 15:47"},
        {bytes({15, 2}) + "20261227154759", "2026-12-27 15:47"},
        {bytes({9, 2}) + "20261227", "2026-12-27"},
        {bytes({5, 2}) + "2026", "2026"},
        {bytes({4, 2}) + "202", "-"},
        {bytes({13, 3}) + "202612271547", "-"},
        {bytes({13, 2}) + "2026", "-"}, // says more than it holds
        {"", "-"},
    };
    for (const Case& c : cases) {
        char out[17];
        int n = fti_ddate(u8(c.v), c.v.size(), out);
        EXPECT_STREQ(out, c.want) << c.v.size();
        EXPECT_EQ(n, int(strlen(c.want)));
    }
}

TEST(Listing, KernelAttributesStayInsideTheValue) {
    struct Case {
        std::string v;
        int doctype;
        int p0, p1;
        uint64_t size;
    } cases[] = {
        {bytes({4, 1, 2, 3, 3, 2, 0, 0, 3, 2, 0xcf, 0x00, 3, 2, 0x12, 0x34}), 3, 0xcf, 0, 0x1234},
        {bytes({3, 1, 2, 3, 0, 3, 2, 0x80, 0x00}), -1, 0x80, 0, 0},
        {bytes({4, 1, 2, 3, 1, 0, 3, 1, 0xcf, 0x00}), 1, 0, 0, 0},
        {bytes({4, 1, 2, 3, 2, 0, 0, 10, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, 0, 0, 0},
        {bytes({4, 1, 2, 3, 2, 0, 0, 9, 2, 1, 2, 3, 4, 5, 6, 7, 8}), 2, 0, 0, 0x0102030405060708},
        {bytes({4, 1, 2, 3, 2, 0, 3, 2, 0xcf}), 2, 0, 0, 0}, // the third cut short
        {bytes({200, 1, 2}), -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int dt = 0;
        uint8_t perm[2] = {9, 9};
        uint64_t size = 7;
        fti_dcatt(u8(c.v), c.v.size(), &dt, perm, &size);
        EXPECT_EQ(dt, c.doctype) << c.v.size();
        EXPECT_EQ(perm[0], c.p0);
        EXPECT_EQ(perm[1], c.p1);
        EXPECT_EQ(size, c.size);
    }
}

TEST(Listing, DocketLine) {
    char out[DOCKPRTLG];
    dockprt(7, 'i', "", "remote/f", "/tmp/local", 3, 4, 2, 1, 0, out);
    EXPECT_STREQ(out, "7 i - remote/f /tmp/local  F3 4 2 1 0 ");
}

class Transfers : public ftitest::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        snprintf(DOCKDIR, sizeof DOCKDIR, "%s", dir.c_str());
    }
    void make(char role, uint32_t n) {
        dockparm p{};
        p.role = role;
        p.onum = n;
        snprintf(p.name1, sizeof p.name1, "user%u", n);
        snprintf(p.path, sizeof p.path, "/data/f%u", n);
        dockrec r{};
        char name[DOCKLISTW];
        ASSERT_EQ(new_docket(&p, &r, name), 0);
        dock_close();
    }
    esr e{};
};

TEST_F(Transfers, ListedShownAndDeleted) {
    int num = -1;
    uint8_t more = 9;
    EXPECT_EQ(fti_trf_list(&num, &more, &e), -1);
    EXPECT_EQ(e.status, 30u);
    EXPECT_EQ(e.type, ESINIT);
    EXPECT_EQ(more, 0);

    make('i', 7);
    make('r', 12);
    std::set<int> seen;
    for (int guard = 0; guard < 5; ++guard) {
        ASSERT_EQ(fti_trf_list(&num, &more, &e), 0);
        seen.insert(num);
        if (!more) break;
    }
    EXPECT_EQ(seen, (std::set<int>{7, 12}));
    // The next listing starts again from the first.
    ASSERT_EQ(fti_trf_list(&num, &more, &e), 0);
    EXPECT_EQ(more, 1);
    while (more)
        ASSERT_EQ(fti_trf_list(&num, &more, &e), 0);

    dockshow d{};
    ASSERT_EQ(fti_trf_show(12, &d, &e), 0);
    EXPECT_EQ(d.role, 'r');
    EXPECT_STREQ(d.path, "/data/f12");
    EXPECT_EQ(fti_trf_show(8, &d, &e), -1);
    EXPECT_EQ(e.status, 72u);
    EXPECT_EQ(e.type, ESLOCAL);
    EXPECT_EQ(e.detail, 28); // local code 40028
    // A docket there but empty, as an older installation left one killed
    // between making its file and writing it: corrupted, not missing, and
    // deleted as any other.
    close(open(path("i.9.dock").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(fti_trf_show(9, &d, &e), -1);
    EXPECT_EQ(e.status, 72u);
    EXPECT_EQ(e.detail, 27); // local code 40027
    EXPECT_EQ(fti_trf_del(9, &e), 0);

    EXPECT_EQ(fti_trf_del(12, &e), 0);
    EXPECT_EQ(fti_trf_del(12, &e), -1);
    EXPECT_EQ(e.status, 73u);
    EXPECT_EQ(fti_trf_del(7, &e), 0);
    EXPECT_EQ(fti_trf_list(&num, &more, &e), -1);
    EXPECT_EQ(e.status, 30u);
}

TEST_F(Transfers, ShadowFilesWrittenAndRead) {
    shfrec r{};
    r.doctype = 2;
    r.perm[0] = 0xcf;
    std::string f = path("data");
    ASSERT_EQ(fti_shfput(f.c_str(), &r, &e), 0);
    shfrec back{};
    ASSERT_EQ(fti_shfget(f.c_str(), &back, &e), 0);
    EXPECT_EQ(back.doctype, 2);
    EXPECT_EQ(back.perm[0], 0xcf);
    EXPECT_EQ(fti_shfget(path("none").c_str(), &back, &e), -1);
    EXPECT_EQ(e.status, 25u);
}

TEST(Directories, RemoteAndLocal) {
    esr e{};
    int aid = 1;
    char buf[1024];
    EXPECT_EQ(fti_pwd(&aid, buf, 0, nullptr), -1);
    EXPECT_EQ(fti_rcd(nullptr, "x", 0, &e), -1);
    EXPECT_EQ(e.status, 3u);
    ASSERT_EQ(fti_rcd(&aid, "/pub/files", 0, &e), 0);
    ASSERT_EQ(fti_pwd(&aid, buf, 0, &e), 0);
    EXPECT_STREQ(buf, "/pub/files");

    char was[1024];
    ASSERT_TRUE(getcwd(was, sizeof was));
    char p[1024] = "";
    ASSERT_EQ(fti_lcd(&aid, p, 0, &e), 0);
    char home[1024];
    ASSERT_TRUE(realpath(getpwuid(getuid())->pw_dir, home));
    EXPECT_STREQ(p, home);
    snprintf(p, sizeof p, "/no/such/dir");
    EXPECT_EQ(fti_lcd(&aid, p, 0, &e), -1);
    EXPECT_EQ(e.status, 29u);
    EXPECT_EQ(e.detail, ENOENT);
    snprintf(p, sizeof p, "/tmp");
    ASSERT_EQ(fti_lcd(&aid, p, 0, &e), 0);
    EXPECT_STREQ(p, "/tmp");
    ASSERT_EQ(chdir(was), 0);
}

// The reader on a terminal of its own: what the terminal showed, what the
// reader returned, and whether echo was back when an interrupt arrived.
struct TtyRun {
    std::string screen, got;
    int echo_at_interrupt = -1;
};

volatile sig_atomic_t echo_seen = -1;
void on_int(int) {
    termios t{};
    echo_seen = tcgetattr(STDIN_FILENO, &t) == 0 ? (t.c_lflag & ECHO) != 0 : -2;
}

TtyRun on_tty(const std::string& typed) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(out[0]);
        signal(SIGINT, on_int);
        const char* p = ftigetpass("password: ");
        std::string r = p ? p : "(none)";
        r += '\n';
        r += char('0' + (echo_seen + 2));
        (void)!write(out[1], r.data(), r.size());
        _exit(0);
    }
    close(out[1]);
    TtyRun run;
    char b[256];
    // Wait for the prompt before typing, so that echo is already off.
    while (run.screen.find("password: ") == std::string::npos) {
        ssize_t n = read(master, b, sizeof b);
        if (n <= 0) break;
        run.screen.append(b, size_t(n));
    }
    EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    std::string res;
    ssize_t n;
    while ((n = read(out[0], b, sizeof b)) > 0)
        res.append(b, size_t(n));
    while ((n = read(master, b, sizeof b)) > 0)
        run.screen.append(b, size_t(n));
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    close(out[0]);
    size_t nl = res.rfind('\n');
    if (nl != std::string::npos) {
        run.got = res.substr(0, nl);
        run.echo_at_interrupt = res[nl + 1] - '0' - 2;
    }
    return run;
}

TEST(Password, ReadWithoutEchoAndEchoBackBeforeAnInterrupt) {
    TtyRun r = on_tty("s3cret\n");
    EXPECT_EQ(r.got, "s3cret");
    EXPECT_EQ(r.screen.find("s3cret"), std::string::npos) << r.screen;
    EXPECT_EQ(r.echo_at_interrupt, -1); // no interrupt

    // The terminal drops the unfinished line with the interrupt.
    r = on_tty("ab\x03");
    EXPECT_EQ(r.got, "");
    EXPECT_EQ(r.echo_at_interrupt, 1);
    EXPECT_EQ(r.screen.find("ab"), std::string::npos) << r.screen;
}

} // namespace
