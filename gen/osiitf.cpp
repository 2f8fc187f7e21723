/*
 * Turns an interaction block into binary kernel reports or printable text. A service's routine,
 * found in tabitf through the SAP table or a service number, calls back itf_display with a
 * descriptor, and itf_mode decides whether that descriptor is reported, written as text, copied as
 * a name or just remembered. The routines take their input from the globals GIP and GSAP, so the
 * entry points swap these in through with() and put them back. In a delivery trace the description
 * must run before the buffer dump, because it leaves the marks of the secret buffers that the dump
 * obeys.
 */
#include "gen/osiitf.h"

#include "gen/osibuf.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int itf_mode = ITFREP;
char itf_name[64];
const itfprim* itf_looked;
bool itf_skip;

namespace {

constexpr int TRCCLASS = 192;
constexpr int PIECE = 28;    // octets of one piece of a user-data dump
constexpr int VALPIECE = 16; // octets of one piece of a parameter value
constexpr int RAWPIECE = 32; // octets of one raw parameter item

// The secret buffers of the block being described, by chain and position;
// with more spans than fit, every buffer is hidden.
struct span {
    int chain, first, count;
};
constexpr int MAXHIDE = 4;
span hidden[MAXHIDE];
int nhidden;
bool hideall;

// Positions count from 0 at the chain's head. Subtracting first, once pos is known to reach it,
// keeps a very large count from overflowing a sum first + count.
bool ishidden(int chain, int pos) {
    if (hideall) return true;
    for (int k = 0; k < nhidden; ++k)
        if (hidden[k].chain == chain && pos >= hidden[k].first &&
            pos - hidden[k].first < hidden[k].count)
            return true;
    return false;
}

// Mode 2's line buffer: words are gathered until the next one does not fit.
char line[ITFLINE + 1];
int linelen;

void lineflush() {
    if (linelen == 0) return;
    line[linelen] = '\0';
    o_print(line);
    linelen = 0;
}

// Keeps a word whole on one line. The cut to ITFLINE guarantees that it fits after a flush: with
// 60 characters held, a word of 10 flushes first and then starts the new line.
void word(const char* w) {
    int n = std::min(int(std::strlen(w)), ITFLINE);
    if (linelen + n > ITFLINE) lineflush();
    std::memcpy(line + linelen, w, size_t(n));
    linelen += n;
}

void text(const char* t) {
    if (itf_mode == ITFREP) {
        osibcstr(ITEXT, t);
        return;
    }
    char w[ITFLINE + 2];
    std::snprintf(w, sizeof w, "%s ", t);
    word(w);
}

void pname(const char* n) {
    if (itf_mode == ITFREP) {
        osibcstr(IPNAME, n);
        return;
    }
    char w[ITFLINE + 2];
    std::snprintf(w, sizeof w, "%s=", n);
    word(w);
}

void value(int code, const uint8_t* p, int n) {
    if (itf_mode == ITFREP) {
        osibbstr(code, p, n);
        return;
    }
    // Two digits for each of 16 octets, a blank and the terminator: 34 characters. Text mode
    // ignores code and drops octets past VALPIECE, so longer values must come through pieces().
    char w[2 * VALPIECE + 2];
    int l = 0;
    for (int k = 0; k < n && k < VALPIECE; ++k)
        l += std::snprintf(w + l, sizeof w - size_t(l), "%02X", p[k]);
    w[l++] = ' ';
    w[l] = '\0';
    word(w);
}

// An octet string in pieces of 16.
void pieces(const uint8_t* p, int n) {
    for (int at = 0; at < n; at += VALPIECE)
        value(IPVAL, p + at, std::min(VALPIECE, n - at));
}

// Octets a parameter occupies in the area. Octet strings and groups carry it in the high octet:
// oct(20) is 20 << 8 | 3, which gives 20 back.
int psize(int type) {
    int low = type & 0xff;
    if (low == 0) return 4;
    if (low == 1) return int(sizeof(long));
    if (low == 2) return 2;
    return (type >> 8) & 0xff;
}

// A group of counted strings; a count past the group's end ends it.
void group(const uint8_t* p, int total, int strings) {
    int at = 0;
    for (int s = 0; s < strings && at < total; ++s) {
        if (s > 0) pname("..");
        // The count octet is shown along with its string. With total 6 and octets 02 41 42 05 ..,
        // the first string takes 3 octets; the next count, 5, needs 6 where 3 remain, so "05Inv
        // Len" ends the group.
        int c = p[at];
        if (c + 1 > total - at) {
            char t[16];
            std::snprintf(t, sizeof t, "%02XInv Len", c);
            text(t);
            return;
        }
        pieces(p + at, c + 1);
        at += c + 1;
    }
}

void parms(const itfparm* list, const intcb* i) {
    int off = 0;
    int prev = -1;
    for (const itfparm* p = list; p; p = p->next) {
        // The offset advances over unnamed parameters too, which is why the test for a name comes
        // only after it; skipping them earlier would shift whatever follows.
        if (prev >= 0) off = comp_off(off, prev, p->type);
        prev = p->type;
        int n = psize(p->type);
        // A descriptor longer than the parameter area shows what is there.
        if (off + n > INTPARMLG) return;
        if (!p->name) continue;
        const uint8_t* v = i->intparm + off;
        pname(p->name);
        int low = p->type & 0xff;
        if (low <= 1)
            value(IPVAL, v, 4);
        else if (low == 2)
            value(IPVAL, v, 2);
        else if (low == 3)
            pieces(v, n);
        else
            group(v, n, low - 3);
    }
}

void buflines(const itfprim* d, const intcb* i) {
    const char* names[2] = {d->buf1, d->buf2};
    bcb* chains[2] = {i->intbf1p, i->intbf2p};
    for (int c = 0; c < 2; ++c) {
        if (!names[c]) continue;
        char t[ITFLINE + 1];
        std::snprintf(t, sizeof t, " Buffer%d is %s", c + 1, names[c]);
        text(t);
        if (!chains[c]) continue;
        for (int which = 0; which < 2; ++which) {
            // The bit is 1 << (2 * c + which), matching the IPPRI constants: the second chain's
            // bufpri1 has c = 1 and which = 0, so 0x04, IPPRI1B2.
            if (!(d->flags & (1 << (2 * c + which)))) continue;
            pname(which ? "pri2" : "pri1");
            for (const bcb* b = chains[c]; b; b = b->bufnxt) {
                int32_t v = which ? b->bufpri2 : b->bufpri1;
                uint8_t o[4];
                std::memcpy(o, &v, 4);
                value(IBPRI, o, 4);
            }
        }
    }
}

// The user data of one buffer, up to tracel * 128 octets, in pieces of 28.
void dumpbuf(const bcb* b, int chain, int pos) {
    static const uint8_t stars[PIECE] = {'*', '*', '*', '*', '*', '*', '*', '*', '*', '*',
                                         '*', '*', '*', '*', '*', '*', '*', '*', '*', '*',
                                         '*', '*', '*', '*', '*', '*', '*', '*'};
    bool secret = ishidden(chain, pos);
    // The limit covers the whole buffer, not each fragment. With tracel 1 it is 128, so fragments
    // of 100 and 50 octets show 100 (pieces of 28, 28, 28 and 16) and then 28.
    int limit = GCB.tracel * 128;
    osibhdr(BMRKERNEL, BMRKERNEL, TRCCLASS, KRDUMP);
    bool first = true;
    int done = 0, index = 0;
    for (const fcb* f = b->buffirst; f && done < limit; f = f->bufdnxt, ++index) {
        const uint8_t* p = f->bufddptr + f->bufdoff;
        int n = std::min(f->bufdulg, limit - done);
        for (int at = 0; at < n; at += PIECE) {
            if (!first) osibxhdr();
            first = false;
            // Chain and fragment share one number: the first fragment of chain 1 is 10, the third
            // of chain 2 is 22. The marks after it tell that another buffer follows (S) and that
            // the dump is cut short (T).
            osibint(IFRAG, 10 * chain + index);
            osibchar(IMARK, b->bufnxt ? 'S' : '_');
            osibchar(IMARK, b->bufulg > limit ? 'T' : '_');
            osibint(IBUFL, b->bufulg);
            osibbstr(IDATA, secret ? stars : p + at, std::min(PIECE, n - at));
        }
        done += n;
    }
    osibflush(0);
}

int sapserv(int n) {
    // sapnb is itself a valid index, hence <=. An empty entry gives -1, which describe() takes as
    // having no routine.
    const sapent* s = saptable && n >= 0 && n <= sapnb ? saptable[n] : nullptr;
    return s ? s->sapserv : -1;
}

// The description of GIP by its service; raw parameters without a routine.
void describe(int n) {
    int serv = sapserv(n);
    itfrtn r = serv >= 0 && serv < NTABITF ? tabitf[serv] : nullptr;
    if (r) {
        // itf_display goes by the global, not by the routine's argument, so both must say ITFREP.
        // The callers run inside with(), which restores the old mode.
        itf_mode = ITFREP;
        r(ITFREP);
        return;
    }
    osibhdr(BMRKERNEL, BMRKERNEL, TRCCLASS, KRPRIM);
    for (int at = 0; at < GIP->intlength; at += RAWPIECE)
        osibbstr(IRAW, GIP->intparm + at, std::min(RAWPIECE, GIP->intlength - at));
    osibflush(0);
}

int ctxnum(const void* x) {
    return x ? static_cast<const conteXt*>(x)->dumnum : 0;
}

void delivery(intcb* i, void* x, int n, Channel* k) {
    uint8_t f1 = itf_flag(1), f2 = itf_flag(2);
    if (!(f1 & IF1NOHDR)) {
        osibhdr(BMRKERNEL, BMRKERNEL, TRCCLASS, KRDELIV);
        osibint(IPRIM, i->intevnt);
        osibint(ICHN, k ? k->chup.num : 0);
        osibint(ICTX, ctxnum(x));
        if (!(f2 & IF2SHORT)) {
            osibint(IENTID, GLP ? GLP->lecblid : 0);
            osibcstr(ITEXT, "Version=530092-11");
            osibcstr(ITEXT, "");
        }
        osibflush(0);
    }
    // Clears marks left by an earlier block or by a probe. This has to precede describe(), whose
    // routine may call itf_hide, and nothing may clear them again until the dumps below are done.
    nhidden = 0;
    hideall = false;
    describe(n);
    if ((f2 & IF2NODATA) || GCB.tracel == 0) return;
    bcb* chains[2] = {i->intbf1p, i->intbf2p};
    for (int c = 0; c < 2; ++c) {
        int pos = 0;
        // Without tracesb only the head of each chain is dumped. pos starts at 0 and chains are
        // numbered from 1, as itf_hide expects.
        for (const bcb* b = chains[c]; b; b = GCB.tracesb ? b->bufnxt : nullptr)
            dumpbuf(b, c + 1, pos++);
    }
}

void boundary(intcb* i, void* x, int n, Channel* k) {
    uint8_t f1 = itf_flag(1);
    if (!(f1 & IF1BOUND) || !GLP) return;
    bool up = (i->intevnt & EVUP) != 0;
    int id = GLP->lecblid;
    // Going up, the line is for entities above 77; going down, for those above 60. An upgoing
    // delivery to entity 62 therefore does not cross and is traced only under IF1ALL, then with
    // its description.
    bool crosses = (up && id > 77) || ((i->intevnt & EVDOWN) && id > 60);
    if (!crosses && !(f1 & IF1ALL)) return;
    char t[160];
    std::snprintf(t, sizeof t, ">>>>>>>>>> %s %s Sap=%d Channel=%d Context=%d Version=%s",
                  halvard_GetEntName(id, up), up ? "Upgoing" : "Downgoing", n, k ? k->chup.num : 0,
                  ctxnum(x), ITFVERSION);
    osibhdr(BMRKERNEL, BMRKERNEL, TRCCLASS, KRLINE);
    osibcstr(ITEXT, t);
    osibflush(0);
    if (!crosses) describe(n);
}

// Runs fn with GIP and GSAP replaced.
template <typename F> void with(intcb* i, int n, F fn) {
    intcb* si = GIP;
    int ss = GSAP;
    // The mode is saved as well because fn may change it; a leftover ITFNAME would make the next
    // itf_display copy a name instead of reporting.
    int sm = itf_mode;
    GIP = i;
    GSAP = n;
    fn();
    GIP = si;
    GSAP = ss;
    itf_mode = sm;
}

// Runs the description routine of serv in mode m on a zeroed block
// carrying code; false when the service has none.
bool probe(int serv, uint16_t code, int m) {
    itfrtn r = serv >= 0 && serv < NTABITF ? tabitf[serv] : nullptr;
    if (!r) return false;
    // Null buffers and zero parameters let the routine run without a real interaction; only the
    // code selects the descriptor. True means that the routine ran, not that it called
    // itf_display.
    intcb blk{};
    blk.intevnt = code;
    with(&blk, GSAP, [&] {
        itf_mode = m;
        r(m);
    });
    return true;
}

} // namespace

