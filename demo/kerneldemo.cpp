// A kernel of three entities, "low", a relay standing in for entity 62, and
// "high", started with the responder object's configuration; a connection
// and some data go low -> 62 -> high and back, and every hand-over is shown.
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdio>
#include <cstring>

namespace {

const char* evtname(uint16_t e) {
    switch (e) {
    case 0x1100:
        return "connect indication";
    case 0x2201:
        return "connect response";
    case 0x1201:
        return "data indication";
    case 0x2202:
        return "data request";
    case 0x222b:
        return "priority request (slot 43)";
    case 0x2403:
        return "abort request";
    default:
        return "interaction";
    }
}

const char* entname(const lecb* e) {
    return e ? e->lecbextn : "?";
}

// A null channel is shown as SAP -1, channel 0, so a block can be printed without one.
void show(const char* who, const intcb* i, const Channel* k) {
    std::printf("  %-5s %-30s 0x%04x  param %3d  sap %d channel %d\n", who, evtname(i->intevnt),
                i->intevnt, i->intparm[0], k ? k->chsap : -1, k ? k->chup.num : 0);
}

struct relayctx {
    // Stays the first member: relay casts the pointer from osigxcb straight to relayctx.
    conteXt h;
    Channel* a; // toward "low"
    Channel* b; // toward "high"
};

// Entity 62: relays each interaction to its other channel, in the same block.
void relay() {
    relayctx* cx;
    // GCCP equal to GDCP means the relay has no context of its own yet. It then takes one, keeps
    // the arriving channel as a and opens b on SAP 3; later calls find both again through GCCP.
    if (GCCP == GDCP) {
        cx = reinterpret_cast<relayctx*>(osigxcb());
        cx->a = GCP;
        attach(cx, GCP);
        cx->b = getchcb(1, 3);
        attach(cx, cx->b);
        std::printf("  ftam  takes context %d and channel %d on SAP 3\n", cx->h.dumnum,
                    cx->b->chup.num);
    } else {
        cx = static_cast<relayctx*>(GCCP);
    }
    // The way out is whichever channel the interaction did not come in on: in on a goes to b, in
    // on b goes to a.
    Channel* to = GCP == cx->a ? cx->b : cx->a;
    show("ftam", GIP, GCP);
    std::printf("        -> passes it %s to \"%s\"\n", to == cx->b ? "up" : "down",
                entname(to == cx->b ? to->chup.lecb : to->chdw.lecb));
    intcb* i = GIP;
    // The same block travels on, so GIP lets go of it before osixfer gets it.
    GIP = nullptr;
    // Clears only the priority bit the block arrived with; the other control bits go on unchanged.
    i->intctrl = uint8_t(i->intctrl & ~ICPRIO);
    osixfer(i, to);
}

int opertext(char* text, int len) {
    std::printf("  report: %.*s\n", len, text);
    return len;
}

char operb[512];
uint8_t bmr[512];

// Returns the block osiact handed out, or null if there was none. The caller either sends that
// block on again or passes it to relinter.
intcb* run(const char* boundary) {
    intcb* out = nullptr;
    int len = 0;
    osiact(&out, &len);
    if (out)
        std::printf("  osiact hands to the caller at \"%s\": %s (0x%04x, param %d)\n", boundary,
                    evtname(out->intevnt), out->intevnt, out->intparm[0]);
    return out;
}

} // namespace

int main() {
    osimes(operb, sizeof operb, nullptr, nullptr);
    operexit(opertext);
    bmrbuf = bmr;
    bmrblg = sizeof bmr;

    std::printf("kernel: entities");
    confftropa(relay, nullptr, nullptr);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        std::printf(" %d \"%s\"", e->lecblid, e->lecbextn);
    std::printf("; SAPs 0, 2, 3\n");
    osiboot(nullptr);
    osiinit(nullptr);

    uint8_t* addr = osiaddress(3);
    // The leading \x10 is a length octet: the 16 characters that follow it.
    std::printf("address of SAP 3: %d octets; \"O1-3-9999-1-7-I1\" on SAP 2 is SAP %d\n", addr[0],
                osibuild(2, reinterpret_cast<const uint8_t*>("\x10O1-3-9999-1-7-I1")));

    std::printf("\n1. \"low\" takes a channel on SAP 2 and sends a connect indication up\n");
    static int lowctx;
    Channel* a = nullptr;
    osicreate(&lowctx, &a, 1, 2);
    xfer(a, 1, 0x1100);
    show("low", a->chup.first, a);
    intcb* i = run("high");
    Channel* b = tstchp;
    std::printf("  channel states: SAP 2 '%c', SAP 3 '%c'\n", a->chup.state, b->chup.state);

    std::printf("\n2. \"high\" answers down in the block it was handed\n");
    i->intevnt = 0x2201;
    i->intparm[0] = 2;
    // This one program plays both end users, so GLP is set to the sending entity before each send:
    // clecbih for "high", clecbch for "low".
    GLP = GCB.clecbih;
    show("high", i, b);
    osixfer(i, b);
    i = run("low");

    std::printf("\n3. \"low\" sends three data indications up\n");
    for (uint8_t p = 3; p <= 5; ++p) {
        GLP = GCB.clecbch;
        // Parameter 3 travels in the block left from step 2; 4 and 5 each need a new one.
        if (p > 3) i = osigetint();
        i->intevnt = 0x1201;
        i->intlength = 1;
        i->intparm[0] = p;
        osixfer(i, a);
    }
    for (int n = 0; n < 3; ++n)
        if (intcb* o = run("high")) relinter(o);

    std::printf("\n4. \"high\" queues two data requests, then a priority request: it overtakes\n");
    GLP = GCB.clecbih;
    xfer(b, 6, 0x2202);
    xfer(b, 7, 0x2202);
    // The low octet 0x2b is 43, the slot evtname prints. Sent last, parameter 8 should come out
    // before 6 and 7.
    xfer(b, 8, 0x222b);
    for (int n = 0; n < 3; ++n)
        if (intcb* o = run("low")) relinter(o);

    std::printf("\n5. \"high\" aborts; queued work is purged and the channels end\n");
    GLP = GCB.clecbih;
    xfer(b, 9, 0x2202);
    xfer(b, 10, 0x2403);
    // One run is enough here: the abort, parameter 10, purges the data request with parameter 9
    // queued before it.
    if (intcb* o = run("low")) relinter(o);
    std::printf("  channel states: SAP 2 %d, SAP 3 %d (free)\n", a->chup.state, b->chup.state);
    return 0;
}
