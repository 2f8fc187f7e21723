#include "pku/pkureg.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

// ---- Command line -------------------------------------------------------

void pkt_usage(FILE* f, const char* progname) {
    fprintf(f, "usage: %s [-v] [-m <mailbox name>] [-p <prefix>]\n", progname);
}

int pkt_getopts(int argc, char** argv, pkt_opts& o) {
    o = pkt_opts{};
    const char* a0 = argc > 0 && argv[0] ? argv[0] : "xstackd";
    const char* slash = strrchr(a0, '/');
    o.progname = slash ? slash + 1 : a0;
    o.osilog[0] = uint8_t(sizeof PKT_DEFNAME - 1);
    memcpy(o.osilog + 1, PKT_DEFNAME, sizeof PKT_DEFNAME - 1);
    memcpy(o.prefix, PKT_DEFNAME, sizeof PKT_DEFNAME);

    optind = 0; // full re-initialisation, so a second parse starts afresh
    int c;
    while ((c = getopt(argc, argv, PKT_OPTSTRING)) != -1) {
        switch (c) {
        case 'v':
            o.verbose++;
            break;
        case 'm': {
            size_t n = strnlen(optarg, PKT_MBXNAMEMAX);
            o.osilog[0] = uint8_t(n);
            memcpy(o.osilog + 1, optarg, n);
            break;
        }
        case 'p': {
            size_t n = strlen(optarg);
            if (n > size_t(PKT_PREFIXMAX)) {
                fprintf(stderr, "%s: prefix longer than %d characters\n", o.progname,
                        PKT_PREFIXMAX);
                pkt_usage(stderr, o.progname);
                return 1;
            }
            for (size_t i = 0; i <= n; i++) {
                char ch = optarg[i];
                o.prefix[i] = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
            }
            o.pfxgiven = true;
            memset(o.binpfx, 0, sizeof o.binpfx);
            memcpy(o.binpfx, o.prefix, n < sizeof o.binpfx ? n : sizeof o.binpfx - 1);
            break;
        }
        default:
            pkt_usage(stderr, o.progname);
            return 1;
        }
    }
    if (optind < argc) {
        pkt_usage(stderr, o.progname);
        return 1;
    }
    return 0;
}

// ---- Process registry ---------------------------------------------------

char pkt_regname[PKT_REGPATHMAX];
int pkt_regfd = -1;
int32_t pkt_reghdr;
pktreg_rec pkt_regtab[PKT_NREC];
int pkt_regown = -1;

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void encrec(const pktreg_rec& r, uint8_t* p) {
    // Octets are copied as they stand (padding included), then every integer
    // is rewritten big-endian in place.
    memcpy(p, &r, PKT_RECSIZE);
    put16(p + 0, r.inuse);
    put16(p + 2, r.recid);
    put32(p + 72, r.rsv72);
    put32(p + 76, uint32_t(r.ipctype));
    put32(p + 80, uint32_t(r.fd));
    put32(p + 84, r.rsv84);
    put32(p + 92, r.rsv92);
    put16(p + 180, r.rsv180);
    put32(p + 184, uint32_t(r.pid));
    put16(p + 188, r.rsv188);
}

void decrec(const uint8_t* p, pktreg_rec& r) {
    memcpy(&r, p, PKT_RECSIZE);
    r.inuse = get16(p + 0);
    r.recid = get16(p + 2);
    r.rsv72 = get32(p + 72);
    r.ipctype = int32_t(get32(p + 76));
    r.fd = int32_t(get32(p + 80));
    r.rsv84 = get32(p + 84);
    r.rsv92 = get32(p + 92);
    r.rsv180 = get16(p + 180);
    r.pid = int32_t(get32(p + 184));
    r.rsv188 = get16(p + 188);
}

void freerec(pktreg_rec& r) {
    r.inuse = 0;
    r.rsv188 = 0;
    r.pid = 0;
    r.fd = -1;
}

