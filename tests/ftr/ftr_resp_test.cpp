// The responder process between two real stack daemons: a launcher hands it
// a listening link the way the responder daemon does (slot file, inherited
// read mailbox, its lock let go), an ACSE user of the other daemon plays the
// initiator with F-INITIALIZE requests the FTAM codec builds. Logins with a
// throwaway account: accepted (identity, groups and home directory as the
// process shows them), refused for each reason with its diagnostic, refused
// by a customer's ftr_connect; each time the responder ends and leaves
// nothing behind in either daemon.
#include "tests/ftc/ftcfix.h"
#include "tests/system/ftm_init.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <shadow.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace ftctest;
using assoc::Prim;
using twod::Daemon;

constexpr int USAP = 263;
constexpr int LISTEN = 1;

bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A throwaway login: an installation group, a user in it with a home
// directory and a password, removed when the object goes.
struct Login {
    std::string group, user, home, password;
    gid_t igid = gid_t(-1), gid = gid_t(-1);
    uid_t uid = uid_t(-1);
    explicit Login(const std::string& pw) : password(pw) {
        static int seq;
        std::string tag = std::to_string(getpid() % 100000) + "x" + std::to_string(seq++);
        group = "xfrg" + tag;
        user = "xfru" + tag;
        char t[] = "/tmp/xfrhomeXXXXXX";
        if (!mkdtemp(t)) return;
        home = t;
        if (!sh("groupadd " + group) ||
            !sh("useradd -M -N -G " + group + " -d " + home + " -s /usr/sbin/nologin " + user) ||
            !sh("echo '" + user + ":" + pw + "' | chpasswd"))
            return;
        const passwd* p = getpwnam(user.c_str());
        const struct group* g = getgrnam(group.c_str());
        if (!p || !g) return;
        uid = p->pw_uid;
        gid = p->pw_gid;
        igid = g->gr_gid;
        (void)!chown(home.c_str(), uid, gid);
    }
    ~Login() {
        sh("userdel " + user);
        sh("groupdel " + group);
        if (!home.empty()) fs::remove_all(home);
    }
    bool ready() const { return igid != gid_t(-1) && uid != uid_t(-1); }
    std::string hash() const {
        const spwd* s = getspnam(user.c_str());
        return s && s->sp_pwdp ? s->sp_pwdp : "";
    }
};

// The F-INITIALIZE-request with the codec's default values, an identity
// and a password (a graphic string) when given.
std::string finirq(const char* ident, const char* password) {
    return ftminit::detail::run([&] {
        bcb* id = ident ? ftminit::detail::buffer(ident) : nullptr;
        bcb* pw = nullptr;
        if (password) pw = ftminit::detail::buffer(std::string(1, '\0') + password);
        bcb* out = nullptr;
        if (ftbinq(&out, ftdflt::VERSION, nullptr, 0, ftdflt::SCLASS, ftdflt::FUNITS,
                   ftdflt::AGROUPS, 0, ftdflt::QOS, nullptr, id, nullptr, pw, 0) != 0)
            _exit(4);
        std::string s = ftminit::detail::octets(out);
        osirelb(&out);
        std::fwrite(s.data(), 1, s.size(), stdout);
    });
}

