// Bulk data through the relay: an initiator and a responder machine with a
// file open, F-WRITE and F-READ of a few MiB in F-SEND units with a
// checkpoint on every unit and a window of 2 (the sender waits for the
// synchronization confirmations), F-DATA-END, F-TRANSFER-END, every octet
// compared; the checks of F-SEND, F-RECEIVE and F-WRITE as tables; a
// transfer each way with recovery agreed through F-INITIALIZE.
#include "ftm/ftmactx.h"
#include "ftm/ftmadoc.h"
#include "ftm/ftmblk.h"
#include "gen/osiprm.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

constexpr std::uint8_t DOCTYPE = 3; // FTAM-3, unstructured binary
constexpr std::int32_t DOCPCI = 5;

std::int64_t get64(const std::vector<std::uint8_t>& p, std::size_t at = 0) {
    std::int64_t v = 0;
    if (p.size() >= at + 8) std::memcpy(&v, p.data() + at, 8);
    return v;
}

// What reached a user: the primitive, its channel, its parameters and
// each buffer of its first chain.
struct up {
    std::uint16_t evt;
    Channel* k;
    std::vector<std::uint8_t> parm;
    std::vector<std::vector<std::uint8_t>> elems;
};

class Transfer : public Relay {
  protected:
    ftctx* ic = nullptr;
    ftctx* rc = nullptr;
    std::vector<up> ups;

    // Both machines with FTAM-3 open for reading and writing; checkpoints
    // with windows of w when w is not 0.
    void open(std::int32_t w, std::uint8_t cls = 0x30, std::uint8_t doctype = DOCTYPE) {
        auto [i, r] = pair(TI_OPN, FCREAD | FCWRITE, TR_OPN, FCREAD | FCWRITE);
        ic = i;
        rc = r;
        for (ftctx* c : {ic, rc}) {
            const std::uint8_t ct[3] = {0, 1, doctype};
            std::memcpy(c->sctn, ct, 3);
            // The document's abstract syntax in context 5, the FADU's in 7.
            char rec[32];
            std::snprintf(rec, sizeof rec, "00 00 %02X %02X 00 05 00 01", doctype, ftdtas(doctype));
            c->ctn = bufof(rec);
            c->fadu = 7;
            c->mode = 0xa0;
            c->cls = cls;
            c->nxsyp = 1;
            c->wsnd = c->wrec = w;
            if (w) {
                c->fu[1] = 0x20;  // restart data transfer
                c->sfu[1] = 0x08; // minor synchronize
            }
            GCCP = c;
            ASSERT_EQ(ftfcsinit(c), 1);
            GCCP = nullptr;
        }
    }
    void TearDown() override {
        for (ftctx* c : {ic, rc})
            if (c && ftam->lecbcx1) {
                GLP = high_;
                xfer(c->upchan, 1, FUABRQ);
                pump();
            }
        Relay::TearDown();
    }

    // The relay's run, keeping the element buffers of what reaches a user.
    void pump() {
        highseen = [this](intcb* i) {
            up u{i->intevnt, GCP, seen.back().parm, {}};
            for (bcb* b = i->intbf1p; b; b = b->bufnxt)
                u.elems.push_back(ftmtest::bytes(b));
            ups.push_back(std::move(u));
        };
        run();
    }
    // F-READ asks for the access context ac (unstructured whole file by
    // default); id is the FADU identity's kind (first by default).
    void readwrite(std::uint16_t code, std::uint8_t op, std::uint8_t ac = 5, std::uint8_t id = 0) {
        GLP = high_;
        const std::uint8_t o[4] = {op, id, 0, std::uint8_t(code == FREADRQ ? ac : 0)};
        ftxbtq(ic->upchan, o, 0, 0, nullptr, code);
        pump();
    }
    // One F-SEND: elements of file contents cut from the data.
    void send(ftctx* c, const std::vector<std::uint8_t>& data, std::size_t from, std::size_t n,
              std::size_t elem, std::int64_t ckpt, std::uint8_t eod) {
        bcb* chain = nullptr;
        bcb** tail = &chain;
        for (std::size_t p = from; p < from + n; p += elem) {
            std::size_t k = std::min(elem, from + n - p);
            std::vector<std::uint8_t> e = {0, 0, 0x04};
            e.insert(e.end(), data.begin() + std::ptrdiff_t(p),
                     data.begin() + std::ptrdiff_t(p + k));
            *tail = bufof(e);
            tail = &(*tail)->bufnxt;
        }
        GLP = high_;
        ftxdtq(c->upchan, eod, 0, ckpt, chain, nullptr, FSNDRQ);
        pump();
    }
    // The initiator's user ends the association (its abort) before the
    // next round of a test.
    void release() {
        GLP = high_;
        xfer(ic->upchan, 1, FUABRQ);
        run();
        ic = rc = nullptr;
    }
    void touser(ftctx* c, std::uint16_t code, std::int64_t v = 0) {
        GLP = high_;
        if (code == FRDYRQ)
            xfer(c->upchan, 0, code);
        else if (code == FTRERS)
            ftxtes(c->upchan, 0, v, nullptr, code);
        else
            ftxcks(c->upchan, v, code);
        pump();
    }
    int count(ftctx* c, std::uint16_t evt) {
        int n = 0;
        for (auto& u : ups)
            n += u.k == c->upchan && u.evt == evt;
        return n;
    }
    const up* last(ftctx* c, std::uint16_t evt) {
        const up* r = nullptr;
        for (auto& u : ups)
            if (u.k == c->upchan && u.evt == evt) r = &u;
        return r;
    }

    // The receiving user: takes the contents of its F-RECEIVE
    // confirmations and answers each, acknowledging a checkpoint only once
    // the next one has come (so that the sender's window fills).
    struct rcvstate {
        std::vector<std::uint8_t> got;
        std::size_t next = 0; // the first of ups not yet looked at
        std::int64_t last = 0, acked = 0;
        bool eod = false;
    };
    void serve(ftctx* c, rcvstate& st) {
        while (!st.eod) {
            bool answered = false;
            for (; st.next < ups.size() && !answered; ++st.next) {
                const up& u = ups[st.next];
                if (u.k != c->upchan || u.evt != FRCVCF) continue;
                for (auto& e : u.elems) {
                    ASSERT_GE(e.size(), 3u);
                    EXPECT_EQ(e[0], 0);
                    EXPECT_EQ(e[1], 1) << "complete element";
                    EXPECT_EQ(e[2], 0x04);
                    st.got.insert(st.got.end(), e.begin() + 3, e.end());
                }
                if (std::int64_t ck = get64(u.parm)) st.last = ck;
                if (u.parm.size() > 8 && u.parm[8]) {
                    st.eod = true;
                    break;
                }
                std::int64_t ack = st.last - 1 > st.acked ? st.last - 1 : 0;
                if (ack) st.acked = ack;
                answered = true;
                touser(c, FRCVRQ, ack);
            }
            if (!answered) return;
        }
    }

