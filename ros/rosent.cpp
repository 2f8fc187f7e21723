// The ROSE builders and the received-APDU path of the presentation entity.
#include "ros/rosent.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gea/geaasn.h"
#include "pst/pstent.h"
#include "ros/roscod.h"
#include "ros/rostab.h"

#include <cstring>
#include <initializer_list>

intcb* rosreuse = nullptr;

int rosinit(int x) {
    // After the operation value, the error value, and a result's invoke id.
    for (int r : {6, 9, 13})
        ros_dsm[r].dsmexit = 1;
    for (int r : {3, 18})
        ros_dsm[r].dsmexit = 2;
    ros_dsm[12].dsmexit = 3;
    return x;
}

void rosxit(int event, std::int32_t* answer) {
    if (event == SPCODEC + 3 && rohalt) {
        // The result part's length octet follows its identifier at the
        // decoder's position. It is read from the input chain with the
        // chain's own cursor put back, so the decoder's read-ahead, wherever
        // it stands, is left as it was.
        bcb* b = asnibuffer;
        std::int32_t at = asnindex + 1 - asniindex;
        if (b && at >= 0 && at < b->bufulg) {
            fcb* cur = b->bufcur;
            std::int32_t clg = b->bufclg;
            std::uint8_t o = 0;
            srdvbm(b, nullptr, 0);
            osigwkb(b, at, nullptr, nullptr);
            osirdb(b, &o, 1);
            b->bufcur = cur;
            b->bufclg = clg;
            if (o == 0x80) static_cast<pscx*>(GCCP)->rosestrip += 2;
        }
        *answer = 0;
        return;
    }
    *answer = rohalt;
}

namespace {

pscx* cx() {
    return static_cast<pscx*>(GCCP);
}
// The last data sent left an APDU open.
bool apduopen() {
    return !(cx()->lastdata & RO_ENDSSDU);
}

void rewind(bcb* b) {
    srdvbm(b, nullptr, 0);
}

// The block that carries the result: the current one when it may be
// rewritten in place, else a fresh one that takes over its chains (the
// replaced block keeps none, so disposing of it frees nothing twice).
intcb* carrier(int n, bool builder) {
    intcb* i = GIP;
    if ((i->intctrl & (ICSTATIC | ICPOOLED | ICSUPPL)) == ICPOOLED) {
        i->intlength = std::uint8_t(n);
        return i;
    }
    intcb* b = osigetint();
    b->intlength = std::uint8_t(n);
    b->intbf1p = i->intbf1p;
    b->intbf2p = i->intbf2p;
    i->intbf1p = i->intbf2p = nullptr;
    if (builder) b->intparm[0] = i->intparm[0];
    rosreuse = i;
    GIP = b;
    return b;
}

// The APDU in GBP goes down as the user data of a P-DATA request.
int send(std::uint32_t flags, std::uint32_t pci) {
    bcb* apdu = GBP;
    GBP = nullptr;
    apdu->bufpri1 = flags;
    apdu->bufpri2 = pci;
    osirelb(&GIP->intbf2p);
    GIP->intbf2p = apdu;
    std::uint16_t code = GIP->intevnt;
    intcb* b = carrier(1, true);
    b->intevnt = std::uint16_t(RO_Data_Rq | (code & 0x80));
    return 1;
}

// An encoder that failed or produced nothing leaves nothing to send.
bool encoded(int rc) {
    if (rc == 0 && GBP) return true;
    osirelb(&GBP);
    return false;
}

void refuse() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// An RO_REJECT_Id in the carrier block.
int reject(std::uint8_t token, std::uint8_t peererr, std::uint8_t reason, std::uint8_t noinvoke,
           std::int32_t invoke, std::uint32_t pci, std::uint32_t dataind) {
    intcb* b = carrier(20, false);
    rorjind p{};
    p.token = token;
    p.peererr = peererr;
    p.reason = reason;
    p.noinvoke = noinvoke;
    p.invoke = invoke;
    p.pci = pci;
    p.dataind = dataind;
    std::memcpy(b->intparm, &p, sizeof p);
    b->intevnt = RO_REJECT_Id;
    return 2;
}

// Raised here on a bad APDU: the received data goes up with it.
int localrj(std::uint8_t reason, std::uint32_t pci, std::uint32_t flags) {
    return reject(GIP->intparm[0], 1, reason, 1, 0, pci, flags);
}

} // namespace

int proivrq() {
    intcb* i = GIP;
    if (apduopen()) {
        refuse();
        return 0;
    }
    roivprm p;
    std::memcpy(&p, i->intparm, sizeof p);
    bcb* global = i->intbf1p;
    bcb* arg = i->intbf2p;
    i->intbf1p = i->intbf2p = nullptr;
    int open = !(p.dataind & RO_ENDSSDU);
    osirelb(&GBP);
    if (!encoded(CROIV(open, p.invoke, p.haslinked, p.linked, global ? 2 : 1, p.local, global,
                       arg || open, arg, &GBP)))
        return 0;
    cx()->roseeoc = open ? 2 : 0;
    return send(open ? 0x19 : 0x79, p.pci);
}

