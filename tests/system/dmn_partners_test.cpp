// The real stack daemon with partners that misbehave: a group member
// naming another's links, a partner naming a FIFO outside the mailbox
// directory, a message for an access method no mailbox names, and a
// partner that stops reading. The daemon starts over a stale registry
// record, serves the others throughout, and ends holding no more shared
// blocks or descriptors than before. Then throwaway accounts: an
// outsider's process named as the daemon, a member with many mailboxes,
// one guessing others' identifiers, one writing damaged messages, and
// administration partners that stop reading.
#include "tests/system/partners.h"

namespace {

using namespace partners;

void be(std::string& s, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        s[at + size_t(i)] = char(v >> (8 * (n - 1 - i)));
}

// Writes a registry into root whose first record is a daemon's, owned by
// process p.
void daemonrecord(const std::string& root, pid_t p) {
    std::string reg(1924, '\0');
    for (int i = 0; i < 10; ++i) {
        size_t r = 4 + size_t(i) * 192;
        be(reg, r + 2, uint32_t((i + 1) * 256 + i), 2);
        be(reg, r + 80, 0xffffffffu, 4);
    }
    be(reg, 4, 1, 2);
    reg.replace(8, 7, "\x06kaltra", 7);
    reg.replace(4 + 96, 6, "kaltra");
    reg.replace(4 + 116, 6, "kaltra");
    be(reg, 4 + 184, uint32_t(p), 4);
    std::ofstream(root + "/conf/ulmar_op.data", std::ios::binary) << reg;
}

class Misbehaving : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdmisb.XXXXXX");
        if (HasFatalFailure()) return;
        staleregistry();
        startdaemon();
    }
    void TearDown() override {
        if (other > 0) {
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        }
        Installation::TearDown();
    }
    // A registry whose daemon record names a live process of another
    // program, as after a crash and a reused process id.
    void staleregistry() {
        other = fork();
        if (other == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, "sleeper");
            for (;;)
                pause();
        }
        daemonrecord(root, other);
    }
    static int shmused() {
        int nfree = 0, maxfree = 0, minfree = 0, nblk = 0, freew = 0, ctrl = 0;
        shm_monitor(1, &nfree, &maxfree, &minfree, &nblk, &freew, &ctrl);
        return nblk - nfree;
    }
    pid_t other = -1;
};

