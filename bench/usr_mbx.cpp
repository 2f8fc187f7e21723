// Mailboxes against raw FIFOs carrying the same bytes: 64 KiB messages
// through the shared pool, and the round trip of a small message.
#include "bench/ratio.h"

#include "gen/osibuf.h"
#include "shm/shmpool.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Both ends of the two 64 KiB benchmarks size their areas by this, so a reader's area holds
// exactly one message.
constexpr int BIG = 64 * 1024;
constexpr uint16_t EVSYNC = 1, EVSTOP = 2, EVDATA = 0x2202;
// Filled by setup before any fork, so children inherit the same path.
std::string root;
bool inchild; // a child leaves the installation to its parent

// Runs from atexit or from fail. The error_code overload keeps remove_all from throwing while the
// process is ending.
void cleanup() {
    shm_end(key_tab[0]);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Each benchmark function calls this first. The first call does the work and later ones return at
// once, so all runs share one pool and one directory.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/osibenchXXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/mbx").c_str(), 0770);
    // Both variables are set before key_get and the init calls, and forked children inherit them.
    setenv("OSIROOT", root.c_str(), 1);
    setenv("OSISYSROOT", root.c_str(), 1);
    key_get();
    shmconf c{1, 16 * 1024 * 1024};
    if (shm_init(key_tab[0], &c) != 0 || p_mbx_init(0) != 0) abort();
    atexit(cleanup);
}

// A counted name: one length octet, then the characters without a closing NUL. "bigrd" gives 5 and
// five letters. The text must fit in NAMEAREA - 1 octets.
struct Name {
    uint8_t b[NAMEAREA];
    explicit Name(const char* s) {
        b[0] = uint8_t(strlen(s));
        memcpy(b + 1, s, b[0]);
    }
};

// Ends the program, leaving nothing of the private installation behind.
[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "bench: %s: error 0x%x reason 0x%x\n", what, unsigned(mbxerrno.code),
            unsigned(mbxerrno.reason));
    // _exit skips the atexit handlers, so cleanup is called by hand. A child must not do it, since
    // it would remove the directory its parent still uses.
    if (!inchild) cleanup();
    _exit(1);
}

// The defaults let a bare event such as EVSTOP go out with neither parameters nor a buffer.
void send(mbxhdl* h, uint16_t ev, usrbuf* p1, int parmlg = 0, const void* parm = nullptr) {
    static Name me("bench");
    for (long tries = 0; stmbuw(1, me.b, h, 1, 2, ev, parmlg, parm, p1, nullptr) != 0; tries++) {
        // A full pool or FIFO: wait for the reader, within reason.
        if ((mbxerrno.code != MBXESHM && mbxerrno.reason != EAGAIN) || tries > 10000000)
            fail("send");
        // Gives up the processor so that the reader can drain the mailbox even when both processes
        // share one CPU.
        sched_yield();
    }
}

// Callers that pass parm must give at least 128 octets, the size handed to stmbur.
uint16_t receive(mbxhdl* h, usrbuf** d1, uint8_t* parm = nullptr) {
    uint16_t ev = 0;
    int parmlg = 0;
    if (stmbur(nullptr, nullptr, h, nullptr, nullptr, &ev, &parmlg, parm, 128, d1, nullptr, 0) != 0)
        fail("receive");
    return ev;
}

usrbuf* kbdest() {
    usrbuf* r = p_getusrbuf(0);
    r->kind = UBKBUF;
    return r;
}

