// The initiator's confirmation and indication handlers.
#include "fti/fticnf.h"
#include "ftm/ftmaprm.h"

#include "ftc/ftcdock.h"
#include "ftc/ftcesr.h"
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "fti/ftiwait.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Carries what the FTAM machine hands up into the association record. fti_funct picks the handler
// by slot; the handler reads fields of the current block through field, octet, word and dword,
// takes values from its first chain, and passes a diagnostic in the second to geterno, which sets
// fti_errno. Handlers share expevent, altevent and event_index with the wait, so a failed
// selection or an abort changes what is still awaited. The record only points into tmpmem and
// pdoc, which a later confirmation overwrites.
int ftistat = FTIDOWN;
int IGrpflag = 0;
char tmpmem[10][TMPLG];
ftidocp pdoc;

namespace {

// A field of the current block's parameter area, as the slot lays it out
// toward the user.
const uint8_t* field(int slot, int n) {
    return GIP->intparm + ftfieldoff(slot, true, n);
}
uint8_t octet(int slot, int n) {
    return *field(slot, n);
}
int32_t word(int slot, int n) {
    int32_t v;
    std::memcpy(&v, field(slot, n), sizeof v);
    return v;
}
int64_t dword(int slot, int n) {
    int64_t v;
    std::memcpy(&v, field(slot, n), sizeof v);
    return v;
}

// The octets of one buffer from its start.
std::vector<uint8_t> octets(const bcb* b) {
    std::vector<uint8_t> v;
    // Follows the fragments of one buffer by bufdnxt; chain follows bufnxt from buffer to buffer.
    // A null b gives an empty vector.
    for (const fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt)
        v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}
// The octets of a whole chain.
std::vector<uint8_t> chain(const bcb* b) {
    std::vector<uint8_t> v;
    for (; b; b = b->bufnxt) {
        auto o = octets(b);
        v.insert(v.end(), o.begin(), o.end());
    }
    return v;
}

// The diagnostic step of a block whose diagnostic is in chain 2.
void diag(uint8_t state, uint8_t action) {
    // The address is passed because geterno takes the chain out of the block and releases it.
    geterno(state, action, &GIP->intbf2p);
}

// A failed creation or selection: inside a group the responder performs no
// further request of it, so only F-END-GROUP is still to come; outside one
// the wait ends after this event.
void failedfirst() {
    int p = event_index;
    if (IGrpflag) {
        // With p at 1, entry 2 becomes FEGRCF and entry 3 becomes 0 in both lists; the tests drop
        // writes past NEXPEV.
        if (p + 1 < NEXPEV) expevent[p + 1] = altevent[p + 1] = FEGRCF;
        if (p + 2 < NEXPEV) expevent[p + 2] = altevent[p + 2] = 0;
    } else if (p < NEXPEV) {
        expevent[p] = 0;
    }
}

// Both aborts: the wait ends with -1 unless it waits for the abort itself.
void aborted(scid* c, int slot, int raise) {
    uint8_t ar = octet(slot, 0);
    diag(1, ar);
    c->lastres = ar;
    if (expevent[0] != FUABID && altevent[0] != FPABID)
        for (int k = 0; k < NEXPEV; ++k)
            expevent[k] = altevent[k] = 0;
    ftistat = FTIDOWN;
    // closeremote in the file services returns at once on a null chan, so no close is sent on a
    // dead association.
    c->asc.chan = nullptr;
    // geterno has just set the number, as state 1 is never success. Without a diagnostic it is
    // 19999, giving 39999 for fti_uabid and 29999 for fti_pabid; identifier 3004 gives 33004 and
    // 23004.
    fti_errno = fti_errno ? fti_errno + raise : raise + 10000;
}

// Document parameters of an F-OPEN or F-RECOVER confirmation.
void docparms(scid* c) {
    if (!GIP->intbf1p) return;
    std::vector<uint8_t> v = octets(GIP->intbf1p);
    size_t want = c->doctype == DT_NBS9 || c->doctype == DT_NBS9N ? 3 : sizeof pdoc;
    // The parameters start after four octets. A value no longer than that leaves pdoc and
    // c->docparm as they were; a longer one clears pdoc first, so a short value keeps nothing of
    // the previous one.
    if (v.size() <= 4) return;
    pdoc = {};
    std::memcpy(&pdoc, v.data() + 4, std::min(want, v.size() - 4));
    c->docparm = &pdoc;
}

void result(scid* c, int slot, int n, uint8_t state) {
    uint8_t ar = octet(slot, n);
    // With state and result both 0 geterno returns at once, so a success does not clear an earlier
    // fti_errno.
    diag(state, ar);
    c->lastres = ar;
}

} // namespace

