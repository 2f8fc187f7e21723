// The on-line debugger: the object table, the field dump, the link walk,
// buffers, patches, breakpoints, status, audit and history, and the "Odb"
// command table.
#include "gen/osiodb.h"

#include "gen/osibuf.h"
#include "gen/osiitf.h"
#include "gen/osiker.h"
#include "gen/osikerp.h"
#include "gen/osirep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Field lists

namespace {

#define OF(S, T, f)                                                                                \
    odbfld {                                                                                       \
        T, #f, 1, 1, nullptr, int(offsetof(S, f))                                                  \
    }
#define OFN(S, T, f, name)                                                                         \
    odbfld {                                                                                       \
        T, name, 1, 1, nullptr, int(offsetof(S, f))                                                \
    }
#define OFB(S, f, n)                                                                               \
    odbfld {                                                                                       \
        OFBYTES, #f, n, 1, nullptr, int(offsetof(S, f))                                            \
    }
#define OFS(S, f, list, esize, cnt)                                                                \
    odbfld {                                                                                       \
        OFSUB, #f, esize, cnt, list, int(offsetof(S, f))                                           \
    }
constexpr odbfld OFEND = {0, nullptr, 0, 0, nullptr, -1};

constexpr odbfld f_I[] = {OF(intcb, OFLONG, magic),
                          OF(intcb, OFPTR, intnxt),
                          OFB(intcb, intctrl, 1),
                          OFB(intcb, intlength, 1),
                          OF(intcb, OFSHORT, intevnt),
                          OF(intcb, OFPTR, intprev),
                          OF(intcb, OFPTR, intsap),
                          OF(intcb, OFPTR, intbf1p),
                          OF(intcb, OFPTR, intbf2p),
                          OFB(intcb, intparm, INTPARMLG),
                          OFEND};

constexpr odbfld f_reg[] = {OF(sapreg, OFPTR, regfirst), OF(sapreg, OFPTR, reglast), OFEND};

constexpr odbfld f_S[] = {OF(sapent, OFPTR, saphigh),
                          OF(sapent, OFPTR, saplow),
                          OF(sapent, OFSHORT, sapmap),
                          OF(sapent, OFSHORT, sapbuild),
                          OF(sapent, OFSHORT, sapnext),
                          OF(sapent, OFSHORT, sapstop),
                          OF(sapent, OFDATA, sapsuf),
                          OF(sapent, OFPTR, saphctx),
                          OF(sapent, OFPTR, saplctx),
                          OFB(sapent, saptrace, 1),
                          OF(sapent, OFSHORT, sapnum),
                          OFB(sapent, sapnat, 1),
                          OFB(sapent, sapserv, 1),
                          OFB(sapent, sapliam, 1),
                          OFB(sapent, saphiam, 1),
                          OFB(sapent, sappriv, 4),
                          OF(sapent, OFPTR, sapalias),
                          OFS(sapent, sappkt, f_reg, int(sizeof(sapreg)), 2),
                          OFEND};

constexpr odbfld f_bedb[] = {OF(bcbedb, OFPTR, bglp), OF(bcbedb, OFPTR, bnxt),
                             OF(bcbedb, OFPTR, bprv), OFEND};

constexpr odbfld f_B[] = {OF(bcb, OFPTR, magic),
                          OF(bcb, OFPTR, bufnxt),
                          OF(bcb, OFINT, bufulg),
                          OF(bcb, OFINT, bufclg),
                          OF(bcb, OFPTR, buffirst),
                          OF(bcb, OFPTR, buflast),
                          OF(bcb, OFPTR, bufcur),
                          OF(bcb, OFINT, bufpri1),
                          OF(bcb, OFINT, bufpri2),
                          OF(bcb, OFPTR, bufprp),
                          OFS(bcb, bufedb, f_bedb, int(sizeof(bcbedb)), 1),
                          OFEND};

constexpr odbfld f_F[] = {OF(fcb, OFPTR, magic),    OF(fcb, OFPTR, bufdnxt),
                          OF(fcb, OFINT, bufdulg),  OF(fcb, OFINT, bufdrlg),
                          OF(fcb, OFINT, bufdoff),  OF(fcb, OFDATA, bufddptr),
                          OF(fcb, OFPTR, bufdmptr), OFEND};

constexpr odbfld f_M[] = {OF(md, OFPTR, magic),   OF(md, OFPTR, bufmnxt), OF(md, OFDATA, bufmptr),
                          OF(md, OFINT, bufmown), OF(md, OFINT, bufmid),  OFEND};

constexpr odbfld f_E[] = {OF(lecb, OFPTR, lecbnxt),    OF(lecb, OFPTR, lecbcdp),
                          OF(lecb, OFSHORT, lecbchn),  OF(lecb, OFSHORT, lecbchmi),
                          OF(lecb, OFPTR, lecbchf),    OF(lecb, OFPTR, lecbch1),
                          OF(lecb, OFPTR, lecbch2),    OF(lecb, OFSHORT, lecbcxn),
                          OF(lecb, OFSHORT, lecbcxmi), OF(lecb, OFPTR, lecbcxf),
                          OF(lecb, OFPTR, lecbcx1),    OF(lecb, OFPTR, lecbcx2),
                          OF(lecb, OFSHORT, lecbmsk),  OF(lecb, OFSHORT, lecblid),
                          OF(lecb, OFRTN, lecbnlm),    OF(lecb, OFRTN, lecbdis),
                          OF(lecb, OFRTN, lecbcan),    OF(lecb, OFRTN, lecbspec),
                          OF(lecb, OFSHORT, lecbmaxh), OF(lecb, OFINT, lecbsize),
                          OF(lecb, OFPTR, lecbcxff),   OF(lecb, OFSHORT, lecbmaxn),
                          OF(lecb, OFSHORT, lecbdecz), OF(lecb, OFDATA, lecbtitle),
                          OFB(lecb, lecbname, 1),      OFB(lecb, lecbserv, 1),
                          OFB(lecb, lecbused, 2),      OFB(lecb, lecbintr, 1),
                          OFB(lecb, lecbintu, 1),      OFB(lecb, lecbser2, 1),
                          OFB(lecb, lecbiexp, 1),      OFB(lecb, lecbextn, 12),
                          OFB(lecb, lecbalpr, 1),      OFB(lecb, lecbdalpr, 1),
                          OFB(lecb, lecbtype, 1),      OF(lecb, OFPTR, lecbfsp),
                          OF(lecb, OFPTR, lecbhff),    OFEND};

constexpr odbfld f_half[] = {OF(halfch, OFLONG, magic),
                             OF(halfch, OFPTR, next),
                             OFB(halfch, control, 1),
                             OFB(halfch, state, 1),
                             OF(halfch, OFSHORT, num),
                             OF(halfch, OFPTR, prev),
                             OF(halfch, OFPTR, first),
                             OF(halfch, OFPTR, last),
                             OF(halfch, OFPTR, context),
                             OF(halfch, OFPTR, lecb),
                             OFEND};

constexpr odbfld f_C[] = {OFS(Channel, chup, f_half, int(sizeof(halfch)), 1),
                          OFS(Channel, chdw, f_half, int(sizeof(halfch)), 1),
                          OF(Channel, OFPTR, chnxa),
                          OF(Channel, OFPTR, chpra),
                          OF(Channel, OFINT, chsap),
                          OFEND};

constexpr odbfld f_d[] = {OF(edb, OFPTR, edbbuff),
                          OF(edb, OFPTR, edbbufl),
                          OF(edb, OFPTR, edbobj),
                          OF(edb, OFRTN, edbstop),
                          OFB(edb, edbbrk, 1),
                          OFB(edb, edbobjt, 1),
                          OFEND};

// The private area of a context follows the block's header; the field dump
// adds it with the entity's own length or field list.
constexpr odbfld f_X[] = {OF(conteXt, OFPTR, dumnxt),
                          OF(conteXt, OFINT, dumsta),
                          OF(conteXt, OFSHORT, dumnum),
                          OF(conteXt, OFSHORT, dumctrl),
                          OF(conteXt, OFPTR, dumnxa),
                          OF(conteXt, OFPTR, dumpra),
                          OFEND};

constexpr odbfld f_D[] = {
    OF(Def_ctx, OFPTR, dumnxt),
    OF(Def_ctx, OFINT, dumsta),
    OF(Def_ctx, OFSHORT, dumnum),
    OF(Def_ctx, OFSHORT, dumctrl),
    OF(Def_ctx, OFDATA, dumflag),
    OFB(Def_ctx, parm, 4),
    odbfld{OFBYTES, "private", 40, 1, nullptr, int(offsetof(Def_ctx, privat))},
    OFEND};

constexpr odbfld f_g[] = {
    OF(gcb, OFPTR, clecbch), OF(gcb, OFPTR, clecbih), OF(gcb, OFPTR, memp), OF(gcb, OFSHORT, memf),
    OF(gcb, OFPTR, poolinf), OF(gcb, OFSHORT, poolina), OF(gcb, OFPTR, gdfintf),
    OF(gcb, OFPTR, gdfintl), OF(gcb, OFPTR, gdfintlp), OF(gcb, OFPTR, gdsintf),
    OF(gcb, OFPTR, gdsintl), OF(gcb, OFPTR, gdsintlp), OF(gcb, OFSHORT, gticmin),
    OF(gcb, OFSHORT, gtic10), OF(gcb, OFSHORT, trace), OF(gcb, OFSHORT, tracesb),
    OF(gcb, OFSHORT, tracel), OF(gcb, OFPTR, poolinb),
    // A count of 32 bits in this build.
    OF(gcb, OFINT, poolins), OF(gcb, OFSHORT, allctrl),
    OFS(gcb, FakeIntcb, f_I, int(sizeof(intcb)), 1), OFEND};

constexpr odbfld f_m[] = {OF(gcbm, OFPTR, firstde),
                          OF(gcbm, OFPTR, firstce),
                          OF(gcbm, OFPTR, firstme),
                          OF(gcbm, OFPTR, firstdde),
                          OF(gcbm, OFINT, nbde),
                          OF(gcbm, OFINT, nbce),
                          OF(gcbm, OFINT, nbme),
                          OF(gcbm, OFINT, nbdde),
                          OF(gcbm, OFINT, alde),
                          OF(gcbm, OFINT, alce),
                          OF(gcbm, OFINT, totde),
                          OF(gcbm, OFINT, totce),
                          OF(gcbm, OFINT, totme),
                          OF(gcbm, OFINT, totdde),
                          OF(gcbm, OFINT, sizede),
                          OF(gcbm, OFPTR, firstdu),
                          OF(gcbm, OFSHORT, allctrl),
                          OFB(gcbm, warning, 1),
                          OF(gcbm, OFINT, lowdethresh),
                          OF(gcbm, OFINT, lowcethresh),
                          OF(gcbm, OFINT, highdethresh),
                          OF(gcbm, OFINT, highcethresh),
                          OFEND};

constexpr odbfld f_s[] = {odbfld{OFPTR, "", 1, -1, nullptr, 0}, OFEND};

#undef OF
#undef OFN
#undef OFB
#undef OFS

} // namespace

