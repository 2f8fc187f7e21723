// The PPDU encoders over pstcsm.
#include "pst/pstcod.h"
#include "pst/pstcodx.h"
#include "pst/psttab.h"

namespace {

pstcodx::vector<PST_ROWS> v;

// The User-data row of a PPDU: a ready element, or nothing.
void userdata(int row, int udp, bcb* ud) {
    v.ref(row, udp ? ud : nullptr);
}

// A list component: the marker, and the ready elements on the element row.
void list(int row, int elem, int present, bcb* elems) {
    v.mark(row, present);
    if (present) v.ref(elem, elems);
}

int run(int top, bcb** out) {
    return pstcodx::encode(top, pstcsm, v.vv, out);
}

} // namespace

int CCP(std::int32_t mode, int x410, bcb* x410c, int normal, pstbits pv, pststr calling,
        pststr called, int dlp, bcb* dl, int dcnp, std::int32_t alen, const std::uint8_t* aname,
        std::int32_t tlen, const std::uint8_t* tname, pstbits preq, pstbits usreq, int udp, bcb* ud,
        bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {90, PSN_CXLE, 99});
    v.mark(PSN_CP, true);
    v.mark(89, true);
    v.integer(PSN_MODEVAL, true, mode);
    list(91, 90, x410, x410c);
    v.mark(100, normal);
    if (normal) {
        v.bits(92, pv);
        v.str(93, calling.present, calling.len, calling.oct);
        v.str(94, called.present, called.len, called.oct);
        list(95, PSN_CXLE, dlp, dl);
        v.mark(96, dcnp);
        if (dcnp) {
            v.str(40, true, alen, aname);
            v.str(41, true, tlen, tname);
        }
        v.bits(97, preq);
        v.bits(98, usreq);
        userdata(99, udp, ud);
    }
    return run(PSN_CP, out);
}

int CCPA(std::int32_t mode, int x410, bcb* x410c, int normal, pstbits pv, pststr responding,
         int rlp, bcb* rl, pstbits preq, pstbits usreq, int udp, bcb* ud, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {78, PSN_RELE, 85});
    v.mark(PSN_CPA, true);
    v.mark(77, true);
    v.integer(PSN_MODEVAL, true, mode);
    list(79, 78, x410, x410c);
    v.mark(86, normal);
    if (normal) {
        v.bits(80, pv);
        v.str(81, responding.present, responding.len, responding.oct);
        list(82, PSN_RELE, rlp, rl);
        v.bits(83, preq);
        v.bits(84, usreq);
        userdata(85, udp, ud);
    }
    return run(PSN_CPA, out);
}

int CCPR(int form, bcb* x410c, pstbits pv, pststr responding, int rlp, bcb* rl, int dcrp,
         std::int32_t dcr, int prp, std::int32_t reason, int udp, bcb* ud, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {105, PSN_RELE, 75});
    if (form == 1) {
        v.pick(PSN_CPR, PSN_CPR_X410);
        list(PSN_CPR_X410, 105, true, x410c);
    } else if (form == 2) {
        v.pick(PSN_CPR, PSN_CPR_SEQ);
        v.mark(PSN_CPR_SEQ, true);
        v.bits(70, pv);
        v.str(71, responding.present, responding.len, responding.oct);
        list(72, PSN_RELE, rlp, rl);
        v.integer(73, dcrp, dcr);
        v.integer(74, prp, reason);
        userdata(75, udp, ud);
    }
    return run(PSN_CPR, out);
}

int CARU(int ilp, bcb* il, int udp, bcb* ud, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {PSN_CILE, 68});
    v.mark(PSN_ARU, true);
    list(67, PSN_CILE, ilp, il);
    userdata(68, udp, ud);
    return run(PSN_ARU, out);
}

int CARP(int arp, std::int32_t reason, int evp, std::int32_t event, bcb** out) {
    v.reset();
    v.mark(PSN_ARP, true);
    v.integer(17, arp, reason);
    v.integer(18, evp, event);
    return run(PSN_ARP, out);
}

