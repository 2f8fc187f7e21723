// Administration of the kernel: show and vary of the debug switches, SAPs,
// buffer pools and entities, and the paged searches for SAPs and contexts.
#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osiodb.h"
#include "gen/osirep.h"

#include <cstddef>
#include <cstring>

namespace {

// Item codes: kernel scalar formats 256 + index, kernel strings 512 + index,
// public scalars 0x8100 + index, public strings 0x8200 + index; 0x0400 adds
// hexadecimal display, 0x0500 flag characters.
constexpr int KS(int i) {
    return 0x0100 + i;
}
constexpr int KSTR(int i) {
    return 0x0200 + i;
}
constexpr int KHEX(int i) {
    return 0x0600 + i;
}
constexpr int PS(int i) {
    return 0x8100 + i;
}
constexpr int PSTR(int i) {
    return 0x8200 + i;
}
constexpr int PHEX(int i) {
    return 0x8600 + i;
}
constexpr int PFLAG(int i) {
    return 0x8700 + i;
}

constexpr int I_CTXF = KS(0), I_CHNF = KS(1), I_B = KS(2), I_FREE = KS(3), I_QT = KS(4);
constexpr int I_SIZE = KS(5), I_CTXSTA = KS(6), I_SUBCH = KS(8), I_L = KS(9);
constexpr int I_TRSET = KS(10), I_MAP = KS(11), I_STAD = KS(12), I_STAC = KS(13);
constexpr int I_HE = KS(14), I_LE = KS(15), I_SR = KS(16), I_AM = KS(17), I_LAYER = KS(18);
constexpr int I_BFCB = KS(19), I_BBCB = KS(20), I_BMEMD = KS(21), I_BMDD = KS(22);
constexpr int I_PARM = KS(23), I_DOTS = KS(24), I_CHNN = KS(25), I_STAA = KS(26);
constexpr int I_HX = KS(27), I_LX = KS(28), I_CTXN = KS(29), I_TOT = KS(30), I_NXT = KS(31);
constexpr int I_NBSEL = KS(32), I_LODE = KS(41), I_LOCE = KS(42), I_HIDE = KS(43);
constexpr int I_HICE = KS(44), I_PCT = KS(45), I_MX = KS(47);
constexpr int I_PRI = KHEX(0), I_PNAME = KSTR(2), I_INACT = KSTR(4);
constexpr int I_D = PS(0), I_C = PS(2), I_CTX = PS(3), I_CHN = PS(4), I_ENT = PS(5);
constexpr int I_SAP = PS(8), I_DC = PS(9), I_DP = PS(14), I_TR = PS(22);
constexpr int I_S = PSTR(1), I_ADDS = PSTR(4), I_ADD = PHEX(4), I_SUF = PHEX(5);
constexpr int I_HEXS = PHEX(1), I_FLAGS = PFLAG(1);

// Message codes
constexpr int M_PARM = 1, M_PARMSET = 2, M_BFCB = 3, M_BBCB = 4, M_ENT = 5, M_CHN = 6;
constexpr int M_SAP = 7, M_VSAP = 10, M_VTRACE = 11, M_CTX = 12, M_BADPARM = 14, M_DEBUG = 16;
constexpr int M_BADSAP = 17, M_BADVARY = 20, M_BADSHOW = 21, M_BADGEN = 22, M_CHNOFF = 23;
constexpr int M_BADCHN = 24, M_CTXOFF = 25, M_BADCTX = 26, M_TITLE = 27, M_CANCEL = 28;
constexpr int M_RESTART = 30, M_SHUTDOWN = 31, M_BADSPEC = 33, M_ENDED = 34, M_UNAUTH = 35;
constexpr int M_BMEMD = 38, M_NOCAN = 41, M_FLAGS = 44, M_FLAG = 45, M_BADFLAG = 46;
constexpr int M_ADDR = 47, M_BADVAL = 48, M_BUFTR = 49, M_USED = 50, M_THH = 53;
constexpr int M_ENTS = 70, M_FSAP = 71, M_FCTX = 72;

void hdr(int code) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, code);
}

sapent* sapat(int n) {
    return n >= 0 && n <= sapnb && saptable ? saptable[n] : nullptr;
}

int entno(const lecb* e) {
    return e ? e->lecblid : -1;
}

int pct(int32_t v, int32_t q) {
    return q ? static_cast<int>(int64_t(v) * 100 / q) : 0;
}

