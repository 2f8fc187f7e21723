// The stack daemon.
#include "acs/acsent.h"
#include "gen/osiker.h"
#include "gen/osix.h"
#include "pkt/pktadm.h"
#include "pkt/pktam.h"
#include "pkt/pkttrc.h"
#include "pkt/pktwatch.h"
#include "pku/pkustart.h"
#include "pst/pstent.h"
#include "pst/pstreq.h"
#include "ros/rosent.h"
#include "ses/sesent.h"
#include "trs/trsent.h"

int main(int argc, char** argv) {
    if (int r = pkt_getopts(argc, argv, pkt_o); r != 0) return r;
    pkt_verbose = pkt_o.verbose;
    pkt_prefix = pkt_o.prefix;
    trs_amhook();
    // The transport's trace lines also go into the daemon's text trace.
    xli_textout = trace_line;
    // The interface trace shows the parameters of transport, session and
    // ACSE primitives through their printers.
    tabitf[7] = titf;
    tabitf[8] = sitf;
    tabitf[28] = acsitf;
    tabitf[29] = acsitf;
    pkt_sapchkon = true;
    pkt_ent50 = sesfns;
    // The presentation entity, with ACSE and ROSE inside it.
    rosinstall();
    pkt_ent60 = {psproc, psshow, pserror, psacspec};
    pkt_init();
    // A daemon that died left its partners' mailboxes; those whose readers
    // are gone, or go, are removed.
    pkt_strays();
    pkt_run();
}
