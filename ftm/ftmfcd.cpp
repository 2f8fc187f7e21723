#include "gen/osirep.h"
// File-contents decoding: the resumable parse that takes one data element
// apart over as many received values as it spans, the framing checks per
// document type, and the run-length expansion of INTAP-1 records. Contents
// octets are cut out of the received buffers and chained to the output:
// nothing of the file is copied here.
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cstring>

ftassoc* ftcur = nullptr;

namespace {

constexpr std::int32_t NOLIMIT = 0x7FFFFFFF;

enum : std::int32_t {
    S_NEW = 0,
    S_ID = 1,
    S_EOC2 = 2,
    S_LEN = 3,
    S_LENMORE = 4,
    S_CONTENTS = 6,
    S_CLOSE = 7, // after a level's contents or end-of-contents
    S_HIGHTAG = 11,
};

// Reads the pending data from the octet `at` on, fragment by fragment.
struct reader {
    fcb* f = nullptr;
    std::int32_t o = 0;
    std::int32_t left = 0; // octets of the pending data not yet read

    void start(bcb* b, std::int32_t at) {
        f = b ? b->buffirst : nullptr;
        o = 0;
        skip(at);
        left = b ? b->bufulg - at : 0;
    }
    bool next(std::uint8_t& c) {
        while (f && o >= f->bufdulg) {
            f = f->bufdnxt;
            o = 0;
        }
        if (!f || left <= 0) return false;
        c = f->bufddptr[f->bufdoff + o++];
        --left;
        return true;
    }
    void skip(std::int32_t n) {
        left -= n;
        while (n > 0 && f) {
            std::int32_t k = f->bufdulg - o;
            if (k > n) k = n;
            o += k;
            n -= k;
            if (o >= f->bufdulg) {
                f = f->bufdnxt;
                o = 0;
            }
        }
    }
};

void append(bcb** out, bcb** piece) {
    if (!*piece) return;
    osiasmb(out, out, piece);
}

// Moves the first n octets of the pending data to the output chain.
bool handover(ftfcst* st, bcb** out, std::int32_t n) {
    bcb *head = nullptr, *tail = nullptr;
    if (osifrgb(&head, &tail, &st->pending, n) != 0) {
        asnerror = asneMEMORY;
        return false;
    }
    st->pending = tail;
    append(out, &head);
    return true;
}

// Drops the first n octets of the pending data (headers already parsed).
void drop(ftfcst* st, std::int32_t n) {
    if (n <= 0 || !st->pending) return;
    if (n >= st->pending->bufulg)
        osirelb(&st->pending);
    else
        osiremb(&st->pending, n);
}

int fail(std::int32_t code) {
    asnerror = code;
    return 1;
}

} // namespace

void ftifci(ftfcst* st) {
    st->maxdepth = FTFC_MAXDEPTH;
    st->position = 0;
    st->state = S_NEW;
    st->level = 1;
    st->taken = 0;
    st->lenleft = 0;
    st->lenval = 0;
    std::memset(st->levels, 0, sizeof st->levels);
    st->levels[1].limit = NOLIMIT;
}

void ftdfci(ftfcst* st) {
    asnindex = 0;
    if (ftcur) ftcur->ccc = 0;
    osirelb(&st->pending);
    ftifci(st);
}

