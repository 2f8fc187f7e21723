#include "plat/platre.h"

#include <cctype>
#include <regex.h>
#include <string>

struct regprog {
    regex_t re;
};

const char* braslist[NBRA];
const char* braelist[NBRA];

namespace {

// The checks that POSIX folds into one code, made on the text first so
// that each fault gets its own number: interval contents and the count of
// subexpressions.
int prescan(const std::string& s) {
    int open = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') {
            // A bracket expression is taken whole: nothing in it is special.
            size_t j = i + 1;
            if (j < s.size() && s[j] == '^') ++j;
            if (j < s.size() && s[j] == ']') ++j;
            while (j < s.size() && s[j] != ']')
                ++j;
            if (j >= s.size()) return RE_BRACKET;
            i = j;
            continue;
        }
        if (s[i] != '\\' || i + 1 >= s.size()) continue;
        char c = s[++i];
        if (c == '(' && ++open > NBRA) return RE_TOOMANY;
        if (c != '{') continue;
        int nums = 0;
        long v[3] = {0, 0, 0};
        bool digits = false;
        size_t j = i + 1;
        for (; j < s.size() && s[j] != '\\'; ++j) {
            if (isdigit(static_cast<unsigned char>(s[j]))) {
                if (!digits) {
                    if (++nums > 2) return RE_NUMS;
                    digits = true;
                }
                v[nums - 1] = v[nums - 1] * 10 + (s[j] - '0');
                if (v[nums - 1] > 255) return RE_RANGE;
            } else if (s[j] == ',') {
                if (nums == 0) return RE_NUMBER;
                digits = false;
            } else {
                return RE_NUMBER;
            }
        }
        if (j + 1 >= s.size() || s[j + 1] != '}') return RE_BRACE;
        if (nums == 0) return RE_NUMBER;
        if (nums == 2 && v[0] > v[1]) return RE_ORDER;
        i = j + 1;
    }
    return 0;
}

int mapposix(int rc) {
    switch (rc) {
    case REG_EBRACK:
        return RE_BRACKET;
    case REG_EPAREN:
        return RE_PAREN;
    case REG_EBRACE:
        return RE_BRACE;
    case REG_BADBR:
        return RE_NUMBER;
    case REG_ERANGE:
        return RE_RANGE;
    case REG_ESUBREG:
        return RE_DIGIT;
    case REG_ESPACE:
        return RE_TOOLONG;
    case REG_EESCAPE:
        return RE_DELIM;
    default:
        // Faults without a traditional number keep POSIX's, out of the way
        // of the traditional ones.
        return 100 + rc;
    }
}

} // namespace

regprog* compile(const char* text, size_t n, int* nbra, void (*err)(int code)) {
    *nbra = 0;
    int code = 0;
    std::string s(text, n);
    if (n == 0)
        code = RE_NOREM;
    else if (n > RE_MAXLEN)
        code = RE_TOOLONG;
    else
        code = prescan(s);
    if (code) {
        err(code);
        return nullptr;
    }
    auto* p = new regprog;
    // A message is one line: "." and "$" stop at its newline.
    int rc = regcomp(&p->re, s.c_str(), REG_NEWLINE);
    if (rc != 0) {
        delete p;
        err(mapposix(rc));
        return nullptr;
    }
    *nbra = int(p->re.re_nsub);
    return p;
}

void refree(regprog* p) {
    if (!p) return;
    regfree(&p->re);
    delete p;
}

int step(const char* text, const regprog* p) {
    regmatch_t m[NBRA + 1];
    if (regexec(&p->re, text, NBRA + 1, m, 0) != 0) return 0;
    for (int i = 0; i < NBRA; ++i) {
        if (m[i + 1].rm_so < 0) {
            braslist[i] = braelist[i] = nullptr;
        } else {
            braslist[i] = text + m[i + 1].rm_so;
            braelist[i] = text + m[i + 1].rm_eo;
        }
    }
    return 1;
}
