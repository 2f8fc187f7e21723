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
            EXPECT_EQ(hex(g.set.names), "00 00 01 61");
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
            EXPECT_EQ(hex(g.set.names), "00 00 01 61");
            EXPECT_EQ(hex(g.set.main), "04 02 00 00 01 00 03 02 00 00 00 00");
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
        case FT5_CAQ:
            EXPECT_EQ(hex(g.set.names), "00 00 01 61");
            EXPECT_EQ(g.set.main, nullptr);
            break;
        case FT5_CAS:
            // Without a set, the diagnostic list stands where the set would.
            EXPECT_EQ(g.set.names, nullptr);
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
    EXPECT_EQ(ftdslq(&in, &g.set, &g.b), 0);
    EXPECT_EQ(ftride, 1001);
    EXPECT_EQ(g.set.names, nullptr);
    EXPECT_EQ(g.b, nullptr);
    // Passwords where the security group was not negotiated.
    std::vector<std::uint8_t> v = slq();
    assoc.atg = FTAG_STORAGE;
    in = bufof(v);
    EXPECT_EQ(ftdslq(&in, &g.set, &g.b), 0);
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

// Every buffer of a chain, "|" between them.
std::string chainhex(const bcb* b) {
    std::string s;
    for (; b; b = b->bufnxt)
        s += (s.empty() ? "" : " | ") + hex(b);
    return s;
}

// What other implementations send, built from the standard's types: bit
// strings only as long as their highest bit or with trailing zero octets,
// and the access passwords of the later module text, each [n] around its
// own [APPLICATION 17]. Each decodes with the values it carries.
TEST_F(Sel, PeerWrittenPdusDecode) {
    const std::string name = "A0 03 19 01 6E", ftam1 = "A2 09 A0 07 4E 05 28 C2 7B 05 01";
    auto create = [&](const std::string& pa) {
        return tlv(0xAB, hex(tlv(0x6C, name + " " + pa + " " + ftam1 + " AE 03 81 01 05")));
    };
    auto read = [&](const std::string& pa) { return tlv(0xAF, hex(tlv(0x72, name + " " + pa))); };
    const std::string others =
        " A2 02 04 00 A3 02 04 00 A4 02 04 00 A5 02 04 00 A6 02 04 00 A7 02 04 00";
    auto select = [&](const std::string& pwds) {
        return tlv(0xA6, "73 05 " + name + " 43 02 00 80 " + hex(tlv(0x62, pwds + others)));
    };
    struct {
        const char* what;
        std::vector<std::uint8_t> pdu;
        int top;
        // The names; the main items (contents type, availability, permitted
        // actions, size, future size); the first permitted-actions octet. The
        // passwords of a select as the eight buffers of the internal form.
        const char* values;
    } rows[] = {
        {"create response, read alone in one octet", create("81 02 07 80"), FT5_CRS,
         "00 00 01 6E; 04 02 00 00 01 00 03 02 80 00 00 05 02 00 00 00 05; 80"},
        {"create response, eight actions in one octet", create("81 02 00 FF"), FT5_CRS,
         "00 00 01 6E; 04 02 00 00 01 00 03 02 FF 00 00 05 02 00 00 00 05; FF"},
        {"create response, no action", create("81 01 00"), FT5_CRS,
         "00 00 01 6E; 04 02 00 00 01 00 03 02 00 00 00 05 02 00 00 00 05; 00"},
        {"create response, a trailing zero octet", create("81 04 00 FF 80 00"), FT5_CRS,
         "00 00 01 6E; 04 02 00 00 01 00 03 02 FF 80 00 05 02 00 00 00 05; FF"},
        {"read-attribute response, no action", read("81 01 00"), FT5_RAS,
         "00 00 01 6E; 00 00 03 02 00 00 00 00"},
        {"read-attribute response, traversal in a third octet of zeros", read("81 04 07 FF 80 00"),
         FT5_RAS, "00 00 01 6E; 00 00 03 02 FF 80 00 00"},
        {"select request, both passwords in the later form",
         select("A0 06 71 04 19 02 72 64 A1 06 71 04 04 02 01 02"), FT5_SLQ,
         "00 00 00 00 00 02 72 64 | 00 00 00 00 01 02 01 02 | 00 00 00 00 01 00 | 00 00 00 00 01 "
         "00 | "
         "00 00 00 00 01 00 | 00 00 00 00 01 00 | 00 00 00 00 01 00 | 00 00 00 00 01 00"},
        {"select request, the later form beside the 1988 one",
         select("A0 06 71 04 19 02 72 64 A1 04 04 02 01 02"), FT5_SLQ,
         "00 00 00 00 00 02 72 64 | 00 00 00 00 01 02 01 02 | 00 00 00 00 01 00 | 00 00 00 00 01 "
         "00 | "
         "00 00 00 00 01 00 | 00 00 00 00 01 00 | 00 00 00 00 01 00 | 00 00 00 00 01 00"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        bcb* in = bufof(r.pdu);
        got g;
        int rc = r.top == FT5_CRS   ? ftdcrs(&in, &g.set, &g.b)
                 : r.top == FT5_RAS ? ftdras(&in, &g.set, &g.b)
                                    : ftdslq(&in, &g.set, &g.b);
        ASSERT_EQ(rc, 1) << ftride;
        std::string v = hex(g.set.names) + "; " + hex(g.set.main);
        if (r.top == FT5_CRS) {
            char pa[8];
            std::snprintf(pa, sizeof pa, "; %02X", g.set.pa);
            v += pa;
        }
        if (r.top == FT5_SLQ) v = chainhex(g.b);
        EXPECT_EQ(v, r.values);
        done(ft5dsm.data(), r.top, g);
    }
    // The two forms make the password type nest in itself: a hostile peer
    // nesting it past the engine's depth is refused, not followed.
    std::string deep = "19 02 72 64";
    for (int i = 0; i < 5000; ++i)
        deep = "71 80 " + deep + " 00 00";
    bcb* in = bufof(select("A0 80 " + deep + " 00 00 A1 02 04 00"));
    got g;
    EXPECT_EQ(ftdslq(&in, &g.set, &g.b), 0);
    EXPECT_EQ(ftride, 1001);
    done(ft5dsm.data(), FT5_SLQ, g);
}

} // namespace
