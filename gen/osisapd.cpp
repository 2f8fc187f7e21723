// Mounted SAPs of the stack daemon: a user process registering on an
// address below a template gets its own SAP instances, taken from the SAP
// pool and linked into the map chains; they go back to the pool once their
// last mount and their last channel are gone.
#include "gen/osiker.h"
#include "gen/osikerp.h"
#include "gen/osirep.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int MAXSEL = 10;
constexpr int SELMAX = 32;

// The SAP pool: one record per index that was empty at the first mount.
sapent** freerecs = nullptr; // free records
int nfree = 0;
int nrecs = 0; // 0: the pool is not made yet
int16_t* reap = nullptr;
int nreap = 0;
uint8_t* onreap = nullptr; // by index: already on the reap list

sapent* sapat(int n) {
    if (!saptable || n < 0 || n > sapnb) return nullptr;
    return saptable[n];
}

int mounts(const sapent* s) {
    return s->sapmount & SMCOUNT;
}

bool mounted(const sapent* s) {
    return (s->sapmount & SMMOUNT) != 0;
}

bool unused(const sapent* s) {
    return mounted(s) && mounts(s) == 0 && s->sapchn == 0;
}

// Path reports while the high entity's first flag octet asks for them.
bool pathtrace() {
    lecb* h = GCB.clecbih;
    if (!h || !h->lecbcdp || !h->lecbcdp->dumflag || h->lecbcdp->dumflag[0] < 1) return false;
    return (h->lecbcdp->dumflag[1] & 0x81) != 0;
}

void textrep(int code, const char* text) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, code);
    osibcstr(ITEXT, text);
    osibflush(0);
}

void idle(sapent* s) {
    if (!mounted(s)) return;
    if (onreap[s->sapnum]) return;
    if (nreap >= nrecs) osiexit(FENOCB);
    onreap[s->sapnum] = 1;
    reap[nreap++] = int16_t(s->sapnum);
}

bool mkpool() {
    int n = 0;
    for (int i = 2; i <= sapnb; ++i)
        if (!saptable[i]) ++n;
    auto* recs = static_cast<sapent*>(osikalloc(sizeof(sapent) * size_t(n)));
    freerecs = static_cast<sapent**>(osikalloc(sizeof(sapent*) * size_t(n)));
    reap = static_cast<int16_t*>(osikalloc(sizeof(int16_t) * size_t(n)));
    onreap = static_cast<uint8_t*>(osikalloc(size_t(sapnb) + 1));
    if (!recs || !freerecs || !reap || !onreap) return false;
    int k = 0;
    for (int i = sapnb; i >= 2; --i) {
        if (saptable[i]) continue;
        sapent& r = recs[k];
        r.sapnum = uint16_t(i);
        r.sapabuf[0] = SELMAX;
        r.sapsuf = r.sapabuf + 1;
        freerecs[k++] = &r;
    }
    nfree = nrecs = n;
    osisapidle = idle;
    return true;
}

void giveback(sapent* r) {
    freerecs[nfree++] = r;
}

// Does selector sel (counted) name SAP s?
bool selmatch(const uint8_t* cand, const uint8_t* sel) {
    static const uint8_t empty[1] = {0};
    const uint8_t* c = cand ? cand : empty;
    return c[0] == sel[0] && std::memcmp(c + 1, sel + 1, sel[0]) == 0;
}

int buildtest(sapent* s, const uint8_t* cand, const uint8_t* addr, void*, int) {
    if (s->sapnat & (SAPNOSEL | SAPPREFIX)) return 0;
    if (s->sapmount & SMTEMPL) return 0;
    return selmatch(cand, addr);
}

// Unlinks s from the map chain of the SAP below it.
void unlink(sapent* s) {
    sapent* b = sapat(s->sapmap);
    if (!b) return;
    int me = s->sapnum;
    if (b->sapbuild == me) {
        b->sapbuild = s->sapnext;
    } else {
        for (int i = b->sapbuild; i >= 0;) {
            sapent* q = sapat(i);
            if (!q) break;
            if (q->sapnext == me) {
                q->sapnext = s->sapnext;
                break;
            }
            i = q->sapnext;
        }
    }
    s->sapnext = -1;
}

// Links instance s into the map chain of b: at the head, or for a
// prefix-match instance before the first prefix-match SAP with a shorter
// selector, else at the end.
void link(sapent* s, sapent* b) {
    int me = s->sapnum;
    if (!(s->sapnat & SAPPREFIX) || b->sapbuild < 0) {
        s->sapnext = b->sapbuild;
        b->sapbuild = int16_t(me);
        return;
    }
    int prev = -1;
    for (int i = b->sapbuild; i >= 0;) {
        sapent* q = sapat(i);
        if (!q) break;
        if (!(q->sapmount & SMTEMPL) && (q->sapnat & SAPPREFIX) && q->sapsuf &&
            q->sapsuf[0] < s->sapsuf[0]) {
            s->sapnext = int16_t(i);
            if (prev < 0)
                b->sapbuild = int16_t(me);
            else
                saptable[prev]->sapnext = int16_t(me);
            return;
        }
        prev = i;
        i = q->sapnext;
    }
    s->sapnext = -1;
    saptable[prev]->sapnext = int16_t(me);
}

