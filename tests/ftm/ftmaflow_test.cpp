// Flow control, tokens and synchronization of the FTAM machine through the
// relay: the first synchronization of a transfer between an initiator and a
// responder, checkpoints out of sequence, resynchronization of both kinds,
// token please and the ready indications during a cancel.
#include "ftm/ftmactx.h"
#include "gen/osiprm.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

class Flow : public Relay {
  protected:
    void end(ftctx* c) {
        if (ftam->lecbcx1) fromuser(c, FUABRQ, 1);
    }
};

// The responder gets the tokens for an F-READ, synchronizes once and the
// initiator's user hears that the transfer may start.
TEST_F(Flow, FirstSynchronizationOfATransfer) {
    auto [ic, rc] = pair(TR_SYM_ID, 0, TR_SYM_TK, FCTKWAIT);
    for (ftctx* c : {ic, rc})
        c->nxsyp = c->offst = 1;
    GCCP = ic;
    GLP = ftam;
    ftlgtq(); // as the initiator's F-READ gives the tokens
    GCCP = nullptr;
    run();
    EXPECT_EQ(ic->stkp, 4);
    EXPECT_EQ(rc->stkp, 4);
    EXPECT_EQ(rc->cond & FCTKWAIT, 0u);
    EXPECT_EQ(ic->hdr.dumsta, TRECVER);
    EXPECT_EQ(rc->hdr.dumsta, TI_SYM_CF);
    EXPECT_EQ(ic->nxsyp, 2);
    EXPECT_EQ(rc->nxsyp, 2);
    const prim* rd = find('h', FREADCF);
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->k, ic->upchan);
    EXPECT_NE(ic->cond & FCMAYRECV, 0u);
    EXPECT_EQ(ic->ffup, 1);
    // Give, synchronize, answer, and a ready for each indication taken (the
    // ready is the ACSE service's priority primitive: it overtakes what was
    // sent before it on its channel).
    std::vector<std::uint16_t> down;
    for (auto& p : at('l'))
        down.push_back(p.evt);
    EXPECT_EQ(down, (std::vector<std::uint16_t>{PGTKRQ, PRDYRQ, PMINRQ, PRDYRQ, PMINRS, PRDYRQ}));
    EXPECT_EQ(prmget32(find('l', PMINRQ)->parm.data() + 4), 1);
    end(ic);
    end(rc);
}

TEST_F(Flow, SynchronizationOutOfSequenceAborts) {
    struct {
        int state;
        std::uint8_t octet;
        std::int32_t serial;
    } cases[] = {
        {TR_SYM_ID, 0, 2},    // one ahead
        {TR_SYM_ID, 0x80, 1}, // a checkpoint where the first one is due
    };
    for (auto& t : cases) {
        seen.clear();
        ftctx* c = context(true, t.state, 0);
        c->nxsyp = 1;
        sync(c, PMINID, t.octet, t.serial);
        const prim* d = find('l', AUABRQ);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(hex(d->b2).find("81 02 17 70"), std::string::npos) << hex(d->b2);
        EXPECT_NE(find('h', FPABID), nullptr);
        const kertest::report* r = kertest::lastreport(FMPROTO);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->num(263), PMINID);
    }
    const kertest::report* s = kertest::lastreport(FMSEECTX);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text(512).rfind("nxsyp [", 0), 0u) << s->text(512);
}

TEST_F(Flow, ConfirmedFirstSynchronizationBeyondTheLastCheckpointAborts) {
    ftctx* c = context(false, TI_SYM_CF, 0);
    c->offst = 1;
    sync(c, PMINCF, 0, 3);
    EXPECT_NE(find('l', AUABRQ), nullptr);
}

