// Rendering of binary report messages as lines of operator text of at most
// 80 columns.
#include "gen/osirep.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LINEW = 80;

// The order matters: KSTR and the kinds after it are rendered as text through %s, and the code
// tests for them with `k >= KSTR`.
enum { KCHAR, KINT, KLONG, KSTR, KHEX, KFLAG };

// ITSTR, ITINT and ITHEX are read together, not as independent options: ITHEX alone leaves a
// KCHAR, with ITINT it makes a KLONG, with ITSTR a KHEX, and all three make a KFLAG.
int kind(int flags) {
    if (flags & ITSTR) {
        if (flags & ITHEX) return (flags & ITINT) ? KFLAG : KHEX;
        return KSTR;
    }
    if (flags & ITINT) return (flags & ITHEX) ? KLONG : KINT;
    return KCHAR;
}

const char* deffmt(int k) {
    return k >= KSTR ? "%s " : k == KLONG ? "%ld " : "%d ";
}

// Ends the line, hands it over and starts a continuation line; false when
// the text buffer ran short.
bool newline(const uint8_t* rec, int ts, int* col) {
    // The newline is accounted for before osigmes hands the line over. Afterwards *col is
    // restarted at the width of the continuation header.
    operupd(operfmt("\n"));
    osigmes();
    if (opernok()) return false;
    *col = msghdr(rec, 0, 1, ts);
    return true;
}

// Text written at opercur but not accounted for is dropped.
void withdraw() {
    if (operf > 0) *ope2cur() = 0;
}

} // namespace

// Accepts a format only if its single conversion suits the argument pprintb will pass. *lmod is
// set only when a conversion is found, so the caller must preset it. A `*` width is refused,
// because no argument would be there for it.
bool fmtok(const char* f, bool str, char* conv, int* lmod) {
    int n = 0;
    *conv = 0;
    for (const char* p = f; *p; p++) {
        if (*p != '%') continue;
        if (*++p == '%') continue;
        // The test of *p comes first because strchr also finds the terminating zero, which would
        // carry p past the end of the format.
        while (*p && strchr("-+ #0", *p))
            p++;
        // A width or precision of more than FMTDIGITS digits is no table's
        // layout: printf would still count out every octet of its padding.
        int d = 0;
        for (; isdigit(uint8_t(*p)); p++)
            if (++d > FMTDIGITS) return false;
        if (*p == '.') {
            p++;
            for (d = 0; isdigit(uint8_t(*p)); p++)
                if (++d > FMTDIGITS) return false;
        }
        int l = 0;
        while (*p == 'l' && l < 2) {
            l++;
            p++;
        }
        // Leaving here on a format that ends inside a conversion also keeps the loop's p++ from
        // stepping over the terminator.
        if (!*p) return false;
        if (str ? *p != 's' || l : !strchr("diouxXc", *p) || (*p == 'c' && l)) return false;
        *conv = *p;
        *lmod = l;
        n++;
    }
    // A format without a conversion is a fixed text ("enabled", say).
    return n <= 1;
}

const char* getfs(const fsptext* table, int flags, int index) {
    if (flags & ITPUB) table = &pubfsp;
    const char* f = nullptr;
    if (table) {
        if (flags & ITSTR) {
            if (table->str && index < table->nstr) f = table->str[index];
        } else if (table->scal && index < table->nscal) {
            f = table->scal[index];
        }
    }
    return f ? f : deffmt(kind(flags));
}

// Estimates the printed width from the format's length and the value's octet count, without
// rendering. With "%s " and five octets it gives 3 + 5 - 3 = 5, the trailing blank not counted.
// Numbers are only guessed, which is why rendrec measures the near misses.
int lgparm(const char* fmt, int flags, const uint8_t* item) {
    int f = int(strlen(fmt));
    int v = item[2];
    if (f < 2) return f;
    switch (kind(flags)) {
    case KSTR:
        return f + v - 3;
    case KFLAG:
        return f + 6;
    case KHEX:
        return f + 2 * v - 2;
    case KCHAR:
        return f - 1;
    case KINT:
        return f + 2 * v - 1;
    default:
        return f + 2 * v - 2;
    }
}

int64_t getscal(const uint8_t* item) {
    int v = item[2];
    if (!v) return 0;
    const uint8_t* b = item + 3;
    // The value is big-endian two's complement of v octets. Starting from all ones when the top
    // bit is set extends the sign: FF FE gives -2. Beyond eight octets the leading ones are
    // shifted out.
    uint64_t x = (b[0] & 0x80) ? ~uint64_t(0) : 0;
    for (int i = 0; i < v; i++)
        x = (x << 8) | b[i];
    return int64_t(x);
}

