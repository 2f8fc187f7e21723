/*
 * Drives the mailbox write and read calls over real FIFOs in a private installation and checks
 * what arrives, what is refused and who owns the pool blocks afterwards. Most tests write through
 * r.peer or as raw octets and read back through readmsg in the same process; the rest fork a child
 * where a second owner, a lock or a read that might hang is needed. Results also come through
 * shared state (mbxerrno, wmsghd, rmsghd, the read-ahead), so it is looked at before the next
 * mailbox call. Block counts taken before a test and compared at its end show leaked or doubly
 * released blocks.
 */
#include "tests/usr/usrfix.h"

#include "plat/platclock.h"
#include "tests/common/rawmbx.h"
#include "usr/usrsel.h"

#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>

namespace {

// What one read delivered. rc starts at -1, which is neither the 0 of a good read nor the 1 of a
// failed one. parm is the room offered for parameters: 128 octets still fit, 129 make the read
// fail with MBXEROOM.
struct Got {
    uint8_t am = 0;
    Name name{};
    uint32_t id1 = 0, id2 = 0;
    uint16_t evnt = 0;
    int parmlg = 0;
    uint8_t parm[128]{};
    int rc = -1;
};

// p1 and p2 are both input and output: the kind of the record passed in chooses how the part is
// delivered, and a pointer to a null record lets the reader supply one. The wait is not an
// argument; it comes from the last timermbx call and holds for one read.
Got readmsg(MbxRoot& r, usrbuf** p1, usrbuf** p2) {
    Got g;
    g.rc = stmbur(&g.am, g.name.data(), &r.mine, &g.id1, &g.id2, &g.evnt, &g.parmlg, g.parm,
                  sizeof g.parm, p1, p2, 0);
    return g;
}

// One buffer of 127 octets travels inside the message, 128 go to the pool. A chain of several
// buffers is pooled even when short: {5, 5} is ten octets in total and still takes two blocks, one
// for each buffer.
TEST(UsrPipe, PartsInlineOrPooled) {
    struct {
        std::vector<int> bufs; // buffer lengths of part 1
        bool inl;
        int blocks; // pool blocks while the message is in flight
    } cases[] = {
        {{127}, true, 0}, {{128}, false, 1}, {{5, 5}, false, 2}, {{4000, 4000, 2000}, false, 3}};
    for (auto& c : cases) {
        MbxRoot r;
        ASSERT_TRUE(r.ok);
        int before = blocks();
        bcb* chain = nullptr;
        // tail points at the link to fill next, so the first buffer and the later ones are
        // appended in the same way.
        bcb** tail = &chain;
        int seed = 1;
        for (int n : c.bufs) {
            *tail = kbuf(n, seed);
            // The pattern runs on across the buffers: 4000, 4000 and 2000 octets get the seeds 1,
            // 4001 and 8001. A swapped or repeated buffer would then break the check on the
            // reading side.
            seed += n;
            tail = &(*tail)->bufnxt;
        }
        usrbuf* p1 = kbrec(chain);
        ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 7, 8, 0x2202, 0, nullptr, p1, nullptr), 0);
        // wmsghd is the header of the last write, so it has to be looked at before anything else
        // is sent.
        EXPECT_EQ((wmsghd.flags & MHP1INL) != 0, c.inl);
        EXPECT_EQ(blocks() - before, c.blocks == 0 ? 0 : c.blocks); // free rest counts as well
        // A UBKBUF record without data asks the reader to deliver the part as a chain of kernel
        // buffers.
        usrbuf* d1 = kbrec(nullptr);
        Got g = readmsg(r, &d1, nullptr);
        ASSERT_EQ(g.rc, 0);
        EXPECT_EQ(g.evnt, 0x2202);
        EXPECT_EQ(g.id1, 7u);
        // A non-zero id1 identifies the sender, so no name goes along and its length octet stays
        // 0.
        EXPECT_EQ(g.name[0], 0);
        bcb* got = static_cast<bcb*>(d1->data);
        ASSERT_NE(got, nullptr);
        int s = 1, k = 0;
        for (bcb* b = got; b; b = b->bufnxt, k++) {
            ASSERT_LT(k, int(c.bufs.size()));
            EXPECT_EQ(b->bufulg, c.bufs[k]);
            // A pooled block keeps the bufpri1 of the buffer it came from: for {5, 5} that is 1
            // and then 6, the seeds kbuf stored there.
            EXPECT_EQ(b->bufpri1, c.inl ? 1 : s);
            EXPECT_TRUE(pattern(b, s));
            s += c.bufs[k];
        }
        // A pooled part is read in place, so its blocks stay in use until the record holding the
        // buffers is released. The count is compared only after that.
        p_relusrbuf(d1);
        p_relusrbuf(p1);
        pkt_mem(0);
        EXPECT_EQ(blocks(), before);
    }
}

TEST(UsrPipe, NameParametersAndLimits) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    std::vector<uint8_t> big(1025, 0x5a);
    // 1025 octets: refused unless the event code carries 0x10.
    EXPECT_EQ(stmbuw(0, r.own.data(), &r.peer, 0, 3, 0xEF00, 1025, big.data(), nullptr, nullptr),
              1);
    EXPECT_EQ(mbxerrno.code, MBXEPARM);
    EXPECT_EQ(mbxerrno.reason, MBXRPARM);
    // One write is never larger than PIPE_BUF.
    std::vector<uint8_t> huge(PIPE_BUF, 1);
    // The parameters alone already fill PIPE_BUF, so the header pushes the message over it. The
    // limit matters because a pipe keeps writes of up to PIPE_BUF octets in one piece; a larger
    // one could be mixed with another writer's octets.
    EXPECT_EQ(stmbuw(0, r.own.data(), &r.peer, 1, 3, 0xEF15, int(huge.size()), huge.data(), nullptr,
                     nullptr),
              1);
    EXPECT_EQ(mbxerrno.code, MBXEPARM);
    // The same 1025 octets as in the first call pass now, because 0xEF15 has the bit 0x10 set and
    // 0xEF00 has not.
    ASSERT_EQ(stmbuw(0, r.own.data(), &r.peer, 0, 3, 0xEF15, 1025, big.data(), nullptr, nullptr),
              0);
    // Read into a 128-octet area: too long, drained and reported.
    Got g = readmsg(r, nullptr, nullptr);
    // The 1025 octets must leave the FIFO although they are not delivered; otherwise the two reads
    // further down would start in the middle of them.
    EXPECT_EQ(g.rc, 1);
    EXPECT_EQ(mbxerrno.code, MBXEROOM);
    uint8_t p[20] = {1, 2, 3};
    // With id1 0 the own name travels in the message, with id1 5 it does not. The two reads below
    // tell these cases apart by the name they return.
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 0, 9, 0xEF00, 20, p, nullptr, nullptr), 0);
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 5, 9, 0x2202, 20, p, nullptr, nullptr), 0);
    g = readmsg(r, nullptr, nullptr);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(text(g.name), "ftam0000ABCD");
    EXPECT_EQ(g.parmlg, 20);
    EXPECT_EQ(g.parm[2], 3);
    EXPECT_EQ(g.am, 1);
    g = readmsg(r, nullptr, nullptr);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.name[0], 0);
    EXPECT_EQ(g.id1, 5u);
}

