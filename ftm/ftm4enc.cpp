// Encoders of the file-open-regime and grouping PDUs, and the builders of
// contents types, concurrency control and access passwords that the
// file-selection encoders and the attribute sets use as well.
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"

#include <cstring>
#include <vector>

ftasv* ftacx = nullptr;

bcb* ftselbuf(const std::uint8_t* o, std::size_t n) {
    bcb* b = nullptr;
    if (n == 0 || nosigetb(&b, static_cast<std::int32_t>(n), 0) != 0 || !b) return nullptr;
    osiwrb(b, o, static_cast<std::int32_t>(n));
    srdvbm(b, nullptr, 0);
    return b;
}

std::vector<std::uint8_t> ftseloct(bcb* b) {
    std::vector<std::uint8_t> v;
    std::int32_t n = 0;
    if (!b) return v;
    srdvbm(b, nullptr, 0);
    lngvbm(b, &n);
    v.resize(static_cast<std::size_t>(n));
    if (n) osirdb(b, v.data(), n);
    return v;
}

ftasv& ftselcur() {
    static ftasv none{};
    none.cond = FCINIT;
    if (ftacx) return *ftacx;
    if (ftctx* c = GLP && GLP->lecblid == 62 ? ftcx() : nullptr) return *c;
    return none;
}

namespace {

// The Lock values of the last concurrency control built, and the name of
// the last document type: the engine reads them after the builder returned.
std::int32_t my_conc[8];
bcb* bufry = nullptr;

csm* table() {
    return reinterpret_cast<csm*>(ftVsin[0]);
}

// The row takes a ready element from now on.
void ready(int node) {
    std::uint8_t saved = 0;
    if (table()[node].csmtype != ASN_ANY) asnytTLV(table(), node, &saved);
}

bcb* newbuf(const std::vector<std::uint8_t>& v) {
    return ftselbuf(v.data(), v.size());
}

void putlen(std::vector<std::uint8_t>& v, std::size_t n) {
    if (n < 128) {
        v.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 256) {
        v.push_back(0x81);
        v.push_back(static_cast<std::uint8_t>(n));
    } else {
        v.push_back(0x82);
        v.push_back(static_cast<std::uint8_t>(n >> 8));
        v.push_back(static_cast<std::uint8_t>(n));
    }
}

// A buffer as a ready element under the given identifier: the header in
// front of its octets. Null stays null.
bcb* wrapped(std::uint8_t id, bcb* b) {
    if (!b) return nullptr;
    std::int32_t n = 0;
    lngvbm(b, &n);
    if (asnchl(id & 0xDF, id & ASN_CONSTRUCTED, n, &b) < 0) {
        osirelb(&b);
        return nullptr;
    }
    srdvbm(b, nullptr, 0);
    return b;
}

// A SET OF Abstract-Syntax-Name given as its contents: sent as the whole
// constructed element, so that its form is the one BER gives a SET OF.
void contexts(int node, std::uint8_t id, bcb* contents) {
    ready(node);
    ftvtlv(node, wrapped(id, contents));
}

} // namespace

void ftbelm(int list, int elem, bcb* chain, bool charging) {
    if (!chain) {
        ftvmark(list, ASN_ABSENT);
        return;
    }
    if (ftparm[0] && (charging ? ftbchs(&chain) : ftbdis(&chain)) != 0) {
        osirelb(&chain);
        ftvfail();
        return;
    }
    ready(elem);
    ftvmark(list, ASN_PRESENT);
    ftbsqf(chain, elem);
}

int ftbcta(int b, int choice, std::uint8_t* ctrec, bcb** param) {
    std::uint8_t form = ctrec ? ctrec[0] : 2;
    std::uint8_t code = ctrec ? ctrec[2] : 0;
    const std::uint8_t* oid = nullptr;
    // Only the document-type form has values to send; a record in another
    // form still names its document type, which is sent instead of an empty
    // constraint set that no peer could read.
    if (!ftgdtn(&oid, code)) {
        ftvfail();
        osirelb(param);
        return 1;
    }
    ftvmark(choice, b - 4);
    ftvmark(b - 4, ASN_PRESENT);
    osirelb(&bufry);
    bufry = newbuf(std::vector<std::uint8_t>(oid + 1, oid + 1 + oid[0]));
    ftvbuf(b - 7, &bufry);
    if (param && *param) {
        ftvmark(b - 5, ASN_PRESENT);
        ftvtlv(b - 6, *param);
        *param = nullptr;
    } else {
        ftvmark(b - 5, ASN_ABSENT);
        if (ctrec && form == 0) ctrec[0] = 2;
    }
    if (param) *param = nullptr;
    return 1;
}

