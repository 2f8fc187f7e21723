// Session connections made, refused, released and aborted between two
// session connection contexts of one entity, over a loopback transport that
// answers as a transport entity does; hostile SPDUs on an accepted
// transport connection; every SPDU exchanged read by tshark.
#include "ses_fixture.h"
#include "ses_shark.h"
#include "ses_link.h"

namespace {

// Negotiation: what the initiator proposes, what the acceptor answers, and
// what each user is told.
struct negcase {
    const char* name;
    conreq q;
    bytes r;
    uint8_t indfu[2];
    uint8_t cnffu[2];
    uint8_t tkpos;   // confirmed token setting
    uint8_t itokens; // tokens the initiator holds afterwards
    uint8_t atokens; // ... and the acceptor
    int32_t isn;
};

TEST_F(SesCon, ConnectNegotiatesUnitsVersionsAndTokens) {
    negcase cases[] = {
        {"duplex, both versions, version 2 chosen",
         {{0xc0, 0x02}},
         rsp(0xc0, 0x02),
         {0xc0, 0x02},
         {0x80, 0x02},
         0,
         0,
         0,
         -1},
        {"half-duplex, acceptor takes the data token",
         {{0x40, 0x01}, 0x02},
         rsp(0x00, 0x01, 0x01),
         {0x00, 0x01},
         {0x00, 0x01},
         0x01,
         0x00,
         0x01,
         -1},
        {"minor sync with a serial number, initiator keeps the tokens",
         {{0x80, 0x0b}, 0x00, 17},
         rsp(0x80, 0x09, 0x00, 0, 17),
         {0x80, 0x0b},
         {0x80, 0x09},
         0x00,
         0x05,
         0x00,
         17},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.clear();
        auto [ki, ka] = establish(c.q, c.r);
        ASSERT_NE(ka, nullptr);
        const userint* ind = got(SCONID);
        auto* ib = reinterpret_cast<const sconblk*>(ind->s.parm.data());
        EXPECT_EQ(bytes(ib->fu, ib->fu + 2), bytes(c.indfu, c.indfu + 2));
        EXPECT_EQ(prmget32(ib->mode), 2048 - 9);
        EXPECT_EQ(prmget32(ib->isn), c.isn);
        EXPECT_EQ(ind->s.b2, fill(20));
        EXPECT_EQ(bytes(ib->addr, ib->addr + 8), (bytes{3, 'P', 'r', 's', 1, 'T', 4, 127}));
        const userint* cnf = got(SCONCF);
        ASSERT_NE(cnf, nullptr);
        auto* cb = reinterpret_cast<const sconblk*>(cnf->s.parm.data());
        EXPECT_EQ(bytes(cb->fu, cb->fu + 2), bytes(c.cnffu, c.cnffu + 2));
        EXPECT_EQ(cb->itkpos, c.tkpos);
        EXPECT_EQ(prmget32(cb->isn), c.isn);
        EXPECT_EQ(cnf->s.b2, fill(7));
        sesctx* ci = ctxwith(SSDATA, 0);
        sesctx* ca = ctxwith(SSDATA, 1);
        ASSERT_TRUE(ci && ca);
        EXPECT_EQ(ci->tokens, c.itokens);
        EXPECT_EQ(ca->tokens, c.atokens);
        EXPECT_EQ(ci->versions, ca->versions);
        // Whoever holds every token releases.
        Channel* by = (c.atokens && !c.itokens) ? ka : ki;
        Channel* other = by == ki ? ka : ki;
        request(by, SRELRQ, {}, nullptr, mkbuf(fill(3)));
        pump();
        const userint* rind = got(SRELID);
        ASSERT_NE(rind, nullptr);
        EXPECT_EQ(rind->k, other);
        EXPECT_EQ(rind->s.b1, fill(3));
        request(other, SRELRS, {}, nullptr, mkbuf(fill(4)));
        pump();
        const userint* rcnf = got(SRELCF);
        ASSERT_NE(rcnf, nullptr);
        EXPECT_EQ(rcnf->k, by);
        EXPECT_EQ(rcnf->s.b1, fill(4));
        expire();
        EXPECT_EQ(contexts(), 0);
    }
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesCon, RefusalForAnUnknownSelectorKeepsOrReleasesTheTransport) {
    for (uint8_t opt3 : {uint8_t(0x00), uint8_t(0x07)}) {
        SCOPED_TRACE(int(opt3));
        setopt3(opt3);
        users.clear();
        connects = 0;
        wire.clear();
        conreq q;
        q.ssel = "Nobody";
        sconnect(q);
        pump();
        const userint* neg = got(SREFCF);
        ASSERT_NE(neg, nullptr);
        EXPECT_EQ(neg->s.parm[1], 129);
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.back()[0], SIRF);
        EXPECT_EQ(connects, 1);
        if (opt3 & 0x02) {
            // Both ends keep the transport connection; the next connect
            // request uses it: no new T-CONNECT-Req.
            EXPECT_NE(ctxwith(SSIDLE, 0), nullptr);
            EXPECT_NE(ctxwith(SSIDLE, 1), nullptr);
            establish(conreq{}, rsp(0x80, 0x02));
            EXPECT_EQ(connects, 1);
            EXPECT_NE(got(SCONCF), nullptr);
            EXPECT_NE(ctxwith(SSDATA, 0), nullptr);
            request(got(SCONCF)->k, SUABRQ, bytes(10, 0));
            pump();
        } else {
            EXPECT_EQ(ctxwith(SSIDLE, 0), nullptr);
        }
        expire();
        EXPECT_EQ(contexts(), 0);
    }
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesCon, UserAbortReachesThePeer) {
    auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02));
    ASSERT_NE(ka, nullptr);
    request(ki, SUABRQ, bytes(10, 0), nullptr, mkbuf(fill(30)));
    pump();
    const userint* ab = got(SUABID);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->k, ka);
    EXPECT_EQ(ab->s.b2, fill(30));
    // The AA answers the AB.
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2][0], SIAB);
    EXPECT_EQ(wire.back()[0], SIAA);
    finished();
}

