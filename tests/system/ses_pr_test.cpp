// A PR announcing an RS on the transport's expedited flow, from an outside
// session peer (ses_spdu.py prdrop) to a real stack daemon: the peer has
// purged its normal flow, so the DT, GT, PT, MIP, MIA and TD that still come
// on it ahead of the RS are dropped, each with its READY, and the daemon's
// user hears of none of them; the RS then goes up, and the user's answer
// goes out as the daemon's own PR (announcing the RA) on the expedited flow
// and the RA on the normal flow. Data after the RA goes up again and the
// peer releases. When the PR finds the user holding a DT, the user is told
// (S-PTK-Ind with 0x80 alone) so that it lets the normal flow move on to the
// RS. The daemon holds what it held before; tshark reads the capture, the
// class-0 EDs included.
#include "tests/system/twod.h"

#include <algorithm>
#include <atomic>

namespace {

using namespace twod;

// Duplex, minor synchronization and resynchronization, serial numbers from
// 10: the script's connection.
constexpr uint8_t UNITS = 0x2a;
constexpr int32_t ISN = 10;

std::string oneline(std::string v) {
    std::replace(v.begin(), v.end(), '\n', ' ');
    return v;
}

// What the daemon's user saw: the event, its telling octet (the type of an
// RS, the tokens of a PT) or data.
struct Seen {
    uint16_t evt;
    std::string what;
    bool operator==(const Seen&) const = default;
};

std::string show(const std::vector<Seen>& v) {
    std::ostringstream o;
    for (const Seen& s : v)
        o << "{" << std::hex << s.evt << std::dec << "," << s.what << "} ";
    return o.str();
}

// The daemon's user: accepts the connection; keeps the early DT without its
// S-RDY-Req until it is told the normal flow must move on; answers the RS
// with its serial number and token setting; answers the release.
struct User {
    SesUser u;
    std::atomic<bool> done = false;
    std::vector<Seen> seen;
    std::thread th;
    uint8_t fu0 = 0x80; // the first units octet of the answer
    explicit User(const Daemon& d) : u(d, "ub", 0x52, 64) {}
    ~User() {
        done = true;
        if (th.joinable()) th.join();
    }
    void run() {
        Msg m, kept;
        bool keeping = false;
        while (!done) {
            if (!u.next(m, 100)) continue;
            const auto& p = m.parm;
            auto at = [&](size_t k) { return p.size() > k ? int(p[k]) : -1; };
            switch (m.h.evnt) {
            case SCONID: {
                sconblk rs = conblk(0, fu0, UNITS, 0, 0, "", ISN);
                u.send(SCONRS, &rs, sizeof rs);
                break;
            }
            case SDATID:
                seen.push_back({SDATID, m.p2});
                if (m.p2 == "early") {
                    keeping = true;
                    kept = m;
                } else {
                    u.ready(m);
                }
                break;
            case SPTKID:
                seen.push_back({SPTKID, std::to_string(at(0))});
                if (keeping) u.ready(kept);
                keeping = false;
                break;
            case SRESID: {
                seen.push_back(
                    {SRESID, std::to_string(at(1)) + " " +
                                 std::to_string(p.size() >= 32 ? prmget32(p.data() + 28) : -1)});
                u.ready(m);
                std::string b =
                    res(3, p.size() >= 32 ? prmget32(p.data() + 28) : -1, uint8_t(at(2)));
                u.send(SRESRQ, b.data(), int(b.size()), "", "ra");
                break;
            }
            case SRELID:
                seen.push_back({SRELID, ""});
                u.send(SRELRS, nullptr, 0);
                break;
            case SPABID:
                seen.push_back({SPABID, std::to_string(at(0))});
                break;
            case SRDYID:
                break;
            default:
                seen.push_back({m.h.evnt, ""});
                u.ready(m);
            }
        }
    }
};

struct Case {
    const char* name;
    bool held;         // a DT the user keeps comes before the PR
    const char* stale; // what the peer's purge overtook
    std::vector<Seen> want;
};

TEST(SesPr, NormalFlowAfterAPrAnnouncingAnRsIsDropped) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    Daemon b;
    b.start("b", "SesB");
    if (HasFatalFailure()) return;
    trsnode::Capture cap("tcp port " + std::to_string(b.port));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    const Seen rs{SRESID, "128 10"}, after{SDATID, "after"}, rel{SRELID, ""};
    const Case cases[] = {
        {"every kind of stale SPDU", false, "dt gt pt mip mia td", {rs, after, rel}},
        {"nothing between the PR and the RS", false, "", {rs, after, rel}},
        {"the user holds a DT when the PR comes",
         true,
         "dt mip",
         {{SDATID, "early"}, {SPTKID, "128"}, rs, after, rel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        User user(b);
        std::string b0 = b.counts();
        user.th = std::thread([&] { user.run(); });
        std::string cmd = "python3 " SES_SPDU_PY " " + std::to_string(b.port) + " prdrop " +
                          (c.held ? "held " : "") + c.stale + " 2>&1";
        std::string out;
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[256];
        while (fgets(line, sizeof line, f))
            out += line;
        int st = pclose(f);
        user.done = true;
        user.th.join();
        EXPECT_EQ(st, 0) << out;
        // The daemon's PR announcing the RA comes ahead of the RA.
        EXPECT_EQ(out, "cc exp\nup AC\ned PR 3\nra 10 0\nend DN\n");
        EXPECT_EQ(user.seen, c.want) << "got " << show(user.seen) << "\nwant " << show(c.want);
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.counts(), b0);
    }
    cap.stop();
    Shark sh(cap, b, b);
    sh.cmd += "-X lua_script:" RFC1006_ED_LUA " ";
    // The EDs each hold a PR: the peer's announcing the RS and the daemon's
    // announcing the RA, one of each a connection.
    std::string port = std::to_string(b.port);
    EXPECT_EQ(oneline(sh.fields("ses.type", "rfc1006ed && tcp.dstport == " + port)), "7 7 7 ");
    EXPECT_EQ(oneline(sh.fields("ses.type", "rfc1006ed && tcp.srcport == " + port)), "7 7 7 ");
    // CN, AC, GT (and DT), PT, RS, RA, MIP, MIA, PR, FN, DN. tshark's
    // session dissector does not claim a TSDU that starts with a TD: it
    // shows the TD as undissected data, so only the absence of faults
    // speaks for it.
    holds(sh, {13, 14, 1, 2, 53, 34, 49, 50, 7, 9, 10});
    EXPECT_EQ(sh.faults(), "");
}

// A PR announcing an AB that comes on the expedited flow while a DT or a TD
// TSDU is half received: the user has the first piece, the rest of that
// TSDU is dropped, and the AB reaches the user as the peer's abort with its
// user data, never as a protocol error.
TEST(SesPr, PrAnnouncingAnAbortDropsTheRestOfAnOpenTsdu) {
    Daemon b;
    b.start("b", "SesB");
    if (HasFatalFailure()) return;
    struct Row {
        const char* kind;
        uint16_t piece; // what the first piece reaches the user as
    };
    for (const Row& r : {Row{"dt", SDATID}, Row{"td", STYPID}}) {
        SCOPED_TRACE(r.kind);
        User user(b);
        user.fu0 = 0x80 | FUTYPED;
        std::string b0 = b.counts();
        user.th = std::thread([&] { user.run(); });
        std::string out = trsnode::run("python3 " SES_SPDU_PY " " + std::to_string(b.port) +
                                       " prab " + r.kind + " 2>&1");
        for (int i = 0; i < 40 && b.counts() != b0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        user.done = true;
        user.th.join();
        EXPECT_EQ(out.substr(0, out.find("end")), "cc exp\nup AC\n") << out;
        ASSERT_FALSE(user.seen.empty());
        EXPECT_EQ(user.seen.front().evt, r.piece) << show(user.seen);
        EXPECT_EQ(user.seen.back(), (Seen{SUABID, ""})) << show(user.seen);
        for (const Seen& s : user.seen)
            EXPECT_NE(s.evt, SPABID) << show(user.seen);
        EXPECT_EQ(b.counts(), b0);
    }
}

} // namespace