// Length of the leading selectors of rest (n octets) that candidate c (its
// octets, cl of them) covers, in selectors; -1 when it does not cover whole
// selectors from the start.
int covers(const uint8_t* rest, int n, const uint8_t* c, int cl) {
    if (cl > n || std::memcmp(rest, c, size_t(cl)) != 0) return -1;
    int k = 0, p = 0;
    while (p < cl) {
        p += 1 + rest[p];
        ++k;
    }
    return p == cl ? k : -1;
}

struct level {
    int tmpl;
    uint8_t sel[1 + SELMAX];
    int found; // existing SAP of this level, or -1
};

} // namespace

void sapdreset() {
    freerecs = nullptr;
    nfree = nrecs = 0;
    reap = nullptr;
    nreap = 0;
    onreap = nullptr;
    osisapidle = nullptr;
}

int SapBuild(int below, const uint8_t* sel) {
    return osixbuild(below, sel, buildtest, nullptr);
}

int SapClone(int count, int* idx) {
    if (!nrecs && !mkpool()) return -9;
    int got = 0;
    while (got < count && nfree > 0) {
        sapent* r = freerecs[--nfree];
        // An index configured since the pool was made is not the pool's.
        if (saptable[r->sapnum]) continue;
        idx[got++] = r->sapnum;
        saptable[r->sapnum] = r;
    }
    if (got == count) return 0;
    while (got > 0) {
        int i = idx[--got];
        giveback(saptable[i]);
        saptable[i] = nullptr;
    }
    return -9;
}

void SapPurge(sapent* s) {
    itfrtn tag = reinterpret_cast<itfrtn>(s);
    for (qelem* e = GCB.gdfintf; e;) {
        qelem* n = e->next;
        if ((e->control & QKIND) == QKINT) {
            auto* i = reinterpret_cast<intcb*>(e);
            if (i->intsap == tag) {
                osiqdeq(e);
                relinter(i);
            }
        }
        e = n;
    }
}

void SapFree(sapent* s) {
    // Only mounted instances are the pool's; configured SAPs stay.
    if (!s || !mounted(s)) return;
    bool tr = pathtrace();
    char text[8 + 12 * MAXSEL] = "SapFree:";
    size_t tl = std::strlen(text);
    while (s) {
        sapent* below = sapat(s->sapmap);
        unlink(s);
        SapPurge(s);
        int n = s->sapnum;
        if (onreap) onreap[n] = 0;
        saptable[n] = nullptr;
        s->sapmount = 0;
        giveback(s);
        if (tl + 12 < sizeof text)
            tl += size_t(std::snprintf(text + tl, sizeof text - tl, " %d", n));
        s = below && unused(below) ? below : nullptr;
    }
    if (tr) textrep(KRLINE, text);
}

void SapDestroy(sapent* s) {
    sapent* t = s;
    for (int hops = 0; t->sapbuild >= 0 && hops <= MAXSEL; ++hops) {
        sapent* up = sapat(t->sapbuild);
        if (!up) break;
        t = up;
    }
    if (unused(t)) SapFree(t);
}

void SapReap() {
    for (int k = 0; k < nreap; ++k) {
        int n = reap[k];
        onreap[n] = 0;
        sapent* s = sapat(n);
        if (s && s->sapchn == 0) SapDestroy(s);
    }
    nreap = 0;
}