// A bad message is drained whole and the next one is read as it was sent.
TEST(UsrPipe, HostileMessagesAreDrained) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    // Counted before the parts are planted, because the reader is expected to give their blocks
    // back as well.
    int gbefore = freeblocks(), nbefore = blocks();
    // A pooled part whose chain loops, and one whose offset lies past its block.
    usrbuf* loop = p_getusrbuf(100);
    usrbuf* past = p_getusrbuf(100);
    usrbuf* far = p_getusrbuf(100);
    // The block names itself as its successor, so a walk along the chain that does not bound its
    // steps would never end.
    reinterpret_cast<smbhdr*>(loop->data)->next = loop->index;
    reinterpret_cast<smbhdr*>(past->data)->off = 1000;
    // The largest index there is, so the reader has to check a successor's range before it follows
    // it, not just that of the first block.
    reinterpret_cast<smbhdr*>(far->data)->next = INT32_MAX;
    // Handed to this process, as a writer would hand them to the reader.
    for (usrbuf* b : {loop, past, far}) {
        // The list starts with its count, and the block index goes in raised by one.
        int l[] = {1, b->index + 1};
        ASSERT_EQ(u_give(1, l, getpid()), 0);
    }
    struct {
        const char* what;
        uint16_t parmlg;
        uint8_t flags;
        int32_t part1;
        // An inline part is preceded by 8 octets of priorities, so a part of 500 needs 508 octets
        // here.
        size_t body; // octets actually written behind the header
    } cases[] = {
        {"parameters 4000", 4000, 0, -1, 4000},
        {"inline 500", 0, MHP1INL, 500, 508},
        {"inline -3", 0, MHP1INL, -3, 0},
        {"index past the arena", 0, 0, 1 << 28, 0},
        {"odd index", 0, 0, 3, 0},
        {"looping chain", 0, 0, loop->index, 0},
        {"offset past block", 0, 0, past->index, 0},
        {"next block past every index", 0, 0, far->index, 0},
    };
    // In each round the bad message and a good one are both in the FIFO before the first read. The
    // error must therefore end exactly where the bad message ends, or the good one is lost or
    // misread.
    for (auto& c : cases) {
        msghd m{};
        m.sam = m.vers = 1;
        // A non-zero id1 means no name is expected behind the header, and part2 = -1 below means
        // there is no second part, so the damage is limited to what the case sets.
        m.id1 = 1;
        m.evnt = 0x1202;
        m.parmlg = c.parmlg;
        m.flags = c.flags;
        m.part1 = c.part1;
        m.part2 = -1;
        std::vector<uint8_t> msg(sizeof m + c.body, 0xEE);
        memcpy(msg.data(), &m, sizeof m);
        // Kept to one write of at most PIPE_BUF octets, as a regular writer would do.
        r.raw(msg.data(), std::min(msg.size(), size_t(PIPE_BUF)));
        uint8_t ok[4] = {9, 9, 9, 9};
        ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 2, 2, 0x1234, 4, ok, nullptr, nullptr), 0);
        usrbuf* d1 = kbrec(nullptr);
        // The setting lasts for one read, so it is made again before the second. If the good
        // message were lost, that read would end after two seconds with event 255 and fail the
        // check instead of hanging.
        timermbx(2);
        Got g = readmsg(r, &d1, nullptr);
        EXPECT_EQ(g.rc, 1) << c.what;
        timermbx(2);
        // A failed read leaves d1 with the caller, so the same record serves for the next one.
        g = readmsg(r, &d1, nullptr);
        EXPECT_EQ(g.rc, 0) << c.what;
        EXPECT_EQ(g.evnt, 0x1234) << c.what;
        EXPECT_EQ(g.parm[3], 9) << c.what;
        p_relusrbuf(d1);
    }
    // A header whose body never comes: an error at once, no wait.
    msghd m{};
    // The header promises 100 octets of parameters and nothing follows it.
    m.parmlg = 100;
    m.part1 = m.part2 = -1;
    r.raw(&m, sizeof m);
    EXPECT_EQ(readmsg(r, nullptr, nullptr).rc, 1);
    EXPECT_EQ(mbxerrno.code, MBXERBODY);
    pkt_mem(0);
    // The two planted parts were given back by the reader; nothing else leaked.
    EXPECT_EQ(freeblocks(), gbefore);
    EXPECT_EQ(blocks(), nbefore);
    // The blocks already went back through the reader. With data cleared the releases below free
    // just the records; otherwise the same blocks would be released a second time.
    loop->data = past->data = far->data = nullptr;
    p_relusrbuf(loop);
    p_relusrbuf(past);
    p_relusrbuf(far);
}

