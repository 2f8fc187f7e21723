// An outside presentation peer speaking raw TPKT, COTP, SPDUs and PPDUs to
// one real stack daemon with ACSE users on the presentation selectors "ftr"
// and "ftam": a well-formed CP/AARQ to "ftr" is served and kept open while
// a second call there finds its user without room, malformed AARQs, a CP with 200 contexts, CPs
// without the ACSE context or to an unknown selector or with two contexts under one identifier,
// data in a context outside the defined set, a response with too few results, and PPDUs out of
// state are refused or aborted, each on its own connection; the kept association is then released
// and the daemon holds what it held before.
#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using namespace assoc;
using twod::Daemon;

constexpr int32_t USAP = 263; // "ftam"

std::string counts(const Daemon& d) {
    return d.counts();
}

// The calling presentation selector of an indication's block.
std::string calling(const Prim& p) {
    size_t n = p.at(offsetof(passblk, rpsel));
    return p.parm.substr(offsetof(passblk, rpsel) + 1, std::min(n, size_t(PRMPSSEL)));
}

// What a test user does: answers every indication, except those whose
// calling selector says "wait" (it holds them and tells the peer through a
// file) or "abrt" (it aborts them); answers a release; records everything.
struct Answerer {
    Remote& u;
    std::string sync;
    std::mutex& mu;
    std::vector<std::string>& seen;
    size_t& many;
    void run(const std::atomic<bool>& done) {
        Prim m;
        while (!done) {
            if (!u.next(m, 200)) continue;
            char ev[8];
            std::snprintf(ev, sizeof ev, "%04x", m.h.evnt);
            std::string what = ev;
            if (m.h.evnt == 0x1100) {
                std::string from = calling(m);
                what += " " + from;
                if (from == "wait") {
                    std::ofstream(sync + "/held") << "1";
                } else if (from == "echo") {
                    // The list as given: every result the provider made.
                    u.send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02), m.c1, {{ACN}});
                } else if (from == "abrt") {
                    std::lock_guard<std::mutex> g(mu);
                    many = m.c1.empty() ? 0 : m.c1[0].d.size();
                    u.send(0x2403, std::string(10, '\0'));
                } else {
                    u.send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02), {{DEFLIST}},
                           {{ACN}});
                }
            } else if (m.h.evnt == 0x1205) {
                u.send(0x2806, std::string(1, char(255)));
            } else if (m.h.evnt == 0x1403 || m.h.evnt == 0x1407) {
                what += " " + std::to_string(m.at(0));
            }
            std::lock_guard<std::mutex> g(mu);
            seen.push_back(what);
        }
    }
};

std::vector<std::string> lines(const std::string& out) {
    std::istringstream in(out);
    std::vector<std::string> l;
    for (std::string s; std::getline(in, s);)
        l.push_back(s);
    return l;
}

