// The timer wheel: 64 slots, one per tick; a timer of more than 63 ticks
// stays in its slot and is counted down once per turn.
#include "gen/osiker.h"
#include "gen/osikerp.h"

#include <cstdio>

timslot timtab[NTIMSLOT];
uint16_t timnext = 0;
uint32_t timnact = 0;
timblk* nxtscan = nullptr;

namespace {

void unlink(timblk* t) {
    if (nxtscan == t) nxtscan = t->next;
    timslot& s = timtab[t->slot];
    if (t->prev)
        t->prev->next = t->next;
    else
        s.first = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else
        s.last = t->prev;
    t->next = t->prev = nullptr;
}

void pushhead(timblk* t, uint16_t slot) {
    timslot& s = timtab[slot];
    t->slot = slot;
    t->prev = nullptr;
    t->next = s.first;
    if (s.first)
        s.first->prev = t;
    else
        s.last = t;
    s.first = t;
}

void pushtail(timblk* t, uint16_t slot) {
    timslot& s = timtab[slot];
    t->slot = slot;
    t->next = nullptr;
    t->prev = s.last;
    if (s.last)
        s.last->next = t;
    else
        s.first = t;
    s.last = t;
}

} // namespace

int sett2(timblk* t, timrtn routine, int delay, void* arg) {
    int tick = GCB.gtic10 > 0 ? GCB.gtic10 : 1;
    int n = delay / tick;
    // A positive delay shorter than a tick waits one tick: at the long tick
    // levels the kernel's own refill delay is shorter than a tick.
    if (n == 0 && delay > 0) n = 1;
    if (n <= 0) osiexit(FETU);
    if (t->remaining)
        unlink(t);
    else
        ++timnact;
    int b = n < NTIMSLOT ? n - 1 : NTIMSLOT - 1;
    t->remaining = uint64_t(n - b);
    pushhead(t, uint16_t((timnext + b) % NTIMSLOT));
    t->routine = routine;
    t->arg = arg;
    t->entity = GLP;
    return n;
}

void rstt(timblk* t) {
    if (!t->remaining) return;
    unlink(t);
    t->remaining = 0;
    --timnact;
}

void ositime() {
    if (EDB.edbstop) return;
    ++GTIME;
    uint16_t s = timnext;
    timnext = uint16_t((s + 1) % NTIMSLOT);
    if (timnext == 0) {
        if (AUDST.turncnt > AUDST.turnmax) AUDST.turnmax = AUDST.turncnt;
        AUDST.turncnt = 0;
    }
    timblk* t = timtab[s].first;
    while (t) {
        if (t->next == t) {
            std::fputs("looping at infinite ..... prefer to core dump\n", stdout);
            std::fflush(stdout);
            osiexit(FEMAGIC);
        }
        nxtscan = t->next;
        if (--t->remaining == 0) {
            unlink(t);
            --timnact;
            GLP = t->entity;
            GIP = nullptr;
            GCP = nullptr;
            GCCP = t->arg;
            GDCP = GLP ? GLP->lecbcdp : nullptr;
            if (t->routine) t->routine();
        } else if (t->remaining < NTIMSLOT) {
            uint16_t to = uint16_t((s + t->remaining) % NTIMSLOT);
            unlink(t);
            t->remaining = 1;
            pushtail(t, to);
        } else {
            t->remaining -= NTIMSLOT - 1;
        }
        t = nxtscan;
    }
    nxtscan = nullptr;
}

void ositimreset() {
    for (auto& s : timtab)
        s = {};
    timnext = 0;
    timnact = 0;
    nxtscan = nullptr;
    memtimer = {};
}
