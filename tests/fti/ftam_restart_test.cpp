// Gets cut by the death of a stack daemon: the initiator's own daemon (a)
// or the responder's (b) killed with SIGKILL while the data flows and
// started again on its root and port, on the pool, mailboxes and registry
// the dead one left; fti_recover then completes the file from its
// checkpoint on a new association. A run of cuts at random moments mixes
// interrupts, killed responders and killed daemons. Every case ends with
// the file equal to its source, no docket on either side and the
// fixture's counts.
#include "fti/ftimgt.h"
#include "fti/ftirec.h"
#include "tests/fti/ftamtwod.h"

#include <pwd.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace ftamtwod;

namespace {

enum class Cut { Interrupt, Responder, DaemonA, DaemonB };

// Octets that differ from one 64 KiB unit to the next, so that a unit
// written twice or at the wrong place shows.
std::string pattern(size_t n) {
    std::string d(n, '\0');
    for (size_t k = 0; k < n; ++k)
        d[k] = char((k * 167 + (k >> 16) * 29 + k / 1013) & 0xff);
    return d;
}

} // namespace

class FtamRestart : public Installations {
  protected:
    // A get of a file of `size` octets, cut `cuts` times by the kinds of
    // `plan` in turn: each time the local file has grown by `step` octets
    // since the last cut, after a random pause. Each failure is recovered
    // (on a new association once the daemons are back) until the file is
    // complete. What the initiator saw: the get's result and whether it is
    // recoverable, then how the recoveries ended and the dockets left.
    std::string run(size_t size, const std::vector<Cut>& plan, int cuts, off_t step,
                    unsigned seed) {
        std::string user = u->name, pass = u->password, home = "/home/" + u->name;
        data = pattern(size);
        std::string remote = home + "/big.bin";
        std::ofstream(remote, std::ios::binary) << data;
        passwd* pw = getpwnam(user.c_str());
        EXPECT_NE(pw, nullptr);
        if (!pw || chown(remote.c_str(), pw->pw_uid, pw->pw_gid) != 0) return "no remote file";
        local = b.dir + "/got.bin";
        openDockets(b);
        std::string pidfile = b.dir + "/initiator.pid";
        made = 0;
        std::atomic<bool> done{false};
        std::string out;
        // The initiator waits in a thread of its own: the cuts are made here,
        // since a daemon started again ends with the thread that started it.
        std::thread init([&] {
            out = initiator([&] {
                std::ofstream(pidfile) << getpid();
                int aid = 1, rec = 0;
                esr e{};
                if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
                fti_setInactivityTimeout(&aid, 2, &e);
                // After a daemon's death the association is opened again once
                // both daemons and the responder daemon are back.
                auto reconnect = [&] {
                    static genparms g;
                    peerparms(g, user, pass);
                    for (int i = 0; i < 150; ++i) {
                        if (fti_connect(&aid, &g, &rec, 0, &e) == 0) {
                            fti_setInactivityTimeout(&aid, 2, &e);
                            return true;
                        }
                        usleep(100000);
                    }
                    std::printf("no association %d %d; ", e.status, e.detail);
                    return false;
                };
                static genparms g;
                g = genparms{};
                g.t.doctype = 3;
                g.t.restart = 1;
                g.t.trfno = 0;
                std::snprintf(g.t.remote, sizeof g.t.remote, "big.bin");
                std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
                int r = fti_get(&aid, &g, 0, &e);
                std::printf("get %d rec %u; ", r, e.recoverable);
                r = recoverall(&aid, &e, r, cuts + 10, reconnect);
                std::printf("done %d dock %d; ", r, dockets(DOCKDIR));
                if (ftistat == FTIUP) fti_disconnect(&aid, &e);
            });
            done = true;
        });
        cutasitgrows(
            local, step, seed, [&] { return !done && made < cuts; },
            [&] {
                if (!cut(plan[size_t(made) % plan.size()], pidfile)) return false;
                ++made;
                return true;
            });
        init.join();
        return out;
    }
    // The get cut and recovered: the file equal to its source, no docket
    // left on either side.
    void whole(const std::string& out) {
        EXPECT_EQ(out, "get -1 rec 1; done 0 dock 0; | fds +0 buffers 0") << log.texts();
        EXPECT_EQ(filesize(local), off_t(data.size()));
        EXPECT_TRUE(ftitest::slurp(local) == data);
        EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
    }
    // One cut of its kind; false when there was nothing to cut yet.
    bool cut(Cut c, const std::string& pidfile) {
        switch (c) {
        case Cut::Interrupt: {
            std::string p = ftitest::slurp(pidfile);
            if (p.empty()) return false;
            kill(pid_t(std::stol(p)), SIGINT);
            return true;
        }
        case Cut::Responder: {
            std::vector<pid_t> v = responders(b);
            for (pid_t p : v)
                kill(p, SIGKILL);
            return !v.empty();
        }
        case Cut::DaemonA:
            restart(a);
            return true;
        case Cut::DaemonB:
            restart(b);
            return true;
        }
        return false;
    }
    std::string data, local;
    int made = 0;
};

