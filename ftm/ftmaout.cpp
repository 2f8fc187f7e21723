// Data the machine drops: the event of a row that ignores it, and the
// context's data chain.
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"

void ftfdrp() {
    if (!GIP) return;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

void ftpdrp() {
    ftctx* c = ftcx();
    if (!c) return;
    osirelb(&c->wdta);
    c->lastid = 0;
    c->ldta = nullptr;
    c->lcdta = nullptr;
    c->frec = std::uint8_t(c->frec & ~0x04);
    c->more = 0;
}
