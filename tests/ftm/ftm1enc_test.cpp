// The FTAM-regime encoders and the EXTERNAL encoder, octet for octet.
#include "tests/ftm/ftmfix.h"

namespace {

using namespace ftmtest;

std::string run(int (*enc)(bcb**)) {
    bcb* out = nullptr;
    EXPECT_EQ(enc(&out), 0);
    EXPECT_EQ(ftrwip(), 0);
    std::string h = hex(out);
    if (out) {
        EXPECT_EQ(out->bufclg, out->buffirst->bufdoff) << "cursor at the first octet";
    }
    osirelb(&out);
    return h;
}

struct vec {
    const char* what;
    int (*enc)(bcb**);
    const char* octets;
};

const vec vectors[] = {
    // Functional-units is mandatory: without units given, the kernel's; the
    // attribute groups always go, the empty set too.
    {"F-INITIALIZE-request, nothing optional",
     [](bcb** o) {
         return ftbinq(o, 0x80, nullptr, 1, 0x20, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                       nullptr, 0);
     },
     "A0 14 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00"},
    {"all nine functional units",
     [](bcb** o) {
         return ftbinq(o, 0x80, nullptr, 0, 0x08, fu2, 0, 0, 2, nullptr, nullptr, nullptr, nullptr,
                       0);
     },
     "A0 14 80 02 07 80 83 02 03 08 84 03 05 3F E0 85 02 05 00 86 01 02"},
    {"password as GraphicString, identity, account, window",
     [](bcb** o) {
         return ftbinq(o, 0x80, nullptr, 0, 0x20, fu2, 0x80, 0, 0, nullptr, text("u"), text("a"),
                       bufof("00 70 77"), 3);
     },
     "A0 23 80 02 07 80 83 02 03 20 84 03 05 3F E0 85 02 05 80 86 01 00 56 01 75 44 01 61 71 04 "
     "19 02 70 77 88 01 03"},
    {"a window without recovery or restart is not sent",
     [](bcb** o) {
         static const std::uint8_t grouping[2] = {0x01, 0x00};
         return ftbinq(o, 0x80, nullptr, 0, 0x20, grouping, 0, 0, 0, nullptr, nullptr, nullptr,
                       nullptr, 3);
     },
     "A0 14 80 02 07 80 83 02 03 20 84 03 05 01 00 85 02 05 00 86 01 00"},
    {"password as OCTET STRING",
     [](bcb** o) {
         return ftbinq(o, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                       bufof("01 FF"), 0);
     },
     "A0 19 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00 71 03 04 01 FF"},
    {"contents types: a document type, one abstract syntax given twice",
     [](bcb** o) {
         return ftbinq(o, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0,
                       ctl({{0, 0, 1}, {1, 2, 0}, {0, 2, 0}, {0, 0, 3, 0, 0, 0, 1}}), nullptr,
                       nullptr, nullptr, 0);
     },
     "A0 24 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00 A7 0E 4E 05 28 C2 7B 05 "
     "01 40 05 28 C2 7B 02 04"},
    {"contents types: a document type given twice goes once",
     [](bcb** o) {
         return ftbinq(o, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, ctl({{0, 0, 1}, {0, 0, 1}}),
                       nullptr, nullptr, nullptr, 0);
     },
     "A0 1D 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00 A7 07 4E 05 28 C2 7B 05 "
     "01"},
    {"F-INITIALIZE-response refused, no checkpoint window without recovery or restart",
     [](bcb** o) {
         return ftbins(o, 1, 1, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, nullptr, nullptr, 1);
     },
     "A1 1A 55 01 01 45 01 01 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00"},
    {"F-INITIALIZE-response refused with the restart unit: the window goes",
     [](bcb** o) {
         static const std::uint8_t restart[2] = {0x00, 0x20};
         return ftbins(o, 1, 1, 0x80, nullptr, 0, 0x20, restart, 0, 0, 0, nullptr, nullptr, 1);
     },
     "A1 1D 55 01 01 45 01 01 80 02 07 80 83 02 03 20 84 03 05 00 20 85 02 05 00 86 01 00 88 "
     "01 01"},
    {"F-INITIALIZE-response, three diagnostics in chain order",
     [](bcb** o) {
         bcb* d = bufof("30 00");
         d->bufnxt = bufof("30 01 01");
         d->bufnxt->bufnxt = bufof("30 01 02");
         return ftbins(o, 0, 0, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, nullptr, d, 0);
     },
     "A1 24 55 01 00 45 01 00 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00 6D 08 "
     "30 00 30 01 01 30 01 02"},
    {"F-TERMINATE-request", [](bcb** o) { return ftbtrq(o, 0); }, "A2 00"},
    {"F-TERMINATE-response with charging",
     [](bcb** o) { return ftbtrs(o, 0, bufof("30 03 82 01 05")); }, "A3 07 69 05 30 03 82 01 05"},
    {"F-U-ABORT-request", [](bcb** o) { return ftbuaq(o, 0, nullptr); }, "A4 03 45 01 00"},
    {"F-P-ABORT-request", [](bcb** o) { return ftbpaq(o, 2, bufof("30 00")); },
     "A5 07 45 01 02 6D 02 30 00"},
    {"EXTERNAL, indirect reference and single-ASN1-type",
     [](bcb** o) {
         return CExt(0, nullptr, 1, 3, 0, nullptr, 1, bufof("80 02 61 62"), nullptr, nullptr, o);
     },
     "28 09 02 01 03 A0 04 80 02 61 62"},
    {"EXTERNAL, a two-octet indirect reference",
     [](bcb** o) {
         return CExt(0, nullptr, 1, 200, 0, nullptr, 2, nullptr, bufof("41"), nullptr, o);
     },
     "28 07 02 02 00 C8 81 01 41"},
};

TEST_F(Codec, EncodedOctets) {
    for (const vec& v : vectors) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(run(v.enc), v.octets);
    }
    EXPECT_EQ(reports(0, 2) + reports(0, 6), 0) << "no inconsistency reported";
}

