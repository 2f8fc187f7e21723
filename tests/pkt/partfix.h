// A daemon kernel with loop-back entities in place of session and
// presentation, and user mailboxes of partner processes: a FIFO that the
// test reads, whose lock a child process holds (killing the child is the
// partner's death).
#pragma once

#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "pkt/pktam.h"
#include "pkt/pktreg.h"
#include "pkt/pktrte.h"
#include "pku/pkumbx.h"
#include "tests/common/rawmbx.h"
#include "tests/shm/shmfix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace partfix {

inline constexpr int SAPINI = 63; // the initiators' SAP
inline constexpr int SAPRSP = 64; // the responders' SAP

// Every report flushed, raw.
inline std::vector<std::vector<uint8_t>> reps;
inline void capture(uint8_t* msg, int len) {
    reps.emplace_back(msg, msg + len);
}
// A report of this class and code; with an item, one that carries it with
// this integer value (items: code, length, big-endian value).
inline bool reported(int cls, int code, int item = -1, int32_t value = 0) {
    std::vector<uint8_t> pat;
    if (item >= 0) {
        int n = 1;
        while (n < 4 &&
               !(value >= -(int64_t(1) << (8 * n - 1)) && value < (int64_t(1) << (8 * n - 1))))
            ++n;
        pat = {uint8_t(item >> 8), uint8_t(item), uint8_t(n)};
        for (int i = n - 1; i >= 0; --i)
            pat.push_back(uint8_t(uint32_t(value) >> (8 * i)));
    }
    for (auto& m : reps) {
        if (m.size() < BMRHDRL || (m[BMRCLASS] & 0x3f) != cls || m[BMRCODE] != code) continue;
        if (pat.empty() || std::search(m.begin(), m.end(), pat.begin(), pat.end()) != m.end())
            return true;
    }
    return false;
}

// Loop-back presentation: a connection on any user SAP comes up on the
// responders' SAP; after that each primitive goes to the paired channel.
inline std::map<Channel*, Channel*> peer;
inline void loopev() {
    intcb* i = GIP;
    Channel* k = GCP;
    if (!k || !(i->intevnt & EVDOWN)) return;
    uint16_t up = uint16_t((i->intevnt & ~EVDOWN) | EVUP);
    Channel* b = nullptr;
    if (i->intevnt & EVCONN) {
        if (xtstsap(0, 1, SAPRSP, 0) != 0) return;
        b = getchcb(1, SAPRSP);
        attach(nullptr, b);
        peer[k] = b;
        peer[b] = k;
    } else {
        auto it = peer.find(k);
        if (it == peer.end()) return;
        b = it->second;
    }
    if (!(i->intevnt & (EVDATA | EVCONN))) {
        peer.erase(k);
        peer.erase(b);
    }
    i->intevnt = up;
    osixfer(i, b);
    GIP = nullptr;
}
inline int loopspec(int code, void*) {
    return code;
}

struct Msg {
    msghd h{};
    std::string name;
    std::vector<uint8_t> parm;
    std::string p1, p2;
    uint32_t word(int n) const {
        uint32_t w = 0;
        if (parm.size() >= size_t(4 * n + 4)) std::memcpy(&w, parm.data() + 4 * n, 4);
        return w;
    }
};

using ositest::readn;

inline std::string part(int fd, bool inl, int32_t v, pid_t holder = 0) {
    return ositest::readpart(fd, inl, v, holder);
}

// One user mailbox, read by the test, its lock held by a child.
struct Partner {
    std::string name, path;
    int fd = -1;
    pid_t holder = -1;
    Partner(const std::string& root, const std::string& n, mode_t mode = 0660) : name(n) {
        path = root + "/mbx/" + n;
        mkfifo(path.c_str(), mode);
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        int sync[2];
        if (pipe(sync) != 0) return;
        holder = fork();
        if (holder == 0) {
            // Gone with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() == 1) _exit(0);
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
    mbxname rec() const {
        mbxname n{};
        n.name[0] = uint8_t(name.size());
        std::memcpy(n.name + 1, name.data(), name.size());
        n.vers = 1;
        return n;
    }
    // The next message in the mailbox, or false after ms.
    bool next(Msg& m, int ms = 500) const {
        m = Msg{};
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, ms) <= 0) return false;
        if (!readn(fd, &m.h, sizeof m.h)) return false;
        m.name.resize(m.h.namlg);
        readn(fd, m.name.data(), m.name.size());
        m.parm.resize(m.h.parmlg);
        readn(fd, m.parm.data(), m.parm.size());
        m.p1 = part(fd, m.h.flags & MHP1INL, m.h.part1, holder);
        m.p2 = part(fd, m.h.flags & MHP2INL, m.h.part2, holder);
        return true;
    }
    bool quiet() const {
        pollfd pf{fd, POLLIN, 0};
        return poll(&pf, 1, 50) == 0;
    }
};

