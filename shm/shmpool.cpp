// Taking, releasing, taking over and reclaiming blocks of the shared pool.
#include "shm/shmpool.h"

#include "plat/platclock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

void shm_trace(char op, int value); // shmdump.cpp

static inline shmbhdr* blk(int32_t i) {
    return reinterpret_cast<shmbhdr*>(shmloc.arena + 4 * int64_t(i));
}

static int32_t words() {
    int32_t w = shmloc.hdr->psize;
    return w < shmloc.limitw ? w : shmloc.limitw;
}

// Bound of every walk over links that other processes write.
static int maxhops() {
    return words() / (SHMBHW + 2) + 2;
}

static bool inrange(int32_t i) {
    return i >= 0 && !(i & 1) && int64_t(i) + SHMBHW <= words();
}

shmbhdr* shm_block(int index) {
    if (!shmloc.attached || !shmloc.hdr) return nullptr;
    int64_t w = words();
    // Every block starts at an even word: block words are rounded up to even.
    if (index < 0 || (index & 1) || int64_t(index) + SHMBHW > w) return nullptr;
    shmbhdr* b = blk(index);
    if (b->marker != SHMMARK) return nullptr;
    int64_t end = int64_t(index) + SHMBHW + uint32_t(b->size);
    if (end > w) return nullptr;
    // The neighbours in address order must agree: a 'B' planted inside a
    // data area does not make a block.
    if (b->next == -1) {
        if (end != w && end + SHMBHW <= w) return nullptr;
    } else if (b->next != end || end + SHMBHW > w || blk(int32_t(end))->prev != index) {
        return nullptr;
    }
    if (b->prev == -1) {
        if (index != 0) return nullptr;
    } else if (b->prev < 0 || b->prev >= index || blk(b->prev)->next != index) {
        return nullptr;
    }
    return b;
}

// Reads only the block's own header: it runs without the lock, on a block in
// use by this process, whose neighbours others may be splitting or merging.
int shm_room(int index) {
    if (!shmloc.attached || !shmloc.hdr) return 0;
    int64_t w = words();
    if (index < 0 || (index & 1) || int64_t(index) + SHMBHW > w) return 0;
    shmbhdr* b = blk(index);
    if (b->marker != SHMMARK || !b->inuse) return 0;
    int64_t r = int64_t(uint32_t(b->size)) * 4;
    if (int64_t(index) + SHMBHW + uint32_t(b->size) > w) return 0;
    return r > 0x7fffffff ? 0x7fffffff : int(r);
}

char* shm_data(int num) {
    return shmloc.arena + 4 * int64_t(num) + 44;
}

static void cur_pool() {
    shmloc.cur = shmloc.hdr;
}

// Keeps the compiler from moving stores across the steps of a list change:
// a process killed between two steps must leave what repair() can read.
static inline void step() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

static void repair();
static int release(int num);
static int release_held(int num);

static bool lock() {
    if (dec_sem(shmloc.semid) != 0) return false;
    cur_pool();
    if (shmloc.hdr->ctrl & SHMBUSY) repair();
    shmloc.hdr->ctrl |= SHMBUSY;
    step();
    // Releases that could not get the lock before are done now.
    int n = shmloc.npend;
    shmloc.npend = 0;
    for (int k = 0; k < n; k++)
        release_held(shmloc.pend[k]);
    return true;
}
static void unlock() {
    step();
    shmloc.hdr->ctrl &= ~SHMBUSY;
    inc_sem(shmloc.semid);
}

// A release that found the lock held too long is kept for the next lock.
static int defer(int num) {
    if (shmloc.npend < int(sizeof shmloc.pend / sizeof shmloc.pend[0]))
        shmloc.pend[shmloc.npend++] = num;
    return SHMNOLOCK;
}

static void ends() {
    shmphdr* h = shmloc.hdr;
    h->maxfree = h->lfree >= 0 ? blk(h->lfree)->size : 0;
    h->minfree = h->ffree >= 0 ? blk(h->ffree)->size : 0;
}

static void fl_remove(int32_t i) {
    shmphdr* h = shmloc.hdr;
    shmbhdr* b = blk(i);
    if (b->pfree >= 0)
        blk(b->pfree)->nfree = b->nfree;
    else
        h->ffree = b->nfree;
    if (b->nfree >= 0)
        blk(b->nfree)->pfree = b->pfree;
    else
        h->lfree = b->pfree;
    b->pfree = b->nfree = -1;
    h->nfree--;
    h->freew -= b->size;
    ends();
}

