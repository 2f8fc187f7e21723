// The file-selection PDUs: the octets the encoders give, every PDU back
// through its decoder, the internal forms, and what the decoders refuse.
#include "tests/ftm/selfix.h"

namespace {

using namespace ftmtest;

bool has(const std::vector<std::uint8_t>& v, const std::string& part) {
    return (" " + hex(v) + " ").find(" " + part + " ") != std::string::npos;
}

TEST_F(Sel, GroupFiveTableHasItsSizeAndEndRow) {
    EXPECT_EQ(ft5_csm.size(), 122u);
    EXPECT_EQ(ft5dsm.size(), 122u);
    EXPECT_EQ(ft5_csm[121].csmtype, ASN_END);
    for (int row : {54, 63, 75, 85, 99, 102, 105})
        EXPECT_EQ(ft5dsm[row].dsmtype, ASN_ANY) << row;
    EXPECT_EQ(ft5dsm[56].dsmexit, 509);
    EXPECT_GE(ftam->lecbdecz, ftlft5());
}

TEST_F(Sel, PdusHaveTheirOctets) {
    bcb* out = nullptr;
    const std::uint8_t names[3] = {0x80, 0, 0};
    ASSERT_EQ(ftbraq(&out, names), 0);
    EXPECT_EQ(hex(take(out)), "AE 06 80 04 06 80 00 00");
    ASSERT_EQ(ftbdlq(&out, 0), 0);
    EXPECT_EQ(hex(take(out)), "AC 00");
    assoc.atg = FTAG_STORAGE;
    bcb* param = bufof("FF FF C0");
    ASSERT_EQ(ftbanp(&out, &param), 0);
    EXPECT_EQ(param, nullptr);
    EXPECT_EQ(hex(take(out)), "80 04 06 FF FE 00");
    // Without the security group no access passwords, whatever is given.
    ASSERT_EQ(ftbslq(&out, bufof(SELSET), 0x80, pwrec(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(hex(take(out)), "A6 0B 73 05 A0 03 19 01 61 43 02 00 80");
    // A create password keeps the access passwords out.
    assoc.atg = 0xE0;
    std::vector<std::uint8_t> v = crq();
    EXPECT_TRUE(has(v, "71 04 19 02 70 77")) << hex(v);
    EXPECT_FALSE(has(v, "A0 04 19 02 72 64")) << hex(v);
}

TEST_F(Sel, EveryFileSelectionPduDecodesBack) {
    for (const selpdu& p : group5) {
        SCOPED_TRACE(p.name);
        std::vector<std::uint8_t> v = p.make();
        bcb* in = bufof(v);
        got g;
        ASSERT_EQ(decode5(p.top, &in, g), 1) << hex(v) << " " << ftride;
        EXPECT_EQ(in, nullptr);
        switch (p.top) {
        case FT5_SLQ: {
            EXPECT_EQ(hex(g.a), SELSET);
            EXPECT_EQ(count(g.b), 8);
            auto* r = reinterpret_cast<ftslqrec*>(LPDUP);
            std::uint8_t cc[9];
            ASSERT_EQ(ftdccp(&r->concurrency_control.value, cc), 1);
            EXPECT_EQ(hex(std::vector<std::uint8_t>(cc, cc + 9)), "08 01 00 02 00 00 03 00 00");
            EXPECT_EQ(hex(r->account.value), "61 63 63 74");
            break;
        }
        case FT5_DSS:
            EXPECT_EQ(hex(g.a), CHARGE1);
            EXPECT_EQ(hex(g.b), DIAG1);
            break;
        case FT5_CRQ: {
            auto* r = reinterpret_cast<ftcrqrec*>(LPDUP);
            EXPECT_EQ(hex(g.a), CRESET);
            EXPECT_EQ(g.b, nullptr);
            EXPECT_EQ(r->override_, 1);
            bcb* pw = nullptr;
            ASSERT_EQ(ftdcwp(&r->create_password.value, &pw), 1);
            EXPECT_EQ(hex(pw), "00 00 00 00 00 02 70 77");
            osirelb(&pw);
            break;
        }
        case FT5_RAQ:
            EXPECT_EQ(reinterpret_cast<ftraqrec*>(LPDUP)->attribute_names.data[0], 0x80);
            break;
        case FT5_RAS:
            EXPECT_EQ(hex(g.a), READSET);
            break;
        case FT5_CAQ:
            EXPECT_EQ(hex(g.a), CHGSET);
            break;
        case FT5_CAS:
            // Without a set, the diagnostic list stands where the set would.
            EXPECT_EQ(g.a, nullptr);
            EXPECT_EQ(hex(g.b), DIAG1);
            break;
        }
        done(ft5dsm.data(), p.top, g);
    }
}

TEST_F(Sel, InternalFormsRefuseWhatTheyCannotHold) {
    ftconc cc{{0, 0, 256, 0, 0, 0, 0, 0}};
    std::uint8_t out[9];
    EXPECT_EQ(ftdccp(&cc, out), 0) << "256 is no lock, not not-required";
    // A password of 300 octets does not fit its length octet.
    std::string long300;
    for (int i = 0; i < 300; ++i)
        long300 += " 41";
    std::vector<std::uint8_t> first = tlv(0xA0, hex(tlv(0x04, long300)));
    std::vector<std::uint8_t> pwds =
        tlv(0x62, hex(first) + " A1 02 04 00 A2 02 04 00 A3 02 04 00 A4 02 04 00 A5 02 04 00 A6 "
                               "02 04 00 A7 02 04 00");
    std::vector<std::uint8_t> pw = tlv(0xA6, "73 05 A0 03 19 01 61 43 02 00 80 " + hex(pwds));
    bcb* in = bufof(pw);
    got g;
    EXPECT_EQ(ftdslq(&in, &g.a, &g.b), 0);
    EXPECT_EQ(ftride, 1001);
    EXPECT_EQ(g.a, nullptr);
    EXPECT_EQ(g.b, nullptr);
    // Passwords where the security group was not negotiated.
    std::vector<std::uint8_t> v = slq();
    assoc.atg = FTAG_STORAGE;
    in = bufof(v);
    EXPECT_EQ(ftdslq(&in, &g.a, &g.b), 0);
    EXPECT_EQ(ftride, 1003);
    // The NBS-9 parameter, masked to the negotiated groups.
    bcb* param = bufof("80 04 06 FF FF C0");
    bcb* dta = nullptr;
    ASSERT_EQ(ftddta(&param, &dta), 1);
    EXPECT_EQ(hex(dta),
              "00 00 00 00 FF FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00");
    osirelb(&dta);
}

} // namespace
