// What the codec asks of the FTAM entity: the guard and the wipe of the
// value vector, the error reports of encoders and decoders, small buffer
// routines, and the codec's part of the entity's start and special events.
#include "ftm/ftm.h"
#include "ftm/ftmsel.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

std::uint8_t ftparm[8];
std::int32_t ftride = 0;

namespace {

constexpr int FTCOMP = 41; // the FTAM entity's report component
constexpr int FTLID = 62;

void header(int cls, int code) {
    osibhdr(GLP ? GLP->lecbname : FTCOMP, GLP ? GLP->lecblid : FTLID, cls, code);
}

int typeof_(int node) {
    const csm* t = reinterpret_cast<const csm*>(ftVsin[0]);
    return t ? t[node].csmtype : 0;
}

} // namespace

int ftvcod(int node, int kind) {
    int type = typeof_(node);
    bool constructed = type > 19;
    if ((kind == 0) == constructed) return 1;
    header(0, 6);
    osibint(266, node);
    osibcstr(513, kind == 0 ? "put_p" : "put_i");
    osibcstr(514, kind == 0 ? "put_i" : "put_p");
    osibflush(0);
    return 0;
}

bool ftvclear(asnval* rec, int type) {
    if (rec[0].num == 0) return false;
    for (std::int32_t k = rec[0].num; k > 0; --k) {
        void* v = rec[k].ref;
        if (v && (type == ASN_OCTETS_BUF || type == ASN_BITS_BUF || type == ASN_OID_BUF)) {
            osirelb(static_cast<bcb**>(v));
        } else if (v && type == ASN_ANY) {
            bcb* b = static_cast<bcb*>(v);
            osirelb(&b);
        }
        rec[k].ref = nullptr;
    }
    rec[0].num = 0;
    return true;
}

int ftrwip() {
    int n = 0;
    for (int i = 1; i < FTVSLOTS; ++i) {
        asnval* rec = ftVsin[i];
        if (rec[0].num == 0) continue;
        ++n;
        if (ftparm[6] & FTDEBUG_WIPE) {
            header(0, 2);
            osibint(261, i);
            osibflush(0);
        }
        ftvclear(rec, typeof_(i));
    }
    return n;
}

void ftrcod(int group, int node) {
    header(0, 2);
    osibint(257, group);
    osibint(258, node);
    osibflush(0);
}

int ftrdec(int group, int node) {
    header(2, 1);
    osibint(257, group);
    osibint(258, node);
    osibint(259, asnerror);
    osibint(260, asnindex);
    osibflush(0);
    switch (asnerror) {
    case asneWGHEAD:
    case asneWGCOMPON:
    case asneWGALLOC:
    case asneEXIT:
        ftride = 1003;
        break;
    case asneMISCOMPON:
        ftride = 1002;
        break;
    case asneMAX_IMPL:
        ftride = 1001;
        break;
    default:
        ftride = 1010;
    }
    return group;
}

void ftrdec_u(int module, int node) {
    header(2, 1);
    osibint(257, module);
    osibint(258, node);
    osibint(259, asnerror);
    osibint(260, asnindex);
    osibflush(0);
}

void ftINTtoA(std::int32_t value, std::uint8_t* dst, int n) {
    auto u = static_cast<std::uint32_t>(value);
    for (int i = n - 1; i >= 0; --i) {
        dst[i] = static_cast<std::uint8_t>(u);
        u >>= 8;
    }
}

int ftBUFtoINT(bcb* chain, std::int32_t* value, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n && i < 4; ++i) {
        std::uint8_t o = 0;
        osirdb(chain, &o, 1);
        v = v << 8 | o;
    }
    *value = static_cast<std::int32_t>(v);
    return 0;
}

void ftdosb(bcb* buf) {
    std::int32_t n = 0;
    if (buf) {
        srdvbm(buf, nullptr, 0);
        lngvbm(buf, &n);
    }
    n = std::min<std::int32_t>(n, 255);
    temp[0] = static_cast<char>(n);
    if (n) osirdb(buf, temp + 1, n);
}

namespace {
bcb* newbuf(const void* o, std::size_t n) {
    bcb* b = nullptr;
    if (n == 0 || nosigetb(&b, static_cast<std::int32_t>(n), 0) != 0 || !b) return nullptr;
    osiwrb(b, o, static_cast<std::int32_t>(n));
    srdvbm(b, nullptr, 0);
    return b;
}
} // namespace