// The responder's stack daemon killed and started again: the responder
// daemon finds its links gone with it and ends (255), as when a
// registration fails, and its successor registers them again.
TEST_F(FtamRestart, ResponderDaemonEndsWithItsStackDaemon) {
    restart(b);
    EXPECT_NE(log.texts().find("xfrrespd 6207 6  Poll failed. Reason is: Broken pipe"),
              std::string::npos)
        << log.texts();
    EXPECT_GE(links(b).size(), LISTENING * 13u);
}

// The initiator's stack daemon stopped in order and started again: a get
// through the new daemon goes through.
TEST_F(FtamRestart, StoppedDaemonStartedAgainServes) {
    restart(a, SIGTERM);
    std::string out = run(4 << 20, {}, 0, 0, 1);
    EXPECT_EQ(out, "get 0 rec 0; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(local) == data);
}

// The initiator's daemon killed in mid-get: the initiator finds its daemon
// gone, its get cut as recoverable; once the daemon is back on its root
// and port, one recovery on a new association completes the file from the
// checkpoint.
TEST_F(FtamRestart, InitiatorsDaemonKilledMidGet) {
    std::string out = run(48 << 20, {Cut::DaemonA}, 1, 8 << 20, 3);
    EXPECT_EQ(made, 1);
    whole(out);
}

// The responder's daemon killed in mid-get, it and the responder daemon
// started again: the get is cut as recoverable and one recovery completes
// it. The cut responder's link mailbox, which the dead daemon would have
// removed, goes once the responder has ended.
TEST_F(FtamRestart, RespondersDaemonKilledMidGet) {
    std::string out = run(48 << 20, {Cut::DaemonB}, 1, 8 << 20, 5);
    EXPECT_EQ(made, 1);
    whole(out);
}

// The mailbox directory sticky, as the daemon makes it: a responder cannot
// remove the mailbox of the link it was handed, so the stack daemon removes
// it when the link's registration ends.
TEST_F(FtamRestart, HandedLinksGoInTheStickyDirectory) {
    fs::permissions(b.root + "/mbx", fs::perms(01770));
    std::string out = run(4 << 20, {}, 0, 0, 1);
    EXPECT_EQ(out, "get 0 rec 0; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(local) == data);
}

// FIFOs a killed daemon's partners left in its mailbox directory: the one
// without a reader goes after the restart, the one whose reader lives stays
// until the reader lets it go.
TEST_F(FtamRestart, LeftMailboxesGoOnceWithoutReader) {
    std::string dead = b.root + "/mbx/ftamdead", held = b.root + "/mbx/ftamheld";
    ASSERT_EQ(mkfifo(dead.c_str(), 0620), 0);
    ASSERT_EQ(mkfifo(held.c_str(), 0620), 0);
    int fd = open(held.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lockf(fd, F_TLOCK, 0), 0);
    restart(b);
    auto gone = [](const std::string& p) {
        for (int i = 0; i < 50 && access(p.c_str(), F_OK) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return access(p.c_str(), F_OK) != 0;
    };
    EXPECT_TRUE(gone(dead));
    EXPECT_FALSE(gone(held)) << "a mailbox with a live reader was removed";
    close(fd);
    EXPECT_TRUE(gone(held));
}

// Cuts at random moments of one get, interrupts, killed responders and the
// initiator's daemon killed and started again in turn, each recovered from
// its checkpoint: the file whole in the end and no docket left.
TEST_F(FtamRestart, MixedCutsRecovered) {
    std::string out =
        run(64 << 20, {Cut::Interrupt, Cut::Responder, Cut::DaemonA}, 12, 2 << 20, 17);
    EXPECT_EQ(made, 12);
    whole(out);
}

// Fifty kills at random moments of one get, of the responder (kill -9) and
// of the initiator's own stack daemon (kill -9, started again) in turn,
// each recovered from its checkpoint: the file whole in the end, no docket
// left, and the fixture's counts (no pool block, context or registration
// left at either daemon, no buffer left in the initiator, whose daemon
// may die while a received unit waits for it).
TEST_F(FtamRestart, FiftyKillsRecovered) {
    std::string out = run(96 << 20, {Cut::Responder, Cut::DaemonA}, 50, 256 << 10, 29);
    EXPECT_EQ(made, 50);
    whole(out);
}
