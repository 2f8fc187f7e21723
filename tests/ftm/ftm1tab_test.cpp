// The FTAM-regime tables: sizes, end rows and the rows the encoders,
// decoders and exits name, the same nodes in both directions.
#include "tests/ftm/ftmfix.h"

namespace {

using namespace ftmtest;

TEST_F(Codec, TablesHaveTheirSizesAndEndRows) {
    EXPECT_EQ(ft1_csm.size(), 89u);
    EXPECT_EQ(ft1dsm.size(), 89u);
    EXPECT_EQ(ft1_csm[88].csmtype, ASN_END);
    EXPECT_EQ(ft1dsm[88].dsmtype, ASN_END);
    EXPECT_EQ(ft1_csm[0].csmson, ASN_MODE_COUNTED);
    EXPECT_EQ(ft1dsm[0].dsmson, 0u);
    EXPECT_EQ(ft1dsm[0].dsmoff, 8);
    EXPECT_EQ(ftecsm.size(), 15u);
    EXPECT_EQ(ftecsm[0].csmson, ASN_MODE_FLAT);
    EXPECT_EQ(ftecsm[14].csmtype, ASN_END);
    EXPECT_EQ(sizeof ft1_def, 46u);
}

// Components in ASN.1 order; the encode row names the last, each component
// links back to the one before; the decode row names the first and each
// component the next.
void components(int top, std::vector<int> kids, std::uint8_t cls, int tag) {
    SCOPED_TRACE(top);
    EXPECT_EQ(ft1_csm[top].csmclass, cls);
    EXPECT_EQ(ft1_csm[top].csmtag, tag);
    EXPECT_EQ(ft1_csm[top].csmson, kids.back());
    EXPECT_EQ(ft1dsm[top].dsmson, std::uint32_t(kids.front()));
    for (std::size_t i = 0; i < kids.size(); ++i) {
        EXPECT_EQ(ft1_csm[kids[i]].csmlink, i ? kids[i - 1] : 0) << kids[i];
        EXPECT_EQ(ft1dsm[kids[i]].dsmnext, i + 1 < kids.size() ? std::uint32_t(kids[i + 1]) : 0u)
            << kids[i];
    }
}

TEST_F(Codec, PduNodesAndTheirComponents) {
    components(55, {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}, ASN_CONTEXT, 0);
    components(69, {56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68}, ASN_CONTEXT, 1);
    components(71, {70}, ASN_CONTEXT, 2);
    components(74, {72, 73}, ASN_CONTEXT, 3);
    components(77, {75, 76}, ASN_CONTEXT, 4);
    components(80, {78, 79}, ASN_CONTEXT, 5);
    components(87, {81, 82, 83, 84, 85, 86}, ASN_UNTAGGED, 0);
    components(27, {18, 19, 21, 26}, ASN_UNIVERSAL, 8);
    components(28, {18, 19, 21, 26}, ASN_APPLICATION, 20);
    components(26, {23, 24, 25}, ASN_UNTAGGED, 0);
    components(16, {14, 15}, ASN_UNTAGGED, 0);
    components(40, {37, 38}, ASN_UNTAGGED, 0);
    // The copies in the PDU CHOICE are their PDUs.
    for (int i = 0; i < 6; ++i) {
        int pdu = std::vector<int>{55, 69, 71, 74, 77, 80}[std::size_t(i)];
        EXPECT_EQ(ft1_csm[81 + i].csmson, ft1_csm[pdu].csmson);
        EXPECT_EQ(ft1_csm[81 + i].csmtag, ft1_csm[pdu].csmtag);
    }
}

struct cited {
    int row;
    std::uint8_t type, dtype; // encode and decode type after entity start
    std::uint8_t head;        // first identifier octet; 0 untagged
    int son, exit;
};

TEST_F(Codec, CitedRowsAfterEntityStart) {
    const cited rows[] = {
        {7, ASN_SEQ, ASN_ANY, 0x10, 5, 102},
        {6, ASN_SEQ, ASN_SEQ, 0x10, 5, 102},
        {8, ASN_SEQOF, ASN_SEQOF, 0x49, 7, 0},
        {11, ASN_SEQ, ASN_ANY, 0x10, 9, 103},
        {10, ASN_SEQ, ASN_SEQ, 0x10, 9, 103},
        {12, ASN_SEQOF, ASN_SEQOF, 0x4D, 11, 0},
        {14, ASN_OCTETS_BUF, ASN_OCTETS_BUF, 0x19, 0, 0},
        {15, ASN_OCTETS_BUF, ASN_OCTETS_BUF, 0x04, 0, 0},
        {17, ASN_EXPLICIT, ASN_EXPLICIT, 0x51, 16, 0},
        {37, ASN_OID_BUF, ASN_OID_BUF, 0x4E, 0, 0},
        {38, ASN_OID_BUF, ASN_OID_BUF, 0x40, 0, 0},
        {39, ASN_CHOICE, ASN_CHOICE, 0, 38, 101},
        {40, ASN_CHOICE, ASN_CHOICE, 0, 38, 101},
        {41, ASN_SEQOF, ASN_SEQOF, 0x87, 40, 0},
        {50, ASN_SEQOF, ASN_SEQOF, 0x87, 40, 0},
        {53, ASN_EXPLICIT, ASN_EXPLICIT, 0x51, 16, 0},
        {55, ASN_SEQ, ASN_SEQ_PERM, 0x80, 54, 0},
        {81, ASN_SEQ, ASN_SEQ_PERM, 0x80, 54, 0},
        {69, ASN_SEQ, ASN_SEQ, 0x81, 68, 0},
        {82, ASN_SEQ, ASN_SEQ, 0x81, 68, 0},
        {66, ASN_SEQOF, ASN_SEQOF, 0x87, 40, 0},
        {67, ASN_SEQOF, ASN_SEQOF, 0x4D, 11, 0},
        {73, ASN_SEQOF, ASN_SEQOF, 0x49, 7, 0},
        {76, ASN_SEQOF, ASN_SEQOF, 0x4D, 11, 0},
        {79, ASN_SEQOF, ASN_SEQOF, 0x4D, 11, 0},
    };
    for (const cited& c : rows) {
        SCOPED_TRACE(c.row);
        // The element rows take ready elements once an encoder used them.
        if (c.row == 7 || c.row == 11) {
            EXPECT_TRUE(ft1_csm[c.row].csmtype == c.type || ft1_csm[c.row].csmtype == ASN_ANY);
        } else {
            EXPECT_EQ(ft1_csm[c.row].csmtype, c.type);
        }
        EXPECT_EQ(ft1dsm[c.row].dsmtype, c.dtype);
        EXPECT_EQ(ft1dsm[c.row].dsmhlen, c.head ? 1 : 0);
        if (c.head) {
            EXPECT_EQ(ft1dsm[c.row].dsmhead[0], c.head);
        }
        EXPECT_EQ(ft1_csm[c.row].csmson, c.son);
        EXPECT_EQ(ft1dsm[c.row].dsmexit, c.exit);
    }
    EXPECT_EQ(ft1dsm[7].dsmsize, 8u);
    EXPECT_EQ(ft1dsm[11].dsmsize, 8u);
    EXPECT_EQ(ft1dsm[40].dsmsize, 16u);
}

TEST_F(Codec, DefaultsAreTheStandardsValues) {
    EXPECT_EQ(hex(std::vector<std::uint8_t>(ft1_def, ft1_def + 46)),
              "80 02 07 80 82 01 00 83 02 05 20 85 01 00 88 01 01 55 01 00 45 01 00 80 02 07 80 "
              "82 01 00 83 02 05 20 85 01 00 88 01 01 45 01 00 45 01 00");
    const std::pair<int, int> at[] = {{42, 0},  {44, 4},  {45, 7},  {47, 11}, {54, 14},
                                      {56, 17}, {57, 20}, {58, 23}, {60, 27}, {61, 30},
                                      {63, 34}, {68, 37}, {75, 40}, {78, 43}};
    for (auto [row, o] : at) {
        EXPECT_EQ(ft1dsm[row].dsmdflt, ft1_def + o) << row;
        EXPECT_EQ(ft1dsm[row].dsmopt, 1) << row;
    }
}

TEST_F(Codec, EntityStartRaisesTheDecodeSize) {
    EXPECT_GE(ftam->lecbdecz, ftlft1());
    EXPECT_TRUE(ftmroom(ftlft1()));
    EXPECT_GE(ftlft1(), std::int32_t(sizeof(ftinsrec)) + ftldis());
}

} // namespace
