#include "plat/regx.h"

#include <regex.h>

#include <cstdint>
#include <cstring>
#include <new>

int regerrno = 0;
const char* loc1 = nullptr;
const char* loc2 = nullptr;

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

compiled* at(const char* expbuf) {
    auto p = reinterpret_cast<std::uintptr_t>(expbuf);
    p = (p + alignof(compiled) - 1) & ~(std::uintptr_t(alignof(compiled)) - 1);
    return reinterpret_cast<compiled*>(p);
}

int errnum(int rc) {
    switch (rc) {
    case REG_ERANGE:
        return REGX_RANGE;
    case REG_BADBR:
        return REGX_NUMBER;
    case REG_ESUBREG:
        return REGX_BACKREF;
    case REG_BADRPT:
        return REGX_ORDER;
    case REG_EPAREN:
        return REGX_PAREN;
    case REG_EBRACE:
        return REGX_BRACE;
    case REG_ESPACE:
        return REGX_OVERFLOW;
    default:
        return REGX_BRACKET;
    }
}

} // namespace

void regx_free(char* expbuf) {
    if (!expbuf) return;
    compiled* c = at(expbuf);
    uint32_t mark;
    std::memcpy(&mark, &c->mark, sizeof mark);
    if (mark == held) {
        regfree(&c->re);
        c->mark = 0;
    }
}

char* compile(const char* instring, char* expbuf, const char* endbuf) {
    regerrno = 0;
    if (!expbuf || !endbuf || endbuf < expbuf ||
        static_cast<std::size_t>(endbuf - expbuf) < regx_size) {
        regerrno = REGX_OVERFLOW;
        return nullptr;
    }
    regx_free(expbuf);
    compiled* c = at(expbuf);
    new (&c->re) regex_t{};
    int rc = regcomp(&c->re, instring ? instring : "", 0);
    if (rc != 0) {
        regerrno = errnum(rc);
        c->mark = 0;
        return nullptr;
    }
    c->mark = held;
    return reinterpret_cast<char*>(c + 1);
}

int step(const char* string, const char* expbuf) {
    if (!string || !expbuf) return 0;
    const compiled* c = at(expbuf);
    if (c->mark != held) return 0;
    regmatch_t m{};
    if (regexec(&c->re, string, 1, &m, 0) != 0) return 0;
    loc1 = string + m.rm_so;
    loc2 = string + m.rm_eo;
    return 1;
}
