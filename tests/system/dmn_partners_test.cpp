// The real stack daemon with partners that misbehave: a group member
// naming another's links, a partner naming a FIFO outside the mailbox
// directory, a message for an access method no mailbox names, and a
// partner that stops reading. The daemon starts over a stale registry
// record, serves the others throughout, and ends holding no more shared
// blocks or descriptors than before.
#include "tests/system/partners.h"

namespace {

using namespace partners;

void be(std::string& s, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        s[at + size_t(i)] = char(v >> (8 * (n - 1 - i)));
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
        be(reg, 4 + 184, uint32_t(other), 4);
        std::ofstream(root + "/conf/ulmar_op.data", std::ios::binary) << reg;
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

} // namespace