// The most significant bit comes first, so 0xA0 gives "X-X-----". dst needs nine octets.
void form_fla(int octet, char* dst) {
    for (int i = 0; i < 8; i++)
        dst[i] = (octet & (0x80 >> i)) ? 'X' : '-';
    dst[8] = 0;
}

// room includes the terminating zero. Text stops at the first zero octet, hex at the last whole
// pair that fits, and flags show the first value octet only, or nothing if there is none.
int stparm(int flags, const uint8_t* item, char* dst, int room) {
    int v = item[2];
    const uint8_t* b = item + 3;
    int n = 0;
    if (room <= 0) return 0;
    switch (kind(flags)) {
    case KFLAG:
        if (v && room > 8) {
            form_fla(b[0], dst);
            return 8;
        }
        break;
    case KHEX:
        for (int i = 0; i < v && n + 2 < room; i++, n += 2)
            hconv(dst + n, b[i]);
        break;
    default:
        while (n < v && n + 1 < room && b[n]) {
            dst[n] = char(b[n]);
            n++;
        }
        break;
    }
    dst[n] = 0;
    return n;
}

int pprintb(char* dst, size_t room, const char* fmt, int flags, const uint8_t* item) {
    int k = kind(flags);
    char conv = 0;
    int l = 0;
    if (!fmtok(fmt, k >= KSTR, &conv, &l)) {
        fmt = deffmt(k);
        // The second call sets conv and l for the replacement format; the argument type below is
        // chosen from them.
        fmtok(fmt, k >= KSTR, &conv, &l);
    }
    int n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (conv == 0) {
        n = snprintf(dst, room, fmt, 0);
    } else if (k >= KSTR) {
        // Hex needs two characters per octet, so this holds the longest value with its terminator.
        char s[2 * BMRVALMAX + 1];
        stparm(flags, item, s, int(sizeof s));
        n = snprintf(dst, room, fmt, s);
    } else {
        int64_t x = getscal(item);
        if (k == KCHAR)
            x = int8_t(x);
        else if (k == KINT)
            x = int32_t(x);
        bool sgn = conv == 'd' || conv == 'i';
        if (conv == 'c')
            n = snprintf(dst, room, fmt, int(x));
        else if (l == 2)
            n = sgn ? snprintf(dst, room, fmt, (long long)x)
                    : snprintf(dst, room, fmt, (unsigned long long)x);
        else if (l == 1)
            n = sgn ? snprintf(dst, room, fmt, long(x))
                    : snprintf(dst, room, fmt, (unsigned long)x);
        else
            n = sgn ? snprintf(dst, room, fmt, int(x)) : snprintf(dst, room, fmt, unsigned(x));
    }
#pragma GCC diagnostic pop
    if (n < 0) n = 0;
    // snprintf returns the length it wanted, so a cut text is counted as what really stands in
    // dst.
    if (size_t(n) >= room) n = room ? int(room - 1) : 0;
    return n;
}

// Leaves the text unaccounted: the caller passes the returned width to operupd, or drops the text
// with withdraw. Going through "%s" keeps percent signs in the rendered value from being read as
// conversions.
int pprint(const char* fmt, int flags, const uint8_t* item) {
    char out[2 * BMRVALMAX + 256];
    pprintb(out, sizeof out, fmt, flags, item);
    return operfmt("%s", out);
}

// Accounts for its text itself and returns its width as the starting column. A continuation header
// such as "12ab[....] " takes 11 columns.
int msghdr(const uint8_t* rec, int compflag, int contflag, int value) {
    int n;
    value &= 0xffff;
    if (contflag)
        n = operfmt("%04x[....] ", value);
    else if (compflag)
        n = operfmt("%04x[%.2d%.1x%.1x] ", value, rec[BMRCOMP], rec[BMRSUB], rec[BMRCODE]);
    else
        n = operfmt("%04x[%.2d%.2d] ", value, rec[BMRSUB], rec[BMRCODE]);
    operupd(n);
    return n;
}

