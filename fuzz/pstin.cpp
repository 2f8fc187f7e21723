// A presentation connection driven by a peer: a CP of arbitrary octets in
// an S-CONNECT indication, then arbitrary indications of the session on
// the connection it made, each with an arbitrary PPDU, passed over its
// channel as the session passes them; at the end the peer disconnects.
// Neither crash nor leak: then every buffer, context and channel is back.
//
// Input: units of a code octet (the indication's slot in the low 5 bits;
// 0x80: the user has answered, the connection is established), a flag
// octet (0x01 the segment ends its SSDU, 0x02 the PPDU goes inline in the
// parameters, 0x04 two defined contexts, 0x08 context management), a
// length octet and that many octets. The first unit is the S-CONNECT
// indication whatever its code. A CP to "ftr" is a plain presentation
// user's, one to "ftam" an ACSE user's.
#include "fuzz/pstkern.h"
#include "gen/osiprm.h"
#include "gen/osirep.h"

#include <cstdint>
#include <cstring>

using namespace pstkern;

namespace {

// The session's indications reach the indication machine through the
// dispatcher, as in the daemon; what the user side sends is not part of
// this target.
void pstev() {
    if (GIP->intevnt & 0x1000)
        entered(ps2prc);
    else
        sink();
}

const std::uint16_t codes[32] = {0x1100, 0x1201, 0x1202, 0x1403, 0x1804, 0x1205, 0x1806, 0x1407,
                                 0x1208, 0x1209, 0x120a, 0x120b, 0x120c, 0x120d, 0x120e, 0x120f,
                                 0x1210, 0x1211, 0x1212, 0x1213, 0x1214, 0x1215, 0x1216, 0x1217,
                                 0x1218, 0x1219, 0x121a, 0x121b, 0x121c, 0x121d, 0x121e, 0x1240};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* pst = nullptr;
    if (!pst) {
        pst = start(pstev);
    }
    if (size > 8192) return 0;
    lecb* ses = saptable[61]->saplow;
    const int bufs = sesfuzz::inuse(), cxs = freecx(pst), chans = freech(pst);
    for (std::size_t at0 = 0, unit = 0; at0 + 3 <= size; ++unit) {
        std::uint8_t code = data[at0], flags = data[at0 + 1], n = data[at0 + 2];
        at0 += 3;
        if (at0 + n > size) n = std::uint8_t(size - at0);
        const std::uint8_t* p = data + at0;
        at0 += n;
        pscx* cx = nullptr;
        for (conteXt* c = pst->lecbcx1; c; c = c->dumnxa)
            cx = reinterpret_cast<pscx*>(c);
        if (unit > 0 && !cx) break;
        at(pst, cx);
        if (cx) {
            if (code & 0x80) cx->state = PS_CONNECTED;
            cx->ndef = (flags & 0x04) ? 2 : cx->ndef;
            cx->ctxmgmt = (flags & 0x08) ? 1 : cx->ctxmgmt;
        }
        intcb* i = osigetint();
        i->intevnt = unit == 0 ? 0x1100 : codes[code & 0x1F];
        std::memset(i->intparm, 0, INTPARMLG);
        i->intlength = 76;
        i->intparm[1] = code & 0x60 ? 0x80 | (code & 0x03) : 2;
        i->intparm[15] = std::uint8_t((flags & 0x30) << 2);
        bcb* b = nullptr;
        if (n && (flags & 0x02) && unit > 0) {
            std::uint8_t k = n < PRMABDT ? n : PRMABDT;
            i->intparm[0] = k;
            std::memcpy(i->intparm + 1, p, k);
        } else if (n) {
            check(nosigetb(&b, n, 0) == 0);
            osiwrb(b, p, n);
            b->bufcur = b->buffirst;
            b->bufclg = b->buffirst->bufdoff;
            b->bufpri1 = flags & 0x01;
        }
        i->intbf2p = b;
        GLP = ses;
        if (unit == 0) {
            // The session opens the channel on a peer's connection.
            check(xtstsap(0, 1, 61, 0) == 0);
            deliver(ses, getchcb(1, 61), i);
        } else if (i->intevnt == SCONID || !cx->sesch) {
            // A session indicates its connection once, on a channel of its
            // own, and nothing once the channel is gone.
            relinter(i);
        } else {
            deliver(ses, cx->sesch, i);
        }
    }
    hangup(pst);
    cancel(pst);
    check(freecx(pst) == cxs);
    check(sesfuzz::inuse() == bufs);
    check(freech(pst) == chans);
    return 0;
}
