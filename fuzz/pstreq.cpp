// A presentation connection driven by a user process and a peer at once:
// arbitrary requests with arbitrary parameter blocks and user data through
// the request machine, mixed with arbitrary session indications through
// the indication machine, each over its channel through the dispatcher; at
// the end the peer disconnects. Neither crash nor leak: then every buffer,
// context and channel is back.
//
// Input: units of a code octet (the slot in the low 6 bits, 0x40 the X.410
// mode bit; 0x80 the unit is an indication from the session), a flag octet
// (0x01 the user is an ACSE user on "ftam", 0x02 a request's first chain
// gets the first half of the octets, 0x04 the data ends its SSDU; bits 3-7 the
// user data's kind flags), a length octet and that many octets: the first
// 116 (at most) are the parameter block, the rest the user data.
#include "fuzz/pstkern.h"
#include "gen/osiprm.h"
#include "pst/pstreq.h"

#include <cstdint>
#include <cstring>

using namespace pstkern;

namespace {

bcb* buf(const std::uint8_t* p, int n, std::int32_t pri1, std::int32_t pri2) {
    if (n <= 0) return nullptr;
    bcb* b = nullptr;
    check(nosigetb(&b, n, 0) == 0);
    osiwrb(b, p, n);
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    b->bufpri1 = pri1;
    b->bufpri2 = pri2;
    return b;
}

constexpr std::uint64_t chain1 = 1u << 5 | 1u << 6 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 29;

// The class of a slot's code, as the service defines it (aborts, refusals
// and release answers end the connection): the daemon passes on no code
// of another class, so none reaches the entity.
std::uint16_t kind(bool up, int slot) {
    switch (slot) {
    case 3:
        return EVABORT;
    case 7:
        return up ? EVABORT : EVDATA;
    case 4:
    case 6:
        return EVREFUSE;
    default:
        return EVDATA;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* pst = nullptr;
    if (!pst) {
        pst = start([] { entered(psproc); });
        // The session below only takes what it is given: a connection it
        // opened would keep its buffers waiting for a transport.
        lecb* ses = entity(50);
        check(ses != nullptr);
        ses->lecbnlm = sink;
    }
    if (size > 8192) return 0;
    const int bufs = sesfuzz::inuse(), cxs = freecx(pst), chans = freech(pst);
    for (std::size_t pos = 0; pos + 3 <= size;) {
        std::uint8_t code = data[pos], flags = data[pos + 1];
        int n = data[pos + 2];
        pos += 3;
        if (pos + std::size_t(n) > size) n = int(size - pos);
        const std::uint8_t* p = data + pos;
        pos += std::size_t(n);
        pscx* cx = nullptr;
        for (conteXt* c = pst->lecbcx1; c; c = c->dumnxa)
            cx = reinterpret_cast<pscx*>(c);
        at(pst, cx);
        int sap = flags & 0x01 ? 63 : 64;
        bool up = code & 0x80;
        int slot = code & 0x3F;
        intcb* i = osigetint();
        i->intevnt = std::uint16_t((up ? 0x1000 : 0x2000) | kind(up, slot) | (code & 0x7F));
        if (slot == 0) i->intevnt = up ? 0x1100 : std::uint16_t(0x2100 | (code & 0x40));
        std::memset(i->intparm, 0, INTPARMLG);
        int pl = n < 116 ? n : 116;
        std::memcpy(i->intparm, p, std::size_t(pl));
        i->intlength = std::uint8_t(pl);
        int rest = n - pl;
        // The session gives one chain: the first on the release, token
        // and activity-end indications, the second on all others.
        int half = !up ? (flags & 0x02 ? rest / 2 : 0) : (chain1 >> slot & 1) ? rest : 0;
        i->intbf1p = buf(p + pl, half, 0, 0);
        i->intbf2p = buf(p + pl + half, rest - half, (flags >> 3) | (flags & 0x04 ? 1 : 0), 1);
        // Indications come from the session below, requests and responses
        // from the user above, each over its channel through the
        // dispatcher.
        bool old = cx && slot != 0;
        int csap = up ? 61 : sap;
        Channel* k = old ? (up ? cx->sesch : cx->usrch) : nullptr;
        if ((!cx && slot != 0) || (old && !k)) {
            relinter(i);
            continue;
        }
        if (old) csap = k->chsap;
        lecb* from = up ? saptable[csap]->saplow : saptable[csap]->saphigh;
        if (!old) {
            GLP = from;
            check(xtstsap(0, up ? 1 : 0, csap, 0) == 0);
            k = getchcb(up ? 1 : 0, csap);
        }
        deliver(from, k, i);
    }
    hangup(pst);
    cancel(pst);
    check(freecx(pst) == cxs);
    check(sesfuzz::inuse() == bufs);
    check(freech(pst) == chans);
    return 0;
}
