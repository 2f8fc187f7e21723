// The session data phase between two real stack daemons on loopback, with
// session users registered through their mailboxes: one SSDU in segments
// as one TSDU, expedited data and its limit, tokens, minor and major
// synchronization, activities, resynchronization; every SPDU of the
// capture read by tshark. The receiving users free each flow as the
// session asks (S-RDY-Req, S-EXP-RDY-Req), as a real user must.
#include "tests/system/twod.h"

#include <algorithm>
#include <atomic>
#include <poll.h>

namespace {

using namespace twod;

constexpr int32_t EOSSDU = 0x80; // end word of the last piece of an SSDU
constexpr int RESTART = 0, ABANDON = 1, SET = 2, ANSWER = 3;

// What one user saw: the event, its telling octet (an abort's reason,
// tokens, the type of a resynchronization, the service interworking of an
// activity start) and serial number (-1 none).
struct Seen {
    int side; // 0 the initiator ua, 1 the acceptor ub
    uint16_t evt;
    int octet;
    int32_t serial;
    auto operator<=>(const Seen&) const = default;
};

Seen seen(int side, const Msg& m) {
    const auto& p = m.parm;
    auto at = [&](size_t k) { return p.size() > k ? int(p[k]) : 0; };
    auto ser = [&](size_t k) { return p.size() >= k + 4 ? prmget32(p.data() + k) : -1; };
    switch (m.h.evnt) {
    case SMINID:
    case SMINCF:
    case SMAJID:
    case SMAJCF:
        return {side, m.h.evnt, at(0), ser(4)};
    case SRESID:
        return {side, m.h.evnt, at(1), ser(28)};
    case SASTID:
        return {side, m.h.evnt, at(1), -1};
    case SPABID:
    case SDATID:
    case SGTKID:
    case SPTKID:
        return {side, m.h.evnt, at(0), -1};
    default:
        return {side, m.h.evnt, 0, -1};
    }
}

std::string show(const std::vector<Seen>& v) {
    std::ostringstream o;
    for (const Seen& s : v)
        o << "{" << s.side << "," << std::hex << s.evt << std::dec << "," << s.octet << ","
          << s.serial << "} ";
    return o.str();
}

// A request of one side and what both users see of it.
struct Step {
    int side;
    uint16_t code;
    std::string parm, ud1, ud2;
    std::vector<Seen> want;
};

const Seen LOCAL0 = {0, SPABID, SPABLOCAL, -1}, PEER1 = {1, SPABID, SPABPEER, -1};
const Seen LOCAL1 = {1, SPABID, SPABLOCAL, -1}, PEER0 = {0, SPABID, SPABPEER, -1};

std::string tk(uint8_t t) {
    return std::string(1, char(t));
}
// Activity start or resumption (activity "ab", service interworking 1).
std::string act(int32_t s = 0) {
    sacrblk b{};
    b.type = 0x01;
    b.actid[0] = 2, b.actid[1] = 'a', b.actid[2] = 'b';
    prmput32(b.serial, s);
    return blk(&b, sizeof b);
}
std::string why(uint8_t r) {
    suerblk b{0, r};
    return blk(&b, sizeof b);
}
const std::string LINK = {41, 2, 'o', 'l'}; // the activity resumed

class SesData : public CapturedPair {
  public:
    // What reaches both users until n primitives came and then nothing for
    // a moment; each flow freed as its indication asks.
    std::vector<Seen> gather(size_t n, int ms = 4000) {
        std::vector<Seen> v;
        SesUser* u[2] = {p.ua.get(), p.ub.get()};
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto quiet = end;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (v.size() >= n && quiet == end) quiet = now + std::chrono::milliseconds(150);
            if (now >= std::min(end, quiet)) break;
            pollfd pf[2] = {{u[0]->box.fd, POLLIN, 0}, {u[1]->box.fd, POLLIN, 0}};
            if (poll(pf, 2, 20) <= 0) continue;
            for (int s = 0; s < 2; ++s) {
                Msg m;
                if (!(pf[s].revents & POLLIN) || !u[s]->box.next(m, 0)) continue;
                if (m.h.evnt & 0x8000 || m.h.evnt == SRDYID || m.h.evnt == 0x121c) continue;
                v.push_back(seen(s, m));
                u[s]->ready(m);
            }
        }
        return v;
    }
    // Runs the steps on the connection; ends it with an abort unless a
    // step did; both daemons then hold what they held before.
    void run(const std::vector<Step>& steps) {
        bool over = false;
        for (size_t k = 0; k < steps.size(); ++k) {
            const Step& s = steps[k];
            SCOPED_TRACE("step " + std::to_string(k));
            SesUser& u = s.side ? *p.ub : *p.ua;
            ASSERT_TRUE(u.send(s.code, s.parm.data(), int(s.parm.size()), s.ud1, s.ud2,
                               s.code == SDATRQ ? EOSSDU : 0));
            std::vector<Seen> got = gather(s.want.size()), want = s.want;
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << "got " << show(got) << "\nwant " << show(want);
            for (const Seen& g : got)
                over |= g.evt == SPABID;
        }
        if (!over) {
            suabblk ab{};
            ASSERT_TRUE(p.ua->send(SUABRQ, &ab, sizeof ab));
            Msg m;
            EXPECT_TRUE(p.ub->expect(m, SUABID));
        }
        p.settled();
    }
    // tshark reads each SPDU type named, and nothing malformed.
    void decoded(std::initializer_list<int> sis) {
        cap->stop();
        Shark sh(*cap, p.a, p.b);
        holds(sh, sis);
        EXPECT_EQ(sh.faults(), "");
    }
};