TEST(PstOutsidePeer, HostilePpdusRefusedOrAbortedAndTheDaemonServesOn) {
    Daemon b;
    b.start("po", "SesPo");
    if (HasFatalFailure()) return;
    std::string sync = b.dir + "/tmp";
    std::string b0;
    std::mutex mu;
    std::vector<std::string> kept, seen; // what reached each user, in order
    size_t many = 0;                     // octets of the 200-context indication's list
    std::string out;
    {
        Remote uk(b.root, b.dir, "uk", 0x73, 264, 1); // "ftr"
        Remote ub(b.root, b.dir, "ub", 0x72, USAP, 8);
        ASSERT_NE(uk.reg, 0u);
        ASSERT_NE(ub.reg, 0u);
        // The figures once two readings agree: the registrations settle.
        b0 = counts(b);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string c = counts(b);
            if (c == b0) break;
            b0 = c;
        }
        std::atomic<bool> done = false;
        size_t none = 0;
        Answerer ak{uk, sync, mu, kept, none}, ab{ub, sync, mu, seen, many};
        std::thread tk([&] { ak.run(done); }), tb([&] { ab.run(done); });
        out = trsnode::run("python3 " PST_PPDU_PY " " + std::to_string(b.port) + " " + sync +
                           " 2>&1");
        // The users' last indications reach them within their polls.
        for (int i = 0; i < 50; ++i) {
            {
                std::lock_guard<std::mutex> g(mu);
                if (kept.size() >= 2 && seen.size() >= 11) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        done = true;
        tk.join();
        tb.join();
        // Both users still registered, as when the figures were taken.
        for (int i = 0; i < 40 && counts(b) != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(counts(b), b0);
    }
    std::string got;
    for (auto& s : kept)
        got += "kept: " + s + "\n";
    for (auto& s : seen)
        got += "user: " + s + "\n";
    std::vector<std::string> l = lines(out);
    ASSERT_EQ(l.size(), 17u) << out << got << b.text();
    // The kept association: accepted by its user, the AARE's result 0.
    EXPECT_EQ(l[0], "serve AC CPA AARE 0");
    // A second call while that user has no room for it: the presentation
    // provider refuses it (no PSAP available, 7) with no APDU; the user
    // hears nothing.
    EXPECT_EQ(l[1], "ftr-full RF CPR 7");
    // An AARQ that does not decode: the ACSE provider aborts, its ABRT
    // (source 1) in an ARU; the user hears nothing.
    EXPECT_EQ(l[2], "aarq-short AB ARU ABRT 1");
    EXPECT_EQ(l[3], "aarq-tag AB ARU ABRT 1");
    EXPECT_EQ(l[4], "aarq-length AB ARU ABRT 1");
    // 200 contexts go up whole; that user aborts (source 0).
    EXPECT_EQ(l[5], "contexts-200 AB ARU ABRT 0");
    EXPECT_EQ(many, 200u * 6) << got;
    // Echoed by its user, the same list is a response that fits: accepted
    // (the peer closes then, which its user hears as a provider abort).
    EXPECT_EQ(l[6], "contexts-200-echo AC");
    // Refused by the presentation in a CPR: no ACSE context (6), an
    // unknown selector (7).
    EXPECT_EQ(l[7], "no-acse RF CPR 6");
    EXPECT_EQ(l[8], "unknown-psel RF CPR 7");
    // A PPDU that is no CP in the CN: the ARP, unrecognized PPDU (1).
    EXPECT_EQ(l[9], "cpa-first AB ARP 1");
    EXPECT_EQ(l[10], "td-first AB ARP 1");
    // Two contexts proposed under one identifier: an invalid parameter
    // value (6), as an even identifier; the user hears nothing.
    EXPECT_EQ(l[11], "duplicate-ids AB ARP 6");
    // Data in a context outside the defined set, never proposed or rejected
    // by the daemon: the ARP with an invalid parameter value (6), and the
    // user hears the provider's abort.
    EXPECT_EQ(l[12], "data-unproposed AC CPA AARE 0+AB ARP 6");
    EXPECT_EQ(l[13], "data-rejected AC CPA AARE 0+AB ARP 6");
    // A response that answers two of three proposed contexts is the user's
    // protocol error: the user hears of it, the peer gets the abort.
    EXPECT_EQ(l[14], "few-results AB");
    // The abort before the response: the session's AA. The ARU is longer
    // than the abort data the presentation takes before the connection is
    // up, so the session hands it up as a provider abort (241).
    EXPECT_EQ(l[15], "aru-before-cpa AA");
    EXPECT_EQ(l[16], "release DN TD RLRE");
    EXPECT_EQ(seen, (std::vector<std::string>{"1100 abrt", "1100 echo", "1407 247", "1100 out",
                                              "1407 251", "1100 echo", "1407 251", "1100 out",
                                              "1407 255", "1100 wait", "1407 241"}))
        << got;
    EXPECT_EQ(kept, (std::vector<std::string>{"1100 out", "1205"})) << got;
}

// Refusals from an outside responder, each CPR as ISO 8823 allows it (the
// result list is optional): the calling user hears the refusal with the
// CPR's reason, not an abort. A result list that does not answer the
// proposal is a protocol error: the caller hears the abort.
TEST(PstOutsidePeer, RefusalsReachTheCaller) {
    struct Row {
        const char* name;
        const char* cpr; // hex; empty: the script's own, no result list
        uint16_t evnt;   // what the calling user hears
        int diag;        // its ACSE diagnostic (refusals)
    } rows[] = {
        // Version 1, provider reason 2: a responder that could not read the
        // CP has no result list to give.
        {"no-result-list", "", AREFCF, 245},
        // Both contexts provider-rejected (reason not specified), no PSAP
        // available (7), as our own daemon refuses a call nobody takes.
        {"results-rejected", "301980020780a510300680010282010030068001028201008a0107", AREFCF, 248},
        // Both contexts user-rejected, local limit exceeded (2).
        {"results-user-rejected", "301380020780a50a300380010130038001018a0102", AREFCF, 245},
        // One result for two proposed contexts: the provider's protocol
        // error.
        {"results-short", "301180020780a50830068001028201008a0107", PPABID, 0},
    };
    Daemon a;
    a.start("pr", "SesPr");
    if (HasFatalFailure()) return;
    std::string a0 = counts(a);
    Remote ua(a.root, a.dir, "ua", 0x71, USAP, 0);
    ASSERT_NE(ua.reg, 0u);
    a0 = counts(a);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int peer = ositest::free_port();
        std::string out;
        Prim c;
        std::string called =
            counted("Ses") + counted("FTAM") +
            counted(std::string("\x7f\x00\x00\x01", 4) + char(peer >> 8) + char(peer & 0xff));
        std::string cmd = "python3 " PST_PPDU_PY " " + std::to_string(peer) + " " + a.dir +
                          " answer-cpr " + r.cpr + " 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[256];
        while (fgets(line, sizeof line, f)) {
            if (std::string(line) == "listening\n")
                EXPECT_TRUE(ua.send(0x2100, assparm(called, "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                                    {{DEFLIST}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}}));
            else
                out += line;
        }
        EXPECT_EQ(pclose(f), 0) << out;
        ASSERT_TRUE(ua.next(c)) << out;
        EXPECT_EQ(lines(out)[0], "call SI13") << out;
        EXPECT_EQ(c.h.evnt, r.evnt) << std::hex << c.h.evnt << "\n" << out << a.text();
        if (r.evnt == AREFCF) {
            EXPECT_EQ(c.at(offsetof(prefblk, acssrc)), 2);
            EXPECT_EQ(c.at(offsetof(prefblk, acsdiag)), r.diag);
        }
        for (int i = 0; i < 40 && counts(a) != a0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(counts(a), a0);
    }
}

} // namespace
