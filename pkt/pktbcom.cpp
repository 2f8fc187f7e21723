#include "pkt/pktbcom.h"

#include "gen/osibcom.h"
#include "gen/osirep.h"

void pkt_bcom(admctx* s, const uint8_t* rec, int n) {
    adm_cur = s;
    osibcom(rec, n);
    // As after a text line: the partner learns that nothing more of the
    // answer comes.
    if (s == &pkt_admint) return;
    osibeols();
    osibflush(0);
}
