// The table-driven BER encoder. It writes backwards: the components of a
// constructed node are encoded from the last to the first and every header
// is written in front of contents whose length is known, so no length is
// ever patched and nothing is encoded twice. Small items collect in the
// caller's scratch area from its end; long strings and ready buffers go to
// the output chain directly, buffers by linking their fragments.
#include <cmath>
#include <cstring>

#include "gea/geaasn.h"
#include "gea/geadec.h"
#include "gen/osibuf.h"

namespace {

csm* ctab;           // current encode table
asnvec cvv;          // current value vector
int cmode;           // its mode
std::uint8_t* tmp;   // scratch area
int tsize;           // its size
int tpos;            // write position, tsize when empty
int tthr;            // copy threshold
bcb* asnhas_buff;    // output chain being built
std::int64_t asnout; // octets produced by this call so far
bool asnopenend;     // a caller can still add contents at the current end

constexpr std::int64_t MAXLEN = 0x7FFFFFFF;

int flush() {
    if (tpos < tsize) {
        if (memProv->write(&asnhas_buff, tmp + tpos, tsize - tpos) != 0) return -1;
        tpos = tsize;
    }
    return 0;
}

int room(int n) {
    return tpos < n ? flush() : 0;
}

void putoct(std::uint8_t o) {
    tmp[--tpos] = o;
    ++asnout;
}

int put_string(const std::uint8_t* d, std::int32_t n) {
    if (n <= 0) return 0;
    if (n > tthr) {
        if (flush() != 0 || memProv->write(&asnhas_buff, d, n) != 0) return -1;
    } else {
        if (n >= tpos && flush() != 0) return -1;
        tpos -= n;
        std::memcpy(tmp + tpos, d, n);
    }
    asnout += n;
    return 0;
}

// Links the buffer in front of the output; the caller's variable is emptied
// since the buffer now belongs to the output.
std::int64_t put_buf(bcb** var) {
    bcb* b = *var;
    *var = nullptr;
    if (b == nullptr) return 0;
    std::int32_t n = 0;
    memProv->length(b, &n);
    if (flush() != 0) {
        osirelb(&b);
        return -1;
    }
    memProv->assemble(&b, &asnhas_buff);
    asnhas_buff = b;
    asnout += n;
    return n;
}

int idlen(std::uint32_t tag) {
    if (tag <= 30) return 1;
    int n = 1;
    for (; tag != 0; tag >>= 7)
        ++n;
    return n;
}

// Identifier octets, written backwards.
void put_id(std::uint8_t cls, std::uint8_t cons, std::uint32_t tag) {
    if (tag <= 30) {
        putoct(static_cast<std::uint8_t>(cls | cons | tag));
        return;
    }
    std::uint8_t last = 0;
    for (; tag != 0; tag >>= 7, last = 0x80)
        putoct(static_cast<std::uint8_t>((tag & 0x7F) | last));
    putoct(cls | cons | 0x1F);
}

// Length and identifier in front of `len` contents octets; -1 on failure.
int put_header(const csm* t, std::uint8_t cons, std::int64_t len, bool indef) {
    std::uint32_t tag = static_cast<std::uint32_t>(t->csmtag);
    if (tag >= (1u << 28) || len > MAXLEN) return -1; // would not fit the reserved room
    int ll = 1;
    if (!indef && len >= 128)
        for (std::int64_t v = len; v != 0; v >>= 8)
            ++ll;
    int il = idlen(tag);
    if (room(ll + il) != 0) return -1;
    if (indef) {
        putoct(0x80);
    } else if (len < 128) {
        putoct(static_cast<std::uint8_t>(len));
    } else {
        for (std::int64_t v = len; v != 0; v >>= 8)
            putoct(static_cast<std::uint8_t>(v));
        putoct(static_cast<std::uint8_t>(0x80 | (ll - 1)));
    }
    put_id(t->csmclass, cons, tag);
    return ll + il;
}

// Shortest two's complement, backwards; the caller made 8 octets free.
int asncodint(std::int32_t v) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    std::uint32_t rest = v < 0 ? ~u : u;
    std::uint8_t last = 0;
    int n = 0;
    do {
        last = static_cast<std::uint8_t>(u);
        putoct(last);
        u >>= 8;
        rest >>= 8;
        ++n;
    } while (rest != 0);
    if (v >= 0 && (last & 0x80)) {
        putoct(0x00);
        ++n;
    } else if (v < 0 && !(last & 0x80)) {
        putoct(0xFF);
        ++n;
    }
    return n;
}