// No caller has shared-ASE information to give: the flag refuses the PDU,
// which would otherwise carry an EXTERNAL without its encoding.
TEST_F(Codec, SharedAseFlagIsRefused) {
    bcb* out = nullptr;
    EXPECT_EQ(ftbtrq(&out, 1), 1);
    EXPECT_EQ(ftbtrs(&out, 1, nullptr), 1);
    EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, nullptr, 0, 1, 0, nullptr, nullptr, nullptr,
                     nullptr, 0),
              1);
    EXPECT_EQ(out, nullptr);
    EXPECT_GE(reports(0, 2), 3);
}

TEST_F(Codec, SameArgumentsSamePdu) {
    EXPECT_EQ(inq(), inq());
    EXPECT_EQ(ins(), ins());
}

TEST_F(Codec, ExternalsIntoOneSlotAndTheirSequence) {
    bcb* out = nullptr;
    ASSERT_EQ(CExt(0, nullptr, 1, 3, 0, nullptr, 1, bufof("05 00"), nullptr, nullptr, &out), 0);
    ASSERT_EQ(CExt(0, nullptr, 1, 5, 0, nullptr, 1, bufof("01 01 FF"), nullptr, nullptr, &out), 0);
    EXPECT_EQ(hex(out), "28 08 02 01 05 A0 03 01 01 FF 28 07 02 01 03 A0 02 05 00");
    bcb* seq = nullptr;
    ASSERT_EQ(CSeq_Ext(out, &seq), 0);
    EXPECT_EQ(hex(seq), "30 13 28 08 02 01 05 A0 03 01 01 FF 28 07 02 01 03 A0 02 05 00");
    EXPECT_EQ(ftecsm[12].csmtype, ASN_SEQ) << "the EXTERNAL row is put back";
    osirelb(&seq);
}

TEST_F(Codec, ImplementationInformation) {
    bcb* b = nullptr;
    ASSERT_EQ(ftbiip(&b), 0);
    EXPECT_EQ(bytes(b).size(), 34u);
    osirelb(&b);
}

// Diagnostics in the user form become elements when the entity asks.
TEST_F(Codec, UserFormDiagnosticsAreEncoded) {
    ftparm[0] = 1;
    bcb* out = nullptr;
    // Two entries: with a delay and details, and with neither.
    ASSERT_EQ(ftbuaq(&out, 2,
                     bufof("00 02  02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69"
                           "     00 01 07 01 02 00 00")),
              0);
    EXPECT_EQ(hex(out), "A4 29 45 01 02 6D 24 30 14 80 01 02 81 02 03 E9 82 01 03 83 01 04 84 01 "
                        "0A 85 02 68 69 30 0C 80 01 00 81 01 07 82 01 01 83 01 02");
    osirelb(&out);
    // A truncated user form is refused, not sent in part.
    EXPECT_EQ(ftbuaq(&out, 2, bufof("00 02 02 04 00 00")), 1);
    EXPECT_EQ(out, nullptr);
}