    // The whole data phase: units of `unit` octets in elements of `elem`,
    // a checkpoint on every unit but the last, which ends the data.
    void transfer(ftctx* s, ftctx* r, const std::vector<std::uint8_t>& data, std::size_t unit,
                  std::size_t elem, rcvstate& st) {
        std::size_t units = (data.size() + unit - 1) / unit;
        // The receiving user asks for the data.
        touser(r, FRCVRQ, 0);
        for (std::size_t u = 0; u < units; ++u) {
            bool end = u + 1 == units;
            int before = count(s, FSNDCF);
            send(s, data, u * unit, std::min(unit, data.size() - u * unit), elem,
                 end ? 0 : std::int64_t(u + 1), end);
            if (u > 0 && !end) {
                // Two checkpoints unconfirmed: the sender waits.
                ASSERT_EQ(count(s, FSNDCF), before) << "unit " << u;
            }
            serve(r, st);
            ASSERT_EQ(count(s, FSNDCF), before + 1) << "unit " << u;
            if (u > 0 && !end) {
                EXPECT_EQ(get64(last(s, FSNDCF)->parm), std::int64_t(u));
            }
        }
    }
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 12345;
    for (auto& o : v) {
        x = x * 1103515245u + 12345u;
        o = std::uint8_t(x >> 16);
    }
    return v;
}

