// The ACSE machine's abort on a bad APDU.
#include "acs/acsmch.h"

#include "acs/acscod.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "pst/pstent.h"
#include "pst/pstout.h"

namespace {

const std::uint8_t ber[] = {0x51, 0x01};

} // namespace

void acssdab(int source, const std::uint8_t ctx[2], std::uint8_t sreq) {
    pscx* cx = GCCP && GCCP != static_cast<void*>(GDCP) ? static_cast<pscx*>(GCCP) : nullptr;
    osirelb(&GBP);
    std::int32_t id = ctx[0] << 8 | ctx[1];
    // Version 2 in force, or proposed without version 1 while connecting.
    bool large = (sreq & 0x80) && !(cx && cx->state == PS_CONREQ && (sreq & 0x40));
    bcb* ud = nullptr;
    if (large) {
        bcb* ab = nullptr;
        if (CABRT(source, {0, 0}, {0, nullptr}, &ab) == 0 && ab) {
            bool fully = cx && (cx->ndef > 1 || (cx->ndef == 1 && cx->ctxmgmt));
            ab->bufpri1 = fully ? 1 : 0;
            ab->bufpri2 = fully ? id : 0;
            GBP = ab;
            if (pscusd() == 0) ud = GBP;
            GBP = nullptr;
        } else {
            osirelb(&ab);
        }
    }
    bcb* il = nullptr;
    if (CPsCILe(id, sizeof ber, ber, &il) != 0) osirelb(&il);
    if (CARU(il != nullptr, il, ud != nullptr, ud, &GBP) != 0) osirelb(&GBP);
}
