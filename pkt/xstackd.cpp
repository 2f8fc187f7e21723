// The stack daemon.
#include "pkt/pktadm.h"
#include "pkt/pktam.h"
#include "pku/pkustart.h"
#include "trs/trsent.h"

int main(int argc, char** argv) {
    if (int r = pkt_getopts(argc, argv, pkt_o); r != 0) return r;
    pkt_verbose = pkt_o.verbose;
    pkt_prefix = pkt_o.prefix;
    trs_amhook();
    pkt_sapchkon = true;
    pkt_init();
    pkt_run();
}
