// The responder between two real daemons, as its scenarios and its bench
// use it: a throwaway login in the called installation's group, the two
// daemons (the called one's installation given to that group), an ACSE user
// of the calling one as the initiator, and a launcher that hands a listening
// link to a new responder the way the responder daemon does (slot file,
// inherited read mailbox, its lock let go).
#pragma once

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

namespace ftrresp {

namespace fs = std::filesystem;
using namespace ftctest;
using assoc::Prim;
using twod::Daemon;

inline constexpr int USAP = 263;
inline constexpr int LISTEN = 1;

inline bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A throwaway login: an installation group, a user in it with a home
// directory and a password, removed when the object goes.
struct Login {
    std::string group, user, home, password;
    gid_t igid = gid_t(-1), gid = gid_t(-1);
    uid_t uid = uid_t(-1);
    explicit Login(const std::string& pw) : password(pw) {
        static int seq; // names unique in the process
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
        // A responder of the account may still be on its way out: the
        // account goes once it has, and its processes are ended if they
        // outstay two seconds, so that no account is ever left behind.
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = sh("userdel " + user);
            if (!gone) usleep(20000);
        }
        if (!gone) {
            sh("pkill -KILL -u " + user);
            usleep(100000);
            sh("userdel -f " + user);
        }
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
inline std::string finirq(const char* ident, const char* password) {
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
inline std::string finirs(const Prim& p) {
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

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A line of /proc/<pid>/status without its label.
inline std::string status(pid_t pid, const std::string& label) {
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
  public:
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

} // namespace ftrresp