const odbobj tab_obj[] = {
    {'I', "Inter->", f_I, INTMAGIC}, {'S', "Sap->", f_S, 0},
    {'B', "bcb->", f_B, BCBMAGIC},   {'F', "fcb->", f_F, FCBMAGIC},
    {'M', "md->", f_M, MDMAGIC},     {'E', "Lecb->", f_E, 0},
    {'s', "saptable", f_s, 0},       {'C', "Channel->", f_C, CHMAGIC},
    {'d', "EDB.", f_d, 0},           {'X', "conteXt->", f_X, 0},
    {'D', "Def_ctx->", f_D, 0},      {'g', "GCB.", f_g, 0},
    {'m', "GCBM.", f_m, 0},          {'Z', nullptr, nullptr, 0},
};

bool (*odbtrust)() = nullptr;

// ---------------------------------------------------------------------------
// Known objects: an operator's address is used only inside one of them.

namespace {

// Hops of a list walk at most: a list patched into a loop must not hang the
// process.
constexpr int MAXHOPS = 1 << 20;

struct area {
    char kind; // the object table's letter; 'a' a data area
    const uint8_t* at;
    size_t n;
};

template <class F> bool visit(F& f, char kind, const void* p, size_t n) {
    return p && f(area{kind, static_cast<const uint8_t*>(p), n});
}

template <class F> bool intchain(F& f, const intcb* i) {
    for (int h = 0; i && h < MAXHOPS; i = i->intnxt, ++h)
        if (visit(f, 'I', i, sizeof(intcb))) return true;
    return false;
}

template <class F> bool bufobjs(F& f, const bcb* b, bool inuse) {
    for (int h = 0; b && h < MAXHOPS; ++h) {
        if (visit(f, 'B', b, sizeof(bcb))) return true;
        if (inuse) {
            int k = 0;
            for (const fcb* g = b->buffirst; g && k < MAXHOPS; g = g->bufdnxt, ++k) {
                if (visit(f, 'F', g, sizeof(fcb))) return true;
                if (g->bufddptr && g->bufdrlg > 0 && visit(f, 'a', g->bufddptr, size_t(g->bufdrlg)))
                    return true;
                if (visit(f, 'M', g->bufdmptr, sizeof(md))) return true;
            }
        }
        b = inuse ? b->bufedb.bnxt : b->bufnxt;
    }
    return false;
}

template <class F> bool fcbchain(F& f, const fcb* g) {
    for (int h = 0; g && h < MAXHOPS; g = g->bufdnxt, ++h)
        if (visit(f, 'F', g, sizeof(fcb))) return true;
    return false;
}

template <class F> bool mdchain(F& f, const md* d) {
    for (int h = 0; d && h < MAXHOPS; d = d->bufmnxt, ++h)
        if (visit(f, 'M', d, sizeof(md))) return true;
    return false;
}

struct chanvisit {
    bool (*fn)(void* self, const area& a);
    void* self;
};

// Calls f for every object the kernel knows of, until f answers true.
template <class F> bool known(F& f) {
    if (visit(f, 'd', &EDB, sizeof EDB) || visit(f, 'g', &GCB, sizeof GCB)) return true;
    if (GCB.memp && visit(f, 'm', GCB.memp, sizeof(gcbm))) return true;
    if (visit(f, 'I', &GCB.FakeIntcb, sizeof(intcb))) return true;
    if (saptable) {
        if (visit(f, 's', saptable, sizeof(sapent*) * size_t(sapnb + 1))) return true;
        for (int n = 0; n <= sapnb; ++n)
            if (visit(f, 'S', saptable[n], sizeof(sapent))) return true;
    }
    int h = 0;
    for (const lecb* e = GCB.clecbch; e && h < MAXHOPS; e = e->lecbnxt, ++h) {
        if (visit(f, 'E', e, sizeof(lecb)) || visit(f, 'D', e->lecbcdp, sizeof(Def_ctx)))
            return true;
        if (e->lecbcxff) {
            size_t stride = cxstride(e);
            for (int i = 0; i < e->lecbmaxn; ++i)
                if (visit(f, 'X',
                          reinterpret_cast<const uint8_t*>(e->lecbcxff) + stride * size_t(i),
                          stride))
                    return true;
        }
    }
    // Channels, with the blocks queued on their halves and their error
    // blocks.
    struct walk {
        F* f;
        bool stop = false;
    } w{&f};
    osichanwalk(
        [](Channel* base, int n, intcb* err, void* arg) {
            auto* w = static_cast<walk*>(arg);
            for (int i = 0; i < n && !w->stop; ++i) {
                Channel* k = base + i;
                w->stop = visit(*w->f, 'C', k, sizeof(Channel)) || intchain(*w->f, k->chup.first) ||
                          intchain(*w->f, k->chdw.first) ||
                          visit(*w->f, 'I', err + 2 * i, sizeof(intcb)) ||
                          visit(*w->f, 'I', err + 2 * i + 1, sizeof(intcb));
            }
        },
        &w);
    if (w.stop) return true;
    if (intchain(f, GCB.poolinf) || intchain(f, GCB.poolinb)) return true;
    // Interaction blocks queued without a channel (the stack daemon's).
    for (const qelem* q : {GCB.gdfintf, GCB.gdsintf})
        for (int h = 0; q && h < MAXHOPS; q = q->next, ++h)
            if ((q->control & QKIND) == QKINT && visit(f, 'I', q, sizeof(intcb))) return true;
    for (const intcb* i : {GIP, GSGIP, HILIGIP})
        if (visit(f, 'I', i, sizeof(intcb))) return true;
    for (const srvext* x : srv_ext)
        if (x &&
            (visit(f, 'I', x->errup, sizeof(intcb)) || visit(f, 'I', x->errdown, sizeof(intcb))))
            return true;
    if (bufobjs(f, EDB.edbbuff, true) || bufobjs(f, GCBM.firstce, false) ||
        bufobjs(f, GCBM.firstsce, false))
        return true;
    if (fcbchain(f, GCBM.firstde) || fcbchain(f, GCBM.firstsde)) return true;
    for (const md* d : {GCBM.firstme, GCBM.firstdde, GCBM.firstsme, GCBM.firstsdde, GCBM.firstdu})
        if (mdchain(f, d)) return true;
    if (LPDUP && visit(f, 'a', LPDUP, osipdusz())) return true;
    return visit(f, 'a', histo, sizeof histo);
}

// The known object of the given kind (0: any) that holds n octets from p;
// its start and size in *obj.
bool inside(const void* p, size_t n, char kind, area* obj) {
    // Addresses compare as numbers: the operator's need not point anywhere.
    auto a = reinterpret_cast<uintptr_t>(p);
    auto f = [&](const area& o) {
        auto at = reinterpret_cast<uintptr_t>(o.at);
        if (kind && o.kind != kind) return false;
        if (a < at || n > o.n || a - at > o.n - n) return false;
        if (obj) *obj = o;
        return true;
    };
    return p && known(f);
}

// The start of a known object of this kind.
bool isobj(const void* p, char kind) {
    area o{};
    return inside(p, 1, kind, &o) && o.at == p;
}

// An address parameter: a counted string of 1 to 16 hexadecimal digits.
// Absent (not given, or 0): false with *p null; not hexadecimal: false with
// *p not null, so that it is refused as an address of nothing known.
bool address(const uint8_t* s, void** p) {
    *p = nullptr;
    if (!s || s[0] == 0xff || s[0] == 0) return false;
    uintptr_t v = 0;
    for (int i = 1; i <= s[0] && i <= 16; ++i) {
        int c = s[i], d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else {
            *p = reinterpret_cast<void*>(uintptr_t(1));
            return false;
        }
        v = v * 16 + uintptr_t(d);
    }
    *p = reinterpret_cast<void*>(v);
    return v != 0;
}

void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    o_print(text);
}

