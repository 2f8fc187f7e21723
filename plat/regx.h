// Regular expressions in the form the system's programs call them: a pattern
// compiled into a caller's buffer, then names matched against that buffer,
// over POSIX basic regular expressions (regcomp, regexec).
#pragma once

#include <cstddef>

// Set by compile: 0 after success, else the error number (below).
extern int regerrno;
// Set by a successful step: the start and the end of the matched text.
extern const char* loc1;
extern const char* loc2;

// Bytes a buffer needs to hold one compiled expression.
constexpr std::size_t regx_size = 128;

// Error numbers of compile (regerrno).
enum regx_error : int {
    REGX_RANGE = 11,    // range end point below its start
    REGX_NUMBER = 16,   // bad number in \{ \}
    REGX_BACKREF = 25,  // \digit out of range
    REGX_ORDER = 36,    // repetition with nothing before it
    REGX_PAREN = 42,    // \( \) imbalance
    REGX_BRACE = 45,    // } expected after \ in \{ \}
    REGX_BRACKET = 49,  // [ ] imbalance, or a bad class or collating name
    REGX_OVERFLOW = 50, // no room in the buffer, or no memory
};

// Compiles instring into [expbuf, endbuf), a buffer zeroed before its first
// use. A buffer compiled before is released first, so one buffer serves any
// number of patterns. Returns the
// end of what was used, or nullptr with regerrno set.
char* compile(const char* instring, char* expbuf, const char* endbuf);

// Whether string holds a match of the expression compiled in expbuf; on a
// match loc1 and loc2 bound it. A buffer that holds no expression never
// matches.
int step(const char* string, const char* expbuf);

// Releases what compile took for expbuf; the buffer then holds nothing.
void regx_free(char* expbuf);