int ftdaet(bcb* text, bcb** out, std::int32_t* qualifier) {
    ftdosb(text);
    const auto* s = reinterpret_cast<const std::uint8_t*>(temp);
    std::size_t n = s[0];
    if (qualifier) *qualifier = -1;
    // The components after the form character: their values, and whether
    // each held a character other than a digit.
    std::vector<std::uint32_t> v;
    std::vector<bool> marked;
    for (std::size_t at = 2; n >= 2 && at <= n + 1;) {
        std::uint64_t x = 0;
        bool other = false;
        for (; at <= n && s[at] != '-'; ++at) {
            if (s[at] < '0' || s[at] > '9') {
                other = true;
                continue;
            }
            x = x * 10 + (s[at] - '0');
            if (x > 0xFFFFFFFFu) return 1; // no arc or qualifier holds it
        }
        v.push_back(static_cast<std::uint32_t>(x));
        marked.push_back(other);
        ++at;
    }
    if (v.empty()) return 1;
    std::size_t last = v.size() - 1;
    bool qual = qualifier && last >= 1 && marked[last];
    std::vector<std::uint64_t> sub;
    if (v.size() == 1 || (v.size() == 2 && qual)) {
        sub.push_back(v[0]);
    } else {
        // Identifiers have the first arcs 0, 1 or 2 under 40.
        if (v[0] > 2 || v[1] >= 40) return 1;
        sub.push_back(std::uint64_t(v[0]) * 40 + v[1]);
    }
    if (qual && v[last] > 0x7FFFFFFF) return 1;
    for (std::size_t i = 2; i < v.size(); ++i)
        if (!(i == last && qual)) sub.push_back(v[i]);
    if (qual) *qualifier = static_cast<std::int32_t>(v[last]);
    std::vector<std::uint8_t> o;
    for (std::uint64_t x : sub) {
        std::uint8_t g[10];
        int k = 0;
        do {
            g[k++] = static_cast<std::uint8_t>(x & 0x7F);
            x >>= 7;
        } while (x);
        while (k > 1)
            o.push_back(g[--k] | 0x80);
        o.push_back(g[0]);
    }
    *out = newbuf(o.data(), o.size());
    return *out ? 0 : 1;
}

void ftbaet(bcb** buf, const std::int32_t* qualifier) {
    std::vector<std::uint8_t> oid;
    if (*buf) {
        std::int32_t n = 0;
        srdvbm(*buf, nullptr, 0);
        lngvbm(*buf, &n);
        oid.resize(static_cast<std::size_t>(n));
        if (n) osirdb(*buf, oid.data(), n);
    }
    osirelb(buf);
    std::vector<std::string> arcs;
    std::uint64_t v = 0;
    for (std::uint8_t o : oid) {
        v = v << 7 | (o & 0x7F);
        if (o & 0x80) continue;
        if (arcs.empty() && v >= 40) {
            // Past 80 the first arc is 2 and the second takes the rest.
            arcs.push_back(std::to_string(v >= 80 ? 2 : v / 40));
            arcs.push_back(std::to_string(v >= 80 ? v - 80 : v % 40));
        } else {
            arcs.push_back(std::to_string(v));
        }
        v = 0;
    }
    if (!qualifier && arcs.size() >= 2) arcs.back().insert(0, "I");
    std::string t = "O";
    for (std::size_t i = 0; i < arcs.size(); ++i)
        t += (i ? "-" : "") + arcs[i];
    if (qualifier && *qualifier != -1) t += "-I" + std::to_string(*qualifier);
    *buf = newbuf(t.data(), t.size());
}

void ftlsbc(bcb** chain, bcb** slots, int count, std::uint32_t bits) {
    bcb* rest = *chain;
    *chain = nullptr;
    for (int i = 0; i < count; ++i) {
        slots[i] = nullptr;
        if (i < 32 && (bits >> i & 1) && rest) {
            slots[i] = rest;
            rest = rest->bufnxt;
            slots[i]->bufnxt = nullptr;
        }
    }
    // Buffers no slot takes have no owner left.
    while (bcb* b = rest) {
        rest = b->bufnxt;
        b->bufnxt = nullptr;
        osirelb(&b);
    }
}

int ftaelt(bcb** chain, const void* octets, std::int32_t n) {
    std::int32_t had = 0;
    if (*chain) lngvbm(*chain, &had);
    bcb* b = nullptr;
    if (had + n <= 0 || nosigetb(&b, had + n, 0) != 0 || !b) return 1;
    if (had) {
        // Lists built this way are short: copying keeps them one buffer.
        std::uint8_t part[256];
        srdvbm(*chain, nullptr, 0);
        for (std::int32_t left = had; left > 0;) {
            std::int32_t k = std::min<std::int32_t>(left, sizeof part);
            osirdb(*chain, part, k);
            osiwrb(b, part, k);
            left -= k;
        }
    }
    osiwrb(b, octets, n);
    srdvbm(b, nullptr, 0);
    osirelb(chain);
    *chain = b;
    return 0;
}

void ftmstart() {
    ft3dsc(ft1dsc(nullptr));
    ftudsc();
    fteft3(fteft1(nullptr));
    std::int32_t need = std::max(ftlft1(), ftlft3());
    if (GLP && GLP->lecbdecz < need) GLP->lecbdecz = static_cast<std::int16_t>(need);
    ftselstart();
}

int ftmspec(int code, void* p) {
    if (code < SPCODEC) return -1;
    auto* x = static_cast<asnreq*>(p);
    if (int r = ftselspec(code - SPCODEC, x); r >= 0) return r;
    switch (code - SPCODEC) {
    case 101:
        fte101(x);
        break;
    case 102:
        fte102(x);
        break;
    case 103:
        fte103(x);
        break;
    case 301:
        fte301(x);
        break;
    case 302:
        fte302(x);
        break;
    case 306:
        fte306(x);
        break;
    case 308:
        fte308(x);
        break;
    default:
        // Element memory and exits of groups this build has no tables for.
        header(0, 10);
        osibint(258, code);
        osibflush(0);
        x->op = 1;
    }
    return x->op;
}

bool ftmroom(std::int32_t need) {
    return LPDUP && pdusize >= need;
}