// Ownership of a pooled block moves with a successful write and not before: after a failure the
// record still has its data and index, and the caller may send it again.
TEST(UsrPipe, FailedWriteGivesTheBlockBack) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    usrbuf* rec = p_getusrbuf(300);
    ASSERT_NE(rec, nullptr);
    void* data = rec->data;
    int32_t index = rec->index;
    int nb = blocks();
    // A copy of the handle is spoiled, so r.peer stays open for the second attempt.
    mbxhdl closed = r.peer;
    closed.fd = -1;
    EXPECT_EQ(stmbuw(1, r.own.data(), &closed, 1, 1, 0x2202, 0, nullptr, rec, nullptr), 1);
    EXPECT_EQ(mbxerrno.code, MBXEWRITE);
    EXPECT_EQ(rec->data, data);
    EXPECT_EQ(rec->index, index);
    EXPECT_EQ(blocks(), nb);
    // And it can be sent after all; the reader owns the block then.
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 1, 1, 0x2202, 0, nullptr, rec, nullptr), 0);
    // The sender's pointer is cleared once the block has gone, so releasing rec later cannot free
    // a block that belongs to the reader.
    EXPECT_EQ(rec->data, nullptr);
    usrbuf* d = nullptr;
    ASSERT_EQ(readmsg(r, &d, nullptr).rc, 0);
    ASSERT_NE(d, nullptr);
    // The record starts out null, so the reader supplies one for the pooled part. The same index
    // shows that the block itself changed hands and the 300 octets were not copied to another one.
    EXPECT_EQ(d->kind, UBSHM);
    EXPECT_EQ(d->index, index);
    EXPECT_EQ(d->length, 300);
    p_relusrbuf(d);
    p_relusrbuf(rec);
    // With nothing in use the pool is one free block again.
    EXPECT_EQ(blocks(), 1);
}

// Kind 0 records point at the caller's own memory on both sides. The rooms of 300, 200 and 199
// octets for a part of 200 show that an exact fit is accepted and one octet less is refused.
TEST(UsrPipe, CallerMemoryDestinations) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    char src[200];
    for (int i = 0; i < 200; i++)
        src[i] = char(i);
    usrbuf* s = p_getusrbuf(0);
    s->kind = 0;
    s->length = 200;
    s->data = src;
    char room[300];
    struct {
        int32_t roomlg;
        int rc;
    } cases[] = {{300, 0}, {200, 0}, {199, 1}};
    for (auto c : cases) {
        // s is sent anew in each round without being filled again: writing a kind 0 record leaves
        // its data pointer in place.
        ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 1, 1, 0x2202, 0, nullptr, s, nullptr), 0);
        usrbuf* d = p_getusrbuf(0);
        d->kind = 0;
        d->length = c.roomlg;
        d->data = room;
        Got g = readmsg(r, &d, nullptr);
        EXPECT_EQ(g.rc, c.rc) << c.roomlg;
        if (c.rc == 0) {
            // length is the room on entry and the size of the part on return, so 300 becomes 200.
            EXPECT_EQ(d->length, 200);
            EXPECT_EQ(memcmp(room, src, 200), 0);
        } else {
            EXPECT_EQ(mbxerrno.code, MBXEROOM);
        }
        // data points into an array on the stack, which the pool must not be asked to free; it is
        // cleared before the record is released.
        d->data = nullptr;
        p_relusrbuf(d);
    }
    s->data = nullptr;
    p_relusrbuf(s);
    // This covers the refused case too: a part that did not fit must leave nothing behind in the
    // pool.
    EXPECT_EQ(blocks(), 1);
}

TEST(UsrPipe, ShortFormHeader) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    // 28 octets of header, 8 of priorities and 5 of text make 41.
    uint8_t m[MHSHORTLG + INLPFX + 5]{};
    msghd h{};
    h.id1 = MHSHORT;
    h.id2 = 4;
    h.evnt = 0xFF18;
    h.flags = MHP1INL;
    // The length counts the text alone, not the 8 octets of priorities ahead of it.
    h.part1 = 5;
    h.part2 = -1;
    // The short form is a full header without its first four octets, so it is filled in as a msghd
    // and copied from offset 4.
    memcpy(m, reinterpret_cast<uint8_t*>(&h) + 4, MHSHORTLG);
    int32_t pri[2] = {77, 88};
    memcpy(m + MHSHORTLG, pri, 8);
    memcpy(m + MHSHORTLG + 8, "hello", 5);
    r.raw(m, sizeof m);
    usrbuf* d = kbrec(nullptr);
    Got g = readmsg(r, &d, nullptr);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.evnt, 0xFF18);
    EXPECT_EQ(g.id2, 4u);
    bcb* b = static_cast<bcb*>(d->data);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bufpri1, 77);
    EXPECT_EQ(b->bufpri2, 88);
    std::vector<uint8_t> v = bytes(b);
    EXPECT_EQ(std::string(v.begin(), v.end()), "hello");
    p_relusrbuf(d);
}

// A read that finds nothing still returns 0, and the event tells why: 254 when it was not to wait
// at all, 255 when the wait ran out. A caller that looks at the return code alone would take
// either for a message.
TEST(UsrPipe, WaitSettings) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    struct {
        int setting;
        uint16_t evnt;
    } cases[] = {{-1, 254}, {1, 255}};
    for (auto c : cases) {
        timermbx(c.setting);
        Got g = readmsg(r, nullptr, nullptr);
        EXPECT_EQ(g.rc, 0);
        EXPECT_EQ(g.evnt, c.evnt);
        EXPECT_EQ(mbx_wait, 0); // one wait, then without limit again
    }
}