int CTAC(int alp, bcb* al, int dlp, bcb* dl, int udp, bcb* ud, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {PSN_CXLE, PSN_CTXID, 65});
    v.mark(PSN_AC, true);
    list(63, PSN_CXLE, alp, al);
    list(64, PSN_CTXID, dlp, dl);
    userdata(65, udp, ud);
    return run(PSN_AC, out);
}

int CTACA(int alp, bcb* al, int dlp, bcb* dl, int udp, bcb* ud, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {PSN_RELE, PSN_DELRES, 61});
    v.mark(PSN_ACA, true);
    list(59, PSN_RELE, alp, al);
    list(60, PSN_DELRES, dlp, dl);
    userdata(61, udp, ud);
    return run(PSN_ACA, out);
}

namespace {
int resync(int top, int lrow, int udrow, int ilp, bcb* il, int udp, bcb* ud, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {PSN_CILE, udrow});
    v.mark(top, true);
    list(lrow, PSN_CILE, ilp, il);
    userdata(udrow, udp, ud);
    return run(top, out);
}
} // namespace

int CRS(int ilp, bcb* il, int udp, bcb* ud, bcb** out) {
    return resync(PSN_RS, 56, 57, ilp, il, udp, ud, out);
}

int CRSA(int ilp, bcb* il, int udp, bcb* ud, bcb** out) {
    return resync(PSN_RSA, 53, 54, ilp, il, udp, ud, out);
}

int CUsD(int form, bcb* simple, bcb* pdvs, bcb** out) {
    if (form != 1 && form != 2) return 1;
    v.reset();
    pstcodx::patch p(pstcsm, {PSN_PDVL});
    if (form == 1) {
        v.pick(PSN_UD, PSN_UD_SIMPLE);
        v.ref(PSN_UD_SIMPLE, &simple);
    } else {
        v.pick(PSN_UD, PSN_UD_FULL);
        list(PSN_UD_FULL, PSN_PDVL, true, pdvs);
    }
    return run(PSN_UD, out);
}

int CPDVL(int tsp, std::int32_t tslen, const std::uint8_t* ts, std::int32_t pcid, int form,
          bcb* single, bcb* octets, bcb* arbitrary, bcb** out) {
    v.reset();
    v.mark(PSN_PDVL, true);
    v.str(28, tsp, tslen, ts);
    v.integer(29, true, pcid);
    if (form == 1) {
        v.pick(34, 31);
        list(31, 30, true, single);
    } else if (form == 2) {
        v.pick(34, 32);
        v.ref(32, &octets);
    } else if (form == 3) {
        v.pick(34, 33);
        v.ref(33, &arbitrary);
    }
    return run(PSN_PDVL, out);
}

int CPsCILe(std::int32_t pcid, std::int32_t tslen, const std::uint8_t* ts, bcb** out) {
    v.reset();
    v.mark(PSN_CILE, true);
    v.integer(20, true, pcid);
    v.str(21, true, tslen, ts);
    return run(PSN_CILE, out);
}

int CCxLe(std::int32_t pcid, std::int32_t aslen, const std::uint8_t* as, bcb* tsnames, bcb** out) {
    v.reset();
    pstcodx::patch p(pstcsm, {PSN_TRSN});
    v.mark(PSN_CXLE, true);
    v.integer(23, true, pcid);
    v.str(24, true, aslen, as);
    list(26, PSN_TRSN, true, tsnames);
    return run(PSN_CXLE, out);
}

int CReLe(std::int32_t result, int tsp, std::int32_t tslen, const std::uint8_t* ts, int prp,
          std::int32_t reason, bcb** out) {
    v.reset();
    v.mark(PSN_RELE, true);
    v.integer(36, true, result);
    v.str(37, tsp, tslen, ts);
    v.integer(38, prp, reason);
    return run(PSN_RELE, out);
}

int CTrSN(std::int32_t len, const std::uint8_t* oid, bcb** out) {
    v.reset();
    v.str(PSN_TRSN, true, len, oid);
    return run(PSN_TRSN, out);
}

int CPsCI(std::int32_t value, bcb** out) {
    v.reset();
    v.integer(PSN_CTXID, true, value);
    return run(PSN_CTXID, out);
}

int CRe(std::int32_t value, bcb** out) {
    v.reset();
    v.integer(PSN_DELRES, true, value);
    return run(PSN_DELRES, out);
}
