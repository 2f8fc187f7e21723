// Service 8 offered upward: the session service, for user processes that
// register on a session user SAP and speak session primitives themselves.
// The codes a user may send down follow the session entity's request table
// slot by slot; every parameter block is checked here against the layout
// the user-side issuers write (gen/osiprm.h), because the session entity
// reads its fields at fixed offsets and trusts their counts.
#include "gen/osiprm.h"
#include "pkt/pktreg.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace {

// Parameter length of a code: the issuer's block, at least one token
// octet, or nothing read.
constexpr int ANYLG = -1;
constexpr int TOKLG = -2;

struct sesdown {
    uint16_t code; // with ITP1, ITP2
    int parmlg;
};

constexpr sesdown SESDOWN[29] = {
    {0x2100 | ITP1 | ITP2, int(sizeof(sconblk))}, // S-CONNECT-Req
    {0x2201 | ITP1 | ITP2, int(sizeof(sconblk))}, // S-CONNECT-Rsp
    {0x2202 | ITP2, TOKLG},                       // S-DATA-Req
    {0x2403 | ITP2, int(sizeof(suabblk))},        // S-UAB-Req
    {0x2804 | ITP1 | ITP2, int(sizeof(srefblk))}, // S-CONNECT-Rsp(Neg)
    {0x2205 | ITP2, ANYLG},                       // S-RELEASE-Req
    {0x2806 | ITP2, ANYLG},                       // S-RELEASE-Rsp
    {0x2207 | ITP1, TOKLG},                       // S-GTK-Req
    {0x2208 | ITP1, TOKLG},                       // S-PTK-Req
    {0x2209 | ITP1, ANYLG},                       // S-GTC-Req
    {0x220A | ITP2, int(sizeof(scdtblk))},        // S-CAP-DT-Req
    {0x220B | ITP1 | ITP2, int(sizeof(scdtblk))}, // S-CAP-DT-Rsp
    {0x220C | ITP1 | ITP2, int(sizeof(suerblk))}, // S-UERR-Req
    {0x220D | ITP2, ANYLG},                       // S-TYPED-DATA-Req
    {0x220E | ITP1 | ITP2, int(sizeof(sminblk))}, // S-MIN-Req
    {0x220F | ITP1 | ITP2, int(sizeof(sminblk))}, // S-MIN-Rsp
    {0x2210 | ITP2, int(sizeof(sacrblk))},        // S-ACT-START-Req
    {0x2211 | ITP1 | ITP2, int(sizeof(sacrblk))}, // S-ACT-RESUME-Req, S-RESYNC
    {0x2212 | ITP2, int(sizeof(sminblk))},        // S-ACT-END/MAJ-Req
    {0x2213 | ITP1 | ITP2, int(sizeof(sminblk))}, // S-ACT-END/MAJ-Rsp
    {0x2214 | ITP1, int(sizeof(suerblk))},        // S-ACT-INT-Req
    {0x2215 | ITP1, int(sizeof(suerblk))},        // S-ACT-DISC-Req
    {0x2216 | ITP1, TOKLG},                       // S-ACT-INT-Rsp
    {0x2217 | ITP1, TOKLG},                       // S-ACT-DISC-Rsp
    {0x2218, ANYLG},                              // S-RDY-Req
    {0x2219, ANYLG},                              // S-GTC-Rsp
    {0x221A | ITP2, ANYLG},                       // S-EXP-Req
    {0x221B, ANYLG},                              // S-EXP-RDY-Req
    {0x281C | ITP2, ANYLG},                       // S-RELEASE(NT)-Rsp
};

constexpr auto codes() {
    std::array<uint16_t, 29> c{};
    for (size_t k = 0; k < c.size(); ++k)
        c[k] = SESDOWN[k].code;
    return c;
}
constexpr std::array<uint16_t, 29> SESCODES = codes();
static_assert((SESCODES[28] & 0x3f) == 28 && (SESCODES[3] & 0x3f) == 3);

bool cntok(const uint8_t* s, int max) {
    return s[0] <= max;
}

// A selector triple inside its 42-octet field, each part within what a
// session, transport and network address may hold.
bool tripok(const uint8_t* a) {
    static constexpr int lim[3] = {16, 32, 20};
    int off = 0;
    for (int k = 0; k < 3; ++k) {
        if (off >= PRMADDR || off + 1 + a[off] > PRMADDR || a[off] > lim[k]) return false;
        off += 1 + a[off];
    }
    return true;
}

bool sesparmok(const intcb* ip) {
    int slot = ip->intevnt & 0x3f;
    if (slot >= int(std::size(SESDOWN))) return false;
    int want = SESDOWN[slot].parmlg;
    int lg = ip->intlength;
    if (want == TOKLG ? lg < 1 : want != ANYLG && lg != want) return false;
    const uint8_t* p = ip->intparm;
    switch (slot) {
    case 0:
        return tripok(p + offsetof(sconblk, addr)) && cntok(p + offsetof(sconblk, capa), PRMCAPA);
    case 1:
        return cntok(p + offsetof(sconblk, capa), PRMCAPA);
    case 3:
        return cntok(p, PRMABDT);
    case 4:
        return cntok(p + offsetof(srefblk, capa), PRMCAPA);
    case 10:
    case 11:
        return cntok(p + offsetof(scdtblk, capa), PRMCAPA);
    case 16:
    case 17:
        return cntok(p + offsetof(sacrblk, actid), PRMACTID) &&
               cntok(p + offsetof(sacrblk, capa), PRMCAPA);
    default:
        return true;
    }
}

} // namespace

// Aborts as the daemon's service table gives them: S-UAB-Req with ten zero
// octets (no abort data) toward the network, S-P-ABORT-Ind 0xFD toward the
// user.
const itftbl itses = {"Ses",    0x2403, int(sizeof(suabblk)), 0x1407, 1,
                      0xFD,     29,     SESCODES.data(),      0,      nullptr,
                      sesparmok};
