#include "pkt/pktreg.h"

#include "pkt/pkthold.h"

#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "pkt/pktam.h"
#include "pkt/pktadms.h"
#include "pkt/pktrte.h"
#include "pkt/pktwatch.h"
#include "plat/platclock.h"
#include "shm/shmpool.h"

#include <cstring>
#include <list>
#include <map>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

int HalvardSapCount;
pktreg* pkt_curreg;

namespace {

constexpr double SNAPBURST = 64;
constexpr double SNAPRATE = 32;

constexpr uint16_t PSTDOWN[37] = {
    0x2100 | ITP1 | ITP2,
    0x2201 | ITP1 | ITP2,
    0x2202 | ITP2,
    0x2403 | ITP1 | ITP2,
    0x2804 | ITP1 | ITP2,
    0x2205 | ITP1 | ITP2,
    0x2806 | ITP1 | ITP2,
    0x2207 | ITP1,
    0x2208 | ITP1,
    0x2209 | ITP1,
    0x220A | ITP2,
    0x220B | ITP1 | ITP2,
    0x220C | ITP1 | ITP2,
    0x220D | ITP2,
    0x220E | ITP1 | ITP2,
    0x220F | ITP1 | ITP2,
    0x2210 | ITP2,
    0x2211 | ITP1 | ITP2,
    0x2212 | ITP2,
    0x2213 | ITP1 | ITP2,
    0x2214 | ITP1,
    0x2215 | ITP1,
    0x2216 | ITP1,
    0x2217 | ITP1,
    0x2218,
    0x2219,
    0x221A | ITP2,
    0x221B,
    0x221C | ITP1 | ITP2,
    0x221D | ITP1 | ITP2,
    0x221E | ITP1 | ITP2,
    0x221F,
    0x2220,
    0x2221 | ITP1 | ITP2,
    0x2222 | ITP1 | ITP2,
    0x2223 | ITP1 | ITP2,
    0x2224,
};

const itftbl itpst = {"Pst", 0x2403, 0, 0x1407, 1, 0xFE, 37, PSTDOWN, 0, nullptr, nullptr};
const itftbl ittrs = {"Trs", 0x2403, 0, 0x1403, 1, 0xFC, 0, nullptr, 0, nullptr, nullptr};

sapreg& side1(sapent* s) {
    return s->sappkt[1];
}

void unlinkreg(pktreg* g) {
    sapent* s = pkt_sapat(g->sap);
    if (!s) return;
    sapreg& l = side1(s);
    if (g->prev)
        g->prev->next = g->next;
    else if (l.regfirst == g)
        l.regfirst = g->next;
    if (g->next)
        g->next->prev = g->prev;
    else if (l.reglast == g)
        l.reglast = g->prev;
    g->next = g->prev = nullptr;
}

void appendreg(sapent* s, pktreg* g) {
    sapreg& l = side1(s);
    g->prev = static_cast<pktreg*>(l.reglast);
    g->next = nullptr;
    if (g->prev)
        g->prev->next = g;
    else
        l.regfirst = g;
    l.reglast = g;
}

// The partners' mailboxes that registrations write to: one descriptor per
// mailbox, shared by all its registrations and held as long as one of them
// (or a request being handled) uses it. A mailbox whose reader went away
// is retired: its registrations keep it until the watch ends them, and a
// new reader of the same name gets a descriptor of its own.
struct pktpart {
    mbxname name;
    mbxhdl hdl;
    int refs;
    bool retired;
    uid_t uid; // the partner user: the owner of its FIFO
};
std::list<pktpart> parts;

// Contexts (registrations and connection contexts) of each partner user:
// one user has many FIFO names, so its bounds are counted by the owner of
// the FIFO, not by the mailbox.
std::map<uid_t, int> userctx;

uid_t fifouid(int fd) {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 ? st.st_uid : uid_t(-1);
}

// The most contexts one partner user may hold: a quarter of the high
// entity's, so that others always find some.
int userctxmax() {
    int n = GCB.clecbih ? GCB.clecbih->lecbmaxn / 4 : 0;
    return n < 16 ? 16 : n;
}

// Root and the daemon's own user (the service daemons) are bounded per
// mailbox, as they may serve every other user; members, per user.
bool trusteduid(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

// Registrations that count against the bound of p's partner: its user's
// (all its mailboxes'), requests being handled included.
int userregs(const pktpart& p) {
    if (trusteduid(p.uid)) return p.refs;
    int n = 0;
    for (const pktpart& q : parts)
        if (q.uid == p.uid) n += q.refs;
    return n;
}

bool samename(const mbxname& a, const mbxname& b) {
    return a.name[0] == b.name[0] && std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

// The partner's mailbox, held once more; none when it has no reader.
pktpart* parthold(mbxname* to, const mbxhdl& from) {
    for (pktpart& p : parts) {
        if (p.retired || !samename(p.name, *to)) continue;
        if (lockf(p.hdl.fd, F_TEST, 0) == 0) {
            p.retired = true;
            break;
        }
        p.hdl.pid = int32_t(getlockpid(p.hdl.fd));
        ++p.refs;
        return &p;
    }
    mbxhdl h = from;
    if (ptmbow(to, &h) != 0) return nullptr;
    parts.push_back(pktpart{*to, h, 1, false, fifouid(h.fd)});
    return &parts.back();
}

void partrel(int fd) {
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (it->hdl.fd != fd) continue;
        if (--it->refs > 0) return;
        ptmbcl(&it->name, &it->hdl);
        parts.erase(it);
        return;
    }
}

// Refuses the request with 0xFF03 and lets its hold of the mailbox go.
void refuse(const rcvmsg* r, pktpart* p) {
    uint32_t zero[2] = {0, 0};
    ptmbuw(r->sam, osilog.name, &p->hdl, &p->name, r->id2, 0, EVREGNO, sizeof zero, zero, nullptr,
           nullptr);
    partrel(p->hdl.fd);
}

bool sapuser(const sapent* s, int serv) {
    return s && s->saphiam == 1 && s->saphigh == GCB.clecbih && s->sapserv == serv;
}

void nochoice() {
    if (!(pkt_trcbyte() & 0x81)) return;
    osibhdr(99, 99, 0, 99);
    osibcstr(ITEXT, "    NO MORE CHOICES (sap test failed)");
    osibflush(0);
}

} // namespace

// Service 29, ACSE and ROSE, offers what service 28 does: its ROSE codes
// are among the presentation codes a user may send.
const itftbl* const it_hi[NSERVICE] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &itses,  nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &itpst,  &itpst};
const itftbl* const it_li[NSERVICE] = {nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &ittrs};