// Reader of the 64 KiB messages: copies each into its own area and gives
// the blocks back.
[[noreturn]] void big_reader(const char* name, int ack) {
    // Set before anything that can reach fail, so that an error in the child does not run cleanup.
    inchild = true;
    p_mbx_init(0);
    Name n(name);
    mbxhdl h{};
    if (stmbor(n.b, &h) != 0) _exit(1);
    // Written after stmbor has succeeded: the parent waits for this octet before it opens the
    // mailbox for sending.
    if (write(ack, "r", 1) != 1) _exit(1);
    static std::vector<char> area(BIG);
    usrbuf* d1 = kbdest();
    for (;;) {
        uint16_t ev = receive(&h, &d1);
        if (ev == EVSYNC && write(ack, "s", 1) != 1) _exit(1);
        if (ev == EVSTOP) break;
        if (ev != EVDATA) continue;
        char* to = area.data();
        // The outer loop follows the blocks and the inner one the pieces of each block; a piece
        // starts bufdoff octets into its area and is bufdulg long. The lengths of one message must
        // not add up to more than BIG.
        for (bcb* b = static_cast<bcb*>(d1->data); b; b = b->bufnxt)
            for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
                memcpy(to, f->bufddptr + f->bufdoff, size_t(f->bufdulg));
                to += f->bufdulg;
            }
        // The chain is detached before it is released, so d1 holds no pointer to freed blocks when
        // the next receive reuses it.
        bcb* b = static_cast<bcb*>(d1->data);
        d1->data = nullptr;
        osirelb(&b);
        pkt_mem(0);
    }
    stmbdl(n.b, &h);
    // A normal exit would run the cleanup handler inherited from setup and remove the installation
    // under the parent.
    _exit(0);
}

void Mbx64K(benchmark::State& st) {
    setup();
    int ack[2];
    if (pipe(ack) != 0) fail("bench");
    pid_t child = fork();
    if (child == 0) {
        close(ack[0]);
        big_reader("bigrd", ack[1]);
    }
    // Only the child writes: its end comes as end of file, not a hang.
    close(ack[1]);
    char c;
    if (read(ack[0], &c, 1) != 1) fail("bench");
    Name n("bigrd");
    mbxhdl h{};
    if (stmbow(n.b, &h) != 0) fail("bench");
    static std::vector<char> data(BIG, 'x');
    usrbuf* rec = p_getusrbuf(0);
    rec->kind = 0;
    rec->data = data.data();
    rec->length = BIG;
    for (auto _ : st)
        send(&h, EVDATA, rec);
    // The sends can run ahead of the reader, so after the loop the parent waits for the answer to
    // EVSYNC before it asks the child to stop.
    send(&h, EVSYNC, nullptr);
    if (read(ack[0], &c, 1) != 1) fail("bench");
    send(&h, EVSTOP, nullptr);
    waitpid(child, nullptr, 0);
    stmbcl(&h);
    // The octets belong to the static vector, so the pointer is cleared before the buffer is
    // released.
    rec->data = nullptr;
    p_relusrbuf(rec);
    close(ack[0]);
    st.SetBytesProcessed(int64_t(st.iterations()) * BIG);
}

// The same bytes through a plain FIFO: 64 KiB written and read whole, a
// one-octet marker for the end.
void Mbx64K_base(benchmark::State& st) {
    setup();
    std::string path = root + "/mbx/rawbig";
    mkfifo(path.c_str(), 0600);
    int ack[2];
    if (pipe(ack) != 0) fail("bench");
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        static std::vector<char> area(BIG);
        for (;;) {
            char kind;
            // A message is 'd' followed by BIG octets, while 's' stands alone and asks for an
            // answer. End of file at this point ends the child.
            if (read(fd, &kind, 1) != 1) _exit(0);
            if (kind == 's') {
                if (write(ack[1], "s", 1) != 1) _exit(1);
                continue;
            }
            size_t got = 0;
            // A message is larger than a FIFO moves atomically, so one read may return just a part
            // of it.
            while (got < size_t(BIG)) {
                ssize_t k = read(fd, area.data() + got, size_t(BIG) - got);
                if (k <= 0) _exit(0);
                got += size_t(k);
            }
        }
    }
    // Blocks until the child has opened the reading end, so no ready octet is needed.
    int fd = open(path.c_str(), O_WRONLY);
    static std::vector<char> data(BIG + 1, 'x');
    data[0] = 'd';
    for (auto _ : st) {
        size_t put = 0;
        while (put < data.size()) {
            ssize_t k = write(fd, data.data() + put, data.size() - put);
            if (k <= 0) fail("bench");
            put += size_t(k);
        }
    }
    if (write(fd, "s", 1) != 1) fail("bench");
    char c;
    if (read(ack[0], &c, 1) != 1) fail("bench");
    // This descriptor was opened after the fork, so the child has no copy. Closing it gives the
    // child end of file, which must happen before waitpid.
    close(fd);
    waitpid(child, nullptr, 0);
    unlink(path.c_str());
    close(ack[0]);
    close(ack[1]);
    st.SetBytesProcessed(int64_t(st.iterations()) * BIG);
}

