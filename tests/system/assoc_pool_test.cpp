// The calling presentation entity refuses an A-ASSOCIATE-Req on the spot
// when it cannot go on with it: no connection context left, or the session
// SAP below the user's SAP not usable. The user gets the ACSE refusal with
// result 2 (rejected, transient), source 1 (service provider), diagnostic
// 254 and nothing else; nothing reaches the session or the peer.
//
// The daemon gives every entity 4000 contexts, fixed once it has started,
// and watches at most 1000 descriptors, one for each transport connection:
// associations cannot empty the presentation's pool (the calling daemon
// runs out of descriptors near a thousand of them, a transport failure).
// So the refusal is shown with the session SAP varied off, while
// associations opened before keep working. Once the SAP is on again the
// refused user's next request goes through, and both daemons' counts are
// back.
#include "tests/system/assoc_flow.h"

#include <memory>

namespace {

using namespace assocflow;

constexpr uint32_t OPEN = 3;     // associations open when the refusal comes
constexpr size_t UNIT = 16;      // octets each open association carries
constexpr int SESSAPOF263 = 261; // the session SAP under the user SAP 263

std::string settled(const Daemon& d, const std::string& c0) {
    std::string c = d.counts();
    for (int i = 0; i < 40 && c != c0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c = d.counts();
    }
    return c;
}

// Free connection contexts of the presentation entity.
int64_t freecontexts(const Daemon& d) {
    for (auto& r : d.ask("Show Entity 60 All", 300))
        if (int64_t n = twod::item(r, 0x100); n != INT64_MIN) return n;
    return -1;
}

// A-ASSOCIATE-Req from u to b's first user SAP.
bool request(Remote& u, const Daemon& b) {
    return u.send(0x2100, assparm(called(b), "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                  {{DEFLIST}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}});
}

void associate(Remote& u, const Daemon& b) {
    Prim p;
    ASSERT_TRUE(request(u, b));
    ASSERT_TRUE(u.expect(p, 0x1201)) << std::hex << p.h.evnt;
}

void release(Remote& u) {
    Prim p;
    ASSERT_TRUE(u.send(0x2205, std::string(1, char(255))));
    EXPECT_TRUE(u.expect(p, 0x1806)) << std::hex << p.h.evnt;
}

TEST(AssocPool, ConnectRefusedLocallyWith254AndServedAgainAfter) {
    Daemon a, b;
    a.start("a", "SesPa");
    if (HasFatalFailure()) return;
    b.start("b", "SesPb");
    if (HasFatalFailure()) return;
    // The responder is gone by the end, the initiators still registered
    // (each a process of its own on a's pool, one association each).
    const std::string b0 = b.counts();
    Responder r;
    ASSERT_TRUE(r.start(b, int(OPEN) + 1, UNIT));
    // Each user's process holds the pipes of those made before it, so they
    // go in the reverse order: an array's.
    std::unique_ptr<Remote> us[OPEN + 1];
    for (uint32_t v = 0; v <= OPEN; ++v) {
        us[v] = std::make_unique<Remote>(a.root, a.dir, "u" + std::to_string(v), 0x71 + v, USAP, 0);
        ASSERT_NE(us[v]->reg, 0u);
    }
    const std::string a0 = a.counts();
    const int64_t cx0 = freecontexts(a);
    ASSERT_GT(cx0, 0);

    for (uint32_t v = 0; v < OPEN; ++v) {
        associate(*us[v], b);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(freecontexts(a), cx0 - int64_t(OPEN));

    // The session SAP refuses new connections; what the daemon holds with
    // the open associations is taken as it stands.
    a.ask("Vary Sap " + std::to_string(SESSAPOF263) + " Off");
    const std::string held = a.counts();
    Remote& late = *us[OPEN];
    ASSERT_TRUE(request(late, b));
    Prim x;
    ASSERT_TRUE(late.expect(x, 0x1804)) << std::hex << x.h.evnt;
    EXPECT_EQ(x.h.id1, late.word);
    // The refusal's block: no service octet or reason, an empty responding
    // selector, no lists, default-context result 0, no provider reason, no
    // ACSE items; result 2, source 1, diagnostic 254; no invocation
    // identifiers. No buffers come with it.
    ASSERT_EQ(x.parm.size(), sizeof(prefblk));
    for (size_t k : {offsetof(prefblk, srv), offsetof(prefblk, reason), offsetof(prefblk, capa),
                     offsetof(prefblk, bf1), offsetof(prefblk, dctxres),
                     offsetof(prefblk, provreas), offsetof(prefblk, bf2)})
        EXPECT_EQ(x.at(k), 0) << k;
    EXPECT_EQ(x.at(offsetof(prefblk, acsres)), 2);
    EXPECT_EQ(x.at(offsetof(prefblk, acssrc)), 1);
    EXPECT_EQ(x.at(offsetof(prefblk, acsdiag)), 254);
    EXPECT_EQ(x.word(offsetof(prefblk, apid)), -1);
    EXPECT_EQ(x.word(offsetof(prefblk, aeid)), -1);
    EXPECT_TRUE(x.c1.empty() && x.c2.empty());
    // No context kept, no session or transport connection begun, nothing
    // left in use.
    EXPECT_EQ(settled(a, held), held);
    EXPECT_EQ(freecontexts(a), cx0 - int64_t(OPEN));

    // The open associations go on carrying data and answers: a unit of
    // octets each, named by its association, answered with one octet.
    for (uint32_t v = 0; v < OPEN; ++v) {
        std::string d;
        for (uint64_t k = 0; k < UNIT; ++k)
            d += octet(v, k);
        ASSERT_TRUE(us[v]->send(0x2202, NOPARM, {}, {{d, OCTETS, FTAMCTX}}));
        Prim k;
        ASSERT_TRUE(us[v]->expect(k, 0x1202)) << v << std::hex << " " << k.h.evnt;
        EXPECT_EQ(octets(k.c2), "k");
        ASSERT_TRUE(us[v]->send(0x2218, NOPARM));
    }
    for (uint32_t v = 0; v < OPEN; ++v)
        release(*us[v]);

    // With the SAP on again the refused user's next request goes through.
    a.ask("Vary Sap " + std::to_string(SESSAPOF263) + " On");
    associate(late, b);
    if (HasFatalFailure()) return;
    release(late);

    // The refused request never reached the called daemon.
    Seen s = r.stop();
    EXPECT_EQ(s.assocs, OPEN + 1);
    EXPECT_EQ(s.released, OPEN + 1);
    EXPECT_EQ(s.aborted + s.bad + s.sendfail + s.breaks, 0u);
    EXPECT_EQ(s.octets, OPEN * UNIT);
    EXPECT_EQ(settled(a, a0), a0);
    EXPECT_EQ(settled(b, b0), b0);
}

} // namespace
