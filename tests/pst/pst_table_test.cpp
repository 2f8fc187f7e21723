// The presentation node tables: sizes, end rows, the DEFAULT area, and the
// nodes the coders name, with both directions describing the same nodes.
#include "pst/psttab.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PstTable, RowsEndAndHeader) {
    EXPECT_EQ(pstcsm[0].csmson, ASN_MODE_FLAT);
    EXPECT_EQ(pstdsm[0].dsmson, std::uint32_t(ASN_MODE_POINTER));
    EXPECT_EQ(pstdsm[0].dsmdflt, pstprib);
    EXPECT_EQ(pstcsm[PSN_END].csmtype, ASN_END);
    EXPECT_EQ(pstdsm[PSN_END].dsmtype, ASN_END);
    EXPECT_EQ(pstcsm[PSN_SPARE].csmtype, ASN_INTEGER);
    EXPECT_EQ(PST_ROWS, 111);
    for (int r = 1; r < PST_ROWS; ++r) {
        EXPECT_EQ(pstcsm[r].csmtype, pstdsm[r].dsmtype) << r;
        EXPECT_NE(pstcsm[r].csmtype, 0) << r; // no BOOLEAN in the module: every row filled
    }
}

TEST(PstTable, DefaultArea) {
    const std::uint8_t want[PST_PRIBLEN] = {0x80, 0x02, 0x07, 0x80, 0xa1, 0x00, 0x80, 0x02, 0x07,
                                            0x80, 0x83, 0x00, 0x88, 0x01, 0x00, 0xa2, 0x00, 0xa1,
                                            0x00, 0x80, 0x02, 0x07, 0x80, 0x81, 0x00, 0x82, 0x00,
                                            0xa4, 0x00, 0x88, 0x01, 0x00, 0xa2, 0x00};
    EXPECT_EQ(std::memcmp(pstprib, want, PST_PRIBLEN), 0);
    struct {
        int row;
        const char* enc;
        int n;
    } d[] = {{70, "\x80\x02\x07\x80", 4}, {80, "\x80\x02\x07\x80", 4}, {92, "\x80\x02\x07\x80", 4},
             {79, "\xa1\x00", 2},         {91, "\xa1\x00", 2},         {81, "\x83\x00", 2},
             {93, "\x81\x00", 2},         {94, "\x82\x00", 2},         {95, "\xa4\x00", 2},
             {83, "\x88\x01\x00", 3},     {97, "\x88\x01\x00", 3},     {86, "\xa2\x00", 2},
             {100, "\xa2\x00", 2}};
    int withdefault = 0;
    for (int r = 1; r < PST_ROWS; ++r)
        withdefault += pstdsm[r].dsmdflt != nullptr;
    EXPECT_EQ(withdefault, 13);
    for (const auto& e : d) {
        ASSERT_NE(pstdsm[e.row].dsmdflt, nullptr) << e.row;
        EXPECT_EQ(std::memcmp(pstdsm[e.row].dsmdflt, e.enc, std::size_t(e.n)), 0) << e.row;
        EXPECT_NE(pstdsm[e.row].dsmopt, 0) << e.row;
    }
    EXPECT_EQ(pstdsm[71].dsmdflt, nullptr); // the CPR's responding selector has none
}

// Node, type, identifier (0 untagged), components in order.
struct node {
    int row;
    std::uint8_t type;
    int id;
    std::vector<int> kids;
};

