// The syntax name table, the look-up and the context-list conversions.
#include "pst/pstsyn.h"

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "pst/pstcod.h"

#include <array>
#include <cstring>
#include <string_view>
#include <algorithm>
#include <vector>

namespace {

struct named {
    bool abstract;
    std::string_view oid; // dotted; empty: an empty row
};

// Rows by number; the user processes hold the same table.
constexpr named names[PSSYN_ROWS] = {
    {false, ""},
    {false, "2.1.1"},
    {false, "1.3.9990.1.4.6"},
    {true, "2.2.1.0.1"},
    {true, "1.0.8571.2.1"},
    {true, "1.0.8571.2.2"},
    {true, "1.0.8571.2.3"},
    {true, "2.5.9.1"},
    {true, "2.5.9.2"},
    {true, "2.5.9.3"},
    {true, "2.9.1.1.4"},
    {true, "2.6.0.2.12"},
    {true, "2.6.0.2.7"},
    {false, ""},
    {false, ""},
    {false, ""},
    {false, ""},
    {true, "1.0.9506.2.1"},
    {true, "1.0.90.41.20"},
    {true, "2.10.2.1"},
    {true, "1.0.8571.2.4"},
    {true, "1.3.9999.1.2.1"},
    {true, "1.3.9999.1.2.2"},
    {true, "1.3.9990.1.3.6"},
    {true, "2.6.0.2.1"},
    {true, "2.6.0.2.2"},
    {true, "2.6.0.2.5"},
    {true, "2.6.0.2.6"},
    {true, "2.6.0.2.9"},
    {true, "2.6.0.2.10"},
    {true, "2.6.0.2.8"},
    {true, "2.6.0.2.11"},
    {false, "1.2.392.10.4.1"},
    {true, "1.3.14.5.2.1"},
    {true, "1.3.14.5.2.2"},
    {true, "1.2.392.10.3.1"},
    {true, "2.7.2.1.2"},
    {false, ""},
    {false, ""},
    {false, ""},
};

// A table row from dotted text: kind and length, then the BER contents.
constexpr pssynrow row(const named& n) {
    pssynrow r{};
    if (n.oid.empty()) return r;
    std::uint32_t arcs[16]{};
    int k = 0;
    for (char c : n.oid) {
        if (c == '.') {
            ++k;
        } else {
            arcs[k] = arcs[k] * 10 + std::uint32_t(c - '0');
        }
    }
    ++k;
    std::size_t at = 1;
    auto put = [&](std::uint32_t v) {
        std::uint8_t tmp[5];
        int m = 0;
        do {
            tmp[m++] = std::uint8_t(v & 0x7F);
            v >>= 7;
        } while (v);
        while (m > 0) {
            --m;
            r[at++] = std::uint8_t(tmp[m] | (m ? 0x80 : 0));
        }
    };
    put(arcs[0] * 40 + arcs[1]);
    for (int i = 2; i < k; ++i)
        put(arcs[i]);
    r[0] = std::uint8_t((at - 1) | (n.abstract ? PSSYN_ABSTRACT : 0));
    return r;
}

constexpr std::array<pssynrow, PSSYN_ROWS> table() {
    std::array<pssynrow, PSSYN_ROWS> t{};
    for (int i = 0; i < PSSYN_ROWS; ++i)
        t[std::size_t(i)] = row(names[i]);
    return t;
}

int lenof(const std::uint8_t* counted) {
    return counted[0] & 0x7F;
}

// A row that names a syntax of the kind.
bool names_kind(int r, bool abstract) {
    if (r <= 0 || r >= PSSYN_ROWS) return false;
    std::uint8_t o = pssyn[r][0];
    return (o & 0x7F) != 0 && ((o & PSSYN_ABSTRACT) != 0) == abstract;
}

std::vector<std::uint8_t> bytes(bcb* b) {
    std::vector<std::uint8_t> v;
    std::int32_t n = 0;
    if (!b) return v;
    lngvbm(b, &n);
    v.resize(std::size_t(n));
    if (n) srdvbm(b, v.data(), -n);
    srdvbm(b, nullptr, 0);
    return v;
}

// Appends octets (or a whole chain) to *out.
int addbytes(bcb** out, const std::vector<std::uint8_t>& v) {
    if (v.empty()) return 0;
    bcb* b = nullptr;
    if (nosigetb(&b, std::int32_t(v.size()), 0) != 0 || !b) return -1;
    osiwrb(b, v.data(), std::int32_t(v.size()));
    return asmvbm(out, &b);
}
int addchain(bcb** out, bcb** b) {
    if (!*b) return 0;
    return asmvbm(out, b);
}

// Counted identifier in the row's table form (kind bit in the length octet).
std::vector<std::uint8_t> counted(const std::uint8_t* oct, std::int32_t n, bool abstract) {
    std::vector<std::uint8_t> v(std::size_t(n) + 1);
    v[0] = std::uint8_t(n | (abstract ? PSSYN_ABSTRACT : 0));
    if (n > 0) std::memcpy(v.data() + 1, oct, std::size_t(n));
    return v;
}

} // namespace

