// The daemon's mailbox module: reading messages into interaction blocks,
// writing them, partners' mailboxes, names, and the shared blocks given back.
#include "pku/pkumbx.h"

#include "gen/osirep.h"
#include "tests/shm/shmfix.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <vector>

namespace {

struct Rep {
    int cls;
    int code;
    std::string text;
};
std::vector<Rep> reps;
uint8_t bmr[2048];

void capture(uint8_t* msg, int len) {
    if (len < BMRHDRL + 4) return;
    int n = msg[BMRHDRL + 2];
    reps.push_back({msg[BMRCLASS] & 0x3f, msg[BMRCODE],
                    std::string(reinterpret_cast<char*>(msg + BMRHDRL + 3), n ? n - 1 : 0)});
}

bool reported(const std::string& text) {
    for (const Rep& r : reps)
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

void counted(uint8_t* dst, const std::string& s) {
    dst[0] = uint8_t(s.size());
    memcpy(dst + 1, s.data(), s.size());
}

mbxname nrec(const std::string& s, int kind = 0) {
    mbxname n{};
    counted(n.name, s);
    n.kind = kind;
    return n;
}

// A chain of buffers of these lengths; octet i of the whole is seed + i.
bcb* chain(std::initializer_list<int> lens, int seed) {
    bcb* head = nullptr;
    bcb** at = &head;
    int i = 0;
    for (int n : lens) {
        EXPECT_EQ(nosigetb(at, n, 0), 0);
        for (fcb* f = (*at)->buffirst; f; f = f->bufdnxt)
            for (int k = 0; k < f->bufdulg; k++)
                f->bufddptr[f->bufdoff + k] = uint8_t(seed + i++);
        (*at)->bufpri1 = seed;
        (*at)->bufpri2 = n;
        at = &(*at)->bufnxt;
    }
    return head;
}

// The octets of a chain and whether they follow the pattern.
int chainlen(const bcb* b, int seed, bool* ok) {
    int i = 0;
    *ok = true;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            for (int k = 0; k < f->bufdulg; k++)
                *ok = *ok && f->bufddptr[f->bufdoff + k] == uint8_t(seed + i++);
    return i;
}

bool inarena(const void* p) {
    auto* c = static_cast<const char*>(p);
    return c >= shmloc.arena && c < shmloc.arena + 4 * int64_t(shmloc.hdr->psize);
}

int openfds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d) closedir(d);
    return n;
}

