// Encoders of the attribute sets that the file-selection PDUs carry and of
// the AP title and AE qualifier. Each attribute is sent, sent as
// no-value-available, or left out, by the attribute groups the association
// negotiated and by whether the local side is the responder.
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"

#include <vector>

namespace {

csm* t6() {
    return ft6_csm.data();
}

std::vector<std::uint8_t> octets(bcb* b) {
    return ftseloct(b);
}

bcb* newbuf(const std::uint8_t* o, std::size_t n) {
    return ftselbuf(o, n);
}

void putlen(std::vector<std::uint8_t>& v, std::size_t n) {
    if (n >= 256) {
        v.push_back(0x82);
        v.push_back(static_cast<std::uint8_t>(n >> 8));
    } else if (n >= 128) {
        v.push_back(0x81);
    }
    v.push_back(static_cast<std::uint8_t>(n));
}

// Values the engine reads after the encoder filled the vector.
bcb* vals[12];
std::int32_t ints[4];
ftbits<2> permitted;

void ready(int node) {
    std::uint8_t saved = 0;
    if (t6()[node].csmtype != ASN_ANY) asnytTLV(t6(), node, &saved);
}

void filename(int node, bcb** fname) {
    ready(node);
    bcb* b = *fname ? ftbfna(fname) : nullptr;
    if (b) {
        std::int32_t n = 0;
        lngvbm(b, &n);
        if (asnchl(0x80, ASN_CONSTRUCTED, n, &b) < 0) osirelb(&b);
        if (b) srdvbm(b, nullptr, 0);
    }
    ftvtlv(node, b);
}

bool has(std::uint8_t group) {
    return ftselcur().atg & group;
}

// No value: sent as no-value-available, except that under the responder
// rule a responder leaves the attribute out.
void novalue(int tagged, int choice, int null, bool rule = true) {
    if (rule && ftselresp()) {
        ftvmark(tagged, ASN_ABSENT);
        return;
    }
    ftvmark(tagged, ASN_PRESENT);
    ftvmark(choice, null);
    ftvmark(null, ASN_PRESENT);
}

// One field {length, kind, value} of a stream; false at its end.
struct field {
    std::uint8_t len = 0, kind = 0;
    std::vector<std::uint8_t> value;
};
bool next(const std::vector<std::uint8_t>& s, std::size_t& at, field& f) {
    f = field{};
    if (at >= s.size()) return false;
    f.len = s[at++];
    std::size_t n = std::min<std::size_t>(f.len, s.size() - at);
    if (n) {
        f.kind = s[at];
        f.value.assign(s.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       s.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    at += n;
    return true;
}

std::int32_t bigendian(const std::vector<std::uint8_t>& v) {
    std::uint32_t x = 0;
    for (std::uint8_t o : v)
        x = x << 8 | o;
    return static_cast<std::int32_t>(x);
}

// An integer attribute of the storage group: availability or future size.
void integer(const field& f, int tagged, int choice, int null, int value, std::int32_t* slot,
             bool availability, bool rule = true) {
    if (f.len == 0 || !has(FTAG_STORAGE)) {
        ftvmark(tagged, ASN_ABSENT);
        return;
    }
    if (f.kind < 2 || (availability && (f.value.empty() || f.value[0] > 1))) {
        // An availability other than immediate or deferred has no value
        // the peer could take.
        if (f.kind >= 2) {
            ftvmark(tagged, ASN_PRESENT);
            ftvmark(choice, null);
            ftvmark(null, ASN_PRESENT);
        } else {
            novalue(tagged, choice, null, rule);
        }
        return;
    }
    *slot = bigendian(f.value);
    ftvmark(tagged, ASN_PRESENT);
    ftvmark(choice, value);
    ftvval(value, slot);
}

// A string attribute from its buffer {length, kind, value to the end}.
void text(bcb** in, std::uint8_t group, int tagged, int choice, int null, int value, bcb** slot,
          bool rule = true) {
    std::vector<std::uint8_t> v = octets(*in);
    osirelb(in);
    if (v.size() < 2 || v[0] == 0 || !has(group)) {
        ftvmark(tagged, ASN_ABSENT);
        return;
    }
    if (v[1] < 2) {
        novalue(tagged, choice, null, rule);
        return;
    }
    *slot = newbuf(v.data() + 2, v.size() - 2);
    ftvmark(tagged, ASN_PRESENT);
    ftvmark(choice, value);
    ftvval(value, slot);
}

// Private use: an actual value has no form of its own, so the attribute
// is then left out rather than sent empty.
void privateuse(bcb** in, int tagged, int choice, bool rule) {
    std::vector<std::uint8_t> p = octets(*in);
    osirelb(in);
    if (p.size() < 2 || p[0] == 0 || !has(FTAG_PRIVATE) || p[1] >= 2) {
        ftvmark(tagged, ASN_ABSENT);
    } else if (p[1] == 1) {
        ftvmark(tagged, ASN_PRESENT);
        ftvmark(choice, 75);
        ftvmark(75, ASN_PRESENT);
    } else {
        novalue(tagged, choice, 74, rule);
    }
}

// Four fields {length, kind, value} of dates or identities, each sent
// under the responder rule.
void four(bcb** in, int first, int null, int value, bcb** slots) {
    std::vector<std::uint8_t> s = octets(*in);
    osirelb(in);
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        field f;
        next(s, at, f);
        int tagged = first + 2 * i, choice = tagged - 1;
        if (f.len == 0 || !has(FTAG_STORAGE)) {
            ftvmark(tagged, ASN_ABSENT);
        } else if (f.kind < 2) {
            novalue(tagged, choice, null);
        } else {
            slots[i] = newbuf(f.value.data(), f.value.size());
            ftvmark(tagged, ASN_PRESENT);
            ftvmark(choice, value);
            ftvval(value, &slots[i]);
        }
    }
}

std::vector<std::uint8_t> stream5(bcb** stream, field* f) {
    std::vector<std::uint8_t> s = octets(*stream);
    osirelb(stream);
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i)
        next(s, at, f[i]);
    return s;
}

void element(std::vector<std::uint8_t>& out, std::uint8_t id, const std::vector<std::uint8_t>& c) {
    out.push_back(id);
    putlen(out, c.size());
    out.insert(out.end(), c.begin(), c.end());
}

// The location [4]: the AE-title CHOICE, the bare identifier when the
// entity runs with directory services, else the identifier with its
// qualifier (the bare identifier when the title names none). A title that
// is no identifier leaves the location out.
void location(std::vector<std::uint8_t>& c, const std::uint8_t* text, std::size_t n) {
    bcb* t = newbuf(text, n);
    bcb* oid = nullptr;
    std::int32_t q = -1;
    bool bare = ftparm[4] == 1;
    int rc = ftdaet(t, &oid, bare ? nullptr : &q);
    osirelb(&t);
    if (rc != 0) return;
    std::vector<std::uint8_t> title, id;
    element(id, 0x06, octets(oid));
    osirelb(&oid);
    if (q == -1) {
        title = id;
    } else {
        std::vector<std::uint8_t> seq = id, qual;
        // The shortest two's complement octets.
        std::int32_t x = q;
        do {
            qual.insert(qual.begin(), static_cast<std::uint8_t>(x));
            x >>= 8;
        } while (!(x == 0 && !(qual.front() & 0x80)) && !(x == -1 && (qual.front() & 0x80)));
        element(seq, 0x02, qual);
        element(title, 0x30, seq);
    }
    element(c, 0xA4, title);
}

// One Access-Control-Element from its buffer {unused, selector, action
// list, keys given, [8 keys], identity length and text, passwords length
// and record, location length and title text}: the action list, the
// concurrency keys, the identity, the passwords and the location.
std::vector<std::uint8_t> accesselement(const std::vector<std::uint8_t>& b) {
    std::vector<std::uint8_t> c;
    element(c, 0x80, {0x00, b.size() > 2 ? b[2] : std::uint8_t(0)});
    std::size_t at = 4;
    if (b.size() > 3 && b[3]) {
        std::vector<std::uint8_t> keys;
        for (int i = 0; i < 8; ++i, ++at)
            element(keys, static_cast<std::uint8_t>(0x80 + i),
                    {0x04, at < b.size() ? b[at] : std::uint8_t(0)});
        element(c, 0xA1, keys);
    }
    std::size_t n = at < b.size() ? b[at] : 0;
    ++at;
    n = std::min(n, b.size() > at ? b.size() - at : 0);
    if (n)
        element(c, 0x82,
                std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                                          b.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
    n = at < b.size() ? b[at] : 0;
    ++at;
    n = std::min(n, b.size() > at ? b.size() - at : 0);
    if (n) {
        bcb* pw = ftbxwp(newbuf(b.data() + at, n), b.size() > 2 ? b[2] : 0);
        element(c, 0xA3, octets(pw));
        osirelb(&pw);
    }
    at += n;
    n = at < b.size() ? b[at] : 0;
    ++at;
    n = std::min(n, b.size() > at ? b.size() - at : 0);
    if (n) location(c, b.data() + at, n);
    std::vector<std::uint8_t> e;
    element(e, 0x30, c);
    return e;
}

// The access-control attribute from its chain of elements: its values
// alternative takes them as one ready element, the SET OF the elements or,
// for a change, the insert and delete values.
void accesscontrol(bcb** chain, int row, int choice, int null, int valuerow, bool change,
                   bool rule) {
    std::vector<std::uint8_t> first = octets(*chain);
    if (!*chain || first.size() < 2 || first[0] == 0 || !has(FTAG_SECURITY)) {
        while (bcb* b = *chain) {
            *chain = b->bufnxt;
            b->bufnxt = nullptr;
            osirelb(&b);
        }
        ftvmark(row, ASN_ABSENT);
        return;
    }
    std::vector<std::uint8_t> values, removed;
    bool novalue_ = first[1] == 0;
    while (bcb* b = *chain) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
        std::vector<std::uint8_t> v = octets(b);
        osirelb(&b);
        if (v.size() < 4) continue;
        std::vector<std::uint8_t> e = accesselement(v);
        if (v[1] == 1 || v[1] == 2) {
            values.insert(values.end(), e.begin(), e.end());
        } else if (v[1] == 3 && change) {
            removed.insert(removed.end(), e.begin(), e.end());
        }
    }
    if (novalue_) {
        novalue(row, choice, null, rule);
        return;
    }
    std::vector<std::uint8_t> inner;
    if (change) {
        std::vector<std::uint8_t> both;
        element(both, 0xA0, values);
        element(both, 0xA1, removed);
        element(inner, 0xA1, both);
    } else {
        element(inner, 0xA1, values);
    }
    ftvmark(row, ASN_PRESENT);
    ftvmark(choice, valuerow);
    ready(valuerow);
    ftvtlv(valuerow, newbuf(inner.data(), inner.size()));
}

} // namespace

