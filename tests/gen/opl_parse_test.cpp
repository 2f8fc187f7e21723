// The command analyser: tokens, typed parameters and their ranges, keyword
// mode, abbreviations and hidden entries, and the bounds of the reply.
#include "tests/gen/opl_harness.h"

#include <cstdio>

namespace {

using opltest::Opl;

int32_t v_i, v_o;
int16_t v_s;
uint16_t v_b;
uint8_t v_c[10], v_h[5], v_z[8];
std::string got;

std::string hex(const uint8_t* v) {
    if (v[0] == 0xFF) return "-";
    std::string s = std::to_string(v[0]) + ":";
    char b[3];
    for (int i = 1; i <= v[0]; i++) {
        std::snprintf(b, sizeof b, "%02x", v[1 + i - 1]);
        s += b;
    }
    return s;
}

void r_tst() {
    got = "I=" + std::to_string(v_i) + " S=" + std::to_string(v_s) + " B=" + std::to_string(v_b) +
          " C=" + std::to_string(v_c[0]) + ":" +
          std::string(reinterpret_cast<char*>(v_c + 1), v_c[0]) + " H=" + hex(v_h) +
          " Z=" + hex(v_z) + " O=" + std::to_string(v_o);
}

cafparm p_i = {'I', 0, 0, -5, 100, "Int", &v_i};
cafparm p_s = {'S', 0, 0, 0, 300, "Short", &v_s};
cafparm p_b = {'B', 0, 0, 0, 65535, "Unsig", &v_b};
cafparm p_c = {'C', 0, 0, 0, 8, "Chars", v_c};
cafparm p_h = {'H', 0, 0, 0, 4, "Hexa", v_h};
cafparm p_z = {'Z', 0, 0, 0, 6, "Sel", v_z};
cafparm p_o = {'I', CAFOPT, DEFMAXP1, 0, 9, "Opt", &v_o};
cafcmd c_tst = {"Tst", r_tst, nullptr, {&p_i, &p_s, &p_b, &p_c, &p_h, &p_z, &p_o}, 0};

class OplParse : public Opl {
  protected:
    // The values stored, or the first line of the reply.
    std::string parse(const std::string& l) {
        got.clear();
        seen.clear();
        if (line(l, &c_tst, 1)) return got;
        return seen.substr(0, seen.find('\n'));
    }
    std::string& seen = opltest::seen;
};

TEST_F(OplParse, TypedValuesAndTheirRefusals) {
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"Tst 5 7 9 abc 0a0B Cxy", "I=5 S=7 B=9 C=3:abc H=2:0a0b Z=2:7879 O=10"},
        {"tst x1F -x 3 # # H/A41 4", "I=31 S=0 B=3 C=0: H=0: Z=2:4141 O=4"},
        {"TST - 0 0 \"a, b\" 0102 C ?", "I=0 S=0 B=0 C=4:a, b H=2:0102 Z=0: O=10"},
        {"Tst -5 300 65535 a\\,b\\ c /A/b ca#",
         "I=-5 S=300 B=65535 C=5:a,b c H=2:4162 Z=2:6123 O=10"},
        {"Tst 1,2 , 3 a^b@ 00 Hff", "I=1 S=2 B=3 C=4:a\nb\r H=1:00 Z=1:ff O=10"},
        {"Tst 0x1F 1 1 a 00 C", "FTR: Invalid char in numeric string: 0x1F"},
        {"Tst 12a 1 1 a 00 C", "FTR: Invalid char in numeric string: 12a"},
        {"Tst 1# 1 1 a 00 C", "FTR: Invalid char in numeric string: 1#"},
        {"Tst 101 1 1 a 00 C", "FTR: Value is out of range: 101"},
        {"Tst -6 1 1 a 00 C", "FTR: Value is out of range: -6"},
        // Past 32 bits a value would wrap back into range.
        {"Tst 4294967298 1 1 a 00 C", "FTR: Value is out of range: 4294967298"},
        {"Tst x100000005 1 1 a 00 C", "FTR: Value is out of range: x100000005"},
        {"Tst -4294967295 1 1 a 00 C", "FTR: Value is out of range: -4294967295"},
        {"Tst 99999999999999999999x 1 1 a 00 C",
         "FTR: Invalid char in numeric string: 99999999999999999999x"},
        {"Tst 1 1 65541 a 00 C", "FTR: Value is out of range: 65541"},
        {"Tst 000000000000000000005 1 1 a 00 C 0", "I=5 S=1 B=1 C=1:a H=1:00 Z=0: O=0"},
        {"Tst 1 301 1 a 00 C", "FTR: Value is out of range: 301"},
        {"Tst 1 1 -1 a 00 C", "FTR: Invalid char in numeric string: -1"},
        {"Tst 1 1 1 abcdefghi 00 C", "FTR: Invalid string length: abcdefghi"},
        {"Tst 1 1 1 a 0a0 C", "FTR: Odd length not allowed: 0a0"},
        {"Tst 1 1 1 a 0g C", "FTR: Invalid char in numeric string: 0g"},
        {"Tst 1 1 1 a 0102030405 C", "FTR: Invalid string length: 0102030405"},
        {"Tst 1 1 1 a 00 Xab", "FTR: Invalid first character:  Xab"},
        {"Tst 1 1 1 a 00 Cabcdefg", "FTR: Invalid string length: Cabcdefg"},
        {"Tst 1 1 1 a 00 C 10", "FTR: Value is out of range: 10"},
        {"Tst 1,,1 a 00 C", "FTR: Missing parameter value "},
        {"Tst 1 1 1 ? 00 C 3 ignored", "I=1 S=1 B=1 C=1:? H=1:00 Z=0: O=3"},
        {"Tst 1 1 1 a 00 \"H0a\"", "I=1 S=1 B=1 C=1:a H=1:00 Z=1:0a O=10"},
        {"Tst 1 1 1 a 00 C \"?\"", "FTR: Invalid char in numeric string: ?"},
        {"Tsx", "FTR: Unknown keyword: Tsx"},
        {"", "FTR: Missing keyword "},
        {"Tst Int=5 1 1 a 00 C", "FTR: Invalid char in numeric string: Int=5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.line), c.want) << c.line;
}

TEST_F(OplParse, KeywordModeNamesValues) {
    ASSERT_EQ(line("Define Mode Keyword On"), 1);
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"Tst Int=5 Short= 7 unsig=9 CHARS=abc Hexa=0a Sel=Cx",
         "I=5 S=7 B=9 C=3:abc H=1:0a Z=1:78 O=10"},
        {"Tst 5 7 Sel=Cx Unsig=9 Hexa=0a Chars=ab o=3", "I=5 S=7 B=9 C=2:ab H=1:0a Z=1:78 O=3"},
        {"Tst 5 7 9 Chars=\"\" Hexa=\"\" Sel=\"\"", "I=5 S=7 B=9 C=0: H=0: Z=0: O=10"},
        {"Tst i=1 s=1 u=1 c=a h=00 se=C o=?", "FTR: Invalid char in numeric string: ?"},
        {"Tst 5 Int=6", "FTR: Duplicated parameter: ="},
        {"Tst 5 Bogus=1", "FTR: Parameter does not exist: Bogus"},
        {"Tst Int =5", "FTR: Invalid char in numeric string: Int"},
        {"Tst Int=5", "FTR: Missing parameter value "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.line), c.want) << c.line;
    ASSERT_EQ(line("Define Mode Keyword Off"), 1);
    EXPECT_EQ(parse("Tst Int=5"), "FTR: Invalid char in numeric string: Int=5");
}