TEST_F(SesCon, TransportLostUnderTheSessions) {
    auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02));
    ASSERT_NE(ka, nullptr);
    // Data the acceptor still had queued goes back too.
    sesctx* ca = ctxwith(SSDATA, 1);
    ca->nbusy = 1;
    request(ka, SRELRQ, {}, nullptr, mkbuf(fill(9)));
    pump();
    EXPECT_EQ(ca->sqcount, 1);
    for (auto& l : links)
        for (Channel* k : l.end)
            octet(k, TDISID, 0);
    links.clear();
    pump();
    int pab = 0;
    for (auto& u : users)
        if (u.s.evt == SPABID) {
            EXPECT_EQ(u.s.parm, bytes{SPABTDISC});
            ++pab;
        }
    EXPECT_EQ(pab, 2);
    EXPECT_EQ(contexts(), 0);
    EXPECT_EQ(timnact, 0u);
    EXPECT_EQ(sestest::inuse(), base);
    for (int e : {0, 50, 60})
        EXPECT_EQ(entity(e)->lecbchn, entity(e)->lecbmaxh) << e;
}

// Transport sizes of an accepted connection: what the transport reported
// less the session's header, never below 0.
TEST_F(SesCon, TransportSizeOfAnAcceptedConnection) {
    struct {
        uint8_t cls;
        int32_t size, want;
    } cases[] = {{0x01, 2048, 2039}, {0x00, 2048, 2041}, {0x00, 6, 0}, {0x01, -1, 0}};
    for (auto& c : cases) {
        Channel* k = arrive(c.cls, c.size);
        pump();
        sesctx* cx = sesof(k->chup.context);
        EXPECT_EQ(cx->tsize, c.want);
        ASSERT_FALSE(down.empty());
        EXPECT_EQ(down.back().evt, TCONRS);
        EXPECT_EQ(down.back().parm[0], c.cls & 0x61);
    }
    finished();
}

