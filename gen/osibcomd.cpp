// The statements only the stack daemon has: the feature octets of a SAP,
// the mount of a SAP for an address from an administration partner, and the
// counters of entities and contexts in the show answers.
#include "gen/osibcom.h"

#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int M_BADSAPN = 17, M_UNAUTH = 35, M_INVSAP = 37, M_MOUNT = 55, M_MOUNTERR = 56;
constexpr int M_CNTRS = 76;
constexpr int I_D = 0x8100, I_SH = 0x8100 + 7, I_SAP = 0x8100 + 8, I_LG = 0x8100 + 15;
constexpr int I_LD = 0x8100 + 21, I_CHN = 0x8100 + 4, I_FEAT = 0x0200 + 13, I_DST = 0x0100 + 40;

const sapent* sapof(int n) {
    return n >= 0 && n <= sapnb && saptable ? saptable[n] : nullptr;
}

void answer(int code) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, code);
}

// Selectors S1 ... S6 of the statement: one address as SapLMount takes it.
constexpr int MOUNTSELS = 6;

} // namespace

void ostxsf(int sap, const uint8_t* mask4) {
    sapent* s = sap >= 0 && sap <= sapnb && saptable ? saptable[sap] : nullptr;
    if (!s || !mask4) {
        answer(M_INVSAP);
        osibflush(0);
        return;
    }
    std::memcpy(s->sapfeat, mask4, sizeof s->sapfeat);
    oadshs(0, sap, sap);
}

void osdsmt(int sap, int mode, const uint8_t* addr) {
    // The address: a total length, then counted selectors; a selector that
    // runs past the total is cut off there, and at most six are taken.
    int total = addr ? addr[0] : 0;
    int len = 0;
    for (int k = 0, p = 1; k < MOUNTSELS && p <= total; ++k) {
        int l = addr[p];
        if (p + l > total) break;
        p += 1 + l;
        len = p - 1;
    }
    int r = SapLMount(sap, mode, len, addr ? addr + 1 : nullptr);
    if (r == -11) {
        answer(M_UNAUTH);
        osibflush(0);
        return;
    }
    if (r == -2) {
        answer(M_BADSAPN);
        osibint(I_D, sap);
        osibflush(0);
        return;
    }
    if (r < 0) {
        answer(M_MOUNTERR);
        osibint(I_D, r);
        osibflush(0);
        return;
    }
    answer(M_MOUNT);
    osibint(I_SAP, r);
    osibflush(0);
    // The mounted SAP and those it maps to; a map chain never holds more
    // SAPs than the table.
    for (int n = r, hops = 0; n >= 0 && hops <= sapnb; ++hops) {
        const sapent* s = sapof(n);
        if (!s) break;
        if (!(s->sapnat & 0x02)) oadshs(0, n, n);
        if (s->sapnat & 0x10) break;
        n = s->sapmap;
    }
}

void admcntr(const cnthdr* c, int newmsg) {
    if (!c) return;
    if (newmsg) answer(M_CNTRS);
    auto* b = const_cast<cnthdr*>(c);
    const uint16_t* c16 = cnt16(b);
    for (int i = 0; i < c->n16; ++i)
        osiblong(i ? I_LD : I_SH, long(c16[i]));
    const uint32_t* c32 = cnt32(b);
    for (int i = 0; i < c->n32; ++i)
        osiblong(i ? I_LD : I_LG, long(c32[i] & 0x7fffffffu));
}

void oadshsd(const sapent* s) {
    osibint(I_CHN, s->sapchn);
    char hex[2 * sizeof s->sapfeat + 1];
    for (size_t i = 0; i < sizeof s->sapfeat; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", s->sapfeat[i]);
    osibcstr(I_FEAT, hex);
    osibint(I_DST, s->sapmount);
}

void admshowd(lecb* e, conteXt* cx, int reset) {
    cnthdr* c = cx ? cx->dumcntr : e->lecbcntr;
    if (!c) return;
    admcntr(c, 1);
    if (reset != 1) return;
    std::memset(cnt32(c), 0, 4 * size_t(c->n32));
    std::memset(cnt16(c), 0, 2 * size_t(c->n16));
}
