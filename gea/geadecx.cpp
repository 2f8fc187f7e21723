// Header-only decoding for incremental readers, and decoding in exit mode.
#include "gea/geadec.h"

#include "gen/osibuf.h"

#include <cstdio>
#include <cstring>

int dechl2(asnhdr* h, bcb** input, std::int32_t end) {
    asnlevel = 0;
    asncol = 0;
    if (asntraceon()) {
        asntrput("--:-- start T-L");
        asntrflush();
    }
    asnbegin(*input);
    std::int32_t l = 0;
    if (asndchead(end) || asndlength(asnform, &l, end)) {
        asnprerr();
        return 1;
    }
    std::memcpy(h->id, asnhead, sizeof h->id);
    h->idlen = asnhleng;
    h->form = asnform;
    h->len = l;
    h->hlen = asnindex;
    if (asntraceon()) {
        char line[40];
        std::snprintf(line, sizeof line, "--:%02d end ; no error", static_cast<int>(asnindex));
        asntrflush();
        asntrput(line);
        asntrflush();
    }
    return 0;
}

int exdec(void*, dsm* table, int row, bcb** input, iturout* cb) {
    asndsm = table;
    asnmode = static_cast<std::int32_t>(table[0].dsmson);
    asnindex = 0;
    if (asnmode != ASN_MODE_EXIT) {
        asnerror = asneBAD_MATRIX;
        asnprerr();
        asnvbai(&vbmvbf);
        return 1;
    }
    asnexrout = cb;
    asnrecu = 0;
    insideachoice = 0;
    if (!*input) {
        asnerror = asneOVRBOUND;
        asnprerr();
        asnvbai(&vbmvbf);
        return 1;
    }
    std::int32_t n = 0;
    memProv->length(*input, &n);
    std::memset(&asnexarea, 0, sizeof asnexarea);
    asnexheld = false;
    int rc = asndec(table, row, nullptr, input, n);
    // A buffer cut into the exit area and never handed over would be lost.
    if (rc != 0 && asnexheld && asnexarea.value.buf) {
        osirelb(&asnexarea.value.buf);
        asnexarea.value.raw = 0;
    }
    asnexheld = false;
    asnvbai(&vbmvbf);
    return rc;
}
