// The stack daemon's core with loop-back entities in place of session and
// presentation, for the system tests of routing and the routing benchmark:
// a connection on any user SAP comes up on the responders' SAP 64, and each
// later primitive goes on to the paired channel. It reads its mailbox
// "kaltra" under $OSIROOT until SIGTERM; the shared pool must exist.
#include "gen/osibuf.h"
#include "gen/osiitf.h"
#include "gen/osirep.h"
#include "pkt/pktadm.h"
#include "pkt/pktam.h"
#include "pkt/pktloop.h"
#include "pkt/pktreg.h"
#include "pkt/pktwatch.h"
#include "pku/pkumbx.h"
#include "shm/shmpool.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

std::map<Channel*, Channel*> peer;

void loopev() {
    intcb* i = GIP;
    Channel* k = GCP;
    if (!k || !(i->intevnt & EVDOWN)) return;
    Channel* b = nullptr;
    if (i->intevnt & EVCONN) {
        if (xtstsap(0, 1, 64, 0) != 0) return;
        b = getchcb(1, 64);
        attach(nullptr, b);
        peer[k] = b;
        peer[b] = k;
    } else {
        auto it = peer.find(k);
        if (it == peer.end()) return;
        b = it->second;
    }
    if (!(i->intevnt & (EVDATA | EVCONN))) {
        peer.erase(k);
        peer.erase(b);
    }
    i->intevnt = uint16_t((i->intevnt & ~EVDOWN) | EVUP);
    osixfer(i, b);
    GIP = nullptr;
}

int loopspec(int code, void*) {
    return code;
}
int pstitf(int) {
    return 0;
}

// What the daemon holds: interaction blocks of the first and of the
// supplementary pools, buffer control blocks, contexts and channels in use,
// and open descriptors.
void counts(const char* when) {
    int nfree = 0;
    for (intcb* i = GCB.poolinf; i; i = i->intnxt)
        ++nfree;
    int ctx = 0, chn = 0;
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        ctx += e->lecbmaxn - e->lecbcxn;
        chn += e->lecbmaxh - e->lecbchn;
    }
    int fds = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* f = readdir(d))
            fds += f->d_name[0] != '.';
        closedir(d);
        --fds; // the directory's own
    }
    printf("%s: intcb=%d suppl=%d bcb=%d ctx=%d chn=%d fds=%d\n", when, AUDST.intfirst - nfree,
           int(GCB.poolins), GCBM.totce - GCBM.nbce, ctx, chn, fds);
    fflush(stdout);
}

volatile sig_atomic_t stop;
void onterm(int) {
    stop = 1;
}
int stopping() {
    return stop;
}

} // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, onterm);
    pkt_sigpend = stopping;
    key_get();
    int st = 0;
    if (user_shm(1, 1, &st) < 0) return 1;
    pkushmv = st;
    pkustatic.icb.magic = INTMAGIC;
    pkustatic.icb.intctrl = ICSTATIC;
    pkustatic.icb.intlength = 0x80;
    static uint8_t bmr[2048];
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    pkt_admstart();
    amtblinit();
    osilog = mbxname{};
    osilog.name[0] = 6;
    std::memcpy(osilog.name + 1, "kaltra", 6);
    if (ptmbor(osilog.name, &osi_loc) != 0) return 5;
    if (!evntadd(osi_loc.fd, 1, 1, 0, 0, nullptr) || !evntipc(osi_loc.fd, 0, 0)) return 5;
    pkt_amhook();
    pkt_reghook();
    confkaltra(entfns{}, entfns{loopev, nullptr, nullptr, loopspec});
    // The dispatcher pass finds an interaction's access method by the
    // service description routine of its SAP: the presentation service
    // gets one of its own, so that its primitives reach access method 1.
    tabitf[28] = pstitf;
    osiinit(nullptr);
    // Benchmarks choose the interface trace: "skip" leaves the dispatcher's
    // trace hooks out, a number is the high entity's first flag octet.
    if (const char* v = getenv("LOOPD_ITF"); v && *v) {
        if (std::strcmp(v, "skip") == 0)
            itf_skip = true;
        else
            GCB.clecbih->lecbcdp->dumflag[1] = uint8_t(std::strtol(v, nullptr, 0));
    }
    pkt_settic(2);
    pkt_watcharm();
    // As the daemon: a full partner FIFO is not waited on.
    pkuwrmax = 0;
    counts("start");
    while (!stop) {
        if (pkt_main() < 0) break;
        pkt_mem();
    }
    counts("stop");
    pt_mb_dl(osilog.name, &osi_loc);
    return 0;
}