// The peer's resynchronization request makes its cancel PDU the next event;
// a confirmation of this side's request ends the wait for the tokens.
TEST_F(Flow, ResynchronizationOfBothKinds) {
    ftctx* c = context(true, TSENDER, FCSENDER);
    c->stkp = 4;
    sync(c, PRSYID, 0x81, 9, pdu("BF 25 00"), 0x04);
    EXPECT_EQ(c->rsynb, 9);
    // The cancel PDU was analysed: the user hears of the peer's cancel.
    const prim* ci = find('h', FCANID);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->k, c->upchan);
    EXPECT_EQ(c->hdr.dumsta, TR_CAN_PD);
    EXPECT_NE(c->cond & FCRESYNC, 0u);
    end(c);

    seen.clear();
    ftctx* d = context(true, TI_CAN_PD, FCTKWAIT | FCRESYNC);
    d->ffup = 1;
    sync(d, PRSYID, 0x83, 12);
    EXPECT_EQ(d->hdr.dumsta, TI_CAN_PD);
    EXPECT_EQ(d->cond & (FCTKWAIT | FCRESYNC), 0u);
    EXPECT_EQ(d->ffup, 0);
    EXPECT_EQ(d->rsynb, 12);
    EXPECT_TRUE(seen.empty());
    // A resynchronization octet without its bit is a protocol error.
    sync(d, PRSYID, 0x01, 1);
    EXPECT_NE(find('l', AUABRQ), nullptr);
}

TEST_F(Flow, TokenPleaseEndsTheWaitForTheReady) {
    ftctx* c = context(true, TSENDER, FCRDYWAIT);
    c->sfup = 1;
    fromstack(c, PPTKID, nullptr, 0x80);
    EXPECT_EQ(c->cond & FCRDYWAIT, 0u);
    EXPECT_EQ(readies, 1);
    // Without the bit nothing changes.
    c->cond |= FCRDYWAIT;
    fromstack(c, PPTKID, nullptr, 0x00);
    EXPECT_NE(c->cond & FCRDYWAIT, 0u);
    end(c);
}

// The peer's resynchronization announced during a cancel (both ends
// cancel at once) asks for the owed ready, in both cancel states and at
// either end; the association stays.
TEST_F(Flow, TokenPleaseDuringACancel) {
    for (int state : {TI_CAN_PD, TR_CAN_PD})
        for (bool ini : {false, true}) {
            SCOPED_TRACE(std::to_string(state) + (ini ? " initiator" : " responder"));
            readies = 0;
            seen.clear();
            ftctx* c = context(ini, state, 0);
            c->sfup = 1;
            fromstack(c, PPTKID, nullptr, 0x80);
            EXPECT_EQ(readies, 1);
            EXPECT_EQ(find('h', FPABID), nullptr);
            EXPECT_EQ(c->hdr.dumsta, state);
            end(c);
        }
}

// The ready the stack gives during a cancel; at an initiator that has
// answered the peer's cancel while that ready was awaited, the F-READY it
// brings opens the association again. The input is read on in both
// cases: the cancel's answer, or a response to the user's next request,
// must not wait for a turn.
TEST_F(Flow, ReadyDuringACancel) {
    struct {
        bool ini;
        int state;
        bool up;
        int after;
    } cases[] = {
        {true, TI_CAN_PD, true, TI_CAN_PD},
        {false, TR_CAN_PD, false, TR_CAN_PD},
        {true, TR_CAN_PD, true, TI_OPN},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.state);
        seen.clear();
        ftctx* c = context(t.ini, t.state, FCRDYWAIT);
        fromstack(c, PRDYID);
        EXPECT_EQ(c->cond & FCRDYWAIT, 0u);
        EXPECT_EQ(find('h', FRDYID) != nullptr, t.up);
        EXPECT_EQ(c->ffup, 0);
        EXPECT_EQ(c->hdr.dumsta, t.after);
        end(c);
    }
}

// The ready of a burst that a cancel ended before it came (still awaited,
// or no longer after the peer's resynchronization was announced) reaches
// the open state: it ends the wait, so that the next transfer's first
// burst goes, and the association stays as it is.
TEST_F(Flow, ReadyAfterACancelInTheOpenStates) {
    for (bool ini : {false, true})
        for (std::uint64_t wait : {std::uint64_t(0), std::uint64_t(FCRDYWAIT)}) {
            SCOPED_TRACE(std::to_string(ini) + " " + std::to_string(wait));
            seen.clear();
            ftctx* c = context(ini, ini ? TI_OPN : TR_OPN, wait);
            fromstack(c, PRDYID);
            EXPECT_EQ(find('h', FPABID), nullptr);
            EXPECT_EQ(find('h', FRDYID), nullptr);
            EXPECT_EQ(c->cond & FCRDYWAIT, 0u);
            EXPECT_EQ(c->hdr.dumsta, ini ? TI_OPN : TR_OPN);
            end(c);
        }
}