// A CN as a peer may send it, field by field.
bytes cnspdu(const bytes& params) {
    bytes v(1, SICN);
    if (params.size() > 254) {
        v.push_back(0xff);
        v.push_back(uint8_t(params.size() >> 8));
    }
    v.push_back(uint8_t(params.size()));
    v.insert(v.end(), params.begin(), params.end());
    return v;
}

const bytes CAI = {PGCAI, 6, PIPOPT, 1, 0, PIVERS, 1, 2};
const bytes SUR = {PISUR, 2, 0, 2};
const bytes CLD = {PICLD, 3, 'P', 'r', 's'};

bytes cat(std::initializer_list<bytes> parts) {
    bytes v;
    for (auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST_F(SesCon, HostileSpdusOnAnAcceptedTransportConnection) {
    struct {
        const char* name;
        bytes tsdu;
        bool indication;       // an S-CONNECT-Ind, else the transport goes
        sperr why = SPWDECODE; // the reason reported; SPWNONE: no report
    } cases[] = {
        {"well formed", cnspdu(cat({CAI, SUR, CLD})), true},
        {"connect item longer than the SPDU", cnspdu(cat({{PGCAI, 40, PIPOPT, 1, 0}, SUR})), false},
        {"no version", cnspdu(cat({{PGCAI, 6, PIPOPT, 1, 0, PIVERS, 1, 0}, SUR, CLD})), false},
        {"requirements of three octets", cnspdu(cat({CAI, {PISUR, 3, 0, 2, 0}, CLD})), false},
        {"called selector of 17 octets", cnspdu(cat({CAI, SUR, {PICLD, 17}, bytes(17, 'x')})),
         false},
        {"user data over 512 octets in version 1",
         cnspdu(cat({CAI, SUR, CLD, {PGUD, 0xff, 0x02, 0x01}, fill(513)})), false},
        {"length past the TSDU", bytes{SICN, 0x30, PGCAI, 6}, false},
        {"an octet behind the user data", cnspdu(cat({CAI, SUR, CLD, {PGUD, 2, 'b', 'a', 'd'}})),
         false},
        {"an AC before any CN", bytes{SIAC, 0x06, PGCAI, 4, PIPOPT, 1, 0, 0}, false},
        {"an AB before any CN", bytes{SIAB, 3, PITDISC, 1, 0x09}, false, SPWNONE},
        {"a DN in the wrong state", bytes{SIDN, 0}, false, SPWSTATE},
        {"expedited data without the expedited flow", cnspdu(cat({CAI, {PISUR, 2, 0, 0x06}, CLD})),
         false, SPWEXPED},
        {"initial serial number of seven digits",
         cnspdu(cat(
             {{PGCAI, 15, PIPOPT, 1, 0, PIVERS, 1, 2, PIISN, 7, '1', '0', '0', '0', '0', '0', '0'},
              SUR,
              CLD})),
         false},
        {"initial serial number that wraps a word",
         cnspdu(cat({{PGCAI, 18,  PIPOPT, 1,   0,   PIVERS, 1,   2,   PIISN, 10,
                      '4',   '2', '9',    '4', '9', '6',    '7', '2', '9',   '5'},
                     SUR,
                     CLD})),
         false},
        {"exceptions without half-duplex", cnspdu(cat({CAI, {PISUR, 2, 0x02, 0x02}, CLD})), false,
         SPWEXCEPT},
        {"token pair 11",
         cnspdu(cat(
             {{PGCAI, 9, PIPOPT, 1, 0, PIVERS, 1, 2, PITKSET, 1, 0x03}, {PISUR, 2, 0, 0x01}, CLD})),
         false, SPWTKSET},
    };
    // A connection in data transfer serves on beside the hostile ones.
    auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02));
    ASSERT_NE(ka, nullptr);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.clear();
        reports.clear();
        down.clear();
        int before = disconnects;
        Channel* k = arrive();
        pump();
        octet(k, TDATID, TEOT, mkbuf(c.tsdu));
        pump();
        const userint* ind = got(SCONID);
        if (c.indication) {
            ASSERT_NE(ind, nullptr);
            request(ind->k, SUABRQ, bytes(10, 0));
            pump();
        } else {
            EXPECT_EQ(ind, nullptr);
            bool gone = false;
            for (auto& d : down)
                gone |= d.evt == TDISRQ;
            EXPECT_TRUE(gone);
            const gendtest::report* rep = nullptr;
            for (auto& r : reports)
                if (r.code == SRPROTO) rep = &r;
            if (c.why == SPWNONE) {
                EXPECT_EQ(rep, nullptr);
            } else {
                ASSERT_NE(rep, nullptr);
                EXPECT_EQ(rep->num(IRWHY), c.why);
            }
        }
        expire(2);
        EXPECT_EQ(disconnects - before, 1);
        EXPECT_EQ(contexts(), 2);
    }
    users.clear();
    request(ki, SRELRQ, {}, nullptr, mkbuf(fill(3)));
    pump();
    ASSERT_NE(got(SRELID), nullptr);
    request(ka, SRELRS, {}, nullptr, nullptr);
    pump();
    EXPECT_NE(got(SRELCF), nullptr);
    finished();
}

