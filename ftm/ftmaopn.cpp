// Grouping and file open regime actions of the FTAM machine, both roles:
// F-BEGIN-GROUP and F-END-GROUP with the checks that close a group,
// F-OPEN, F-RECOVER, F-LOCATE, F-ERASE and F-CLOSE.
#include "ftm/ftm.h"
#include "ftm/ftmablk.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osix.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::int32_t FDGROUPSEQ = 1015, FDTHRESH = 1016;
constexpr std::int32_t PFBEGIN = 0x08, PFEND = 0x40;
constexpr std::uint8_t CLACCESS = 0x08, CLTRANSFER = 0x20, CLTRMGT = 0x10;

int refuse(std::int32_t id, int field) {
    ftride = id;
    ftrshw(3, 0, id);
    ftrshw(4, field, 0);
    return 0;
}

// A group opens: the primitives already excluded by the regime it opens
// in, the state to come back to, an empty list.
void opengroup(ftctx* c, std::uint8_t mask, std::int32_t threshold) {
    c->grping = mask;
    c->grpisi = c->hdr.dumsta;
    c->grpnsi = c->hdr.dumsta;
    std::memset(c->grped, 0, sizeof c->grped);
    c->nbgrp = 0;
    c->thresh = std::uint8_t(threshold);
}

void beginrq(std::uint8_t mask) {
    ftctx* c = ftcx();
    std::int32_t threshold;
    std::memcpy(&threshold, GIP->intparm, 4);
    ftfdrp();
    opengroup(c, mask, threshold);
    if (ftbbgq(&ftGBP, threshold)) {
        ftrusr();
        return;
    }
    fttrpdu("F-BEGIN-GROUP-request", nullptr);
    ftqpdu(PFBEGIN, 1, 16);
}

void beginind(std::uint8_t mask) {
    ftctx* c = ftcx();
    if (!ftdbgq(&c->dta)) {
        ftrprt();
        return;
    }
    std::int32_t threshold = reinterpret_cast<const ftbgqrec*>(LPDUP)->threshold;
    opengroup(c, mask, threshold);
    ftxbgq(c->upchan, threshold, FBGRID);
}

// What an F-END-GROUP request needs, on either side: the threshold reached
// (any count under the access class) and, under the transfer classes, a
// group that reached F-OPEN, F-DESELECT or F-DELETE.
int groupdone(const ftctx* c) {
    if (c->cls != CLACCESS && c->nbgrp != c->thresh) {
        refuse(FDTHRESH, int(offsetof(ftctx, nbgrp)));
        ftrshw(4, int(offsetof(ftctx, thresh)), 0);
        return 0;
    }
    if ((c->cls & (CLTRANSFER | CLTRMGT)) && c->grping != 0xFF)
        return refuse(FDGROUPSEQ, int(offsetof(ftctx, grping)));
    return 1;
}

} // namespace

void ftfigq() {
    beginrq(0x20);
}
void ftfsgq() {
    beginrq(0x33);
}
void ftfogq() {
    beginrq(0x13);
}
void ftpigq() {
    beginind(0x20);
}
void ftpsgq() {
    beginind(0x33);
}
void ftpogq() {
    beginind(0x13);
}

void ftfegq() {
    ftctx* c = ftcx();
    ftfdrp();
    if (!groupdone(c) || ftbegq(&ftGBP)) {
        ftrusr();
        return;
    }
    fttrpdu("F-END-GROUP-request", nullptr);
    ftqpdu(PFEND, 1, 16);
    ftlryq();
    c->ffup = 0;
}

void ftpegq() {
    ftctx* c = ftcx();
    if (!groupdone(c) || !ftdegq(&c->dta)) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, FEGRID);
}

void ftfbgs() {
    ftctx* c = ftcx();
    ftfdrp();
    if (!c->nbgrp) {
        refuse(FDGROUPSEQ, int(offsetof(ftctx, nbgrp)));
        ftrusr();
        return;
    }
    if (ftbbgs(&ftGBP)) {
        ftrusr();
        return;
    }
    fttrpdu("F-BEGIN-GROUP-response", nullptr);
    ftqpdu(PFBEGIN, 1, 16);
}

