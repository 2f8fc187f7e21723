// Typed data, capability data, give control, exception reports and the
// resumption of an activity between two session connection contexts back
// to back: the exchanges both ways, the requests their state, units or
// tokens do not allow, hostile SPDUs, and tshark reading what was sent.
#include "ses_fixture.h"
#include "ses_link.h"
#include "ses_shark.h"

namespace {

// Connections of the exchanges: typed data on duplex; capability data with
// activity management on duplex; exceptions on half-duplex; activities.
enum kind { TYPED, CAPA, EXCEPT, ACTIV };

// One scripted request. Trailing members left out take their defaults, so {0, STYPRQ, {0}} still
// carries three octets of user data in b2 and ends its SSDU.
struct cstep {
    int side; // 0 initiator, 1 acceptor
    uint16_t code;
    bytes parm = {};
    bytes b1 = {};
    bytes b2 = fill(3);
    bool more = false; // a segment that does not end its SSDU
};
// The defaulted comparison lets a whole vector of these be checked at once, so side, event and
// order of arrival must all match.
struct cseen {
    int side;
    uint16_t evt;
    bool operator==(const cseen&) const = default;
};

// The end-of-unit word of each typed-data buffer that reached a user.
std::vector<int32_t> ends;

// Reads the word before user() is given the event. Both ends share the list, so entries stand in
// order of arrival whichever side received them.
void typeduser() {
    if (GIP->intevnt == STYPID && GIP->intbf2p) ends.push_back(GIP->intbf2p->bufpri1);
    user();
}

// The capability data is stored as a length octet at 4 and its characters from 5 on: "xy" becomes
// 2, 'x', 'y'. The block has 24 octets, so at most 19 characters fit.
bytes capreq(uint8_t tk, uint8_t accept, const std::string& capa) {
    bytes p(24, 0);
    p[0] = tk;
    p[1] = accept;
    p[2] = 0x01, p[3] = 0x02;
    p[4] = uint8_t(capa.size());
    for (size_t k = 0; k < capa.size(); ++k)
        p[5 + k] = uint8_t(capa[k]);
    return p;
}

bytes two(uint8_t a, uint8_t b) {
    return {a, b};
}

bytes actstart() {
    bytes p(32, 0);
    p[1] = 0x01;
    p[3] = 2, p[4] = 'a', p[5] = 'b';
    return p;
}

// A start block with the serial number to resume from in its last four octets, 28 to 31. The next
// point is one higher, which is why resume(5) is followed by serial(6) in the exchanges.
bytes resume(int32_t serial) {
    bytes p = actstart();
    prmput32(p.data() + 28, serial);
    return p;
}

bytes serial(int32_t s) {
    bytes p(8, 0);
    prmput32(p.data() + 4, s);
    return p;
}

// Identifier, length, value, as it stands in the SPDU. It is passed as the first buffer of the
// request and must reach the peer's user unchanged.
const bytes LINK = {PIACTID, 2, 'o', 'l'}; // the activity resumed

class SesCdt : public SesCon {
  protected:
    // The base SetUp goes first so that the handler installed here is the one left in force.
    // typeduser() still passes each event on to user(), so the usual record stays complete.
    void SetUp() override {
        SesCon::SetUp();
        entity(60)->lecbnlm = typeduser;
        ends.clear();
    }
    // The rows of fu follow the order of the enum kind and must be changed with it. The proposal
    // and the answer select the same units but differ in the top bits of the first octet: for
    // EXCEPT the request has c2 01 and the response 82 01.
    std::pair<Channel*, Channel*> open(kind k) {
        static const uint8_t fu[4][2] = {{0x04, 0x02}, {0x01, 0x42}, {0x02, 0x01}, {0x00, 0x42}};
        conreq q;
        q.fu[0] = uint8_t(0xc0 | fu[k][0]);
        q.fu[1] = fu[k][1];
        return establish(q, rsp(uint8_t(0x80 | fu[k][0]), fu[k][1]));
    }
    // The word bufpri1 marks whether the buffer ends its SSDU: 1 closes it, 0 leaves it open for
    // the next step. Pumping after each request lets its effects reach the other side before the
    // next one is made, which the cases about order and state depend on.
    void run(Channel* ki, Channel* ka, const std::vector<cstep>& steps) {
        for (auto& s : steps) {
            bcb* b2 = mkbuf(s.b2);
            if (b2) b2->bufpri1 = s.more ? 0 : 1;
            request(s.side ? ka : ki, s.code, s.parm, mkbuf(s.b1), b2);
            pump();
        }
    }
    // Side 1 is the acceptor's channel, anything else counts as 0. SRDYID is left out, so the
    // cases that ask for it with SRDYWANT list just the service events.
    std::vector<cseen> seen(Channel* ka) {
        std::vector<cseen> v;
        for (auto& u : users)
            if (u.s.evt != SRDYID) v.push_back({u.k == ka, u.s.evt});
        return v;
    }
};

TEST_F(SesCdt, ExchangesBothWays) {
    // LOCAL0 and PEER0 are equal in value, as are LOCAL1 and PEER1. The names tell the reader
    // whether the abort is at the side whose request was refused, which comes first, or at its
    // peer.
    const cseen LOCAL0 = {0, SPABID}, PEER1 = {1, SPABID}, LOCAL1 = {1, SPABID},
                PEER0 = {0, SPABID};
    // Events of both sides are listed in one sequence. Where a segment was left open, the receiver
    // gets one more data indication between the two aborts, closing the SSDU: SDATID, LOCAL0,
    // SDATID, PEER1. Resumption at 999999 is refused because the next serial number would need a
    // seventh digit.
    struct ccase {
        const char* name;
        kind k;
        std::vector<cstep> steps;
        std::vector<cseen> want;
    } cases[] = {
        {"typed data in two segments, then typed data back",
         TYPED,
         {{0, STYPRQ, {0}, {}, fill(5), true}, {0, STYPRQ, {0}}, {1, STYPRQ, {0}}},
         {{1, STYPID}, {1, STYPID}, {0, STYPID}}},
        {"typed data while a data SSDU is open",
         TYPED,
         {{0, SDATRQ, {0}, {}, fill(5), true}, {0, STYPRQ, {0}}},
         {{1, SDATID}, LOCAL0, {1, SDATID}, PEER1}},
        {"data while a typed SSDU is open",
         TYPED,
         {{0, STYPRQ, {0}, {}, fill(5), true}, {0, SDATRQ, {0}}},
         {{1, STYPID}, LOCAL0, {1, STYPID}, PEER1}},
        {"typed data not selected", CAPA, {{0, STYPRQ, {0}}}, {LOCAL0, PEER1}},
        {"capability data answered",
         CAPA,
         {{0, SCAPRQ, capreq(0, 0, "xy")}, {1, SCAPRS, capreq(0, 1, "z")}},
         {{1, SCDTID}, {0, SCDTCF}}},
        {"capability data from the side without the token",
         CAPA,
         {{1, SCAPRQ, capreq(0, 0, "")}},
         {LOCAL1, PEER0}},
        {"capability data inside an activity",
         CAPA,
         {{0, SASTRQ, actstart()}, {0, SCAPRQ, capreq(0, 0, "")}},
         {{1, SASTID}, LOCAL0, PEER1}},
        {"a capability answer with none received",
         CAPA,
         {{1, SCAPRS, capreq(0, 1, "")}},
         {LOCAL1, PEER0}},
        {"control given and acknowledged, then used by the new holder",
         CAPA,
         {{0, SGTCRQ}, {1, SGTCRS}, {1, SASTRQ, actstart()}},
         {{1, SGTCID}, {0, SASTID}}},
        {"a request before give control is acknowledged",
         CAPA,
         {{0, SGTCRQ}, {1, SASTRQ, actstart()}},
         {{1, SGTCID}, LOCAL1, PEER0}},
        {"give control by the side without the tokens", CAPA, {{1, SGTCRQ}}, {LOCAL1, PEER0}},
        {"an acknowledgement of no give control", CAPA, {{1, SGTCRS}}, {LOCAL1, PEER0}},
        {"exception reported, then the data token given back and used",
         EXCEPT,
         {{1, SUERRQ, two(0, 7)}, {0, SGTKRQ, {0x01}}, {1, SDATRQ, {0}}},
         {{0, SUERID}, {1, SGTKID}, {0, SDATID}}},
        {"exception report without the unit", TYPED, {{1, SUERRQ, two(0, 7)}}, {LOCAL1, PEER0}},
        {"an activity resumed, then ended at the point after it",
         ACTIV,
         {{0, SRESRQ, resume(5), LINK}, {0, SMAJRQ, serial(6)}},
         {{1, SRESID}, {1, SMAJID}}},
        {"an interrupted activity resumed",
         ACTIV,
         {{0, SASTRQ, actstart()},
          {0, SAINTRQ, two(0, 1)},
          {1, SAINTRS},
          {0, SRESRQ, resume(3), LINK}},
         {{1, SASTID}, {1, SAINTID}, {0, SAINTCF}, {1, SRESID}}},
        {"requests that ask for S-RDY-Ind: a start, then a resumption",
         ACTIV,
         {{0, SASTRQ | SRDYWANT, actstart()},
          {0, SMAJRQ, serial(1)},
          {1, SMAJRS, serial(1)},
          {0, SRESRQ | SRDYWANT, resume(5), LINK}},
         {{1, SASTID}, {1, SMAJID}, {0, SMAJCF}, {1, SRESID}}},
        {"resumption at the last serial number",
         ACTIV,
         {{0, SRESRQ, resume(999999), LINK}},
         {LOCAL0, PEER1}},
        {"resumption without linking information",
         ACTIV,
         {{0, SRESRQ, resume(5)}},
         {LOCAL0, PEER1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(c.k);
        ASSERT_NE(ka, nullptr);
        // Cleared after the connection is up, so that the events of its establishment do not count
        // as part of the exchange.
        users.clear();
        ends.clear();
        run(ki, ka, c.steps);
        EXPECT_EQ(seen(ka), c.want);
        // The SSDU cut short by the abort still ends for its receiver.
        if (c.k == TYPED && !ends.empty()) {
            EXPECT_EQ(ends.back(), TEOT);
        }
        // Three typed buffers arise just in the first case: an open segment gives 0, its closing
        // segment TEOT, and the single answer TEOT.
        if (c.k == TYPED && ends.size() == 3) {
            EXPECT_EQ(ends, (std::vector<int32_t>{0, TEOT, TEOT}));
        }
        // This check and the ones below apply to whichever case produced the event and are skipped
        // for the others. Octets 2 and 3 are the fixed pair set by capreq().
        if (const userint* cd = got(SCDTID)) {
            EXPECT_EQ(bytes(cd->s.parm.begin(), cd->s.parm.begin() + 4), (bytes{0, 0, 1, 2}));
            EXPECT_EQ(cd->s.b2, fill(3));
        }
        if (const userint* cf = got(SCDTCF)) {
            EXPECT_EQ(cf->s.parm[1], 1);
        }
        if (const userint* er = got(SUERID)) {
            EXPECT_EQ(er->s.parm[1], 7);
        }
        if (const userint* ar = got(SRESID)) {
            EXPECT_EQ(ar->s.b1, LINK);
            EXPECT_EQ(ar->s.parm[1], 0x01);
        }
        // The connection is ended before the records are dropped, so each case starts with empty
        // lists and its own link.
        endall(ki);
        users.clear();
        links.clear();
    }
}

// A token SPDU of zero length followed by the SPDU proper, which puts the second identifier at
// index 2. Its length takes one octet, so items must stay below 255 octets.
bytes spdu(uint8_t tokenspdu, uint8_t si, const bytes& items) {
    bytes v = {tokenspdu, 0, si, uint8_t(items.size())};
    v.insert(v.end(), items.begin(), items.end());
    return v;
}

// SPDUs sent to one end as if by a hostile peer: a protocol-error abort,
// and the other end hears of it.
TEST_F(SesCdt, HostileSpdus) {
    // Here side is the end that receives the octets, not the one that sends them. In the AR items
    // the PGLINK length covers the old identifier and serial number, 3 + 4 = 7 or 3 + 8 = 11; the
    // last PIACTID lies outside the group and names the new activity.
    struct hcase {
        const char* name;
        kind k;
        int side;
        bytes tsdu;
    } cases[] = {
        {"typed data without the unit", CAPA, 1, {SITD, 0, 1, 2}},
        {"CD to the holder of the tokens", CAPA, 0, spdu(SIGT, SICD, {})},
        {"CDA with no CD sent", CAPA, 0, spdu(SIPT, SICDA, {})},
        {"GTC to the holder of the tokens", CAPA, 0, {SIGTC, 0}},
        {"GTA with no GTC sent", CAPA, 1, {SIGTA, 0}},
        {"ED without the unit", TYPED, 0, spdu(SIPT, SIED, {PIREASON, 1, 3})},
        {"AR to the holder of the tokens", ACTIV, 0,
         spdu(SIGT, SIAR, {PGLINK, 7, PIACTID, 1, 'a', PISERIAL, 2, '1', '2', PIACTID, 1, 'b'})},
        {"AR past the last serial number", ACTIV, 1,
         spdu(SIGT, SIAR,
              {PGLINK, 11, PIACTID, 1, 'a', PISERIAL, 6, '9', '9', '9', '9', '9', '9', PIACTID, 1,
               'b'})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(c.k);
        ASSERT_NE(ka, nullptr);
        users.clear();
        // The octets are put straight into the transport end, bypassing the peer's session entity,
        // which would refuse to send them. Index 0 is right only because links is emptied after
        // each case.
        octet(links[0].end[c.side], TDATID, TEOT, mkbuf(c.tsdu));
        pump();
        std::vector<cseen> want = {{c.side, SPABID}, {1 - c.side, SPABID}};
        EXPECT_EQ(seen(ka), want);
        bool proto = false;
        // Looks just at the end that was sent the SPDU, since that is where the protocol error is
        // found. The event code need not be tested again: the comparison above has fixed both
        // events as aborts.
        for (auto& u : users)
            proto |= (u.k == ka) == (c.side == 1) && u.s.parm[0] == SPABPROTO;
        EXPECT_TRUE(proto);
        endall(ki);
        users.clear();
        links.clear();
    }
}

TEST_F(SesCdt, TsharkReadsTheSpdus) {
    std::vector<bytes> t;
    // Moves the data requests sent so far into t and empties down, so nothing is collected twice.
    auto sent = [&] {
        for (auto& d : down)
            if (d.evt == TDATRQ) t.push_back(d.b1);
        down.clear();
    };
    for (kind k : {TYPED, CAPA, EXCEPT, ACTIV}) {
        auto [ki, ka] = open(k);
        ASSERT_NE(ka, nullptr);
        // Drops what connection establishment sent, leaving just the SPDUs of the exchange to be
        // collected.
        down.clear();
        if (k == TYPED) run(ki, ka, {{0, STYPRQ, {0}}}); // TD
        if (k == CAPA)
            run(ki, ka,
                {{0, SCAPRQ, capreq(0, 0, "xy")},                    // GT CD
                 {1, SCAPRS, capreq(0, 1, "z")},                     // PT CDA
                 {0, SGTCRQ, {}, {}, fill(2)},                       // GTC
                 {1, SGTCRS}});                                      // GTA
        if (k == EXCEPT) run(ki, ka, {{1, SUERRQ, two(0, 7)}});      // PT ED
        if (k == ACTIV) run(ki, ka, {{0, SRESRQ, resume(5), LINK}}); // GT AR
        EXPECT_EQ(got(SPABID), nullptr);
        // Must come before endall(), or whatever ending the connection sends could be collected
        // too and upset the count and the indexes below.
        sent();
        endall(ki);
        users.clear();
        links.clear();
    }
    // One from TYPED, four from CAPA, one each from EXCEPT and ACTIV. TD, GTC and GTA are
    // identified by their first octet; the others follow a two-octet token SPDU, so theirs is at
    // index 2.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0][0], SITD);
    EXPECT_EQ(t[1][2], SICD);
    EXPECT_EQ(t[2][2], SICDA);
    EXPECT_EQ(t[3][0], SIGTC);
    EXPECT_EQ(t[4][0], SIGTA);
    EXPECT_EQ(t[5][2], SIED);
    EXPECT_EQ(t[6][2], SIAR);
    sharkreads(t);
}

} // namespace
