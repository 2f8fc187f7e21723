// A test double of the stack below the FTAM machine: entity 0 "low" relays
// what one association context sends down to the context at the other end
// of its link as the matching indication or confirmation (A-ASSOCIATE,
// P-DATA with the ready that paces it, tokens, minor synchronization,
// resynchronization, release, abort); entity 80 "high" records what the
// machine hands its users. Both ends run in the test's kernel, so that an
// initiator and a responder context meet in one process.
#pragma once

#include "ftm/ftmactx.h"
#include "gen/osiprm.h"
#include "tests/ftm/ftmfix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace ftmrelay {

using ftmtest::bufof;
using ftmtest::bytes;

// One primitive as it reached "low" or "high".
struct prim {
    char side; // 'l' or 'h'
    std::uint16_t evt;
    std::vector<std::uint8_t> parm;
    std::vector<std::uint8_t> b1, b2;
    Channel* k;
    intcb* blk;
};
inline std::vector<prim> seen;

// The octets of a whole chain linked through bufnxt.
// The outcome of one check of the machine: refused with its diagnostic set
// and reported, or accepted with no report.
inline void expectcheck(int got, std::int32_t diag) {
    const kertest::report* r = kertest::lastreport(FMERRID);
    if (diag) {
        EXPECT_EQ(got, 0);
        EXPECT_EQ(ftride, diag);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->num(259), diag);
    } else {
        EXPECT_EQ(got, 1);
        EXPECT_EQ(r, nullptr);
    }
}

inline std::vector<std::uint8_t> chain(const bcb* b) {
    std::vector<std::uint8_t> v;
    for (; b; b = b->bufnxt) {
        auto o = bytes(b);
        v.insert(v.end(), o.begin(), o.end());
    }
    return v;
}

inline std::vector<prim> at(char side) {
    std::vector<prim> v;
    for (auto& p : seen)
        if (p.side == side) v.push_back(p);
    return v;
}
inline const prim* find(char side, std::uint16_t evt) {
    for (auto& p : seen)
        if (p.side == side && p.evt == evt) return &p;
    return nullptr;
}

// The two lower channels of an association: one per context.
struct link {
    Channel* a;
    Channel* b;
};
inline std::vector<link> links;

inline Channel* peerof(Channel* k) {
    for (auto& l : links) {
        if (l.a == k) return l.b;
        if (l.b == k) return l.a;
    }
    return nullptr;
}

// Lower requests and responses, and what the other end receives.
struct mapping {
    std::uint16_t down, up;
    bool ready; // the sender then gets the stack side's ready
};
constexpr mapping maps[] = {
    {AASSRQ, AASSID, false}, {AASSRS, AASSCF, false}, {AREFRS, AREFCF, false},
    {AUABRQ, AUABID, false}, {ARELRQ, ARELID, false}, {ARELRS, ARELCF, false},
    {PDATRQ, PDATID, false}, {PDATRQR, PDATID, true}, {PGTKRQ, PGTKID, false},
    {PPTKRQ, PPTKID, false}, {PMINRQ, PMINID, false}, {PMINRQR, PMINID, true},
    {PMINRS, PMINCF, false}, {PRSYRQ, PRSYID, false},
};

inline int readies = 0; // ready requests (0x2218) the machines sent down
// When set, as the real stack does, nothing more reaches a context after a
// P-DATA indication until it has sent its ready: the channels that owe
// one, and the blocks held for them in order.
inline bool paced = false;
inline std::vector<Channel*> owing;
inline std::vector<std::pair<Channel*, intcb*>> held;
// When set, the stack side's ready after a sender's burst waits until
// readynow(), as a busy stack's does: the channels owed one, in order.
inline bool lateready = false;
inline std::vector<Channel*> readydue;
// When set, sees every block that reaches "high" before it is released.
inline std::function<void(intcb*)> highseen;

inline void record(char side, intcb* i, Channel* k) {
    prim p{side,
           i->intevnt,
           {i->intparm, i->intparm + i->intlength},
           chain(i->intbf1p),
           chain(i->intbf2p),
           k,
           i};
    seen.push_back(p);
}