constexpr std::array<pssynrow, PSSYN_ROWS> tpsoid = table();
std::uint8_t pssyn[PSSYN_ROWS][PSSYN_ROWLEN];
bcb* pscdlt;

void pssynini() {
    // Row 0 keeps only its first two octets: it is the look-up's scratch row.
    std::memset(pssyn, 0, sizeof pssyn);
    pssyn[0][0] = tpsoid[0][0];
    pssyn[0][1] = tpsoid[0][1];
    for (int i = 1; i < PSSYN_ROWS; ++i) {
        int n = tpsoid[std::size_t(i)][0] & 0x7F;
        if (n) std::memcpy(pssyn[i], tpsoid[std::size_t(i)].data(), std::size_t(n) + 1);
    }
}

int psins(int mode, const std::uint8_t* id, int, std::uint8_t* reason) {
    int n = lenof(id);
    if (n >= PSSYN_ROWLEN) return 0;
    if (mode == 1) std::memcpy(pssyn[0], id, std::size_t(n) + 1);
    const std::uint8_t* w = pssyn[0];
    int found = 0;
    for (int r = 1; r < PSSYN_ROWS; ++r) {
        if ((pssyn[r][0] & 0x7F) != (w[0] & 0x7F) || (pssyn[r][0] & 0x7F) == 0) continue;
        if (std::memcmp(pssyn[r] + 1, w + 1, std::size_t(n)) != 0) continue;
        if ((pssyn[r][0] & PSSYN_ABSTRACT) == (w[0] & PSSYN_ABSTRACT)) {
            found = r;
        } else if (reason) {
            *reason = 7;
        }
        break;
    }
    std::memset(pssyn[0], 0, PSSYN_ROWLEN);
    return found;
}

int seamod(std::int32_t id, bcb* list, int* inl) {
    std::vector<std::uint8_t> v = bytes(list);
    for (std::size_t i = 0; i + 5 <= v.size(); i += std::size_t(v[i]) + 1) {
        if (((v[i + 2] << 8) | v[i + 3]) == id) {
            if (inl) *inl = v[i + 4] & 0x80;
            return 0;
        }
        if (v[i] < 4) break;
    }
    return 1;
}

namespace {

// Transfer-syntax names of one element, encoded and joined.
struct tsnames {
    bcb* chain = nullptr;
    ~tsnames() { osirelb(&chain); }
    bool add(const std::uint8_t* oct, int n) {
        bcb* e = nullptr;
        if (CTrSN(n, oct, &e) != 0) return false;
        return addchain(&chain, &e) == 0;
    }
};

} // namespace

