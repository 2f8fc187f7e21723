// The session entity on a stub transport channel: queueing with a window of
// one, the abort path in each of its forms, the show, cancel and filter
// functions, and the refusal of events no handler takes.
#include "ses_fixture.h"

using namespace sestest;
using gendtest::last;
using gendtest::reports;

namespace {

class SesEnt : public Ses {};

// An AB with no user data. The length 3 covers one parameter, code 0x11, length 1, value 0x09. The
// tests below expect 0x05 there for a protocol error and 0x03 or 0x02 for a user abort.
const bytes AB_LOCAL = {0x19, 0x03, 0x11, 0x01, 0x09};

// Reads entity 50's counters. Without a counter block it gives 0xffff, so a missing block cannot
// pass for a count of 0 or 1.
uint16_t counter(int which) {
    cnthdr* c = entity(50)->lecbcntr;
    return c ? cnt16(c)[which] : 0xffff;
}

// Hides sestest::inuse() inside this namespace, so the tests must qualify the other one, which
// takes no context.
bool inuse(const sesctx* cx) {
    return (cx->hdr.dumctrl & CXINUSE) != 0;
}

// Sends n octets as one whole TSDU. sbldta puts 4 octets in front, so n = 10 goes down as 14.
// atses comes first because SGBP, sbldta and ssend take no context argument.
void dt(sesctx* cx, size_t n) {
    atses(cx);
    SGBP = mkbuf(fill(n));
    sbldta(&SGBP, 0);
    ssend(TEOT);
}

TEST_F(SesEnt, WindowOfOneQueuesOneAndRefusesTheNext) {
    sesctx* cx = conn(SSDATA, false, 1);
    request(SDATRQ);
    dt(cx, 10);
    dt(cx, 11);
    // The first DT fills the window of one and goes down, so only the second counts as queued.
    EXPECT_EQ(cx->sqcount, 1);
    run();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].evt, TDATRQ);
    EXPECT_EQ(down[0].parm, bytes{TEOT});
    EXPECT_EQ(down[0].b1.size(), 14u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].evt, SRDYID);

    // The third request finds the queue as full as the window.
    atses(cx);
    request(SDATRQ, nullptr, mkbuf(fill(5)));
    // The check does more than return 1: it starts the abort itself, which is why the state
    // changes without a call of sger.
    EXPECT_EQ(sesrq_check(cx), 1);
    EXPECT_EQ(cx->hdr.dumsta, SSCLOSING);
    run();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[1].evt, SPABID);
    EXPECT_EQ(up[1].parm, bytes{SPABLOCAL});
    const auto* r = last(SRLOCAL);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cls & 0x3f, 2);
    EXPECT_EQ(r->num(IPRIM), SDATRQ);
    // The report keeps the state at the time of the refusal, although the context has already
    // moved to SSCLOSING.
    EXPECT_EQ(r->num(IRSTATE), SSDATA);
    EXPECT_EQ(counter(SCABN), 1);

    // The queued DT still goes, then the AB; no S-RDY-Ind in state 16.
    atses(cx);
    // Clearing nbusy by hand reopens the window, and ssend1 then sends one queue entry. The window
    // is full again after it, so the AB needs the same steps once more.
    cx->nbusy = 0;
    ssend1();
    atses(cx);
    cx->nbusy = 0;
    ssend1();
    run();
    ASSERT_EQ(down.size(), 3u);
    EXPECT_EQ(down[1].b1.size(), 15u);
    EXPECT_EQ(down[2].b1, AB_LOCAL);
    EXPECT_EQ(up.size(), 2u);
}

TEST_F(SesEnt, AbortClosesAnOpenSsduFirst) {
    sesctx* cx = conn(SSDATA);
    cx->openssdu = 1;
    // The guard refuses while an SSDU is open, the window far from full.
    request(SDATRQ);
    EXPECT_EQ(sesrq_check(cx), 1);
    EXPECT_EQ(cx->openssdu, 0);
    atses(cx);
    cx->nbusy = 0;
    ssend1();
    run();
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(down[0].evt, TDATRQ);
    EXPECT_EQ(down[0].parm, bytes{TEOT});
    // An empty T-DATA with TEOT ends the open TSDU. Without it the AB would reach the peer as a
    // further piece of the unfinished user data.
    EXPECT_TRUE(down[0].b1.empty());
    EXPECT_EQ(down[1].b1, AB_LOCAL);
}

