// The ACSE encoders over acscsm.
#include "acs/acscod.h"
#include "acs/acstab.h"
#include "pst/pstcodx.h"

namespace {

pstcodx::vector<ACS_ROWS> v;

// Variables whose addresses the buffer-valued rows take.
bcb* held[ACS_ROWS];

int run(int top, bcb** out) {
    return pstcodx::encode(top, acscsm, v.vv, out);
}

// A buffer-valued row: the address of its variable.
void inbuf(int row, const acsbuf& b) {
    held[row] = b.buf;
    v.ref(row, b.present ? &held[row] : nullptr);
}
// An explicit tag around an ANY or an INTEGER.
void tagany(int tag, int any, const acsbuf& b) {
    v.mark(tag, b.present);
    if (b.present) v.ref(any, b.buf);
}
void tagint(int tag, int inner, const acsint& i) {
    v.mark(tag, i.present);
    if (i.present) v.integer(inner, true, i.value);
}
void userinfo(int row, const acsbuf& ui) {
    v.mark(row, ui.present);
    if (ui.present) v.ref(ACN_EXTERNAL, ui.buf);
}

} // namespace

int CAARQ(pstbits pv, bcb* acname, acsbuf calledap, acsbuf calledae, acsint calledapi,
          acsint calledaei, acsbuf callingap, acsbuf callingae, acsint callingapi,
          acsint callingaei, pstbits req, acsbuf mech, acsbuf auth, acsbuf impl, acsbuf ui,
          bcb** out) {
    v.reset();
    pstcodx::patch p(acscsm, {ACN_EXTERNAL});
    v.mark(ACN_AARQ, true);
    v.bits(59, pv);
    v.mark(61, true);
    inbuf(60, {1, acname});
    tagany(63, 62, calledap);
    tagany(65, 64, calledae);
    tagint(67, 66, calledapi);
    tagint(69, 68, calledaei);
    tagany(71, 70, callingap);
    tagany(73, 72, callingae);
    tagint(75, 74, callingapi);
    tagint(77, 76, callingaei);
    v.bits(78, req);
    inbuf(79, mech);
    tagany(81, 80, auth);
    inbuf(82, impl);
    userinfo(83, ui);
    return run(ACN_AARQ, out);
}

int CAARE(pstbits pv, bcb* acname, std::int32_t result, int source, std::int32_t udiag,
          std::int32_t pdiag, acsbuf respap, acsbuf respae, acsint respapi, acsint respaei,
          pstbits req, acsbuf mech, acsbuf auth, acsbuf impl, acsbuf ui, bcb** out) {
    v.reset();
    pstcodx::patch p(acscsm, {ACN_EXTERNAL});
    v.mark(ACN_AARE, true);
    v.bits(37, pv);
    v.mark(39, true);
    inbuf(38, {1, acname});
    tagint(41, 40, {1, result});
    v.mark(43, true);
    if (source == 1) {
        v.pick(42, 6);
        tagint(6, 5, {1, udiag});
    } else {
        v.pick(42, 8);
        tagint(8, 7, {1, pdiag});
    }
    tagany(45, 44, respap);
    tagany(47, 46, respae);
    tagint(49, 48, respapi);
    tagint(51, 50, respaei);
    v.bits(52, req);
    inbuf(53, mech);
    tagany(55, 54, auth);
    inbuf(56, impl);
    userinfo(57, ui);
    return run(ACN_AARE, out);
}

namespace {
int release(int top, int rrow, int uirow, acsint reason, acsbuf ui, bcb** out) {
    v.reset();
    pstcodx::patch p(acscsm, {ACN_EXTERNAL});
    v.mark(top, true);
    v.integer(rrow, reason.present, reason.value);
    userinfo(uirow, ui);
    return run(top, out);
}
} // namespace

int CRLRQ(acsint reason, acsbuf ui, bcb** out) {
    return release(ACN_RLRQ, 34, 35, reason, ui, out);
}

int CRLRE(acsint reason, acsbuf ui, bcb** out) {
    return release(ACN_RLRE, 31, 32, reason, ui, out);
}

int CABRT(std::int32_t source, acsint diag, acsbuf ui, bcb** out) {
    v.reset();
    pstcodx::patch p(acscsm, {ACN_EXTERNAL});
    v.mark(ACN_ABRT, true);
    v.integer(27, true, source);
    v.integer(28, diag.present, diag.value);
    userinfo(29, ui);
    return run(ACN_ABRT, out);
}

int CEXTERNAL(acsbuf dref, acsint iref, acsbuf dvd, int encoding, bcb* single, bcb* octets,
              bcb* arbitrary, bcb** out) {
    v.reset();
    v.mark(ACN_EXTERNAL, true);
    inbuf(13, dref);
    v.integer(14, iref.present, iref.value);
    inbuf(17, dvd);
    if (encoding == 1) {
        v.pick(22, 19);
        tagany(19, 18, {1, single});
    } else if (encoding == 2) {
        v.pick(22, 20);
        inbuf(20, {1, octets});
    } else if (encoding == 3) {
        v.pick(22, 21);
        inbuf(21, {1, arbitrary});
    }
    return run(ACN_EXTERNAL, out);
}
