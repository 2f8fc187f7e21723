// The debugger's table-less BER analyser. It knows no ASN.1 module: it
// walks the octets one at a time through a small state machine, so any
// PDU (or a part of one) can be shown to the operator, and the first
// malformed octet ends the walk with a line that says where.
#include "gen/osiodba.h"

#include "gen/osiker.h"

#include <cstdio>
#include <cstring>

asnctx asnctxs[NASNCTX];

namespace {

prpool asnpool{nullptr, sizeof(asnelt), 10};

// The buffer of the current call and the octets still to analyse in it.
bcb* asnbuf = nullptr;
int32_t asnleft = 0;
// Size of the last completed element, for the line of one too long.
int64_t lastsize = 0;

// The output line. Lines never grow past it: what does not fit is cut.
constexpr int LINEMAX = 80;
char line[LINEMAX + 1];
int col = 0;
int contcol = 0;

constexpr char classes[] = "UACP";

void append(const char* s) {
    while (*s && col < LINEMAX)
        line[col++] = *s++;
    line[col] = 0;
}

void flushline() {
    if (col == 0) return;
    line[col] = 0;
    o_print(line);
    col = 0;
    line[0] = 0;
}

void pushrec(asnelt* e) {
    void* next = asnpool.free;
    std::memcpy(static_cast<void*>(e), &next, sizeof next);
    asnpool.free = e;
}

void popelt(asnctx& x) {
    asnelt* e = x.top;
    x.top = e->up;
    --x.depth;
    pushrec(e);
}

void release(asnctx& x) {
    while (x.top)
        popelt(x);
    x.state = 0;
}

// After a header: a constructed element's components follow, a primitive
// one's contents; 1 when the element is complete at once.
int afterheader(asnctx& x) {
    asnelt* e = x.top;
    if (e->len == 0) return 1;
    x.state = e->cons ? 0 : 4;
    return 0;
}

} // namespace

void o_aprh(int ctx, int dispdepth) {
    asnctx& x = asnctxs[ctx];
    const asnelt* e = x.top;
    flushline();
    if (x.depth > dispdepth) return;
    char t[64];
    std::snprintf(t, sizeof t, "-%04d- ", int(e->off));
    append(t);
    for (int i = 1; i < x.depth; ++i)
        append(".");
    char form = e->indef ? 'u' : e->nlen == 1 ? 's' : 'l';
    std::snprintf(t, sizeof t, "[%c%ld] (%cd%ld) ", classes[e->cls & 3], long(e->tag), form,
                  long(e->len));
    append(t);
    // A header cut at the end of the line still leaves room for octets.
    contcol = col < 60 ? col : 60;
    if (x.depth == dispdepth) {
        append(" --skipping --");
        flushline();
    }
}

void o_aprd(int ctx, int dispdepth, uint8_t octet) {
    if (asnctxs[ctx].depth >= dispdepth) return;
    if (col > 59) {
        flushline();
        std::memset(line, ' ', size_t(contcol));
        col = contcol;
        line[col] = 0;
    }
    char t[4];
    std::snprintf(t, sizeof t, "%02x", octet);
    append(t);
}

