// The response primitives `xf*rs` and the buffers they build.
#include "ftr/ftrrsp.h"

#include "ftc/ftccom.h"
#include "ftm/ftmactx.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t noconc[9] = {};

bcb* diagof(scrd* ctx, uint8_t errorct, const ftdiagrec* diag) {
    bcb* b = nullptr;
    if (errorct && diag) ft_diag2FTAM(&ctx->asc, diag, &b);
    return b;
}

int plain(scrd* ctx, uint8_t action, const ftdiagrec* diag, uint16_t code) {
    xferb(ctx->asc.chan, nullptr, diagof(ctx, action, diag), action, code);
    return 1;
}

} // namespace

bcb* ftr_fnamebuf(const char* fname) {
    size_t n = fname ? std::strlen(fname) : 0;
    if (n > 255) n = 255;
    std::vector<uint8_t> v(3 + n, 0);
    v[2] = uint8_t(n);
    if (n) std::memcpy(v.data() + 3, fname, n);
    return ftbufof(v);
}

bcb* ftr_countedbuf(const uint8_t* rec) {
    if (!rec || rec[0] == 0) return nullptr;
    return ftbufof(std::vector<uint8_t>(rec + 1, rec + 1 + rec[0]));
}

bcb* ftr_parmbuf(const void* parmdoc, int plen) {
    if (!parmdoc || plen <= 0) return nullptr;
    std::vector<uint8_t> v(4 + size_t(plen), 0);
    std::memcpy(v.data() + 4, parmdoc, size_t(plen));
    return ftbufof(v);
}

void ftr_ctoctets(int doctype, uint8_t ct[3]) {
    ct[0] = doctype == 0 ? 2 : 0;
    ct[1] = 0;
    ct[2] = uint8_t(doctype);
}

int xfinirs(scrd* ctx, uint8_t action, uint8_t sclass, const uint8_t fu[2], uint8_t atg,
            const uint8_t* ctl, int32_t window, uint8_t cqos, uint8_t fqos, const ftdiagrec* diag) {
    bcb* ctn = ctl ? ftr_countedbuf(ctl) : nullptr;
    ftxins(ctx->asc.chan, action, sclass, atg, fqos, cqos, fu, window, ctn,
           diagof(ctx, action, diag), 0x2201);
    return 1;
}

int xfrefrs(scrd* ctx, uint8_t action, const ftdiagrec* diag) {
    return plain(ctx, action, diag, 0x2802);
}

int xftrmrs(scrd* ctx) {
    xferb(ctx->asc.chan, nullptr, nullptr, 0, 0x2804);
    return 1;
}

int xfbgrrs(scrd* ctx) {
    xfer(ctx->asc.chan, 0, 0x2218);
    return 1;
}

int xfegrrs(scrd* ctx) {
    xfer(ctx->asc.chan, 0, 0x221a);
    return 1;
}

int xfselrs(scrd* ctx, uint8_t state, uint8_t action, const char* fname, const ftdiagrec* diag) {
    ftxsls(ctx->asc.chan, state, action, ftr_fnamebuf(fname), diagof(ctx, action, diag), 0x2208);
    return 1;
}

int xfdesrs(scrd* ctx, uint8_t action, const ftdiagrec* diag) {
    return plain(ctx, action, diag, 0x220a);
}

int xfcrers(scrd* ctx, uint8_t state, uint8_t action, const char* fname, const uint8_t* catt,
            const dtparm* parmdoc, const ftdiagrec* diag) {
    ftxcrs(ctx->asc.chan, state, action, ftr_fnamebuf(fname), ftr_countedbuf(catt),
           ftr_parmbuf(parmdoc, parmdoc ? int(sizeof *parmdoc) : 0), diagof(ctx, action, diag),
           0x220c);
    return 1;
}

int xfdelrs(scrd* ctx, uint8_t action, const ftdiagrec* diag) {
    return plain(ctx, action, diag, 0x220e);
}

int xfratrs(scrd* ctx, uint8_t action, const char* fname, const uint8_t* catt, const uint8_t* datt,
            const uint8_t* iatt, const uint8_t* statt, const dtparm* parmdoc, const ftdiagrec* diag,
            const uint8_t* acctrl, const uint8_t* lqatt) {
    bcb* const p[9] = {fname ? ftr_fnamebuf(fname) : nullptr,
                       ftr_countedbuf(catt),
                       ftr_countedbuf(acctrl),
                       ftr_countedbuf(datt),
                       ftr_countedbuf(iatt),
                       ftr_countedbuf(statt),
                       ftr_countedbuf(lqatt),
                       nullptr,
                       ftr_parmbuf(parmdoc, parmdoc ? int(sizeof *parmdoc) : 0)};
    ftxras(ctx->asc.chan, action, p, diagof(ctx, action, diag), 0x2210);
    return 1;
}

int xfcatrs(scrd* ctx, uint8_t action, const char* fname, const ftdiagrec* diag) {
    bcb* const p[6] = {ftr_fnamebuf(fname), nullptr, nullptr, nullptr, nullptr, nullptr};
    ftxcas(ctx->asc.chan, action, p, diagof(ctx, action, diag), 0x2212);
    return 1;
}

int xfopnrs(scrd* ctx, uint8_t state, uint8_t action, int doctype, uint8_t rcmd,
            const void* parmdoc, int plen, const uint8_t* conc, const ftdiagrec* diag) {
    uint8_t ct[3];
    ftr_ctoctets(doctype, ct);
    ftxops(ctx->asc.chan, state, action, rcmd, ct, conc ? conc : noconc, ftr_parmbuf(parmdoc, plen),
           diagof(ctx, action, diag), 0x2214);
    return 1;
}

int xfclors(scrd* ctx, uint8_t action, const ftdiagrec* diag) {
    return plain(ctx, action, diag, 0x2216);
}

int xfendrs(scrd* ctx, uint8_t action, const ftdiagrec* diag) {
    ftxtes(ctx->asc.chan, action, ctx->asc.ckack, diagof(ctx, action, diag), 0x2224);
    ctx->asc.ckack = 0;
    return 1;
}

int xflocrs(scrd* ctx, uint8_t action, uint8_t ident, int32_t number, const ftdiagrec* diag) {
    ftxlcs(ctx->asc.chan, ident, action, number, nullptr, diagof(ctx, action, diag), 0x221c);
    return 1;
}

int xfrasrs(scrd* ctx, uint8_t action, const ftdiagrec* diag) {
    return plain(ctx, action, diag, 0x221e);
}

int xfrcors(scrd* ctx, uint8_t state, uint8_t action, int doctype, int64_t rp, const void* parmdoc,
            int plen, const ftdiagrec* diag) {
    uint8_t ct[3];
    ftr_ctoctets(doctype, ct);
    ftxrcs(ctx->asc.chan, state, action, ct, rp, ftr_parmbuf(parmdoc, plen),
           diagof(ctx, action, diag), 0x222a);
    return 1;
}
