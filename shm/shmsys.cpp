// Keys, segment, semaphore and attachment of the shared pool.
#include "shm/shmpool.h"

#include "gen/osiroot.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

key_t key_tab[2] = {-1, -1};
shmlocal shmloc = {nullptr, nullptr, -1, 0,       0, 0,  0, nullptr, 0, 0,
                   nullptr, 0,       0,  nullptr, 0, {}, 0, 0,       0};

static sigset_t savedmask;

int shm_waitms = 5000;
bool shm_sigquiet = false;

namespace {

struct instid {
    uid_t uid;
    gid_t gid;
    bool known;
};

// The installation's owner and group: those of the mailbox directory.
instid installation() {
    const char* root = getenv("OSIROOT");
    struct stat st {};
    if (!root || stat((std::string(root) + "/mbx").c_str(), &st) != 0)
        return {uid_t(-1), gid_t(-1), false};
    return {st.st_uid, st.st_gid, true};
}

// An IPC object is the installation's when its owner and creator are the
// installation's owner, its group is the installation's and no bit gives
// anything to the world. Anyone may stat the mailbox directory and so
// compute the keys; what someone else made under them is never used.
bool ours(const ipc_perm& p, const char* what) {
    instid in = installation();
    auto owner = [&](uid_t u) { return u == in.uid || u == 0; };
    bool ok = in.known && owner(p.uid) && owner(p.cuid) && p.gid == in.gid && (p.mode & 0007) == 0;
    if (!ok)
        fprintf(stderr,
                "*** Error : the %s under the installation's key is not the installation's "
                "(owner %d, creator %d, group %d, mode %03o) : refused\n",
                what, int(p.uid), int(p.cuid), int(p.gid), unsigned(p.mode & 0777));
    return ok;
}

} // namespace

static gid_t mbxgroup() {
    return installation().gid;
}

void key_get() {
    osiputenv();
    const char* root = getenv("OSIROOT");
    if (!root) return;
    std::string dir = std::string(root) + "/mbx";
    key_tab[0] = ftok(dir.c_str(), 1);
    key_tab[1] = ftok(dir.c_str(), 2);
}

int cresem(key_t key) {
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0660);
    if (id < 0) {
        int e = errno;
        int old = semget(key, 1, 0);
        semid_ds ds{};
        if (e == EEXIST && old >= 0 && semctl(old, 0, IPC_STAT, &ds) == 0)
            ours(ds.sem_perm, "semaphore");
        errno = e;
        return -1;
    }
    if (semctl(id, 0, SETVAL, 1) < 0) {
        perror("cresem");
        return -1;
    }
    gid_t g = mbxgroup();
    semid_ds ds{};
    if (g != gid_t(-1) && semctl(id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.gid != g) {
        ds.sem_perm.gid = g;
        ds.sem_perm.mode = 0660;
        semctl(id, 0, IPC_SET, &ds);
    }
    return id;
}

int accsem(key_t key) {
    int id = semget(key, 1, 0);
    semid_ds ds{};
    if (id < 0) return -1;
    if (semctl(id, 0, IPC_STAT, &ds) < 0 || !ours(ds.sem_perm, "semaphore")) {
        errno = EPERM;
        return -1;
    }
    return id;
}

void dessem(int semid) {
    semctl(semid, 0, IPC_RMID);
}

// SEM_UNDO: a process killed while it holds the lock gives it back on exit,
// so one kill -9 cannot hang every process of the installation; what it
// left half-changed is repaired by the next taker (shmpool.cpp).
static void semfail() {
    fprintf(stderr, "*** Error : Call to semop() has failed , errno = [%d]\n", errno);
    exit(1);
}