const odbobj* kindof(char letter) {
    for (const odbobj* o = tab_obj; o->letter != 'Z'; ++o)
        if (o->letter == letter) return o;
    return nullptr;
}

// The refusal of what an untrusted session may not do.
bool denied() {
    if (!odbtrust || odbtrust()) return false;
    o_print("Denied (untrusted session)");
    return true;
}

constexpr char BADADDR[] = "Invalid address or length";

} // namespace

void odbdef(char letter, const void* obj) {
    EDB.edbobjt = letter;
    EDB.edbobj = const_cast<void*>(obj);
}

// ---------------------------------------------------------------------------
// Field dump

namespace {

int width(int type, int size) {
    switch (type) {
    case OFINT:
        return 4;
    case OFLONG:
        return int(sizeof(long));
    case OFSHORT:
        return 2;
    case OFBYTES:
        return size > 0 ? size : 0;
    case OFPTR:
    case OFRTN:
    case OFDATA:
        return int(sizeof(void*));
    default:
        return 0;
    }
}

struct fdumper {
    const char* title;
    const uint8_t* base; // the object
    size_t room;         // octets known from base
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    bool on = true;    // showing: past the first component
    bool done = false; // past the last component, or out of room
    bool seen = false; // the first component was found

    static bool match(const uint8_t* want, const char* name) {
        return std::strncmp(name, reinterpret_cast<const char*>(want + 1), want[0]) == 0;
    }

