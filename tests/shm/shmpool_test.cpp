#include "tests/shm/shmfix.h"

#include "plat/platclock.h"

#include <csignal>
#include <sys/sem.h>
#include <sys/shm.h>
#include <ctime>
#include <vector>

namespace {

shmbhdr* hdr_of(int num) {
    return shm_block(num - 1);
}

struct Pool {
    int nfree, maxfree, minfree, nblk, freew, ctrl;
    bool operator==(const Pool&) const = default;
};
Pool monitor() {
    Pool p{};
    shm_monitor(1, &p.nfree, &p.maxfree, &p.minfree, &p.nblk, &p.freew, &p.ctrl);
    return p;
}

TEST(ShmPool, FreshPoolLayout) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    shmphdr* h = shmloc.hdr;
    EXPECT_EQ(h->psize, 1024);
    EXPECT_EQ(h->maxreq, 1012);
    EXPECT_EQ(h->nfree, 1);
    EXPECT_EQ(h->nblk, 1);
    EXPECT_EQ(h->split, 1);
    struct shmid_ds ds {};
    ASSERT_EQ(shmctl(shmget(key_tab[0], 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    // Made again under a mailbox directory of another group, the segment and
    // the semaphore take that group.
    shm_end(key_tab[0]);
    ASSERT_EQ(chown((r.root + "/mbx").c_str(), uid_t(-1), 4242), 0);
    shmconf c{1, 4096};
    ASSERT_EQ(shm_init(key_tab[0], &c), 0);
    ASSERT_EQ(shmctl(shmget(key_tab[0], 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.gid, 4242u);
    struct semid_ds sd {};
    ASSERT_EQ(semctl(shmloc.semid, 0, IPC_STAT, &sd), 0);
    EXPECT_EQ(sd.sem_perm.gid, 4242u);
    EXPECT_EQ(sd.sem_perm.mode & 0777, 0660u);
}

TEST(ShmPool, RequestSizesInWords) {
    struct {
        int octets, words;
    } cases[] = {{1, 2}, {8, 2}, {9, 4}, {100, 26}};
    for (auto c : cases) {
        ShmRoot r(4096);
        ASSERT_TRUE(r.ok);
        int st = 0;
        char* p = getmemu(1, c.octets, &st, 0);
        ASSERT_NE(p, nullptr) << c.octets;
        EXPECT_EQ(hdr_of(st)->size, c.words) << c.octets;
        EXPECT_EQ(p, shm_data(st));
        EXPECT_EQ(u_id(1, p), st);
        EXPECT_EQ(hdr_of(st)->usize, c.octets);
    }
}

TEST(ShmPool, RefusedRequests) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int st = -1;
    EXPECT_EQ(getmemu(1, 0, &st, 0), nullptr);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(getmemu(1, 4 * 1012 + 1, &st, 0), nullptr);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(getmemu(2, 8, &st, 0), nullptr);
    ASSERT_NE(getmemu(1, 2000, &st, 0), nullptr);
    EXPECT_EQ(getmemu(1, 3000, &st, 0), nullptr);
    EXPECT_EQ(st, 2);
}

TEST(ShmPool, WholeLargestRequestEmptiesTheFreeList) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int st = 0;
    ASSERT_NE(getmemu(1, 4 * 1012, &st, 0), nullptr);
    Pool p = monitor();
    EXPECT_EQ(p.nfree, 0);
    EXPECT_EQ(p.maxfree, 0);
    EXPECT_EQ(p.minfree, 0);
    EXPECT_EQ(relmemu(1, st), SHMRELOK);
    EXPECT_EQ(monitor().nfree, 1);
}

TEST(ShmPool, SplitThreshold) {
    // 4 KiB pool: one free block of 1012 words. A take of w words needs
    // b = w + 12 (even) words; the block is split when 1012 >= b + split.
    struct {
        int split, octets;
        bool splits;
    } cases[] = {{1, 4 * 998, true}, {3, 4 * 998, false}, {2, 4 * 998, true}};
    for (auto c : cases) {
        ShmRoot r(4096);
        ASSERT_TRUE(r.ok);
        set_split(1, c.split);
        int st = 0;
        ASSERT_NE(getmemu(1, c.octets, &st, 0), nullptr);
        EXPECT_EQ(monitor().nblk, c.splits ? 2 : 1) << c.split;
        if (c.splits) {
            EXPECT_EQ(monitor().maxfree, 1012 - 1010);
        }
    }
}

TEST(ShmPool, ReleaseCodes) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int st = 0;
    char* p = getmemu(1, 100, &st, 0);
    ASSERT_NE(p, nullptr);
    // A 'B' planted inside a data area is no block header.
    memset(p, 0, 100);
    p[46] = SHMMARK;
    p[47] = 1;
    for (int bad : {0, -7, st + 1, st + 2, 1 << 30, -(1 << 30)})
        EXPECT_EQ(relmemu(1, bad), 3);
    EXPECT_EQ(u_part(1, st + 1), nullptr);
    EXPECT_EQ(relmemu2(1, p + 3), 3);
    EXPECT_EQ(relmemu(1, st), SHMRELOK);
    EXPECT_EQ(relmemu(1, st), SHMFREED);
    EXPECT_EQ(u_part(1, st), nullptr);
    EXPECT_EQ(relmemu(7, st), -1);
}

TEST(ShmPool, MergeWithBothNeighbours) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int a, b, c, d;
    ASSERT_NE(getmemu(1, 40, &a, 0), nullptr);
    ASSERT_NE(getmemu(1, 40, &b, 0), nullptr);
    ASSERT_NE(getmemu(1, 40, &c, 0), nullptr);
    ASSERT_NE(getmemu(1, 40, &d, 0), nullptr); // keeps c's right neighbour in use
    ASSERT_EQ(relmemu(1, a), 0);
    ASSERT_EQ(relmemu(1, c), 0);
    int blocks = monitor().nblk;
    ASSERT_EQ(relmemu(1, b), 0);
    EXPECT_EQ(monitor().nblk, blocks - 2);
    EXPECT_EQ(hdr_of(a)->size, 10 + 10 + 10 + 24);
    EXPECT_EQ(hdr_of(b), nullptr);
    int list[] = {1, d};
    EXPECT_EQ(relmemv(1, list), 0);
    EXPECT_EQ(monitor().nblk, 1);
    EXPECT_EQ(monitor().freew, 1012);
}

TEST(ShmPool, EqualSizesNewestFirst) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int n[5];
    for (int& x : n)
        ASSERT_NE(getmemu(1, 40, &x, 0), nullptr);
    ASSERT_EQ(relmemu(1, n[1]), 0);
    ASSERT_EQ(relmemu(1, n[3]), 0);
    int st = 0;
    ASSERT_NE(getmemu(1, 40, &st, 0), nullptr);
    EXPECT_EQ(st, n[3]);
}

