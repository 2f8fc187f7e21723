// Two resynchronizations crossing on the wire, between a real stack daemon
// and an outside session peer (ses_spdu.py cross), made certain by their
// order: either the peer sends its RS only once the RS of the daemon's user
// has reached it (the daemon weighs the peer's RS against its own), or the
// peer's RS comes first and the daemon's user, told of it, asks for its
// own resynchronization before answering (the daemon weighs the request
// against the RS it holds). Abandon goes before set, set before restart; of
// two restarts the lower serial number wins; what is still even goes to the
// side that initiated the transport connection: the peer in the cases where
// it calls, the daemon where its user calls the peer. A losing RS is
// dropped without a word and the winner's RA awaited; a winning one goes up
// to the user, whose answer goes out as the RA; a losing request goes
// nowhere. Data the peer sent ahead of its RS is dropped either way; a PR
// on the normal flow (these connections have no expedited flow to carry
// one) is a protocol error. The holder of the minor token then makes a
// point at the agreed serial number (the daemon's user giving the token
// with it), the peer releases, and the daemon holds what it held before;
// tshark reads every SPDU.
#include "tests/system/twod.h"

#include <algorithm>
#include <atomic>

namespace {

using namespace twod;

constexpr int RESTART = 0, ABANDON = 1, SET = 2, ANSWER = 3;
// Duplex, minor synchronization and resynchronization, the minor token
// with the connection's initiator, serial numbers from 10 (the script's
// connection too).
constexpr uint8_t UNITS = 0x2a;
constexpr int32_t ISN = 10;

// What the daemon's user saw: the event, its telling octet and serial
// number (-1 none).
struct Seen {
    uint16_t evt;
    int octet;
    int32_t serial;
    bool operator==(const Seen&) const = default;
};

std::string show(const std::vector<Seen>& v) {
    std::ostringstream o;
    for (const Seen& s : v)
        o << "{" << std::hex << s.evt << std::dec << "," << s.octet << "," << s.serial << "} ";
    return o.str();
}

// The daemon's user: answers or places the connection and asks for its
// resynchronization, either as soon as the connection is up or, when the
// peer's RS comes first, on being told of it (as a user would whose request
// crossed the indication); answers a winning RS of the peer's; makes the
// minor point after its own won (its RS gave it the minor token) and hands
// the token over with it, so that the peer holds every token and may
// release; answers the release.
struct User {
    SesUser u;
    int32_t type = 0, serial = 0;
    bool first = true;   // its RS goes before the peer's
    bool yields = false; // the peer's RS wins (what a user knows of the rule)
    std::string dialto;  // the peer's address when the user calls
    std::atomic<bool> dial = false, done = false;
    std::vector<Seen> seen;
    std::thread th;
    explicit User(const Daemon& d) : u(d, "ub", 0x52, 64) {}
    ~User() {
        done = true;
        if (th.joinable()) th.join();
    }
    void resync(int t, int32_t s, uint8_t ts) {
        std::string r = res(t, s, ts);
        u.send(SRESRQ, r.data(), int(r.size()), "", t == ANSWER ? "ra" : "rs");
    }
    void run() {
        bool dialled = false, asked = false;
        Msg m;
        while (!done) {
            if (dial && !dialled) {
                dialled = true;
                sconblk rq = conblk(0, 0x80, UNITS, 0, 0, dialto, ISN);
                u.send(SCONRQ, &rq, sizeof rq, "", "hi");
            }
            if (!u.next(m, 100)) continue;
            const auto& p = m.parm;
            auto at = [&](size_t k) { return p.size() > k ? int(p[k]) : -1; };
            auto ser = [&](size_t k) { return p.size() >= k + 4 ? prmget32(p.data() + k) : -1; };
            switch (m.h.evnt) {
            case SCONID: {
                sconblk rs = conblk(0, 0x80, UNITS, 0, 0, "", ISN);
                u.send(SCONRS, &rs, sizeof rs);
                [[fallthrough]];
            }
            case SCONCF:
                if (first) {
                    resync(type, serial, 0);
                    asked = true;
                }
                break;
            case SRESID: {
                int t = at(1), s = ser(28);
                seen.push_back({SRESID, t, s});
                u.ready(m);
                if (t == 0x83) {
                    std::string mp = syn(0x04, s);
                    u.send(SMINRQ, mp.data(), int(mp.size()), "", "mp");
                    break;
                }
                if (!asked) {
                    resync(type, serial, 0);
                    asked = true;
                }
                // The peer's token setting stands.
                if (first || yields) resync(ANSWER, s, uint8_t(at(2)));
                break;
            }
            case SMINID:
                seen.push_back({SMINID, 0, ser(4)});
                u.ready(m);
                break;
            case SRELID:
                seen.push_back({SRELID, 0, -1});
                u.send(SRELRS, nullptr, 0);
                break;
            case SPABID:
                seen.push_back({SPABID, at(0), -1});
                break;
            case SRDYID:
                break;
            default:
                seen.push_back({m.h.evnt, 0, -1});
                u.ready(m);
            }
        }
    }
};

struct Cross {
    const char* name;
    bool calls;   // the peer initiates the transport connection
    bool second;  // the peer's RS goes once the daemon's is on the wire
    int dtype;    // the daemon's user's resynchronization,
    int32_t dser; // as requested
    int ctype;    // the peer's RS
    int32_t cser;
    char wins;          // 'd' the daemon's RS, 'c' the peer's, 'x' neither
    const char* before; // what the peer sends ahead of its RS ("dt", "pr")
};

const Cross CASES[] = {
    // The peer's RS crosses the daemon's RS (the received RS weighed in
    // state 5). Abandon before set before restart, whoever calls.
    {"abandon beats set", true, true, ABANDON, 77, SET, 500, 'd', ""},
    {"abandon beats restart, data ahead of the RS dropped", false, true, ABANDON, 77, RESTART, 4,
     'd', "dt"},
    {"the peer's abandon beats set, at V(M) above its serial number", false, true, SET, 500,
     ABANDON, 2, 'c', ""},
    {"the peer's abandon beats restart", true, true, RESTART, 4, ABANDON, 20, 'c', ""},
    {"set beats restart", true, true, SET, 500, RESTART, 4, 'd', ""},
    {"the peer's set beats restart, data ahead of the RS dropped", true, true, RESTART, 4, SET, 500,
     'c', "dt"},
    // Two restarts: the lower serial number.
    {"the lower restart wins", false, true, RESTART, 3, RESTART, 5, 'd', ""},
    {"the peer's lower restart wins", true, true, RESTART, 5, RESTART, 3, 'c', ""},
    // Even: the transport's initiator, the peer or the daemon.
    {"equal restarts, the peer called", true, true, RESTART, 4, RESTART, 4, 'c', ""},
    {"equal restarts, the daemon called", false, true, RESTART, 4, RESTART, 4, 'd', ""},
    {"two abandons, the peer called", true, true, ABANDON, 1, ABANDON, 10, 'c', ""},
    {"two abandons, the daemon called", false, true, ABANDON, 1, ABANDON, 10, 'd', ""},
    // Two sets are even whatever their serial numbers.
    {"two sets, the peer called", true, true, SET, 500, SET, 20, 'c', ""},
    {"two sets, the daemon called", false, true, SET, 20, SET, 500, 'd', ""},
    // No expedited flow: a PR can only come on the normal flow.
    {"a PR on the normal flow", true, true, RESTART, 4, RESTART, 4, 'x', "pr"},
    // The user's request crosses the peer's RS it was told of (the request
    // weighed in state 11): it goes out only when it takes precedence,
    // else the user answers the peer's.
    {"requested abandon beats the received restart", true, false, ABANDON, 1, RESTART, 4, 'd', ""},
    {"the received set beats the requested restart", false, false, RESTART, 4, SET, 500, 'c', ""},
    {"the requested lower restart wins", false, false, RESTART, 2, RESTART, 6, 'd', ""},
    {"the received lower restart wins", true, false, RESTART, 6, RESTART, 2, 'c', ""},
    {"equal restarts after the RS, the peer called", true, false, RESTART, 4, RESTART, 4, 'c', ""},
    {"equal restarts after the RS, the daemon called", false, false, RESTART, 4, RESTART, 4, 'd',
     ""},
    {"two abandons after the RS, the daemon called, at the V(M) the peer's moved", false, false,
     ABANDON, 1, ABANDON, 20, 'd', ""},
};

// The serial number agreed on when the peer's RS wins (an abandon's is
// V(M) when that is higher) and the one the daemon's RS carries (an
// abandon's is V(M), whatever its user asked; V(M) has moved when the
// peer's abandon came first).
int32_t theirs(const Cross& c) {
    return c.ctype == ABANDON ? std::max(c.cser, ISN) : c.cser;
}
int32_t ours(const Cross& c) {
    if (c.dtype != ABANDON) return c.dser;
    return !c.second && c.ctype == ABANDON ? theirs(c) : ISN;
}

TEST(SesRsCross, CrossingResynchronizationsFollowTheRule) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    Daemon b;
    b.start("b", "SesB");
    if (HasFatalFailure()) return;
    // Where the peer takes the calls of the daemon's user.
    int peer = ositest::free_port();
    std::string addr =
        cnt("Out") + cnt("FTAM") +
        cnt(std::string("\x7f\x00\x00\x01", 4) + char(peer >> 8) + char(peer & 0xff));
    trsnode::Capture cap("tcp port " + std::to_string(b.port) + " or tcp port " +
                         std::to_string(peer));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    for (const Cross& c : CASES) {
        SCOPED_TRACE(c.name);
        User user(b);
        std::string b0 = b.counts();
        user.type = c.dtype;
        user.serial = c.dser;
        user.first = c.second;
        user.yields = c.wins == 'c';
        user.dialto = addr;
        user.th = std::thread([&] { user.run(); });
        std::string cmd = "python3 " SES_SPDU_PY " " + std::to_string(c.calls ? b.port : peer) +
                          " cross " + (c.calls ? "call " : "answer ") +
                          (c.second ? "second " : "first ") + std::to_string(c.ctype) + " " +
                          std::to_string(c.cser) + " " + (c.wins == 'd' ? "daemon " : "client ") +
                          c.before + " 2>&1";
        std::string out;
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[256];
        while (fgets(line, sizeof line, f)) {
            if (std::string(line) == "listening\n")
                user.dial = true;
            else
                out += line;
        }
        int st = pclose(f);
        user.done = true;
        user.th.join();
        EXPECT_EQ(st, 0) << out;

        // What the peer and the daemon's user should have seen.
        std::string want = std::string("up ") + (c.calls ? "AC" : "CN") + "\n";
        std::string rs = "rs " + std::to_string(c.dtype) + " " + std::to_string(ours(c)) + " 0\n";
        std::vector<Seen> wseen;
        if (!c.second) wseen.push_back({SRESID, 0x80 | c.ctype, theirs(c)});
        if (c.second) want += rs;
        if (c.wins == 'd') {
            want += c.second ? "then silent\n" : rs;
            want += "mip " + std::to_string(ours(c)) + " 4\nend DN\n";
            wseen.push_back({SRESID, 0x83, ours(c)});
            wseen.push_back({SRELID, 0, -1});
        } else if (c.wins == 'c') {
            want += "ra " + std::to_string(theirs(c)) + " 0\nend DN\n";
            if (c.second) wseen.push_back({SRESID, 0x80 | c.ctype, theirs(c)});
            wseen.push_back({SMINID, 0, theirs(c)});
            wseen.push_back({SRELID, 0, -1});
        } else {
            want += "then AB 5\nend close\n";
            wseen.push_back({SPABID, SPABPROTO, -1});
        }
        EXPECT_EQ(out, want);
        EXPECT_EQ(user.seen, wseen) << "got " << show(user.seen) << "\nwant " << show(wseen);
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.counts(), b0);
    }
    cap.stop();
    Shark sh(cap, b, b);
    sh.cmd += "-d tcp.port==" + std::to_string(peer) + ",tpkt ";
    // CN, AC, GT (and DT), PT, RS, RA, MIP, FN, DN, PR, AB, AA.
    holds(sh, {13, 14, 1, 2, 53, 34, 49, 9, 10, 7, 25, 26});
    EXPECT_EQ(sh.faults(), "");
}

} // namespace