TEST(UsrPipe, CreatingMailboxes) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    struct stat st {};
    ASSERT_EQ(stat((r.root + "/mbx/" + text(r.own)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The owner reads and writes, the group may just write: members can send to the mailbox but
    // not read what others sent.
    EXPECT_EQ(st.st_mode & 0777, 0620u);
    // An existing name grows by six characters.
    Name again = r.own;
    mbxhdl h2{};
    ASSERT_EQ(stmbor(again.data(), &h2), 0);
    // The 12 characters of the own name become 18, with the original as the prefix.
    EXPECT_EQ(again[0], r.own[0] + 6);
    EXPECT_EQ(text(again).substr(0, r.own[0]), text(r.own));
    stmbdl(again.data(), &h2);
    Name empty{};
    ASSERT_EQ(stmbor(empty.data(), &h2), 0);
    EXPECT_EQ(text(empty), "apimbx");
    stmbdl(empty.data(), &h2);
    // Mailboxes belong to the installation's group, the mailbox directory's.
    ASSERT_EQ(chown((r.root + "/mbx").c_str(), uid_t(-1), 4242), 0);
    Name grp = counted("ftam0000BEEF");
    ASSERT_EQ(stmbor(grp.data(), &h2), 0);
    ASSERT_EQ(stat((r.root + "/mbx/ftam0000BEEF").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4242u);
    stmbdl(grp.data(), &h2);
    EXPECT_EQ(stmbdl(Name{}.data(), &h2), 1);
    EXPECT_EQ(mbxerrno.code, MBXENAME);
    EXPECT_EQ(mbxerrno.reason, MBXRNAME);
}

TEST(UsrPipe, OpeningPeerMailboxes) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    std::string dir = r.root + "/mbx/";
    // Nobody has this FIFO open for reading, so a non-blocking open for writing fails with ENXIO.
    mkfifo((dir + "noreader").c_str(), 0620);
    mkfifo((dir + "nolock").c_str(), 0620);
    // There is a reader but no lock, so the open itself succeeds and the lock test is what refuses
    // the mailbox.
    int holder = open((dir + "nolock").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // The link leads to a live, locked mailbox, so it is refused for being a link and not for its
    // target.
    symlink((dir + text(r.own)).c_str(), (dir + "link").c_str());
    FILE* f = fopen((dir + "plain").c_str(), "w");
    fclose(f);
    struct {
        const char* name;
        int32_t code, reason;
    } cases[] = {{"noreader", MBXEOPEN, ENXIO},
                 {"nolock", MBXELOCK, 0},
                 {"link", MBXEOPEN, ELOOP},
                 {"plain", MBXEOPEN, EINVAL},
                 {"absent", MBXEOPEN, ENOENT}};
    for (auto& c : cases) {
        mbxhdl h{};
        Name n = counted(c.name);
        EXPECT_EQ(stmbow(n.data(), &h), 1) << c.name;
        EXPECT_EQ(mbxerrno.code, c.code) << c.name;
        EXPECT_EQ(mbxerrno.reason, c.reason) << c.name;
        // h starts with descriptor 0. A failed open has to set -1, or a later close through this
        // handle would hit descriptor 0 of the process.
        EXPECT_EQ(h.fd, -1);
    }
    close(holder);
}

// A peer that died and whose mailbox another process took over, as a
// restarted stack daemon takes over the FIFO of its name: gone for a
// writer that opened it while the first one held it.
TEST(UsrPipe, PeerMailboxTakenOverIsGone) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    std::string path = r.root + "/mbx/takenover";
    ASSERT_EQ(mkfifo(path.c_str(), 0620), 0);
    // A process that holds the FIFO open and locked for as long as the object lives. The
    // constructor returns once the child has reported its lock, so the test cannot run ahead of
    // it.
    struct Holder {
        pid_t pid = -1;
        explicit Holder(const std::string& path) {
            int sync[2];
            if (pipe(sync) != 0) return;
            pid = fork();
            if (pid == 0) {
                int fd = open(path.c_str(), O_RDWR);
                if (fd >= 0 && lockf(fd, F_LOCK, 0) == 0) (void)!write(sync[1], "x", 1);
                // The lock ends with the process that holds it, so the child has to stay alive.
                for (;;)
                    pause();
            }
            // With the parent's copy of the write end closed, a child that dies before reporting
            // gives end of file, and pid becomes -1.
            close(sync[1]);
            char c = 0;
            if (read(sync[0], &c, 1) != 1) pid = -1;
            close(sync[0]);
        }
        ~Holder() {
            // The test for pid > 0 is needed because kill with -1 would signal every process it
            // may reach.
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    };
    // Declared outside the block so that the handle opened under the first holder outlives it.
    mbxhdl h{};
    {
        Holder first(path);
        ASSERT_GT(first.pid, 0);
        Name n = counted("takenover");
        ASSERT_EQ(stmbow(n.data(), &h), 0);
        EXPECT_EQ(h.pid, first.pid);
        EXPECT_EQ(stmbck(&h), 0);
        EXPECT_EQ(h.gone, 0);
    }
    // The FIFO is locked again, so a test for the lock alone would find the peer alive. The
    // process number stored in h when it was opened tells the two holders apart.
    Holder second(path);
    ASSERT_GT(second.pid, 0);
    // The check that discovers the change still returns 0 and sets gone; the next one returns 1.
    EXPECT_EQ(stmbck(&h), 0);
    EXPECT_EQ(h.gone, 1);
    EXPECT_EQ(stmbck(&h), 1);
    stmbcl(&h);
}

// Two processes: A owns a mailbox, B writes to it.
TEST(UsrPipe, TwoProcessesThroughThePool) {
    ShmRoot root(512 * 1024);
    ASSERT_TRUE(root.ok);
    ASSERT_EQ(p_mbx_init(0), 0);
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    constexpr int N = 5;
    pid_t a = fork();
    // The child sets the package up for itself, although the parent did so before the fork.
    if (a == 0) {
        // A: create the mailbox, read N messages, give everything back.
        if (p_mbx_init(0) != 0) _exit(10);
        Name own = counted("ftam00C0FFEE");
        mbxhdl h{};
        if (stmbor(own.data(), &h) != 0) _exit(11);
        // Sent when the mailbox exists; the parent waits for it, as opening the peer earlier would
        // fail.
        if (write(go[1], "r", 1) != 1) _exit(12);
        // One bit for each kind of failure, gathered over the N messages, so the value the parent
        // prints shows which checks failed.
        int bad = 0;
        for (int i = 0; i < N; i++) {
            usrbuf* d1 = kbrec(nullptr);
            usrbuf* d2 = kbrec(nullptr);
            uint16_t ev = 0;
            if (stmbur(nullptr, nullptr, &h, nullptr, nullptr, &ev, nullptr, nullptr, 0, &d1, &d2,
                       0) != 0)
                _exit(13);
            bcb* b1 = static_cast<bcb*>(d1->data);
            bcb* b2 = static_cast<bcb*>(d2->data);
            int total = 0, nbufs = 0;
            for (bcb* b = b1; b; b = b->bufnxt, nbufs++) {
                total += b->bufulg;
                // Part 1 is used in place, over the pool's blocks.
                if (b->buffirst->bufdmptr->bufmid != MEMKSHM) bad |= 1;
                // kbuf stored the seed in bufpri1, so each buffer brings along what is needed to
                // check its own octets.
                if (!pattern(b, b->bufpri1)) bad |= 2;
            }
            if (total != 10240 || nbufs != 3) bad |= 4;
            // 100 octets are below the limit of 127, so part 2 came inside the message and lies in
            // ordinary memory, not over a pool block.
            if (!b2 || b2->bufulg != 100 || !pattern(b2, 7) || b2->buffirst->bufdmptr->bufmid != 0)
                bad |= 8;
            if ((rmsghd.flags & (MHP1INL | MHP2INL)) != MHP2INL) bad |= 16;
            p_relusrbuf(d1);
            p_relusrbuf(d2);
            pkt_mem(0);
        }
        if (write(done[1], &bad, sizeof bad) != sizeof bad) _exit(14);
        // A stays alive so that its lock and its end of the FIFO remain for the checks in the
        // parent, until it is killed there.
        pause();
        _exit(0);
    }
    // A is stopped whatever happens to the test.
    struct Reap {
        pid_t pid;
        ~Reap() {
            // Once A has been killed and waited for further down, kill fails here and the wait is
            // skipped.
            if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } reap{a};
    // Without the parent's copies of the write ends, an early exit of A shows as end of file in
    // the reads below instead of blocking them.
    close(go[1]);
    close(done[1]);
    char c;
    ASSERT_EQ(read(go[0], &c, 1), 1);
    // B: the parent.
    Name peer = counted("ftam00C0FFEE");
    mbxhdl h{};
    ASSERT_EQ(stmbow(peer.data(), &h), 0);
    EXPECT_EQ(h.pid, a);
    int freebefore = freeblocks(), blocksbefore = blocks();
    for (int i = 0; i < N; i++) {
        bcb* chain = kbuf(4096, 1);
        chain->bufnxt = kbuf(4096, 1 + 4096);
        chain->bufnxt->bufnxt = kbuf(2048, 1 + 8192);
        usrbuf* p1 = kbrec(chain);
        usrbuf* p2 = kbrec(kbuf(100, 7));
        Name me = counted("writer");
        ASSERT_EQ(stmbuw(1, me.data(), &h, 3, 4, 0x2202, 0, nullptr, p1, p2), 0);
        p_relusrbuf(p1);
        p_relusrbuf(p2);
    }
    int bad = -1;
    // A reports after its last release, so from here on the counts no longer move.
    ASSERT_EQ(read(done[0], &bad, sizeof bad), ssize_t(sizeof bad));
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(freeblocks(), freebefore);
    EXPECT_EQ(blocks(), blocksbefore);
    EXPECT_EQ(stmbck(&h), 0);
    EXPECT_EQ(h.gone, 0);

    // One more message that A never reads, then A dies.
    usrbuf* p1 = kbrec(kbuf(1000, 3));
    // 1000 octets are pooled, and the block now belongs to A, which will never release it.
    ASSERT_EQ(stmbuw(1, peer.data(), &h, 3, 4, 0x2202, 0, nullptr, p1, nullptr), 0);
    p_relusrbuf(p1);
    int lost = blocks();
    kill(a, SIGKILL);
    waitpid(a, nullptr, 0);
    EXPECT_EQ(stmbck(&h), 0);
    EXPECT_EQ(h.gone, 1);
    EXPECT_EQ(stmbck(&h), 1);
    p1 = kbrec(kbuf(10, 3));
    EXPECT_EQ(stmbuw(1, peer.data(), &h, 3, 4, 0x2202, 0, nullptr, p1, nullptr), 1);
    // The FIFO still has its name but no reader. Writing through the old handle gives EPIPE, and
    // opening it anew below gives ENXIO rather than ENOENT.
    EXPECT_EQ(mbxerrno.code, MBXEWRITE);
    EXPECT_EQ(mbxerrno.reason, EPIPE);
    p_relusrbuf(p1);
    stmbcl(&h);
    EXPECT_EQ(stmbow(peer.data(), &h), 1);
    EXPECT_EQ(mbxerrno.code, MBXEOPEN);
    EXPECT_EQ(mbxerrno.reason, ENXIO);

    // The block meant for A goes more than 60 s after the sweep that stamps it.
    uint64_t t0 = plat::mono_ns();
    // The clock is set by hand so that the grace period passes without waiting. The first sweep
    // stamps the block at t0, the one at exactly t0 + SHMGRACE still keeps it, and one nanosecond
    // later it goes.
    plat::set_mono_override(t0);
    check_shm_mem(1, 1);
    plat::set_mono_override(t0 + SHMGRACE);
    check_shm_mem(1, 1);
    EXPECT_EQ(blocks(), lost);
    plat::set_mono_override(t0 + SHMGRACE + 1);
    check_shm_mem(1, 1);
    // Back to the real clock, which later tests use to measure how long a read takes.
    plat::set_mono_override(0);
    EXPECT_EQ(blocks(), blocksbefore);
    EXPECT_EQ(freeblocks(), freebefore);
    Name own = counted("ftam00C0FFEE");
    // The owner is dead, so its FIFO is removed by name, with a handle that holds no descriptor.
    mbxhdl none{-1, -1, 0, 0, 0, 0};
    stmbdl(own.data(), &none);
    for (int fd : {go[0], go[1], done[0], done[1]})
        close(fd);
    p_mbx_end();
}

// Runs fn in a child; its exit status, or -1 when it has not ended within
// three seconds (it is killed then).
template <class F> int within3s(F fn) {
    pid_t p = fork();
    // _exit skips the destructors of the copied fixture, which would delete the parent's mailbox.
    if (p == 0) _exit(fn());
    for (int i = 0; i < 300; i++) {
        int st = 0;
        if (waitpid(p, &st, WNOHANG) == p) return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        usleep(10000);
    }
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    return -1;
}

// Two messages written back to back reach the reader in one read: the
// second waits in the read-ahead, and whoever asks for input must see it.
TEST(UsrPipe, HeldMessageIsInput) {
    enum Ask { WaitSeconds, WaitPoll, SelectLoop };
    for (Ask ask : {WaitSeconds, WaitPoll, SelectLoop}) {
        MbxRoot r;
        ASSERT_TRUE(r.ok);
        uint8_t p[4] = {1, 2, 3, 4};
        ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 5, 1, 0x2202, 4, p, nullptr, nullptr), 0);
        ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 5, 2, 0x2203, 4, p, nullptr, nullptr), 0);
        Got g = readmsg(r, nullptr, nullptr);
        ASSERT_EQ(g.rc, 0);
        ASSERT_EQ(g.id2, 1u);
        // What is held is the whole second message: a header and 4 octets of parameters, with no
        // name because id1 is 5.
        EXPECT_EQ(stmbpnd(r.mine.fd), int(sizeof(msghd)) + 4) << ask;
        uint64_t t0 = plat::mono_ns();
        if (ask == SelectLoop) {
            ASSERT_LE(r.mine.fd, USRMAXFD);
            ASSERT_EQ(uevntadd(r.mine.fd, 1, 0, 0, 1), 0);
            int fd = r.mine.fd;
            // The FIFO itself is empty by now, so the descriptor is reported ready because of the
            // held octets alone. The call runs in a child so that a wait without end cannot stop
            // the tests; the parent's read-ahead is untouched and is read below.
            EXPECT_EQ(within3s([fd] {
                          tabfd* t = nullptr;
                          return usrselect(&t, 11) == 1 && t[0].fd == fd && t[0].ready == 0x01 ? 0
                                                                                               : 1;
                      }),
                      0);
        } else {
            timermbx(ask == WaitSeconds ? 2 : -1);
        }
        g = readmsg(r, nullptr, nullptr);
        EXPECT_EQ(g.rc, 0) << ask;
        EXPECT_EQ(g.evnt, 0x2203) << ask;
        EXPECT_EQ(g.id2, 2u) << ask;
        // Under a second, so the read did not sit out the wait of two seconds before it looked at
        // the held message.
        EXPECT_LT(plat::mono_ns() - t0, 1000000000u) << ask;
        EXPECT_EQ(stmbpnd(r.mine.fd), 0);
    }
    // Octets held for a mailbox that is deleted are gone with it, also for
    // the next mailbox that gets its descriptor.
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 5, 1, 0x2202, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 5, 2, 0x2203, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(readmsg(r, nullptr, nullptr).rc, 0);
    int fd = r.mine.fd;
    stmbdl(r.own.data(), &r.mine);
    Name again = counted("ftam0000FEED");
    ASSERT_EQ(stmbor(again.data(), &r.mine), 0);
    // The kernel hands out the lowest free descriptor, so the new mailbox gets the old number.
    // Without that the check for leftovers would prove nothing.
    ASSERT_EQ(r.mine.fd, fd);
    EXPECT_EQ(stmbpnd(fd), 0);
    timermbx(-1);
    EXPECT_EQ(readmsg(r, nullptr, nullptr).evnt, 254);
    stmbdl(again.data(), &r.mine);
}

