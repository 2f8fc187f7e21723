// Routing between user mailboxes and the stack: connection contexts, the
// checks of what users send, and what goes back up to them.
#include "pkt/pkthold.h"
#include "pkt/pktloop.h"
#include "tests/pkt/partfix.h"

#include <chrono>
#include <fcntl.h>

using namespace partfix;

namespace {

struct PktRte : Kernel {
    std::unique_ptr<Partner> ini, rsp;
    uint32_t gi = 0, gr = 0;
    void SetUp() override {
        Kernel::SetUp();
        ini = std::make_unique<Partner>(root->root, "ini");
        rsp = std::make_unique<Partner>(root->root, "rsp");
        owners();
        gi = reg(*ini, 0x10, 0x31, 0, SAPINI).h.id2;
        gr = reg(*rsp, 0x20, 0x31, 1, SAPRSP).h.id2;
        ASSERT_TRUE(gi && gr);
    }
    // Who owns the partners' FIFOs before the daemon opens them.
    virtual void owners() {}
    void TearDown() override {
        ini.reset();
        rsp.reset();
        Kernel::TearDown();
    }
    // Association: the initiator's word 9, the responder's word 0x77.
    // Answers the two context identifiers (initiator's, responder's).
    std::pair<uint32_t, uint32_t> associate() {
        Msg m;
        send(*ini, gi, 9, 0x2100, nullptr, 0, buf("connect"));
        EXPECT_TRUE(rsp->next(m));
        EXPECT_EQ(m.h.evnt, 0x1100);
        EXPECT_EQ(m.h.id1, 0x20u);
        uint32_t cr = m.h.id2;
        send(*rsp, cr, 0x77, 0x2201, nullptr, 0, buf("accept"));
        EXPECT_TRUE(ini->next(m));
        EXPECT_EQ(m.h.evnt, 0x1201);
        EXPECT_EQ(m.h.id1, 9u);
        EXPECT_EQ(m.p1, "accept");
        return {m.h.id2, cr};
    }
};

TEST_F(PktRte, PrimitivesTravelUnderTheirContexts) {
    auto [ci, cr] = associate();
    auto* g = static_cast<pktreg*>(pkt_ctxof(gr));
    ASSERT_TRUE(g && g->first);
    EXPECT_EQ(g->cur, 1);
    EXPECT_EQ(g->first->dir, 1);
    EXPECT_EQ(g->first->uword, 0x77u); // taken from its first answer

    // P-DATA may carry only a second part: the first is dropped, reported,
    // and the rest goes on.
    reps.clear();
    send(*ini, ci, 9, 0x2202, nullptr, 0, buf("forbidden"), buf("payload"));
    EXPECT_TRUE(reported(2, 5, 33024, 1));
    EXPECT_TRUE(reported(2, 5, IPRIM, 0x2202));
    Msg m;
    ASSERT_TRUE(rsp->next(m));
    EXPECT_EQ(m.h.evnt, 0x1202);
    EXPECT_EQ(m.h.id1, 0x77u);
    EXPECT_EQ(m.h.id2, cr);
    EXPECT_EQ(m.p1, "");
    EXPECT_EQ(m.p2, "payload");

    send(*rsp, cr, 0x77, 0x2202, nullptr, 0, nullptr, buf("back"));
    ASSERT_TRUE(ini->next(m));
    EXPECT_EQ(m.h.evnt, 0x1202);
    EXPECT_EQ(m.h.id1, 9u);
    EXPECT_EQ(m.p2, "back");

    // An abort without its association's identifier: the user word alone
    // names nothing; with the registration's identifier it finds it.
    send(*ini, 0, 9, 0x2403, nullptr, 0);
    EXPECT_TRUE(rsp->quiet());
    EXPECT_TRUE(pkt_ctxof(ci));
    send(*ini, gi, 9, 0x2403, nullptr, 0);
    ASSERT_TRUE(rsp->next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    EXPECT_EQ(m.h.id1, 0x77u);
    EXPECT_FALSE(pkt_ctxof(ci));
    EXPECT_FALSE(pkt_ctxof(cr));
    EXPECT_EQ(g->cur, 0);
    EXPECT_FALSE(g->first);
    EXPECT_TRUE(ini->quiet());
}

TEST_F(PktRte, RejectedFromUsers) {
    auto [ci, cr] = associate();
    Partner other(root->root, "other");
    struct Case {
        const char* what;
        const Partner* from;
        bool named; // the message carries the sender's name
        uint32_t id1;
        uint16_t ev;
        int reason; // 0: dropped silently
    } cases[] = {
        {"connect on a connection context", ini.get(), false, ci, 0x2100, 5},
        {"connect on another mailbox's registration", &other, true, gi, 0x2100, 5},
        {"connect on a guessed identifier", ini.get(), false, gi ^ 0x10000, 0x2100, 5},
        {"code 0x2225", ini.get(), false, gi, 0x2125, 5},
        {"data on a stale identifier", ini.get(), false, ci ^ 0x20000, 0x2202, 0},
        {"upward code from a user", ini.get(), false, gi, 0x1100, 6},
    };
    for (const Case& c : cases) {
        reps.clear();
        named = c.named;
        send(*c.from, c.id1, 9, c.ev, nullptr, 0, buf("x"));
        named = false;
        if (c.reason)
            EXPECT_TRUE(reported(2, 15, 33040, c.reason)) << c.what;
        else
            EXPECT_FALSE(reported(2, 15)) << c.what;
        EXPECT_TRUE(rsp->quiet()) << c.what;
    }
    // The association is still there.
    send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf("still"));
    Msg m;
    ASSERT_TRUE(rsp->next(m));
    EXPECT_EQ(m.p2, "still");
}

TEST_F(PktRte, IndicationWithoutTakerIsRefusedTowardTheNetwork) {
    uint32_t w[5] = {0, 0, 0, 0, 0};
    send(*rsp, gr, 0x20, EVREGMAX, w, sizeof w);
    send(*ini, gi, 9, 0x2100, nullptr, 0, buf("connect"));
    EXPECT_TRUE(rsp->quiet());
    Msg m;
    ASSERT_TRUE(ini->next(m));
    EXPECT_EQ(m.h.evnt, 0x1804) << std::hex << m.h.evnt;
    EXPECT_EQ(m.h.id1, 9u);
    // Nothing is left of the association on either side.
    for (pktreg* g : {regs(SAPINI), regs(SAPRSP)})
        EXPECT_FALSE(g->first);
}

TEST_F(PktRte, BeforeKernelStart) {
    uint8_t* save = LPDUP;
    LPDUP = nullptr;
    reps.clear();
    Partner late(root->root, "late");
    regrq q{0x31, 0, SAPINI, 0, 28};
    send(late, 0, 1, EVREGRQ, &q, sizeof q);
    Msg m;
    ASSERT_TRUE(late.next(m));
    EXPECT_EQ(m.h.evnt, EVREGNO);
    EXPECT_TRUE(reported(2, 15, 33040, 99));
    send(*ini, gi, 9, 0x2100, nullptr, 0);
    EXPECT_TRUE(reported(2, 15, 33040, 9));
    LPDUP = save;
    EXPECT_TRUE(rsp->quiet());
}

// Interaction blocks and buffers in use: first-pool blocks taken,
// supplementary blocks taken, buffer control blocks taken.
struct Counts {
    int first, suppl, bcbs;
    bool operator==(const Counts&) const = default;
};
Counts counts() {
    int nfree = 0;
    for (intcb* i = GCB.poolinf; i; i = i->intnxt)
        ++nfree;
    return {AUDST.intfirst - nfree, GCB.poolins, GCBM.totce - GCBM.nbce};
}
std::ostream& operator<<(std::ostream& o, const Counts& c) {
    return o << c.first << "/" << c.suppl << "/" << c.bcbs;
}

// More primitives than the first pool holds go up to the user and back:
// every block that left the stack returned to its pool, with its buffers.
TEST_F(PktRte, BlocksGoBackAfterEveryHook) {
    auto [ci, cr] = associate();
    Counts before = counts();
    Msg m;
    for (int n = 0; n < 2500; ++n) {
        send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf("d" + std::to_string(n)));
        ASSERT_TRUE(rsp->next(m)) << n;
        ASSERT_EQ(m.p2, "d" + std::to_string(n));
    }
    EXPECT_EQ(counts(), before);
    // Primitives that no hook takes (data of an association that is gone
    // on the user's side) are given back as well.
    pktcx* c = static_cast<pktcx*>(pkt_ctxof(cr));
    ASSERT_TRUE(c);
    GLP = GCB.clecbih;
    Channel* k = c->chan;
    k->chup.context = nullptr;
    for (int n = 0; n < 10; ++n)
        send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf("lost"));
    EXPECT_TRUE(rsp->quiet());
    EXPECT_EQ(counts(), before);
    k->chup.context = c;
}

