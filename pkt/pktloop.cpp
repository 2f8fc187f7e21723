#include "pkt/pktloop.h"

#include "gen/osicmd.h"
#include "gen/osirep.h"
#include "pkt/pktadm.h"
#include "pkt/pktwatch.h"
#include "pku/pkucmdf.h"
#include "plat/platclock.h"
#include "plat/xti.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

amslot amtbl[AMTBLSIZE];
int MAXFD;
int nfds;
int curfds;
int nbtic;
int poll_to = 750;
int pkt_ticlevel = 2;
int pkt_ticunit = 10;
uint32_t pkt_admintid;
sigset_t pkt_waitmask;
pkt_sigfn pkt_sigpend;
int pkt_tickstep;

namespace {

constexpr int polltab[5] = {100, 400, 750, 2000, 3000};

// Clock samples in tenths of a second of the monotonic clock; 0 = not taken.
uint64_t tstart;
uint64_t tpause;
uint64_t tpaused;

int highcomp() {
    return GCB.clecbih ? GCB.clecbih->lecbname : 80;
}

void fdmsg(const char* text, int fd) {
    if (!(pkulvl & PKTRERR)) return;
    char t[96];
    snprintf(t, sizeof t, "%s [%d]", text, fd);
    osibhdr(highcomp(), 0, 2, 12);
    osibcstr(ITEXT, t);
    osibflush(0);
}

void flowmsg(const char* text, long a, long b = -1) {
    char t[128];
    if (b < 0)
        snprintf(t, sizeof t, "%s%ld", text, a);
    else
        snprintf(t, sizeof t, "%s %ld %ld", text, a, b);
    osibhdr(highcomp(), 0, 0, 13);
    osibcstr(ITEXT, t);
    osibflush(0);
}

uint64_t nowtenths() {
    return plat::mono_ns() / 100000000u;
}

// Number item of the daemon core's answers.
constexpr int IPKTNUM = 33045;

void answer(const char* text, int32_t n) {
    osibhdr(highcomp(), 0, 5, 4);
    osibcstr(ITEXT, text);
    osibint(IPKTNUM, n);
    osibflush(0);
}

bool gotline;

// Reason of the report of a message for an access method no mailbox names.
constexpr int RSNAM = 20;

// A mailbox message may only be for the administration channel or the user
// mailboxes; anything else has no hook to take it, so it is dropped here
// with all it holds, and reported. false when dropped.
bool mbxam(rcvmsg* r) {
    if (r->am == 0 || r->am == 1 || !r->icb) return true;
    osibhdr(highcomp(), 1, 2, 15);
    osibint(33040, RSNAM);
    osibint(33044, r->am);
    osibint(33041, r->sam);
    int l = r->from.name[0] > MBXNAMEMAX ? MBXNAMEMAX : r->from.name[0];
    osibastr(33282, reinterpret_cast<const char*>(r->from.name + 1), l);
    osibint(34066, int32_t(r->id1));
    osibint(34067, int32_t(r->id2));
    osibint(IPRIM, r->icb->intevnt);
    osibflush(0);
    intcb* i = r->icb;
    r->icb = nullptr;
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
    if (!(i->intctrl & ICSTATIC)) relinter(i);
    return false;
}

void stmt(const char* line, int len, void*) {
    gotline = true;
    pkustatic.icb.intevnt = EVADMTEXT;
    pkurcv.parmlg = uint16_t(len);
    // The static block's parameter area runs on past intparm.
    std::memcpy(reinterpret_cast<uint8_t*>(&pkustatic) + offsetof(intcb, intparm), line,
                size_t(len));
}

// ---- Operator statements ------------------------------------------------

uint8_t v_fname[CMDF_NAMEMAX + 2];
int32_t v_nbint = 1;
uint8_t v_trlvl[2];
int32_t v_tic;

void r_push() {
    if (v_fname[0] == 0xff) return;
    cmdf_setname(std::string_view(reinterpret_cast<char*>(v_fname + 1), v_fname[0]));
    cmdf_push();
}

void r_turbon() {
    int lim = GCB.poolina;
    if (!LPDUP) lim /= 2;
    pkuturb = v_nbint < lim ? v_nbint : lim;
    answer(" Turbo is on, Nb_Intcbs=", pkuturb);
}

void r_turboff() {
    pkuturb = 0;
    answer(" Turbo is off", 0);
}

void r_trace() {
    pkulvl = v_trlvl[0] * 256 + v_trlvl[1];
    answer("Trace is on, ", pkulvl);
}

void r_tic() {
    if (LPDUP) {
        osibhdr(highcomp(), 0, 2, 4);
        osibcstr(ITEXT, " Unauthorized command");
        osibflush(0);
        return;
    }
    pkt_settic(v_tic);
    // The watch's delay was counted in ticks of the old length.
    if (pkt_watchtim.remaining) {
        rstt(&pkt_watchtim);
        pkt_watcharm();
    }
    answer(" Tick unit (1/10s) is ", pkt_ticunit);
}

cafparm p_fname = {'C', 0, 0, 1, CMDF_NAMEMAX, "File Name", v_fname};
cafparm p_nbint = {'I', CAFOPT, DEFMIN, 1, 255, "Nb_Intcbs", &v_nbint};
cafparm p_trlvl = {'H', CAFOPT | CAFFIX, 0, 2, 2, "Level", v_trlvl};
cafparm p_tic = {'I', 0, DEFMIN, 0, 4, "tic_unit", &v_tic};

cafcmd c_toff = {"Off", r_turboff, nullptr, {}, 0};
cafcmd c_ton = {"On", r_turbon, &c_toff, {&p_nbint}, 0};
cafparm k_turbo = {'K', 0, 0, 0, 0, "", &c_ton};
cafcmd c_tic = {"Tic", r_tic, nullptr, {&p_tic}, 0};
cafcmd c_trace = {"Trace", r_trace, &c_tic, {&p_trlvl}, 0};
cafcmd c_turbo = {"Turbo", nullptr, &c_trace, {&k_turbo}, 0};
cafparm k_pku = {'K', 0, 0, 0, 0, "", &c_turbo};
cafcmd c_pku = {"Pku", nullptr, nullptr, {&k_pku}, 0};

// The event set of the descriptor table (below).
void epopen();
void epforget(int fd);

} // namespace

