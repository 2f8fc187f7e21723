// The dispatcher: interaction blocks and their pools, channels, the active
// and suspended run queues, and the delivery of interactions to entities.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osikerp.h"
#include "gen/osiitf.h"
#include "gen/osirep.h"
#include "plat/platclock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

intcb* GIP = nullptr;
bcb* GBP = nullptr;
Channel* GCP = nullptr;
void* GCCP = nullptr;
lecb* GLP = nullptr;
Def_ctx* GDCP = nullptr;
int GSAP = 0;

intcb* HILIGIP = nullptr;
Channel* tstchp = nullptr;
lecb* GSGLP = nullptr;
intcb* GSGIP = nullptr;
Channel* GSGCP = nullptr;
void* GSGCCP = nullptr;
Def_ctx* GSGDCP = nullptr;

histrec histo[NHISTO];
histrec* histp = histo;
uint16_t idx_histo = 0;

namespace {

// Supplementary pools: a link word, then the blocks.
struct suppool {
    suppool* next;
    int n;
    intcb blocks[1];
};
suppool* suppools = nullptr;

inline qelem* asq(halfch* h) {
    return reinterpret_cast<qelem*>(h);
}
inline halfch* ash(qelem* e) {
    return reinterpret_cast<halfch*>(e);
}

inline bool isprio(const intcb* i) {
    return (i->intctrl & ICPRIO) != 0;
}

// The channel that holds a half.
Channel* chanof(halfch* h) {
    if ((h->control & QKIND) == QKDOWN)
        return reinterpret_cast<Channel*>(reinterpret_cast<uint8_t*>(h) - offsetof(Channel, chdw));
    return reinterpret_cast<Channel*>(h);
}

// ---------------------------------------------------------------------------
// Run queues: a priority run at the head, ordinary elements behind it.

struct runq {
    qelem*& f;
    qelem*& l;
    qelem*& lp;
    uint8_t bit;
};

runq actq() {
    return {GCB.gdfintf, GCB.gdfintl, GCB.gdfintlp, QACTIVE};
}
runq susq() {
    return {GCB.gdsintf, GCB.gdsintl, GCB.gdsintlp, QSUSPQ};
}

// At the end of the priority run, which e then ends.
void putprio(runq q, qelem* e) {
    qelem* after = q.lp;
    e->prev = after;
    e->next = after ? after->next : q.f;
    if (e->next)
        e->next->prev = e;
    else
        q.l = e;
    if (after)
        after->next = e;
    else
        q.f = e;
    q.lp = e;
}

void puttail(runq q, qelem* e) {
    e->next = nullptr;
    e->prev = q.l;
    if (q.l)
        q.l->next = e;
    else
        q.f = e;
    q.l = e;
}

void enq(runq q, qelem* e) {
    e->control |= q.bit;
    if (e->control & QPRIO)
        putprio(q, e);
    else
        puttail(q, e);
}

void deq(runq q, qelem* e) {
    if (q.lp == e) q.lp = (e->prev && (e->prev->control & QPRIO)) ? e->prev : nullptr;
    if (e->prev)
        e->prev->next = e->next;
    else
        q.f = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        q.l = e->prev;
    e->next = e->prev = nullptr;
    e->control = uint8_t(e->control & ~q.bit);
}

void obaenq(qelem* e) {
    uint8_t kind = e->control & QKIND;
    if ((kind == QKUP || kind == QKDOWN) && !ash(e)->first) osiexit(FEMAGIC);
    enq(actq(), e);
}
void obadeq(qelem* e) {
    deq(actq(), e);
}
void obsenq(qelem* e) {
    enq(susq(), e);
}
void obsdeq(qelem* e) {
    deq(susq(), e);
}

void offboth(halfch* h) {
    if (h->control & QACTIVE) obadeq(asq(h));
    if (h->control & QSUSPQ) obsdeq(asq(h));
}

void toactive(halfch* h) {
    if (h->control & QSUSPQ) obsdeq(asq(h));
    if (!(h->control & QACTIVE)) obaenq(asq(h));
}

void tosuspended(halfch* h) {
    if (h->control & QACTIVE) obadeq(asq(h));
    if (!(h->control & QSUSPQ)) obsenq(asq(h));
}

// Adds an interaction to a half's own queue: priority ones behind the
// leading priority run, ordinary ones at the tail.
void ComplexEnq(halfch* h, intcb* i) {
    i->intnxt = nullptr;
    if (!h->first) {
        h->first = h->last = i;
        return;
    }
    if (!isprio(i)) {
        h->last->intnxt = i;
        h->last = i;
        return;
    }
    if (!isprio(h->first)) {
        i->intnxt = h->first;
        h->first = i;
        return;
    }
    intcb* p = h->first;
    while (p->intnxt && isprio(p->intnxt))
        p = p->intnxt;
    i->intnxt = p->intnxt;
    p->intnxt = i;
    if (!i->intnxt) h->last = i;
}

void onlyone(halfch* h, intcb* i) {
    i->intnxt = nullptr;
    h->first = h->last = i;
}

// Queueing into a half as its entity and the shortage allow.
void enqnormal(halfch* t, intcb* i) {
    bool active;
    if ((t->control & QSUSP) && !(t->control & QSHORT)) {
        ComplexEnq(t, i);
        return;
    }
    if ((t->control & QSUSP) && (t->control & QSHORT)) {
        active = !osishort();
        if (active) t->control = uint8_t(t->control & ~(QSUSP | QSHORT));
    } else {
        active = t->lecb->lecbtype || !osishort();
    }
    ComplexEnq(t, i);
    if (active)
        toactive(t);
    else
        tosuspended(t);
}

void freechan(Channel* k) {
    purge(&k->chup);
    purge(&k->chdw);
    offboth(&k->chup);
    offboth(&k->chdw);
    lecb* e = k->chdw.lecb;
    k->chup.state = CHFREE;
    if (k->chpra)
        k->chpra->chnxa = k->chnxa;
    else if (e->lecbch1 == k)
        e->lecbch1 = k->chnxa;
    if (k->chnxa)
        k->chnxa->chpra = k->chpra;
    else if (e->lecbch2 == k)
        e->lecbch2 = k->chpra;
    k->chnxa = k->chpra = nullptr;
    k->chup.magic &= ~MAGICUSED;
    k->chdw.magic &= ~MAGICUSED;
    k->chup.next = reinterpret_cast<qelem*>(e->lecbchf);
    e->lecbchf = k;
    ++e->lecbchn;
    sapent* s = (saptable && k->chsap >= 0 && k->chsap <= sapnb) ? saptable[k->chsap] : nullptr;
    if (s && s->sapchn && --s->sapchn == 0 && osisapidle) osisapidle(s);
    // Whichever way its last channel goes, a stopping entity then ends.
    tstfin(e);
}

// Gives a block back to its pool without touching its buffers.
void intback(intcb* i) {
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    if (i->intctrl & ICSTATIC) return;
    // Chains a delivery left here belong to the entity now: the next taker
    // must not send them again.
    i->intbf1p = i->intbf2p = nullptr;
    if (i->intctrl & ICSUPPL) {
        i->intctrl = ICPOOLED | ICSUPPL;
        i->intnxt = GCB.poolinb;
        GCB.poolinb = i;
        --GCB.poolins;
    } else {
        i->intctrl = ICPOOLED;
        i->intnxt = GCB.poolinf;
        GCB.poolinf = i;
    }
    i->magic &= ~MAGICUSED;
}

const srvext* srvof(const sapent* s) {
    if (!s || s->sapserv >= NSRVEXT) return nullptr;
    return srv_ext[s->sapserv];
}

// The error interaction of a service in one direction, in the half's own
// block.
intcb* errint(Channel* k, const srvext* x, bool up, itfrtn sap) {
    intcb* e = osierrblk(k, up);
    const intcb* model = x ? (up ? x->errup : x->errdown) : nullptr;
    if (model)
        std::memcpy(static_cast<void*>(e), model, sizeof *e);
    else
        std::memset(static_cast<void*>(e), 0, sizeof *e);
    e->magic = INTMAGIC;
    e->intctrl = ICPRIO | ICSTATIC;
    e->intnxt = nullptr;
    e->intbf1p = e->intbf2p = nullptr;
    e->intsap = sap;
    return e;
}

void reserve(intcb* i, Channel* k, halfch* s, halfch* t, const sapent* sp) {
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
    bool up = t == &k->chup;
    const srvext* x = srvof(sp);
    itfrtn sap = sp && sp->sapserv < NTABITF ? tabitf[sp->sapserv] : nullptr;
    // Only a half that is emptied or given an error interaction leaves the
    // run queues: one still holding the connection's last primitive must
    // stay where a shortage parked it, or nothing would run it again.
    bool ends = (i->intevnt & (EVABORT | EVREFUSE)) != 0;
    switch (k->chup.state) {
    case CHACTIVE:
        purge(s);
        purge(t);
        if (ends) {
            k->chup.state = CHCLOSING;
            offboth(s);
        } else {
            k->chup.state = CHERROR;
            onlyone(s, errint(k, x, !up, sap));
            toactive(s);
        }
        onlyone(t, errint(k, x, up, sap));
        toactive(t);
        break;
    case CHCREATED:
    case CHFIRST:
        // An emptied half left on the active queue would be run with no
        // interaction in it.
        purge(t);
        offboth(t);
        if (ends) {
            freechan(k);
        } else {
            onlyone(s, errint(k, x, !up, sap));
            k->chup.state = CHCLOSING;
            toactive(s);
        }
        break;
    default:
        if (ends) {
            purge(s);
            offboth(s);
            if (k->chup.state == CHCLOSING)
                freechan(k);
            else
                k->chup.state = CHCLOSING;
        }
        break;
    }
}

void DspRst(intcb* i) {
    for (bcb* b : {i->intbf1p, i->intbf2p}) {
        for (; b; b = b->bufnxt) {
            if (b->magic != BCBMAGIC) osiexit(FEMAGIC);
            fcb* f = b->buffirst;
            if (f) {
                if (!f->bufdmptr || f->bufdmptr->magic != MDMAGIC) osiexit(FEMAGIC);
                for (fcb* g = f; g; g = g->bufdnxt)
                    if (g->magic != FCBMAGIC) osiexit(FEMAGIC);
                b->bufcur = f;
                b->bufclg = f->bufdoff;
            }
            b->bufedb.bglp = GLP;
        }
    }
}

// One more interaction of this turn of the wheel, and the history record
// of the delivery passed.
void histnext() {
    ++AUDST.turncnt;
    if (++idx_histo == NHISTO) {
        idx_histo = 0;
        histp = histo;
    } else {
        ++histp;
    }
}

} // namespace

