// Kernel start-up, the entities' context blocks, the SAP table and its
// lookups, record pools and the kernel's random numbers.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "gen/osikerp.h"
#include "gen/osiodb.h"

#include <cstdlib>
#include <cstring>

gcb GCB = {};
sapent** saptable = nullptr;
int sapnb = -1;
itfrtn tabitf[NTABITF] = {};
srvext* srv_ext[NSRVEXT] = {};
char conf_id[3] = {};
uint8_t ulmar_id[4] = {};
char prefix[80] = {};
int32_t pdusize = 0;

uint8_t* LPDUP = nullptr;
const uint8_t nodata[10] = {};
namespace {
// The area the kernel made for LPDUP and its size.
uint8_t* pduarea = nullptr;
size_t pdusz = 0;
} // namespace
uint64_t GTIME = 0;
audst AUDST = {};
uint64_t osiseed = 0;
edb EDB = {nullptr, nullptr, nullptr, nullptr, EDBNONE, ' '};

void* (*osikermem)(size_t n) = std::malloc;

size_t round8(size_t n) {
    return (n + 7) & ~size_t(7);
}

// Stride of the context blocks of an entity.
size_t cxstride(const lecb* e) {
    return round8(e->lecbsize < sizeof(conteXt) ? sizeof(conteXt) : e->lecbsize);
}

void refused() {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, KRREFUSE);
    osibflush(0);
}

void errblock(intcb& i, uint16_t code, int len, uint8_t parm) {
    i = {};
    i.magic = INTMAGIC;
    i.intctrl = ICPRIO | ICSTATIC;
    i.intevnt = code;
    i.intlength = uint8_t(len);
    i.intparm[0] = parm;
}

void osistarted(int first) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (!e->lecbspec || !e->lecbcdp) continue;
        GLP = e;
        GDCP = e->lecbcdp;
        if (e->lecbcdp->dumsta != ENTACTIVE) continue;
        e->lecbcdp->dumsta = ENTENDED;
        e->lecbspec(SPINIT, nullptr);
        e->lecbcdp->dumsta = ENTACTIVE;
    }
    // An entity's start may have raised its largest decoded PDU.
    if (osipdufit() < 0) osiexit(FEINIT);

    if (GCB.clecbih) GCB.clecbih->lecbdecz = -1;
    if (GCB.clecbch) GCB.clecbch->lecbdecz = -1;

    AUDST = {};
    AUDST.intfirst = uint16_t(first);

    osibhdr(BMRKERNEL, BMRKERNEL, 5, KRSTART);
    osibcstr(ITEXT, KVERSION);
    osibflush(0);
}

namespace {

// Every allocation of the kernel, for osireset.
struct kblock {
    kblock* next;
    alignas(std::max_align_t) unsigned char data[1];
};
kblock* kblocks = nullptr;

// Channel arrays with their halves' error blocks.
struct chanarr {
    Channel* base;
    int n;
    intcb* err; // 2 per channel: upper half, lower half
    chanarr* next;
};
chanarr* chanarrs = nullptr;

} // namespace

void osichanwalk(void (*fn)(Channel* base, int n, intcb* err, void* arg), void* arg) {
    for (chanarr* a = chanarrs; a; a = a->next)
        fn(a->base, a->n, a->err, arg);
}

bool mkchannels(lecb* e) {
    auto* arr = static_cast<chanarr*>(osikalloc(sizeof(chanarr)));
    auto* ch = static_cast<Channel*>(osikalloc(sizeof(Channel) * e->lecbchn));
    auto* err = static_cast<intcb*>(osikalloc(sizeof(intcb) * 2 * e->lecbchn));
    if (!arr || !ch || !err) return false;
    *arr = {ch, e->lecbchn, err, chanarrs};
    chanarrs = arr;
    for (int i = 0; i < e->lecbchn; ++i) {
        Channel& k = ch[i];
        k.chup.next = i + 1 < e->lecbchn ? reinterpret_cast<qelem*>(&ch[i + 1]) : nullptr;
        k.chup.state = CHFREE;
        k.chup.num = uint16_t(i + 1);
        k.chup.lecb = e->lecbnxt;
        k.chup.magic = CHMAGIC;
        k.chdw.magic = CHMAGIC;
        k.chdw.lecb = e;
        k.chdw.control = 1;
    }
    e->lecbchf = ch;
    e->lecbhff = ch;
    e->lecbchmi = e->lecbchn;
    return true;
}

