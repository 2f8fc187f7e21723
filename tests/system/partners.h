// Partners of a stack daemon started in a private installation root. Each
// partner speaks the mailbox message format directly: its FIFO is read here
// while a child process holds its lock, so that killing the child is the
// partner's death. Parts longer than an inline part travel in blocks of the
// shared pool, as the user-side package sends them.
#pragma once

#include "tests/common/privroot.h"
#include "gen/osirep.h"
#include "shm/shmpool.h"
#include "usr/usrmsg.h"
#include "tests/common/rawmbx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace partners {

// A child process that goes with this one (it is killed when its parent
// dies, and does nothing when the parent is already gone) and runs body,
// then ends; the child's pid, -1 when fork failed.
template <class Body> pid_t child(Body body) {
    pid_t parent = getpid();
    pid_t p = fork();
    if (p == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        body();
        _exit(0);
    }
    return p;
}

namespace fs = std::filesystem;

using ositest::readn;

// Throwaway accounts of one test: a group for the installation, a member of
// it and an outsider, made with groupadd and useradd and removed when the
// object goes, also when the test fails.
struct Accounts {
    std::string group, member, outsider;
    gid_t gid = gid_t(-1);
    uid_t muid = uid_t(-1), ouid = uid_t(-1);
    Accounts() {
        std::string tag = std::to_string(getpid() % 100000) + std::to_string(seq()++);
        group = "xsdg" + tag;
        member = "xsdm" + tag;
        outsider = "xsdo" + tag;
        const std::string opts = " -M -N -s /usr/sbin/nologin ";
        if (sh("groupadd " + group) && sh("useradd" + opts + "-G " + group + " " + member) &&
            sh("useradd" + opts + outsider)) {
            if (struct group* g = getgrnam(group.c_str())) gid = g->gr_gid;
            if (struct passwd* pw = getpwnam(member.c_str())) muid = pw->pw_uid;
            if (struct passwd* pw = getpwnam(outsider.c_str())) ouid = pw->pw_uid;
        }
    }
    ~Accounts() {
        sh("userdel " + member);
        sh("userdel " + outsider);
        sh("groupdel " + group);
    }
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;
    bool ready() const { return gid != gid_t(-1) && muid != uid_t(-1) && ouid != uid_t(-1); }
    // Starts body in a child as the member (in the group) or the outsider;
    // the child ends with body's value and dies with this process.
    template <class Body> pid_t spawnas(bool asmember, Body body) const {
        pid_t p = fork();
        if (p == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            gid_t groups[1] = {gid};
            if (setgroups(asmember ? 1 : 0, groups) != 0 || setgid(asmember ? gid : 100) != 0 ||
                setuid(asmember ? muid : ouid) != 0)
                _exit(120);
            _exit(body());
        }
        return p;
    }
    // The same, waited for: body's value, -1 when the child did not end.
    template <class Body> int as(bool asmember, Body body) const {
        pid_t p = spawnas(asmember, body);
        int st = 0;
        if (p < 0 || waitpid(p, &st, 0) != p || !WIFEXITED(st)) return -1;
        return WEXITSTATUS(st);
    }

