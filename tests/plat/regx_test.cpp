// The regular-expression routines: basic expressions as regcomp reads them,
// the bounds of the match and of its subexpressions, reuse of one buffer, and
// the traditional error numbers.
#include "plat/regx.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct match_case {
    const char* pattern;
    const char* text;
    bool match;
};

TEST(Regx, MatchesAsBasicExpressions) {
    const match_case cases[] = {
        {"^.*\\.rdb$", "host1.rdb", true},
        {"^.*\\.rdb$", "host1.rdbx", false},
        {"^.*\\.rdb$", "host1xrdb", false},
        {"a\\{2\\}", "caab", true},
        {"a\\{2\\}", "cab", false},
        {"a\\{1,\\}b", "xaaab", true},
        {"a+", "a+", true}, // '+' is literal in a basic expression
        {"\\(ab\\)\\1", "xabab", true},
        {"[[:digit:]]", "abc", false},
        {"[[:digit:]]\\{2,3\\}", "a12", true},
        {"[]x]", "]", true},
        {"\\[x", "[x", true},
        // A text is read as lines.
        {"err \\(.*\\)$", "p err tail\n", true},
        {"^second", "first\nsecond", true},
        {"a.b", "a\nb", false},
        {"a[^x]b", "a\nb", false},
        {"^.*\\.rdb$", "x.rdb\n", true},
    };
    // One buffer serves all the patterns: each compile replaces the expression before it, and a
    // single regx_free at the end releases the last.
    char buf[regx_size] = {};
    for (const auto& c : cases) {
        ASSERT_NE(compile(c.pattern, buf, buf + sizeof buf), nullptr) << c.pattern;
        EXPECT_EQ(regerrno, 0);
        // step searches the whole text, so "a\{2\}" is found in "caab" from the second character.
        EXPECT_EQ(step(c.text, buf) != 0, c.match) << c.pattern << " on " << c.text;
    }
    regx_free(buf);
}

TEST(Regx, StepBoundsTheMatchAndItsSubexpressions) {
    char buf[regx_size] = {};
    ASSERT_NE(compile("b*c", buf, buf + sizeof buf), nullptr);
    EXPECT_EQ(nbra, 0);
    const char* s = "aabbcd";
    ASSERT_EQ(step(s, buf), 1);
    // The match is the leftmost one, "bbc": it begins at offset 2, and loc2 points just past its
    // end, at 5.
    EXPECT_EQ(loc1, s + 2);
    EXPECT_EQ(loc2, s + 5);

    // Group 2 takes no part in the match; the groups past nbra are empty.
    ASSERT_NE(compile("\\(e\\)rr \\(x\\)*\\(.*\\)$", buf, buf + sizeof buf), nullptr);
    EXPECT_EQ(nbra, 3);
    const char* m = "p err tail\nmore";
    ASSERT_EQ(step(m, buf), 1);
    EXPECT_EQ(loc1, m + 2);
    EXPECT_EQ(std::string(braslist[0], braelist[0]), "e");
    // A group that took no part has null bounds, so callers must test for null before building a
    // string from them.
    EXPECT_EQ(braslist[1], nullptr);
    EXPECT_EQ(braelist[1], nullptr);
    EXPECT_EQ(std::string(braslist[2], braelist[2]), "tail") << "the group stops at the newline";
    EXPECT_EQ(braslist[3], nullptr);

    regx_free(buf);
    EXPECT_EQ(step(s, buf), 0) << "a released buffer matches nothing";
}

// An empty pattern fails with REGX_NOREM while the buffer holds nothing. Once an expression is
// there, it succeeds and leaves both the expression and nbra as they were.
TEST(Regx, AnEmptyPatternKeepsTheRememberedExpression) {
    char buf[regx_size] = {};
    EXPECT_EQ(compile("", buf, buf + sizeof buf), nullptr);
    EXPECT_EQ(regerrno, REGX_NOREM);
    ASSERT_NE(compile("\\(b\\)c", buf, buf + sizeof buf), nullptr);
    ASSERT_NE(compile("", buf, buf + sizeof buf), nullptr);
    EXPECT_EQ(regerrno, 0);
    EXPECT_EQ(nbra, 1);
    EXPECT_EQ(step("abc", buf), 1);
    EXPECT_EQ(step("ac", buf), 0);
    regx_free(buf);
}

TEST(Regx, ErrorsGiveTheirNumbersAndLeaveNothingCompiled) {
    // One character over the limit; a pattern of exactly regx_maxlen characters is accepted
    // further down.
    const std::string toolong(regx_maxlen + 1, 'a');
    const std::pair<std::string, int> cases[] = {
        {"a\\{300\\}", REGX_RANGE},
        {"[z-a]", REGX_RANGE},
        {"a\\{x\\}", REGX_NUMBER},
        {"a\\{,3\\}", REGX_NUMBER},
        {"a\\{\\}", REGX_NUMBER},
        {"\\(a\\)\\2", REGX_BACKREF},
        {"a\\", REGX_DELIM},
        {"\\(ab", REGX_PAREN},
        {"a\\)", REGX_PAREN},
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", REGX_TOOMANY},
        {"a\\{1,2,3\\}", REGX_NUMS},
        {"a\\{1", REGX_BRACE},
        {"a\\{1,2\\", REGX_BRACE},
        {"a\\{3,1\\}", REGX_ORDER},
        {"[abc", REGX_BRACKET},
        {"[[:alpha:]", REGX_BRACKET},
        {"[[:nosuch:]]", REGX_BRACKET},
        {toolong, REGX_OVERFLOW},
        {"a**", regx_other + 13}, // POSIX's REG_BADRPT
    };
    char buf[regx_size] = {};
    for (const auto& [pattern, err] : cases) {
        // Compiled anew for each case so that the step below has something to lose: if a failed
        // compile left the old expression in place, "x" would still match.
        ASSERT_NE(compile("x", buf, buf + sizeof buf), nullptr);
        EXPECT_EQ(compile(pattern.c_str(), buf, buf + sizeof buf), nullptr) << pattern;
        EXPECT_EQ(regerrno, err) << pattern;
        EXPECT_EQ(step("x", buf), 0) << "the old expression is gone after " << pattern;
    }
    // Nine groups and a bracket that holds "\(" are within bounds.
    EXPECT_NE(compile("\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)[\\(]", buf,
                      buf + sizeof buf),
              nullptr);
    // The "\(" inside the brackets is two literal characters and opens no tenth group, which would
    // have given REGX_TOOMANY.
    EXPECT_EQ(nbra, 9);
    EXPECT_NE(compile(std::string(regx_maxlen, 'a').c_str(), buf, buf + sizeof buf), nullptr);
    regx_free(buf);
    // One byte short of regx_size is refused even for a one-character pattern, so the buffer's
    // size is checked apart from the pattern's length.
    char small[regx_size - 1] = {};
    EXPECT_EQ(compile("x", small, small + sizeof small), nullptr);
    EXPECT_EQ(regerrno, REGX_OVERFLOW);
}

} // namespace