void pkt_snap(int reason, const rcvmsg* r) {
    // Any partner can make rejections at will: they are reported at a
    // bounded pace, or a flood of them would fill every operator's mailbox.
    static double tokens;
    static uint64_t last;
    uint64_t now = plat::mono_ns();
    tokens = last ? tokens + double(now - last) * 1e-9 * SNAPRATE : SNAPBURST;
    if (tokens > SNAPBURST) tokens = SNAPBURST;
    last = now;
    if (tokens < 1) return;
    tokens -= 1;
    osibhdr(GLP ? GLP->lecbname : 80, GAM, 2, 15);
    osibint(33040, reason);
    if (r) {
        osibint(33041, r->sam);
        int l = r->from.name[0] > MBXNAMEMAX ? MBXNAMEMAX : r->from.name[0];
        osibastr(33282, reinterpret_cast<const char*>(r->from.name + 1), l);
        osibint(34066, int32_t(r->id1));
        osibint(34067, int32_t(r->id2));
        if (r->icb) osibint(IPRIM, r->icb->intevnt);
    }
    osibflush(0);
}

namespace {

// The guess gate of each context block. The high half of an identifier is
// random, the low half the block's number: a local process that does not
// know a link's identifier can only guess it at that block. Wrong guesses
// at a block take its tokens (IDMISSMAX, given back at IDRATE a second);
// while it has none, nothing that names the block is taken, right or
// wrong, so guessing stays blind. The link is never ended for it: the
// guesser cannot end another partner's registration, and guesses at one
// block cost the partners of the others nothing.
constexpr int IDMISSMAX = 64;
constexpr int IDRATE = 4;
struct idgate {
    uint16_t tokens; // IDMISSMAX when the block got its identifier
    bool told;       // the spell has been reported
    uint32_t last;   // tenths of a second (monotonic) of the last refill
};
idgate gates[65536];

// Reason of the report that a block's identifier is being guessed.
constexpr int RSGUESS = 21;

idgate& gateof(int n) {
    idgate& t = gates[n & 0xffff];
    auto now = uint32_t(plat::mono_ns() / 100000000ull);
    uint32_t add = (now - t.last) * IDRATE / 10;
    if (add) {
        t.tokens = uint16_t(t.tokens + add > uint32_t(IDMISSMAX) ? IDMISSMAX : t.tokens + add);
        t.last = now;
        if (t.tokens == IDMISSMAX) t.told = false;
    }
    return t;
}

void guessed(const pktreg* g) {
    osibhdr(GCB.clecbih ? GCB.clecbih->lecbname : 80, GAM, 2, 15);
    osibint(33040, RSGUESS);
    osibint(34066, int32_t(g->id));
    osibint(33024, int32_t(pkt_idmiss));
    osibflush(0);
}

} // namespace

