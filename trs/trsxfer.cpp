// The address length and the buffer helpers of the entity.
#include "trs/trsent.h"

#include <cstring>

int addrlen(const uint8_t* a) {
    return taddrlen(a);
}

void xli_rewind(bcb* b) {
    if (!b || !b->buffirst) return;
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
}

bcb* xli_mkbuf(const void* p, int n) {
    bcb* b = nullptr;
    if (n <= 0 || nosigetb(&b, n, 0) < 0 || !b) return nullptr;
    osiwrb(b, p, n);
    xli_rewind(b);
    return b;
}
