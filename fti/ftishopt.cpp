// The command line of the interactive initiator: fields separated by
// blanks (a blank behind a backslash belongs to its field), options of one
// letter with their values, at most three positional fields.
#include "fti/ftish.h"

#include "ftc/ftcesr.h"

#include <cctype>
#include <cstdio>
#include <cstring>

shopts opts;

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}
bool ends(char c) {
    return c == 0 || c == '\n';
}

// Cuts the field that starts at p out of the line: the backslashes of
// escaped blanks are removed and the field is terminated in place; p is
// left on what follows it.
const char* field(char*& p) {
    char* start = p;
    char* out = p;
    while (!ends(*p) && !blank(*p)) {
        if (*p == '\\' && blank(p[1])) ++p;
        *out++ = *p++;
    }
    // The terminator may take the place of the blank or the line end that
    // ended the field: either way the field ends there.
    bool more = blank(*p);
    *out = 0;
    if (more) ++p;
    return start;
}

int number(const char* v, int* n) {
    char extra;
    return sscanf(v, "%d%c", n, &extra) == 1;
}

} // namespace

void set_var() {
    opts = shopts{};
}

int setdoctyp(const char* t) {
    if (!t || !t[0] || !t[1] || t[2]) return 0;
    char l = char(tolower(uint8_t(t[0])));
    if (l == 'f' && t[1] >= '1' && t[1] <= '3') return t[1] - '0';
    if (l == 'n' && t[1] == '9') return 9;
    if (l == 'i' && t[1] == '1') return 10;
    return 0;
}

int setfield(char* line) {
    char* p = line;
    int npos = 0;
    for (;;) {
        while (blank(*p))
            ++p;
        if (ends(*p)) return 1;
        if (*p != '-') {
            const char* f = field(p);
            if (npos == POSPARMS) {
                ftimsg(9);
                return 0;
            }
            opts.posparm[npos++] = f;
            continue;
        }
        if (ends(p[1])) {
            ftimsg(3);
            return 0;
        }
        char letter = char(tolower(uint8_t(p[1])));
        p += 2;
        if (letter == 'e' || letter == 'l' || letter == 'r') {
            if (!ends(*p) && !blank(*p)) {
                ftimsg(10);
                return 0;
            }
            (letter == 'e' ? opts.etag : letter == 'l' ? opts.ltag : opts.rtag) = 1;
            opts.seen[letter - 'a'] = 1;
            continue;
        }
        if (!std::strchr("acdfhmnopstuz", letter) || !isalpha(uint8_t(letter))) {
            fticmsg(4, p[-1]);
            return 0;
        }
        while (blank(*p))
            ++p;
        const char* v = ends(*p) ? "" : field(p);
        opts.seen[letter - 'a'] = 1;
        switch (letter) {
        case 'a':
            opts.accnt = v;
            break;
        case 'c':
            opts.actrl = v;
            break;
        case 'd':
            opts.doctyp = setdoctyp(v);
            if (!opts.doctyp) {
                ftimsg(22);
                return 0;
            }
            break;
        case 'f':
        case 'u':
        case 'z': {
            int n = 0;
            if (!number(v, &n)) {
                ftimsg(10);
                return 0;
            }
            if (letter == 'f') opts.fopt = 1, opts.fromval = n;
            if (letter == 'u') opts.uopt = 1, opts.uclass = n;
            if (letter == 'z') opts.zopt = 1, opts.fsize = n;
            break;
        }
        case 'h':
            opts.htag = uint8_t(v[0]);
            break;
        case 'm':
            opts.perm = v;
            break;
        case 'n':
            opts.usname = v;
            break;
        case 'o':
            opts.overd = uint8_t(v[0]);
            break;
        case 'p':
            opts.psswd = v;
            break;
        case 's':
            opts.defshname = v;
            break;
        case 't':
            opts.topt = v;
            break;
        default:
            break;
        }
    }
}
