// The real stack daemon with partner processes: registrations on its user
// SAPs, administration sessions that receive its reports, the partner
// watch, and the stop by statement. Partners speak the mailbox message
// format directly: each one's FIFO is read here while a child process holds
// its lock, so that killing the child is the partner's death.
#include "shm/shmpool.h"
#include "usr/usrmsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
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

namespace fs = std::filesystem;

namespace {

bool readn(int fd, void* dst, size_t n, int ms = 3000) {
    auto* p = static_cast<uint8_t*>(dst);
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, ms) <= 0) return false;
    }
    return true;
}

struct Msg {
    msghd h{};
    std::vector<uint8_t> parm;
    std::string p1, p2;
    uint32_t word(int n) const {
        uint32_t w = 0;
        if (parm.size() >= size_t(4 * n + 4)) std::memcpy(&w, parm.data() + 4 * n, 4);
        return w;
    }
};

struct Partner {
    std::string name, path, daemonbox;
    int fd = -1;
    pid_t holder = -1;
    Partner(const std::string& root, const std::string& n) : name(n) {
        path = root + "/mbx/" + n;
        daemonbox = root + "/mbx/kaltra";
        mkfifo(path.c_str(), 0660);
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        int sync[2];
        if (pipe(sync) != 0) return;
        pid_t parent = getpid();
        holder = fork();
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            int l = open(path.c_str(), O_RDWR);
            if (l >= 0 && lockf(l, F_LOCK, 0) == 0) (void)!write(sync[1], "x", 1);
            for (;;)
                pause();
        }
        char c;
        close(sync[1]);
        (void)!read(sync[0], &c, 1);
        close(sync[0]);
    }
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
    bool send(int am, uint32_t id1, uint32_t id2, uint16_t ev, const void* parm, int plg,
              const std::string& p1 = "") const {
        msghd h{};
        h.am = uint8_t(am);
        h.sam = uint8_t(am == 0 ? 3 : 1);
        h.vers = 1;
        h.id1 = id1;
        h.id2 = id2;
        h.evnt = ev;
        h.parmlg = uint16_t(plg);
        h.part1 = h.part2 = -1;
        std::string out;
        if (!p1.empty()) {
            h.flags = MHP1INL;
            h.part1 = int32_t(p1.size());
        }
        if (id1 == 0) h.namlg = uint16_t(name.size() + 1);
        out.append(reinterpret_cast<const char*>(&h), sizeof h);
        if (id1 == 0) {
            out += char(name.size());
            out += name;
        }
        out.append(static_cast<const char*>(parm), size_t(plg));
        if (!p1.empty()) {
            out.append(INLPFX, '\0');
            out += p1;
        }
        int d = open(daemonbox.c_str(), O_WRONLY | O_NONBLOCK);
        if (d < 0) return false;
        bool ok = write(d, out.data(), out.size()) == ssize_t(out.size());
        close(d);
        return ok;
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
        m.p1 = part(m.h.flags & MHP1INL, m.h.part1);
        m.p2 = part(m.h.flags & MHP2INL, m.h.part2);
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
    std::string part(bool inl, int32_t v) const {
        std::string s;
        if (inl) {
            uint8_t pfx[INLPFX];
            readn(fd, pfx, sizeof pfx);
            s.resize(size_t(v));
            readn(fd, s.data(), s.size());
            return s;
        }
        for (int32_t idx = v; idx >= 0;) {
            char* blk = u_part(1, idx + 1);
            if (!blk) break;
            auto* bh = reinterpret_cast<smbhdr*>(blk);
            s.append(blk + sizeof(smbhdr) + bh->off, size_t(bh->len));
            int32_t nx = bh->next;
            relmemu(1, idx + 1);
            idx = nx;
        }
        return s;
    }
};

// A report record carrying this integer item: code, length, big-endian value.
bool carries(const std::string& rec, int item, int32_t v) {
    int n = 1;
    while (n < 4 && !(v >= -(int64_t(1) << (8 * n - 1)) && v < (int64_t(1) << (8 * n - 1))))
        ++n;
    std::string pat = {char(item >> 8), char(item & 0xff), char(n)};
    for (int i = n - 1; i >= 0; --i)
        pat += char(uint32_t(v) >> (8 * i));
    return rec.find(pat) != std::string::npos;
}