// An expedited TSDU holds at most 16 octets. An AB with 9 octets of user data is 7 + 9 = 16 and
// just fits. With 20 it is 27, so a short SPDU goes expedited and the AB follows on the normal
// flow.
TEST_F(SesEnt, AbortOnTheExpeditedFlow) {
    struct {
        const char* name;
        int reason;
        uint16_t code;
        size_t udlen;
        std::vector<uint16_t> evts; // toward the transport
        std::vector<bytes> spdus;
        int pab; // S-P-ABORT-Ind reason, 0 none
    } cases[] = {
        {"protocol error",
         SGPROTO,
         SDATID,
         0,
         {TEXPRQ},
         {{0x19, 0x03, 0x11, 0x01, 0x05}},
         SPABPROTO},
        {"user abort, 9 octets", SGUSER, SUABRQ, 9, {TEXPRQ}, {}, 0},
        {"user abort, 20 octets",
         SGUSER,
         SUABRQ,
         20,
         {TEXPRQ, TDATRQ},
         {{0x07, 0x03, 0x18, 0x01, 0x04}},
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh boot, because the sizes of down and up and the SCABN count are
        // checked as absolute numbers. The base is read after it, before the case takes buffers.
        boot();
        int base = sestest::inuse();
        sesctx* cx = conn(SSDATA, true);
        request(c.code, nullptr, c.udlen ? mkbuf(fill(c.udlen)) : nullptr);
        sger(c.reason, nullptr);
        EXPECT_EQ(cx->hdr.dumsta, SSCLOSING);
        EXPECT_NE(cx->timer.remaining, 0u);
        run();
        ASSERT_EQ(down.size(), c.evts.size());
        for (size_t k = 0; k < c.evts.size(); ++k)
            EXPECT_EQ(down[k].evt, c.evts[k]);
        // Compares only the leading SPDUs a case lists. An AB with user data is the last one down
        // and is checked apart.
        for (size_t k = 0; k < c.spdus.size(); ++k)
            EXPECT_EQ(down[k].b1, c.spdus[k]);
        if (c.udlen) {
            // The AB with its user data, released: 0x03.
            const bytes& ab = down.back().b1;
            // For 9 octets the length is 14: 3 for the 0x11 parameter, 2 for the 0xc1 code and its
            // length, 9 of data. With the first two octets that makes 16.
            bytes head = {0x19, uint8_t(5 + c.udlen), 0x11, 0x01, 0x03, 0xc1, uint8_t(c.udlen)};
            EXPECT_EQ(bytes(ab.begin(), ab.begin() + 7), head);
            EXPECT_EQ(ab.size(), 7 + c.udlen);
        }
        if (c.pab) {
            ASSERT_EQ(up.size(), 1u);
            EXPECT_EQ(up[0].evt, SPABID);
            EXPECT_EQ(up[0].parm, bytes{uint8_t(c.pab)});
            const auto* r = last(SRPROTO);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->num(IRSTATE), SSDATA);
        } else {
            EXPECT_TRUE(up.empty());
            EXPECT_EQ(counter(SCABN), 1);
        }
        EXPECT_EQ(sestest::inuse(), base);
    }
}

TEST_F(SesEnt, UserAbortInVersionOneKeepsTheTransport) {
    GLP = entity(50);
    GLP->lecbcdp->dumflag[3] |= 0x02;
    sesctx* cx = conn(SSDATA, false, 5, 1);
    // The request has both a 30-octet buffer and data in intparm, whose first octet is its length.
    // The AB carries only the three octets from intparm (3 + 2 + 3 = 8), and the buffer is gone
    // from the request.
    intcb* i = request(SUABRQ, nullptr, mkbuf(fill(30)));
    const uint8_t data[4] = {3, 'a', 'b', 'c'};
    std::memcpy(i->intparm, data, sizeof data);
    sger(SGUSER, i->intparm);
    EXPECT_EQ(cx->keepab, 1);
    EXPECT_EQ(i->intbf2p, nullptr);
    run();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].b1, (bytes{0x19, 0x08, 0x11, 0x01, 0x02, 0xc1, 0x03, 'a', 'b', 'c'}));
    // An S-UAB-Req ends the connection abnormally.
    EXPECT_EQ(counter(SCABN), 1);
}

