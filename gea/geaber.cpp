// BER primitives: the decoder's octet sources, identifier and length
// readers, its trace line, the REAL conversions in both directions and the
// object-identifier text conversions.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

bcb* asnibuffer;
std::int32_t asnindex;
std::int32_t asniindex;
std::uint8_t asnsr_ead[20];
std::int32_t asnlfahead;
std::int32_t asnlaend;
const std::uint8_t* asnidefault;
std::uint8_t asnhead[8];
std::int32_t asnhleng;
std::uint8_t asnform;
std::int32_t asnh_index;
std::int32_t asnerror;
char asntemp[81];
int asncol;
int asnlevel;

int (*asngtbyte)(std::uint8_t* o, std::int32_t bound) = asnigbyte;
int (*asnog_byte)(std::uint8_t* o) = asniog_byte;
int (*asnget_string)(void* dest, std::int32_t end);
int (*asncut_buf)(std::int32_t end, dsm* row, bcb** buf);

// ---------------------------------------------------------------------------
// Trace line

bool asntraceon() {
    return GLP != nullptr && GLP->lecbmsk != 0;
}

void asnprbeg(int) {
    asncol =
        std::snprintf(asntemp, sizeof asntemp, asnidefault != nullptr ? "%02d$%02d " : "%02d:%02d ",
                      asnlevel, asnindex);
}

void asntrflush() {
    if (asncol == 0) return;
    ositrace(asntemp);
    asncol = 0;
}

void asntrput(const char* text) {
    int n = static_cast<int>(std::strlen(text));
    if (asncol == 0) asnprbeg(0);
    if (asncol + n > 80) {
        asntrflush();
        asnprbeg(0);
    }
    if (asncol + n > 80) n = 80 - asncol;
    std::memcpy(asntemp + asncol, text, n);
    asncol += n;
    asntemp[asncol] = '\0';
}

namespace {

const char* asnerrname(int code) {
    static const char* const names[] = {
        nullptr,
        "asneWGHEAD",
        "asneWGFORM",
        "asneWGUNDEF_L",
        "asneWGLSUBLENG",
        "asneWGBOOL_LENG",
        "asneWGNULL_LENG",
        "asneWGBSTR_LENG",
        "asneINTERM_BSTR_PADD",
        "asneWGSSUBSTRING",
        "asneMISCOMPON",
        "asneWGCOMPON",
        "asneWGEOC",
        "asneMISEOC",
        "asneWGLEOC_LENG",
        "asneOVRLENGTH",
        "asneOVRBOUND",
        "asneMAX_IMPL",
        "asneWGALLOC",
        "asneWGINT_LENG",
        "asneWGPADD",
        "asneEXIT",
        "asneOVERREAL",
        "asneWGREAL_LENG",
        "asnePRECISION_LOSS",
        "asneWGREAL",
        "asneMANTISSA_LENG",
        "asneBAD_MATRIX",
    };
    if (code >= 1 && code < static_cast<int>(sizeof names / sizeof names[0])) return names[code];
    if (code == 30) return "asneMEMORY";
    return "UNKNOWN ERROR";
}

void trace_octet(std::uint8_t o) {
    if (!asntraceon()) return;
    char t[4];
    std::snprintf(t, sizeof t, "%02x", o);
    asntrput(t);
}

} // namespace

void asnprerr() {
    asntrflush();
    std::snprintf(asntemp, sizeof asntemp, "--:%02d end ; error %s", asnindex,
                  asnerrname(asnerror));
    ositrace(asntemp);
    asncol = 0;
}

// ---------------------------------------------------------------------------
// Octet sources

int asniog_byte(std::uint8_t* o) {
    if (asnlfahead == 0) {
        std::int32_t have = 0;
        memProv->length(asnibuffer, &have);
        std::int32_t n = have - (asnindex - asniindex);
        if (n > static_cast<std::int32_t>(sizeof asnsr_ead)) n = sizeof asnsr_ead;
        if (n <= 0) {
            asnerror = 16;
            return 1;
        }
        if (memProv->read(asnibuffer, asnsr_ead, n) != 0) {
            asnerror = 30;
            return 1;
        }
        asnlfahead = n;
        asnlaend = n;
    }
    *o = asnsr_ead[asnlaend - asnlfahead];
    --asnlfahead;
    trace_octet(*o);
    ++asnindex;
    return 0;
}

int asnigbyte(std::uint8_t* o, std::int32_t bound) {
    if (bound - asnindex <= 0) {
        asnerror = 16;
        return 1;
    }
    return asniog_byte(o);
}

int asnd_oget_byte(std::uint8_t* o) {
    *o = asnidefault[asnindex];
    trace_octet(*o);
    ++asnindex;
    return 0;
}