int ftdfrg(ftfcst* st, bcb** out) {
    const bool raw = st->tag == 0;
    reader rd;
    rd.start(st->pending, st->taken);
    std::uint8_t c = 0;
    // The octets of pending data read since the last cut or drop.
    auto taken = [&] { return st->pending ? st->pending->bufulg - rd.left : 0; };
    auto octet = [&](std::uint8_t& o) -> int {
        ftfclevel& lv = st->levels[st->level];
        if (st->position >= lv.limit) return fail(asneOVRBOUND);
        if (!rd.next(o)) return 3;
        ++st->position;
        return 0;
    };
    auto stop = [&] {
        // Everything at hand has been read: the state holds the rest.
        if (raw) {
            std::int32_t n = taken();
            if (n && !handover(st, out, n)) return 1;
        } else {
            osirelb(&st->pending);
        }
        st->taken = 0;
        return 3;
    };
    for (;;) {
        ftfclevel& lv = st->levels[st->level];
        int rc = 0;
        switch (st->state) {
        case S_NEW:
            st->position = 0;
            st->level = 1;
            std::memset(st->levels, 0, sizeof st->levels);
            st->levels[1].limit = NOLIMIT;
            st->state = S_ID;
            [[fallthrough]];
        case S_ID: {
            // At the element's first octet the level is the element's own;
            // later, level is the container, and a segment pushes one.
            bool first = st->position == 0;
            rc = first ? octet(c) : [&] {
                const ftfclevel& con = st->levels[st->level];
                std::int32_t lim = con.indef ? con.limit : con.end;
                if (st->position >= lim) return fail(asneOVRBOUND);
                if (!rd.next(c)) return 3;
                ++st->position;
                return 0;
            }();
            if (rc == 3) return stop();
            if (rc) return rc;
            if (c == 0 && !first) {
                if (!st->levels[st->level].indef) return fail(asneWGEOC);
                st->levels[st->level].closed = 1;
                st->state = S_EOC2;
                break;
            }
            if (c == 0) return fail(asneWGEOC);
            if (first) {
                lv.cons = c & ASN_CONSTRUCTED;
                if (!raw && (c & ~ASN_CONSTRUCTED) != st->tag) return fail(asneWGHEAD);
            } else {
                const ftfclevel& con = st->levels[st->level];
                std::int32_t lim = con.indef ? con.limit : con.end;
                ++st->level;
                ftfclevel& in = st->levels[st->level];
                in = ftfclevel{};
                in.limit = lim;
                in.cons = c & ASN_CONSTRUCTED;
                if (!raw && (c & ~ASN_CONSTRUCTED) != st->segkind) return fail(asneWGHEAD);
            }
            st->state = (c & 0x1F) == 0x1F ? S_HIGHTAG : S_LEN;
            break;
        }
        case S_HIGHTAG:
            rc = octet(c);
            if (rc == 3) return stop();
            if (rc) return rc;
            if (!(c & 0x80)) st->state = S_LEN;
            break;
        case S_EOC2:
            // The end-of-contents counts against the level it closes.
            if (!rd.next(c)) return stop();
            ++st->position;
            if (c != 0) return fail(asneWGLEOC_LENG);
            st->state = S_CLOSE;
            break;
        case S_LEN:
        case S_LENMORE: {
            rc = octet(c);
            if (rc == 3) return stop();
            if (rc) return rc;
            bool done = false;
            if (st->state == S_LEN) {
                if (c == 0x80) {
                    if (!lv.cons) return fail(asneWGUNDEF_L);
                    lv.indef = 1;
                    lv.end = lv.limit;
                } else if (c < 0x80) {
                    st->lenval = c;
                    done = true;
                } else {
                    st->lenleft = c & 0x7F;
                    if (st->lenleft > 4) return fail(asneOVRLENGTH);
                    st->lenval = 0;
                    st->state = S_LENMORE;
                    break;
                }
            } else {
                st->lenval = st->lenval << 8 | c;
                done = --st->lenleft == 0;
                if (!done) break;
            }
            if (done) {
                std::int64_t end = std::int64_t(st->position) + st->lenval;
                if (end > lv.limit) return fail(asneWGLSUBLENG);
                lv.end = static_cast<std::int32_t>(end);
                lv.indef = 0;
            }
            // A primitive string, or any definite element in raw mode, is
            // contents; the rest is descended into.
            if ((!raw && !lv.cons) || (raw && !lv.indef)) {
                st->state = S_CONTENTS;
            } else {
                if (st->level >= st->maxdepth) return fail(40);
                st->state = S_CLOSE;
            }
            break;
        }
        case S_CONTENTS: {
            std::int32_t need = lv.end - st->position;
            std::int32_t have = rd.left;
            std::int32_t n = need < have ? need : have;
            if (raw) {
                rd.skip(n);
            } else if (n > 0) {
                drop(st, taken());
                if (!handover(st, out, n)) return 1;
                rd.start(st->pending, 0);
            }
            st->position += n;
            if (n < need) return stop();
            // The primitive element is done: it closes its own level.
            lv.closed = 1;
            if (st->level == 1) {
                st->state = S_CLOSE;
                break;
            }
            --st->level;
            st->state = S_CLOSE;
            break;
        }
        case S_CLOSE: {
            // The level is a constructed element being read, or the element
            // just finished at level 1.
            if (!lv.closed) {
                if (lv.indef) {
                    if (st->position >= lv.limit) return fail(asneMISEOC);
                    st->state = S_ID;
                    break;
                }
                if (st->position < lv.end) {
                    st->state = S_ID;
                    break;
                }
                lv.closed = 1;
            }
            if (st->level > 1) {
                --st->level;
                break;
            }
            // The element is complete.
            std::int32_t n = taken();
            if (raw) {
                if (n && !handover(st, out, n)) return 1;
            } else {
                drop(st, n);
            }
            st->taken = 0;
            return 0;
        }
        default:
            return fail(asneWGFORM);
        }
        st->taken = taken();
    }
}

