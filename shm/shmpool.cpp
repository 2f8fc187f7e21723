// Taking, releasing, taking over and reclaiming blocks of the shared pool.
#include "shm/shmpool.h"

#include "plat/platclock.h"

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

static void lock() {
    dec_sem(shmloc.semid);
    cur_pool();
}
static void unlock() {
    inc_sem(shmloc.semid);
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
        sweep();
        i = search(w, status);
        if (i < 0) return nullptr;
    }
    shmbhdr* k = blk(i);
    fl_remove(i);
    if (uint32_t(k->size) >= uint32_t(b) + uint32_t(h->split)) {
        int32_t n = i + b;
        shmbhdr* nb = blk(n);
        nb->prev = i;
        nb->next = k->next;
        nb->inuse = 0;
        nb->marker = SHMMARK;
        nb->size = k->size - b;
        nb->death = 0;
        nb->taken = 0;
        if (k->next >= 0)
            blk(k->next)->prev = n;
        else
            h->last = n;
        k->next = n;
        k->size = b - SHMBHW;
        fl_insert(n);
        h->nblk++;
    }
    k->inuse = 1;
    k->usize = size;
    k->orig = shmloc.stamp;
    k->dest = shmloc.dest;
    k->death = 0;
    k->taken = 0;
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
        fl_remove(k->next);
        k->size += n->size + SHMBHW;
        k->next = n->next;
        if (n->next >= 0)
            blk(n->next)->prev = i;
        else
            h->last = i;
        k->inuse = 0;
        n->marker = 0;
        fl_insert(i);
        h->nblk -= 1;
    } else {
        k->inuse = 0;
        fl_insert(i);
    }
    shm_trace('r', 0);
    return SHMRELOK;
}

static void count_release() {
    if (++shmloc.relcnt >= 1000) {
        sweep();
        shmloc.relcnt = 0;
    }
}

char* getmemu(int pool, int size, int* status, int dest) {
    if (pool != 1 || !shmloc.attached) return nullptr;
    lock();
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
    lock();
    shmloc.dest = dest > 0 ? dest : 0;
    for (int j = 1; j <= n; j++) {
        int st = 0;
        char* p = take(sizes[j], &st);
        nums[j] = st;
        addrs[j] = p;
        if (!p) {
            for (int q = 1; q < j; q++)
                release(nums[q]);
            count_release();
            unlock();
            return -1;
        }
    }
    unlock();
    return 0;
}