void ftbccp(const std::uint8_t* conc, int first) {
    for (int i = 0; i < 8; ++i) {
        my_conc[i] = conc[i];
        ftvval(first + i, &my_conc[i]);
    }
}

bcb* ftbxwp(bcb* pwds, std::uint8_t access) {
    std::vector<std::uint8_t> in = ftseloct(pwds), out;
    std::size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t kind = 0, len = 0;
        if (at + 2 <= in.size()) {
            kind = in[at];
            len = in[at + 1];
            at += 2;
        } else {
            at = in.size();
        }
        std::size_t take = std::min<std::size_t>(len, in.size() - at);
        std::size_t from = at;
        at += take;
        if (!(access & (0x80 >> i))) take = 0;
        std::vector<std::uint8_t> value{static_cast<std::uint8_t>(kind == 0 ? 0x19 : 0x04)};
        putlen(value, take);
        value.insert(value.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                     in.begin() + static_cast<std::ptrdiff_t>(from + take));
        out.push_back(static_cast<std::uint8_t>(0xA0 + i));
        putlen(out, value.size());
        out.insert(out.end(), value.begin(), value.end());
    }
    osirelb(&pwds);
    return newbuf(out);
}

namespace {

csm* t4() {
    return ft4_csm.data();
}

// Shared-ASE information: its marker only; no caller sends any.
void sharedase(int node, int sai) {
    ftvsai(node, sai);
}

void concurrency(int node, const std::uint8_t* conc) {
    ftvmark(node, conc ? ASN_PRESENT : ASN_ABSENT);
    if (conc) ftbccp(conc, FT4_LOCK1);
}

// A FADU identity built by the bulk-data builder enters as it stands.
void faduid(int node, bcb* fadu) {
    ready(node);
    ftvtlv(node, fadu);
}

} // namespace

int ftbopq(bcb** out, std::uint8_t pmode, std::uint8_t* ctrec, bcb* param, const std::uint8_t* conc,
           int sai, std::uint8_t fadulock, int actgiven, std::int32_t actid, std::int32_t recmode,
           bcb* remove, bcb* define) {
    ftbits<1> pm{1, 3, {pmode}};
    std::uint8_t fl = fadulock;
    std::int32_t aid = actid, rm = recmode;
    ftvbegin(t4());
    ftvmark(FT4_OPQ, ASN_PRESENT);
    ftvval(91, &pm);
    ftvmark(96, ASN_PRESENT);
    if (!ctrec || ctrec[0] == 2) {
        ftvmark(95, 92);
        ftvmark(92, ASN_PRESENT);
        osirelb(&param);
    } else {
        ftvmark(95, 94);
        ftvmark(94, ASN_PRESENT);
        ftbcta(FT4_CT, 93, ctrec, &param);
    }
    concurrency(97, conc);
    sharedase(98, sai);
    ftvval(99, fadulock ? &fl : nullptr);
    ftvval(100, actgiven ? &aid : nullptr);
    ftvval(101, &rm);
    contexts(103, 0xA4, remove);
    contexts(105, 0xA5, define);
    return ftvend(4, FT4_OPQ, out);
}

int ftbops(bcb** out, std::int32_t state, std::int32_t action, std::uint8_t* ctrec, bcb* param,
           const std::uint8_t* conc, int sai, bcb* diag, std::int32_t recmode,
           std::uint8_t presaction) {
    std::int32_t sr = state, ar = action, rm = recmode;
    std::uint8_t pa = presaction;
    ftvbegin(t4());
    ftvmark(FT4_OPS, ASN_PRESENT);
    ftvval(107, &sr);
    ftvval(108, &ar);
    ftvmark(110, ASN_PRESENT);
    ftbcta(FT4_CT, 109, ctrec, &param);
    concurrency(111, conc);
    sharedase(112, sai);
    ftbelm(113, FT4_DIAGNOSTIC_ELEM, diag, false);
    ftvval(114, &rm);
    ftvval(115, &pa);
    return ftvend(4, FT4_OPS, out);
}