    void field(int type, const char* name, int off, int size) {
        int w = width(type, size);
        if (off < 0 || size_t(off) + size_t(w) > room) {
            done = true;
            return;
        }
        if (first && !seen && match(first, name)) {
            seen = true;
            on = true;
        }
        if (!on) return;
        const uint8_t* at = base + off;
        if (type == OFBYTES) {
            for (int k = 0; k < w; k += 16) {
                int n = w - k < 16 ? w - k : 16;
                std::string_view v = o_pcomp(at + k, OFBYTES, n);
                line("%s%s [%s] = %.*s", title, name, o_padd(at + k), int(v.size()), v.data());
            }
        } else {
            const char* v = o_pcomp(at, type, w);
            char value[40];
            std::snprintf(value, sizeof value, "%s", v);
            line("%s%s [%s] = %s", title, name, o_padd(at), value);
        }
        if (last && match(last, name)) done = true;
    }

    // Walks a list at off (entries without an offset of their own follow
    // the walk from *cur); answers the offset past the list.
    void list(const odbfld* l, int off, const std::string& prefix, int* cur) {
        for (const odbfld* f = l; f && f->name && !done; ++f) {
            int count = f->count == -1 ? sapnb + 1 : f->count > 1 ? f->count : 1;
            for (int e = 0; e < count && !done; ++e) {
                std::string name = prefix + f->name;
                if (f->count == -1 || f->count > 1) name += "[" + std::to_string(e) + "]";
                int at;
                if (f->offset >= 0) {
                    int esize = f->type == OFSUB ? f->size : width(f->type, f->size);
                    at = off + f->offset + e * esize;
                } else {
                    at = f->type == OFSUB ? *cur : o_round(f->type, *cur);
                }
                if (f->type == OFSUB) {
                    int c = at;
                    list(f->sub, at, name + ".", &c);
                    *cur = f->offset >= 0 ? at + f->size : c;
                } else {
                    field(f->type, name.c_str(), at, f->size);
                    *cur = o_next(f->type, at, f->size);
                }
            }
        }
    }
};

// Octets of an object of this kind that its field list covers.
size_t extent(const odbobj* k) {
    if (k->letter == 's') return sizeof(sapent*) * size_t(sapnb + 1);
    size_t n = 0;
    for (const odbfld* f = k->fields; f->name; ++f) {
        int esize = f->type == OFSUB ? f->size : width(f->type, f->size);
        int count = f->count > 1 ? f->count : 1;
        size_t end = size_t(f->offset) + size_t(esize) * size_t(count);
        if (end > n) n = end;
    }
    return n;
}

// The kind's own default object; null when it has none.
void* kinddefault(char letter) {
    switch (letter) {
    case 'I':
        return GSGIP;
    case 'S':
        return saptable && GSAP >= 0 && GSAP <= sapnb ? saptable[GSAP] : nullptr;
    case 'E':
        return GSGLP;
    case 's':
        return saptable;
    case 'C':
        return GSGCP;
    case 'd':
        return &EDB;
    case 'X':
        return GSGCCP;
    case 'D':
        return GSGDCP;
    case 'g':
        return &GCB;
    case 'm':
        return GCB.memp;
    default:
        return nullptr;
    }
}

void kindlist() {
    o_print("Unknown Type, use one of the following");
    std::string l;
    for (const odbobj* o = tab_obj; o->letter != 'Z'; ++o) {
        std::string t = o->title;
        if (t.size() >= 2 && t.compare(t.size() - 2, 2, "->") == 0)
            t.replace(t.size() - 2, 2, " ");
        else if (!t.empty() && t.back() == '.')
            t.back() = ' ';
        else
            t += ' '; // a title without an end mark is kept apart all the same
        l += std::string(1, o->letter) + ":" + t;
        if (l.size() > 60) {
            o_print(l.c_str());
            l.clear();
        }
    }
    if (!l.empty()) o_print(l.c_str());
}

lecb* entity(int id) {
    int h = 0;
    for (lecb* e = GCB.clecbch; e && h < MAXHOPS; e = e->lecbnxt, ++h)
        if (e->lecblid == id) return e;
    return nullptr;
}

// The interaction's description through its service's interface routine,
// which must be one the kernel knows.
void intshow(intcb* i) {
    itfrtn r = nullptr;
    if (i->intevnt & 0x0f00) {
        for (itfrtn t : tabitf)
            if (t && t == i->intsap) r = t;
    } else {
        const void* s = reinterpret_cast<const void*>(i->intsap);
        if (!isobj(s, 'S')) return;
        int serv = static_cast<const sapent*>(s)->sapserv;
        r = serv < NTABITF ? tabitf[serv] : nullptr;
    }
    if (!r) {
        o_print("Cannot find itf routine");
        return;
    }
    intcb* outer = GIP;
    GIP = i;
    r(ITFTEXT);
    GIP = outer;
}

// The field dump; false when it was refused.
bool fdump(const odbobj* k, void* p, const uint8_t* first, const uint8_t* last) {
    char letter = k->letter;
    area o{};
    size_t need = extent(k);
    if (!inside(p, need, 0, &o)) {
        o_print(k->magic        ? "Magic Number Mismatch"
                : letter == 'X' ? "(Bad ctrl/num fields)"
                                : "Default Object Mismatch : enter a valid address");
        return false;
    }
    auto* base = static_cast<uint8_t*>(p);
    size_t room = o.n - size_t(base - o.at);
    if (k->magic) {
        uint32_t w;
        std::memcpy(&w, base, sizeof w);
        if ((w | MAGICUSED) != k->magic) {
            o_print("Magic Number Mismatch");
            return false;
        }
    }
    fdumper d{k->title, base, room, first, last};
    if (first) d.on = false;
    int cur = 0;
    if (letter != 'X') {
        d.list(k->fields, 0, "", &cur);
    } else {
        auto* cx = reinterpret_cast<conteXt*>(base);
        lecb* e = entity(cx->dumctrl & 0xff);
        if (!e || cx->dumnum < 1 || cx->dumnum > e->lecbmaxn || !LPDUP) {
            o_print("(Bad ctrl/num fields)");
            return false;
        }
        GCCP = cx;
        const odbfld* priv = nullptr;
        if (e->lecbspec) {
            std::memset(LPDUP, 0, sizeof(void*));
            lecb* outer = GLP;
            GLP = e;
            e->lecbspec(SPDUMP, LPDUP);
            GLP = outer;
            std::memcpy(&priv, LPDUP, sizeof priv);
        }
        // The header's fields, then the private area: the entity's list, or
        // its octets up to the entity's context size.
        d.list(k->fields, 0, "", &cur);
        cur = int(sizeof(conteXt));
        size_t own = e->lecbsize > sizeof(conteXt) ? e->lecbsize - sizeof(conteXt) : 0;
        if (own > room - sizeof(conteXt)) own = room - sizeof(conteXt);
        if (priv) {
            d.list(priv, 0, "", &cur);
        } else if (own) {
            d.field(OFBYTES, "private", int(sizeof(conteXt)), int(own));
        }
    }
    if (first && !d.seen) {
        o_print("Unable to find component");
        return false;
    }
    if (letter == 'I') intshow(reinterpret_cast<intcb*>(base));
    return true;
}

} // namespace