// ---------------------------------------------------------------------------
// Identifier and length

int asndchead(std::int32_t bound) {
    asnh_index = asnindex;
    std::uint8_t o = 0;
    if (asngtbyte(&o, bound) != 0) return 1;
    asnform = o & ASN_CONSTRUCTED;
    asnhead[0] = o & ~ASN_CONSTRUCTED;
    asnhleng = 1;
    unsigned long long tag = o & 0x1F;
    if (tag == 0x1F) {
        tag = 0;
        do {
            if (asnhleng == static_cast<std::int32_t>(sizeof asnhead)) {
                asnerror = 1;
                return 1;
            }
            if (asngtbyte(&o, bound) != 0) return 1;
            asnhead[asnhleng++] = o;
            tag = tag << 7 | (o & 0x7F);
        } while (o & 0x80);
    }
    if (asntraceon()) {
        char t[40];
        if (asnhead[0] == 0 && asnform == 0) {
            asntrput("[EOC] ");
        } else {
            static const char cls[] = "UACP";
            std::snprintf(t, sizeof t, "[%c%llu]%s", cls[asnhead[0] >> 6], tag,
                          asnform ? "+ " : "- ");
            asntrput(t);
        }
    }
    return 0;
}

int asndlength(int indef_ok, std::int32_t* len, std::int32_t bound) {
    std::uint8_t o = 0;
    if (asngtbyte(&o, bound) != 0) return 1;
    char t[24];
    if (o == 0x80) {
        if (!indef_ok) {
            asnerror = 3;
            return 1;
        }
        *len = ASN_INDEFINITE;
        if (asntraceon()) asntrput("(U) ");
        return 0;
    }
    if (o < 0x80) {
        *len = o;
        if (asntraceon()) {
            std::snprintf(t, sizeof t, "(%d)-", o);
            asntrput(t);
        }
        return 0;
    }
    int k = o & 0x7F;
    int sig = 0;
    std::uint64_t v = 0;
    for (int i = 0; i < k; ++i) {
        if (asngtbyte(&o, bound) != 0) return 1;
        if (sig == 0 && o == 0) continue;
        if (++sig > 4) {
            asnerror = 15;
            return 1;
        }
        v = v << 8 | o;
    }
    // 0x7FFFFFFF is the indefinite marker inside the decoder: no definite
    // length may take its value.
    if (v >= static_cast<std::uint64_t>(ASN_INDEFINITE)) {
        asnerror = 15;
        return 1;
    }
    *len = static_cast<std::int32_t>(v);
    if (asntraceon()) {
        std::snprintf(t, sizeof t, "(%d)+", *len);
        asntrput(t);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// REAL, binary form: a 53-bit significand as 7 octets, 0x10 to 0x1F first.

void get_mantissa(double v, std::uint8_t mant[7], int* sign) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    *sign = static_cast<int>(bits >> 63);
    std::uint64_t sig = bits & ((std::uint64_t{1} << 52) - 1);
    // A subnormal has no hidden one; its octets are taken as they stand.
    if (((bits >> 52) & 0x7FF) != 0) sig |= std::uint64_t{1} << 52;
    for (int i = 6; i >= 0; --i, sig >>= 8)
        mant[i] = static_cast<std::uint8_t>(sig);
}

void get_exponent(double v, int* exp, int* special, std::uint8_t* mant, int* kept) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    *special = biased == 2047;
    int n = 7;
    while (n > 1 && mant[n - 1] == 0)
        --n;
    // subnormals scale as the smallest normal exponent
    *exp = (biased == 0 ? 1 : biased) - 1075 + 8 * (7 - n);
    *kept = n;
}

// ---------------------------------------------------------------------------
// REAL, decoding

