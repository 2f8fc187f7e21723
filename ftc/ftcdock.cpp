// Recovery dockets in the docket directory.
#include "ftc/ftcdock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char DOCKDIR[1024];
char DOCKIDDIR[1024];
int dockfd = -1;
char glob_list[DOCKLISTN][DOCKLISTW];

namespace {

constexpr char ENDMARK[] = "0x00";

bool dockpath(const char* dir, const char* name, char* out, size_t room) {
    int n = snprintf(out, room, "%s/%s", dir, name);
    return n > 0 && size_t(n) < room;
}

// Outside the fixed fields the record is copied as it stands; every
// integer field is turned around in place.
template <class T> T swapped(T v) {
    if constexpr (sizeof(T) == 2)
        return T(__builtin_bswap16(uint16_t(v)));
    else if constexpr (sizeof(T) == 4)
        return T(__builtin_bswap32(uint32_t(v)));
    else
        return T(__builtin_bswap64(uint64_t(v)));
}

void turn(dockrec& r) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    r.bmark = swapped(r.bmark);
    r.inum = swapped(r.inum);
    r.onum = swapped(r.onum);
    r.doctype = swapped(r.doctype);
    r.w1240 = swapped(r.w1240);
    for (int k = 0; k < DOCKRING; ++k) {
        r.ckno[k] = swapped(r.ckno[k]);
        r.ckpos[k] = swapped(r.ckpos[k]);
    }
    r.ackix = swapped(r.ackix);
    r.lastix = swapped(r.lastix);
    r.unack = swapped(r.unack);
    r.phases = swapped(r.phases);
    r.fadunum = swapped(r.fadunum);
    r.emark = swapped(r.emark);
}

// A docket is used only when it is a regular file of this user that nobody
// else may read or write: a file planted by another user is no docket.
int opendocket(const char* name, int flags) {
    char path[2048];
    if (!dockpath(DOCKDIR, name, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 07777) != 0600) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The whole record at offset 0; ring indexes outside the ring make it as
// corrupt as unequal markers.
int readrec(int fd, dockrec* r) {
    uint8_t raw[DOCKRECLG];
    if (pread(fd, raw, sizeof raw, 0) != ssize_t(sizeof raw)) return -1;
    dockrec t;
    dockget(raw, &t);
    if (t.bmark != t.emark || t.ackix < 0 || t.ackix >= DOCKRING || t.lastix < 0 ||
        t.lastix >= DOCKRING)
        return -1;
    *r = t;
    return 0;
}

int writerec(int fd, const dockrec& r) {
    uint8_t raw[DOCKRECLG];
    dockput(r, raw);
    // One write: a process that dies during it leaves the old record or
    // the new, or a torn one whose markers differ.
    return pwrite(fd, raw, sizeof raw, 0) == ssize_t(sizeof raw) ? 0 : -1;
}

int nextix(int k) {
    return k == DOCKRING - 1 ? 0 : k + 1;
}

// The live slot of the sender's ring holding the number: a later slot than
// the acknowledged one up to the last, else the acknowledged slot itself;
// -1 when none. Slots past the last hold stale numbers of earlier laps.
int findsent(const dockrec* r, int64_t no) {
    for (int k = r->ackix; k != r->lastix;) {
        k = nextix(k);
        if (r->ckno[k] == no) return k;
    }
    return r->ckno[r->ackix] == no ? r->ackix : -1;
}

bool docketname(const char* n) {
    size_t len = strlen(n);
    if (len < 8 || len >= DOCKLISTW || (n[0] != 'i' && n[0] != 'r') || n[1] != '.') return false;
    if (strcmp(n + len - 5, ".dock") != 0) return false;
    for (size_t k = 2; k < len - 5; ++k)
        if (n[k] < '0' || n[k] > '9') return false;
    return true;
}

bool exists(const char* role, int n) {
    char name[32], path[2048];
    snprintf(name, sizeof name, "%s.%d.dock", role, n);
    struct stat st {};
    return dockpath(DOCKDIR, name, path, sizeof path) && lstat(path, &st) == 0;
}

} // namespace

