// The shared-memory buffer pool: one System V segment of variable-size blocks
// shared by every process of an installation, guarded by one semaphore.
//
// The segment's layout is the same for 32-bit and 64-bit processes: integers
// of fixed width in host order, block positions as word indexes, no pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Pool header at the start of the segment (56 octets).
struct shmphdr {
    int32_t first;   // first block in address order (0 once created)
    int32_t last;    // last block in address order
    int32_t ffree;   // smallest free block
    int32_t lfree;   // largest free block
    int32_t ctrl;    // bits 0-7 global trace level, bits 8-15 pool format
    int32_t psize;   // arena size in words
    int32_t maxreq;  // psize - 12: the most data words one block can hold
    int32_t nfree;   // blocks on the free list
    int32_t freew;   // data words of the free blocks
    int32_t maxfree; // data words of the last free block
    int32_t minfree; // data words of the first free block
    int32_t nblk;    // blocks
    int32_t opcnt;   // gets and releases so far
    int32_t split;   // split threshold in words
};
static_assert(sizeof(shmphdr) == 56);
static_assert(offsetof(shmphdr, ctrl) == 16 && offsetof(shmphdr, psize) == 20);
static_assert(offsetof(shmphdr, nfree) == 28 && offsetof(shmphdr, nblk) == 44);
static_assert(offsetof(shmphdr, split) == 52);

// Block header (48 octets, 12 words) in front of each data area.
struct shmbhdr {
    int32_t prev;   // previous block in address order, -1 for the first
    int32_t next;   // next block in address order, -1 for the last
    int32_t pfree;  // previous on the free list
    int32_t nfree;  // next on the free list
    uint64_t death; // monotonic ns when a sweep found its process gone; 0 otherwise
    int32_t orig;   // process that took it
    int32_t dest;   // process it is meant for, 0 for none
    int32_t usize;  // octets asked for
    int32_t taken;  // 1 once taken over by a process other than the originator
    int32_t size;   // data area in words
    uint16_t mark;  // mark of the last sweep that passed it
    uint8_t marker; // SHMMARK while a live block header
    uint8_t inuse;  // 1 in use, 0 free
};
static_assert(sizeof(shmbhdr) == 48);
static_assert(offsetof(shmbhdr, death) == 16 && offsetof(shmbhdr, orig) == 24);
static_assert(offsetof(shmbhdr, dest) == 28 && offsetof(shmbhdr, usize) == 32);
static_assert(offsetof(shmbhdr, taken) == 36 && offsetof(shmbhdr, size) == 40);
static_assert(offsetof(shmbhdr, mark) == 44 && offsetof(shmbhdr, marker) == 46);
static_assert(offsetof(shmbhdr, inuse) == 47);

inline constexpr int SHMPHDR = 56; // octets of the pool header
inline constexpr int SHMBHW = 12;  // words of a block header
inline constexpr uint8_t SHMMARK = 'B';
inline constexpr uint64_t SHMGRACE = 60000000000ull; // ns before a stamped block goes
inline constexpr int SHMFMT1 = 256;                  // user_shm status for a pool of format 1
// Control word bit set while a process changes the lists: found set by the
// next taker of the lock, it means the last holder died half-way.
inline constexpr int32_t SHMBUSY = 0x10000;
inline constexpr uint64_t SHMSWEEPGAP = 250000000ull; // ns between sweeps of an idle process

// Release codes
inline constexpr int SHMRELOK = 0;
inline constexpr int SHMNOBLK = 3;   // no live block there
inline constexpr int SHMFREED = 4;   // already free
inline constexpr int SHMNOLOCK = 5;  // lock not had in time: the release waits for the next lock
inline constexpr int SHMNOTHELD = 6; // the block is another process's: not released, counted

// Configuration of shm_init: number of pools (must be 1), then the size in octets.
struct shmconf {
    int32_t npools;
    int32_t size;
};

// Keys, creation and attachment
extern key_t key_tab[2]; // segment key (project id 1), semaphore key (project id 2)
void key_get();
int shm_init(key_t key, const shmconf* conf);
// Removes the semaphore and the segment; a process attached to them is detached.
void shm_end(key_t key);
int user_shm(int pool, int accept, int* status);
int initmem(key_t key, int pool);

