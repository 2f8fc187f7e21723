// The on-line debugger of the real stack daemon, as an administration
// partner uses it: a breakpoint on the presentation entity holds an
// association request until "Odb Continue", and the memory commands are
// refused once the partner's mailbox no longer belongs to root or the
// daemon's user.
#include "tests/system/partners.h"

namespace {

using namespace partners;

constexpr int SAPINI = 63;
constexpr uint16_t CONNECT = 0x2100;

class OdbDaemon : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdodb.XXXXXX");
        if (HasFatalFailure()) return;
        startdaemon();
    }
    // The debugger lines that reach op within ms.
    static std::vector<std::string> lines(const Partner& op, int ms = 500) {
        std::vector<std::string> l;
        for (const std::string& r : records(op, ms))
            if (r.size() > 8 && uint8_t(r[3]) == BMRKERNEL && uint8_t(r[6]) == KRTRACE)
                l.push_back(texts(r));
        return l;
    }
    std::vector<std::string> odb(const Partner& op, uint32_t s, const std::string& l) {
        line(op, s, 0x61, l);
        return lines(op);
    }
    std::string one(const Partner& op, uint32_t s, const std::string& l) {
        auto v = odb(op, s, l);
        return v.size() == 1 ? v[0] : ::testing::PrintToString(v);
    }
    static bool has(const std::vector<std::string>& v, const std::string& t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    }
};

TEST_F(OdbDaemon, BreakpointHoldsTheRequestUntilContinue) {
    int shmbase = shmused();
    Partner op(root, "op"), ini(root, "ini");
    uint32_t s = open(op, 0x61, 0, 0);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(one(op, s, "Odb Set_brk 60"), "Breakpoint set");

    Msg m = reg(ini, 0x10, 0x31, 0, SAPINI);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    ASSERT_TRUE(ini.send(1, m.h.id2, 1, CONNECT, nullptr, 0, "AARQ"));
    EXPECT_TRUE(has(lines(op, 1000), "Breakpoint at entity 60"));
    EXPECT_TRUE(ini.quiet(500)) << "the request waits at the breakpoint";
    auto st = odb(op, s, "Odb Status");
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st[0].rfind("Odb V2.3 Brk=60 Stopped=(Yes) ", 0), 0u) << st[0];
    // The daemon still serves its administration while stopped.
    auto fd = odb(op, s, "Odb Fdump E 0 lecblid lecblid");
    ASSERT_EQ(fd.size(), 1u);
    EXPECT_NE(fd[0].find("] = 003c"), std::string::npos) << fd[0];

    EXPECT_EQ(one(op, s, "Odb Continue"), "Dispatcher restarted");
    EXPECT_TRUE(ini.expect(m, 0x1407)) << "the placeholder presentation refuses it";
    EXPECT_EQ(one(op, s, "Odb Reset_brk"), "Breakpoint reset");
    EXPECT_EQ(one(op, s, "Odb Continue"), "Was not stopped..");
    auto au = odb(op, s, "Odb Audit Display_stats");
    ASSERT_GE(au.size(), 2u);
    EXPECT_EQ(au[1].rfind("INTCB (secondary) in_use=0,", 0), 0u) << au[1];

    ASSERT_TRUE(op.send(0, s, 0x61, 0xEF13, nullptr, 0));
    EXPECT_TRUE(op.expect(m, 0xFF14));
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
    EXPECT_EQ(shmused(), shmbase);
}

// Root runs these tests: the partner's mailbox is given to another user
// after the session opened, as if its owner had changed hands. The daemon
// looks at the owner for every memory command.
TEST_F(OdbDaemon, UntrustedSessionMayNotTouchMemory) {
    ASSERT_EQ(geteuid(), 0u) << "this scenario needs root to give a mailbox to another user";
    int shmbase = shmused();
    Partner op(root, "op");
    uint32_t s = open(op, 0x61, 0, 0);
    ASSERT_NE(s, 0u);
    auto st = odb(op, s, "Odb Status");
    ASSERT_EQ(st.size(), 9u) << ::testing::PrintToString(st);
    ASSERT_EQ(st[8].rfind("LPDUP= ", 0), 0u);
    std::string area = st[8].substr(7);
    auto d = odb(op, s, "Odb Dump " + area + " 16");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].rfind(area + "  ", 0), 0u) << d[0];
    EXPECT_EQ(one(op, s, "Odb Dump 10 16"), "Invalid address or length");

    ASSERT_EQ(chown(op.path.c_str(), 65534, 65534), 0);
    for (const std::string& l : {"Odb Dump " + area + " 16", "Odb Pad " + area + " 0102",
                                 "Odb Putbuf " + area, std::string("Odb Bldbuf Cabc")})
        EXPECT_EQ(one(op, s, l), "Denied (untrusted session)") << l;
    // Looking through the field lists stays open.
    auto g = odb(op, s, "Odb Fdump g 0 trace trace");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].rfind("GCB.trace [", 0), 0u) << g[0];

    ASSERT_EQ(chown(op.path.c_str(), 0, 0), 0);
    Msg m;
    ASSERT_TRUE(op.send(0, s, 0x61, 0xEF13, nullptr, 0));
    EXPECT_TRUE(op.expect(m, 0xFF14));
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
    EXPECT_EQ(shmused(), shmbase);
}

} // namespace
