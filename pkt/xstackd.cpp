// The stack daemon.
#include "pkt/pktadm.h"
#include "pku/pkustart.h"

int main(int argc, char** argv) {
    if (int r = pkt_getopts(argc, argv, pkt_o); r != 0) return r;
    pkt_verbose = pkt_o.verbose;
    pkt_prefix = pkt_o.prefix;
    pkt_init();
    pkt_run();
}
