#include "pkt/pktwatch.h"

#include "gen/osirep.h"
#include "pkt/pktadms.h"
#include "pkt/pktreg.h"
#include "pku/pkumbx.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

timblk pkt_watchtim;

namespace {

uint8_t trace() {
    Def_ctx* d = GCB.clecbih ? GCB.clecbih->lecbcdp : nullptr;
    return d && d->dumflag && d->dumflag[0] ? d->dumflag[1] : 0;
}

void listing(const char* text) {
    osibhdr(99, 99, 0, 95);
    osibcstr(ITEXT, text);
    osibflush(0);
}

bool lockfree(int fd) {
    return fd >= 0 && lockf(fd, F_TEST, 0) == 0;
}

bool gone(int32_t pid) {
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

void wake(int32_t& cd) {
    if (cd == 0)
        cd = 1;
    else if (cd < 0)
        cd = -cd;
}

void watchside(sapent* s, int side) {
    lecb* save = GLP;
    GLP = side ? s->saphigh : s->saplow;
    GDCP = GLP ? GLP->lecbcdp : nullptr;
    auto* g = static_cast<pktreg*>(s->sappkt[side].regfirst);
    while (g) {
        pktreg* nx = g->next;
        mbxhdl& h = g->hdl;
        if (trace() & 0x80) {
            char t[128];
            std::snprintf(t, sizeof t, "        Ctx %.*s Fd %d Dead %d", g->name.name[0],
                          reinterpret_cast<const char*>(g->name.name + 1), h.fd, h.gone);
            listing(t);
        }
        if (h.kind != 0) {
            pkutrc(PKTRFLOW, "mbxlook: see fd[%d] access[%x] ", h.fd, unsigned(g->uam));
            pkutrc(PKTRFLOW, "%s", "mbxlook: already seen, continue");
            g = nx;
            continue;
        }
        if (lockfree(h.fd)) {
            pkutrc(PKTRNOTE, "mbxlook:lock OK, partner supposed to be dead [%d]", h.fd);
            if (trace() & 0x80) {
                char t[64];
                std::snprintf(t, sizeof t, "        Dead context detected %x", trace());
                listing(t);
            }
            // The grace of a change of owner is for a new owner that has not
            // taken the lock yet; one that no longer exists never will, and
            // its peer should not wait a second pass for the abort.
            if (h.gone < 0 && gone(h.pid)) h.gone = 1;
            wake(h.gone);
        }
        if (h.gone > 0) {
            if (h.gone == 1) {
                pkutrc(PKTRNOTE, "%s", "mbxlook: partner is really dead ");
                pkt_deadcan(g, CFNET,
                            g->serv >= 0 && g->serv <= max_srv ? it_hi[g->serv] : nullptr);
            } else {
                --h.gone;
            }
        } else if (lockfree(h.fd) || gone(h.pid)) {
            wake(h.gone);
        }
        g = nx;
    }
    GLP = save;
    GDCP = GLP ? GLP->lecbcdp : nullptr;
}

} // namespace

void mbxlook() {
    if (trace() & 0x80) listing("mbxlook:");
    for (int n = 0; saptable && n <= sapnb; ++n) {
        sapent* s = saptable[n];
        if (!s) continue;
        if (trace() & 0x80) {
            char t[128];
            std::snprintf(t, sizeof t,
                          "        [%03d] Sap %03d Map %03d Build %03d HIAM %02d LOAM %02d HINA "
                          "%02d LONA %02d Stop %02d",
                          n, s->sapnum, s->sapmap, s->sapbuild, s->saphiam, s->sapliam,
                          s->saphigh ? s->saphigh->lecbname : 0,
                          s->saplow ? s->saplow->lecbname : 0, s->sapstop);
            listing(t);
        }
        if (s->sapstop == 2) continue;
        if (s->saphiam == 1 && s->saphigh && s->saphigh->lecbname == 80) watchside(s, 1);
        if (s->sapliam == 1 && s->saplow && s->saplow->lecbname == 0) watchside(s, 0);
    }
    admctx* next = nullptr;
    for (admctx* a = adm_ctx; a; a = next) {
        next = a->next;
        admsess* s = pkt_sessof(a);
        if (!s || (s->phdl.resv & 0xff) != 0) continue;
        if (lockfree(s->phdl.fd)) {
            pkutrc(PKTRNOTE, "mbxlook:lock OK, operator supposed to be dead fd= [%d]", s->phdl.fd);
            pkt_admclose(s);
        }
    }
    if (pkt_watchtim.remaining) rstt(&pkt_watchtim);
    sett2(&pkt_watchtim, mbxlook, WATCHDELAY, nullptr);
}

void pkt_watcharm() {
    if (!pkt_watchtim.remaining) sett2(&pkt_watchtim, mbxlook, WATCHDELAY, nullptr);
}

int pkt_looksaps() {
    if (!HalvardSapCount) return 0;
    mbxlook();
    return 1;
}

void pkt_watchhook() {
    pkulook = pkt_looksaps;
}

int pkt_fifofree(const char* path, const struct stat& known, bool ctime) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int r = -1;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == known.st_dev &&
        st.st_ino == known.st_ino &&
        (!ctime || (st.st_ctim.tv_sec == known.st_ctim.tv_sec &&
                    st.st_ctim.tv_nsec == known.st_ctim.tv_nsec)))
        r = lockf(fd, F_TEST, 0) == 0 ? 1 : 0;
    close(fd);
    return r;
}

namespace {

constexpr int STRAYDELAY = 10; // tenths of a second between looks at the strays

// A FIFO left over is known by its device, inode and change time: a new
// FIFO under the same name, on an inode used again, was made (and its mode
// set) later.
struct stray {
    std::string path;
    struct stat st;
};

std::vector<stray> strays;
timblk straytim;

std::string mbxdir() {
    const char* root = getenv("OSIROOT");
    return std::string(root ? root : "") + "/mbx";
}

void straylook() {
    std::erase_if(strays, [](const stray& s) {
        int r = pkt_fifofree(s.path.c_str(), s.st, true);
        if (r == 1) {
            pkutrc(PKTRNOTE, "mbxlook: mailbox %s left without reader, removed", s.path.c_str());
            unlink(s.path.c_str());
        }
        return r != 0;
    });
    if (straytim.remaining) rstt(&straytim);
    if (!strays.empty()) sett2(&straytim, straylook, STRAYDELAY, nullptr);
}

} // namespace

void pkt_strays() {
    std::string dir = mbxdir();
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    struct stat own {};
    if (fstat(osi_loc.fd, &own) != 0) own = {};
    while (dirent* e = readdir(d)) {
        struct stat st {};
        if (e->d_name[0] == '.' || fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISFIFO(st.st_mode) || (st.st_dev == own.st_dev && st.st_ino == own.st_ino))
            continue;
        strays.push_back(stray{dir + "/" + e->d_name, st});
    }
    closedir(d);
    // The first look comes a second later: a process making its mailbox
    // right now takes the lock within that time.
    if (!strays.empty() && !straytim.remaining) sett2(&straytim, straylook, STRAYDELAY, nullptr);
}
