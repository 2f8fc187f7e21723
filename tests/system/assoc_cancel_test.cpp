// A user that cancels its registration while it holds an association,
// between two real stack daemons: idle, with a release it asked for still
// unanswered, with a data unit the peer user has not taken yet. The peer
// user hears an abort, and every context, block and descriptor of both
// daemons comes back; the peer's registration takes a new association
// afterwards.
#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace assoc;
using twod::Daemon;

constexpr int32_t USAP = 263;
constexpr int32_t DATAWHOLE = 0x79;
// F-TERMINATE-request: a PDU of the FTAM context to carry.
const std::string FTERRQ = bytes({0xA2, 0x00});

class AssocCancel : public ::testing::Test {
  public:
    Daemon a, b;
    // The listener first: each initiator's process holds the listener's
    // pipes, so the initiator goes first.
    std::unique_ptr<Remote> ub, ua;
    // a before its user registered, b with its listener registered.
    std::string a0, b0;

    void SetUp() override {
        a.start("a", "SesUa");
        if (HasFatalFailure()) return;
        b.start("b", "SesUb");
        if (HasFatalFailure()) return;
        a0 = a.counts();
        ub = std::make_unique<Remote>(b.root, b.dir, "ub", 0x72, USAP, 4);
        ASSERT_NE(ub->reg, 0u);
        b0 = b.counts();
        initiator();
    }
    void initiator() {
        ua = std::make_unique<Remote>(a.root, a.dir, "ua", 0x71, USAP, 0);
        ASSERT_NE(ua->reg, 0u);
    }
    void associate() {
        std::string called = counted("Ses") + counted("FTAM") + counted(b.nsap());
        ASSERT_TRUE(ua->send(0x2100, assparm(called, "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                             {{DEFLIST}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        Prim i, c;
        ASSERT_TRUE(ub->expect(i, 0x1100)) << std::hex << i.h.evnt << "\n" << b.text();
        ASSERT_TRUE(ub->send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                             {{DEFLIST}, {FINIRS, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        ASSERT_TRUE(ua->expect(c, 0x1201)) << std::hex << c.h.evnt << "\n" << a.text();
    }
    // The initiator goes, cancelling its registration; the listener hears
    // the abort (after what was already on its way to it) and nothing else.
    void cancelled(const char* what) {
        ua.reset();
        Prim p;
        bool aborted = false;
        while (!aborted && ub->next(p, 4000))
            aborted = p.h.evnt == 0x1403 || p.h.evnt == 0x1407;
        EXPECT_TRUE(aborted) << what << std::hex << " last " << p.h.evnt << "\n" << b.text();
        EXPECT_TRUE(ub->quiet(300)) << what;
        for (int i = 0; i < 40 && (a.counts() != a0 || b.counts() != b0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(a.counts(), a0) << what << "\n" << a.text();
        EXPECT_EQ(b.counts(), b0) << what;
    }
};

struct Case {
    const char* what;
    void (*busy)(AssocCancel&);
};

// Each case associates, makes the association busy, cancels; then the
// listener takes a new association once the old ones are gone.
void run(AssocCancel& t, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        if (!t.ua) t.initiator();
        if (::testing::Test::HasFatalFailure()) return;
        t.associate();
        if (::testing::Test::HasFatalFailure()) return;
        c.busy(t);
        if (::testing::Test::HasFatalFailure()) return;
        t.cancelled(c.what);
    }
    t.initiator();
    t.associate();
}

TEST_F(AssocCancel, IdleAssociationIsAborted) {
    run(*this, {{"idle", [](AssocCancel&) {}}});
}

// The peer's user holds back: the abort comes behind the unanswered release
// or the unit not taken, and still goes through at once.
TEST_F(AssocCancel, BusyAssociationIsAborted) {
    run(*this, {{"release pending",
                 [](AssocCancel& t) {
                     ASSERT_TRUE(t.ua->send(0x2205, std::string(1, char(255))));
                     Prim r;
                     ASSERT_TRUE(t.ub->expect(r, 0x1205)) << std::hex << r.h.evnt;
                 }},
                // The first unit reaches the listener, which does not say it is
                // ready for more: the second waits in the stack.
                {"data not taken", [](AssocCancel& t) {
                     for (int k = 0; k < 2; ++k)
                         ASSERT_TRUE(t.ua->send(0x2202, std::string(1, '\0'), {},
                                                {{FTERRQ, DATAWHOLE, FTAMCTX}}));
                     Prim d;
                     ASSERT_TRUE(t.ub->expect(d, 0x1202)) << std::hex << d.h.evnt;
                 }}});
}

// A user that holds back while units pile up behind the one it has: the
// stack hands on nothing more before the user says it is ready, then every
// unit in the order sent, every octet as sent, past what the stack reads
// ahead of the user; a cancel afterwards still aborts the association.
TEST_F(AssocCancel, UnitsHeldBackComeInOrder) {
    associate();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> sent;
    for (int k = 0; k < 8; ++k) {
        // An OCTET STRING of a few octets to 40000, each octet its own.
        size_t n = k % 2 ? 40000 : size_t(3 + k);
        std::string v(n, '\0');
        for (size_t i = 0; i < n; ++i)
            v[i] = char(k * 37 + i * 7);
        std::string pdu = bytes({0x04, 0x83, int(n >> 16), int(n >> 8 & 0xff), int(n & 0xff)}) + v;
        sent.push_back(pdu);
        ASSERT_TRUE(ua->send(0x2202, std::string(1, '\0'), {}, {{pdu, DATAWHOLE, FTAMCTX}}));
    }
    Prim d;
    ASSERT_TRUE(ub->expect(d, 0x1202)) << std::hex << d.h.evnt;
    EXPECT_EQ(octets(d.c2), sent[0]);
    EXPECT_TRUE(ub->quiet(500));
    for (size_t k = 1; k < sent.size(); ++k) {
        ASSERT_TRUE(ub->send(0x2218, std::string(1, '\0')));
        ASSERT_TRUE(ub->expect(d, 0x1202)) << k << std::hex << " " << d.h.evnt;
        EXPECT_EQ(octets(d.c2), sent[k]) << k;
    }
    ASSERT_TRUE(ub->send(0x2218, std::string(1, '\0')));
    EXPECT_TRUE(ub->quiet(300));
    cancelled("after the held units");
}

} // namespace
