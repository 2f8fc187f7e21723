// The core's table for the daemon's start-up, main loop and stop
// (pku/pkustart.h).
#include "pkt/pktadm.h"
#include "pkt/pktadms.h"
#include "pkt/pktam.h"
#include "pkt/pktloop.h"
#include "pkt/pktreg.h"
#include "pkt/pkttrc.h"
#include "pkt/pktwatch.h"
#include "pku/pkustart.h"

namespace {

int watchmbx(int fd) {
    if (!evntadd(fd, 1, 1, 0, 0, nullptr)) return 1;
    return evntipc(fd, 0, 0) ? 0 : 2;
}

void hooks() {
    pkt_amhook();
    pkt_reghook();
}

} // namespace

const pkucore pku_core = {pkt_trcinit,  pkt_trcsignals, pkt_trcpend,   pkt_trcact,   pkt_trcturn,
                          pkt_admstart, pkt_admstop,    amtblinit,     watchmbx,     hooks,
                          pkt_settic,   pkt_watcharm,   pkt_main,      &pkt_turn,    &pkt_verbose,
                          &pkt_prefix,  &pkt_cmds,      &pkt_waitmask, &pkt_sigpend, pkt_fdlimit};
