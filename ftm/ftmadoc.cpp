// Document types as the bulk-data actions see them: access contexts and node
// descriptors against the document type's constraint set and structure
// rules, the data elements each type forbids, and the presentation context
// that carries a type's data.
#include "ftm/ftmadoc.h"

#include "ftm/ftm.h"
#include "ftm/ftmactx.h"

#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t FDACCTX = 5024, FDNODE = 5014;
constexpr std::uint8_t RSNOCTX = 16, RSREJECT = 1;

int refuse(std::int32_t id) {
    ftride = id;
    ftrshw(3, 0, id);
    return 0;
}

// Data element rules by document type: the elements forbidden (0x01 file
// contents, 0x02 subtree marks, 0x04 node descriptors, 0x08 attribute
// elements), the root's and the other nodes' descriptor rules (low four
// bits the largest arc length, 0x10 data required, 0x40 a name required,
// 0x80 names of other kinds than 2 allowed); 0xff leaves a rule as it is.
struct dtarule {
    std::uint8_t forbid, root, node;
};
constexpr std::uint8_t KEEP = 0xff;
constexpr dtarule dtarules[15] = {
    {0x0f, KEEP, KEEP}, {0x0e, KEEP, KEEP}, {0x0a, 0, 0x11},    {0x0e, KEEP, KEEP},
    {0x0a, 0, 0x11},    {0x08, KEEP, KEEP}, {0x0a, 0, 0x11},    {0x08, KEEP, KEEP},
    {0x08, KEEP, KEEP}, {0x07, KEEP, KEEP}, {0x0e, KEEP, KEEP}, {0x08, 0, 0x52},
    {0x08, 0, 0x52},    {0x07, KEEP, KEEP}, {0x0e, KEEP, KEEP},
};

} // namespace

int ftvxxp(const std::uint8_t* ct, std::uint8_t ac) {
    ftctx* c = ftcx();
    if (ct[0] == 0) {
        const std::uint8_t* cs = ftdtcs(ct[2]);
        if (!cs || ac > 7 || !(cs[10] & (1u << ac))) return refuse(FDACCTX);
    }
    if (c) c->acsctx = ac;
    return 1;
}

int ftvndp(int n, bool d, int k) {
    ftctx* c = ftcx();
    std::uint8_t r = n == 0 ? c->rtdescr : c->nddescr;
    if (d) {
        c->dtaerror = std::uint8_t(c->dtaerror & ~0x01);
    } else {
        if (r & 0x10) return refuse(FDNODE);
        c->dtaerror |= 0x01;
    }
    if (n < 0 || n > (r & 0x0f)) return refuse(FDNODE);
    bool named = r & 0x40;
    if (k == 0 ? named : !named || (k != 2 && !(r & 0x80))) return refuse(FDNODE);
    return 1;
}

void ftidta(int code) {
    ftctx* c = ftcx();
    const dtarule& r = dtarules[code >= 1 && code < 15 ? code : 0];
    c->dtaerror = r.forbid;
    if (r.root != KEEP) c->rtdescr = r.root;
    if (r.node != KEEP) c->nddescr = r.node;
}

int ftipci(int code, std::int32_t* id, std::int32_t* ts) {
    ftctx* c = ftcx();
    std::uint8_t as = ftdtas(code);
    if (!as || !c) return 0;
    std::vector<std::uint8_t> v = ftoctets(c->ctn);
    for (std::size_t p = 0; p + 8 <= v.size(); p += 8)
        if (v[p + 3] == as) {
            *id = v[p + 4] << 8 | v[p + 5];
            *ts = v[p + 7];
            return 1;
        }
    return 0;
}

int ftgtsi(std::uint8_t* rec, bcb* rl) {
    std::vector<std::uint8_t> v = ftoctets(rl);
    std::int32_t id = rec[4] << 8 | rec[5];
    // Result records: length n, abstract syntax, identifier, result, and
    // n - 4 transfer syntaxes.
    for (std::size_t p = 0; p < v.size(); p += std::size_t(v[p]) + 1) {
        std::size_t n = v[p];
        if (n < 4 || p + 1 + n > v.size()) return 0;
        bool accepted = v[p + 4] < RSNOCTX && v[p + 4] != RSREJECT && n > 4;
        if (accepted && v[p + 1] == rec[3] && (v[p + 2] << 8 | v[p + 3]) == id) {
            rec[7] = v[p + 5];
            return 1;
        }
    }
    return 0;
}