// A mailbox message may name the administration channel or the user
// mailboxes only; one for any other access method is dropped with its
// block and its shared blocks, and reported.
TEST_F(PktRte, MessageForNoAccessMethodIsDropped) {
    amtblinit();
    ASSERT_NE(evntadd(osi_loc.fd, 1, 1, 0, 0, nullptr), nullptr);
    ASSERT_TRUE(evntipc(osi_loc.fd, 0, 0));
    int nfree = 0, maxfree = 0, minfree = 0, nblk = 0, freew = 0, ctrl = 0;
    shm_monitor(1, &nfree, &maxfree, &minfree, &nblk, &freew, &ctrl);
    int shmfree = nfree;
    Counts before = counts();
    for (int am : {2, 3, 10, 255}) {
        SCOPED_TRACE(am);
        reps.clear();
        std::string data(300, 'z');
        int num = 0;
        char* blk = getmemu(1, int(sizeof(smbhdr) + data.size()), &num, int(getpid()));
        ASSERT_TRUE(blk);
        *reinterpret_cast<smbhdr*>(blk) = smbhdr{int32_t(data.size()), 0, 0, 0, -1};
        std::memcpy(blk + sizeof(smbhdr), data.data(), data.size());
        msghd h{};
        h.am = uint8_t(am);
        h.sam = 1;
        h.vers = 1;
        h.id1 = gi;
        h.id2 = 9;
        h.evnt = 0x2202;
        h.parmlg = 4;
        h.part1 = -1;
        h.part2 = num - 1;
        std::string out(reinterpret_cast<const char*>(&h), sizeof h);
        out += "parm";
        int w = open((root->root + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, out.data(), out.size()), ssize_t(out.size()));
        close(w);
        int got = -1;
        void* rec = nullptr;
        for (int t = 0; t < 20 && !reported(2, 15, 33040, 20); ++t) {
            ptmbir(&got, &rec);
            EXPECT_NE(got, am);
        }
        EXPECT_TRUE(reported(2, 15, 33044, am));
        pkt_mem();
        shm_monitor(1, &nfree, &maxfree, &minfree, &nblk, &freew, &ctrl);
        EXPECT_EQ(nfree, shmfree);
        EXPECT_EQ(counts(), before);
    }
    amtblinit();
}

