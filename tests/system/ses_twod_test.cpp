// Session connections between two real stack daemons on loopback, with
// session users registered through their mailboxes: establishment with the
// negotiated functional units, versions and tokens, orderly release,
// refusal of an unknown session selector with the transport kept or
// released, user abort, the peer daemon killed under a session, and tshark
// reading every SPDU of the capture.
#include "ses/sesent.h"
#include "tests/system/twod.h"

#include <atomic>
#include <map>

namespace {

using namespace twod;

const sconblk& blk(const Msg& m) {
    static sconblk b;
    b = {};
    std::memcpy(&b, m.parm.data(), std::min(m.parm.size(), sizeof b));
    return b;
}

struct ConCase {
    const char* name;
    uint8_t fh, fl, ts; // proposed
    int32_t isn;
    uint8_t rfh, rfl, rts; // responded
    uint8_t ifu0, ifu1;    // functional units of the indication
    uint8_t cfu0, cfu1;    // and of the confirmation
    bool relbya;           // the initiator holds what release needs
};

const ConCase CONCASES[] = {
    // Half-duplex, the acceptor chooses where the data token goes and
    // keeps it: only the acceptor may release.
    {"half-duplex v2, acceptor takes the data token", 0x80, 0x01, 0x02, -1, 0x80, 0x01, 0x01, 0x80,
     0x01, 0x80, 0x01, false},
    {"half-duplex v1", 0x40, 0x01, 0x00, -1, 0x40, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, true},
    // Both versions proposed, version 2 chosen; duplex chosen of both.
    {"duplex chosen of both, v2 of both", 0xc0, 0x03, 0x02, -1, 0x80, 0x02, 0x00, 0xc0, 0x03, 0x80,
     0x02, true},
    // Minor synchronization needs an initial serial number.
    {"duplex with minor synchronization", 0x80, 0x0a, 0x00, 7, 0x80, 0x0a, 0x00, 0x80, 0x0a, 0x80,
     0x0a, true},
};

TEST(SesTwoDaemons, ConnectNegotiatesAndReleases) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    Pair p;
    p.start();
    if (HasFatalFailure()) return;
    trsnode::Capture cap("tcp port " + std::to_string(p.a.port) + " or tcp port " +
                         std::to_string(p.b.port));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    for (const ConCase& c : CONCASES) {
        SCOPED_TRACE(c.name);
        Msg ind = p.connect(conblk(0, c.fh, c.fl, c.ts, 0, called(p.b, "SesB"), c.isn));
        const sconblk& i = blk(ind);
        EXPECT_EQ(ind.parm.size(), sizeof(sconblk));
        EXPECT_EQ(prmget32(i.sap), SESUSAP);
        EXPECT_EQ(i.fu[0], c.ifu0);
        EXPECT_EQ(i.fu[1], c.ifu1);
        EXPECT_EQ(i.itkpos, c.ts);
        EXPECT_EQ(prmget32(i.isn), c.isn);
        EXPECT_EQ(ind.p2, "hi");
        // The calling address: the initiator's session selector first.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(i.addr), 5), cnt("SesA"));
        sconblk rs = conblk(0, c.rfh, c.rfl, c.rts, 0, "", c.isn);
        ASSERT_TRUE(p.ub->send(SCONRS, &rs, sizeof rs, "", "ok"));
        Msg cnf;
        ASSERT_TRUE(p.ua->expect(cnf, SCONCF)) << p.a.text();
        const sconblk& f = blk(cnf);
        EXPECT_EQ(f.fu[0], c.cfu0);
        EXPECT_EQ(f.fu[1], c.cfu1);
        EXPECT_EQ(f.itkpos, c.rts);
        EXPECT_EQ(prmget32(f.isn), c.isn);
        EXPECT_EQ(cnf.p2, "ok");

        SesUser& rel = c.relbya ? *p.ua : *p.ub;
        SesUser& oth = c.relbya ? *p.ub : *p.ua;
        ASSERT_TRUE(rel.send(SRELRQ, nullptr, 0, "", "bye"));
        Msg m;
        ASSERT_TRUE(oth.expect(m, SRELID)) << p.a.text() << p.b.text();
        // The session hands release user data up as the first chain.
        EXPECT_EQ(m.p1, "bye");
        ASSERT_TRUE(oth.send(SRELRS, nullptr, 0, "", "done"));
        ASSERT_TRUE(rel.expect(m, SRELCF));
        EXPECT_EQ(m.p1, "done");
        p.settled();
    }
    cap.stop();
    Shark sh(cap, p.a, p.b);
    holds(sh, {13, 14, 9, 10}); // CN, AC, FN, DN
    EXPECT_EQ(sh.faults(), "");
}