// Blocks
char* getmemu(int pool, int size, int* status, int dest);
// sizes[0] is the count, sizes[1..] the octets; nums and addrs are filled from 1.
int getmemv(int pool, const int* sizes, int* nums, char** addrs, int dest);
// Releases of blocks this process holds (its own that nobody took over, or
// taken over by it); another's block is left alone: SHMNOTHELD, counted in
// shmloc.refused.
int relmemu(int pool, int num);
int relmemu2(int pool, const char* addr);
// list[0] is the count, list[1..] the block numbers.
int relmemv(int pool, const int* list);
int relmemv2(int pool, int count, char* const* addrs);
// Takes a block over for this process; none unless the number names a live
// block in use that is destined for this process and not taken over yet
// (the number came from another process).
char* u_part(int pool, int num);
// A process that took a mailbox over from its parent (the responder)
// also takes the blocks of the messages already written to the parent for
// that mailbox; pid 0 ends it. Only the parent may be adopted, and only
// until the process ends it (before it runs any code but its own).
int u_adopt(pid_t from);
// Hands blocks this process holds (its own, not taken over, or taken over
// by it) to process dest, which may then take them over; list[0] is the
// count. All or none: 0, or the code of the first block not held.
int u_give(int pool, const int* list, pid_t dest);
int u_id(int pool, const char* addr);
int u_size(int pool, int index);
void check_shm_mem(int pool, int lock);
// The sweep of a process with nothing to give back: at most one per SHMSWEEPGAP.
void check_shm_idle(int pool);
pid_t getlockpid(int fd);

// Validation of what other processes name: the block of a 0-based index,
// or none when no live block header is there.
shmbhdr* shm_block(int index);
// Data octets of a block in use at that index (0 when none), from its own
// header alone: for blocks this process holds, without the lock.
int shm_room(int index);
// Data area of block number num (index + 1), without a check.
char* shm_data(int num);

// Diagnostics
void set_trace(int pool, int flag);
void set_global_trace(int pool, int level);
void set_split(int pool, int words);
void shm_monitor(int pool, int* nfree, int* maxfree, int* minfree, int* nblk, int* freew,
                 int* ctrl);
void shm_dump(int pool);
void shm_read(int pool, int index);

// Semaphore and segment primitives
int cresem(key_t key);
// Opens the semaphore; -1 also when it is not the installation's.
int accsem(key_t key);
void dessem(int semid);
// P: 0 once the lock is held, -1 when it was not had within shm_waitms
// (its holder reported) or a SIGTERM came meanwhile (left pending, for the
// process to act on).
int dec_sem(int semid);
void inc_sem(int semid);
extern int shm_waitms; // bound of one wait for the lock
// Set by a process that keeps every signal it handles blocked while it works
// and lets them through only while it waits: a locked section cannot be
// entered by a handler there, so P and V leave the signal mask alone.
extern bool shm_sigquiet;
char* get_memory(key_t key, int size);
// Attaches the installation's segment; -1 also when it is not the installation's.
char* att_mem(key_t key);
void shm_rel(key_t key);
int shm_enable(key_t key);
void set_attach(void* addr);

// Process-local state of the pool package.
struct shmlocal {
    shmphdr* hdr; // attach address of the segment
    char* arena;  // hdr + 56
    int semid;
    int attached;
    pid_t stamp;        // originator stamp
    pid_t attpid;       // process that made the attachment
    int dest;           // destination of the request under way
    shmphdr* cur;       // current pool
    int relcnt;         // releases since the last periodic sweep
    int trace;          // local trace flag
    void* attach;       // preferred attach address
    int32_t limitw;     // arena words that this process has mapped
    uint64_t lastsweep; // monotonic ns of this process's last idle sweep
    const int* batch;   // block numbers of the batch being taken
    int nbatch;
    int pend[64]; // releases that found the lock held too long
    int npend;
    int refused; // releases refused: the block was another process's
    pid_t adopt; // u_adopt: blocks destined for this process are taken too
};
extern shmlocal shmloc;