// A stream of messages of every size, longer than one read takes: messages
// cut by the end of a read arrive whole, bad ones go without their
// neighbours.
TEST(UsrPipe, StreamAcrossReads) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    // Nothing is read until the last message is written, and the write side does not block, so the
    // whole stream has to fit into the FIFO.
    constexpr int N = 90;
    // Messages 4, 13, 22 and so on carry 200 octets, more than readmsg has room for. The others
    // carry 0 to 128 and fit.
    auto parmlg = [](int i) { return i % 9 == 4 ? 200 : (i * 37) % 129; };
    auto len1 = [](int i) { return (i * 53) % 128; };
    auto len2 = [](int i) { return (i * 29) % 128; };
    auto shortform = [](int i) { return i % 11 == 7; };
    uint8_t src[256];
    for (int i = 0; i < N; i++) {
        for (int k = 0; k < 256; k++)
            src[k] = uint8_t(i * 7 + k);
        if (shortform(i)) {
            msghd h{};
            h.id1 = MHSHORT;
            h.id2 = uint32_t(i);
            h.evnt = 0x2202;
            h.flags = MHP1INL;
            // The short form has to carry part 1, so a length of 0 is raised to 1; the reading
            // loop applies the same rule.
            h.part1 = len1(i) ? len1(i) : 1;
            h.part2 = -1;
            std::vector<uint8_t> m(MHSHORTLG + INLPFX + size_t(h.part1));
            memcpy(m.data(), reinterpret_cast<uint8_t*>(&h) + 4, MHSHORTLG);
            int32_t pri[2] = {i, -i};
            memcpy(m.data() + MHSHORTLG, pri, INLPFX);
            memcpy(m.data() + MHSHORTLG + INLPFX, src, size_t(h.part1));
            r.raw(m.data(), m.size());
            continue;
        }
        usrbuf* recs[2] = {nullptr, nullptr};
        int lens[2] = {len1(i), len2(i)};
        for (int j = 0; j < 2; j++) {
            recs[j] = p_getusrbuf(0);
            recs[j]->kind = 0;
            // Part 2 starts 64 octets into the pattern, so the parts differ from each other. The
            // farthest octet used is 64 + 126 = 190, within src.
            recs[j]->data = src + 64 * j;
            recs[j]->length = lens[j];
            recs[j]->bufpri1 = i;
            recs[j]->bufpri2 = -i - j;
        }
        // Every third message has id1 0 and so carries the own name, which adds to the variety of
        // lengths.
        ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, i % 3 ? uint32_t(i) : 0, uint32_t(i), 0x2202,
                         parmlg(i), src, recs[0], recs[1]),
                  0);
        for (usrbuf* rec : recs) {
            rec->data = nullptr;
            p_relusrbuf(rec);
        }
    }
    // Both records are used for the whole stream. d1 asks for kernel buffers, while d2 starts null
    // and is supplied by the reader when a second part first comes.
    usrbuf* d1 = kbrec(nullptr);
    usrbuf* d2 = nullptr;
    for (int i = 0; i < N; i++) {
        for (int k = 0; k < 256; k++)
            src[k] = uint8_t(i * 7 + k);
        Got g = readmsg(r, &d1, &d2);
        SCOPED_TRACE(i);
        // Checked ahead of the return code, because a refused message still reports its id2. This
        // shows that the order holds and that exactly the oversized ones fail.
        ASSERT_EQ(g.id2, uint32_t(i));
        if (!shortform(i) && parmlg(i) > 128) {
            EXPECT_EQ(g.rc, 1);
            EXPECT_EQ(mbxerrno.code, MBXEROOM);
            continue;
        }
        ASSERT_EQ(g.rc, 0);
        int l1 = shortform(i) ? (len1(i) ? len1(i) : 1) : len1(i);
        bcb* b = static_cast<bcb*>(d1->data);
        if (l1) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(bytes(b), std::vector<uint8_t>(src, src + l1));
            EXPECT_EQ(b->bufpri1, i);
            EXPECT_EQ(b->bufpri2, -i);
        } else {
            // A part of length 0 arrives as no part at all, and the buffers of the previous
            // message must not still hang on the record.
            EXPECT_EQ(b, nullptr);
        }
        if (shortform(i)) continue;
        EXPECT_EQ(g.parmlg, parmlg(i));
        EXPECT_EQ(memcmp(g.parm, src, size_t(parmlg(i))), 0);
        EXPECT_EQ(text(g.name), i % 3 ? "" : "ftam0000ABCD");
        if (len2(i)) {
            ASSERT_NE(d2, nullptr);
            ASSERT_EQ(d2->length, len2(i));
            EXPECT_EQ(
                memcmp(static_cast<uint8_t*>(d2->data) + d2->offset, src + 64, size_t(len2(i))), 0);
            EXPECT_EQ(d2->bufpri2, -i - 1);
        }
    }
    EXPECT_EQ(stmbpnd(r.mine.fd), 0);
    p_relusrbuf(d1);
    if (d2) p_relusrbuf(d2);
}