void osihist(int sap, int chn, uint16_t serv, intcb* i) {
    histp->sap = int16_t(sap);
    histp->chn = int16_t(chn);
    histp->serv = serv;
    std::memcpy(histp->parm, i->intparm, sizeof histp->parm);
    histp->time = plat::mono_ns();
    DspRst(i);
}

// Delivers one interaction; false when the dispatcher has to stop.
bool osipexeci(Channel* k, intcb* i) {
    if (k) {
        GSAP = k->chsap;
        const sapent* s = (saptable && GSAP >= 0 && GSAP <= sapnb) ? saptable[GSAP] : nullptr;
        osihist(GSAP, k->chup.num, s ? s->sapserv : 0, i);
        itf_deliver(k, i);
    }
    GDCP = GLP->lecbcdp;
    histp->evt = i->intevnt;
    // A boundary entity calls nothing: its interactions leave the chain.
    if (GLP->lecblid == EDB.edbbrk && GLP->lecbdecz != -1) {
        EDB.edbstop = GLP->lecbnlm;
        GSGLP = GLP;
        GSGIP = i;
        GSGCP = k;
        GSGCCP = GCCP;
        GSGDCP = GDCP;
        char text[40];
        std::snprintf(text, sizeof text, "Breakpoint at entity %d", GLP->lecblid);
        o_print(text);
        return false;
    }
    histnext();
    if (GLP->lecbdecz == -1) {
        HILIGIP = i;
        return false;
    }
    GIP = i;
    if (GLP->lecbnlm) GLP->lecbnlm();
    if (GIP) intback(GIP);
    return true;
}