// The F-INITIALIZE-response of a confirmation: its action result and the
// identifier of its first diagnostic (0 none).
std::string finirs(const Prim& p) {
    std::string pdu;
    for (const assoc::Buf& b : p.c1)
        if (!b.d.empty() && uint8_t(b.d[0]) == 0xA1) pdu = b.d;
    if (pdu.empty()) return "no F-INITIALIZE-response";
    return ftminit::detail::run([&] {
        bcb* in = ftminit::detail::buffer(pdu);
        bcb *ct = nullptr, *diag = nullptr;
        if (ftdins(&in, &ct, &diag) != 1) {
            std::printf("undecodable");
            return;
        }
        const auto& r = *reinterpret_cast<const ftinsrec*>(LPDUP);
        int32_t type = 0, id = 0, obs = 0, src = 0, dl = 0, delay = 0;
        bcb* details = nullptr;
        if (diag) ftddia(&diag, &type, &id, &obs, &src, &dl, &delay, &details);
        std::printf("action=%d diag=%d", int(r.action_result), int(id));
    });
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A line of /proc/<pid>/status without its label.
std::string status(pid_t pid, const std::string& label) {
    std::istringstream s(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string l; std::getline(s, l);) {
        if (l.rfind(label + ":", 0) != 0) continue;
        std::string v = l.substr(label.size() + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
    }
    return "";
}

class Responder : public ::testing::Test {
  protected:
    Login login{"Pw-" + std::to_string(getpid())};
    std::string base;
    std::unique_ptr<Daemon> a, b;
    std::unique_ptr<assoc::Remote> ua;
    std::string a0, b0;

    void SetUp() override {
        ASSERT_EQ(geteuid(), 0u) << "logins need root";
        ASSERT_TRUE(login.ready()) << "groupadd/useradd/chpasswd";
        // The called installation belongs to the login's group: what the
        // daemon makes in it takes the group of its directories.
        char t[] = "/tmp/xfrrespXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        base = t;
        ASSERT_EQ(chown(base.c_str(), 0, login.igid), 0);
        ASSERT_EQ(chmod(base.c_str(), 02755), 0);
        a = std::make_unique<Daemon>();
        b = std::make_unique<Daemon>();
        b->base = base;
        a->start("a", "SesRa");
        if (HasFatalFailure()) return;
        b->start("b", "SesRb");
        if (HasFatalFailure()) return;
        ASSERT_EQ(chmod(b->dir.c_str(), 02755), 0);
        // The responder removes its mailbox as the user it logged in.
        ASSERT_EQ(chmod((b->root + "/mbx").c_str(), 02770), 0);
        fs::create_directories(b->dir + "/log");
        fs::create_directories(b->dir + "/conf");
        ua = std::make_unique<assoc::Remote>(a->root, a->dir, "ua", 0x71, USAP, 0);
        ASSERT_NE(ua->reg, 0u);
        a0 = a->counts();
        b0 = b->counts();
    }
    void TearDown() override {
        // The later daemon first: its operator holds the earlier one's pipe.
        ua.reset();
        b.reset();
        a.reset();
        if (!base.empty()) fs::remove_all(base);
    }

    // The launcher: registers a listening link on b, and when an association
    // has come, hands it to a new responder through a slot file.
    void launch(UserProc& l, const char* prog) {
        std::string tmp = b->dir + "/tmp", logd = b->dir + "/log", conf = b->dir + "/conf";
        l.start(b->root, b->dir, [=](UserProc& p) {
            int s = OsipiOpenBind(nullptr, USAP, 28, LISTEN);
            p.say(std::to_string(s));
            if (s < 0) return;
            pollfd pf{usrtbl[s].own.fd, POLLIN, 0};
            if (poll(&pf, 1, 20000) != 1) {
                p.say("nothing came");
                return;
            }
            uint8_t rec[SLOTRECLG];
            slotput(usrtbl[s], rec);
            std::string path = tmp + "/ftrdXXXXXX";
            int fd = mkstemp(path.data());
            if (fd < 0 || write(fd, rec, sizeof rec) != ssize_t(sizeof rec)) return;
            close(fd);
            int own = usrtbl[s].own.fd;
            pid_t c = fork();
            if (c == 0) {
                // Nothing of the test goes with it but the read mailbox.
                close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
                fcntl(own, F_SETFD, 0);
                setenv("FTILOGD", logd.c_str(), 1);
                setenv("FTIINID", conf.c_str(), 1);
                std::string n = std::to_string(own);
                execl(prog, prog, path.c_str(), n.c_str(), nullptr);
                _exit(127);
            }
            p.say("pid " + std::to_string(c));
            // Gives the link up without cancelling it: the lock goes with it.
            close(usrtbl[s].own.fd);
            close(usrtbl[s].dmn.fd);
            usrtbl[s].flags = 0;
            pipe_nb--;
            int st = 0;
            waitpid(c, &st, 0);
            p.say("exit " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1));
        });
        ASSERT_EQ(l.hear(), "0");
    }
    bool request(const std::string& pdu) {
        std::string called =
            assoc::counted("Ses") + assoc::counted("FTAM") + assoc::counted(b->nsap());
        return ua->send(0x2100, assoc::assparm(called, "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                        {{assoc::DEFLIST}, {pdu, assoc::PDVWHOLE, assoc::FTAMCTX}}, {{assoc::ACN}});
    }
    pid_t responder(UserProc& l) {
        std::string h = l.hear();
        EXPECT_EQ(h.rfind("pid ", 0), 0u) << h << b->text();
        return h.rfind("pid ", 0) == 0 ? pid_t(std::stol(h.substr(4))) : -1;
    }
    // Nothing of the association is left: the daemons hold what they held,
    // no link mailbox and no slot file remain.
    void settled() {
        for (int i = 0; i < 50 && (a->counts() != a0 || b->counts() != b0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(a->counts(), a0);
        EXPECT_EQ(b->counts(), b0);
        EXPECT_EQ(boxes(b->root), "");
        std::string left;
        for (auto& e : fs::directory_iterator(b->dir + "/tmp"))
            if (e.path().filename().string().rfind("ftrd", 0) == 0)
                left += e.path().filename().string() + " ";
        EXPECT_EQ(left, "");
    }
};

TEST_F(Responder, LoginAcceptedRunsAsTheUserInItsHome) {
    EXPECT_EQ(login.hash().rfind("$y$", 0), 0u) << "a yescrypt hash";
    std::ofstream(b->dir + "/conf/ftr.init") << "# logging on\n  Log On\n# after\nDebug On\n";
    UserProc l;
    launch(l, XFRRESP_PATH);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(request(finirq(login.user.c_str(), login.password.c_str())));
    pid_t pid = responder(l);
    Prim c;
    ASSERT_TRUE(ua->expect(c, 0x1201)) << std::hex << c.h.evnt << "\n" << b->text();
    EXPECT_EQ(finirs(c), "action=0 diag=0");
    std::string u = std::to_string(login.uid), g = std::to_string(login.gid);
    EXPECT_EQ(status(pid, "Uid"), u + "\t" + u + "\t" + u + "\t" + u);
    EXPECT_EQ(status(pid, "Gid"), g + "\t" + g + "\t" + g + "\t" + g);
    std::string groups = " " + status(pid, "Groups");
    EXPECT_NE(groups.find(" " + std::to_string(login.igid)), std::string::npos) << groups;
    EXPECT_EQ(groups.find(" 0 "), std::string::npos) << groups;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string(), login.home);
    // F-TERMINATE in the release: the responder answers and ends.
    ASSERT_TRUE(ua->send(0x2205, std::string(1, char(255)),
                         {{assoc::bytes({0xA2, 0x00}), assoc::PDVWHOLE, assoc::FTAMCTX}}));
    Prim r;
    ASSERT_TRUE(ua->expect(r, 0x1806)) << std::hex << r.h.evnt << "\n" << b->text();
    EXPECT_EQ(l.hear(), "exit 0");
    // Logged from ftr.init on, and the password nowhere in the log.
    std::string log = slurp(b->dir + "/log/ftr" + std::to_string(pid) + ".log");
    EXPECT_NE(log.find("after"), std::string::npos) << log;
    EXPECT_EQ(log.find(login.password), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((b->dir + "/log/ftr" + std::to_string(pid) + ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    settled();
}

// Each refusal: the diagnostic reaches the initiator, the responder ends.
struct refusal {
    const char* what;
    enum { PASSWORD, UNKNOWN, NOIDENT, LOCKED, EXIT } kind;
    int diag;
};
const refusal refusals[] = {
    {"wrong password", refusal::PASSWORD, 2020}, {"unknown user", refusal::UNKNOWN, 2000},
    {"no identity", refusal::NOIDENT, 2015},     {"ftr_connect refuses", refusal::EXIT, 2010},
    {"locked account", refusal::LOCKED, 2020}, // the last: the account stays locked
};

TEST_F(Responder, RefusalsByTable) {
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        if (r.kind == refusal::LOCKED) {
            ASSERT_TRUE(sh("usermod -L " + login.user));
        }
        UserProc l;
        launch(l, r.kind == refusal::EXIT ? XFRRESP_REFUSE : XFRRESP_PATH);
        if (HasFatalFailure()) return;
        std::string user = r.kind == refusal::UNKNOWN ? "xfrnobody" + login.user : login.user;
        std::string pw = r.kind == refusal::PASSWORD ? login.password + "x" : login.password;
        ASSERT_TRUE(
            request(finirq(r.kind == refusal::NOIDENT ? nullptr : user.c_str(), pw.c_str())));
        responder(l);
        Prim c;
        ASSERT_TRUE(ua->next(c)) << b->text();
        EXPECT_EQ(c.h.evnt, 0x1804) << std::hex << c.h.evnt;
        EXPECT_EQ(finirs(c), "action=2 diag=" + std::to_string(r.diag));
        EXPECT_EQ(l.hear(), "exit 0");
        settled();
    }
}

} // namespace