TEST(ShmPool, BatchThatCannotBeHadLeavesThePool) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int keep = 0;
    ASSERT_NE(getmemu(1, 16, &keep, 0), nullptr);
    Pool before = monitor();
    int sizes[] = {3, 100, 200, 8000};
    int nums[4];
    char* addrs[4];
    EXPECT_EQ(getmemv(1, sizes, nums, addrs, 0), -1);
    EXPECT_EQ(nums[3], 1);
    EXPECT_TRUE(monitor() == before);
    int ok[] = {2, 100, 200};
    ASSERT_EQ(getmemv(1, ok, nums, addrs, 0), 0);
    EXPECT_EQ(relmemv2(1, 2, addrs + 1), 0);
    int none[] = {0};
    EXPECT_EQ(getmemv(1, none, nums, addrs, 0), 0);
}

// A process that the parent hands blocks to: the child waits until its
// blocks are given, runs fn and exits with its answer.
template <class Give, class F> int handed_child(Give give, F fn) {
    int go[2];
    if (pipe(go) != 0) return -1;
    pid_t p = fork();
    if (p == 0) {
        char c;
        if (read(go[0], &c, 1) != 1) _exit(99);
        _exit(user_shm(1, 0, nullptr) >= 0 ? fn() : 98);
    }
    give(p);
    if (write(go[1], "g", 1) != 1) return -1;
    int st = 0;
    waitpid(p, &st, 0);
    close(go[0]);
    close(go[1]);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int give1(int num, pid_t to) {
    int l[] = {1, num};
    return u_give(1, l, to);
}

TEST(ShmPool, TakeOverOnlyByItsDestinationAndOnce) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int other = 0, mine = 0, nobody = 0;
    ASSERT_NE(getmemu(1, 40, &other, 4242), nullptr);
    ASSERT_NE(getmemu(1, 40, &mine, getpid()), nullptr);
    ASSERT_NE(getmemu(1, 40, &nobody, 0), nullptr);
    EXPECT_EQ(u_part(1, other), nullptr); // meant for another process
    EXPECT_EQ(u_part(1, nobody), nullptr);
    EXPECT_EQ(hdr_of(other)->taken, 0);
    EXPECT_EQ(u_part(1, mine), shm_data(mine));
    EXPECT_EQ(u_part(1, mine), nullptr); // only once
    EXPECT_EQ(hdr_of(mine)->taken, 1);
    // Handed on: the child takes it over once, this process no more.
    int rc = handed_child([&](pid_t c) { EXPECT_EQ(give1(mine, c), 0); },
                          [&] { return u_part(1, mine) && !u_part(1, mine) ? 0 : 1; });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hdr_of(mine)->taken, 1);
    EXPECT_EQ(give1(mine, getpid()), SHMNOBLK); // the child's now, not this process's
    EXPECT_EQ(give1(other, 77), 0);             // its own, not taken over yet
    EXPECT_EQ(hdr_of(other)->dest, 77);
}