uint64_t pkt_idmiss;

uint32_t pkt_regunic(int n) {
    // The high half says which use of the block an identifier names. A
    // counter alone would let any local process guess the identifiers of
    // another process's links; random high bits make that a blind guess.
    static uint16_t last[65536];
    uint32_t base = pkt_getunic(n);
    auto slot = uint16_t(n & 0xffff);
    uint16_t hi = 0;
    for (int tries = 0; tries < 8 && (hi == 0 || hi == last[slot]); ++tries) {
        uint16_t rnd = 0;
        if (getrandom(&rnd, sizeof rnd, GRND_NONBLOCK) != ssize_t(sizeof rnd)) rnd = 0;
        hi = uint16_t((base >> 16) ^ rnd);
    }
    if (hi == last[slot]) hi = uint16_t(hi + 1);
    if (hi == 0) hi = 1;
    last[slot] = hi;
    gates[slot] = idgate{uint16_t(IDMISSMAX), false, uint32_t(plat::mono_ns() / 100000000ull)};
    return (uint32_t(hi) << 16) | slot;
}

void* pkt_ctxof(uint32_t id) {
    int n = int(id & 0xffff);
    conteXt* cx = GLP && n >= 1 && n <= GLP->lecbmaxn && GLP->lecbcxff ? osilxcb(n) : nullptr;
    auto* g = reinterpret_cast<pktreg*>(cx);
    bool gated = g && g->am == 1 && GLP == GCB.clecbih;
    idgate* t = gated ? &gateof(n) : nullptr;
    if (g && g->am == 1 && g->id == id && (!t || t->tokens)) return g;
    if (!id) return nullptr;
    ++pkt_idmiss;
    if (t && t->tokens && g->id != id) --t->tokens;
    if (t && !t->tokens && !t->told) {
        t->told = true;
        guessed(g);
    }
    return nullptr;
}

int pkt_regsend(pktreg* g, uint32_t id1, uint32_t id2, uint16_t evnt, int parmlg, const void* parm,
                bcb* p1) {
    return ptmbuw(g->uam, osilog.name, &g->hdl, &g->name, id1, id2, evnt, parmlg, parm, p1,
                  nullptr);
}

// ---------------------------------------------------------------------------
// Registration request

int oscladd(const uint8_t* addr, int templ) {
    int left = addr[0];
    const uint8_t* p = addr + 1;
    int n = templ;
    for (int hops = 0; pkt_sapat(n) && hops <= sapnb + 1; ++hops) {
        sapent* s = pkt_sapat(n);
        if (s->sapmount & SMTEMPL) {
            // A template level takes one selector, whatever it holds.
            if (left <= 0 || p[0] + 1 > left) return 0;
            left -= p[0] + 1;
            p += p[0] + 1;
            if (s->sapmap < 0) return left == 0;
            n = s->sapmap;
            continue;
        }
        const uint8_t* own = osiaddress(n);
        if (left <= own[0] && std::memcmp(own + 1, p, size_t(left)) == 0) return 1;
        for (const sapals* a = s->sapalias; a; a = a->next)
            if (a->addr[0] <= left && std::memcmp(a->addr + 1, p, a->addr[0]) == 0) return 1;
        return 0;
    }
    return left == 0;
}

int pkt_regchk(sapent* s, uint32_t opt, const mbxname* from, pktreg** replace) {
    *replace = nullptr;
    const itftbl* t = pkt_itf(s->sapserv);
    bool abortless = !t || !t->abnet;
    auto* first = static_cast<pktreg*>(side1(s).regfirst);
    if (opt & ROREPLACE) {
        int same = 0;
        pktreg* mine = nullptr;
        for (pktreg* g = first; g; g = g->next)
            if (mbxcomp(&g->name, from) == 1) {
                ++same;
                mine = g;
            }
        if (same >= 2 || (same == 1 && !(mine->opt & ROREPLACE))) return 0;
        if (same == 1) {
            *replace = mine;
            if (mine == first) first = first->next;
        }
    }
    bool ok;
    if (!(opt & RONOABORT))
        ok = !abortless && (!first || ((first->opt & ROSHARED) && (opt & ROSHARED)));
    else
        ok = abortless && !first && !(opt & ROSHARED);
    if (!ok) *replace = nullptr;
    return ok;
}

