// The presentation entity in one real stack daemon: ACSE users register on
// the user SAPs of the presentation service, and an association whose
// session cannot connect comes back to its user refused, with the daemon's
// pool, contexts and descriptors where they were.
#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <memory>

namespace {

using namespace partners;
using namespace assoc;

class AssocOne : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/assoc1XXXXXX");
        startdaemon();
        if (HasFatalFailure()) return;
        op = std::make_unique<Partner>(root, "op");
        sess = open(*op, 0x71, 0, 0);
        ASSERT_NE(sess, 0u);
    }
    void TearDown() override {
        op.reset();
        Installation::TearDown();
    }
    std::vector<std::string> ask(const std::string& l) {
        line(*op, sess, 0x71, l);
        return records(*op, 500);
    }
    // Free contexts and channels of the presentation, session and high
    // entities, shared blocks in use, the daemon's descriptors.
    std::string counts() {
        std::string s;
        for (int e : {50, 60, 80})
            for (auto& r : ask("Show Entity " + std::to_string(e) + " All"))
                if (int64_t v = twod::item(r, 0x100); v != INT64_MIN)
                    s += "ent" + std::to_string(e) + "=" + std::to_string(v) + "/" +
                         std::to_string(twod::item(r, 0x101)) + " ";
        return s + "shm=" + std::to_string(shmused()) + " fds=" + std::to_string(fdsof(pid));
    }
    std::unique_ptr<Partner> op;
    uint32_t sess = 0;
};

TEST_F(AssocOne, AcseUsersRegisterOnTheUserSaps) {
    std::string c0 = counts();
    // The two user SAPs of each network, and the first of them when the
    // user names none.
    struct {
        int32_t ask, lands;
    } cases[] = {{63, 63}, {64, 64}, {263, 263}, {264, 264}, {-1, 63}};
    int n = 0;
    for (auto& c : cases) {
        ++n;
        User u(root, "u" + std::to_string(n), 0x500 + uint32_t(n), c.ask, 1);
        EXPECT_NE(u.reg, 0u) << c.ask;
        EXPECT_EQ(u.sap, c.lands) << c.ask;
        // The SAP's address: its own selector first.
        EXPECT_FALSE(u.address.empty()) << c.ask;
    }
    // The template and the presentation SAP itself take no user.
    for (int32_t s : {62, 61}) {
        User u(root, "t" + std::to_string(s), 0x600, s, 1);
        EXPECT_EQ(u.reg, 0u) << s;
        EXPECT_EQ(u.refused, 0xFF03) << s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(counts(), c0);
}

// An A-ASSOCIATE request carrying an F-INITIALIZE-request on a network whose
// transport cannot connect: the presentation sends its CP in an S-CONNECT
// that the session cannot carry, and the user gets the association's end
// on its own word; nothing stays behind.
TEST_F(AssocOne, AssociationRefusedWhenTheSessionCannotConnect) {
    std::string c0 = counts();
    for (int32_t s : {63, 263}) {
        User u(root, "a" + std::to_string(s), 0x700, s, 0);
        ASSERT_NE(u.reg, 0u);
        // A closed port of loopback as the called network address.
        std::string nsap = bytes({0x7f, 0, 0, 1, 0, 1});
        std::string addr = counted("Ses") + counted("FTAM") + counted(nsap);
        ASSERT_TRUE(u.send(0x2100, assparm(addr, "ftam", PBPSCSL, 0x01),
                           {{DEFLIST}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        Prim p;
        ASSERT_TRUE(u.next(p)) << s;
        EXPECT_EQ(p.h.id1, u.word) << s;
        // An abort by the provider or a refusal, never an acceptance.
        EXPECT_TRUE(p.h.evnt == 0x1407 || p.h.evnt == 0x1804) << std::hex << p.h.evnt;
        EXPECT_TRUE(u.box.quiet(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(counts(), c0);
}

// A definition list without the ACSE context is refused by the presentation
// itself, before any session activity: ACSE result 1, source 2, diagnostic
// 251.
TEST_F(AssocOne, NoAcseContextIsRefusedLocally) {
    std::string c0 = counts();
    {
        User u(root, "nx", 0x800, 263, 0);
        ASSERT_NE(u.reg, 0u);
        std::string addr = counted("Ses") + counted("FTAM") + counted(bytes({0x7f, 0, 0, 1, 0, 1}));
        ASSERT_TRUE(u.send(0x2100, assparm(addr, "ftam", PBPSCSL, 0x01),
                           {{FTAMONLY}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        Prim p;
        ASSERT_TRUE(u.expect(p, 0x1804));
        EXPECT_EQ(p.h.id1, u.word);
        EXPECT_EQ(p.at(offsetof(prefblk, acsres)), 1);
        EXPECT_EQ(p.at(offsetof(prefblk, acssrc)), 2);
        EXPECT_EQ(p.at(offsetof(prefblk, acsdiag)), 251);
        // What the request's ACSE items held comes back: its application
        // context name.
        EXPECT_EQ(octets(p.c2), ACN);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(counts(), c0);
}

} // namespace