void o_fdump(char letter, const uint8_t* addr, const uint8_t* first, const uint8_t* last) {
    const odbobj* k = kindof(letter);
    if (!k) {
        kindlist();
        return;
    }
    void* p = nullptr;
    if (!address(addr, &p) && !p) {
        p = kinddefault(letter);
        if (!p && EDB.edbobjt == letter) p = EDB.edbobj;
        if (!p) {
            o_print("Default Object Mismatch : enter a valid address");
            return;
        }
    }
    auto given = [](const uint8_t* s) { return s && s[0] != 0xff && s[0] ? s : nullptr; };
    fdump(k, p, given(first), given(last));
}

// ---------------------------------------------------------------------------
// Link walk

namespace {

struct lkstate {
    const odbobj* kind = nullptr;
    int off = 0;            // of the link field
    uint8_t* cur = nullptr; // next block to show
    int block = 0;
} lk;

// The pointer field of a kind's list whose name matches; its offset.
bool linkfield(const odbfld* l, int base, const std::string& prefix, const uint8_t* want,
               std::string* name, int* off) {
    for (const odbfld* f = l; f && f->name; ++f) {
        if (f->offset < 0 || f->count == -1) continue;
        std::string n = prefix + f->name;
        if (f->type == OFSUB) {
            if (f->count <= 1 && linkfield(f->sub, base + f->offset, n + ".", want, name, off))
                return true;
            continue;
        }
        if ((f->type == OFPTR || f->type == OFDATA) && f->count <= 1 &&
            std::strncmp(n.c_str(), reinterpret_cast<const char*>(want + 1), want[0]) == 0) {
            *name = n;
            *off = base + f->offset;
            return true;
        }
    }
    return false;
}

} // namespace

