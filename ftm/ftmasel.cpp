// File selection and management actions of the FTAM machine, both roles:
// F-SELECT, F-CREATE, F-DESELECT, F-DELETE, F-READ-ATTRIBUTE,
// F-CHANGE-ATTRIBUTE, and the grouping bookkeeping every grouped request
// and response goes through.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osix.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t FDGROUPSEQ = 1015, FDABSENT = 1002, FDNOACCESS = 1017;

// The user's block: the n-th parameter field of its slot.
std::uint8_t* field(int n) {
    return GIP->intparm + ftfieldoff(GIP->intevnt & EVSLOT, false, n);
}

bool initiator(const ftctx* c) {
    return c->cond & FCINIT;
}

// The user's block's second chain (its Diag or Charging), detached.
bcb* chain2() {
    bcb* b = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    return b;
}

void relall(bcb** p, int n) {
    for (int k = 0; k < n; ++k)
        osirelb(&p[k]);
}

int refuse(std::int32_t id) {
    ftride = id;
    ftrshw(3, 0, id);
    return 0;
}

// The requested access must hold the action the primitive performs.
int needs(std::uint8_t bit) {
    ftctx* c = ftcx();
    if (c->reqac & bit) return 1;
    refuse(FDNOACCESS);
    ftrshw(4, int(offsetof(ftctx, reqac)), 0);
    return 0;
}

