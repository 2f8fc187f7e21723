// The user data of the connection-phase PPDUs.
#include "pst/pstudd.h"

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstsyn.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint16_t EXPDATA = 0x121b, CONIND = 0x1100;

// Writes n octets in front of the value.
bool front(bcb** v, const std::uint8_t* p, std::int32_t n) {
    if (osispcb(v, -n) != 0) return false;
    osiwrb(*v, p, n);
    (*v)->bufcur = (*v)->buffirst;
    (*v)->bufclg = (*v)->buffirst->bufdoff;
    return true;
}

void append(bcb** chain, bcb* b) {
    bcb** end = chain;
    while (*end)
        end = &(*end)->bufnxt;
    *end = b;
}

} // namespace

int psdusd(std::int32_t count) {
    pscx* cx = pscur();
    std::uint16_t code = GIP ? std::uint16_t(GIP->intevnt & ~0x40) : 0;
    bool mgmt = cx && cx->ctxmgmt;
    std::int32_t form = 0;
    bcb *simple = nullptr, *pdvs = nullptr;
    void* const out[DUSD_N] = {&form, &simple, &pdvs};
    int rc = DUsD(&GBP, out);
    bool left = GBP != nullptr;
    osirelb(&GBP);
    auto refuse = [&](bcb** more = nullptr) {
        osirelb(&simple);
        osirelb(&pdvs);
        if (more) osirelb(more);
        return 1;
    };
    if (rc != 0 || left) return refuse();
    bool one = count == 1 && !mgmt;
    if (form == 1) {
        if (!(code == EXPDATA || count == 0 || (one && code != CONIND))) return refuse();
        if (simple) {
            simple->bufpri1 = 0;
            simple->bufpri2 = 0;
        }
        GBP = simple;
        return 0;
    }
    if (form != 2 || code == EXPDATA || count == 0 || (one && code != CONIND)) return refuse();
    bcb* chain = nullptr;
    while (pdvs) {
        std::int32_t tsp = 0, tsl = 0, id = 0, kind = 0;
        std::uint8_t ts[40]{};
        bcb *single = nullptr, *octs = nullptr, *arb = nullptr;
        void* const o[DPDVL_N] = {&tsp, &tsl, ts, &id, &kind, &single, &octs, &arb};
        if (DPDVL(&pdvs, o) != 0) return refuse(&chain);
        bcb* v = kind == 1 ? single : kind == 2 ? octs : kind == 3 ? arb : nullptr;
        for (bcb** x : {&single, &octs, &arb})
            if (*x != v) osirelb(x);
        if (kind < 1 || kind > 3 || id < 0 || id > 0xFFFF) {
            osirelb(&v);
            return refuse(&chain);
        }
        if (kind == 3) {
            std::uint8_t u = v ? std::uint8_t(memProv->unused(v, 0xFF)) : 0;
            if (!v && (nosigetb(&v, 1, 0) != 0 || !v)) return refuse(&chain);
            if (!front(&v, &u, 1)) {
                osirelb(&v);
                return refuse(&chain);
            }
        }
        std::int32_t pri1 = 0;
        if (pscdlt && v) {
            int inl = 0;
            if (seamod(id, pscdlt, &inl) != 0) {
                osirelb(&v);
                return refuse(&chain);
            }
            if (tsp) {
                std::uint8_t counted[32]{};
                counted[0] = std::uint8_t(std::min<std::int32_t>(tsl, 31));
                std::memcpy(counted + 1, ts, counted[0]);
                if (inl) {
                    if (!front(&v, counted, 1 + counted[0])) {
                        osirelb(&v);
                        return refuse(&chain);
                    }
                    pri1 = 0x80;
                } else {
                    std::uint8_t why = 0;
                    int row = psins(1, counted, 0, &why);
                    if (!row) {
                        osirelb(&v);
                        return refuse(&chain);
                    }
                    pri1 = row << 8;
                }
            }
        }
        if (!v) continue;
        v->bufpri1 = pri1 | kind;
        v->bufpri2 = id;
        append(&chain, v);
    }
    GBP = chain;
    return 0;
}
