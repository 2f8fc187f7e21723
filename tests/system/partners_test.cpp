// The real stack daemon with partner processes: registrations on its user
// SAPs, administration sessions that receive its reports, the partner
// watch, and the stop by statement. Partners speak the mailbox message
// format directly: each one's FIFO is read here while a child process holds
// its lock, so that killing the child is the partner's death.
#include "tests/system/partners.h"

namespace {

using namespace partners;

class Partners : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdpart.XXXXXX");
        if (HasFatalFailure()) return;
        startdaemon();
    }
};

TEST_F(Partners, RegistrationsSessionsWatchAndStop) {
    Partner op(root, "op"), quiet(root, "quiet"), ini(root, "ini"), rsp(root, "rsp");
    uint32_t so = open(op, 0x51, 0, 0);
    uint32_t sq = open(quiet, 0x52, 0, 0x0004); // no unsolicited class 2
    ASSERT_TRUE(so && sq);

    // Accepted: the identifier, the SAP index and its address.
    Msg m = reg(ini, 0x10, 0x31, 0, -1);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    EXPECT_EQ(m.h.id1, 0x10u);
    EXPECT_NE(m.h.id2 >> 16, 0u);
    EXPECT_EQ(m.word(0), 63u);
    // The selectors of SAP 63's map chain, its own first.
    EXPECT_EQ(m.p1.substr(0, 5), "\x04"
                                 "ftam");
    EXPECT_GT(m.p1.size(), 5u);
    uint32_t gi = m.h.id2;

    // The responder's SAP, not shared: a second one is refused with two zero
    // words, and the reason reaches the session whose mask lets class 2 in.
    ASSERT_EQ(reg(rsp, 0x20, 0x30, 1, 64).h.evnt, 0xFF01);
    Partner late(root, "late");
    m = reg(late, 0x21, 0x30, 1, 64);
    EXPECT_EQ(m.h.evnt, 0xFF03);
    EXPECT_EQ(m.parm, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(m.h.id1, 0x21u);
    EXPECT_TRUE(any(records(op), 2, 15, 33040, 1));
    EXPECT_FALSE(any(records(quiet, 300), 2, 15, 33040, 1));

    // A sender whose mailbox has no reader gets nothing.
    mkfifo((root + "/mbx/ghost").c_str(), 0660);
    int ghost = ::open((root + "/mbx/ghost").c_str(), O_RDWR | O_NONBLOCK);
    int32_t q[5] = {0x31, 0, -1, 0, 28};
    Partner ask(root, "ask");
    ask.name = "ghost";
    ASSERT_TRUE(ask.send(1, 0, 1, 0xEF00, q, sizeof q));
    EXPECT_TRUE(any(records(op), 2, 15, 33040, 7));
    pollfd pf{ghost, POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 100), 0);
    close(ghost);

    // Change of owner with a bad process id; new maximum for a stranger.
    int32_t own[5] = {0, 1, -2, 0, 0};
    ini.send(1, gi, 0x10, 0xEFE0, own, sizeof own);
    int32_t mx[5] = {0, 2, 0, 0, 0};
    ini.send(1, gi ^ 0x10000, 0x10, 0xEF04, mx, sizeof mx);
    auto rs = records(op);
    EXPECT_TRUE(any(rs, 2, 15, 33040, 100));
    EXPECT_TRUE(any(rs, 2, 15, 33040, 3));

    // Show Sap as a text line: answered with binary records of SAP 64.
    line(op, so, 0x51, "Show Sap 64");
    rs = records(op);
    EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const std::string& r) {
        return carries(r, 33032, 64) && r.find("\x03"
                                               "ftr") != std::string::npos;
    }));

    // The listener and the quiet partner die; the watch pass that runs
    // before a SAP is mounted cancels the one and closes the other.
    rsp.die();
    quiet.die();
    Partner mnt(root, "mnt");
    reg(mnt, 0x30, 0x231, 1, 62, std::string("\x03xyz", 4));
    EXPECT_TRUE(quiet.expect(m, 0xFF14)) << "session of the dead partner closed";
    m = reg(late, 0x22, 0x30, 1, 64);
    EXPECT_EQ(m.h.evnt, 0xFF01) << "the dead listener's registration is gone";

    // Stop: the daemon tells its partners and ends.
    line(op, so, 0x51, "Stop");
    EXPECT_TRUE(op.expect(m, 0xFF13));
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(root + "/mbx/kaltra"));
}

} // namespace