class Partners : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/xsdpart.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        root = dir + "/r";
        fs::create_directories(root + "/conf");
        fs::create_directories(dir + "/etc/opt/HLVDconn/ftam");
        fs::create_directories(dir + "/etc/HLVDconn/stknet");
        fs::create_directories(dir + "/tmp");
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n";
        // Keys come from the mailbox directory's inode: make it again until
        // no other root's pool holds them.
        for (int i = 0; i < 50; ++i) {
            fs::create_directories(root + "/mbx");
            keys[0] = ftok((root + "/mbx").c_str(), 1);
            keys[1] = ftok((root + "/mbx").c_str(), 2);
            if (shmget(keys[0], 0, 0) < 0 && semget(keys[1], 0, 0) < 0) break;
            fs::rename(root + "/mbx", root + "/mbx" + std::to_string(i));
        }
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", dir.c_str(), 1);
        out = dir + "/out";
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            setenv("OSI_BUILTIN_RFC1006", "1", 1);
            unsetenv("DIR_KALTRA_CORE");
            execl(XSTACKD_PATH, XSTACKD_PATH, nullptr);
            _exit(127);
        }
        ASSERT_TRUE(await("Process xstackd started\n")) << get(out);
        int st = 0;
        key_get();
        ASSERT_GE(user_shm(1, 1, &st), 0);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (int id = shmget(keys[0], 0, 0); id >= 0) shmctl(id, IPC_RMID, nullptr);
        if (int id = semget(keys[1], 0, 0); id >= 0) semctl(id, 0, IPC_RMID);
        std::error_code ec;
        fs::remove_all(dir, ec);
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

TEST_F(Partners, RegistrationsSessionsWatchAndStop) {
    Partner op(root, "op"), quiet(root, "quiet"), ini(root, "ini"), rsp(root, "rsp");
    uint32_t so = open(op, 0x51, 0, 0);
    uint32_t sq = open(quiet, 0x52, 0, 0x0004); // no unsolicited class 2
    ASSERT_TRUE(so && sq);

    // Accepted: the identifier, the SAP index and its address.
    Msg m = reg(ini, 0x10, 0x31, 0, -1);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    EXPECT_EQ(m.h.id1, 0x10u);
    EXPECT_NE(m.h.id2 >> 16, 0u);
    EXPECT_EQ(m.word(0), 63u);
    // The selectors of SAP 63's map chain, its own first.
    EXPECT_EQ(m.p1.substr(0, 5), "\x04"
                                 "ftam");
    EXPECT_GT(m.p1.size(), 5u);
    uint32_t gi = m.h.id2;

    // The responder's SAP, not shared: a second one is refused with two zero
    // words, and the reason reaches the session whose mask lets class 2 in.
    ASSERT_EQ(reg(rsp, 0x20, 0x30, 1, 64).h.evnt, 0xFF01);
    Partner late(root, "late");
    m = reg(late, 0x21, 0x30, 1, 64);
    EXPECT_EQ(m.h.evnt, 0xFF03);
    EXPECT_EQ(m.parm, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(m.h.id1, 0x21u);
    EXPECT_TRUE(any(records(op), 2, 15, 33040, 1));
    EXPECT_FALSE(any(records(quiet, 300), 2, 15, 33040, 1));

    // A sender whose mailbox has no reader gets nothing.
    mkfifo((root + "/mbx/ghost").c_str(), 0660);
    int ghost = ::open((root + "/mbx/ghost").c_str(), O_RDWR | O_NONBLOCK);
    int32_t q[5] = {0x31, 0, -1, 0, 28};
    Partner ask(root, "ask");
    ask.name = "ghost";
    ASSERT_TRUE(ask.send(1, 0, 1, 0xEF00, q, sizeof q));
    EXPECT_TRUE(any(records(op), 2, 15, 33040, 7));
    pollfd pf{ghost, POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 100), 0);
    close(ghost);

    // Change of owner with a bad process id; new maximum for a stranger.
    int32_t own[5] = {0, 1, -2, 0, 0};
    ini.send(1, gi, 0x10, 0xEFE0, own, sizeof own);
    int32_t mx[5] = {0, 2, 0, 0, 0};
    ini.send(1, gi ^ 0x10000, 0x10, 0xEF04, mx, sizeof mx);
    auto rs = records(op);
    EXPECT_TRUE(any(rs, 2, 15, 33040, 100));
    EXPECT_TRUE(any(rs, 2, 15, 33040, 3));

    // Show Sap as a text line: answered with binary records of SAP 64.
    line(op, so, 0x51, "Show Sap 64");
    rs = records(op);
    EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const std::string& r) {
        return carries(r, 33032, 64) && r.find("\x03"
                                               "ftr") != std::string::npos;
    }));

    // The listener and the quiet partner die; the watch pass that runs
    // before a SAP is mounted cancels the one and closes the other.
    rsp.die();
    quiet.die();
    Partner mnt(root, "mnt");
    reg(mnt, 0x30, 0x231, 1, 62, std::string("\x03xyz", 4));
    EXPECT_TRUE(quiet.expect(m, 0xFF14)) << "session of the dead partner closed";
    m = reg(late, 0x22, 0x30, 1, 64);
    EXPECT_EQ(m.h.evnt, 0xFF01) << "the dead listener's registration is gone";

    // Stop: the daemon tells its partners and ends.
    line(op, so, 0x51, "Stop");
    EXPECT_TRUE(op.expect(m, 0xFF13));
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(root + "/mbx/kaltra"));
}

} // namespace