void o_deflk(char letter, const uint8_t* comp) {
    lk = {};
    const odbobj* k = kindof(letter);
    std::string name;
    int off = 0;
    if (!k || !comp || comp[0] == 0xff || !linkfield(k->fields, 0, "", comp, &name, &off)) {
        o_print("Unable to find STp component");
        return;
    }
    lk.kind = k;
    lk.off = off;
    line("Link defined -> %s", name.c_str());
}

void o_shlk(int n, const uint8_t* addr) {
    if (!lk.kind) {
        o_print("Link not defined");
        return;
    }
    void* p = nullptr;
    if (address(addr, &p) || p) {
        lk.cur = static_cast<uint8_t*>(p);
        lk.block = 0;
    }
    if (!lk.cur) {
        o_print("Enter first block address");
        return;
    }
    for (int i = 0; i < n && lk.cur; ++i) {
        line("      ********** BLOCK # %d", lk.block);
        if (!fdump(lk.kind, lk.cur, nullptr, nullptr)) {
            line("Link failure at block [%s]", o_padd(lk.cur));
            lk.cur = nullptr;
            return;
        }
        // The dump found the whole list inside a known object: the link
        // field lies there too.
        std::memcpy(&lk.cur, lk.cur + lk.off, sizeof lk.cur);
        ++lk.block;
    }
}

// ---------------------------------------------------------------------------
// Buffers, patches and the test buffer

namespace {

bcb* testbuf = nullptr;

void disp(bcb* b) {
    for (int nb = 0, h = 0; b && h < MAXHOPS; b = b->bufnxt, ++nb, ++h) {
        if (!isobj(b, 'B') || b->magic != BCBMAGIC) {
            o_print("BCB Magic Number Mismatch");
            return;
        }
        int nf = 0;
        for (fcb* f = b->buffirst; f && nf < MAXHOPS; f = f->bufdnxt, ++nf) {
            if (!isobj(f, 'F') || f->magic != FCBMAGIC) osiexit(FEMAGIC);
            line("Bcb %d - Fcb %d (lg=%d):", nb, nf, f->bufdulg);
            const uint8_t* d = f->bufddptr + f->bufdoff;
            if (f->bufdulg > 0 && f->bufdoff >= 0 && inside(d, size_t(f->bufdulg), 0, nullptr))
                o_dump(d, f->bufdulg);
            else if (f->bufdulg)
                o_print(BADADDR);
        }
    }
}

} // namespace

void o_buf(int ent) {
    int n = 0, h = 0;
    for (bcb* b = EDB.edbbuff; b && h < MAXHOPS; b = b->bufedb.bnxt, ++h) {
        const lecb* o = b->bufedb.bglp;
        int id = o ? o->lecblid : -1;
        if (ent != 99 && id != ent) continue;
        line("Buffer [%s] Ent %d", o_padd(b), id);
        ++n;
    }
    if (!n) o_print("No buffer in use");
}

namespace {

void r_dispbuf(const uint8_t* addr) {
    void* p = nullptr;
    address(addr, &p);
    disp(static_cast<bcb*>(p));
}

void r_dump(const uint8_t* addr, int n) {
    if (denied()) return;
    void* p = nullptr;
    if (!address(addr, &p) || n < 1 || !inside(p, size_t(n), 0, nullptr)) {
        o_print(BADADDR);
        return;
    }
    o_dump(p, n);
}

// Up to n octets from p that lie in the known object at p.
int within(const void* p, int n) {
    area o{};
    if (!inside(p, 1, 0, &o)) return 0;
    size_t left = o.n - (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(o.at));
    return left < size_t(n) ? int(left) : n;
}

void r_pad(const uint8_t* addr, const uint8_t* pat) {
    if (denied()) return;
    void* p = nullptr;
    if (!address(addr, &p) || !pat[0] || !inside(p, pat[0], 0, nullptr)) {
        o_print(BADADDR);
        return;
    }
    std::memcpy(p, pat + 1, pat[0]);
    o_dump(p, within(p, 16));
}

void r_bldbuf(const uint8_t* data) {
    if (denied()) return;
    if (!LPDUP) {
        o_print("Sorry, not started");
        return;
    }
    bcb* nb = nullptr;
    if (nosigetb(&nb, data[0], 0) != 0 || !nb) {
        o_print("Memory allocation failure");
        return;
    }
    osiwrb(nb, data + 1, data[0]);
    osiasmb(&testbuf, &testbuf, &nb);
    line("&BCB=%s, LG=%d", o_padd(testbuf), testbuf->bufulg);
}

void r_putbuf(const uint8_t* addr, int pri1) {
    if (denied()) return;
    void* p = nullptr;
    if (!address(addr, &p) || !inside(p, sizeof testbuf, 0, nullptr)) {
        o_print(BADADDR);
        return;
    }
    // The buffer goes to whatever structure holds the address: it is no
    // longer the debugger's.
    if (testbuf) {
        testbuf->bufpri1 = pri1;
        std::memcpy(p, &testbuf, sizeof testbuf);
    }
    o_dump(p, int(sizeof testbuf));
    testbuf = nullptr;
}

} // namespace

