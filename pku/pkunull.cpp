#include "pku/pkunull.h"

#include "gen/osibuf.h"

#include <cstring>

namespace {

// The abort of the channel's service toward the sender: the service's error
// interaction, or a plain abort where the service has none.
void refuse(Channel* k, bool toward_up) {
    const sapent* s =
        (saptable && k->chsap >= 0 && k->chsap <= sapnb) ? saptable[k->chsap] : nullptr;
    const srvext* x = s && s->sapserv < NSRVEXT ? srv_ext[s->sapserv] : nullptr;
    const intcb* model = x ? (toward_up ? x->errup : x->errdown) : nullptr;
    intcb* i = osigetint();
    i->intbf1p = i->intbf2p = nullptr;
    if (model) {
        i->intevnt = model->intevnt;
        i->intlength = model->intlength;
        std::memcpy(i->intparm, model->intparm, sizeof i->intparm);
    } else {
        i->intevnt = uint16_t((toward_up ? EVUP : EVDOWN) | EVABORT | 3);
        i->intlength = 0;
    }
    osixfer(i, k);
}

} // namespace

void pkunlev() {
    intcb* i = GIP;
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
    Channel* k = GCP;
    uint16_t ev = i->intevnt;
    // What ends a connection needs no answer; what comes without a channel
    // has nobody to answer.
    if (!k || (ev & (EVABORT | EVREFUSE))) return;
    refuse(k, (ev & EVUP) == 0);
}

int pkunlspec(int code, void*) {
    return code;
}