// A context is shown with its own access method and SAP, whatever SAP the
// last pass left current.
TEST_F(PktRte, ShowTakesAccessMethodAndSapFromTheContext) {
    t_sh[1] = pktsh1;
    GLP = GCB.clecbih;
    GDCP = GLP->lecbcdp;
    GCCP = pkt_ctxof(gr);
    ASSERT_TRUE(GCCP);
    GSAP = 1023;
    GAM = 10;
    reps.clear();
    pkt_show();
    t_sh[1] = nullptr;
    EXPECT_TRUE(reported(0, 15, ISAP, SAPRSP));
    EXPECT_TRUE(reported(0, 15, 33044, 1));
    EXPECT_TRUE(reported(0, 15, 1281, int32_t(gr)));
    EXPECT_EQ(GSAP, SAPRSP);
}

// Guesses at one link's identifier (its block, other high bits) end that
// link before a guess can come near: the user is told, and it is reported.
// Wrong guesses at a registration's identifier close that block's gate
// for a while (reported once), never end the registration, and leave the
// guesser's own untouched.
TEST_F(PktRte, GuessesAtAnIdentifierCloseItsGateNotItsLink) {
    uint32_t w[5] = {0, 5, 0, 0, 0};
    for (uint32_t k = 1; k < 64; ++k) {
        send(*ini, gr ^ (k << 16), 0x10, EVREGMAX, w, sizeof w);
        ASSERT_TRUE(pkt_ctxof(gr)) << k;
    }
    EXPECT_TRUE(rsp->quiet());
    reps.clear();
    send(*ini, gr ^ (64u << 16), 0x10, EVREGMAX, w, sizeof w);
    EXPECT_TRUE(reported(2, 15, 33040, 21));
    EXPECT_FALSE(pkt_ctxof(gr)) << "closed while the guesses come";
    EXPECT_TRUE(rsp->quiet()) << "the registration is not ended";
    EXPECT_TRUE(pkt_ctxof(gi));
    usleep(400000);
    EXPECT_TRUE(pkt_ctxof(gr));
}