// Sorted by size, smallest first; of equal sizes the newest first.
static void fl_insert(int32_t i) {
    shmphdr* h = shmloc.hdr;
    shmbhdr* b = blk(i);
    int32_t at = h->ffree;
    int hops = 0;
    while (inrange(at) && uint32_t(blk(at)->size) < uint32_t(b->size) && hops++ < maxhops())
        at = blk(at)->nfree;
    if (inrange(at)) {
        b->nfree = at;
        b->pfree = blk(at)->pfree;
        if (b->pfree >= 0)
            blk(b->pfree)->nfree = i;
        else
            h->ffree = i;
        blk(at)->pfree = i;
    } else {
        b->nfree = -1;
        b->pfree = h->lfree;
        if (h->lfree >= 0)
            blk(h->lfree)->nfree = i;
        else
            h->ffree = i;
        h->lfree = i;
    }
    h->nfree++;
    h->freew += b->size;
    ends();
}

// The lists as a process killed half-way through a change left them. The
// sizes are the truth (every change keeps the walk by sizes sound): links
// and counts are rebuilt from them, neighbouring free blocks merged, and
// the free list made anew.
static void repair() {
    shmphdr* h = shmloc.hdr;
    int32_t w = words();
    fprintf(stderr,
            "*** Warning : shared pool left half-changed by a process that died : repaired\n");
    h->ffree = h->lfree = -1;
    h->nfree = h->freew = h->nblk = 0;
    if (w < SHMBHW + 2) {
        h->first = h->last = -1;
        ends();
        return;
    }
    h->first = 0;
    int32_t prev = -1;
    for (int32_t i = 0; i >= 0;) {
        shmbhdr* b = blk(i);
        int64_t end = int64_t(i) + SHMBHW + uint32_t(b->size);
        if (b->marker != SHMMARK || end > w) {
            // Nothing readable from here on: the rest becomes one free block.
            b->marker = SHMMARK;
            b->inuse = 0;
            b->size = w - i - SHMBHW;
            end = w;
        }
        if (prev >= 0 && !b->inuse && !blk(prev)->inuse) {
            blk(prev)->size += SHMBHW + b->size;
            b->marker = 0;
        } else {
            b->prev = prev;
            b->mark = 0;
            if (prev >= 0) blk(prev)->next = i;
            prev = i;
            h->nblk++;
        }
        i = end + SHMBHW <= w ? int32_t(end) : -1;
    }
    blk(prev)->next = -1;
    h->last = prev;
    for (int32_t i = 0; i >= 0; i = blk(i)->next) {
        shmbhdr* b = blk(i);
        b->pfree = b->nfree = -1;
        if (!b->inuse) fl_insert(i);
    }
    ends();
}

static void sweep();

static int search(int32_t w, int* status) {
    shmphdr* h = shmloc.hdr;
    if (w < 1 || w > h->maxreq) {
        *status = 1;
        return -1;
    }
    if (w > h->maxfree) {
        *status = 2;
        return -1;
    }
    int32_t i = h->ffree;
    int hops = 0;
    while (inrange(i) && uint32_t(blk(i)->size) < uint32_t(w) && hops++ < maxhops())
        i = blk(i)->nfree;
    if (i < 0 || !shm_block(i)) {
        *status = 2;
        return -1;
    }
    return i;
}

