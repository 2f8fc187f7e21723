// Encoders of the file-selection PDUs and of the attribute-names value,
// which is also the parameter of the NBS-9 document type. Attribute sets
// come built and enter as ready elements.
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"

#include <cstring>

// Builds each PDU by giving values to numbered rows of ft5_csm: ftvbegin opens the run, the ftv
// calls fill the rows under one PDU row, and ftvend encodes from that row into out. The row
// numbers are those of the row list in ftm5tab.cpp, so both must change together. ft5_csm is
// shared by the builders, so one PDU has to be ended before the next is begun. ftuanp cuts
// attribute names down to the negotiated groups, and ftbanp applies it.
void ftuanp(std::uint8_t* three) {
    std::uint8_t g = ftselcur().atg;
    bool storage = g & FTAG_STORAGE, security = g & FTAG_SECURITY, priv = g & FTAG_PRIVATE;
    // Bits 0..2 name kernel attributes, 3..14 storage ones, 15 and 16
    // security ones, 17 the private one; the rest name nothing.
    three[0] &= static_cast<std::uint8_t>(0xE0 | (storage ? 0x1F : 0));
    // With only the storage group negotiated, FF FF FF ends as FF FE 00, because the last bit of
    // this octet is bit 15 and belongs to security.
    three[1] &= static_cast<std::uint8_t>((storage ? 0xFE : 0) | (security ? 0x01 : 0));
    three[2] &= static_cast<std::uint8_t>((security ? 0x80 : 0) | (priv ? 0x40 : 0));
}

namespace {

csm* t5() {
    return ft5_csm.data();
}

// The element comes with its own tag and length, so the row must be ASN_ANY and not be encoded by
// its own type. The saved type is dropped: the row stays converted and later calls skip the step.
void ready(int node) {
    std::uint8_t saved = 0;
    if (t5()[node].csmtype != ASN_ANY) asnytTLV(t5(), node, &saved);
}

void attributes(int node, bcb* set) {
    ready(node);
    ftvtlv(node, set);
}

void sharedase(int node, int sai) {
    ftvsai(node, sai);
}

// Access passwords only where the security group was negotiated, as the
// contents of [APPLICATION 2] built from the passwords record.
void passwords(int node, bcb* pwds, std::uint8_t access) {
    ready(node);
    bcb* b = nullptr;
    if (pwds && (ftselcur().atg & FTAG_SECURITY)) {
        b = ftbxwp(pwds, access);
        std::int32_t n = 0;
        if (b) lngvbm(b, &n);
        // n is the content length and has to be measured before the header goes in front. 0x42 is
        // the application class 0x40 plus tag 2. If the header cannot be added, b is released and
        // the row gets a null buffer.
        if (b && asnchl(0x42, ASN_CONSTRUCTED, n, &b) < 0) osirelb(&b);
        if (b) srdvbm(b, nullptr, 0);
    } else {
        osirelb(&pwds);
    }
    ftvtlv(node, b);
}

// The locks go into rows 24 to 31, the children that rows 57 and 79 share.
void concurrency(int node, const std::uint8_t* conc) {
    ftvmark(node, conc ? ASN_PRESENT : ASN_ABSENT);
    if (conc) ftbccp(conc, 24);
}

constexpr int DIAG = 35, CHARGE = 21;

} // namespace

int ftbslq(bcb** out, bcb* sattrs, std::uint8_t access, bcb* pwds, const std::uint8_t* conc,
           int sai, bcb* account) {
    ftbits<1> ra{};
    ftbrxp(access, &ra);
    ftvbegin(t5());
    ftvmark(FT5_SLQ, ASN_PRESENT);
    attributes(54, sattrs);
    ftvval(55, &ra);
    passwords(56, pwds, access);
    concurrency(57, conc);
    sharedase(58, sai);
    ftvbuf(59, &account);
    return ftvend(5, FT5_SLQ, out);
}

int ftbsls(bcb** out, std::int32_t state, std::int32_t action, bcb* sattrs, int sai, bcb* diag) {
    std::int32_t sr = state, ar = action;
    ftvbegin(t5());
    ftvmark(FT5_SLS, ASN_PRESENT);
    ftvval(61, &sr);
    ftvval(62, &ar);
    attributes(63, sattrs);
    sharedase(64, sai);
    ftbelm(65, DIAG, diag, false);
    return ftvend(5, FT5_SLS, out);
}

namespace {
// Serves the deselect and delete requests, whose single child row stands directly before the PDU
// row, as 67 before 68.
int bare(int top, bcb** out, int sai) {
    ftvbegin(t5());
    ftvmark(top, ASN_PRESENT);
    sharedase(top - 1, sai);
    return ftvend(5, top, out);
}
} // namespace

int ftbdsq(bcb** out, int sai) {
    return bare(FT5_DSQ, out, sai);
}