TEST_F(Misbehaving, OthersAreServedAndNothingIsLeftHeld) {
    Partner op(root, "op"), rsp(root, "rsp"), evil(root, "evil");
    uint32_t so = open(op, 0x51, 0, 0);
    ASSERT_NE(so, 0u);
    records(op, 300);
    int fds = fdsof(pid), shm = shmused();

    // Another's registration named by its mailbox and word is not theirs
    // to cancel: without the identifier nothing is found.
    Msg m = reg(rsp, 0x20, 0x30, 1, 64);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    uint32_t gr = m.h.id2;
    Partner spoof(root, "spoof");
    spoof.name = "rsp";
    int32_t none[5] = {};
    ASSERT_TRUE(spoof.send(1, 0, 0x20, 0xEF02, none, sizeof none));
    EXPECT_TRUE(any(records(op, 500), 2, 15, 33040, 2));
    EXPECT_EQ(reg(evil, 0x21, 0x30, 1, 64).h.evnt, 0xFF03) << "the SAP is still rsp's";

    // A session asked for by a FIFO outside the mailbox directory.
    Partner far(root, "far");
    far.name = far.path;
    uint8_t parm[8] = {};
    ASSERT_TRUE(far.send(0, 0, 0x61, 0xEF10, parm, sizeof parm));
    EXPECT_TRUE(any(records(op, 500), 2, 15, 33040, 24));
    EXPECT_TRUE(far.quiet());

    // A message for access method 10, with a part in shared blocks.
    msghd h = header(10, gr, 0x20, 0x2202);
    h.part2 = Partner::pooled(std::string(3000, 'x'));
    ASSERT_GE(h.part2, 0);
    int box = ::open(op.daemonbox.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(write(box, &h, sizeof h), ssize_t(sizeof h));
    close(box);
    EXPECT_TRUE(any(records(op, 500), 2, 15, 33044, 10));

    // A partner that never reads its reports is closed with a report once
    // its backlog passes the bound; op, who reads, hears every answer.
    Partner deaf(root, "deaf");
    uint32_t sd = open(deaf, 0x71, 1, 0); // hears every answer

    ASSERT_NE(sd, 0u);
    bool closed = false;
    for (int n = 0; n < 400 && !closed; ++n) {
        line(op, so, 0x51, "Show Sap 63");
        auto rs = records(op, 100);
        closed = any(rs, 2, 15, 34067, int32_t(sd));
    }
    EXPECT_TRUE(closed);
    line(op, so, 0x51, "Show Sap 64");
    auto rs = records(op, 500);
    EXPECT_TRUE(std::any_of(rs.begin(), rs.end(),
                            [](const std::string& r) { return carries(r, 33032, 64); }));
    // Every answer ends with the end marker.
    EXPECT_TRUE(!rs.empty() && (uint8_t(rs.back()[7]) & 0x40));

    ASSERT_TRUE(rsp.send(1, gr, 0x20, 0xEF02, none, sizeof none));
    records(op, 300);
    EXPECT_EQ(fdsof(pid), fds);
    // The deaf partner wakes up and reads what it was sent before it was
    // closed, giving the blocks back as a partner does.
    while (deaf.next(m, 100)) {
    }
    line(op, so, 0x51, "Stop");
    EXPECT_TRUE(op.expect(m, 0xFF13));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(shmused(), shm);
}

// A member of the installation's group and an outsider, against a daemon
// whose installation they share.
class Hostile : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdhost.XXXXXX");
        if (HasFatalFailure()) return;
        share(acc);
    }
    void start() {
        startdaemon();
        if (HasFatalFailure()) return;
        fds = fdsof(pid);
    }
    // The counts a scenario ends with: the descriptors the daemon held at
    // the start (and one for each session still open), no shared block.
    void settled(int open = 0) {
        for (int i = 0; i < 50 && (fdsof(pid) != fds + open || shmused() != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(fdsof(pid), fds + open);
        EXPECT_EQ(shmused(), 0);
    }
    // A registration of p answered, and cancelled again: the answer's code.
    uint16_t served(const Partner& p) const {
        Msg m = reg(p, 0x77, 0x31, 0, -1);
        int32_t none[5] = {};
        if (m.h.evnt == 0xFF01) p.send(1, m.h.id2, 0x77, 0xEF02, none, sizeof none);
        return m.h.evnt;
    }
    // Writes raw octets into the daemon's FIFO in one write.
    bool raw(const std::string& m) const {
        int d = ::open((root + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK);
        if (d < 0) return false;
        bool ok = write(d, m.data(), m.size()) == ssize_t(m.size());
        close(d);
        return ok;
    }
    Accounts acc;
    int fds = 0;
};

// A registry record naming an outsider's process that calls itself
// xstackd (a sleep started under that name) does not stop the start.
TEST_F(Hostile, AProcessNamedAsTheDaemonIsNotTheDaemon) {
    std::string link = dir + "/bin/xstackd";
    fs::create_directories(dir + "/bin");
    chmod((dir + "/bin").c_str(), 0755);
    fs::create_symlink("/bin/sleep", link);
    pid_t fake = acc.spawnas(false, [&] {
        execl(link.c_str(), "xstackd", "60", nullptr);
        return 127;
    });
    struct Reap {
        pid_t p;
        ~Reap() {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    } reap{fake};
    std::string comm;
    for (int i = 0; i < 200 && comm != "xstackd"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in("/proc/" + std::to_string(fake) + "/comm");
        std::getline(in, comm);
    }
    ASSERT_EQ(comm, "xstackd");
    daemonrecord(root, fake);
    start();
    EXPECT_EQ(get(out).find("already running"), std::string::npos) << get(out);
    Partner ok(root, "ok");
    EXPECT_EQ(served(ok), 0xFF01);
    EXPECT_EQ(kill(fake, 0), 0) << "the outsider's process is left alone";
}

// One member with two mailboxes holds no more registrations than one
// mailbox may (256): the bound is its user's. Others are served.
TEST_F(Hostile, ManyMailboxesOfOneUserShareItsBound) {
    start();
    int rc = acc.as(true, [&] {
        Partner p1(root, "m1"), p2(root, "m2");
        std::vector<std::pair<const Partner*, uint32_t>> ids;
        for (int n = 0; n < 256; ++n) {
            const Partner& p = n % 2 ? p2 : p1;
            Msg m = reg(p, 0x100 + uint32_t(n), 0x11, 0, -1);
            if (m.h.evnt != 0xFF01) return 1;
            ids.emplace_back(&p, m.h.id2);
        }
        if (reg(p1, 0x999, 0x11, 0, -1).h.evnt != 0xFF03) return 2;
        if (reg(p2, 0x998, 0x11, 0, -1).h.evnt != 0xFF03) return 3;
        int32_t none[5] = {};
        for (size_t n = 0; n < ids.size(); ++n)
            if (!ids[n].first->send(1, ids[n].second, 0x100 + uint32_t(n), 0xEF02, none,
                                    sizeof none))
                return 4;
        // The daemon has read every cancel once it answers a later request.
        Msg m = reg(p1, 0x997, 0x11, 0, -1);
        if (m.h.evnt != 0xFF01) return 5;
        return p1.send(1, m.h.id2, 0x997, 0xEF02, none, sizeof none) ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
    Partner ok(root, "ok");
    EXPECT_EQ(served(ok), 0xFF01);
    settled();
}

// A member guesses at the identifier of a registration whose block number
// it knows: the guesses close that block's gate for a while, but never end
// the registration; an operator flooded with wrong session identifiers of
// other words loses no line.
TEST_F(Hostile, GuessesEndNoOnesLinks) {
    start();
    Partner victim(root, "victim"), other(root, "other"), op(root, "op");
    Msg m = reg(victim, 0x20, 0x30, 1, 64);
    ASSERT_EQ(m.h.evnt, 0xFF01);
    uint32_t gr = m.h.id2;
    uint32_t so = open(op, 0x51, 0, 0);
    ASSERT_NE(so, 0u);
    records(op, 300);
    int rc = acc.as(true, [&] {
        Partner g(root, "guess");
        int32_t none[5] = {};
        for (uint32_t k = 1; k <= 100; ++k)
            if (!g.send(1, gr ^ (k << 16), 0x20, 0xEF02, none, sizeof none)) return 1;
        // A flood at administration sessions, while the operator works.
        for (uint32_t k = 1; k <= 1000; ++k)
            if (!g.send(0, so ^ k, 0x77, 0xEF15, "Stop", 4)) return 2;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(victim.quiet(500)) << "the registration was ended";
    EXPECT_EQ(reg(other, 0x21, 0x30, 1, 64).h.evnt, 0xFF03) << "the SAP is still the victim's";
    int ends = 0;
    for (int n = 0; n < 20; ++n) {
        line(op, so, 0x51, "Show Sap 63");
        for (const std::string& r : records(op, 150))
            ends += r.size() > 7 && (uint8_t(r[7]) & 0x40);
    }
    for (const std::string& r : records(op, 500))
        ends += r.size() > 7 && (uint8_t(r[7]) & 0x40);
    EXPECT_EQ(ends, 20) << "operator lines lost";
    // Once the gate has filled again the victim's own identifier works.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int32_t none[5] = {};
    ASSERT_TRUE(victim.send(1, gr, 0x20, 0xEF02, none, sizeof none));
    m = reg(other, 0x22, 0x30, 1, 64);
    EXPECT_EQ(m.h.evnt, 0xFF01);
    ASSERT_TRUE(other.send(1, m.h.id2, 0x22, 0xEF02, none, sizeof none));
    records(op, 300);
    settled(1);
    line(op, so, 0x51, "Stop");
    EXPECT_TRUE(op.expect(m, 0xFF13));
    EXPECT_EQ(finish(), 0);
}

// A member writes headers that announce bodies that never come, and bits
// of headers, between a partner's requests: every request is answered.
TEST_F(Hostile, DamagedWritesSwallowNoOnesMessages) {
    start();
    Partner ok(root, "ok");
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);
    pid_t w = acc.spawnas(true, [&] {
        close(sync[1]);
        char c;
        for (int k = 0; k < 40 && read(sync[0], &c, 1) == 1; ++k) {
            std::string m;
            if (k % 2 == 0) {
                msghd h = header(k % 4 ? 1 : 0, 0x1234, 0x99, 0xEF15);
                h.parmlg = 2000;
                m.assign(reinterpret_cast<const char*>(&h), sizeof h);
            } else {
                m.assign("\0\0\0\0\x01", 5);
            }
            if (!raw(m)) return 1;
        }
        return 0;
    });
    close(sync[0]);
    int answered = 0, sent = 0, poked = 0;
    std::vector<uint32_t> ids;
    Msg m;
    while (answered < 500) {
        while (sent < 500 && sent - answered < 64) {
            int32_t q[5] = {0x31, 0, -1, 0, 28};
            ASSERT_TRUE(ok.send(1, 0, 0x1000 + uint32_t(sent), 0xEF00, q, sizeof q));
            if (++sent % 12 == 0 && poked < 40) poked += write(sync[1], "x", 1) == 1;
        }
        if (!ok.next(m, 2000)) break;
        if (m.h.evnt == 0xFF01) ids.push_back(m.h.id2);
        ++answered;
    }
    close(sync[1]);
    int st = 0;
    waitpid(w, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(poked, 40);
    EXPECT_EQ(answered, 500);
    EXPECT_EQ(ids.size(), 500u);
    int32_t none[5] = {};
    for (uint32_t id : ids)
        ASSERT_TRUE(ok.send(1, id, 0, 0xEF02, none, sizeof none));
    EXPECT_EQ(served(ok), 0xFF01);
    settled();
}

// Administration partners that stop reading hold no more of the shared
// pool than their share: another process still gets blocks, and an
// operator hears every answer whole.
TEST_F(Hostile, DeafSessionsLeaveThePoolToOthers) {
    start();
    Partner op(root, "op"), d1(root, "deaf1"), d2(root, "deaf2"), d3(root, "deaf3");
    uint32_t so = open(op, 0x51, 0, 0);
    for (const Partner* d : {&d1, &d2, &d3})
        ASSERT_NE(open(*d, 0x71, 1, 0), 0u);
    records(op, 300);
    int ends = 0;
    for (int n = 0; n < 60; ++n) {
        line(op, so, 0x51, "Show Sap 63");
        for (const std::string& r : records(op, 60))
            ends += r.size() > 7 && (uint8_t(r[7]) & 0x40);
        int st = 0;
        char* b = getmemu(1, 16 * 1024, &st, 0);
        ASSERT_NE(b, nullptr) << "no block for another process after " << n << " lines";
        relmemu(1, st);
    }
    for (const std::string& r : records(op, 500))
        ends += r.size() > 7 && (uint8_t(r[7]) & 0x40);
    EXPECT_EQ(ends, 60);
    // The deaf wake up and read what they were sent, giving the blocks back.
    Msg m;
    for (const Partner* d : {&d1, &d2, &d3})
        while (d->next(m, 100)) {
        }
    settled(1);
}

} // namespace