// F-WRITE: the initiator sends 4 MiB; after the data end the transfer ends
// with the last checkpoint acknowledged in the responder's answer.
TEST_F(Transfer, WriteWithWindowTwo) {
    paced = true;
    open(2);
    readwrite(FWRITRQ, 1);
    EXPECT_EQ(ic->hdr.dumsta, TSENDER);
    EXPECT_EQ(rc->hdr.dumsta, TRECVER);
    ASSERT_EQ(count(ic, FWRITCF), 1);
    ASSERT_EQ(count(rc, FWRITID), 1);
    std::vector<std::uint8_t> data = pattern(4 << 20);
    rcvstate st;
    transfer(ic, rc, data, 64 << 10, 8 << 10, st);
    ASSERT_TRUE(st.eod);
    EXPECT_EQ(st.got.size(), data.size());
    EXPECT_TRUE(st.got == data) << "the octets differ";
    EXPECT_NE(ic->cond & FCDATAEND, 0u);
    EXPECT_NE(rc->cond & FCRDYOWED, 0u);
    touser(rc, FRDYRQ);
    EXPECT_EQ(rc->cond & FCRDYOWED, 0u);
    touser(ic, FTRERQ);
    EXPECT_EQ(ic->hdr.dumsta, TI_TRE_PD);
    ASSERT_EQ(count(rc, FTREID), 1);
    EXPECT_EQ(rc->hdr.dumsta, TR_TRE_PD);
    touser(rc, FTRERS, st.last);
    ASSERT_EQ(count(ic, FTRECF), 1);
    EXPECT_EQ(get64(last(ic, FTRECF)->parm), st.last) << "the acknowledgement reaches the sender";
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    EXPECT_EQ(ic->cond & (FCSENDER | FCDATAEND), 0u);
    EXPECT_EQ(rc->cond & (FCSENDER | FCDATAEND), 0u);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// F-READ: the responder sends; the tokens go to it for the transfer and
// come back with its F-TRANSFER-END response.
TEST_F(Transfer, ReadWithWindowTwo) {
    paced = true;
    open(2);
    readwrite(FREADRQ, 0);
    EXPECT_EQ(ic->hdr.dumsta, TRECVER);
    EXPECT_EQ(rc->hdr.dumsta, TSENDER);
    ASSERT_EQ(count(ic, FREADCF), 1);
    ASSERT_EQ(count(rc, FREADID), 1);
    std::vector<std::uint8_t> data = pattern(3 << 20);
    rcvstate st;
    transfer(rc, ic, data, 64 << 10, 16 << 10, st);
    ASSERT_TRUE(st.eod);
    EXPECT_TRUE(st.got == data) << "the octets differ";
    EXPECT_NE(rc->cond & FCRDYOWED, 0u);
    touser(rc, FRDYRQ);
    touser(ic, FTRERQ, st.last);
    ASSERT_EQ(count(rc, FTREID), 1);
    EXPECT_EQ(get64(last(rc, FTREID)->parm), st.last);
    touser(rc, FTRERS);
    ASSERT_EQ(count(ic, FTRECF), 1);
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    EXPECT_EQ(ic->stkp, 0) << "the tokens are back at the initiator";
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// The receiver's ready for a P-DATA goes down as the indication is taken,
// before its data reach the user, so that the stack side reads the next
// unit while this one is analysed. While the user has not answered, the
// next indication waits with its ready, and the stack side holds the one
// after it: a context never holds more than two.
TEST_F(Transfer, ReadyGoesAsTheIndicationIsTaken) {
    paced = true;
    open(0);
    readwrite(FWRITRQ, 1);
    ASSERT_EQ(rc->hdr.dumsta, TRECVER);
    std::vector<std::uint8_t> data = pattern(3 * 4096);
    touser(rc, FRCVRQ, 0);
    seen.clear();
    send(ic, data, 0, 4096, 1024, 0, 0);
    std::ptrdiff_t ready = -1, taken = -1;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const prim& p = seen[k];
        if (ready < 0 && p.side == 'l' && p.evt == PRDYRQ && p.k == rc->dnchan)
            ready = std::ptrdiff_t(k);
        if (taken < 0 && p.side == 'h' && p.evt == FRCVCF) taken = std::ptrdiff_t(k);
    }
    ASSERT_GE(ready, 0);
    ASSERT_GE(taken, 0);
    EXPECT_LT(ready, taken) << "the ready waited for the analysis";
    send(ic, data, 4096, 4096, 1024, 0, 0);
    send(ic, data, 8192, 4096, 1024, 0, 1);
    EXPECT_EQ(count(rc, FRCVCF), 1);
    EXPECT_EQ(rc->sfup, 1);
    EXPECT_NE(rc->fpsdu, nullptr);
    EXPECT_EQ(held.size(), 1u) << "the stack side holds the third unit";
    rcvstate st;
    serve(rc, st);
    ASSERT_TRUE(st.eod);
    EXPECT_TRUE(st.got == data) << "the octets differ";
    EXPECT_TRUE(held.empty());
    touser(rc, FRDYRQ);
    touser(ic, FTRERQ);
    touser(rc, FTRERS);
    ASSERT_EQ(count(ic, FTRECF), 1);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// A stack that hands a context nothing more after a P-DATA until it has
// its ready: the responder takes F-WRITE or F-READ before the first
// synchronization and says it is ready, so the synchronization (or the
// tokens) reaches it and the initiator's user gets its confirmation.
class Paced : public Transfer {
  protected:
    void firstsync(bool write) {
        paced = true;
        open(2);
        readwrite(write ? FWRITRQ : FREADRQ, write ? 1 : 0);
        EXPECT_EQ(count(ic, write ? FWRITCF : FREADCF), 1);
        EXPECT_EQ(count(rc, write ? FWRITID : FREADID), 1);
        EXPECT_EQ(ic->hdr.dumsta, write ? TSENDER : TRECVER);
        EXPECT_EQ(rc->hdr.dumsta, write ? TRECVER : TSENDER);
        EXPECT_TRUE(held.empty()) << "indications held for a ready never sent";
    }
};

TEST_F(Paced, WriteStarts) {
    firstsync(true);
}

TEST_F(Paced, ReadStarts) {
    firstsync(false);
}

// Without checkpoints the confirmations come at once and the data still
// arrives whole; a second transfer in the same open regime follows.
TEST_F(Transfer, WithoutCheckpoints) {
    open(0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ups.clear();
        readwrite(FWRITRQ, 1);
        ASSERT_EQ(count(ic, FWRITCF), 1);
        std::vector<std::uint8_t> data = pattern(300000);
        touser(rc, FRCVRQ, 0);
        for (std::size_t p = 0; p < data.size(); p += 100000) {
            send(ic, data, p, 100000, 7000, 0, p + 100000 >= data.size());
            ASSERT_EQ(count(ic, FSNDCF), int(p / 100000) + 1);
        }
        rcvstate st;
        serve(rc, st);
        EXPECT_TRUE(st.got == data);
        touser(rc, FRDYRQ);
        touser(ic, FTRERQ);
        touser(rc, FTRERS);
        ASSERT_EQ(count(ic, FTRECF), 1);
        EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
        EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    }
}

// While the stack side's ready for the last burst is awaited, a unit that
// only adds data is confirmed at once and joins the data waiting; the ready
// sends it all as one P-DATA. A checkpoint, the data end and the unit past
// a bound (octets or units) wait for the ready, which confirms them unless the checkpoint
// fills the window (then the peer's synchronization confirmation does).
TEST_F(Transfer, UnitsJoinWhileTheReadyIsAwaited) {
    struct unit {
        std::size_t n;
        std::int64_t ckpt;
        bool eod, atonce;
    };
    struct {
        const char* what;
        std::int32_t w;
        std::vector<unit> units; // behind a first unit that goes at once
        bool confirmedbyready;   // the last unit, once the ready came
    } cases[] = {
        {"three join", 0, {{40000, 0, 0, 1}, {40000, 0, 0, 1}, {40000, 0, 0, 1}}, false},
        {"the octets' bound", 0, {{100000, 0, 0, 1}, {100000, 0, 0, 1}, {100000, 0, 0, 0}}, true},
        {"the units' bound",
         0,
         {{900, 0, 0, 1}, {900, 0, 0, 1}, {900, 0, 0, 1}, {900, 0, 0, 0}},
         true},
        {"the data end", 0, {{40000, 0, 0, 1}, {40000, 0, 1, 0}}, true},
        {"a checkpoint", 3, {{40000, 0, 0, 1}, {40000, 2, 0, 0}}, true},
        {"a checkpoint filling the window", 2, {{40000, 0, 0, 1}, {40000, 2, 0, 0}}, false},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        ups.clear();
        seen.clear();
        open(t.w);
        readwrite(FWRITRQ, 1);
        ASSERT_EQ(count(ic, FWRITCF), 1);
        touser(rc, FRCVRQ, 0);
        auto bursts = [this] {
            std::vector<std::size_t> v;
            for (auto& p : seen)
                if (p.side == 'l' && p.k == ic->dnchan && (p.evt == PDATRQ || p.evt == PDATRQR))
                    v.push_back(p.b2.size());
            return v;
        };
        std::size_t total = 40000;
        for (auto& u : t.units)
            total += u.n;
        std::vector<std::uint8_t> data = pattern(total);
        lateready = true;
        std::size_t pdus = bursts().size(); // the F-WRITE's
        send(ic, data, 0, 40000, 8000, t.w ? 1 : 0, 0);
        ASSERT_EQ(count(ic, FSNDCF), 1);
        ASSERT_EQ(bursts().size(), pdus + 1);
        std::size_t at = 40000;
        for (auto& u : t.units) {
            int before = count(ic, FSNDCF);
            send(ic, data, at, u.n, 8000, u.ckpt, u.eod);
            at += u.n;
            EXPECT_EQ(count(ic, FSNDCF), before + u.atonce) << "unit at " << at - u.n;
        }
        EXPECT_EQ(bursts().size(), pdus + 1) << "nothing goes before the ready";
        int before = count(ic, FSNDCF);
        readynow();
        std::vector<std::size_t> b = bursts();
        ASSERT_EQ(b.size(), pdus + 2) << "the waiting units go as one P-DATA";
        EXPECT_GT(b.back(), total - 40000);
        EXPECT_EQ(count(ic, FSNDCF), before + t.confirmedbyready) << "confirmed once";
        rcvstate st;
        serve(rc, st);
        EXPECT_TRUE(st.got == data) << "the octets differ";
        EXPECT_EQ(st.eod, t.units.back().eod);
        if (!t.confirmedbyready && t.units.back().ckpt) {
            EXPECT_EQ(count(ic, FSNDCF), before + 1) << "the window opens";
            EXPECT_EQ(get64(last(ic, FSNDCF)->parm), 1);
        }
        lateready = false;
        readydue.clear();
        release();
        ASSERT_EQ(ftam->lecbcx1, nullptr) << "contexts left in use";
    }
}

// Structured data: one F-SEND of the given elements, each led by its kind
// octet.
class Structured : public Transfer {
  protected:
    using elems = std::vector<std::vector<std::uint8_t>>;
    static constexpr std::uint8_t INSERT = 0, BEGIN = 0x20, END = 0x21, PREVIOUS = 0x10;
    // A file of the document type open for reading and inserting; F-WRITE
    // inserts where the type allows it (FTAM-6 before the current node,
    // else at the end).
    void openfor(std::int32_t w, std::uint8_t doctype) {
        open(w, 0x30, doctype);
        ic->mode = rc->mode = 0xc0;
    }
    void write(std::uint8_t doctype) {
        readwrite(FWRITRQ, INSERT, 0, doctype == 11 ? PREVIOUS : END);
    }
    void sendelems(ftctx* c, const elems& es, std::int64_t ckpt, std::uint8_t eod) {
        bcb* chain = nullptr;
        bcb** tail = &chain;
        for (auto& e : es) {
            *tail = bufof(e);
            tail = &(*tail)->bufnxt;
        }
        GLP = high_;
        ftxdtq(c->upchan, eod, 0, ckpt, chain, nullptr, FSNDRQ);
        pump();
    }
    // The receiving user: every element of its F-RECEIVE confirmations in
    // order, each answered with the last checkpoint acknowledged.
    void collect(ftctx* c, elems& got, std::size_t& next, bool& eod) {
        std::int64_t ack = 0;
        while (!eod && next < ups.size()) {
            const up& u = ups[next++];
            if (u.k != c->upchan || u.evt != FRCVCF) continue;
            got.insert(got.end(), u.elems.begin(), u.elems.end());
            if (std::int64_t ck = get64(u.parm)) ack = ck;
            if (u.parm.size() > 8 && u.parm[8]) eod = true;
            if (!eod) touser(c, FRCVRQ, ack);
        }
    }
    // The abort a refused element leads to: its diagnostic toward the peer.
    void aborted(ftctx* by, std::int32_t diag) {
        const prim* ab = find('l', AUABRQ);
        ASSERT_NE(ab, nullptr);
        EXPECT_EQ(ab->k, by->dnchan);
        char t[32];
        std::snprintf(t, sizeof t, "81 02 %02X %02X", unsigned(diag >> 8), unsigned(diag & 0xff));
        EXPECT_NE(hex(ab->b2).find(t), std::string::npos) << hex(ab->b2);
        EXPECT_EQ(ftam->lecbcx1, nullptr) << "both ends are gone";
        ic = rc = nullptr;
    }
};

std::vector<std::uint8_t> record(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> r(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = std::uint8_t(0x20 + (seed * 7 + i) % 0x5e);
    return r;
}

// FTAM-2 both ways: the root's node descriptor without data, then per
// record a node descriptor with data and the record as file contents, in
// units of five records with a checkpoint each; the receiver sees every
// element with its header in the order sent.
TEST_F(Structured, Ftam2RecordsBothWays) {
    constexpr std::uint8_t FTAM2 = 2, GRAPHIC = 0x19;
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "F-WRITE" : "F-READ");
        seen.clear();
        ups.clear();
        openfor(2, FTAM2);
        if (write)
            this->write(FTAM2);
        else
            readwrite(FREADRQ, 0, 2, BEGIN);
        ftctx* snd = write ? ic : rc;
        ftctx* rcv = write ? rc : ic;
        ASSERT_EQ(snd->hdr.dumsta, TSENDER);
        ASSERT_EQ(rcv->hdr.dumsta, TRECVER);
        EXPECT_EQ(snd->dtaerror, 0x0a);
        std::vector<std::vector<std::uint8_t>> recs;
        for (int i = 0; i < 23; ++i)
            recs.push_back(record(std::size_t(i * 37 % 300), std::uint8_t(i)));
        elems got;
        std::size_t next = 0;
        bool eod = false;
        touser(rcv, FRCVRQ, 0);
        elems unit = {{1, 0, 0, 0}};
        std::int64_t ck = 0;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            unit.push_back({1, 1, 1, 0});
            std::vector<std::uint8_t> e = {0, 0, GRAPHIC};
            e.insert(e.end(), recs[i].begin(), recs[i].end());
            unit.push_back(e);
            bool end = i + 1 == recs.size();
            if (unit.size() >= 10 || end) {
                sendelems(snd, unit, end ? 0 : ++ck, end);
                collect(rcv, got, next, eod);
                unit.clear();
            }
        }
        ASSERT_TRUE(eod);
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(hex(got[0]), "01 00 00 00") << "the root, without data or name";
        std::size_t g = 1;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_LT(g, got.size());
            EXPECT_EQ(hex(got[g++]), "01 01 01 00");
            std::vector<std::uint8_t> body;
            while (g < got.size() && got[g].at(0) == 0) {
                ASSERT_GE(got[g].size(), 3u);
                EXPECT_EQ(got[g][2], GRAPHIC);
                body.insert(body.end(), got[g].begin() + 3, got[g].end());
                ++g;
            }
            EXPECT_TRUE(body == recs[i]) << "record " << i;
        }
        EXPECT_EQ(g, got.size());
        EXPECT_EQ(find('h', FPABID), nullptr);
        release();
    }
}