bool mkcontexts(lecb* e) {
    size_t stride = cxstride(e);
    auto* base = static_cast<uint8_t*>(osikalloc(stride * e->lecbcxn));
    if (!base) return false;
    for (int i = 0; i < e->lecbcxn; ++i) {
        auto* cx = reinterpret_cast<conteXt*>(base + stride * size_t(i));
        cx->dumnxt = i + 1 < e->lecbcxn ? reinterpret_cast<conteXt*>(base + stride * size_t(i + 1))
                                        : nullptr;
        cx->dumnum = uint16_t(i + 1);
        cx->dumctrl = e->lecblid;
        // Free blocks point their list links at their entity.
        cx->dumnxa = reinterpret_cast<conteXt*>(e);
        cx->dumpra = reinterpret_cast<conteXt*>(e);
    }
    e->lecbcxf = reinterpret_cast<conteXt*>(base);
    e->lecbcxff = reinterpret_cast<conteXt*>(base);
    e->lecbcxmi = e->lecbcxn;
    return true;
}

namespace {

sapent* sapat(int n) {
    if (!saptable || n < 0 || n > sapnb) return nullptr;
    return saptable[n];
}

const uint8_t* emptystr() {
    static const uint8_t e[1] = {0};
    return e;
}

bool sapmatch(const sapent* s, const uint8_t* cand, const uint8_t* addr) {
    const uint8_t* c = cand ? cand : emptystr();
    if (s->sapnat & SAPCOMP) ++c;
    int l = addr[0];
    int k = l;
    if ((s->sapnat & SAPPREFIX) && c[0] < l) k = c[0];
    return c[0] == k && std::memcmp(c + 1, addr + 1, size_t(k)) == 0;
}

} // namespace

void* osikalloc(size_t n) {
    size_t head = offsetof(kblock, data);
    auto* b = static_cast<kblock*>(osikermem(head + (n ? n : 1)));
    if (!b) return nullptr;
    std::memset(b->data, 0, n);
    b->next = kblocks;
    kblocks = b;
    return b->data;
}

intcb* osierrblk(Channel* k, bool up) {
    for (chanarr* a = chanarrs; a; a = a->next)
        if (k >= a->base && k < a->base + a->n) return &a->err[2 * (k - a->base) + (up ? 0 : 1)];
    osiexit(FEMAGIC);
}

void osireset() {
    osisupfree();
    while (kblocks) {
        kblock* b = kblocks;
        kblocks = b->next;
        std::free(b);
    }
    chanarrs = nullptr;
    osidspreset();
    ositimreset();
    GCB = {};
    saptable = nullptr;
    sapnb = -1;
    for (auto& t : tabitf)
        t = nullptr;
    for (auto& x : srv_ext)
        x = nullptr;
    pdusize = 0;
    LPDUP = nullptr;
    pduarea = nullptr;
    pdusz = 0;
    GTIME = 0;
    AUDST = {};
    osiseed = 0;
    // The buffers in use are the buffer pools' to account for.
    EDB = {EDB.edbbuff, EDB.edbbufl, nullptr, nullptr, EDBNONE, ' '};
    odbreset();
}

// ---------------------------------------------------------------------------
// The decoded-PDU area

int osipdufit() {
    size_t need = LPDUMIN;
    if (pdusize > 0 && size_t(pdusize) > need) need = size_t(pdusize);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecbdecz > 0 && size_t(e->lecbdecz) > need) need = size_t(e->lecbdecz);
    need = round8(need);
    if (pduarea && need <= pdusz) return 0;
    // A decode result lives only until the next decode: nothing to carry over.
    auto* a = static_cast<uint8_t*>(osikalloc(need));
    if (!a) return -1;
    if (LPDUP == pduarea) LPDUP = a;
    pduarea = a;
    pdusz = need;
    return 0;
}

size_t osipdusz() {
    return pduarea ? pdusz : 0;
}

uint8_t* osipdurec(size_t n) {
    if (!LPDUP) return nullptr;
    // An area of a caller's own (a converter's) is the caller's to size.
    if (LPDUP != pduarea) return LPDUP;
    if (n > pdusz) return nullptr;
    std::memset(LPDUP, 0, n);
    return LPDUP;
}

