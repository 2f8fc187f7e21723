// The stack daemon, with a test entity in place of the session on the
// transport SAPs. The entity writes one line per transport interaction it
// receives on standard output, and takes commands, one a line, from the FIFO
// that $TRSD_CTL names:
//   con <port> [<tsel> [<udlen>]]  T-CONNECT-Req to 127.0.0.1:<port> (TSEL "FTAM")
//   data <n> [<eot>]               T-DATA-Req of n octets (EOT 0x80 unless 0)
//   rdy | dis                      T-READY-Req | T-DISCONNECT-Req
//   erdy                           T-EXPE-READY-Req
//   auto <0|1>                     answer every T-DATA-Ind with T-READY-Req
//   send <n> <unit>                n octets in T-DATA-Reqs of <unit>, each after the last's
//   T-READY-Ind counts                         blocks, contexts and descriptors in use
// Incoming connections are accepted, with expedited data when proposed. With TRSD_QUIET set, no
// trace lines.
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "pkt/pktadm.h"
#include "pkt/pktam.h"
#include "pkt/pktloop.h"
#include "pku/pkustart.h"
#include "trs/trsent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int CTLAM = 5;
Channel* cur;
bool autordy;
long sendleft, sendunit, rcvtotal, expected;

lecb* sesent() {
    return GCB.clecbch ? GCB.clecbch->lecbnxt : nullptr;
}

void counts() {
    int nfree = 0;
    for (intcb* i = GCB.poolinf; i; i = i->intnxt)
        ++nfree;
    int ctx = 0;
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        ctx += e->lecbmaxn - e->lecbcxn;
    int fds = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* f = readdir(d))
            fds += f->d_name[0] != '.';
        closedir(d);
        --fds;
    }
    std::printf("COUNTS intcb=%d bcb=%d ctx=%d fds=%d eps=%d\n", AUDST.intfirst - nfree,
                GCBM.totce - GCBM.nbce, ctx, fds, t_endpoints());
}

bcb* octets(long n) {
    static std::string pattern;
    if (long(pattern.size()) < n) {
        pattern.resize(size_t(n));
        for (long i = 0; i < n; ++i)
            pattern[size_t(i)] = char('a' + i % 26);
    }
    return xli_mkbuf(pattern.data(), int(n));
}

void sendnext() {
    if (!cur || sendleft <= 0) return;
    long n = sendleft < sendunit ? sendleft : sendunit;
    sendleft -= n;
    xferb(cur, octets(n), nullptr, TEOT, TDATRQ);
}

// The test entity's event function: what the transport passes up.
void tstev() {
    intcb* i = GIP;
    Channel* k = GCP;
    uint16_t ev = i->intevnt;
    int len = i->intbf1p ? i->intbf1p->bufulg : 0;
    char head[64] = "";
    if (ev == TEXPID && len > 0) {
        xli_rewind(i->intbf1p);
        osirdb(i->intbf1p, head, len < 63 ? len : 63);
    }
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
    if (!k) return;
    switch (ev) {
    case TCONID: {
        tconblk b;
        std::memcpy(&b, i->intparm, sizeof b);
        std::printf("IND CONNECT sap=%d size=%d tsel=%.*s\n", b.sap, b.size, b.remote[0],
                    reinterpret_cast<const char*>(b.remote + 1));
        cur = k;
        xtacc(k, 0x01, 0, nullptr, TCONRS);
        break;
    }
    case TCONCF: {
        taccblk b;
        std::memcpy(&b, i->intparm, sizeof b);
        std::printf("CNF CONNECT size=%d\n", b.size);
        break;
    }
    case TDATID:
        rcvtotal += len;
        if (expected > 0 && rcvtotal >= expected) {
            std::printf("GOT %ld\n", rcvtotal);
            expected = 0;
        }
        if (!autordy) std::printf("IND DATA len=%d eot=%d\n", len, i->intparm[0]);
        if (autordy) xfer(k, 0, TRDYRQ);
        break;
    case TRDYID:
        if (sendleft > 0) {
            sendnext();
        } else {
            std::printf("IND READY\n");
        }
        break;
    case TEXPID:
        std::printf("IND EXPE len=%d data=%s\n", len, head);
        break;
    case TDISID:
        std::printf("IND DISCONNECT reason=%d rcvd=%ld\n", i->intparm[0], rcvtotal);
        if (cur == k) cur = nullptr;
        break;
    default:
        std::printf("IND %04x\n", ev);
        break;
    }
    std::fflush(stdout);
}