// A message cut short fails at once, whether the FIFO has nothing more or
// only part of it; the next message is read as it was sent.
TEST(UsrPipe, CutMessagesFailAtOnce) {
    msghd h{};
    h.parmlg = 100;
    h.part1 = h.part2 = -1;
    // Half of the 100 octets that the header promises.
    std::vector<uint8_t> body50(sizeof h + 50, 0x11);
    memcpy(body50.data(), &h, sizeof h);
    struct {
        const char* what;
        std::vector<uint8_t> octets;
        int32_t code;
    } cases[] = {
        {"header cut short", std::vector<uint8_t>(10, 0x22), MBXERHD},
        {"no body",
         std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&h),
                              reinterpret_cast<uint8_t*>(&h) + sizeof h),
         MBXERBODY},
        {"body cut short", body50, MBXERBODY},
    };
    for (auto& c : cases) {
        MbxRoot r;
        ASSERT_TRUE(r.ok);
        r.raw(c.octets.data(), c.octets.size());
        // In a child, so that a read that waits cannot stop the tests.
        int32_t want = c.code;
        // The numbers returned tell which step failed. No wait is set before the first read, so a
        // reader that waited for the missing octets would hang and within3s would return -1.
        int code = within3s([&r, want] {
            if (readmsg(r, nullptr, nullptr).rc != 1) return 1;
            if (mbxerrno.code != want) return 2;
            // Remains of the damaged message left in the read-ahead would be taken for the start
            // of the next one.
            if (stmbpnd(r.mine.fd) != 0) return 3;
            uint8_t p[4] = {9, 9, 9, 9};
            if (stmbuw(1, r.own.data(), &r.peer, 2, 2, 0x1234, 4, p, nullptr, nullptr) != 0)
                return 4;
            timermbx(2);
            Got g = readmsg(r, nullptr, nullptr);
            return g.rc == 0 && g.evnt == 0x1234 ? 0 : 5;
        });
        EXPECT_EQ(code, 0) << c.what;
    }
}