// A wait for a lock that another process holds is bounded: in slices,
// giving up when SIGTERM is pending (every signal stays blocked, so the
// stop is left to the process, which sees it at once), and the holder is
// reported once the wait grows long. Answers 0 once the lock is held.
static int slowwait(int semid) {
    bool reported = false;
    int waited = 0;
    for (;;) {
        sigset_t pend;
        if (sigpending(&pend) == 0 && sigismember(&pend, SIGTERM)) {
            errno = EINTR;
            return -1;
        }
        if (waited >= shm_waitms) {
            fprintf(stderr,
                    "*** Error : shared pool lock held by process %d for %d ms : given up\n",
                    semctl(semid, 0, GETPID), waited);
            errno = ETIMEDOUT;
            return -1;
        }
        sembuf op{0, -1, SEM_UNDO};
        int slice = shm_waitms - waited < 50 ? shm_waitms - waited : 50;
        timespec ts{0, long(slice) * 1000000L};
        if (semtimedop(semid, &op, 1, &ts) == 0) return 0;
        if (errno == EAGAIN) {
            waited += slice;
            if (!reported && waited >= 1000) {
                reported = true;
                fprintf(stderr, "*** Warning : shared pool lock held by process %d\n",
                        semctl(semid, 0, GETPID));
            }
        } else if (errno != EINTR) {
            semfail();
        }
    }
}

// A pause of the processor between two looks at the lock.
static inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

int dec_sem(int semid) {
    if (!shm_sigquiet) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &savedmask);
    }
    sembuf op{0, -1, SEM_UNDO | IPC_NOWAIT};
    int rc;
    while ((rc = semop(semid, &op, 1)) < 0 && errno == EINTR) {
    }
    // The lock is held for a few microseconds at a time: a short spin
    // costs less than sleeping in the kernel and being woken again.
    for (int spin = 0; rc < 0 && (errno == EAGAIN || errno == EINTR) && spin < 40; spin++) {
        for (int k = 0; k < 50; k++)
            relax();
        rc = semop(semid, &op, 1);
    }
    if (rc == 0) return 0;
    if (errno != EAGAIN && errno != EINTR) semfail();
    if (slowwait(semid) == 0) return 0;
    if (!shm_sigquiet) sigprocmask(SIG_SETMASK, &savedmask, nullptr);
    return -1;
}

void inc_sem(int semid) {
    sembuf op{0, 1, SEM_UNDO};
    while (semop(semid, &op, 1) < 0) {
        if (errno != EINTR) semfail();
    }
    if (!shm_sigquiet) sigprocmask(SIG_SETMASK, &savedmask, nullptr);
}

void set_attach(void* addr) {
    shmloc.attach = addr;
}

char* get_memory(key_t key, int size) {
    int id = shmget(key, size_t(size), IPC_CREAT | IPC_EXCL | 0660);
    if (id < 0) return reinterpret_cast<char*>(-1);
    void* p = shmat(id, shmloc.attach, 0);
    return static_cast<char*>(p);
}

char* att_mem(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return reinterpret_cast<char*>(-1);
    shmid_ds ds{};
    if (shmctl(id, IPC_STAT, &ds) < 0 || !ours(ds.shm_perm, "shared pool segment")) {
        errno = EPERM;
        return reinterpret_cast<char*>(-1);
    }
    return static_cast<char*>(shmat(id, shmloc.attach, 0));
}

void shm_rel(key_t key) {
    int id = shmget(key, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

int shm_enable(key_t key) {
    int id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) < 0) return -1;
    ds.shm_perm.mode = 0660;
    gid_t g = mbxgroup();
    if (g != gid_t(-1)) ds.shm_perm.gid = g;
    return shmctl(id, IPC_SET, &ds) < 0 ? -1 : 0;
}

static void attached_at(char* p, key_t key) {
    // What other processes write into the header is not trusted to say how
    // much of the segment this process can reach.
    shmid_ds ds{};
    int id = shmget(key, 0, 0);
    size_t seg = id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0;
    shmloc.limitw = seg > size_t(SHMPHDR) ? int32_t((seg - SHMPHDR) / 4) : 0;
    shmloc.hdr = reinterpret_cast<shmphdr*>(p);
    shmloc.arena = p + SHMPHDR;
    shmloc.attached = 1;
    shmloc.stamp = getpid();
    shmloc.attpid = shmloc.stamp;
}

