// The data phase between two session connection contexts back to back:
// one SSDU in segments as one TSDU, expedited data and its limit, tokens
// given and asked for, requests that need a token not held, hostile
// sequences, and the SPDUs of these exchanges read by tshark.
#include "ses_fixture.h"
#include "ses_link.h"
#include "ses_shark.h"

namespace {

// The end-of-unit word of each data buffer that reached a user.
std::vector<int32_t> ends;

void datauser() {
    if (GIP->intevnt == SDATID && GIP->intbf2p) ends.push_back(GIP->intbf2p->bufpri1);
    user();
}

bcb* segment(const bytes& v, bool last) {
    bcb* b = mkbuf(v);
    b->bufpri1 = last ? 1 : 0;
    return b;
}

// Whole TSDUs as they went down, the pieces of one joined.
std::vector<bytes> tsdus() {
    std::vector<bytes> out;
    bytes open;
    for (auto& d : down) {
        if (d.evt == TEXPRQ) out.push_back(d.b1);
        if (d.evt != TDATRQ) continue;
        open.insert(open.end(), d.b1.begin(), d.b1.end());
        if (d.parm.empty() || d.parm[0] & TEOT) {
            out.push_back(open);
            open.clear();
        }
    }
    return out;
}

class SesDat : public SesCon {
  protected:
    void SetUp() override {
        SesCon::SetUp();
        entity(60)->lecbnlm = datauser;
        ends.clear();
    }
    // Ends what is left of the connection and checks that nothing stays.
    void close(Channel* ki) {
        if (!got(SPABID) && !got(SUABID)) request(ki, SUABRQ, bytes(10, 0));
        pump();
        finished();
    }
};

TEST_F(SesDat, SegmentedSsduIsOneTsdu) {
    auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02));
    ASSERT_NE(ka, nullptr);
    bytes all = fill(20000, 0x21);
    users.clear();
    down.clear();
    size_t at = 0;
    for (size_t n : {8000u, 8000u, 4000u}) {
        request(ki, SDATRQ, {0}, nullptr,
                segment(bytes(all.begin() + long(at), all.begin() + long(at + n)),
                        at + n == all.size()));
        at += n;
        pump();
    }
    std::vector<bytes> pieces;
    std::vector<uint8_t> eot;
    for (auto& d : down)
        if (d.evt == TDATRQ) {
            pieces.push_back(d.b1);
            eot.push_back(d.parm[0]);
        }
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(eot, (std::vector<uint8_t>{0, 0, TEOT}));
    EXPECT_EQ(bytes(pieces[0].begin(), pieces[0].begin() + 4), (bytes{SIGT, 0, SIGT, 0}));
    EXPECT_EQ(pieces[1].size(), 8000u);
    EXPECT_EQ(pieces[2].size(), 4000u);
    bytes got;
    for (auto& u : users)
        if (u.s.evt == SDATID) {
            EXPECT_EQ(u.k, ka);
            got.insert(got.end(), u.s.b2.begin(), u.s.b2.end());
        }
    EXPECT_EQ(ends, (std::vector<int32_t>{0, 0, TEOT}));
    EXPECT_EQ(got, all);
    // A second SSDU in one segment goes as one TSDU of its own.
    ends.clear();
    request(ki, SDATRQ, {0}, nullptr, segment(fill(10), true));
    pump();
    EXPECT_EQ(ends, (std::vector<int32_t>{TEOT}));
    close(ki);
}