int ftbdss(bcb** out, std::int32_t action, bcb* charging, int sai, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t5());
    ftvmark(FT5_DSS, ASN_PRESENT);
    ftvval(69, &ar);
    ftbelm(70, CHARGE, charging, true);
    sharedase(71, sai);
    ftbelm(72, DIAG, diag, false);
    return ftvend(5, FT5_DSS, out);
}

int ftbcrq(bcb** out, std::int32_t override_, bcb* cattrs, bcb* createpw, std::uint8_t access,
           bcb* pwds, const std::uint8_t* conc, int sai, bcb* account) {
    std::int32_t ov = override_;
    ftbits<1> ra{};
    ftbrxp(access, &ra);
    ftvbegin(t5());
    ftvmark(FT5_CRQ, ASN_PRESENT);
    ftvval(74, &ov);
    attributes(75, cattrs);
    if (createpw) {
        // A 6-octet header whose fifth octet chooses the form; not sent.
        std::uint8_t h[6] = {};
        srdvbm(createpw, nullptr, 0);
        osirdb(createpw, h, 6);
        osiremb(&createpw, 6);
        // A fifth octet of 0 picks row 3, GraphicString; another value picks row 4, OCTET STRING.
        // Row 5 is the CHOICE between them and is marked with the chosen row number.
        int alt = h[4] == 0 ? 3 : 4;
        ftvmark(76, ASN_PRESENT);
        ftvmark(5, alt);
        ftvval(alt, &createpw);
        // With a create password the access passwords are not sent.
        osirelb(&pwds);
    } else {
        ftvmark(76, ASN_ABSENT);
    }
    ftvval(77, &ra);
    passwords(78, pwds, access);
    concurrency(79, conc);
    sharedase(80, sai);
    ftvbuf(81, &account);
    int rc = ftvend(5, FT5_CRQ, out);
    // ftvval was given the address of createpw, so the buffer is released only after ftvend has
    // encoded it.
    osirelb(&createpw);
    return rc;
}

int ftbcrs(bcb** out, std::int32_t state, std::int32_t action, bcb* cattrs, int sai, bcb* diag) {
    std::int32_t sr = state, ar = action;
    ftvbegin(t5());
    ftvmark(FT5_CRS, ASN_PRESENT);
    ftvval(83, &sr);
    ftvval(84, &ar);
    attributes(85, cattrs);
    sharedase(86, sai);
    ftbelm(87, DIAG, diag, false);
    return ftvend(5, FT5_CRS, out);
}

int ftbdlq(bcb** out, int sai) {
    return bare(FT5_DLQ, out, sai);
}

int ftbdls(bcb** out, std::int32_t action, int sai, bcb* charging, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t5());
    ftvmark(FT5_DLS, ASN_PRESENT);
    ftvval(91, &ar);
    sharedase(92, sai);
    ftbelm(93, CHARGE, charging, true);
    ftbelm(94, DIAG, diag, false);
    return ftvend(5, FT5_DLS, out);
}

int ftbraq(bcb** out, const std::uint8_t* names) {
    // Three octets with six unused bits leave 3 * 8 - 6 = 18 names, bits 0 to 17.
    ftbits<3> an{3, 6, {names[0], names[1], names[2]}};
    ftvbegin(t5());
    ftvmark(FT5_RAQ, ASN_PRESENT);
    ftvval(96, &an);
    return ftvend(5, FT5_RAQ, out);
}

namespace {
// The result, set and diagnostic rows stand directly before the PDU row: 98, 99 and 100 before
// 101, and 104, 105 and 106 before 107.
int attrresp(int top, bcb** out, std::int32_t action, bcb* set, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t5());
    ftvmark(top, ASN_PRESENT);
    ftvval(top - 3, &ar);
    attributes(top - 2, set);
    ftbelm(top - 1, DIAG, diag, false);
    return ftvend(5, top, out);
}
} // namespace

int ftbras(bcb** out, std::int32_t action, bcb* rattrs, bcb* diag) {
    return attrresp(FT5_RAS, out, action, rattrs, diag);
}

int ftbcaq(bcb** out, bcb* chattrs) {
    ftvbegin(t5());
    ftvmark(FT5_CAQ, ASN_PRESENT);
    attributes(102, chattrs);
    return ftvend(5, FT5_CAQ, out);
}

int ftbcas(bcb** out, std::int32_t action, bcb* chattrs, bcb* diag) {
    return attrresp(FT5_CAS, out, action, chattrs, diag);
}

int ftbanp(bcb** out, bcb** param) {
    // Without a parameter the names stay zero and an empty selection is encoded.
    ftbits<3> an{3, 6, {0, 0, 0}};
    if (param && *param) osirdb(*param, an.data, 3);
    ftuanp(an.data);
    osirelb(param);
    ftvbegin(t5());
    ftvval(FT5_ANAMES, &an);
    return ftvend(5, FT5_ANAMES, out);
}
