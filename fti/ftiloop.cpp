// The local side of the initiator's data transfer loops: pieces of the local
// file packed into data units, received data units written back in the local
// form of the document type, received leading escape sequences left out, and
// directory entries kept by attribute position.
#include "fti/ftiloop.h"

#include "ftc/ftcesr.h"
#include "gen/osibuf.h"
#include "fti/ftilf.h"

#include <algorithm>
#include <cstring>
#include <iterator>

int InsertEscape = 0;
const char* dirattr[9] = {};
ftircv rcv;

namespace {

// Known escape sequences, tried in this order.
constexpr uint8_t escseq[6][4] = {{0x1b, 0x28, 0x42, 0x0f}, {0x1b, 0x28, 0x40}, {0x1b, 0x21, 0x40},
                                  {0x1b, 0x28, 0x42},       {0x1b, 0x2d, 0x41}, {0x1b, 0x7e}};
constexpr size_t esclen[6] = {4, 3, 3, 3, 3, 2};
constexpr size_t ESCWIN = 24; // octets the escape test looks at

// The values of the entry being received, NUL-terminated, one slot per
// position plus one.
char dirmem[10][255];

bool textclass(const scid* c) {
    int cls = c->docparm ? c->docparm->uclass : 0;
    return cls == 25 || cls == 27;
}

void putunit(uint8_t* at, int n, uint8_t kind, uint8_t flag, uint8_t type) {
    at[0] = uint8_t((n + 3) >> 8);
    at[1] = uint8_t(n + 3);
    at[2] = kind;
    at[3] = flag;
    at[4] = type;
}

// Text read behind the five escape octets, which count with a piece of one
// octet or more.
int readescaped(uint8_t* at, int room, int* end) {
    std::memcpy(at, escinsert, sizeof escinsert);
    int n = f_readline(at + sizeof escinsert, room - int(sizeof escinsert), end);
    return n >= 1 ? n + int(sizeof escinsert) : n;
}

int fail(int code) {
    fti_errno = code;
    return -1;
}

// The collected octets written in the local form of the document type.
int flush(scid* c, bool end) {
    int n = int(rcv.fill);
    rcv.fill = 0;
    int r;
    switch (c->doctype) {
    case DT_FTAM1:
    case DT_FTAM2:
        r = f_writeline(rcv.lbuf, n, end);
        break;
    case DT_FTAM3:
        r = f_writebyte(rcv.lbuf, n);
        break;
    case DT_INTAP1:
    case DT_INTAP11:
        r = f_writeRE(rcv.lbuf, n, end);
        break;
    default:
        return fail(LE_NODOCTYP);
    }
    return r < 0 ? -1 : 0;
}

// Data octets collected in the line buffer; written when it is full, and
// when they end their element (elemend), then with the end of the string or
// record given by strend. The strings of an octet document leave no mark in
// the file, so its octets wait for a full buffer or fti_rcvsync: one write
// per buffer instead of one per string.
int collect(scid* c, const uint8_t* p, size_t m, bool elemend, bool strend) {
    if (c->doctype == DT_FTAM3) elemend = false;
    size_t used = 0;
    do {
        size_t piece = std::min(m - used, size_t(TRFBUFSZ) - rcv.fill);
        std::memcpy(rcv.lbuf + rcv.fill, p + used, piece);
        rcv.fill += uint32_t(piece);
        used += piece;
        nbytes += int64_t(piece);
        bool usedup = used == m;
        if (rcv.fill == TRFBUFSZ || (usedup && elemend)) {
            if (flush(c, usedup && strend) < 0) return -1;
        }
    } while (used < m);
    return 0;
}

int dirunit(uint8_t flag, uint8_t pos, const uint8_t* d, size_t n) {
    // A position beyond the nine attributes of an entry names no slot.
    if (pos <= 8 && n <= 254) {
        char* slot = dirmem[pos + 1];
        std::memcpy(slot, d, n);
        slot[n] = 0;
        dirattr[pos] = slot;
        nbytes += int64_t(n);
    }
    return flag == 1 ? 1 : 0;
}

} // namespace

void fti_docput(const ftidocp* p, uint8_t out[24]) {
    std::memset(out, 0, 24);
    out[0] = uint8_t(p->zero);
    out[2] = uint8_t(p->uclass >> 8);
    out[3] = uint8_t(p->uclass);
    for (int i = 0; i < 8; i++) {
        out[8 + i] = uint8_t(uint64_t(p->maxlen) >> (56 - 8 * i));
        out[16 + i] = uint8_t(uint64_t(p->signif) >> (56 - 8 * i));
    }
}

void fti_docget(const uint8_t in[24], ftidocp* p) {
    ftidocp d{};
    d.zero = in[0];
    d.uclass = uint16_t(in[2] << 8 | in[3]);
    uint64_t m = 0, g = 0;
    for (int i = 0; i < 8; i++) {
        m = m << 8 | in[8 + i];
        g = g << 8 | in[16 + i];
    }
    d.maxlen = int64_t(m);
    d.signif = int64_t(g);
    *p = d;
}

int64_t fti_dusize(int doctype, const ftidocp* p) {
    if (p && p->maxlen > 0) return p->maxlen;
    return doctype == DT_FTAM1 || doctype == DT_FTAM2 ? 512 : 1024;
}

