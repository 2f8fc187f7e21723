// Many associations at once through one pair of real stack daemons: every
// association opened before any data moves, each then carrying 1 MiB of
// P-DATA in units the other user answers, and released; every octet
// arrives where it belongs, every association ends released, and both
// daemons' pool, interaction-block, context and descriptor counts are back
// where they started.
#include "tests/system/assoc_flow.h"

namespace {

using namespace assocflow;

constexpr uint32_t ASSOCS = 200;
constexpr uint64_t TOTAL = 1 << 20;
constexpr size_t UNIT = 16 * 1024;
constexpr uint32_t WINDOW = 16;

std::string counts(const Daemon& d) {
    return d.counts();
}

std::string settled(const Daemon& d, const std::string& c0) {
    std::string c = counts(d);
    for (int i = 0; i < 50 && c != c0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c = counts(d);
    }
    return c;
}

// The table-driven pattern is the per-octet one, and a single wrong octet
// anywhere in a stretch is seen.
TEST(AssocLoad, PatternStretchesAreThePerOctetPattern) {
    for (uint64_t at : {uint64_t(0), uint64_t(2), PERIOD - 100, 3 * PERIOD + 5}) {
        std::string d(STRETCH + 300, '\0');
        fill(d.data(), 7, at, d.size());
        for (size_t k = 0; k < d.size(); ++k)
            ASSERT_EQ(d[k], octet(7, at + k)) << at << " " << k;
        EXPECT_TRUE(matches(d.data(), 7, at, d.size()));
        EXPECT_FALSE(matches(d.data(), 8, at, d.size()));
        for (size_t k : {size_t(0), size_t(3), size_t(4), STRETCH - 1, STRETCH, d.size() - 1}) {
            d[k] ^= 0x10;
            EXPECT_FALSE(matches(d.data(), 7, at, d.size())) << at << " " << k;
            d[k] ^= 0x10;
        }
    }
}

TEST(AssocLoad, TwoHundredAssociationsOfOneMebibyteEach) {
    Daemon a, b;
    // A shared pool that holds a unit of every association in flight.
    a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
    a.start("a", "SesLa");
    if (HasFatalFailure()) return;
    b.start("b", "SesLb");
    if (HasFatalFailure()) return;
    // The responder is gone by the end, the initiator still registered.
    const std::string b0 = counts(b);
    Responder r;
    ASSERT_TRUE(r.start(b, int(ASSOCS), UNIT));
    ASSERT_TRUE(attach(a));
    Initiator in(a, 0);
    ASSERT_NE(in.u.reg, 0u);
    const std::string a0 = counts(a);

    // Every association up before any data. The accepting transport keeps
    // 20 connection indications waiting at most and refuses those past
    // them, so no more requests than that are outstanding at a time.
    Prim p;
    uint32_t up = 0, refused = 0, asked = 0;
    while (up + refused < ASSOCS) {
        while (asked < ASSOCS && asked - up - refused < WINDOW)
            ASSERT_TRUE(in.request(b, ++asked)) << asked;
        if (!in.u.next(p, 20000)) break;
        if (p.h.evnt == 0x1201 && p.h.id1 >= 1 && p.h.id1 <= ASSOCS && !in.cxof.count(p.h.id1)) {
            in.cxof[p.h.id1] = p.h.id2;
            ++up;
        } else {
            ++refused;
            ADD_FAILURE() << "association " << p.h.id1 << ": " << std::hex << p.h.evnt << " "
                          << int(p.at(0)) << " " << int(p.at(1));
        }
    }
    ASSERT_EQ(up, ASSOCS) << a.text() << b.text();

    // Then the data of all of them at once, a unit each in flight.
    std::map<uint32_t, uint64_t> sent;
    for (uint32_t w = 1; w <= ASSOCS; ++w) {
        ASSERT_TRUE(in.unit(w, w, 0, UNIT, 4096)) << w;
        sent[w] = UNIT;
    }
    uint32_t released = 0, other = 0;
    while (released + other < ASSOCS && in.u.next(p, 20000)) {
        uint32_t w = p.h.id1;
        if (p.h.evnt == 0x1202 && sent.count(w)) {
            ASSERT_TRUE(in.send(w, 0x2218, NOPARM));
            if (sent[w] < TOTAL) {
                ASSERT_TRUE(in.unit(w, w, sent[w], UNIT, 4096)) << w;
                sent[w] += UNIT;
            } else {
                ASSERT_TRUE(in.send(w, 0x2205, std::string(1, char(255))));
            }
        } else if (p.h.evnt == 0x1806 && sent.count(w)) {
            ++released;
            sent.erase(w);
        } else {
            ++other;
            ADD_FAILURE() << "association " << w << ": " << std::hex << p.h.evnt;
        }
    }
    EXPECT_EQ(released, ASSOCS);
    Seen s = r.stop();
    EXPECT_EQ(s.assocs, ASSOCS);
    EXPECT_EQ(s.released, ASSOCS);
    EXPECT_EQ(s.aborted, 0u);
    EXPECT_EQ(s.bad, 0u);
    EXPECT_EQ(s.sendfail, 0u);
    EXPECT_EQ(s.breaks, 0u);
    EXPECT_EQ(in.u.breaks, 0u);
    EXPECT_EQ(s.octets, ASSOCS * TOTAL);
    EXPECT_EQ(s.least, TOTAL);
    EXPECT_EQ(s.most, TOTAL);
    EXPECT_EQ(settled(a, a0), a0);
    EXPECT_EQ(settled(b, b0), b0);
}

} // namespace
