// Regular expressions as the system's programs call them: `compile` builds
// an expression (basic syntax) and `step` applies it, leaving the
// bracketed subexpressions' matches in braslist/braelist; a compile error
// goes to the caller's error hook with the traditional error code.
#pragma once

#include <cstddef>

inline constexpr int NBRA = 9; // bracketed subexpressions at most

// A compiled expression; free it with refree.
struct regprog;

// Error codes given to the hook (the traditional compiler's numbers).
inline constexpr int RE_RANGE = 11;   // range endpoint too large
inline constexpr int RE_NUMBER = 16;  // bad number
inline constexpr int RE_DIGIT = 25;   // "\digit" out of range
inline constexpr int RE_DELIM = 36;   // illegal or missing delimiter
inline constexpr int RE_NOREM = 41;   // no remembered search string
inline constexpr int RE_PAREN = 42;   // \( \) imbalance
inline constexpr int RE_TOOMANY = 43; // too many \(
inline constexpr int RE_NUMS = 44;    // more than 2 numbers in \{ \}
inline constexpr int RE_BRACE = 45;   // } expected after \ .
inline constexpr int RE_ORDER = 46;   // first number exceeds second in \{ \}
inline constexpr int RE_BRACKET = 49; // [] imbalance
inline constexpr int RE_TOOLONG = 50; // regular expression too long

// Most octets of an expression's text.
inline constexpr size_t RE_MAXLEN = 4096;

// Compiles the n octets at text; on error calls err(code) and answers null
// (also when err returns). nbra: the count of bracketed subexpressions.
regprog* compile(const char* text, size_t n, int* nbra, void (*err)(int code));
void refree(regprog* p);

// 1 when the expression matches somewhere in the NUL-terminated text;
// then braslist[i]/braelist[i] delimit the match of subexpression i+1.
int step(const char* text, const regprog* p);
extern const char* braslist[NBRA];
extern const char* braelist[NBRA];