namespace {

// The identifier of the element at the start of the pending data, once its
// whole header has arrived: 0, asneOVRBOUND while it has not, or the
// engine's error code for a header no element can have.
int peekhdr(bcb* b, std::uint8_t* id) {
    reader rd;
    rd.start(b, 0);
    std::uint8_t c = 0;
    if (!rd.next(c)) return asneOVRBOUND;
    *id = c;
    if ((c & 0x1F) == 0x1F) {
        int k = 0;
        do {
            if (!rd.next(c)) return asneOVRBOUND;
            if (++k > 4) return asneWGHEAD;
        } while (c & 0x80);
    }
    if (!rd.next(c)) return asneOVRBOUND;
    if (c > 0x80) {
        int n = c & 0x7F;
        if (n > 4) return asneOVRLENGTH;
        while (n--)
            if (!rd.next(c)) return asneOVRBOUND;
    }
    return 0;
}

bool accepted(std::uint8_t doctype, std::uint8_t id, std::uint8_t* tag, std::uint8_t* seg) {
    std::uint8_t bare = id & ~ASN_CONSTRUCTED;
    auto in = [&](std::initializer_list<int> l) {
        for (int v : l)
            if (v == bare) return true;
        return false;
    };
    bool ok = false;
    switch (doctype) {
    case 1:
    case 2:
        ok = in({19, 20, 21, 22, 25, 26, 27});
        break;
    case 6:
    case 7:
    case 8:
        ok = in({4, 22, 25, 26, 27});
        break;
    case 10:
    case 14:
        ok = id == 0x80 || id == 0x81;
        break;
    }
    *tag = bare;
    *seg = 4;
    return ok;
}

bool intap(std::uint8_t doctype) {
    return doctype == 10 || doctype == 14;
}

int refuse(int group, int what, ftfcst* st) {
    ftrdec(group, what);
    if (st->pending) o_disp(st->pending);
    osirelb(&st->pending);
    ftifci(st);
    if (ftcur) ftcur->ccc = 0;
    return FTFC_FAILED;
}

} // namespace

int ftdfcq(std::uint8_t doctype, ftfcst* st, bcb* in, bcb** out, std::uint8_t* ident) {
    if (in && intap(doctype) && ftfcr() && (ftfcr()->compmode == 2 || ftfcr()->compmode == 3) &&
        ftufcq(&in) != 0) {
        osirelb(&in);
        asnerror = asneMEMORY;
        return refuse(3, ftcur->ccc, st);
    }
    if (in) {
        bcb* rest = in->bufnxt;
        in->bufnxt = nullptr;
        osiasmb(&st->pending, &st->pending, &in);
        osiasmb(&st->pending, &st->pending, &rest);
    }
    static std::uint8_t unbound = 0; // no association: the element in progress
    std::uint8_t& elemid = ftcur ? ftcur->ccc : unbound;
    // INTAP-1 records may change their identifier from one element to the
    // next: its header is read again whenever a new element starts.
    if (elemid == 0 || (intap(doctype) && *ident != 0 && st->state == 0)) {
        std::uint8_t id = 0, tag = 0, seg = 0;
        switch (doctype) {
        case 3:
        case 4:
            id = 4;
            tag = seg = 4;
            break;
        case 9:
        case 13:
            if (!st->pending) return FTFC_PARTIAL;
            if (int e = peekhdr(st->pending, &id); e == asneOVRBOUND) {
                return FTFC_PARTIAL;
            } else if (e) {
                asnerror = e;
                return refuse(2, doctype, st);
            }
            break;
        case 1:
        case 2:
        case 6:
        case 7:
        case 8:
        case 10:
        case 14: {
            if (!st->pending) return FTFC_PARTIAL;
            int e = peekhdr(st->pending, &id);
            if (e == asneOVRBOUND) return FTFC_PARTIAL;
            if (e) {
                asnerror = e;
                return refuse(2, doctype, st);
            }
            if (!accepted(doctype, id, &tag, &seg)) {
                asnerror = asneWGHEAD;
                return refuse(3, id, st);
            }
            break;
        }
        default:
            asnerror = asneWGHEAD;
            return refuse(2, doctype, st);
        }
        st->tag = tag;
        st->segkind = seg;
        elemid = id;
        *ident = id;
    } else {
        *ident = elemid;
    }
    int rc = ftdfrg(st, out);
    if (rc == 1) return refuse(3, elemid, st);
    if (rc == 3) {
        osirelb(&st->pending);
        return FTFC_PARTIAL;
    }
    ftifci(st);
    if (st->pending) return FTFC_MORE;
    ftdfci(st);
    elemid = 0;
    return FTFC_DONE;
}

