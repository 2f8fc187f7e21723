// Configuration statements: they size the entities and the buffer pools,
// bind SAPs to entities and set selectors, aliases, private octets, titles,
// thresholds, the message prefix and the interaction quantum.
#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int M_INTCB = 36, M_BADSAP = 37, M_BADTITLE = 39, M_PREFIX = 40, M_THH = 54;
constexpr int I_LODE = 256 + 41, I_LOCE = 256 + 42, I_HIDE = 256 + 43, I_HICE = 256 + 44;
constexpr int I_PCT = 256 + 45;

void answer(int code) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, code);
    osibflush(0);
}

// The bound is inclusive: sapnb is the highest valid number, not a count. A number out of range, a
// missing table and an empty slot give null alike, so callers need only one test.
sapent* sapat(int n) {
    return n >= 0 && n <= sapnb && saptable ? saptable[n] : nullptr;
}

lecb* entity(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == id) return e;
    return nullptr;
}

// A counted string fits a buffer whose capacity is in the octet before it.
bool fits(const uint8_t* buf, const uint8_t* s) {
    // Without a buffer only the empty string fits, so a caller may then skip the copy.
    return buf ? s[0] <= buf[-1] : s[0] == 0;
}

int pct(int32_t v, int32_t q) {
    return q ? static_cast<int>(int64_t(v) * 100 / q) : 0;
}

// Checks one pair of thresholds; starts the refusal message when it fails.
bool thhpair(int32_t lo, int32_t hi, int32_t q, int ihi, int ilo) {
    // Equal thresholds fail too. The message is left unflushed, so the caller must call osibflush
    // once its pairs are checked.
    if (lo < hi) return true;
    osibhdr(BMRKERNEL, BMRKERNEL, 0, M_THH);
    osibint(ihi, hi);
    osibint(I_PCT, pct(hi, q));
    osibint(ilo, lo);
    osibint(I_PCT, pct(lo, q));
    return false;
}

} // namespace

int osiverc() {
    if (!LPDUP) return 1;
    answer(KRREFUSE);
    return 0;
}

void ostsap(int sap, int map, const uint8_t* suf, int hent, int lent, int serv,
            const uint8_t* nature, const uint8_t* priv, int hiam, int liam,
            const uint8_t* features) {
    if (!osiverc()) return;
    if (!osiverent(lent)) return;
    // osiverent leaves the entity it found in GLP, so the lower one must be saved before the next
    // call replaces it.
    lecb* low = GLP;
    if (!osiverent(hent)) return;
    lecb* high = GLP;
    sapent* s = sapat(sap);
    bool ok = s != nullptr;
    // In stop state 2 the map number is not looked up, so -1 passes there; otherwise it must name
    // an existing SAP.
    if (ok && s->sapstop != 2) ok = sapat(map) != nullptr;
    if (ok) ok = fits(s->sapsuf, suf);
    uint8_t nat = ok ? s->sapnat : 0;
    if (ok && nature) {
        // A given nature rebuilds the bits from zero, so "SF" gives 0x05 whatever was set before;
        // an omitted one keeps the old bits. Letters without a case here, such as K, are left to
        // ostsapopt.
        nat = 0;
        for (int i = 1; i <= nature[0]; i++) {
            switch (nature[i]) {
            case 'S':
                nat |= 0x01;
                break;
            case 'C':
                nat |= 0x02;
                break;
            case 'F':
                nat |= 0x04;
                break;
            case 'G':
                nat |= 0x08;
                break;
            default:
                break;
            }
        }
    }
    int opt = ok ? ostsapopt(s, nature) : OSTKEEP;
    if (opt == OSTREFUSE) ok = false;
    if (ok && hiam >= 0)
        ok = hiam ? (high->lecbname == 80 || high->lecbname == 0) : high->lecbname != 80;
    if (ok && liam >= 0) {
        if (liam) {
            ok = low->lecbname == 0;
            if (ok && map >= 0 && map <= sapnb) {
                const sapent* m = sapat(map);
                ok = m && m->sapliam == liam;
            }
        } else {
            ok = low->lecbname != 0;
        }
    }
    // The checks end here, before the first store, so a refused command leaves the SAP as it was.
    if (!ok) {
        answer(M_BADSAP);
        return;
    }
    if (s->sapsuf) std::memcpy(s->sapsuf, suf, size_t(suf[0]) + 1);
    if (priv) {
        std::memset(s->sappriv, 0, sizeof s->sappriv);
        std::memcpy(s->sappriv, priv + 1, priv[0]);
    }
    s->saphigh = high;
    s->saplow = low;
    s->sapmap = static_cast<int16_t>(map);
    s->sapserv = static_cast<uint8_t>(serv);
    s->sapnat = nat;
    // A negative opt leaves the mount word alone, while 0, which the daemon returns for a nature
    // without K, clears it.
    if (opt >= 0) s->sapmount = static_cast<uint16_t>(opt);
    if (hiam >= 0) s->saphiam = static_cast<uint8_t>(hiam);
    if (liam >= 0) s->sapliam = static_cast<uint8_t>(liam);
    if (features) {
        std::memset(s->sapfeat, 0, sizeof s->sapfeat);
        std::memcpy(s->sapfeat, features + 1, std::min<size_t>(features[0], sizeof s->sapfeat));
    }
    oadshs(0, sap, sap);
}