cafcmd pkt_cmds = {"<", r_push, &c_pku, {&p_fname}, 0};

// ---- Descriptor table ---------------------------------------------------

void amtblinit() {
    for (amslot& s : amtbl) {
        s = amslot{};
        s.am = -1;
    }
    MAXFD = 0;
    nfds = curfds = nbtic = 0;
    // The event set is the daemon's from its start, as its table is.
    epopen();
}

amslot* evntadd(int fd, int am, int rd, int wr, int urg, void* owner) {
    if (fd < 0 || fd >= AMTBLSIZE || amtbl[fd].am != -1) {
        fdmsg("evntadd: no slot in amtbl for fd=", fd);
        return nullptr;
    }
    amslot& s = amtbl[fd];
    epforget(fd);
    s = amslot{};
    s.am = am;
    s.fd = fd;
    s.owner = owner;
    s.wread = uint8_t(rd != 0);
    s.wwrite = uint8_t(wr != 0);
    s.wurg = uint8_t(urg != 0);
    if (fd > MAXFD) MAXFD = fd;
    return &s;
}

amslot* evntmodif(int fd, int am, int rd, int wr, int urg, void* owner) {
    if (fd < 0 || fd >= AMTBLSIZE || amtbl[fd].am == -1 || amtbl[fd].fd != fd) {
        fdmsg("evntmodif: invalid fd ", fd);
        return nullptr;
    }
    amslot& s = amtbl[fd];
    s.am = am;
    s.owner = owner;
    s.wread = uint8_t(rd != 0);
    s.wwrite = uint8_t(wr != 0);
    s.wurg = uint8_t(urg != 0);
    std::memset(s.rsv, 0, sizeof s.rsv);
    return &s;
}