// A listener that stops reading never holds the daemon up: past its
// backlog's bound the writes to it fail at once, its association is
// aborted toward the initiator and its registration ended.
TEST_F(PktRte, DeafListenerLosesItsLinksWithoutStallingTheLoop) {
    auto [ci, cr] = associate();
    auto t0 = std::chrono::steady_clock::now();
    std::string data(100, 'q');
    reps.clear();
    for (int n = 0; n < 300 && pkt_ctxof(gr); ++n)
        send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf(data));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(reported(2, 4));
    EXPECT_FALSE(pkt_ctxof(gr));
    EXPECT_FALSE(pkt_ctxof(cr));
    Msg m;
    ASSERT_TRUE(ini->next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    EXPECT_EQ(m.h.id1, 9u);
}

// The shared pool taken whole by another process's unread messages (as
// far as a block of 40 octets goes), until given back.
struct PoolHog {
    std::vector<char*> blks;
    void take() {
        for (int size : {65536, 4096, 256, 40}) {
            int num = 0;
            while (char* b = getmemu(1, size, &num, int(getpid())))
                blks.push_back(b);
        }
    }
    void give() {
        for (char* b : blks)
            relmemu2(1, b);
        blks.clear();
    }
    ~PoolHog() { give(); }
};

int shmfree() {
    int nfree = 0, maxfree = 0, minfree = 0, nblk = 0, freew = 0, ctrl = 0;
    shm_monitor(1, &nfree, &maxfree, &minfree, &nblk, &freew, &ctrl);
    return freew;
}

