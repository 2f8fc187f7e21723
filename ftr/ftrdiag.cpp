// The responder's diagnostic list: recording local errors and exit refusals
// as FTAM diagnostics, clearing the list, the diagnostic of a received
// indication; the buffer and document parameters of an indication.
#include "ftr/ftrctx.h"
#include "ftr/ftrfs.h"

#include "ftm/ftmactx.h"
#include "gen/osibuf.h"

#include <cstring>
#include <vector>

int32_t Grpopen;

namespace {

grpent* cur(scrd* ctx, int* index) {
    int i = ctx->grp->index;
    if (i < 0 || i >= GRPENTS) i = 0;
    *index = i;
    return &ctx->grp->ent[i];
}

} // namespace

bool ftr_ingroup() {
    return Grpflag && Grpopen;
}

void ftr_bdiag(scrd* ctx, int ident, int entry) {
    if (ident == 0 || entry < 0 || entry >= GRPENTS) return;
    grpent& e = ctx->grp->ent[entry];
    ftdiagrec& d = e.diag;
    ftdiagrec* next = d.next;
    d = {};
    d.next = next;
    if (e.dtype == 1) {
        d.dtype = 1;
        d.delayp = 1;
        d.delay = 5;
    } else {
        d.dtype = 2;
    }
    d.ident = ident;
    d.observer = 5;
    d.source = 1;
    std::strcpy(d.details, "No further details\n");
}

void ftr_diag(scrd* ctx, int code, int kept) {
    if (code == 0) return;
    int index = 0;
    grpent* e = cur(ctx, &index);
    int ident = ftr_loc2FTAM(ctx, code, kept, index);
    if (e->result != 16) e->result = 1;
    if (!ftr_ingroup()) {
        ctx->grp->err = 1;
    } else if (e->result == 1) {
        ctx->grp->err = 1;
        ctx->grp->grperr = 1;
    }
    ftr_bdiag(ctx, ident, index);
}

int ftr_Reset1diag(scrd* ctx) {
    grpstat* g = ctx->grp;
    g->grperr = g->err = 0;
    g->index = 0;
    g->ent[0] = {};
    g->ent[1] = {};
    return 1;
}

int ftr_Resetdiag(scrd* ctx) {
    std::memset(ctx->grp, 0, sizeof *ctx->grp);
    return 1;
}

int ftr_decdiag() {
    bcb* b = GIP ? GIP->intbf2p : nullptr;
    if (!b) return 0;
    std::vector<uint8_t> v = ftoctets(b);
    static constexpr int32_t bound[4] = {3, 5042, 6, 6};
    size_t p = 2;
    while (p < v.size()) {
        if (p + 2 > v.size()) return -1;
        uint8_t tag = v[p], len = v[p + 1];
        p += 2;
        if (p + len > v.size()) return -1;
        if (tag >= 0x80 && tag <= 0x83) {
            // Wider values cannot be below the bounds.
            if (len > 4) return -1;
            uint32_t x = 0;
            for (int k = 0; k < len; ++k)
                x = x << 8 | v[p + size_t(k)];
            if (x >= uint32_t(bound[tag - 0x80])) return -1;
            CRD->rdiag[tag - 0x80] = int32_t(x);
        }
        p += len;
    }
    return 0;
}

void ftr_dech(const uint8_t* qlf, int n) {
    if (n > 10) n = 10;
    for (int k = 0; k < n; ++k)
        CRD->parm[k] = nullptr;
    bcb* b = GIP ? GIP->intbf1p : nullptr;
    // A parameter of several buffers takes them all; its position holds the
    // first.
    for (int k = 0; k < n && b; ++k) {
        if (!qlf[k]) continue;
        CRD->parm[k] = b;
        for (int c = 0; c < qlf[k] && b; ++c)
            b = b->bufnxt;
    }
}

void ftr_pdoc(bcb* b, dtparm* out) {
    *out = {};
    std::vector<uint8_t> v = ftoctets(b);
    if (v.size() < 4 + sizeof(dtparm)) return;
    std::memcpy(out, v.data() + 4, sizeof *out);
    dtparm t = *out;
    *out = {};
    out->uclass = t.uclass;
    out->maxlen = t.maxlen;
    out->sig = t.sig;
}

void ftr_pdocN9(bcb* b) {
    std::vector<uint8_t> v = ftoctets(b);
    if (b && v.size() >= 7) {
        std::memcpy(CRD->rattn, v.data() + 4, 3);
    } else {
        CRD->rattn[0] = 0xe0;
        CRD->rattn[1] = CRD->rattn[2] = 0;
    }
}

const char* ftr_basename(const char* path) {
    if (!path) return nullptr;
    const char* s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}
