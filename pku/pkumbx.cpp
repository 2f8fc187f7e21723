// The daemon's mailbox module: kind tables, module state, traces, the own
// mailbox and the partners' mailboxes, names, and the foreign memory given
// back by pkt_mem.
#include "pku/pkumbx.h"

#include "gen/osirep.h"
#include "shm/shmpool.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

rcvmsg pkurcv;
pkstint pkustatic;
mbxname osilog;
mbxhdl osi_loc = {0, -1, 0, 0, 0, 0};

msghd pkrhd;
msghd pkwhd;
msghd pkbhd;
int pkulvl;
int pkuturb;
int pkuturbn;
int pkuclock;
int pkushmv;
int GAM;
int (*pkulook)();
int pkuwrms = 3000;
int pkuwrmax = 4;

// Each table is indexed by mailbox kind, and a null entry means that the kind lacks the operation.
// Only kind 0 is filled in here, so the dispatching functions below test the entry before calling
// it.
ipcorfn ipc_or[NIPC] = {stm_or, nullptr, nullptr};
ipcowfn ipc_ow[NIPC] = {stm_ow, nullptr, nullptr};
ipciwfn ipc_iw[NIPC] = {stm_wr, nullptr, nullptr};
ipcurfn ipc_ur[NIPC] = {stm_rd, nullptr, nullptr};
ipcclfn ipc_cl[NIPC] = {stm_cl, nullptr, nullptr};
ipcrmfn ipc_rm[NIPC] = {stm_dl, nullptr, nullptr};
ipcckfn ipc_ck[NIPC] = {nullptr, nullptr, nullptr};
ipcckfn ipc_sy[NIPC] = {nullptr, nullptr, nullptr};
ipcwbofn ipc_wbo[NIPC] = {stm_wbo, nullptr, nullptr};
ipcocfn ipc_oc[NIPC] = {stm_oc, nullptr, nullptr};

namespace {

struct rtvent {
    pkrtvfn routine;
    void* arg;
};
// Indexed by the kind itself, so entries 0 to 2 stay unused.
rtvent pkurtv[15]; // memory kinds 3 to 14

bool badkind(int k) {
    return k < 0 || k > max_ipc;
}

// What stm_ow found of the partner FIFOs it opened, by descriptor: a FIFO's
// owner cannot give it away (only root changes an owner), so it holds
// until the descriptor is closed.
struct fifoseen {
    bool known;
    dev_t dev;
    ino_t ino;
    uid_t uid;
};
std::vector<fifoseen> seenfd;

// Must run before a descriptor is closed: the system hands the number out again, and pkufifostat
// would then give the old FIFO's identity for the new file.
void forget(int fd) {
    if (fd >= 0 && size_t(fd) < seenfd.size()) seenfd[size_t(fd)].known = false;
}

int retry_close(int fd) {
    forget(fd);
    int rc;
    while ((rc = close(fd)) < 0 && errno == EINTR) {
    }
    return rc;
}

// The installation's group: the group of the mailbox directory.
gid_t mbxgroup() {
    // The value gid_t(-1) stands for no group found: OSIROOT unset, path too long or directory not
    // readable by stat. stm_or then leaves the FIFO's group as it is.
    const char* root = getenv("OSIROOT");
    char dir[4096];
    struct stat st {};
    if (!root || snprintf(dir, sizeof dir, "%s/mbx", root) >= int(sizeof dir) ||
        stat(dir, &st) != 0)
        return gid_t(-1);
    return st.st_gid;
}

void report(int cls, int code, const char* text) {
    // With no current entity in GLP, the kernel's number fills both fields.
    int comp = GLP ? GLP->lecbname : BMRKERNEL;
    int sub = GLP ? GLP->lecblid : BMRKERNEL;
    osibhdr(comp, sub, cls, code);
    osibcstr(IPKTEXT, text);
    osibflush(0);
}

// The name part a kind of name record stands for; len -1: no name matches.
void reduce(const mbxname* n, const uint8_t** p, int* len) {
    const uint8_t* s = n->name + 1;
    // The count octet can claim more than the record holds, so it is limited before any octet is
    // read.
    int l = n->name[0] > MBXNAMEMAX ? MBXNAMEMAX : n->name[0];
    *p = s;
    *len = l;
    // Kind 1 drops a leading "/pipe/", so "/pipe/abc" becomes "abc"; a name without that prefix
    // stays whole.
    if (n->kind == 1) {
        if (l >= 6 && memcmp(s, "/pipe/", 6) == 0) {
            *p = s + 6;
            *len = l - 6;
        }
    } else if (n->kind == 2) {
        // Kind 2 stands for the part between the first two colons: "x:box:7" gives "box". Without
        // a colon the whole name counts, and with just one, as in "x:box", nothing matches.
        const void* c1 = memchr(s, ':', size_t(l));
        if (!c1) return;
        auto* a = static_cast<const uint8_t*>(c1) + 1;
        const void* c2 = memchr(a, ':', size_t(s + l - a));
        if (!c2) {
            *len = -1;
            return;
        }
        *p = a;
        *len = int(static_cast<const uint8_t*>(c2) - a);
    }
}

// The daemon's own mailbox, by device and inode. A partner that names it
// must not make the daemon test its lock or close a descriptor of it: on
// this system closing any descriptor of a file drops the process's lock
// on it, and every partner would then take the daemon for dead.
bool ownbox(const struct stat& st) {
    struct stat own {};
    return osi_loc.fd >= 0 && fstat(osi_loc.fd, &own) == 0 && own.st_dev == st.st_dev &&
           own.st_ino == st.st_ino;
}

// A descriptor of the own mailbox opened by a race is kept, never closed.
int parked[16];
int nparked;
void park(int fd) {
    if (nparked < 16) parked[nparked++] = fd;
}

} // namespace