// A child that took a mailbox over from this process: while it adopts its
// parent it takes the blocks written for the parent, once, as its own; no
// other process can be adopted, and once it stops adopting, nothing more.
TEST(ShmPool, AChildAdoptsOnlyItsParentsBlocksWhileItSaysSo) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int a = 0, b = 0, c = 0;
    ASSERT_NE(getmemu(1, 40, &a, getpid()), nullptr);
    ASSERT_NE(getmemu(1, 40, &b, getpid()), nullptr);
    ASSERT_NE(getmemu(1, 40, &c, 4242), nullptr);
    int rc = handed_child([](pid_t) {},
                          [&] {
                              if (u_part(1, a)) return 1; // not adopted yet
                              if (u_adopt(4242) != -1 || u_adopt(getppid()) != 0) return 2;
                              if (!u_part(1, a) || u_part(1, a)) return 3; // once
                              if (u_part(1, c)) return 4;                  // not the parent's
                              if (hdr_of(a)->dest != getpid()) return 5;   // the child's own now
                              u_adopt(0);
                              return u_part(1, b) ? 6 : 0;
                          });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(u_part(1, a), nullptr);
    EXPECT_EQ(u_part(1, b), shm_data(b));
}

pid_t dead_pid() {
    pid_t p = fork();
    if (p == 0) {
        pause();
        _exit(0);
    }
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    return p;
}

TEST(ShmPool, UnclaimedBlockOfDeadDestinationGoesAfterSixtySeconds) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    pid_t dead = dead_pid();
    int lost = 0, mine = 0;
    ASSERT_NE(getmemu(1, 40, &lost, dead), nullptr);
    ASSERT_NE(getmemu(1, 40, &mine, getpid()), nullptr);
    uint64_t t0 = plat::mono_ns();
    plat::set_mono_override(t0);
    check_shm_mem(1, 1);
    EXPECT_EQ(hdr_of(lost)->death, t0);
    EXPECT_EQ(hdr_of(mine)->death, 0u);
    plat::set_mono_override(t0 + SHMGRACE);
    check_shm_mem(1, 1);
    EXPECT_EQ(hdr_of(lost)->inuse, 1);
    plat::set_mono_override(t0 + SHMGRACE + 1);
    check_shm_mem(1, 1);
    plat::set_mono_override(0);
    EXPECT_TRUE(hdr_of(lost) == nullptr || hdr_of(lost)->inuse == 0);
    EXPECT_EQ(hdr_of(mine)->inuse, 1);
}

TEST(ShmPool, TakenOverBlockOfDeadProcessGoesAtNextSweep) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int a = 0, b = 0;
    ASSERT_NE(getmemu(1, 40, &a, 0), nullptr);
    ASSERT_NE(getmemu(1, 40, &b, 0), nullptr);
    int rc = handed_child(
        [&](pid_t c) {
            int l[] = {2, a, b};
            EXPECT_EQ(u_give(1, l, c), 0);
        },
        [&] { return u_part(1, a) && u_part(1, b) ? 0 : 1; });
    ASSERT_EQ(rc, 0);
    check_shm_mem(1, 1);
    EXPECT_EQ(monitor().nblk, 1);
    EXPECT_EQ(monitor().freew, 1012);
}

