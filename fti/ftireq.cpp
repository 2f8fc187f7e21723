// The initiator's request primitives.
#include "fti/ftireq.h"

#include "ftc/ftcesr.h"
#include "ftm/ftmactx.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t NAMEMAX = 255;

// A buffer holding n octets, its cursor at the start; none for 0.
bcb* buffer(const void* p, size_t n) {
    if (n == 0) return nullptr;
    bcb* b = nullptr;
    if (nosigetb(&b, int32_t(n), 0) != 0) return nullptr;
    osiwrb(b, p, int32_t(n));
    srdvbm(b, nullptr, 0);
    return b;
}
bcb* text(const char* s) {
    return s ? buffer(s, std::strlen(s)) : nullptr;
}
// A buffer of a prefix and then the octets.
bcb* prefixed(const uint8_t* pfx, size_t np, const void* p, size_t n) {
    uint8_t v[NAMEMAX + 8];
    std::memcpy(v, pfx, np);
    std::memcpy(v + np, p, n);
    return buffer(v, np + n);
}
// The file-name buffer: 0, 0, the length, the characters.
bcb* filename(const char* name) {
    size_t n = std::strlen(name);
    const uint8_t pfx[3] = {0, 0, uint8_t(n)};
    return prefixed(pfx, 3, name, n);
}
bool fits(const char* name) {
    return name && std::strlen(name) <= NAMEMAX;
}
// The document parameters behind a zero word.
bcb* docbuf(const uint8_t* p, size_t n) {
    if (!p) return nullptr;
    uint8_t v[4 + 64] = {};
    n = n > 64 ? 64 : n;
    std::memcpy(v + 4, p, n);
    return buffer(v, 4 + n);
}

Channel* chan(scid* c) {
    GLP = GCB.clecbih;
    return c->asc.chan;
}

// The association has no channel (never initialized, or a provider abort
// took it): the request is refused, nothing queued.
int nochannel() {
    fti_errno = ENOTCONN;
    return -1;
}

} // namespace

int xfinirq(scid* c, int sap, const char* called, const char* calling, const uint8_t* rpsap,
            uint8_t sclass, const uint8_t* funits, uint8_t atg, const uint8_t* ctlist,
            const char* identity, const char* account, const ftipass* fpass, int32_t window,
            uint8_t cqos, uint8_t fqos) {
    GLP = GCB.clecbih;
    c->asc.chan = getchcb(0, sap);
    bcb* p[6] = {text(called),   text(calling), buffer(ctlist + 1, ctlist[0]),
                 text(identity), text(account), nullptr};
    if (fpass && fpass->len) {
        const uint8_t t = fpass->type;
        p[5] = prefixed(&t, 1, fpass->octets, fpass->len);
    }
    ftxinq(c->asc.chan, sap, sclass, atg, fqos, cqos, rpsap, funits, window, p, FINIRQ);
    return 1;
}

int xftrmrq(scid* c) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    xfer(k, 0, FTRMRQ);
    return 1;
}

int xfbgrrq(scid* c, int32_t threshold) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxbgq(k, threshold, FBGRRQ);
    return 1;
}

int xfegrrq(scid* c) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    xfer(k, 0, FEGRRQ);
    return 1;
}

int xfselrq(scid* c, const char* name, uint8_t reqac, bcb* acpas, const char* account,
            const uint8_t* conc) {
    if (!fits(name)) return -1;
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxslq(k, reqac, conc, filename(name), acpas, text(account), FSELRQ);
    return 1;
}

int xfdesrq(scid* c) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    xfer(k, 0, FDESRQ);
    return 1;
}

int xfcrerq(scid* c, uint8_t override, const char* name, const uint8_t* catt, const void*,
            const void*, const void*, const void*, uint8_t reqac, bcb* acpas, bcb* crpas,
            const char* account, const uint8_t* docparm, const uint8_t* conc) {
    if (!fits(name)) return -1;
    Channel* k = chan(c);
    if (!k) return nochannel();
    bcb* fname = filename(name);
    bcb* doc = docbuf(docparm, 24);
    bcb* ct = buffer(catt, 20);
    bcb *acc = nullptr, *stor = nullptr;
    if (account && account[0]) {
        size_t n = std::strlen(account) > NAMEMAX - 1 ? NAMEMAX - 1 : std::strlen(account);
        acc = buffer(account, n);
        const uint8_t pfx[2] = {uint8_t(n + 1), 2};
        stor = prefixed(pfx, 2, account, n);
    }
    bcb* p[10] = {fname, ct, nullptr, stor, nullptr, nullptr, acpas, crpas, acc, doc};
    ftxcrq(k, override, reqac, conc, p, FCRERQ);
    return 1;
}

int xfdelrq(scid* c) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    xfer(k, 0, FDELRQ);
    return 1;
}

int xfratrq(scid* c, const uint8_t* names) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxraq(k, names, FRATRQ);
    return 1;
}

int xfcatrq(scid* c, const char* name) {
    if (!fits(name)) return -1;
    Channel* k = chan(c);
    if (!k) return nochannel();
    bcb* p[6] = {filename(name), nullptr, nullptr, nullptr, nullptr, nullptr};
    ftxcaq(k, p, FCATRQ);
    return 1;
}

int xfopnrq(scid* c, uint8_t pmode, int doctype, uint8_t enablck, int32_t actid, uint8_t rcmode,
            const uint8_t* docparm, int doclen, const uint8_t* conc) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    const uint8_t ct[3] = {uint8_t(doctype ? 0 : 2), 0, uint8_t(doctype)};
    bcb* doc = docbuf(docparm, doclen > 0 ? size_t(doclen) : 0);
    ftxopq(k, pmode, rcmode, enablck, ct, conc, actid, doc, FOPNRQ);
    return 1;
}

int xfclorq(scid* c) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    xferb(k, nullptr, nullptr, 0, FCLORQ);
    return 1;
}

int xfwrirq(scid* c, uint8_t op, uint8_t ident, int32_t number) {
    const uint8_t o[4] = {op, ident, 0, 0};
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxbtq(k, o, number, 0, nullptr, FWRITRQ);
    return 1;
}

int xfrearq(scid* c, uint8_t ident, int32_t number, uint8_t actx) {
    const uint8_t o[4] = {3, ident, 0, actx};
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxbtq(k, o, number, 0, nullptr, FREADRQ);
    return 1;
}

int xfendrq(scid* c) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxcks(k, c->asc.ckack, FTRERQ);
    c->asc.ckack = 0;
    return 1;
}

int xflocrq(scid* c, uint8_t ident, int32_t number) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxlcq(k, ident, 0, number, nullptr, FLOCRQ);
    return 1;
}

int xfrcorq(scid* c, int32_t actid, int32_t block, uint8_t reqac, const void*, int64_t rpoint) {
    Channel* k = chan(c);
    if (!k) return nochannel();
    ftxrcq(k, reqac, actid, block, rpoint, nullptr, FRCORQ);
    c->rcpoint = 0;
    return 1;
}