TEST_F(SesEnt, AbortBeforeAndAfterTheConnection) {
    // Idle: the context ends at once.
    sesctx* idle = conn(SSIDLE);
    request(SDATRQ);
    // conn leaves the new context current, so sger acts on it without a call of atses.
    sger(SGLOCAL, nullptr);
    EXPECT_FALSE(inuse(idle));
    EXPECT_EQ(counter(SCFAIL), 1);
    ASSERT_NE(last(SRPROTO), nullptr);
    // T-CONNECT pending: the user hears of it, the context ends.
    sesctx* tcon = conn(SSTCON);
    request(SCONRQ);
    sger(SGLOCAL, nullptr);
    EXPECT_FALSE(inuse(tcon));
    // Closing: only the READY debt is paid.
    sesctx* closing = conn(SSCLOSING);
    closing->nowed = 1;
    request(SDATRQ);
    sger(SGLOCAL, nullptr);
    EXPECT_TRUE(inuse(closing));
    run();
    // One run delivers the output of all three contexts: a T-DISCONNECT each for the idle and the
    // pending one, and a READY for the closing one. Only the pending one has a user to tell.
    ASSERT_EQ(down.size(), 3u);
    EXPECT_EQ(down[0].evt, TDISRQ);
    EXPECT_EQ(down[1].evt, TDISRQ);
    EXPECT_EQ(down[2].evt, TRDYRQ);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].evt, SPABID);
    EXPECT_EQ(up[0].parm, bytes{SPABLOCAL});
}

TEST_F(SesEnt, ShowReport) {
    struct {
        int32_t state;
        int ssap;
        uint8_t accepting;
        long octet; // top octet of status word 1
    } cases[] = {
        {SSDATA, 61, 1, 0x6d},
        {SSIDLE, -1, 0, 0x00},
        {SSCNSENT, 61, 0, 0x02},
    };
    for (auto& c : cases) {
        sesctx* cx = conn(c.state);
        cx->ssap = c.ssap;
        cx->accepting = c.accepting;
        cx->fuhigh = 0x03;
        cx->fulow = 0x49;
        reports.clear();
        sshow();
        ASSERT_EQ(reports.size(), 1u);
        const auto& r = reports[0];
        EXPECT_EQ(r.cls & 0x3f, 0);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.num(IENDED), 50);
        EXPECT_EQ(r.num(ICTX), cx->hdr.dumnum);
        EXPECT_EQ(r.num(ICHN), cx->upper->chup.num);
        EXPECT_EQ(r.num(ISAP), c.ssap);
        long w1 = r.num(1280);
        EXPECT_EQ((w1 >> 24) & 0xff, c.octet);
        // The low half of the word is fuhigh then fulow: 0x03 and 0x49 give 0x0349.
        EXPECT_EQ(w1 & 0xffff, 0x0349);
    }
}

TEST_F(SesEnt, CancelTellsTheUserUnlessClosing) {
    sesctx* open = conn(SSDATA);
    scnxcan();
    EXPECT_FALSE(inuse(open));
    EXPECT_EQ(counter(SCABN), 1);
    sesctx* closing = conn(SSCLOSING);
    // The timer runs with an empty action, only so that the test can see scnxcan stop it.
    sett2(
        &closing->timer, [] {}, 600, closing);
    scnxcan();
    EXPECT_FALSE(inuse(closing));
    EXPECT_EQ(closing->timer.remaining, 0u);
    // Still 1: a context already closing is not counted again, nor is its user told.
    EXPECT_EQ(counter(SCABN), 1);
    run();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].parm, bytes{SPABCANCEL});
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(down[1].evt, TDISRQ);
}

TEST_F(SesEnt, FilterMatch) {
    sesctx* cx = conn(SSDATA);
    const uint8_t any[1] = {0xff};
    int32_t zero = 0, other = 99, sap = 61;
    // A zero number, a null pointer or 0xff leaves its slot open, so this filter matches the
    // context. The next two fill only the second slot, the SSAP.
    const void* all[7] = {any, &zero, &zero, &zero, &zero, nullptr, any};
    EXPECT_EQ(ssspe(SPFIND, all), 0);
    EXPECT_TRUE(cx->hdr.dumctrl & 0x4000);
    // The match leaves its mark in dumctrl. It must be cleared by hand, or the next check would
    // pass on the old mark.
    cx->hdr.dumctrl = uint16_t(cx->hdr.dumctrl & ~0x4000);
    const void* bysap[7] = {any, &sap, &zero, &zero, &zero, nullptr, any};
    ssspe(SPFIND, bysap);
    EXPECT_TRUE(cx->hdr.dumctrl & 0x4000);
    cx->hdr.dumctrl = uint16_t(cx->hdr.dumctrl & ~0x4000);
    const void* miss[7] = {any, &other, &zero, &zero, &zero, nullptr, any};
    ssspe(SPFIND, miss);
    EXPECT_FALSE(cx->hdr.dumctrl & 0x4000);
}