namespace {

// Renders one record whose octets end before lim. Returns the position after
// its end octet, or null when rendering must stop (text buffer short, or a
// record that runs past the message).
const uint8_t* rendrec(const uint8_t* rec, const uint8_t* lim, int ts) {
    if (opernok()) return nullptr;
    const fsptext* t = getfsp(rec[BMRCOMP], rec[BMRSUB]);
    bool cont = rec[BMRFLAGS] & BMRCONT;
    int col = msghdr(rec, rec[BMRCOMP] == 80 || rec[BMRCOMP] == 0, cont, ts);
    int code = rec[BMRCODE];
    if (!cont && t && t->msg && code < t->nmsg && t->msg[code]) {
        int n = operfmt("%s", t->msg[code]);
        operupd(n);
        col += n;
    }
    const uint8_t* q = rec + BMRHDRL;
    // The continuation header has already begun a new line, so a leading break would only leave
    // that line empty.
    if (cont && q < lim && *q == BMRBREAK) q++;

    // A break is only noted here and carried out when another item follows, so repeated or
    // trailing breaks make no empty lines.
    bool pend = false, hasitem = false, ended = false;
    // The rest of a cut string, shown as the next item.
    uint8_t rest[3 + BMRVALMAX];
    bool haverest = false;
    for (;;) {
        const uint8_t* item;
        if (haverest) {
            item = rest;
            haverest = false;
        } else {
            if (q >= lim) break;
            if (*q == BMREND) {
                q++;
                ended = true;
                break;
            }
            if (*q == BMRBREAK) {
                pend = true;
                q++;
                continue;
            }
            // The length octet q[2] may be read only once three octets are known to be there. A
            // cut-off item ends the record without `ended`, which makes the function return null.
            if (lim - q < 3 || lim - q < 3 + q[2]) break;
            item = q;
            q += 3 + q[2];
        }
        if (pend) {
            if (!newline(rec, ts, &col)) return nullptr;
            pend = false;
            hasitem = false;
        }
        int flags = item[0];
        int k = kind(flags);
        const char* f = getfs(t, flags, item[1]);
        int est = lgparm(f, flags, item);
        bool fresh = false; // no room even on a fresh line: cut or leave out
        for (;;) {
            if (col + est <= LINEW) {
                int w = pprint(f, flags, item);
                operupd(w);
                col += w;
                hasitem = true;
                if (col > LINEW) pend = true;
                break;
            }
            // The estimate is at most two columns over, so the item is rendered on trial and its
            // real width decides.
            if (col + est <= LINEW + 2) {
                int w = pprint(f, flags, item);
                if (col + w <= LINEW) {
                    operupd(w);
                    col += w;
                    hasitem = true;
                    pend = true;
                    break;
                }
                // Withdrawn: it goes to a new line also when only the title
                // stands before it, and is cut there only if it must be.
                withdraw();
                if (!newline(rec, ts, &col)) return nullptr;
                hasitem = false;
                if (col + w <= LINEW) {
                    operupd(pprint(f, flags, item));
                    col += w;
                    hasitem = true;
                    break;
                }
                fresh = true;
                break;
            }
            if (hasitem) {
                if (!newline(rec, ts, &col)) return nullptr;
                hasitem = false;
                // Tries the same item again with the column of the new line.
                continue;
            }
            fresh = true;
            break;
        }
        if (!fresh) continue;
        if (k != KSTR && k != KHEX) continue; // left out
        int v = item[2];
        // One column is held back for the blank after the value. With col 11, "%s " and 100
        // octets, the excess is 111 - 79 = 32, so 68 octets are kept and the line ends at column
        // 80.
        int excess = col + est - (LINEW - 1);
        if (k == KHEX) excess /= 2;
        int kept = v - excess;
        if (kept & 1) kept--;
        if (kept <= 0) continue;
        uint8_t part[3 + BMRVALMAX];
        part[0] = item[0];
        part[1] = item[1];
        part[2] = uint8_t(kept);
        memcpy(part + 3, item + 3, size_t(kept));
        int w = pprint(f, flags, part);
        operupd(w);
        col += w;
        hasitem = true;
        // item may already be rest, when a remainder is cut again, so the areas can overlap.
        memmove(rest + 3, item + 3 + kept, size_t(v - kept));
        // The type bits stay, so the remainder is rendered as the same kind, but its format now
        // comes from the shared table pubfsp, not the record's own.
        rest[0] = uint8_t(flags | ITPUB);
        rest[1] = 6;
        rest[2] = uint8_t(v - kept);
        haverest = true;
        pend = true;
    }
    operupd(operfmt("\n"));
    osigmes();
    return ended ? q : nullptr;
}

} // namespace

// Walks the chained records while BMRMORE is set. The time stamp of the first record heads the
// lines of them all.
void bintxt(const uint8_t* msg, int len) {
    if (!msg || len < BMRHDRL) return;
    const uint8_t* lim = msg + len;
    int ts = msg[BMRTIMEH] << 8 | msg[BMRTIMEL];
    const uint8_t* r = msg;
    while (lim - r >= BMRHDRL) {
        // The flags are saved because r has moved to the next record by the time BMRMORE is
        // tested.
        uint8_t fl = r[BMRFLAGS];
        if (fl & (BMREOLS | BMRSKIP)) {
            // Such a record is passed over as a bare header and one end octet.
            r += BMRHDRL + 1;
        } else {
            r = rendrec(r, lim, ts);
            if (!r) return;
        }
        if (!(fl & BMRMORE)) return;
    }
}