// A running daemon's mailbox "kaltra" over a private pool, with a booted
// kernel; wr writes raw octets into it.
class PkuMbx : public ::testing::Test {
  protected:
    ShmRoot* root = nullptr;
    int wr = -1;
    void SetUp() override {
        root = new ShmRoot(256 * 1024);
        ASSERT_TRUE(root->ok);
        ASSERT_EQ(user_shm(1, SHMFMT1, &pkushmv), shmloc.semid);
        osireset();
        reps.clear();
        bmrbuf = bmr;
        bmrblg = sizeof bmr;
        bmrout = capture;
        confkaltra(entfns{}, entfns{});
        // The start halves the buffer quanta; each test starts from the first.
        static const int32_t alce = GCBM.alce, alde = GCBM.alde;
        GCBM.alce = alce;
        GCBM.alde = alde;
        osiinit(nullptr);
        signal(SIGPIPE, SIG_IGN);
        pkulvl = PKTRERR;
        pkuturb = pkuturbn = pkuclock = 0;
        pkulook = nullptr;
        osilog = nrec("kaltra");
        ASSERT_EQ(ptmbor(osilog.name, &osi_loc), 0);
        wr = open((root->root + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(wr, 0);
    }
    void TearDown() override {
        if (wr >= 0) close(wr);
        pt_mb_dl(osilog.name, &osi_loc);
        pkt_mem();
        osireset();
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
        pkulvl = 0;
        pkuwrms = 3000;
        pkuwrmax = 4;
        delete root;
    }
    void drainall() const {
        uint8_t sink[4096];
        while (read(osi_loc.fd, sink, sizeof sink) > 0) {
        }
    }
    void raw(const void* p, size_t n) const { ASSERT_EQ(write(wr, p, n), ssize_t(n)); }
    // Everything the daemon was given is back: no buffer in use, nothing
    // left to retrieve, and the pool one free block again.
    static void allback() {
        pkt_mem();
        EXPECT_EQ(edbbuff, nullptr);
        EXPECT_EQ(GCBM.firstdu, nullptr);
        EXPECT_EQ(shmloc.hdr->nblk, 1);
        EXPECT_EQ(shmloc.hdr->nfree, 1);
    }
    // A block holding a part header and n octets of the pattern.
    // Destined for this process, which plays the daemon's reader.
    static int32_t block(int n, int seed, int32_t next, int dest = getpid()) {
        int st = 0;
        char* p = getmemu(1, n + 20, &st, dest);
        EXPECT_NE(p, nullptr);
        *reinterpret_cast<smbhdr*>(p) = smbhdr{n, 0, seed, n, next};
        for (int k = 0; k < n; k++)
            p[20 + k] = char(seed + k);
        return st - 1;
    }
    static void release() {
        if (pkurcv.icb) relinter(pkurcv.icb);
        pkurcv.icb = nullptr;
    }
};

std::string peerpath() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string s(self, n > 0 ? size_t(n) : 0);
    return s.substr(0, s.rfind('/') + 1) + "mbxpeer";
}

// A user process writes a 10 KB P-DATA request; the daemon gets it as a
// pooled interaction over the shared blocks, gives the blocks back, and
// answers with an interaction that the user side reads.
TEST_F(PkuMbx, UserProcessBothWays) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(peerpath().c_str(), "mbxpeer", "ftam0000BEEF", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Reap {
        pid_t pid;
        int status = -1;
        ~Reap() {
            if (status == -1 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } reap{pid};
    pollfd pf{osi_loc.fd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 20000), 1);
    ASSERT_EQ(stm_rd(&pkurcv), 0);
    intcb* i = pkurcv.icb;
    ASSERT_NE(i, nullptr);
    EXPECT_NE(i, &pkustatic.icb);
    EXPECT_EQ(i->intevnt, 0x2202);
    EXPECT_EQ(pkurcv.am, 1);
    EXPECT_EQ(pkurcv.id2, 0x51u);
    EXPECT_EQ(pkurcv.from.vers, 1);
    EXPECT_STREQ(ptmbname(&pkurcv), "ftam0000BEEF");
    ASSERT_EQ(pkurcv.parmlg, 20);
    EXPECT_EQ(i->intparm[19], 0xA0 + 19);
    bool ok = false;
    EXPECT_EQ(chainlen(i->intbf1p, 1, &ok), 10240);
    EXPECT_TRUE(ok);
    int nbuf = 0;
    for (bcb* b = i->intbf1p; b; b = b->bufnxt, nbuf++) {
        EXPECT_EQ(b->buffirst->bufdmptr->bufmid, PKMEMSHM);
        EXPECT_TRUE(inarena(b->buffirst->bufddptr));
        EXPECT_EQ(b->bufpri1, 1);
    }
    EXPECT_EQ(nbuf, 3);
    EXPECT_EQ(i->intbf2p, nullptr);
    EXPECT_EQ(shmloc.hdr->nblk, 4);
    relinter(i);
    pkurcv.icb = nullptr;
    EXPECT_EQ(shmloc.hdr->nblk, 4); // until the retrieval
    allback();

    // The way back.
    mbxname user = pkurcv.from;
    mbxhdl h{};
    ASSERT_EQ(ptmbow(&user, &h), 0);
    EXPECT_EQ(h.pid, pid);
    EXPECT_EQ(ptmboc(&user, &h, &pkurcv), 0);
    intcb* o = osigetint();
    o->intevnt = 0x1202;
    memcpy(o->intparm, "indication!!", 12);
    o->intbf1p = chain({4096, 4096, 2048}, 3);
    o->intbf2p = chain({50}, 9);
    EXPECT_EQ(ptmbiw(1, osilog.name, &h, &user, 0x51, 0x77, 12, o), 0);
    EXPECT_EQ(o->intbf1p, nullptr);
    EXPECT_EQ(o->intbf2p, nullptr);
    relinter(o);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    reap.status = st;
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(ptmbcl(&user, &h), 0);
    allback();
}

// Messages the daemon must not deliver as they stand; each is followed by a
// good one, which must still be read correctly.
TEST_F(PkuMbx, HostileMessagesAreDrained) {
    struct Case {
        const char* what;
        msghd h;
        std::vector<uint8_t> body;
        int rc;
    };
    auto hd = [](uint8_t am, uint16_t namlg, uint16_t parmlg, uint8_t flags, int32_t p1,
                 int32_t p2) {
        msghd h{};
        h.am = am;
        h.sam = 1;
        h.vers = 1;
        h.flags = flags;
        h.id1 = namlg ? 0 : 7;
        h.evnt = 0x2202;
        h.namlg = namlg;
        h.parmlg = parmlg;
        h.part1 = p1;
        h.part2 = p2;
        return h;
    };
    std::vector<uint8_t> big(300, 0x55);
    const Case cases[] = {
        {"unreadable length bit", hd(1, 0, 0x1000, 0, -1, -1), std::vector<uint8_t>(0x1000, 1), -1},
        {"unreadable length bit 0x2000", hd(1, 0, 0x2004, MHP1INL, 3, -1),
         std::vector<uint8_t>(0x2004 + 8 + 3, 2), -1},
        {"name over 67", hd(1, 80, 0, 0, -1, -1), std::vector<uint8_t>(80, 79), -1},
        {"parameters over 128", hd(1, 0, 129, 0, -1, -1), std::vector<uint8_t>(129, 2), -1},
        {"inline part over 127", hd(1, 0, 0, MHP1INL, 200, -1), std::vector<uint8_t>(208, 3), -1},
        {"inline part negative", hd(1, 0, 0, MHP2INL, -1, -5), {}, -1},
        {"administration text in the static block", hd(0, 0, 300, 0, -1, -1), big, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reps.clear();
        // Sized first and filled by copies: g++ 12 warns wrongly about an
        // insert behind a 32-octet vector.
        std::vector<uint8_t> m(sizeof(msghd) + c.body.size());
        memcpy(m.data(), &c.h, sizeof c.h);
        if (!c.body.empty()) memcpy(m.data() + sizeof(msghd), c.body.data(), c.body.size());
        msghd good = hd(1, 0, 3, MHP1INL, 5, -1);
        good.evnt = 0x2203;
        const uint8_t gbody[] = {9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9};
        m.insert(m.end(), reinterpret_cast<uint8_t*>(&good), reinterpret_cast<uint8_t*>(&good + 1));
        m.insert(m.end(), gbody, gbody + sizeof gbody);
        raw(m.data(), m.size());
        EXPECT_EQ(stm_rd(&pkurcv), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(pkurcv.icb, &pkustatic.icb);
            EXPECT_EQ(pkurcv.parmlg, 300);
            EXPECT_EQ(pkustatic.more[299 - 128], 0x55);
        } else {
            EXPECT_TRUE(reported(" This message is unreadable : drop it !!! "));
        }
        release();
        ASSERT_EQ(stm_rd(&pkurcv), 0);
        EXPECT_EQ(pkurcv.icb->intevnt, 0x2203);
        EXPECT_EQ(pkurcv.parmlg, 3);
        bool ok = false;
        EXPECT_EQ(chainlen(pkurcv.icb->intbf1p, 5, &ok), 5);
        EXPECT_TRUE(ok);
        release();
        int left = -1;
        ioctl(osi_loc.fd, FIONREAD, &left);
        EXPECT_EQ(left, 0);
    }
    allback();
}

// One read of the FIFO brings what it holds; the messages behind the first
// wait in the reader and come one per call, whole, in order, and what is
// cut or damaged among them costs the sound ones nothing.
TEST_F(PkuMbx, MessagesHeldBehindOneRead) {
    // A user message with an inline part of n octets of the pattern seed.
    auto msg = [](int n, int seed) {
        msghd h{};
        h.am = 1;
        h.sam = 1;
        h.vers = 1;
        h.flags = MHP1INL;
        h.id1 = 7;
        h.evnt = uint16_t(0x2200 + seed);
        h.part1 = n;
        h.part2 = -1;
        std::vector<uint8_t> m(sizeof h + INLPFX + size_t(n));
        memcpy(m.data(), &h, sizeof h);
        for (int k = 0; k < n; k++)
            m[sizeof h + INLPFX + size_t(k)] = uint8_t(seed + k);
        return m;
    };
    auto fifo = [&] {
        int left = -1;
        ioctl(osi_loc.fd, FIONREAD, &left);
        return left;
    };
    // drops: reads that may first drop damaged octets, each reported.
    auto take = [&](int n, int seed, int drops = 0) {
        SCOPED_TRACE(seed);
        int rc = stm_rd(&pkurcv);
        for (int k = 0; k < drops && rc == -1; k++)
            rc = stm_rd(&pkurcv);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(pkurcv.icb, nullptr);
        EXPECT_EQ(pkurcv.icb->intevnt, 0x2200 + seed);
        bool ok = false;
        EXPECT_EQ(chainlen(pkurcv.icb->intbf1p, seed, &ok), n);
        EXPECT_TRUE(ok);
        release();
    };
    struct Case {
        const char* what;
        int damaged; // octets of a cut message between the two sound ones
    };
    for (Case c : {Case{"two messages in one write", 0}, Case{"a cut header between", 20},
                   Case{"a header without its body between", int(sizeof(msghd)) + 4}}) {
        SCOPED_TRACE(c.what);
        reps.clear();
        std::vector<uint8_t> a = msg(100, 1), b = msg(50, 2), cut = msg(90, 3);
        cut.resize(size_t(c.damaged));
        std::vector<uint8_t> all = a;
        all.insert(all.end(), cut.begin(), cut.end());
        all.insert(all.end(), b.begin(), b.end());
        raw(all.data(), all.size());
        take(100, 1);
        // The rest is held, none of it in the FIFO.
        EXPECT_EQ(pkuheld(osi_loc.fd), int(all.size() - a.size()));
        EXPECT_EQ(pkuheld(osi_loc.fd + 1), 0);
        EXPECT_EQ(fifo(), 0);
        // The damaged octets go, in one read or a few, never the next message.
        take(50, 2, c.damaged ? 4 : 0);
        EXPECT_EQ(reported(" This message is unreadable : drop it !!! "), c.damaged != 0);
        EXPECT_EQ(pkuheld(osi_loc.fd), 0);
        EXPECT_EQ(stm_rd(&pkurcv), -1) << "nothing left";
    }
    // A FIFO larger than what one read takes: the read ends inside a message,
    // whose rest comes with the next read, and nothing is dropped.
    ASSERT_GT(fcntl(wr, F_SETPIPE_SZ, 256 * 1024), 0);
    reps.clear();
    int sent = 0;
    for (int total = 0; total < 100 * 1024; sent++) {
        std::vector<uint8_t> m = msg(sent % 128, sent % 200);
        raw(m.data(), m.size());
        total += int(m.size());
    }
    for (int k = 0; k < sent; k++)
        take(k % 128, k % 200);
    EXPECT_FALSE(reported(" This message is unreadable : drop it !!! "));
    EXPECT_EQ(pkuheld(osi_loc.fd), 0);
    EXPECT_EQ(fifo(), 0);
    // A remainder is forgotten when the own mailbox is opened anew.
    std::vector<uint8_t> two = msg(5, 1);
    two.insert(two.end(), two.begin(), two.end());
    raw(two.data(), two.size());
    take(5, 1);
    EXPECT_GT(pkuheld(osi_loc.fd), 0);
    pkuheldclear();
    EXPECT_EQ(pkuheld(osi_loc.fd), 0);
    allback();
}

// Block references from a partner: only live blocks meant for the daemon
// and not yet taken, with their data inside the block, are wrapped. A part
// with one bad block is no message: nothing of it is delivered, and every
// block of it that the daemon took goes back.
TEST_F(PkuMbx, BlockReferencesAreChecked) {
    const char* cases[] = {"good chain of two",
                           "odd index",
                           "index past the arena",
                           "free block",
                           "length beyond the block",
                           "chain back to its first block",
                           "block of another process",
                           "block for nobody",
                           "block named by an earlier message too"};
    auto send = [this](int32_t first) {
        msghd h{};
        h.am = 1;
        h.vers = 1;
        h.id1 = 5;
        h.evnt = 0x2202;
        h.part1 = first;
        h.part2 = -1;
        raw(&h, sizeof h);
    };
    for (size_t n = 0; n < std::size(cases); n++) {
        SCOPED_TRACE(cases[n]);
        reps.clear();
        int32_t first = -1, extra = -1;
        switch (n) {
        case 0:
            first = block(100, 1, block(200, 101, -1));
            break;
        case 1:
            extra = block(10, 1, -1);
            first = extra + 1;
            break;
        case 2:
            first = 4 * shmloc.hdr->psize;
            break;
        case 3: {
            first = block(10, 1, -1);
            relmemu(1, first + 1);
            break;
        }
        case 4: {
            int32_t second = block(10, 1, -1);
            reinterpret_cast<smbhdr*>(shm_data(second + 1))->len = 40;
            first = block(100, 1, second);
            break;
        }
        case 5: {
            int32_t b2 = block(10, 1, -1);
            first = block(100, 1, b2);
            reinterpret_cast<smbhdr*>(shm_data(b2 + 1))->next = first;
            break;
        }
        case 6:
            first = extra = block(10, 1, -1, 1);
            break;
        case 7:
            first = extra = block(10, 1, -1, 0);
            break;
        case 8: {
            // Wrapped for the first message, refused for the second.
            first = block(50, 1, -1);
            send(first);
            ASSERT_EQ(stm_rd(&pkurcv), 0);
            intcb* earlier = pkurcv.icb;
            ASSERT_NE(earlier->intbf1p, nullptr);
            send(first);
            EXPECT_EQ(stm_rd(&pkurcv), -1);
            EXPECT_TRUE(reported("makosibuf: u_part error =>SHM buffer ignored"));
            ASSERT_NE(shm_block(first), nullptr);
            EXPECT_EQ(shm_block(first)->inuse, 1); // still the first message's
            pkurcv.icb = earlier;
            break;
        }
        }
        if (n != 8) {
            send(first);
            if (n == 0) {
                ASSERT_EQ(stm_rd(&pkurcv), 0);
                int nb = 0;
                for (bcb* b = pkurcv.icb->intbf1p; b; b = b->bufnxt)
                    nb++;
                EXPECT_EQ(nb, 2);
            } else {
                EXPECT_EQ(stm_rd(&pkurcv), -1);
                EXPECT_EQ(pkurcv.icb, nullptr);
                // An odd index makes no sound header: the message is
                // dropped before any block is looked at.
                EXPECT_EQ(reported("makosibuf: u_part error =>SHM buffer ignored"), n != 1);
                EXPECT_TRUE(reported(" This message is unreadable : drop it !!! "));
            }
        }
        release();
        pkt_mem();
        // A block the daemon must not take stays its maker's, which gives it back.
        if (extra >= 0 && shm_room(extra) > 0) relmemu(1, extra + 1);
        allback();
    }
    // An undelivered message gives back the blocks it names.
    msghd h{};
    h.am = 1;
    h.parmlg = 0x1000;
    h.part1 = block(100, 1, block(50, 1, -1));
    h.part2 = block(30, 1, -1);
    raw(&h, sizeof h);
    EXPECT_EQ(stm_rd(&pkurcv), -1);
    allback();
}

// Which interaction block a message arrives in, and the clock messages that
// are never delivered.
// A message with fewer parameters (or none) than the one before it in the
// same interaction block finds nothing of the earlier one's: neither its
// parameter octets nor its length, chains or sender's name.
TEST_F(PkuMbx, AReusedBlockCarriesNothingOfTheMessageBefore) {
    for (int am : {0, 1}) {
        SCOPED_TRACE(am);
        std::string full(am ? INTPARMLG : PKSTPARM, '\xAA');
        msghd h{};
        h.am = uint8_t(am);
        h.id1 = 0;
        h.evnt = 0x2201;
        h.namlg = 6;
        h.parmlg = uint16_t(full.size());
        h.part1 = h.part2 = -1;
        std::string m(reinterpret_cast<const char*>(&h), sizeof h);
        m += "\x05other" + full;
        raw(m.data(), m.size());
        ASSERT_EQ(stm_rd(&pkurcv), 0);
        intcb* first = pkurcv.icb;
        release();
        h.id1 = 7;
        h.namlg = 0;
        h.parmlg = 0;
        raw(&h, sizeof h);
        ASSERT_EQ(stm_rd(&pkurcv), 0);
        ASSERT_EQ(pkurcv.icb, first) << "the same block is reused";
        EXPECT_EQ(pkurcv.icb->intlength, 0);
        EXPECT_EQ(pkurcv.icb->intbf1p, nullptr);
        EXPECT_EQ(pkurcv.icb->intbf2p, nullptr);
        EXPECT_EQ(pkurcv.from.name[0], 0);
        EXPECT_EQ(pkurcv.from.name[1], 0);
        const uint8_t* parm = pkurcv.icb->intparm;
        EXPECT_EQ(std::count(parm, parm + full.size(), 0), std::ptrdiff_t(full.size()));
        release();
    }
}

TEST_F(PkuMbx, StaticPooledAndClock) {
    for (int am : {0, 1, 3, 4, 2}) {
        msghd h{};
        h.am = uint8_t(am);
        h.id1 = 1;
        h.evnt = 0x2202;
        h.part1 = h.part2 = -1;
        raw(&h, sizeof h);
        ASSERT_EQ(stm_rd(&pkurcv), 0);
        bool stat = am == 0 || am == 3 || am == 4;
        EXPECT_EQ(pkurcv.icb == &pkustatic.icb, stat) << am;
        release();
    }
    static int looks;
    looks = 0;
    pkulook = [] {
        ++looks;
        return 1;
    };
    msghd clk{};
    clk.evnt = EVCLOCK;
    clk.part1 = clk.part2 = -1;
    for (int k = 0; k < 501; k++) {
        raw(&clk, sizeof clk);
        ASSERT_EQ(stm_rd(&pkurcv), 2);
    }
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(pkuclock, 0);

    // Turbo: another waiting header asks to read the same mailbox again.
    pkuturb = 2;
    msghd h{};
    h.am = 1;
    h.id1 = 1;
    h.part1 = h.part2 = -1;
    for (int k = 0; k < 3; k++)
        raw(&h, sizeof h);
    EXPECT_EQ(stm_rd(&pkurcv), -2);
    release();
    EXPECT_EQ(stm_rd(&pkurcv), -2);
    release();
    EXPECT_EQ(stm_rd(&pkurcv), 0); // the limit restarts the run
    release();
    allback();
}

// With no interaction block to be had, a message still arrives, in the
// kernel's reserve block; a mailbox of a kind without a reader is dropped.
TEST_F(PkuMbx, ReserveBlockAndUnknownKind) {
    auto* savedmem = osikermem;
    osikermem = [](size_t) -> void* { return nullptr; };
    std::vector<intcb*> held;
    for (intcb* i = osigetint(); i != &GCB.FakeIntcb; i = osigetint())
        held.push_back(i);
    msghd h{};
    h.am = 1;
    h.id1 = 1;
    h.evnt = 0x2202;
    h.flags = MHP1INL;
    h.part1 = 2;
    h.part2 = -1;
    raw(&h, sizeof h);
    raw("\0\0\0\0\0\0\0\0ok", 10);
    ASSERT_EQ(stm_rd(&pkurcv), 0);
    EXPECT_EQ(pkurcv.icb, &GCB.FakeIntcb);
    EXPECT_EQ(pkurcv.icb->intbf1p->bufulg, 2);
    release();
    for (intcb* i : held)
        relinter(i);
    osikermem = savedmem;

    static int dropped;
    dropped = -1;
    EXPECT_EQ(ipc_read(17, 1, [](int fd) { return dropped = fd, 1; }), -1);
    EXPECT_EQ(dropped, 17);
    raw(&h, sizeof h);
    raw("\0\0\0\0\0\0\0\0ok", 10);
    EXPECT_EQ(ipc_read(osi_loc.fd, 0, nullptr), 0);
    release();
    allback();
}

TEST_F(PkuMbx, StaticBlockBeforeInit) {
    osireset();
    msghd h{};
    h.am = 1;
    h.id1 = 1;
    h.part1 = h.part2 = -1;
    raw(&h, sizeof h);
    ASSERT_EQ(stm_rd(&pkurcv), 0);
    EXPECT_EQ(pkurcv.icb, &pkustatic.icb);
}

// Writing to a mailbox and reading it back: inline up to 127 octets in one
// buffer, else one shared block per buffer.
TEST_F(PkuMbx, WriteInlineOrPooled) {
    struct Case {
        std::initializer_list<int> p1, p2;
        uint8_t flags;
        int blocks;
    };
    const Case cases[] = {
        {{127}, {}, MHP1INL, 0},   {{128}, {}, 0, 1},
        {{6, 4}, {1}, MHP2INL, 2}, {{4096, 4096, 2048}, {127}, MHP2INL, 3},
        {{}, {300}, 0, 1},
    };
    mbxhdl self{0, wr, 0, 1, 0, int32_t(getpid())};
    pkulvl = PKTRERR | PKTRPKT;
    for (const Case& c : cases) {
        bcb* p1 = c.p1.size() ? chain(c.p1, 1) : nullptr;
        bcb* p2 = c.p2.size() ? chain(c.p2, 7) : nullptr;
        uint8_t parm[4] = {1, 2, 3, 4};
        ASSERT_EQ(ptmbuw(1, osilog.name, &self, &osilog, 0, 9, 0x1202, 4, parm, p1, p2), 0);
        EXPECT_EQ(pkwhd.flags, c.flags);
        EXPECT_TRUE(reported("[UW0] TO[kaltra] FD=" + std::to_string(wr) + " AM[0,1] ID[9,0]"));
        EXPECT_EQ(shmloc.hdr->nblk - 1, c.blocks);
        ASSERT_EQ(stm_rd(&pkurcv), 0);
        EXPECT_STREQ(ptmbname(&pkurcv), "kaltra");
        EXPECT_EQ(pkurcv.icb->intparm[3], 4);
        int n1 = 0, n2 = 0;
        for (int n : c.p1)
            n1 += n;
        for (int n : c.p2)
            n2 += n;
        bool ok1 = false, ok2 = false;
        EXPECT_EQ(chainlen(pkurcv.icb->intbf1p, 1, &ok1), n1);
        EXPECT_EQ(chainlen(pkurcv.icb->intbf2p, 7, &ok2), n2);
        EXPECT_TRUE(ok1 && ok2);
        if (pkurcv.icb->intbf1p) {
            EXPECT_EQ(pkurcv.icb->intbf1p->bufpri1, 1);
        }
        release();
        allback();
    }
}

// A change of owner passes on only the unread blocks of the link's own
// messages: a block of an earlier message to the link, read and given back,
// that the pool then hands out again for a message to another link of the
// same owner (the responder daemon's links) stays with that message.
TEST_F(PkuMbx, ChangeOfOwnerLeavesAReusedBlockAlone) {
    std::string dir = root->root + "/mbx/";
    int fd[2];
    for (int k = 0; k < 2; ++k) {
        std::string path = dir + "link" + std::to_string(k);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        fd[k] = open(path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd[k], 0);
    }
    const int32_t owner = getpid(), heir = getppid();
    mbxhdl x{0, fd[0], 0, 1, 0, owner}, y{0, fd[1], 0, 1, 0, owner};
    auto inuse = [] {
        std::vector<int32_t> v;
        for (int32_t i = shmloc.hdr->first; const shmbhdr* b = shm_block(i); i = b->next)
            if (b->inuse) v.push_back(i);
        return v;
    };
    uint8_t parm[4] = {1, 2, 3, 4};
    ASSERT_EQ(ptmbuw(1, osilog.name, &x, &osilog, 0, 9, 0x1100, 4, parm, chain({300}, 1), nullptr),
              0);
    std::vector<int32_t> first = inuse();
    ASSERT_EQ(first.size(), 1u);
    // Link x's reader takes its block and gives it back.
    ASSERT_NE(u_part(1, first[0] + 1), nullptr);
    ASSERT_EQ(relmemu(1, first[0] + 1), 0);
    ASSERT_EQ(ptmbuw(1, osilog.name, &y, &osilog, 0, 9, 0x1100, 4, parm, chain({300}, 2), nullptr),
              0);
    std::vector<int32_t> second = inuse();
    ASSERT_EQ(second, first) << "the pool hands the same block out again";
    EXPECT_EQ(pku_regive(&x, owner, heir), 0);
    EXPECT_EQ(shm_block(second[0])->dest, owner);
    EXPECT_EQ(pku_regive(&y, owner, heir), 1);
    EXPECT_EQ(shm_block(second[0])->dest, heir);
    for (int f : fd)
        close(f);
    // The heir is not here to take it: the block goes back unread.
    int nums[2] = {1, second[0] + 1};
    EXPECT_EQ(u_give(1, nums, owner), 0);
    EXPECT_EQ(relmemu(1, second[0] + 1), 0);
}

// A partner that stops reading makes the write fail after a bounded wait;
// parameters over 128 octets are not written; the chains are consumed and
// the blocks given back either way.
TEST_F(PkuMbx, WriteFailures) {
    pkuwrms = 20;
    pkuwrmax = 3;
    int fl = fcntl(wr, F_GETFL);
    fcntl(wr, F_SETFL, fl | O_NONBLOCK);
    std::vector<uint8_t> fill(4096, 0);
    while (write(wr, fill.data(), fill.size()) > 0) {
    }
    mbxhdl self{0, wr, 0, 1, 0, int32_t(getpid())};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ptmbuw(1, osilog.name, &self, &osilog, 3, 9, 0x1202, 0, nullptr,
                     chain({4096, 100}, 1), chain({10}, 1)),
              1);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 60);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(edbbuff, nullptr);
    allback();

    // Drained again, a parameter block over 128 octets is refused.
    drainall();
    uint8_t parm[129] = {};
    EXPECT_EQ(
        ptmbuw(1, osilog.name, &self, &osilog, 3, 9, 0x1202, 129, parm, chain({500}, 1), nullptr),
        1);
    int left = -1;
    ioctl(osi_loc.fd, FIONREAD, &left);
    EXPECT_EQ(left, 0);
    allback();

    // A partner that has gone: EPIPE.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    mbxhdl gone{0, p[1], 0, 1, 0, 1};
    EXPECT_EQ(
        ptmbuw(1, osilog.name, &gone, &osilog, 3, 9, 0x1202, 0, nullptr, chain({500}, 1), nullptr),
        1);
    close(p[1]);
    allback();
}

TEST_F(PkuMbx, BinaryReportRecord) {
    mbxhdl self{0, wr, 0, 1, 0, int32_t(getpid())};
    uint8_t rec[100];
    for (int k = 0; k < 100; k++)
        rec[k] = uint8_t(k);
    ptwbo(1, 0xAAAA, &self, &osilog, 4, 5, 0, rec);
    int left = -1;
    ioctl(osi_loc.fd, FIONREAD, &left);
    EXPECT_EQ(left, 0);
    // The internal session is never written to.
    ptwbo(255, 0xAAAA, &self, &osilog, 4, 0xAAAA, 100, rec);
    ioctl(osi_loc.fd, FIONREAD, &left);
    EXPECT_EQ(left, 0);

    ptwbo(1, 0xAAAA, &self, &osilog, 4, 5, 100, rec);
    msghd h{};
    ASSERT_EQ(read(osi_loc.fd, &h, sizeof h), ssize_t(sizeof h));
    EXPECT_EQ(h.evnt, EVBINREC);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.namlg, 0);
    EXPECT_EQ(h.parmlg, 0);
    EXPECT_EQ(h.part2, -1);
    ASSERT_GE(h.part1, 0);
    EXPECT_EQ(u_size(1, h.part1), 120);
    auto* ph = reinterpret_cast<smbhdr*>(shm_data(h.part1 + 1));
    EXPECT_EQ(ph->len, 100);
    EXPECT_EQ(ph->next, -1);
    EXPECT_EQ(memcmp(shm_data(h.part1 + 1) + 20, rec, 100), 0);
    relmemu(1, h.part1 + 1);
    allback();
}