void geterno(uint8_t state, uint8_t action, bcb** dchain) {
    if (state == 0 && action == 0) return;
    fti_errno = 19999;
    if (!*dchain) return;
    bcb* ch = *dchain;
    *dchain = nullptr;
    bcb* from = ch;
    // With several buffers the first is cut off and released and decoding starts at the second; a
    // single buffer is decoded itself.
    if (ch->bufnxt) {
        from = ch->bufnxt;
        ch->bufnxt = nullptr;
        osirelb(&ch);
    }
    int32_t type, id, observer, source, dlen, delay;
    bcb* details = nullptr;
    fti_errno = ftddia(&from, &type, &id, &observer, &source, &dlen, &delay, &details) == 1
                    ? 10000 + id
                    : 10000;
    osirelb(&details);
    osirelb(&from);
}

void fti_intcf(scid* c) {
    ftistat = FTIUP;
    if (GIP->intbf1p) {
        std::vector<uint8_t> v = chain(GIP->intbf1p);
        for (size_t k = 0; k + 3 <= v.size(); k += 3) {
            uint8_t d = v[k + 2];
            // Types come in groups of three octets: 0, 0, 3 sets acctab[3]. The limit of 38 guards
            // the index, and an incomplete last group is ignored.
            if (v[k] == 0 && d != 0 && d <= 38) c->acctab[d] = 1;
        }
    } else {
        std::memset(c->acctab, 0, sizeof c->acctab);
    }
    c->lastres = octet(FSINIRS, 1);
    c->sclass = octet(FSINIRS, 2);
    std::memcpy(c->funits, field(FSINIRS, 3), 2);
    c->atg = octet(FSINIRS, 4);
    c->fqos = octet(FSINIRS, 5);
    c->ckwin = word(FSINIRS, 0);
    // Needs funits copied above: 0x40 is the bit fti_connect tests before it reports recovery, and
    // without it the quality of service falls to 0.
    if (!(c->funits[1] & 0x40)) c->fqos = 0;
}

void fti_refcf(scid* c) {
    result(c, FSINIRF, 0, 1);
    ftistat = FTIDOWN;
    c->link = NOLINK;
}

void fti_trmcf(scid* c) {
    ftistat = FTIDOWN;
    c->asc.chan = nullptr;
}

void fti_uabid(scid* c) {
    aborted(c, FSUAB, 20000);
}
void fti_pabid(scid* c) {
    aborted(c, FSPAB, 10000);
}

void fti_selcf(scid* c) {
    uint8_t sr = octet(FSSELRS, 0);
    result(c, FSSELRS, 1, sr);
    if (sr == 1) failedfirst();
    if (std::getenv("FTAM_RESPONDER_MODIFIED_WILDCARD_fti_get") && GIP->intbf1p && c->name) {
        std::vector<uint8_t> v = octets(GIP->intbf1p);
        if (v.size() > 3) {
            // The name starts after three octets and is cut to leave room for the terminating
            // zero.
            size_t n = std::min(v.size() - 3, sizeof c->name->name1 - 1);
            std::memcpy(c->name->name1, v.data() + 3, n);
            c->name->name1[n] = 0;
        }
    }
}

void fti_descf(scid* c) {
    result(c, FSDESRS, 0, 0);
}
void fti_delcf(scid* c) {
    result(c, FSDELRS, 0, 0);
}
void fti_catcf(scid* c) {
    result(c, FSCATRS, 0, 0);
}
void fti_clocf(scid* c) {
    result(c, FSCLORS, 0, 0);
}
void fti_loccf(scid* c) {
    result(c, FSLOCRS, 2, 0);
}