  private:
    static int& seq() {
        static int n;
        return n;
    }
    static bool sh(const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
};

struct Msg {
    msghd h{};
    std::vector<uint8_t> parm;
    std::string p1, p2;
    int32_t tag1 = 0, tag2 = 0; // first tag word of each part's first buffer
    uint32_t word(int n) const {
        uint32_t w = 0;
        if (parm.size() >= size_t(4 * n + 4)) std::memcpy(&w, parm.data() + 4 * n, 4);
        return w;
    }
};

// Octets of one shared block of a pooled part.
inline constexpr int POOLBLK = 2048;

struct Partner {
    std::string name, path, daemonbox;
    int fd = -1;
    pid_t holder = -1;
    int blk = POOLBLK; // octets of one shared block of a pooled part
    Partner(const std::string& root, const std::string& n) : name(n) {
        path = root + "/mbx/" + n;
        daemonbox = root + "/mbx/kaltra";
        mkfifo(path.c_str(), 0660);
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        int sync[2];
        if (pipe(sync) != 0) return;
        holder = child([&] {
            int l = open(path.c_str(), O_RDWR);
            if (l >= 0 && lockf(l, F_LOCK, 0) == 0) (void)!write(sync[1], "x", 1);
            for (;;)
                pause();
        });
        char c;
        close(sync[1]);
        (void)!read(sync[0], &c, 1);
        close(sync[0]);
    }
    Partner(const Partner&) = delete;
    Partner& operator=(const Partner&) = delete;
    ~Partner() {
        die();
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    void die() {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            holder = -1;
        }
    }
    // Writes one message to the daemon; a first message names its sender.
    // Parts longer than an inline part go into shared blocks meant for the
    // daemon. tag2 is the first tag word of every buffer of the second part,
    // tag1 of the first.
    bool send(int am, uint32_t id1, uint32_t id2, uint16_t ev, const void* parm, int plg,
              const std::string& p1 = "", const std::string& p2 = "", int32_t tag2 = 0,
              int32_t tag1 = 0) const {
        msghd h{};
        h.am = uint8_t(am);
        h.sam = uint8_t(am == 0 ? 3 : 1);
        h.vers = 1;
        h.id1 = id1;
        h.id2 = id2;
        h.evnt = ev;
        h.parmlg = uint16_t(plg);
        h.part1 = h.part2 = -1;
        std::string inl[2];
        const std::string* parts[2] = {&p1, &p2};
        for (int k = 0; k < 2; ++k) {
            const std::string& p = *parts[k];
            int32_t& field = k ? h.part2 : h.part1;
            if (p.empty()) continue;
            if (int(p.size()) <= INLMAX) {
                h.flags |= k ? MHP2INL : MHP1INL;
                field = int32_t(p.size());
                inl[k] = std::string(INLPFX, '\0') + p;
                std::memcpy(inl[k].data(), k ? &tag2 : &tag1, sizeof tag2);
            } else if ((field = pooled(p, k ? tag2 : tag1, blk)) < 0) {
                return false;
            }
        }
        if (id1 == 0) h.namlg = uint16_t(name.size() + 1);
        std::string out(reinterpret_cast<const char*>(&h), sizeof h);
        if (id1 == 0) {
            out += char(name.size());
            out += name;
        }
        out.append(static_cast<const char*>(parm), size_t(plg));
        out += inl[0] + inl[1];
        int d = open(daemonbox.c_str(), O_WRONLY | O_NONBLOCK);
        if (d < 0) return false;
        bool ok = write(d, out.data(), out.size()) == ssize_t(out.size());
        close(d);
        return ok;
    }
    // A chain of shared blocks holding s; the first block's index.
    static int32_t pooled(const std::string& s, int32_t tag = 0, int blk = POOLBLK) {
        int32_t first = -1;
        smbhdr* prev = nullptr;
        for (size_t at = 0; at < s.size(); at += size_t(blk)) {
            int n = int(std::min<size_t>(size_t(blk), s.size() - at));
            int num = 0;
            // Destined for the daemon, the holder of its mailbox's lock.
            char* b = getmemu(1, int(sizeof(smbhdr)) + n, &num, getlockpid(-1));
            if (!b) return -1;
            auto* bh = reinterpret_cast<smbhdr*>(b);
            *bh = smbhdr{n, 0, tag, 0, -1};
            std::memcpy(b + sizeof(smbhdr), s.data() + at, size_t(n));
            if (prev)
                prev->next = num - 1;
            else
                first = num - 1;
            prev = bh;
        }
        return first;
    }
    bool next(Msg& m, int ms = 3000) const {
        m = Msg{};
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, ms) <= 0) return false;
        if (!readn(fd, &m.h, sizeof m.h)) return false;
        std::string name(m.h.namlg, '\0');
        readn(fd, name.data(), name.size());
        m.parm.resize(m.h.parmlg);
        readn(fd, m.parm.data(), m.parm.size());
        m.p1 = part(m.h.flags & MHP1INL, m.h.part1, &m.tag1);
        m.p2 = part(m.h.flags & MHP2INL, m.h.part2, &m.tag2);
        return true;
    }
    // The next message of code ev, skipping others (reports, as a rule).
    bool expect(Msg& m, uint16_t ev, int ms = 5000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (next(m, 200) && m.h.evnt == ev) return true;
        return false;
    }
    bool quiet(int ms = 300) const {
        pollfd pf{fd, POLLIN, 0};
        return poll(&pf, 1, ms) == 0;
    }
    std::string part(bool inl, int32_t v, int32_t* tag = nullptr) const {
        return ositest::readpart(fd, inl, v, holder, tag);
    }
};

