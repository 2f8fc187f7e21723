// The session entity's frame: request and transport-event dispatch, the
// common request guard, show, cancel, filter, time-out and reports.
#include "ses/sesent.h"

#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "ses/sesspdu.h"

#include <cstring>

// Routes interactions handed to the session entity to their handlers and supplies services those
// handlers share. An event with EVUP set goes through the transport-event table, one without it
// through the request table; one that cannot be routed is reported and its buffers released. The
// connection comes from the global GCCP and the interaction from GIP, so both must be set on
// entry. Cancelling counts the connection as ended, then sto purges it, disconnects its transport
// and releases the context, leaving GCCP on the entity data. The filter entry also fills in sizes
// and defaults at boot.
bcb* SGBP = nullptr;

// clang-format off
sesrq sesrq_table[NSESRQ] = {
    sesrq_connect, sesrq_connect_rsp, sesrq_data, sesrq_uabort, sesrq_refuse, sesrq_release,
    sesrq_release_rsp, sesrq_give_tokens, sesrq_please_tokens,                           // 6-8
    sesrq_give_control, sesrq_capdata, sesrq_capdata_rsp, sesrq_uexception,              // 9-12
    sesrq_typed_data, sesrq_minor_sync, sesrq_minor_sync_rsp,                            // 13-15
    sesrq_act_start, sesrq_act_start, sesrq_act_end, sesrq_act_end_rsp,                  // 16-19
    sesrq_act_int, sesrq_act_int, sesrq_act_ack, sesrq_act_ack,                          // 20-23
    sesrq_ready, sesrq_give_control_rsp, sesrq_expedited, sesrq_exp_ready,               // 24-27
    sesrq_release_nt_rsp};
// Order matters: prcse2 indexes this by the event's low octet and lets slots 0, 1 and 3 run with a
// null context, so those handlers must cope with one.
sesrq sestev_table[NSESTEV] = {sestev_conind,   sestev_concnf, sestev_dataind, sestev_disind,
                               sestev_readyind, sestev_expind, sestev_expreadyind};
sesin sesin_table[NSESIN] = {
    sesin_error, sesin_dt, sesin_cn, sesin_ac, sesin_rf, sesin_fn, sesin_dn,  // 0-6
    sesin_gt, sesin_pt, sesin_cd, sesin_cda, sesin_er, sesin_er, sesin_ab, sesin_aa, // 7-14
    sesin_td, sesin_gtc, sesin_gta, sesin_mip, sesin_mia, sesin_as, sesin_as, sesin_ai, // 15-22
    sesin_aia, sesin_ai, sesin_aia, sesin_map, sesin_maa, sunbl, sesin_ex, sesin_rs, // 23-30
    sesin_ra, sesin_map, sesin_pr_ra, sesin_pr_rs, sesin_pr_maa, nullptr, sesin_nf}; // 31-37
// clang-format on