// More elements than a value list holds: the encode is refused whole.
TEST_F(Codec, TooManyElementsAreRefused) {
    bcb* d = nullptr;
    for (int i = 0; i < 30; ++i) {
        bcb* e = bufof("30 00");
        e->bufnxt = d;
        d = e;
    }
    bcb* out = nullptr;
    EXPECT_EQ(ftbpaq(&out, 1, d), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_GE(reports(0, 2), 1);
    // Eighteen fit.
    d = nullptr;
    for (int i = 0; i < 18; ++i) {
        bcb* e = bufof("30 00");
        e->bufnxt = d;
        d = e;
    }
    EXPECT_EQ(ftbpaq(&out, 1, d), 0);
    EXPECT_EQ(bytes(out).size(), 2u + 3 + 2 + 36);
    osirelb(&out);
}

// Repeated document types take no room of the contents-type list; more
// distinct entries than it holds refuse the PDU with a report.
TEST_F(Codec, ContentsTypeListRoom) {
    auto encoded = [](int rounds) {
        std::vector<std::uint8_t> v;
        for (int round = 0; round < rounds; ++round)
            for (std::uint8_t code = 1; code <= 14; ++code)
                v.insert(v.end(), {0, 0, code, 0, 0, 0, 0, 0});
        bcb* out = nullptr;
        EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, bufof(v), nullptr, nullptr,
                         nullptr, 0),
                  0);
        return take(out);
    };
    std::vector<std::uint8_t> once = encoded(1);
    EXPECT_GT(once.size(), 100u) << hex(once);
    EXPECT_EQ(hex(encoded(2)), hex(once)) << "each document type once";
    bcb* out = nullptr;
    // Every document type and every abstract syntax: more than the list holds.
    std::vector<std::uint8_t> all;
    for (std::uint8_t code = 1; code <= 14; ++code)
        all.insert(all.end(), {0, 0, code, 0, 0, 0, 0, 0});
    for (std::uint8_t as = 0; as < 8; ++as)
        all.insert(all.end(), {1, as, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, bufof(all), nullptr, nullptr,
                     nullptr, 0),
              1);
    EXPECT_EQ(out, nullptr);
    EXPECT_GE(reports(0, 6), 1) << "the full list is reported";
}

TEST_F(Codec, AbstractSyntaxPositionsOutOfRangeAreSkipped) {
    bcb* out = nullptr;
    ASSERT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0,
                     ctl({{1, 9, 0}, {1, 200, 0}, {1, 0, 0}}), nullptr, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(hex(out), "A0 16 80 02 07 80 83 02 03 20 84 03 05 00 00 85 02 05 00 86 01 00 A7 00");
    osirelb(&out);
}

TEST_F(Codec, AWrongKindOfStoreIsReportedAndSkipped) {
    ftvbegin(ft1_csm.data());
    std::int32_t v = 1;
    ftvval(FT1_INQ, &v);
    ftvmark(49, ASN_PRESENT);
    ASSERT_EQ(reports(0, 6), 2);
    const kertest::report* first = nullptr;
    for (auto& x : kertest::reports)
        if (!first && x.code == 6) first = &x;
    ASSERT_NE(first, nullptr);
    const kertest::report& r = *first;
    EXPECT_EQ(r.num(266), FT1_INQ);
    EXPECT_EQ(r.text(513), "put_i");
    EXPECT_EQ(r.text(514), "put_p");
    EXPECT_EQ(ftrwip(), 0);
}

TEST_F(Codec, LeftoversAreWipedAndReported) {
    ftparm[6] = FTDEBUG_WIPE;
    ftvbegin(ft1_csm.data());
    bcb* b = text("x");
    ftvbuf(51, &b);
    EXPECT_EQ(ftrwip(), 1);
    EXPECT_EQ(b, nullptr) << "the buffer went back";
    EXPECT_EQ(reports(0, 2), 1);
}

} // namespace
