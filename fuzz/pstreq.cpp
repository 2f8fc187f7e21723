// A presentation connection driven by a user process and a peer at once:
// arbitrary requests with arbitrary parameter blocks and user data through
// the request machine, mixed with arbitrary session indications through
// the indication machine. Neither crash nor leak: once every connection is
// gone, every buffer and context is back.
//
// Input: units of a code octet (the slot in the low 6 bits, 0x40 the X.410
// mode bit; 0x80 the unit is an indication from the session), a flag octet
// (0x01 the user is an ACSE user on "ftam", 0x02 the first chain gets the
// first half of the octets, 0x04 the data ends its SSDU; bits 3-7 the
// user data's kind flags), a length octet and that many octets: the first
// 116 (at most) are the parameter block, the rest the user data.
#include "acs/acsmch.h"
#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstout.h"
#include "pst/pstreq.h"
#include "seskern.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

lecb* entity(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == id) return e;
    return nullptr;
}

void sink() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

void drain() {
    for (;;) {
        intcb* out = nullptr;
        int more = osiact(&out, nullptr);
        if (out) {
            relinter(out);
            continue;
        }
        if (!more) return;
    }
}

int freecx(lecb* e) {
    int n = 0;
    for (conteXt* c = e->lecbcxf; c; c = c->dumnxt)
        ++n;
    return n;
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* pst = nullptr;
    if (!pst) {
        check(sesfuzz::start({sink, psshow, pserror, psspec}));
        pst = entity(60);
        check(pst != nullptr && pst->lecbsize >= sizeof(pscx));
        // The session below only takes what it is given: a connection it
        // opened would keep its buffers waiting for a transport.
        lecb* ses = entity(50);
        check(ses != nullptr);
        ses->lecbnlm = sink;
        saptable[64]->sapserv = 6;
        psacse = {aasrq, aasrs, arfrs, [] { aabrq(); }};
        psacsein = {aasid, aascf, arfcf, arlid, arlcf, aabid, acssdab, arlrq, arlrs};
        acsusaptest = pfusap;
    }
    if (size > 8192) return 0;
    const int bufs = sesfuzz::inuse(), cxs = freecx(pst);
    for (std::size_t at = 0; at + 3 <= size;) {
        std::uint8_t code = data[at], flags = data[at + 1];
        int n = data[at + 2];
        at += 3;
        if (at + std::size_t(n) > size) n = int(size - at);
        const std::uint8_t* p = data + at;
        at += std::size_t(n);
        pscx* cx = nullptr;
        for (conteXt* c = pst->lecbcx1; c; c = c->dumnxa)
            cx = reinterpret_cast<pscx*>(c);
        GLP = pst;
        GDCP = pst->lecbcdp;
        GCCP = cx ? static_cast<void*>(cx) : static_cast<void*>(GDCP);
        int sap = flags & 0x01 ? 63 : 64;
        bool up = code & 0x80;
        int slot = code & 0x3F;
        intcb* i = osigetint();
        i->intevnt = std::uint16_t((up ? 0x1200 : 0x2200) | (code & 0x7F));
        if (slot == 0) i->intevnt = up ? 0x1100 : std::uint16_t(0x2100 | (code & 0x40));
        std::memset(i->intparm, 0, INTPARMLG);
        int pl = n < 116 ? n : 116;
        std::memcpy(i->intparm, p, std::size_t(pl));
        i->intlength = std::uint8_t(pl);
        int rest = n - pl;
        int half = flags & 0x02 ? rest / 2 : 0;
        i->intbf1p = buf(p + pl, half, 0, 0);
        i->intbf2p = buf(p + pl + half, rest - half, (flags >> 3) | (flags & 0x04 ? 1 : 0), 1);
        // A new channel only while the kernel has one free: the target
        // opens far more than a daemon keeps.
        bool old = cx && slot != 0;
        int csap = up ? 61 : sap;
        if ((!cx && slot != 0) || (!old && xtstsap(0, up ? 0 : 1, csap, 0) != 0)) {
            relinter(i);
            continue;
        }
        GCP = old ? (up ? cx->sesch : cx->usrch) : getchcb(up ? 0 : 1, csap);
        GSAP = csap;
        if (!GCP) {
            relinter(i);
            continue;
        }
        GIP = i;
        psproc();
        if (GIP) {
            check(!GIP->intbf1p && !GIP->intbf2p);
            relinter(GIP);
            GIP = nullptr;
        }
        osirelb(&GBP);
        drain();
    }
    for (conteXt* c = pst->lecbcx1; c;) {
        conteXt* next = c->dumnxa;
        GLP = pst;
        GDCP = pst->lecbcdp;
        GCCP = c;
        // Cancelled as the operator would: both sides hear of it, so the
        // channels close.
        pserror();
        c = next;
    }
    drain();
    check(freecx(pst) == cxs);
    check(sesfuzz::inuse() == bufs);
    return 0;
}