namespace {
// Results and errors share their parameter area.
int rorser(bool result) {
    intcb* i = GIP;
    if (apduopen()) {
        refuse();
        return 0;
    }
    rorsprm p;
    std::memcpy(&p, i->intparm, sizeof p);
    bcb* global = i->intbf1p;
    bcb* data = i->intbf2p;
    i->intbf1p = i->intbf2p = nullptr;
    int open = !(p.dataind & RO_ENDSSDU);
    int kind = global ? 2 : 1;
    osirelb(&GBP);
    int rc = result ? CRORS(open, p.invoke, data || open, kind, p.local, global, data, &GBP)
                    : CROER(open, p.invoke, kind, p.local, global, data || open, data, &GBP);
    if (!encoded(rc)) return 0;
    cx()->roseeoc = open ? (result ? 4 : 2) : 0;
    return send(open ? 0x19 : 0x79, p.pci);
}
} // namespace

int prorsrq() {
    return rorser(true);
}

int proerrq() {
    return rorser(false);
}

int prorjrq() {
    intcb* i = GIP;
    if (apduopen()) return 0;
    rorjprm p;
    std::memcpy(&p, i->intparm, sizeof p);
    osirelb(&i->intbf1p);
    osirelb(&GBP);
    int kind = p.reason >> 4, v = p.reason & 0x0F;
    // A reject without a problem of one of the four kinds is no RORJ.
    if (kind < 1 || kind > 4) return 0;
    if (!encoded(CRORJ(1, p.invoke, kind, v, v, v, v, &GBP))) return 0;
    return send(0x79, p.pci);
}

int prodtrq() {
    intcb* i = GIP;
    if (!apduopen()) {
        refuse();
        return 0;
    }
    bcb* piece = i->intbf2p;
    if (!piece) return 1; // refused by the data request itself
    if (!(piece->bufpri1 & RO_ENDSSDU)) {
        piece->bufpri1 = RO_SINGLE;
        return 1;
    }
    // The last piece owes the end-of-contents octets of the APDU.
    static const std::uint8_t zeros[4] = {};
    std::int32_t n = std::int32_t(cx()->roseeoc);
    bcb** slot = &i->intbf2p;
    while ((*slot)->bufnxt)
        slot = &(*slot)->bufnxt;
    if (n > 0) {
        std::int32_t len = (*slot)->bufulg;
        bcb* next = (*slot)->bufnxt;
        if (osistlb(slot, len + n) != 0 || (*slot)->bufnxt != next) {
            refuse();
            return 0;
        }
        rewind(*slot);
        osigwkb(*slot, len, nullptr, nullptr);
        if (osiwrb(*slot, zeros, n) != n) {
            refuse();
            return 0;
        }
        rewind(*slot);
    }
    piece = i->intbf2p;
    piece->bufpri1 = 0x61;
    return 1;
}

