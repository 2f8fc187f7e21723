// Encoders of the FTAM-regime PDUs and the implementation information.
#include "ftm/ftm.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"

#include <cstring>

const char impl_inf[FTIMPLLEN + 1] = "HLVDconn FTAM implementation V1.00";
static_assert(sizeof impl_inf - 1 == FTIMPLLEN);

int ftbiip(bcb** out) {
    bcb* b = nullptr;
    if (nosigetb(&b, FTIMPLLEN, 0) != 0 || !b) return 1;
    osiwrb(b, impl_inf, FTIMPLLEN);
    srdvbm(b, nullptr, 0);
    *out = b;
    return 0;
}

namespace {

csm* t1() {
    return ft1_csm.data();
}

// The components both F-INITIALIZE PDUs carry, from protocol-version to
// the contents-type list (first..first+8).
struct initvals {
    ftbits<1> pv, sc, ag;
    ftbits<2> fu;
    std::int32_t qos;
};

void initparts(int first, initvals& v, std::uint8_t version, bcb*& impl, std::uint8_t sclass,
               const std::uint8_t* funits, std::uint8_t agroups, int sai, std::int32_t qos,
               bcb* ctlist) {
    ftbpvp(version, &v.pv);
    ftvval(first, &v.pv);
    ftvbuf(first + 1, &impl);
    ftvval(first + 2, nullptr); // presentation-context-management: never sent
    ftbscp(sclass, &v.sc);
    ftvval(first + 3, &v.sc);
    // Functional-units is mandatory: without units given, none beyond the
    // kernel.
    static constexpr std::uint8_t kernel[2] = {0, 0};
    ftbfup(funits ? funits : kernel, &v.fu);
    ftvval(first + 4, &v.fu);
    // Always sent, the empty set too: peers refuse an association that
    // leaves them to the default.
    ftbagp(agroups, &v.ag);
    ftvval(first + 5, &v.ag);
    ftvsai(first + 6, sai);
    v.qos = qos;
    ftvval(first + 7, &v.qos);
    if (ctlist) {
        ftvmark(first + 8, ASN_PRESENT);
        ftbctl(ctlist);
    } else {
        ftvmark(first + 8, ASN_ABSENT);
    }
}

// The checkpoint window goes only with the recovery or the restart unit
// (bits 9 and 10); 0 leaves it at its default.
bool windowed(const std::uint8_t* funits, std::int32_t window) {
    return window != 0 && funits && (funits[1] & 0x60);
}

} // namespace

int ftbinq(bcb** out, std::uint8_t version, bcb* impl, int pcm, std::uint8_t sclass,
           const std::uint8_t* funits, std::uint8_t agroups, int sai, std::int32_t qos, bcb* ctlist,
           bcb* identity, bcb* account, bcb* password, std::int32_t window) {
    (void)pcm;
    initvals v{};
    std::int32_t cw = window;
    ftvbegin(t1());
    ftvmark(FT1_INQ, ASN_PRESENT);
    initparts(42, v, version, impl, sclass, funits, agroups, sai, qos, ctlist);
    ftvbuf(51, &identity);
    ftvbuf(52, &account);
    if (password) {
        // The first octet chooses the form and is not sent.
        std::uint8_t form = 0;
        srdvbm(password, nullptr, 0);
        osirdb(password, &form, 1);
        osiremb(&password, 1);
        int alt = form == 0 ? FT1_PW_GRAPHIC : FT1_PW_OCTETS;
        ftvmark(53, ASN_PRESENT);
        ftvmark(FT1_PASSWORD, alt);
        // An empty password is still sent, as an empty string.
        ftvval(alt, &password);
    } else {
        ftvmark(53, ASN_ABSENT);
    }
    ftvval(54, windowed(funits, window) ? &cw : nullptr);
    int rc = ftvend(1, FT1_INQ, out);
    osirelb(&password);
    return rc;
}

int ftbins(bcb** out, std::int32_t state, std::int32_t action, std::uint8_t version, bcb* impl,
           int pcm, std::uint8_t sclass, const std::uint8_t* funits, std::uint8_t agroups, int sai,
           std::int32_t qos, bcb* ctlist, bcb* diag, std::int32_t window) {
    (void)pcm;
    initvals v{};
    std::int32_t sr = state, ar = action, cw = window;
    ftvbegin(t1());
    ftvmark(FT1_INS, ASN_PRESENT);
    ftvval(56, &sr);
    ftvval(57, &ar);
    initparts(58, v, version, impl, sclass, funits, agroups, sai, qos, ctlist);
    ftbelm(67, FT1_DIAGNOSTIC_ELEM, diag, false);
    ftvval(68, windowed(funits, window) ? &cw : nullptr);
    return ftvend(1, FT1_INS, out);
}

int ftbtrq(bcb** out, int sai) {
    ftvbegin(t1());
    ftvmark(FT1_TRQ, ASN_PRESENT);
    ftvsai(70, sai);
    return ftvend(1, FT1_TRQ, out);
}

int ftbtrs(bcb** out, int sai, bcb* charging) {
    ftvbegin(t1());
    ftvmark(FT1_TRS, ASN_PRESENT);
    ftvsai(72, sai);
    ftbelm(73, FT1_CHARGING_ELEM, charging, true);
    return ftvend(1, FT1_TRS, out);
}

namespace {
int abortpdu(int top, bcb** out, std::int32_t action, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t1());
    ftvmark(top, ASN_PRESENT);
    ftvval(top - 2, &ar);
    ftbelm(top - 1, FT1_DIAGNOSTIC_ELEM, diag, false);
    return ftvend(1, top, out);
}
} // namespace

int ftbuaq(bcb** out, std::int32_t action, bcb* diag) {
    return abortpdu(FT1_UAQ, out, action, diag);
}

int ftbpaq(bcb** out, std::int32_t action, bcb* diag) {
    return abortpdu(FT1_PAQ, out, action, diag);
}