void inittab() {
    for (int i = 0; i < PKT_NREC; i++) {
        pkt_regtab[i] = pktreg_rec{};
        pkt_regtab[i].recid = uint16_t((i + 1) * 256 + i);
        freerec(pkt_regtab[i]);
    }
}

bool iskaltra(const pktreg_rec& r) {
    return strncmp(r.prefix, PKT_DEFNAME, sizeof r.prefix) == 0;
}

void setname(pktreg_rec& r) {
    memset(r.mbxname, 0, sizeof r.mbxname);
    r.mbxname[0] = uint8_t(sizeof PKT_DEFNAME - 1);
    memcpy(r.mbxname + 1, PKT_DEFNAME, sizeof PKT_DEFNAME - 1);
    memset(r.prefix, 0, sizeof r.prefix);
    memcpy(r.prefix, PKT_DEFNAME, sizeof PKT_DEFNAME);
    memset(r.pname, 0, sizeof r.pname);
    memcpy(r.pname, PKT_DEFNAME, sizeof PKT_DEFNAME);
}

// The registry lives in a directory other programs may write to: links are
// not followed, and only a regular file is taken as the registry.
int openreg() {
    int fd = open(pkt_regname, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            fd = -1;
        } else if (st.st_mode & S_IWOTH) {
            fchmod(fd, st.st_mode & 07775);
        }
    }
    if (fd < 0) {
        unlink(pkt_regname);
        fd = open(pkt_regname, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void lockreg(int fd) {
    lseek(fd, 0, SEEK_SET);
    while (lockf(fd, F_LOCK, 0) != 0 && errno == EINTR) {
    }
}

void closereg() {
    if (pkt_regfd < 0) return;
    lseek(pkt_regfd, 0, SEEK_SET);
    lockf(pkt_regfd, F_ULOCK, 0);
    close(pkt_regfd);
    pkt_regfd = -1;
}

// Opens and locks the registry; when the name was removed or replaced while
// we waited for the lock, the file we hold is no longer the registry, so we
// open it again.
int openlocked(bool create) {
    for (int tries = 0; tries < 10; tries++) {
        int fd = create ? openreg() : open(pkt_regname, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        lockreg(fd);
        struct stat a, b;
        if (fstat(fd, &a) == 0 && lstat(pkt_regname, &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino && S_ISREG(a.st_mode))
            return fd;
        close(fd);
    }
    return -1;
}

// Header and 10 records; false when fewer than 10 whole records were read
// (the header, when it could be read, is kept).
bool readreg(int fd) {
    uint8_t img[PKT_REGSIZE];
    ssize_t n;
    do
        n = pread(fd, img, sizeof img, 0);
    while (n < 0 && errno == EINTR);
    pkt_reghdr = n >= PKT_REGHDR ? int32_t(get32(img)) : 0;
    if (n < PKT_REGSIZE) return false;
    for (int i = 0; i < PKT_NREC; i++)
        decrec(img + PKT_REGHDR + i * PKT_RECSIZE, pkt_regtab[i]);
    return true;
}

// Whether pid runs the stack daemon's program: a record or a header word
// only names a process id, which may since have gone to any other program.
// The executable is compared, not the name, which any process can take.
bool isdaemon(int32_t pid) {
    if (pid <= 0) return false;
    char path[40];
    snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    struct stat other {
    }, self{};
    return stat(path, &other) == 0 && stat("/proc/self/exe", &self) == 0 &&
           other.st_dev == self.st_dev && other.st_ino == self.st_ino;
}

// Only a process that is verifiably the expected program, and not this
// one, is killed: the header word was never written by the daemon and may
// name any process.
bool killable(int32_t pid) {
    return pid != int32_t(getpid()) && isdaemon(pid);
}

} // namespace

int pkt_regpath() {
    const char* root = getenv("OSIROOT");
    if (!root) {
        printf("Package not correctly installed, OSIROOT not defined\n");
        return 1;
    }
    int n = snprintf(pkt_regname, sizeof pkt_regname, "%s%s", root, PKT_REGFILE);
    if (n < 0 || size_t(n) >= sizeof pkt_regname) {
        pkt_regname[0] = '\0';
        fprintf(stderr, "OSIROOT too long for %s (max=%d)\n", PKT_REGFILE + 1,
                int(sizeof pkt_regname) - int(sizeof PKT_REGFILE));
        return 1;
    }
    return 0;
}

void pkt_regwrite() {
    if (pkt_regfd < 0) return;
    lseek(pkt_regfd, 0, SEEK_SET);
    bool used = false;
    for (const auto& r : pkt_regtab)
        used |= r.inuse != 0;
    if (!used) {
        if (pkt_reghdr > 0) {
            if (killable(pkt_reghdr)) kill(pkt_reghdr, SIGKILL);
            pkt_reghdr = 0;
        }
        unlink(pkt_regname);
        close(pkt_regfd);
        pkt_regfd = -1;
        return;
    }
    uint8_t img[PKT_REGSIZE];
    put32(img, uint32_t(pkt_reghdr));
    for (int i = 0; i < PKT_NREC; i++)
        encrec(pkt_regtab[i], img + PKT_REGHDR + i * PKT_RECSIZE);
    ssize_t n;
    do
        n = pwrite(pkt_regfd, img, PKT_REGHDR, 0);
    while (n < 0 && errno == EINTR);
    if (n != PKT_REGHDR) return;
    do
        n = pwrite(pkt_regfd, img + PKT_REGHDR, PKT_REGSIZE - PKT_REGHDR, PKT_REGHDR);
    while (n < 0 && errno == EINTR);
    if (n != PKT_REGSIZE - PKT_REGHDR) fprintf(stderr, "Can't write ulmar_op.data file\n");
}

int pkt_regstart(int32_t mypid, pkt_mbxreader_fn reader) {
    pkt_regown = -1;
    pkt_regfd = openlocked(true);
    if (pkt_regfd < 0) {
        perror("can't create ulmar_op.data file");
        return 1;
    }
    if (!readreg(pkt_regfd)) inittab();

    for (auto& r : pkt_regtab) {
        if (!r.inuse || r.pid == 0) continue;
        // A negative word names no process (kill would probe a group).
        bool gone = r.pid < 0 || (kill(r.pid, 0) != 0 && errno == ESRCH);
        // A daemon's record whose process id now belongs to another program
        // is as stale as one whose process is gone.
        if (gone || (iskaltra(r) && !isdaemon(r.pid))) {
            freerec(r);
        } else if (iskaltra(r)) {
            printf("process xstackd is already running\n");
            closereg();
            return 0;
        }
    }

    int k = 0;
    while (k < PKT_NREC && pkt_regtab[k].inuse)
        k++;
    if (k == PKT_NREC) {
        fprintf(stderr, "Too many PKT processes already running\n");
        closereg();
        return 0;
    }
    pktreg_rec& r = pkt_regtab[k];
    setname(r);

    int32_t other = reader ? reader(r.mbxname) : 0;
    r.inuse = 1;
    if (other > 0) {
        r.pid = other;
        printf("process %s is already running\n", r.prefix);
        pkt_regwrite();
        closereg();
        return 0;
    }
    r.pid = mypid;
    pkt_regown = k;
    pkt_regwrite();
    closereg();
    return -1;
}

void pkt_regstop() {
    pkt_regfd = openlocked(false);
    if (pkt_regfd < 0) return;
    if (!readreg(pkt_regfd)) {
        closereg();
        return;
    }
    bool found = false;
    for (const auto& r : pkt_regtab)
        found |= r.inuse && r.pid != 0 && iskaltra(r);
    if (found && pkt_regown >= 0) pkt_regtab[pkt_regown].inuse = 0;
    pkt_regwrite();
    closereg();
}
