// Command analyser: scanner, keyword selection, parameter checking and the
// reply texts of a line that does not parse.
#include "gen/osicmd.h"
#include "gen/osiker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

const char* const cafreason[14] = {
    "",
    "Invalid char in numeric string:",
    "Value is out of range:",
    "Invalid string length:",
    "Missing parameter value",
    "Duplicated parameter:",
    "Parameter does not exist:",
    "Odd length not allowed:",
    "Invalid first character: ",
    "",
    "Missing keyword",
    "Unknown keyword:",
    "",
    "Missing keyword",
};

cafctl control;
int parmode;

namespace {

// Marker bytes of the pre-scan.
constexpr char MKHASH = 1;  // '#' outside quotes
constexpr char MKCOMMA = 2; // ',' inside quotes
constexpr char MKBLANK = 3; // ' ' inside quotes
constexpr char MKTAB = 4;   // tab inside quotes
constexpr char MKEQUAL = 5; // '=' outside quotes in keyword mode
constexpr char MKQUEST = 6; // '?' outside quotes
constexpr char MKQUOTE = 7; // '"', dropped from tokens

bool isblank_(char ch) {
    return ch == ' ' || ch == '\t';
}

void prescan(cafctl* c) {
    parmode = 0;
    bool quoted = false;
    for (int i = 0; i < c->length; i++) {
        char& ch = c->line[i];
        if (ch == '"') {
            ch = MKQUOTE;
            quoted = !quoted;
        } else if (ch == '\\') {
            i++;
        } else if (!quoted) {
            if (ch == '#')
                ch = MKHASH;
            else if (ch == '=' && (c->mode & CAFKEYMODE))
                ch = MKEQUAL;
            else if (ch == '?')
                ch = MKQUEST;
        } else if (ch == ',') {
            ch = MKCOMMA;
        } else if (ch == ' ') {
            ch = MKBLANK;
        } else if (ch == '\t') {
            ch = MKTAB;
        }
    }
}

void skipblanks(cafctl* c) {
    while (c->position < c->length && isblank_(c->line[c->position]))
        c->position++;
}

// The token as the operator wrote it, cut to 31 characters.
void showtoken(const cafctl* c, char* out) {
    int n = c->toklen < 31 ? c->toklen : 31;
    for (int i = 0; i < n; i++) {
        char ch = c->token[i];
        out[i] = ch == MKHASH ? '#' : ch == MKQUEST ? '?' : ch;
    }
    out[n] = 0;
}

int hexdigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

char unmark(char ch) {
    return ch == MKHASH ? '#' : ch == MKQUEST ? '?' : ch;
}

void store32(void* v, int32_t x) {
    std::memcpy(v, &x, sizeof x);
}
void store16(void* v, int16_t x) {
    std::memcpy(v, &x, sizeof x);
}

int getstring(cafparm* p, const char* t, int tl) {
    int n = (tl > 0 && t[0] == MKHASH) ? 0 : tl;
    if (n < p->min || n > p->max) return CRLENGTH;
    auto* v = static_cast<uint8_t*>(p->value);
    if ((p->flags & CAFFIX) || p->min == p->max) {
        std::memset(v, p->defsel, p->max);
        for (int i = 0; i < n; i++)
            v[i] = unmark(t[i]);
        v[(p->flags & CAFFIX) ? p->max : n] = 0;
    } else {
        v[0] = static_cast<uint8_t>(n);
        for (int i = 0; i < n; i++)
            v[1 + i] = unmark(t[i]);
        v[1 + n] = 0;
    }
    return 0;
}

int gethex(cafparm* p, const char* t, int tl) {
    int n = 0;
    bool empty = tl > 0 && t[0] == MKHASH;
    if (!empty) {
        if (tl % 2) return CRODD;
        n = tl / 2;
    }
    if (n < p->min || n > p->max) return CRLENGTH;
    auto* v = static_cast<uint8_t*>(p->value);
    uint8_t* out = v;
    if ((p->flags & CAFFIX) || p->min == p->max) {
        std::memset(v, p->defsel, p->max);
    } else {
        v[0] = static_cast<uint8_t>(n);
        out = v + 1;
    }
    for (int i = 0; i < n; i++) {
        char a = t[2 * i], b = t[2 * i + 1];
        if (a == '/') {
            out[i] = static_cast<uint8_t>(unmark(b));
            continue;
        }
        int h = hexdigit(a), l = hexdigit(b);
        if (h < 0 || l < 0) return CRNUM;
        out[i] = static_cast<uint8_t>(h * 16 + l);
    }
    return 0;
}

int getint(cafparm* p, const char* t) {
    bool neg = false;
    if (p->type != 'B' && (*t == '-' || *t == '+')) {
        neg = *t == '-';
        t++;
    }
    // A value past 32 bits would wrap into range and name another object:
    // it is out of range, but only once every character has been checked.
    uint64_t acc = 0;
    bool over = false;
    int base = 10;
    if (*t == 'x' || *t == 'X') {
        base = 16;
        t++;
    }
    for (; *t; t++) {
        int d = base == 16 ? hexdigit(*t) : (*t >= '0' && *t <= '9' ? *t - '0' : -1);
        if (d < 0) return CRNUM;
        acc = acc * uint64_t(base) + uint64_t(d);
        if (acc > UINT32_MAX) {
            over = true;
            acc = 0;
        }
    }
    if (over || (neg && acc > uint64_t(1) << 31)) return CRRANGE;
    auto u = static_cast<uint32_t>(acc);
    auto x = static_cast<int32_t>(neg ? 0u - u : u);
    if (x < p->min || x > p->max) return CRRANGE;
    if (p->type == 'I' || p->type == 'L')
        store32(p->value, x);
    else
        store16(p->value, static_cast<int16_t>(x));
    return 0;
}

void setempty(cafctl* c) {
    c->toklen = 0;
    if (c->tokl > 0) c->token[0] = 0;
}

} // namespace