void dockput(const dockrec& r, uint8_t out[DOCKRECLG]) {
    dockrec t = r;
    turn(t);
    std::memcpy(out, &t, DOCKRECLG);
}

void dockget(const uint8_t in[DOCKRECLG], dockrec* r) {
    std::memcpy(r, in, DOCKRECLG);
    turn(*r);
}

// ---------------------------------------------------------------------------
// Transfer numbers

int get_id() {
    char path[2048];
    if (!dockpath(DOCKIDDIR, "docket_id", path, sizeof path)) return -1;
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // A fresh installation has no counter yet: the first taker makes it.
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    int rc = -1;
    if (lockf(fd, F_LOCK, 0) == 0) {
        uint8_t b[4] = {};
        ssize_t n = pread(fd, b, 4, 0);
        if (n == 4 || n == 0) {
            int v = int(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
            // A number whose docket is still there is skipped: that
            // transfer may yet be recovered.
            for (int tries = 0; tries <= DOCKIDMAX; ++tries) {
                v = v >= 0 && v < DOCKIDMAX ? v + 1 : 0;
                if (!exists("i", v) && !exists("r", v)) {
                    rc = v;
                    break;
                }
            }
            if (rc >= 0) {
                uint8_t o[4] = {uint8_t(rc >> 24), uint8_t(rc >> 16), uint8_t(rc >> 8),
                                uint8_t(rc)};
                if (pwrite(fd, o, 4, 0) != 4) rc = -1;
            }
        }
        lseek(fd, 0, SEEK_SET);
        lockf(fd, F_ULOCK, 0);
    }
    close(fd);
    return rc;
}

// ---------------------------------------------------------------------------
// Files

int build_dock(dockparm* p, char* name) {
    if (p->role == 'i') {
        p->inum = p->onum;
        snprintf(name, DOCKLISTW, "i.%u.dock", p->onum);
    } else if (p->role == 'r') {
        snprintf(name, DOCKLISTW, "r.%u.dock", p->onum);
    } else {
        return -1;
    }
    return 0;
}

void dock_check_init(dockrec* r) {
    r->ackix = r->lastix = r->unack = 0;
    for (int k = 0; k < DOCKRING; ++k)
        r->ckno[k] = r->ckpos[k] = 0;
}

int new_docket(dockparm* p, dockrec* r, char* name) {
    if (build_dock(p, name) != 0) return -1;
    r->bmark = r->emark = 0;
    r->role = p->role;
    r->inum = p->inum;
    r->onum = p->onum;
    std::memcpy(r->name1, p->name1, sizeof r->name1);
    std::memcpy(r->name2, p->name2, sizeof r->name2);
    std::memcpy(r->path, p->path, sizeof r->path);
    r->name1[sizeof r->name1 - 1] = r->name2[sizeof r->name2 - 1] = 0;
    r->path[sizeof r->path - 1] = 0;
    dock_check_init(r);
    r->phases = 0;
    return dock_create(name, r);
}

// The docket appears under its name only with its first record whole: the
// record is written into a file with no name (or, where the file system
// has no such files, a hidden name that is no docket's) and the file then
// linked to the docket's name. A process killed at any point leaves no
// docket or a readable one, never an empty or cut file that a recovery
// could only throw away. The link, unlike a rename, never replaces another
// docket: its transfer may still be recovered.
int dock_create(const char* name, dockrec* r) {
    char path[2048];
    if (!dockpath(DOCKDIR, name, path, sizeof path)) return -1;
    struct stat st {};
    if (lstat(path, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    char temp[2048] = {};
    int fd = open(DOCKDIR, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        char hidden[64];
        snprintf(hidden, sizeof hidden, ".%s.%ld", name, long(getpid()));
        if (!dockpath(DOCKDIR, hidden, temp, sizeof temp)) return -1;
        // One left by a killed process of the same number is no one's.
        unlink(temp);
        fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
    }
    if (fd < 0) return -1;
    bool made = fchmod(fd, 0600) == 0 && writerec(fd, *r) == 0;
    if (made && temp[0]) {
        made = link(temp, path) == 0;
    } else if (made) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        made = linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ||
               (errno == ENOENT && linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0);
    }
    int err = errno;
    if (temp[0]) unlink(temp);
    if (!made) {
        close(fd);
        errno = err;
        return -1;
    }
    if (dockfd >= 0) close(dockfd);
    dockfd = fd;
    return 0;
}

int dock_open(const char* name) {
    if (dockfd >= 0) return 0;
    int fd = opendocket(name, O_RDWR);
    if (fd < 0) return -1;
    dockfd = fd;
    return 0;
}

int dock_close() {
    if (dockfd < 0) return -1;
    close(dockfd);
    dockfd = -1;
    return 0;
}

int dock_read(const char*, dockrec* r) {
    return dockfd < 0 ? -1 : readrec(dockfd, r);
}

int dock_write(int fd, dockrec* r) {
    if (fd < 0 || r->bmark != r->emark) return -1;
    r->bmark = r->emark = uint16_t(r->bmark ? 0 : 1);
    if (writerec(fd, *r) != 0) {
        r->bmark = r->emark = uint16_t(r->bmark ? 0 : 1);
        return -1;
    }
    return 0;
}

int dock_get(const char* name, dockrec* r) {
    int fd = opendocket(name, O_RDONLY);
    if (fd < 0) return -1;
    int rc = readrec(fd, r);
    close(fd);
    return rc;
}

int dock_del(const char* name) {
    dock_close();
    char path[2048];
    if (!dockpath(DOCKDIR, name, path, sizeof path)) return -1;
    return unlink(path) == 0 ? 0 : -1;
}

int dock_trfdel(const dockparm* p) {
    dockparm q = *p;
    char name[DOCKLISTW];
    if (build_dock(&q, name) != 0) return -1;
    return dock_del(name);
}

void dock_init(dockparm* p, dockrec* r) {
    std::memset(p, 0, sizeof *p);
    r->doctype = 0;
    r->perm[0] = r->perm[1] = 0;
    r->w1240 = 0;
    std::memset(r->dtparm, 0, sizeof r->dtparm);
}

// ---------------------------------------------------------------------------
// Listing, searching, display

int dock_list() {
    for (auto& e : glob_list)
        snprintf(e, DOCKLISTW, "%s", ENDMARK);
    DIR* d = opendir(DOCKDIR);
    if (!d) return DOCKNONE;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (n >= DOCKLISTN - 1) break;
        if (!docketname(e->d_name)) continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::memcpy(glob_list[n++], e->d_name, strlen(e->d_name) + 1);
    }
    closedir(d);
    return n ? 0 : DOCKNONE;
}

int dock_search(const dockparm* p, char* found, dockrec* r) {
    if (dock_list() != 0) return 0;
    for (auto& e : glob_list) {
        if (strcmp(e, ENDMARK) == 0) break;
        dockrec t;
        if (dock_get(e, &t) != 0) continue;
        if ((p->role == '#' || p->role == t.role) && (p->inum == 0 || p->inum == t.inum) &&
            (p->onum == 0 || p->onum == t.onum)) {
            std::memcpy(found, e, DOCKLISTW);
            *r = t;
            return 1;
        }
    }
    return 0;
}

int dock_rec_read(const char* name, dockrec* r, int64_t* ackno, int64_t* lastno) {
    if (dock_open(name) != 0 || dock_read(name, r) != 0) return -1;
    *ackno = r->ckno[r->ackix];
    *lastno = r->ckno[r->lastix];
    return 0;
}

int dock_trfshow(const dockparm* p, dockshow* d) {
    dockparm q = *p;
    char name[DOCKLISTW];
    if (build_dock(&q, name) != 0) return -1;
    int fd = opendocket(name, O_RDONLY);
    if (fd < 0) return errno == EACCES ? -13 : -1;
    dockrec r;
    int rc = readrec(fd, &r);
    close(fd);
    // There, but no whole record in it.
    if (rc != 0) return -2;
    *d = dockshow{};
    d->role = r.role;
    d->onum = r.onum;
    std::memcpy(d->name1, r.name1, sizeof d->name1);
    d->name1[sizeof d->name1 - 1] = 0;
    std::memcpy(d->path, r.path, sizeof d->path);
    d->path[sizeof d->path - 1] = 0;
    std::memcpy(d->host, r.host, sizeof r.host);
    d->lastno = r.ckno[r.lastix];
    d->ackno = r.ckno[r.ackix];
    d->state = r.state;
    d->doctype = r.doctype;
    return 0;
}

// ---------------------------------------------------------------------------
// The sender's ring

int dock_s_pt_snd(int fd, dockrec* r, int64_t pos, int64_t* newno) {
    int next = nextix(r->lastix);
    if (next == r->ackix) return -2;
    int64_t no = r->ckno[r->lastix] + 1;
    r->lastix = next;
    r->unack++;
    r->ckno[next] = no;
    r->ckpos[next] = pos;
    *newno = no;
    return dock_write(fd, r);
}

int dock_s_apt_snd(int fd, dockrec* r, int64_t ackno) {
    int k = findsent(r, ackno);
    if (k < 0) return -2;
    if (k == r->ackix) return 3;
    r->ackix = k;
    r->unack = r->lastix - r->ackix;
    if (r->unack < 0) r->unack += DOCKRING;
    return dock_write(fd, r);
}

int dock_g_pt_snd(int fd, dockrec* r, int64_t* no) {
    r->ackix = r->lastix;
    r->unack = 0;
    *no = r->ckno[r->ackix];
    return dock_write(fd, r);
}

int dock_g_apt(const char* name, dockrec* r, int64_t* no) {
    if (dock_get(name, r) != 0) return -1;
    *no = r->ckno[r->ackix];
    return 0;
}

int dock_rec_a_snd(int fd, dockrec* r, int64_t agreed, int64_t* pos) {
    int k = findsent(r, agreed);
    if (k < 0) return -2;
    r->ackix = r->lastix = k;
    r->unack = 0;
    *pos = r->ckpos[k];
    return dock_write(fd, r);
}

// ---------------------------------------------------------------------------
// The receiver's ring: slot 0 the acknowledged checkpoint, slot 1 the last

int dock_s_pt_rcv(int fd, dockrec* r, int64_t pos, int window, int64_t no) {
    r->ckno[1] = no;
    r->ckpos[1] = pos;
    r->ackix = 0;
    r->lastix = 1;
    r->unack++;
    if (dock_write(fd, r) != 0) return -1;
    return r->unack > window / 2 ? 2 : 0;
}

int dock_s_apt_rcv(int fd, dockrec* r, int64_t* no) {
    r->ackix = 0;
    r->lastix = 1;
    if (r->ckno[1] == r->ckno[0]) return 3;
    r->ckno[0] = r->ckno[1];
    r->ckpos[0] = r->ckpos[1];
    r->unack = 0;
    *no = r->ckno[0];
    return dock_write(fd, r);
}

int dock_rec_a_rcv(int fd, dockrec* r, int64_t* no, int64_t* pos) {
    r->ackix = 0;
    r->lastix = 1;
    if (r->ckno[1] == r->ckno[0]) {
        *no = r->ckno[0];
        *pos = r->ckpos[0];
        return 3;
    }
    r->ckno[0] = r->ckno[1];
    r->ckpos[0] = r->ckpos[1];
    r->unack = 0;
    *no = r->ckno[0];
    *pos = r->ckpos[0];
    return dock_write(fd, r);
}
