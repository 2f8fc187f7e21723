// Recovery of transfers cut in mid-flight: a get through two real stack
// daemons whose responder is killed (kill -9) while the data flows, then
// restarted from its docket's checkpoint on a new association with
// fti_recover, until the local file equals the remote one and no docket is
// left on either side. Every case ends with both daemons' counts, the
// initiator's buffers and descriptors, and no responder process, link
// mailbox or slot file left.
#include "fti/ftimgt.h"
#include "fti/ftirec.h"
#include "fti/ftiutil.h"
#include "tests/fti/ftamtwod.h"

#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace ftamtwod;
using FtamRecover = Installations;

namespace {

// Kills the responders of b whenever the local file has grown by at least
// `step` octets since the last cut (or since it appeared), after a random
// pause, until `cuts` cuts are done or the initiator is finished.
struct Cutter {
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::thread t;
    // victims: the processes to signal, sig: the signal.
    void start(std::function<std::vector<pid_t>()> victims, int sig, const std::string& local,
               int cuts, off_t step, unsigned seed) {
        t = std::thread([victims, sig, local, cuts, step, seed, this] {
            cutasitgrows(
                local, step, seed, [&] { return !done && made < cuts; },
                [&] {
                    std::vector<pid_t> v = victims();
                    for (pid_t p : v)
                        kill(p, sig);
                    made += !v.empty();
                    return !v.empty();
                });
        });
    }
    void stop() {
        done = true;
        if (t.joinable()) t.join();
    }
    ~Cutter() { stop(); }
};

std::string pattern(size_t n) {
    std::string data(n, '\0');
    for (size_t k = 0; k < n; ++k)
        data[k] = char((k * 131 + k / 977 + (k >> 16)) & 0xff);
    return data;
}

void ownfile(const std::string& path, const std::string& data, const std::string& user) {
    std::ofstream(path, std::ios::binary) << data;
    passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

} // namespace

class FtamRecoverCuts : public Installations {
  protected:
    // A get of a file of `size` octets cut `cuts` times; each cut is
    // recovered on a new association until the transfer completes. What the
    // initiator saw: the first get's failure and whether it is recoverable,
    // the docket kept, and the recoveries that completed it.
    // sig: SIGINT interrupts the initiator; SIGKILL kills the responder;
    // SIGSTOP stops it, so that the initiator's link falls silent, and once
    // the get has failed the responder goes on, finds its association gone
    // and ends. put: the transfer is a put of the file (replacing the
    // remote one) instead of a get. target is the file that grows.
    std::string run(size_t size, int cuts, off_t step, unsigned seed, int sig, bool put = false) {
        std::string user = u->name, pass = u->password, home = "/home/" + u->name;
        data = pattern(size);
        std::string local = b.dir + (put ? "/src.bin" : "/got.bin");
        if (put)
            std::ofstream(local, std::ios::binary) << data;
        else
            ownfile(home + "/big.bin", data, user);
        target = put ? home + "/big.bin" : local;
        openDockets(b);
        std::string pidfile = b.dir + "/initiator.pid";
        Cutter cut;
        // The cutter starts once the initiator is forked, never beside the fork.
        auto startcut = [&] {
            if (sig == SIGINT)
                cut.start(
                    [pidfile] {
                        std::string p = ftitest::slurp(pidfile);
                        return p.empty() ? std::vector<pid_t>{}
                                         : std::vector<pid_t>{pid_t(std::stol(p))};
                    },
                    SIGINT, target, cuts, step, seed);
            else
                cut.start([this] { return responders(b); }, sig, target, cuts, step, seed);
        };
        std::string out = initiator(
            [&] {
                int aid = 1, rec = 0;
                esr e{};
                std::ofstream(pidfile) << getpid();
                // Like an interactive program, the initiator lives through an
                // interrupt that comes between its calls (a put's remote file
                // still grows after the initiator's call has returned).
                struct sigaction keep {};
                keep.sa_handler = [](int) {};
                sigaction(SIGINT, &keep, nullptr);
                auto connect = [&] {
                    if (connectPeer(&aid, user, pass, &rec, psap) != 0) return false;
                    // A killed responder's link may linger at its daemon: the
                    // initiator then sees the end through its inactivity time-out.
                    fti_setInactivityTimeout(&aid, 2, &e);
                    return true;
                };
                if (!connect()) return;
                static genparms g;
                g = genparms{};
                g.t.doctype = 3;
                g.t.restart = 1;
                // The transfer's docket carries its number: 0, as fti_getid
                // gives after 500.
                g.t.trfno = 0;
                std::snprintf(g.t.remote, sizeof g.t.remote, "big.bin");
                std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
                if (put) g.t.access = 32;
                int r = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
                std::printf("%s %d rec %u dock %d; ", put ? "put" : "get", r, e.recoverable,
                            dockets(DOCKDIR));
                if (sig == SIGSTOP) {
                    for (pid_t p : responders(b))
                        kill(p, SIGCONT);
                    for (int i = 0; i < 500 && !responders(b).empty(); ++i)
                        usleep(10000);
                }
                r = recoverall(&aid, &e, r, cuts + 5, connect);
                std::printf("done %d dock %d; ", r, dockets(DOCKDIR));
                if (ftistat == FTIUP) fti_disconnect(&aid, &e);
            },
            startcut);
        cut.stop();
        made = cut.made;
        return out;
    }
    // A cut transfer that the recoveries completed: every cut made, the
    // file equal and no docket left.
    void recovered(const std::string& out, const char* op, int cuts) {
        EXPECT_EQ(made, cuts);
        EXPECT_EQ(out, std::string(op) + " -1 rec 1 dock 1; done 0 dock 0; | fds +0 buffers 0")
            << log.texts();
        EXPECT_TRUE(ftitest::slurp(target) == data);
        EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
    }
    std::string data, target;
    int made = 0;
};

// One cut while the data flows: the get fails as recoverable with its
// docket kept, one recovery completes it from the checkpoint, octet for
// octet, and both sides' dockets are gone, and so is the killed
// responder's link with its mailbox.
TEST_F(FtamRecoverCuts, ResponderKilledMidGet) {
    std::string out = run(24 << 20, 1, 4 << 20, 1, SIGKILL);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(out, "get -1 rec 1 dock 1; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_EQ(filesize(target), off_t(data.size()));
    EXPECT_TRUE(ftitest::slurp(target) == data);
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}

// Interrupts (SIGINT) at random moments while the data flows cancel the
// get and then each recovery as recoverable; fti_recover goes on from the
// last checkpoint on the same association (or on a new one when the
// association was lost after a cancel) until the file is complete.
TEST_F(FtamRecoverCuts, InterruptedGetRecoveredOnTheSameAssociation) {
    std::string out = run(48 << 20, 10, 1 << 20, 7, SIGINT);
    EXPECT_EQ(made, 10);
    EXPECT_EQ(out, "get -1 rec 1 dock 1; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_EQ(filesize(target), off_t(data.size()));
    EXPECT_TRUE(ftitest::slurp(target) == data);
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}

// Fifty interrupts at random moments of one get: each cut recovered from
// its checkpoint, the file whole in the end and no docket left.
TEST_F(FtamRecoverCuts, FiftyCutsRecovered) {
    std::string out = run(64 << 20, 50, 128 << 10, 11, SIGINT);
    EXPECT_EQ(made, 50);
    EXPECT_EQ(out, "get -1 rec 1 dock 1; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(target) == data);
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}

// A put with checkpoints, not cut, completes with no docket left: the
// window of 100 fills several times over (384 units), so the sender's
// docket has to take the acknowledgements in before it notes new
// checkpoints, and the end has to acknowledge the last one received.
TEST_F(FtamRecoverCuts, PutWithCheckpointsCompletes) {
    std::string out = run(24 << 20, 0, 1 << 20, 5, SIGINT, true);
    EXPECT_EQ(out, "put 0 rec 0 dock 0; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(target) == data);
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}

// Interrupts of the initiator at random moments of a put: each recovered
// from the checkpoint the responder last received (which the initiator's
// docket holds, noted before it was sent) until the remote file equals the
// local one, no docket left on either side.
TEST_F(FtamRecoverCuts, InterruptedPutRecovered) {
    recovered(run(48 << 20, 10, 2 << 20, 13, SIGINT, true), "put", 10);
}

// A put whose responder is killed in mid-file, recovered on a new
// association. Daemon b writes nothing more to the killed responder's link
// (no write to it fails), so it finds the responder dead only in its
// partner watch's next pass (every 50 seconds): that pass ends the old
// association, whose context at daemon a goes with it, and removes the
// link's mailbox.
TEST_F(FtamRecoverCuts, ResponderKilledMidPut) {
    recovered(run(48 << 20, 1, 4 << 20, 3, SIGKILL, true), "put", 1);
    for (int i = 0; i < 600 && a.counts() != a0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A responder that falls silent in mid-get (stopped): the initiator's link
// times out, and the get is cut as recoverable with its docket and the
// partial file kept, then recovered on a new association once the stopped
// responder has gone on and ended.
TEST_F(FtamRecoverCuts, ResponderSilentMidGet) {
    std::string out = run(24 << 20, 1, 4 << 20, 3, SIGSTOP);
    // Whatever became of the initiator, no responder stays stopped.
    for (pid_t p : responders(b))
        kill(p, SIGCONT);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(out, "get -1 rec 1 dock 1; done 0 dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(target) == data);
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}

// Refusals before anything is sent: no docket of that number (72), a
// docket without checkpoints (69, local code 40027). The association
// stays, and the docket without checkpoints is kept for its owner. A
// docket there but empty, as an initiator killed between creating its
// file and writing it left it, is corrupted (69, 40027): the responder
// told to drop any docket of that number, and the docket gone, as a
// transfer cut before its open is settled.
TEST_F(FtamRecover, RefusedWithoutUsableDocket) {
    std::string user = u->name, pass = u->password;
    openDockets(b);
    // The responder's docket of transfer 18 in its data phase, with
    // checkpoints.
    {
        dockrec d{};
        d.role = 'r';
        d.inum = 18;
        d.onum = 77;
        d.state = 2;
        d.recmode = 2;
        d.access = 0x80;
        std::snprintf(d.name1, sizeof d.name1, "%s", user.c_str());
        std::snprintf(d.path, sizeof d.path, "/home/%s/f18", user.c_str());
        uint8_t raw[DOCKRECLG];
        dockput(d, raw);
        std::string at = b.root + "/ftam/doc/r.77.dock";
        std::ofstream(at, std::ios::binary).write(reinterpret_cast<char*>(raw), DOCKRECLG);
        passwd* pw = getpwnam(user.c_str());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(chown(at.c_str(), pw->pw_uid, pw->pw_gid), 0);
        ASSERT_EQ(chmod(at.c_str(), 0600), 0);
    }
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        // A docket of transfer 17 recorded without checkpoints.
        static dockparm p;
        static dockrec d;
        p = dockparm{};
        d = dockrec{};
        p.role = 'i';
        p.onum = 17;
        std::snprintf(p.path, sizeof p.path, "/tmp/none");
        d.recmode = 0;
        d.state = 2;
        char name[DOCKLISTW];
        std::printf("docket %d; ", new_docket(&p, &d, name));
        dock_close();
        std::string empty = std::string(DOCKDIR) + "/i.18.dock";
        close(open(empty.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        for (int n : {16, 17, 18}) {
            static mgtparms m;
            m = mgtparms{};
            m.r.trfno = n;
            int r = fti_recover(&aid, &m, 0, &e);
            std::printf("%d: %d %d %d %d; ", n, r, e.status, e.detail, ftistat);
        }
        std::printf("left %d; ", dockets(DOCKDIR));
        esr x{};
        fti_trf_del(17, &x);
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "docket 0; 16: -1 72 0 1; 17: -1 69 27 1; 18: -1 69 27 1; left 1; | fds +0 "
                   "buffers 0")
        << log.texts();
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}
