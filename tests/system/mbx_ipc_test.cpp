// The daemon and the installation's IPC objects: a segment or semaphore
// that someone else made under the installation's key, a group member that
// holds the pool lock, a partner that names the daemon's own mailbox, a
// member that puts its own FIFO in the daemon's place, and one that gives
// back a shared block that is another's.
#include "tests/system/partners.h"
#include "usr/usrpipe.h"

namespace {

using namespace partners;

class MbxIpc : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdmbxi.XXXXXX");
        if (HasFatalFailure()) return;
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n";
    }
    void start() {
        spawn(XSTACKD_PATH, [] { setenv("OSI_BUILTIN_RFC1006", "1", 1); });
        ASSERT_TRUE(await("Process xstackd started\n")) << get(out);
        int st = 0;
        key_get();
        ASSERT_GE(user_shm(1, 1, &st), 0);
    }
};

// Made before the daemon starts, by an outsider who computed the keys.
TEST_F(MbxIpc, ForeignObjectsUnderTheKeyAreRefused) {
    struct {
        const char* what;
        bool segment;
        int mode;
        uid_t uid;
    } cases[] = {
        {"segment open to the world", true, 0666, 0},
        {"segment of another user", true, 0660, 4242},
        {"semaphore open to the world", false, 0666, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        int id = c.segment ? shmget(keys[0], 4096, IPC_CREAT | IPC_EXCL | c.mode)
                           : semget(keys[1], 1, IPC_CREAT | IPC_EXCL | c.mode);
        ASSERT_GE(id, 0);
        if (c.uid) {
            shmid_ds ds{};
            ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
            ds.shm_perm.uid = c.uid;
            ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
        }
        spawn(XSTACKD_PATH, [] { setenv("OSI_BUILTIN_RFC1006", "1", 1); });
        EXPECT_NE(finish(), 0);
        std::string text = get(out);
        EXPECT_NE(text.find("under the installation's key is not the installation's"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Process xstackd started"), std::string::npos);
        // The outsider's object is left alone; a segment the failed start
        // made is gone.
        if (c.segment) {
            EXPECT_EQ(shmget(keys[0], 0, 0), id);
            shmctl(id, IPC_RMID, nullptr);
        } else {
            EXPECT_EQ(semget(keys[1], 0, 0), id);
            EXPECT_LT(shmget(keys[0], 0, 0), 0);
            semctl(id, 0, IPC_RMID);
        }
    }
}

// A group member takes the pool lock and keeps it: the daemon waits for it
// within a bound, says who holds it, and stops at once on SIGTERM.
TEST_F(MbxIpc, HeldPoolLockDoesNotFreezeTheDaemon) {
    start();
    Partner p(root, "hold");
    // A request with a pooled part: the daemon needs the lock to take it.
    regrq q{0x31, 0, -1, 0, 28};
    int32_t first = Partner::pooled(std::string(300, 'a'));
    ASSERT_GE(first, 0);
    ASSERT_EQ(dec_sem(shmloc.semid), 0);
    msghd h{};
    h.am = 1;
    h.sam = 1;
    h.vers = 1;
    h.id1 = 0;
    h.id2 = 0x51;
    h.evnt = 0xEF00;
    h.namlg = uint16_t(p.name.size() + 1);
    h.parmlg = sizeof q;
    h.part1 = first;
    h.part2 = -1;
    std::string m(reinterpret_cast<const char*>(&h), sizeof h);
    m += char(p.name.size());
    m += p.name;
    m.append(reinterpret_cast<const char*>(&q), sizeof q);
    int d = ::open((root + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(d, 0);
    ASSERT_EQ(write(d, m.data(), m.size()), ssize_t(m.size()));
    close(d);
    EXPECT_TRUE(await("shared pool lock held by process " + std::to_string(getpid()))) << get(out);
    auto t = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(1));
    inc_sem(shmloc.semid);
}

// A partner whose mailbox name is the daemon's own: the daemon neither tests
// that mailbox's lock nor closes a descriptor of it, so its lock stays and
// every partner still sees it alive.
TEST_F(MbxIpc, PartnerNamingTheDaemonsMailboxLeavesItAlive) {
    start();
    int nblk0 = shmloc.hdr->nblk, nfree0 = shmloc.hdr->nfree;
    pid_t daemon = getlockpid(-1);
    ASSERT_EQ(daemon, pid);
    Partner p(root, "liar");
    for (const char* name : {"kaltra", "../mbx/kaltra"}) {
        p.name = name;
        regrq q{0x31, 0, -1, 0, 28};
        ASSERT_TRUE(p.send(1, 0, 0x10, 0xEF00, &q, sizeof q));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(getlockpid(-1), daemon) << name;
    }
    // And it goes on serving.
    Partner ok(root, "honest");
    Msg m = reg(ok, 0x20, 0x31, 0, -1);
    EXPECT_EQ(m.h.evnt, 0xFF01);
    EXPECT_EQ(shmloc.hdr->nblk, nblk0);
    EXPECT_EQ(shmloc.hdr->nfree, nfree0);
}

// A member makes a FIFO of its own under the daemon's name before the
// daemon runs, and holds its lock: user processes refuse to write to it,
// the daemon starts anyway and takes the name back, and once it runs the
// sticky mailbox directory keeps the member from renaming or removing the
// daemon's FIFO. The daemon also makes the log directory of a fresh root.
TEST_F(MbxIpc, AMemberCannotTakeTheDaemonsPlace) {
    Accounts a;
    share(a);
    std::string box = root + "/mbx/kaltra";
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);
    pid_t squat = a.spawnas(true, [&] {
        close(sync[0]);
        if (mkfifo(box.c_str(), 0620) != 0) return 1;
        int fd = ::open(box.c_str(), O_RDWR);
        if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) return 2;
        (void)!write(sync[1], "x", 1);
        for (;;)
            pause();
    });
    close(sync[1]);
    char c = 0;
    ASSERT_EQ(read(sync[0], &c, 1), 1) << "the member could not make its FIFO";
    close(sync[0]);
    struct Reap {
        pid_t p;
        ~Reap() {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    } reap{squat};

    uint8_t name[] = "\x06kaltra";
    mbxhdl h{};
    EXPECT_NE(stmbow(name, &h), 0) << "a member's FIFO taken for the daemon's";
    EXPECT_EQ(mbxerrno.code, MBXEOPEN);
    EXPECT_EQ(mbxerrno.reason, EPERM);

    start();
    struct stat st {};
    ASSERT_EQ(stat(box.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(stat((root + "/mbx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01770u);
    ASSERT_EQ(stat((root + "/log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    EXPECT_EQ(st.st_gid, a.gid);
    ASSERT_EQ(stmbow(name, &h), 0);
    stmbcl(&h);
    int fds = fdsof(pid);

    // An outsider may not even write to it.
    auto write_denied = [&] {
        int fd = ::open(box.c_str(), O_WRONLY | O_NONBLOCK);
        return fd < 0 && errno == EACCES ? 0 : 1;
    };
    EXPECT_EQ(a.as(false, write_denied), 0);
    EXPECT_EQ(a.as(true,
                   [&] {
                       if (rename(box.c_str(), (box + ".old").c_str()) == 0) return 1;
                       if (errno != EPERM) return 2;
                       if (unlink(box.c_str()) == 0) return 3;
                       return errno == EPERM ? 0 : 4;
                   }),
              0);
    Partner ok(root, "honest");
    Msg m = reg(ok, 0x20, 0x31, 0, -1);
    EXPECT_EQ(m.h.evnt, 0xFF01);
    int32_t none[5] = {};
    ASSERT_TRUE(ok.send(1, m.h.id2, 0x20, 0xEF02, none, sizeof none));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fdsof(pid), fds);
    EXPECT_EQ(shmused(), 0);
}

// A member names a shared block that is meant for the daemon, and one of a
// partner's own: both releases are refused and counted, the blocks stay
// whole, and their holders use and give them back as ever.
TEST_F(MbxIpc, OnlyTheHolderGivesABlockBack) {
    Accounts a;
    share(a);
    start();
    Partner ok(root, "holder");
    int st = 0;
    char* mine = getmemu(1, 600, &st, 0);
    ASSERT_NE(mine, nullptr);
    int minenum = st;
    std::memset(mine, 'm', 600);
    int32_t first = Partner::pooled(std::string(300, 'r'));
    ASSERT_GE(first, 0);
    int used = shmused();
    for (int num : {minenum, first + 1}) {
        SCOPED_TRACE(num);
        EXPECT_EQ(a.as(true,
                       [&] {
                           int s = 0;
                           if (user_shm(1, 1, &s) < 0) return 1;
                           int rc = relmemu(1, num);
                           return rc == SHMNOTHELD && shmloc.refused == 1 ? 0 : 10 + rc;
                       }),
                  0);
    }
    EXPECT_EQ(shmused(), used);
    EXPECT_EQ(std::string(mine, 600), std::string(600, 'm'));
    EXPECT_EQ(relmemu(1, minenum), SHMRELOK);
    // The daemon takes the other block over with a registration that
    // carries it, and gives it back.
    regrq q{0x31, 0, -1, 0, 28};
    msghd h = header(1, 0, 0x21, 0xEF00);
    h.namlg = uint16_t(ok.name.size() + 1);
    h.parmlg = sizeof q;
    h.part1 = first;
    std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
    msg += char(ok.name.size());
    msg += ok.name;
    msg.append(reinterpret_cast<const char*>(&q), sizeof q);
    int d = ::open((root + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(d, 0);
    ASSERT_EQ(write(d, msg.data(), msg.size()), ssize_t(msg.size()));
    close(d);
    Msg m;
    ASSERT_TRUE(ok.next(m));
    EXPECT_EQ(m.h.evnt, 0xFF01);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(shmused(), 0);
}

} // namespace