// ACs a peer may answer our CN with (we propose duplex only): taken, or a
// protocol error of the reason given.
TEST_F(SesCon, HostileAcceptsOfOurConnect) {
    auto acspdu = [](const bytes& params) {
        bytes v = {SIAC, uint8_t(params.size())};
        v.insert(v.end(), params.begin(), params.end());
        return v;
    };
    struct {
        const char* name;
        bytes ac;
        sperr why; // SPWNONE: the S-CONNECT-Cnf
    } cases[] = {
        {"well formed", acspdu(cat({CAI, SUR})), SPWNONE},
        // The decoder refuses it before the AC's own checks.
        {"both half-duplex and duplex", acspdu(cat({CAI, {PISUR, 2, 0, 0x03}})), SPWDECODE},
        {"neither half-duplex nor duplex", acspdu(cat({CAI, {PISUR, 2, 0, 0x08}})), SPWDUPLEX},
        {"a serial number without synchronization",
         acspdu(cat({{PGCAI, 10, PIPOPT, 1, 0, PIVERS, 1, 2, PIISN, 2, '1', '2'}, SUR})),
         SPWSERIAL},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.clear();
        reports.clear();
        Channel* ki = sconnect(conreq{});
        pump();
        const userint* ind = got(SCONID);
        ASSERT_NE(ind, nullptr);
        Channel* ti = links.back().end[0];
        Channel* ta = links.back().end[1];
        links.back().open = false;
        users.clear();
        octet(ti, TDATID, TEOT, mkbuf(c.ac));
        octet(ta, TDISID, 0);
        pump();
        const userint* rep = nullptr;
        for (auto& u : users)
            if (u.k == ki && !rep) rep = &u;
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(rep->s.evt, c.why == SPWNONE ? SCONCF : SPABID);
        const gendtest::report* pe = nullptr;
        for (auto& r : reports)
            if (r.code == SRPROTO) pe = &r;
        if (c.why == SPWNONE) {
            EXPECT_EQ(pe, nullptr);
            request(ki, SUABRQ, bytes(10, 0));
            pump();
        } else {
            EXPECT_EQ(rep->s.parm, bytes{SPABPROTO});
            ASSERT_NE(pe, nullptr);
            EXPECT_EQ(pe->num(IRWHY), c.why);
        }
        expire();
        EXPECT_EQ(contexts(), 0);
    }
    // Counted by reason in the entity's record.
    const uint16_t* n = cnt16(entity(50)->lecbcntr);
    EXPECT_EQ(n[scproto(SPWDUPLEX)], 1);
    EXPECT_EQ(n[scproto(SPWDECODE)], 1);
    EXPECT_EQ(n[scproto(SPWSERIAL)], 1);
    finished();
}

