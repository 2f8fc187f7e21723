// The stack daemon's part of Define Sap: the access option letter K makes a
// SAP a template, from which instances are mounted on demand; its selectors
// are the daemon's longer ones.
#include "gen/osicmd.h"
#include "gen/osiker.h"

const int32_t ostsufmax = SUFMAXD;

int ostsapopt(const sapent* s, const uint8_t* nature) {
    if (!nature) return OSTKEEP;
    bool k = false, c = false, f = false;
    for (int i = 1; i <= nature[0]; ++i) {
        k |= nature[i] == 'K';
        c |= nature[i] == 'C';
        f |= nature[i] == 'F';
    }
    if (!k) return 0;
    // Not on a transport provider's description (stop state 2), and a
    // composed template only when its address is also marked complete.
    if (s->sapstop == 2 || (c && !f)) return OSTREFUSE;
    return SMTEMPL;
}
