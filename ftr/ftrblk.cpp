// The file side of the bulk-data handlers: send records filled with the
// elements of the open file by document type, and received elements
// checked and written through the receive buffer.
#include "ftr/ftrhnd.h"

#include <algorithm>
#include <cstring>

namespace {

scrdx crdx;

int uclass() {
    return rparmdoc ? rparmdoc->uclass : 0;
}

void put16(uint8_t* p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// One piece of the open file behind a 5-octet slot; the reader's result.
int readpiece(scrd* ctx, uint8_t* buf, int room, int* end, int* attidx) {
    switch (rdoctyp) {
    case 1:
    case 2:
        return f_readline(buf, room, end);
    case 3:
        return f_readbyte(buf, room, end);
    case 10:
    case 14:
        return f_readRE(buf, room, end);
    case 9:
    case 13: {
        int rst = ctx->dirrst;
        ctx->dirrst = 0;
        return f_readDirE(ctx, buf, room, rst, end, attidx);
    }
    default:
        ftr_errno = 40021;
        return -1;
    }
}

bool directory() {
    return rdoctyp == 9 || rdoctyp == 13;
}

} // namespace

scrdx* CRDX = &crdx;
uint8_t lbuf[RCVBUFLG + 2];

void ftr_sndinit(scrd* ctx, int actx) {
    ctx->sndst = 0;
    ctx->acctx = uint8_t(actx);
    CRDX->onerec = rdoctyp == 2 && ctx->locst != LOC_BEGIN;
    ctx->xfrcnt = 0;
    ctx->dirrst = 1;
    ctx->nxtent = 1;
    ctx->strrem = 0;
    ctx->recrem = 0;
    ctx->crpend = 0;
}

int ftr_fillsnd(scrd* ctx, uint8_t* rec) {
    int n = 0;
    // Where the last complete directory entry ends, and the last element
    // of the entry being built.
    int entend = 0, lastel = -1;
    bool node = rdoctyp == 2 && ctx->acctx == 2;
    for (;;) {
        int room = SNDPAYLG - (n + ELHDR) - (node ? 6 : 0);
        // A record that already holds something takes no piece shorter than
        // a whole string; an empty one takes what fits.
        if (room < 1 || (n > 0 && room < ctx->maxstr + 2)) break;
        uint8_t* slot = rec + n + (node ? 6 : 0);
        int end = 0, attidx = 0;
        int k = readpiece(ctx, slot + ELHDR, room, &end, &attidx);
        if (k == -1) return -1;
        if (k == -2) {
            ctx->sndst = 1;
            if (directory()) n = entend;
            return n;
        }
        if (k == -3) {
            // What fills no record of its own would never be sent.
            if (n == 0) {
                ftr_errno = directory() ? 40031 : 40025;
                return -1;
            }
            break;
        }
        if (directory()) {
            if (k > 0) {
                lastel = n;
                put16(rec + n, k + 3);
                rec[n + 2] = EL_ATTR;
                rec[n + 3] = uint8_t(end);
                rec[n + 4] = uint8_t(attidx);
                n += k + ELHDR;
            } else if (end && lastel >= entend)
                rec[lastel + 3] = 1;
            if (end) {
                entend = n;
                lastel = -1;
            }
            continue;
        }
        if (node) {
            static const uint8_t nodeel[6] = {0, 4, EL_NODE, 1, 1, 0};
            std::memcpy(rec + n, nodeel, sizeof nodeel);
            n += 6;
        }
        put16(rec + n, k + 3);
        rec[n + 2] = EL_DATA;
        rec[n + 3] = uint8_t(end);
        rec[n + 4] =
            rdoctyp == 10 || rdoctyp == 14 ? uint8_t(end ? 0x80 : 0x81) : uint8_t(uclass());
        n += k + ELHDR;
        if (CRDX->onerec && end) {
            ctx->sndst = 1;
            return n;
        }
    }
    // The record is full: the directory entry being built goes again whole.
    if (directory() && n > entend) {
        n = entend;
        ctx->dirrst = 1;
    }
    ctx->sndst = 0;
    return n;
}

void ftr_rcvinit(scrd* ctx) {
    ctx->rcvfill = 0;
    CRDX->strgot = 0;
    CRDX->owedrc = 0;
    ctx->xfrcnt = 0;
    ctx->crpend = 0;
    ctx->recrem = 0;
    ctx->stroct = 0;
}

namespace {

// Writes the receive buffer: eol ends the line (FTAM-1, FTAM-2) or the
// record (INTAP-1).
int writebuf(scrd* ctx, bool eol) {
    int fill = ctx->rcvfill;
    ctx->rcvfill = 0;
    int rc = 0;
    switch (rdoctyp) {
    case 1:
    case 2:
        rc = f_writeline(lbuf, fill, eol);
        break;
    case 3:
        rc = f_writebyte(lbuf, fill);
        break;
    case 10:
    case 14:
        rc = f_writeRE(lbuf, fill, eol);
        break;
    default:
        break;
    }
    return rc < 0 ? ftr_errno : 0;
}

} // namespace

int ftr_rcvflush(scrd* ctx) {
    return ctx->rcvfill > 0 ? writebuf(ctx, false) : 0;
}

int ftr_putend(scrd* ctx) {
    return rdoctyp == 3 ? ftr_rcvflush(ctx) : 0;
}

int ftr_putel(scrd* ctx, const uint8_t* el, int len, bool nextnode, bool last, bool* transient) {
    if (len < 3) {
        *transient = false;
        ctx->xfrcnt += len;
        return 40011;
    }
    return ftr_putelem(ctx, el, el + 3, len - 3, nextnode, last, transient);
}

int ftr_putelem(scrd* ctx, const uint8_t head[3], const uint8_t* data, int dlen, bool nextnode,
                bool last, bool* transient) {
    *transient = false;
    ctx->xfrcnt += dlen + 3;
    uint8_t kind = head[0], comp = head[1], type = head[2];
    if (dlen == 0 && comp == 0 && type == 0) return 0;
    if (kind == EL_NODE && rdoctyp == 2) return 0;
    bool text = rdoctyp == 1 || rdoctyp == 2;
    switch (rdoctyp) {
    case 1:
    case 2:
    case 3:
        if (kind != EL_DATA) return 40011;
        if (type != uclass()) return 40012;
        break;
    case 10:
    case 14:
        if (kind != EL_DATA || (type != 0x80 && type != 0x81)) return 40011;
        break;
    default:
        // Nothing else is written to a file.
        return 0;
    }
    if (text && !EscStFlag && (uclass() == 27 || uclass() == 25)) {
        int skip = test_escape(data, dlen);
        if (skip < 0) {
            // Held back: what came before it is written first, so that
            // held octets that turn out to be data keep their place.
            CRDX->strgot = 0;
            if (int rc = ftr_rcvflush(ctx)) {
                *transient = true;
                return rc;
            }
            return 0;
        }
        data += skip;
        dlen -= skip;
    }
    CRDX->strgot += dlen;
    if (comp && ctx->maxstr > 0 && CRDX->strgot > ctx->maxstr) return 40013;
    bool eol = comp && (rdoctyp != 2 || nextnode || last) &&
               (rdoctyp != 10 && rdoctyp != 14 ? true : type == 0x80);
    for (;;) {
        int take = std::min(dlen, RCVBUFLG - ctx->rcvfill);
        std::memcpy(lbuf + ctx->rcvfill, data, size_t(take));
        ctx->rcvfill += take;
        data += take;
        dlen -= take;
        bool whole = dlen == 0;
        // The strings of an octet file leave no mark in it: its octets wait
        // for a full buffer or ftr_putend.
        if (ctx->rcvfill == RCVBUFLG || (comp && whole && rdoctyp != 3)) {
            if (int rc = writebuf(ctx, whole && eol)) {
                *transient = true;
                return rc;
            }
        }
        if (whole) break;
    }
    if (comp) CRDX->strgot = 0;
    return 0;
}