namespace {

// Octets of the buffer from its start, the cursor put back at its start.
bool peek(bcb* b, std::int32_t at, std::uint8_t* o, std::int32_t n) {
    if (at < 0 || n < 0 || at + n > b->bufulg) return false;
    rewind(b);
    osigwkb(b, at, nullptr, nullptr);
    bool ok = osirdb(b, o, n) == n;
    rewind(b);
    return ok;
}

// An ROIV, RORS or ROER in GBP. Invoke, result part and error share the
// decoders' slot shapes: an integer or presence word, buffers for the
// global value and the element.
int rosdecoded(int kind, std::uint32_t flags, std::uint32_t pci) {
    const std::uint8_t token = GIP->intparm[0];
    rohalt = !(flags & RO_ENDSSDU);
    std::int32_t n[8] = {};
    bcb* global = nullptr;
    bcb* elem = nullptr;
    int rc;
    switch (kind) {
    case 1: {
        void* const out[DROIV_N] = {&n[0], &n[1], &n[2], &n[3], &n[4], &global, &n[6], &elem};
        rc = DROIV(&GBP, out);
        break;
    }
    case 2: {
        void* const out[DRORS_N] = {&n[0], &n[1], &n[3], &n[4], &global, &elem};
        rc = DRORS(&GBP, out);
        break;
    }
    default: {
        void* const out[DROER_N] = {&n[0], &n[3], &n[4], &global, &n[6], &elem};
        rc = DROER(&GBP, out);
        break;
    }
    }
    if (rc != 0 && asnerror == asneEXIT && rohalt) {
        // Stopped after the head: what follows it begins the argument,
        // result or parameter and waits for the next piece.
        osiremb(&GBP, asnindex - asniindex);
        osirelb(&elem);
        osirelb(&cx()->rose);
        cx()->rose = GBP;
        GBP = nullptr;
        rc = 0;
    }
    if (rc != 0) {
        osirelb(&global);
        osirelb(&elem);
        osirelb(&GBP);
        osirelb(&GIP->intbf1p);
        osirelb(&GIP->intbf2p);
        return reject(token, 1, 0x12, 1, 0, pci, flags);
    }
    // Octets behind the APDU belong to no APDU.
    osirelb(&GBP);
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    intcb* b = carrier(kind == 1 ? 24 : 20, false);
    std::memset(b->intparm, 0, 24);
    if (kind == 1) {
        roivprm p{};
        p.token = token;
        p.haslinked = std::uint8_t(n[1] != 0);
        p.linked = n[1] ? n[2] : 0;
        p.invoke = n[0];
        p.local = n[3] == 1 ? n[4] : 0;
        p.pci = pci;
        p.dataind = flags;
        std::memcpy(b->intparm, &p, sizeof p);
    } else {
        rorsprm p{};
        p.token = token;
        p.invoke = n[0];
        p.local = n[3] == 1 ? n[4] : 0;
        p.pci = pci;
        p.dataind = flags;
        std::memcpy(b->intparm, &p, sizeof p);
    }
    b->intbf1p = global;
    b->intbf2p = elem;
    b->intevnt = std::uint16_t(kind == 1 ? RO_INVOKE_Id : kind == 2 ? RO_RESULT_Id : RO_ERROR_Id);
    return 1;
}

int ros_rjid(std::uint32_t pci) {
    const std::uint8_t token = GIP->intparm[0];
    std::int32_t n[7] = {};
    void* const out[DRORJ_N] = {&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6]};
    int rc = DRORJ(&GBP, out);
    osirelb(&GBP);
    // A problem value beyond the four bits of Reason cannot go up unchanged.
    if (rc != 0 || n[2] < 1 || n[2] > 4 || n[2 + n[2]] < 0 || n[2 + n[2]] > 15) return 0;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    reject(token, 0, std::uint8_t(n[2 + n[2]] + 16 * n[2]), std::uint8_t(n[0] - 1), n[1], pci, 0);
    return 1;
}

} // namespace

int prodtid() {
    intcb* i = GIP;
    bcb* ud = i->intbf2p;
    if (!ud) return 3;
    const std::uint32_t pci = ud->bufpri2;
    std::uint32_t flags = ud->bufpri1;
    if (ud->bufnxt || !(flags & RO_BEGUD) != !(flags & RO_BEGVALUE))
        return localrj(0x10, pci, flags);
    if (flags & RO_ENDVALUE) flags |= RO_ENDSSDU;
    pscx* c = cx();
    if (flags & RO_BEGUD) {
        std::uint8_t h[2];
        if (!peek(ud, 0, h, 2) || h[0] < 0xA1 || h[0] > 0xA4) return localrj(0x10, pci, flags);
        c->rosestrip = h[1] == 0x80 ? 2 : 0;
        i->intbf2p = nullptr;
        osirelb(&GBP);
        GBP = ud;
        if (h[0] == 0xA4) return ros_rjid(pci);
        return rosdecoded(h[0] - 0xA0, flags, pci);
    }
    if (flags & RO_ENDSSDU) {
        // The last piece: the APDU's end-of-contents octets are cut, once
        // they are seen to be there.
        bcb* held = c->rose;
        c->rose = nullptr;
        i->intbf2p = nullptr;
        bcb* all = nullptr;
        osiasmb(&all, &held, &ud);
        std::int32_t strip = std::int32_t(c->rosestrip), len = all->bufulg;
        std::uint8_t tail[4] = {1, 1, 1, 1};
        if (strip > 4 || !peek(all, len - strip, tail, strip) ||
            std::memcmp(tail, "\0\0\0\0", std::size_t(strip)) != 0) {
            i->intbf2p = all;
            return localrj(0x12, pci, flags);
        }
        if (strip > 0) osistlb(&all, len - strip);
        c->rosestrip = 0;
        if (all) {
            all->bufpri1 = 0x61;
            all->bufpri2 = pci;
        }
        i->intbf2p = all;
        return 1;
    }
    // A middle piece: the one held back goes up, this one waits. With
    // nothing held back, nothing goes up yet.
    bcb* prev = c->rose;
    c->rose = ud;
    i->intbf2p = prev;
    if (!prev) return 3;
    prev->bufpri1 = RO_SINGLE;
    prev->bufpri2 = pci;
    return 1;
}

void rosinstall() {
    psrose = {rosinit, rosxit, {prodtrq, proivrq, prorsrq, proerrq, prorjrq}, prodtid, &rosreuse};
}