// The upward diagnostic and charging chains the PDU decoders hand over;
// the downward ones in internal form turned into their elements.
int todia(bcb** diag) {
    return !*diag || ftbdis(diag) == 0;
}
int tochg(bcb** charging) {
    return !*charging || ftbchs(charging) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Grouping bookkeeping.

bool ftgrpreq() {
    std::int32_t s = ftcx()->hdr.dumsta;
    return s == TI_GRP || s == TR_GRP;
}

bool ftgrprsp() {
    std::int32_t s = ftcx()->hdr.dumsta;
    return s == TI_GRP_RS || s == TR_GRP_RS;
}

int ftgreq(std::uint8_t bit) {
    ftctx* c = ftcx();
    if ((c->grping & bit) || c->nbgrp >= sizeof c->grped) {
        refuse(FDGROUPSEQ);
        ftrshw(4, int(offsetof(ftctx, grping)), 0);
        return 0;
    }
    bool ini = initiator(c);
    switch (bit) {
    case FGSELECT:
    case FGCREATE:
        c->grping |= 0x03;
        if ((c->cls & 0x20) && !(c->cls & 0x10)) c->grping |= 0xC0;
        if ((c->cls & 0x40) && !(c->cls & 0x10)) c->grping |= 0x10;
        c->grpnsi = ini ? TI_SEL : TR_SEL;
        break;
    case FGREADATT:
        c->grping |= 0x04;
        break;
    case FGCHGATT:
        c->grping |= 0x0C;
        break;
    case FGOPEN:
        c->grping = 0xFF;
        c->grpnsi = ini ? TI_OPN : TR_OPN;
        break;
    case FGCLOSE:
        c->grping |= 0x20;
        c->grpnsi = ini ? TI_SEL : TR_SEL;
        break;
    default: // deselect, delete
        c->grping = 0xFF;
        c->grpnsi = ini ? TI_INI : TR_INI;
        break;
    }
    c->grped[c->nbgrp++] = bit;
    return 1;
}

int ftgrsp(std::uint8_t bit) {
    ftctx* c = ftcx();
    for (std::uint8_t& e : c->grped) {
        if (!e) continue;
        if (e != bit) break;
        e = 0;
        --c->nbgrp;
        return 1;
    }
    refuse(FDGROUPSEQ);
    ftrshw(4, int(offsetof(ftctx, grped)), 0);
    return 0;
}

void ftgrfail(std::int32_t outside) {
    ftctx* c = ftcx();
    if (ftgrprsp()) {
        c->grpnsi = c->grpisi;
        c->nbgrp = 0;
        std::memset(c->grped, 0, sizeof c->grped);
    } else {
        c->nxst = outside;
    }
    c->rcmd = 0;
}

void fttrpdu(const char* name, bcb* shown) {
    // The PDU itself is traced on its way down, its passwords masked there.
    if (logflag && ftGBP) ositrace(name);
    osirelb(&shown);
}

void ftqfpdu(bool grouped, const char* name, bcb* shown) {
    fttrpdu(name, shown);
    if (grouped) {
        ftqpdu(0, 1, 16);
        return;
    }
    ftlryq();
    ftqpdu(0x48, 1, 16);
}

// ---------------------------------------------------------------------------
// F-SELECT.

void ftfslq() {
    ftctx* c = ftcx();
    bcb* p[3];
    ftdsbc(p, 3, field(2));
    std::uint8_t given[9];
    std::memcpy(given, field(1), 9);
    std::uint8_t access = *field(0);
    bool grouped = ftgrpreq();
    if (grouped ? !ftgreq(FGSELECT) : (ftlryq(), false)) {
        relall(p, 3);
        ftrusr();
        return;
    }
    if (!ftvrxp(access, &c->reqac)) {
        ftrshw(0, ftfieldoff(7, false, 0), 0);
        ftrshw(4, int(offsetof(ftctx, fu)), 0);
    } else if (!ftvccp(access, given, c->conc, 0)) {
        ftrshw(0, ftfieldoff(7, false, 0), 0);
        ftrshw(0, ftfieldoff(7, false, 1), 0);
    } else {
        c->sctn[0] = 2;
        if (!p[0]) {
            refuse(FDABSENT);
            ftrshw(1, 0, 1);
        } else {
            bcb* attrs = nullptr;
            if (ftbsla(&attrs, &p[0]) == 0) {
                const std::uint8_t* cc = given[0] ? given + 1 : nullptr;
                // The encoder takes the passwords and the account either way.
                int rc = ftbslq(&ftGBP, attrs, access, p[1], cc, 0, p[2]);
                p[1] = p[2] = nullptr;
                if (rc == 0) {
                    ftqfpdu(grouped, "F-SELECT-request");
                    return;
                }
            }
        }
    }
    relall(p, 3);
    ftrusr();
}

void ftpslq() {
    ftctx* c = ftcx();
    ftsetout set{};
    bcb* pwds = nullptr;
    if (!ftdslq(&c->dta, &set, &pwds)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftslqrec*>(LPDUP);
    std::uint8_t access = r->requested_access.len ? r->requested_access.data[0] : 0;
    std::uint8_t given[9] = {};
    bcb* account = r->account.present ? r->account.value : nullptr;
    bool ok = !ftgrpreq() || ftgreq(FGSELECT);
    if (ok && r->concurrency_control.present && !ftdccp(&r->concurrency_control.value, given))
        ok = refuse(3008);
    ok = ok && ftvrxp(access, &c->reqac) && ftvccp(access, given, c->conc, 0);
    if (!ok) {
        osirelb(&account);
        osirelb(&pwds);
        ftsetfree(&set);
        ftrprt();
        return;
    }
    c->sctn[0] = 2;
    bcb* names = set.names;
    set.names = nullptr;
    ftsetfree(&set);
    ftxslq(c->upchan, c->reqac, c->conc, names, pwds, account, 0x1207);
}

void ftfsls() {
    std::uint8_t state = *field(0), action = *field(1);
    bcb* fname = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* diag = chain2();
    bool grouped = ftgrprsp();
    int ok = !grouped || ftgrsp(FGSELECT);
    if (ok && !fname) {
        ok = refuse(FDABSENT);
        ftrshw(1, 0, 0);
    }
    if (ok && state == 1) ftgrfail(TR_INI);
    if (!grouped) ftlryq();
    bcb* attrs = nullptr;
    if (ok && todia(&diag) && ftbsla(&attrs, &fname) == 0 &&
        ftbsls(&ftGBP, state, action, attrs, 0, diag) == 0) {
        ftqfpdu(grouped, "F-SELECT-response");
        return;
    }
    if (!ok) {
        osirelb(&fname);
        osirelb(&diag);
    }
    ftrusr();
}

void ftpsls() {
    ftctx* c = ftcx();
    ftsetout set{};
    bcb* diag = nullptr;
    if (!ftdsls(&c->dta, &set, &diag)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftslsrec*>(LPDUP);
    std::uint8_t state = std::uint8_t(r->state_result), action = std::uint8_t(r->action_result);
    int ok = set.names ? 1 : refuse(FDABSENT);
    if (ok && ftgrprsp()) ok = ftgrsp(FGSELECT);
    if (!ok) {
        ftsetfree(&set);
        osirelb(&diag);
        ftrprt();
        return;
    }
    if (state == 1) ftgrfail(TI_INI);
    bcb* names = set.names;
    set.names = nullptr;
    ftsetfree(&set);
    ftxsls(c->upchan, state, action, names, diag, 0x1208);
}

// ---------------------------------------------------------------------------
// F-DESELECT and F-DELETE: requests without parameters, responses with an
// action result, charging and a diagnostic.

namespace {

// A parameterless request from the user: deselect or delete.
void plainrq(std::uint8_t bit, int (*enc)(bcb**, int), const char* name) {
    ftfdrp();
    bool grouped = ftgrpreq();
    if (grouped ? !ftgreq(bit) : (ftlryq(), false)) {
        ftrusr();
        return;
    }
    if (enc(&ftGBP, 0)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, name);
}

// Its reception: decoded, checked, indicated with nothing.
void plainind(std::uint8_t bit, int (*dec)(bcb**), std::uint16_t code) {
    ftctx* c = ftcx();
    if (!dec(&c->dta) || (ftgrpreq() && !ftgreq(bit))) {
        ftrprt();
        return;
    }
    if (bit == FGDELETE && !needs(0x01)) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, code);
}

// The responder user's answer: action result, charging, diagnostic.
void chgrsp(std::uint8_t bit, bool deselect) {
    std::uint8_t action = GIP->intlength ? GIP->intparm[0] : 0;
    bcb* charging = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* diag = chain2();
    bool grouped = ftgrprsp();
    if ((grouped && !ftgrsp(bit)) || !tochg(&charging) || !todia(&diag)) {
        osirelb(&charging);
        osirelb(&diag);
        ftrusr();
        return;
    }
    int rc = deselect ? ftbdss(&ftGBP, action, charging, 0, diag)
                      : ftbdls(&ftGBP, action, 0, charging, diag);
    if (rc) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, deselect ? "F-DESELECT-response" : "F-DELETE-response");
}

// Its reception at the initiator: the confirmation with the same three.
void chgcnf(std::uint8_t bit, int (*dec)(bcb**, bcb**, bcb**), std::uint16_t code) {
    ftctx* c = ftcx();
    bcb *charging = nullptr, *diag = nullptr;
    if (!dec(&c->dta, &charging, &diag)) {
        ftrprt();
        return;
    }
    std::uint8_t action = std::uint8_t(*reinterpret_cast<const std::int32_t*>(LPDUP));
    if (ftgrprsp() && !ftgrsp(bit)) {
        osirelb(&charging);
        osirelb(&diag);
        ftrprt();
        return;
    }
    xferb(c->upchan, charging, diag, action, code);
}

} // namespace

void ftfdsq() {
    plainrq(FGDESEL, ftbdsq, "F-DESELECT-request");
}
void ftpdsq() {
    plainind(FGDESEL, ftddsq, 0x1209);
}
void ftfdss() {
    chgrsp(FGDESEL, true);
}
void ftpdss() {
    chgcnf(FGDESEL, ftddss, 0x120a);
}

void ftfdlq() {
    if (!needs(0x01)) {
        ftfdrp();
        ftrusr();
        return;
    }
    plainrq(FGDELETE, ftbdlq, "F-DELETE-request");
}
void ftpdlq() {
    plainind(FGDELETE, ftddlq, 0x120d);
}
void ftfdls() {
    chgrsp(FGDELETE, false);
}
void ftpdls() {
    chgcnf(FGDELETE, ftddls, 0x120e);
}

// ---------------------------------------------------------------------------
// F-CHANGE-ATTRIBUTE: the six attribute parameters both ways.

namespace {

// The six parameters of a Change-Attributes set in the user's order.
int caattrs(bcb** p, bcb** set) {
    return ftbcaa(set, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
}

// The decoded set as the six upward parameters.
void caup(ftsetout* set, bcb** p) {
    bcb* mine[6] = {set->names, set->main, set->ac, set->account, set->legal, set->priv};
    std::memcpy(p, mine, sizeof mine);
    set->names = set->main = set->ac = set->account = set->legal = set->priv = nullptr;
    ftsetfree(set);
}

} // namespace

void ftfcaq() {
    bcb* p[6];
    ftdsbc(p, 6, field(0));
    bool grouped = ftgrpreq();
    int ok = needs(0x02) && (!grouped || ftgreq(FGCHGATT));
    if (!grouped && ok) ftlryq();
    bcb* set = nullptr;
    if (ok && caattrs(p, &set) == 0 && ftbcaq(&ftGBP, set) == 0) {
        ftqfpdu(grouped, "F-CHANGE-ATTRIBUTE-request");
        return;
    }
    relall(p, 6);
    ftrusr();
}

void ftpcaq() {
    ftctx* c = ftcx();
    ftsetout set{};
    if (!ftdcaq(&c->dta, &set)) {
        ftrprt();
        return;
    }
    if ((ftgrpreq() && !ftgreq(FGCHGATT)) || !needs(0x02)) {
        ftsetfree(&set);
        ftrprt();
        return;
    }
    bcb* p[6];
    caup(&set, p);
    ftxcaq(c->upchan, p, 0x1211);
}

void ftfcas() {
    std::uint8_t action = *field(0);
    bcb* p[6];
    ftdsbc(p, 6, field(1));
    bcb* diag = chain2();
    bool grouped = ftgrprsp();
    int ok = !grouped || ftgrsp(FGCHGATT);
    if (!grouped) ftlryq();
    bcb* set = nullptr;
    if (ok && todia(&diag) && caattrs(p, &set) == 0 && ftbcas(&ftGBP, action, set, diag) == 0) {
        ftqfpdu(grouped, "F-CHANGE-ATTRIBUTE-response");
        return;
    }
    relall(p, 6);
    if (!ok) osirelb(&diag);
    ftrusr();
}

void ftpcas() {
    ftctx* c = ftcx();
    ftsetout set{};
    bcb* diag = nullptr;
    if (!ftdcas(&c->dta, &set, &diag)) {
        ftrprt();
        return;
    }
    std::uint8_t action = std::uint8_t(*reinterpret_cast<const std::int32_t*>(LPDUP));
    if (ftgrprsp() && !ftgrsp(FGCHGATT)) {
        ftsetfree(&set);
        osirelb(&diag);
        ftrprt();
        return;
    }
    bcb* p[6];
    caup(&set, p);
    ftxcas(c->upchan, action, p, diag, 0x1212);
}

// ---------------------------------------------------------------------------
// F-READ-ATTRIBUTE: the names asked for, the attributes answered.

namespace {

// The contents type the attribute stream (its first field {length, kind,
// value}) gives in document-type form; false when it gives none.
bool streamct(bcb* stream, std::uint8_t* ct) {
    std::vector<std::uint8_t> s = ftseloct(stream);
    if (stream) srdvbm(stream, nullptr, 0);
    if (s.size() < 5 || s[0] < 4 || s[1] < 2 || s[2] != 0) return false;
    std::memcpy(ct, &s[2], 3);
    return true;
}

} // namespace

void ftfraq() {
    std::uint8_t names[3];
    std::memcpy(names, field(0), 3);
    ftfdrp();
    bool grouped = ftgrpreq();
    int ok = (!grouped || ftgreq(FGREADATT)) && needs(0x04) && ftvanp(names);
    if (ok && !grouped) ftlryq();
    if (!ok || ftbraq(&ftGBP, names)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped, "F-READ-ATTRIBUTE-request");
}

void ftpraq() {
    ftctx* c = ftcx();
    if (!ftdraq(&c->dta)) {
        ftrprt();
        return;
    }
    std::uint8_t names[3] = {};
    const auto& an = reinterpret_cast<const ftraqrec*>(LPDUP)->attribute_names;
    std::memcpy(names, an.data, std::size_t(std::clamp(an.len, 0, 3)));
    if ((ftgrpreq() && !ftgreq(FGREADATT)) || !needs(0x04) || !ftvanp(names)) {
        ftrprt();
        return;
    }
    ftxraq(c->upchan, names, 0x120f);
}

void ftfras() {
    std::uint8_t action = *field(0);
    bcb* p[9];
    ftdsbc(p, 9, field(1));
    bcb* diag = chain2();
    bool grouped = ftgrprsp();
    int ok = !grouped || ftgrsp(FGREADATT);
    std::uint8_t ct[3];
    if (ok && streamct(p[1], ct) && !(ftvctp(ct) && ftvdtp(&p[8], ct))) {
        ok = 0;
        ftrshw(1, 0, 2);
        ftrshw(1, 0, 9);
    }
    bcb* elem = nullptr;
    if (ok && p[8]) {
        if (!streamct(p[1], ct) || ftbdtp(&elem, &p[8], ct[2])) ok = 0;
        p[8] = nullptr;
    }
    if (!grouped && ok) ftlryq();
    bcb* set = nullptr;
    if (ok && todia(&diag) &&
        ftbraa(&set, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &elem) == 0 &&
        ftbras(&ftGBP, action, set, diag) == 0) {
        ftqfpdu(grouped, "F-READ-ATTRIBUTE-response");
        return;
    }
    osirelb(&elem);
    relall(p, 9);
    if (!ok) osirelb(&diag);
    ftrusr();
}

void ftpras() {
    ftctx* c = ftcx();
    ftsetout set{};
    bcb* diag = nullptr;
    if (!ftdras(&c->dta, &set, &diag)) {
        ftrprt();
        return;
    }
    std::uint8_t action = std::uint8_t(*reinterpret_cast<const std::int32_t*>(LPDUP));
    bcb* parmdoc = nullptr;
    int ok = !ftgrprsp() || ftgrsp(FGREADATT);
    // The decoder named the document type of a contents type it carried in
    // the context's contents type.
    if (ok && set.param && !(ftddtp(&set.param, &parmdoc, c->sctn) && ftvdtp(&parmdoc, c->sctn)))
        ok = 0;
    if (!ok) {
        osirelb(&parmdoc);
        ftsetfree(&set);
        osirelb(&diag);
        ftrprt();
        return;
    }
    bcb* p[9] = {set.names,   set.main,  set.ac,   set.dates, set.identities,
                 set.account, set.legal, set.priv, parmdoc};
    set.names = set.main = set.ac = set.dates = set.identities = nullptr;
    set.account = set.legal = set.priv = nullptr;
    ftsetfree(&set);
    ftxras(c->upchan, action, p, diag, 0x1210);
}

// ---------------------------------------------------------------------------
// F-CREATE: the file's name, contents type and attributes, the passwords,
// the account and the document type parameters.

namespace {

constexpr std::int32_t FDNOTPERMIT = 3028;

// The requested access must lie within the file's permitted actions.
int permits(std::uint8_t access, std::uint8_t pa) {
    if (!(access & ~pa)) return 1;
    return refuse(FDNOTPERMIT);
}

// The contents type of an attribute stream checked with its parameters,
// which become their element; 0 after the report.
int createct(bcb* stream, bcb** parmdoc, bcb** elem, int ctbuf, int parmbuf) {
    std::uint8_t ct[3];
    *elem = nullptr;
    if (!streamct(stream, ct)) {
        refuse(5036);
        ftrshw(1, 0, ctbuf);
        return 0;
    }
    if (!ftvctp(ct)) {
        ftrshw(1, 0, ctbuf);
        return 0;
    }
    if (!ftvdtp(parmdoc, ct)) {
        ftrshw(1, 0, parmbuf);
        return 0;
    }
    if (!*parmdoc) return 1;
    return ftbdtp(elem, parmdoc, ct[2]) == 0;
}

// A received set's parameter checked against the contents type it named.
int createparam(ftsetout* set, bcb** parmdoc) {
    ftctx* c = ftcx();
    *parmdoc = nullptr;
    if (!ftvctp(c->sctn)) return 0;
    if (!set->param) return 1;
    return ftddtp(&set->param, parmdoc, c->sctn) && ftvdtp(parmdoc, c->sctn);
}

} // namespace

void ftfcrq() {
    ftctx* c = ftcx();
    bcb* p[10];
    ftdsbc(p, 10, field(3));
    std::uint8_t override_ = *field(0), access = *field(1), given[9];
    std::memcpy(given, field(2), 9);
    bool grouped = ftgrpreq();
    int ok = !grouped || ftgreq(FGCREATE);
    if (ok && !grouped) ftlryq();
    ok = ok && ftvrxp(access, &c->reqac);
    if (ok && override_ > 3) ok = refuse(3023);
    ok = ok && ftvccp(access, given, c->conc, 0);
    if (ok && (!p[0] || !p[1])) {
        ok = refuse(FDABSENT);
        ftrshw(1, 0, p[0] ? 1 : 2);
    }
    bcb *elem = nullptr, *cattrs = nullptr;
    std::uint8_t pa = 0;
    ok = ok && createct(p[1], &p[9], &elem, 2, 10);
    if (ok) {
        std::memcpy(c->sctn, &ftseloct(p[1])[2], 3);
        srdvbm(p[1], nullptr, 0);
        ok = ftbcra(&cattrs, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &elem, &pa) == 0;
    }
    if (ok && !permits(access, pa)) {
        ftrshw(1, 0, 2);
        ok = 0;
        osirelb(&cattrs);
    }
    if (ok) {
        const std::uint8_t* cc = given[0] ? given + 1 : nullptr;
        int rc = ftbcrq(&ftGBP, override_, cattrs, p[7], access, p[6], cc, 0, p[8]);
        p[6] = p[7] = p[8] = nullptr;
        if (rc == 0) {
            ftqfpdu(grouped, "F-CREATE-request");
            return;
        }
    }
    osirelb(&elem);
    relall(p, 10);
    ftrusr();
}

void ftpcrq() {
    ftctx* c = ftcx();
    c->sctn[0] = 2;
    c->sctn[1] = c->sctn[2] = 0;
    ftsetout set{};
    bcb* pwds = nullptr;
    if (!ftdcrq(&c->dta, &set, &pwds)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftcrqrec*>(LPDUP);
    std::uint8_t access = r->requested_access.len ? r->requested_access.data[0] : 0;
    std::uint8_t override_ = std::uint8_t(r->override_), given[9] = {};
    bcb *parmdoc = nullptr, *cpw = nullptr;
    bcb* account = r->account.present ? r->account.value : nullptr;
    ftalt createpw = r->create_password.value;
    bool haspw = r->create_password.present;
    int ok = (!ftgrpreq() || ftgreq(FGCREATE)) && createparam(&set, &parmdoc) &&
             ftvrxp(access, &c->reqac) && permits(access, set.pa);
    if (ok && r->concurrency_control.present && !ftdccp(&r->concurrency_control.value, given))
        ok = refuse(3008);
    ok = ok && ftvccp(access, given, c->conc, 0);
    if (ok && r->override_ > 3) ok = refuse(3023);
    if (ok && haspw && !ftdcwp(&createpw, &cpw)) ok = 0;
    if (!ok) {
        osirelb(&parmdoc);
        osirelb(&pwds);
        osirelb(&account);
        osirelb(&createpw.buf);
        ftsetfree(&set);
        ftrprt();
        return;
    }
    bcb* p[10] = {set.names, set.main, set.ac, set.account, set.legal,
                  set.priv,  pwds,     cpw,    account,     parmdoc};
    set.names = set.main = set.ac = set.account = set.legal = set.priv = nullptr;
    ftsetfree(&set);
    ftxcrq(c->upchan, override_, c->reqac, c->conc, p, 0x120b);
}

void ftfcrs() {
    ftctx* c = ftcx();
    std::uint8_t state = *field(0), action = *field(1);
    bcb* p[3];
    ftdsbc(p, 3, field(2));
    bcb* diag = chain2();
    bool grouped = ftgrprsp();
    int ok = !grouped || ftgrsp(FGCREATE);
    if (ok && (!p[0] || !p[1])) {
        ok = refuse(FDABSENT);
        ftrshw(1, 0, p[0] ? 1 : 2);
    }
    bcb *elem = nullptr, *cattrs = nullptr, *none[4] = {};
    std::uint8_t pa = 0;
    ok = ok && createct(p[1], &p[2], &elem, 2, 3) &&
         ftbcra(&cattrs, &p[0], &p[1], &none[0], &none[1], &none[2], &none[3], &elem, &pa) == 0;
    // Only a created file has permitted actions to check.
    if (ok && state == 0 && !permits(c->reqac, pa)) {
        ftrshw(1, 0, 2);
        ok = 0;
    }
    if (ok && state == 1) ftgrfail(TR_INI);
    if (ok && !grouped) ftlryq();
    if (ok && todia(&diag) && ftbcrs(&ftGBP, state, action, cattrs, 0, diag) == 0) {
        ftqfpdu(grouped, "F-CREATE-response");
        return;
    }
    if (!ok) {
        osirelb(&cattrs);
        osirelb(&diag);
    }
    osirelb(&elem);
    relall(p, 3);
    ftrusr();
}

void ftpcrs() {
    ftctx* c = ftcx();
    c->sctn[0] = 2;
    c->sctn[1] = c->sctn[2] = 0;
    ftsetout set{};
    bcb *diag = nullptr, *parmdoc = nullptr;
    if (!ftdcrs(&c->dta, &set, &diag)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftcrsrec*>(LPDUP);
    std::uint8_t state = std::uint8_t(r->state_result), action = std::uint8_t(r->action_result);
    int ok = (!ftgrprsp() || ftgrsp(FGCREATE)) && createparam(&set, &parmdoc) &&
             (state != 0 || permits(c->reqac, set.pa));
    if (!ok) {
        osirelb(&parmdoc);
        ftsetfree(&set);
        osirelb(&diag);
        ftrprt();
        return;
    }
    if (state == 1) ftgrfail(TI_INI);
    bcb *names = set.names, *main = set.main;
    set.names = set.main = nullptr;
    ftsetfree(&set);
    ftxcrs(c->upchan, state, action, names, main, parmdoc, diag, 0x120c);
}