bcb* ftbfna(bcb** fname) {
    std::vector<std::uint8_t> in = octets(*fname), out;
    osirelb(fname);
    for (std::size_t at = 0; at + 3 <= in.size();) {
        std::size_t n = std::min<std::size_t>(in[at + 2], in.size() - at - 3);
        out.push_back(0x19);
        putlen(out, n);
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at + 3),
                   in.begin() + static_cast<std::ptrdiff_t>(at + 3 + n));
        at += 3 + n;
    }
    return newbuf(out.data(), out.size());
}

int ftbsla(bcb** out, bcb** fname) {
    ftvbegin(t6());
    ftvmark(FT6_SELECT, ASN_PRESENT);
    filename(179, fname);
    return ftvend(6, FT6_SELECT, out);
}

int ftbcra(bcb** out, bcb** fname, bcb** stream, bcb** ac, bcb** account, bcb** legal, bcb** priv,
           bcb** param, std::uint8_t* pa) {
    ftvbegin(t6());
    ftvmark(FT6_CREATE, ASN_PRESENT);
    filename(99, fname);
    std::vector<std::uint8_t> s = octets(*stream);
    osirelb(stream);
    std::size_t at = 0;
    field ct, avail, acts, size, future;
    next(s, at, ct);
    next(s, at, avail);
    next(s, at, acts);
    next(s, at, size); // a created file has no size yet
    next(s, at, future);
    if (ct.len && ct.kind >= 2 && ct.value.size() >= 3) {
        std::uint8_t rec[3] = {ct.value[0], ct.value[1], ct.value[2]};
        ftvmark(102, ASN_PRESENT);
        ftbcta(FT6_CT, 101, rec, param);
    } else {
        ftvmark(102, ASN_ABSENT);
        osirelb(param);
    }
    // Permitted actions are always sent; bits past bit 10 name nothing.
    permitted = ftbits<2>{2, 5, {0, 0}};
    if (acts.kind >= 2 && acts.value.size() >= 2) {
        permitted.data[0] = acts.value[0];
        permitted.data[1] = acts.value[1] & 0xE0;
    }
    if (pa) *pa = permitted.data[0];
    ftvval(100, &permitted);
    text(account, FTAG_STORAGE, 104, 103, 37, 38, &vals[0]);
    integer(avail, 106, 105, 40, 41, &ints[0], true);
    integer(future, 108, 107, 43, 44, &ints[1], false);
    accesscontrol(ac, 110, 109, 68, 69, false, true);
    text(legal, FTAG_SECURITY, 112, 111, 71, 72, &vals[1]);
    privateuse(priv, 114, 113, true);
    return ftvend(6, FT6_CREATE, out);
}