// A message header as a partner writes it, before names, parameters and
// parts are added.
inline msghd header(int am, uint32_t id1, uint32_t id2, uint16_t ev) {
    msghd h{};
    h.am = uint8_t(am);
    h.sam = 1;
    h.vers = 1;
    h.id1 = id1;
    h.id2 = id2;
    h.evnt = ev;
    h.part1 = h.part2 = -1;
    return h;
}

// A report record carrying this integer item: code, length, big-endian value.
inline bool carries(const std::string& rec, int item, int32_t v) {
    int n = 1;
    while (n < 4 && !(v >= -(int64_t(1) << (8 * n - 1)) && v < (int64_t(1) << (8 * n - 1))))
        ++n;
    std::string pat = {char(item >> 8), char(item & 0xff), char(n)};
    for (int i = n - 1; i >= 0; --i)
        pat += char(uint32_t(v) >> (8 * i));
    return rec.find(pat) != std::string::npos;
}

// The text items of a report record, joined.
inline std::string texts(const std::string& rec) {
    std::string t;
    for (size_t i = BMRHDRL; i < rec.size();) {
        auto b = uint8_t(rec[i]);
        if (b == BMREND) break;
        if (b == BMRBREAK) {
            ++i;
            continue;
        }
        if (i + 3 > rec.size()) break;
        size_t n = uint8_t(rec[i + 2]);
        // A text item's octets end with its terminator.
        if ((b << 8 | uint8_t(rec[i + 1])) == ITEXT) t += rec.substr(i + 3, n).c_str();
        i += 3 + n;
    }
    return t;
}

// Open descriptors of process p.
inline int fdsof(pid_t p) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(p) + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Makes the mailbox directory of root and its SysV keys. Keys come from the
// directory's inode: it is made again until no other root's pool holds them.
inline void freshkeys(const std::string& root, key_t keys[2]) {
    for (int i = 0; i < 50; ++i) {
        fs::create_directories(root + "/mbx");
        keys[0] = ftok((root + "/mbx").c_str(), 1);
        keys[1] = ftok((root + "/mbx").c_str(), 2);
        if (shmget(keys[0], 0, 0) < 0 && semget(keys[1], 0, 0) < 0) break;
        fs::rename(root + "/mbx", root + "/mbx" + std::to_string(i));
    }
}