bool constructed(std::uint8_t code) {
    return code == ASN_SEQ || code == ASN_SET || code == ASN_EXPLICIT ||
           (code >= ASN_SEQOF && code <= ASN_SET_PERM);
}

std::int64_t asncdvalue(int r);

std::int64_t asncodlist(int r) {
    std::int64_t sum = 0;
    for (; r != 0; r = ctab[r].csmlink) {
        std::int64_t n = asncdvalue(r);
        if (n < 0) return -1;
        sum += n;
        if (sum > MAXLEN) return -1;
    }
    return sum;
}

// A complete element in a buffer, given this row's identifier in place of
// the son row's.
std::int64_t retag(const csm* t, asnval* rec) {
    auto* b = static_cast<bcb*>(rec[rec[0].num].ref);
    rec[rec[0].num].ref = nullptr;
    --rec[0].num;
    if (b == nullptr) return 0;
    const csm* s = t->csmson != 0 ? &ctab[t->csmson] : nullptr;
    if (s == nullptr || (s->csmtag == t->csmtag && s->csmclass == t->csmclass)) return put_buf(&b);
    std::uint8_t first = 0;
    bcb* rest = nullptr;
    if (memProv->read(b, &first, -1) != 0 ||
        memProv->cut(&b, &rest, idlen(static_cast<std::uint32_t>(s->csmtag)), 0) != 0) {
        osirelb(&b);
        return -1;
    }
    std::int64_t n = put_buf(&rest);
    std::uint32_t tag = static_cast<std::uint32_t>(t->csmtag);
    if (n < 0 || tag >= (1u << 28)) return -1;
    int il = idlen(tag);
    if (room(il) != 0) return -1;
    put_id(t->csmclass, first & ASN_CONSTRUCTED, tag);
    return n + il;
}

std::int64_t asncdvalue(int r) {
    asnval* rec = cvv[r];
    if (rec == nullptr || rec[0].num <= 0) return 0;
    const csm* t = &ctab[r];
    std::uint8_t code = t->csmtype;
    asnval top = rec[rec[0].num];
    if (code < 20 ? top.ref == nullptr : top.num == 0) {
        --rec[0].num;
        return 0;
    }
    while (code == ASN_CHOICE) {
        --rec[0].num;
        r = top.num;
        t = &ctab[r];
        rec = cvv[r];
        code = t->csmtype;
        // the coder pushes a value for the chosen alternative
        if (rec == nullptr || rec[0].num <= 0) return -1;
        top = rec[rec[0].num];
        if (code < 20 && top.ref == nullptr) {
            --rec[0].num;
            return 0;
        }
    }

    int consumed = 1;
    std::int64_t len = 0;
    const auto* ref = static_cast<const std::uint8_t*>(top.ref);
    switch (code) {
    case ASN_BOOLEAN:
        if (room(1) != 0) return -1;
        putoct(*ref != 0 ? 0x01 : 0x00);
        len = 1;
        break;
    case ASN_INTEGER: {
        std::int32_t v;
        std::memcpy(&v, ref, sizeof v);
        if (room(8) != 0) return -1;
        len = asncodint(v);
        break;
    }
    case ASN_OCTETS:
    case ASN_OID:
    case ASN_BITS: {
        std::int32_t n;
        const std::uint8_t* d;
        int unused = 0;
        if (cmode == ASN_MODE_FLAT) {
            consumed = code == ASN_BITS ? 3 : 2;
            if (rec[0].num < consumed) return -1;
            d = ref;
            n = rec[rec[0].num - 1].num;
            if (code == ASN_BITS) unused = rec[rec[0].num - 2].num & 0xFF;
        } else {
            std::memcpy(&n, ref, sizeof n);
            d = ref + (code == ASN_BITS ? offsetof(asnbstr, data) : offsetof(asnostr, data));
            if (code == ASN_BITS) unused = ref[offsetof(asnbstr, unused)];
        }
        if (n < 0 || put_string(d, n) != 0) return -1;
        len = n;
        if (code == ASN_BITS) {
            if (room(1) != 0) return -1;
            putoct(static_cast<std::uint8_t>(unused));
            ++len;
        }
        break;
    }
    case ASN_OCTETS_BUF:
    case ASN_OID_BUF:
    case ASN_BITS_BUF: {
        auto** var = static_cast<bcb**>(top.ref);
        int unused = *var != nullptr ? memProv->unused(*var, 0xFF) : 0;
        len = put_buf(var);
        if (len < 0) return -1;
        if (code == ASN_BITS_BUF) {
            if (room(1) != 0) return -1;
            putoct(static_cast<std::uint8_t>(unused));
            ++len;
        }
        break;
    }
    case ASN_ANY: {
        auto* b = static_cast<bcb*>(top.ref);
        rec[rec[0].num].ref = nullptr;
        --rec[0].num;
        return put_buf(&b);
    }
    case ASN_RETAG:
    case ASN_REF:
        return retag(t, rec);
    case ASN_REAL: {
        if (room(10) != 0) return -1;
        double v;
        std::memcpy(&v, ref, sizeof v);
        len = asncod_real(&v);
        if (len < 0) return -1;
        break;
    }
    case ASN_NULL:
        break;
    case ASN_SEQ:
    case ASN_SET:
    case ASN_SEQ_PERM:
    case ASN_SET_PERM:
    case ASN_EXPLICIT:
    case ASN_SEQOF:
    case ASN_SETOF:
    case ASN_SEQOF_CHAIN:
    case ASN_SETOF_CHAIN: {
        // An indefinite element at the very end of the encoding, inside open
        // elements only, is left open: the caller sends the rest of its
        // contents and its end-of-contents. Any other is closed here.
        bool open = top.num == ASN_INDEF && asnout == 0 && asnopenend;
        if (top.num == ASN_INDEF && !open) {
            if (room(2) != 0) return -1;
            putoct(0);
            putoct(0);
            len = 2;
        }
        bool outer = asnopenend;
        asnopenend = open;
        std::int64_t n;
        if (code == ASN_EXPLICIT) {
            n = asncdvalue(t->csmson);
        } else if (code >= ASN_SEQOF && code <= ASN_SETOF_CHAIN) {
            n = 0;
            for (;;) {
                std::int64_t e = asncdvalue(t->csmson);
                if (e < 0) return -1;
                n += e;
                if (n > MAXLEN) return -1;
                if (e == 0 || cmode == ASN_MODE_FLAT) break;
            }
        } else {
            n = asncodlist(t->csmson);
        }
        asnopenend = outer;
        if (n < 0) return -1;
        len += n;
        break;
    }
    default:
        return -1; // no such type code
    }

    // The row's value is consumed; markers are read once the contents are done.
    std::int32_t marker = code >= 20 ? rec[rec[0].num].num : ASN_PRESENT;
    rec[0].num = rec[0].num > consumed ? rec[0].num - consumed : 0;
    if (marker == ASN_IFANY && len == 0) return 0;
    bool cons = constructed(code);
    int h = put_header(t, cons ? ASN_CONSTRUCTED : 0, len, cons && marker == ASN_INDEF);
    if (h < 0) return -1;
    return len + h;
}