int ftbraa(bcb** out, bcb** fname, bcb** stream, bcb** ac, bcb** dates, bcb** ids, bcb** account,
           bcb** legal, bcb** priv, bcb** param) {
    ftvbegin(t6());
    ftvmark(FT6_READ, ASN_PRESENT);
    filename(121, fname);
    field f[5];
    stream5(stream, f);
    if (f[0].len && f[0].kind >= 2 && f[0].value.size() >= 3) {
        std::uint8_t rec[3] = {f[0].value[0], f[0].value[1], f[0].value[2]};
        ftvmark(124, ASN_PRESENT);
        ftbcta(FT6_CT, 123, rec, param);
    } else {
        ftvmark(124, ASN_ABSENT);
        osirelb(param);
    }
    if (f[2].len && f[2].kind >= 2 && f[2].value.size() >= 2) {
        permitted =
            ftbits<2>{2, 5, {f[2].value[0], static_cast<std::uint8_t>(f[2].value[1] & 0xE0)}};
        ftvval(122, &permitted);
    } else {
        ftvval(122, nullptr);
    }
    text(account, FTAG_STORAGE, 126, 125, 37, 38, &vals[0], false);
    four(dates, 128, 116, 119, &vals[2]);
    four(ids, 136, 47, 48, &vals[6]);
    integer(f[1], 144, 143, 40, 41, &ints[0], true, false);
    integer(f[3], 146, 145, 43, 44, &ints[1], false, false);
    integer(f[4], 148, 147, 43, 44, &ints[2], false, false);
    accesscontrol(ac, 150, 149, 68, 69, false, false);
    text(legal, FTAG_SECURITY, 152, 151, 71, 72, &vals[1], false);
    privateuse(priv, 154, 153, false);
    return ftvend(6, FT6_READ, out);
}

