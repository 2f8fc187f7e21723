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
bcb* vals[4];
std::int32_t ints[2];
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

// No value: sent as no-value-available unless the local side is the
// responder, which leaves the attribute out.
void novalue(int tagged, int choice, int null) {
    if (ftselcur().responder) {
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
             bool availability) {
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
            novalue(tagged, choice, null);
        }
        return;
    }
    *slot = bigendian(f.value);
    ftvmark(tagged, ASN_PRESENT);
    ftvmark(choice, value);
    ftvval(value, slot);
}

// A string attribute from its buffer {length, kind, value to the end}.
void text(bcb** in, std::uint8_t group, int tagged, int choice, int null, int value, bcb** slot) {
    std::vector<std::uint8_t> v = octets(*in);
    osirelb(in);
    if (v.size() < 2 || v[0] == 0 || !has(group)) {
        ftvmark(tagged, ASN_ABSENT);
        return;
    }
    if (v[1] < 2) {
        novalue(tagged, choice, null);
        return;
    }
    *slot = newbuf(v.data() + 2, v.size() - 2);
    ftvmark(tagged, ASN_PRESENT);
    ftvmark(choice, value);
    ftvval(value, slot);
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
    // Access-control elements are not built here: the attribute is left
    // out and its chain released.
    osirelb(ac);
    ftvmark(110, ASN_ABSENT);
    text(legal, FTAG_SECURITY, 112, 111, 71, 72, &vals[1]);
    // Private use: an actual value has no form of its own, so the attribute
    // is then left out rather than sent empty.
    std::vector<std::uint8_t> p = octets(*priv);
    osirelb(priv);
    if (p.size() < 2 || p[0] == 0 || !has(FTAG_PRIVATE) || p[1] >= 2) {
        ftvmark(114, ASN_ABSENT);
    } else if (p[1] == 1) {
        ftvmark(114, ASN_PRESENT);
        ftvmark(113, 75);
        ftvmark(75, ASN_PRESENT);
    } else {
        novalue(114, 113, 74);
    }
    return ftvend(6, FT6_CREATE, out);
}

int ftbtqp(bcb* oid, std::int32_t qualifier, bcb** title, bcb** qual) {
    int rc = 0;
    *title = *qual = nullptr;
    if (oid) {
        vals[2] = oid;
        ftvbegin(t6());
        ftvmark(FT6_APTITLE, 2);
        ftvval(2, &vals[2]);
        rc |= ftvend(6, FT6_APTITLE, title);
    }
    if (qualifier != -1) {
        ints[0] = qualifier;
        ftvbegin(t6());
        ftvmark(FT6_AEQUAL, 5);
        ftvval(5, &ints[0]);
        rc |= ftvend(6, FT6_AEQUAL, qual);
    }
    return rc;
}