// A peer name that leads to one of this process's own mailboxes is refused
// before its lock is tested or a descriptor of it closed: the mailbox keeps
// its lock, so writers still see its owner alive.
TEST(UsrPipe, OwnMailboxNamedAsPeerKeepsItsLock) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    std::string path = r.root + "/mbx/" + text(r.own);
    Name byroot = counted(path);
    // The mailbox is named once by its plain name and once by its full path, so comparing names
    // would not be enough to recognise it.
    for (const Name* n : {&r.own, &byroot}) {
        mbxhdl h{};
        // A process loses its record locks on a file as soon as it closes any descriptor of that
        // file. Opening the own mailbox and closing it again would therefore drop the lock without
        // notice.
        EXPECT_EQ(stmbow(n->data(), &h), 1);
        EXPECT_EQ(mbxerrno.code, MBXEOPEN);
        EXPECT_EQ(h.fd, -1);
    }
    // Tested from another process, because a process's own locks never stand in its way. F_TEST
    // returning -1 means that somebody else holds the lock.
    int rc = in_child([&] {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0 && lockf(fd, F_TEST, 0) == -1 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

// A short-form header must carry part 1 inline; one that does not is
// damage of 28 octets, and the message behind it is read whole.
TEST(UsrPipe, ShortFormHeaderWithoutInlinePartLosesNothingBehind) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    msghd h{};
    h.id1 = MHSHORT;
    h.evnt = 0xFF18;
    h.part1 = h.part2 = -1;
    // flags is still 0, so the header claims no inline part and nothing follows it.
    r.raw(reinterpret_cast<uint8_t*>(&h) + 4, MHSHORTLG);
    uint8_t ok[4] = {9, 9, 9, 9};
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 2, 2, 0x1234, 4, ok, nullptr, nullptr), 0);
    timermbx(2);
    EXPECT_EQ(readmsg(r, nullptr, nullptr).rc, 1);
    timermbx(2);
    Got g = readmsg(r, nullptr, nullptr);
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.evnt, 0x1234);
    EXPECT_EQ(stmbpnd(r.mine.fd), 0);
}