void ostent(int ent, int ctx, int cnx, int cntr) {
    if (!osiverc()) return;
    if (!osiverent(ent)) return;
    lecb* e = GLP;
    // Context counter blocks (the daemon's build makes them at start): as
    // many as asked when fewer than the contexts, else one per context.
    e->lecbncb = static_cast<uint16_t>(cntr >= 0 && cntr < ctx ? cntr : ctx);
    e->lecbcxn = e->lecbcxmi = e->lecbmaxn = static_cast<uint16_t>(ctx);
    e->lecbchn = e->lecbchmi = e->lecbmaxh = static_cast<uint16_t>(cnx);
    osiadm(ent, 's', 'e', 0);
}

void ostpol(int bufq, int desize, int deq) {
    if (LPDUP || !GCB.memf || !GCB.memp) {
        answer(KRREFUSE);
        return;
    }
    gcbm& m = GCBM;
    // Thresholds are stored as counts, so their percentages must be taken before the quanta
    // change. ostthh then turns them back: 25 of an old quantum of 100 is 25 percent, which makes
    // 50 of a new 200.
    int lde = pct(m.lowdethresh, m.alde), hde = pct(m.highdethresh, m.alde);
    int lce = pct(m.lowcethresh, m.alce), hce = pct(m.highcethresh, m.alce);
    m.alce = bufq;
    m.alde = deq;
    // Rounds up to a multiple of 8: 20 becomes 24, and 24 stays.
    m.sizede = (desize + 7) & ~7;
    osiadm(99, 's', 'r', 0);
    ostthh(lde, lce, hde, hce);
}

void ostint(int count) {
    if (!osiverc()) return;
    GCB.poolina = static_cast<int16_t>(count);
    answer(M_INTCB);
}

void ostpre(const uint8_t* pref) {
    if (!osiverc()) return;
    int n = pref[0] < 50 ? pref[0] : 50;
    std::memcpy(prefix, pref + 1, size_t(n));
    prefix[n] = 0;
    answer(M_PREFIX);
}

void ostsfpr(int sap, const uint8_t* suf, const uint8_t* priv) {
    sapent* s = sapat(sap);
    if (!s || (suf && !fits(s->sapsuf, suf))) {
        answer(M_BADSAP);
        return;
    }
    if (suf && s->sapsuf) {
        std::memcpy(s->sapsuf, suf, size_t(suf[0]) + 1);
        // The terminator goes only where the buffer has room for it.
        if (suf[0] < s->sapsuf[-1]) s->sapsuf[1 + suf[0]] = 0;
    }
    // Copies the whole field, so priv must hold that many octets and begin with the value itself,
    // not with a count.
    if (priv) std::memcpy(s->sappriv, priv, sizeof s->sappriv);
    oadshs(0, sap, sap);
}

void ostali(int sap, const uint8_t* suf, int pos) {
    sapent* s = sapat(sap);
    sapals* a = s ? s->sapalias : nullptr;
    for (int i = 1; a && i < pos; i++)
        a = a->next;
    if (!a || !a->addr || !fits(a->addr, suf)) {
        answer(M_BADSAP);
        return;
    }
    std::memcpy(const_cast<uint8_t*>(a->addr), suf, size_t(suf[0]) + 1);
    oadshs(0, sap, sap);
}

void ostltit(int ent, const uint8_t* title) {
    lecb* e = entity(ent);
    auto* t = e ? reinterpret_cast<uint8_t*>(const_cast<char*>(e->lecbtitle)) : nullptr;
    if (!t || title[0] > t[-1]) {
        answer(M_BADTITLE);
        return;
    }
    std::memcpy(t, title, size_t(title[0]) + 1);
    osiadm(ent, 's', 'e', 0);
}

void ostthh(int lowde, int lowce, int highde, int highce) {
    gcbm& m = GCBM;
    // The command passes 0 for an omitted low value and 1 for an omitted high one, each one below
    // the least it accepts. With all four omitted the stored thresholds are not kept: they become
    // a quarter and a half of their quantum.
    bool keepall = lowde == 0 && lowce == 0 && highde == 1 && highce == 1;
    if (keepall) {
        m.lowdethresh = m.alde / 4;
        m.lowcethresh = m.alce / 4;
        m.highdethresh = m.alde / 2;
        m.highcethresh = m.alce / 2;
        oshthh();
        return;
    }
    // Percentages become counts here: 25 with a quantum of 200 gives 50. An omitted value keeps
    // the stored count.
    int32_t lde = lowde ? int32_t(int64_t(lowde) * m.alde / 100) : m.lowdethresh;
    int32_t hde = highde != 1 ? int32_t(int64_t(highde) * m.alde / 100) : m.highdethresh;
    int32_t lce = lowce ? int32_t(int64_t(lowce) * m.alce / 100) : m.lowcethresh;
    int32_t hce = highce != 1 ? int32_t(int64_t(highce) * m.alce / 100) : m.highcethresh;
    bool ok = true;
    if (lowde != 0 || highde != 1) ok = thhpair(lde, hde, m.alde, I_HIDE, I_LODE);
    // thhpair stands before "&& ok" so that it also runs when the first pair has failed; both
    // refusals are then built before the single flush.
    if (lowce != 0 || highce != 1) ok = thhpair(lce, hce, m.alce, I_HICE, I_LOCE) && ok;
    if (!ok) {
        osibflush(0);
        return;
    }
    m.lowdethresh = lde;
    m.lowcethresh = lce;
    // A pair with both values omitted was not checked above, so its stored counts may be equal or
    // crossed. The high one is then raised just past the low one: 10 and 10 become 10 and 11.
    m.highdethresh = lde < hde ? hde : lde + 1;
    m.highcethresh = lce < hce ? hce : lce + 1;
    oshthh();
}