struct RefCase {
    const char* name;
    uint8_t aopt, bopt; // session option octets 3
    bool kept;
};

const RefCase REFCASES[] = {
    {"transport released", 0x00, 0x00, false},
    // The responder asks to keep it, the initiator accepts and reuses it.
    {"transport kept and reused", 0x05, 0x02, true},
};

TEST(SesTwoDaemons, UnknownSelectorRefusedWithTheTransportKeptOrReleased) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    for (const RefCase& c : REFCASES) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.start(c.aopt, c.bopt);
        if (HasFatalFailure()) return;
        trsnode::Capture cap("tcp port " + std::to_string(p.b.port));
        ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
        p.connect(conblk(0, 0x80, 0x01, 0x00, 0, called(p.b, "NOPE")), "NOPE");
        Msg m;
        ASSERT_TRUE(p.ua->expect(m, SREFCF)) << p.a.text();
        ASSERT_GE(m.parm.size(), sizeof(srefblk));
        EXPECT_EQ(m.parm[offsetof(srefblk, reason)], 129);
        p.ua->cx = 0;
        // The next connection to the same transport address.
        p.established();
        ASSERT_TRUE(p.ua->send(SRELRQ, nullptr, 0));
        ASSERT_TRUE(p.ub->expect(m, SRELID));
        ASSERT_TRUE(p.ub->send(SRELRS, nullptr, 0));
        ASSERT_TRUE(p.ua->expect(m, SRELCF));
        p.settled();
        cap.stop();
        Shark sh(cap, p.a, p.b);
        std::string crs = sh.fields("cotp.type", "cotp.type == 0x0e");
        EXPECT_EQ(std::count(crs.begin(), crs.end(), '\n'), c.kept ? 1 : 2) << crs;
        holds(sh, {12}); // RF
        EXPECT_EQ(sh.faults(), "");
    }
}

struct AbCase {
    const char* name;
    uint8_t vers;
    std::string abdata, ud;     // sent
    std::string indparm, indud; // at the peer
};

const AbCase ABCASES[] = {
    // Version 2 sends the user data chain; the counted abort data is not read.
    {"version 2", 0x80, "\x02zz", "abc", std::string(1, '\0'), "abc"},
    {"version 1", 0x40,
     "\x03"
     "abc",
     "",
     "\x03"
     "abc",
     ""},
};

TEST(SesTwoDaemons, UserAbortReachesThePeer) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    Pair p;
    p.start();
    if (HasFatalFailure()) return;
    trsnode::Capture cap("tcp port " + std::to_string(p.b.port));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    for (const AbCase& c : ABCASES) {
        SCOPED_TRACE(c.name);
        p.established(c.vers);
        if (HasFatalFailure()) return;
        suabblk ab{};
        std::memcpy(ab.abdata, c.abdata.data(), c.abdata.size());
        ASSERT_TRUE(p.ua->send(SUABRQ, &ab, sizeof ab, "", c.ud));
        Msg m;
        ASSERT_TRUE(p.ub->expect(m, SUABID)) << p.b.text();
        ASSERT_EQ(m.parm.size(), sizeof(suabblk));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.parm.data()), c.indparm.size()),
                  c.indparm);
        EXPECT_EQ(m.p2, c.indud);
        p.settled();
    }
    cap.stop();
    Shark sh(cap, p.a, p.b);
    holds(sh, {25, 26}); // AB, AA
    EXPECT_EQ(sh.faults(), "");
}