TEST(PstTable, CitedNodes) {
    const node nodes[] = {
        {9, ASN_INTEGER, 0x80, {}},
        {19, ASN_SEQ, 0x10, {17, 18}},
        {22, ASN_SEQ, 0x10, {20, 21}},
        {27, ASN_SEQ, 0x10, {23, 24, 26}},
        {34, ASN_CHOICE, 0, {31, 32, 33}},
        {35, ASN_SEQ, 0x10, {28, 29, 34}},
        {39, ASN_SEQ, 0x10, {36, 37, 38}},
        {42, ASN_SEQ, 0x10, {40, 41}},
        {43, ASN_SEQ, 0x10, {20, 21}},
        {44, ASN_SEQOF, 0x10, {43}},
        {45, ASN_SEQ, 0x10, {23, 24, 26}},
        {46, ASN_SEQOF, 0x10, {45}},
        {47, ASN_OCTETS_BUF, 0x40, {}},
        {48, ASN_SEQ, 0x10, {28, 29, 34}},
        {49, ASN_SEQOF, 0x41, {48}},
        {50, ASN_CHOICE, 0, {47, 49}},
        {51, ASN_SEQ, 0x10, {36, 37, 38}},
        {52, ASN_SEQOF, 0x10, {51}},
        {55, ASN_SEQ, 0x10, {53, 54}},
        {58, ASN_SEQ, 0x10, {56, 57}},
        {62, ASN_SEQ, 0x81, {59, 60, 61}},
        {66, ASN_SEQ, 0x80, {63, 64, 65}},
        {69, ASN_SEQ, 0x80, {67, 68}},
        {76, ASN_SEQ_PERM, 0x10, {70, 71, 72, 73, 74, 75}},
        {86, ASN_SEQ, 0x82, {80, 81, 82, 83, 84, 85}},
        {87, ASN_SET, 0x11, {77, 79, 86}},
        {96, ASN_SEQ, 0x86, {40, 41}},
        {100, ASN_SEQ, 0x82, {92, 93, 94, 95, 96, 97, 98, 99}},
        {101, ASN_SET, 0x11, {89, 91, 100}},
        {104, ASN_CHOICE, 0, {102, 103}},
        {106, ASN_SETOF, 0x11, {105}},
        {107, ASN_SEQ_PERM, 0x10, {70, 71, 72, 73, 74, 75}},
        {108, ASN_CHOICE, 0, {106, 107}},
    };
    for (const node& n : nodes) {
        const dsm& d = pstdsm[n.row];
        const csm& c = pstcsm[n.row];
        EXPECT_EQ(d.dsmtype, n.type) << n.row;
        if (n.id) {
            ASSERT_EQ(d.dsmhlen, 1) << n.row;
            EXPECT_EQ(d.dsmhead[0], n.id) << n.row;
            EXPECT_EQ(c.csmclass | c.csmtag, n.id) << n.row;
        } else {
            EXPECT_EQ(d.dsmhlen, 0) << n.row;
            EXPECT_EQ(c.csmclass, ASN_UNTAGGED) << n.row;
        }
        // Decode rows run first to last, encode rows last to first.
        std::vector<int> fwd, back;
        for (std::uint32_t k = d.dsmson; k; k = pstdsm[k].dsmnext)
            fwd.push_back(int(k));
        for (int k = c.csmson; k; k = pstcsm[k].csmlink)
            back.insert(back.begin(), k);
        EXPECT_EQ(fwd, n.kids) << n.row;
        if (n.type != ASN_CHOICE && n.type != ASN_SEQOF && n.type != ASN_SETOF)
            EXPECT_EQ(back, n.kids) << n.row;
        else
            EXPECT_EQ(c.csmson, n.kids.back()) << n.row;
    }
}

TEST(PstTable, Capacities) {
    for (int r : {21, 24, 25, 28, 37, 40, 41})
        EXPECT_EQ(pstdsm[r].dsmbound, 31u) << r; // 30 octets of an identifier
    for (int r : {71, 81, 93, 94})
        EXPECT_EQ(pstdsm[r].dsmbound, 17u) << r; // 16-octet selectors
    for (int r : {70, 80, 92, 83, 97})
        EXPECT_EQ(pstdsm[r].dsmbound, 2u) << r;
    for (int r : {84, 98})
        EXPECT_EQ(pstdsm[r].dsmbound, 3u) << r;
}

} // namespace

namespace {

// The User-data components that the decoders deliver whole, and the rows
// the encoders turn into ready elements for a call.
TEST(PstTable, UserDataAndPatchedRows) {
    for (int r : {54, 57, 61, 65, 68, 75, 85, 99}) {
        EXPECT_EQ(pstdsm[r].dsmtype, ASN_CHOICE) << r;
        EXPECT_NE(pstdsm[r].dsmopt, 0) << r;
        EXPECT_EQ(pstdsm[r].dsmson, 47u) << r;
        EXPECT_EQ(pstdsm[47].dsmnext, 49u);
        EXPECT_EQ(pstdsm[r].dsmdisp, ASN_DECODE) << r; // raw only during a call
    }
    for (int r : {78, 90, 105, 30})
        EXPECT_EQ(pstcsm[r].csmtype, ASN_ANY) << r;
    for (int r : {13, 15, 25, 43, 45, 48, 51})
        EXPECT_NE(pstcsm[r].csmtype, ASN_ANY) << r; // put back after every call
}

} // namespace