void ftpbgs() {
    ftctx* c = ftcx();
    if (!c->nbgrp) {
        refuse(FDGROUPSEQ, int(offsetof(ftctx, nbgrp)));
        ftrprt();
        return;
    }
    if (!ftdbgs(&c->dta)) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, FBGRCF);
}

void ftfegs() {
    ftctx* c = ftcx();
    ftfdrp();
    if (c->nbgrp) {
        refuse(FDTHRESH, int(offsetof(ftctx, nbgrp)));
        ftrusr();
        return;
    }
    c->nxst = c->grpnsi;
    if (ftbegs(&ftGBP)) {
        ftrusr();
        return;
    }
    fttrpdu("F-END-GROUP-response", nullptr);
    ftqpdu(PFEND, 1, 16);
    ftlryq();
}

void ftpegs() {
    ftctx* c = ftcx();
    if (c->nbgrp) {
        refuse(FDTHRESH, int(offsetof(ftctx, nbgrp)));
        ftrprt();
        return;
    }
    if (!ftdegs(&c->dta)) {
        ftrprt();
        return;
    }
    c->nxst = c->grpnsi;
    xfer(c->upchan, 0, FEGRCF);
}

// ---------------------------------------------------------------------------
// F-OPEN: processing mode, contents type with its parameters, recovery
// mode, FADU locking and concurrency control, proposed and answered.

namespace {

constexpr std::int32_t FDCONC = 5020, FDOUTSIDE = 5021, FDBADRSP = 1015;

// A user's block of an action result and a diagnostic (F-CLOSE, the
// F-ERASE response): the diagnostic as elements.
struct resultblk {
    std::uint8_t action;
    bcb* diag;
};

int userresult(resultblk* b) {
    b->action = GIP->intlength ? GIP->intparm[0] : 0;
    b->diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&GIP->intbf1p);
    if (!b->diag || ftbdis(&b->diag) == 0) return 1;
    osirelb(&b->diag);
    return 0;
}

std::uint8_t* ufield(int slot, int n) {
    return GIP->intparm + ftfieldoff(slot, false, n);
}

bool recovers(const ftctx* c) {
    return c->cond & (FCRECOV | FCRESTART);
}

// The document type parameters as the PDU carries them; the contents-type
// record the encoder may change is a copy.
int paramelem(bcb** parmdoc, const std::uint8_t* ct, bcb** elem) {
    *elem = nullptr;
    if (!*parmdoc || ct[0] != 0) {
        osirelb(parmdoc);
        return 1;
    }
    return ftbdtp(elem, parmdoc, ct[2]) == 0;
}

// A received parameter in the internal form the user reads.
int paramup(bcb** raw, const std::uint8_t* ct, bcb** out) {
    *out = nullptr;
    if (!*raw) return 1;
    if (ct[0] != 0) {
        osirelb(raw);
        return 1;
    }
    return ftddtp(raw, out, ct) && ftvdtp(out, ct);
}

} // namespace