namespace {
int close(int top, bcb** out, std::int32_t action, int sai, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t4());
    ftvmark(top, ASN_PRESENT);
    ftvval(top - 3, &ar);
    sharedase(top - 2, sai);
    ftbelm(top - 1, FT4_DIAGNOSTIC_ELEM, diag, false);
    return ftvend(4, top, out);
}

int empty(int top, bcb** out) {
    ftvbegin(t4());
    ftvmark(top, ASN_PRESENT);
    return ftvend(4, top, out);
}
} // namespace

int ftbclq(bcb** out, std::int32_t action, int sai, bcb* diag) {
    return close(FT4_CLQ, out, action, sai, diag);
}

int ftbcls(bcb** out, std::int32_t action, int sai, bcb* diag) {
    return close(FT4_CLS, out, action, sai, diag);
}

int ftbbgq(bcb** out, std::int32_t threshold) {
    std::int32_t th = threshold;
    ftvbegin(t4());
    ftvmark(FT4_BGQ, ASN_PRESENT);
    ftvval(125, &th);
    return ftvend(4, FT4_BGQ, out);
}

int ftbbgs(bcb** out) {
    return empty(FT4_BGS, out);
}

int ftbegq(bcb** out) {
    return empty(FT4_EGQ, out);
}

int ftbegs(bcb** out) {
    return empty(FT4_EGS, out);
}

int ftbrcq(bcb** out, std::int32_t actid, std::int32_t btn, std::uint8_t access, bcb* pwds,
           std::int32_t rpoint, bcb* remove, bcb* define) {
    std::int32_t aid = actid, bt = btn, rp = rpoint;
    ftbits<1> ra{};
    ftbrxp(access, &ra);
    ftvbegin(t4());
    ftvmark(FT4_RCQ, ASN_PRESENT);
    ftvval(133, &aid);
    ftvval(134, &bt);
    ftvval(135, &ra);
    ready(136);
    if (pwds && (ftselcur().atg & FTAG_SECURITY)) {
        ftvtlv(136, wrapped(0x62, ftbxwp(pwds, access)));
    } else {
        // Passwords are sent only where the security group was negotiated.
        osirelb(&pwds);
        ftvtlv(136, nullptr);
    }
    ftvval(137, &rp);
    contexts(139, 0xA3, remove);
    contexts(141, 0xA4, define);
    return ftvend(4, FT4_RCQ, out);
}

int ftbrcs(bcb** out, std::int32_t state, std::int32_t action, std::uint8_t* ctrec, bcb* param,
           std::int32_t rpoint, bcb* diag, std::uint8_t presaction) {
    std::int32_t sr = state, ar = action, rp = rpoint;
    std::uint8_t pa = presaction;
    ftvbegin(t4());
    ftvmark(FT4_RCS, ASN_PRESENT);
    ftvval(143, &sr);
    ftvval(144, &ar);
    ftvmark(146, ASN_PRESENT);
    ftbcta(FT4_CT, 145, ctrec, &param);
    ftvval(147, &rp);
    ftbelm(148, FT4_DIAGNOSTIC_ELEM, diag, false);
    ftvval(149, &pa);
    return ftvend(4, FT4_RCS, out);
}

int ftblcq(bcb** out, bcb* fadu, std::int32_t lock) {
    std::int32_t lk = lock;
    ftvbegin(t4());
    ftvmark(FT4_LCQ, ASN_PRESENT);
    faduid(151, fadu);
    // A lock goes only with the fadu-locking functional unit.
    ftvval(152, (ftselcur().fu[1] & 0x80) ? &lk : nullptr);
    return ftvend(4, FT4_LCQ, out);
}

int ftblcs(bcb** out, std::int32_t action, bcb* fadu, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t4());
    ftvmark(FT4_LCS, ASN_PRESENT);
    ftvval(154, &ar);
    faduid(155, fadu);
    ftbelm(156, FT4_DIAGNOSTIC_ELEM, diag, false);
    return ftvend(4, FT4_LCS, out);
}

int ftbrsq(bcb** out, bcb* fadu) {
    ftvbegin(t4());
    ftvmark(FT4_RSQ, ASN_PRESENT);
    faduid(158, fadu);
    return ftvend(4, FT4_RSQ, out);
}

int ftbrss(bcb** out, std::int32_t action, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t4());
    ftvmark(FT4_RSS, ASN_PRESENT);
    ftvval(160, &ar);
    ftbelm(161, FT4_DIAGNOSTIC_ELEM, diag, false);
    return ftvend(4, FT4_RSS, out);
}