// Requests beyond the table, requests of no handler and without a context,
// and transport events beyond their table are refused with their buffers.
TEST_F(SesEnt, EventsNoHandlerTakes) {
    int base = sestest::inuse();
    sesctx* cx = conn(SSDATA);
    GLP = entity(60);
    intcb* i = osigetint();
    i->intevnt = uint16_t(EVDOWN | EVDATA | 30);
    i->intlength = 0;
    i->intbf1p = mkbuf(fill(3));
    i->intbf2p = mkbuf(fill(4));
    osixfer(i, cx->upper);
    run();
    const auto* r = last(SRDROP);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->num(IPRIM), EVDOWN | EVDATA | 30);
    EXPECT_EQ(cx->hdr.dumsta, SSCLOSING);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].parm, bytes{SPABLOCAL});
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].b1, AB_LOCAL);

    // No context on the channel: dropped, nothing sent.
    sesctx* nocx = conn(SSDATA);
    // The upper channel now points at the entity's own block instead of a session context, so the
    // request finds none.
    nocx->upper->chdw.context = entity(50)->lecbcdp;
    GLP = entity(60);
    i = osigetint();
    i->intevnt = SDATRQ;
    i->intlength = 0;
    i->intbf1p = nullptr;
    i->intbf2p = mkbuf(fill(8));
    osixfer(i, nocx->upper);
    // A transport event of no slot.
    GLP = entity(0);
    i = osigetint();
    i->intevnt = 0x1207;
    i->intlength = 1;
    i->intbf1p = mkbuf(fill(9));
    i->intbf2p = nullptr;
    osixfer(i, nocx->lower);
    // Both events wait until run, so clearing here drops only the report of the first part and
    // leaves exactly two to count.
    reports.clear();
    run();
    EXPECT_EQ(gendtest::count(SRDROP), 2);
    EXPECT_EQ(nocx->hdr.dumsta, SSDATA);
    EXPECT_EQ(down.size(), 1u);
    EXPECT_EQ(up.size(), 1u);
    atses(cx);
    spurge(true);
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesEnt, LateRequestAfterTheContextEnded) {
    int base = sestest::inuse();
    sesctx* cx = conn(SSCLOSING);
    // The channel is saved before sto ends the context, since the late request must still travel
    // on it.
    Channel* k = cx->upper;
    sto(cx);
    EXPECT_FALSE(inuse(cx));
    GLP = entity(60);
    intcb* i = osigetint();
    i->intevnt = SDATRQ;
    i->intlength = 0;
    i->intbf1p = nullptr;
    i->intbf2p = mkbuf(fill(8));
    osixfer(i, k);
    reports.clear();
    run();
    EXPECT_EQ(gendtest::count(SRDROP), 1);
    EXPECT_TRUE(up.empty());
    // The one T-DISCONNECT comes from sto; the dropped request adds nothing, and its buffer is
    // released.
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].evt, TDISRQ);
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesEnt, PurgeKeepsTheRestOfAnOpenTsdu) {
    sesctx* cx = conn(SSDATA);
    // With nbusy set, ssend queues every piece instead of sending it.
    cx->nbusy = 1;
    for (uint8_t flag : {uint8_t(0), TEOT, uint8_t(0), TEOT}) {
        SGBP = mkbuf(fill(4));
        ssend(flag);
    }
    EXPECT_EQ(cx->sqcount, 4);
    spurge(false);
    EXPECT_EQ(cx->sqcount, 2);
    // The four pieces form two TSDUs. The partial purge leaves two entries, which must be linked
    // head to tail with nothing behind, or later sends would follow a stale link.
    EXPECT_EQ(cx->sqhead->bufprp, cx->sqtail);
    EXPECT_EQ(cx->sqtail->bufprp, nullptr);
    spurge(true);
    EXPECT_EQ(cx->sqhead, nullptr);
}

TEST_F(SesEnt, SerialNumbersStayInSixDigits) {
    // Only 0 to 999999 is accepted; a value outside gives null. A good result starts with its
    // length, so 999999 comes back as 6 and then six digits.
    EXPECT_EQ(scvsn(1000000, false), nullptr);
    EXPECT_EQ(scvsn(-1, true), nullptr);
    const uint8_t* t = scvsn(999999, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 1), t[0]), "999999");
}

} // namespace