int tstspec(int code, void*) {
    return code;
}

void command(const char* line) {
    char w[16] = "";
    long a = 0, b = 0;
    char ts[40] = "FTAM";
    int n = std::sscanf(line, "%15s %ld %39s %ld", w, &a, ts, &b);
    if (n < 1) return;
    std::string cmd = w;
    if (cmd == "con") {
        Channel* k = getchcb(0, 260);
        uint8_t remote[TADDRFLD] = {};
        int t = int(std::strlen(ts));
        remote[0] = uint8_t(t);
        std::memcpy(remote + 1, ts, size_t(t));
        uint8_t* ns = remote + 1 + t;
        const uint8_t nsap[7] = {6, 127, 0, 0, 1, uint8_t(a >> 8), uint8_t(a)};
        std::memcpy(ns, nsap, sizeof nsap);
        cur = k;
        xtcon(k, 260, 0, 0, 0, remote, n >= 4 ? octets(b) : nullptr, nullptr, TCONRQ);
    } else if (cmd == "data" && cur) {
        std::sscanf(line, "%15s %ld %ld", w, &a, &b);
        xferb(cur, octets(a), nullptr, n >= 3 && b == 0 ? 0 : TEOT, TDATRQ);
    } else if (cmd == "rdy" && cur) {
        xfer(cur, 0, TRDYRQ);
    } else if (cmd == "erdy" && cur) {
        xfer(cur, 0, TERDYRQ);
    } else if (cmd == "dis" && cur) {
        xferb(cur, nullptr, nullptr, 0, TDISRQ);
        cur = nullptr;
    } else if (cmd == "auto") {
        autordy = a != 0;
    } else if (cmd == "send" && cur) {
        std::sscanf(line, "%15s %ld %ld", w, &a, &b);
        sendleft = a;
        sendunit = b > 0 ? b : 65536;
        sendnext();
    } else if (cmd == "expect") {
        expected = a;
        if (rcvtotal >= expected) {
            std::printf("GOT %ld\n", rcvtotal);
            expected = 0;
        }
    } else if (cmd == "counts") {
        counts();
    }
    std::fflush(stdout);
}

std::string pending;

void ctlin(void* rec) {
    auto* slot = static_cast<amslot*>(rec);
    slot->ready = 0;
    char buf[512];
    ssize_t r = read(slot->fd, buf, sizeof buf);
    if (r <= 0) return;
    pending.append(buf, size_t(r));
    lecb* keep = GLP;
    GLP = sesent();
    GDCP = GLP->lecbcdp;
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        command(line.c_str());
    }
    GLP = keep;
    GDCP = GLP ? GLP->lecbcdp : nullptr;
}

void textout(const char* line) {
    std::printf("TXT %s\n", line);
}

} // namespace

int main(int argc, char** argv) {
    if (int r = pkt_getopts(argc, argv, pkt_o); r != 0) return r;
    pkt_verbose = pkt_o.verbose;
    pkt_prefix = pkt_o.prefix;
    trs_amhook();
    pkt_sapchkon = true;
    pkt_init();
    lecb* s = sesent();
    s->lecbnlm = tstev;
    s->lecbspec = tstspec;
    if (!std::getenv("TRSD_QUIET")) {
        GCB.clecbch->lecbmsk = 1;
        xli_textout = textout;
    }
    if (const char* p = std::getenv("TRSD_CTL")) {
        int fd = open(p, O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            evntadd(fd, CTLAM, 1, 0, 0, nullptr);
            amfunct[CTLAM] = ctlin;
        }
    }
    pkt_run();
}