// ---------------------------------------------------------------------------
// Traces

void pkutrc(int bit, const char* fmt, ...) {
    // The level is tested before any formatting, so a trace that is switched off costs little.
    // Text beyond 255 characters is cut.
    if (!(pkulvl & bit)) return;
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (bit == PKTRERR)
        report(2, 12, text);
    else
        report(0, 13, text);
}

void pkualways(const char* text) {
    report(2, 4, text);
}

int pkupath(const uint8_t* name, char* dst, int room) {
    int l = name[0];
    const char* s = reinterpret_cast<const char*>(name + 1);
    int n;
    const char* root = getenv("OSIROOT");
    // A leading '/' makes the name a full path. Other names go below OSIROOT's mbx directory, or
    // stay relative to the current directory when OSIROOT is unset.
    if (l > 0 && s[0] == '/')
        n = snprintf(dst, size_t(room), "%.*s", l, s);
    else if (root)
        n = snprintf(dst, size_t(room), "%s/mbx/%.*s", root, l, s);
    else
        n = snprintf(dst, size_t(room), "%.*s", l, s);
    // A result of room or more means the path was cut. A zero octet inside the name would end the
    // copy early. Either way the path would name another file, so 0 is returned.
    if (n < 0 || n >= room || memchr(s, 0, size_t(l))) return 0;
    return 1;
}

void pkt_trcin(const rcvmsg* r, int kind) {
    if (!(pkulvl & PKTRPKT)) return;
    // LD1 and LD2 are the used octets summed over the two buffer chains.
    int ld1 = 0, ld2 = 0;
    if (r->icb) {
        for (bcb* b = r->icb->intbf1p; b; b = b->bufnxt)
            ld1 += b->bufulg;
        for (bcb* b = r->icb->intbf2p; b; b = b->bufnxt)
            ld2 += b->bufulg;
    }
    char text[256];
    snprintf(text, sizeof text, "[IR%d] FR[%.*s] AM[%x,%x] ID[%lx,%lx] EV=%x LP=%d LD1=%d LD2=%d",
             kind, r->from.name[0] > MBXNAMEMAX ? MBXNAMEMAX : r->from.name[0], r->from.name + 1,
             r->am, r->sam, static_cast<unsigned long>(r->id1), static_cast<unsigned long>(r->id2),
             r->icb ? r->icb->intevnt : 0, r->parmlg, ld1, ld2);
    report(0, 13, text);
}