void fti_crecf(scid* c) {
    uint8_t sr = octet(FSCRERS, 0);
    result(c, FSCRERS, 1, sr);
    if (sr == 1) failedfirst();
}

void fti_ratcf(scid* c) {
    result(c, FSRATRS, 0, 0);
    // A refusal carries no values; an error number left from before a
    // successful confirmation must not drop them.
    if (c->lastres != 0) return;
    // Cleared first, so that an attribute missing from this confirmation does not show the last
    // one's value.
    for (auto& a : c->attr)
        a = nullptr;
    const uint8_t* present = field(FSRATRS, 1);
    bcb* b = GIP->intbf1p;
    for (int i = 1; i <= 9 && b; ++i) {
        // Only attributes flagged present have a buffer, so b moves on only for them: with flags 1
        // and 3 set, the second buffer goes to attr[2].
        if (!present[i - 1]) continue;
        std::vector<uint8_t> v = octets(b);
        // A value of 255 octets or more leaves its pointer null, but its buffer is still passed
        // over, keeping the rest in step.
        if (v.size() < TMPLG) {
            std::memcpy(tmpmem[i], v.data(), v.size());
            tmpmem[i][v.size()] = 0;
            c->attr[i - 1] = tmpmem[i];
        }
        b = b->bufnxt;
    }
}

void fti_opncf(scid* c) {
    uint8_t sr = octet(FSOPNRS, 0);
    result(c, FSOPNRS, 1, sr);
    c->doctype = field(FSOPNRS, 2)[2];
    uint8_t rm = octet(FSOPNRS, 3);
    // Any other value leaves the mode as it was.
    if (rm <= 2) c->rcmode = rm;
    docparms(c);
}

void fti_bgrcf(scid*) {}
void fti_egrcf(scid*) {}
void fti_rdycf(scid*) {}
void fti_reacf(scid*) {}
void fti_wricf(scid*) {}

void fti_sndcf(scid* c) {
    c->asc.ckack = dword(FSSND, 0);
}

void fti_reccf(scid* c) {
    c->rcvdata = GIP->intbf1p;
    // The data chain now belongs to the record; the block must not keep a second pointer to it.
    GIP->intbf1p = nullptr;
    // Only when this field is set does the block end the data and carry a result.
    if (octet(FSRCV, 1)) {
        result(c, FSRCV, 2, 0);
        c->eod = 1;
    }
    c->rckpt = dword(FSRCV, 0);
}

void fti_endcf(scid* c) {
    c->asc.ckack = dword(FSTRERS, 0);
    result(c, FSTRERS, 1, 0);
}

void fti_canid(scid* c) {
    // State 1 makes geterno act even on result 0, so a cancel leaves an error number.
    result(c, FSCAN, 0, 1);
}
void fti_cancf(scid* c) {
    result(c, FSCANRS, 0, 1);
}

void fti_rcocf(scid* c) {
    uint8_t sr = octet(FSRCORS, 1);
    uint8_t ar = octet(FSRCORS, 2);
    c->lastres = ar;
    diag(sr, ar);
    c->rcpoint = dword(FSRCORS, 0);
    c->doctype = field(FSRCORS, 3)[2];
    docparms(c);
}

// The position is the slot number, fti_selcf at 8 and fti_rcocf at 42, so an entry put in or taken
// out shifts all later ones.
const ftihdl fti_funct[FSLOTN] = {
    nullptr,   fti_intcf, fti_refcf, nullptr,   fti_trmcf, fti_uabid, fti_pabid, nullptr,
    fti_selcf, nullptr,   fti_descf, nullptr,   fti_crecf, nullptr,   fti_delcf, nullptr,
    fti_ratcf, nullptr,   fti_catcf, nullptr,   fti_opncf, nullptr,   fti_clocf, nullptr,
    fti_bgrcf, nullptr,   fti_egrcf, nullptr,   fti_loccf, nullptr,   nullptr,   nullptr,
    nullptr,   fti_sndcf, fti_reccf, nullptr,   fti_endcf, fti_canid, fti_cancf, nullptr,
    nullptr,   nullptr,   fti_rcocf, fti_rdycf, nullptr,   fti_reacf, nullptr,   fti_wricf,
};
