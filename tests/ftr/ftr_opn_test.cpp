// The diagnostics of a failed group, without and with DR10.
#include "ftr/ftrhnd.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Ent {
    uint32_t code;
    uint8_t result;
    uint8_t dtype;
    int32_t ident;
};

// Rows fill the entries in order, and g{} leaves everything not named at zero, including
// diag.next. Both error flags are set, so each handler gets a group already marked as failed.
grpstat group(std::initializer_list<Ent> es) {
    grpstat g{};
    int i = 0;
    for (const Ent& e : es) {
        g.ent[i].code = e.code;
        g.ent[i].result = e.result;
        g.ent[i].dtype = e.dtype;
        g.ent[i].diag.ident = e.ident;
        // The entry and its diagnostic each hold a dtype, and the tests check them separately.
        g.ent[i].diag.dtype = e.dtype;
        i++;
    }
    g.grperr = g.err = 1;
    return g;
}

constexpr uint32_t SEL = 0x1207, RAT = 0x120f, OPN = 0x1213, DES = 0x1209;

TEST(Group, WithoutDr10TheEntriesBeforeTheFailureSayNoFurtherDetails) {
    // The failure is entry 2, so entries 0 and 1 take over its dtype 2 and get ident 8, while the
    // failing entry keeps 5001.
    grpstat g = group({{SEL, 0, 0, 0}, {RAT, 16, 0, 0}, {OPN, 1, 2, 5001}});
    scrd c{};
    c.grp = &g;
    EXPECT_EQ(ftr_sdia(&c), 0);
    for (int i : {0, 1}) {
        EXPECT_EQ(g.ent[i].dtype, 2) << i;
        EXPECT_EQ(g.ent[i].diag.ident, 8) << i;
        EXPECT_EQ(g.ent[i].diag.dtype, 2) << i;
        EXPECT_EQ(g.ent[i].diag.observer, 5) << i;
        EXPECT_EQ(g.ent[i].diag.source, 1) << i;
        EXPECT_STREQ(g.ent[i].diag.details, "No further details\n") << i;
    }
    // Only the diagnostic is filled in here: the result stays 0, whereas the DR10 handler turns it
    // into 1.
    EXPECT_EQ(g.ent[0].result, 0);
    EXPECT_EQ(g.ent[2].diag.ident, 5001);
    EXPECT_EQ(g.ent[2].code, OPN);
}

TEST(Group, WithoutDr10ATransientFailureAsksForADelay) {
    // With dtype 1 in the failing entry, the diagnostic put in front of it also carries delayp 1
    // and a delay of 5.
    grpstat g = group({{SEL, 0, 0, 0}, {OPN, 1, 1, 3012}, {DES, 16, 0, 0}});
    scrd c{};
    c.grp = &g;
    ftr_sdia(&c);
    EXPECT_EQ(g.ent[0].diag.ident, 8);
    EXPECT_EQ(g.ent[0].diag.dtype, 1);
    EXPECT_EQ(g.ent[0].diag.delayp, 1);
    EXPECT_EQ(g.ent[0].diag.delay, 5);
    // What follows the failure keeps its own.
    EXPECT_EQ(g.ent[2].diag.ident, 0);
    EXPECT_EQ(g.ent[2].dtype, 0);
}

TEST(Group, Dr10ChainsTheFailuresBehindTheFirstAnswer) {
    grpstat g = group({{SEL, 0, 0, 0}, {RAT, 16, 0, 0}, {OPN, 1, 2, 5001}});
    scrd c{};
    c.grp = &g;
    EXPECT_EQ(ftr_sdia_DR10(&c), 0);
    EXPECT_EQ(g.ent[0].code, SEL);
    EXPECT_EQ(g.ent[0].result, 1);
    EXPECT_EQ(g.ent[0].dtype, 2);
    EXPECT_EQ(g.ent[0].diag.ident, 8);
    // This must be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(g.ent[0].diag.next, nullptr);
    EXPECT_EQ(g.ent[0].diag.next->ident, 5001);
    EXPECT_EQ(g.ent[0].diag.next->next, nullptr);
    for (int i : {1, 2}) {
        EXPECT_EQ(g.ent[i].code, 0u) << i;
        EXPECT_EQ(g.ent[i].result, 0) << i;
        EXPECT_EQ(g.ent[i].dtype, 0) << i;
    }
}

TEST(Group, Dr10KeepsTheFirstDiagnosticAndChainsEveryLaterOne) {
    // The first DES has result 16 and is passed over, so SEL at index 1 collects the chain 3012,
    // 5001, 6006. Its dtype rises from 1 to 2. The last DES is chained too, although its result is
    // 16.
    grpstat g = group({{DES, 16, 0, 0}, {SEL, 1, 1, 3012}, {OPN, 1, 2, 5001}, {DES, 16, 2, 6006}});
    scrd c{};
    c.grp = &g;
    EXPECT_EQ(ftr_sdia_DR10(&c), 0);
    EXPECT_EQ(g.ent[0].code, DES);
    EXPECT_EQ(g.ent[1].code, SEL);
    EXPECT_EQ(g.ent[1].dtype, 2);
    EXPECT_EQ(g.ent[1].result, 1);
    // The found entry's own diagnostic stays in front.
    EXPECT_EQ(g.ent[1].diag.ident, 3012);
    const ftdiagrec* d = g.ent[1].diag.next;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ident, 5001);
    ASSERT_NE(d->next, nullptr);
    EXPECT_EQ(d->next->ident, 6006);
    EXPECT_EQ(d->next->next, nullptr);
    // Entries whose diagnostics moved into the chain lose their code, so only entries 0 and 1
    // remain.
    EXPECT_EQ(g.ent[2].code, 0u);
    EXPECT_EQ(g.ent[3].code, 0u);
}

TEST(Group, Dr10WithoutAnActionResultChangesNothing) {
    // Both results are 16, so no entry can carry the answer, even though the first has diagnostic
    // 4005. The handler returns -1.
    grpstat g = group({{DES, 16, 2, 4005}, {RAT, 16, 0, 0}});
    grpstat before = g;
    scrd c{};
    c.grp = &g;
    EXPECT_EQ(ftr_sdia_DR10(&c), -1);
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
}

} // namespace
