// The daemons' pools: sized once, a first buffer of 300 octets over three
// data elements of 128, no entity to defer an allocation.
#include "ugn/ugnbuf.h"

#include "gen/osibuf.h"

#include <gtest/gtest.h>

namespace {

TEST(DaemonPools, SizedOnceWithTheirDefaults) {
    ASSERT_EQ(ugn_ubfinit(nullptr), 1);
    EXPECT_EQ(GCBM.alce, UGNBUFQ);
    EXPECT_EQ(GCBM.alde, UGNFRGQ);
    EXPECT_EQ(GCBM.lowdethresh, 10);
    EXPECT_EQ(GCBM.highdethresh, 20);
    EXPECT_EQ(GCBM.lowcethresh, 5);
    EXPECT_EQ(GCBM.highcethresh, 10);
    ubfiblk other{};
    other.sizes[0] = 7;
    other.sizes[2] = 512;
    EXPECT_EQ(ugn_ubfinit(&other), 1);
    EXPECT_EQ(GCBM.alce, UGNBUFQ);
    EXPECT_EQ(GCBM.sizede, UGNDESZ);

    bcb* b = nullptr;
    ASSERT_EQ(nosigetb(&b, 300, 0), 0);
    int n = 0;
    fcb* last = nullptr;
    for (fcb* f = b->buffirst; f; f = f->bufdnxt, ++n)
        last = f;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(last->bufdulg, 44);
    osirelb(&b);

    // Far beyond the first chunks: the pools grow, nothing is refused.
    std::vector<bcb*> many(200, nullptr);
    for (auto& m : many)
        ASSERT_EQ(nosigetb(&m, 1000, 0), 0);
    for (auto& m : many)
        osirelb(&m);
    NS_default(WBCB | WFCB);
    EXPECT_EQ(GCBM.warning & (WBCB | WFCB), 0);
}

} // namespace