int pkt_sapfind(uint32_t opt, int serv, bcb** part1, int sap, uint8_t* addr) {
    int mount = int(opt & ROMOUNT);
    int found = -1;
    if (mount == 0) {
        if (sap == -1) {
            for (int n = 0; n <= sapnb && found < 0; ++n) {
                sapent* s = pkt_sapat(n);
                if (sapuser(s, serv) && !(s->sapmount & SMTEMPL)) found = n;
            }
        } else {
            sapent* s = pkt_sapat(sap);
            if (sapuser(s, serv) && !(s->sapmount & SMTEMPL)) found = sap;
        }
    } else if (mount == int(ROMOUNTNEW)) {
        if (!part1 || !*part1 || (*part1)->bufulg > 255 || (*part1)->bufulg <= 0) {
            if (part1) osirelb(part1);
            return -1;
        }
        addr[0] = uint8_t((*part1)->bufulg);
        osirdb(*part1, addr + 1, addr[0]);
        osirelb(part1);
        if (sap == -1) {
            for (int n = 0; n <= sapnb && found < 0; ++n) {
                sapent* s = pkt_sapat(n);
                if (sapuser(s, serv) && (s->sapmount & SMTEMPL) && oscladd(addr, n)) found = n;
            }
        } else if (sapuser(pkt_sapat(sap), serv)) {
            found = sap;
        }
    } else {
        return -1;
    }
    if (found < 0) {
        nochoice();
        return -1;
    }
    return found | (mount ? 0x10000 : 0);
}

namespace {

// Mounts a SAP from template n for the address held in the request's part.
int mountfrom(int n, uint32_t opt, const uint8_t* addr) {
    mbxlook();
    int r = SapLMount(n, (opt & ROSHARED) ? 0 : 2, addr[0], addr + 1);
    if (r < 0) return -1;
    ++HalvardSapCount;
    return r;
}

} // namespace

int pkt_nameok(const mbxname* n) {
    int l = n->name[0];
    if (l < 1 || l > MBXNAMEMAX) return 0;
    const char* s = reinterpret_cast<const char*>(n->name + 1);
    if (std::memchr(s, '/', size_t(l)) || std::memchr(s, '\0', size_t(l))) return 0;
    // The daemon's own mailbox is its user's FIFO, but no partner reads it.
    if (samename(*n, osilog)) return 0;
    return !((l == 1 && s[0] == '.') || (l == 2 && s[0] == '.' && s[1] == '.'));
}