int shm_init(key_t key, const shmconf* conf) {
    if (!conf || conf->npools != 1 || conf->size < 0 || conf->size % 4) return -1;
    char* p = get_memory(key, conf->size + SHMPHDR);
    if (p == reinterpret_cast<char*>(-1)) {
        fprintf(stderr, "Get Shared Memory Error , errno = [%d]\n", errno);
        return -1;
    }
    // A start that fails from here on leaves no segment behind.
    auto undo = [&] {
        shmdt(p);
        shm_rel(key);
        return -1;
    };
    if (shm_enable(key) < 0) {
        fprintf(stderr, "enable_mem -1\n");
        return undo();
    }
    auto* h = reinterpret_cast<shmphdr*>(p);
    memset(h, 0, sizeof *h);
    h->psize = conf->size / 4;
    if (h->psize >= SHMBHW + 2) { // room for a header and one even data area
        int32_t w = h->psize - SHMBHW;
        h->first = h->last = h->ffree = h->lfree = 0;
        h->maxreq = h->freew = h->maxfree = h->minfree = w;
        h->nfree = h->nblk = 1;
        h->split = 1;
        auto* b = reinterpret_cast<shmbhdr*>(p + SHMPHDR);
        memset(b, 0, sizeof *b);
        b->prev = b->next = b->pfree = b->nfree = -1;
        b->marker = SHMMARK;
        b->size = w;
    } else {
        // No room for one block: an empty pool.
        h->first = h->last = h->ffree = h->lfree = -1;
        h->split = 1;
    }
    int sem = cresem(key_tab[1] != -1 ? key_tab[1] : key);
    if (sem < 0) {
        fprintf(stderr, "get lock -1 \n");
        return undo();
    }
    if (shmloc.attached && shmloc.hdr) shmdt(shmloc.hdr);
    attached_at(p, key);
    shmloc.semid = sem;
    return 0;
}

void shm_end(key_t key) {
    int sem = semget(key_tab[1] != -1 ? key_tab[1] : key, 1, 0);
    if (sem >= 0) dessem(sem);
    if (shmloc.attached && shmloc.hdr) {
        shmdt(shmloc.hdr);
        shmloc = shmlocal{nullptr,       nullptr, -1, 0,       0, 0,  0, nullptr, 0, 0,
                          shmloc.attach, 0,       0,  nullptr, 0, {}, 0, 0,       0};
    }
    shm_rel(key);
}

int initmem(key_t key, int pool) {
    if (pool != 1) {
        printf("initmem : invalid poll_nb = [%d]\n", pool);
        return -1;
    }
    if (!shmloc.attached) {
        char* p = att_mem(key);
        if (p == reinterpret_cast<char*>(-1)) return -1;
        attached_at(p, key);
    } else if (shmloc.attpid != getpid()) {
        // A child that inherited the attachment is a process of its own:
        // its blocks must carry its own id, or its death would go unseen.
        shmloc.stamp = shmloc.attpid = getpid();
        shmloc.relcnt = 0;
        shmloc.npend = 0; // the parent's to do, not this process's
        shmloc.nbatch = 0;
    }
    shmloc.arena = reinterpret_cast<char*>(shmloc.hdr) + SHMPHDR;
    shmloc.semid = accsem(key_tab[1]);
    return shmloc.semid;
}

int user_shm(int pool, int accept, int* status) {
    key_get();
    if (!getenv("OSIROOT")) {
        fprintf(stderr, "*** Error : OSIROOT must be defined !\n");
        exit(1);
    }
    int sem = initmem(key_tab[0], pool);
    if (sem < 0) return -1;
    int fmt = (shmloc.hdr->ctrl >> 8) & 0xff;
    int st = fmt == 1 ? SHMFMT1 : 0;
    if (status) *status = st;
    if (st && !accept) return -1;
    return sem;
}

pid_t getlockpid(int fd) {
    int own = -1;
    if (fd == -1) {
        const char* root = getenv("OSIROOT");
        if (!root) return 0;
        // Write-only: a mailbox FIFO grants its group write permission only.
        own = open((std::string(root) + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
        if (own < 0) return 0;
        fd = own;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    pid_t pid = 0;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) pid = fl.l_pid;
    if (own >= 0) close(own);
    return pid;
}