// The octets of an entity's parameters: parm and, for entities with more
// than four, the data that follows it in the record.
constexpr size_t PARMROOM = sizeof(Def_ctx::parm) + sizeof(Def_ctx::privat);
uint8_t* parmarea(Def_ctx* d) {
    return reinterpret_cast<uint8_t*>(d) + offsetof(Def_ctx, parm);
}

dumprm* parmat(Def_ctx* d, int i, dumprm** prev) {
    *prev = nullptr;
    auto* p = static_cast<dumprm*>(d->dumnxt);
    for (int k = 0; p && k < i; k++) {
        *prev = p;
        p = p->next;
    }
    return p;
}

void parmline(const dumprm* p, int i, int value) {
    osibcstr(I_PNAME, p->name);
    osibint(I_PARM, i);
    osibint(I_DOTS, p->min);
    osibint(I_DOTS, value);
    osibint(I_DP, p->max);
}

void flagbytes(const uint8_t* f, int n) {
    for (int i = 0; i < n; i++)
        osibbstr(I_FLAGS, f + i, 1);
}

Channel* chanat(lecb* e, int n) {
    if (n < 1 || n > e->lecbmaxh || !e->lecbhff) return nullptr;
    return &e->lecbhff[n - 1];
}

// Checks a channel number of a show or vary statement: false after answering
// a number out of range, or a kernel that has not started yet.
bool chanarg(lecb* e, int n) {
    if (n < 1 || n > e->lecbmaxh) {
        hdr(M_BADCHN);
        osibint(I_D, n);
        return false;
    }
    if (!LPDUP) {
        hdr(M_UNAUTH);
        return false;
    }
    return true;
}

int cxnum(void* cx) {
    return cx ? static_cast<conteXt*>(cx)->dumnum : 0;
}

void publish(Channel* k) {
    GIP = nullptr;
    GCP = k;
    GCCP = k->chdw.context;
    GSAP = k->chsap;
}

void saplisting(int n, const sapent* s, bool addr) {
    odbdef('S', s);
    osibint(I_SAP, n);
    osibint(I_TR, s->saptrace ? 'T' : 't');
    osibint(I_MAP, s->sapmap);
    osibint(I_DC, s->sapbuild);
    osibint(I_DP, s->sapnext);
    osibint(I_STAD, s->sapstop);
    osibint(I_HE, entno(s->saphigh));
    osibint(I_LE, entno(s->saplow));
    osibint(I_SR, s->sapserv);
    osibint(I_AM, s->saphiam);
    osibint(I_DP, s->sapliam);
    osibxhdr();
    if (s->sapsuf)
        osibbstr(I_SUF, s->sapsuf, s->sapsuf[0] < BMRVALMAX ? s->sapsuf[0] + 1 : BMRVALMAX);
    else
        osibbstr(I_SUF, "", 0);
    osibbstr(I_PRI, s->sappriv, sizeof s->sappriv);
    if (oadshsx) oadshsx(s);
    for (const sapals* a = s->sapalias; a; a = a->next) {
        osibxhdr();
        if (a->addr)
            osibbstr(I_SUF, a->addr, a->addr[0] < BMRVALMAX ? a->addr[0] + 1 : BMRVALMAX);
        else
            osibbstr(I_SUF, "", 0);
    }
    if (addr) {
        const uint8_t* a = osiaddress(n);
        osibxhdr();
        osibbstr(I_ADD, a, a[0] < BMRVALMAX ? a[0] + 1 : BMRVALMAX);
    }
}

// Entity summary of GLP; reset: its "Reset_stats" value.
void entsummary(int reset) {
    lecb* e = GLP;
    Def_ctx* d = e->lecbcdp;
    odbdef('E', e);
    hdr(M_ENT);
    osibint(I_ENT, e->lecblid);
    osibint(I_TR, e->lecbmsk ? 'T' : 't');
    osibint(I_CTXF, e->lecbcxn);
    osibint(I_B, e->lecbmaxn - e->lecbcxn);
    osibint(I_MX, e->lecbmaxn - e->lecbcxmi);
    e->lecbcxmi = e->lecbcxn;
    osibint(I_CHNF, e->lecbchn);
    osibint(I_B, e->lecbmaxh - e->lecbchn);
    osibint(I_MX, e->lecbmaxh - e->lecbchmi);
    e->lecbchmi = e->lecbchn;
    osibint(I_STAC, d ? d->dumsta : ' ');
    if (!d) return;
    int i = 0;
    for (auto* p = static_cast<dumprm*>(d->dumnxt); p && size_t(i) < PARMROOM; p = p->next, i++) {
        if (i == 0)
            hdr(M_PARM);
        else
            osibxhdr();
        parmline(p, i, parmarea(d)[i]);
    }
    if (d->dumflag) {
        hdr(M_FLAGS);
        flagbytes(d->dumflag + 1, d->dumflag[0]);
    }
    if (admshowx) admshowx(e, nullptr, reset);
    if (e->lecbtitle) {
        auto* t = reinterpret_cast<const uint8_t*>(e->lecbtitle);
        hdr(M_TITLE);
        osibbstr(I_HEXS, t + 1, t[0]);
    }
}

