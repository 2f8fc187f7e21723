// The responder daemon of an installation and what its scenarios look at:
// a throwaway account to log in as, the log daemon's mailbox read as the
// log daemon reads it, the slot files and link mailboxes left behind, the
// daemon's counts once settled.
#pragma once

#include "tests/system/assoc_flow.h"

#include <filesystem>
#include <fstream>

namespace respd {

using namespace assocflow;
namespace fs = std::filesystem;

// The unit the stand-in responders answer; the links the daemon keeps
// listening.
inline constexpr size_t UNIT = 16 * 1024;
inline constexpr size_t LISTENING = 64;

// A throwaway account with a home and a password, a member of the
// installation's group as users of FTAM are; gone with the object.
struct Account {
    std::string name, password = "Pw-4711.x";
    bool made = false;
    explicit Account(gid_t group, const std::string& tag = "xfrd") {
        name = tag + std::to_string(getpid() % 100000);
        made =
            std::system(("useradd -m -s /usr/sbin/nologin -G " + std::to_string(group) + " " + name)
                            .c_str()) == 0 &&
            std::system(("echo '" + name + ":" + password + "' | chpasswd").c_str()) == 0;
    }
    ~Account() { (void)!std::system(("userdel -r " + name + " 2>/dev/null").c_str()); }
};

// One record of the log daemon's mailbox.
struct Rec {
    uint16_t evnt = 0;
    uint32_t recv = 0, pid = 0;
    int32_t sev = -1, num = -1;
    std::string name, text;
};

// The log daemon's mailbox of an installation, its lock held by a child as
// the log daemon holds it; the records as the log daemon reads them.
struct LogBox {
    std::string path;
    int fd = -1;
    pid_t holder = -1;
    std::string got;

    void start(const std::string& sys) {
        path = sys + "/tmp/stklogd.mbx";
        ASSERT_EQ(mkfifo(path.c_str(), 0620), 0);
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int sync[2];
        ASSERT_EQ(pipe(sync), 0);
        holder = partners::child([&] {
            int l = open(path.c_str(), O_RDWR);
            if (l >= 0 && lockf(l, F_LOCK, 0) == 0) (void)!write(sync[1], "x", 1);
            for (;;)
                pause();
        });
        close(sync[1]);
        char c;
        ASSERT_EQ(read(sync[0], &c, 1), 1);
        close(sync[0]);
    }
    ~LogBox() {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }
    // Every whole record so far.
    std::vector<Rec> records() {
        char b[4096];
        for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;)
            got.append(b, size_t(n));
        std::vector<Rec> v;
        size_t at = 0;
        while (at + sizeof(msghd) <= got.size()) {
            msghd h;
            std::memcpy(&h, got.data() + at, sizeof h);
            Rec r;
            r.evnt = h.evnt;
            r.recv = h.id1;
            r.pid = h.id2;
            size_t len = sizeof h;
            if (h.part1 >= 0) {
                if (at + len + 8 + size_t(h.part1) > got.size()) break;
                std::memcpy(&r.sev, got.data() + at + len, 4);
                std::memcpy(&r.num, got.data() + at + len + 4, 4);
                std::string d = got.substr(at + len + 8, size_t(h.part1));
                r.name = d.substr(0, d.find('\0'));
                r.text = d.substr(r.name.size() + 1);
                if (!r.text.empty() && r.text.back() == '\0') r.text.pop_back();
                len += 8 + size_t(h.part1);
            }
            v.push_back(r);
            at += len;
        }
        return v;
    }
    // The texts of the text records so far, one line each: name, number in
    // hex, severity, text; an end record as "end".
    std::string texts() {
        std::string s;
        for (const Rec& r : records()) {
            char n[32];
            snprintf(n, sizeof n, " %x %d ", r.num, r.sev);
            s += r.evnt == 0xFF13 ? std::string("end\n")
                                  : r.name + n + r.text + (r.recv == 9999 ? "" : " ?") + "\n";
        }
        return s;
    }
    bool await(const std::string& s, int ms = 10000) {
        for (int i = 0; i < ms / 20; ++i) {
            if (texts().find(s) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// The responder daemon of an installation.
struct Respd {
    pid_t pid = -1;
    int status = -1;
    std::string reports; // the stand-in responders' lines

    void start(const Daemon& d, std::vector<std::string> args) {
        reports = d.dir + "/stand.log";
        pid = partners::child([&] {
            setenv("OSIROOT", d.root.c_str(), 1);
            setenv("OSISYSROOT", d.dir.c_str(), 1);
            setenv("FTRSTAND_LOG", reports.c_str(), 1);
            setenv("FTRSTAND_UNIT", std::to_string(UNIT).c_str(), 1);
            setenv("REGISTER_TIMEOUT", "5", 1);
            std::vector<char*> v{const_cast<char*>(XFRRESPD_PATH)};
            for (std::string& a : args)
                v.push_back(a.data());
            v.push_back(nullptr);
            execv(XFRRESPD_PATH, v.data());
            _exit(127);
        });
    }
    // Its end within ms: true, with its exit status.
    bool ended(int ms = 10000) {
        for (int i = 0; i < ms / 10 && pid > 0; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid < 0;
    }
    bool alive() const { return pid > 0 && kill(pid, 0) == 0; }
    // The stand-ins' lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::ifstream f(reports);
        for (std::string l; std::getline(f, l);)
            v.push_back(l);
        return v;
    }
    ~Respd() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Slot files left in the installation's /tmp.
inline std::string slotfiles(const Daemon& d) {
    std::string s;
    for (auto& e : fs::directory_iterator(d.dir + "/tmp"))
        if (std::string n = e.path().filename(); n.rfind("ftrd", 0) == 0) s += n + " ";
    return s;
}

// Mailboxes of links in the installation's mailbox directory.
inline std::string links(const Daemon& d) {
    std::string s;
    for (auto& e : fs::directory_iterator(d.root + "/mbx"))
        if (std::string n = e.path().filename(); n.rfind("ftam", 0) == 0) s += n + " ";
    return s;
}

inline std::string settled(const Daemon& d, const std::string& c0) {
    std::string c = d.counts();
    for (int i = 0; i < 50 && c != c0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c = d.counts();
    }
    return c;
}

} // namespace respd
