// The interface trace of the real daemon names an X.410-1984-mode
// association request by its own row: the ACSE printer the daemon
// registers hands it, mode bit lowered, to the X.410 display.
#include "tests/system/partners.h"

namespace {

using namespace partners;

constexpr int SAPINI = 63;
constexpr uint16_t X410CONNECT = 0x2140;

class DiagX410 : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdx410.XXXXXX");
        if (HasFatalFailure()) return;
        startdaemon();
    }
};

TEST_F(DiagX410, AssociationRequestRow) {
    if (HasFatalFailure()) return;
    Partner op(root, "op"), ini(root, "ini");
    uint32_t s = open(op, 0x61, 0, 0);
    ASSERT_NE(s, 0u);
    line(op, s, 0x61, "Vary Entity 80 Flag 0 3 On");
    records(op, 300);
    Msg m = reg(ini, 0x10, 0x31, 0, SAPINI);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    // The blocks the daemon holds for its partners, before the request.
    int shmbase = shmused();
    ASSERT_TRUE(ini.send(1, m.h.id2, 1, X410CONNECT, nullptr, 0, "x410"));
    bool named = false;
    std::vector<std::string> seen;
    for (const std::string& r : records(op, 1500)) {
        seen.push_back(texts(r));
        named |= texts(r).rfind("X410_ACS_ASSOCIATE_Rq ", 0) == 0;
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(seen);
    line(op, s, 0x61, "Vary Entity 80 Flag 0 3 Off");
    records(op, 300);
    EXPECT_EQ(shmused(), shmbase) << "the request's blocks are back";
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
}

} // namespace