int pckcdl(bcb** list, bcb** out, std::int32_t* count, int parity, int inl) {
    std::vector<std::uint8_t> v = bytes(*list);
    bcb* built = nullptr;
    auto fail = [&] {
        osirelb(&built);
        osirelb(list);
        return 0;
    };
    std::size_t i = 0;
    while (i < v.size()) {
        std::size_t L = v[i];
        if (L < 5 || i + 1 + L > v.size()) return fail();
        const std::uint8_t* e = &v[i + 1];
        std::size_t end = L; // element octets e[0..L)
        std::int32_t pcid = (e[1] << 8) | e[2];
        if ((pcid & 1) != (parity & 1)) return fail();
        std::uint8_t flags = e[3];
        std::size_t at = 4;
        const std::uint8_t* as;
        int aslen;
        if ((flags & 0x80) && inl) {
            aslen = e[at];
            if (at + 1 + std::size_t(aslen) >= end) return fail(); // room for a transfer syntax
            as = e + at + 1;
            at += 1 + std::size_t(aslen);
        } else {
            int r = e[0] | (flags & 0x80);
            if (!names_kind(r, true)) return fail();
            aslen = lenof(pssyn[r]);
            as = pssyn[r] + 1;
        }
        tsnames ts;
        int n = 0;
        while (at < end) {
            int r = e[at++];
            if (r) {
                if (!names_kind(r, false) || !ts.add(pssyn[r] + 1, lenof(pssyn[r]))) return fail();
            } else {
                if (at >= end) return fail();
                int k = e[at];
                if (at + 1 + std::size_t(k) > end || !ts.add(e + at + 1, k)) return fail();
                at += 1 + std::size_t(k);
            }
            ++n;
        }
        if (n == 0) return fail();
        bcb* el = nullptr;
        bcb* names = ts.chain;
        ts.chain = nullptr;
        if (CCxLe(pcid, aslen, as, names, &el) != 0 || addchain(&built, &el) != 0) return fail();
        ++*count;
        i += 1 + L;
    }
    *out = built;
    return 1;
}

int pckcdrl(bcb** list, bcb** out, std::int32_t* accepted, int inl) {
    std::vector<std::uint8_t> v = bytes(*list);
    osirelb(list);
    bcb* built = nullptr;
    auto fail = [&] {
        osirelb(&built);
        return 0;
    };
    std::size_t i = 0;
    while (i < v.size()) {
        std::size_t L = v[i];
        if (L < 4 || i + 1 + L > v.size()) return fail();
        const std::uint8_t* e = &v[i + 1];
        std::uint8_t code = e[3];
        bool inline_ = code & 0x80;
        if (inline_ && !inl) return fail();
        int result = (code >> 4) & 0x07, reason = code & 0x0F;
        const std::uint8_t* ts = nullptr;
        int tslen = 0;
        if (result == 0) {
            std::size_t at = 4;
            if (inline_) {
                if (at >= L) return fail();
                at += 1 + std::size_t(e[at]); // the counted abstract syntax
            }
            if (at >= L) return fail();
            int r = e[at];
            if (r) {
                if (!names_kind(r, false)) return fail();
                ts = pssyn[r] + 1;
                tslen = lenof(pssyn[r]);
            } else {
                if (!inline_ || at + 1 >= L) return fail();
                tslen = e[at + 1];
                if (at + 2 + std::size_t(tslen) > L) return fail();
                ts = e + at + 2;
            }
            ++*accepted;
        }
        bcb* el = nullptr;
        if (CReLe(result, result == 0, tslen, ts, result == 2, reason, &el) != 0 ||
            addchain(&built, &el) != 0)
            return fail();
        i += 1 + L;
    }
    *out = built;
    return 1;
}

namespace {

// Outputs of one element decoder call.
struct cxle {
    std::int32_t pcid = 0, aslen = 0;
    std::uint8_t as[32]{};
    bcb* ts = nullptr;
    ~cxle() { osirelb(&ts); }
};
struct trsn {
    std::int32_t len = 0;
    std::uint8_t oid[32]{};
};

// 0 decoded, else the conversion's result with the reason set.
int decfail(int* reason, int* llreason) {
    if (asnerror == asneMAX_IMPL) {
        *llreason = 2;
        return 1;
    }
    *reason = 4;
    return 2;
}

} // namespace