void ftfopq() {
    ftctx* c = ftcx();
    std::int32_t actid;
    std::memcpy(&actid, ufield(19, 0), 4);
    std::uint8_t pmode = *ufield(19, 1), enable = *ufield(19, 2), rcmd = *ufield(19, 4);
    std::uint8_t ct[3], given[9];
    std::memcpy(ct, ufield(19, 3), 3);
    std::memcpy(given, ufield(19, 5), 9);
    bcb* parmdoc = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf2p);
    bool grouped = ftgrpreq();
    int ok = !grouped || ftgreq(FGOPEN);
    if (ok && !grouped) ftlryq();
    if (ok && !ftvccp(c->reqac, given, c->conc, 0)) {
        ok = refuse(FDCONC, int(offsetof(ftctx, reqac)));
    }
    ok = ok && ftvrmp(rcmd, &c->rcmd);
    if (ok) {
        std::memcpy(c->sctn, ct, 3);
        ok = ftvctq(ct) && (ct[0] == 2 || ftvct2(c->ctn, ct)) && ftvdtp(&parmdoc, ct);
        if (!ok) ftrshw(0, ftfieldoff(19, false, 3), 0);
    }
    ok = ok && ftvpmp(ct, pmode, &c->mode);
    if (ok && (pmode & ~c->reqac)) {
        ok = refuse(FDOUTSIDE, int(offsetof(ftctx, reqac)));
        ftrshw(0, ftfieldoff(19, false, 1), 0);
    }
    c->actid = recovers(c) ? actid : 0;
    ok = ok && ftvelp(enable, &c->enablck);
    bcb* elem = nullptr;
    if (!ok || !paramelem(&parmdoc, ct, &elem)) {
        osirelb(&parmdoc);
        ftrusr();
        return;
    }
    c->bdtnb = 0;
    std::uint8_t rec[3];
    std::memcpy(rec, ct, 3);
    if (ftbopq(&ftGBP, pmode, rec, elem, given[0] ? given + 1 : nullptr, 0, c->enablck, recovers(c),
               c->actid, c->rcmd, nullptr, nullptr)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, "F-OPEN-request");
}

