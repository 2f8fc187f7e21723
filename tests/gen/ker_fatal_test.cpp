// Fatal errors, guarded memory and the octet and field helpers of the
// customisation layer.
#include "ker_fixture.h"

using namespace kertest;

namespace {

// In the child, the fatal report is shown on standard output too.
void showreport(uint8_t* msg, int len) {
    capture(msg, len);
    const report& r = reports.back();
    std::printf("report %d class %d code %ld text %s\n", r.code, r.cls, r.num(IFATAL),
                r.text(IFTEXT).c_str());
}

TEST(KerFatal, ExitReportsPrintsAndFails) {
    struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Length error"},           {7, "TU error"},
        {10, "Magic number mismatch"}, {12, "Unauthorised kernel service"},
        {13, "See Layer error code"},  {813, "See Layer error code"},
        {-1, "See Layer error code"},
    };
    for (auto& c : cases) {
        auto r = inchild([&] {
            bmrbuf = bmr;
            bmrblg = sizeof bmr;
            bmrout = showreport;
            osiexit(c.code);
        });
        EXPECT_EQ(r.status, 1) << c.code;
        std::string rep = "report 32 class 199 code " + std::to_string(c.code) + " text " + c.text;
        EXPECT_NE(r.out.find(rep), std::string::npos) << r.out;
        std::string dump = "Fatal error " + std::to_string(c.code) + ", " + c.text + "\n\n";
        EXPECT_NE(r.out.find(dump), std::string::npos) << r.out;
    }
}

TEST(KerFatal, GuardedMemoryCatchesAnOverwrittenTrailer) {
    void* p = Xgtzmem(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p)[9], 0);
    Xrelmem(p);

    auto r = inchild([] {
        auto* q = static_cast<uint8_t*>(Xgetmem(10));
        q[16] = 0; // the trailer sits after the area rounded to 16
        Xrelmem(q);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Fatal error 10, Magic number mismatch"), std::string::npos) << r.out;

    r = inchild([] { Xosiscopy(nullptr, bmr); });
    EXPECT_NE(r.out.find("Fatal error 11, Memory mngmt error"), std::string::npos) << r.out;
}

TEST(KerFatal, OctetComparisons) {
    const uint8_t ab[] = {2, 'a', 'b'}, ac[] = {2, 'a', 'c'}, empty[] = {0};
    EXPECT_EQ(Xosicmp(nullptr, empty), 1);
    EXPECT_EQ(Xosicmp(nullptr, nullptr), 1);
    EXPECT_EQ(Xosicmp(ab, ac), 0);
    EXPECT_EQ(Xosicmp(ab, ab), 1);
    EXPECT_EQ(Xosicmp(ab, nullptr), 0);
    EXPECT_EQ(Xoslcmp(ab, nullptr, 1), 0);
    EXPECT_EQ(Xoslcmp(nullptr, nullptr, 3), 1);
    EXPECT_EQ(Xoslcmp(ab, ac, 0), 1);
    EXPECT_EQ(Xoslcmp(ab, ac, 2), 1);
    EXPECT_EQ(Xoslcmp(ab, ac, 3), 0);
    uint8_t d[4] = {};
    Xosiscopy(ab, d);
    EXPECT_EQ(std::memcmp(d, ab, 3), 0);
    Xosipad(0xee, d, 2);
    Xosicopy(ac, d + 2, 0);
    EXPECT_EQ(d[1], 0xee);
    EXPECT_EQ(d[2], 'b');
}

TEST(KerFatal, DebuggerFieldHelpers) {
    const uint8_t oct[] = {0x41, 0x0a, 0xc1};
    EXPECT_STREQ(o_pasc(oct, 3), "A.A             ");
    const uint8_t hex[] = {2, '1', 'f'};
    EXPECT_EQ(o_reada(hex), reinterpret_cast<void*>(0x1f));
    const uint8_t none[] = {0xff};
    EXPECT_EQ(o_reada(none), nullptr);
    EXPECT_EQ(o_round(2, 3), 4);
    EXPECT_EQ(o_round(4, 9), 16);
    EXPECT_EQ(o_round(3, 9), 9);
    EXPECT_EQ(o_next(1, 0, 0), 8);
    EXPECT_EQ(o_next(3, 4, 6), 10);
    EXPECT_EQ(comp_off(0, 0x0403, 0), 4);
    EXPECT_EQ(comp_off(1, 2, 2), 4);
    uint16_t v = 0xab;
    EXPECT_STREQ(o_pcomp(&v, 2, 0), "00ab");
}

} // namespace