int psdcdl(bcb** elems, bcb** out, int* reason, int* llreason, std::int32_t* count, int parity,
           int sapinl, int optinl) {
    bcb* built = nullptr;
    auto done = [&](int rc) {
        if (rc != 0) {
            osirelb(&built);
            return rc;
        }
        *out = built;
        return 0;
    };
    // An identifier that names two contexts leaves the list meaningless:
    // an invalid parameter value, as an even one.
    std::vector<std::int32_t> ids;
    while (*elems) {
        cxle c;
        void* const o[DCXLE_N] = {&c.pcid, &c.aslen, c.as, &c.ts};
        if (DCxLe(elems, o) != 0) return done(decfail(reason, llreason));
        std::vector<std::uint8_t> id = counted(c.as, c.aslen, true);
        int asrow = 0;
        bool inl = sapinl != 0;
        std::uint8_t code = 0;
        if (!inl) {
            asrow = psins(1, id.data(), 0, nullptr);
            if (!asrow) {
                if (optinl)
                    inl = true;
                else
                    code = 0x21;
            }
        }
        std::vector<std::uint8_t> body;
        if (inl) {
            body.push_back(std::uint8_t(c.aslen));
            body.insert(body.end(), c.as, c.as + c.aslen);
        }
        if (!code && !c.ts) {
            *reason = 6;
            return done(2);
        }
        while (c.ts) {
            trsn t;
            void* const to[DTRSN_N] = {&t.len, t.oid};
            if (DTrSN(&c.ts, to) != 0) return done(decfail(reason, llreason));
            if (code) continue; // rejected: its transfer syntaxes are dropped
            if (inl) {
                body.push_back(0);
                body.push_back(std::uint8_t(t.len));
                body.insert(body.end(), t.oid, t.oid + t.len);
            } else {
                std::vector<std::uint8_t> tid = counted(t.oid, t.len, false);
                int r = psins(1, tid.data(), 0, nullptr);
                if (r) body.push_back(std::uint8_t(r));
            }
        }
        if (c.pcid < 0 || c.pcid > 65535) {
            code = 0x20;
        } else if (!code && !inl && body.empty()) {
            code = 0x22;
        }
        ++*count;
        if ((parity & 1) && !(c.pcid & 1)) return done(2);
        if (std::find(ids.begin(), ids.end(), c.pcid) != ids.end()) {
            *reason = 6;
            return done(2);
        }
        ids.push_back(c.pcid);
        if (code && !inl) body.clear();
        // The element's length is one octet: a longer element is a local limit.
        if (body.size() + 4 > 255) {
            *llreason = 2;
            return done(1);
        }
        std::vector<std::uint8_t> e = {std::uint8_t(body.size() + 4), std::uint8_t(asrow),
                                       std::uint8_t(c.pcid >> 8), std::uint8_t(c.pcid),
                                       std::uint8_t(code  ? code
                                                    : inl ? 0x80
                                                          : 0)};
        e.insert(e.end(), body.begin(), body.end());
        if (addbytes(&built, e) != 0) return done(2);
    }
    return done(0);
}