int evntdel(int fd) {
    if (fd < 0 || fd >= AMTBLSIZE || amtbl[fd].am == -1) {
        fdmsg("evntdel: invalid fd ", fd);
        return 0;
    }
    amslot& s = amtbl[fd];
    epforget(fd);
    s.am = -1;
    s.wread = s.wwrite = s.wurg = 0;
    s.ready = s.again = 0;
    if (fd == MAXFD) {
        int m = fd - 1;
        while (m >= 0 && amtbl[m].am == -1)
            --m;
        MAXFD = m < 0 ? 0 : m;
    }
    return 1;
}

int evntipc(int fd, int kind, int word) {
    if (fd < 0 || fd >= AMTBLSIZE || amtbl[fd].am == -1) {
        fdmsg("evntipc: invalid fd ", fd);
        return 0;
    }
    amtbl[fd].mbxkind = kind;
    amtbl[fd].mbxword = word;
    return 1;
}

int evntagain(int fd) {
    if (fd < 0 || fd >= AMTBLSIZE || amtbl[fd].am == -1) return 0;
    amtbl[fd].again = 1;
    return 1;
}

int pkt_fdlimit() {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return -1;
    rlim_t want = AMTBLSIZE;
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max < want) want = l.rlim_max;
    if (l.rlim_cur != want) {
        l.rlim_cur = want;
        if (setrlimit(RLIMIT_NOFILE, &l) != 0) return -1;
    }
    return int(want);
}