int relmemu(int pool, int num) {
    if (pool != 1 || !shmloc.attached) return -1;
    lock();
    int rc = release(num);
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

int relmemv(int pool, const int* list) {
    if (pool != 1 || !shmloc.attached) return -1;
    int n = list[0];
    if (n <= 0) return 0;
    lock();
    int rc = 0;
    for (int j = 1; j <= n && rc == 0; j++)
        rc = release(list[j]);
    count_release();
    unlock();
    return rc;
}

int relmemv2(int pool, int count, char* const* addrs) {
    if (pool != 1 || !shmloc.attached) return -1;
    if (count <= 0) return 0;
    lock();
    int rc = 0;
    for (int j = 0; j < count && rc == 0; j++)
        rc = release(u_id(pool, addrs[j]));
    count_release();
    unlock();
    return rc;
}

// Taken under the lock: a sweep of another process may be releasing the
// same block at this moment.
char* u_part(int pool, int num) {
    if (pool != 1 || !shmloc.attached) return nullptr;
    lock();
    shmbhdr* b = shm_block(num - 1);
    char* p = nullptr;
    if (b && b->inuse) {
        if (b->orig != shmloc.stamp) {
            b->taken = 1;
            b->dest = shmloc.stamp;
            b->death = 0;
        }
        p = reinterpret_cast<char*>(b) + sizeof(shmbhdr);
    }
    unlock();
    return p;
}

int u_size(int, int index) {
    shmbhdr* b = shm_block(index);
    return b ? b->usize : 0;
}

static bool gone(pid_t pid) {
    return pid != 0 && kill(pid, 0) < 0 && errno == ESRCH;
}

// The live block that now holds what index j held: j itself, or the block
// before it when a release merged j into it (its stale header still names it).
static int32_t survivor(int32_t j) {
    if (shm_block(j)) return j;
    int32_t p = blk(j)->prev;
    return shm_block(p) ? p : -1;
}

static void release_dest(int32_t i, pid_t d, uint16_t nm) {
    int hops = 0;
    for (int32_t j = i; j >= 0 && hops++ <= maxhops();) {
        shmbhdr* c = shm_block(j);
        if (!c) return;
        if (c->inuse && c->dest == d) {
            c->mark = nm;
            release(j + 1);
            j = survivor(j);
            if (j < 0) return;
        }
        j = blk(j)->next;
    }
}

static void stamp(int32_t i, bool bydest, pid_t who, uint16_t nm) {
    uint64_t now = plat::mono_ns();
    pid_t d = blk(i)->dest;
    int hops = 0;
    for (int32_t j = i; j >= 0 && hops++ <= maxhops();) {
        shmbhdr* c = shm_block(j);
        if (!c) return;
        if (c->inuse && !c->taken && c->death == 0 && c->dest == d && (bydest || c->orig == who)) {
            c->death = now;
            c->mark = nm;
        }
        j = c->next;
    }
}

// One reclaim sweep, the lock held.
static void sweep() {
    shmphdr* h = shmloc.hdr;
    if (!shm_block(h->first)) return;
    uint16_t m = blk(h->first)->mark;
    uint16_t nm = uint16_t(1 - m);
    int32_t i = h->first;
    int hops = 0;
    while (i >= 0 && hops++ <= maxhops()) {
        shmbhdr* b = shm_block(i);
        if (!b) return;
        if (b->inuse && b->mark == m) {
            if (b->taken) {
                if (gone(b->dest)) release_dest(i, b->dest, nm);
            } else if (b->death) {
                if (plat::mono_ns() - b->death > SHMGRACE) release(i + 1);
            } else {
                // An unclaimed block is judged by its destination, or by its
                // originator when it has none; only the blocks of that one
                // process are stamped.
                bool bydest = b->dest != 0;
                pid_t who = bydest ? b->dest : b->orig;
                if (gone(who)) stamp(i, bydest, who, nm);
            }
            i = survivor(i);
            if (i < 0) return;
            b = blk(i);
        }
        b->mark = nm;
        i = b->next;
    }
}

void check_shm_mem(int pool, int lk) {
    if (pool != 1 || !shmloc.attached) return;
    if (lk) lock();
    sweep();
    if (lk) unlock();
}

void set_trace(int pool, int flag) {
    if (pool != 1 || !shmloc.attached) return;
    lock();
    shmloc.trace = flag;
    unlock();
}

void set_global_trace(int pool, int level) {
    if (pool != 1 || !shmloc.attached) return;
    lock();
    shmloc.hdr->ctrl = (shmloc.hdr->ctrl & ~0xff) | (level & 0xff);
    unlock();
}

void set_split(int pool, int w) {
    if (pool != 1 || !shmloc.attached) return;
    lock();
    printf("Old split value : %d\n", shmloc.hdr->split);
    shmloc.hdr->split = w;
    printf("New split value : %d\n", shmloc.hdr->split);
    unlock();
}

void shm_monitor(int pool, int* nfree, int* maxfree, int* minfree, int* nblk, int* freew,
                 int* ctrl) {
    if (pool != 1 || !shmloc.attached) return;
    lock();
    shmphdr* h = shmloc.hdr;
    *nfree = h->nfree;
    *maxfree = h->maxfree;
    *minfree = h->minfree;
    *nblk = h->nblk;
    *freew = h->freew;
    *ctrl = h->ctrl;
    unlock();
}
