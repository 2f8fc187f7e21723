// PDU output and data delivery of the FTAM machine through the relay:
// batching on the data chain, the burst the stack side's ready releases
// (with the checkpoint it marks), received checkpoints and acknowledgements,
// and the received-data analysis of PDUs cut over several indications or
// sharing one.
#include "ftm/ftmactx.h"
#include "gen/osiprm.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ftmrelay;
using ftmtest::hex;
using ftmtest::text;

std::vector<std::uint8_t> octets(const char* s) {
    return {s, s + std::strlen(s)};
}

class Out : public Relay {
  protected:
    void as(ftctx* c) {
        GCCP = c;
        GLP = ftam;
    }
    void done() { GCCP = nullptr; }
    void queue(const char* octets, int context, bool mark = false) {
        ftGBP = text(octets);
        ftqpdu(0x48, 2, context);
        if (mark) ftcx()->ldta->bufprp = ftcx()->ldta;
    }
    void end(ftctx* c) {
        if (ftam->lecbcx1) fromuser(c, FUABRQ, 1);
    }
};

// PDUs of one context share a buffer, each buffer of the data kind; the
// burst waits for the ready and goes as one P-DATA, the checkpoint its last
// buffer marks behind it.
TEST_F(Out, BurstAfterTheReadyWithItsCheckpoint) {
    for (bool mark : {true, false}) {
        seen.clear();
        ftctx* c = context(true, TSENDER, FCRDYWAIT);
        c->dtid = 3;
        c->frec = 0x04;
        c->nxsyp = 7;
        as(c);
        queue("file1", 64);
        queue("file2", 64);
        queue("nd", 32);
        queue("file3", 64, mark);
        done();
        ASSERT_NE(c->wdta, nullptr);
        EXPECT_EQ(bytes(c->wdta), octets("file1file2"));
        EXPECT_EQ(c->wdta->bufpri2, 3);
        EXPECT_EQ(c->wdta->bufnxt->bufpri2, 2);
        EXPECT_EQ(c->wdta->bufnxt->bufnxt, c->ldta);
        // Each buffer names its kind, joined or alone; the stack side sends
        // one of kind 0 bare.
        for (bcb* b = c->wdta; b; b = b->bufnxt)
            EXPECT_EQ(b->bufpri1 & 0x07, 0x02) << bytes(b).size();
        EXPECT_TRUE(seen.empty()) << "nothing before the ready";
        fromstack(c, PRDYID);
        auto l = at('l');
        ASSERT_EQ(l.size(), mark ? 2u : 1u);
        EXPECT_EQ(l[0].evt, mark ? PDATRQ : PDATRQR);
        EXPECT_EQ(l[0].b2, octets("file1file2ndfile3"));
        if (mark) {
            EXPECT_EQ(l[1].evt, PMINRQR);
            EXPECT_EQ(l[1].parm.at(0), 0x80);
            EXPECT_EQ(prmget32(l[1].parm.data() + 4), 7);
            EXPECT_EQ(c->nxsyp, 8);
        }
        EXPECT_NE(c->cond & FCRDYWAIT, 0u) << "the next burst waits again";
        EXPECT_EQ(c->wdta, nullptr);
        // No checkpointing negotiated: the send is confirmed at once.
        const prim* cf = find('h', 0x1221);
        ASSERT_NE(cf, nullptr);
        EXPECT_NE(c->cond & FCMAYSEND, 0u);
        EXPECT_EQ(c->frec & 0x04, 0);
        end(c);
    }
}

TEST_F(Out, PduAloneGoesAtOnce) {
    ftctx* c = context(true, TI_OPN, 0);
    as(c);
    ftGBP = text("pdu");
    ftqpdu(0x48, 1, 16);
    done();
    run();
    const prim* d = find('l', PDATRQ);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->b2, octets("pdu"));
    EXPECT_EQ(ftGBP, nullptr);
    end(c);
}

