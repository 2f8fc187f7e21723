// The stack daemon's run loop and its transfer without channel: an
// interaction can be queued for the other entity of a SAP as an element of
// the active queue by itself. When the queue has run dry, idle buffer
// memory goes back to the system and SAP instances without users are freed.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osikerp.h"
#include "gen/osiitf.h"
#include "gen/osirep.h"

namespace {

inline constexpr uint8_t ICTRACE = 0x04; // delivery without channel is traced

bool active(const lecb* e) {
    return e && e->lecbcdp && e->lecbcdp->dumsta == ENTACTIVE;
}

void yferrep(int code, const intcb* i, int n) {
    osibhdr(BMRKERNEL, BMRKERNEL, 192, code);
    if (i) {
        osibint(IPRIM, i->intevnt);
        osibint(ISAP, n);
    }
    osibflush(0);
}

} // namespace

int osiyfer(intcb* i, int n) {
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    sapent* s = (saptable && n >= 0 && n <= sapnb) ? saptable[n] : nullptr;
    if (!s || s->sapstop != 0) {
        relinter(i);
        return 0;
    }
    bool traced = s->saptrace || GCB.trace;
    if (traced) {
        yferrep(KRYFER, i, n);
        i->intctrl |= ICTRACE;
    } else {
        i->intctrl = uint8_t(i->intctrl & ~ICTRACE);
    }
    lecb* to = GLP == s->saplow ? s->saphigh : s->saplow;
    if (i != &GCB.FakeIntcb && active(s->saplow) && active(s->saphigh) &&
        (!osishort() || to->lecbtype || (i->intctrl & ICPRIO))) {
        i->intsap = reinterpret_cast<itfrtn>(s);
        i->intnxt = nullptr;
        osiqenq(reinterpret_cast<qelem*>(i));
        return 1;
    }
    if (traced) yferrep(KRYFERREL, nullptr, n);
    relinter(i);
    return 0;
}

bool osibare(qelem* e) {
    auto* i = reinterpret_cast<intcb*>(e);
    osiqdeq(e);
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    auto* s = reinterpret_cast<sapent*>(i->intsap);
    bool up = (i->intevnt & EVUP) != 0;
    lecb* to = up ? s->saphigh : s->saplow;
    if (osishort() && !(i->intctrl & ICPRIO) && !to->lecbtype) {
        relinter(i);
        return true;
    }
    GLP = to;
    GCCP = up ? s->saphctx : s->saplctx;
    GCP = nullptr;
    GSAP = s->sapnum;
    osihist(GSAP, 0, s->sapserv, i);
    if ((i->intctrl & ICTRACE) && !itf_skip) DspDbg(i, GCCP, GSAP, nullptr);
    return osipexeci(nullptr, i);
}

int osiact(intcb** ip, int* textlen) {
    if (textlen) *textlen = 0;
    if (EDB.edbstop || HILIGIP) {
        if (ip) *ip = nullptr;
        return GCB.gdfintf != nullptr;
    }
    osimemsync();
    osidispatch(false);
    bool out = HILIGIP != nullptr;
    if (ip) *ip = HILIGIP;
    HILIGIP = nullptr;
    if (GCB.gdfintf) return 1;
    osisupidle();
    if (GCBM.allctrl) {
        plclean();
        ofpclean();
    }
    if (!out && !EDB.edbstop) SapReap();
    return 0;
}