void odbreset() {
    lk = {};
    testbuf = nullptr;
}

// ---------------------------------------------------------------------------
// Breakpoints and status

void o_set_brk(int ent) {
    if (!entity(ent)) {
        o_print("Invalid entity number");
        return;
    }
    EDB.edbbrk = uint8_t(ent);
    o_print("Breakpoint set");
}

void o_reset_brk() {
    EDB.edbbrk = EDBNONE;
    o_print("Breakpoint reset");
}

void o_continue() {
    if (!EDB.edbstop) {
        o_print("Was not stopped..");
        return;
    }
    o_print("Dispatcher restarted");
    osiresume();
}

void o_status() {
    char obj[2 * sizeof(void*) + 1];
    std::snprintf(obj, sizeof obj, "%s", o_padd(EDB.edbobj));
    line("Odb V2.3 Brk=%d Stopped=(%s) Show=(%c at %s)", EDB.edbbrk, EDB.edbstop ? "Yes" : "No",
         EDB.edbobjt ? EDB.edbobjt : ' ', obj);
    auto pair = [](const char* a, const void* cur, const char* b, const void* saved) {
        char c[2 * sizeof(void*) + 1];
        std::snprintf(c, sizeof c, "%s", o_padd(cur));
        line("%s%s  %s%s", a, c, b, o_padd(saved));
    };
    pair("GIP  = ", GIP, "GSGIP  = ", GSGIP);
    pair("GLP  = ", GLP, "GSGLP  = ", GSGLP);
    pair("GCCP = ", GCCP, "GSGCCP = ", GSGCCP);
    pair("GDCP = ", GDCP, "GSGDCP = ", GSGDCP);
    line("GBP  = %s", o_padd(GBP));
    pair("GCP  = ", GCP, "GSGCP  = ", GSGCP);
    line("GSAP = %d", GSAP);
    line("LPDUP= %s", o_padd(LPDUP));
}

// ---------------------------------------------------------------------------
// Audit

void o_daudst() {
    auto pool = [](const char* what, int n, const intcb* i) {
        int free = 0, never = 0;
        for (int h = 0; i && h < MAXHOPS; i = i->intnxt, ++h) {
            ++free;
            if (i->intevnt == 0xffff) ++never;
        }
        line("INTCB %s=%d, cur free=%d, never used=%d", what, n, free, never);
    };
    pool("(primary) total", AUDST.intfirst, GCB.poolinf);
    pool("(secondary) in_use", GCB.poolins, GCB.poolinb);
    long turn = long(GCB.gtic10) * NTIMSLOT;
    line("Max ave. thruput=%d interactions/sec (sampling rate=%ldsec)",
         turn ? int(long(AUDST.turnmax) * 10 / turn) : -1, turn / 10);
    line("%d interactions during last %d 1/10sec", AUDST.turncnt, GCB.gtic10 * timnext);
    line("Ave. Nb of MCB per BCB = %d", AUDST.bufgot ? int(AUDST.frggot / AUDST.bufgot) : 0);
    int h = 0;
    // A low-water mark above the configured number (before the start, or an
    // entity that keeps no channels) means nothing was used.
    auto peak = [](int total, int low) { return total > low ? total - low : 0; };
    for (const lecb* e = GCB.clecbch; e && h < MAXHOPS; e = e->lecbnxt, ++h)
        line("ENT=%2d Peak Usage CTX=%3d/%3d  CHN=%3d/%3d", e->lecblid,
             peak(e->lecbmaxn, e->lecbcxmi), e->lecbmaxn, peak(e->lecbmaxh, e->lecbchmi),
             e->lecbmaxh);
}

void o_raudst() {
    AUDST = {0, 0, AUDST.intfirst, 0, 0};
    for (intcb* l : {GCB.poolinf, GCB.poolinb}) {
        int h = 0;
        for (intcb* i = l; i && h < MAXHOPS; i = i->intnxt, ++h)
            i->intevnt = 0xffff;
    }
    int h = 0;
    for (lecb* e = GCB.clecbch; e && h < MAXHOPS; e = e->lecbnxt, ++h) {
        e->lecbcxmi = e->lecbcxn;
        e->lecbchmi = e->lecbchn;
    }
    o_print("Audit stats reset done");
}

// ---------------------------------------------------------------------------
// History

namespace {

// ent >= 0: the records of SAPs with that entity above or below; sap >= 0:
// that SAP's, and with cnx that channel's.
void list_histo(int ent, int sap, int cnx) {
    line("Dispatcher activity trace BEGIN Idx=%d", idx_histo);
    for (int n = 0; n < NHISTO; ++n) {
        int at = (idx_histo + n) % NHISTO;
        const histrec& r = histo[at];
        if (!r.evt) continue;
        if (ent >= 0) {
            const sapent* s =
                (saptable && r.sap >= 0 && r.sap <= sapnb) ? saptable[r.sap] : nullptr;
            if (!s || !((s->saphigh && s->saphigh->lecblid == ent) ||
                        (s->saplow && s->saplow->lecblid == ent)))
                continue;
        }
        if (sap >= 0 && (r.sap != sap || (cnx && r.chn != cnx))) continue;
        uint32_t w[4];
        std::memcpy(w, r.parm, sizeof w);
        line("Id=%03d Sap=%02d Chan=%02d Parm=( %4d %4d %4d %4d ) Evt=%s", at, r.sap, r.chn,
             int(w[0] & 0xfff), int(w[1] & 0xfff), int(w[2] & 0xfff), int(w[3] & 0xfff),
             osievtname(r.evt, r.serv));
    }
    o_print("Dispatcher activity trace END");
}

} // namespace