// What reached "low": relayed to the other end of the link (the block
// itself, its code turned into the indication), or dropped.
inline void deliver(intcb* i, Channel* to) {
    if (paced && std::find(owing.begin(), owing.end(), to) != owing.end()) {
        held.push_back({to, i});
        return;
    }
    GLP = GCB.clecbch;
    if (i->intevnt == PDATID) owing.push_back(to);
    osixfer(i, to);
}

inline void low(intcb* i, Channel* k) {
    record('l', i, k);
    if (i->intevnt == PRDYRQ) {
        ++readies;
        relinter(i);
        auto o = std::find(owing.begin(), owing.end(), k);
        if (o == owing.end()) return;
        owing.erase(o);
        for (auto h = held.begin(); h != held.end();) {
            if (h->first != k) {
                ++h;
                continue;
            }
            intcb* x = h->second;
            h = held.erase(h);
            deliver(x, k);
            if (std::find(owing.begin(), owing.end(), k) != owing.end()) break;
        }
        return;
    }
    Channel* to = peerof(k);
    const mapping* m = nullptr;
    for (auto& x : maps)
        if (x.down == i->intevnt) m = &x;
    if (m && !to && m->down == AASSRQ) {
        osicreate(nullptr, &to, 1, 2);
        links.push_back({k, to});
    }
    if (!m || !to) {
        relinter(i);
        return;
    }
    i->intevnt = m->up;
    // The stack side hands a release's user information up as the data
    // chain.
    if ((m->down == ARELRQ || m->down == ARELRS) && !i->intbf2p) {
        i->intbf2p = i->intbf1p;
        i->intbf1p = nullptr;
    }
    i->intctrl = std::uint8_t(i->intctrl & ~ICPRIO);
    deliver(i, to);
    GLP = GCB.clecbch;
    if (!m->ready) return;
    if (lateready)
        readydue.push_back(k);
    else
        xfer(k, 0, PRDYID);
}

// While it lives, the delivery trace dumps every buffer of a chain.
struct dumpall {
    std::int16_t tracel = GCB.tracel, tracesb = GCB.tracesb;
    dumpall() {
        GCB.tracel = 1;
        GCB.tracesb = 1;
    }
    ~dumpall() {
        GCB.tracel = tracel;
        GCB.tracesb = tracesb;
    }
};

// The octets of each buffer the delivery trace dumped, in order.
inline std::vector<std::string> dumped() {
    std::vector<std::string> v;
    for (auto& r : kertest::reports)
        if (r.code == KRDUMP) {
            std::string d;
            for (auto& [code, o] : r.items)
                if (code == IDATA) d.append(o.begin(), o.end());
            v.push_back(d);
        }
    return v;
}

// Every report item as text and as hex, to look for what must not be there.
inline std::string reported() {
    std::string all;
    for (auto& r : kertest::reports)
        for (auto& [code, o] : r.items)
            all += std::string(o.begin(), o.end()) + "|" + ftmtest::hex(o) + "|";
    return all;
}

// Runs the dispatcher until nothing is queued; what reaches the two
// boundary entities is recorded, relayed at "low", released at "high".
inline void run() {
    for (int n = 0; n < 10000; ++n) {
        intcb* i = nullptr;
        int more = osiact(&i, nullptr);
        if (i) {
            if (GLP == GCB.clecbch) {
                low(i, GCP);
                more = 1;
            } else {
                record('h', i, GCP);
                if (highseen) highseen(i);
                relinter(i);
            }
        }
        if (!more) return;
    }
    ADD_FAILURE() << "the dispatcher does not settle";
}
// The readies that waited, then the dispatcher's run.
inline void readynow() {
    GLP = GCB.clecbch;
    for (Channel* k : readydue)
        xfer(k, 0, PRDYID);
    readydue.clear();
    run();
}

class Relay : public ftmtest::Codec {
  protected:
    lecb* low_ = nullptr;
    lecb* high_ = nullptr;

