// The loop-back daemon of the benchmarks (tests/system/loopd) and two
// partners that send 4 KiB P-DATA through it, or directly to each other.
#pragma once

#include "bench/ratio.h"

#include "gen/osibuf.h"
#include "shm/shmpool.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pktloop {

constexpr int SIZE = 4096;
constexpr uint16_t PDATA = 0x2202, PDATAIND = 0x1202;
inline std::string root;
inline pid_t daemonpid = -1;
inline bool inchild;

inline void cleanup() {
    if (daemonpid > 0) {
        kill(daemonpid, SIGTERM);
        waitpid(daemonpid, nullptr, 0);
        daemonpid = -1;
    }
    shm_end(key_tab[0]);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

[[noreturn]] inline void fail(const char* what) {
    fprintf(stderr, "bench: %s: error 0x%x reason 0x%x\n", what, unsigned(mbxerrno.code),
            unsigned(mbxerrno.reason));
    if (!inchild) cleanup();
    _exit(1);
}

struct Name {
    uint8_t b[NAMEAREA];
    explicit Name(const char* s) {
        b[0] = uint8_t(strlen(s));
        memcpy(b + 1, s, b[0]);
    }
};

// Runs the loop-back daemon in a fresh root, with its interface trace as
// itf asks (LOOPD_ITF, see tests/system/loopd); a daemon already running
// with the same setting is kept.
inline void loopd(const char* itf = "") {
    static std::string running;
    static bool registered = false;
    if (daemonpid > 0 && running == itf) return;
    if (daemonpid > 0) cleanup();
    daemonpid = -1;
    running = itf;
    if (!registered) atexit(cleanup);
    registered = true;
    char tmpl[] = "/tmp/osiloopXXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/mbx").c_str(), 0770);
    setenv("OSIROOT", root.c_str(), 1);
    setenv("OSISYSROOT", root.c_str(), 1);
    key_get();
    shmconf c{1, 16 * 1024 * 1024};
    if (shm_init(key_tab[0], &c) != 0 || p_mbx_init(0) != 0) abort();
    daemonpid = fork();
    if (daemonpid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("LOOPD_ITF", itf, 1);
        execl(PKT_ROUTED, PKT_ROUTED, nullptr);
        _exit(127);
    }
    std::string box = root + "/mbx/kaltra";
    struct stat st {};
    for (int i = 0; i < 5000 && stat(box.c_str(), &st) != 0; ++i)
        usleep(1000);
    if (!S_ISFIFO(st.st_mode)) fail("daemon");
}

inline void send(mbxhdl* h, const uint8_t* own, uint32_t id1, uint32_t id2, uint16_t ev, int parmlg,
                 const void* parm, usrbuf* p2) {
    for (long tries = 0; stmbuw(1, own, h, id1, id2, ev, parmlg, parm, nullptr, p2) != 0; ++tries) {
        if ((mbxerrno.code != MBXESHM && mbxerrno.reason != EAGAIN) || tries > 10000000)
            fail("send");
        sched_yield();
    }
}

struct In {
    uint16_t ev = 0;
    uint32_t id1 = 0, id2 = 0;
    int len = 0; // of the second part
};

inline In receive(mbxhdl* h) {
    In m;
    static usrbuf* d1 = nullptr;
    static usrbuf* d2 = nullptr;
    if (!d1) {
        d1 = p_getusrbuf(0);
        d2 = p_getusrbuf(0);
    }
    d1->kind = d2->kind = UBKBUF;
    d1->data = d2->data = nullptr;
    uint8_t parm[128];
    int parmlg = 0;
    if (stmbur(nullptr, nullptr, h, &m.id1, &m.id2, &m.ev, &parmlg, parm, sizeof parm, &d1, &d2,
               0) != 0)
        fail("receive");
    for (usrbuf* d : {d1, d2}) {
        auto* b = static_cast<bcb*>(d->data);
        if (d == d2 && b) m.len = b->bufulg;
        d->data = nullptr;
        osirelb(&b);
    }
    pkt_mem(0);
    return m;
}

// Registers the mailbox named own on a SAP; the registration identifier.
inline uint32_t reg(mbxhdl* daemon, mbxhdl* mine, const Name& own, uint32_t word, int max,
                    int sap) {
    int32_t q[5] = {0x31, max, sap, 0, 28};
    send(daemon, own.b, 0, word, 0xEF00, sizeof q, q, nullptr);
    In m = receive(mine);
    if (m.ev != 0xFF01) fail("registration");
    return m.id2;
}

// The sender keeps at most 2 * WINDOW messages unread by the receiver, as a
// transport window would: the daemon ends the links of a partner that lets
// its backlog grow without bound.
inline constexpr int WINDOW = 64;