void pkt_trcout(const char* tag, const mbxname* to, const mbxhdl* h, int am, uint32_t id1,
                uint32_t id2, uint16_t evnt, int parmlg, int ld1, int ld2) {
    if (!(pkulvl & PKTRPKT)) return;
    bool rep = strcmp(tag, "IW") == 0 || strcmp(tag, "UW") == 0;
    bool known = rep || strcmp(tag, "OS") == 0 || strcmp(tag, "BO") == 0;
    if (!rep && !(pkulvl & PKTRPOUT)) return;
    int nl = to ? (to->name[0] > MBXNAMEMAX ? MBXNAMEMAX : to->name[0]) : 0;
    char text[256];
    snprintf(text, sizeof text,
             "[%s%d] TO[%.*s] FD=%d AM[%x,%x] ID[%lx,%lx] EV=%x LP=%d LD1=%d LD2=%d",
             known ? tag : "??", h->kind, nl, to ? reinterpret_cast<const char*>(to->name + 1) : "",
             h->fd, unsigned(GAM), unsigned(am), static_cast<unsigned long>(id2),
             static_cast<unsigned long>(id1), evnt, parmlg, ld1, ld2);
    if (rep)
        report(0, 13, text);
    else
        printf("%s\n", text);
}

// ---------------------------------------------------------------------------
// The own mailbox

int ptmbor(const uint8_t* name, mbxhdl* h) {
    // Kinds without a routine are skipped, and the first one that fails ends the loop.
    for (int k = 0; k <= max_ipc; k++)
        if (ipc_or[k] && ipc_or[k](name, h) != 0) return 1;
    return 0;
}