// A chain received in place (kind 4) and passed on as it is: the pool hands
// every block to the new reader, which takes it over and reads it.
TEST(UsrPipe, ForwardedChainIsTakenByItsNewReader) {
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    int before = blocks();
    usrbuf* a = p_getusrbuf(300);
    usrbuf* b = p_getusrbuf(200);
    ASSERT_TRUE(a && b);
    memset(static_cast<char*>(a->data) + a->offset, 'a', 300);
    memset(static_cast<char*>(b->data) + b->offset, 'b', 200);
    a->next = b;
    ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 2, 2, 0x2202, 0, nullptr, a, nullptr), 0);
    // UBCHAIN has the reader return the blocks as a chain of records instead of wrapping them in
    // kernel buffers.
    usrbuf* chain = p_getusrbuf(0);
    chain->kind = UBCHAIN;
    ASSERT_EQ(readmsg(r, &chain, nullptr).rc, 0);
    ASSERT_NE(chain->data, nullptr);
    Name peer = counted("ftam0000FEED");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t c = fork();
    if (c == 0) {
        mbxhdl h{};
        p_mbx_init(0);
        // The parent opens this mailbox after the octet has come, so it has to exist and be locked
        // by then.
        int rc = stmbor(peer.data(), &h) == 0 && write(go[1], "r", 1) == 1 ? 0 : 1;
        usrbuf* d = p_getusrbuf(0);
        d->kind = UBKBUF;
        // If the message never came, the read would end after five seconds with return code 0 and
        // no data; the comparison below then gives 3.
        timermbx(5);
        uint16_t ev = 0;
        if (!rc && stmbur(nullptr, nullptr, &h, nullptr, nullptr, &ev, nullptr, nullptr, 0, &d,
                          nullptr, 0) != 0)
            rc = 2;
        std::string got;
        for (bcb* x = d && d->data ? static_cast<bcb*>(d->data) : nullptr; x; x = x->bufnxt) {
            std::vector<uint8_t> v = bytes(x);
            got.append(v.begin(), v.end());
        }
        // The 300 octets of a come ahead of the 200 of b, so the links between the blocks survived
        // both hand-overs.
        if (!rc && got != std::string(300, 'a') + std::string(200, 'b')) rc = 3;
        p_relusrbuf(d);
        pkt_mem(0);
        stmbdl(peer.data(), &h);
        _exit(rc);
    }
    char k;
    ASSERT_EQ(read(go[0], &k, 1), 1);
    mbxhdl to{};
    ASSERT_EQ(stmbow(peer.data(), &to), 0);
    EXPECT_EQ(stmbuw(1, r.own.data(), &to, 2, 2, 0x2202, 0, nullptr, chain, nullptr), 0);
    int st = 0;
    // The child releases the blocks before it exits, so the count at the end is reliable only
    // after this wait.
    waitpid(c, &st, 0);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
    stmbcl(&to);
    // The blocks now belong to the child; clearing data leaves the record alone to be released.
    chain->data = nullptr;
    p_relusrbuf(chain);
    p_relusrbuf(a); // records only: their blocks went with the message
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(blocks(), before);
}

// The user side's reader under the same damage as the daemon's: one process
// writes cut and bodiless headers while another partner's messages come;
// each of those is read, every damaged write ends in an error.
TEST(UsrPipe, DamagedWritesOfOnePartnerLoseNoOtherPartnersMessage) {
    // 2000 messages in batches of 20 make 100 batches, and 51 of them get one damaged write each.
    constexpr int MESSAGES = 2000, DAMAGED = 51, BATCH = 20;
    MbxRoot r;
    ASSERT_TRUE(r.ok);
    int before = blocks();
    std::string path = r.root + "/mbx/" + text(r.own);
    // The damaging process writes when told, among the messages of a batch.
    unsigned seed = 15;
    ositest::Damager bad(path, DAMAGED, [&seed](int k) {
        msghd h{};
        h.sam = h.vers = 1;
        h.id1 = 0x77;
        h.evnt = 0x1202;
        h.part1 = h.part2 = -1;
        size_t n = sizeof h;
        // Three kinds of damage in turn: a header cut after 1 to sizeof h - 1 octets, one that
        // promises 4 to 203 octets of parameters, and one that promises an inline part of up to
        // 119. The promised octets never follow.
        if (k % 3 == 0)
            n = 1 + rand_r(&seed) % (sizeof h - 1);
        else if (k % 3 == 1)
            h.parmlg = uint16_t(4 + rand_r(&seed) % 200);
        else
            h.flags = MHP1INL, h.part1 = int32_t(rand_r(&seed) % 120);
        return std::string(reinterpret_cast<const char*>(&h), n);
    });
    ASSERT_GT(bad.pid, 0);
    unsigned pick = 51;
    std::vector<int> where(MESSAGES / BATCH, -1);
    // Spreads the damage over the batches: k = 0, 1, 2 go to batches 0, 1, 3 and k = 50 to batch
    // 98, so no two share one. The value is the place within the batch; -1 matches no place.
    for (int k = 0; k < DAMAGED; k++)
        where[size_t(k) * where.size() / DAMAGED] = int(rand_r(&pick) % BATCH);
    std::vector<bool> seen(MESSAGES);
    int got = 0, errors = 0;
    for (int n = 0; n < MESSAGES; n += BATCH) {
        for (int k = n; k < n + BATCH; k++) {
            uint8_t parm[20] = {};
            memcpy(parm, &k, sizeof k);
            ASSERT_EQ(stmbuw(1, r.own.data(), &r.peer, 2, 2, 0x1234, 20, parm, nullptr, nullptr),
                      0);
            if (where[size_t(n / BATCH)] == k - n) {
                ASSERT_TRUE(bad.write_one()); // in the FIFO before the next message
            }
        }
        // The limit of 40 reads keeps a lost message from making the loop endless. A read that
        // times out returns 0 with another event, so it counts neither as an error nor as a
        // message.
        for (int tries = 0; got < n + BATCH && tries < 2 * BATCH; tries++) {
            timermbx(1);
            Got g = readmsg(r, nullptr, nullptr);
            if (g.rc) {
                errors++;
                continue;
            }
            int k = 0;
            memcpy(&k, g.parm, sizeof k);
            // seen keeps a message delivered twice from making up for one that was lost.
            if (g.evnt == 0x1234 && k >= 0 && k < MESSAGES && !seen[size_t(k)])
                seen[size_t(k)] = true, got++;
        }
    }
    EXPECT_EQ(bad.finish(), 0);
    // Damage written after the last message is still waiting.
    auto waiting = [&] {
        pollfd pf{r.mine.fd, POLLIN, 0};
        return stmbpnd(r.mine.fd) > 0 || poll(&pf, 1, 0) > 0;
    };
    for (int tries = 0; tries < 200 && waiting(); tries++) {
        timermbx(1);
        if (readmsg(r, nullptr, nullptr).rc) errors++;
    }
    EXPECT_EQ(got, MESSAGES);
    EXPECT_GT(errors, 0);
    // A damaged write may cause one error at most; more would mean that its remains were taken for
    // further messages.
    EXPECT_LE(errors, DAMAGED);
    EXPECT_EQ(blocks(), before);
}

} // namespace