int o_asn_anal(int ctx, int dispdepth, int depthlim, int cont) {
    asnctx& x = asnctxs[ctx];
    while (asnleft > 0) {
        uint8_t c = 0;
        if (osirdb(asnbuf, &c, 1) != 1) break;
        --asnleft;
        int32_t at = x.off++;
        int done = 0;
        asnelt* e = x.top;
        switch (x.state) {
        case 0: {
            if (c == 0 && (!e || !e->indef)) return ASNEOC;
            if (x.depth >= depthlim || x.depth == UINT16_MAX) return ASNSTACK;
            auto* n = static_cast<asnelt*>(ngetprp(&asnpool, 1));
            if (!n) return ASNNOMEM;
            *n = asnelt{e, 0, 0, uint8_t(c >> 6), uint8_t(c & 0x20 ? 1 : 0), 1, 0, 0, 0, at};
            x.top = n;
            ++x.depth;
            if (c == 0) {
                n->nlen = 1;
                x.state = 5;
            } else if ((c & 0x1F) == 0x1F) {
                x.state = 1;
            } else {
                n->tag = c & 0x1F;
                x.state = 2;
            }
            break;
        }
        case 1:
            if (e->nid >= 5) return ASNIDLONG;
            ++e->nid;
            e->tag = e->tag * 128 + (c & 0x7F);
            if (!(c & 0x80)) x.state = 2;
            break;
        case 2:
            e->lexp = 1;
            e->nlen = 1;
            if (c == 0x80) {
                if (!e->cons) return ASNUNDEF;
                e->indef = 1;
                e->len = 0;
                o_aprh(ctx, dispdepth);
                x.state = 0;
            } else if (c > 0x80) {
                e->lexp = uint8_t((c & 0x7F) + 1);
                if (e->lexp > 4) return ASNLLONG;
                e->len = 0;
                x.state = 3;
            } else {
                e->len = c;
                o_aprh(ctx, dispdepth);
                done = afterheader(x);
            }
            break;
        case 3:
            ++e->nlen;
            e->len = e->len * 256 + c;
            if (e->nlen >= e->lexp) {
                o_aprh(ctx, dispdepth);
                done = afterheader(x);
            }
            break;
        case 4:
            o_aprd(ctx, dispdepth, c);
            if (--e->len <= 0) done = 1;
            break;
        case 5:
            if (c != 0) return ASNEOC2;
            o_aprh(ctx, dispdepth);
            popelt(x);
            done = 1;
            break;
        }
        // Completing an element may complete its enclosing ones in turn.
        while (done) {
            done = 0;
            asnelt* d = x.top;
            int64_t size = int64_t(x.off) - d->off;
            popelt(x);
            x.state = 0;
            asnelt* p = x.top;
            if (!p) {
                if (!cont) return 0;
                break;
            }
            if (p->indef) break;
            if (size > p->len) {
                // The enclosing element stays open for the closing line.
                lastsize = size;
                return ASNINVL;
            }
            p->len -= size;
            if (p->len == 0) done = 1;
        }
    }
    return 1;
}

void analret(int ctx, int code) {
    asnctx& x = asnctxs[ctx];
    int32_t at = x.off - 1;
    char t[100];
    flushline();
    int parent = x.top ? int(x.top->off) : -1;
    switch (code) {
    case 0:
        std::snprintf(t, sizeof t, "End of ASN1 at offset %d (left=%d)", int(at), int(asnleft));
        break;
    case 1:
        std::snprintf(t, sizeof t, "End of Input (stack=%d)", int(x.depth));
        break;
    case ASNEOC:
        std::snprintf(t, sizeof t, "Illegal EOC at offset %d (parent offset=%d)", int(at), parent);
        break;
    case ASNIDLONG:
        std::snprintf(t, sizeof t, "ID too long at offset %d (start at offset=%d)", int(at),
                      parent);
        break;
    case ASNUNDEF:
        std::snprintf(t, sizeof t, "Illegal Undef at offset %d (ID offset=%d)", int(at), parent);
        break;
    case ASNLLONG:
        std::snprintf(t, sizeof t, "L too long at offset %d", int(at));
        break;
    case ASNSTACK:
        std::snprintf(t, sizeof t, "Stack overflow at offset %d", int(at));
        break;
    case ASNEOC2:
        std::snprintf(t, sizeof t, "EOC2-2 is #0 at offset %d", int(at));
        break;
    case ASNINVL:
        std::snprintf(t, sizeof t, "Invalid L(%ld) at offset %d (parent = %d,%ld)", long(lastsize),
                      int(at), parent, long(x.top->len));
        break;
    case ASNNOMEM:
        std::snprintf(t, sizeof t, "Memory allocation failure");
        break;
    default:
        return;
    }
    o_print(t);
}

int odbasn(bcb* b, int ctx, int depthlim, int dispdepth, int32_t length, int32_t offset,
           int restart) {
    if (ctx < 0 || ctx >= NASNCTX) return -1;
    asnctx& x = asnctxs[ctx];
    x.off = offset;
    int32_t blen = b ? b->bufulg : 0;
    if (offset < 0 || offset >= blen) {
        o_print("offset points past buffer");
        return -1;
    }
    int32_t n = blen - offset;
    if (length > 1) {
        if (length > n) {
            o_print("offset+len points past buffer");
            return -1;
        }
        n = length;
    }
    fcb* savedcur = b->bufcur;
    int32_t savedclg = b->bufclg;
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
    for (int32_t skip = offset; skip > 0;) {
        uint8_t scratch[256];
        int32_t k = skip < int32_t(sizeof scratch) ? skip : int32_t(sizeof scratch);
        if (osirdb(b, scratch, k) != k) break;
        skip -= k;
    }
    if (restart) release(x);
    col = 0;
    line[0] = 0;
    asnbuf = b;
    asnleft = n;
    int code = o_asn_anal(ctx, dispdepth, depthlim, length);
    analret(ctx, code);
    asnbuf = nullptr;
    b->bufcur = savedcur;
    b->bufclg = savedclg;
    return code;
}