void itf_display(const itfprim* d) {
    if (!d) return;
    switch (itf_mode) {
    // The lookup and name modes return before GIP or the flag octets are read, so the high
    // entity's trace settings cannot affect them.
    case ITFLOOK:
        itf_looked = d;
        return;
    case ITFNAME:
        std::snprintf(itf_name, sizeof itf_name, "%s", d->name ? d->name : "");
        return;
    default:
        break;
    }
    const intcb* i = GIP;
    uint8_t f1 = itf_flag(1);
    if (itf_mode == ITFREP) osibhdr(BMRKERNEL, BMRKERNEL, TRCCLASS, KRPRIM);
    if (!(f1 & IF1NOHDR) && d->name) text(d->name);
    if (!(f1 & IF1NOPARM) && i) {
        buflines(d, i);
        parms(d->parms, i);
    }
    if (itf_mode == ITFREP)
        osibflush(0);
    else
        lineflush();
}

void itf_hide(int chain, int first, int count) {
    if (count <= 0) return;
    // A full table hides everything until the next delivery clears it: losing readable data is
    // preferred to showing a secret that found no room.
    if (nhidden == MAXHIDE) {
        hideall = true;
        return;
    }
    hidden[nhidden++] = {chain, first, count};
}

const char* osievtname(uint16_t code, int serv) {
    // Cleared first so that a routine that displays nothing yields "" and not the previous name.
    // The result lies in a shared buffer that the next call overwrites.
    itf_name[0] = '\0';
    if (!probe(serv, code, ITFNAME)) std::snprintf(itf_name, sizeof itf_name, "0x%x", code);
    return itf_name;
}

