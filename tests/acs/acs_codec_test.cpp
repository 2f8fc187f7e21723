// The ACSE tables and coders: sizes and cited nodes, every APDU and EXTERNAL
// encoded and decoded back, the permissive AARQ and its DEFAULT, the bit
// string limit, and every decoder on every prefix and corrupted octet.
#include "acs/acscod.h"
#include "acs/acstab.h"
#include "tests/acs/acs_fixture.h"

#include <cstring>

namespace {

using namespace acstest;
using dectest::unhex;

const std::uint8_t V1[] = {0x80};

class AcsCodec : public dectest::Dec {};

TEST(AcsTable, RowsEndsAndDefaults) {
    EXPECT_EQ(ACS_ROWS, 93);
    EXPECT_EQ(acscsm[0].csmson, ASN_MODE_FLAT);
    EXPECT_EQ(acsdsm[0].dsmson, std::uint32_t(ASN_MODE_POINTER));
    EXPECT_EQ(acsdsm[0].dsmdflt, acsdef);
    EXPECT_EQ(acsdsm[ACN_END].dsmtype, ASN_END);
    EXPECT_EQ(acscsm[ACN_END].csmtype, ASN_END);
    EXPECT_EQ(acsdsm[ACN_SPARE].dsmtype, ASN_INTEGER);
    const std::uint8_t v1[] = {0x80, 0x02, 0x07, 0x80};
    EXPECT_EQ(acsdsm[37].dsmdflt, acsdef);
    EXPECT_EQ(acsdsm[59].dsmdflt, acsdef + 4);
    EXPECT_EQ(std::memcmp(acsdef, v1, 4), 0);
    EXPECT_EQ(std::memcmp(acsdef + 4, v1, 4), 0);
    int withdefault = 0;
    for (int r = 1; r < ACS_ROWS; ++r) {
        withdefault += acsdsm[r].dsmdflt != nullptr;
        EXPECT_EQ(acscsm[r].csmtype, acsdsm[r].dsmtype) << r;
        if (acsdsm[r].dsmtype == ASN_BITS) {
            EXPECT_EQ(acsdsm[r].dsmbound, 2u) << r;
        }
    }
    EXPECT_EQ(withdefault, 2);
    struct {
        int row;
        std::uint8_t type;
        int id;
        std::vector<int> kids;
    } nodes[] = {
        {9, ASN_CHOICE, 0, {6, 8}},
        {22, ASN_CHOICE, 0, {19, 20, 21}},
        {23, ASN_SEQ, 0x08, {13, 14, 17, 22}},
        {25, ASN_SEQ, 0x08, {13, 14, 17, 22}},
        {26, ASN_SEQOF, 0x10, {25}},
        {30, ASN_SEQ, 0x44, {27, 28, 29}},
        {33, ASN_SEQ, 0x43, {31, 32}},
        {36, ASN_SEQ, 0x42, {34, 35}},
        {58, ASN_SEQ, 0x41, {37, 39, 41, 43, 45, 47, 49, 51, 52, 53, 55, 56, 57}},
        {84, ASN_SEQ_PERM, 0x40, {59, 61, 63, 65, 67, 69, 71, 73, 75, 77, 78, 79, 81, 82, 83}},
        {90, ASN_CHOICE, 0, {85, 86, 87, 88, 89}},
    };
    for (const auto& n : nodes) {
        EXPECT_EQ(acsdsm[n.row].dsmtype, n.type) << n.row;
        if (n.id) {
            EXPECT_EQ(acsdsm[n.row].dsmhead[0], n.id) << n.row;
        }
        std::vector<int> fwd;
        for (std::uint32_t k = acsdsm[n.row].dsmson; k; k = acsdsm[k].dsmnext)
            fwd.push_back(int(k));
        EXPECT_EQ(fwd, n.kids) << n.row;
        EXPECT_EQ(acscsm[n.row].csmson, n.kids.back()) << n.row;
    }
}

bcb* ext(std::int32_t pcid, const std::string& value) {
    bcb* e = nullptr;
    EXPECT_EQ(CEXTERNAL(NOBUF, {1, pcid}, NOBUF, 1, bufof(value), nullptr, nullptr, &e), 0);
    return e;
}

TEST_F(AcsCodec, AssociateRoundTrip) {
    bcb* out = nullptr;
    const std::uint8_t req[] = {0x80};
    ASSERT_EQ(CAARQ(bits(1, 7, V1), bufof("28 C2 7B 03 01"), {1, bufof("06 02 29 01")},
                    {1, bufof("02 01 05")}, {1, 7}, NOINT, NOBUF, NOBUF, NOINT, {1, 9},
                    bits(1, 7, req), {1, bufof("52 03 00")}, {1, bufof("80 02 41 42")},
                    {1, bufof("49 4D")}, {1, ext(1, "A0 00")}, &out),
              0);
    EXPECT_EQ(hexof(octets(out)), "60 40 80 02 07 80 A1 07 06 05 28 C2 7B 03 01 A2 04 06 02 29 "
                                  "01 A3 03 02 01 05 A4 03 02 01 07 A9 03 02 01 09 8A 02 07 80 8B "
                                  "03 52 03 00 AC 04 80 02 41 42 9D 02 49 4D BE 09 28 07 02 01 01 "
                                  "A0 02 A0 00");
    Slots s;
    ASSERT_EQ(acsdec[0].run(&out, s), 0);
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(s.u[1], 7);
    EXPECT_EQ(take(&s.b[3]), "28 C2 7B 03 01");
    EXPECT_EQ(s.i[4], 1);
    EXPECT_EQ(take(&s.b[5]), "06 02 29 01");
    EXPECT_EQ(take(&s.b[7]), "02 01 05");
    EXPECT_EQ(s.i[8], 1);
    EXPECT_EQ(s.i[9], 7);
    EXPECT_EQ(s.i[10], 0);
    EXPECT_EQ(s.i[12], 0);
    EXPECT_EQ(s.i[18], 1);
    EXPECT_EQ(s.i[19], 9);
    EXPECT_EQ(s.i[20], 1);
    EXPECT_EQ(s.u[22], 7);
    EXPECT_EQ(take(&s.b[25]), "52 03 00");
    EXPECT_EQ(take(&s.b[27]), "80 02 41 42");
    EXPECT_EQ(take(&s.b[29]), "49 4D");
    EXPECT_EQ(s.i[30], 1);
    EXPECT_EQ(take(&s.b[31]), "28 07 02 01 01 A0 02 A0 00");
}

TEST_F(AcsCodec, ResponseReleaseAbortRoundTrip) {
    bcb* out = nullptr;
    ASSERT_EQ(CAARE(bits(1, 7, V1), bufof("28 C2 7B 03 01"), 1, 2, 0, 2, NOBUF, NOBUF, NOINT,
                    {1, 3}, NOBITS, NOBUF, NOBUF, NOBUF, {1, ext(3, "02 01 00")}, &out),
              0);
    std::string aare = hexof(octets(out));
    Slots s;
    ASSERT_EQ(acsdec[1].run(&out, s), 0) << aare;
    EXPECT_EQ(take(&s.b[3]), "28 C2 7B 03 01");
    EXPECT_EQ(s.i[4], 1);
    EXPECT_EQ(s.i[5], 2);
    EXPECT_EQ(s.i[7], 2);
    EXPECT_EQ(s.i[8], 0);
    EXPECT_EQ(s.i[14], 1);
    EXPECT_EQ(s.i[15], 3);
    EXPECT_EQ(s.i[26], 1);
    EXPECT_EQ(take(&s.b[27]), "28 08 02 01 03 A0 03 02 01 00");
    // The user source carries the user diagnostic.
    ASSERT_EQ(CAARE(NOBITS, bufof("51 01"), 0, 1, 1, 0, NOBUF, NOBUF, NOINT, NOINT, NOBITS, NOBUF,
                    NOBUF, NOBUF, NOBUF, &out),
              0);
    EXPECT_EQ(hexof(octets(out)), "61 12 A1 04 06 02 51 01 A2 03 02 01 00 A3 05 A1 03 02 01 01");
    Slots u;
    ASSERT_EQ(acsdec[1].run(&out, u), 0);
    EXPECT_EQ(u.i[0], 1); // version1 by default
    EXPECT_EQ(u.i[5], 1);
    EXPECT_EQ(u.i[6], 1);
    u.release();

    struct {
        int (*enc)(acsint, acsbuf, bcb**);
        int dec;
        const char* bare;
    } rel[] = {{CRLRQ, 2, "62 03 80 01 00"}, {CRLRE, 3, "63 03 80 01 00"}};
    for (const auto& r : rel) {
        ASSERT_EQ(r.enc({1, 0}, NOBUF, &out), 0);
        EXPECT_EQ(hexof(octets(out)), r.bare);
        osirelb(&out);
        ASSERT_EQ(r.enc(NOINT, {1, ext(1, "05 00")}, &out), 0);
        Slots x;
        ASSERT_EQ(acsdec[r.dec].run(&out, x), 0);
        EXPECT_EQ(x.i[0], 0);
        EXPECT_EQ(x.i[2], 1);
        EXPECT_EQ(take(&x.b[3]), "28 07 02 01 01 A0 02 05 00");
    }
    ASSERT_EQ(CABRT(1, NOINT, NOBUF, &out), 0);
    EXPECT_EQ(take(&out), "64 03 80 01 01");
    ASSERT_EQ(CABRT(0, {1, 2}, {1, ext(1, "05 00")}, &out), 0);
    Slots a;
    ASSERT_EQ(acsdec[4].run(&out, a), 0);
    EXPECT_EQ(a.i[0], 0);
    EXPECT_EQ(a.i[1], 1);
    EXPECT_EQ(a.i[2], 2);
    EXPECT_EQ(a.i[3], 1);
    EXPECT_EQ(take(&a.b[4]), "28 07 02 01 01 A0 02 05 00");
}

TEST_F(AcsCodec, ExternalForms) {
    bcb* out = nullptr;
    ASSERT_EQ(CEXTERNAL({1, bufof("51 01")}, {1, 3}, {1, bufof("41")}, 2, nullptr, bufof("AA"),
                        nullptr, &out),
              0);
    EXPECT_EQ(hexof(octets(out)), "28 0D 06 02 51 01 02 01 03 07 01 41 81 01 AA");
    Slots s;
    ASSERT_EQ(acsdec[5].run(&out, s), 0);
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(take(&s.b[1]), "51 01");
    EXPECT_EQ(s.i[3], 3);
    EXPECT_EQ(take(&s.b[5]), "41");
    EXPECT_EQ(s.i[6], 2);
    EXPECT_EQ(take(&s.b[8]), "AA");
    bcb* arb = bufof("F0");
    privbm(arb, 4);
    ASSERT_EQ(CEXTERNAL(NOBUF, {1, 1}, NOBUF, 3, nullptr, nullptr, arb, &out), 0);
    EXPECT_EQ(hexof(octets(out)), "28 07 02 01 01 82 02 04 F0");
    Slots a;
    ASSERT_EQ(acsdec[5].run(&out, a), 0);
    EXPECT_EQ(a.i[6], 3);
    EXPECT_EQ(privbm(a.b[9], 0xFF), 4);
    a.release();
}

TEST_F(AcsCodec, PermissiveAssociateRequestOnly) {
    // An unknown [20] between called-AE-invocation-identifier and calling-AP-title.
    bcb* in = bufof("60 12 A1 04 06 02 51 01 A5 03 02 01 01 B4 00 A6 03 02 01 05");
    Slots s;
    ASSERT_EQ(acsdec[0].run(&in, s), 0);
    EXPECT_EQ(s.i[0], 1); // version1 from the DEFAULT
    EXPECT_EQ(s.u[1], 7);
    EXPECT_EQ(s.area[2][0], 0x80);
    EXPECT_EQ(s.i[10], 1);
    EXPECT_EQ(s.i[11], 1);
    EXPECT_EQ(s.i[12], 1);
    EXPECT_EQ(take(&s.b[13]), "02 01 05");
    s.release();
    bcb* aare = bufof("61 17 A1 04 06 02 51 01 A2 03 02 01 00 A3 05 A1 03 02 01 00 B4 00");
    Slots r;
    EXPECT_EQ(acsdec[1].run(&aare, r), 1);
    osirelb(&aare);
    // A bit string of two octets is longer than the rows allow.
    bcb* wide = bufof("60 0B A1 04 06 02 51 01 8A 03 00 80 80");
    Slots w;
    EXPECT_EQ(acsdec[0].run(&wide, w), 1);
    EXPECT_EQ(asnerror, asneMAX_IMPL);
    osirelb(&wide);
}

std::vector<std::string> samples() {
    return {
        "61 12 A1 04 06 02 51 01 A2 03 02 01 00 A3 05 A1 03 02 01 01",
        "60 12 A1 04 06 02 51 01 A5 03 02 01 01 B4 00 A6 03 02 01 05",
        "62 0E 80 01 00 BE 09 28 07 02 01 01 A0 02 05 00",
        "63 03 80 01 00",
        "64 11 80 01 00 81 01 02 BE 09 28 07 02 01 01 A0 02 05 00",
        "28 0D 06 02 51 01 02 01 03 07 01 41 81 01 AA",
        "28 07 02 01 01 82 02 04 F0",
    };
}

TEST_F(AcsCodec, HostileInputGivesEverythingBack) {
    hostile(acsdec, samples());
    bcb* in = bufof("63 03 80 01 00");
    Slots s;
    EXPECT_EQ(acsdec[3].run(&in, s), 0);
}

} // namespace