TEST_F(OplParse, MissingValueListsTheParametersWithTheFailingOneMarked) {
    EXPECT_EQ(parse("Tst 5 7"), "FTR: Missing parameter value ");
    EXPECT_EQ(seen, "FTR: Missing parameter value \n"
                    "FTR: parms:\n"
                    "       Int                (I)[-5..100]\n"
                    "       Short              (S)[0..300]\n"
                    "     ? Unsig              (B)[0..65535] ?\n"
                    "       Chars              (C)[0..8]\n"
                    "       Hexa               (H)[0..4]\n"
                    "       Sel                (Z)[0..6]\n"
                    " OPT   Opt                (I)[0..9]\n");
}

cafcmd c_beta = {"Beta", r_tst, nullptr, {}, 0};
cafcmd c_alpha = {"Alpha", r_tst, &c_beta, {}, 0};
cafcmd c_alps = {"Alps", r_tst, &c_alpha, {}, CAFHIDDEN};

TEST_F(OplParse, AbbreviationsPreferTheFirstVisibleEntry) {
    const struct {
        const char* token;
        const char* want; // null: no match
        int count;
    } cases[] = {
        {"al", "Alpha", 1}, {"ALPS", "Alps", 1},    {"Alpha", "Alpha", 1},
        {"b", "Beta", 1},   {"alphas", nullptr, 0}, {"x", nullptr, 0},
    };
    for (const auto& c : cases) {
        cafcmd* e = nullptr;
        EXPECT_EQ(findcommand(&c_alps, c.token, &e), c.count) << c.token;
        EXPECT_STREQ(e ? e->name : nullptr, c.want) << c.token;
    }
    seen.clear();
    EXPECT_EQ(line("zz", &c_alps, 1), 0);
    EXPECT_EQ(seen.substr(seen.find("Keywords:")), "Keywords:\n       Alpha\n       Beta\n");
}