int SapLMount(int templ, int mode, int len, const uint8_t* addr) {
    if (!LPDUP) return -11;
    sapent* t = sapat(templ);
    if (!t || !(t->sapmount & SMTEMPL)) return -2;
    if (!addr || len <= 0) return -1;

    const uint8_t* sel[MAXSEL];
    int nsel = 0;
    for (int p = 0; p < len;) {
        if (nsel == MAXSEL || p + 1 + addr[p] > len) return -10;
        sel[nsel++] = addr + p;
        p += 1 + addr[p];
    }

    // Down the template chain, one selector per level.
    level lv[MAXSEL + 1];
    int nl = 0;
    int si = 0;
    int cur = templ;
    sapent* base = nullptr;
    for (;;) {
        sapent* s = sapat(cur);
        if (!s) return -2;
        if (!(s->sapmount & SMTEMPL)) {
            base = s;
            break;
        }
        if (nl == MAXSEL + 1) return -2;
        level& l = lv[nl++];
        l.tmpl = cur;
        l.found = -1;
        l.sel[0] = 0;
        if (s->sapnat & SAPNOSEL) {
            // takes no selector
        } else if (s->sapnat & SAPCOMP) {
            int n = 0;
            for (int k = si; k < nsel; ++k)
                n += 1 + sel[k][0];
            if (n > SELMAX) return -10;
            for (int k = si; k < nsel; ++k) {
                std::memcpy(l.sel + 1 + l.sel[0], sel[k], size_t(sel[k][0]) + 1);
                l.sel[0] = uint8_t(l.sel[0] + 1 + sel[k][0]);
            }
            si = nsel;
        } else if (si < nsel) {
            if (sel[si][0] > SELMAX) return -10;
            std::memcpy(l.sel, sel[si], size_t(sel[si][0]) + 1);
            ++si;
        }
        if (s->sapmap == -1) return -2;
        cur = s->sapmap;
    }
    if (base->sapmount != 0 || (base->sapnat & (SAPNOSEL | SAPPREFIX))) return -4;
    if (si < nsel) {
        const uint8_t* rest = sel[si];
        int n = int(addr + len - rest);
        const uint8_t* full = osiaddress(cur);
        int k = covers(rest, n, full + 1, full[0]);
        for (sapals* a = base->sapalias; k < 0 && a; a = a->next)
            if (a->addr) k = covers(rest, n, a->addr + 1, a->addr[0]);
        if (k < 0) return -12;
        si += k;
        if (si < nsel) return -4;
    }
    if (!t->saphigh || t->saphigh->lecblid != 80) return -3;

    // From the lowest level up: the instances that exist already.
    int below = cur;
    int fresh = -1; // the lowest level that needs a new instance
    for (int j = nl - 1; j >= 0; --j) {
        level& l = lv[j];
        sapent* tl = saptable[l.tmpl];
        int f = SapBuild(below, l.sel);
        if (f < 0) {
            fresh = j;
            break;
        }
        sapent* s = saptable[f];
        if (s->saphigh != tl->saphigh) return -5;
        // The top instance too: its 8-bit count must not wrap to 0 and let
        // the instance be freed while in use.
        if (mounted(s) && mounts(s) == SMCOUNT) return -9;
        if (j == 0) {
            if (s->saphiam != tl->saphiam) return -6;
            if (!mounted(s)) return -7;
            int smode = (s->sapmount & SMSHARE) >> SMSHIFT;
            if (mounts(s) && mode + smode > 1) return -8;
        }
        l.found = f;
        below = f;
    }

    int idx[MAXSEL + 1];
    if (fresh >= 0 && SapClone(fresh + 1, idx) < 0) return -9;

    // Build the path from the lowest level up.
    below = cur;
    for (int j = nl - 1; j >= 0; --j) {
        level& l = lv[j];
        if (l.found >= 0) {
            sapent* s = saptable[l.found];
            if (mounted(s)) ++s->sapmount;
            below = l.found;
            continue;
        }
        int n = idx[j];
        sapent* s = saptable[n];
        const sapent* tl = saptable[l.tmpl];
        std::memcpy(static_cast<void*>(s), tl, offsetof(sapent, sapmount) + sizeof s->sapmount);
        std::memcpy(s->sapfeat, tl->sapfeat, sizeof s->sapfeat); // served as its template
        s->sapabuf[0] = SELMAX;
        std::memcpy(s->sapabuf + 1, l.sel, size_t(l.sel[0]) + 1);
        s->sapsuf = s->sapabuf + 1;
        s->sapnum = uint16_t(n);
        s->sapmount = SMMOUNT | 1;
        s->sapmap = int16_t(below);
        s->sapbuild = -1;
        s->sapnext = -1;
        s->sapchn = 0;
        s->sappkt[0] = s->sappkt[1] = {};
        link(s, saptable[below]);
        below = n;
    }
    sapent* top = saptable[below];
    int smode = (top->sapmount & SMSHARE) >> SMSHIFT;
    if (mode > smode)
        top->sapmount = uint16_t((top->sapmount & ~SMSHARE) | ((mode << SMSHIFT) & SMSHARE));

    if (pathtrace()) {
        char text[16 + 12 * (MAXSEL + 1)] = "Cloned path:";
        size_t tl = std::strlen(text);
        for (int j = nl - 1; j >= 0; --j) {
            int n = lv[j].found >= 0 ? lv[j].found : idx[j];
            tl += size_t(std::snprintf(text + tl, sizeof text - tl, " %s%d", "", n));
        }
        textrep(KRLINE, text);
    }
    return below;
}

int SapUmount(int n, int clearmode) {
    if (!LPDUP) return -1;
    sapent* s = sapat(n);
    if (!s || (s->sapmount & SMTEMPL) || !s->saphigh || s->saphigh->lecblid != 80) return -2;
    if (pathtrace()) {
        osibhdr(BMRKERNEL, BMRKERNEL, 0, KRUMOUNT);
        osibint(ISAP, n);
        osibflush(0);
    }
    if (mounts(s)) {
        for (sapent* p = s; p && mounts(p); p = sapat(p->sapmap))
            --p->sapmount;
    }
    if (clearmode) s->sapmount = uint16_t(s->sapmount & ~SMSHARE);
    if (unused(s)) SapFree(s);
    return 0;
}
