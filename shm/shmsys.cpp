// Keys, segment, semaphore and attachment of the shared pool.
#include "shm/shmpool.h"

#include "gen/osiroot.h"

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
shmlocal shmloc = {nullptr, nullptr, -1, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0};

static sigset_t savedmask;

// The installation's IPC belongs to the group of the mailbox directory;
// -1 when it cannot be told.
static gid_t mbxgroup() {
    const char* root = getenv("OSIROOT");
    if (!root) return gid_t(-1);
    struct stat st {};
    if (stat((std::string(root) + "/mbx").c_str(), &st) != 0) return gid_t(-1);
    return st.st_gid;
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
    if (id < 0) return -1;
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
    return semget(key, 1, 0);
}

void dessem(int semid) {
    semctl(semid, 0, IPC_RMID);
}

// SEM_UNDO: a process killed while it holds the lock gives it back on exit,
// so one kill -9 cannot hang every process of the installation.
static void semstep(int semid, short delta) {
    sembuf op{0, delta, SEM_UNDO};
    while (semop(semid, &op, 1) < 0) {
        if (errno == EINTR) continue;
        fprintf(stderr, "*** Error : Call to semop() has failed , errno = [%d]\n", errno);
        exit(1);
    }
}

void dec_sem(int semid) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &savedmask);
    semstep(semid, -1);
}

void inc_sem(int semid) {
    semstep(semid, 1);
    sigprocmask(SIG_SETMASK, &savedmask, nullptr);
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
    if (shm_enable(key) < 0) {
        fprintf(stderr, "enable_mem -1\n");
        shmdt(p);
        return -1;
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
        shmdt(p);
        return -1;
    }
    if (shmloc.attached && shmloc.hdr) shmdt(shmloc.hdr);
    attached_at(p, key);
    shmloc.semid = sem;
    return 0;
}

void shm_end(key_t key) {
    int sem = accsem(key_tab[1] != -1 ? key_tab[1] : key);
    if (sem >= 0) dessem(sem);
    if (shmloc.attached && shmloc.hdr) {
        shmdt(shmloc.hdr);
        shmloc = shmlocal{nullptr, nullptr, -1, 0, 0, 0, 0, nullptr, 0, 0, shmloc.attach, 0};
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