void pkt_userreq(rcvmsg* r) {
    intcb* ip = r->icb;
    regrq q{};
    int pl = r->parmlg < int(sizeof q) ? r->parmlg : int(sizeof q);
    if (ip && pl > 0) std::memcpy(&q, ip->intparm, size_t(pl));
    mbxname to = r->from;
    if (!pkt_nameok(&to)) {
        pkt_snap(RSNAME, r);
        return;
    }
    pktpart* pp = parthold(&to, r->hdl);
    if (!pp) {
        pkt_snap(7, r);
        return;
    }
    if (!LPDUP) {
        pkt_snap(99, r);
        refuse(r, pp);
        return;
    }
    if (ptmboc(&to, &pp->hdl, r) != 0) {
        pkt_snap(14, r);
        refuse(r, pp);
        return;
    }
    // One partner user may not take every context and descriptor there
    // is, whatever number of mailboxes it makes.
    if (userregs(*pp) > PKTPARTREG || (!trusteduid(pp->uid) && userctx[pp->uid] >= userctxmax())) {
        pkt_snap(RSPARTREG, r);
        refuse(r, pp);
        return;
    }
    uint8_t addr[256] = {0};
    bcb** p1 = ip ? &ip->intbf1p : nullptr;
    int found = ositxcb() == 0 ? pkt_sapfind(q.opt, q.serv, p1, q.sap, addr) : -1;
    int n = found < 0 ? -1 : found & 0xffff;
    sapent* s = pkt_sapat(n);
    pktreg* repl = nullptr;
    int tst = s ? xtstsap(0, 0, n, 0) : -1;
    if (s && !(tst == 0 || (tst == 12 && (q.opt & RONOABORT)))) s = nullptr;
    if (s && !pkt_regchk(s, q.opt, &to, &repl)) s = nullptr;
    if (!s) {
        if (found >= 0) nochoice();
        pkt_snap(1, r);
        refuse(r, pp);
        return;
    }
    if (repl) ptrgcan(repl, CFNET, pkt_itf(repl->serv));
    if (found & 0x10000) {
        n = mountfrom(n, q.opt, addr);
        s = pkt_sapat(n);
        if (!s) {
            pkt_snap(1, r);
            refuse(r, pp);
            return;
        }
    }
    auto* g = reinterpret_cast<pktreg*>(osigxcb());
    ++userctx[pp->uid];
    g->am = 1;
    g->name = to;
    // The request's hold of the mailbox becomes the registration's.
    g->hdl = pp->hdl;
    g->id = pkt_regunic(g->hdr.dumnum);
    g->uword = r->id2;
    g->max = uint16_t(q.max);
    g->sap = n;
    g->opt = uint16_t(q.opt);
    g->uam = r->sam;
    g->serv = s->sapserv;
    g->kind = (q.opt & RONOABORT) ? KREGNA : KREG;
    appendreg(s, g);
    pkt_watcharm();
    int32_t used = n;
    const uint8_t* a = osiaddress(n);
    bcb* part = nullptr;
    if (a[0] && nosigetb(&part, a[0], 0) == 0) osiwrb(part, a + 1, a[0]);
    if (pkt_regsend(g, g->uword, g->id, EVREGOK, sizeof used, &used, part) != 0) pkt_s_regc(g, 0);
}

int pkt_partfds() {
    return int(parts.size());
}

void pkt_partreset() {
    for (pktpart& p : parts)
        ptmbcl(&p.name, &p.hdl);
    parts.clear();
    userctx.clear();
}

// ---------------------------------------------------------------------------
// Finding registrations

pktreg* pkt_freg(int sap) {
    sapent* s = pkt_sapat(sap);
    if (!s) return nullptr;
    pktreg* best = nullptr;
    for (auto* g = static_cast<pktreg*>(side1(s).regfirst); g; g = g->next)
        if (g->cur < g->max && pkt_userroom(g) && (!best || g->cur < best->cur)) best = g;
    return best;
}

pktreg* pkt_regfind(const rcvmsg* r) {
    if (!r->id1) return nullptr;
    auto* g = static_cast<pktreg*>(pkt_ctxof(r->id1));
    if (!g || (g->kind != KREG && g->kind != KREGNA) || mbxcomp(&g->name, &r->from) != 1)
        return nullptr;
    return g;
}

// ---------------------------------------------------------------------------
// Connection contexts and cancellation

pktcx* pkt_ictx(pktreg* g, Channel* k) {
    auto* c = reinterpret_cast<pktcx*>(osigxcb());
    c->am = 1;
    c->sap = g->sap;
    c->serv = g->serv;
    c->prev = g->last;
    if (g->last)
        g->last->next = c;
    else
        g->first = c;
    g->last = c;
    c->chan = k;
    c->reg = g;
    c->name = g->name;
    c->hdl = g->hdl;
    c->id = pkt_regunic(c->hdr.dumnum);
    c->held = 0;
    ++userctx[fifouid(g->hdl.fd)];
    return c;
}

bool pkt_userroom(const pktreg* g) {
    uid_t u = fifouid(g->hdl.fd);
    return trusteduid(u) || userctx[u] < userctxmax();
}

namespace {

void userctxdrop(int fd) {
    auto it = userctx.find(fifouid(fd));
    if (it != userctx.end() && --it->second <= 0) userctx.erase(it);
}

// A primitive of the stack's own, sent down the channel as the interface
// entity sends it.
void downnet(intcb* i, Channel* k) {
    lecb* save = GLP;
    GLP = GCB.clecbih;
    osixfer(i, k);
    GLP = save;
}

} // namespace

void pkt_term(Channel* k, const itftbl* t) {
    if (!k || !t) return;
    intcb* i = osigetint();
    i->intevnt = t->abnet;
    i->intlength = uint8_t(t->abnetlg);
    std::memset(i->intparm, 0, size_t(t->abnetlg));
    downnet(i, k);
}