// In a document type with structure elements no unit joins the data
// waiting for the ready, not even one of contents alone: each waits for the
// ready, which confirms it.
TEST_F(Structured, StructuredUnitsWaitForTheReady) {
    constexpr std::uint8_t FTAM2 = 2, GRAPHIC = 0x19;
    openfor(0, FTAM2);
    write(FTAM2);
    ASSERT_EQ(ic->hdr.dumsta, TSENDER);
    touser(rc, FRCVRQ, 0);
    lateready = true;
    std::vector<std::uint8_t> rec = {0, 0, GRAPHIC, 'a', 'b', 'c'};
    sendelems(ic, {{1, 0, 0, 0}, {1, 1, 1, 0}, rec}, 0, 0);
    ASSERT_EQ(count(ic, FSNDCF), 1);
    sendelems(ic, {{1, 1, 1, 0}, rec}, 0, 0);
    EXPECT_EQ(count(ic, FSNDCF), 1) << "a node descriptor waits for the ready";
    readynow();
    EXPECT_EQ(count(ic, FSNDCF), 2);
    sendelems(ic, {rec}, 0, 0);
    EXPECT_EQ(count(ic, FSNDCF), 2) << "contents alone wait too";
    readynow();
    EXPECT_EQ(count(ic, FSNDCF), 3);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// FTAM-6's structure: named nodes and subtree marks; an enter mark and a
// run of exit marks each carry the node descriptor that follows them in the
// same buffer. (The machine frames no file contents for FTAM-6, so the
// nodes go without them.)
TEST_F(Structured, SubtreesAndNamedNodes) {
    constexpr std::uint8_t FTAM6 = 11;
    openfor(0, FTAM6);
    write(FTAM6);
    ASSERT_EQ(ic->hdr.dumsta, TSENDER);
    touser(rc, FRCVRQ, 0);
    const elems es = {
        ftmtest::unhex("01 00 00 00"),          ftmtest::unhex("02 01 01 01 02 41 42"),
        ftmtest::unhex("02 01 02 01 02 43"),    ftmtest::unhex("03 03 01 01 01 02 44 45"),
        ftmtest::unhex("02 01 02 01 02 46 47"), ftmtest::unhex("03"),
    };
    sendelems(ic, es, 0, 1);
    EXPECT_EQ(ic->parenth, 0);
    elems got;
    std::size_t next = 0;
    bool eod = false;
    collect(rc, got, next, eod);
    ASSERT_TRUE(eod);
    std::vector<std::string> h;
    for (auto& e : got)
        h.push_back(hex(e));
    const std::vector<std::string> want = {
        "01 00 00 00",       "02", "01 01 01 02 41 42", "02", "01 02 01 02 43", "03", "03",
        "01 01 01 02 44 45", "02", "01 02 01 02 46 47", "03",
    };
    EXPECT_EQ(h, want);
    EXPECT_EQ(rc->parenth, 0);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// An NBS-9 listing read whole: per directory entry its attributes as
// attribute elements, the last one flagged; the entries travel as sets of
// read attributes and come back attribute by attribute.
TEST_F(Structured, DirectoryListingReadWhole) {
    constexpr std::uint8_t NBS9 = 9;
    openfor(0, NBS9);
    readwrite(FREADRQ, 0);
    ASSERT_EQ(rc->hdr.dumsta, TSENDER);
    ASSERT_EQ(ic->hdr.dumsta, TRECVER);
    touser(ic, FRCVRQ, 0);
    const char* names[] = {"alpha.txt", "b", "a longer name of a file", "z"};
    elems es;
    for (int i = 0; i < 4; ++i) {
        std::string n = names[i];
        std::vector<std::uint8_t> e = {4, std::uint8_t(i % 2 == 0), 0, 0,
                                       0, std::uint8_t(n.size())};
        e.insert(e.end(), n.begin(), n.end());
        es.push_back(e);
        if (i % 2) es.push_back(ftmtest::unhex("04 01 01 04 02 00 00 03 00 00 00 00"));
    }
    elems got;
    std::size_t next = 0;
    bool eod = false;
    sendelems(rc, {es.begin(), es.begin() + 3}, 0, 0);
    EXPECT_EQ(rc->more, 0);
    sendelems(rc, {es.begin() + 3, es.end()}, 0, 1);
    collect(ic, got, next, eod);
    ASSERT_TRUE(eod);
    std::vector<std::string> sent, back;
    for (auto& e : es)
        sent.push_back(hex(e));
    for (auto& e : got)
        back.push_back(hex(e));
    EXPECT_EQ(back, sent) << "every attribute as it was sent";
    EXPECT_EQ(ic->sctn[2], NBS9) << "the listing's contents type stays";
    for (bcb* b : rc->nbs9)
        EXPECT_EQ(b, nullptr) << "the entry's slots are given back";
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// Directory entries as a peer may cut them: the second entry's rest comes
// in the next P-DATA, and the user still gets each entry whole.
TEST_F(Structured, DirectoryEntryCutAcrossPData) {
    openfor(0, 9);
    readwrite(FREADRQ, 0);
    ASSERT_EQ(ic->hdr.dumsta, TRECVER);
    touser(ic, FRCVRQ, 0);
    const std::string first = "E2 0F 72 0D A0 0B 19 09 61 6C 70 68 61 2E 74 78 74",
                      second = "E2 12 72 10 A0 03 19 01 62 A2 09 A0 07 4E 05 28 C2 7B 05 03";
    const std::vector<std::uint8_t> all = ftmtest::unhex(first + " " + second);
    const std::size_t cut = 17 + 7;
    elems got;
    std::size_t next = 0;
    bool eod = false;
    for (int piece = 0; piece < 2; ++piece) {
        std::vector<std::uint8_t> v(all.begin() + (piece ? std::ptrdiff_t(cut) : 0),
                                    piece ? all.end() : all.begin() + std::ptrdiff_t(cut));
        bcb* b = bufof(v);
        b->bufpri1 = piece ? 0x40 : 0; // the value ends with the second piece
        b->bufpri2 = ic->dtid;
        fromstack(ic, PDATID, b);
        collect(ic, got, next, eod);
        if (piece == 0) {
            EXPECT_EQ(got.size(), 1u) << "the first entry at once, the cut one held";
            EXPECT_NE(ic->nbs9[0], nullptr);
        }
    }
    std::vector<std::string> back;
    for (auto& e : got)
        back.push_back(hex(e));
    const std::vector<std::string> want = {
        "04 01 00 00 00 09 61 6C 70 68 61 2E 74 78 74",
        "04 00 00 00 00 01 62",
        "04 01 01 04 02 00 00 03 00 00 00 00",
    };
    EXPECT_EQ(back, want);
    EXPECT_EQ(ic->nbs9[0], nullptr) << "nothing held once the entry is whole";
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// Elements the document type or the structure refuses at the sender: each
// ends the association as a user error with its diagnostic.
TEST_F(Structured, RefusedElements) {
    struct {
        const char* name;
        std::uint8_t doctype;
        std::vector<const char*> elems;
        std::int32_t diag;
    } cases[] = {
        {"an enter-subtree mark in FTAM-2", 2, {"01 00 00 00", "02"}, 5014},
        {"contents under a root without data", 2, {"01 00 00 00", "00 00 19 41"}, 5014},
        {"a root below the top", 2, {"01 01 00 00"}, 5014},
        {"a record node without data", 2, {"01 00 00 00", "01 01 00 00"}, 5014},
        {"a named node where names are not used", 2, {"01 00 00 02 41"}, 5014},
        {"an FTAM-6 node without its name", 11, {"01 00 00 00", "02 01 01 01 00"}, 5014},
        {"an exit mark at the top", 11, {"01 00 00 00", "03"}, 5000},
        {"an exit run past the top", 11, {"01 00 00 00", "02", "03 03"}, 5000},
        {"contents after an enter mark", 11, {"01 00 00 00", "02 00 00 19 41"}, 5014},
        {"contents once a subtree was entered", 11, {"01 00 00 00", "02", "00 00 19 41"}, 5014},
        {"an unknown kind", 2, {"05 00"}, 5014},
        {"file contents in an NBS-9 listing", 9, {"00 00 04 41"}, 5014},
        {"a node descriptor in an NBS-9 listing", 9, {"01 00 00 00"}, 5014},
        {"an attribute element in FTAM-2", 2, {"04 01 00 00 00 01 61"}, 5014},
        {"an attribute slot past the nine", 9, {"04 01 09 00"}, 5014},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        seen.clear();
        ups.clear();
        openfor(0, t.doctype);
        // A directory listing is only read: the responder sends it.
        bool listing = t.doctype == 9;
        if (listing)
            readwrite(FREADRQ, 0);
        else
            write(t.doctype);
        ftctx* snd = listing ? rc : ic;
        ASSERT_EQ(snd->hdr.dumsta, TSENDER);
        elems es;
        for (const char* e : t.elems)
            es.push_back(ftmtest::unhex(e));
        sendelems(snd, es, 0, 0);
        aborted(snd, t.diag);
    }
}

// A receiver takes nothing on trust: an exit mark past the top from a
// faulty sender aborts the association as a protocol error (5014).
TEST_F(Structured, ExitPastTheTopReceived) {
    openfor(0, 11);
    write(11);
    touser(rc, FRCVRQ, 0);
    ic->parenth = 1; // a sender that lost count of its subtrees
    sendelems(ic, {ftmtest::unhex("03")}, 0, 0);
    aborted(rc, 5014);
}

// F-READ asks for an access context the document type offers: FTAM-2
// offers the flat contexts, not the hierarchical one (5024, a user error);
// a responder that receives it refuses it likewise.
TEST_F(Structured, ReadAccessContext) {
    open(0, 0x30, 2);
    readwrite(FREADRQ, 0, 0);
    EXPECT_EQ(count(ic, FREADCF), 0);
    EXPECT_EQ(count(rc, FREADID), 0);
    aborted(ic, 5024);

    seen.clear();
    ups.clear();
    open(0, 0x30, 2);
    rc->sctn[2] = 1; // the responder holds the file as FTAM-1: whole file only
    readwrite(FREADRQ, 0, 2);
    EXPECT_EQ(count(rc, FREADID), 0);
    aborted(rc, 5024);
}

// The diagnostic identifier an abort carries toward the peer, as the
// F-P-ABORT PDU's identifier element shows it.
std::string abortid(std::int32_t id) {
    char t[32];
    if (id < 128)
        std::snprintf(t, sizeof t, "81 01 %02X", unsigned(id));
    else
        std::snprintf(t, sizeof t, "81 02 %02X %02X", unsigned(id >> 8), unsigned(id & 0xff));
    return t;
}

// The association, the select and the open through the users' primitives,
// recovery and a checkpoint window of 2 asked for in F-INITIALIZE: the
// transfer runs with what the two machines agreed.
class Negotiated : public Transfer {
  protected:
    static constexpr std::int32_t WINDOW = 2;
    std::int32_t field32(const prim* p, int slot, int n) {
        std::int32_t v;
        std::memcpy(&v, p->parm.data() + ftfieldoff(slot, true, n), 4);
        return v;
    }
    void associate() {
        Channel* up = chan(high_, 3);
        const std::uint8_t fu[2] = {0x3f, 0x40}; // every unit, recovery
        const std::uint8_t rpsap[] = {1, 'P', 1, 'S', 1, 'T', 4, 127, 0, 0, 1};
        bcb* p[6] = {
            ftmtest::text("O1-3-9999-1-7"), nullptr, bufof("00 00 03"), nullptr, nullptr, nullptr};
        GLP = high_;
        ASSERT_EQ(ftxinq(up, 3, 0x78, 0xc0, 2, 0, rpsap, fu, WINDOW, p, FINIRQ), 0);
        pump();
        const prim* id = find('h', FINIID);
        ASSERT_NE(id, nullptr);
        // The responder's user accepts what it was offered, in the access
        // class.
        const std::uint8_t* q = id->parm.data();
        auto at = [&](int n) { return q + ftfieldoff(0, true, n); };
        const std::uint8_t agreed[2] = {at(4)[0], at(4)[1]};
        Channel* rup = id->k; // the record goes when more is seen
        GLP = high_;
        ASSERT_EQ(ftxins(rup, 0, 0x08, *at(5), *at(6), 0, agreed, field32(id, 0, 1),
                         bufof("00 00 03"), nullptr, FINIRS),
                  0);
        pump();
        const prim* cf = find('h', FINICF);
        ASSERT_NE(cf, nullptr);
        ASSERT_EQ(cf->parm.at(std::size_t(ftfieldoff(1, true, 1))), 0) << "accepted";
        ic = static_cast<ftctx*>(up->chdw.context);
        rc = static_cast<ftctx*>(rup->chdw.context);
        ASSERT_NE(ic, nullptr);
        ASSERT_NE(rc, nullptr);
        ASSERT_EQ(ic->hdr.dumsta, TI_INI);
        ASSERT_TRUE(recovering()) << "recovery agreed";
        const std::uint8_t none[9] = {};
        GLP = high_;
        ftxslq(ic->upchan, 0xa0, none, bufof("00 00 01 61"), nullptr, nullptr, FSELRQ);
        pump();
        GLP = high_;
        ftxsls(rc->upchan, 0, 0, bufof("00 00 01 61"), nullptr, FSELRS);
        pump();
        ASSERT_EQ(ic->hdr.dumsta, TI_SEL);
        const std::uint8_t ct[3] = {0, 0, DOCTYPE};
        GLP = high_;
        ftxopq(ic->upchan, 0xa0, 0, 0, ct, none, 0, nullptr, FOPNRQ);
        pump();
        GLP = high_;
        ftxops(rc->upchan, 0, 0, 0, ct, none, nullptr, nullptr, FOPNRS);
        pump();
        ASSERT_EQ(ic->hdr.dumsta, TI_OPN);
        ASSERT_EQ(rc->hdr.dumsta, TR_OPN);
        paced = true;
    }
    bool recovering() const { return (ic->fu[1] & 0x60) && (rc->fu[1] & 0x60); }
    // Units of 64 KiB, a checkpoint on each but the last, each F-SEND
    // issued once the last is confirmed.
    void moveall(ftctx* s, ftctx* r, const std::vector<std::uint8_t>& data, rcvstate& st) {
        constexpr std::size_t unit = 64 << 10;
        std::size_t units = (data.size() + unit - 1) / unit;
        touser(r, FRCVRQ, 0);
        for (std::size_t u = 0; u < units; ++u) {
            bool end = u + 1 == units;
            int before = count(s, FSNDCF);
            send(s, data, u * unit, std::min(unit, data.size() - u * unit), 8 << 10,
                 end ? 0 : std::int64_t(u + 1), end);
            serve(r, st);
            ASSERT_EQ(count(s, FSNDCF), before + 1) << "unit " << u;
        }
    }
};

// Both ways over one association: an F-WRITE and an F-READ of 2 MiB, every
// octet compared, the last checkpoint acknowledged in the transfer end.
TEST_F(Negotiated, RecoveryBothWays) {
    associate();
    if (HasFatalFailure()) return;
    std::vector<std::uint8_t> data = pattern(2 << 20);
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        ups.clear();
        readwrite(write ? FWRITRQ : FREADRQ, write ? 1 : 0);
        ASSERT_EQ(count(ic, write ? FWRITCF : FREADCF), 1);
        ftctx* s = write ? ic : rc;
        ftctx* r = write ? rc : ic;
        rcvstate st;
        moveall(s, r, data, st);
        ASSERT_TRUE(st.eod);
        EXPECT_TRUE(st.got == data) << "the octets differ";
        EXPECT_EQ(st.last, std::int64_t(data.size() / (64 << 10)) - 1) << "every checkpoint came";
        touser(rc, FRDYRQ);
        touser(ic, FTRERQ, write ? 0 : st.last);
        touser(rc, FTRERS, write ? st.last : 0);
        ASSERT_EQ(count(ic, FTRECF), 1);
        EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
        EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    }
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// The window asked for is the one both ends keep: the request's window is
// in host order, as every field of a primitive.
TEST_F(Negotiated, WindowAsAsked) {
    associate();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ic->wsnd, WINDOW);
    EXPECT_EQ(ic->wrec, WINDOW);
    EXPECT_EQ(rc->wsnd, WINDOW);
    EXPECT_EQ(rc->wrec, WINDOW);
}

// Requests of the local user that the transfer's rules refuse: each ends
// the association as a user error with its diagnostic, toward the peer too.
TEST_F(Transfer, RefusedRequests) {
    struct step {
        std::uint16_t code;
        std::uint8_t op;   // F-WRITE operation, F-SEND end of data
        std::int64_t ckpt; // F-SEND checkpoint, F-RECEIVE acknowledgement
        int elems;         // F-SEND: elements of file contents
        std::uint8_t kind; // F-SEND: kind octet of the elements
    };
    struct {
        const char* name;
        std::int32_t window;
        std::uint8_t cls, mode;
        std::int32_t bdtnb;
        std::vector<step> steps; // the last is refused
        std::int32_t diag;
    } cases[] = {
        {"operation 3", 2, 0x30, 0xa0, 0, {{FWRITRQ, 3, 0, 0, 0}}, 5015},
        {"extend on a file open for replace", 2, 0x30, 0xa0, 0, {{FWRITRQ, 2, 0, 0, 0}}, 1017},
        {"read on a file open for replace", 2, 0x30, 0x20, 0, {{FREADRQ, 0, 0, 0, 0}}, 1017},
        {"a second transfer under the transfer class",
         0,
         0x20,
         0xa0,
         1,
         {{FWRITRQ, 1, 0, 0, 0}},
         6001},
        {"checkpoint 3 where 2 is next",
         2,
         0x30,
         0xa0,
         0,
         {{FWRITRQ, 1, 0, 0, 0}, {FSNDRQ, 0, 1, 1, 0}, {FSNDRQ, 0, 3, 1, 0}},
         6000},
        {"checkpoint 2 without file contents",
         2,
         0x30,
         0xa0,
         0,
         {{FWRITRQ, 1, 0, 0, 0}, {FSNDRQ, 0, 1, 1, 0}, {FSNDRQ, 0, 2, 0, 0}},
         6000},
        {"nothing to send", 2, 0x30, 0xa0, 0, {{FWRITRQ, 1, 0, 0, 0}, {FSNDRQ, 0, 0, 0, 0}}, 0},
        {"a node descriptor in FTAM-3",
         0,
         0x30,
         0xa0,
         0,
         {{FWRITRQ, 1, 0, 0, 0}, {FSNDRQ, 0, 0, 1, 1}},
         5014},
        {"acknowledging 5 when 4 came last",
         8,
         0x30,
         0xa0,
         0,
         {{FREADRQ, 0, 0, 0, 0}, {FRCVRQ, 0, 5, 0, 0}},
         6002},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        seen.clear();
        ups.clear();
        open(t.window, t.cls);
        ic->mode = t.mode;
        ic->bdtnb = t.bdtnb;
        for (auto& st : t.steps) {
            if (st.code == FWRITRQ || st.code == FREADRQ) {
                readwrite(st.code, st.op);
            } else if (st.code == FRCVRQ) {
                ic->nxack = 4; // as after checkpoint 4 was delivered
                touser(ic, FRCVRQ, st.ckpt);
            } else {
                std::vector<std::uint8_t> d(100, 0x5a);
                bcb* chain = nullptr;
                for (int e = 0; e < st.elems; ++e) {
                    bcb* b = bufof((st.kind ? "01 00 04 " : "00 00 04 ") + hex(d));
                    b->bufnxt = chain;
                    chain = b;
                }
                ftxdtq(ic->upchan, st.op, 0, st.ckpt, chain, nullptr, FSNDRQ);
                pump();
            }
        }
        const prim* ab = find('l', AUABRQ);
        ASSERT_NE(ab, nullptr);
        EXPECT_EQ(ab->k, ic->dnchan);
        EXPECT_NE(hex(ab->b2).find(abortid(t.diag)), std::string::npos) << hex(ab->b2);
        EXPECT_NE(find('h', FPABID), nullptr);
        EXPECT_EQ(ftam->lecbcx1, nullptr) << "both ends are gone";
        ic = rc = nullptr;
    }
}

// The states of a transfer that take a request, and those that refuse it
// as an invalid event.
TEST_F(Transfer, RowsOfTheDataStates) {
    struct {
        const char* name;
        int state;
        std::uint64_t cond;
        std::uint32_t event;
        bool taken;
    } cases[] = {
        {"F-SEND while the user may send", TSENDER, FCMAYSEND, FSNDRQ, true},
        {"F-SEND while a send is unconfirmed", TSENDER, 0, FSNDRQ, false},
        {"F-RECEIVE while the user may answer", TRECVER, FCMAYRECV, FRCVRQ, true},
        {"F-RECEIVE twice", TRECVER, 0, FRCVRQ, false},
        {"F-TRANSFER-END at the initiator after the data end", TSENDER, FCINIT | FCDATAEND, FTRERQ,
         true},
        {"F-TRANSFER-END before the data end", TSENDER, FCINIT, FTRERQ, false},
        {"F-TRANSFER-END at the responder", TRECVER, FCDATAEND, FTRERQ, false},
        {"an owed F-READY", TRECVER, FCRDYOWED, FRDYRQ, true},
        {"an F-READY not owed is dropped", TSENDER, 0, FRDYRQ, true},
        {"F-READ without the read unit", TI_OPN, FCINIT, FREADRQ, false},
        {"F-WRITE without the write unit", TI_OPN, FCINIT | FCREAD, FWRITRQ, false},
        {"F-TRANSFER-END response", TR_TRE_PD, 0, FTRERS, true},
        {"F-TRANSFER-END PDU at the initiator", TSENDER, FCINIT | FCDATAEND, FPTREQ, false},
        {"F-TRANSFER-END PDU at the sender after the data end", TSENDER, FCDATAEND, FPTREQ, true},
        {"F-TRANSFER-END PDU at the receiver", TRECVER, 0, FPTREQ, true},
        {"F-READ PDU at a responder opened for reading", TR_OPN, FCREAD, FPREADQ, true},
        {"F-WRITE PDU while waiting for the first synchronization", TR_SYM_ID, FCWRITE, FPWRITQ,
         true},
        {"file contents at the sender", TSENDER, 0, FPFCONT, false},
        {"a node descriptor at the receiver", TRECVER, 0, FPNODE, true},
        {"an enter-subtree mark at the receiver", TRECVER, 0, FPENTER, true},
        {"an exit-subtree mark at the receiver", TRECVER, 0, FPEXIT, true},
        {"a node descriptor at the sender", TSENDER, 0, FPNODE, false},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        const staterow* r = ftrow(t.state, t.event, t.cond);
        EXPECT_EQ(r->action != ftrinv, t.taken);
    }
}

// F-CANCEL from the sender in the middle of an F-WRITE: the responder's
// user answers, both ends are back in the open states and the next
// transfer carries its data whole.
TEST_F(Transfer, CancelBySender) {
    open(0);
    readwrite(FWRITRQ, 1);
    touser(rc, FRCVRQ, 0);
    std::vector<std::uint8_t> data = pattern(50000);
    send(ic, data, 0, 50000, 5000, 0, 0);
    ASSERT_EQ(count(rc, FRCVCF), 1);
    touser(rc, FRCVRQ, 0);
    GLP = high_;
    xfer(ic->upchan, 1, FCANRQ);
    run();
    EXPECT_EQ(ic->hdr.dumsta, TI_CAN_PD);
    const prim* down = nullptr;
    for (auto& p : seen)
        if (p.side == 'l' && p.k == ic->dnchan && p.evt == PDATRQ) down = &p;
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(hex(down->b2).substr(0, 5), "BF 25") << "the cancel PDU as P-DATA";
    ASSERT_EQ(count(rc, FCANID), 1);
    EXPECT_EQ(rc->hdr.dumsta, TR_CAN_PD);
    GLP = high_;
    xfer(rc->upchan, 1, FCANRS);
    run();
    ASSERT_EQ(count(ic, FCANCF), 1);
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    EXPECT_EQ(ic->ffup, 0) << "open again, the initiator reads the next response";
    EXPECT_EQ(ic->cond & (FCSENDER | FCMAYSEND | FCDATAEND), 0u);
    EXPECT_EQ(rc->cond & (FCMAYRECV | FCDATAEND), 0u);

    ups.clear();
    readwrite(FWRITRQ, 1);
    ASSERT_EQ(count(ic, FWRITCF), 1);
    touser(rc, FRCVRQ, 0);
    send(ic, data, 0, data.size(), 4096, 0, 1);
    rcvstate st;
    serve(rc, st);
    EXPECT_TRUE(st.got == data);
}

// F-CANCEL from the receiver: the initiator's user answers and gets its
// F-READY at once; the responder's user must give F-READY before the next
// F-READ reaches it. A receiving user that cancels without holding the
// turn aborts.
TEST_F(Transfer, CancelByReceiver) {
    open(0);
    readwrite(FWRITRQ, 1);
    touser(rc, FRCVRQ, 0);
    std::vector<std::uint8_t> data = pattern(20000);
    send(ic, data, 0, 20000, 5000, 0, 0);
    ASSERT_EQ(count(rc, FRCVCF), 1); // the responder's user holds the turn
    GLP = high_;
    xfer(rc->upchan, 2, FCANRQ);
    run();
    // The sender hears of it once it has answered its confirmation; what it
    // sent then is dropped.
    EXPECT_EQ(count(ic, FCANID), 0);
    int before = count(rc, FRCVCF);
    send(ic, data, 0, 20000, 5000, 0, 0);
    EXPECT_EQ(count(rc, FRCVCF), before);
    ASSERT_EQ(count(ic, FCANID), 1);
    EXPECT_EQ(last(ic, FCANID)->parm.at(0), 2);
    GLP = high_;
    xfer(ic->upchan, 2, FCANRS);
    run();
    ASSERT_EQ(count(ic, FRDYID), 1);
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(ic->ffup, 0) << "open again, the initiator reads the next response";
    ASSERT_EQ(count(rc, FCANCF), 1);
    EXPECT_EQ(rc->hdr.dumsta, TI_CAN_PD);
    readwrite(FREADRQ, 0);
    EXPECT_EQ(count(rc, FREADID), 0) << "not before the responder's F-READY";
    touser(rc, FRDYRQ);
    EXPECT_EQ(count(rc, FREADID), 1);
    EXPECT_EQ(rc->hdr.dumsta, TSENDER);

    GLP = high_;
    xfer(ic->upchan, 1, FUABRQ);
    run();
    seen.clear();
    ups.clear();
    open(0);
    readwrite(FWRITRQ, 1);
    touser(rc, FRCVRQ, 0); // the turn is given back: no cancel now
    GLP = high_;
    xfer(rc->upchan, 1, FCANRQ);
    run();
    EXPECT_NE(find('h', FPABID), nullptr);
    EXPECT_EQ(ftam->lecbcx1, nullptr);
    ic = rc = nullptr;
}

// Both users cancel at once with resynchronize agreed: each request goes
// down as a resynchronization, the responder answers the initiator's with
// its own request retagged as the response, and both ends come back to the
// open states (the responder after its user's F-READY).
TEST_F(Transfer, CancelCollisionWithResynchronization) {
    open(2);
    for (ftctx* c : {ic, rc})
        c->sfu[1] |= 0x20;
    readwrite(FWRITRQ, 1);
    touser(rc, FRCVRQ, 0);
    std::vector<std::uint8_t> data = pattern(40000);
    send(ic, data, 0, 40000, 8000, 1, 0);
    ASSERT_GE(count(rc, FRCVCF), 1); // the responder's user holds the turn
    seen.clear();
    GLP = high_;
    xfer(ic->upchan, 1, FCANRQ);
    xfer(rc->upchan, 1, FCANRQ);
    run();
    std::vector<const prim*> rs;
    for (auto& p : seen) {
        if (p.side != 'l') continue;
        EXPECT_NE(p.evt, PDATRQ) << "no cancel PDU as P-DATA";
        if (p.evt == PRSYRQ) rs.push_back(&p);
    }
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0]->k, ic->dnchan);
    EXPECT_EQ(rs[0]->parm.at(offsetof(sacrblk, type)), 0x81);
    EXPECT_EQ(hex(rs[0]->b2).substr(0, 5), "BF 25");
    EXPECT_EQ(rs[1]->k, rc->dnchan);
    EXPECT_EQ(hex(rs[1]->b2).substr(0, 5), "BF 25");
    EXPECT_EQ(rs[2]->k, rc->dnchan);
    EXPECT_EQ(rs[2]->parm.at(offsetof(sacrblk, type)), 0x83);
    // The same encoding as the responder's request, second octet 0x26.
    std::vector<std::uint8_t> retag = rs[1]->b2;
    retag.at(1) = 0x26;
    EXPECT_EQ(hex(rs[2]->b2), hex(retag));
    ASSERT_EQ(count(ic, FCANCF), 1);
    ASSERT_EQ(count(rc, FCANCF), 1);
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(ic->ffup, 0);
    EXPECT_EQ(rc->hdr.dumsta, TI_CAN_PD);
    EXPECT_EQ(ic->nxsyp, rc->nxsyp) << "both ends resume at the same serial number";
    touser(rc, FRDYRQ);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// After F-RECOVER has agreed on recovery point 7 (the counters as it
// leaves them at both ends), the transfer's checkpoints go on from 8 and the
// data that follows arrives whole; checkpoint 1 would be out of sequence.
TEST_F(Transfer, ResumesAfterTheRecoveryPoint) {
    for (std::int64_t first : {8, 1}) {
        SCOPED_TRACE(first);
        seen.clear();
        ups.clear();
        open(2);
        for (ftctx* c : {ic, rc}) {
            c->cond |= FCRESUME;
            c->acpi = c->nxack = 7;
            c->nxcpi = 8;
        }
        readwrite(FWRITRQ, 1);
        ASSERT_EQ(count(ic, FWRITCF), 1);
        EXPECT_EQ(ic->offst, rc->offst);
        EXPECT_EQ(ic->nxcpi, 8);
        touser(rc, FRCVRQ, 0);
        std::vector<std::uint8_t> data = pattern(30000);
        send(ic, data, 0, 10000, 5000, first, 0);
        if (first != 8) {
            const prim* ab = find('l', AUABRQ);
            ASSERT_NE(ab, nullptr);
            EXPECT_NE(hex(ab->b2).find("81 02 17 70"), std::string::npos);
            ic = rc = nullptr;
            continue;
        }
        rcvstate st;
        st.acked = 7;
        serve(rc, st);
        send(ic, data, 10000, 10000, 5000, 9, 0);
        serve(rc, st);
        EXPECT_EQ(st.last, 9);
        send(ic, data, 20000, 10000, 5000, 0, 1);
        serve(rc, st);
        ASSERT_TRUE(st.eod);
        EXPECT_TRUE(st.got == data);
        touser(rc, FRDYRQ);
        touser(ic, FTRERQ);
        touser(rc, FTRERS, 9);
        EXPECT_EQ(get64(last(ic, FTRECF)->parm), 9);
        EXPECT_EQ(ic->cond & FCRESUME, 0u);
        EXPECT_EQ(rc->cond & FCRESUME, 0u);
        EXPECT_EQ(find('h', FPABID), nullptr);
        release();
    }
}

// A cancel while a node descriptor has announced data that never followed
// first completes the FADU with an empty file-contents element.
TEST_F(Transfer, CancelCompletesAnAnnouncedFadu) {
    open(0);
    readwrite(FWRITRQ, 1);
    ic->more = 1;
    seen.clear();
    GLP = high_;
    xfer(ic->upchan, 1, FCANRQ);
    run();
    std::vector<const prim*> down;
    for (auto& p : seen)
        if (p.side == 'l' && p.evt == PDATRQ && p.k == ic->dnchan) down.push_back(&p);
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(hex(down[0]->b2), "04 00") << "an empty element first";
    EXPECT_EQ(hex(down[1]->b2).substr(0, 5), "BF 25");
}

} // namespace
