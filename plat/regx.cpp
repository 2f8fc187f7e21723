#include "plat/regx.h"

#include <regex.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

int regerrno = 0;
int nbra = 0;
const char* loc1 = nullptr;
const char* loc2 = nullptr;
const char* braslist[NBRA];
const char* braelist[NBRA];

namespace {

// The buffer's layout: a mark that says a compiled expression is there, then
// the expression. The mark keeps a zeroed or released buffer from being taken
// for a compiled one.
constexpr uint32_t held = 0x52474558;

struct compiled {
    uint32_t mark;
    regex_t re;
};
static_assert(sizeof(compiled) + alignof(compiled) <= regx_size);

// Largest number a \{ \} may give.
constexpr long maxcount = 255;

compiled* at(const char* expbuf) {
    auto p = reinterpret_cast<std::uintptr_t>(expbuf);
    p = (p + alignof(compiled) - 1) & ~(std::uintptr_t(alignof(compiled)) - 1);
    return reinterpret_cast<compiled*>(p);
}

bool holds(const compiled* c) {
    uint32_t mark;
    std::memcpy(&mark, &c->mark, sizeof mark);
    return mark == held;
}

// Where the bracket expression that opens at s[i] closes, or npos. Nothing in
// it is special but the forms [: :], [. .] and [= =], which hold a ']'.
std::size_t bracketend(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '^') ++j;
    if (j < s.size() && s[j] == ']') ++j;
    while (j < s.size() && s[j] != ']') {
        if (s[j] == '[' && j + 1 < s.size() &&
            (s[j + 1] == ':' || s[j + 1] == '.' || s[j + 1] == '=')) {
            const char close[] = {s[j + 1], ']'};
            std::size_t e = s.find(std::string_view(close, 2), j + 2);
            if (e == std::string_view::npos) return e;
            j = e + 2;
        } else {
            ++j;
        }
    }
    return j < s.size() ? j : std::string_view::npos;
}

// The checks that POSIX folds into one code (or does not make), made on the
// text first so that each fault gets its own number: the contents of
// intervals and the count of subexpressions.
int prescan(std::string_view s) {
    int open = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') {
            i = bracketend(s, i);
            if (i == std::string_view::npos) return REGX_BRACKET;
            continue;
        }
        if (s[i] != '\\' || i + 1 >= s.size()) continue;
        char c = s[++i];
        if (c == '(' && ++open > NBRA) return REGX_TOOMANY;
        if (c != '{') continue;
        int nums = 0;
        long v[2] = {0, 0};
        bool digits = false;
        std::size_t j = i + 1;
        for (; j < s.size() && s[j] != '\\'; ++j) {
            if (std::isdigit(static_cast<unsigned char>(s[j]))) {
                if (!digits) {
                    if (++nums > 2) return REGX_NUMS;
                    digits = true;
                }
                v[nums - 1] = v[nums - 1] * 10 + (s[j] - '0');
                if (v[nums - 1] > maxcount) return REGX_RANGE;
            } else if (s[j] == ',' && nums > 0) {
                digits = false;
            } else {
                return REGX_NUMBER;
            }
        }
        if (j + 1 >= s.size() || s[j + 1] != '}') return REGX_BRACE;
        if (nums == 0) return REGX_NUMBER;
        if (nums == 2 && v[0] > v[1]) return REGX_ORDER;
        i = j + 1;
    }
    return 0;
}

int errnum(int rc) {
    switch (rc) {
    case REG_ERANGE:
        return REGX_RANGE;
    case REG_BADBR:
        return REGX_NUMBER;
    case REG_ESUBREG:
        return REGX_BACKREF;
    case REG_EESCAPE:
        return REGX_DELIM;
    case REG_EPAREN:
        return REGX_PAREN;
    case REG_EBRACE:
        return REGX_BRACE;
    case REG_EBRACK:
    case REG_ECTYPE:
    case REG_ECOLLATE:
        return REGX_BRACKET;
    case REG_ESPACE:
    case REG_ESIZE:
        return REGX_OVERFLOW;
    default:
        return regx_other + rc;
    }
}

char* fail(int err) {
    regerrno = err;
    return nullptr;
}

} // namespace

void regx_free(char* expbuf) {
    if (!expbuf) return;
    compiled* c = at(expbuf);
    if (holds(c)) {
        regfree(&c->re);
        c->mark = 0;
    }
}

char* compile(const char* instring, char* expbuf, const char* endbuf) {
    regerrno = 0;
    if (!expbuf || !endbuf || endbuf < expbuf ||
        static_cast<std::size_t>(endbuf - expbuf) < regx_size)
        return fail(REGX_OVERFLOW);
    compiled* c = at(expbuf);
    std::string_view s(instring ? instring : "", instring ? strnlen(instring, regx_maxlen + 1) : 0);
    if (s.empty()) {
        if (!holds(c)) return fail(REGX_NOREM);
        nbra = int(c->re.re_nsub);
        return reinterpret_cast<char*>(c + 1);
    }
    regx_free(expbuf);
    if (s.size() > regx_maxlen) return fail(REGX_OVERFLOW);
    if (int err = prescan(s)) return fail(err);
    new (&c->re) regex_t{};
    // A text is read as lines: what a record or a name carries after a
    // newline can never be taken into a match that "." or "$" bounds.
    if (int rc = regcomp(&c->re, instring, REG_NEWLINE)) return fail(errnum(rc));
    c->mark = held;
    nbra = int(c->re.re_nsub);
    return reinterpret_cast<char*>(c + 1);
}

int step(const char* string, const char* expbuf) {
    if (!string || !expbuf) return 0;
    const compiled* c = at(expbuf);
    if (!holds(c)) return 0;
    regmatch_t m[NBRA + 1];
    if (regexec(&c->re, string, NBRA + 1, m, 0) != 0) return 0;
    loc1 = string + m[0].rm_so;
    loc2 = string + m[0].rm_eo;
    for (int i = 0; i < NBRA; ++i) {
        bool took = std::size_t(i) < c->re.re_nsub && m[i + 1].rm_so >= 0;
        braslist[i] = took ? string + m[i + 1].rm_so : nullptr;
        braelist[i] = took ? string + m[i + 1].rm_eo : nullptr;
    }
    return 1;
}