int fti_packunit(scid* c, uint8_t* buf, int* fill, bool first) {
    int f = *fill;
    int type = c->doctype;
    int room = TRFBUFSZ - (f + UNITHDR);
    int node = type == DT_FTAM2 ? 6 : 0;
    int want = room - node;
    if (first && (type == DT_FTAM1 || type == DT_FTAM3)) {
        if (c->dusize > room - 7) want = room - 7;
    } else if (!first && want < c->dusize + 2) {
        // An empty buffer always takes a piece, so that a large data-unit
        // size cannot leave the sender with nothing to send.
        return LF_NOROOM;
    }
    uint8_t* at = buf + f + node + UNITHDR;
    int end = 0;
    int n;
    switch (type) {
    case DT_FTAM1:
        n = first && InsertEscape && textclass(c) ? readescaped(at, want, &end)
                                                  : f_readline(at, want, &end);
        break;
    case DT_FTAM2:
        n = first && textclass(c) ? readescaped(at, want, &end) : f_readline(at, want, &end);
        break;
    case DT_FTAM3:
        n = f_readbyte(at, want, &end);
        break;
    case DT_INTAP1:
    case DT_INTAP11:
        n = f_readRE(at, want, &end);
        break;
    default:
        fti_errno = LE_NODOCTYP;
        return LF_ERROR;
    }
    if (n < 0) return n;
    records++;
    if (node) {
        static constexpr uint8_t nodeunit[6] = {0, 4, UK_NODE, 1, 1, 0};
        std::memcpy(buf + f, nodeunit, sizeof nodeunit);
        f += node;
    }
    if (type == DT_INTAP1 || type == DT_INTAP11)
        putunit(buf + f, n, UK_DATA, 1, end ? 0x80 : 0x81);
    else
        putunit(buf + f, n, UK_DATA, uint8_t(end), uint8_t(c->docparm ? c->docparm->uclass : 0));
    nbytes += n;
    *fill = f + n + UNITHDR;
    return n;
}

void fti_dropchain(bcb*& chain) {
    while (chain) {
        bcb* n = chain->bufnxt;
        chain->bufnxt = nullptr;
        osirelb(&chain);
        chain = n;
    }
}

void fti_rcvbegin(scid* c) {
    rcv.fill = 0;
    rcv.heldlen = 0;
    c->pendcr = 0;
    c->recleft = 0;
    std::fill(std::begin(dirattr), std::end(dirattr), nullptr);
}

int test_escape(const uint8_t* data, size_t len, uint32_t* keep) {
    uint8_t w[ESCWIN];
    size_t h = rcv.heldlen;
    size_t total = h + len;
    size_t wl = std::min(total, ESCWIN);
    std::memcpy(w, rcv.held, h);
    std::memcpy(w + h, data, wl - h);
    size_t i = 0;
    while (i < wl && w[i] == 0x1b) {
        size_t match = 0;
        bool cut = false;
        for (int s = 0; s < 6 && !match; s++) {
            if (i + esclen[s] > wl)
                cut = true;
            else if (std::memcmp(w + i, escseq[s], esclen[s]) == 0)
                match = esclen[s];
        }
        if (!match) {
            // Only the real end of the octets cuts a sequence short, not the
            // end of the window.
            if (cut && wl == total) return -1;
            break;
        }
        i += match;
    }
    *keep = i >= h ? 0 : uint32_t(h - i);
    return i > h ? int(i - h) : 0;
}

int fti_rcvunit(scid* c, const uint8_t* unit, size_t len, bool nextnode) {
    if (len < 3) return fail(LE_DESIZE);
    return fti_rcvel(c, unit, unit + 3, len - 3, nextnode);
}

int fti_rcvel(scid* c, const uint8_t head[3], const uint8_t* d, size_t n, bool nextnode) {
    uint8_t kind = head[0], flag = head[1], typ = head[2];
    int type = c->doctype;
    if (kind == UK_NODE) return 0;
    if (type == DT_NBS9 || type == DT_NBS9N)
        return kind == UK_DIRATTR ? dirunit(flag, typ, d, n) : 0;
    if (kind != UK_DATA) return 0;
    if ((type == DT_FTAM1 || type == DT_FTAM2) && textclass(c) && !EscStFlag) {
        uint32_t keep = 0;
        int skip = test_escape(d, n, &keep);
        if (skip < 0 && flag == 0) {
            // The unit may end inside a sequence that the next unit of the
            // string completes.
            std::memcpy(rcv.held + rcv.heldlen, d, n);
            rcv.heldlen += uint32_t(n);
            return 0;
        }
        if (skip < 0) {
            // The string ends here, so what looked like a sequence is data.
            skip = 0;
            keep = rcv.heldlen;
        }
        uint32_t h = rcv.heldlen;
        rcv.heldlen = 0;
        if (keep && collect(c, rcv.held + (h - keep), keep, false, false) < 0) return -1;
        d += skip;
        n -= size_t(skip);
    }
    bool elemend = flag == 1;
    bool strend = type == DT_FTAM2                          ? elemend && nextnode
                  : type == DT_INTAP1 || type == DT_INTAP11 ? typ == 0x80
                                                            : elemend;
    return collect(c, d, n, elemend, strend);
}

int fti_rcvsync(scid* c) {
    if (c->doctype != DT_FTAM3 || rcv.fill == 0) return 0;
    return flush(c, false);
}

int fti_rcvend(scid* c) {
    if (rcv.heldlen) {
        uint32_t h = rcv.heldlen;
        rcv.heldlen = 0;
        if (collect(c, rcv.held, h, false, false) < 0) return -1;
    }
    if (rcv.fill == 0) return 0;
    return flush(c, false);
}