// One take, the lock held.
static char* take(int size, int* status) {
    shmphdr* h = shmloc.hdr;
    int32_t w = int32_t((int64_t(size) + 3) / 4);
    shm_trace('G', size);
    h->opcnt++;
    int32_t b = w + SHMBHW;
    b += b & 1;
    int32_t i = search(w, status);
    if (i < 0) {
        // A full pool is swept once per SHMSWEEPGAP: what a sweep can give
        // back comes from processes that died, not from one take to the next.
        uint64_t now = plat::mono_ns();
        if (!shmloc.lastsweep || now - shmloc.lastsweep >= SHMSWEEPGAP) {
            shmloc.lastsweep = now;
            sweep();
            i = search(w, status);
        }
        if (i < 0) return nullptr;
    }
    shmbhdr* k = blk(i);
    fl_remove(i);
    if (uint32_t(k->size) >= uint32_t(b) + uint32_t(h->split)) {
        // The new block's header is whole before the taken block shrinks:
        // walked by sizes, the arena reads right after every step.
        int32_t n = i + b;
        shmbhdr* nb = blk(n);
        nb->prev = i;
        nb->next = k->next;
        nb->pfree = nb->nfree = -1;
        nb->inuse = 0;
        nb->size = k->size - b;
        nb->death = 0;
        nb->taken = 0;
        // Between sweeps every block carries the last sweep's mark; a new
        // one with a stale mark would be passed over by the next sweep.
        nb->mark = k->mark;
        nb->marker = SHMMARK;
        step();
        k->size = b - SHMBHW;
        step();
        if (k->next >= 0)
            blk(k->next)->prev = n;
        else
            h->last = n;
        k->next = n;
        fl_insert(n);
        h->nblk++;
    }
    k->usize = size;
    k->orig = shmloc.stamp;
    k->dest = shmloc.dest;
    k->death = 0;
    k->taken = 0;
    step();
    k->inuse = 1;
    *status = i + 1;
    shm_trace('g', i);
    return reinterpret_cast<char*>(k) + sizeof(shmbhdr);
}

static int release(int num) {
    shmphdr* h = shmloc.hdr;
    int32_t i = num - 1;
    shmbhdr* k = shm_block(i);
    if (!k) return SHMNOBLK;
    if (!k->inuse) return SHMFREED;
    shm_trace('R', i);
    h->opcnt++;
    shmbhdr* p = k->prev >= 0 ? blk(k->prev) : nullptr;
    shmbhdr* n = k->next >= 0 ? blk(k->next) : nullptr;
    bool pf = p && !p->inuse;
    bool nf = n && !n->inuse;
    if (pf && nf) {
        fl_remove(k->prev);
        fl_remove(k->next);
        int32_t pi = k->prev;
        p->size += k->size + n->size + 2 * SHMBHW;
        step();
        p->next = n->next;
        if (n->next >= 0)
            blk(n->next)->prev = pi;
        else
            h->last = pi;
        k->marker = n->marker = 0;
        k->inuse = 0;
        fl_insert(pi);
        h->nblk -= 2;
    } else if (pf) {
        int32_t pi = k->prev;
        fl_remove(pi);
        p->size += k->size + SHMBHW;
        step();
        p->next = k->next;
        if (k->next >= 0)
            blk(k->next)->prev = pi;
        else
            h->last = pi;
        k->marker = 0;
        k->inuse = 0;
        fl_insert(pi);
        h->nblk -= 1;
    } else if (nf) {
        k->inuse = 0;
        step();
        fl_remove(k->next);
        k->size += n->size + SHMBHW;
        step();
        k->next = n->next;
        if (n->next >= 0)
            blk(n->next)->prev = i;
        else
            h->last = i;
        n->marker = 0;
        fl_insert(i);
        h->nblk -= 1;
    } else {
        k->inuse = 0;
        step();
        fl_insert(i);
    }
    shm_trace('r', 0);
    return SHMRELOK;
}

// Only the block's holder gives it back (the process it was taken for,
// or its originator while nobody took it over): a number named by anyone
// else is refused and counted, and the holder keeps its data.
static bool held(const shmbhdr* b);
static int release_held(int num) {
    shmbhdr* k = shm_block(num - 1);
    if (k && k->inuse && !held(k)) {
        shmloc.refused++;
        shm_trace('X', num - 1);
        return SHMNOTHELD;
    }
    return release(num);
}

static void count_release() {
    if (++shmloc.relcnt >= 1000) {
        sweep();
        shmloc.relcnt = 0;
    }
}

char* getmemu(int pool, int size, int* status, int dest) {
    if (pool != 1 || !shmloc.attached) return nullptr;
    if (!lock()) {
        if (status) *status = 2;
        return nullptr;
    }
    shmloc.dest = dest > 0 ? dest : 0;
    int st = 0;
    char* p = take(size, &st);
    unlock();
    if (status) *status = st;
    return p;
}