// Ends a registration, so that the next run's listener gets the
// associations.
inline void cancel(mbxhdl* daemon, const Name& own, uint32_t id, uint32_t word) {
    int32_t none[5] = {};
    send(daemon, own.b, id, word, 0xEF02, sizeof none, none, nullptr);
}

// The receiving partner: counts P-DATA, opens the window again after every
// WINDOW of them, and acknowledges the one-octet marker that ends a batch.
// Through the daemon it registers as a listener and accepts the association
// first.
[[noreturn]] inline void receiver(bool routed, int ack, int win, const std::string& name) {
    inchild = true;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    p_mbx_init(0);
    Name me(name.c_str()), dn("kaltra");
    mbxhdl h{}, d{};
    if (stmbor(me.b, &h) != 0) _exit(1);
    uint32_t gr = 0;
    if (routed) {
        if (stmbow(dn.b, &d) != 0) _exit(1);
        gr = reg(&d, &h, me, 0x20, 1, 64);
    }
    if (write(ack, "r", 1) != 1) _exit(1);
    int got = 0;
    for (;;) {
        In m = receive(&h);
        if (m.ev == 0x1100) send(&d, me.b, m.id2, 0x77, 0x2201, 0, nullptr, nullptr);
        bool data = m.ev == PDATAIND || m.ev == PDATA;
        if (data && m.len == SIZE && ++got % WINDOW == 0 && write(win, "w", 1) != 1) _exit(1);
        if (data && m.len == 1 && write(ack, "s", 1) != 1) _exit(1);
        if (m.ev == 2) break;
    }
    if (routed) cancel(&d, me, gr, 0x20);
    stmbdl(me.b, &h);
    _exit(0);
}

// 4 KiB P-DATA from one partner to the other, through the daemon when
// routed, else directly between their mailboxes.
inline void run(benchmark::State& st, bool routed) {
    // Each run has partners of its own: a name is not used again while the
    // daemon may still hold the registration of its earlier holder.
    static int runs = 0;
    std::string n = std::to_string(++runs);
    std::string rname = (routed ? "rspB" : "rawB") + n, iname = (routed ? "iniA" : "rawA") + n;
    int ack[2], win[2];
    if (pipe(ack) != 0 || pipe(win) != 0) fail("bench");
    pid_t child = fork();
    if (child == 0) receiver(routed, ack[1], win[1], rname);
    char c;
    if (read(ack[0], &c, 1) != 1) fail("bench");
    Name me(iname.c_str()), to(routed ? "kaltra" : rname.c_str());
    mbxhdl mine{}, out{};
    if (stmbor(me.b, &mine) != 0 || stmbow(to.b, &out) != 0) fail("bench");
    uint32_t id = 1, gi = 0;
    if (routed) {
        gi = reg(&out, &mine, me, 0x10, 0, 63);
        send(&out, me.b, gi, 9, 0x2100, 0, nullptr, nullptr);
        In m = receive(&mine);
        if (m.ev != 0x1201) fail("association");
        id = m.id2;
    }
    static std::vector<char> data(SIZE, 'x');
    usrbuf* rec = p_getusrbuf(0);
    rec->kind = 0;
    rec->data = data.data();
    rec->length = SIZE;
    usrbuf* mark = p_getusrbuf(0);
    mark->kind = 0;
    mark->data = data.data();
    mark->length = 1;
    int credit = 2 * WINDOW;
    for (auto _ : st) {
        if (credit == 0) {
            if (read(win[0], &c, 1) != 1) fail("bench");
            credit = WINDOW;
        }
        send(&out, me.b, id, 9, PDATA, 0, nullptr, rec);
        --credit;
    }
    send(&out, me.b, id, 9, PDATA, 0, nullptr, mark);
    if (read(ack[0], &c, 1) != 1) fail("bench");
    if (routed) {
        send(&out, me.b, id, 9, 0x2403, 0, nullptr, nullptr);
        Name b(rname.c_str());
        mbxhdl direct{};
        if (stmbow(b.b, &direct) == 0) {
            send(&direct, me.b, 1, 1, 2, 0, nullptr, nullptr);
            stmbcl(&direct);
        }
    } else {
        send(&out, me.b, 1, 1, 2, 0, nullptr, nullptr);
    }
    waitpid(child, nullptr, 0);
    if (routed) cancel(&out, me, gi, 0x10);
    stmbcl(&out);
    stmbdl(me.b, &mine);
    rec->data = mark->data = nullptr;
    p_relusrbuf(rec);
    p_relusrbuf(mark);
    for (int fd : {ack[0], ack[1], win[0], win[1]})
        close(fd);
    st.SetBytesProcessed(int64_t(st.iterations()) * SIZE);
    st.SetItemsProcessed(int64_t(st.iterations()));
}

} // namespace pktloop