void ctxshow(lecb* e, int n) {
    if (n < 1 || n > e->lecbmaxn) {
        hdr(M_BADCTX);
        osibint(I_D, n);
        return;
    }
    if (!LPDUP) {
        hdr(M_UNAUTH);
        return;
    }
    conteXt* cx = osilxcb(n);
    if (!cx) {
        hdr(M_CTXOFF);
        osibint(I_CTXN, n);
        osibcstr(I_INACT, "");
        return;
    }
    odbdef('X', cx);
    hdr(M_CTX);
    osibint(I_CTXN, n);
    osibint(I_CTXSTA, cx->dumsta);
    GCCP = cx;
    if (admshowx) admshowx(e, cx, 0);
    if (e->lecbdis) e->lecbdis();
}

void adm99(int op, int sub, int n) {
    switch (op) {
    case 'd':
        GCB.trace = sub == 'y';
        hdr(M_DEBUG);
        osibint(I_C, sub);
        return;
    case 'm':
        GCB.tracesb = sub == 'y' || sub == 'Y';
        GCB.tracel = static_cast<int16_t>(n);
        hdr(M_BUFTR);
        osibint(I_SUBCH, sub);
        osibint(I_L, n);
        return;
    case 's':
        switch (sub) {
        case 'C':
        case 'c':
            // The upper SAP number is not masked: the daemon's table runs
            // past 255.
            oadshs(sub == 'C', n & 0xff, n >> 8);
            return;
        case 'b': {
            int count = 0;
            for (bcb* b = edbbuff; b; b = b->bufedb.bnxt)
                if (n == 99 || (b->bufedb.bglp && b->bufedb.bglp->lecblid == n))
                    if (count++ == 0) odbdef('B', b);
            hdr(M_USED);
            osibint(I_D, count);
            return;
        }
        case 'e': {
            bool first = true;
            for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
                if (first)
                    hdr(M_ENTS);
                else
                    osibxhdr();
                first = false;
                char name[sizeof e->lecbextn + 1] = {};
                std::memcpy(name, e->lecbextn, sizeof e->lecbextn);
                osibint(I_ENT, e->lecblid);
                osibint(I_LAYER, e->lecbname);
                osibcstr(I_S, name);
            }
            return;
        }
        case 'r': {
            if (!GCB.memp) {
                hdr(M_UNAUTH);
                return;
            }
            const gcbm* m = static_cast<const gcbm*>(GCB.memp);
            hdr(M_BFCB);
            osibint(I_BFCB, m->totdde);
            osibint(I_FREE, m->nbdde);
            osibint(I_SIZE, m->sizede);
            osibint(I_QT, m->alde);
            hdr(M_BBCB);
            osibint(I_BBCB, m->totce);
            osibint(I_FREE, m->nbce);
            osibint(I_QT, m->alce);
            hdr(M_BMEMD);
            osibint(I_BMEMD, m->totme);
            osibint(I_FREE, m->nbme);
            osibxhdr();
            osibint(I_BMDD, m->totde);
            osibint(I_FREE, m->nbde);
            return;
        }
        default:
            hdr(M_BADSHOW);
            osibint(I_C, sub);
            return;
        }
    case 'v': {
        if (sub != 'S' && sub != 's' && sub != 'T' && sub != 't') {
            hdr(M_BADVARY);
            osibint(I_C, sub);
            return;
        }
        sapent* s = sapat(n);
        if (!s || s->sapstop == 2) {
            hdr(M_BADSAP);
            osibint(I_D, n);
            return;
        }
        hdr(M_VSAP);
        osibint(I_SAP, n);
        if (sub == 'S' || sub == 's') {
            s->sapstop = sub == 'S' ? 0 : 1;
            osibint(I_STAD, s->sapstop);
        } else {
            s->saptrace = sub == 'T';
            osibint(I_TRSET, sub);
        }
        return;
    }
    default:
        hdr(M_BADGEN);
        osibint(I_C, op);
        return;
    }
}