int getmemv(int pool, const int* sizes, int* nums, char** addrs, int dest) {
    if (pool != 1 || !shmloc.attached) return -1;
    int n = sizes[0];
    if (n <= 0) return 0;
    if (!lock()) return -1;
    shmloc.dest = dest > 0 ? dest : 0;
    // A sweep run by a failed search must leave this batch alone.
    shmloc.batch = nums + 1;
    shmloc.nbatch = 0;
    for (int j = 1; j <= n; j++) {
        int st = 0;
        char* p = take(sizes[j], &st);
        nums[j] = st;
        addrs[j] = p;
        if (!p) {
            shmloc.nbatch = 0;
            for (int q = 1; q < j; q++)
                release(nums[q]);
            count_release();
            unlock();
            return -1;
        }
        shmloc.nbatch = j;
    }
    shmloc.nbatch = 0;
    unlock();
    return 0;
}

int relmemu(int pool, int num) {
    if (pool != 1 || !shmloc.attached) return -1;
    if (!lock()) return defer(num);
    int rc = release_held(num);
    count_release();
    unlock();
    return rc;
}

int u_id(int, const char* addr) {
    int64_t off = addr - shmloc.arena - 44;
    if (!shmloc.attached || off <= 0 || off % 4 || off / 4 > words()) return 0;
    return int(off / 4);
}

int relmemu2(int pool, const char* addr) {
    if (pool != 1) return -1;
    return relmemu(pool, u_id(pool, addr));
}

// Every block of a batch is given back even when one of them fails: the
// answer is the first failing code.
int relmemv(int pool, const int* list) {
    if (pool != 1 || !shmloc.attached) return -1;
    int n = list[0];
    if (n <= 0) return 0;
    if (!lock()) {
        for (int j = 1; j <= n; j++)
            defer(list[j]);
        return SHMNOLOCK;
    }
    int rc = 0;
    for (int j = 1; j <= n; j++) {
        int r = release_held(list[j]);
        if (!rc) rc = r;
    }
    count_release();
    unlock();
    return rc;
}

int relmemv2(int pool, int count, char* const* addrs) {
    if (pool != 1 || !shmloc.attached) return -1;
    if (count <= 0) return 0;
    if (!lock()) {
        for (int j = 0; j < count; j++)
            defer(u_id(pool, addrs[j]));
        return SHMNOLOCK;
    }
    int rc = 0;
    for (int j = 0; j < count; j++) {
        int r = release_held(u_id(pool, addrs[j]));
        if (!rc) rc = r;
    }
    count_release();
    unlock();
    return rc;
}

// Taken under the lock, and only once, by the process the block is
// destined for: a number that another process names (in a message, twice,
// or for someone else) never gives it a block it was not handed.
char* u_part(int pool, int num) {
    if (pool != 1 || !shmloc.attached) return nullptr;
    if (!lock()) return nullptr;
    shmbhdr* b = shm_block(num - 1);
    char* p = nullptr;
    bool mine = b && (b->dest == shmloc.stamp || (shmloc.adopt && b->dest == shmloc.adopt));
    if (b && b->inuse && !b->taken && mine) {
        // Taken over as this process's own, whoever it was written for.
        b->dest = shmloc.stamp;
        b->taken = 1;
        b->death = 0;
        p = reinterpret_cast<char*>(b) + sizeof(shmbhdr);
    }
    unlock();
    return p;
}

int u_adopt(pid_t from) {
    if (from != 0 && from != getppid()) return -1;
    shmloc.adopt = from;
    return 0;
}

// A block this process may pass on: its own that nobody took over, or one
// it took over itself.
static bool held(const shmbhdr* b) {
    return b->inuse && (b->taken ? b->dest == shmloc.stamp : b->orig == shmloc.stamp);
}

int u_give(int pool, const int* list, pid_t dest) {
    if (pool != 1 || !shmloc.attached) return -1;
    int n = list[0];
    if (n <= 0) return 0;
    if (!lock()) return SHMNOLOCK;
    int rc = 0;
    for (int j = 1; j <= n && !rc; j++) {
        shmbhdr* b = shm_block(list[j] - 1);
        rc = !b ? SHMNOBLK : !b->inuse ? SHMFREED : !held(b) ? SHMNOBLK : 0;
    }
    for (int j = 1; j <= n && !rc; j++) {
        // The giver becomes the originator: should it die before the new
        // destination takes the block over, the block goes by the 60 s rule.
        shmbhdr* b = blk(list[j] - 1);
        b->orig = shmloc.stamp;
        b->dest = dest > 0 ? dest : 0;
        b->death = 0;
        b->taken = 0;
    }
    unlock();
    return rc;
}