void pkt_refuse(Channel* k, const itftbl* t) {
    if (t != &itpst || !k) {
        pkt_term(k, t);
        return;
    }
    intcb* i = osigetint();
    i->intctrl |= ICPROVIDER;
    i->intevnt = PREFRS;
    i->intlength = uint8_t(sizeof(prefblk));
    std::memset(i->intparm, 0, sizeof(prefblk));
    auto* r = reinterpret_cast<prefblk*>(i->intparm);
    r->dctxres = 15;
    r->provreas = 7;
    downnet(i, k);
}

void ptxcan(int flags, pktcx* c, const itftbl* t) {
    pktreg* g = c->reg;
    bool failed = false;
    if (c->held) pkt_heldfree(c);
    if ((flags & CFNET) && c->chan) pkt_term(c->chan, t);
    if ((flags & CFUSER) && t) {
        uint8_t p = t->abuserp;
        if (ptmbuw(c->uam, osilog.name, &c->hdl, &c->name, c->uword, c->id, t->abuser, t->abuserlg,
                   &p, nullptr, nullptr) != 0)
            failed = true;
    }
    if (c->dir && g->cur) --g->cur;
    if (c->chan) {
        if (c->chan->chup.context == c) c->chan->chup.context = nullptr;
        if (GCCP == c) GCCP = nullptr;
    }
    if (c->prev)
        c->prev->next = c->next;
    else
        g->first = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        g->last = c->prev;
    userctxdrop(c->hdl.fd);
    lecb* save = GLP;
    GLP = GCB.clecbih;
    osirxcb(&c->hdr);
    GLP = save;
    if (failed) {
        pkt_deadcan(g, 0x90, t);
        return;
    }
    Def_ctx* d = GCB.clecbih ? GCB.clecbih->lecbcdp : nullptr;
    if (d && d->dumsta == ENTSTOP && !g->first) pkt_s_regc(g, flags);
}

void ptrgcan(pktreg* g, int flags, const itftbl* t) {
    uint32_t id = g->id;
    while (g->first) {
        ptxcan(flags & 0x1F, g->first, t);
        // The last association may have ended the registration with it.
        if (g->id != id || !(g->hdr.dumctrl & CXINUSE)) return;
    }
    pkt_s_regc(g, flags);
}

namespace {

// A handed-over link's mailbox: its maker gave it away and its owner cannot
// remove it from the sticky mailbox directory, so it goes with the link's
// registration, once no other registration uses it and when the name still
// leads to the FIFO the daemon wrote to.
// unread: only while no reader holds its lock (a dead user's own mailbox,
// which it would have removed itself had it ended in order).
void unlinkmbx(const mbxname& n, const struct stat& held, bool unread = false) {
    char path[4096];
    struct stat now {};
    if (!pkupath(n.name, path, sizeof path) || lstat(path, &now) != 0) return;
    if (!S_ISFIFO(now.st_mode) || now.st_dev != held.st_dev || now.st_ino != held.st_ino) return;
    if (unread && pkt_fifofree(path, held, false) != 1) return;
    unlink(path);
}

bool partheld(int fd) {
    for (const pktpart& p : parts)
        if (p.hdl.fd == fd) return true;
    return false;
}

} // namespace

void pkt_s_regc(pktreg* g, int flags) {
    if (flags & CFEND) {
        uint32_t zero[2] = {0, 0};
        ptmbuw(g->uam, osilog.name, &g->hdl, &g->name, g->uword, 0, EVREGNO, sizeof zero, zero,
               nullptr, nullptr);
    }
    struct stat held {};
    int fd = g->hdl.fd;
    bool handed = g->handed && fstat(fd, &held) == 0 && S_ISFIFO(held.st_mode);
    unlinkreg(g);
    if ((g->opt & ROMOUNT) == ROMOUNTNEW) SapUmount(g->sap, 0);
    userctxdrop(fd);
    partrel(fd);
    if (handed && !partheld(fd)) unlinkmbx(g->name, held);
    g->hdl.fd = -1;
    g->id = 0;
    lecb* save = GLP;
    GLP = GCB.clecbih;
    osirxcb(&g->hdr);
    GLP = save;
}

