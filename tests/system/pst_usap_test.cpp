// An outside peer against one real stack daemon. X.410-1984 connections:
// CNs whose user data is an X.410-1984 PPDU (or looks like one), which the
// presentation entity either passes through to the user of the SAP whose
// address is "x410.1984.CONNECT-ID", or, when no such SAP can take it,
// reads as a normal-mode CP and refuses or aborts; the user answers what it
// gets (accept, refuse, data, release, abort). The user SAP selection rules on
// the SAPs the daemon ships. Each test ends with what the daemon sent
// decoding in tshark without fault and the daemon holding what it held
// before.
#include "gen/osirep.h"
#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>

namespace {

using namespace assoc;
using twod::Daemon;

constexpr int32_t X410SAP = 264; // renamed for the X.410 connections
const char* const X410ADDR = "x410.1984.CONNECT-ID";

// What the user sends back: a CPA-PPDU of the X.410 form (its mode
// selector), a CPR-PPDU of the X.410 form (an RTORJ-apdu, refuse reason 0).
const std::string CPAX = bytes({0x31, 0x05, 0xA0, 0x03, 0x80, 0x01, 0x00});
const std::string CPRX = bytes({0x31, 0x03, 0x80, 0x01, 0x00});
// What the presentation entity sends itself: a CPR-PPDU (version 1,
// provider-reason 2, local limit exceeded: a CP in X.410 mode), and an
// ARP-PPDU (abort-reason 1, unrecognized PPDU, event-identifier 0, a CP).
const std::string CPR2 = "3007800207808a0102", ARP1 = "3006800101810100";
// The peer's data unit: a presentation data value, "hi" octet-aligned.
const std::string DATA = "6109300702010381026869";

std::string hex(const std::string& s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

enum class Act { none, accept, refuse };

struct Seen {
    std::string peer;              // the peer's line
    std::vector<std::string> user; // what reached the user, in order
};

// The outside peer run with args while user u (if any) answers with
// react, which says what it saw.
Seen run(const Daemon& b, Remote* u, const std::string& args,
         const std::function<std::string(const Prim&)>& react) {
    auto peer = std::async(std::launch::async, [&] {
        return trsnode::run("python3 " PST_PPDU_PY " " + std::to_string(b.port) + " " + b.dir +
                            "/tmp " + args + " 2>&1");
    });
    Seen s;
    auto done = [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // The user's last indications come within its polls after the peer ends.
    for (int quiet = 0; u && quiet < 3;) {
        Prim m;
        if (!u->next(m, 200)) {
            if (done()) ++quiet;
            continue;
        }
        quiet = 0;
        char ev[8];
        std::snprintf(ev, sizeof ev, "%04x", m.h.evnt);
        s.user.push_back(ev + react(m));
    }
    s.peer = peer.get();
    while (!s.peer.empty() && s.peer.back() == '\n')
        s.peer.pop_back();
    return s;
}

// One CN whose user data is ud (hexadecimal; then: what the peer does once
// accepted) while user u (if any) answers the X.410 indications as act
// says.
Seen exchange(const Daemon& b, Remote* u, const std::string& ud, const std::string& then, Act act) {
    return run(b, u, "cn " + ud + " " + then, [&](const Prim& m) -> std::string {
        if (m.h.evnt == 0x1140) {
            if (act == Act::accept) {
                sconblk rs = twod::conblk(0, 0x80, 0x02, 0, 0);
                EXPECT_TRUE(u->send(0x2241,
                                    std::string(reinterpret_cast<const char*>(&rs), sizeof rs), {},
                                    {{CPAX}}));
            } else if (act == Act::refuse) {
                EXPECT_TRUE(u->send(0x2844, std::string(20, '\0'), {}, {{CPRX}}));
            }
            return " sap=" + std::to_string(m.word(0)) + " ud=" + hex(octets(m.c2));
        }
        if (m.h.evnt == 0x1242) {
            // Sent back as it came (the tag words mark the end of the
            // unit), and the next unit taken.
            EXPECT_TRUE(u->send(0x2242, std::string(1, '\0'), {}, m.c2));
            EXPECT_TRUE(u->send(0x2258, std::string(1, '\0')));
            return " ud=" + hex(octets(m.c2));
        }
        if (m.h.evnt == 0x1245) {
            EXPECT_TRUE(u->send(0x2846, ""));
        }
        if (m.h.evnt == 0x1443) return " ud=" + hex(octets(m.c2));
        return "";
    });
}

std::vector<std::string> none() {
    return {};
}

// One daemon, a capture of its port, and its figures once two readings
// agree.
class Outside : public ::testing::Test {
  protected:
    void start(const std::string& nm) {
        ASSERT_TRUE(trsnode::have("tshark") && trsnode::have("dumpcap"))
            << "tshark and dumpcap are needed to check what the daemon sends";
        b.start(nm, "Ses" + nm);
        if (HasFatalFailure()) return;
        cap = std::make_unique<trsnode::Capture>("tcp port " + std::to_string(b.port));
        b0 = b.counts();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string c = b.counts();
            if (c == b0) break;
            b0 = c;
        }
    }
    // The daemon holds what it held at the start, and what it sent decodes
    // without fault; the text tshark gives of what it sent that filt keeps.
    std::string settled(const std::string& filt) {
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.counts(), b0);
        cap->stop();
        std::string cmd =
            "tshark -n -r " + cap->file + " -d tcp.port==" + std::to_string(b.port) + ",tpkt ";
        std::string from = "tcp.srcport==" + std::to_string(b.port);
        EXPECT_EQ(trsnode::run(cmd + "-Y '" + from +
                               " && (_ws.malformed || _ws.expert.severity >= \"Error\")' "
                               "2>/dev/null"),
                  "");
        return trsnode::run(cmd + "-V -Y '" + from + " && " + filt + "' 2>/dev/null");
    }
    Daemon b;
    std::unique_ptr<trsnode::Capture> cap;
    std::string b0;
};
using PstX410 = Outside;
using PstUsap = Outside;

TEST_F(PstX410, DetectedConnectionsReachTheX410SapOrAreRefused) {
    start("X4");
    if (HasFatalFailure()) return;
    // The X.410-1984 CP of the edge case (its SET one octet longer than its
    // content) and a well-formed one.
    const std::string edge = "3106a003800100", x410 = "3105a003800100";
    {
        Remote u(b.root, b.dir, "ux", 0x74, X410SAP, 4);
        ASSERT_NE(u.reg, 0u);
        // No SAP has the X.410 address yet: the CP is read in normal mode and
        // refused, X.410 mode (reason 2); the user hears nothing.
        Seen s = exchange(b, &u, x410, "release", Act::none);
        EXPECT_EQ(s.peer, "RF CPR 2 ud=" + CPR2) << b.text();
        EXPECT_EQ(s.user, none());

        b.ask("Define Suffix " + std::to_string(X410SAP) + " C" + X410ADDR);
        struct {
            const char* name;
            std::string ud;
            std::string then;
            Act act;
            std::string peer;
            std::vector<std::string> user;
        } t[] = {
            // Detected: the indication goes to the SAP's user unchanged, with
            // the SAP as its first word; its answers and data go to the peer
            // as they are, the peer's data and release to the user.
            {"mode value 0",
             x410,
             "data",
             Act::accept,
             "AC CPA ud=" + hex(CPAX) + " + DT ud=" + DATA + " + DN",
             {"1140 sap=264 ud=" + x410, "1242 ud=" + DATA, "1245"}},
            {"the edge case's octets",
             edge,
             "abort",
             Act::accept,
             "AC CPA ud=" + hex(CPAX) + " + AA",
             {"1140 sap=264 ud=" + edge, "1443 ud=3103800100"}},
            {"long-form lengths",
             "318105a08103800100",
             "release",
             Act::refuse,
             "RF CPR ud=" + hex(CPRX),
             {"1140 sap=264 ud=318105a08103800100"}},
            {"x410-mode-parameters first",
             "3105a103800101",
             "release",
             Act::refuse,
             "RF CPR ud=" + hex(CPRX),
             {"1140 sap=264 ud=3105a103800101"}},
            // Not X.410, read as normal-mode CPs: mode value 1 names a CP
            // without a context list, which ACSE cannot read (reason 6); a
            // first element of tag number 2 and six octets (no room for a
            // mode value) do not decode as a CP (the ARP).
            {"mode value 1",
             "3105a003800101",
             "release",
             Act::none,
             "RF CPR 6 ud=3007800207808a0106",
             {}},
            {"first tag 2", "3105a203800100", "release", Act::none, "AB ARP 1 ud=" + ARP1, {}},
            {"six octets", "3104a0028000", "release", Act::none, "AB ARP 1 ud=" + ARP1, {}},
        };
        for (auto& c : t) {
            SCOPED_TRACE(c.name);
            Seen s = exchange(b, &u, c.ud, c.then, c.act);
            EXPECT_EQ(s.peer, c.peer) << b.text();
            EXPECT_EQ(s.user, c.user);
        }
        // The SAP varied off: it cannot take the connection, which is read
        // in normal mode and refused.
        b.ask("Vary Sap " + std::to_string(X410SAP) + " Off");
        s = exchange(b, &u, x410, "release", Act::none);
        EXPECT_EQ(s.peer, "RF CPR 2 ud=" + CPR2) << b.text();
        EXPECT_EQ(s.user, none());
        b.ask("Vary Sap " + std::to_string(X410SAP) + " On");
    }
    // The SAP on, its user gone: the connection goes to the SAP, where no
    // one takes it, and the peer gets a refusal without user data.
    Seen s = exchange(b, nullptr, x410, "release", Act::none);
    EXPECT_EQ(s.peer, "RF") << b.text();

    // The X.410 forms the user sent, as the daemon passed them on.
    std::string v = settled("pres");
    EXPECT_NE(v.find("mode-value: x410-1984-mode (0)"), std::string::npos) << v;
    EXPECT_NE(v.find("x400-mode-parameters"), std::string::npos) << v;
    EXPECT_NE(v.find("provider-reason: local-limit-exceeded (2)"), std::string::npos) << v;
}

// The user SAP selection rules on the daemon as it ships: the SAP that the
// called presentation selector names is a user SAP itself (its entities
// the high one and the presentation, not the presentation twice), so no
// rule is applied, whatever its private octet says; a daemon started
// cannot be given a presentation SAP that serves several user SAPs (Define
// Sap is refused once the kernel runs). Each rule set on "ftam" in turn,
// with an AARQ whose items match none of them: the association reaches the
// user of "ftam", its AARQ items (the ones the rules compare) in the
// indication, and is released.
TEST_F(PstUsap, TheShippedUserSapsAreChosenByTheirSelector) {
    start("Us");
    if (HasFatalFailure()) return;
    // Called AP title 1.2.3.4 and AE qualifier 7, calling AP title 1.2.3.5
    // and AE qualifier 8.
    const std::string cdapt = "06032a0304", cdaeq = "020107", cgapt = "06032a0305",
                      cgaeq = "020108";
    const std::string items = "a205" + cdapt + "a303" + cdaeq + "a605" + cgapt + "a703" + cgaeq;
    // The statement that could put a presentation SAP under "ftam" is the
    // kernel's refusal now.
    std::vector<std::string> r = b.ask("Define Sap 263 261 Cftam 60 60 28");
    EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const std::string& x) {
        return x.size() >= size_t(BMRHDRL) && uint8_t(x[BMRCODE]) == KRREFUSE;
    })) << r.size();
    {
        Remote u(b.root, b.dir, "ur", 0x75, 263, 4);
        ASSERT_NE(u.reg, 0u);
        for (int rule : {0, 2, 4, 8, 16, 32, 64}) {
            SCOPED_TRACE(rule);
            char priv[16];
            std::snprintf(priv, sizeof priv, "%02x000000", rule);
            b.ask("Define Private 263 " + std::string(priv));
            Seen s = run(b, &u, "aarq ftam " + items, [&](const Prim& m) -> std::string {
                if (m.h.evnt == 0x1100) {
                    EXPECT_TRUE(u.send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                                       {{DEFLIST}}, {{ACN}}));
                    char f[4];
                    std::snprintf(f, sizeof f, "%02x", m.at(offsetof(passblk, bf2)));
                    return " sap=" + std::to_string(m.word(0)) + " items=" + f + " " +
                           hex(octets(m.c2));
                }
                if (m.h.evnt == 0x1205) {
                    EXPECT_TRUE(u.send(0x2806, std::string(1, char(255))));
                }
                return "";
            });
            EXPECT_EQ(s.peer, "AC CPA AARE 0 + DN TD RLRE") << b.text();
            // The items in flag order: context name, calling title and
            // qualifier, called title and qualifier.
            EXPECT_EQ(s.user, (std::vector<std::string>{"1100 sap=263 items=1f " + hex(ACN) +
                                                            cgapt + cgaeq + cdapt + cdaeq,
                                                        "1205"}));
        }
        b.ask("Define Private 263 00000000");
    }
    EXPECT_NE(settled("acse").find("aare"), std::string::npos);
}

} // namespace
