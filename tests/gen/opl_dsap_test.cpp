// Define Sap and the selector statements as the FTAM user processes have
// them: no nature letter beyond S, C, F and G means anything, the mount word
// is never touched, and a selector takes 51 octets.
#include "tests/gen/opl_harness.h"

#include <cstdio>

namespace {

class OplDsap : public opltest::Opl {
  protected:
    opltest::counted<80> big{"S4"}; // a buffer longer than a statement fills
};

TEST_F(OplDsap, NatureLetterKIsNoOptionHere) {
    // SAP 4 is an ordinary SAP, SAP 0 one of stop state 2.
    struct {
        const char* line;
        int sap;
        uint8_t nat;
    } cases[] = {
        {"Define Sap 4 2 CS4 80 62 16 CK", 4, SAPCOMP},
        {"Define Sap 4 2 CS4 80 62 16 CFK", 4, SAPCOMP | SAPFULL},
        {"Define Sap 4 2 CS4 80 62 16 K", 4, 0},
        {"Define Sap 4 2 CS4 80 62 16 S", 4, SAPNOSEL},
        {"Define Sap 0 -1 Cdummy 80 0 0 K", 0, 0},
    };
    for (auto& c : cases) {
        sapent* s = cfg.table[c.sap];
        s->sapnat = 0xF0;
        s->sapmount = 0x1234;
        std::string got = run(c.line);
        EXPECT_NE(got.find("SAP=" + std::to_string(c.sap) + " "), std::string::npos)
            << c.line << "\n"
            << got;
        EXPECT_EQ(got.find("Inv. sap"), std::string::npos) << c.line;
        EXPECT_EQ(s->sapnat, c.nat) << c.line;
        EXPECT_EQ(s->sapmount, 0x1234) << c.line;
    }
}

TEST_F(OplDsap, SelectorsTakeFiftyOneOctets) {
    ASSERT_EQ(ostsufmax, 51);
    cfg.s4.sapsuf = big.s;
    for (int n : {50, 51, 52}) {
        for (bool hex : {false, true}) {
            std::string v, z = hex ? "H" : "C";
            for (int i = 0; i < n; ++i) {
                char ch = char('a' + (i + n) % 26);
                v += ch;
                char two[3];
                std::snprintf(two, sizeof two, "%02x", uint8_t(ch));
                z += hex ? std::string(two) : std::string(1, ch);
            }
            std::string what = std::to_string(n) + (hex ? " hex" : " characters");
            bool fits = n <= 51;
            std::string before(reinterpret_cast<const char*>(big.s + 1), big.s[0]);
            EXPECT_EQ(line("Define Suffix 4 " + z), fits ? 1 : 0) << what;
            std::string now(reinterpret_cast<const char*>(big.s + 1), big.s[0]);
            EXPECT_EQ(now, fits ? v : before) << what;
            if (!fits) {
                EXPECT_NE(opltest::seen.find("Invalid string length"), std::string::npos)
                    << opltest::seen;
            }
            EXPECT_EQ(line("Define Sap 4 2 " + z + " 80 62 16"), fits ? 1 : 0) << what;
            EXPECT_EQ(line("Define Alias 3 " + z + " 1"), fits ? 1 : 0) << what;
            EXPECT_EQ(line("Find Ctx 62 n 0 1 " + z), fits ? 1 : 0) << what;
            opltest::seen.clear();
        }
    }
}

} // namespace
