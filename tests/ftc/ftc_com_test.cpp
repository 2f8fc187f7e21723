// The common requests of both FTAM user roles: the blocks they hand the
// machine (captured on a channel that ends at the user entity), the data
// areas wrapped in place and given back when their last buffer goes, and the
// local-failure abort through the machine and the relay to the peer.
#include "ftc/ftccom.h"
#include "ftm/ftmactx.h"
#include "tests/common/inchild.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

class Common : public Relay {
  protected:
    ftcasc asc;

    void SetUp() override {
        Relay::SetUp();
        std::memset(NbSubBuf, 0, sizeof NbSubBuf);
        std::memset(DtaBufAdd, 0, sizeof DtaBufAdd);
        ftcdtap.free = nullptr;
        // A channel from the machine's side to the user entity: what a
        // request hands over is taken off it as it stands.
        asc.chan = chan(ftam, 3);
        GLP = ftam;
    }
    // The next block the request queued, taken out of the dispatcher.
    intcb* next(bool want = true) {
        intcb* i = nullptr;
        for (int n = 0; n < 100 && !i; ++n)
            if (!osiact(&i, nullptr) && !i) break;
        EXPECT_EQ(i != nullptr, want);
        GLP = ftam; // the next request leaves from the machine's side again
        return i;
    }
    std::vector<std::uint8_t> area(std::initializer_list<std::uint8_t> o) {
        return std::vector<std::uint8_t>(o);
    }
};

ftdiagrec rec(std::int32_t id, const char* details, ftdiagrec* next = nullptr) {
    ftdiagrec r{};
    r.dtype = 2;
    r.ident = id;
    r.observer = 4;
    r.source = 5;
    std::strncpy(r.details, details, sizeof r.details - 1);
    r.next = next;
    return r;
}

// A Diagnostic element per record, in order; empty details give none.
TEST_F(Common, DiagnosticRecordsAsBer) {
    ftdiagrec second = rec(5000, "");
    second.delayp = 1;
    second.delay = 7;
    ftdiagrec first = rec(3013, "no file", &second);
    bcb* out = nullptr;
    ASSERT_EQ(ft_diag2FTAM(&asc, &first, &out), 1);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out->bufnxt, nullptr);
    EXPECT_EQ(out->bufnxt->bufnxt, nullptr);
    bcb* a = nullptr;
    bcb* b = nullptr;
    ASSERT_EQ(ftbdia(&a, 2, 3013, 4, 5, 0, 0, ftmtest::text("no file")), 0);
    ASSERT_EQ(ftbdia(&b, 2, 5000, 4, 5, 1, 7, nullptr), 0);
    EXPECT_EQ(hex(out), hex(a));
    EXPECT_EQ(hex(out->bufnxt), hex(b));
    EXPECT_EQ(hex(out).find("6E 6F"), hex(a).find("6E 6F"));
    osirelb(&out);
    osirelb(&a);
    osirelb(&b);
    EXPECT_EQ(ft_diag2FTAM(&asc, nullptr, &out), 1);
    EXPECT_EQ(out, nullptr);
}

// Abort and cancel: the records go only with an action result that is not
// 0; the association keeps the highest cancel result issued.
TEST_F(Common, AbortAndCancelBlocks) {
    ftdiagrec r = rec(1011, "gone");
    struct {
        const char* name;
        int (*issue)(ftcasc*, const ftdiagrec*);
        std::uint16_t code;
        std::uint8_t octet;
        bool diag;
        std::uint8_t cancres;
    } cases[] = {
        {"abort 0 with records", [](ftcasc* a, const ftdiagrec* d) { return xfuabrq(a, 0, d); },
         FUABRQ, 0, false, 0},
        {"abort 1", [](ftcasc* a, const ftdiagrec* d) { return xfuabrq(a, 1, d); }, FUABRQ, 1, true,
         0},
        {"cancel 1", [](ftcasc* a, const ftdiagrec* d) { return xfcanrq(a, 1, d); }, FCANRQ, 1,
         true, 1},
        {"cancel 2 after 1", [](ftcasc* a, const ftdiagrec* d) { return xfcanrq(a, 2, d); }, FCANRQ,
         2, true, 2},
        {"cancel response 0 after 2", [](ftcasc* a, const ftdiagrec*) { return xfcanrs(a, 0); },
         FCANRS, 0, false, 2},
        {"cancel 0", [](ftcasc* a, const ftdiagrec* d) { return xfcanrq(a, 0, d); }, FCANRQ, 0,
         false, 2},
        {"ready", [](ftcasc* a, const ftdiagrec*) { return xfrdyrq(a); }, FRDYRQ, 0, false, 2},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        asc.chan = chan(ftam, 3); // an abort closes the channel it passes
        EXPECT_EQ(t.issue(&asc, &r), 1);
        intcb* i = next();
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->intevnt, t.code);
        EXPECT_EQ(i->intparm[0], t.octet);
        EXPECT_EQ(i->intbf1p, nullptr);
        EXPECT_EQ(i->intbf2p != nullptr, t.diag);
        EXPECT_EQ(asc.cancres, t.cancres);
        relinter(i);
    }
}

// F-RECEIVE carries the checkpoint to acknowledge once.
TEST_F(Common, ReceiveCarriesTheAcknowledgementOnce) {
    asc.ckack = 9;
    for (std::int64_t want : {9, 0}) {
        xfrecrq(&asc);
        intcb* i = next();
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->intevnt, FRCVRQ);
        EXPECT_EQ(i->intlength, 8);
        std::int64_t v;
        std::memcpy(&v, i->intparm, 8);
        EXPECT_EQ(v, want);
        relinter(i);
    }
    EXPECT_EQ(asc.ckack, 0);
}