// The installation root of one test, its daemon and what the daemon says,
// all removed when the test ends, also when it fails: the daemon and the
// partners' lock holders die with the test program.
class Installation : public ::testing::Test {
  protected:
    // Makes the root from a mkdtemp template and points the environment
    // at it.
    void makeroot(const char* tmpl) {
        std::string t = tmpl;
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        root = dir + "/r";
        fs::create_directories(root + "/conf");
        fs::create_directories(dir + "/etc/opt/HLVDconn/ftam");
        fs::create_directories(dir + "/etc/HLVDconn/stknet");
        fs::create_directories(dir + "/tmp");
        freshkeys(root, keys);
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", dir.c_str(), 1);
        out = dir + "/out";
    }
    // Gives the installation to the accounts' group: the member may use
    // it, the outsider may only pass through the directories above it.
    void share(const Accounts& a) {
        ASSERT_TRUE(a.ready()) << "useradd/groupadd";
        chmod(dir.c_str(), 0755);
        chmod(root.c_str(), 0755);
        ASSERT_EQ(chown((root + "/mbx").c_str(), 0, a.gid), 0);
        ASSERT_EQ(chmod((root + "/mbx").c_str(), 0770), 0);
    }
    // Starts the daemon with its output in out; prep runs in the child
    // before the program.
    void spawn(const char* prog, void (*prep)() = nullptr) {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            if (prep) prep();
            execl(prog, prog, nullptr);
            _exit(127);
        }
    }
    // Starts the real daemon on the built-in transport and attaches to the
    // pool it made.
    // A loopback port free at the moment of asking.
    static int anyport() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        int p = 0;
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) == 0)
            p = ntohs(a.sin_port);
        if (s >= 0) close(s);
        return p;
    }
    void startdaemon() {
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n";
        spawn(XSTACKD_PATH, [] {
            setenv("OSI_BUILTIN_RFC1006", "1", 1);
            unsetenv("DIR_KALTRA_CORE");
            // A port of its own, so that daemons of tests running side by
            // side never contend for the transport's default one.
            if (!getenv("OSI_RFC1006_PORT"))
                setenv("OSI_RFC1006_PORT", std::to_string(anyport()).c_str(), 1);
        });
        ASSERT_TRUE(await("Process xstackd started\n")) << get(out);
        int st = 0;
        key_get();
        ASSERT_GE(user_shm(1, 1, &st), 0);
    }
    // Starts the daemon's core with loop-back entities (xstackd_loop) over
    // a pool of its own.
    void startloop() {
        key_get();
        shmconf c{1, 4 * 1024 * 1024};
        ASSERT_EQ(shm_init(key_tab[0], &c), 0);
        spawn(XSTACKD_LOOP);
        ASSERT_TRUE(await("start: ")) << get(out);
    }
    // Shared blocks in use.
    static int shmused() {
        int nfree = 0, maxfree = 0, minfree = 0, nblk = 0, freew = 0, ctrl = 0;
        shm_monitor(1, &nfree, &maxfree, &minfree, &nblk, &freew, &ctrl);
        return nblk - nfree;
    }
    // The counts the loop-back daemon printed at "start" or "stop".
    std::string loopcounts(const std::string& when) const {
        std::smatch m;
        std::string o = get(out);
        std::regex re(when + ": (intcb=.*)\n");
        return std::regex_search(o, m, re) ? m[1].str() : "none";
    }
    void TearDown() override {
        pid_t none = -1;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Our own attachment goes before the segment does.
        if (shmloc.attached && key_tab[0] == keys[0]) shm_end(keys[0]);
        ositest::endroot(none, keys, dir);
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool await(const std::string& text) const {
        for (int i = 0; i < 2000; ++i) {
            if (get(out).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Status of the daemon once it ended within 20 s, else -1.
    int finish() {
        for (int i = 0; i < 2000; ++i) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    Msg reg(const Partner& p, uint32_t word, uint32_t opt, int max, int sap,
            const std::string& addr = "") const {
        int32_t q[5] = {int32_t(opt), max, sap, 0, 28};
        EXPECT_TRUE(p.send(1, 0, word, 0xEF00, q, sizeof q, addr));
        Msg m;
        EXPECT_TRUE(p.next(m)) << p.name;
        return m;
    }
    uint32_t open(const Partner& p, uint32_t word, uint16_t flags, uint16_t mask) const {
        uint8_t parm[8] = {};
        std::memcpy(parm + 4, &flags, 2);
        std::memcpy(parm + 6, &mask, 2);
        EXPECT_TRUE(p.send(0, 0, word, 0xEF10, parm, sizeof parm));
        Msg m;
        EXPECT_TRUE(p.expect(m, 0xFF11)) << p.name;
        EXPECT_EQ(m.h.id1, word);
        return m.h.id2;
    }
    static void line(const Partner& p, uint32_t id, uint32_t word, const std::string& s) {
        EXPECT_TRUE(p.send(0, id, word, 0xEF15, s.data(), int(s.size())));
    }
    // Binary records that reach p within ms, each record's octets.
    static std::vector<std::string> records(const Partner& p, int ms = 1500) {
        std::vector<std::string> r;
        Msg m;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (p.next(m, 100) && m.h.evnt == 0xFF1D) r.push_back(m.p1);
        return r;
    }
    static bool any(const std::vector<std::string>& rs, int cls, int code, int item, int32_t v) {
        return std::any_of(rs.begin(), rs.end(), [&](const std::string& r) {
            return r.size() > 8 && (uint8_t(r[5]) & 0x3f) == cls && uint8_t(r[6]) == code &&
                   carries(r, item, v);
        });
    }

    std::string dir, root, out;
    key_t keys[2]{};
    pid_t pid = -1;
};

} // namespace partners