const itfprim* Getsrvtb(int serv, uint16_t code) {
    // Reset so that a code for which the routine displays nothing gives null, not the descriptor
    // of an earlier lookup.
    itf_looked = nullptr;
    return probe(serv, code, ITFLOOK) ? itf_looked : nullptr;
}

void DspDbg(intcb* i, void* ctx, int sap, Channel* k) {
    with(i, sap, [&] { delivery(i, ctx, sap, k); });
}

void halvard_DspDbg(intcb* i, void* ctx, int sap, Channel* k) {
    with(i, sap, [&] { boundary(i, ctx, sap, k); });
}

const char* halvard_GetEntName(int id, int up) {
    // One octet longer than lecbextn, which need not be terminated when full. The buffer is
    // static, so a second call replaces the first name.
    static char name[sizeof(lecb::lecbextn) + 1];
    const lecb* prev = nullptr;
    for (const lecb* e = GCB.clecbch; e; prev = e, e = e->lecbnxt) {
        if (e->lecblid != id) continue;
        // With up the name is that of the entity just before id in the chain: for 0, 62, 80 and id
        // 80 it is 62's. The first entity has none before it and gives "".
        const lecb* n = up ? prev : e;
        if (!n) break;
        std::memcpy(name, n->lecbextn, sizeof n->lecbextn);
        name[sizeof n->lecbextn] = '\0';
        return name;
    }
    return "";
}

void itf_chanrep(const intcb* i, const Channel* k) {
    if (itf_skip) return;
    osibhdr(BMRKERNEL, BMRKERNEL, TRCCLASS, KRCHAN);
    osibint(IPRIM, i->intevnt);
    // The number is read from the upper half, the only half that carries it.
    osibint(ICHN, k->chup.num);
    osibint(ISAP, k->chsap);
    osibflush(0);
}