// Partners' mailboxes: only a FIFO whose owner lives is opened, and a
// refused one leaves no descriptor open.
TEST_F(PkuMbx, OpeningPartners) {
    std::string mbx = root->root + "/mbx/";
    ASSERT_EQ(mkfifo((mbx + "nobody").c_str(), 0620), 0);
    ASSERT_EQ(symlink((mbx + "kaltra").c_str(), (mbx + "link").c_str()), 0);
    close(open((mbx + "file").c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(mkfifo((mbx + "dead").c_str(), 0620), 0);
    int holder = open((mbx + "dead").c_str(), O_RDWR); // open, but nobody holds the lock
    for (const char* n : {"nobody", "link", "file", "dead", "absent"}) {
        SCOPED_TRACE(n);
        mbxname r = nrec(n);
        mbxhdl h{};
        int before = openfds();
        EXPECT_EQ(ptmbow(&r, &h), 1);
        EXPECT_EQ(openfds(), before);
    }
    close(holder);

    // A live owner in another process.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        mbxhdl own{};
        mbxname n = nrec("ftamLIVE");
        if (stm_or(n.name, &own) != 0) _exit(1);
        if (write(go[1], "r", 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(go[0], &c, 1), 1);
    mbxname live = nrec("ftamLIVE");
    live.vers = 7;
    mbxhdl h{};
    EXPECT_EQ(ptmbow(&live, &h), 0);
    EXPECT_EQ(h.pid, pid);
    EXPECT_EQ(h.vers, 1); // capped
    // Another daemon on the same name fails and leaves the owner's FIFO.
    mbxhdl second{};
    EXPECT_EQ(stm_or(live.name, &second), 1);
    struct stat left {};
    EXPECT_EQ(lstat((mbx + "ftamLIVE").c_str(), &left), 0);
    EXPECT_TRUE(S_ISFIFO(left.st_mode));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(ptmbcl(&live, &h), 0);
    EXPECT_EQ(h.fd, -1);
    close(go[0]);
    close(go[1]);

    // The daemon's own FIFO: owner reads, the installation's group writes.
    struct stat st {};
    ASSERT_EQ(stat((mbx + "kaltra").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0620u);
    struct stat dir {};
    ASSERT_EQ(stat(mbx.c_str(), &dir), 0);
    EXPECT_EQ(st.st_gid, dir.st_gid);
    // A link planted at the own mailbox's name is not followed.
    mbxname planted = nrec("link");
    mbxhdl ph{};
    EXPECT_EQ(stm_or(planted.name, &ph), 1);
}

TEST(PkuMbxNames, VersionsAndComparison) {
    struct V {
        int vers, shmv, ok;
    };
    for (V v : {V{0, 0, 1}, V{0, 256, 0}, V{1, 0, 1}, V{1, 256, 1}, V{2, 0, 0}, V{2, 256, 0}})
        EXPECT_EQ(pkuvers(v.vers, v.shmv), v.ok) << v.vers << " " << v.shmv;

    struct C {
        const char* a;
        int ka;
        const char* b;
        int kb;
        int same;
    };
    const C cases[] = {
        {"/pipe/abc", 1, "abc", 0, 1}, {"abc", 1, "abc", 0, 1},   {"/pipe/abc", 0, "abc", 0, 0},
        {"x:abc:y", 2, "abc", 0, 1},   {"x:abc", 2, "abc", 0, 0}, {"x:abc", 2, "x:abc", 0, 0},
        {"abc", 2, "abc", 0, 1},       {"", 0, "zzz", 0, 1},      {"ab", 0, "abc", 0, 0},
        {"::", 2, "", 0, 1},           {"::", 2, "x::", 2, 1},
    };
    for (const C& c : cases) {
        mbxname a = nrec(c.a, c.ka), b = nrec(c.b, c.kb);
        EXPECT_EQ(mbxcomp(&a, &b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(mbxcomp(&b, &a), c.same) << c.b << " / " << c.a;
    }
}

TEST(PkuMbxNames, MailboxNamesOfASap) {
    sapent s{};
    sapent* tab[1] = {&s};
    sapent** savedt = saptable;
    int savedn = sapnb, savedsap = GSAP;
    saptable = tab;
    sapnb = 0;
    GSAP = 0;
    s.sappriv[0] = 2;
    s.sappriv[3] = 255;
    uint8_t single[] = {3, 'a', 'b', 'c'};
    EXPECT_EQ(pt_nb_mbx(single), 1);
    mbxname n{};
    int pos = 0;
    EXPECT_EQ(pt_upd_mbx(&n, single, &pos), 0);
    EXPECT_EQ(n.name[0], 3);
    EXPECT_EQ(n.kind, 2);
    EXPECT_EQ(n.vers, 0);
    EXPECT_EQ(pt_upd_mbx(&n, single, &pos), 1);

    s.sapnat = SAPCOMP;
    s.sappriv[3] = 0;
    uint8_t list[] = {7, 2, 'a', 'b', 3, 'x', 'y', 'z'};
    EXPECT_EQ(pt_nb_mbx(list), 2);
    pos = 0;
    EXPECT_EQ(pt_upd_mbx(&n, list, &pos), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(n.name + 1), n.name[0]), "ab");
    EXPECT_EQ(n.vers, 1);
    EXPECT_EQ(pt_upd_mbx(&n, list, &pos), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(n.name + 1), n.name[0]), "xyz");
    EXPECT_EQ(pt_upd_mbx(&n, list, &pos), 1);
    uint8_t over[] = {5, 2, 'a', 'b', 4, 'x'};
    EXPECT_EQ(pt_nb_mbx(over), 1);
    uint8_t empty[] = {0};
    EXPECT_EQ(pt_nb_mbx(empty), 0);
    saptable = savedt;
    sapnb = savedn;
    GSAP = savedsap;
}

// Foreign memory of kinds 3 and above goes to the routine registered for
// its kind; kinds without one are left alone.
TEST(PkuMbxMem, RetrieveRoutines) {
    EXPECT_EQ(pktartv(2, pkt_relprp, nullptr), -1);
    EXPECT_EQ(pktartv(15, pkt_relprp, nullptr), -1);
    EXPECT_EQ(pktartv(14, pkt_relprp, nullptr), 0);
    static std::vector<void*> got;
    got.clear();
    static char area[64];
    ASSERT_EQ(pktartv(
                  5, [](void* m, void*) { got.push_back(m); }, nullptr),
              0);
    bcb* b = nullptr;
    ASSERT_NE(osibcre(&b, area, 10, 64, 0, 5), nullptr);
    bcb* c = nullptr;
    ASSERT_NE(osibcre(&c, area + 32, 10, 32, 0, 9), nullptr);
    osirelb(&b);
    osirelb(&c);
    pkt_mem();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], area);
    EXPECT_EQ(GCBM.firstdu, nullptr);
}

} // namespace