// ---------------------------------------------------------------------------
// Exit mode: every value comes from the exit area, which the exit routine
// named by the decode table fills before its row is encoded.

dsm* xtab;        // decode table of the exit mode
iturout* xrout;   // callback record
ituarea ituarea_; // exit area
int insetof;      // nesting of SEQUENCE OF and SET OF repetitions

std::int64_t excdvalue(int r);

std::int64_t excodlist(int r) {
    std::int64_t sum = 0;
    for (; r != 0; r = ctab[r].csmlink) {
        std::int64_t n = excdvalue(r);
        if (n < 0) return -1;
        sum += n;
        if (sum > MAXLEN) return -1;
    }
    return sum;
}

// Steps shared by a row and a chosen alternative: the shortcut of a
// reference to a row with the same exit and tag, the exit call, and a ready
// buffer for a row with components. Returns 1 when the row is done (*n set).
int exenter(int* r, bool* remopt, std::int64_t* n) {
    const csm* t = &ctab[*r];
    int e = xtab[*r].dsmexit;
    if (t->csmtype == ASN_REF && e != 0) {
        int s = t->csmson;
        if (xtab[s].dsmexit == e && ctab[s].csmclass == t->csmclass &&
            ctab[s].csmtag == t->csmtag) {
            *remopt = *remopt || xtab[*r].dsmopt != 0;
            *r = s;
            t = &ctab[s];
        }
    }
    if (e == 0) return 0;
    if (xrout->exit(-e, &ituarea_, *r, xrout->user) != 0) {
        *n = -1;
        return 1;
    }
    const csm* c = t->csmtype == ASN_REF ? &ctab[t->csmson] : t;
    if (c->csmson != 0 && ituarea_.value.buf != nullptr) {
        bcb* b = ituarea_.value.buf;
        ituarea_.value.raw = 0;
        *n = put_buf(&b);
        return 1;
    }
    return 0;
}