void osiresume() {
    entfn r = EDB.edbstop;
    EDB.edbstop = nullptr;
    GIP = GSGIP;
    GLP = GSGLP;
    GCP = GSGCP;
    GCCP = GSGCCP;
    GDCP = GSGDCP;
    GSAP = histp->sap;
    histnext();
    if (r) r();
    if (GIP) intback(GIP);
}

void (*osisapidle)(sapent* s) = nullptr;

void osiqenq(qelem* e) {
    obaenq(e);
}
void osiqdeq(qelem* e) {
    obadeq(e);
}

// ---------------------------------------------------------------------------
// Interaction blocks

int plcint(int n, uint8_t ctrl, intcb** head) {
    if (n <= 0) return 0;
    auto* b = static_cast<intcb*>(osikalloc(sizeof(intcb) * size_t(n)));
    if (!b) return -1;
    for (int i = 0; i < n; ++i) {
        b[i].magic = INTFREE;
        b[i].intctrl = ctrl;
        b[i].intevnt = 0xffff;
        b[i].intnxt = i + 1 < n ? &b[i + 1] : *head;
    }
    *head = b;
    return 0;
}

void osisupidle() {
    if (!(GCB.allctrl & 1) || GCB.poolins != 0) return;
    // The count says none is in use; the blocks themselves must agree before
    // their memory goes.
    for (suppool* p = suppools; p; p = p->next)
        for (int k = 0; k < p->n; ++k)
            if (p->blocks[k].magic & MAGICUSED) return;
    osisupfree();
}