int psdcdrl(bcb** elems, bcb* proposed, bcb** out, int* reason, std::int32_t* accepted,
            int nproposed) {
    bcb* built = nullptr;
    auto fail = [&](int r) {
        *reason = r;
        osirelb(&built);
        return 0;
    };
    std::vector<std::uint8_t> p = bytes(proposed);
    std::size_t at = 0;
    for (int k = 0; k < nproposed; ++k) {
        if (at + 5 > p.size() || p[at] < 4 || at + 1 + p[at] > p.size()) return fail(6);
        const std::uint8_t* e = &p[at + 1];
        std::size_t L = p[at];
        at += 1 + L;
        std::int32_t result = 0, tsp = 0, tslen = 0, prp = 0, pr = 0;
        std::uint8_t ts[32]{};
        void* const o[DRELE_N] = {&result, &tsp, &tslen, ts, &prp, &pr};
        if (DReLe(elems, o) != 0) return fail(4);
        bool inl = e[3] & 0x80;
        std::vector<std::uint8_t> out_e = {0, e[0], e[1], e[2], 0};
        if (result == 1) {
            out_e[4] = 0x10;
            if (inl) out_e.push_back(0);
        } else if (result == 2) {
            if (!prp) return fail(5);
            if (pr < 0 || pr > 3) return fail(6);
            out_e[4] = std::uint8_t(0x20 | pr);
            if (inl) out_e.push_back(0);
        } else if (result != 0) {
            return fail(6);
        } else {
            if (prp || !tsp) return fail(5);
            if (inl) {
                // Among the proposal's inline transfer syntaxes, after its abstract syntax.
                std::size_t i = 4;
                if (i >= L) return fail(6);
                i += 1 + std::size_t(e[i]);
                bool match = false;
                while (i < L && !match) {
                    if (e[i] != 0 || i + 1 >= L) return fail(6);
                    std::size_t n = e[i + 1];
                    if (i + 2 + n > L) return fail(6);
                    match = std::int32_t(n) == tslen && std::memcmp(e + i + 2, ts, n) == 0;
                    i += 2 + n;
                }
                if (!match) return fail(6);
                out_e.push_back(0);
                out_e.push_back(0);
                out_e.push_back(std::uint8_t(tslen));
                out_e.insert(out_e.end(), ts, ts + tslen);
            } else {
                std::vector<std::uint8_t> tid = counted(ts, tslen, false);
                int r = psins(1, tid.data(), 0, nullptr);
                if (!r) return fail(4);
                bool match = false;
                for (std::size_t i = 4; i < L; ++i)
                    match = match || e[i] == r;
                if (!match) return fail(6);
                out_e.push_back(std::uint8_t(r));
            }
            ++*accepted;
        }
        if (inl) out_e[4] |= 0x80;
        out_e[0] = std::uint8_t(out_e.size() - 1);
        if (addbytes(&built, out_e) != 0) return fail(4);
    }
    if (*elems) return fail(6);
    *out = built;
    return 1;
}

namespace {

// Offsets of the elements of an interface-form list, or false when an
// element's length runs past the list.
bool elements(const std::vector<std::uint8_t>& v, std::vector<std::size_t>& at) {
    for (std::size_t i = 0; i < v.size(); i += std::size_t(v[i]) + 1) {
        if (v[i] < 4 || i + 1 + v[i] > v.size()) return false;
        at.push_back(i);
    }
    return true;
}

bool matches(const std::vector<std::uint8_t>& v, std::size_t i, int row, const std::uint8_t* id) {
    if (row) return v[i + 1] == row;
    if (v[i + 1] != 0 || !id || v[i] < 5) return false;
    std::size_t n = std::size_t(id[0] & 0x7F);
    return i + 6 + n <= i + 1 + v[i] && v[i + 5] == n && std::memcmp(&v[i + 6], id + 1, n) == 0;
}

// Writes one octet at an offset of the buffer's data, in place.
void poke(bcb* b, std::size_t off, std::uint8_t o) {
    for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
        if (off < std::size_t(f->bufdulg)) {
            f->bufddptr[std::size_t(f->bufdoff) + off] = o;
            return;
        }
        off -= std::size_t(f->bufdulg);
    }
}

} // namespace