int stm_or(const uint8_t* name, mbxhdl* h) {
    char path[4096];
    h->fd = -1;
    if (!pkupath(name, path, sizeof path)) {
        printf("stm_or: mknod failure => unable to create %.*s :%d\n", name[0], name + 1,
               ENAMETOOLONG);
        return 1;
    }
    // What another user put under the own name is never taken: the sticky
    // mailbox directory is the daemon's, so it can remove it.
    struct stat ls {};
    if (lstat(path, &ls) == 0 && ls.st_uid != geteuid()) unlink(path);
    // Remembers whether this call created the FIFO, since the error paths below may remove only
    // such a one.
    bool made = true;
    // Mode 0 keeps other ordinary users from opening the new FIFO before fchmod sets its final
    // permissions.
    if (mknod(path, S_IFIFO, 0) < 0) {
        if (errno != EEXIST) {
            printf("stm_or: mknod failure => unable to create %s :%d\n", path, errno);
            return 1;
        }
        made = false;
    }
    // A name that is already there is reused only when it is a FIFO; the
    // descriptor is checked again so a swapped file is never taken.
    if (lstat(path, &ls) < 0 || !S_ISFIFO(ls.st_mode) || ls.st_uid != geteuid()) {
        printf("Unable to open mailbox errno=%d\n", errno ? errno : EINVAL);
        return 1;
    }
    int fd;
    // Opening for writing too keeps one writer on the FIFO, so reads do not meet end of file when
    // the last partner closes. The lock below also needs a writable descriptor.
    while ((fd = open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        printf("Unable to open mailbox errno=%d\n", errno);
        if (made) unlink(path);
        return 1;
    }
    struct stat fs {};
    if (fstat(fd, &fs) < 0 || !S_ISFIFO(fs.st_mode) || fs.st_ino != ls.st_ino ||
        fs.st_dev != ls.st_dev) {
        printf("Unable to open mailbox errno=%d\n", EINVAL);
        retry_close(fd);
        return 1;
    }
    // The owner reads, the installation's group writes; nobody else.
    gid_t g = mbxgroup();
    // When the directory's group is unknown or already set, only the mode changes. The uid of -1
    // leaves the owner alone.
    if (fchmod(fd, 0620) < 0 ||
        (g != gid_t(-1) && fs.st_gid != g && fchown(fd, uid_t(-1), g) < 0)) {
        printf("stm_or: chmod failure => unable to create %s :%d\n", path, errno);
        retry_close(fd);
        if (made) unlink(path);
        return 1;
    }
    // The lock is the sign of a live owner that stm_ow looks for in a partner's mailbox. F_TLOCK
    // fails at once instead of waiting when another process holds it.
    if (lockf(fd, F_TLOCK, 0) < 0) {
        printf("Unable to lock my mailbox errno=%d\n", errno);
        retry_close(fd);
        // A FIFO found in place may be a live owner's: only one made here goes.
        if (made) unlink(path);
        return 1;
    }
    pkuheldclear();
    *h = mbxhdl{0, fd, 0, 1, 0, int32_t(getpid())};
    return 0;
}

void pt_mb_dl(const uint8_t* name, mbxhdl* h) {
    for (int k = 0; k <= max_ipc; k++)
        if (ipc_rm[k]) ipc_rm[k](name, h);
}

int stm_dl(const uint8_t* name, mbxhdl* h) {
    // For an empty name pkupath would build the path of the mailbox directory itself, which must
    // not reach unlink.
    if (name[0] == 0) return 0;
    // Closing comes before unlink, so a partner that tries the name in between finds no reader or
    // no lock, and stm_ow refuses the mailbox.
    if (h->fd != -1) retry_close(h->fd);
    h->fd = -1;
    char path[4096];
    if (pkupath(name, path, sizeof path)) {
        while (unlink(path) < 0 && errno == EINTR) {
        }
    }
    pkutrc(PKTRNOTE, "%s", "stm_dl: ULMAR Mailbox closed");
    return 0;
}

// ---------------------------------------------------------------------------
// Partners' mailboxes

int ptmbow(mbxname* n, mbxhdl* h) {
    // The kind comes from the name record while the entity in GCB.clecbch is the current one, and
    // otherwise from the handle.
    int kind = GLP && GLP == GCB.clecbch ? n->kind : h->kind;
    pkutrc(PKTRFLOW, "%s [%d]", "pt_mb_ow: called with ipc_typ=", kind);
    if (badkind(kind) || !ipc_ow[kind]) {
        pkutrc(PKTRERR, "%s", "unknown ipc type");
        return 1;
    }
    pkutrc(PKTRNOTE, "%s [%.*s] [%d]", "Trying to open mailbox for ipc type ",
           n->name[0] > MBXNAMEMAX ? MBXNAMEMAX : n->name[0], n->name + 1, kind);
    return ipc_ow[kind](n, h);
}

int stm_ow(mbxname* n, mbxhdl* h) {
    // Set first, so that every failure leaves a handle without a descriptor.
    h->fd = -1;
    // A name that is too long is refused, as a shortened one could be another partner's.
    if (n->name[0] > MBXNAMEMAX) {
        pkutrc(PKTRERR, "%s [%.*s] [%d]", "stm_ow: open failure mbx errno", MBXNAMEMAX, n->name + 1,
               ENAMETOOLONG);
        return 1;
    }
    char path[4096];
    if (!pkupath(n->name, path, sizeof path)) {
        pkutrc(PKTRERR, "%s [%.*s] [%d]", "stm_ow: open failure mbx errno", n->name[0], n->name + 1,
               ENAMETOOLONG);
        return 1;
    }
    // Only a FIFO is a mailbox: a link, a device or a file is never opened.
    struct stat ls {};
    if (lstat(path, &ls) < 0 || !S_ISFIFO(ls.st_mode)) {
        pkutrc(PKTRERR, "%s [%s] [%d]", "stm_ow: open failure mbx errno", path,
               errno ? errno : EINVAL);
        return 1;
    }
    // Tested before the open, because a descriptor of the own mailbox, once opened, could not be
    // closed again without losing the lock.
    if (ownbox(ls)) {
        pkutrc(PKTRERR, "%s [%s] [%d]", "stm_ow: open failure mbx errno", path, EINVAL);
        return 1;
    }
    int fd;
    // With O_NONBLOCK, opening a FIFO that nobody reads fails at once instead of waiting for a
    // reader.
    while ((fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        pkutrc(PKTRERR, "%s [%s] [%d]", "stm_ow: open failure mbx errno", path, errno);
        return 1;
    }
    struct stat fs {};
    // The name can change between lstat and open, so the opened file is tested again. A failed
    // fstat counts as the own mailbox: its identity is unknown, so the descriptor is parked rather
    // than closed.
    bool own = fstat(fd, &fs) < 0 || ownbox(fs);
    if (own || !S_ISFIFO(fs.st_mode) || fs.st_ino != ls.st_ino || fs.st_dev != ls.st_dev) {
        pkutrc(PKTRERR, "%s [%s] [%d]", "stm_ow: open failure mbx errno", path, EINVAL);
        if (own)
            park(fd);
        else
            retry_close(fd);
        return 1;
    }
    *h = mbxhdl{0, fd, 0, n->vers > 1 ? 1 : n->vers, 0, 0};
    n->kind = 0;
    // Here failure is the good case. F_TEST gives 0 when no other process holds the lock, which
    // means that the FIFO has no live owner.
    if (lockf(fd, F_TEST, 0) == 0) {
        pkutrc(PKTRERR, "%s [%s] [%d]", "stm_ow: lock did not fail mbx= errno=", path, errno);
        retry_close(fd);
        h->fd = -1;
        return 1;
    }
    h->pid = int32_t(getlockpid(fd));
    pkutrc(PKTRNOTE, "%s [%.*s] [%d]", "stm_ow: mailbox opened: ", n->name[0], n->name + 1, fd);
    // The table grows to the descriptor's number: descriptor 9 needs 10 entries, and the new ones
    // start as not known.
    if (size_t(fd) >= seenfd.size()) seenfd.resize(size_t(fd) + 1, fifoseen{});
    seenfd[size_t(fd)] = fifoseen{true, fs.st_dev, fs.st_ino, fs.st_uid};
    return 0;
}

// Answers from what stm_ow stored and saves a system call. In that case only device, inode, owner
// and file type are filled in; permission bits and all other fields are zero. Descriptors without
// an entry go to fstat.
bool pkufifostat(int fd, struct stat* st) {
    if (fd >= 0 && size_t(fd) < seenfd.size() && seenfd[size_t(fd)].known) {
        const fifoseen& f = seenfd[size_t(fd)];
        *st = {};
        st->st_dev = f.dev;
        st->st_ino = f.ino;
        st->st_uid = f.uid;
        st->st_mode = S_IFIFO;
        return true;
    }
    return fstat(fd, st) == 0;
}

// Version 1 fits any shared memory version, version 0 only shared memory version 0, and other
// versions are refused.
int pkuvers(int vers, int shmv) {
    if (vers == 1) return 1;
    if (vers == 0) return shmv == 0;
    return 0;
}

int ptmboc(const mbxname*, mbxhdl* h, const rcvmsg* r) {
    if (badkind(h->kind)) {
        pkutrc(PKTRERR, "%s [0x%x]", "ptmboc : Unknown ipc type ", unsigned(h->kind));
        return 1;
    }
    if (!ipc_oc[h->kind]) {
        pkutrc(PKTRERR, "%s [0x%x]", "ptmboc: no check version function for ipc",
               unsigned(h->kind));
        return 1;
    }
    return ipc_oc[h->kind](r, h);
}

// With a received message, the sender's version is checked and enters the handle only once
// accepted. Without one, the version already in the handle is checked.
int stm_oc(const rcvmsg* r, mbxhdl* h) {
    if (pkushmv != 0 && pkushmv != SHMFMT1) {
        pkualways(" Unknown SHM version !!! ");
        return 1;
    }
    int v = r ? r->from.vers : h->vers;
    if (!pkuvers(v, pkushmv)) return 1;
    if (r) h->vers = v;
    return 0;
}

int ptmbcl(const mbxname*, mbxhdl* h) {
    pkutrc(PKTRNOTE, "%s [%d] [%d]", "pt_mb_cl: called for ipc= with loc= ", h->kind, h->fd);
    if (badkind(h->kind) || !ipc_cl[h->kind]) {
        pkutrc(PKTRERR, "%s [%d]", "pt_mb_cl: No ipc_cl funct for ipc_typ=", h->kind);
        return 1;
    }
    return ipc_cl[h->kind](h);
}

// Setting the descriptor to -1 makes a second call harmless, even if the number has been given to
// another file since.
int stm_cl(mbxhdl* h) {
    if (h->fd != -1) retry_close(h->fd);
    h->fd = -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Names

int mbxcomp(const mbxname* a, const mbxname* b) {
    // An empty name on either side matches everything. Otherwise each name is reduced by its own
    // kind, so "/pipe/abc" of kind 1 equals "abc" of kind 0.
    if (a->name[0] == 0 || b->name[0] == 0) return 1;
    const uint8_t *pa, *pb;
    int la, lb;
    reduce(a, &pa, &la);
    reduce(b, &pb, &lb);
    if (la < 0 || lb < 0) return 0;
    return la == lb && memcmp(pa, pb, size_t(la)) == 0;
}

const char* ptmbname(const rcvmsg* r) {
    // The area is shared by all calls, so the result holds only until the next one.
    static char area[MBXNAMEMAX + 1];
    int l = r->from.name[0] > MBXNAMEMAX ? MBXNAMEMAX : r->from.name[0];
    memcpy(area, r->from.name + 1, size_t(l));
    area[l] = 0;
    return area;
}

namespace {

// True when the current sap's addresses are lists of counted names. GSAP may equal sapnb, so the
// table needs sapnb + 1 entries.
bool composed() {
    return saptable && GSAP >= 0 && GSAP <= sapnb && saptable[GSAP] &&
           (saptable[GSAP]->sapnat & SAPCOMP);
}

} // namespace

// A composed address is a total length followed by counted names. For the octets 6, 2, 'a', 'b',
// 2, 'c', 'd' the position goes from 1 to 4 to 7, one past the total, and the count is 2. A bad
// length ends the walk with the names counted so far.
int pt_nb_mbx(const uint8_t* addr) {
    if (!composed()) return addr[0] ? 1 : 0;
    int total = addr[0];
    int count = 0;
    for (int p = 1; p <= total;) {
        int l = addr[p];
        if (p + l > total) {
            pkualways("Badly encoded mailbox name: incorrect length");
            return count;
        }
        count++;
        p += l + 1;
        if (p == total + 1) return count;
    }
    return 0;
}

// Takes one name per call, with pos as the cursor: start it at 0 and go on until the result is 1.
// In the example of pt_nb_mbx it becomes 4, then 7, and the third call finds nothing. A plain
// address yields its single name once.
int pt_upd_mbx(mbxname* n, const uint8_t* addr, int* pos) {
    const uint8_t* name;
    if (composed()) {
        int total = addr[0];
        if (*pos < 1) *pos = 1;
        if (*pos > total) return 1;
        name = addr + *pos;
        if (*pos + name[0] > total) return 1;
    } else {
        if (*pos > 0 || addr[0] == 0) return 1;
        name = addr;
    }
    // A name the record cannot hold is not taken.
    if (name[0] > MBXNAMEMAX) return 1;
    memset(n->name, 0, sizeof n->name);
    memcpy(n->name, name, size_t(name[0]) + 1);
    *pos = int(name - addr) + name[0] + 1;
    // The sap's private octets give the record its kind and version. A version octet of 0 means 1,
    // so 255 is used to express version 0; other values are taken as they are.
    const sapent* s = saptable && GSAP >= 0 && GSAP <= sapnb ? saptable[GSAP] : nullptr;
    int k = s ? s->sappriv[0] : 0;
    int v = s ? s->sappriv[3] : 0;
    n->kind = k;
    n->vers = v == 0 ? 1 : v == 255 ? 0 : v;
    return 0;
}

// ---------------------------------------------------------------------------
// Foreign memory given back

int pktartv(int kind, pkrtvfn routine, void* arg) {
    // Kinds 0 to 2 are refused because pkt_mem gives them back itself. Registering a kind again
    // replaces its earlier routine.
    if (kind < 3 || kind > 14) {
        pkutrc(PKTRERR, "%s [%d]", "pktartv: invalid id=", kind);
        return -1;
    }
    pkutrc(PKTRNOTE, "%s [%d]", "pktartv: add retrieve func for id=", kind);
    pkurtv[kind] = {routine, arg};
    return 0;
}

void pkt_relprp(void*, void*) {
    pkutrc(PKTRNOTE, "%s", "pkt_relprp: Release buffers in private pool\n");
}

void pkt_mem() {
    char* batch[PKBATCH];
    int n = 0;
    bool any = false;
    // Returns the collected blocks in one call. The count goes back to 0 even after a failure, so
    // a batch is not tried twice.
    auto flush = [&] {
        if (n == 0) return;
        int rc = relmemv2(1, n, batch);
        if (rc != 0) pkutrc(PKTRERR, "%s [%d]", "pkt_mem: relmemv2 failure rc=", rc);
        n = 0;
    };
    for (;;) {
        // Cleared on every pass, so that a call that hands out nothing ends the loop.
        void* mem = nullptr;
        int32_t kind = 0;
        osirtvb(&mem, &kind);
        if (!mem) break;
        any = true;
        if (kind >= 0 && kind <= 2) {
            batch[n++] = static_cast<char*>(mem);
            if (n == PKBATCH) flush();
        } else if (kind >= 3 && kind <= 14 && pkurtv[kind].routine) {
            pkutrc(PKTRNOTE, "%s [%d]", "pkt_mem: call retrieve func for id=", kind);
            pkurtv[kind].routine(mem, pkurtv[kind].arg);
        }
    }
    // The last batch is usually not full, and its blocks would otherwise not be given back.
    flush();
    // The idle check runs only when this call found no memory to give back and shared memory is
    // attached.
    if (!any && shmloc.attached) check_shm_idle(1);
}