// ---------------------------------------------------------------------------
// Start-up

void osiboot(void* p) {
    (void)p;
    if (LPDUP) {
        refused();
        return;
    }
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (!e->lecbspec) continue;
        GLP = e;
        GDCP = e->lecbcdp;
        e->lecbspec(SPBOOT, nullptr);
    }
}

const uint8_t tabtic[5] = {1, 5, 10, 50, 100};

void settic(int level) {
    GCB.gticmin = int16_t(level);
    GCB.gtic10 = tabtic[level];
}

int osiverent(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (e->lecblid == id) {
            GLP = e;
            return 1;
        }
    }
    GLP = nullptr;
    osibhdr(BMRKERNEL, BMRKERNEL, 0, KRUNKENT);
    osibint(IENTNO, id);
    osibflush(0);
    return 0;
}

// ---------------------------------------------------------------------------
// Context blocks

conteXt* osigxcb() {
    lecb* e = GLP;
    conteXt* cx = e->lecbcxf;
    if (!cx) osiexit(FENOCB);
    if (cx->dumctrl != e->lecblid) osiexit(FEMAGIC);
    e->lecbcxf = cx->dumnxt;
    uint16_t num = cx->dumnum;
    std::memset(static_cast<void*>(cx), 0,
                e->lecbsize < sizeof(conteXt) ? sizeof(conteXt) : e->lecbsize);
    cx->dumnum = num;
    cx->dumctrl = uint16_t(e->lecblid | CXINUSE);
    cx->dumpra = e->lecbcx2;
    if (e->lecbcx2)
        e->lecbcx2->dumnxa = cx;
    else
        e->lecbcx1 = cx;
    e->lecbcx2 = cx;
    --e->lecbcxn;
    if (e->lecbcxn < e->lecbcxmi) e->lecbcxmi = e->lecbcxn;
    return cx;
}

void cxunlink(lecb* e, conteXt* cx) {
    if (!e->lecbcx1 || !cx || !(cx->dumctrl & CXINUSE) ||
        (cx->dumctrl & 0xff) != (e->lecblid & 0xff))
        osiexit(FERELLOC);
    if (cx->dumpra)
        cx->dumpra->dumnxa = cx->dumnxa;
    else
        e->lecbcx1 = cx->dumnxa;
    if (cx->dumnxa)
        cx->dumnxa->dumpra = cx->dumpra;
    else
        e->lecbcx2 = cx->dumpra;
    cx->dumnxa = reinterpret_cast<conteXt*>(e);
    cx->dumpra = reinterpret_cast<conteXt*>(e);
    cx->dumnxt = e->lecbcxf;
    e->lecbcxf = cx;
    ++e->lecbcxn;
    cx->dumctrl = uint16_t(cx->dumctrl & ~CXINUSE);
}

conteXt* osilxcb(int n) {
    lecb* e = GLP;
    if (n < 1 || n > e->lecbmaxn || !e->lecbcxff) return nullptr;
    auto* cx = reinterpret_cast<conteXt*>(reinterpret_cast<uint8_t*>(e->lecbcxff) +
                                          cxstride(e) * size_t(n - 1));
    if (cx->dumnum != n) osiexit(FERELLOC);
    return (cx->dumctrl & CXINUSE) ? cx : nullptr;
}

int ositxcb() {
    return (!GLP->lecbcxf || osishort()) ? 4 : 0;
}

void tstfin(lecb* e) {
    if (!e || !e->lecbcdp || e->lecbcdp->dumsta != ENTSTOP) return;
    if (e->lecbch1 || e->lecbcx1) return;
    e->lecbcdp->dumsta = ENTENDED;
    osibhdr(BMRKERNEL, BMRKERNEL, 3, KRENDED);
    osibint(IENDED, e->lecblid);
    if (bmrmsk == BMRMSKOUT) osibflush(0);
}

// ---------------------------------------------------------------------------
// SAP lookups