int ftbcaa(bcb** out, bcb** fname, bcb** stream, bcb** ac, bcb** account, bcb** legal, bcb** priv) {
    ftvbegin(t6());
    ftvmark(FT6_CHANGE, ASN_PRESENT);
    filename(165, fname);
    field f[5];
    stream5(stream, f); // contents type, permitted actions and size do not change
    text(account, FTAG_STORAGE, 167, 166, 37, 38, &vals[0]);
    integer(f[1], 169, 168, 40, 41, &ints[0], true);
    integer(f[4], 171, 170, 43, 44, &ints[1], false);
    accesscontrol(ac, 173, 172, 160, 163, true, true);
    text(legal, FTAG_SECURITY, 175, 174, 71, 72, &vals[1]);
    privateuse(priv, 177, 176, true);
    return ftvend(6, FT6_CHANGE, out);
}

int ftbtqp(bcb* oid, std::int32_t qualifier, bcb** title, bcb** qual) {
    int rc = 0;
    *title = *qual = nullptr;
    if (oid) {
        vals[10] = oid;
        ftvbegin(t6());
        ftvmark(FT6_APTITLE, 2);
        ftvval(2, &vals[10]);
        rc |= ftvend(6, FT6_APTITLE, title);
    }
    if (qualifier != -1) {
        ints[3] = qualifier;
        ftvbegin(t6());
        ftvmark(FT6_AEQUAL, 5);
        ftvval(5, &ints[3]);
        rc |= ftvend(6, FT6_AEQUAL, qual);
    }
    return rc;
}