// A user with no room for an indication (the pool taken, or its FIFO full)
// loses nothing: the daemon holds it, and what comes after it on the same
// association waits behind it, until the user has read and freed blocks;
// what is held ends with its context, however the context ends, and a user
// that has no room for good ends as one whose writes fail.
TEST_F(PktRte, IndicationsWithoutRoomWaitInOrder) {
    const std::string big(1000, 'b');
    struct Case {
        const char* what;
        bool fifo; // the FIFO full, not the pool
        // After the held ones: 0 room again; 1 the responder aborts; 2 the
        // initiator aborts (the abort waits behind the data); 3 no room
        // past the bound.
        int then;
    } cases[] = {
        {"pool: handed over in order", false, 0},
        {"FIFO full: handed over in order", true, 0},
        {"pool: the user aborts", false, 1},
        {"pool: the abort from the network waits behind the data", false, 2},
        {"pool: no room for good", false, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto [ci, cr] = associate();
        Counts before = counts();
        int free0 = shmfree();
        PoolHog hog;
        // What the user is to read, in this order.
        std::vector<std::string> want;
        if (k.fifo) {
            // A one-page FIFO, filled with what the user has not read.
            ASSERT_GT(fcntl(rsp->fd, F_SETPIPE_SZ, 4096), 0);
            for (int n = 0; n < 40; ++n) {
                want.push_back(std::to_string(n) + std::string(100, 'f'));
                send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf(want.back()));
            }
        } else {
            hog.take();
            want.push_back(big);
            send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf(big));
            EXPECT_EQ(pkt_heldcount(), 1u);
            EXPECT_TRUE(rsp->quiet());
        }
        size_t held0 = pkt_heldcount();
        ASSERT_GT(held0, 0u);
        // Small enough to go inline: it would find room, but waits its turn.
        for (std::string d : {std::string("second"), big + "third"}) {
            want.push_back(d);
            send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf(d));
        }
        EXPECT_EQ(pkt_heldcount(), held0 + 2);
        pkt_heldgo(); // still no room: nothing moves
        EXPECT_EQ(pkt_heldcount(), held0 + 2);
        Msg m;
        if (k.then == 2) {
            send(*ini, ci, 9, 0x2403, nullptr, 0);
            EXPECT_EQ(pkt_heldcount(), held0 + 3);
            want.push_back("abort");
        }
        if (k.then == 1) {
            send(*rsp, cr, 0x77, 0x2403, nullptr, 0);
            EXPECT_EQ(pkt_heldcount(), 0u);
            EXPECT_FALSE(pkt_ctxof(cr));
            ASSERT_TRUE(ini->next(m));
            EXPECT_TRUE(m.h.evnt & EVABORT);
        } else if (k.then == 3) {
            pkt_holdms = 0;
            pkt_heldgo();
            pkt_holdms = 30000;
            run();
            EXPECT_EQ(pkt_heldcount(), 0u);
            EXPECT_FALSE(pkt_ctxof(cr));
            EXPECT_FALSE(pkt_ctxof(ci));
            ASSERT_TRUE(ini->next(m));
            EXPECT_TRUE(m.h.evnt & EVABORT);
            ASSERT_TRUE(rsp->next(m));
            EXPECT_EQ(m.h.evnt, 0x1407) << "the user hears its association's abort";
        } else {
            // The user reads: the FIFO drains, the pool's blocks come back,
            // and each pass of the loop hands over what now has room.
            hog.give();
            pkt_heldgo();
            std::vector<std::string> got;
            while (rsp->next(m, 100)) {
                if (m.h.evnt & EVABORT) {
                    got.push_back("abort");
                } else {
                    EXPECT_EQ(m.h.evnt, 0x1202);
                    EXPECT_EQ(m.h.id1, 0x77u);
                    EXPECT_EQ(m.h.id2, cr);
                    got.push_back(m.p2);
                }
                pkt_heldgo();
                run();
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(pkt_heldcount(), 0u);
            if (k.then == 2) {
                EXPECT_FALSE(pkt_ctxof(cr)) << "the context ends with its last primitive";
            } else {
                send(*ini, ci, 9, 0x2403, nullptr, 0);
                ASSERT_TRUE(rsp->next(m));
                EXPECT_TRUE(m.h.evnt & EVABORT);
            }
        }
        EXPECT_TRUE(rsp->quiet());
        EXPECT_TRUE(ini->quiet());
        EXPECT_FALSE(regs(SAPRSP)->first);
        if (k.fifo) fcntl(rsp->fd, F_SETPIPE_SZ, 65536);
        hog.give();
        pkt_mem();
        EXPECT_EQ(counts(), before);
        EXPECT_EQ(shmfree(), free0);
        if (HasFatalFailure()) return;
    }
}

// What no pool could ever hold is not held: its association ends at once,
// as for any failed write.
TEST_F(PktRte, IndicationLargerThanThePoolIsNotHeld) {
    auto [ci, cr] = associate();
    Counts before = counts();
    send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf(std::string(600 * 1024, 'x')));
    EXPECT_EQ(pkt_heldcount(), 0u);
    EXPECT_FALSE(pkt_ctxof(cr));
    Msg m;
    ASSERT_TRUE(ini->next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    ASSERT_TRUE(rsp->next(m));
    EXPECT_EQ(m.h.evnt, 0x1407);
    EXPECT_EQ(counts(), before);
}

// A user past its share of the pool is not reading: what finds no room in
// its share is not held, its links end as before (only a user of root or
// of the daemon's own, such as the service daemons, has no share).
struct PktRteForeign : PktRte {
    void owners() override { ASSERT_EQ(chown(rsp->path.c_str(), 54321, gid_t(-1)), 0); }
};

TEST_F(PktRteForeign, UserPastItsShareOfThePoolIsNotHeld) {
    auto [ci, cr] = associate();
    reps.clear();
    const std::string unit(8000, 'u');
    int n = 0;
    for (; n < 40 && pkt_ctxof(cr); ++n)
        send(*ini, ci, 9, 0x2202, nullptr, 0, nullptr, buf(unit));
    EXPECT_EQ(pkt_heldcount(), 0u);
    EXPECT_FALSE(pkt_ctxof(cr));
    EXPECT_TRUE(reported(2, 4));
    // The pool is 512 KiB, its share for one user an eighth: 64 KiB.
    EXPECT_EQ(n, 9);
    Msg m;
    ASSERT_TRUE(ini->next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
}

} // namespace