int asndc_bin_real(std::uint8_t first, std::int32_t* exp, std::uint8_t mant[20], std::int32_t n,
                   std::int32_t* mlen, std::int32_t* shift, int* sign, std::int32_t bound) {
    (void)bound; // contents octets are read up to n; the caller bounds n
    *sign = (first & 0x40) != 0;
    int base = (first & 0x30) >> 4;
    if (base == 3) { // reserved base
        asnerror = 25;
        return 1;
    }
    static const int bpd[3] = {1, 3, 4};
    int scale = (first & 0x0C) >> 2;
    int elen = (first & 0x03) + 1;
    std::uint8_t o = 0;
    if (elen == 4) {
        if (n < 1) {
            asnerror = 23;
            return 1;
        }
        if (asnog_byte(&o) != 0) return 1;
        --n;
        elen = o;
    }
    if (elen == 0 || n < elen) {
        asnerror = 23;
        return 1;
    }
    if (asnog_byte(&o) != 0) return 1;
    --n;
    std::int64_t e = static_cast<std::int8_t>(o);
    int left = elen - 1;
    int sig = 1;
    std::uint8_t lead = o;
    bool skipping = lead == 0x00 || lead == 0xFF;
    if (skipping) sig = 0;
    for (; left > 0; --left) {
        if (asnog_byte(&o) != 0) return 1;
        --n;
        if (skipping && o == lead) continue;
        skipping = false;
        if (++sig > 4) {
            asnerror = 19;
            return 1;
        }
        e = e * 256 + o;
    }
    std::int32_t m = 0;
    for (; n > 0; --n) {
        if (asnog_byte(&o) != 0) return 1;
        if (m == 0 && o == 0) continue;
        if (m == 20) {
            asnerror = 26;
            return 1;
        }
        mant[m++] = o;
    }
    std::memset(mant + m, 0, 20 - m);
    *mlen = m;
    if (m == 0) { // a zero mantissa is the value 0
        *shift = 0;
        *exp = 0;
        return 0;
    }
    int p = 1 + std::countl_zero(mant[0]);
    *shift = p - 4;
    std::int64_t biased = bpd[base] * e + 8 * m - p + scale + 1023;
    if (biased > 0x7FFFFFFF || biased < -0x7FFFFFFF) {
        asnerror = 22;
        return 1;
    }
    *exp = static_cast<std::int32_t>(biased);
    return 0;
}

int put_mantissa(const std::uint8_t* mant, std::int32_t mlen, int sign, std::int32_t shift,
                 double* v) {
    std::uint64_t bits = static_cast<std::uint64_t>(sign != 0) << 63;
    if (mlen == 0) {
        *v = std::bit_cast<double>(bits);
        return 0;
    }
    int p = shift + 4;
    int frac = 8 * mlen - p; // bits after the leading one
    if (frac > 52) {
        asnerror = 24;
        return 1;
    }
    std::uint64_t m = 0;
    for (int i = 0; i < mlen; ++i)
        m = m << 8 | mant[i];
    m &= (std::uint64_t{1} << frac) - 1;
    bits |= m << (52 - frac);
    *v = std::bit_cast<double>(bits);
    return 0;
}

int put_exponent(std::int32_t biased, double* v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(*v);
    if (biased >= 2047 || biased < -51) {
        asnerror = 22;
        return 1;
    }
    if (biased >= 1) {
        bits |= static_cast<std::uint64_t>(biased) << 52;
    } else {
        // below the normal range: the leading one moves into the fraction
        std::uint64_t full = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        int sh = 1 - biased;
        if ((full & ((std::uint64_t{1} << sh) - 1)) != 0) {
            asnerror = 24;
            return 1;
        }
        bits = (bits & (std::uint64_t{1} << 63)) | (full >> sh);
    }
    *v = std::bit_cast<double>(bits);
    return 0;
}

void put_infinity(std::uint8_t first, double* v) {
    *v = first == 0x41 ? -__builtin_inf() : __builtin_inf();
}

int asndcreal(double* v, std::int32_t n) {
    if (n == 0) {
        *v = 0.0;
        return 0;
    }
    std::uint8_t first = 0;
    if (asnog_byte(&first) != 0) return 1;
    --n;
    if (first & 0x80) {
        std::int32_t exp = 0, mlen = 0, shift = 0;
        int sign = 0;
        std::uint8_t mant[20];
        if (asndc_bin_real(first, &exp, mant, n, &mlen, &shift, &sign, 0) != 0) return 1;
        if (put_mantissa(mant, mlen, sign, shift, v) != 0) return 1;
        return mlen == 0 ? 0 : put_exponent(exp, v);
    }
    if (first & 0x40) {
        if (first > 0x43) { // reserved special values
            asnerror = 25;
            return 1;
        }
        if (n != 0) { // a special value is its first octet alone
            asnerror = 23;
            return 1;
        }
        if (first <= 0x41)
            put_infinity(first, v);
        else
            *v = first == 0x42 ? std::numeric_limits<double>::quiet_NaN() : -0.0;
        return 0;
    }
    if (first >= 1 && first <= 3) return nrdecreal(v, n, first);
    asnerror = 25;
    return 1;
}