void admflag(int op, int sub, int n) {
    Def_ctx* d = GDCP;
    int g = sub - '0';
    // Flag group g is the flag octet g+1: octet 0 is their count, and group
    // 0 is the first octet, where the interface trace switches live.
    if (!d || !d->dumflag || g < 0 || g >= d->dumflag[0] || n < 0 || n > 8) {
        hdr(M_BADFLAG);
        return;
    }
    uint8_t bit = n == 8 ? 0xff : static_cast<uint8_t>(0x80 >> n);
    uint8_t& f = d->dumflag[g + 1];
    f = op == 'F' ? uint8_t(f | bit) : uint8_t(f & ~bit);
    hdr(M_FLAG);
    flagbytes(&f, 1);
}

void admparm(int sub, int n) {
    Def_ctx* d = GDCP;
    int i = sub - '0';
    dumprm* prev = nullptr;
    dumprm* p = d && i >= 0 && size_t(i) < PARMROOM ? parmat(d, i, &prev) : nullptr;
    if (!p) {
        hdr(M_BADPARM);
        osibint(I_D, i);
        osibint(I_ENT, GLP->lecblid);
        return;
    }
    uint8_t* v = parmarea(d);
    bool ok = n >= p->min && n <= p->max;
    int mult = p->mult & 0xff;
    if (ok && mult) {
        long total = long(n) * mult;
        if ((p->mult & DPPREV) && prev) total += long(prev->mult & 0xff) * v[i - 1];
        if ((p->mult & DPNEXT) && p->next && size_t(i + 1) < PARMROOM)
            total += long(p->next->mult & 0xff) * v[i + 1];
        ok = GCB.gtic10 > 0 && total / GCB.gtic10 >= 1;
    }
    if (!ok) {
        hdr(M_BADVAL);
        return;
    }
    v[i] = static_cast<uint8_t>(n);
    hdr(M_PARMSET);
    parmline(p, i, n);
}

bool dispstopped() {
    if (!EDB.edbstop) return false;
    o_print("Denied (dispatcher stopped)");
    hdr(M_UNAUTH);
    return true;
}

void shutdown(lecb* e) {
    hdr(M_SHUTDOWN);
    osibint(I_ENT, e->lecblid);
    Def_ctx* d = e->lecbcdp;
    if (d && d->dumsta == ENTACTIVE) {
        if (LPDUP && e->lecbspec) e->lecbspec(SPSTOP, LPDUP);
        d->dumsta = ENTSTOP;
    }
    tstfin(e);
}

bool critstr(const uint8_t* want, const uint8_t* have) {
    return !want || Xosicmp(want, have);
}

} // namespace

void admshow(int ent, int sub, int n) {
    (void)ent;
    lecb* e = GLP;
    switch (sub) {
    case 'e':
        entsummary(n);
        return;
    case 'h': {
        if (!chanarg(e, n)) return;
        Channel* k = chanat(e, n);
        if (!k || k->chup.state == CHFREE) {
            hdr(M_CHNOFF);
            osibint(I_CHNN, n);
            osibcstr(I_INACT, "");
            return;
        }
        odbdef('C', k);
        hdr(M_CHN);
        osibint(I_CHNN, k->chup.num);
        osibint(I_TR, (k->chup.control & QTRACE) ? 'T' : 't');
        osibint(I_STAA, k->chup.state);
        osibint(I_HX, entno(k->chup.lecb));
        osibint(I_DP, cxnum(k->chup.context));
        osibint(I_LX, entno(k->chdw.lecb));
        osibint(I_DP, cxnum(k->chdw.context));
        return;
    }
    case 'x':
        ctxshow(e, n);
        return;
    default:
        hdr(M_BADSHOW);
        osibint(I_C, sub);
        return;
    }
}