TEST_F(SesDat, ExpeditedDataUpToFourteenOctets) {
    struct excase {
        const char* name;
        size_t n;
        bool passes;
    } cases[] = {{"one octet", 1, true}, {"fourteen", 14, true}, {"fifteen", 15, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        conreq q;
        q.fu[1] = 0x06;
        auto [ki, ka] = establish(q, rsp(0x80, 0x06));
        ASSERT_NE(ka, nullptr);
        users.clear();
        down.clear();
        request(ki, SEXPRQ, {0}, nullptr, mkbuf(fill(c.n)));
        pump();
        const userint* ex = got(SEXPID);
        if (c.passes) {
            ASSERT_NE(ex, nullptr);
            EXPECT_EQ(ex->k, ka);
            EXPECT_EQ(ex->s.parm[0], 1);
            EXPECT_EQ(ex->s.b2, fill(c.n));
            bytes want = {SIEX, 0};
            bytes d = fill(c.n);
            want.insert(want.end(), d.begin(), d.end());
            EXPECT_EQ(tsdus().back(), want);
            // The receiving user frees the expedited flow; a second ready
            // with nothing owed is a local error.
            request(ka, SEXPRDYRQ, {});
            pump();
            EXPECT_EQ(got(SPABID), nullptr);
        } else {
            EXPECT_EQ(ex, nullptr);
            bool local = false;
            for (auto& u : users)
                local |= u.k == ki && u.s.evt == SPABID && u.s.parm[0] == SPABLOCAL;
            EXPECT_TRUE(local);
        }
        close(ki);
        users.clear();
    }
}

// Half-duplex, the acceptor holding the data token: each sequence of
// requests and what the two users see, in order (S-RDY-Ind left out).
struct tkstep {
    int side; // 0 initiator, 1 acceptor
    uint16_t code;
    uint8_t tokens;
};
struct tkseen {
    int side;
    uint16_t evt;
    uint8_t octet;
    bool operator==(const tkseen&) const = default;
};
struct tkcase {
    const char* name;
    std::vector<tkstep> steps;
    std::vector<tkseen> want;
};

TEST_F(SesDat, TokensMoveByTheRules) {
    tkcase cases[] = {
        {"the holder sends data", {{1, SDATRQ, 0}}, {{0, SDATID, 0}}},
        {"data without the data token is refused",
         {{0, SDATRQ, 0}},
         {{0, SPABID, SPABLOCAL}, {1, SPABID, 0}}},
        {"giving a token not held is refused",
         {{0, SGTKRQ, 0x01}},
         {{0, SPABID, SPABLOCAL}, {1, SPABID, 0}}},
        {"please, give, then data the other way",
         {{0, SPTKRQ, 0x01}, {1, SGTKRQ, 0x01}, {0, SDATRQ, 0}},
         {{1, SPTKID, 0x01}, {0, SGTKID, 0x01}, {1, SDATID, 0}}},
        {"the token given on the data's GT",
         {{1, SDATRQ, 0x01}, {0, SDATRQ, 0}, {1, SDATRQ, 0}},
         {{0, SDATID, 0x01}, {1, SDATID, 0}, {1, SPABID, SPABLOCAL}, {0, SPABID, 0}}},
        {"tokens that do not exist are masked; none left is refused",
         {{1, SGTKRQ, 0x04}},
         {{1, SPABID, SPABLOCAL}, {0, SPABID, 0}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        conreq q;
        q.fu[1] = 0x01;
        q.tkset = 0x02;
        auto [ki, ka] = establish(q, rsp(0x80, 0x01, 0x01));
        ASSERT_NE(ka, nullptr);
        users.clear();
        for (auto& s : c.steps) {
            bcb* ud = s.code == SDATRQ ? segment(fill(5), true) : nullptr;
            request(s.side ? ka : ki, s.code, {s.tokens}, nullptr, ud);
            pump();
        }
        std::vector<tkseen> seen;
        for (auto& u : users)
            if (u.s.evt != SRDYID) {
                uint8_t o = u.s.parm.empty() ? 0 : u.s.parm[0];
                // The peer's abort reason is not the point here.
                if (u.s.evt == SPABID && o != SPABLOCAL) o = 0;
                seen.push_back({u.k == ka, u.s.evt, o});
            }
        EXPECT_EQ(seen, c.want);
        close(ki);
        users.clear();
    }
}

TEST_F(SesDat, TsharkReadsDataAndTokenSpdus) {
    conreq q;
    q.fu[1] = 0x01;
    q.tkset = 0x02;
    auto [ki, ka] = establish(q, rsp(0x80, 0x01, 0x01));
    ASSERT_NE(ka, nullptr);
    down.clear();
    request(ki, SPTKRQ, {0x01}, mkbuf(fill(4))); // PT
    pump();
    request(ka, SDATRQ, {0}, nullptr, segment(fill(300), false)); // GT DT
    request(ka, SDATRQ, {0}, nullptr, segment(fill(30), true));
    pump();
    request(ka, SGTKRQ, {0x01}, mkbuf(fill(6))); // GT with the token
    pump();
    request(ki, SDATRQ, {0x01}, nullptr, segment(fill(50), true)); // GT DT giving it
    pump();
    auto t = tsdus();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0][0], SIPT);
    sharkreads(t);
    close(ki);
}

// Sequences a hostile peer may send out of turn: each ends in the
// protocol-error abort for the user of the end that received it.
TEST_F(SesDat, HostileSequencesGetTheProtocolError) {
    struct hcase {
        const char* name;
        bool established;
        bytes tsdu;
    } cases[] = {
        {"typed data before the accept", false, {SITD, 0, 'x', 'y'}},
        {"normal data before the accept", false, {SIGT, 0, SIGT, 0, 'x'}},
        {"resynchronization without its unit",
         true,
         {SIGT, 0, SIRS, 9, PIRSTYPE, 1, 0, PISERIAL, 1, '1', PITKSET, 1, 0}},
        {"a PR on the normal flow", true, {SIPR, 3, PIPREP, 1, PRRS}},
        {"resynchronization before the accept",
         false,
         {SIGT, 0, SIRS, 9, PITKSET, 1, 0, PIRSTYPE, 1, 0, PISERIAL, 1, '1'}},
        {"give control before the accept", false, {SIGTC, 0}},
        {"an exception report before the accept", false, {SIPT, 0, SIED, 3, PIREASON, 1, 5}},
        {"capability data answered before the accept", false, {SIPT, 0, SICDA, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.clear();
        links.clear();
        Channel* ki = nullptr;
        if (c.established) {
            auto ends = establish(conreq{}, rsp(0x80, 0x02));
            ki = ends.first;
            ASSERT_NE(ends.second, nullptr);
        } else {
            ki = sconnect(conreq{});
            pump();
            ASSERT_NE(got(SCONID), nullptr);
        }
        ASSERT_EQ(links.size(), 1u);
        octet(links[0].end[0], TDATID, TEOT, mkbuf(c.tsdu));
        pump();
        bool proto = false;
        for (auto& u : users)
            proto |= u.k == ki && u.s.evt == SPABID && u.s.parm[0] == SPABPROTO;
        EXPECT_TRUE(proto);
        close(ki);
    }
}

} // namespace
