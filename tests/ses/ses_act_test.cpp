// Activities between two session connection contexts back to back: start,
// end, interrupt and discard with their acknowledgements, requests of the
// side without the major/activity token refused, a hostile AS, and tshark
// reading what was sent.
#include "ses_fixture.h"
#include "ses_link.h"
#include "ses_shark.h"

namespace {

struct actstep {
    int side; // 0 initiator, 1 acceptor
    uint16_t code;
    int32_t serial;
};
struct actseen {
    int side;
    uint16_t evt;
    bool operator==(const actseen&) const = default;
};
struct actcase {
    const char* name;
    std::vector<actstep> steps;
    std::vector<actseen> want;
};

bytes parms(uint16_t code, int32_t s) {
    bytes p(32, 0);
    if (code == SASTRQ) {
        p[1] = 0x01;                      // service interworking
        p[3] = 2, p[4] = 'a', p[5] = 'b'; // activity identifier
    } else if (code == SAINTRQ || code == SADISRQ) {
        p[1] = 1; // reason
    } else {
        prmput32(p.data() + 4, s);
    }
    return p;
}

class SesAct : public SesCon {
  protected:
    // Activity management on duplex; the initiator holds the
    // major/activity token.
    std::pair<Channel*, Channel*> open() {
        conreq q;
        q.fu[1] = 0x42;
        return establish(q, rsp(0x80, 0x42));
    }
    std::vector<actseen> seen(Channel* ka) {
        std::vector<actseen> v;
        for (auto& u : users)
            if (u.s.evt != SRDYID) v.push_back({u.k == ka, u.s.evt});
        return v;
    }
    void close(Channel* ki) {
        if (!got(SPABID)) request(ki, SUABRQ, bytes(10, 0));
        pump();
        finished();
    }
};

TEST_F(SesAct, ActivitiesAndAcknowledgements) {
    actcase cases[] = {
        {"start and end",
         {{0, SASTRQ, 0}, {0, SMAJRQ, 1}, {1, SMAJRS, 1}},
         {{1, SASTID}, {1, SMAJID}, {0, SMAJCF}}},
        {"interrupt acknowledged",
         {{0, SASTRQ, 0}, {0, SAINTRQ, 0}, {1, SAINTRS, 0}},
         {{1, SASTID}, {1, SAINTID}, {0, SAINTCF}}},
        {"discard acknowledged, then a new activity",
         {{0, SASTRQ, 0}, {0, SADISRQ, 0}, {1, SADISRS, 0}, {0, SASTRQ, 0}},
         {{1, SASTID}, {1, SADISID}, {0, SADISCF}, {1, SASTID}}},
        {"start by the side without the token", {{1, SASTRQ, 0}}, {{1, SPABID}, {0, SPABID}}},
        {"end outside an activity", {{0, SMAJRQ, 1}}, {{0, SPABID}, {1, SPABID}}},
        {"end with a serial number other than V(M)",
         {{0, SASTRQ, 0}, {0, SMAJRQ, 2}},
         {{1, SASTID}, {0, SPABID}, {1, SPABID}}},
        {"an acknowledgement of no interrupt", {{1, SAINTRS, 0}}, {{1, SPABID}, {0, SPABID}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open();
        ASSERT_NE(ka, nullptr);
        users.clear();
        for (auto& s : c.steps) {
            request(s.side ? ka : ki, s.code, parms(s.code, s.serial), nullptr, mkbuf(fill(3)));
            pump();
        }
        EXPECT_EQ(seen(ka), c.want);
        if (const userint* as = got(SASTID)) {
            EXPECT_EQ(as->s.parm[1], 0x01);
            EXPECT_EQ(bytes(as->s.parm.begin() + 3, as->s.parm.begin() + 6), (bytes{2, 'a', 'b'}));
        }
        close(ki);
        users.clear();
    }
}

// An AS sent to the holder of the major/activity token, as if by a hostile
// peer: a protocol-error abort.
TEST_F(SesAct, HostileActivityStart) {
    auto [ki, ka] = open();
    ASSERT_NE(ka, nullptr);
    users.clear();
    octet(links[0].end[0], TDATID, TEOT, mkbuf(bytes{SIGT, 0, SIAS, 0}));
    pump();
    const userint* ab = got(SPABID);
    ASSERT_NE(ab, nullptr);
    bool proto = false;
    for (auto& u : users)
        proto |= u.k == ki && u.s.evt == SPABID && u.s.parm[0] == SPABPROTO;
    EXPECT_TRUE(proto);
    close(ki);
}

TEST_F(SesAct, TsharkReadsActivitySpdus) {
    auto [ki, ka] = open();
    ASSERT_NE(ka, nullptr);
    down.clear();
    request(ki, SASTRQ, parms(SASTRQ, 0), nullptr, mkbuf(fill(3))); // GT AS
    pump();
    request(ki, SMAJRQ, parms(SMAJRQ, 1), nullptr, mkbuf(fill(4))); // GT AE
    pump();
    request(ka, SMAJRS, parms(SMAJRS, 1), nullptr, mkbuf(fill(5))); // PT AEA
    pump();
    std::vector<bytes> t;
    for (auto& d : down)
        if (d.evt == TDATRQ) t.push_back(d.b1);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0][2], SIAS);
    EXPECT_EQ(t[1][2], SIMAP);
    EXPECT_EQ(got(SPABID), nullptr);
    sharkreads(t);
    close(ki);
}

} // namespace
