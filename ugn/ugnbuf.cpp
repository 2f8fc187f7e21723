#include "ugn/ugnbuf.h"

#include "gen/osibuf.h"

void NS_default(int kinds) {
    GCBM.warning &= uint8_t(~kinds);
}

int ugn_ubfinit(ubfiblk* blk) {
    static int result = 0;
    if (result) return result;
    ubfiblk d{};
    if (!blk) blk = &d;
    int32_t bq = blk->sizes[0] > 0 ? blk->sizes[0] : UGNBUFQ;
    int32_t fq = blk->sizes[1] > 0 ? blk->sizes[1] : UGNFRGQ;
    int32_t sz = blk->sizes[2] > 0 ? blk->sizes[2] : UGNDESZ;
    // Pools already grown by another user of the process keep their
    // blocks; only the quanta and marks of later growth change.
    GCBM.alce = bq;
    GCBM.alde = fq;
    if (GCBM.totdde == 0) GCBM.sizede = sz;
    GCBM.lowcethresh = bq / 4;
    GCBM.lowdethresh = fq / 4;
    GCBM.highcethresh = bq / 2;
    GCBM.highdethresh = fq / 2;
    GCBM.warning = 0;
    GCB.gshort = blk->shortage ? blk->shortage : NS_default;
    GCB.gosired = blk->release;
    if ((GCBM.nbce == 0 && plpbcb() < 0) || (GCBM.nbde == 0 && plpfcb() < 0) ||
        (GCBM.nbme == 0 && plpmd() < 0) || (GCBM.nbdde == 0 && plpde() < 0))
        result = -1;
    else
        result = 1;
    return result;
}

void ugninit() {
    ubfinit_hook = ugn_ubfinit;
}