TEST_F(OplParse, TopLevelKeywordsAndCase) {
    EXPECT_EQ(line("def sap"), 0);
    EXPECT_EQ(seen.substr(0, seen.find('\n')), "FTR: Missing parameter value ");
    seen.clear();
    EXPECT_EQ(line("Defines"), 0);
    EXPECT_EQ(seen.substr(0, seen.find('\n')), "FTR: Unknown keyword: Defines");
    seen.clear();
    EXPECT_EQ(line("   \t "), 0);
    EXPECT_EQ(seen, "FTR: Missing keyword \n"
                    "FTR: Keywords:\n       Debug\n       Vary\n       Define\n       Show\n"
                    "       Find\n       Odb\n       $\n       Macro\n       Start\n");
    seen.clear();
    EXPECT_EQ(line("D"), 0); // Debug, which wants a keyword
    EXPECT_EQ(seen, "FTR: Missing keyword \nFTR: Keywords:\n       On\n       Off\n       Mode\n");
    seen.clear();
    EXPECT_EQ(line("Odb Statuz"), 0);
    EXPECT_EQ(seen, "FTR: Unknown keyword: Statuz\nFTR: Keywords:\n       Buffer\n       Audit\n"
                    "       Dump\n       Fdump\n       Display_Buf\n       Pad\n       Set_brk\n"
                    "       Reset_brk\n       Continue\n       Status\n       Lkshow\n"
                    "       Lkdef\n       Histo\n       Bldbuf\n       Putbuf\n");
}

void r_none() {}
cafcmd c_zulu = {"Zulu", r_tst, nullptr, {}, 0};
cafcmd c_zebra = {"Zebra", r_tst, nullptr, {}, 0};
cafcmd c_extra = {"Zed", r_none, nullptr, {}, 0};

TEST_F(OplParse, AddedTablesAreSearchedAfterDebugLastAddedFirst) {
    c_zulu.next = c_zebra.next = nullptr;
    EXPECT_EQ(osiadcom(&c_zulu), &c_zulu);
    EXPECT_EQ(osiadcom(&c_zebra), &c_zebra);
    EXPECT_EQ(osiadcom(&c_zebra), &c_zebra); // twice is once
    got.clear();
    EXPECT_EQ(line("z"), 1);
    EXPECT_EQ(got.substr(0, 2), "I="); // Zebra ran
    EXPECT_EQ(line("zu"), 1);
    EXPECT_EQ(line("ze", &c_extra), 1); // Zebra before the extra table
    EXPECT_EQ(line("zed", &c_extra), 1);
    EXPECT_EQ(line("zed"), 0); // the extra table is linked for one call only
    seen.clear();
    EXPECT_EQ(line("?", &c_extra), 0);
    EXPECT_EQ(seen, "FTR: Unknown keyword: ?\nFTR: Keywords:\n       Debug\n       Zebra\n"
                    "       Zulu\n       Vary\n       Define\n       Show\n       Find\n"
                    "       Odb\n       $\n       Macro\n       Start\n       Zed\n");
}