// A writer killed between taking its blocks and sending them: nobody takes
// them over, and their destination lives on.
TEST(ShmPool, UntakenBlocksOfDeadOriginatorGoAfterSixtySeconds) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    pid_t me = getpid();
    int rc = in_child([me] {
        int st = 0;
        return user_shm(1, 0, nullptr) >= 0 && getmemu(1, 40, &st, me) ? st : 0;
    });
    ASSERT_GT(rc, 0);
    uint64_t t0 = plat::mono_ns();
    plat::set_mono_override(t0);
    check_shm_mem(1, 1);
    EXPECT_EQ(hdr_of(rc)->death, t0);
    plat::set_mono_override(t0 + SHMGRACE + 1);
    check_shm_mem(1, 1);
    plat::set_mono_override(0);
    EXPECT_EQ(monitor().nblk, 1);
}

// A block cut where an older header lay (merged away since) is looked at
// by the very next sweep: a dead originator's blocks are all stamped at
// once, not one sweep late.
TEST(ShmPool, BlockCutOverAMergedHeaderIsSweptAtOnce) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int st = 0;
    char* x = getmemu(1, 100, &st, 0);
    ASSERT_NE(x, nullptr);
    check_shm_mem(1, 1); // every block takes this sweep's mark
    ASSERT_EQ(relmemu(1, st), 0);
    check_shm_mem(1, 1); // and now the other; the merged header keeps the first
    pid_t me = getpid();
    int rc = in_child([me] {
        int a = 0, b = 0;
        return user_shm(1, 0, nullptr) >= 0 && getmemu(1, 100, &a, me) && getmemu(1, 100, &b, me)
                   ? b
                   : 0;
    });
    ASSERT_GT(rc, 0);
    uint64_t t0 = plat::mono_ns();
    plat::set_mono_override(t0);
    check_shm_mem(1, 1);
    EXPECT_EQ(hdr_of(rc)->death, t0);
    plat::set_mono_override(t0 + SHMGRACE + 1);
    check_shm_mem(1, 1);
    plat::set_mono_override(0);
    EXPECT_EQ(monitor().nblk, 1);
}

// A sweep run by a failed search inside a batch must not free what the
// batch took already, though its destination has died.
TEST(ShmPool, SweepLeavesTheBatchInProgress) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int x = 0, filler = 0;
    ASSERT_NE(getmemu(1, 400, &x, 0), nullptr);
    ASSERT_NE(getmemu(1, 3000, &filler, 0), nullptr);
    pid_t dead = 0;
    int rc = handed_child(
        [&](pid_t c) {
            dead = c;
            EXPECT_EQ(give1(x, c), 0);
        },
        [&] { return u_part(1, x) ? 0 : 1; });
    ASSERT_EQ(rc, 0);
    // The second size fits only where the first block lies.
    int sizes[] = {2, 40, 470};
    int nums[3];
    char* addrs[3];
    int got = getmemv(1, sizes, nums, addrs, dead);
    if (got == 0) {
        EXPECT_NE(nums[1], nums[2]);
        ASSERT_NE(hdr_of(nums[1]), nullptr);
        EXPECT_EQ(hdr_of(nums[1])->inuse, 1);
    }
    EXPECT_EQ(got, -1);
    EXPECT_EQ(relmemu(1, filler), SHMRELOK);
    check_shm_mem(1, 1);
    EXPECT_EQ(monitor().nblk, 1);
}

TEST(ShmPool, BatchReleaseGoesOnPastABadAddress) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int a = 0, b = 0;
    char* pa = getmemu(1, 40, &a, 0);
    char* pb = getmemu(1, 40, &b, 0);
    ASSERT_TRUE(pa && pb);
    char* batch[] = {pa, pa + 3, pb};
    EXPECT_EQ(relmemv2(1, 3, batch), SHMNOBLK);
    int list[] = {3, a, 1 << 20, b};
    EXPECT_EQ(relmemv(1, list), SHMFREED);
    EXPECT_EQ(monitor().nblk, 1);
}