constexpr int SMALL = 20; // parameter octets of a small message

void MbxRoundTrip(benchmark::State& st) {
    setup();
    Name mine("rtpar"), theirs("rtchi");
    int ack[2];
    if (pipe(ack) != 0) fail("bench");
    pid_t child = fork();
    if (child == 0) {
        // The parent's mailbox is made after the fork: a child that
        // inherited its reading end would hold it as its own, never as a
        // peer. It exists once the first message comes.
        inchild = true;
        close(ack[0]);
        p_mbx_init(0);
        mbxhdl h{}, back{};
        bool open = false;
        if (stmbor(theirs.b, &h) != 0) _exit(1);
        if (write(ack[1], "r", 1) != 1) _exit(1);
        uint8_t parm[128];
        for (;;) {
            uint16_t ev = receive(&h, nullptr, parm);
            if (ev == EVSTOP) break;
            if (!open && stmbow(mine.b, &back) != 0) fail("peer");
            open = true;
            send(&back, ev, nullptr, SMALL, parm);
        }
        if (open) stmbcl(&back);
        stmbdl(theirs.b, &h);
        _exit(0);
    }
    close(ack[1]);
    char c;
    if (read(ack[0], &c, 1) != 1) fail("bench");
    mbxhdl own{}, peer{};
    // Both mailboxes must be open before the first send, because the child opens the one named by
    // mine when that message arrives.
    if (stmbor(mine.b, &own) != 0 || stmbow(theirs.b, &peer) != 0) fail("bench");
    uint8_t parm[128] = {1, 2, 3};
    for (auto _ : st) {
        send(&peer, EVDATA, nullptr, SMALL, parm);
        if (receive(&own, nullptr, parm) != EVDATA) fail("bench");
    }
    send(&peer, EVSTOP, nullptr);
    waitpid(child, nullptr, 0);
    stmbcl(&peer);
    stmbdl(mine.b, &own);
    close(ack[0]);
}

// The same 52 octets (header and parameters) back and forth over two FIFOs.
void MbxRoundTrip_base(benchmark::State& st) {
    setup();
    std::string a = root + "/mbx/rawa", b = root + "/mbx/rawb";
    mkfifo(a.c_str(), 0600);
    mkfifo(b.c_str(), 0600);
    constexpr size_t N = sizeof(msghd) + SMALL;
    pid_t child = fork();
    if (child == 0) {
        // Each open waits for the other end, so both processes open a first and b second.
        // Reversing the order on one side would leave both waiting forever.
        int in = open(a.c_str(), O_RDONLY), out = open(b.c_str(), O_WRONLY);
        char m[N];
        for (;;) {
            if (read(in, m, N) != ssize_t(N) || m[0] == 's') _exit(0);
            if (write(out, m, N) != ssize_t(N)) _exit(1);
        }
    }
    int out = open(a.c_str(), O_WRONLY), in = open(b.c_str(), O_RDONLY);
    // All zeros, so the first octet is not the 's' that ends the child.
    char m[N] = {};
    for (auto _ : st) {
        if (write(out, m, N) != ssize_t(N) || read(in, m, N) != ssize_t(N)) fail("bench");
    }
    m[0] = 's';
    if (write(out, m, N) != ssize_t(N)) fail("bench");
    waitpid(child, nullptr, 0);
    close(in);
    close(out);
    unlink(a.c_str());
    unlink(b.c_str());
}

// The work is split between two processes, so wall-clock time is used rather than the parent's CPU
// time.
BENCHMARK(Mbx64K)->UseRealTime();
BENCHMARK(Mbx64K_base)->UseRealTime();
BENCHMARK(MbxRoundTrip)->UseRealTime();
BENCHMARK(MbxRoundTrip_base)->UseRealTime();

} // namespace

OSIBENCH_MAIN()