namespace {

// The slots' descriptors stay in one epoll set between passes, so that a
// pass costs what is ready and not what is watched: with many connections
// a poll of every descriptor was most of the loop. The set holds files, not
// numbers: a slot deleted or taken anew leaves it at once and is registered
// again at the next pass, and the whole set is made again when the provider put
// other files under its descriptors or an event came from a file no slot
// holds any more. Each registration carries a serial that tells its events
// from those of an earlier one of the same descriptor.
int epfd = -1;
unsigned long epswaps;
bool epstale;
bool eprefused;           // a descriptor the set refused
int64_t epreg[AMTBLSIZE]; // events registered, -1 none
uint32_t epser[AMTBLSIZE];
uint32_t epserial;
int epmax = -1; // highest descriptor registered

void epclose() {
    if (epfd >= 0) close(epfd);
    epfd = -1;
    std::fill(std::begin(epreg), std::end(epreg), int64_t(-1));
    epmax = -1;
}

// A new, empty set.
void epopen() {
    epclose();
    epfd = epoll_create1(EPOLL_CLOEXEC);
    epswaps = t_swaps();
    epstale = eprefused = false;
}

// A slot's descriptor leaves the set (its slot is deleted or taken anew).
void epforget(int fd) {
    if (epfd >= 0 && epreg[fd] >= 0) epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    epreg[fd] = -1;
    eprefused = false;
}

uint32_t wanted(const amslot& s) {
    return (s.wread ? EPOLLIN : 0u) | (s.wwrite ? EPOLLOUT : 0u) | (s.wurg ? EPOLLPRI : 0u);
}

// Brings the set to the slots' interest; false when there is no set or it
// refuses a descriptor (then every pass polls).
bool epsync(amslot* tbl, int n) {
    if (eprefused) return false;
    if (epfd < 0 || epstale || t_swaps() != epswaps) epopen();
    if (epfd < 0) return false;
    int top = std::max(n, epmax + 1);
    for (int fd = 0; fd < top; ++fd) {
        bool on = fd < n && tbl[fd].am > 0;
        int64_t want = on ? int64_t(wanted(tbl[fd])) : -1;
        if (want == epreg[fd]) continue;
        if (want < 0) {
            epforget(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = uint32_t(want);
        ev.data.u64 = uint64_t(++epserial) << 32 | uint32_t(fd);
        int op = epreg[fd] >= 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        int r = epoll_ctl(epfd, op, fd, &ev);
        if (r < 0 && errno == ENOENT) r = epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        if (r < 0 && errno == EEXIST) r = epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev);
        if (r < 0 && errno == EBADF) {
            // Closed under its slot: seen as an error, as poll does.
            tbl[fd].ready = AMERR;
            continue;
        }
        if (r < 0) {
            // Until the table changes, the passes poll.
            eprefused = epstale = true;
            return false;
        }
        epreg[fd] = want;
        epser[fd] = epserial;
        epmax = std::max(epmax, fd);
    }
    return true;
}

// One pass through poll over every slot.
int pollpass(amslot* tbl, int n, int again) {
    static pollfd pfd[AMTBLSIZE];
    int np = 0;
    for (int i = 0; i < n; ++i) {
        amslot& s = tbl[i];
        if (s.am <= 0) continue;
        short ev = 0;
        if (s.wread) ev |= POLLIN;
        if (s.wwrite) ev |= POLLOUT;
        if (s.wurg) ev |= POLLPRI;
        pfd[np++] = pollfd{s.fd, ev, 0};
    }
    int r;
    for (;;) {
        // A signal that came in since the main loop last looked is acted on
        // before the daemon waits.
        if (pkt_sigpend && pkt_sigpend()) return 0;
        int to = again ? 0 : poll_to;
        timespec ts{to / 1000, (to % 1000) * 1000000L};
        r = ppoll(pfd, nfds_t(np), &ts, &pkt_waitmask);
        if (r >= 0) break;
        if (errno != EINTR) return -1;
        errno = 0;
    }
    int k = 0;
    for (int i = 0; i < n && k < np; ++i) {
        amslot& s = tbl[i];
        if (s.am <= 0) continue;
        short re = pfd[k++].revents;
        if (re & POLLIN) s.ready |= AMRD;
        if (re & POLLPRI) s.ready |= AMRD | AMURG;
        if (re & POLLOUT) s.ready |= AMWR;
        if (re & ~(POLLIN | POLLPRI | POLLOUT)) s.ready |= AMERR;
    }
    return r;
}

// One pass through the event set; the slots with events.
int eppass(amslot* tbl, int n, int again) {
    static epoll_event evs[AMTBLSIZE];
    int r;
    for (;;) {
        if (pkt_sigpend && pkt_sigpend()) return 0;
        r = epoll_pwait(epfd, evs, AMTBLSIZE, again ? 0 : poll_to, &pkt_waitmask);
        if (r >= 0) break;
        if (errno != EINTR) return -1;
        errno = 0;
    }
    int k = 0;
    for (int i = 0; i < r; ++i) {
        int fd = int(evs[i].data.u64 & 0xffffffffu);
        uint32_t ser = uint32_t(evs[i].data.u64 >> 32);
        if (fd < 0 || fd >= n || epreg[fd] < 0 || epser[fd] != ser || tbl[fd].am <= 0) {
            epstale = true;
            continue;
        }
        uint32_t re = evs[i].events;
        amslot& s = tbl[fd];
        if (re & EPOLLIN) s.ready |= AMRD;
        if (re & EPOLLPRI) s.ready |= AMRD | AMURG;
        if (re & EPOLLOUT) s.ready |= AMWR;
        if (re & ~uint32_t(EPOLLIN | EPOLLPRI | EPOLLOUT)) s.ready |= AMERR;
        ++k;
    }
    return k;
}

} // namespace

int pktselect(amslot* tbl, int n) {
    if (n > AMTBLSIZE) n = AMTBLSIZE;
    // Slots left input for this pass: the wait only looks, it does not wait.
    int again = 0;
    for (int i = 0; i < n; ++i) {
        amslot& s = tbl[i];
        if (s.am <= 0) continue;
        s.ready = 0;
        if (s.again) ++again;
    }
    int r = epsync(tbl, n) ? eppass(tbl, n, again) : pollpass(tbl, n, again);
    if (r < 0) return -1;
    // Closed under their slots (epsync), counted as ready.
    for (int i = 0; i < n; ++i)
        if (tbl[i].am > 0 && tbl[i].ready == AMERR && epfd >= 0 && epreg[i] < 0) ++r;
    if (r == 0 && !again) return 0;
    for (int i = 0; i < n; ++i) {
        amslot& s = tbl[i];
        if (s.am <= 0 || !s.again) continue;
        s.again = 0;
        if (!s.ready) ++r;
        s.ready |= AMRD;
    }
    return r;
}

// ---- Clock --------------------------------------------------------------

void pkt_settic(int level) {
    if (level < 0 || level > 4) return;
    pkt_ticlevel = level;
    settic(level);
    pkt_ticunit = tabtic[level];
    poll_to = polltab[level];
    nbtic = 0;
    tstart = tpause = tpaused = 0;
}

int pkt_ticks_due() {
    uint64_t now = nowtenths();
    if (tstart == 0) {
        if (!LPDUP) return 0;
        // The clock may read 0 tenths right after the host started.
        tstart = now ? now : 1;
    }
    if (EDB.edbstop) {
        if (tpause) tpaused += now - tpause;
        tpause = now;
        return 0;
    }
    tpause = 0;
    int64_t elapsed = int64_t(now - tstart) - int64_t(tpaused);
    int64_t due = elapsed / pkt_ticunit - int64_t(GTIME);
    return due > 0 ? int(due) : 0;
}

void pkt_admtick(int catchup) {
    if (!LPDUP) return;
    if (!catchup) {
        ositime();
        ++pkt_tickstep;
        return;
    }
    while (pkt_tickstep < 30) {
        ositime();
        ++pkt_tickstep;
    }
    pkt_tickstep = 0;
}

// ---- Input step ---------------------------------------------------------

int ptmbir(int* am, void** rec) {
    pkurcv.id1 = pkt_admintid;
    pkurcv.id2 = 0;
    pkurcv.am = 0;
    pkurcv.icb = &pkustatic.icb;
    pkurcv.parmlg = 0;
    *am = 0;
    *rec = &pkurcv;
    pkustatic.icb.intevnt = EVADMTEXT;

    pkt_fromscript = false;
    if (cmdf_depth > 0) {
        gotline = false;
        int r = cmdf_line(stmt, nullptr);
        pkt_fromscript = gotline;
        if (!gotline) {
            *am = -1;
            *rec = nullptr;
            return 1;
        }
        return r;
    }

    *am = -1;
    *rec = nullptr;
    if (nfds == 0) {
        curfds = 0;
        nfds = pktselect(amtbl, MAXFD + 1);
        if (pkulvl & PKTRFLOW) flowmsg("<<pt_mb_ir: nfds returned from pktselect=", nfds);
        if (nfds < 0) {
            nfds = 0;
            osibhdr(highcomp(), 0, 7, 1);
            osibcstr(ITEXT, "pktselect Fatal error");
            osibflush(0);
            *am = -2; // the caller stops the daemon
            return 0;
        }
    }

    bool tick = false;
    if (nbtic) {
        --nbtic;
        --nfds;
        tick = true;
    } else if (curfds == 0 && (nbtic = pkt_ticks_due()) > 0) {
        --nbtic;
        nfds += nbtic;
        tick = true;
    } else if (nfds == 0) {
        return 1;
    }
    if (tick) {
        *am = 0;
        if (nfds < 0) nfds = 0;
    } else {
        int i = curfds;
        for (; i <= MAXFD; ++i) {
            amslot& s = amtbl[i];
            if (s.am == -1 || !s.ready) continue;
            if (s.am == 1) {
                int r = ipc_read(s.fd, s.mbxkind, evntdel);
                if (r == 0 || r == -2) {
                    if (pkulvl & PKTRPKT) pkt_trcin(&pkurcv, s.mbxkind);
                    if (mbxam(&pkurcv)) {
                        *am = pkurcv.am;
                        *rec = &pkurcv;
                    }
                }
                // Messages the read brought beyond this one wait in the
                // reader, not in the FIFO: the next pass must not sleep.
                if (pkuheld(s.fd) > 0) evntagain(s.fd);
                if (r == -2 || (r == 2 && pkuturbn)) {
                    curfds = i;
                } else {
                    curfds = i + 1;
                    --nfds;
                }
            } else {
                *am = s.am;
                *rec = &s;
                curfds = i + 1;
                --nfds;
            }
            break;
        }
        if (i > MAXFD) {
            if (pkulvl & PKTRNOTE) flowmsg(">>pt_mb_ir: Loop detection ii= MAXFD= ", i, MAXFD);
            nfds = curfds = 0;
        }
    }
    if (pkulvl & PKTRFLOW) {
        flowmsg(">>pt_mb_ir:  AM= nfds= ", *am, nfds);
        flowmsg(">>pt_mb_ir:  curfds= nbtic=", curfds, nbtic);
    }
    return nfds;
}