TEST(ShmPool, DeadOriginatorStampsOnlyItsOwnBlocks) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int mine = 0;
    ASSERT_NE(getmemu(1, 40, &mine, 0), nullptr);
    int theirs = 0;
    // The child takes a block for nobody in particular and dies.
    pid_t p = fork();
    if (p == 0) {
        int st = 0;
        user_shm(1, 0, nullptr);
        _exit(getmemu(1, 40, &st, 0) ? st : 0);
    }
    int ws = 0;
    waitpid(p, &ws, 0);
    theirs = WEXITSTATUS(ws);
    ASSERT_GT(theirs, 0);
    check_shm_mem(1, 1);
    EXPECT_NE(hdr_of(theirs)->death, 0u);
    EXPECT_EQ(hdr_of(mine)->death, 0u);
}

// A child that takes the lock and keeps it until it is killed; its id
// once it holds the lock.
pid_t lock_holder() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t p = fork();
    if (p == 0) {
        user_shm(1, 0, nullptr);
        dec_sem(shmloc.semid);
        if (write(fds[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    bool held = read(fds[0], &c, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    return held ? p : -1;
}

TEST(ShmPool, KilledLockHolderDoesNotHangThePool) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    pid_t p = lock_holder();
    ASSERT_GT(p, 0);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    // The lock is free again: a take does not block.
    EXPECT_EQ(semctl(shmloc.semid, 0, GETVAL), 1);
    int st = 0;
    EXPECT_NE(getmemu(1, 8, &st, 0), nullptr);
}

TEST(ShmPool, TakeOverWaitsForTheLock) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int st = 0;
    ASSERT_NE(getmemu(1, 40, &st, getpid()), nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t p = fork();
    if (p == 0) {
        user_shm(1, 0, nullptr);
        dec_sem(shmloc.semid);
        if (write(fds[1], "x", 1) != 1) _exit(1);
        usleep(300000);
        inc_sem(shmloc.semid);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    uint64_t t = plat::mono_ns();
    EXPECT_NE(u_part(1, st), nullptr);
    EXPECT_GE(plat::mono_ns() - t, 200000000u);
    waitpid(p, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(ShmPool, GlobalTraceLevels) {
    struct {
        int level;
        int lines; // lines printed by one get from a fresh pool
    } cases[] = {{0, 0}, {1, 7}, {2, 7 + 1 + 2}};
    for (auto c : cases) {
        ShmRoot r(4096);
        ASSERT_TRUE(r.ok);
        set_global_trace(1, c.level);
        testing::internal::CaptureStdout();
        int st = 0;
        getmemu(1, 8, &st, 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        set_global_trace(1, 0);
        int lines = 0;
        for (char ch : out)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.lines) << c.level << "\n" << out;
    }
}

TEST(ShmPool, DumpAndReadShowTheBlocks) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    int st = 0;
    char* p = getmemu(1, 20, &st, 0);
    memcpy(p, "Hello, pool.~\x01xyzabcd", 20);
    testing::internal::CaptureStdout();
    shm_dump(1);
    shm_read(1, st - 1);
    shm_read(1, 5);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pool 1 ------------\nNb buffers=2\n"), std::string::npos);
    EXPECT_NE(out.find("Nb buffers=2 \n"), std::string::npos);
    EXPECT_NE(out.find("*Hello, pool.."), std::string::npos);
    EXPECT_NE(out.find(" Index 000005 not found\n"), std::string::npos);
}

// Blocks tile the arena with links that agree, no two free blocks touch,
// the free list holds exactly the free blocks, by size, and the header's
// counts are what the walk finds.
testing::AssertionResult consistent() {
    shmphdr* h = shmloc.hdr;
    auto at = [](int32_t i) { return reinterpret_cast<shmbhdr*>(shmloc.arena + 4 * int64_t(i)); };
    int nblk = 0, nfree = 0;
    int64_t freew = 0, covered = 0;
    int32_t prev = -1;
    for (int32_t i = h->first; i != -1; i = at(i)->next) {
        shmbhdr* b = shm_block(i);
        if (!b || b->prev != prev || ++nblk > h->psize)
            return testing::AssertionFailure() << "block " << i;
        if (!b->inuse && prev >= 0 && !at(prev)->inuse)
            return testing::AssertionFailure() << "free neighbours at " << i;
        if (!b->inuse) nfree++, freew += b->size;
        covered += SHMBHW + b->size;
        prev = i;
    }
    if (h->last != prev || covered != h->psize) return testing::AssertionFailure() << "tiling";
    int listed = 0;
    int32_t p = -1;
    for (int32_t i = h->ffree; i != -1; i = at(i)->nfree) {
        shmbhdr* b = shm_block(i);
        if (!b || b->inuse || b->pfree != p || ++listed > nfree ||
            (p >= 0 && at(p)->size > b->size))
            return testing::AssertionFailure() << "free list at " << i;
        p = i;
    }
    if (h->lfree != p || listed != nfree || h->nblk != nblk || h->nfree != nfree ||
        h->freew != freew)
        return testing::AssertionFailure() << "counts";
    return testing::AssertionSuccess();
}

// A process killed while it holds the lock gives the semaphore back
// (SEM_UNDO) but may leave the lists half-changed: the next taker sees it
// and repairs them.
TEST(ShmPool, HalfChangeOfAKilledTakerIsRepaired) {
    ShmRoot r(1024 * 1024);
    ASSERT_TRUE(r.ok);
    unsigned seed = 7;
    int midway = 0;
    for (int round = 0; round < 200; round++) {
        pid_t p = fork();
        if (p == 0) {
            // Many blocks of many sizes: long lists, long changes under the lock.
            user_shm(1, 0, nullptr);
            unsigned s = unsigned(round);
            int held[64][9] = {};
            for (;;) {
                int k = rand_r(&s) % 64;
                if (held[k][0]) {
                    relmemv(1, held[k]);
                    held[k][0] = 0;
                    continue;
                }
                int sizes[9] = {8};
                for (int j = 1; j <= 8; j++)
                    sizes[j] = 1 + rand_r(&s) % 2000;
                char* addrs[9];
                if (getmemv(1, sizes, held[k], addrs, 0) == 0) held[k][0] = 8;
            }
        }
        usleep(200 + rand_r(&seed) % 3000);
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        if (shmloc.hdr->ctrl & SHMBUSY) midway++;
        check_shm_mem(1, 1); // the next taker
        ASSERT_TRUE(consistent()) << "round " << round;
        ASSERT_EQ(semctl(shmloc.semid, 0, GETVAL), 1);
    }
    EXPECT_GT(midway, 0);
    // What the killed takers held goes by the 60 s rule.
    uint64_t t0 = plat::mono_ns();
    plat::set_mono_override(t0 + SHMGRACE + 1);
    check_shm_mem(1, 1);
    check_shm_mem(1, 1);
    plat::set_mono_override(0);
    EXPECT_EQ(monitor().nblk, 1);
}

// A process that holds the lock and keeps it: a taker gives up after its
// bound, naming the holder, and at once when SIGTERM comes.
TEST(ShmPool, LockHeldByAnotherIsWaitedForWithinABound) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    pid_t p = lock_holder();
    ASSERT_GT(p, 0);
    int saved = shm_waitms;
    shm_waitms = 1500;
    testing::internal::CaptureStderr();
    uint64_t t = plat::mono_ns();
    int st = 0;
    EXPECT_EQ(getmemu(1, 8, &st, 0), nullptr);
    uint64_t took = plat::mono_ns() - t;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, 1400000000u);
    EXPECT_LT(took, 3000000000u);
    EXPECT_NE(err.find("shared pool lock held by process " + std::to_string(p)), std::string::npos)
        << err;
    // A release that could not get the lock is done by the next lock.
    EXPECT_EQ(relmemu(1, 1), SHMNOLOCK);
    // SIGTERM ends the wait at once, left pending for the process.
    shm_waitms = 60000;
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    pid_t self = getpid();
    pid_t killer = fork();
    if (killer == 0) {
        usleep(300000);
        kill(self, SIGTERM);
        _exit(0);
    }
    t = plat::mono_ns();
    testing::internal::CaptureStderr();
    EXPECT_EQ(getmemu(1, 8, &st, 0), nullptr);
    testing::internal::GetCapturedStderr();
    took = plat::mono_ns() - t;
    EXPECT_LT(took, 1000000000u);
    waitpid(killer, nullptr, 0);
    int sig = 0;
    EXPECT_EQ(sigwait(&term, &sig), 0);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    shm_waitms = saved;
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    ASSERT_NE(getmemu(1, 8, &st, 0), nullptr);
    EXPECT_EQ(relmemu(1, st), SHMRELOK);
    EXPECT_EQ(monitor().nblk, 1);
}

} // namespace
