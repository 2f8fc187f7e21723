// The two installations of the FTAM scenarios: an initiator process
// attached to stack daemon a, and on daemon b the responder daemon starting
// the installation's responder for each association, logged in as a
// throwaway account. Each case ends with both daemons' counts, the
// initiator's buffers and descriptors, and no responder process, link
// mailbox or slot file left.
#pragma once

#include "fti/fticnf.h"
#include "fti/ftifs.h"
#include "fti/ftiinit.h"
#include "fti/ftirdb.h"
#include "fti/ftimgt.h"
#include "fti/ftirec.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "ftc/ftccom.h"
#include "ftm/ftmaprm.h"
#include "tests/fti/ftichild.h"
#include "tests/system/respd.h"

#include <chrono>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace ftamtwod {

using namespace respd;

// The processes running the installation's responder program.
inline std::vector<pid_t> responders(const Daemon& d) {
    std::vector<pid_t> v;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string n = e.path().filename();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline");
        std::string arg0;
        std::getline(f, arg0, '\0');
        if (arg0 == d.root + "/bin/xfrresp") v.push_back(pid_t(std::stol(n)));
    }
    return v;
}

// What the initiator proposes: the transfer, management and
// transfer-and-management classes, the units they allow, three attribute
// groups, FTAM-1, -2, -3, -4 and NBS-9.
inline const uint8_t FUNITS[2] = {0x37, 0x00};
inline const uint8_t CTLIST[] = {15, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 13};