// A checkpoint at the receiver: in sequence it goes to the user, one too
// high aborts with 6000.
TEST_F(Out, CheckpointsAtTheReceiver) {
    ftctx* c = context(false, TRECVER, 0);
    c->nxsyp = 5;
    c->offst = 4;
    c->nxcpi = 1;
    c->wrec = 2;
    sync(c, PMINID, 0x80, 5);
    const prim* r = find('h', 0x1222);
    ASSERT_NE(r, nullptr);
    std::int64_t ck = 0;
    std::memcpy(&ck, r->parm.data(), 8);
    EXPECT_EQ(ck, 1);
    EXPECT_EQ(c->nxack, 1);
    EXPECT_EQ(c->nxsyp, 6);
    EXPECT_EQ(c->ffup, 1);
    EXPECT_EQ(readies, 1);
    seen.clear();
    sync(c, PMINID, 0x80, 7); // one too high
    const prim* d = find('l', AUABRQ);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(hex(d->b2).find("81 02 17 70"), std::string::npos) << hex(d->b2);
}

TEST_F(Out, ConfirmedCheckpointsAtTheSender) {
    ftctx* c = context(true, TSENDER, 0);
    c->offst = 10;
    c->nxack = 2;
    c->frec = 0x04;
    sync(c, PMINCF, 0, 12);
    EXPECT_EQ(c->wacpi, 0) << "taken into acpi by the confirmation";
    EXPECT_EQ(c->acpi, 2);
    EXPECT_NE(find('h', 0x1221), nullptr);
    seen.clear();
    sync(c, PMINCF, 0, 13); // beyond the last one sent
    EXPECT_NE(find('l', AUABRQ), nullptr);
}

TEST_F(Out, AcknowledgementsOfTheUser) {
    struct {
        std::int64_t acpi, nxack, wrec, ack;
        int ok;
        std::int32_t id;
    } cases[] = {
        {0, 3, 5, 3, 1, 0},    // the checkpoint just delivered
        {2, 3, 5, 2, 0, 6002}, // at or below the last acknowledged
        {0, 3, 5, 4, 0, 6002}, // beyond the last delivered
        {1, 3, 2, 0, 0, 6000}, // nothing acknowledged, window full
        {1, 3, 5, 0, 1, 0},    // nothing acknowledged, room left
    };
    for (auto& t : cases) {
        seen.clear();
        kertest::reports.clear();
        ftctx* c = context(false, TRECVER, 0);
        c->acpi = t.acpi;
        c->nxack = t.nxack;
        c->wrec = std::int32_t(t.wrec);
        c->offst = 100;
        intcb* i = osigetint();
        std::memcpy(i->intparm, &t.ack, 8);
        i->intevnt = FRCVRQ;
        as(c);
        GIP = i;
        EXPECT_EQ(ftvcks(i), t.ok) << t.ack;
        GIP = nullptr;
        done();
        relinter(i);
        run();
        if (t.ok && t.ack) {
            const prim* m = find('l', PMINRS);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(prmget32(m->parm.data() + 4), 100 + t.ack);
            EXPECT_EQ(c->acpi, t.ack);
        }
        if (!t.ok) {
            const kertest::report* r = kertest::lastreport(FMERRID);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->num(259), t.id);
            EXPECT_EQ(c->acpi, t.acpi) << "counters left as they were";
        }
        end(c);
    }
}