int u_size(int, int index) {
    shmbhdr* b = shm_block(index);
    return b ? b->usize : 0;
}

namespace {

// Processes found gone or alive during one sweep: most blocks name the
// same few processes, and each look is a system call made under the lock.
struct pidcache {
    pid_t pid[16];
    bool dead[16];
    int n = 0;
    bool gone(pid_t p) {
        if (p == 0) return false;
        for (int k = 0; k < n; k++)
            if (pid[k] == p) return dead[k];
        bool d = kill(p, 0) < 0 && errno == ESRCH;
        if (n < 16) {
            pid[n] = p;
            dead[n++] = d;
        }
        return d;
    }
};

bool inbatch(int32_t i) {
    for (int k = 0; k < shmloc.nbatch; k++)
        if (shmloc.batch[k] == i + 1) return true;
    return false;
}

} // namespace

// The live block that now holds what index j held: j itself, or the block
// before it when a release merged j into it (its stale header still names it).
static int32_t survivor(int32_t j) {
    if (shm_block(j)) return j;
    int32_t p = blk(j)->prev;
    return shm_block(p) ? p : -1;
}

// One reclaim sweep, the lock held. A taken-over block goes as soon as its
// destination is gone; one nobody took over is stamped when its destination
// or its originator is gone, and goes SHMGRACE after the stamp. The blocks
// of a batch being taken are left alone.
static void sweep() {
    shmphdr* h = shmloc.hdr;
    if (!shm_block(h->first)) return;
    uint16_t m = blk(h->first)->mark;
    uint16_t nm = uint16_t(1 - m);
    pidcache pc;
    uint64_t now = plat::mono_ns();
    int32_t i = h->first;
    int hops = 0;
    while (i >= 0 && hops++ <= maxhops()) {
        shmbhdr* b = shm_block(i);
        if (!b) return;
        if (b->inuse && b->mark == m && !inbatch(i)) {
            b->mark = nm;
            bool freed = false;
            if (b->taken) {
                if (pc.gone(b->dest)) freed = release(i + 1) == SHMRELOK;
            } else if (b->death) {
                if (now - b->death > SHMGRACE) freed = release(i + 1) == SHMRELOK;
            } else if (pc.gone(b->dest) || pc.gone(b->orig)) {
                b->death = now;
            }
            if (freed) {
                i = survivor(i);
                if (i < 0) return;
                b = blk(i);
            }
        }
        b->mark = nm;
        i = b->next;
    }
}

void check_shm_mem(int pool, int lk) {
    if (pool != 1 || !shmloc.attached) return;
    if (lk && !lock()) return;
    sweep();
    if (lk) unlock();
}

void check_shm_idle(int pool) {
    uint64_t now = plat::mono_ns();
    if (shmloc.lastsweep && now - shmloc.lastsweep < SHMSWEEPGAP) return;
    shmloc.lastsweep = now;
    check_shm_mem(pool, 1);
}

void set_trace(int pool, int flag) {
    if (pool != 1 || !shmloc.attached) return;
    if (!lock()) return;
    shmloc.trace = flag;
    unlock();
}

void set_global_trace(int pool, int level) {
    if (pool != 1 || !shmloc.attached) return;
    if (!lock()) return;
    shmloc.hdr->ctrl = (shmloc.hdr->ctrl & ~0xff) | (level & 0xff);
    unlock();
}

void set_split(int pool, int w) {
    if (pool != 1 || !shmloc.attached) return;
    if (!lock()) return;
    printf("Old split value : %d\n", shmloc.hdr->split);
    shmloc.hdr->split = w;
    printf("New split value : %d\n", shmloc.hdr->split);
    unlock();
}

void shm_monitor(int pool, int* nfree, int* maxfree, int* minfree, int* nblk, int* freew,
                 int* ctrl) {
    if (pool != 1 || !shmloc.attached) return;
    if (!lock()) return;
    shmphdr* h = shmloc.hdr;
    *nfree = h->nfree;
    *maxfree = h->maxfree;
    *minfree = h->minfree;
    *nblk = h->nblk;
    *freew = h->freew;
    *ctrl = h->ctrl & ~SHMBUSY;
    unlock();
}