void osichksap() {
    for (int i = 0; i <= sapnb; ++i) {
        if (sapent* s = sapat(i)) s->sapbuild = s->sapnext = -1;
    }
    for (int i = 0; i <= sapnb; ++i) {
        sapent* s = sapat(i);
        if (!s) continue;
        int16_t after = -1;
        for (int a = sapnb; a >= 0; --a) {
            sapent* m = sapat(a);
            if (!m || m->sapmap != i) continue;
            m->sapnext = after;
            after = int16_t(a);
            s->sapbuild = int16_t(a);
        }
    }
}

int osibuild(int n, const uint8_t* addr) {
    const uint8_t* a = addr ? addr : emptystr();
    sapent* top = sapat(n);
    if (!top) return -1;
    for (int i = top->sapbuild; i >= 0;) {
        sapent* s = sapat(i);
        if (!s) break;
        if (sapmatch(s, s->sapsuf, a)) return i;
        for (sapals* al = s->sapalias; al; al = al->next)
            if (sapmatch(s, al->addr, a)) return i;
        i = s->sapnext;
    }
    return -1;
}

int osixbuild(int n, const uint8_t* addr, saptest test, void* arg) {
    if (!test) return -1;
    sapent* top = sapat(n);
    if (!top) return -1;
    for (int i = top->sapbuild; i >= 0;) {
        sapent* s = sapat(i);
        if (!s) break;
        if (test(s, s->sapsuf, addr, arg, 0)) return i;
        for (sapals* al = s->sapalias; al; al = al->next)
            if (test(s, al->addr, addr, arg, 1)) return i;
        i = s->sapnext;
    }
    return -1;
}

int ulmarap(int n) {
    return saptable[n]->sapmap;
}

uint8_t* osismap(int n) {
    return saptable[n]->sapsuf;
}

int osicsad(const sapent* s, uint8_t* dst) {
    const uint8_t* c = s->sapsuf;
    if (!c || c[0] == 0) {
        dst[0] = 0;
        return 1;
    }
    if (s->sapnat & SAPCOMP) {
        std::memcpy(dst, c + 1, c[0]);
        return c[0];
    }
    std::memcpy(dst, c, size_t(c[0]) + 1);
    return c[0] + 1;
}

uint8_t* osiaddress(int n) {
    // 80 octets of scratch, then the result: its count and up to 255 octets.
    static uint8_t area[80 + 1 + 255 + 256];
    uint8_t* res = area + 80;
    int len = 0;
    for (int hops = 0; hops <= sapnb + 1; ++hops) {
        sapent* s = sapat(n);
        if (!s) break;
        if (!(s->sapnat & SAPNOSEL)) {
            // A selector holds at most 255 octets and its count: the spare
            // room behind the result takes one that no longer fits.
            if (len > 255) break;
            len += osicsad(s, res + 1 + len);
        }
        if (s->sapmap == -1 || (s->sapnat & SAPFULL)) break;
        n = s->sapmap;
    }
    res[0] = uint8_t(len > 255 ? 255 : len);
    return res;
}

// ---------------------------------------------------------------------------
// Record pools, random numbers, one-line reports

void* ngetprp(prpool* pool, int soft) {
    if (!pool->free) {
        size_t size = round8(pool->size < sizeof(void*) ? sizeof(void*) : pool->size);
        size_t n = pool->grow ? pool->grow : 1;
        auto* block = static_cast<uint8_t*>(osikermem(size * n));
        if (!block) {
            if (soft) return nullptr;
            osiexit(FEDEALLOC);
        }
        for (size_t i = 0; i < n; ++i) {
            void* next = i + 1 < n ? block + size * (i + 1) : pool->free;
            std::memcpy(block + size * i, &next, sizeof next);
        }
        pool->free = block;
    }
    void* r = pool->free;
    std::memcpy(&pool->free, r, sizeof pool->free);
    return r;
}

void* getprp(prpool* pool) {
    return ngetprp(pool, 0);
}

int osirand(uint64_t* seed) {
    if (!seed) {
        osiseed += GTIME;
        seed = &osiseed;
    }
    *seed = *seed * 1103515245u + 12345u;
    return int((*seed >> 16) & 0xffff);
}

void osisrand(uint64_t* seed, uint64_t value) {
    *(seed ? seed : &osiseed) = value;
}

void mcputs(const char* text) {
    osibhdr(GLP->lecbname, GLP->lecblid, 0, 0);
    osibcstr(ITEXT, text);
    osibflush(0);
}
