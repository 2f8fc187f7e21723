// The run loop of the user processes' build: it stops while operator text
// waits for its routine, and hands the text's length back with the
// interaction that left the entity chain.
#include "gen/osiker.h"
#include "gen/osikerp.h"
#include "gen/osirep.h"

int osiact(intcb** ip, int* textlen) {
    if (EDB.edbstop || HILIGIP) {
        if (ip) *ip = nullptr;
        if (textlen) *textlen = 0;
        return GCB.gdfintf != nullptr;
    }
    osimemsync();
    osidispatch(true);
    if (operl) osigmes();
    if (ip) *ip = HILIGIP;
    if (textlen) *textlen = operl;
    HILIGIP = nullptr;
    if (GCB.gdfintf) return 1;
    osisupidle();
    return 0;
}

// Only the stack daemon queues interaction blocks without a channel.
bool osibare(qelem*) {
    osiexit(FEMAGIC);
}
