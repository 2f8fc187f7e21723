// The regular-expression routines: basic expressions as regcomp reads them,
// the match bounds, reuse of one buffer, and the error numbers.
#include "plat/regx.h"

#include <gtest/gtest.h>

#include <cstring>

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
        {"a+", "a+", true}, // '+' is literal in a basic expression
        {"\\(ab\\)\\1", "xabab", true},
        {"[[:digit:]]", "abc", false},
    };
    char buf[regx_size] = {};
    for (const auto& c : cases) {
        ASSERT_NE(compile(c.pattern, buf, buf + sizeof buf), nullptr) << c.pattern;
        EXPECT_EQ(regerrno, 0);
        EXPECT_EQ(step(c.text, buf) != 0, c.match) << c.pattern << " on " << c.text;
    }
    regx_free(buf);
}

TEST(Regx, StepBoundsTheMatch) {
    char buf[regx_size] = {};
    ASSERT_NE(compile("b*c", buf, buf + sizeof buf), nullptr);
    const char* s = "aabbcd";
    ASSERT_EQ(step(s, buf), 1);
    EXPECT_EQ(loc1, s + 2);
    EXPECT_EQ(loc2, s + 5);
    regx_free(buf);
    EXPECT_EQ(step(s, buf), 0) << "a released buffer matches nothing";
}

TEST(Regx, ErrorsGiveTheirNumbersAndLeaveNothingCompiled) {
    const std::pair<const char*, int> cases[] = {
        {"[abc", REGX_BRACKET},       {"\\(ab", REGX_PAREN}, {"a\\{1", REGX_BRACE},
        {"\\(a\\)\\2", REGX_BACKREF}, {"[z-a]", REGX_RANGE},
    };
    char buf[regx_size] = {};
    for (auto [pattern, err] : cases) {
        ASSERT_NE(compile("x", buf, buf + sizeof buf), nullptr);
        EXPECT_EQ(compile(pattern, buf, buf + sizeof buf), nullptr) << pattern;
        EXPECT_EQ(regerrno, err) << pattern;
        EXPECT_EQ(step("x", buf), 0) << "the old expression is gone after " << pattern;
    }
    char small[regx_size - 1] = {};
    EXPECT_EQ(compile("x", small, small + sizeof small), nullptr);
    EXPECT_EQ(regerrno, REGX_OVERFLOW);
}

} // namespace