void cafapp(cafctl* c, const char* fmt, ...) {
    if (!c->reply || c->replyl <= 0) return;
    int room = c->replyl - c->replyn;
    if (room <= 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(c->reply + c->replyn, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n < 0)
        c->reply[c->replyn] = 0;
    else
        c->replyn += n < room ? n : room - 1;
}

int get_char(cafctl* c) {
    if (c->position == 0) {
        prescan(c);
        skipblanks(c);
    }
    if (c->position >= c->length) return 0;
    char ch = c->line[c->position++];
    if (ch == '\\') {
        if (c->position >= c->length) return 0;
        return static_cast<unsigned char>(c->line[c->position++]);
    }
    if (isblank_(ch)) {
        skipblanks(c);
        if (c->position < c->length && c->line[c->position] == ',') {
            c->position++;
            skipblanks(c);
        }
        return 0;
    }
    if (ch == MKEQUAL) {
        parmode = 1;
        c->position--;
        if (c->toklen > 0) return 0;
        c->line[c->position] = ',';
        return '=';
    }
    if (ch == ',') {
        skipblanks(c);
        return 0;
    }
    if (ch == '^') return 10;
    if (ch == '@') return 13;
    return static_cast<unsigned char>(ch);
}

void get_token(cafctl* c) {
    c->toklen = 0;
    int kept = 0;
    for (;;) {
        int ch = get_char(c);
        if (ch == 0) break;
        if (ch == MKQUOTE) continue;
        if (ch == MKCOMMA)
            ch = ',';
        else if (ch == MKBLANK)
            ch = ' ';
        else if (ch == MKTAB)
            ch = '\t';
        // A token longer than its buffer keeps its head; the rest is read
        // and dropped so that the scan stays in step with the line.
        if (kept < c->tokl - 1) c->token[kept++] = static_cast<char>(ch);
        c->toklen++;
    }
    c->toklen = kept;
    if (c->tokl > 0) c->token[kept] = 0;
}

int findcommand(cafcmd* table, const char* token, cafcmd** result) {
    size_t tl = std::strlen(token);
    int n = 0;
    cafcmd* sel = nullptr;
    *result = nullptr;
    for (cafcmd* e = table; e; e = e->next) {
        size_t nl = std::strlen(e->name);
        if (tl > nl || strncasecmp(token, e->name, tl) != 0) continue;
        if (tl == nl) {
            *result = e;
            return 1;
        }
        bool visible = !(e->flags & CAFHIDDEN);
        if (!sel || ((sel->flags & CAFHIDDEN) && visible)) sel = e;
        if (visible) n++;
    }
    if (n) *result = sel;
    return n;
}

int Match(cafctl* c, const char* name) {
    size_t nl = std::strlen(name);
    size_t n = static_cast<size_t>(c->toklen) < nl ? static_cast<size_t>(c->toklen) : nl;
    return strncasecmp(c->token, name, n) == 0;
}

void copytoken(const char* src, char* dst, int n) {
    std::memcpy(dst, src, static_cast<size_t>(n));
    dst[n] = 0;
}

int deflong(cafparm* p) {
    int64_t v = p->min;
    switch (p->defsel) {
    case DEFMAX:
        v = p->max;
        break;
    case DEFMINM1:
        v = static_cast<int64_t>(p->min) - 1;
        break;
    case DEFMAXP1:
        v = static_cast<int64_t>(p->max) + 1;
        break;
    default:
        break;
    }
    return static_cast<int32_t>(v);
}

void deftoken(cafparm* p) {
    auto* v = static_cast<uint8_t*>(p->value);
    switch (p->type) {
    case 'I':
    case 'L':
        store32(v, deflong(p));
        break;
    case 'S':
        store16(v, static_cast<int16_t>(deflong(p)));
        break;
    case 'C':
    case 'H':
    case 'Z':
        if (p->min == p->max) {
            std::memset(v, (p->flags & CAFFIX) ? p->defsel : 0xFF, p->max);
            if (p->type != 'H') v[p->max] = 0;
        } else {
            v[0] = 0xFF;
        }
        break;
    default:
        break;
    }
}

int get_parm(cafctl* c, cafparm* p) {
    const char* t = c->token;
    int tl = c->toklen;
    bool empty = tl == 0;
    if ((p->flags & CAFOPT) && p->type != 'B' &&
        (empty || (parmode == 0 && tl == 1 && t[0] == MKQUEST))) {
        deftoken(p);
        return 0;
    }
    bool isstr = p->type == 'C' || p->type == 'H' || p->type == 'Z';
    if ((c->mode & CAFKEYMODE) && empty && isstr && p->min == 0) {
        auto* v = static_cast<uint8_t*>(p->value);
        v[0] = 0;
        v[1] = 0;
        return 0;
    }
    char form = p->type;
    if (form == 'Z') {
        if (t[0] == 'C' || t[0] == 'c')
            form = 'C';
        else if (t[0] == 'H' || t[0] == 'h')
            form = 'H';
        else
            return CRFIRST;
        t++;
        tl--;
    } else if (empty) {
        return CRMISSING;
    }
    switch (form) {
    case 'C':
        return getstring(p, t, tl);
    case 'H':
        return gethex(p, t, tl);
    case 'I':
    case 'L':
    case 'S':
    case 'B':
        return getint(p, t);
    default:
        return CRMISSING;
    }
}

int get_k_par(cafctl* c, cafcmd* e, int* index) {
    int first = *index;
    int last = first;
    while (last < CAFNPARM && e->parm[last] && e->parm[last]->type != 'K')
        last++;
    for (int k = first; k < last; k++)
        e->parm[k]->flags |= CAFNOTG;
    int given = 0;
    int next = first;
    while (given < last - first) {
        int before = c->position;
        get_token(c);
        if (parmode == 0) {
            while (next < last - 1 && !(e->parm[next]->flags & CAFNOTG))
                next++;
            int r = get_parm(c, e->parm[next]);
            if (r) {
                *index = next;
                return r;
            }
            e->parm[next]->flags &= ~CAFNOTG;
            given++;
            continue;
        }
        if (c->toklen == 0) break;
        int m = first;
        while (m < last && !Match(c, e->parm[m]->name))
            m++;
        if (m == last) {
            *index = first;
            return CRNOPARM;
        }
        get_token(c);
        if (std::strcmp(c->token, "=") != 0) {
            c->position = before;
            break;
        }
        if (!(e->parm[m]->flags & CAFNOTG)) {
            *index = m;
            return CRDUPL;
        }
        get_token(c);
        int r = get_parm(c, e->parm[m]);
        if (r) {
            *index = m;
            return r;
        }
        e->parm[m]->flags &= ~CAFNOTG;
        given++;
    }
    for (int k = first; k < last; k++) {
        if (!(e->parm[k]->flags & CAFNOTG)) continue;
        setempty(c);
        int r = get_parm(c, e->parm[k]);
        if (r) {
            *index = k;
            return r;
        }
        e->parm[k]->flags &= ~CAFNOTG;
    }
    *index = last;
    return 0;
}

void standard_help(cafcmd* e, cafctl* c, int index) {
    cafapp(c, "%s: parms:", prefix);
    for (int i = 0; i < CAFNPARM && e->parm[i]; i++) {
        const cafparm* p = e->parm[i];
        if (p->type == 'K') {
            cafapp(c, " +");
            continue;
        }
        int pad = 18 - static_cast<int>(std::strlen(p->name));
        const char* opt = (p->flags & CAFOPT) ? "OPT" : "   ";
        cafapp(c, i == index ? "\n %s ? %s %*s(%c)[%ld..%ld] ?" : "\n %s   %s %*s(%c)[%ld..%ld]",
               opt, p->name, pad > 0 ? pad : 0, "", p->type, static_cast<long>(p->min),
               static_cast<long>(p->max));
    }
    cafapp(c, "\n");
}

cafcmd* get_command(cafctl* c) {
    char shown[32];
    for (;;) {
        c->reason = 0;
        c->replyn = 0;
        if (c->reply && c->replyl > 0) c->reply[0] = 0;
        int start = c->position;
        get_token(c);
        cafcmd* e = nullptr;
        if (c->toklen == 0)
            c->reason = start != 0 ? CRNOKEY : CREMPTY;
        else if (findcommand(c->table, c->token, &e) == 0)
            c->reason = CRUNKNOWN;
        if (c->reason) {
            showtoken(c, shown);
            cafapp(c, "%s: %s %s\n", prefix, cafreason[c->reason], shown);
            cafapp(c, "%s: Keywords:", prefix);
            for (cafcmd* t = c->table; t; t = t->next)
                if (!(t->flags & CAFHIDDEN)) cafapp(c, "\n       %s", t->name);
            cafapp(c, "\n");
            c->position = start;
            return nullptr;
        }
        int i = 0;
        bool nested = false;
        while (i < CAFNPARM && e->parm[i]) {
            if (e->parm[i]->type == 'K') {
                c->table = static_cast<cafcmd*>(e->parm[i]->value);
                nested = true;
                break;
            }
            int group = c->position;
            int r = get_k_par(c, e, &i);
            if (r) {
                c->reason = r;
                showtoken(c, shown);
                cafapp(c, "%s: %s %s\n", prefix, cafreason[r], shown);
                standard_help(e, c, r == CRNOPARM ? -1 : i);
                c->position = group;
                return nullptr;
            }
        }
        if (!nested) return e;
    }
}

int hide_command(cafctl* c) {
    cafcmd* table = c->table;
    get_token(c);
    if (c->toklen == 0) return 0;
    for (;;) {
        cafcmd* e;
        if (findcommand(table, c->token, &e) == 0) return 0;
        get_token(c);
        int i = 0;
        for (;;) {
            if (c->toklen == 0) {
                e->flags |= CAFHIDDEN;
                return 1;
            }
            if (i >= CAFNPARM || !e->parm[i]) return 0;
            if (e->parm[i]->type == 'K') break;
            get_token(c);
            i++;
        }
        table = static_cast<cafcmd*>(e->parm[i]->value);
    }
}