// Every length octet of a well-formed CN, set to every other value: the CN
// is taken, refused with an RF (it now names no selector of ours), or the
// transport connection goes with a report; nothing stays.
TEST_F(SesCon, EveryLengthOfAConnectSpdu) {
    bytes clg = {PICLG, 2, 'C', 'g'};
    bytes ud = {PGUD, 4, 1, 2, 3, 4};
    bytes good = cnspdu(cat({CAI, SUR, clg, CLD, ud}));
    // SI, LI, then code and length of each unit; the group's units inside.
    std::vector<size_t> lengths = {1, 3, 5, 8, 11, 15, 19, 24};
    for (size_t at : lengths) {
        for (int v = 0; v < 256; ++v) {
            if (v == good[at]) continue;
            SCOPED_TRACE(std::to_string(at) + "=" + std::to_string(v));
            bytes t = good;
            t[at] = uint8_t(v);
            users.clear();
            reports.clear();
            int before = disconnects;
            size_t sent = wire.size();
            Channel* k = arrive();
            pump();
            octet(k, TDATID, TEOT, mkbuf(t));
            pump();
            if (const userint* ind = got(SCONID)) {
                request(ind->k, SUABRQ, bytes(10, 0));
                pump();
            } else if (wire.size() > sent) {
                ASSERT_EQ(wire.back()[0], SIRF);
            } else {
                ASSERT_EQ(disconnects - before, 1);
                ASSERT_GE(gendtest::count(SRPROTO), 1);
            }
            expire();
            ASSERT_EQ(contexts(), 0);
        }
    }
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesCon, AbortBeforeTheAcceptGivesAProviderAbort) {
    Channel* ki = sconnect(conreq{});
    pump();
    ASSERT_FALSE(links.empty());
    const userint* ind = got(SCONID);
    ASSERT_NE(ind, nullptr);
    Channel* ka = ind->k;
    // An AB comes in place of the AC.
    users.clear();
    octet(links.back().end[0], TDATID, TEOT, mkbuf({SIAB, 3, PITDISC, 1, 0x09}));
    links.back().open = false;
    pump();
    const userint* pab = got(SPABID);
    ASSERT_NE(pab, nullptr);
    EXPECT_EQ(pab->k, ki);
    EXPECT_EQ(pab->s.parm, bytes{SPABPEER});
    // The acceptor's user refuses what it was offered; nothing reaches the
    // initiator any more.
    request(ka, SREFRS, bytes(19, 0));
    finished();
}

// Units that a connection in data transfer does not expect: the initiator
// aborts with a protocol error (an AB with the protocol-error reason), its
// user sees 250, the acceptor's user sees an abort without the user bit.
// An expedited unit without octets is one of them, and nothing of the
// earlier units is given back twice.
TEST_F(SesCon, UnexpectedUnitsInDataTransferAbort) {
    struct {
        const char* name;
        bool expedited;
        bytes tsdu;
    } cases[] = {
        {"empty expedited unit", true, {}},
        {"AC", false, {SIAC, 0x06, PGCAI, 4, PIPOPT, 1, 0, 0}},
        {"CN", false, cnspdu(cat({CAI, SUR, CLD}))},
        {"RF", false, {SIRF, 3, PIREASON, 1, 0}},
        {"AA", false, {SIAA, 0}},
        {"GT on the expedited flow", true, {SIGT, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02));
        ASSERT_NE(ka, nullptr);
        users.clear();
        size_t sent = wire.size();
        if (c.expedited)
            fromlow(links.back().end[0], TEXPID, nullptr, 0, mkbuf(c.tsdu));
        else
            octet(links.back().end[0], TDATID, TEOT, mkbuf(c.tsdu));
        pump();
        std::vector<std::pair<Channel*, bytes>> pabs;
        for (auto& u : users)
            if (u.s.evt == SPABID) pabs.push_back({u.k, u.s.parm});
        EXPECT_EQ(pabs,
                  (std::vector<std::pair<Channel*, bytes>>{{ki, {SPABPROTO}}, {ka, {SPABPEER}}}));
        ASSERT_GT(wire.size(), sent);
        EXPECT_EQ(wire[sent], (bytes{SIAB, 3, PITDISC, 1, TDPROTO | TDREL}));
        finished();
    }
}

