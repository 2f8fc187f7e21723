// Regular expressions in the form the system's programs call them: a pattern
// compiled into a caller's buffer, then texts matched against that buffer,
// over POSIX basic regular expressions (regcomp, regexec), with the
// traditional error numbers.
#pragma once

#include <cstddef>

// Bracketed subexpressions an expression may have at most.
inline constexpr int NBRA = 9;

// Set by compile: 0 after success, else the error number (below).
extern int regerrno;
// Set by a successful compile: its count of bracketed subexpressions.
extern int nbra;
// Set by a successful step: the start and the end of the matched text, and
// of what each bracketed subexpression matched (null for one that took no
// part in the match).
extern const char* loc1;
extern const char* loc2;
extern const char* braslist[NBRA];
extern const char* braelist[NBRA];

// Bytes a buffer needs to hold one compiled expression.
inline constexpr std::size_t regx_size = 128;
// Most octets of an expression's text.
inline constexpr std::size_t regx_maxlen = 4096;

// Error numbers of compile (regerrno).
enum regx_error : int {
    REGX_RANGE = 11,    // range endpoint too large, or a range's end below its start
    REGX_NUMBER = 16,   // bad number in \{ \}
    REGX_BACKREF = 25,  // "\digit" out of range
    REGX_DELIM = 36,    // illegal or missing delimiter (a trailing backslash)
    REGX_NOREM = 41,    // no remembered search string
    REGX_PAREN = 42,    // \( \) imbalance
    REGX_TOOMANY = 43,  // too many \(
    REGX_NUMS = 44,     // more than 2 numbers in \{ \}
    REGX_BRACE = 45,    // } expected after \ in \{ \}
    REGX_ORDER = 46,    // first number exceeds second in \{ \}
    REGX_BRACKET = 49,  // [ ] imbalance, or a bad class or collating name
    REGX_OVERFLOW = 50, // expression too long, no room in the buffer, or no memory
};
// Faults that have no traditional number get POSIX's code plus this, out of
// the way of the traditional ones.
inline constexpr int regx_other = 100;

// Compiles instring into [expbuf, endbuf), a buffer zeroed before its first
// use. A buffer compiled before is released first, so one buffer serves any
// number of patterns; an empty instring keeps the expression the buffer
// holds (error 41 when it holds none). Returns the end of what was used, or
// nullptr with regerrno set and the buffer holding nothing.
char* compile(const char* instring, char* expbuf, const char* endbuf);

// Whether string holds a match of the expression compiled in expbuf; on a
// match loc1, loc2, braslist and braelist bound it. A newline in string ends
// a line: "^" and "$" match beside it, "." and a non-matching list [^...]
// never match it. A buffer that holds no
// expression never matches.
int step(const char* string, const char* expbuf);

// Releases what compile took for expbuf; the buffer then holds nothing.
void regx_free(char* expbuf);