// Decimal forms NR1, NR2 and NR3, read with the contents octet getter.
int nrdecreal(double* v, std::int32_t n, int form) {
    int state = 0;
    bool neg = false;
    bool eneg = false;
    bool digit = false;
    std::uint64_t value = 0;
    int sig = 0;    // significant digits applied
    int held = 0;   // fraction zeros held back
    int fcount = 0; // fraction digits applied
    int e = 0;
    for (; n > 0; --n) {
        std::uint8_t c = 0;
        if (asnog_byte(&c) != 0) return 1;
        int err = 0;
        if (c < ' ' || c > 'e') {
            err = 25;
        } else if (c == ' ') {
            if (state != 0) err = 25;
        } else if (c == '+' || c == '-') {
            if (state == 0) {
                neg = c == '-';
                state = 1;
            } else if (state == 5) {
                eneg = c == '-';
                state = 6;
            } else {
                err = 25;
            }
        } else if (c == '.' || c == ',') {
            if (form == 1 || (state != 0 && state != 2))
                err = 25;
            else
                state = 3;
        } else if (c == 'E' || c == 'e') {
            if (form != 3 || !digit || (state != 3 && state != 4))
                err = 25;
            else
                state = 5;
        } else if (c >= '0' && c <= '9') {
            int d = c - '0';
            digit = true;
            if (state <= 2) {
                state = 2;
                if (sig == 0 && d == 0) continue;
                if (++sig > 16) err = 24;
                value = value * 10 + d;
            } else if (state <= 4) {
                state = 4;
                if (sig == 0) {
                    ++fcount;
                    if (d != 0) {
                        value = d;
                        sig = 1;
                    }
                } else if (d == 0) {
                    ++held;
                } else {
                    sig += held + 1;
                    if (sig > 16) {
                        err = 24;
                    } else {
                        for (; held > 0; --held) {
                            value *= 10;
                            ++fcount;
                        }
                        value = value * 10 + d;
                        ++fcount;
                    }
                }
            } else {
                state = 7;
                e = e * 10 + d;
                if (e > 1023) err = 24;
            }
        } else {
            err = 25;
        }
        if (err != 0) {
            asnerror = err;
            return 1;
        }
    }
    if ((form != 3 && !digit) || (form == 3 && state != 7)) {
        asnerror = 25;
        return 1;
    }
    int x = (eneg ? -e : e) - fcount;
    double p = 1.0;
    for (int i = x < 0 ? -x : x; i > 0; --i)
        p *= 10.0;
    double r = static_cast<double>(value);
    r = x < 0 ? r / p : r * p;
    *v = neg ? -r : r;
    return 0;
}

// ---------------------------------------------------------------------------
// Object identifiers

int OMPencodeOIDlong(std::uint8_t* out, std::uint32_t value) {
    std::uint8_t d[5];
    int n = 0;
    do {
        d[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = d[n - 1 - i] | (i < n - 1 ? 0x80 : 0);
    return n;
}

int OMPencodeOID(std::uint8_t* out, int size, const char* text) {
    if (size > 0) out[0] = 0;
    std::uint32_t arcs[2] = {0, 0};
    int narcs = 0;
    int w = 0;
    const char* s = text;
    // check the whole text first: numbers separated by dots, two at least
    for (const char* q = text;;) {
        if (*q < '0' || *q > '9') return -1;
        while (*q >= '0' && *q <= '9')
            ++q;
        ++narcs;
        if (*q == '\0') break;
        if (*q != '.') return -1;
        ++q;
    }
    if (narcs < 2) return -1;
    for (int i = 0; i < narcs; ++i) {
        char* end = nullptr;
        std::uint32_t a = static_cast<std::uint32_t>(std::strtoul(s, &end, 10));
        s = *end == '.' ? end + 1 : end;
        if (i < 2) {
            arcs[i] = a;
            if (i == 0) continue;
            a = arcs[0] * 40 + arcs[1];
        }
        std::uint8_t d[5];
        int k = OMPencodeOIDlong(d, a);
        if (k > size - w) break;
        std::memcpy(out + w, d, k);
        w += k;
    }
    return w;
}

int OMPdecodeOID(const std::uint8_t* oid, int n, char* text, int size) {
    if (text == nullptr || size <= 0) return 0;
    text[0] = '\0';
    if (oid == nullptr || n <= 0 || size == 1) return 0;
    int len = 0;
    bool first = true;
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 7 | (oid[i] & 0x7F);
        if (oid[i] & 0x80) continue;
        char t[32];
        int k;
        if (first) // the first two arcs: 0 and 1 take 40 values each, 2 the rest
            k = v < 80 ? std::snprintf(t, sizeof t, "%u.%u", v / 40, v % 40)
                       : std::snprintf(t, sizeof t, "2.%u", v - 80);
        else
            k = std::snprintf(t, sizeof t, ".%u", v);
        if (len + k > size - 1) break;
        std::memcpy(text + len, t, k + 1);
        len += k;
        first = false;
        v = 0;
    }
    return len;
}
