// The address length, the unit-data issuer and the buffer helpers of the
// entity.
#include "trs/trsent.h"

#include <cstring>

int addrlen(const uint8_t* a) {
    return taddrlen(a);
}

int xtudta(int sap, const uint8_t* remote, const uint8_t* tsel, const uint8_t* qos, bcb* udata,
           uint16_t code) {
    tudtblk b{};
    // One octet of tsel and qos is the count itself. Checking before osigetint means a refusal has
    // taken no interaction block and leaves udata with the caller.
    if (addrlen(remote) > TADDRMAX || tsel[0] > sizeof b.tsel - 1 || qos[0] > sizeof b.qos - 1)
        return -1;
    intcb* i = osigetint();
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    b.sap = sap;
    std::memcpy(b.remote, remote, size_t(addrlen(remote)));
    std::memcpy(b.tsel, tsel, size_t(tsel[0]) + 1);
    std::memcpy(b.qos, qos, size_t(qos[0]) + 1);
    std::memcpy(i->intparm, &b, sizeof b);
    i->intlength = sizeof b;
    i->intbf1p = udata;
    i->intbf2p = nullptr;
    i->intevnt = code;
    return osiyfer(i, sap);
}

// Sets the cursor to the first fragment's data offset, so that the next osirdb starts at the first
// octet.
void xli_rewind(bcb* b) {
    if (!b || !b->buffirst) return;
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
}

bcb* xli_mkbuf(const void* p, int n) {
    bcb* b = nullptr;
    if (n <= 0 || nosigetb(&b, n, 0) < 0 || !b) return nullptr;
    osiwrb(b, p, n);
    // Back to the start after the write, so that a reader gets all n octets.
    xli_rewind(b);
    return b;
}