void osisupfree() {
    while (suppools) {
        suppool* p = suppools;
        suppools = p->next;
        std::free(p);
    }
    GCB.poolinb = nullptr;
    GCB.allctrl = uint16_t(GCB.allctrl & ~1u);
}

int plsint() {
    int n = GCB.poolina > 0 ? GCB.poolina : 1;
    auto* p =
        static_cast<suppool*>(osikermem(offsetof(suppool, blocks) + sizeof(intcb) * size_t(n)));
    if (!p) return -1;
    p->next = suppools;
    p->n = n;
    suppools = p;
    for (int k = 0; k < n; ++k) {
        intcb& b = p->blocks[k];
        std::memset(static_cast<void*>(&b), 0, sizeof b);
        b.magic = INTFREE;
        b.intctrl = ICPOOLED | ICSUPPL;
        b.intevnt = 0xffff;
        b.intnxt = k + 1 < n ? &p->blocks[k + 1] : GCB.poolinb;
    }
    GCB.poolinb = p->blocks;
    GCB.allctrl |= 1;
    return 0;
}

intcb* osigetint() {
    intcb* i = GCB.poolinf;
    if (i) {
        GCB.poolinf = i->intnxt;
    } else {
        if (!GCB.poolinb && plsint() < 0) return &GCB.FakeIntcb;
        i = GCB.poolinb;
        GCB.poolinb = i->intnxt;
        ++GCB.poolins;
    }
    if ((i->magic & ~MAGICUSED) != INTFREE) osiexit(FEMAGIC);
    i->magic = INTMAGIC;
    i->intnxt = nullptr;
    return i;
}

int xferb(Channel* k, bcb* b1, bcb* b2, uint8_t octet, uint16_t code) {
    intcb* i = osigetint();
    i->intlength = 1;
    i->intparm[0] = octet;
    i->intbf1p = b1;
    i->intbf2p = b2;
    i->intevnt = code;
    return osixfer(i, k);
}