void elist_histo(int ent) {
    list_histo(ent < 0 || ent == 99 ? -1 : ent, -1, 0);
}

void slist_histo(int sap, int cnx) {
    list_histo(-1, sap, cnx);
}

// ---------------------------------------------------------------------------
// The "Odb" command table

namespace {

int32_t v_ent, v_len, v_nb, v_hent, v_hsap, v_hcnx, v_pri;
uint8_t v_type[2], v_addr[2 + 16], v_first[2 + 18], v_last[2 + 18], v_pat[1 + 18];
uint8_t v_lcomp[2 + 18], v_data[2 + 50];

void r_buf() {
    o_buf(v_ent);
}
void r_fdump() {
    o_fdump(char(v_type[0]), v_addr, v_first, v_last);
}
void r_disp() {
    r_dispbuf(v_addr);
}
void r_dump1() {
    r_dump(v_addr, v_len);
}
void r_pad1() {
    r_pad(v_addr, v_pat);
}
void r_setbrk() {
    o_set_brk(v_ent);
}
void r_lkshow() {
    o_shlk(v_nb, v_addr);
}
void r_lkdef() {
    o_deflk(char(v_type[0]), v_lcomp);
}
void r_hent() {
    elist_histo(v_hent);
}
void r_hsap() {
    slist_histo(v_hsap, v_hcnx);
}
void r_bld() {
    r_bldbuf(v_data);
}
void r_put() {
    r_putbuf(v_addr, v_pri);
}

cafparm p_ent = pint("Ent #", 0, 99, &v_ent);
cafparm p_addr = pstr('C', "Address", 1, 16, v_addr);
cafparm p_oaddr = pstr('C', "Address", 1, 16, v_addr, CAFOPT);
cafparm p_len = pint("Length", 1, 1024, &v_len);
cafparm p_type = pstr('C', "Type", 1, 1, v_type);
cafparm p_first = pstr('C', "First Component", 1, 18, v_first, CAFOPT);
cafparm p_last = pstr('C', "Last Component", 1, 18, v_last, CAFOPT);
cafparm p_pat = pstr('H', "Pattern", 1, 18, v_pat);
cafparm p_nb = pint("NbBlocks", 1, 255, &v_nb, CAFOPT, DEFMIN);
cafparm p_lcomp = pstr('C', "Link Component", 1, 18, v_lcomp);
cafparm p_hent = pint("Ent #", 0, 99, &v_hent, CAFOPT, DEFMINM1);
cafparm p_hsap = pint("Sap #", 0, 1023, &v_hsap, CAFOPT, DEFMINM1);
cafparm p_hcnx = pint("Cnx #", 0, 255, &v_hcnx, CAFOPT, DEFMIN);
cafparm p_data = pstr('Z', "Data", 1, 50, v_data);
cafparm p_pri = pint("Bufpri1", 0, 65535, &v_pri, CAFOPT, DEFMIN);

cafcmd c_rst = {"Reset_stats", o_raudst, nullptr, {}, 0};
cafcmd c_dst = {"Display_stats", o_daudst, &c_rst, {}, 0};
cafparm k_audit = pkey(&c_dst);
cafcmd c_hsap = {"Sap", r_hsap, nullptr, {&p_hsap, &p_hcnx}, 0};
cafcmd c_hent = {"Entity", r_hent, &c_hsap, {&p_hent}, 0};
cafparm k_histo = pkey(&c_hent);

cafcmd c_put = {"Putbuf", r_put, nullptr, {&p_addr, &p_pri}, 0};
cafcmd c_bld = {"Bldbuf", r_bld, &c_put, {&p_data}, 0};
cafcmd c_histo = {"Histo", nullptr, &c_bld, {&k_histo}, 0};
cafcmd c_lkdef = {"Lkdef", r_lkdef, &c_histo, {&p_type, &p_lcomp}, 0};
cafcmd c_lkshow = {"Lkshow", r_lkshow, &c_lkdef, {&p_nb, &p_oaddr}, 0};
cafcmd c_status = {"Status", o_status, &c_lkshow, {}, 0};
cafcmd c_cont = {"Continue", o_continue, &c_status, {}, 0};
cafcmd c_rbrk = {"Reset_brk", o_reset_brk, &c_cont, {}, 0};
cafcmd c_sbrk = {"Set_brk", r_setbrk, &c_rbrk, {&p_ent}, 0};
cafcmd c_pad = {"Pad", r_pad1, &c_sbrk, {&p_addr, &p_pat}, 0};
cafcmd c_disp = {"Display_Buf", r_disp, &c_pad, {&p_addr}, 0};
cafcmd c_fdump = {"Fdump", r_fdump, &c_disp, {&p_type, &p_oaddr, &p_first, &p_last}, 0};
cafcmd c_dump = {"Dump", r_dump1, &c_fdump, {&p_addr, &p_len}, 0};
cafcmd c_audit = {"Audit", nullptr, &c_dump, {&k_audit}, 0};

} // namespace

cafcmd odbcmds = {"Buffer", r_buf, &c_audit, {&p_ent}, 0};