void pkt_deadcan(pktreg* g, int flags, const itftbl* t) {
    // A killed user leaves its own mailbox behind: it goes too, once no
    // other registration uses it and no reader holds it (a user that
    // lives on, whose mailbox merely filled, keeps it).
    struct stat held {};
    int fd = g->hdl.fd;
    bool own = !g->handed && fstat(fd, &held) == 0 && S_ISFIFO(held.st_mode);
    mbxname n = g->name;
    ptrgcan(g, flags, t);
    if (own && !partheld(fd)) unlinkmbx(n, held, true);
}

void ptrgcp(void* arg) {
    sapent* s = pkt_sapat(GSAP);
    if (!s) return;
    const itftbl* t = pkt_itf(s->sapserv);
    auto* g = static_cast<pktreg*>(side1(s).regfirst);
    while (g) {
        pktreg* nx = g->next;
        if (arg)
            ptrgcan(g, 0x91, t);
        else if (!g->first)
            pkt_s_regc(g, CFEND);
        g = nx;
    }
}

void pktsh1() {
    auto* c = static_cast<pktcx*>(GCCP);
    if (!c || c->am != 1) return;
    if (c->kind == KCONN) {
        osibint(1281, int32_t(c->id));
        osibint(1282, int32_t(c->uword));
        osibcstr(512, c->dir ? "In" : "Out");
        osibint(259, c->reg ? c->reg->hdr.dumnum : 0);
        return;
    }
    auto* g = reinterpret_cast<pktreg*>(c);
    osibint(1281, int32_t(g->id));
    osibint(1282, int32_t(g->uword));
    osibint(260, g->max);
    osibint(261, g->cur);
    osibint(262, g->opt);
    osibint(263, g->f263);
    osibint(33024, g->f33024);
    for (pktcx* x = g->first; x; x = x->next) {
        osibflush(0);
        osibhdr(GLP ? GLP->lecbname : 80, 1, 0, 0);
        osibint(1281, int32_t(x->id));
        osibint(1282, int32_t(x->uword));
        osibcstr(512, x->dir ? "In" : "Out");
        osibint(259, g->hdr.dumnum);
    }
}

// ---------------------------------------------------------------------------
// Control messages

void pkt_ctlin(rcvmsg* r) {
    intcb* ip = r->icb;
    uint16_t ev = ip->intevnt;
    uint32_t w[5] = {0, 0, 0, 0, 0};
    int pl = r->parmlg < int(sizeof w) ? r->parmlg : int(sizeof w);
    if (pl > 0) std::memcpy(w, ip->intparm, size_t(pl));
    switch (ev) {
    case EVREGRQ:
        pkt_userreq(r);
        break;
    case EVREGCAN: {
        pktreg* g = pkt_regfind(r);
        if (!g)
            pkt_snap(2, r);
        else
            ptrgcan(g, CFNET, pkt_itf(g->serv));
        break;
    }
    case EVREGMAX: {
        pktreg* g = pkt_regfind(r);
        if (!g)
            pkt_snap(3, r);
        else
            g->max = uint16_t(w[1]);
        break;
    }
    case EVREGOWN: {
        pktreg* g = pkt_regfind(r);
        if (!g) {
            pkt_snap(101, r);
        } else if (int32_t(w[0]) <= 0) {
            pkt_snap(100, r);
        } else {
            pku_regive(&g->hdl, g->hdl.pid, int32_t(w[1]));
            // The associations the link already carries are written to
            // the new owner from now on, as the link's own messages are.
            for (pktcx* c = g->first; c; c = c->next)
                if (c->hdl.fd == g->hdl.fd && c->hdl.pid == g->hdl.pid) c->hdl.pid = int32_t(w[1]);
            g->hdl.pid = int32_t(w[1]);
            g->hdl.gone = int32_t(w[2]);
            g->max = 0;
            g->handed = 1;
        }
        break;
    }
    case EVREG06:
    case EVREG05:
        break;
    case EVREGOK:
        pkt_snap(4, r);
        break;
    case EVREGNO:
        pkt_snap(2, r);
        break;
    default:
        pkt_snap(8, r);
        break;
    }
    osirelb(&ip->intbf1p);
    osirelb(&ip->intbf2p);
    if (!(ip->intctrl & ICSTATIC)) relinter(ip);
    r->icb = nullptr;
}

void pkt_reghook() {
    amfunct[1] = std_pkt_in;
    hi_am[1] = to_user;
    t_hoff_rg[1] = ptrgcp;
    t_sh[1] = pktsh1;
    pkt_admshook();
    pkt_watchhook();
}
