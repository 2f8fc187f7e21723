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