// Both users release at once on a connection without tokens: the FNs
// cross, each side confirms its user's release and answers with a DN.
TEST_F(SesCon, CrossingReleases) {
    auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02));
    ASSERT_NE(ka, nullptr);
    users.clear();
    request(ki, SRELRQ, {}, nullptr, mkbuf(fill(3)));
    request(ka, SRELRQ, {}, nullptr, mkbuf(fill(4)));
    pump();
    std::vector<std::pair<Channel*, bytes>> cnf;
    for (auto& u : users)
        if (u.s.evt == SRELCF) cnf.push_back({u.k, u.s.b1});
    EXPECT_EQ(cnf.size(), 2u);
    for (auto& [k, ud] : cnf)
        EXPECT_EQ(ud, k == ki ? fill(4) : fill(3));
    int dn = 0;
    for (auto& w : wire)
        dn += w[0] == SIDN;
    EXPECT_EQ(dn, 2);
    finished();
}

// Address extension items in front of the first chain: the transport
// selector grows past 16 octets, the T-CONNECT-Req carries its first 16 and
// the rest with slots 2 and 3 as user data; on an accepted connection the
// items come in the connect user data and the S-CONNECT-Ind carries a
// selector cut to fit, the rest in front of the connection identifier.
TEST_F(SesCon, ExtendedAddressing) {
    saptable[60]->sapfeat[3] |= 0x01;
    saptable[61]->sapfeat[3] |= 0x01;
    bytes ext = fill(20, 'a');
    conreq q;
    q.cid = cat({bytes(1, 20), ext, cnt("one"), cnt("two"), cnt("three")});
    sconnect(q);
    pump();
    const seenint* tc = nullptr;
    for (auto& d : down)
        if (d.evt == TCONRQ) tc = &d;
    ASSERT_NE(tc, nullptr);
    bytes tsel = cat({bytes(1, 'T'), ext});
    bytes remote = cat({bytes(1, 16), bytes(tsel.begin(), tsel.begin() + 16), {4, 127, 0, 0, 1}});
    EXPECT_EQ(bytes(tc->parm.begin() + 10, tc->parm.begin() + 10 + long(remote.size())), remote);
    EXPECT_EQ(tc->b1, cat({bytes(1, 5), bytes(tsel.begin() + 16, tsel.end()), bytes(1, 0),
                           cnt("two"), cnt("three")}));
    // The loopback's indication has no items: refused, and the initiator
    // loses its transport connection.
    EXPECT_NE(got(SPABID), nullptr);
    expire();
    EXPECT_EQ(contexts(), 0);

    // Accepted: a 31-octet selector.
    bytes ext2 = fill(30, 'A');
    down.clear();
    users.clear();
    GLP = entity(0);
    Channel* k = getchcb(1, 60);
    uint8_t p[TCONLEN] = {};
    int32_t sap = 60, size = 2048;
    std::memcpy(p, &sap, 4);
    std::memcpy(p + 4, &size, 4);
    std::memcpy(p + 10, REMOTE, sizeof REMOTE);
    fromlow(k, TCONID, p, TCONLEN,
            mkbuf(cat({bytes(1, 30), ext2, bytes(1, 0), cnt("s2"), cnt("s3")})));
    pump();
    ASSERT_FALSE(down.empty());
    EXPECT_EQ(down.back().evt, TCONRS);
    EXPECT_EQ(down.back().b1, cat({bytes(1, 0), cnt("s2"), cnt("s3")}));
    octet(k, TDATID, TEOT,
          mkbuf(cnspdu(cat({CAI, SUR, {PICLG, 2, 'C', 'g'}, CLD, {PGCID, 2, PICGREF, 0}}))));
    pump();
    const userint* ind = got(SCONID);
    ASSERT_NE(ind, nullptr);
    bytes full = cat({bytes(1, 'T'), ext2});
    bytes addr =
        cat({cnt("Cg"), bytes(1, 16), bytes(full.begin(), full.begin() + 16), {4, 127, 0, 0, 1}});
    EXPECT_EQ(bytes(ind->s.parm.begin() + 17, ind->s.parm.begin() + 17 + long(addr.size())), addr);
    bytes pre = cat({bytes(1, 15), bytes(full.begin() + 16, full.end()), bytes(3, 0)});
    ASSERT_GE(ind->s.b1.size(), pre.size());
    EXPECT_EQ(bytes(ind->s.b1.begin(), ind->s.b1.begin() + long(pre.size())), pre);
    request(ind->k, SUABRQ, bytes(10, 0));
    pump();
    saptable[60]->sapfeat[3] = 0;
    saptable[61]->sapfeat[3] = 0;
    finished();
}