namespace {

// The context the dispatcher published; none when it is the entity's data.
sesctx* current() {
    return GCCP && GCCP != static_cast<void*>(GDCP) ? sesof(GCCP) : nullptr;
}

void dropbufs() {
    if (!GIP) return;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// An event that no handler takes: reported, its buffers released.
void dropped() {
    osibhdr(GLP->lecbname, GLP->lecblid, 2, SRDROP);
    osibint(IENDED, GLP->lecblid);
    osibint(IPRIM, GIP->intevnt);
    osibflush(0);
    dropbufs();
}

// A counted string inside an area: its length, or -1 past the end.
int cnt(const uint8_t* p, int left) {
    // The length octet counts towards the space: a string of length 4 needs left to be at least 5.
    // An empty string gives 0, which callers must keep apart from -1.
    if (left < 1 || p[0] + 1 > left) return -1;
    return p[0];
}

void putsel(int item, const uint8_t* s) {
    osibbstr(item, s ? s + 1 : nullptr, s ? s[0] : 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Dispatch

void procse() {
    if (GIP->intevnt & EVUP) {
        prcse2();
        return;
    }
    sesctx* cx = current();
    uint16_t ev = GIP->intevnt;
    int slot = ev & EVSLOT;
    sesrq h = slot < NSESRQ ? sesrq_table[slot] : nullptr;
    // Requests reach a context only through the channel that holds it, and
    // only an S-CONNECT-Req may come without one.
    if (!h || (!cx && !(ev & EVCONN))) {
        dropped();
        // With a context present, the only way here is a slot without a handler, so the connection
        // is aborted as a local error.
        if (cx) sger(SGLOCAL, nullptr);
        return;
    }
    // Requests carrying EVCONN leave rdywant as it was.
    if (cx && !(ev & EVCONN)) cx->rdywant = uint8_t(ev & SRDYWANT);
    h(cx);
}

void prcse2() {
    int slot = GIP->intevnt & 0xff;
    sesrq h = slot < NSESTEV ? sestev_table[slot] : nullptr;
    // Only a connect indication or confirmation may find no connection;
    // a disconnect without one just gives its buffers back.
    if (!h || (!current() && slot != 0 && slot != 1 && slot != 3)) {
        dropped();
        return;
    }
    h(current());
}

// Returns 0 when the request may go on. On 1 the buffers are already released and the connection
// aborted, so the caller must just return. With a window of 4, a send queue of 3 passes and one of
// 4 is refused.
int sesrq_check(sesctx* cx) {
    if (cx->openssdu == 0 && cx->sqcount < cx->window && !cx->gtcrecv) return 0;
    dropbufs();
    sger(SGLOCAL, nullptr);
    return 1;
}

// ---------------------------------------------------------------------------
// Show, cancel, filter, time-out

void sshow() {
    if (sesctx* cx = current()) sreprt(cx, 0, 0);
}

void scnxcan() {
    sesctx* cx = current();
    if (!cx) return;
    int32_t st = cx->hdr.dumsta;
    if (st != SSIDLE && st != SSCLOSING) {
        // Must come before sto, since sreprt picks the counter from the state still in the
        // context; the nonzero argument rules out the normal-end counter.
        sreprt(cx, 1, 0xfd00);
        if (cx->upper) {
            xfer(cx->upper, SPABCANCEL, SPABID);
            // Cleared so that sto leaves this channel alone after the cancel has been passed up.
            cx->upper = nullptr;
        }
    }
    rstt(&cx->timer);
    sto(cx);
}

namespace {

// Criterion 1 and 6: three parts, each 0xff (any) or a counted string
// equal to the context's.
bool addrmatch(const uint8_t* f, const uint8_t* area, int arealen) {
    // The filter starts with its total length. For 5, 2, 'A', 'B', 0xff, 0xff the remaining length
    // runs 5, 2, 1, 0: the first part must equal "AB" and the other two match anything.
    if (!f || f[0] == 0xff) return true;
    const uint8_t* p = f + 1;
    int left = f[0];
    if (left < 3) return false;
    int off = 0;
    for (int k = 0; k < 3; ++k) {
        if (left < 1) return false;
        int al = cnt(area + off, arealen - off);
        const uint8_t* mine = al >= 0 ? area + off : reinterpret_cast<const uint8_t*>("");
        if (p[0] == 0xff && left >= 1) {
            p += 1;
            left -= 1;
        } else {
            if (p[0] + 1 > left) return false;
            if (!Xosicmp(p, mine)) return false;
            left -= p[0] + 1;
            p += p[0] + 1;
        }
        // A part that does not fit leaves the offset in place, so the later parts count as missing
        // too.
        if (al >= 0) off += al + 1;
    }
    return true;
}

} // namespace

int ssspe(int event, void* filter) {
    if (event == SPBOOT) {
        // The entity's own sizes and defaults, before the kernel makes its
        // context blocks and the decoded-PDU area.
        GLP->lecbsize = sizeof(sesctx);
        // Only raises the size; a larger configured area stays.
        if (GLP->lecbdecz < SDRECSIZE) GLP->lecbdecz = SDRECSIZE;
        GLP->lecbn16 = SCN16;
        GLP->lecbn32 = SCN32;
        GLP->lecbcn32 = SCN32;
        if (!GLP->lecbncb) GLP->lecbncb = 256;
        static const uint8_t dflt[4] = {6, 5, 3, 3};
        // Zero means not configured: parameters 0, 9, 0, 2 become 6, 9, 3, 2.
        if (GDCP)
            for (int k = 0; k < 4; ++k)
                if (GDCP->parm[k] == 0) GDCP->parm[k] = dflt[k];
        return 0;
    }
    if (event != SPFIND) return 0;
    sesctx* cx = current();
    if (!cx || !filter) return 0;
    auto* const* crit = static_cast<const void* const*>(filter);
    cx->hdr.dumctrl = uint16_t(cx->hdr.dumctrl & ~0x2000);
    // An absent criterion reads as 0, and the number tests below skip values of 0 or less.
    auto num = [&](int k) { return crit[k] ? *static_cast<const int32_t*>(crit[k]) : 0; };
    const auto* remote = static_cast<const uint8_t*>(crit[0]);
    if (remote && remote[0] != 0xff) {
        if (cx->ssap == -1 || !addrmatch(remote, cx->addr, sizeof cx->addr)) return 0;
    }
    int32_t sap = num(1);
    // The number may name either the transport SAP or the session user's SAP.
    if (sap > 0 && sap != cx->sapidx && sap != cx->ssap) return 0;
    int32_t up = num(2);
    if (up > 0 && (cx->ssap == -1 || !cx->upper || cx->upper->chup.num != up)) return 0;
    int32_t low = num(3);
    if (low > 0 && (!cx->lower || cx->lower->chup.num != low)) return 0;
    const auto* fu = static_cast<const uint8_t*>(crit[5]);
    if (fu && fu[0] == 4) {
        // Octets 2 and 3 select bits, octets 4 and 5 give their required values: mask 0x0a with
        // value 0x02 accepts a fulow of 0x13, because 0x13 & 0x0a is 0x02.
        if (cx->ssap == -1 || (cx->fuhigh & fu[2]) != fu[4] || (cx->fulow & fu[3]) != fu[5])
            return 0;
    }
    const auto* local = static_cast<const uint8_t*>(crit[6]);
    if (local && local[0] != 0xff) {
        if (cx->ssap < 0) return 0;
        const uint8_t* a = osiaddress(cx->ssap);
        if (!addrmatch(local, a + 1, a[0])) return 0;
    }
    // The return value is 0 for a match and a mismatch alike, so the result shows only in this
    // bit.
    cx->hdr.dumctrl |= 0x4000;
    return 0;
}

namespace {

// A channel that still names the context names the entity's data instead:
// what arrives on it later finds no context and is refused.
void unlink(Channel* k, halfch& h, sesctx* cx) {
    // The context comparison keeps a channel that has since been given to another context from
    // being redirected.
    if (k && k->chup.magic == CHMAGIC && h.context == cx) h.context = GDCP;
}

} // namespace

void sto(sesctx* cx) {
    // spurge takes no context argument, so the one being released has to be made current first.
    GCCP = cx;
    spurge(true);
    if (cx->upper) unlink(cx->upper, cx->upper->chdw, cx);
    cx->upper = nullptr;
    if (cx->lower) {
        // Done before the disconnect request goes out, so anything the transport sends back no
        // longer reaches this context.
        unlink(cx->lower, cx->lower->chup, cx);
        intcb* i = osigetint();
        i->intlength = 0;
        i->intevnt = TDISRQ;
        i->intbf1p = i->intbf2p = nullptr;
        osixfer(i, cx->lower);
        cx->lower = nullptr;
    }
    // The timer may be armed in any state; a released context must not stay
    // on the wheel.
    rstt(&cx->timer);
    osirxcb(&cx->hdr);
    // From here current() yields null, so nothing later in this dispatch picks up the released
    // context.
    GCCP = GDCP;
}

// ---------------------------------------------------------------------------
// Reports and counters

void scount16(sesctx* cx, int which) {
    (void)cx;
    cnthdr* c = GLP ? GLP->lecbcntr : nullptr;
    // A missing record, or one with fewer counters than this index, makes the count a silent
    // no-op.
    if (c && which < c->n16) ++cnt16(c)[which];
}

void scount32(int which, uint32_t n) {
    cnthdr* c = GLP ? GLP->lecbcntr : nullptr;
    if (c && which < c->n32) cnt32(c)[which] += n;
}

namespace {

uint8_t stateoctet(const sesctx* cx) {
    int32_t st = cx->hdr.dumsta;
    uint8_t o = uint8_t(st);
    // Bit 0x40 marks states beyond connection set-up, and sreprt relies on it. SSDATA (13) gives
    // 0x4d, or 0x6d while accepting; SSCNRECV (8) stays 0x08.
    if (st != SSIDLE && st != SSTCON && st != SSCNSENT && st != SSCNRECV) o |= 0x40;
    if (cx->accepting) o |= 0x20;
    return o;
}

} // namespace

// Adds items to a report the caller has opened with osibhdr and must flush. Unknown selectors are
// still written, with length 0, so the items keep their order and number.
void smbid(sesctx* cx) {
    osibint(IENDED, GLP->lecblid);
    osibint(ICTX, cx->hdr.dumnum);
    osibint(ICHN, cx->upper ? cx->upper->chup.num : 0);
    osibint(ISAP, cx->ssap);
    putsel(34309, cx->ssap >= 0 ? osismap(cx->ssap) : nullptr);
    // The remote session selector leads the area unless only a kept
    // transport connection is left.
    const uint8_t* a = cx->addr;
    int al = int(sizeof cx->addr);
    int sl = cnt(a, al);
    const uint8_t* rsel = cx->ssap >= 0 && sl >= 0 ? a : nullptr;
    putsel(34309, rsel);
    osibint(ISAP, cx->sapidx);
    const uint8_t* t = a;
    // For an area of 1, 'A', 2, 'B', 'C', 0 the transport selector starts at offset 2 and the
    // network address at 5. Without a session user the transport selector is taken from offset 0.
    if (cx->ssap >= 0 && sl >= 0) t = a + sl + 1;
    int tl = cnt(t, al - int(t - a));
    const uint8_t* rtsel = tl >= 0 ? t : nullptr;
    const uint8_t* rnsap = nullptr;
    if (tl >= 0) {
        const uint8_t* n = t + tl + 1;
        if (cnt(n, al - int(n - a)) >= 0) rnsap = n;
    }
    const uint8_t* ltsel = nullptr;
    const uint8_t* lnsap = nullptr;
    if (cx->sapidx >= 0 && cx->sapidx <= sapnb && saptable[cx->sapidx]) {
        const uint8_t* la = osiaddress(cx->sapidx);
        int n = la[0];
        int l1 = cnt(la + 1, n);
        int l2 = l1 >= 0 ? cnt(la + 2 + l1, n - l1 - 1) : -1;
        // Both parts are used only if they fill the address exactly: lengths 2 and 3 need n to be
        // 7. Otherwise both local items go out empty.
        if (l2 >= 0 && l1 + l2 + 2 == n) {
            ltsel = la + 1;
            lnsap = la + 2 + l1;
        }
    }
    putsel(34308, rtsel);
    putsel(34308, ltsel);
    putsel(34308, rnsap);
    putsel(34308, lnsap);
    osibint(ICHN, cx->lower ? cx->lower->chup.num : 0);
    // State octet on top, then the expedited bit, versions and functional units: SSDATA with texp
    // set, versions 2, fuhigh 0 and fulow 0x0a gives 0x4d06000a.
    uint32_t w1 = uint32_t(stateoctet(cx)) << 24 | uint32_t(cx->texp ? 1 : 0) << 18 |
                  uint32_t(cx->versions & 3) << 16 | uint32_t(cx->fuhigh) << 8 | cx->fulow;
    // Tokens not in tkmask are hidden. The topts bits are regrouped: 0x52 gives 0x1011 in the low
    // half.
    uint32_t w2 = uint32_t(cx->tokens & cx->tkmask) << 24 | uint32_t((cx->topts >> 1) & 7) << 12 |
                  uint32_t((cx->topts >> 6) & 1) << 4 | uint32_t((cx->topts >> 4) & 3);
    osiblong(1280, long(w1));
    osiblong(1280, long(w2));
}

// Types 1 and 2 only count, 0 writes a status report, and other types serve as the report code,
// with arg as its class.
void sreprt(sesctx* cx, int type, int arg) {
    switch (type) {
    case 0:
        osibhdr(GLP->lecbname, GLP->lecblid, 0, 1);
        smbid(cx);
        osibflush(0);
        return;
    case 1:
        // A connection that ends before passing set-up counts as failed, whatever arg says; after
        // that, arg 0 is a normal end and anything else an abnormal one.
        if (stateoctet(cx) & 0x40)
            scount16(cx, arg == 0 ? SCNORM : SCABN);
        else
            scount16(cx, SCFAIL);
        return;
    case 2:
        scount16(cx, SCSUCC);
        return;
    default:
        osibhdr(GLP->lecbname, GLP->lecblid, arg, type);
        smbid(cx);
        osibflush(0);
        return;
    }
}