    void SetUp() override {
        osireset();
        GCBM.warning = 0;
        kertest::reports.clear();
        seen.clear();
        links.clear();
        paced = false;
        owing.clear();
        held.clear();
        lateready = false;
        readydue.clear();
        readies = 0;
        highseen = nullptr;
        bmrbuf = kertest::bmr;
        bmrblg = sizeof kertest::bmr;
        bmrout = kertest::capture;
        confftropa(ftautom, ftshow, ftspec);
        for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
            if (e->lecblid == 0) low_ = e;
            if (e->lecblid == 62) ftam = e;
            if (e->lecblid == 80) high_ = e;
        }
        // Both ends of an association in one kernel need more channels
        // than one user process has.
        for (lecb* e : {low_, ftam, high_})
            e->lecbchn = 8;
        kertest::poolsfresh();
        osiinit(nullptr);
        GLP = ftam;
        ftride = 0;
        ftrtyp = 2;
    }
    void TearDown() override {
        run();
        EXPECT_EQ(ftam->lecbcx1, nullptr) << "contexts left in use";
        Codec::TearDown();
    }

    // An active channel of SAP n created by entity e on its side.
    Channel* chan(lecb* e, int n) {
        GLP = e;
        Channel* k = getchcb(e == ftam ? (n == 3 ? 1 : 0) : (e == low_ ? 1 : 0), n);
        k->chup.state = CHACTIVE;
        return k;
    }

    // A context of the machine in a state, with its channels to the user
    // and to the stack side.
    ftctx* context(bool ini, int state, std::uint64_t cond) {
        Channel* up = ini ? chan(high_, 3) : chan(ftam, 3);
        Channel* dn = ini ? chan(ftam, 2) : chan(low_, 2);
        GLP = ftam;
        auto* c = reinterpret_cast<ftctx*>(osigxcb());
        c->hdr.dumsta = state;
        c->cond = cond | (ini ? FCINIT : 0);
        c->upchan = up;
        c->dnchan = dn;
        c->fpci = 1;
        c->cpci = 3;
        c->fadu = 2;
        attach(c, up);
        attach(c, dn);
        return c;
    }

    // An initiator and a responder context in the given states, their lower
    // channels linked by the relay.
    std::pair<ftctx*, ftctx*> pair(int istate, std::uint64_t icond, int rstate,
                                   std::uint64_t rcond) {
        ftctx* i = context(true, istate, icond);
        ftctx* r = context(false, rstate, rcond);
        links.push_back({i->dnchan, r->dnchan});
        return {i, r};
    }

    // A block from the user on the context's channel to the machine.
    void fromuser(ftctx* c, std::uint16_t code, std::uint8_t octet = 0) {
        GLP = high_;
        xfer(c->upchan, octet, code);
        run();
    }
    // A block from the stack side; P-DATA carries the PDU in chain 2.
    void fromstack(ftctx* c, std::uint16_t code, bcb* data = nullptr, std::uint8_t octet = 0) {
        GLP = low_;
        xferb(c->dnchan, nullptr, data, octet, code);
        run();
    }
    // A synchronization or resynchronization indication from the stack side.
    void sync(ftctx* c, std::uint16_t code, std::uint8_t octet, std::int32_t serial,
              bcb* data = nullptr, std::uint8_t tkp = 0) {
        intcb* i = osigetint();
        std::memset(i->intparm, 0, 36);
        if (code == PRSYID) {
            i->intparm[offsetof(sacrblk, type)] = octet;
            i->intparm[offsetof(sacrblk, third)] = tkp;
            prmput32(i->intparm + offsetof(sacrblk, serial), serial);
            i->intlength = PACRLEN;
        } else {
            i->intparm[0] = octet;
            prmput32(i->intparm + offsetof(sminblk, serial), serial);
            i->intlength = sizeof(sminblk);
        }
        i->intbf2p = data;
        i->intevnt = code;
        GLP = low_;
        osixfer(i, c->dnchan);
        run();
    }
    // One PDU in the FTAM PCI context, ending its presentation data value.
    bcb* pdu(const std::string& hexoctets, bool last = true, std::int32_t pci = 1) {
        bcb* b = bufof(hexoctets);
        b->bufpri1 = last ? 0x40 : 0;
        b->bufpri2 = pci;
        return b;
    }
};

} // namespace ftmrelay