TEST_F(OplParse, HiddenCommandsKeepWorkingButAreNotListed) {
    c_zulu.next = nullptr;
    EXPECT_EQ(osiadcom(&c_zulu), &c_zulu);
    EXPECT_EQ(osihidecmd("Zulu", nullptr, 0), 1);
    EXPECT_EQ(osihidecmd("Vary Sap 3 Trace", nullptr, 0), 1);
    EXPECT_EQ(osihidecmd("Vary Sap 3 Bogus", nullptr, 0), 0);
    EXPECT_EQ(osihidecmd("Show Buffer now", nullptr, 0), 0);
    EXPECT_EQ(osihidecmd("Zed", &c_extra, 0), 1);
    EXPECT_EQ(line("Zulu"), 1);
    EXPECT_EQ(line("zu"), 0); // a hidden entry answers only to its whole name
    seen.clear();
    EXPECT_EQ(line("Vary Sap 3"), 0);
    EXPECT_EQ(seen, "FTR: Missing keyword \nFTR: Keywords:\n       On\n       Off\n");
    c_extra.flags = c_zulu.flags = 0;
}

// Fault mended: listings longer than the reply buffer are cut inside it.
cafparm p_long[CAFNPARM];
cafcmd c_long = {"Long", r_none, nullptr, {}, 0};
cafcmd c_many[60];

TEST_F(OplParse, ListingsStayInsideTheReplyBuffer) {
    for (int i = 0; i < CAFNPARM; i++) {
        p_long[i] = {'I', 0, 0, -2147483647, 2147483647, "A_rather_long_parameter_name", &v_i};
        c_long.parm[i] = &p_long[i];
    }
    EXPECT_EQ(line("Long 1 2", &c_long, 1), 0);
    EXPECT_EQ(seen.size(), size_t(CAFBUFL - 1));
    EXPECT_EQ(seen.substr(0, 36), "FTR: Missing parameter value \nFTR: p");
    for (int i = 0; i < 60; i++) {
        c_many[i] = {
            "A_long_keyword_of_a_big_table", r_none, i < 59 ? &c_many[i + 1] : nullptr, {}, 0};
    }
    seen.clear();
    EXPECT_EQ(line("x", c_many, 1), 0);
    EXPECT_EQ(seen.size(), size_t(CAFBUFL - 1));
    // The reply and the token may share one buffer.
    char buf[CAFBUFL];
    char l[] = "Long 1 \"a token longer than the other tokens of this line\"";
    EXPECT_EQ(osicommand(l, int(sizeof l - 1), buf, buf, &c_long, 1), 0);
    EXPECT_EQ(std::string(buf).substr(0, 75),
              "FTR: Invalid char in numeric string: a token longer than the other t\nFTR: p");
}

} // namespace

namespace {

class OplMacro : public opltest::Opl {};

// A macro whose expansion runs a macro again and again is refused once
// the chain is longer than the ten slots allow. No line defines such a
// body, as each mark takes a value of the line that runs it; the slot is
// written here directly to show that the chain still ends.
TEST_F(OplMacro, ExpansionChainEnds) {
    run("Macro Define p \"Debug $\"\n$ p $\nMacro Define q \"Debug Off\"");
    macslot* q = nullptr;
    for (auto& m : macros)
        if (m.cmd.routine && std::string(m.name) == "q") q = &m;
    ASSERT_NE(q, nullptr);
    std::strcpy(q->body, "$ q"); // its mark takes "$", the last value of P1
    EXPECT_EQ(run("$ q"), "> $ q\nFTR: Macro nesting too deep (max=10)\n");
}

} // namespace