inline bcb* buf(const std::string& s) {
    bcb* b = nullptr;
    if (s.empty() || nosigetb(&b, int32_t(s.size()), 0) != 0) return nullptr;
    osiwrb(b, s.data(), int32_t(s.size()));
    return b;
}

struct Kernel : ::testing::Test {
    std::unique_ptr<ShmRoot> root;
    rcvmsg rec{};
    bool named = false;
    uint8_t bmr[4096];
    void SetUp() override {
        root = std::make_unique<ShmRoot>(512 * 1024);
        ASSERT_TRUE(root->ok);
        ASSERT_EQ(user_shm(1, SHMFMT1, &pkushmv), shmloc.semid);
        osireset();
        reps.clear();
        peer.clear();
        bmrbuf = bmr;
        bmrblg = sizeof bmr;
        bmrout = capture;
        // Each start halves the pools' quanta; the pools stay.
        GCBM.alce = 100;
        GCBM.alde = 200;
        pkuwrmax = 0;
        confkaltra(entfns{}, entfns{loopev, nullptr, nullptr, loopspec});
        osiinit(nullptr);
        signal(SIGPIPE, SIG_IGN);
        pkulvl = 0;
        pkulook = nullptr;
        osilog = mbxname{};
        osilog.name[0] = 6;
        std::memcpy(osilog.name + 1, "kaltra", 6);
        ASSERT_EQ(ptmbor(osilog.name, &osi_loc), 0);
        HalvardSapCount = 0;
        pkt_partreset();
        hi_am[1] = to_user;
        GAM = 1;
        GLP = GCB.clecbih;
        GDCP = GLP->lecbcdp;
    }
    void TearDown() override {
        pkt_partreset();
        pt_mb_dl(osilog.name, &osi_loc);
        pkt_mem();
        osireset();
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
        pkuwrmax = 4;
        root.reset();
    }
    // A message from partner p as the daemon's reader hands it over.
    void send(const Partner& p, uint32_t id1, uint32_t id2, uint16_t ev, const void* parm, int plg,
              bcb* p1 = nullptr, bcb* p2 = nullptr) {
        rec = rcvmsg{};
        rec.from = p.rec();
        if (id1 && !named) rec.from.name[0] = 0; // as a rule only a first message names its sender
        rec.hdl = osi_loc;
        rec.id1 = id1;
        rec.id2 = id2;
        rec.am = rec.sam = 1;
        rec.parmlg = uint16_t(plg);
        intcb* i = osigetint();
        i->intevnt = ev;
        i->intlength = uint8_t(plg > INTPARMLG ? INTPARMLG : plg);
        if (plg) std::memcpy(i->intparm, parm, size_t(i->intlength));
        i->intbf1p = p1;
        i->intbf2p = p2;
        rec.icb = i;
        GAM = 1;
        GLP = GCB.clecbih;
        GDCP = GLP->lecbcdp;
        std_pkt_in(&rec);
        run();
    }
    // The dispatch phase of a dispatcher pass, as the daemon runs it: the
    // blocks that leave the stack go back to their pools there.
    static void run() { pkt_dispatch(); }
    // Registers p and answers the 0xFF01 (or 0xFF03) it got.
    Msg reg(const Partner& p, uint32_t word, uint32_t opt, int max, int sap, int serv = 28,
            bcb* addr = nullptr) {
        regrq q{opt, max, sap, 0, serv};
        send(p, 0, word, EVREGRQ, &q, sizeof q, addr);
        Msg m;
        EXPECT_TRUE(p.next(m)) << p.name;
        return m;
    }
    static pktreg* regs(int sap) { return static_cast<pktreg*>(saptable[sap]->sappkt[1].regfirst); }
    static int nregs(int sap) {
        int n = 0;
        for (pktreg* g = regs(sap); g; g = g->next)
            ++n;
        return n;
    }
};

} // namespace partfix
