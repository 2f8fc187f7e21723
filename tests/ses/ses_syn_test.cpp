// Minor and major synchronization between two session connection contexts
// back to back: points and their confirmations with serial numbers, wrong
// serial numbers and missing tokens refused, the upper limit of the serial
// numbers, hostile synchronization SPDUs, and tshark reading what was sent.
#include "ses_fixture.h"
#include "ses_link.h"
#include "ses_shark.h"

namespace {

// Table-driven checks of synchronization points between two session contexts joined back to back.
// A case opens a connection at a chosen first serial number, drops the events of the set-up, then
// issues requests or injects a raw SPDU, pumping so that the effects reach both ends. What the two
// users received is reduced to side, event, first parameter octet and serial number, and compared
// in order with the expected list. The connection is closed before the recorded events are cleared
// for the next case.
struct synstep {
    int side; // 0 initiator, 1 acceptor
    uint16_t code;
    uint8_t tokens;
    int32_t serial;
};
struct synseen {
    int side;
    uint16_t evt;
    uint8_t octet;
    int32_t serial; // -1 for an abort
    bool operator==(const synseen&) const = default;
};
struct syncase {
    const char* name;
    int32_t isn;
    std::vector<synstep> steps;
    std::vector<synseen> want;
};

// The token octet sits at offset 0 and the serial number at offset 4, with zeros between; seen()
// reads the indications and confirmations back at the same offsets.
bytes serialreq(uint8_t tk, int32_t s) {
    bytes p(8, 0);
    p[0] = tk;
    prmput32(p.data() + 4, s);
    return p;
}

class SesSyn : public SesCon {
  protected:
    // Minor and major synchronization on duplex; the initiator holds both
    // synchronization tokens.
    std::pair<Channel*, Channel*> open(int32_t isn) {
        conreq q;
        q.fu[1] = 0x1a;
        q.isn = isn;
        return establish(q, rsp(0x80, 0x1a, 0x00, 0, isn));
    }
    // A comparison with ka gives 1 for the acceptor and 0 otherwise, the same numbering as in the
    // steps.
    std::vector<synseen> seen(Channel* ka) {
        std::vector<synseen> v;
        for (auto& u : users) {
            if (u.s.evt == SRDYID) continue;
            // An abort is taken out before the serial number is read: its parameter is not read at
            // offset 4, and -1 stands there instead.
            if (u.s.evt == SPABID) {
                v.push_back({u.k == ka, SPABID, u.s.parm[0], -1});
                continue;
            }
            v.push_back({u.k == ka, u.s.evt, u.s.parm[0], prmget32(u.s.parm.data() + 4)});
        }
        return v;
    }
    void close(Channel* ki) {
        // After an abort there is no connection left to abort, so the request is made only when
        // none was seen.
        if (!got(SPABID)) request(ki, SUABRQ, bytes(10, 0));
        pump();
        finished();
    }
};

TEST_F(SesSyn, PointsAndConfirmations) {
    // V(M) starts at the case's isn. With isn 5, points 5 and 6 are both indicated, and the one
    // response for 6 gives one confirmation, 6. An abort shows as SPABLOCAL on the side whose
    // request was refused and as SPABPEER on the other.
    syncase cases[] = {
        {"minor point confirmed",
         1,
         {{0, SMINRQ, 0, 1}, {1, SMINRS, 0, 1}},
         {{1, SMINID, 0, 1}, {0, SMINCF, 0, 1}}},
        {"minor point of a serial number other than V(M)",
         1,
         {{0, SMINRQ, 0, 2}},
         {{0, SPABID, SPABLOCAL, -1}, {1, SPABID, SPABPEER, -1}}},
        {"two minor points, the second confirmed for both",
         5,
         {{0, SMINRQ, 0, 5}, {0, SMINRQ, 0, 6}, {1, SMINRS, 0, 6}},
         {{1, SMINID, 0, 5}, {1, SMINID, 0, 6}, {0, SMINCF, 0, 6}}},
        {"confirming a point never received",
         1,
         {{1, SMINRS, 0, 1}},
         {{1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
        {"major point confirmed, then a minor one",
         1,
         {{0, SMAJRQ, 0x80, 1}, {1, SMAJRS, 0, 1}, {0, SMINRQ, 0, 2}},
         {{1, SMAJID, 0x80, 1}, {0, SMAJCF, 0x80, 1}, {1, SMINID, 0, 2}}},
        {"a minor point while a major one is outstanding",
         1,
         {{0, SMAJRQ, 0x80, 1}, {0, SMINRQ, 0, 2}},
         {{1, SMAJID, 0x80, 1}, {0, SPABID, SPABLOCAL, -1}, {1, SPABID, SPABPEER, -1}}},
        {"the side without the tokens",
         1,
         {{1, SMINRQ, 0, 1}},
         {{1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
        {"the minor token given on the point, then used by the peer",
         1,
         {{0, SMINRQ, 0x04, 1}, {1, SMINRS, 0, 1}, {1, SMINRQ, 0, 2}},
         {{1, SMINID, 0x04, 1}, {0, SMINCF, 0, 1}, {0, SMINID, 0, 2}}},
        {"the last serial number is the limit",
         999998,
         {{0, SMINRQ, 0, 999998}, {0, SMINRQ, 0, 999999}},
         {{1, SMINID, 0, 999998}, {0, SPABID, SPABLOCAL, -1}, {1, SPABID, SPABPEER, -1}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(c.isn);
        ASSERT_NE(ka, nullptr);
        users.clear();
        for (auto& s : c.steps) {
            request(s.side ? ka : ki, s.code, serialreq(s.tokens, s.serial), nullptr,
                    mkbuf(fill(3)));
            // Each step is delivered before the next one: the acceptor can use a token given on a
            // point only once that point has arrived.
            pump();
        }
        // Compared before close(), whose own abort could add events.
        EXPECT_EQ(seen(ka), c.want);
        close(ki);
        users.clear();
    }
}

bytes serialitem(const std::string& d) {
    bytes v = {PISERIAL, uint8_t(d.size())};
    for (char ch : d)
        v.push_back(uint8_t(ch));
    return v;
}

// Both lengths are single octets, so the items may not pass 255. serialitem("5") makes three
// octets, and the SPDU becomes tokenspdu, 0, si, 3, PISERIAL, 1, '5'.
bytes spdu(uint8_t tokenspdu, uint8_t si, const bytes& items) {
    bytes v = {tokenspdu, 0, si, uint8_t(items.size())};
    for (uint8_t o : items)
        v.push_back(o);
    return v;
}

// SPDUs sent to one end as if by a hostile peer: each is answered with a
// protocol-error abort and the other end of the connection hears of it.
TEST_F(SesSyn, HostileSynchronizationSpdus) {
    struct hcase {
        const char* name;
        int32_t isn;
        int side; // the end it is sent to
        bytes tsdu;
    } cases[] = {
        {"MIA of a serial number never sent", 1, 0, spdu(SIPT, SIMIA, serialitem("5"))},
        {"MIP of a serial number other than V(M)", 1, 1, spdu(SIGT, SIMIP, serialitem("7"))},
        {"MIP from the side without the token", 1, 0, spdu(SIGT, SIMIP, serialitem("1"))},
        {"MIP that would pass the last serial number", 999999, 1,
         spdu(SIGT, SIMIP, serialitem("999999"))},
        {"MAA with no point outstanding", 1, 0, spdu(SIPT, SIMAA, serialitem("0"))},
        {"MAP of a serial number other than V(M)", 1, 1,
         spdu(SIGT, SIMAP, bytes{PISYNC, 1, 1, PISERIAL, 1, '3'})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(c.isn);
        ASSERT_NE(ka, nullptr);
        users.clear();
        ASSERT_EQ(links.size(), 1u);
        // The transport end of the context that receives it.
        Channel* t = links[0].end[c.side == 0 ? 0 : 1];
        // Handed straight to the receiving end as a whole TSDU, so the peer context never gets to
        // refuse it as a request.
        octet(t, TDATID, TEOT, mkbuf(c.tsdu));
        pump();
        std::vector<synseen> want = {{c.side, SPABID, SPABPROTO, -1}, {1 - c.side, SPABID, 0, -1}};
        auto v = seen(ka);
        // Only the receiving end's abort octet is pinned to SPABPROTO; the other end's is zeroed
        // to match want.
        for (auto& s : v)
            if (s.side != c.side) s.octet = 0;
        EXPECT_EQ(v, want);
        close(ki);
        users.clear();
        // Keeps links[0] the current connection in the next round.
        links.clear();
    }
}

TEST_F(SesSyn, TsharkReadsSynchronizationSpdus) {
    auto [ki, ka] = open(1);
    ASSERT_NE(ka, nullptr);
    down.clear();
    request(ki, SMINRQ, serialreq(0, 1), nullptr, mkbuf(fill(3))); // GT MIP
    pump();
    request(ka, SMINRS, serialreq(0, 1), nullptr, mkbuf(fill(4))); // PT MIA
    pump();
    // Serial number 2, as the minor point before it used up 1.
    request(ki, SMAJRQ, serialreq(0x80, 2), nullptr, mkbuf(fill(5))); // GT MAP
    pump();
    request(ka, SMAJRS, serialreq(0, 2), nullptr, mkbuf(fill(6))); // PT MAA
    pump();
    std::vector<bytes> t;
    for (auto& d : down)
        if (d.evt == TDATRQ) t.push_back(d.b1);
    // Stops here on a wrong count, since the checks below index four TSDUs; octet 2 is the SI,
    // after the two octets of the token SPDU.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0][2], SIMIP);
    EXPECT_EQ(t[1][2], SIMIA);
    EXPECT_EQ(t[2][2], SIMAP);
    EXPECT_EQ(t[3][2], SIMAA);
    EXPECT_EQ(got(SPABID), nullptr);
    sharkreads(t);
    close(ki);
}

} // namespace