// ---------------------------------------------------------------------------
// Run-length expansion. A control octet 0x00..0x3F is followed by that many
// literal octets; any other by one octet repeated (low 6 bits) times. A code
// cut by the end of a value is finished by the next one: the association
// carries the control octet (for a literal, the count still missing).

namespace {

// Walks the codes of the input with the carry; `emit` gets literal spans
// (pointer, n) and runs (nullptr, n, octet).
template <class F> void expand(bcb* in, bool& pend, std::uint8_t& ctl, F emit) {
    for (const fcb* f = in ? in->buffirst : nullptr; f; f = f->bufdnxt) {
        const std::uint8_t* p = f->bufddptr + f->bufdoff;
        const std::uint8_t* e = p + f->bufdulg;
        while (p < e) {
            if (!pend) {
                ctl = *p++;
                pend = true;
                continue;
            }
            std::uint8_t n = ctl & 0x3F;
            if ((ctl & 0xC0) == 0) {
                std::int32_t k = e - p < n ? std::int32_t(e - p) : n;
                if (k) emit(p, k, 0);
                p += k;
                ctl = static_cast<std::uint8_t>(n - k);
                if (ctl == 0) pend = false;
            } else {
                if (n) emit(nullptr, n, *p);
                ++p;
                pend = false;
            }
        }
    }
}

} // namespace

int ftufcq(bcb** slot) {
    bcb* in = *slot;
    bool pend = ftfcr() && ftfcr()->rlepend;
    std::uint8_t ctl = ftfcr() ? ftfcr()->rlectl : 0;
    // A literal control whose count has been used up ends the code.
    if (pend && (ctl & 0xC0) == 0 && (ctl & 0x3F) == 0) pend = false;
    bool p2 = pend;
    std::uint8_t c2 = ctl;
    std::int32_t total = 0;
    expand(in, p2, c2, [&](const std::uint8_t*, std::int32_t n, std::uint8_t) { total += n; });
    bcb* outb = nullptr;
    if (total > 0) {
        if (nosigetb(&outb, total, 0) != 0 || !outb) return 1;
        // Staged in the scratch area, written out in blocks.
        std::uint8_t* stage = reinterpret_cast<std::uint8_t*>(temp);
        const std::int32_t room = sizeof temp;
        std::int32_t used = 0;
        auto flush = [&] {
            if (used) osiwrb(outb, stage, used);
            used = 0;
        };
        expand(in, pend, ctl, [&](const std::uint8_t* src, std::int32_t n, std::uint8_t o) {
            if (used + n > room) flush();
            if (src)
                std::memcpy(stage + used, src, std::size_t(n));
            else
                std::memset(stage + used, o, std::size_t(n));
            used += n;
        });
        flush();
        srdvbm(outb, nullptr, 0);
    } else {
        pend = p2;
        ctl = c2;
    }
    if (ftfcrec* r = ftfcr()) {
        r->rlepend = pend;
        r->rlectl = ctl;
    }
    osirelb(&in);
    *slot = outb;
    return 0;
}