namespace {

// One element of an interface-form list: identifier, flags octet and what
// follows them.
struct ielem {
    std::uint32_t id;
    std::uint8_t code;
    const std::uint8_t* body;
    std::size_t n;
};

// The elements of a list other than an item 0 (the default context);
// false when malformed.
bool ielems(const std::vector<std::uint8_t>& v, std::vector<ielem>& out) {
    for (std::size_t i = 0; i < v.size();) {
        std::size_t L = v[i];
        if (L < 4 || i + 1 + L > v.size()) return false;
        const std::uint8_t* e = &v[i + 1];
        std::uint32_t id = std::uint32_t(e[1] << 8 | e[2]);
        if (id != 0) out.push_back({id, e[3], e + 4, L - 4});
        i += 1 + L;
    }
    return true;
}

bool accepts(const ielem& e) {
    return ((e.code >> 4) & 0x07) == 0;
}

} // namespace

int psckrl(bcb* proposed, bcb* results) {
    std::vector<std::uint8_t> pv = bytes(proposed), rv = bytes(results);
    std::vector<ielem> pe, re;
    if (!ielems(pv, pe) || !ielems(rv, re) || pe.size() != re.size()) return 0;
    for (std::size_t k = 0; k < pe.size(); ++k) {
        const ielem &p = pe[k], &r = re[k];
        if (r.id != p.id) return 0;
        if (!accepts(r)) continue;
        if (!accepts(p)) return 0;
        if (p.code & 0x80) continue;
        if (r.n < 1 || std::find(p.body, p.body + p.n, r.body[0]) == p.body + p.n) return 0;
    }
    return 1;
}

void psdcsof(bcb* results, bcb** ids) {
    osirelb(ids);
    std::vector<std::uint8_t> v = bytes(results), out;
    std::vector<ielem> re;
    if (!ielems(v, re)) return;
    for (const ielem& e : re)
        if (accepts(e)) {
            out.push_back(std::uint8_t(e.id >> 8));
            out.push_back(std::uint8_t(e.id));
        }
    if (addbytes(ids, out) != 0) osirelb(ids);
}

bool psdcsin(const bcb* ids, std::uint32_t id) {
    std::uint32_t v = 0;
    int k = 0;
    for (const fcb* f = ids ? ids->buffirst : nullptr; f; f = f->bufdnxt)
        for (std::int32_t i = 0; i < f->bufdulg; ++i) {
            v = v << 8 | f->bufddptr[f->bufdoff + i];
            if (++k == 2) {
                if ((v & 0xFFFF) == id) return true;
                k = 0;
                v = 0;
            }
        }
    return false;
}

int psascan(bcb* list, int row, const std::uint8_t* id, bcb** out) {
    *out = nullptr;
    std::vector<std::uint8_t> v = bytes(list);
    std::vector<std::size_t> at;
    if (!list || !elements(v, at)) return 15;
    std::size_t k = 0;
    while (k < at.size() && !matches(v, at[k], row, id))
        ++k;
    if (k == at.size()) return 15;
    bcb* copy = nullptr;
    if (osicpyb(&copy, list) != 0) return 15;
    bcb *head = nullptr, *tail = nullptr, *elem = nullptr, *rest = nullptr;
    std::int32_t off = std::int32_t(at[k]), len = std::int32_t(v[at[k]]) + 1;
    if (off > 0) {
        if (osifrgb(&head, &tail, &copy, off) != 0) return 15;
        osirelb(&head);
    } else {
        tail = copy;
    }
    if (osifrgb(&elem, &rest, &tail, len) != 0) {
        osirelb(&tail);
        return 15;
    }
    osirelb(&rest);
    *out = elem;
    int more = 0;
    for (std::size_t j = k + 1; j < at.size(); ++j)
        if (matches(v, at[j], row, id)) {
            poke(list, at[j] + 4, 1);
            more = 1;
        }
    return more;
}

namespace {

bcb* countedbuf(const std::uint8_t* c) {
    std::vector<std::uint8_t> v(c, c + 1 + c[0]);
    bcb* b = nullptr;
    if (addbytes(&b, v) != 0) return nullptr;
    return b;
}

} // namespace