void ftpopq() {
    ftctx* c = ftcx();
    c->sctn[0] = 2;
    c->sctn[1] = c->sctn[2] = 0;
    bcb* raw = nullptr;
    if (!ftdopq(&c->dta, &raw)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftopqrec*>(LPDUP);
    std::uint8_t pmode = r->processing_mode.len ? r->processing_mode.data[0] : 0;
    std::uint8_t given[9] = {};
    int ok = !ftgrpreq() || ftgreq(FGOPEN);
    bcb* parmdoc = nullptr;
    if (ok) {
        ok = ftvctq(c->sctn) && (c->sctn[0] == 2 || ftvct2(c->ctn, c->sctn)) &&
             paramup(&raw, c->sctn, &parmdoc);
        if (!ok) ftrshw(0, 62, 0);
    }
    ok = ok && ftvpmp(c->sctn, pmode, &c->mode);
    if (ok && (pmode & ~c->reqac)) ok = refuse(FDOUTSIDE, int(offsetof(ftctx, reqac)));
    if (ok && r->concurrency_control.present && !ftdccp(&r->concurrency_control.value, given))
        ok = refuse(FDCONC, int(offsetof(ftctx, conc)));
    if (ok && !ftvccp(c->reqac, given, c->conc, 0)) ok = refuse(FDCONC, int(offsetof(ftctx, conc)));
    ok = ok && ftvrmp(std::uint8_t(r->recovery_mode), &c->rcmd);
    if (ok) {
        c->actid = recovers(c) && r->activity_identifier.present ? r->activity_identifier.value : 0;
        ok = ftvelp(r->enable_fadu_locking, &c->enablck);
    }
    if (!ok) {
        osirelb(&raw);
        osirelb(&parmdoc);
        ftrprt();
        return;
    }
    c->bdtnb = 0;
    ftxopq(c->upchan, c->mode, c->rcmd, c->enablck, c->sctn, c->conc, c->actid, parmdoc, FOPNID);
}

void ftfops() {
    ftctx* c = ftcx();
    std::uint8_t state = *ufield(20, 0), action = *ufield(20, 1), rcmd = *ufield(20, 3);
    std::uint8_t ct[3], given[9];
    std::memcpy(ct, ufield(20, 2), 3);
    std::memcpy(given, ufield(20, 4), 9);
    bcb* parmdoc = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    bool grouped = ftgrprsp();
    int ok = 1;
    // Refusing an open the group did not begin with breaks some peers.
    if (grouped && ftprm(FPDR10) && state == 1 && c->grpisi != TR_SEL)
        ok = refuse(FDBADRSP, int(offsetof(ftctx, grpisi)));
    ok = ok && (!grouped || ftgrsp(FGOPEN));
    if (ok && action == 0 && !(ftvcts(c->sctn, ct) && ftvct2(c->ctn, c->sctn)))
        ok = refuse(5036, int(offsetof(ftctx, sctn)));
    if (ok && !ftvccp(c->reqac, given, c->conc, 1)) ok = refuse(FDCONC, int(offsetof(ftctx, conc)));
    if (ok) {
        c->rcmd = std::uint8_t(c->rcmd + 2);
        ok = ftvrmp(rcmd, &c->rcmd);
    }
    ok = ok && ftvdtp(&parmdoc, ct);
    bcb* elem = nullptr;
    if (!ok || !(diag == nullptr || ftbdis(&diag) == 0) || !paramelem(&parmdoc, ct, &elem)) {
        osirelb(&parmdoc);
        osirelb(&diag);
        ftrusr();
        return;
    }
    if (state == 1) ftgrfail(TR_SEL);
    if (!grouped) ftlryq();
    // The response names the contents type the user gives, also when it
    // refuses.
    std::uint8_t rec[3];
    std::memcpy(rec, ct, 3);
    if (ftbops(&ftGBP, state, action, rec, elem, given[0] ? given + 1 : nullptr, 0, diag, c->rcmd,
               0)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, "F-OPEN-response");
}

void ftpops() {
    ftctx* c = ftcx();
    std::uint8_t proposed[3];
    std::memcpy(proposed, c->sctn, 3);
    bcb *diag = nullptr, *raw = nullptr;
    if (!ftdops(&c->dta, &diag, &raw)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftopsrec*>(LPDUP);
    std::uint8_t state = std::uint8_t(r->state_result), action = std::uint8_t(r->action_result);
    // The decoder wrote the answered contents type over the proposed one.
    std::uint8_t answered[3];
    std::memcpy(answered, c->sctn, 3);
    std::memcpy(c->sctn, proposed, 3);
    std::uint8_t given[9] = {};
    bool grouped = ftgrprsp();
    int ok = 1;
    if (grouped && ftprm(FPDR10) && state == 1 && c->grpisi != TI_SEL)
        ok = refuse(FDBADRSP, int(offsetof(ftctx, grpisi)));
    ok = ok && (!grouped || ftgrsp(FGOPEN));
    if (ok && action == 0 && !(ftvcts(c->sctn, answered) && ftvct2(c->ctn, c->sctn)))
        ok = refuse(5036, int(offsetof(ftctx, sctn)));
    if (ok && r->concurrency_control.present && !ftdccp(&r->concurrency_control.value, given))
        ok = refuse(FDCONC, int(offsetof(ftctx, conc)));
    if (ok && !ftvccp(c->reqac, given, c->conc, 1)) ok = refuse(FDCONC, int(offsetof(ftctx, conc)));
    if (ok) {
        c->rcmd = std::uint8_t(c->rcmd + 2);
        ok = ftvrmp(std::uint8_t(r->recovery_mode), &c->rcmd);
    }
    bcb* parmdoc = nullptr;
    ok = ok && paramup(&raw, c->sctn, &parmdoc);
    if (!ok) {
        osirelb(&raw);
        osirelb(&diag);
        ftrprt();
        return;
    }
    if (state == 1) ftgrfail(TI_SEL);
    ftxops(c->upchan, state, action, c->rcmd, c->sctn, c->conc, parmdoc, diag, 0x1214);
}

// ---------------------------------------------------------------------------
// F-RECOVER: an activity resumed at a checkpoint both ends agree on.

namespace {

// The agreed recovery point: the next checkpoint to send follows it.
void recoverat(ftctx* c, std::int64_t rp, std::uint8_t state) {
    if (state == 0) c->cond |= FCRESUME;
    c->acpi = c->nxack = rp;
    c->nxcpi = rp + 1;
}

} // namespace

void ftfrcq() {
    ftctx* c = ftcx();
    std::int32_t actid, block;
    std::int64_t rp;
    std::memcpy(&actid, ufield(41, 0), 4);
    std::memcpy(&block, ufield(41, 1), 4);
    std::memcpy(&rp, ufield(41, 2), 8);
    std::uint8_t access = *ufield(41, 3);
    bcb* pwds = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!ftvrxp(access, &c->reqac)) {
        osirelb(&pwds);
        ftrusr();
        return;
    }
    c->mode = c->reqac;
    c->actid = actid;
    c->bdtnb = 0;
    ftlryq();
    if (ftbrcq(&ftGBP, actid, block, access, pwds, std::int32_t(rp), nullptr, nullptr)) {
        ftrusr();
        return;
    }
    ftqfpdu(false, "F-RECOVER-request");
}

void ftprcq() {
    ftctx* c = ftcx();
    bcb* pwds = nullptr;
    if (!ftdrcq(&c->dta, &pwds)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftrcqrec*>(LPDUP);
    std::uint8_t access = r->requested_access.len ? r->requested_access.data[0] : 0;
    if (!ftvrxp(access, &c->reqac)) {
        osirelb(&pwds);
        ftrprt();
        return;
    }
    c->mode = c->reqac;
    c->actid = r->activity_identifier;
    c->bdtnb = 0;
    ftxrcq(c->upchan, c->reqac, c->actid, r->bulk_transfer_number, r->recovery_point, pwds, 0x1229);
}

void ftfrcs() {
    ftctx* c = ftcx();
    std::int64_t rp;
    std::memcpy(&rp, ufield(42, 0), 8);
    std::uint8_t state = *ufield(42, 1), action = *ufield(42, 2);
    std::uint8_t ct[3];
    std::memcpy(ct, ufield(42, 3), 3);
    bcb* parmdoc = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    bcb* elem = nullptr;
    int ok = state <= 1 && ftvctp(ct) && ftvdtp(&parmdoc, ct) && paramelem(&parmdoc, ct, &elem) &&
             (diag == nullptr || ftbdis(&diag) == 0);
    if (!ok) {
        osirelb(&parmdoc);
        osirelb(&elem);
        osirelb(&diag);
        ftrusr();
        return;
    }
    if (state == 1) c->nxst = TR_INI;
    std::memcpy(c->sctn, ct, 3);
    recoverat(c, rp, state);
    ftlryq();
    std::uint8_t rec[3];
    std::memcpy(rec, ct, 3);
    if (ftbrcs(&ftGBP, state, action, rec, elem, std::int32_t(rp), diag, 0)) {
        ftrusr();
        return;
    }
    c->bdtnb = 0;
    ftqfpdu(false, "F-RECOVER-response");
}

void ftprcs() {
    ftctx* c = ftcx();
    c->sctn[0] = 2;
    c->sctn[1] = c->sctn[2] = 0;
    bcb *raw = nullptr, *diag = nullptr;
    if (!ftdrcs(&c->dta, &raw, &diag)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftrcsrec*>(LPDUP);
    std::uint8_t state = std::uint8_t(r->state_result), action = std::uint8_t(r->action_result);
    std::int64_t rp = r->recovery_point;
    bcb* parmdoc = nullptr;
    int ok = r->state_result == 0 || r->state_result == 1 ? 1 : refuse(FDINVAL, 0);
    ok = ok && ftvctp(c->sctn) && paramup(&raw, c->sctn, &parmdoc);
    if (!ok) {
        osirelb(&raw);
        osirelb(&parmdoc);
        osirelb(&diag);
        ftrprt();
        return;
    }
    if (state == 1) c->nxst = TI_INI;
    recoverat(c, rp, state);
    ftxrcs(c->upchan, state, action, c->sctn, rp, parmdoc, diag, 0x122a);
}

// ---------------------------------------------------------------------------
// F-LOCATE and F-ERASE: a FADU identity, node names for the named kinds.

// The identity the user gives (its node names consumed) as the PDU's
// element; 0 when it does not encode.
int faduelem(std::uint8_t ident, std::int32_t number, bcb** names, bcb** elem) {
    *elem = nullptr;
    bcb* name = nullptr;
    if (ident == IDSINGLE || ident == IDLIST) {
        if (ftbnnp(&name, *names)) {
            *names = nullptr;
            return 0;
        }
    } else {
        osirelb(names);
    }
    *names = nullptr;
    return ftbfip(elem, ident, number, name) == 0;
}

// The FADU identity may be used for these actions of the open file.
int fadumay(std::uint8_t ident, std::uint8_t actions) {
    ftctx* c = ftcx();
    if (ftvfip(c->sctn[2], ident, actions)) return 1;
    ftrshw(4, int(offsetof(ftctx, sctn)), 0);
    return 0;
}

namespace {

// A received identity as the identity octet and FADU number.
std::uint8_t identof(const ftfaduid& f, std::int32_t* number) {
    *number = 0;
    switch (f.alt) {
    case 1:
        return std::uint8_t(f.number & 0x0f);
    case 2:
        return std::uint8_t(0x10 + (f.number & 0x0f));
    case 3:
        return std::uint8_t(0x20 + (f.number & 0x0f));
    case 4:
        return IDSINGLE;
    case 5:
        return IDLIST;
    default:
        *number = f.number;
        return IDNUMBER;
    }
}

int erasemay() {
    ftctx* c = ftcx();
    if (c->mode & 0x08) return 1;
    return refuse(1017, int(offsetof(ftctx, mode)));
}

// Received node names in the form the user reads.
int namesup(bcb** names, std::uint8_t ident) {
    if (ident != IDSINGLE && ident != IDLIST) {
        osirelb(names);
        return 1;
    }
    return !*names || ftdnnp(names);
}

} // namespace

void ftflcq() {
    ftctx* c = ftcx();
    std::int32_t number;
    std::memcpy(&number, ufield(27, 0), 4);
    std::uint8_t ident = *ufield(27, 1), lock = *ufield(27, 2);
    bcb* names = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* fadu = nullptr;
    if (!fadumay(ident, 0x04) || !ftvflp(lock, c->enablck) ||
        !faduelem(ident, number, &names, &fadu) || ftblcq(&ftGBP, fadu, lock)) {
        osirelb(&names);
        ftrusr();
        return;
    }
    c->ffup = 0;
    ftqfpdu(false, "F-LOCATE-request");
}

void ftplcq() {
    ftctx* c = ftcx();
    bcb* names = nullptr;
    if (!ftdlcq(&c->dta, &names)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftlcqrec*>(LPDUP);
    std::int32_t number;
    std::uint8_t ident = identof(r->fadu, &number);
    std::uint8_t lock = r->fadu_lock.present ? std::uint8_t(r->fadu_lock.value) : 0;
    if (!fadumay(ident, 0x04) || !ftvflp(lock, c->enablck) || !namesup(&names, ident)) {
        osirelb(&names);
        ftrprt();
        return;
    }
    ftxlcq(c->upchan, ident, lock, number, names, 0x121b);
}

void ftflcs() {
    ftctx* c = ftcx();
    std::int32_t number;
    std::memcpy(&number, ufield(28, 0), 4);
    std::uint8_t ident = *ufield(28, 1), action = *ufield(28, 2);
    bcb* names = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    bcb* fadu = nullptr;
    bool given = ident != IDNONE;
    if (!(diag == nullptr || ftbdis(&diag) == 0) ||
        (given && !faduelem(ident, number, &names, &fadu))) {
        osirelb(&names);
        osirelb(&diag);
        ftrusr();
        return;
    }
    osirelb(&names);
    ftlryq();
    if (ftblcs(&ftGBP, action, fadu, diag)) {
        ftrusr();
        return;
    }
    c->ffup = 0;
    ftqfpdu(false, "F-LOCATE-response");
}

void ftplcs() {
    ftctx* c = ftcx();
    bcb *names = nullptr, *diag = nullptr;
    if (!ftdlcs(&c->dta, &names, &diag)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftlcsrec*>(LPDUP);
    std::int32_t number = 0;
    std::uint8_t ident = r->fadu.present ? identof(r->fadu.value, &number) : IDNONE;
    std::uint8_t action = std::uint8_t(r->action_result);
    if (!namesup(&names, ident)) {
        osirelb(&names);
        osirelb(&diag);
        ftrprt();
        return;
    }
    ftxlcs(c->upchan, ident, action, number, names, diag, FLOCCF);
}

void ftfrsq() {
    ftctx* c = ftcx();
    std::int32_t number;
    std::memcpy(&number, ufield(29, 0), 4);
    std::uint8_t ident = *ufield(29, 1);
    bcb* names = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* fadu = nullptr;
    if (!erasemay() || !fadumay(ident, 0x08) || !faduelem(ident, number, &names, &fadu) ||
        ftbrsq(&ftGBP, fadu)) {
        osirelb(&names);
        ftrusr();
        return;
    }
    c->ffup = 0;
    ftqfpdu(false, "F-ERASE-request");
}

void ftprsq() {
    ftctx* c = ftcx();
    bcb* names = nullptr;
    if (!ftdrsq(&c->dta, &names)) {
        ftrprt();
        return;
    }
    std::int32_t number;
    std::uint8_t ident = identof(reinterpret_cast<const ftrsqrec*>(LPDUP)->fadu, &number);
    if (!erasemay() || !fadumay(ident, 0x08) || !namesup(&names, ident)) {
        osirelb(&names);
        ftrprt();
        return;
    }
    ftxrsq(c->upchan, ident, number, names, 0x121d);
}

void ftfrss() {
    ftctx* c = ftcx();
    resultblk b{};
    if (!userresult(&b)) {
        ftrusr();
        return;
    }
    ftlryq();
    if (ftbrss(&ftGBP, b.action, b.diag)) {
        ftrusr();
        return;
    }
    c->ffup = 0;
    ftqfpdu(false, "F-ERASE-response");
}

void ftprss() {
    ftctx* c = ftcx();
    std::uint8_t action = 0;
    bcb* diag = nullptr;
    if (!ftdrss(&c->dta, &action, &diag)) {
        ftrprt();
        return;
    }
    xferb(c->upchan, nullptr, diag, action, FERACF);
}

// ---------------------------------------------------------------------------
// F-CLOSE: an action result and a diagnostic each way.

namespace {

// A received F-CLOSE PDU into the same.
int frompeer(int (*dec)(bcb**, bcb**), resultblk* b) {
    ftctx* c = ftcx();
    b->diag = nullptr;
    if (!dec(&c->dta, &b->diag)) return 0;
    b->action = std::uint8_t(reinterpret_cast<const ftclqrec*>(LPDUP)->action_result);
    return 1;
}

} // namespace

void ftfclq() {
    resultblk b{};
    bool grouped = ftgrpreq();
    if (!userresult(&b) || (grouped && !ftgreq(FGCLOSE))) {
        osirelb(&b.diag);
        ftrusr();
        return;
    }
    if (!grouped) ftlryq();
    if (ftbclq(&ftGBP, b.action, 0, b.diag)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, "F-CLOSE-request");
}

void ftpclq() {
    ftctx* c = ftcx();
    resultblk b{};
    if (!frompeer(ftdclq, &b) || (ftgrpreq() && !ftgreq(FGCLOSE))) {
        osirelb(&b.diag);
        ftrprt();
        return;
    }
    xferb(c->upchan, nullptr, b.diag, b.action, 0x1215);
}

void ftfcls() {
    ftctx* c = ftcx();
    resultblk b{};
    bool grouped = ftgrprsp();
    if (!userresult(&b) || (grouped && !ftgrsp(FGCLOSE))) {
        osirelb(&b.diag);
        ftrusr();
        return;
    }
    c->rcmd = 0;
    if (!grouped) ftlryq();
    if (ftbcls(&ftGBP, b.action, 0, b.diag)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, "F-CLOSE-response");
}

void ftpcls() {
    ftctx* c = ftcx();
    resultblk b{};
    if (!frompeer(ftdcls, &b) || (ftgrprsp() && !ftgrsp(FGCLOSE))) {
        osirelb(&b.diag);
        ftrprt();
        return;
    }
    c->rcmd = 0;
    xferb(c->upchan, nullptr, b.diag, b.action, 0x1216);
}