std::int64_t excdvalue(int r) {
    bool remopt = false;
    std::int64_t done = 0;
    if (exenter(&r, &remopt, &done)) return done;
    if ((insetof > 0 || xtab[r].dsmopt != 0 || remopt) && ituarea_.present == 0) return 0;
    while (ctab[r].csmtype == ASN_CHOICE) {
        int alt = ituarea_.alternative;
        if (alt <= 0) return 0;
        std::uint32_t a = xtab[r].dsmson;
        for (; alt > 1 && a != 0; --alt)
            a = xtab[a].dsmnext;
        if (a == 0) return -1;
        r = static_cast<int>(a);
        if (exenter(&r, &remopt, &done)) return done;
    }
    csm* t = &ctab[r];
    std::uint8_t code = t->csmtype;
    std::int64_t len = 0;
    switch (code) {
    case ASN_BOOLEAN:
        if (room(1) != 0) return -1;
        putoct(ituarea_.value.b != 0 ? 0x01 : 0x00);
        len = 1;
        break;
    case ASN_INTEGER:
        if (room(8) != 0) return -1;
        len = asncodint(ituarea_.value.i);
        break;
    case ASN_REAL: {
        if (room(10) != 0) return -1;
        double v = ituarea_.value.r;
        len = asncod_real(&v);
        break;
    }
    case ASN_OCTETS:
    case ASN_OID:
    case ASN_BITS: {
        std::int32_t n = ituarea_.value.s.len;
        if (n < 0 || (n > 0 && ituarea_.data == nullptr)) return -1;
        if (put_string(static_cast<const std::uint8_t*>(ituarea_.data), n) != 0) return -1;
        len = n;
        if (code == ASN_BITS) {
            if (room(1) != 0) return -1;
            putoct(ituarea_.value.s.unused);
            ++len;
        }
        break;
    }
    case ASN_OCTETS_BUF:
    case ASN_OID_BUF:
    case ASN_BITS_BUF: {
        bcb* b = ituarea_.value.buf;
        ituarea_.value.raw = 0;
        int unused = b != nullptr ? memProv->unused(b, 0xFF) : 0;
        len = put_buf(&b);
        if (len < 0) return -1;
        if (code == ASN_BITS_BUF) {
            if (room(1) != 0) return -1;
            putoct(static_cast<std::uint8_t>(unused));
            ++len;
        }
        break;
    }
    case ASN_ANY:
    case ASN_RETAG: {
        asnval slot[2];
        slot[0].num = 1;
        slot[1].ref = ituarea_.value.buf;
        ituarea_.value.raw = 0;
        if (slot[1].ref == nullptr) return 0;
        if (code == ASN_ANY) {
            auto* b = static_cast<bcb*>(slot[1].ref);
            return put_buf(&b);
        }
        return retag(t, slot);
    }
    case ASN_REF: {
        csm* s = &ctab[t->csmson];
        if (s->csmtag == t->csmtag && s->csmclass == t->csmclass) return excdvalue(t->csmson);
        csm keep = *s;
        s->csmtag = t->csmtag;
        s->csmclass = t->csmclass;
        std::int64_t n = excdvalue(t->csmson);
        *s = keep;
        return n;
    }
    case ASN_NULL:
        break;
    case ASN_SEQ:
    case ASN_SET:
    case ASN_SEQ_PERM:
    case ASN_SET_PERM:
        len = excodlist(t->csmson);
        break;
    case ASN_EXPLICIT:
        len = excdvalue(t->csmson);
        break;
    case ASN_SEQOF:
    case ASN_SETOF:
    case ASN_SEQOF_CHAIN:
    case ASN_SETOF_CHAIN: {
        int el = t->csmson;
        std::int32_t keepexit = 0;
        int sub = el;
        if (el != 0 && ctab[el].csmtype == ASN_REF) {
            sub = ctab[el].csmson;
            keepexit = xtab[sub].dsmexit;
            if (xtab[el].dsmexit != 0) xtab[sub].dsmexit = xtab[el].dsmexit;
        }
        ++insetof;
        for (;;) {
            std::int64_t e = sub != 0 ? excdvalue(sub) : 0;
            if (e < 0) {
                len = -1;
                break;
            }
            len += e;
            // an element without an exit of its own gets no new value
            if (e == 0 || len > MAXLEN || xtab[sub].dsmexit == 0) break;
        }
        --insetof;
        if (sub != el) xtab[sub].dsmexit = keepexit;
        break;
    }
    default:
        return -1;
    }
    if (len < 0) return -1;
    int h = put_header(t, constructed(code) ? ASN_CONSTRUCTED : 0, len, false);
    if (h < 0) return -1;
    return len + h;
}

} // namespace