// Data areas: records become buffers over the area's own octets; the area
// comes back onto the free list when the last of them is released.
TEST_F(Common, DataAreasInPlace) {
    struct {
        const char* name;
        std::vector<std::uint8_t> area;
        std::vector<std::string> bufs; // hex of each buffer; empty: no data
        int rc;
    } cases[] = {
        {"two records", {0, 2, 'a', 'b', 0, 1, 'c'}, {"61 62", "63"}, 1},
        {"a trailing lone octet is not a record", {0, 1, 'x', 9}, {"78"}, 1},
        {"first length 0: no data", {0, 0, 0, 1, 'c'}, {}, 1},
        {"a record past the area's end", {0, 2, 'a', 'b', 0, 9, 'c'}, {}, 0},
        {"a first record past the end", {1, 0, 'a'}, {}, 0},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        // An area as the send loops take them: at least a free-list link long.
        alignas(8) std::uint8_t store[64] = {};
        std::uint8_t* mem = store;
        std::memcpy(mem, t.area.data(), t.area.size());
        asc.cksend = 3;
        ASSERT_EQ(xfsndrq(&asc, 0xff, mem, std::int32_t(t.area.size())), t.rc);
        if (t.rc == 0) {
            next(false); // a refused area sends nothing
            EXPECT_EQ(NbSubBuf[1], 0);
            EXPECT_EQ(DtaBufAdd[1], nullptr);
            EXPECT_NE(ftcdtap.free, mem);
            continue;
        }
        intcb* i = next();
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->intevnt, FSNDRQ);
        std::int64_t ck;
        std::memcpy(&ck, i->intparm, 8);
        EXPECT_EQ(ck, 3);
        EXPECT_EQ(i->intparm[8], 0xff);
        std::vector<std::string> got;
        for (bcb* b = i->intbf1p; b; b = b->bufnxt) {
            got.push_back(hex(b));
            EXPECT_GE(b->buffirst->bufddptr, mem);
            EXPECT_LT(b->buffirst->bufddptr, mem + t.area.size());
        }
        EXPECT_EQ(got, t.bufs);
        int n = int(t.bufs.size());
        EXPECT_EQ(NbSubBuf[1], n);
        EXPECT_EQ(DtaBufAdd[1], n ? mem : nullptr);
        // Released one by one: the slot lets go of the area with the last.
        bcb* chain = i->intbf1p;
        i->intbf1p = nullptr;
        relinter(i);
        while (chain) {
            bcb* rest = chain->bufnxt;
            chain->bufnxt = nullptr;
            EXPECT_NE(ftcdtap.free, mem);
            osirelb(&chain);
            chain = rest;
        }
        EXPECT_EQ(NbSubBuf[1], 0);
        EXPECT_EQ(DtaBufAdd[1], nullptr);
        if (n) {
            EXPECT_EQ(ftcdtap.free, mem) << "the area is back on the free list";
        }
        ftcdtap.free = nullptr; // the area was the test's own
    }
}

// The first free slot of five is taken; a sixth area in flight ends the
// process with fatal error 817.
TEST_F(Common, SixAreasInFlightAreFatal) {
    alignas(8) std::uint8_t areas[6][16] = {};
    for (auto& a : areas) {
        a[1] = 1;
        a[2] = 'z';
    }
    std::vector<intcb*> held;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(xfsndrq(&asc, 0, areas[k], 3), 1);
        EXPECT_EQ(DtaBufAdd[k + 1], areas[k]);
        held.push_back(next());
    }
    ositest::childres o = ositest::inchild([&] {
        bmrout = osibtxt;
        xfsndrq(&asc, 0, areas[5], 3);
    });
    EXPECT_GT(o.status, 0);
    EXPECT_NE(o.out.find("817"), std::string::npos) << o.out;
    // Slot 2 freed: the next area takes it.
    relinter(held[1]);
    EXPECT_EQ(NbSubBuf[2], 0);
    ASSERT_EQ(xfsndrq(&asc, 0, areas[5], 3), 1);
    EXPECT_EQ(DtaBufAdd[2], areas[5]);
    held[1] = next();
    for (intcb* i : held)
        relinter(i);
    for (int k = 1; k <= FTCDTASLOTS; ++k)
        EXPECT_EQ(NbSubBuf[k], 0);
    ftcdtap.free = nullptr; // the areas were the test's own
}

// The local-failure abort on an established association reaches the peer
// as an abort and the own user as a provider abort; nothing is refused.
TEST_F(Common, LocalFailureAbortsTheAssociation) {
    for (int state : {TR_OPN, TR_INI, TRECVER}) {
        SCOPED_TRACE(state);
        seen.clear();
        auto [ic, rc] = pair(state == TRECVER ? TSENDER : TI_OPN, 0, state, 0);
        ftcasc ra;
        ra.chan = rc->upchan;
        GLP = high_;
        xfpabrq(&ra);
        run();
        EXPECT_EQ(find('l', AREFRS), nullptr);
        const prim* ab = find('l', AUABRQ);
        ASSERT_NE(ab, nullptr);
        EXPECT_EQ(ab->k, rc->dnchan);
        const prim* mine = find('h', FPABID);
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->k, rc->upchan);
        bool peer = false;
        for (auto& p : at('h'))
            peer |= p.k == ic->upchan && (p.evt == FPABID || p.evt == FUABID);
        EXPECT_TRUE(peer) << "the peer hears of the abort";
        EXPECT_EQ(ftam->lecbcx1, nullptr);
    }
}

} // namespace