// One PDU over three indications: events 0, 0 and the PDU, a ready after
// each; two PDUs in one buffer: two events.
TEST_F(Out, PdusAcrossAndWithinIndications) {
    auto* parm = reinterpret_cast<std::uint8_t*>(ftam->lecbcdp) + offsetof(Def_ctx, parm);
    parm[FPDEBUG] = FTDEBUG_STATE;
    ftctx* c = context(true, TI_CAN_PD, 0);
    auto events = [] {
        std::vector<long> v;
        for (auto& r : kertest::reports)
            if (r.code == FMCURST && r.num(263) != PDATID) v.push_back(r.num(263));
        return v;
    };
    fromstack(c, PDATID, pdu("BF 22", false));
    EXPECT_EQ(readies, 1);
    fromstack(c, PDATID, pdu("03 45", false));
    EXPECT_EQ(readies, 2);
    fromstack(c, PDATID, pdu("01 00"));
    EXPECT_EQ(readies, 3);
    // The two partial ones were no event of the tables (only their ready).
    EXPECT_EQ(events(), (std::vector<long>{0x8218}));
    kertest::reports.clear();
    fromstack(c, PDATID, pdu("BF 22 03 45 01 00 BF 22 03 45 01 00"));
    EXPECT_EQ(events(), (std::vector<long>{0x8218, 0x8218}));
    EXPECT_EQ(readies, 4);
    EXPECT_EQ(c->hdr.dumsta, TI_CAN_PD);
    parm[FPDEBUG] = 0;
    end(c);
}

// A received element read for the user: its header and its contents in
// place whatever fragments the header takes, the contents copied only when
// they are spread over several areas.
class Element : public Relay {
  protected:
    // One heap area of the octets, as a received unit is kept.
    static bcb* area(const std::vector<std::uint8_t>& v) {
        bcb* b = nullptr;
        EXPECT_EQ(osibcpy(&b, v.data(), std::int32_t(v.size())), 0);
        return b;
    }
    static bcb* join(bcb* a, bcb* b) {
        bcb* out = nullptr;
        osiasmb(&out, &a, &b);
        return out;
    }
};

TEST_F(Element, HeaderAndContentsWhereTheyLie) {
    const std::vector<std::uint8_t> data = octets("contents of the element");
    const std::uint8_t hdr[3] = {0, 1, 5};
    std::vector<std::uint8_t> whole(hdr, hdr + 3);
    whole.insert(whole.end(), data.begin(), data.end());
    std::vector<std::uint8_t> h2(whole.begin(), whole.begin() + 2),
        rest(whole.begin() + 2, whole.end()), firstpart(whole.begin(), whole.begin() + 10),
        secondpart(whole.begin() + 10, whole.end());
    struct Case {
        const char* name;
        bcb* b;
        bool inplace;
    } cases[] = {
        {"one area", area(whole), true},
        {"header fragment in front of the area", nullptr, true},
        {"header over two areas", join(area(h2), area(rest)), true},
        {"contents over two areas", join(area(firstpart), area(secondpart)), false},
    };
    cases[1].b = area(data);
    ASSERT_EQ(osispcb(&cases[1].b, 3), 0);
    cases[1].b->bufcur = cases[1].b->buffirst;
    cases[1].b->bufclg = cases[1].b->buffirst->bufdoff;
    osiwrb(cases[1].b, hdr, 3);
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(k.b, nullptr);
        std::vector<std::uint8_t> scratch;
        std::uint8_t head[3] = {};
        std::size_t n = 0;
        const std::uint8_t* p = ftelement(k.b, head, &n, &scratch);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(head, head + 3),
                  std::vector<std::uint8_t>(hdr, hdr + 3));
        EXPECT_EQ(std::vector<std::uint8_t>(p, p + n), data);
        EXPECT_EQ(p == scratch.data(), !k.inplace);
        EXPECT_EQ(ftelkind(k.b), 0);
        osirelb(&k.b);
    }
}

TEST_F(Element, ShortElementsAndNone) {
    std::uint8_t head[3] = {};
    std::size_t n = 9;
    std::vector<std::uint8_t> scratch;
    bcb* two = area({1, 0});
    EXPECT_EQ(ftelement(two, head, &n, &scratch), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ftelkind(two), 1);
    bcb* three = area({1, 1, 0});
    EXPECT_NE(ftelement(three, head, &n, &scratch), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(ftelement(nullptr, head, &n, &scratch), nullptr);
    EXPECT_EQ(ftelkind(nullptr), -1);
    osirelb(&two);
    osirelb(&three);
}

} // namespace