int psagtrs(const std::uint8_t* p, int n, int* count, std::uint8_t* rows, bcb** ids) {
    int room = *count, k = 0, i = 0;
    while (i < n && k < room) {
        ids[k] = nullptr;
        if (p[i]) {
            rows[k++] = p[i++];
            continue;
        }
        if (i + 1 >= n || i + 2 + p[i + 1] > n) {
            *count = k;
            return 15;
        }
        rows[k] = 0;
        ids[k++] = countedbuf(p + i + 1);
        i += 2 + p[i + 1];
    }
    *count = k;
    return 0;
}

int psagctx(bcb** list, int* asrow, bcb** asid, std::int32_t* pcid, std::uint8_t* flags, int* count,
            std::uint8_t* rows, bcb** ids) {
    std::vector<std::uint8_t> v = bytes(*list);
    *asid = nullptr;
    if (v.size() < 5 || std::size_t(v[0]) + 1 > v.size() || v[0] < 4) {
        *count = 0;
        return 15;
    }
    std::size_t L = v[0];
    *asrow = v[1];
    *pcid = (v[2] << 8) | v[3];
    *flags = std::uint8_t(v[4] & 0x7F);
    std::size_t at = 5;
    if (v[1] == 0 && (v[4] & 0x80)) {
        if (at >= L + 1 || at + 1 + v[at] > L + 1) {
            *count = 0;
            return 15;
        }
        *asid = countedbuf(&v[at]);
        at += 1 + std::size_t(v[at]);
    }
    osiremb(list, std::int32_t(L + 1));
    return psagtrs(v.data() + at, int(L + 1 - at), count, rows, ids);
}

int psasctx(bcb** list, int asrow, const std::uint8_t* asid, std::int32_t pcid, std::uint8_t flags,
            int n, const std::uint8_t* rows, const std::uint8_t* const* ids) {
    bool inl = asrow == 0;
    if (inl && (!asid || asid[0] == 0)) return 15;
    std::vector<std::uint8_t> e = {0, std::uint8_t(asrow), std::uint8_t(pcid >> 8),
                                   std::uint8_t(pcid), std::uint8_t(flags | (inl ? 0x80 : 0))};
    if (inl) e.insert(e.end(), asid, asid + 1 + asid[0]);
    for (int i = 0; i < n; ++i) {
        if ((rows[i] != 0) == inl) return 15;
        if (rows[i]) {
            e.push_back(rows[i]);
        } else {
            if (!ids[i]) return 15;
            e.push_back(0);
            e.insert(e.end(), ids[i], ids[i] + 1 + ids[i][0]);
        }
    }
    if (e.size() - 1 > 255) return 15;
    e[0] = std::uint8_t(e.size() - 1);
    return addbytes(list, e) == 0 ? 0 : 15;
}

int psagcil(bcb** list, std::int32_t* pcid, std::uint8_t* row, bcb** id) {
    std::vector<std::uint8_t> v = bytes(*list);
    *id = nullptr;
    if (v.size() < 5) return 15;
    std::size_t L = v[0], n = v[4];
    if (L != n + 4 || L + 1 > v.size()) return 15;
    *pcid = (v[1] << 8) | v[2];
    *row = v[3];
    if (n > 0) *id = countedbuf(&v[4]);
    osiremb(list, std::int32_t(L + 1));
    return 0;
}

int psascil(bcb** list, std::int32_t pcid, int row, const std::uint8_t* id) {
    std::vector<std::uint8_t> e;
    if (row) {
        e = {4, std::uint8_t(pcid >> 8), std::uint8_t(pcid), std::uint8_t(row), 0};
    } else {
        if (!id || id[0] > 250) return 15;
        e = {std::uint8_t(id[0] + 4), std::uint8_t(pcid >> 8), std::uint8_t(pcid), 0};
        e.insert(e.end(), id, id + 1 + id[0]);
    }
    return addbytes(list, e) == 0 ? 0 : 15;
}