TEST(SesTwoDaemons, PeerDaemonKilledGivesProviderAbort247) {
    Pair p;
    p.start();
    if (HasFatalFailure()) return;
    p.established();
    if (HasFatalFailure()) return;
    p.ub.reset();
    p.b.kill9();
    Msg m;
    ASSERT_TRUE(p.ua->expect(m, SPABID)) << p.a.text();
    ASSERT_GE(m.parm.size(), 1u);
    EXPECT_EQ(m.parm[0], SPABTDISC);
    for (int i = 0; i < 40 && p.a.counts() != p.a0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.a.counts(), p.a0);
}

// Blocks that do not hold what the session reads are refused where they
// come in, with a report: nothing reaches the peer.
TEST(SesTwoDaemons, HostileParameterBlocksRefusedAtTheMailbox) {
    Pair p;
    p.start();
    if (HasFatalFailure()) return;
    sconblk good = conblk(0, 0x80, 0x01, 0x00, 0, called(p.b, "SesB"));
    struct Bad {
        const char* name;
        std::function<void(std::string&)> spoil;
    };
    const Bad bads[] = {
        {"short block", [](std::string& s) { s.resize(40); }},
        {"long block", [](std::string& s) { s += "x"; }},
        {"session selector too long", [](std::string& s) { s[offsetof(sconblk, addr)] = 17; }},
        {"address past its field",
         [](std::string& s) {
             s[offsetof(sconblk, addr)] = 16, s[offsetof(sconblk, addr) + 17] = 32;
         }},
        {"capability data too long", [](std::string& s) { s[offsetof(sconblk, capa)] = 17; }},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.name);
        std::string s(reinterpret_cast<const char*>(&good), sizeof good);
        b.spoil(s);
        ASSERT_TRUE(p.ua->send(SCONRQ, s.data(), int(s.size())));
        Msg m;
        EXPECT_FALSE(p.ub->next(m, 500));
    }
    suabblk ab{};
    ab.abdata[0] = 10;
    p.established();
    ASSERT_TRUE(p.ua->send(SUABRQ, &ab, sizeof ab));
    Msg m;
    EXPECT_FALSE(p.ub->next(m, 500)) << "an abort with 10 octets of abort data";
    ab.abdata[0] = 0;
    ASSERT_TRUE(p.ua->send(SUABRQ, &ab, sizeof ab));
    EXPECT_TRUE(p.ub->expect(m, SUABID));
    p.settled();
}

} // namespace

