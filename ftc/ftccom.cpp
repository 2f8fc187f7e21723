// The requests both FTAM user roles issue on an association, handed to the
// machine through its user entries, and the user's diagnostic records as
// BER Diagnostic elements.
#include "ftc/ftccom.h"

#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"

#include <algorithm>
#include <cstring>

prpool ftcdtap = {nullptr, FTCDTASIZE, 4};
std::uint8_t* DtaBufAdd[FTCDTASLOTS + 1];
std::int32_t NbSubBuf[FTCDTASLOTS + 1];

namespace {

bcb* bufof(const char* s, std::size_t n) {
    bcb* b = nullptr;
    if (n == 0 || nosigetb(&b, std::int32_t(n), 0) != 0) return nullptr;
    osiwrb(b, s, std::int32_t(n));
    srdvbm(b, nullptr, 0);
    return b;
}

// The records of a request that carries them for this action result.
bcb* diagof(ftcasc* a, std::uint8_t action, const ftdiagrec* diag) {
    if (action == 0) return nullptr;
    bcb* out = nullptr;
    ft_diag2FTAM(a, diag, &out);
    return out;
}

} // namespace

int ft_diag2FTAM(ftcasc*, const ftdiagrec* diag, bcb** out) {
    *out = nullptr;
    bcb** tail = out;
    for (const ftdiagrec* d = diag; d; d = d->next) {
        bcb* el = nullptr;
        bcb* details = bufof(d->details, strnlen(d->details, sizeof d->details));
        if (ftbdia(&el, d->dtype, d->ident, d->observer, d->source, d->delayp, d->delay, details)) {
            osirelb(out);
            return 0;
        }
        *tail = el;
        while (*tail)
            tail = &(*tail)->bufnxt;
    }
    return 1;
}

int xfuabrq(ftcasc* a, std::uint8_t action, const ftdiagrec* diag) {
    xferb(a->chan, nullptr, diagof(a, action, diag), action, FUABRQ);
    return 1;
}

int xfcanrq(ftcasc* a, std::uint8_t action, const ftdiagrec* diag) {
    a->cancres = std::max(a->cancres, action);
    xferb(a->chan, nullptr, diagof(a, action, diag), action, FCANRQ);
    return 1;
}

int xfcanrs(ftcasc* a, std::uint8_t action) {
    a->cancres = std::max(a->cancres, action);
    xferb(a->chan, nullptr, nullptr, action, FCANRS);
    return 1;
}

int xfrdyrq(ftcasc* a) {
    xfer(a->chan, 0, FRDYRQ);
    return 1;
}

int xfrecrq(ftcasc* a) {
    ftxcks(a->chan, a->ckack, FRCVRQ);
    a->ckack = 0;
    return 1;
}

int xfpabrq(ftcasc* a) {
    const std::uint8_t fu[2] = {0, 0};
    ftxins(a->chan, 0, 0, 0, 0, 0, fu, 0, nullptr, nullptr, FINIRS);
    return 1;
}

void ftam_osired(md* d) {
    std::int32_t k = d->bufmid;
    if (k < 1 || k > FTCDTASLOTS || NbSubBuf[k] <= 0) return;
    if (--NbSubBuf[k] > 0 || !DtaBufAdd[k]) return;
    std::memcpy(DtaBufAdd[k], &ftcdtap.free, sizeof ftcdtap.free);
    ftcdtap.free = DtaBufAdd[k];
    DtaBufAdd[k] = nullptr;
}

int xfsndrq(ftcasc* a, std::uint8_t eod, std::uint8_t* area, std::int32_t len) {
    GCB.gosired = ftam_osired;
    auto reclen = [&](std::int32_t p) { return std::int32_t(area[p] << 8 | area[p + 1]); };
    if (!area || len < 2 || reclen(0) == 0) {
        ftxdtq(a->chan, eod, 0, a->cksend, nullptr, nullptr, FSNDRQ);
        return 1;
    }
    // Every record must lie inside the area before anything refers to it.
    for (std::int32_t p = 0; p + 1 < len; p += 2 + reclen(p))
        if (p + 2 + reclen(p) > len) return 0;
    int slot = 1;
    while (slot <= FTCDTASLOTS && NbSubBuf[slot] != 0)
        ++slot;
    if (slot > FTCDTASLOTS) osiexit(FTCFATALSLOT);
    DtaBufAdd[slot] = area;
    bcb* chain = nullptr;
    bcb** tail = &chain;
    for (std::int32_t p = 0; p + 1 < len; p += 2 + reclen(p)) {
        std::int32_t n = reclen(p);
        if (n == 0) continue;
        if (!osibcre(tail, area + p + 2, n, n, 0, slot)) {
            // The area stays the caller's: its slot lets go of it first.
            DtaBufAdd[slot] = nullptr;
            osirelb(&chain);
            return 0;
        }
        ++NbSubBuf[slot];
        tail = &(*tail)->bufnxt;
    }
    ftxdtq(a->chan, eod, 0, a->cksend, chain, nullptr, FSNDRQ);
    return 1;
}
