// The daemons' small helpers, as tables of cases.
#include "ugn/ugnutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

namespace {

TEST(DaemonUtil, WordsStringsAndHex) {
    const uint8_t e[] = {0}, a[] = {2, 'a', 'b'}, b[] = {2, 'a', 'b'}, c[] = {2, 'a', 'c'};
    EXPECT_EQ(mbxcomp(e, c), 1);
    EXPECT_EQ(mbxcomp(a, b), 1);
    EXPECT_EQ(mbxcomp(a, c), 0);
    EXPECT_EQ(osiscomp("abc", "abd", 2), 0);
    EXPECT_EQ(osiscomp("abc", "abd", 3), 1);
    struct {
        const char* t;
        int n, len;
    } words[] = {{"hello world", 20, 5}, {" lead", 5, 0}, {"abcdef", 3, 3}, {"", 4, 0}};
    for (const auto& w : words)
        EXPECT_EQ(stlenbl(w.t, w.n), w.len) << w.t;
    EXPECT_EQ(min(-3, 2), -3);
    char up[] = "abc-xyz{";
    minmaj(up, 5);
    EXPECT_STREQ(up, "ABC-Xyz{");
    char h[3] = {};
    hconv_usr(h, 0xAf);
    EXPECT_STREQ(h, "af");
    EXPECT_STREQ(astoloc(std::string(100, 'x').c_str(), 100), std::string(79, 'x').c_str());
    EXPECT_EQ(std::string(asloc1(a)), "ab");
}

TEST(DaemonUtil, EbcdicBothWays) {
    struct {
        uint8_t ascii, ebcdic;
    } pairs[] = {{0x20, 0x40}, {'0', 0xF0}, {'A', 0xC1}, {'a', 0x81},
                 {'[', 0xAD},  {']', 0xBD}, {'|', 0x4F}, {0x7F, 0x07}};
    for (const auto& p : pairs) {
        uint8_t x = p.ascii;
        catoe(&x, 1);
        EXPECT_EQ(x, p.ebcdic) << int(p.ascii);
        cetoa(&x, 1);
        EXPECT_EQ(x, p.ascii) << int(p.ascii);
    }
    uint8_t bar = 0x6A, none = 0x41;
    cetoa(&bar, 1);
    cetoa(&none, 1);
    EXPECT_EQ(bar, '|');
    EXPECT_EQ(none, 0);
    // Every printable character survives the round trip.
    for (int c = 0x20; c < 0x7F; ++c) {
        uint8_t x = uint8_t(c);
        catoe(&x, 1);
        cetoa(&x, 1);
        EXPECT_EQ(x, c);
    }
}

TEST(DaemonUtil, Dates) {
    struct {
        int y, mo, d, h, mi, s;
    } dates[] = {{70, 1, 1, 0, 0, 0},    {72, 3, 1, 0, 0, 0},     {99, 12, 31, 23, 59, 59},
                 {100, 2, 29, 12, 0, 0}, {126, 12, 27, 13, 5, 7}, {101, 7, 15, 1, 2, 3}};
    for (const auto& t : dates) {
        struct tm tm {};
        tm.tm_year = t.y;
        tm.tm_mon = t.mo - 1;
        tm.tm_mday = t.d;
        tm.tm_hour = t.h;
        tm.tm_min = t.mi;
        tm.tm_sec = t.s;
        EXPECT_EQ(abstime(t.y, t.mo, t.d, t.h, t.mi, t.s), long(timegm(&tm))) << t.y << "/" << t.mo;
    }
    char s[32], l[32];
    givtime(s, l);
    // Years since 1900: three digits from 2000 on.
    EXPECT_TRUE(std::regex_match(s, std::regex("[0-9]{12,13}\n"))) << s;
    EXPECT_TRUE(std::regex_match(l, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{2,3} [0-9:]{8}\n"))) << l;
}

} // namespace
