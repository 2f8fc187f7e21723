// Resynchronization between two session connection contexts back to back:
// restart, abandon and set with their answers and the tokens they move,
// requests the state or the serial numbers do not allow, resynchronizations
// that cross (decided by type, serial number, then the transport's
// initiator), SPDUs that an announced RS makes stale, hostile sequences,
// and tshark reading RS and RA.
#include "ses_fixture.h"
#include "ses_link.h"
#include "ses_shark.h"

namespace {

constexpr int RESTART = 0, ABANDON = 1, SET = 2, ANSWER = 3;

struct resstep {
    int side; // 0 initiator, 1 acceptor
    uint16_t code;
    int32_t serial;
    int type = 0;   // resynchronization type; tokens of a minor point
    uint8_t ts = 0; // token setting
};
struct resseen {
    int side;
    uint16_t evt;
    uint8_t octet;  // the type octet of a resynchronization, else octet 0
    int32_t serial; // -1 for an abort
    bool operator==(const resseen&) const = default;
};

bytes parms(const resstep& s) {
    bytes p(32, 0);
    if (s.code == SRESRQ) {
        p[1] = uint8_t(0x80 | s.type);
        p[2] = s.ts;
        prmput32(p.data() + 28, s.serial);
    } else {
        p[0] = uint8_t(s.type);
        prmput32(p.data() + 4, s.serial);
    }
    return p;
}

class SesRes : public SesCon {
  protected:
    // Resynchronize and minor synchronize on duplex, serial numbers from
    // 1; the initiator holds the minor token. With texp the transport has
    // the expedited flow and the RS and RA are announced by PRs.
    std::pair<Channel*, Channel*> open(bool texp = false, int32_t isn = 1, uint8_t fl = 0x2a) {
        conreq q;
        q.fu[1] = fl;
        q.isn = isn;
        q.srv = texp ? 0x80 : 0;
        return establish(q, rsp(0x80, fl, 0x00, 0, isn));
    }
    std::vector<resseen> seen(Channel* ka) {
        std::vector<resseen> v;
        for (auto& u : users) {
            if (u.s.evt == SRDYID) continue;
            if (u.s.evt == SPABID) {
                v.push_back({u.k == ka, SPABID, u.s.parm[0], -1});
                continue;
            }
            if (u.s.evt == SRESID) {
                v.push_back({u.k == ka, SRESID, u.s.parm[1], prmget32(u.s.parm.data() + 28)});
                continue;
            }
            int32_t sn = u.s.parm.size() >= 8 ? prmget32(u.s.parm.data() + 4) : 0;
            v.push_back({u.k == ka, u.s.evt, u.s.parm.empty() ? uint8_t(0) : u.s.parm[0], sn});
        }
        return v;
    }
    void run(Channel* ki, Channel* ka, const std::vector<resstep>& steps) {
        for (auto& s : steps) {
            request(s.side ? ka : ki, s.code, parms(s), nullptr, mkbuf(fill(3)));
            pump();
        }
    }
};

// Minor point 1 made and confirmed: V(M) 2 on both sides.
const std::vector<resstep> POINT1 = {{0, SMINRQ, 1}, {1, SMINRS, 1}};
const std::vector<resseen> SEEN1 = {{1, SMINID, 0, 1}, {0, SMINCF, 0, 1}};

TEST_F(SesRes, ResynchronizationsAndAnswers) {
    struct rcase {
        const char* name;
        std::vector<resstep> steps;
        std::vector<resseen> want;
    } cases[] = {
        {"restart to the confirmed point, then the point again",
         {{0, SRESRQ, 1, RESTART}, {1, SRESRQ, 1, ANSWER}, {0, SMINRQ, 1}},
         {{1, SRESID, 0x80, 1}, {0, SRESID, 0x83, 1}, {1, SMINID, 0, 1}}},
        {"abandon carries V(M) whatever the request says",
         {{0, SRESRQ, 77, ABANDON}, {1, SRESRQ, 2, ANSWER}, {0, SMINRQ, 2}},
         {{1, SRESID, 0x81, 2}, {0, SRESID, 0x83, 2}, {1, SMINID, 0, 2}}},
        {"set to a new serial number",
         {{0, SRESRQ, 500, SET}, {1, SRESRQ, 500, ANSWER}, {0, SMINRQ, 500}},
         {{1, SRESID, 0x82, 500}, {0, SRESID, 0x83, 500}, {1, SMINID, 0, 500}}},
        {"set answered with the responder's serial number",
         {{0, SRESRQ, 500, SET}, {1, SRESRQ, 600, ANSWER}, {0, SMINRQ, 600}},
         {{1, SRESID, 0x82, 500}, {0, SRESID, 0x83, 600}, {1, SMINID, 0, 600}}},
        {"set to the last serial number",
         {{0, SRESRQ, 999999, SET}, {1, SRESRQ, 999999, ANSWER}, {0, SMINRQ, 999999}},
         {{1, SRESID, 0x82, 999999},
          {0, SRESID, 0x83, 999999},
          {0, SPABID, SPABLOCAL, -1},
          {1, SPABID, SPABPEER, -1}}},
        {"the answer gives the minor token to the responder",
         {{0, SRESRQ, 1, RESTART, 0x04}, {1, SRESRQ, 1, ANSWER, 0x04}, {1, SMINRQ, 1}},
         {{1, SRESID, 0x80, 1}, {0, SRESID, 0x83, 1}, {0, SMINID, 0, 1}}},
        {"the responder's choice, taken",
         {{0, SRESRQ, 1, RESTART, 0x08}, {1, SRESRQ, 1, ANSWER, 0x04}, {1, SMINRQ, 1}},
         {{1, SRESID, 0x80, 1}, {0, SRESID, 0x83, 1}, {0, SMINID, 0, 1}}},
        {"the token to the sender of the RS: the responder may not use it",
         {{1, SRESRQ, 1, RESTART, 0x00}, {0, SRESRQ, 1, ANSWER, 0x00}, {0, SMINRQ, 1}},
         {{0, SRESID, 0x80, 1},
          {1, SRESID, 0x83, 1},
          {0, SPABID, SPABLOCAL, -1},
          {1, SPABID, SPABPEER, -1}}},
        {"an answer that changes a fixed pair",
         {{0, SRESRQ, 1, RESTART, 0x00}, {1, SRESRQ, 1, ANSWER, 0x04}},
         {{1, SRESID, 0x80, 1}, {1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
        {"an answer that leaves a pair to choose",
         {{0, SRESRQ, 1, RESTART, 0x08}, {1, SRESRQ, 1, ANSWER, 0x08}},
         {{1, SRESID, 0x80, 1}, {1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
        {"a restart answered with another serial number",
         {{0, SRESRQ, 1, RESTART}, {1, SRESRQ, 2, ANSWER}},
         {{1, SRESID, 0x80, 1}, {1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
        {"a restart beyond V(M)",
         {{0, SRESRQ, 3, RESTART}},
         {{0, SPABID, SPABLOCAL, -1}, {1, SPABID, SPABPEER, -1}}},
        {"a set beyond the last serial number",
         {{0, SRESRQ, 1000000, SET}},
         {{0, SPABID, SPABLOCAL, -1}, {1, SPABID, SPABPEER, -1}}},
        {"a set answered beyond the last serial number",
         {{0, SRESRQ, 500, SET}, {1, SRESRQ, 1000000, ANSWER}},
         {{1, SRESID, 0x82, 500}, {1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
        {"a setting of a pair no side may propose",
         {{0, SRESRQ, 1, RESTART, 0x0c}},
         {{0, SPABID, SPABLOCAL, -1}, {1, SPABID, SPABPEER, -1}}},
        {"an answer with no RS received",
         {{1, SRESRQ, 2, ANSWER}},
         {{1, SPABID, SPABLOCAL, -1}, {0, SPABID, SPABPEER, -1}}},
    };
    for (bool texp : {false, true})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (texp ? " (expedited flow)" : ""));
            auto [ki, ka] = open(texp);
            ASSERT_NE(ka, nullptr);
            users.clear();
            run(ki, ka, POINT1);
            ASSERT_EQ(seen(ka), SEEN1);
            users.clear();
            run(ki, ka, c.steps);
            auto v = seen(ka);
            // The S-PTK-Ind that lets a user move its normal flow on to an
            // announced RS is not part of the exchange.
            std::erase_if(v, [](const resseen& s) { return s.evt == SPTKID; });
            EXPECT_EQ(v, c.want);
            endall(ki);
            users.clear();
            links.clear();
        }
}

// With major synchronization too: a major point outstanding (state 4 at
// its sender, 10 at its receiver) allows no restart from its sender and
// takes none in the receiver, and a confirmed major point is the lowest
// point a restart may go back to.
TEST_F(SesRes, ResynchronizationAroundMajorPoints) {
    const resseen LOCAL0 = {0, SPABID, SPABLOCAL, -1}, PEER1 = {1, SPABID, SPABPEER, -1};
    struct mcase {
        const char* name;
        std::vector<resstep> steps;
        std::vector<resseen> want;
    } cases[] = {
        {"a restart while the major point is outstanding",
         {{0, SMAJRQ, 2, 0x80}, {0, SRESRQ, 1, RESTART}},
         {{1, SMAJID, 0x80, 2}, LOCAL0, PEER1}},
        {"an abandon while the major point is outstanding",
         {{0, SMAJRQ, 2, 0x80}, {0, SRESRQ, 0, ABANDON}, {1, SRESRQ, 3, ANSWER}},
         {{1, SMAJID, 0x80, 2}, {1, SRESID, 0x81, 3}, {0, SRESID, 0x83, 3}}},
        {"a restart by the receiver of the major point",
         {{0, SMAJRQ, 2, 0x80}, {1, SRESRQ, 2, RESTART}, {0, SRESRQ, 2, ANSWER}},
         {{1, SMAJID, 0x80, 2}, {0, SRESID, 0x80, 2}, {1, SRESID, 0x83, 2}}},
        {"a restart back to the confirmed major point",
         {{0, SMAJRQ, 2, 0x80}, {1, SMAJRS, 2}, {0, SRESRQ, 3, RESTART}, {1, SRESRQ, 3, ANSWER}},
         {{1, SMAJID, 0x80, 2}, {0, SMAJCF, 0x80, 2}, {1, SRESID, 0x80, 3}, {0, SRESID, 0x83, 3}}},
        {"a restart before the confirmed major point",
         {{0, SMAJRQ, 2, 0x80}, {1, SMAJRS, 2}, {0, SRESRQ, 2, RESTART}},
         {{1, SMAJID, 0x80, 2}, {0, SMAJCF, 0x80, 2}, LOCAL0, PEER1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(false, 1, 0x3a);
        ASSERT_NE(ka, nullptr);
        users.clear();
        run(ki, ka, POINT1);
        users.clear();
        run(ki, ka, c.steps);
        EXPECT_EQ(seen(ka), c.want);
        endall(ki);
        users.clear();
        links.clear();
    }
}

// A request while the peer's RS is outstanding: it goes out only when it
// takes precedence (abandon, then set, then restart; of two restarts the
// lower serial number; then the transport's initiator), and the peer, whose
// RS crossed it, gives way.
TEST_F(SesRes, RequestAgainstAReceivedRs) {
    struct ccase {
        const char* name;
        resstep first;  // the acceptor's RS
        resstep second; // the initiator's request while it is outstanding
        bool goes;
    } cases[] = {
        {"restart to 5 against a restart to 3",
         {1, SRESRQ, 3, RESTART},
         {0, SRESRQ, 5, RESTART},
         false},
        {"restart to 2 against a restart to 3",
         {1, SRESRQ, 3, RESTART},
         {0, SRESRQ, 2, RESTART},
         true},
        {"restart against a set", {1, SRESRQ, 3, SET}, {0, SRESRQ, 2, RESTART}, false},
        {"abandon against a set", {1, SRESRQ, 3, SET}, {0, SRESRQ, 0, ABANDON}, true},
        {"set against an abandon", {1, SRESRQ, 0, ABANDON}, {0, SRESRQ, 4, SET}, false},
        {"equal restarts: the transport's initiator",
         {1, SRESRQ, 3, RESTART},
         {0, SRESRQ, 3, RESTART},
         true},
        {"equal sets: the transport's initiator", {1, SRESRQ, 3, SET}, {0, SRESRQ, 3, SET}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(false, 1);
        ASSERT_NE(ka, nullptr);
        // Points 1 to 5 made, all confirmed: V(M) 6.
        for (int32_t s = 1; s <= 5; ++s)
            run(ki, ka, {{0, SMINRQ, s}});
        run(ki, ka, {{1, SMINRS, 5}});
        users.clear();
        run(ki, ka, {c.first});
        size_t sent = wire.size();
        run(ki, ka, {c.second});
        EXPECT_EQ(wire.size() > sent, c.goes);
        // The one that took precedence is answered, and only it.
        const resstep& win = c.goes ? c.second : c.first;
        int32_t s = win.type == ABANDON ? 6 : win.serial;
        run(ki, ka, {{c.goes ? 1 : 0, SRESRQ, s, ANSWER}});
        uint8_t t = uint8_t(0x80 | win.type);
        std::vector<resseen> want = {{0, SRESID, uint8_t(0x80 | c.first.type),
                                      c.first.type == ABANDON ? 6 : c.first.serial}};
        if (c.goes) want.push_back({1, SRESID, t, s});
        want.push_back({c.goes ? 0 : 1, SRESID, 0x83, s});
        EXPECT_EQ(seen(ka), want);
        endall(ki);
        users.clear();
        links.clear();
    }
}

// Two RSs on the wire at once: each end finds its own outstanding when the
// other's arrives; the one that takes precedence stays, the other end
// answers it.
TEST_F(SesRes, CrossingResynchronizations) {
    struct xcase {
        const char* name;
        int ti;
        int32_t si; // the initiator's
        int ta;
        int32_t sa; // the acceptor's
        int winner;
    } cases[] = {
        {"abandon beats set", SET, 2, ABANDON, 0, 1},
        {"set beats restart", SET, 7, RESTART, 1, 0},
        {"abandon beats restart", RESTART, 1, ABANDON, 0, 1},
        {"the lower restart", RESTART, 2, RESTART, 1, 1},
        {"equal restarts: the transport's initiator", RESTART, 2, RESTART, 2, 0},
        {"two sets: the transport's initiator", SET, 9, SET, 4, 0},
        {"two abandons: the transport's initiator", ABANDON, 0, ABANDON, 0, 0},
    };
    for (bool texp : {false, true})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (texp ? " (expedited flow)" : ""));
            auto [ki, ka] = open(texp);
            ASSERT_NE(ka, nullptr);
            run(ki, ka, POINT1);
            run(ki, ka, {{0, SMINRQ, 2}, {1, SMINRS, 2}}); // V(M) 3
            users.clear();
            holding = true;
            run(ki, ka, {{0, SRESRQ, c.si, c.ti}, {1, SRESRQ, c.sa, c.ta}});
            release();
            int t = c.winner ? c.ta : c.ti;
            int32_t s = t == ABANDON ? 3 : c.winner ? c.sa : c.si;
            run(ki, ka, {{1 - c.winner, SRESRQ, s, ANSWER}});
            std::vector<resseen> want = {{1 - c.winner, SRESID, uint8_t(0x80 | t), s},
                                         {c.winner, SRESID, 0x83, s}};
            auto v = seen(ka);
            std::erase_if(v, [](const resseen& x) { return x.evt == SPTKID; });
            EXPECT_EQ(v, want);
            // Both ends go on at the agreed point; the setting gave the
            // minor token to the winner.
            users.clear();
            run(ki, ka, {{c.winner, SMINRQ, s}});
            EXPECT_EQ(seen(ka), (std::vector<resseen>{{1 - c.winner, SMINID, 0, s}}));
            endall(ki);
            users.clear();
            links.clear();
        }
}

bytes serialitem(const std::string& d) {
    bytes v = {PISERIAL, uint8_t(d.size())};
    for (char ch : d)
        v.push_back(uint8_t(ch));
    return v;
}

bytes spdu(uint8_t tokenspdu, uint8_t si, const bytes& items, const bytes& tokens = {}) {
    bytes v = {tokenspdu, uint8_t(tokens.size())};
    v.insert(v.end(), tokens.begin(), tokens.end());
    v.push_back(si);
    v.push_back(uint8_t(items.size()));
    v.insert(v.end(), items.begin(), items.end());
    return v;
}

bytes rs(int type, const std::string& serial, uint8_t ts = 0) {
    bytes v = {PITKSET, 1, ts, PIRSTYPE, 1, uint8_t(type)};
    bytes s = serialitem(serial);
    v.insert(v.end(), s.begin(), s.end());
    return spdu(SIGT, SIRS, v);
}

bytes ra(const std::string& serial, uint8_t ts = 0) {
    bytes v = {PITKSET, 1, ts};
    bytes s = serialitem(serial);
    v.insert(v.end(), s.begin(), s.end());
    return spdu(SIPT, SIRA, v);
}

const bytes PRRSU = {SIPR, 3, PIPREP, 1, PRRS};
const bytes PRRAU = {SIPR, 3, PIPREP, 1, PRRA};

// A unit put on one flow of one end's transport, as a peer would send it.
struct unit {
    bool exp;
    bytes b;
};

// SPDUs injected at the acceptor, which holds no token: after a PR that
// announces an RS, what still comes on the normal flow is stale and
// dropped (T-READY-Req each), and the RS is then taken; without the PR the
// same SPDUs are taken or refused as usual.
TEST_F(SesRes, AnnouncedRsDropsStaleSpdus) {
    const bytes dt = {SIGT, 0, SIGT, 0, 'd', 'a', 't', 'a'};
    const bytes gt = spdu(SIGT, SIGT, {}, {PITOKEN, 1, 0x04});
    const bytes gtonly = {SIGT, 3, PITOKEN, 1, 0x04};
    const bytes pt = {SIPT, 3, PITOKEN, 1, 0x04};
    const bytes mip = spdu(SIGT, SIMIP, serialitem("2"));
    const bytes mia = spdu(SIPT, SIMIA, serialitem("1"));
    const bytes td = {SITD, 0, 't', 'd'};
    struct pcase {
        const char* name;
        std::vector<unit> units;
        std::vector<uint16_t> want; // what reached the acceptor's user
        int drops;                  // T-READY-Req for dropped SPDUs
    } cases[] = {
        {"stale data, tokens and points before the RS",
         {{true, PRRSU},
          {false, dt},
          {false, gtonly},
          {false, pt},
          {false, mip},
          {false, mia},
          {false, td},
          {false, rs(RESTART, "2")}},
         {SPTKID, SRESID},
         6},
        {"without the PR the point is taken", {{false, mip}}, {SMINID}, 0},
        {"without the PR typed data is a protocol error", {{false, td}}, {SPABID}, 0},
        {"the PR announces an RS, an RA comes",
         {{true, PRRSU}, {false, ra("2")}},
         {SPTKID, SPABID},
         0},
        {"a PR announcing an RA with no RS sent", {{true, PRRAU}}, {SPABID}, 0},
        {"an RS of a PR never sent", {{false, rs(RESTART, "2")}}, {SPABID}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(true);
        ASSERT_NE(ka, nullptr);
        run(ki, ka, POINT1);
        // The initiator's point 2, made after the acceptor's peer purged.
        users.clear();
        int before = readies;
        Channel* t = links[0].end[1];
        for (auto& u : c.units) {
            if (u.exp)
                fromlow(t, TEXPID, nullptr, 0, mkbuf(u.b));
            else
                octet(t, TDATID, TEOT, mkbuf(u.b));
            pump();
        }
        std::vector<uint16_t> v;
        for (auto& u : users)
            if (u.k == ka && u.s.evt != SRDYID) v.push_back(u.s.evt);
        EXPECT_EQ(v, c.want);
        if (c.drops) {
            // One T-EXPE-READY-Req for the PR, one T-READY-Req a dropped
            // SPDU, one for the RS's S-PTK-Ind.
            EXPECT_GE(readies - before, c.drops);
            const userint* r = got(SRESID);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(prmget32(r->s.parm.data() + 28), 2);
        }
        endall(ka);
        users.clear();
        links.clear();
    }
}

// After a PR that announces an AB, the rest of the TSDU then coming on the
// normal flow is dropped up to its end, and the AB after it is taken, also
// when the TSDU ends with an empty piece (no buffer).
TEST_F(SesRes, AnnouncedAbDropsTheRestOfTheTsduThenTakesTheAb) {
    const bytes prab = {SIPR, 3, PIPREP, 1, PRAB};
    const bytes dt = {SIGT, 0, SIGT, 0, 'd', 'a', 't', 'a'};
    const bytes ab = {SIAB, 3, PITDISC, 1, 0x03};
    for (bool emptyend : {false, true}) {
        SCOPED_TRACE(emptyend ? "the TSDU ends with an empty piece" : "the TSDU ends with data");
        auto [ki, ka] = open(true);
        ASSERT_NE(ka, nullptr);
        users.clear();
        Channel* t = links[0].end[1];
        fromlow(t, TEXPID, nullptr, 0, mkbuf(prab));
        pump();
        octet(t, TDATID, 0, mkbuf(dt));
        pump();
        octet(t, TDATID, TEOT, emptyend ? nullptr : mkbuf({'x'}));
        pump();
        octet(t, TDATID, TEOT, mkbuf(ab));
        pump();
        std::vector<uint16_t> v;
        for (auto& u : users)
            if (u.k == ka && u.s.evt != SRDYID) v.push_back(u.s.evt);
        EXPECT_EQ(v, (std::vector<uint16_t>{SUABID}));
        endall(ka);
        users.clear();
        links.clear();
    }
}

// Resynchronization SPDUs sent to one end as if by a hostile peer: each is
// answered with a protocol-error abort and the other end hears of it.
TEST_F(SesRes, HostileResynchronizationSpdus) {
    struct hcase {
        const char* name;
        bool rsfirst; // the initiator's RS is outstanding (held) first
        int side;     // the end it is sent to
        bytes tsdu;
        std::vector<resstep> before = {};
    } cases[] = {
        {"RA with no RS sent", false, 0, ra("2")},
        {"RA of another serial number than the restart's", true, 0, ra("1")},
        {"RA that changes a fixed pair", true, 0, ra("2", 0x04)},
        {"RS while the peer's is outstanding", true, 1, rs(RESTART, "2")},
        {"RS leaving a pair open", false, 1, rs(RESTART, "2", 0x0c)},
        {"RS of a type no RS has", false, 1, rs(4, "2")},
        {"RS set beyond the last serial number", false, 1, rs(SET, "1000000")},
        {"RS with a serial number of other than digits", false, 1, rs(SET, "12a")},
        {"RS restart before the confirmed major point",
         false,
         1,
         rs(RESTART, "2"),
         {{0, SMAJRQ, 2, 0x80}, {1, SMAJRS, 2}}},
        {"RS restart to the receiver of a major point",
         false,
         1,
         rs(RESTART, "2"),
         {{0, SMAJRQ, 2, 0x80}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = open(false, 1, 0x3a);
        ASSERT_NE(ka, nullptr);
        run(ki, ka, POINT1);
        run(ki, ka, c.before);
        if (c.rsfirst) {
            holding = true;
            run(ki, ka, {{0, SRESRQ, 2, RESTART}});
            holding = false;
            held.clear();
            // The acceptor heard nothing: hand it the RS when it is the
            // target, so that one is outstanding there.
            if (c.side == 1) {
                octet(links[0].end[1], TDATID, TEOT, mkbuf(rs(RESTART, "2")));
                pump();
            }
        }
        users.clear();
        octet(links[0].end[c.side], TDATID, TEOT, mkbuf(c.tsdu));
        pump();
        std::vector<resseen> want = {{c.side, SPABID, SPABPROTO, -1}, {1 - c.side, SPABID, 0, -1}};
        auto v = seen(ka);
        for (auto& s : v)
            if (s.side != c.side) s.octet = 0;
        EXPECT_EQ(v, want);
        endall(ki);
        users.clear();
        links.clear();
    }
}

TEST_F(SesRes, TsharkReadsResynchronizationSpdus) {
    auto [ki, ka] = open(true);
    ASSERT_NE(ka, nullptr);
    run(ki, ka, POINT1);
    down.clear();
    run(ki, ka, {{0, SRESRQ, 1, RESTART, 0x08}, {1, SRESRQ, 1, ANSWER, 0x04}});
    run(ki, ka, {{1, SRESRQ, 0, ABANDON}, {0, SRESRQ, 1, ANSWER, 0x00}});
    run(ki, ka, {{0, SRESRQ, 40, SET}, {1, SRESRQ, 41, ANSWER}});
    std::vector<bytes> t;
    for (auto& d : down)
        if (d.evt == TDATRQ || d.evt == TEXPRQ) t.push_back(d.b1);
    // PR, GT RS, PR, PT RA three times.
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[0][0], SIPR);
    EXPECT_EQ(t[1][2], SIRS);
    EXPECT_EQ(t[3][2], SIRA);
    EXPECT_EQ(got(SPABID), nullptr);
    sharkreads(t);
    endall(ki);
}

} // namespace