TEST_F(SesCon, AddressLimitsAndUnitsOfAConnectRequest) {
    // 16 + 3 + 20 octets go out; one more octet of network address does not.
    conreq q;
    q.ssel = std::string(16, 's');
    q.tsel = cat({bytes(1, 3), fill(3)});
    q.nsap = cat({bytes(1, 20), fill(20)});
    sconnect(q);
    pump();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(got(SPABID), nullptr);
    expire();
    users.clear();
    q.nsap = cat({bytes(1, 21), fill(21)});
    sconnect(q);
    pump();
    EXPECT_EQ(connects, 1);
    ASSERT_NE(got(SPABID), nullptr);
    EXPECT_EQ(got(SPABID)->s.parm, bytes{SPABLOCAL});
    // Major synchronize takes activity management and capability data away.
    conreq u;
    u.fu[0] = 0x1f;
    u.fu[1] = 0x7b;
    u.isn = 0;
    wire.clear();
    Channel* ku = sconnect(u);
    pump();
    request(ku, SUABRQ, bytes(10, 0));
    pump();
    ASSERT_FALSE(wire.empty());
    bytes cn = wire.front();
    bytes sur = {PISUR, 2, 0x06, 0x3b};
    EXPECT_NE(std::search(cn.begin(), cn.end(), sur.begin(), sur.end()), cn.end());
    expire();
    finished();
}

TEST_F(SesCon, AnswersToAConnectIndication) {
    // Both versions chosen against a CN of version 1 only: a local error.
    conreq v1;
    v1.fu[0] = 0x40;
    Channel* ki = sconnect(v1);
    pump();
    const userint* ind = got(SCONID);
    ASSERT_NE(ind, nullptr);
    Channel* ka = ind->k;
    request(ka, SCONRS, rsp(0xc0, 0x02));
    pump();
    bytes onka;
    for (auto& x : users)
        if (x.s.evt == SPABID && x.k == ka) onka = x.s.parm;
    EXPECT_EQ(onka, bytes{SPABLOCAL});
    expire();
    // A refusal with reason 7 goes out as reason 0 without user data.
    users.clear();
    ki = sconnect(conreq{});
    pump();
    ind = got(SCONID);
    ASSERT_NE(ind, nullptr);
    request(ind->k, SREFRS, cat({{0, 7}, bytes(17, 0)}), nullptr, mkbuf(fill(5)));
    pump();
    const userint* neg = got(SREFCF);
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->k, ki);
    EXPECT_EQ(neg->s.parm[1], 0);
    EXPECT_TRUE(neg->s.b2.empty());
    finished();
}

// What a peer may send while a connection is being made: an RF of a reason
// outside the known ones reaches the user as reason 0 with its user data;
// an AB with long abort data, to a user that cannot take it, is a provider
// abort.
TEST_F(SesCon, PeerRefusalAndLongAbortData) {
    Channel* ki = sconnect(conreq{});
    pump();
    const userint* ind = got(SCONID);
    ASSERT_NE(ind, nullptr);
    Channel* ka = ind->k;
    Channel* ti = links.back().end[0];
    Channel* ta = links.back().end[1];
    links.back().open = false;
    users.clear();
    octet(ti, TDATID, TEOT, mkbuf({SIRF, 5, PIREASON, 3, 0x85, 'a', 'b'}));
    octet(ta, TDATID, TEOT,
          mkbuf(cat({{SIAB, 25, PITDISC, 1, TDUSER | TDREL, PGUD, 20}, fill(20)})));
    pump();
    const userint* neg = got(SREFCF);
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->k, ki);
    EXPECT_EQ(neg->s.parm[1], 0);
    EXPECT_EQ(neg->s.b2, (bytes{'a', 'b'}));
    const userint* pab = got(SPABID);
    ASSERT_NE(pab, nullptr);
    EXPECT_EQ(pab->k, ka);
    EXPECT_EQ(pab->s.parm, bytes{SPABPEER});
    EXPECT_EQ(got(SUABID), nullptr);
    finished();
}