void admvary(int ent, int sub, int n) {
    (void)ent;
    lecb* e = GLP;
    Def_ctx* d = e->lecbcdp;
    switch (sub) {
    case 'E':
        if (dispstopped()) return;
        if (d && d->dumsta != ENTACTIVE) {
            if (LPDUP && e->lecbspec) e->lecbspec(SPINIT, nullptr);
            // The start may have raised the entity's largest PDU. When the
            // larger area cannot be had the old one stays, and records that
            // do not fit it are refused by the decoders.
            if (LPDUP) osipdufit();
            d->dumsta = ENTACTIVE;
        }
        hdr(M_RESTART);
        osibint(I_D, e->lecblid);
        return;
    case 'e':
        if (dispstopped()) return;
        shutdown(e);
        return;
    case 'f':
        if (dispstopped()) return;
        if (e->lecbcan) {
            for (Channel* k = e->lecbch1; k;) {
                Channel* next = k->chnxa;
                if (k->chup.state == CHACTIVE) {
                    publish(k);
                    e->lecbcan();
                }
                k = next;
            }
        }
        if (d && d->dumsta == ENTENDED) {
            hdr(M_ENDED);
            osibint(I_ENT, e->lecblid);
        } else {
            shutdown(e);
        }
        return;
    case 'T':
    case 't':
    case 'c': {
        if (sub == 'c' && dispstopped()) return;
        if (n == 0 && sub != 'c') {
            e->lecbmsk = sub == 'T';
            hdr(M_VTRACE);
            osibint(I_CHN, 0);
            osibint(I_TRSET, sub);
            return;
        }
        if (!chanarg(e, n)) return;
        Channel* k = chanat(e, n);
        if (!k || k->chup.state == CHFREE) {
            hdr(M_BADCHN);
            osibint(I_D, n);
            return;
        }
        if (sub == 'c') {
            if (!e->lecbcan) {
                hdr(M_NOCAN);
                return;
            }
            publish(k);
            e->lecbcan();
            hdr(M_CANCEL);
            osibint(I_CHN, n);
            return;
        }
        if (sub == 'T')
            k->chup.control |= QTRACE;
        else
            k->chup.control &= ~QTRACE;
        hdr(M_VTRACE);
        osibint(I_CHN, n);
        osibint(I_TRSET, sub);
        return;
    }
    default:
        hdr(M_BADVARY);
        osibint(I_C, sub);
        return;
    }
}

void osiadm(int ent, int op, int sub, int n) {
    if (ent == 99) {
        adm99(op, sub, n);
    } else if (osiverent(ent)) {
        GDCP = GLP->lecbcdp;
        switch (op) {
        case 'F':
        case 'f':
            admflag(op, sub, n);
            break;
        case 'p':
            admparm(sub, n);
            break;
        case 's':
            admshow(ent, sub, n);
            break;
        case 'v':
            admvary(ent, sub, n);
            break;
        default:
            hdr(M_BADSPEC);
            osibint(I_C, op);
            break;
        }
    }
    osibflush(0);
}

void (*oadshsx)(const sapent* s);
void (*admshowx)(lecb* e, conteXt* cx, int reset);

void oadshs(int addresses, int from, int to) {
    int last = to < sapnb ? to : sapnb;
    bool any = false;
    for (int n = from < 0 ? 0 : from; n <= last; n++) {
        const sapent* s = sapat(n);
        if (!s) continue;
        if (!any)
            hdr(M_SAP);
        else
            osibxhdr();
        any = true;
        saplisting(n, s, addresses != 0);
    }
    if (!any) {
        hdr(M_BADSAP);
        osibint(I_D, from);
    }
    osibflush(0);
}

void osiprad(int sap) {
    hdr(M_ADDR);
    if (!sapat(sap)) {
        osibcstr(I_ADDS, "??");
        osibflush(0);
        return;
    }
    const uint8_t* a = osiaddress(sap);
    int total = a[0];
    int at = 1;
    for (bool first = true; at <= total; first = false) {
        int l = a[at];
        if (!first) osibxhdr();
        if (at + l > total) {
            osibcstr(I_ADDS, "??");
            break;
        }
        osibbstr(I_ADD, a + at + 1, l);
        at += l + 1;
    }
    osibflush(0);
}

void oshthh() {
    const gcbm& m = GCBM;
    hdr(M_THH);
    osibint(I_LODE, m.lowdethresh);
    osibint(I_PCT, pct(m.lowdethresh, m.alde));
    osibint(I_LOCE, m.lowcethresh);
    osibint(I_PCT, pct(m.lowcethresh, m.alce));
    osibint(I_HIDE, m.highdethresh);
    osibint(I_PCT, pct(m.highdethresh, m.alde));
    osibint(I_HICE, m.highcethresh);
    osibint(I_PCT, pct(m.highcethresh, m.alce));
    osibflush(0);
}

