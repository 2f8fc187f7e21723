#include "usr/usrpipe.h"

#include "gen/osibuf.h"
#include "plat/platclock.h"
#include "shm/shmpool.h"
#include "usr/usrsel.h"
#include "usr/usrsub.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

prpool ubfpool = {nullptr, sizeof(usrbuf), 10};
prpool lbfpool = {nullptr, LBFSIZE, 10};
int Shm_assoc;
int _usrpipe_fd = -1;
int _osipipe_fd = -1;
msghd wmsghd;
msghd rmsghd;
uint8_t tmpbuf1[LBFSIZE];
uint8_t tmpbuf2[LBFSIZE];

namespace {

constexpr int MAXIOV = 16;
constexpr int BATCH = 10;

// ---------------------------------------------------------------------------
// Names and paths

std::string mbxpath(const uint8_t* name) {
    std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
    if (!n.empty() && n[0] == '/') return n;
    const char* root = getenv("OSIROOT");
    if (!root) return n;
    return std::string(root) + "/mbx/" + n;
}

// The installation's group: the group of the mailbox directory.
gid_t mbxgroup() {
    const char* root = getenv("OSIROOT");
    struct stat st {};
    if (!root || stat((std::string(root) + "/mbx").c_str(), &st) != 0) return gid_t(-1);
    return st.st_gid;
}

// Whether a FIFO may be taken for the stack daemon's: the daemon's mailbox
// (the default name in the mailbox directory) must belong to the daemon's
// user, the owner of the mailbox directory, or a member could put a FIFO of
// its own in its place and read what is meant for the daemon.
bool trusted(const std::string& path, const struct stat& fifo) {
    const char* root = getenv("OSIROOT");
    if (!root) return true;
    std::string dir = std::string(root) + "/mbx";
    if (path != dir + "/" + DAEMONMBX) return true;
    struct stat d {};
    return stat(dir.c_str(), &d) == 0 && fifo.st_uid == d.st_uid;
}

// The process's own mailboxes. A peer name that leads to one of them must
// not make this process test its lock or close a descriptor of it: on this
// system closing any descriptor of a file drops the process's lock on it,
// and every writer would then take the owner for dead.
std::vector<int> ownfds;

bool ownbox(const struct stat& st) {
    for (int fd : ownfds) {
        struct stat own {};
        if (fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return true;
    }
    return false;
}

// A descriptor of an own mailbox opened by a race is kept, never closed.
void park(int fd) {
    static std::vector<int> parked;
    parked.push_back(fd);
}

int retry_close(int fd) {
    int rc;
    while ((rc = close(fd)) < 0 && errno == EINTR) {
    }
    return rc;
}

void warn_released(usrbuf* chain, const char* what) {
    for (int hops = 0; chain && hops < 100000; chain = chain->next, hops++) {
        if (chain->state == UBDEAD) {
            printf("%s\n", what);
            Xosidump(0, what);
        }
    }
}

usrbuf* newrec(int32_t kind) {
    auto* r = static_cast<usrbuf*>(ngetprp(&ubfpool, 1));
    if (!r) return nullptr;
    *r = usrbuf{0, 0, 0, 0, kind, nullptr, nullptr, UBLIVE, -1};
    return r;
}

std::string suffix6() {
    static const char set[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, 0) != sizeof v) v = plat::mono_ns() ^ uint64_t(getpid());
    std::string s;
    for (int i = 0; i < 6; i++, v /= 62)
        s += set[v % 62];
    return s;
}

int maxhops() {
    return shmloc.limitw / (SHMBHW + 2) + 2;
}

// Room of a destination record: a local block always has its 128 octets.
int32_t room(const usrbuf* r) {
    return r->kind == UBLOCAL && r->data ? LBFSIZE : r->length;
}

// One block of a received pooled part, taken over for this process, with
// its part header as it was when it was checked: the writer can still
// change the segment, so the fields are never read there again.
struct heldblk {
    int32_t index;
    smbhdr ph;
    char* base; // the part header in the segment
};

void relnums(std::vector<heldblk>& v, size_t from) {
    int nums[BATCH + 1];
    int n = 0;
    for (size_t k = from; k < v.size(); k++) {
        nums[++n] = v[k].index + 1;
        if (n == BATCH || k + 1 == v.size()) {
            nums[0] = n;
            if (relmemv(1, nums) != 0) set_mbxerrno(MBXESHM, MBXRRELIX);
            n = 0;
        }
    }
    v.resize(from);
}

// Takes over every block of the pooled part from index first, each checked
// against its block. A block that is not this process's to take, or whose
// part header does not fit its block, fails the whole part: every block
// taken so far (the bad one too) goes back, with an error.
int takechain(int32_t first, std::vector<heldblk>& v) {
    v.clear();
    for (int32_t i = first; i != -1;) {
        char* p =
            i >= 0 && i != INT32_MAX && int(v.size()) <= maxhops() ? u_part(1, i + 1) : nullptr;
        if (!p) {
            relnums(v, 0);
            set_mbxerrno(MBXESHM, MBXRBADIX);
            return 1;
        }
        heldblk h{i, {}, p};
        memcpy(&h.ph, p, sizeof h.ph);
        v.push_back(h);
        int64_t room = shm_room(i);
        if (h.ph.len < 0 || h.ph.off < 0 ||
            int64_t(sizeof(smbhdr)) + int64_t(h.ph.off) + int64_t(h.ph.len) > room) {
            relnums(v, 0);
            set_mbxerrno(MBXESHM, MBXRBADIX);
            return 1;
        }
        i = h.ph.next;
    }
    return 0;
}

std::vector<heldblk> held;

// The pooled part of a message that is not delivered: what is this
// process's to take goes back to the pool.
void dropchain(int32_t first) {
    if (takechain(first, held) == 0) relnums(held, 0);
}

void relbatch(char** batch, int* n) {
    if (*n) relmemv2(1, *n, batch);
    *n = 0;
}

// ---------------------------------------------------------------------------
// Read-ahead of the own mailboxes, by descriptor. One read takes whole
// messages, since every writer puts a message into the FIFO with one write
// of at most PIPE_BUF octets, and maybe the head of the next message, which
// waits here for the next read. The handle is a fixed layout, so the state
// lives beside it.

struct rahead {
    uint32_t beg;                              // first octet not yet taken
    uint32_t end;                              // end of what was read
    uint8_t buf[2 * PIPE_BUF + sizeof(msghd)]; // a whole message and the start of the next
};
std::vector<rahead*> ratab;

rahead* raget(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    if (size_t(fd) >= ratab.size()) {
        try {
            ratab.resize(size_t(fd) + 1, nullptr);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    if (!ratab[size_t(fd)]) {
        auto* ra = static_cast<rahead*>(malloc(sizeof(rahead)));
        if (!ra) return nullptr;
        ra->beg = ra->end = 0;
        ratab[size_t(fd)] = ra;
    }
    return ratab[size_t(fd)];
}

void radrop(int fd) {
    if (fd < 0 || size_t(fd) >= ratab.size()) return;
    free(ratab[size_t(fd)]);
    ratab[size_t(fd)] = nullptr;
}

// Reads more of the stream behind what is held. Without wait only what is
// in the FIFO already is taken: -1 with EAGAIN when there is nothing.
ssize_t rafill(int fd, rahead* ra, bool wait) {
    if (ra->beg) {
        memmove(ra->buf, ra->buf + ra->beg, ra->end - ra->beg);
        ra->end -= ra->beg;
        ra->beg = 0;
    }
    if (!wait) {
        pollfd pf{fd, POLLIN, 0};
        int rc;
        while ((rc = poll(&pf, 1, 0)) < 0 && errno == EINTR) {
        }
        if (rc < 0) return -1;
        if (rc == 0 || !(pf.revents & POLLIN) || ra->end == sizeof ra->buf) {
            errno = EAGAIN;
            return -1;
        }
    }
    ssize_t n;
    while ((n = read(fd, ra->buf + ra->end, sizeof ra->buf - ra->end)) < 0 && errno == EINTR) {
    }
    if (n > 0) ra->end += uint32_t(n);
    return n;
}

} // namespace

int stmbpnd(int fd) {
    if (fd < 0 || size_t(fd) >= ratab.size() || !ratab[size_t(fd)]) return 0;
    return int(ratab[size_t(fd)]->end - ratab[size_t(fd)]->beg);
}

int shmstrip(int32_t first) {
    int nums[BATCH + 1];
    int n = 0;
    int ok = 1;
    int32_t i = first;
    for (int hops = 0; i != -1; hops++) {
        if (hops > maxhops() || shm_room(i) < int(sizeof(smbhdr))) {
            set_mbxerrno(MBXESHM, MBXRBADIX);
            ok = 0;
            break;
        }
        int32_t next = reinterpret_cast<smbhdr*>(shm_data(i + 1))->next;
        nums[++n] = i + 1;
        if (n == BATCH) {
            nums[0] = n;
            if (relmemv(1, nums) != 0) set_mbxerrno(MBXESHM, MBXRRELIX), ok = 0;
            n = 0;
        }
        i = next;
    }
    if (n) {
        nums[0] = n;
        if (relmemv(1, nums) != 0) set_mbxerrno(MBXESHM, MBXRRELIX), ok = 0;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Start and end

static void rel_kind6(void* mem, void*, void*) {
    if (relmemu2(1, static_cast<char*>(mem)) != 0) set_mbxerrno(MBXESHM, MBXRRELAD);
}

int p_mbx_init(int n) {
    if (Msubinit() != 0) {
        set_mbxerrno(MBXEUBF, 0);
        return 1;
    }
    int st = 0;
    if (user_shm(1, SHMFMT1, &st) < 0) {
        set_mbxerrno(MBXEATT, errno);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    Shm_assoc = 1;
    if (n > 0 && usrseltab(n) != 0) return 1;
    if (memrtv(MEMKSHM, rel_kind6, nullptr) != 0) {
        set_mbxerrno(MBXEKIND6, 0);
        return 1;
    }
    return 0;
}

int p_mbx_end() {
    Shm_assoc = 0;
    usrselfree();
    return 0;
}

void name_mbx(uint8_t* dst, const uint8_t* name) {
    memcpy(dst, name, size_t(name[0]) + 1);
}

// ---------------------------------------------------------------------------
// Own mailbox

int stmbor(uint8_t* name, mbxhdl* h) {
    h->fd = -1;
    if (name[0] == 0) {
        name[0] = 6;
        memcpy(name + 1, "apimbx", 6);
    }
    std::string path = mbxpath(name);
    const std::string given = path;
    const uint8_t givenlg = name[0];
    while (mkfifo(path.c_str(), 0) < 0) {
        if (errno != EEXIST || givenlg > 255 - 6) {
            set_mbxerrno(MBXEMKNOD, errno);
            return 1;
        }
        // Six more characters in the manner of mktemp, on the name as given;
        // mkfifo itself guards against a name taken meanwhile.
        std::string six = suffix6();
        memcpy(name + 1 + givenlg, six.data(), 6);
        name[0] = uint8_t(givenlg + 6);
        path = given + six;
    }
    // The owner reads, the installation's group writes; nobody else.
    gid_t g = mbxgroup();
    if (chmod(path.c_str(), 0620) < 0 ||
        (g != gid_t(-1) && chown(path.c_str(), uid_t(-1), g) < 0)) {
        int e = errno;
        unlink(path.c_str());
        set_mbxerrno(MBXECHMOD, e);
        return 1;
    }
    int fd;
    while ((fd = open(path.c_str(), O_RDWR | O_NOFOLLOW)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        set_mbxerrno(MBXEOPEN, errno);
        return 1;
    }
    if (lockf(fd, F_TLOCK, 0) < 0) {
        int e = errno;
        retry_close(fd);
        unlink(path.c_str());
        set_mbxerrno(MBXELOCK, e);
        return 1;
    }
    radrop(fd); // nothing of an earlier holder of the descriptor
    *h = mbxhdl{0, fd, 0, 0, 0, 0};
    _usrpipe_fd = fd;
    ownfds.push_back(fd);
    return 0;
}

// ---------------------------------------------------------------------------
// Peer's mailbox

int stmbow(const uint8_t* name, mbxhdl* h) {
    h->fd = -1;
    std::string path = mbxpath(name);
    // Only a FIFO is a mailbox: a link or another file is never opened.
    struct stat ls {};
    if (lstat(path.c_str(), &ls) < 0) {
        set_mbxerrno(MBXEOPEN, errno);
        return 1;
    }
    if (!S_ISFIFO(ls.st_mode) || ownbox(ls)) {
        set_mbxerrno(MBXEOPEN, S_ISLNK(ls.st_mode) ? ELOOP : EINVAL);
        return 1;
    }
    int fd;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        set_mbxerrno(MBXEOPEN, errno);
        return 1;
    }
    struct stat fs {};
    bool own = fstat(fd, &fs) < 0 || ownbox(fs);
    if (own || !S_ISFIFO(fs.st_mode) || fs.st_ino != ls.st_ino || fs.st_dev != ls.st_dev) {
        if (own)
            park(fd);
        else
            retry_close(fd);
        set_mbxerrno(MBXEOPEN, EINVAL);
        return 1;
    }
    // Checked on the descriptor every later write goes through.
    if (!trusted(path, fs)) {
        retry_close(fd);
        set_mbxerrno(MBXEOPEN, EPERM);
        return 1;
    }
    if (lockf(fd, F_TLOCK, 0) == 0) {
        // Nobody holds the lock: the owner is gone.
        retry_close(fd);
        set_mbxerrno(MBXELOCK, 0);
        return 1;
    }
    *h = mbxhdl{0, fd, 0, 0, 0, int32_t(getlockpid(fd))};
    _osipipe_fd = fd;
    return 0;
}

// The peer is gone when nobody holds its mailbox's lock, and also when
// another process than the one found at the open holds it: the peer died
// and a new one took the name over (a restarted stack daemon), which knows
// nothing of what was sent to the old one.
int stmbck(mbxhdl* h) {
    if (h->gone) return 1;
    if (h->fd < 0) return 0;
    pid_t holder = getlockpid(h->fd);
    if (holder == 0 || (h->pid > 0 && holder != h->pid)) h->gone = 1;
    return 0;
}

int stmbcl(mbxhdl* h) {
    radrop(h->fd);
    if (h->fd != -1) retry_close(h->fd);
    h->fd = -1;
    _osipipe_fd = -1;
    return 0;
}

int stmbdl(const uint8_t* name, mbxhdl* h) {
    radrop(h->fd);
    std::erase(ownfds, h->fd);
    if (h->fd != -1) retry_close(h->fd);
    h->fd = -1;
    if (name[0] == 0) {
        set_mbxerrno(MBXENAME, MBXRNAME);
        return 1;
    }
    std::string path = mbxpath(name);
    int rc;
    while ((rc = unlink(path.c_str())) < 0 && errno == EINTR) {
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

struct wpart {
    int32_t first = -1; // first block index
    int nnew = 0;       // blocks taken for this message
    int32_t newblk[64]; // their indexes (a longer chain is released by walking it)
    bool walk = false;  // more blocks than newblk holds
    usrbuf* handed[64]; // kind-2 records whose block went into the part
    int32_t handix[64];
    int nhanded = 0;
    std::vector<int> given; // blocks of a forwarded chain, handed to the reader
    int32_t pfx[2];
};

// Hands blocks this process holds to the reader; back to this process
// (dest 0) when the message is not written after all.
int give(const int* nums, int n, pid_t dest) {
    std::vector<int> l(size_t(n) + 1);
    l[0] = n;
    memcpy(l.data() + 1, nums, sizeof(int) * size_t(n));
    return u_give(1, l.data(), dest);
}

// A chain a caller passes on as it received it: every block is handed to
// the new reader, which takes it over as its own.
int give_chain(wpart& w, int32_t first, pid_t dest) {
    w.given.clear();
    for (int32_t i = first; i != -1;) {
        if (int(w.given.size()) > maxhops() || shm_room(i) < int(sizeof(smbhdr))) {
            w.given.clear();
            set_mbxerrno(MBXESHM, MBXRBADIX);
            return 1;
        }
        w.given.push_back(i + 1);
        i = reinterpret_cast<const smbhdr*>(shm_data(i + 1))->next;
    }
    if (give(w.given.data(), int(w.given.size()), dest) != 0) {
        w.given.clear();
        set_mbxerrno(MBXESHM, MBXRBADIX);
        return 1;
    }
    w.first = first;
    return 0;
}

int32_t partlen(const usrbuf* r) {
    if (!r->data) return 0;
    if (r->kind == UBCHAIN) {
        int32_t i = r->index;
        if (shm_room(i) < int(sizeof(smbhdr))) return 0;
        return reinterpret_cast<const smbhdr*>(r->data)->len;
    }
    if (r->kind == UBKBUF) return static_cast<const bcb*>(r->data)->bufulg;
    return r->length;
}

void undo_part(wpart& w) {
    // Blocks handed over by the caller's records go back to those records.
    for (int k = 0; k < w.nhanded; k++) {
        int num = w.handix[k] + 1;
        give(&num, 1, 0);
        w.handed[k]->data = shm_data(num);
        w.handed[k]->index = w.handix[k];
    }
    if (!w.given.empty()) give(w.given.data(), int(w.given.size()), 0);
    w.given.clear();
    if (w.walk) {
        // Every block of the chain was taken here, apart from handed ones.
        int32_t i = w.first;
        for (int hops = 0; i != -1 && hops <= maxhops(); hops++) {
            int32_t next = reinterpret_cast<smbhdr*>(shm_data(i + 1))->next;
            bool mine = true;
            for (int k = 0; k < w.nhanded; k++)
                mine = mine && w.handix[k] != i;
            if (mine) relmemu(1, i + 1);
            i = next;
        }
    } else {
        int nums[BATCH + 1];
        int n = 0;
        for (int k = 0; k < w.nnew; k++) {
            nums[++n] = w.newblk[k] + 1;
            if (n == BATCH) {
                nums[0] = n;
                relmemv(1, nums);
                n = 0;
            }
        }
        nums[0] = n;
        if (n) relmemv(1, nums);
    }
    w.nnew = w.nhanded = 0;
    w.walk = false;
    w.first = -1;
}

void note_new(wpart& w, int32_t i) {
    if (w.nnew < 64)
        w.newblk[w.nnew++] = i;
    else
        w.walk = true;
}

void copy_buffer(const bcb* b, char* to) {
    int hops = 0;
    for (const fcb* f = b->buffirst; f && hops < 1000000; f = f->bufdnxt, hops++) {
        memcpy(to, f->bufddptr + f->bufdoff, size_t(f->bufdulg));
        to += f->bufdulg;
    }
}

// One block per buffer of a kernel buffer chain, taken in batches.
int place_kbuf(wpart& w, bcb* b, int dest) {
    int32_t prevlast = -1;
    while (b) {
        int sizes[BATCH + 1];
        int nums[BATCH + 1];
        char* addrs[BATCH + 1];
        bcb* bufs[BATCH];
        int n = 0;
        for (bcb* c = b; c && n < BATCH; c = c->bufnxt) {
            bufs[n] = c;
            sizes[++n] = c->bufulg + int(sizeof(smbhdr));
        }
        sizes[0] = n;
        if (getmemv(1, sizes, nums, addrs, dest) != 0) {
            set_mbxerrno(MBXESHM, MBXRNOBLK);
            return 1;
        }
        for (int k = 1; k <= n; k++) {
            int32_t ix = nums[k] - 1;
            note_new(w, ix);
            if (prevlast == -1)
                w.first = ix;
            else
                reinterpret_cast<smbhdr*>(shm_data(prevlast + 1))->next = ix;
            bcb* c = bufs[k - 1];
            auto* ph = reinterpret_cast<smbhdr*>(addrs[k]);
            *ph = smbhdr{c->bufulg, 0, c->bufpri1, c->bufpri2, -1};
            copy_buffer(c, addrs[k] + sizeof(smbhdr));
            prevlast = ix;
        }
        b = bufs[n - 1]->bufnxt;
    }
    return 0;
}

// One block per record.
int place_recs(wpart& w, usrbuf* r, int dest) {
    int32_t prevlast = -1;
    for (int hops = 0; r && hops < 100000; r = r->next, hops++) {
        int32_t ix;
        smbhdr* ph;
        if (r->kind == UBSHM && r->data) {
            ix = r->index;
            if (shm_room(ix) < int(sizeof(smbhdr)) + r->length || r->offset < int(sizeof(smbhdr))) {
                set_mbxerrno(MBXESHM, MBXRBADIX);
                return 1;
            }
            ph = static_cast<smbhdr*>(r->data);
            *ph =
                smbhdr{r->length, r->offset - int32_t(sizeof(smbhdr)), r->bufpri1, r->bufpri2, -1};
            int num = ix + 1;
            if (w.nhanded == 64 || give(&num, 1, dest) != 0) {
                set_mbxerrno(MBXESHM, w.nhanded == 64 ? MBXRNOBLK : MBXRBADIX);
                return 1;
            }
            w.handed[w.nhanded] = r;
            w.handix[w.nhanded++] = ix;
            r->data = nullptr;
            r->index = -1;
        } else {
            int st = 0;
            int64_t need = int64_t(r->offset) + r->length + int64_t(sizeof(smbhdr));
            char* p = need <= INT_MAX && r->offset >= 0 && r->length >= 0
                          ? getmemu(1, int(need), &st, dest)
                          : nullptr;
            if (!p) {
                set_mbxerrno(MBXESHM, MBXRNOBLK);
                return 1;
            }
            ix = st - 1;
            note_new(w, ix);
            ph = reinterpret_cast<smbhdr*>(p);
            *ph = smbhdr{r->length, r->offset, r->bufpri1, r->bufpri2, -1};
            if (r->length && r->data)
                memcpy(p + sizeof(smbhdr) + r->offset, static_cast<char*>(r->data) + r->offset,
                       size_t(r->length));
        }
        if (prevlast == -1)
            w.first = ix;
        else
            reinterpret_cast<smbhdr*>(shm_data(prevlast + 1))->next = ix;
        prevlast = ix;
    }
    return 0;
}

} // namespace

int stmbuw(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt,
           int parmlg, const void* parm, usrbuf* p1, usrbuf* p2) {
    warn_released(p1, "you try to use a released buffer");
    warn_released(p2, "you try to use a released buffer");
    wmsghd = msghd{};
    wmsghd.am = uint8_t(am);
    wmsghd.sam = 1;
    wmsghd.vers = 1;
    wmsghd.id1 = id1;
    wmsghd.id2 = id2;
    wmsghd.evnt = evnt;
    wmsghd.part1 = wmsghd.part2 = -1;
    iovec iov[MAXIOV];
    int niov = 0;
    iov[niov++] = iovec{&wmsghd, sizeof wmsghd};
    if (id1 == 0) {
        wmsghd.namlg = uint16_t(own[0] + 1);
        iov[niov++] = iovec{const_cast<uint8_t*>(own), wmsghd.namlg};
    }
    if (parmlg < 0 || (parmlg > PARMMAX && !(evnt & EVLONGPARM)) || parmlg > 0xffff) {
        set_mbxerrno(MBXEPARM, MBXRPARM);
        return 1;
    }
    wmsghd.parmlg = uint16_t(parmlg);
    if (parmlg && parm) iov[niov++] = iovec{const_cast<void*>(parm), size_t(parmlg)};
    size_t total = sizeof wmsghd + wmsghd.namlg + size_t(parmlg);

    static wpart parts[2];
    usrbuf* recs[2] = {p1, p2};
    int32_t* fields[2] = {&wmsghd.part1, &wmsghd.part2};
    const uint8_t flags[2] = {MHP1INL, MHP2INL};
    uint8_t* tmp[2] = {tmpbuf1, tmpbuf2};
    int rc = 0;
    for (int j = 0; j < 2; j++) {
        wpart& w = parts[j];
        // Only the counts: the block lists are read no further than them.
        w.first = -1;
        w.nnew = w.nhanded = 0;
        w.walk = false;
        w.given.clear();
        usrbuf* r = recs[j];
        if (!r || rc) continue;
        int32_t len = partlen(r);
        if (len <= 0) continue;
        if (r->kind == UBKBUF) {
            bcb* b = static_cast<bcb*>(r->data);
            if (len <= INLMAX && !b->bufnxt) {
                wmsghd.flags |= flags[j];
                *fields[j] = len;
                w.pfx[0] = b->bufpri1;
                w.pfx[1] = b->bufpri2;
                iov[niov++] = iovec{w.pfx, INLPFX};
                int nfr = 0;
                for (fcb* f = b->buffirst; f && nfr <= MAXIOV; f = f->bufdnxt)
                    nfr++;
                if (niov + nfr > MAXIOV - 2) {
                    copy_buffer(b, reinterpret_cast<char*>(tmp[j]));
                    iov[niov++] = iovec{tmp[j], size_t(len)};
                } else {
                    for (fcb* f = b->buffirst; f; f = f->bufdnxt)
                        iov[niov++] = iovec{f->bufddptr + f->bufdoff, size_t(f->bufdulg)};
                }
                total += INLPFX + size_t(len);
                continue;
            }
            rc = place_kbuf(w, b, h->pid);
        } else if (r->kind != UBSHM && r->kind != UBCHAIN && len <= INLMAX && !r->next) {
            wmsghd.flags |= flags[j];
            *fields[j] = len;
            w.pfx[0] = r->bufpri1;
            w.pfx[1] = r->bufpri2;
            iov[niov++] = iovec{w.pfx, INLPFX};
            iov[niov++] = iovec{static_cast<char*>(r->data) + r->offset, size_t(len)};
            total += INLPFX + size_t(len);
            continue;
        } else if (r->kind == UBCHAIN) {
            rc = give_chain(w, r->index, h->pid);
        } else {
            rc = place_recs(w, r, h->pid);
        }
        if (!rc) *fields[j] = w.first;
    }
    // One FIFO write is atomic only up to PIPE_BUF: a longer message could
    // interleave with another writer's.
    if (!rc && total > PIPE_BUF) {
        set_mbxerrno(MBXEPARM, MBXRPARM);
        rc = 1;
    }
    if (!rc) {
        ssize_t n;
        while ((n = writev(h->fd, iov, niov)) < 0 && errno == EINTR)
            errno = 0;
        if (n != ssize_t(total)) {
            set_mbxerrno(MBXEWRITE, n < 0 ? errno : EIO);
            rc = 1;
        }
    }
    if (rc) {
        undo_part(parts[0]);
        undo_part(parts[1]);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Records

usrbuf* p_getusrbuf(int length) {
    usrbuf* r = newrec(0);
    if (!r || length <= 0) return r;
    int st = 0;
    char* p = length <= INT_MAX - int(sizeof(smbhdr))
                  ? getmemu(1, length + int(sizeof(smbhdr)), &st, 0)
                  : nullptr;
    if (!p) {
        relprp_hook(&ubfpool, r);
        return nullptr;
    }
    *reinterpret_cast<smbhdr*>(p) = smbhdr{length, 0, 0, 0, -1};
    r->kind = UBSHM;
    r->offset = int32_t(sizeof(smbhdr));
    r->index = st - 1;
    r->length = length;
    r->data = p;
    return r;
}

void relpribuf(void* blk) {
    relprp_hook(&lbfpool, blk);
}

void p_relusrbuf(usrbuf* chain) {
    char* batch[BATCH];
    int nb = 0;
    for (int hops = 0; chain && hops < 100000; hops++) {
        usrbuf* next = chain->next;
        if (chain->state == UBDEAD) {
            // Already on the free list: giving it back again would loop the list.
            printf("you try to release an already released buffer\n");
            Xosidump(0, "you try to release an already released buffer");
            chain = next;
            continue;
        }
        chain->state = UBDEAD;
        if (chain->data) {
            switch (chain->kind) {
            case UBLOCAL:
                relpribuf(chain->data);
                break;
            case UBSHM:
                batch[nb++] = static_cast<char*>(chain->data);
                if (nb == BATCH) relbatch(batch, &nb);
                break;
            case UBKBUF: {
                bcb* b = static_cast<bcb*>(chain->data);
                osirelb(&b);
                break;
            }
            default:
                break;
            }
            chain->data = nullptr;
        }
        relprp_hook(&ubfpool, chain);
        chain = next;
    }
    relbatch(batch, &nb);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Frees what the records of a destination chain still hold from a read.
void clear_dest(usrbuf* r) {
    char* batch[BATCH];
    int nb = 0;
    for (int hops = 0; r && hops < 100000; r = r->next, hops++) {
        if (r->kind == UBSHM && r->data) {
            batch[nb++] = static_cast<char*>(r->data);
            if (nb == BATCH) relbatch(batch, &nb);
            r->data = nullptr;
            r->index = -1;
        } else if (r->kind == UBKBUF && r->data) {
            bcb* b = static_cast<bcb*>(r->data);
            osirelb(&b);
            r->data = nullptr;
        }
    }
    relbatch(batch, &nb);
}

// Drops the next n octets of the stream, taking no more from the FIFO
// than is in it already.
void radrain(int fd, rahead* ra, size_t n) {
    while (n) {
        if (ra->beg == ra->end && rafill(fd, ra, false) <= 0) return;
        size_t k = std::min(n, size_t(ra->end - ra->beg));
        ra->beg += uint32_t(k);
        n -= k;
    }
}

// The next want octets of the stream into the read vector. The body of a
// message is in the FIFO with its header, or never: nothing here waits.
int rabody(int fd, rahead* ra, const iovec* iov, int niov, size_t want) {
    while (ra->end - ra->beg < want) {
        ssize_t n = rafill(fd, ra, false);
        if (n > 0) continue;
        int e = n < 0 && ra->end == ra->beg ? errno : EIO;
        radrain(fd, ra, std::min(want, size_t(ra->end - ra->beg)));
        set_mbxerrno(MBXERBODY, e);
        return 1;
    }
    for (int k = 0; k < niov; k++) {
        memcpy(iov[k].iov_base, ra->buf + ra->beg, iov[k].iov_len);
        ra->beg += uint32_t(iov[k].iov_len);
    }
    return 0;
}

// A pooled part into the destination chain, by the kind of its first
// record. A part that cannot be had whole fails, and nothing of it stays
// with the caller.
int readsmbuf(int32_t first, usrbuf** ref) {
    usrbuf* r = *ref;
    if (takechain(first, held) != 0) {
        if (r) clear_dest(r);
        return 1;
    }
    if (r && r->kind == UBCHAIN) {
        // Used in place: the caller gives the chain back with shmstrip.
        r->data = held[0].base;
        r->index = first;
        r->length = held[0].ph.len;
        held.clear();
        return 0;
    }
    if (r && r->kind == UBKBUF) {
        bcb* head = nullptr;
        bcb* tail = nullptr;
        for (size_t k = 0; k < held.size(); k++) {
            const heldblk& hb = held[k];
            int32_t off = hb.ph.off + int32_t(sizeof(smbhdr));
            bcb* b = nullptr;
            if (!osibcre(&b, hb.base, hb.ph.len, hb.ph.len + off, off, MEMKSHM)) {
                // The buffers made so far give their blocks back as they go.
                set_mbxerrno(MBXESHM, MBXRNOBLK);
                osirelb(&head);
                relnums(held, k);
                r->data = nullptr;
                r->length = 0;
                return 1;
            }
            b->bufpri1 = hb.ph.pri1;
            b->bufpri2 = hb.ph.pri2;
            if (tail)
                tail->bufnxt = b;
            else
                head = b;
            tail = b;
        }
        held.clear();
        r->data = head;
        r->length = head ? head->bufulg : 0;
        return 0;
    }
    // One record per block: kind-2 records take the block over, others copy.
    usrbuf** slot = ref;
    for (size_t k = 0; k < held.size(); k++) {
        const heldblk& hb = held[k];
        if (!*slot) *slot = newrec(UBSHM);
        usrbuf* d = *slot;
        bool fits = d && (d->kind == UBSHM || (d->data && d->offset >= 0 &&
                                               int64_t(room(d)) >= int64_t(d->offset) + hb.ph.len));
        if (!fits) {
            set_mbxerrno(d ? MBXEROOM : MBXESHM, d ? MBXRROOM : MBXRNOBLK);
            relnums(held, k);
            clear_dest(*ref);
            return 1;
        }
        d->bufpri1 = hb.ph.pri1;
        d->bufpri2 = hb.ph.pri2;
        if (d->kind == UBSHM) {
            if (d->data) relmemu2(1, static_cast<char*>(d->data));
            d->length = hb.ph.len;
            d->offset = hb.ph.off + int32_t(sizeof(smbhdr));
            d->data = hb.base;
            d->index = hb.index;
        } else {
            memcpy(static_cast<char*>(d->data) + d->offset, hb.base + sizeof(smbhdr) + hb.ph.off,
                   size_t(hb.ph.len));
            d->length = hb.ph.len;
            relmemu(1, hb.index + 1);
        }
        slot = &d->next;
    }
    held.clear();
    for (usrbuf* rest = *slot; rest; rest = rest->next)
        rest->length = 0;
    return 0;
}

// The pooled parts named by the headers in the d octets at p that are
// dropped (n held): one whose body is not there, or that came without one.
void dropparts(const uint8_t* p, size_t d, size_t n) {
    for (size_t at = 0; at < d; at++) {
        const uint8_t* h = p + at;
        if (msglen(h, n - at, true, true) == 0) continue;
        bool sh = msghdlg(h, true) == MHSHORTLG;
        uint8_t flags = sh ? h[3] : h[7];
        int32_t f2 = int32_t(msgword(h + (sh ? 24 : 28)));
        if (!sh && !(flags & MHP1INL)) dropchain(int32_t(msgword(h + 24)));
        if (!(flags & MHP2INL) && f2 >= 0) dropchain(f2);
        at += msghdlg(h, true) - 1;
    }
}

} // namespace

int stmbur(uint8_t* am, uint8_t* name, mbxhdl* h, uint32_t* id1, uint32_t* id2, uint16_t* evnt,
           int* parmlg, void* parm, int parmroom, usrbuf** p1, usrbuf** p2, int ready) {
    usrbuf** refs[2] = {p1, p2};
    for (auto* ref : refs) {
        if (ref) {
            warn_released(*ref, "you try to use a released buffer");
            clear_dest(*ref);
        }
    }
    int fd = h->fd;
    if (!ready && mbx_wait) {
        // A wait without limit is the blocking read itself; octets held
        // from an earlier read are input already there.
        int ms = int(glwait.tv_sec * 1000 + (glwait.tv_usec + 999) / 1000);
        bool seconds = glwait.tv_sec > 0;
        mbx_wait = 0;
        pollfd pf{fd, POLLIN, 0};
        int rc = 1;
        if (stmbpnd(fd) == 0) {
            while ((rc = poll(&pf, 1, ms)) < 0 && errno == EINTR) {
            }
        }
        if (rc < 0) {
            set_mbxerrno(MBXESEL, errno);
            return 1;
        }
        if (rc == 0) {
            if (evnt) *evnt = seconds ? 255 : 254;
            return 0;
        }
    }
    rahead* ra = raget(fd);
    if (!ra) {
        set_mbxerrno(MBXERHD, errno);
        return 1;
    }
    // Only an empty read-ahead waits: a message is in the FIFO whole, or
    // never. A message is taken only when it is sound where it starts and
    // where it ends (usr/usrmsg.h, msgsync); damaged or cut octets are
    // dropped up to the next sound message, so that one partner's broken
    // writes cost no other partner a message.
    if (ra->end == ra->beg) {
        ssize_t n = rafill(fd, ra, true);
        if (n == 0) {
            if (evnt) *evnt = 254;
            return 0;
        }
        if (n < 0) {
            set_mbxerrno(MBXERHD, errno);
            return 1;
        }
    }
    int64_t d = msgsync(ra->buf + ra->beg, ra->end - ra->beg, true, true);
    if (d <= 0) {
        while (rafill(fd, ra, false) > 0) {
        }
        d = msgsync(ra->buf + ra->beg, ra->end - ra->beg, ra->end == sizeof ra->buf, true);
    }
    if (d < 0) {
        // A sound header without its body is a body not read; anything
        // else is a header not read.
        bool hd = msglen(ra->buf + ra->beg, ra->end - ra->beg, true, true) > 0;
        dropparts(ra->buf + ra->beg, size_t(-d), ra->end - ra->beg);
        ra->beg += uint32_t(-d);
        set_mbxerrno(hd ? MBXERBODY : MBXERHD, EIO);
        return 1;
    }
    auto* raw = reinterpret_cast<uint8_t*>(&rmsghd);
    memcpy(raw, ra->buf + ra->beg, sizeof rmsghd);
    ra->beg += uint32_t(sizeof rmsghd);
    bool shortform = false;
    int32_t carry = 0;
    uint32_t w4;
    memcpy(&w4, raw + 4, 4);
    if (w4 == MHSHORT) {
        // 28 octets of header; the 4 octets read beyond them are the first
        // tag word of part 1.
        memcpy(&carry, raw + MHSHORTLG, 4);
        memmove(raw + 4, raw, MHSHORTLG);
        memset(raw, 0, 4);
        rmsghd.parmlg = 0;
        rmsghd.namlg = 0;
        shortform = true;
    }
    msghd& m = rmsghd;
    bool inl[2] = {(m.flags & MHP1INL) != 0, (m.flags & MHP2INL) != 0};
    int32_t fld[2] = {m.part1, m.part2};
    if (am) *am = m.am;
    if (id1) *id1 = m.id1;
    if (id2) *id2 = m.id2;
    if (evnt) *evnt = m.evnt;
    if (parmlg) *parmlg = m.parmlg;

    // What the body holds, and whether it fits where it must go.
    bool bad = shortform && !inl[0];
    size_t body = size_t(m.namlg) + m.parmlg;
    for (int j = 0; j < 2; j++) {
        if (!inl[j]) continue;
        if (fld[j] < 0 || fld[j] > INLMAX) bad = true;
        // What the header claims is drained, within one atomic write.
        if (fld[j] >= 0 && fld[j] < PIPE_BUF) body += INLPFX + size_t(fld[j]);
    }
    if (shortform && inl[0]) body -= 4; // the carried tag word came with the header
    if (m.namlg > NAMEAREA || (parm && m.parmlg > parmroom) || body + sizeof rmsghd > PIPE_BUF)
        bad = true;

    iovec iov[MAXIOV];
    int niov = 0;
    static uint8_t scratch[PIPE_BUF];
    uint8_t noname[NAMEAREA];
    uint8_t* namearea = name ? name : noname;
    namearea[0] = 0;
    usrbuf* temp[2] = {nullptr, nullptr};
    usrbuf* dest[2] = {nullptr, nullptr};
    bcb* newbuf[2] = {nullptr, nullptr};
    int32_t* pri1slot[2] = {nullptr, nullptr};
    if (!bad) {
        if (m.namlg) iov[niov++] = iovec{namearea, m.namlg};
        if (m.parmlg) iov[niov++] = iovec{parm ? parm : scratch, m.parmlg};
        for (int j = 0; j < 2 && !bad; j++) {
            usrbuf** ref = refs[j];
            if (!inl[j]) {
                if (fld[j] < 0 && ref && *ref) (*ref)->length = 0;
                continue;
            }
            int32_t len = fld[j];
            usrbuf* r;
            if (!ref) {
                r = temp[j] = newrec(UBSHM);
            } else if (!*ref) {
                r = *ref = newrec(UBSHM);
            } else {
                r = *ref;
            }
            if (!r) {
                set_mbxerrno(MBXEROOM, MBXRROOM);
                bad = true;
                break;
            }
            dest[j] = r;
            void* pfx = &r->bufpri1;
            if (r->kind == UBSHM || r->kind == UBCHAIN) {
                void* lb = ngetprp(&lbfpool, 1);
                if (!lb) {
                    set_mbxerrno(MBXEROOM, MBXRROOM);
                    bad = true;
                    break;
                }
                if (r->next) {
                    p_relusrbuf(r->next);
                    r->next = nullptr;
                }
                r->kind = UBLOCAL;
                r->offset = 0;
                r->data = lb;
                r->index = -1;
                iov[niov++] = shortform && j == 0 ? iovec{&r->bufpri2, 4} : iovec{pfx, INLPFX};
                pri1slot[j] = &r->bufpri1;
                iov[niov++] = iovec{lb, size_t(len)};
            } else if (r->kind == UBKBUF) {
                bcb* b = nullptr;
                if (len > 0 && nosigetb(&b, len, 0) != 0) {
                    set_mbxerrno(MBXEROOM, MBXRROOM);
                    bad = true;
                    break;
                }
                newbuf[j] = b;
                r->data = b;
                static int32_t dummy[2][2];
                int32_t* pp = b ? &b->bufpri1 : dummy[j];
                iov[niov++] = shortform && j == 0 ? iovec{pp + 1, 4} : iovec{pp, INLPFX};
                pri1slot[j] = pp;
                int nfr = 0;
                for (fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt) {
                    if (niov >= MAXIOV || ++nfr > 8) {
                        bad = true;
                        break;
                    }
                    iov[niov++] = iovec{f->bufddptr + f->bufdoff, size_t(f->bufdulg)};
                }
                if (bad) set_mbxerrno(MBXEROOM, MBXRROOM);
            } else {
                if (!r->data || r->offset < 0 || room(r) - r->offset < len) {
                    set_mbxerrno(MBXEROOM, MBXRROOM);
                    bad = true;
                    break;
                }
                iov[niov++] = shortform && j == 0 ? iovec{&r->bufpri2, 4} : iovec{pfx, INLPFX};
                pri1slot[j] = &r->bufpri1;
                iov[niov++] = iovec{static_cast<char*>(r->data) + r->offset, size_t(len)};
            }
            r->length = len;
        }
    } else {
        set_mbxerrno(MBXEROOM, MBXRROOM);
    }
    int rc = 0;
    if (bad) {
        // The whole body goes, so that the next header is read where it starts.
        for (int j = 0; j < 2; j++) {
            if (newbuf[j]) {
                osirelb(&newbuf[j]);
                dest[j]->data = nullptr;
            }
            if (dest[j]) dest[j]->length = 0;
        }
        radrain(fd, ra, body < PIPE_BUF ? body : PIPE_BUF);
        rc = 1;
    } else if (niov) {
        size_t want = 0;
        for (int k = 0; k < niov; k++)
            want += iov[k].iov_len;
        rc = rabody(fd, ra, iov, niov, want);
    }
    if (!rc && shortform && pri1slot[0]) *pri1slot[0] = carry;
    for (int j = 0; j < 2; j++) {
        if (temp[j]) p_relusrbuf(temp[j]);
    }
    for (int j = 0; j < 2; j++) {
        if (inl[j] || fld[j] < 0) continue;
        usrbuf** ref = refs[j];
        if (rc || !ref) {
            dropchain(fld[j]);
            continue;
        }
        if (readsmbuf(fld[j], ref) != 0) rc = 1;
    }
    return rc;
}