TEST_F(SesCon, LateConnectConfirmationIsStale) {
    sesctx* cx = conn(SSCNSENT);
    uint8_t p[TACCLEN] = {};
    fromlow(cx->lower, TCONCF, p, TACCLEN, mkbuf(fill(3)));
    pump();
    EXPECT_EQ(cx->hdr.dumsta, SSCNSENT);
    EXPECT_EQ(gendtest::count(SRDROP), 1);
    atses(cx);
    sto(cx);
    pump();
    // One for no connection at all: its transport connection goes.
    down.clear();
    GLP = entity(0);
    Channel* k = getchcb(1, 60);
    fromlow(k, TCONCF, p, TACCLEN);
    pump();
    EXPECT_EQ(gendtest::count(SRDROP), 2);
    // The disconnect answers the channel's first interaction: the kernel
    // ends the channel with it.
    EXPECT_TRUE(down.empty() || down[0].evt == TDISRQ);
    EXPECT_EQ(entity(0)->lecbchn, entity(0)->lecbmaxh);
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesCon, BadConnectRequestsAreRefused) {
    struct {
        const char* name;
        conreq q;
        uint16_t want;
        uint8_t reason;
    } cases[] = {
        {"reserved token pair", {{0x40, 0x01}, 0x03}, SPABID, SPABLOCAL},
        {"no half-duplex or duplex", {{0x40, 0x08}}, SPABID, SPABLOCAL},
        {"negative serial number with minor sync", {{0x40, 0x0a}, 0, -5}, SPABID, SPABLOCAL},
        {"serial number above 999999", {{0x40, 0x0a}, 0, 1000000}, SPABID, SPABLOCAL},
        {"session selector of 17 octets",
         {{0x40, 0x02}, 0, -1, std::string(17, 's')},
         SPABID,
         SPABLOCAL},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.clear();
        sconnect(c.q);
        pump();
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].s.evt, c.want);
        EXPECT_EQ(users[0].s.parm[0], c.reason);
        EXPECT_EQ(connects, 0);
    }
    // Extension items that overrun their slot refuse the request too.
    saptable[60]->sapfeat[3] |= 0x01;
    users.clear();
    conreq q;
    q.cid = {40, 'x', 'y'};
    sconnect(q);
    pump();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].s.parm, bytes{SPABLOCAL});
    saptable[60]->sapfeat[3] = 0;
    EXPECT_EQ(contexts(), 0);
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesCon, TsharkReadsTheExchangedSpdus) {
    setopt3(0x07);
    conreq q;
    q.ssel = "Nobody";
    sconnect(q); // CN, RF
    pump();
    auto [ki, ka] = establish(conreq{}, rsp(0x80, 0x02)); // CN, AC
    ASSERT_NE(ka, nullptr);
    request(ki, SRELRQ, {}, nullptr, mkbuf(fill(3))); // FN
    pump();
    request(ka, SRELRS, {}, nullptr, nullptr); // DN
    pump();
    auto [k2, k3] = establish(conreq{}, rsp(0x80, 0x02));
    ASSERT_NE(k3, nullptr);
    request(k2, SUABRQ, bytes(10, 0), nullptr, mkbuf(fill(5))); // AB, AA
    pump();
    std::string seen;
    for (auto& w : wire)
        seen += char('0' + w[0] % 64);
    for (uint8_t si : {SICN, SIAC, SIRF, SIFN, SIDN, SIAB, SIAA}) {
        bool has = false;
        for (auto& w : wire)
            has |= w[0] == si;
        EXPECT_TRUE(has) << int(si);
    }
    sharkreads(wire);
    finished();
}

} // namespace
