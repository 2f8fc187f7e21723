// Bulk data through the relay: an initiator and a responder machine with a
// file open, F-WRITE and F-READ of a few MiB in F-SEND units with a
// checkpoint on every unit and a window of 2 (the sender waits for the
// synchronization confirmations), F-DATA-END, F-TRANSFER-END, every octet
// compared; the checks of F-SEND, F-RECEIVE and F-WRITE as tables.
#include "ftm/ftmactx.h"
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
    void open(std::int32_t w, std::uint8_t cls = 0x30) {
        auto [i, r] = pair(TI_OPN, FCREAD | FCWRITE, TR_OPN, FCREAD | FCWRITE);
        ic = i;
        rc = r;
        for (ftctx* c : {ic, rc}) {
            const std::uint8_t ct[3] = {0, 1, DOCTYPE};
            std::memcpy(c->sctn, ct, 3);
            c->ctn = bufof("00 01 03 01 00 05 00 01");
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
    void readwrite(std::uint16_t code, std::uint8_t op) {
        GLP = high_;
        const std::uint8_t o[4] = {op, 0, 0, 0};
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
        GLP = high_;
        xfer(ic->upchan, 1, FUABRQ);
        run();
        ic = rc = nullptr;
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