class Installations : public ::testing::Test {
  protected:
    void SetUp() override {
        a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
        a.start("fa", "SesFa");
        if (HasFatalFailure()) return;
        b.start("fb", "SesFb");
        if (HasFatalFailure()) return;
        fs::create_directories(b.root + "/bin");
        fs::create_directories(b.dir + "/dev");
        std::ofstream(b.dir + "/dev/console");
        log.start(b.dir);
        struct stat mbx {};
        ASSERT_EQ(stat((b.root + "/mbx").c_str(), &mbx), 0);
        u = std::make_unique<Account>(mbx.st_gid, "fasc");
        ASSERT_TRUE(u->made) << "useradd/chpasswd";
        // The installation as a host has it: its root reachable by every
        // user, the installation's group making mailboxes.
        for (const std::string& d : {b.dir, b.root})
            fs::permissions(d, fs::perms(0755));
        fs::permissions(b.root + "/mbx", fs::perms(0770));
        fs::create_symlink(XFRRESP_PATH, b.root + "/bin/xfrresp");
        a0 = a.counts();
        b0 = b.counts();
        r.start(b, {"-s", "263"});
        ASSERT_TRUE(log.await("starting daemon on network TCP-IP")) << log.texts();
        listened();
    }
    // The responder daemon's links all registered (up to two seconds).
    void listened() {
        for (int i = 0; i < 200 && links(b).size() < LISTENING * 13u; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stack daemon a or b ended by sig (SIGKILL: on what it held, its pool,
    // mailboxes and registry left as they were; SIGTERM: its orderly stop)
    // and started again on the same root and port. The responder daemon,
    // which ends when its stack daemon is gone, is started again with b.
    void restart(Daemon& d, int sig = SIGKILL) {
        kill(d.pid, sig);
        waitpid(d.pid, nullptr, 0);
        d.pid = -1;
        // The operator's session went with the daemon; its process, whose
        // input other children of the test also hold, is ended here.
        kill(d.adm.pid, SIGKILL);
        d.adm.stop();
        if (&d == &b) {
            EXPECT_TRUE(r.ended(5000)) << "the responder daemon outlived its stack daemon";
            EXPECT_EQ(r.status, 255);
        }
        d.launch(&d == &a ? "SesFa" : "SesFb");
        if (&d != &b || ::testing::Test::HasFatalFailure()) return;
        r.start(b, {"-s", "263"});
        listened();
    }
    // The responder daemon stopped; nothing of the associations left.
    void TearDown() override {
        if (r.alive()) {
            kill(r.pid, SIGTERM);
            EXPECT_TRUE(r.ended());
        }
        std::vector<pid_t> left = responders(b);
        for (int i = 0; i < 100 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = responders(b);
        }
        EXPECT_TRUE(left.empty()) << "responder process left";
        EXPECT_EQ(slotfiles(b), "");
        // A handed link's mailbox goes when the stack daemon has taken in
        // its responder's cancel, a moment after the responder ended.
        std::string l = links(b);
        for (int i = 0; i < 100 && !l.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            l = links(b);
        }
        EXPECT_EQ(l, "");
        EXPECT_EQ(settled(a, a0), a0);
        EXPECT_EQ(settled(b, b0), b0);
        // An operator's process started again holds the other's input, so
        // that one would never see its end: both end here.
        for (Daemon* d : {&a, &b})
            if (d->adm.pid > 0) kill(d->adm.pid, SIGKILL);
    }
    // The initiator attached to daemon a, calling the responder daemon's
    // SAP on b; body runs after the attachment, then the initiator detaches
    // and says what it still holds.
    // forked: run here once the initiator is forked (a thread beside it).
    std::string initiator(const std::function<void()>& body,
                          const std::function<void()>& forked = nullptr) {
        return ftitest::initiator(a.root, a.dir, counted("ftam") + called(b), psap, body, forked);
    }
    // F-INITIALIZE as the account, with a password, waited for; what the
    // initiator's record holds after the confirmation.
    static int initialize(const std::string& user, const std::string& password) {
        static ftipass pw{};
        pw.type = 0;
        pw.len = uint8_t(password.size());
        std::memcpy(pw.octets, password.data(), password.size());
        xfinirq(CID, ftmsap, nullptr, nullptr, psap, 0x70, FUNITS, 0xE0, CTLIST, user.c_str(),
                nullptr, &pw, 5, 0, 0);
        int w = fti_orwait(CID, FINICF, FINICN, 1);
        std::string types;
        for (int t = 1; t < 40; ++t)
            if (CID->acctab[t]) types += std::to_string(t) + ",";
        std::printf("%x %d %d class=%x fu=%02x%02x atg=%x window=%d types=%s ", w, fti_errno,
                    ftistat, CID->sclass, CID->funits[0], CID->funits[1], CID->atg, CID->ckwin,
                    types.c_str());
        return w;
    }
    static inline uint8_t psap[64];
    Daemon a, b;
    LogBox log;
    Respd r;
    std::unique_ptr<Account> u;
    std::string a0, b0;
};

// The remote system of the database from the called presentation address:
// four counted strings, selectors and the network address.
inline RemoteSystemRecord peerrecord(const uint8_t* psap) {
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "peer");
    const uint8_t* p = psap;
    struct F {
        int32_t* len;
        uint8_t* v;
    } f[] = {
        {&r.psellen, r.psel}, {&r.ssellen, r.ssel}, {&r.tsellen, r.tsel}, {&r.naddlen, r.nadd}};
    for (F& x : f) {
        *x.len = *p;
        std::memcpy(x.v, p + 1, *p);
        p += 1 + *p;
    }
    r.subnet = 2;
    r.state = 1;
    return r;
}

// The responder keeps its dockets as the logged-in account, so the
// installation's docket directory is open to every account.
inline void openDockets(const Daemon& b) {
    fs::create_directories(b.root + "/ftam/doc");
    fs::permissions(b.root + "/ftam/doc", fs::perms(01777));
    fs::permissions(b.root + "/ftam", fs::perms(0755));
}

// The connection parameters of an association to "peer" as the account.
inline void peerparms(genparms& g, const std::string& user, const std::string& pass) {
    g = genparms{};
    std::strcpy(g.c.host, "peer");
    std::snprintf(g.c.ident, sizeof g.c.ident, "%s", user.c_str());
    g.c.pass.len = uint8_t(pass.size());
    std::memcpy(g.c.pass.value, pass.data(), pass.size());
}

// In the initiator's body: the responder's installation entered in the
// remote systems database as "peer" and an association to it opened with
// the file services as the account; 0, or -1 with what failed printed.
inline int connectPeer(int* aid, const std::string& user, const std::string& pass, int* rec,
                       const uint8_t* psap) {
    fs::create_directories(RDBDIR);
    fs::create_directories(DOCKDIR);
    RemoteSystemRecord rs = peerrecord(psap);
    esr e{};
    if (fti_rdbput(&rs, 0, &e) != 0) return std::printf("rdbput %d ", e.status), -1;
    static genparms g;
    peerparms(g, user, pass);
    if (fti_connect(aid, &g, rec, 0, &e) != 0)
        return std::printf("connect %d %d ", e.status, e.detail), -1;
    return 0;
}

// The dockets of a directory.
inline int dockets(const std::string& dir) {
    int n = 0;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(dir, ec))
        n += f.path().extension() == ".dock";
    return n;
}

// A file's size, -1 while it is not there.
inline off_t filesize(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// While more() holds: whenever `file` has grown by at least `step` octets
// since the last cut (or since it appeared), after a random pause under
// 3 ms, cut() makes a cut and says whether it did.
inline void cutasitgrows(const std::string& file, off_t step, unsigned seed,
                         const std::function<bool()>& more, const std::function<bool()>& cut) {
    std::mt19937 rnd(seed);
    off_t mark = 0;
    // What allocates here runs under the fork gate: the initiator may be
    // forked meanwhile.
    auto gated = [](auto f) {
        std::lock_guard<std::mutex> gate(ositest::forkgate());
        return f();
    };
    while (gated(more)) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        off_t now = gated([&] { return filesize(file); });
        if (now < mark + step) {
            if (now >= 0 && now < mark) mark = now;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 3000));
        if (gated(cut)) mark = gated([&] { return filesize(file); });
    }
}

// In the initiator's body: transfer 0 recovered, after a first attempt
// that gave r, until it completes, fails for good or `tries` are spent;
// connect() opens a new association when the last one was lost. The last
// result; a failure for good is printed.
inline int recoverall(int* aid, esr* e, int r, int tries, const std::function<bool()>& connect) {
    while (r != 0 && e->recoverable && tries-- > 0) {
        if (ftistat != FTIUP && !connect()) break;
        static mgtparms m;
        m = mgtparms{};
        m.r.trfno = 0;
        r = fti_recover(aid, &m, 0, e);
        if (r != 0 && !e->recoverable) std::printf("recover failed %d %d; ", e->status, e->detail);
    }
    return r;
}

} // namespace ftamtwod