int asncod_real(const double* v) {
    double d = *v;
    // Plus zero is empty contents; minus zero and not-a-number have special
    // values of their own, so that every double comes back as it went.
    if (d == 0.0 && !std::signbit(d)) return 0;
    if (d == 0.0 || std::isnan(d)) {
        putoct(d == 0.0 ? 0x43 : 0x42);
        return 1;
    }
    std::uint8_t mant[7];
    int sign = 0, exp = 0, special = 0, kept = 0;
    get_mantissa(d, mant, &sign);
    get_exponent(d, &exp, &special, mant, &kept);
    if (special) {
        putoct(sign ? 0x41 : 0x40);
        return 1;
    }
    int first = 0;
    while (first < kept - 1 && mant[first] == 0)
        ++first; // subnormals
    for (int i = kept - 1; i >= first; --i)
        putoct(mant[i]);
    int en = asncodint(exp);
    putoct(static_cast<std::uint8_t>(0x80 | (sign ? 0x40 : 0) | (en - 1)));
    return kept - first + en + 1;
}

int asncod(int row, csm* table, asnvec vv, bcb** buffer, std::uint8_t* scratch, int size,
           int threshold) {
    int mode = table[0].csmson;
    if ((mode != ASN_MODE_COUNTED && mode != ASN_MODE_FLAT) || scratch == nullptr || size < 10 ||
        threshold < 0 || threshold >= size) {
        asnvbai(&vbmvbf);
        return 1;
    }
    ctab = table;
    cvv = vv;
    cmode = mode;
    tmp = scratch;
    tsize = tpos = size;
    tthr = threshold;
    asnhas_buff = nullptr;
    asnout = 0;
    asnopenend = true;
    std::int64_t n = asncdvalue(row);
    int rc = 1;
    if (n > 0 && flush() == 0) {
        if (*buffer != nullptr) memProv->assemble(&asnhas_buff, buffer);
        *buffer = asnhas_buff;
        asnhas_buff = nullptr;
        rc = 0;
    }
    // a failed encoding keeps nothing of what it built
    osirelb(&asnhas_buff);
    asnvbai(&vbmvbf);
    return rc;
}

int excod(csm* ctable, dsm* dtable, int row, bcb** buffer, iturout* cb) {
    std::uint8_t area[10];
    int rc = 1;
    if (ctable[0].csmson == ASN_MODE_EXIT && cb != nullptr && cb->exit != nullptr) {
        ctab = ctable;
        xtab = dtable;
        xrout = cb;
        ituarea_ = ituarea{};
        insetof = 0;
        tmp = area;
        tsize = tpos = sizeof area;
        tthr = 3;
        asnhas_buff = nullptr;
        asnout = 0;
        std::int64_t n = excdvalue(row);
        if (n > 0 && flush() == 0) {
            if (*buffer != nullptr) memProv->assemble(&asnhas_buff, buffer);
            *buffer = asnhas_buff;
            asnhas_buff = nullptr;
            rc = 0;
        }
    }
    osirelb(&asnhas_buff);
    asnvbai(&vbmvbf);
    return rc;
}

csm* asnytTLV(csm* table, int row, std::uint8_t* saved) {
    *saved = table[row].csmtype;
    table[row].csmtype = ASN_ANY;
    return table;
}

csm* asnytV(csm* table, int row, std::uint8_t* saved) {
    *saved = table[row].csmtype;
    table[row].csmtype = ASN_OCTETS_BUF;
    return table;
}

csm* asnrestore(csm* table, int row, std::uint8_t* saved) {
    if (table[row].csmtype == ASN_ANY) table[row].csmtype = *saved;
    return table;
}

int asnchl(std::uint8_t id, std::uint8_t cons, std::int32_t len, bcb** buffer) {
    std::uint8_t h[6];
    std::uint32_t u = static_cast<std::uint32_t>(len);
    int n = 0;
    h[n++] = id | cons;
    if (u < 128) {
        h[n++] = static_cast<std::uint8_t>(u);
    } else {
        int k = 0;
        for (std::uint32_t v = u; v != 0; v >>= 8)
            ++k;
        h[n++] = static_cast<std::uint8_t>(0x80 | k);
        for (int i = k - 1; i >= 0; --i)
            h[n++] = static_cast<std::uint8_t>(u >> (8 * i));
    }
    return memProv->write(buffer, h, n) == 0 ? n : -1;
}

void* asnRevChaining(void* chain) {
    void* prev = nullptr;
    while (chain != nullptr) {
        void* next = *static_cast<void**>(chain);
        *static_cast<void**>(chain) = prev;
        prev = chain;
        chain = next;
    }
    return prev;
}