void osfsap(int show, int offset, int wanted, const uint8_t* suf, int hent, int lent, int serv,
            int map, int build) {
    int total = 0;
    for (int n = 0; n <= sapnb; n++)
        total += sapat(n) != nullptr;
    int n = offset;
    int sel = 0;
    for (; n <= sapnb && sel < wanted; n++) {
        sapent* s = sapat(n);
        if (!s) continue;
        bool ok = (hent == 0 || entno(s->saphigh) == hent) &&
                  (lent == 80 || entno(s->saplow) == lent) && (serv == 0 || s->sapserv == serv) &&
                  critstr(suf, s->sapsuf) && (map == -2 || s->sapmap == map);
        if (ok && build != -1) {
            const sapent* b = sapat(build);
            ok = b && b->sapmap == n;
        }
        if (ok) {
            s->sapnat |= SAPSEL;
            sel++;
        } else {
            s->sapnat &= uint8_t(~SAPSEL);
        }
    }
    hdr(M_FSAP);
    osibint(I_TOT, total);
    osibint(I_NXT, n);
    osibint(I_NBSEL, sel);
    for (int k = offset; k < n; k++) {
        const sapent* s = sapat(k);
        if (!s || !(s->sapnat & SAPSEL)) continue;
        if (show == 'y' || show == 'Y') {
            hdr(M_SAP);
            saplisting(k, s, show == 'Y');
        } else {
            odbdef('S', s);
            osibxhdr();
            osibint(I_SAP, k);
        }
    }
    osibflush(0);
}

void osfctx(int ent, int show, int offset, int wanted, const uint8_t* remadd, int locsap, int hichn,
            int lochn, int qos, const uint8_t* opt1, const uint8_t* opt2) {
    if (!LPDUP) {
        hdr(M_UNAUTH);
        osibflush(0);
        return;
    }
    if (!osiverent(ent)) {
        osibflush(0);
        return;
    }
    lecb* e = GLP;
    GDCP = e->lecbcdp;
    static const uint8_t any[2] = {0xff, 0};
    fctxcrit crit = {remadd ? remadd : any, locsap,           hichn, lochn, qos,
                     opt1 ? opt1 : any,     opt2 ? opt2 : any};
    std::memcpy(LPDUP, &crit, sizeof crit);
    bool all = !e->lecbspec;
    for (int i = 1; i <= e->lecbmaxn; i++) {
        conteXt* cx = osilxcb(i);
        if (!cx) continue;
        if (all) {
            cx->dumctrl |= CXSEL;
            continue;
        }
        cx->dumctrl = uint16_t((cx->dumctrl | CXTEST) & ~CXSEL);
        GCCP = cx;
        e->lecbspec(SPFIND, LPDUP);
        if (cx->dumctrl & CXTEST) {
            // The entity does not test criteria: every context in use counts.
            cx->dumctrl = uint16_t((cx->dumctrl & ~CXTEST) | CXSEL);
            all = true;
        }
    }
    if (all)
        for (int i = 1; i <= e->lecbmaxn; i++)
            if (conteXt* cx = osilxcb(i)) cx->dumctrl |= CXSEL;
    int start = offset == 0 ? 1 : offset;
    int sel = 0, next = start, stop = e->lecbmaxn + 1;
    for (int i = start; i <= e->lecbmaxn; i++) {
        conteXt* cx = osilxcb(i);
        if (!cx || !(cx->dumctrl & CXSEL)) continue;
        if (sel + 1 > wanted) {
            stop = i;
            break;
        }
        sel++;
        next = i + 1;
    }
    if (stop > e->lecbmaxn) next = 0;
    hdr(M_FCTX);
    osibint(I_TOT, e->lecbmaxn - e->lecbcxn);
    osibint(I_NXT, next);
    osibint(I_NBSEL, sel);
    for (int i = 1; i <= e->lecbmaxn; i++) {
        conteXt* cx = osilxcb(i);
        if (!cx || !(cx->dumctrl & CXSEL)) continue;
        cx->dumctrl &= uint16_t(~CXSEL);
        if (i < start || i >= stop) continue;
        if (show == 'y') {
            ctxshow(e, i);
        } else {
            odbdef('X', cx);
            osibxhdr();
            osibint(I_CTX, i);
        }
    }
    osibflush(0);
}