int xfer(Channel* k, uint8_t octet, uint16_t code) {
    return xferb(k, nullptr, nullptr, octet, code);
}

void relinter(intcb* i) {
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
    intback(i);
}

void purge(halfch* h) {
    intcb* i = h->first;
    h->first = h->last = nullptr;
    while (i) {
        intcb* n = i->intnxt;
        relinter(i);
        i = n;
    }
}

bool osishort() {
    return GCBM.warning != 0;
}

// ---------------------------------------------------------------------------
// Passing an interaction

int osixfer(intcb* i, Channel* k) {
    if (!(k->chup.magic & MAGICUSED)) {
        relinter(i);
        return 0;
    }
    if (i->magic != INTMAGIC || k->chup.magic != CHMAGIC) osiexit(FEMAGIC);
    const sapent* sp =
        (saptable && k->chsap >= 0 && k->chsap <= sapnb) ? saptable[k->chsap] : nullptr;

    // The delivery is traced when the channel, its SAP or the kernel says so.
    if ((sp && sp->saptrace) || GCB.trace || (k->chup.control & QTRACE)) {
        itf_chanrep(i, k);
        k->chdw.control |= QTRACE;
    } else
        k->chdw.control = uint8_t(k->chdw.control & ~QTRACE);

    halfch* s = GLP == k->chdw.lecb ? &k->chdw : &k->chup;
    halfch* t = s == &k->chdw ? &k->chup : &k->chdw;

    if ((i->intctrl & (ICSTATIC | ICPOOLED)) == (ICSTATIC | ICPOOLED)) {
        reserve(i, k, s, t, sp);
        return 0;
    }

    i->intsap = sp && sp->sapserv < NTABITF ? tabitf[sp->sapserv] : nullptr;
    if (i->intevnt & EVABORT) i->intctrl |= ICPRIO;
    if (const srvext* x = srvof(sp)) {
        uint16_t slot = i->intevnt & EVSLOT;
        if (slot == (t == &k->chup ? x->prioup : x->priodown)) i->intctrl |= ICPRIO;
    }

    uint16_t ev = i->intevnt;
    switch (k->chup.state) {
    case CHCREATED:
        onlyone(t, i);
        k->chup.state = CHFIRST;
        if (isprio(i) || !osishort() || t->lecb->lecbtype)
            toactive(t);
        else
            tosuspended(t);
        return 1;
    case CHFIRST:
        if (ev & (EVABORT | EVREFUSE)) {
            purge(t);
            offboth(t);
            relinter(i);
            freechan(k);
            return 0;
        }
        enqnormal(t, i);
        return 1;
    case CHACTIVE:
        if (!(ev & EVDATA)) {
            if (ev & EVABORT) purge(t);
            purge(s);
            offboth(s);
            k->chup.state = CHCLOSING;
        }
        if (isprio(i) && t->first && isprio(t->first)) {
            ComplexEnq(t, i);
        } else if (isprio(i)) {
            i->intnxt = t->first;
            t->first = i;
            if (!t->last) t->last = i;
            toactive(t);
        } else {
            enqnormal(t, i);
        }
        return 1;
    default:
        relinter(i);
        if (ev & EVDATA) return 0;
        purge(s);
        offboth(s);
        if (k->chup.state == CHCLOSING)
            freechan(k);
        else
            k->chup.state = CHCLOSING;
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Taking channels

int xtstsap(int mode, int side, int n, int force) {
    sapent* s = (saptable && n >= 0 && n <= sapnb) ? saptable[n] : nullptr;
    int r = 0;
    if (!s || GLP != (side ? s->saplow : s->saphigh)) {
        r = 4;
    } else {
        lecb* lo = s->saplow;
        lecb* hi = s->saphigh;
        auto active = [](const lecb* e) {
            return e && e->lecbcdp && e->lecbcdp->dumsta == ENTACTIVE;
        };
        if (!active(lo) || !active(hi) || !(s->sapstop == 0 || (force && s->sapstop != 2)))
            r = 8;
        else if (!mode && osishort() && !lo->lecbtype)
            r = 12;
        else if (!lo->lecbchf)
            r = 12;
    }
    if (r) {
        if (mode) osiexit(r == 12 ? FENOCHAN : FENOLECB);
        return r;
    }
    if (!mode) return 0;

    lecb* lo = s->saplow;
    lecb* hi = s->saphigh;
    Channel* k = lo->lecbchf;
    if ((k->chup.magic | MAGICUSED) != CHMAGIC) osiexit(FEMAGIC);
    lo->lecbchf = reinterpret_cast<Channel*>(k->chup.next);
    --lo->lecbchn;
    if (lo->lecbchn < lo->lecbchmi) lo->lecbchmi = lo->lecbchn;
    k->chnxa = nullptr;
    k->chpra = lo->lecbch2;
    if (lo->lecbch2)
        lo->lecbch2->chnxa = k;
    else
        lo->lecbch1 = k;
    lo->lecbch2 = k;

    k->chup.magic = k->chdw.magic = CHMAGIC;
    k->chup.state = CHCREATED;
    k->chup.lecb = hi;
    k->chup.context = hi->lecbcdp;
    k->chdw.lecb = lo;
    k->chdw.context = lo->lecbcdp;
    k->chup.control = uint8_t(QKUP | (lo->lecbmsk ? QTRACE : 0));
    k->chdw.control = QKDOWN;
    k->chup.first = k->chup.last = k->chdw.first = k->chdw.last = nullptr;
    k->chup.next = k->chup.prev = k->chdw.next = k->chdw.prev = nullptr;
    k->chsap = n;
    ++s->sapchn;
    tstchp = k;
    return 0;
}

Channel* getchcb(int side, int n) {
    xtstsap(1, side, n, 0);
    return tstchp;
}

int osicreate(void* ctx, Channel** res, int side, int n) {
    GLP = side ? GCB.clecbch : GCB.clecbih;
    if (int r = xtstsap(0, side, n, 0)) return r;
    Channel* k = getchcb(side, n);
    *res = k;
    (side ? k->chdw : k->chup).context = ctx;
    return 0;
}

void attach(void* ctx, Channel* k) {
    if ((k->chup.magic | MAGICUSED) != CHMAGIC) osiexit(FEMAGIC);
    const sapent* s = saptable[k->chsap];
    (s && GLP == s->saplow ? k->chdw : k->chup).context = ctx;
}

void osiconnect(void* ctx, Channel* k) {
    if ((k->chup.magic | MAGICUSED) != CHMAGIC) osiexit(FEMAGIC);
    (GLP->lecblid == 0 ? k->chdw : k->chup).context = ctx;
}

// ---------------------------------------------------------------------------
// Flow control

void ChanSusp(Channel* k, intcb* i, int flags) {
    halfch* h = GLP == k->chdw.lecb ? &k->chdw : &k->chup;
    if (i) {
        i->intnxt = h->first;
        h->first = i;
        if (!h->last) h->last = i;
    }
    if (h->control & QACTIVE) obadeq(asq(h));
    if (!(flags & 1)) {
        // A suspension for good overrides one that only lasted the shortage.
        h->control = uint8_t((h->control | QSUSP) & ~QSHORT);
        if (h->control & QSUSPQ) obsdeq(asq(h));
    } else {
        h->control |= QSUSP | QSHORT;
        if (h->first && !(h->control & QSUSPQ)) obsenq(asq(h));
    }
}

void ChanActive(Channel* k) {
    halfch* h = GLP == k->chdw.lecb ? &k->chdw : &k->chup;
    h->control = uint8_t(h->control & ~(QSUSP | QSHORT));
    if (h->first) toactive(h);
}

void SetQPrio(halfch* h) {
    if (h->control & QSUSPQ) {
        obsdeq(asq(h));
        h->control |= QPRIO;
        obsenq(asq(h));
    }
    if (h->control & QACTIVE) {
        obadeq(asq(h));
        h->control |= QPRIO;
        obaenq(asq(h));
    }
}

void ResCall(rescall* e, rcrtn routine, void* arg, void* ctx, int flags) {
    auto* q = reinterpret_cast<qelem*>(e);
    if (e->magic == RCMAGIC) {
        if (e->control & QACTIVE) obadeq(q);
        if (e->control & QSUSPQ) obsdeq(q);
    }
    e->magic = RCMAGIC;
    e->control = uint8_t(QKRES | ((flags & 1) ? QPRIO : 0));
    e->entity = GLP;
    e->routine = routine;
    e->arg = arg;
    e->context = ctx;
    if (osishort())
        obsenq(q);
    else
        obaenq(q);
}

void Susp2Act() {
    qelem* e = GCB.gdsintf;
    qelem* plast = GCB.gdsintlp;
    // Priority run first, in its order, behind the active priority run.
    bool inprio = plast != nullptr;
    while (e) {
        qelem* n = e->next;
        e->control = uint8_t((e->control & ~(QSUSP | QSHORT | QSUSPQ)) | QACTIVE);
        if (inprio) {
            putprio(actq(), e);
            if (e == plast) inprio = false;
        } else {
            puttail(actq(), e);
        }
        e = n;
    }
    GCB.gdsintf = GCB.gdsintl = GCB.gdsintlp = nullptr;
}

void BackToNormal() {
    if (GCBM.warning != WREFILLED) return;
    GCBM.warning = 0;
    Susp2Act();
}

// ---------------------------------------------------------------------------
// The run loop

void osidispatch(bool textstop) {
    while (GCB.gdfintf && (!textstop || operl == 0 || exitoper)) {
        qelem* e = GCB.gdfintf;
        uint8_t kind = e->control & QKIND;
        if (kind == QKRES) {
            auto* r = reinterpret_cast<rescall*>(e);
            if (r->magic != RCMAGIC) osiexit(FEMAGIC);
            obadeq(e);
            if (osishort()) {
                obsenq(e);
                continue;
            }
            GLP = r->entity;
            GDCP = GLP ? GLP->lecbcdp : nullptr;
            GCCP = r->context;
            GIP = nullptr;
            GCP = nullptr;
            r->routine(r->arg);
            continue;
        }
        if (kind == QKINT) {
            if (!osibare(e)) break;
            continue;
        }
        halfch* h = ash(e);
        Channel* k = chanof(h);
        intcb* i = h->first;
        if (!i) osiexit(FEMAGIC);
        GIP = i;
        GLP = h->lecb;
        GCCP = h->context;
        if (i->magic != INTMAGIC || k->chup.magic != CHMAGIC) osiexit(FEMAGIC);
        if (!isprio(i) && ((h->control & QSUSP) || (osishort() && !GLP->lecbtype))) {
            obadeq(e);
            if (!((h->control & QSUSP) && !(h->control & QSHORT))) obsenq(e);
            continue;
        }
        h->first = i->intnxt;
        i->intnxt = nullptr;
        if (!h->first) {
            h->last = nullptr;
            obadeq(e);
        }
        if (!(i->intevnt & EVDATA)) {
            if (i->intevnt & EVCONN) {
                k->chup.state = CHACTIVE;
            } else if (k->chup.state == CHERROR) {
                k->chup.state = CHCLOSING;
            } else {
                freechan(k);
            }
        }
        GCP = k;
        if (!osipexeci(k, i)) break;
    }
}

void osidspreset() {
    osisupfree();
    osisapidle = nullptr;
    GIP = nullptr;
    GBP = nullptr;
    GCP = nullptr;
    GCCP = nullptr;
    GLP = nullptr;
    GDCP = nullptr;
    GSAP = 0;
    HILIGIP = nullptr;
    tstchp = nullptr;
    GSGLP = nullptr;
    GSGIP = nullptr;
    GSGCP = nullptr;
    GSGCCP = nullptr;
    GSGDCP = nullptr;
    std::memset(histo, 0, sizeof histo);
    histp = histo;
    idx_histo = 0;
}