// The same late ready after the user's next request (a close, a locate,
// a deselect) is dropped where no row takes it: nothing goes up, no abort;
// a ready awaited where no row takes it still aborts.
TEST_F(Flow, ReadyNotAwaitedIsDroppedInAnyState) {
    for (int state : {TI_CLO_PD, TI_LOC_PD, TI_DES_PD, TR_CLO_PD, TR_SEL})
        for (std::uint64_t wait : {std::uint64_t(0), std::uint64_t(FCRDYWAIT)}) {
            SCOPED_TRACE(std::to_string(state) + " " + std::to_string(wait));
            seen.clear();
            ftctx* c = context(state < TSENDER, state, wait);
            fromstack(c, PRDYID);
            EXPECT_EQ(find('h', FRDYID), nullptr);
            EXPECT_EQ(find('h', FPABID) != nullptr, wait != 0);
            if (!wait) {
                EXPECT_EQ(c->hdr.dumsta, state);
                end(c);
            }
        }
}

TEST_F(Flow, SynchronizationsDuringACancelAreAnsweredWithReady) {
    ftctx* c = context(true, TI_CAN_PD, 0);
    c->nxsyp = 5;
    sync(c, PMINID, 0x80, 5);
    EXPECT_EQ(c->nxsyp, 6);
    sync(c, PMINCF, 0, 4);
    EXPECT_EQ(c->nxsyp, 6);
    EXPECT_EQ(readies, 2);
    EXPECT_EQ(c->hdr.dumsta, TI_CAN_PD);
    end(c);
}

} // namespace

namespace {

using namespace ftmrelay;

// One machine's resynchronization request reaches the other as an
// indication whose cancel PDU it analyses next; the answer comes back as a
// confirmation. Both ends keep their token positions in step.
TEST_F(Flow, ResynchronizationBetweenTwoMachines) {
    auto [ic, rc] = pair(TI_CAN_PD, FCTKWAIT, TSENDER, FCSENDER);
    ic->stkp = 4;
    rc->stkp = 4;
    GCCP = ic;
    GLP = ftam;
    ftlrsa(ic->dnchan, pdu("BF 25 00"));
    GCCP = nullptr;
    EXPECT_NE(ic->cond & FCRESYNC, 0u);
    EXPECT_EQ(ic->stkp, 0);
    run();
    const prim* rq = find('l', PRSYRQ);
    ASSERT_NE(rq, nullptr);
    EXPECT_EQ(rq->parm.at(offsetof(sacrblk, type)), 0x81);
    EXPECT_EQ(rq->parm.at(offsetof(sacrblk, third)), 0);
    // The responder analysed the cancel PDU and tells its user.
    const prim* ci = find('h', FCANID);
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->k, rc->upchan);
    EXPECT_EQ(rc->hdr.dumsta, TR_CAN_PD);
    EXPECT_NE(rc->cond & FCRESYNC, 0u);
    end(ic);
}

TEST_F(Flow, ResynchronizationAnswerConfirms) {
    auto [ic, rc] = pair(TI_CAN_PD, FCTKWAIT | FCRESYNC, TR_CAN_PD, FCRESYNC);
    ic->ffup = 1;
    rc->stkp = 4;
    GCCP = rc;
    GLP = ftam;
    ftlrsy(rc->dnchan, nullptr, 33);
    GCCP = nullptr;
    EXPECT_EQ(rc->cond & FCRESYNC, 0u);
    run();
    const prim* rs = find('l', PRSYRQ);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->parm.at(offsetof(sacrblk, type)), 0x83);
    EXPECT_EQ(rs->parm.at(offsetof(sacrblk, third)), 4);
    EXPECT_EQ(ic->rsynb, 33);
    EXPECT_EQ(ic->cond & (FCTKWAIT | FCRESYNC), 0u);
    EXPECT_EQ(ic->ffup, 0);
    EXPECT_EQ(ic->hdr.dumsta, TI_CAN_PD);
    fromuser(ic, FUABRQ, 1);
}

} // namespace