namespace {

// An outside peer speaking raw TPKT, COTP and SPDUs to one daemon: it is
// answered as the session protocol says and the daemon goes on serving the
// connection it keeps open meanwhile; the daemon's user answers the CNs
// that reach it, except the one the peer aborts before the AC.
// The 16-bit counters of the counters record (message 76) among the
// records of an answer: its first item and the items behind it.
std::vector<int64_t> counters16(const std::vector<std::string>& answer) {
    constexpr int SH = 0x8107, LD = 0x8115;
    std::vector<int64_t> v;
    for (const std::string& m : answer)
        for (size_t at = 0; at + BMRHDRL <= m.size();) {
            size_t i = at + BMRHDRL;
            while (i < m.size() && uint8_t(m[i]) != BMREND)
                i += uint8_t(m[i]) == BMRBREAK ? 1 : i + 2 < m.size() ? 3 + uint8_t(m[i + 2]) : 1;
            if (uint8_t(m[at + BMRCODE]) == 76) {
                for (auto& [c, x] : ints(m.substr(at, i + 1 - at))) {
                    if (c == SH || (c == LD && !v.empty()))
                        v.push_back(x);
                    else if (!v.empty())
                        return v;
                }
            }
            at = i + 1;
        }
    return v;
}

TEST(SesOutsidePeer, HostileSpdusAnsweredAndTheDaemonServesOn) {
    Daemon b;
    b.start("b", "SesB");
    if (HasFatalFailure()) return;
    std::string b0;
    int uab = 0, held = 0;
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
                    sconblk rs = conblk(0, 0x80, 0x02, 0x00, 0);
                    ub.cx = m.h.id2;
                    ub.send(SCONRS, &rs, sizeof rs);
                } else if (m.h.evnt == SRELID) {
                    ub.cx = m.h.id2;
                    ub.send(SRELRS, nullptr, 0);
                } else if (m.h.evnt == SUABID) {
                    ++uab;
                }
            }
        });
        std::string out =
            trsnode::run("python3 " SES_SPDU_PY " " + std::to_string(b.port) + " 2>&1");
        done = true;
        user.join();
        std::istringstream lines(out);
        std::vector<std::string> l;
        for (std::string s; std::getline(lines, s);)
            l.push_back(s);
        ASSERT_EQ(l.size(), 10u) << out;
        EXPECT_EQ(l[0], "serve AC");
        EXPECT_EQ(l[1], "unknown RF 129");
        // Every bad length gets an answer; none is taken for a good CN.
        EXPECT_EQ(l[2].rfind("lengths ", 0), 0u) << out;
        EXPECT_EQ(l[2].find("silent"), std::string::npos) << out;
        EXPECT_EQ(l[2].find("noCC"), std::string::npos) << out;
        EXPECT_EQ(l[2].find("AC="), std::string::npos) << out;
        // SPDUs no idle connection takes end it, but a lone give-tokens with
        // no token is nothing to act on: it is dropped and the connection
        // waits on for its CN.
        for (int k = 3; k < 8; ++k) {
            if (l[k] == "state 1 silent") continue;
            EXPECT_TRUE(l[k].ends_with(" DR") || l[k].ends_with(" close") || l[k].ends_with(" AB"))
                << l[k];
        }
        EXPECT_EQ(l[6], "state 1 silent");
        EXPECT_EQ(l[8], "abort AA");
        EXPECT_EQ(l[9], "serve DN");
        EXPECT_EQ(held, 1);
        EXPECT_EQ(uab, 1);
        // The session entity's "Show" counts the protocol errors by reason.
        std::vector<int64_t> c16 = counters16(b.ask("Show Entity 50 All"));
        ASSERT_EQ(c16.size(), size_t(SCN16));
        std::map<int, int64_t> why;
        for (int w = SPWDECODE; w < SPWN; ++w)
            if (c16[scproto(sperr(w))]) why[w] = c16[scproto(sperr(w))];
        // Bad lengths and forms are the decoder's; the three SPDUs an idle
        // connection does not take, the state's.
        EXPECT_EQ(why.size(), 2u);
        EXPECT_GT(why[SPWDECODE], 0);
        EXPECT_EQ(why[SPWSTATE], 3);
        // Everything back within seconds, though the first connection's
        // peer sent data after the DN before it closed.
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.counts(), b0);
    }
}

// A version-2 CN whose 10200 octets of extended user data (of the 10240
// allowed) reach the daemon's transport in pieces: its first piece is
// handed up before the SPDU is all in. Sent whole, cut every 1000th octet,
// and so with a longer pause: the same answer every time, and the user gets
// every octet each time.
TEST(SesOutsidePeer, LongConnectInPiecesGetsTheSameAnswer) {
    Daemon b;
    b.start("b", "SesB");
    if (HasFatalFailure()) return;
    std::string b0;
    {
        SesUser ub(b, "ub", 0x52, 64);
        b0 = b.counts();
        std::string want;
        for (int i = 0; i < 10200; ++i)
            want += char(i % 251);
        // The user data is longer than an inline part: the user reads it in
        // the daemon's pool.
        PoolChild user;
        user.start(b, [&] {
            std::string seen;
            Msg m;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int cns = 0; cns < 3 && std::chrono::steady_clock::now() < end;) {
                if (!ub.next(m, 200) || m.h.evnt != SCONID) continue;
                ++cns;
                seen += m.p2 == want ? "whole " : "cut" + std::to_string(m.p2.size()) + " ";
                sconblk rs = conblk(0, 0x80, 0x02, 0x00, 0);
                ub.cx = m.h.id2;
                ub.send(SCONRS, &rs, sizeof rs);
            }
            return seen;
        });
        std::string out = trsnode::run("python3 " SES_SPDU_PY " " + std::to_string(b.port) +
                                       " long SesB 10200 2>&1");
        EXPECT_EQ(out, "whole AC\nsplit AC\nslow AC\n");
        EXPECT_EQ(user.wait(), "whole whole whole ") << "the user data as sent, every time";
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.counts(), b0);
    }
}

} // namespace