struct Case {
    const char* name;
    uint8_t fl; // functional units, low octet
    int32_t isn;
    uint8_t ts, rts; // token positions proposed and answered
    std::vector<Step> steps;
};

void runall(SesData& t, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.p.established(0x80, c.fl, c.isn, c.ts, c.rts);
        if (::testing::Test::HasFatalFailure()) return;
        t.run(c.steps);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// 20000 octets in segments of 8000, 8000 and 4000: one TSDU whose first
// T-DATA carries GT and DT once, the last ends it; the receiving user gets
// the octets as they went, the last piece marked as the SSDU's end.
TEST_F(SesData, SegmentedSsduIsOneTsdu) {
    p.established(0x80, 0x02);
    if (HasFatalFailure()) return;
    std::string all(20000, '\0');
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = char(0x21 + k * 7 % 91);
    std::string sent = inpool(p.a, [&] { return segments(*p.ua, all, {8000, 8000, 4000}); });
    ASSERT_EQ(sent, "sent");
    // The receiving transport reads whatever of the TSDU is there and hands
    // it up whole, or in pieces of more than 8192 octets when the rest has
    // not arrived yet: the user gets the pieces as S-DATA-Ind, only the
    // last marked as the SSDU's end. Over loopback the TSDU arrives in one
    // go and comes up whole.
    std::string got = inpool(p.b, [&] {
        std::string ends, data;
        Msg m;
        while (data.size() < all.size() && p.ub->next(m)) {
            if (m.h.evnt != SDATID) return "event " + std::to_string(m.h.evnt);
            bool last = data.size() + m.p2.size() == all.size();
            if (m.tag2 != (last ? 0x80 : 0) || (!last && m.p2.size() <= 8192)) ends += "bad ";
            data += m.p2;
            ends += std::to_string(m.tag2) + ":" + std::to_string(m.p2.size()) + " ";
            p.ub->ready(m);
        }
        return ends + "|" + data;
    });
    std::string ends = got.substr(0, got.find('|'));
    EXPECT_EQ(ends.find("bad"), std::string::npos) << ends;
    EXPECT_TRUE(got.ends_with("|" + all)) << got.size();
    run({});
    cap->stop();
    Shark sh(*cap, p.a, p.b);
    // Every T-DATA from a, and which of them ends its TSDU; a frame of
    // several lists them with commas.
    auto list = [&](const std::string& f, const std::string& filt) {
        std::string v = sh.fields(f, filt);
        std::replace(v.begin(), v.end(), ',', ' ');
        std::replace(v.begin(), v.end(), '\n', ' ');
        return v;
    };
    // The CN, the TSDU in ten units (the end mark on the last), the AB.
    EXPECT_EQ(list("cotp.eot", "cotp.type == 0x0f && tcp.dstport == " + std::to_string(p.b.port) +
                                   " && tcp.len > 3"),
              "1 0 0 0 0 0 0 0 0 0 1 1 ");
    // GT and DT once.
    EXPECT_EQ(list("ses.type", "ses.type == 1"), "1 1 ");
    EXPECT_EQ(sh.faults(), "");
}

// An S-EXP-Req on a connection without the expedited unit is a local error,
// whatever its length (expedited data itself: ses_exp_test.cpp).
TEST_F(SesData, ExpeditedDataNeedsTheUnit) {
    for (size_t n : {1u, 14u}) {
        SCOPED_TRACE(n);
        p.established(0x80, 0x02);
        if (HasFatalFailure()) return;
        run({{0, SEXPRQ, "", "", std::string(n, 'e'), {LOCAL0, PEER1}}});
    }
    decoded({13, 14}); // CN, AC
}

// Half-duplex, the acceptor holding the data token.
TEST_F(SesData, TokensMoveByTheRules) {
    const std::string d = "data";
    runall(*this, {
                      {"the holder sends data",
                       0x01,
                       -1,
                       0x02,
                       0x01,
                       {{1, SDATRQ, tk(0), "", d, {{0, SDATID, 0, -1}}}}},
                      {"data without the data token is refused",
                       0x01,
                       -1,
                       0x02,
                       0x01,
                       {{0, SDATRQ, tk(0), "", d, {LOCAL0, PEER1}}}},
                      {"giving a token not held is refused",
                       0x01,
                       -1,
                       0x02,
                       0x01,
                       {{0, SGTKRQ, tk(1), "", "", {LOCAL0, PEER1}}}},
                      {"please, give, then data the other way",
                       0x01,
                       -1,
                       0x02,
                       0x01,
                       {{0, SPTKRQ, tk(1), "", "", {{1, SPTKID, 1, -1}}},
                        {1, SGTKRQ, tk(1), "", "", {{0, SGTKID, 1, -1}}},
                        {0, SDATRQ, tk(0), "", d, {{1, SDATID, 0, -1}}}}},
                      {"the token given on the data's GT",
                       0x01,
                       -1,
                       0x02,
                       0x01,
                       {{1, SDATRQ, tk(1), "", d, {{0, SDATID, 1, -1}}},
                        {0, SDATRQ, tk(0), "", d, {{1, SDATID, 0, -1}}},
                        {1, SDATRQ, tk(0), "", d, {LOCAL1, PEER0}}}},
                  });
    decoded({1, 2}); // GT and DT, PT
}

// Duplex with minor and major synchronization; the initiator holds both
// synchronization tokens.
TEST_F(SesData, SynchronizationWithSerialNumbers) {
    const std::string u = "ud";
    runall(*this, {
                      {"minor point confirmed",
                       0x1a,
                       1,
                       0,
                       0,
                       {{0, SMINRQ, syn(0, 1), "", u, {{1, SMINID, 0, 1}}},
                        {1, SMINRS, syn(0, 1), "", u, {{0, SMINCF, 0, 1}}}}},
                      {"minor point of a serial number other than V(M)",
                       0x1a,
                       1,
                       0,
                       0,
                       {{0, SMINRQ, syn(0, 2), "", u, {LOCAL0, PEER1}}}},
                      {"confirming a point never received",
                       0x1a,
                       1,
                       0,
                       0,
                       {{1, SMINRS, syn(0, 1), "", u, {LOCAL1, PEER0}}}},
                      {"the side without the tokens",
                       0x1a,
                       1,
                       0,
                       0,
                       {{1, SMINRQ, syn(0, 1), "", u, {LOCAL1, PEER0}}}},
                      {"major point confirmed, then a minor one",
                       0x1a,
                       5,
                       0,
                       0,
                       {{0, SMAJRQ, syn(0x80, 5), "", u, {{1, SMAJID, 0x80, 5}}},
                        {1, SMAJRS, syn(0, 5), "", u, {{0, SMAJCF, 0x80, 5}}},
                        {0, SMINRQ, syn(0, 6), "", u, {{1, SMINID, 0, 6}}}}},
                      {"the minor token given on the point, then used by the peer",
                       0x1a,
                       1,
                       0,
                       0,
                       {{0, SMINRQ, syn(0x04, 1), "", u, {{1, SMINID, 0x04, 1}}},
                        {1, SMINRS, syn(0, 1), "", u, {{0, SMINCF, 0, 1}}},
                        {1, SMINRQ, syn(0, 2), "", u, {{0, SMINID, 0, 2}}}}},
                      {"the last serial number is the limit",
                       0x1a,
                       999998,
                       0,
                       0,
                       {{0, SMINRQ, syn(0, 999998), "", u, {{1, SMINID, 0, 999998}}},
                        {0, SMINRQ, syn(0, 999999), "", u, {LOCAL0, PEER1}}}},
                  });
    decoded({49, 50, 41, 42}); // MIP, MIA, MAP, MAA
}

// Version 1, duplex, minor synchronization, extended concatenation asked
// and accepted: data goes behind a minor point and behind its explicit
// confirmation in the same TSDU and reaches the peer as the indication's
// and the confirmation's first part; data behind a point that does not end
// its SSDU keeps the TSDU open for the S-DATA-Req that ends it. Without
// the agreement such data is a local error.
TEST_F(SesData, DataConcatenatedWithMinorSynchronization) {
    p.established(0x60, 0x0a, 1);
    if (HasFatalFailure()) return;
    std::string big(120, '\0');
    for (size_t k = 0; k < big.size(); ++k)
        big[k] = char(k * 13 + 1);
    Msg m;
    ASSERT_TRUE(p.ua->send(SMINRQ, syn(0, 1).data(), int(sizeof(sminblk)), big, "ud", 0, EOSSDU));
    ASSERT_TRUE(p.ub->expect(m, SMINID)) << std::hex << m.h.evnt << p.b.text();
    EXPECT_EQ(prmget32(m.parm.data() + 4), 1);
    EXPECT_EQ(m.p1, big);
    EXPECT_EQ(m.p2, "ud");
    p.ub->ready(m);
    ASSERT_TRUE(
        p.ub->send(SMINRS, syn(0x80, 1).data(), int(sizeof(sminblk)), "back", "", 0, EOSSDU));
    ASSERT_TRUE(p.ua->expect(m, SMINCF)) << std::hex << m.h.evnt << p.a.text();
    EXPECT_EQ(prmget32(m.parm.data() + 4), 1);
    EXPECT_EQ(m.p1, "back");
    p.ua->ready(m);
    // The SSDU behind the point goes on in an S-DATA-Req.
    ASSERT_TRUE(p.ua->send(SMINRQ, syn(0, 2).data(), int(sizeof(sminblk)), "first ", "", 0, 0));
    ASSERT_TRUE(p.ua->send(SDATRQ, "\0", 1, "", "and last", EOSSDU));
    ASSERT_TRUE(p.ub->expect(m, SMINID)) << std::hex << m.h.evnt << p.b.text();
    EXPECT_EQ(prmget32(m.parm.data() + 4), 2);
    EXPECT_EQ(m.p1, "first and last");
    p.ub->ready(m);
    run({});
    if (HasFatalFailure()) return;
    // Without extended concatenation (version 2), and with it agreed but an
    // S-DATA SSDU open: a local error.
    p.established(0x80, 0x0a, 1);
    if (HasFatalFailure()) return;
    run({{0, SMINRQ, syn(0, 1), "cat", "", {LOCAL0, PEER1}}});
    if (HasFatalFailure()) return;
    p.established(0x60, 0x0a, 1);
    if (HasFatalFailure()) return;
    // The open SSDU is ended before the abort goes: the peer has its data.
    ASSERT_TRUE(p.ua->send(SDATRQ, "\0", 1, "", "open", 0));
    run({{0, SMINRQ, syn(0, 1), "cat", "", {LOCAL0, {1, SDATID, 0, -1}, PEER1}}});
    if (HasFatalFailure()) return;
    decoded({49, 50, 1});
}

// Duplex with activity management; the initiator holds the major/activity
// token.
TEST_F(SesData, ActivitiesAndAcknowledgements) {
    const std::string u = "ud";
    runall(*this, {
                      {"start and end",
                       0x42,
                       -1,
                       0,
                       0,
                       {{0, SASTRQ, act(), "", u, {{1, SASTID, 1, -1}}},
                        {0, SMAJRQ, syn(0, 1), "", u, {{1, SMAJID, 0, 1}}},
                        {1, SMAJRS, syn(0, 1), "", u, {{0, SMAJCF, 0, 1}}}}},
                      {"interrupt acknowledged",
                       0x42,
                       -1,
                       0,
                       0,
                       {{0, SASTRQ, act(), "", u, {{1, SASTID, 1, -1}}},
                        {0, SAINTRQ, why(1), "", "", {{1, SAINTID, 0, -1}}},
                        {1, SAINTRS, tk(0), "", "", {{0, SAINTCF, 0, -1}}}}},
                      {"discard acknowledged, then a new activity",
                       0x42,
                       -1,
                       0,
                       0,
                       {{0, SASTRQ, act(), "", u, {{1, SASTID, 1, -1}}},
                        {0, SADISRQ, why(1), "", "", {{1, SADISID, 0, -1}}},
                        {1, SADISRS, tk(0), "", "", {{0, SADISCF, 0, -1}}},
                        {0, SASTRQ, act(), "", u, {{1, SASTID, 1, -1}}}}},
                      {"an interrupted activity resumed, then ended at the point after it",
                       0x42,
                       -1,
                       0,
                       0,
                       {{0, SASTRQ, act(), "", u, {{1, SASTID, 1, -1}}},
                        {0, SAINTRQ, why(1), "", "", {{1, SAINTID, 0, -1}}},
                        {1, SAINTRS, tk(0), "", "", {{0, SAINTCF, 0, -1}}},
                        {0, SRESRQ, act(3), LINK, u, {{1, SRESID, 1, 3}}},
                        {0, SMAJRQ, syn(0, 4), "", u, {{1, SMAJID, 0, 4}}},
                        {1, SMAJRS, syn(0, 4), "", u, {{0, SMAJCF, 0, 4}}}}},
                      {"start by the side without the token",
                       0x42,
                       -1,
                       0,
                       0,
                       {{1, SASTRQ, act(), "", u, {LOCAL1, PEER0}}}},
                      {"end outside an activity",
                       0x42,
                       -1,
                       0,
                       0,
                       {{0, SMAJRQ, syn(0, 1), "", u, {LOCAL0, PEER1}}}},
                  });
    decoded({45, 41, 42, 25, 26, 57, 58, 29}); // AS, AE, AEA, AI, AIA, AD, ADA, AR
}

// Duplex with minor synchronization and resynchronization, serial numbers
// from 1; the initiator holds the minor token.
TEST_F(SesData, ResynchronizationExchanges) {
    const std::string u = "ud";
    const std::vector<Step> point1 = {{0, SMINRQ, syn(0, 1), "", u, {{1, SMINID, 0, 1}}},
                                      {1, SMINRS, syn(0, 1), "", u, {{0, SMINCF, 0, 1}}}};
    auto after1 = [&](std::vector<Step> more) {
        std::vector<Step> v = point1;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    runall(*this, {
                      {"restart to the confirmed point, then the point again", 0x2a, 1, 0, 0,
                       after1({{0, SRESRQ, res(RESTART, 1), "", u, {{1, SRESID, 0x80, 1}}},
                               {1, SRESRQ, res(ANSWER, 1), "", u, {{0, SRESID, 0x83, 1}}},
                               {0, SMINRQ, syn(0, 1), "", u, {{1, SMINID, 0, 1}}}})},
                      {"abandon carries V(M)", 0x2a, 1, 0, 0,
                       after1({{0, SRESRQ, res(ABANDON, 77), "", u, {{1, SRESID, 0x81, 2}}},
                               {1, SRESRQ, res(ANSWER, 2), "", u, {{0, SRESID, 0x83, 2}}},
                               {0, SMINRQ, syn(0, 2), "", u, {{1, SMINID, 0, 2}}}})},
                      {"set answered with the responder's serial number", 0x2a, 1, 0, 0,
                       after1({{0, SRESRQ, res(SET, 500), "", u, {{1, SRESID, 0x82, 500}}},
                               {1, SRESRQ, res(ANSWER, 600), "", u, {{0, SRESID, 0x83, 600}}},
                               {0, SMINRQ, syn(0, 600), "", u, {{1, SMINID, 0, 600}}}})},
                      {"the answer gives the minor token to the responder", 0x2a, 1, 0, 0,
                       after1({{0, SRESRQ, res(RESTART, 1, 0x04), "", u, {{1, SRESID, 0x80, 1}}},
                               {1, SRESRQ, res(ANSWER, 1, 0x04), "", u, {{0, SRESID, 0x83, 1}}},
                               {1, SMINRQ, syn(0, 1), "", u, {{0, SMINID, 0, 1}}}})},
                      {"a set above the last serial number",
                       0x2a,
                       1,
                       0,
                       0,
                       {{0, SRESRQ, res(SET, 1000000), "", u, {LOCAL0, PEER1}}}},
                  });
    decoded({53, 34}); // RS, RA
}

} // namespace

namespace {

using namespace twod;

// An outside peer sends data-phase SPDUs out of turn, each on a connection
// of its own: a MIA confirming a point never sent, an RS on a connection
// without resynchronization and one before the AC, a TD before the AC.
// Each is answered on the protocol-error path (an AB saying so, the user
// told with S-P-ABORT-Ind 250) and the daemon serves on the connection it
// keeps open meanwhile.
TEST(SesDataOutsidePeer, OutOfTurnSpdusGetTheProtocolError) {
    Daemon b;
    b.start("b", "SesB");
    if (HasFatalFailure()) return;
    std::string b0;
    std::vector<int> aborts;
    int held = 0;
    {
        SesUser ub(b, "ub", 0x52, 64);
        b0 = b.counts();
        std::atomic<bool> done = false;
        std::thread user([&] {
            Msg m;
            while (!done) {
                if (!ub.next(m, 200)) continue;
                if (m.h.evnt == SCONID && m.p2 == "wait") {
                    ++held;
                } else if (m.h.evnt == SCONID) {
                    // The functional units, serial number and tokens proposed.
                    sconblk i{};
                    std::memcpy(&i, m.parm.data(), std::min(m.parm.size(), sizeof i));
                    sconblk rs = conblk(0, 0x80, i.fu[1], i.itkpos, 0, "", prmget32(i.isn));
                    ub.cx = m.h.id2;
                    ub.send(SCONRS, &rs, sizeof rs);
                } else if (m.h.evnt == 0x1205) {
                    ub.cx = m.h.id2;
                    ub.send(SRELRS, nullptr, 0);
                } else if (m.h.evnt == SPABID) {
                    aborts.push_back(m.parm.empty() ? -1 : m.parm[0]);
                }
            }
        });
        std::string out =
            trsnode::run("python3 " SES_SPDU_PY " " + std::to_string(b.port) + " data 2>&1");
        done = true;
        user.join();
        // The AB says protocol error and asks to keep the transport
        // connection; the peer's AA ends it.
        EXPECT_EQ(out, "serve AC\n"
                       "mia AB 5+close\n"
                       "rs-without-unit AB 5+close\n"
                       "rs-before-ac AB 5+close\n"
                       "td-before-ac AB 5+close\n"
                       "serve DN\n");
        EXPECT_EQ(held, 2);
        EXPECT_EQ(aborts, (std::vector<int>{SPABPROTO, SPABPROTO, SPABPROTO, SPABPROTO}));
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.counts(), b0);
    }
}

} // namespace
