// The initiator engine against two real stack daemons: an initiator process
// attached to daemon a calls a raw ACSE user of daemon b, which answers as a
// responder process would, with FTAM PDUs the codec builds. The F-INITIALIZE
// confirmation, a peer that stays silent, the link lost under a wait, and
// the signals held during a wait; every case ends with both daemons back at
// their counts and the initiator's buffers and descriptors given back.
#include "ftc/ftcmbx.h"
#include "fti/fticnf.h"
#include "fti/ftiinit.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "ftm/ftmaprm.h"
#include "ftm/ftmdflt.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "tests/fti/ftichild.h"
#include "tests/system/assoc_user.h"
#include "tests/system/ftm_init.h"
#include "tests/system/twod.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using namespace assoc;
using twod::Daemon;

constexpr int32_t USAP = 263; // the RFC1006 network's first user SAP: subnetwork 2
// A P-DATA user data buffer: one whole PDV of a single ASN.1 type.
constexpr int32_t DATAWHOLE = 0x79;

class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        finirs = ftminit::response();
        ASSERT_EQ(finirs.substr(0, 1), "\xA1");
        a.start("ia", "SesIa");
        if (HasFatalFailure()) return;
        b.start("ib", "SesIb");
        if (HasFatalFailure()) return;
        ub = std::make_unique<Remote>(b.root, b.dir, "ub", 0x72, USAP, 4);
        ASSERT_NE(ub->reg, 0u);
        a0 = a.counts();
        b0 = b.counts();
    }
    // Both daemons hold again what they held before the initiator came.
    void settled() {
        for (int i = 0; i < 50 && (a.counts() != a0 || b.counts() != b0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(a.counts(), a0);
        EXPECT_EQ(b.counts(), b0);
    }
    // What reaches the peer until the association is gone, the abort last.
    std::string heard() {
        std::string seen;
        for (Prim x; ub->next(x, 6000);) {
            char t[8];
            std::snprintf(t, sizeof t, "%x ", x.h.evnt);
            seen += t;
            if (x.h.evnt == 0x1403 || x.h.evnt == 0x1407) break;
        }
        return seen;
    }
    // An F-SELECT of one file and the reading of its attributes inside a
    // group, waited for.
    static int group() {
        static const uint8_t conc[9] = {};
        static const uint8_t names[3] = {0x80, 0, 0};
        fti_errno = 0;
        IGrpflag = 1;
        xfbgrrq(CID, 2);
        xfselrq(CID, "afile", 0x04, nullptr, nullptr, conc); // read-attribute
        xfratrq(CID, names);
        xfegrrq(CID);
        static const int want[4] = {FBGRCF, 0x1208, 0x1210, FEGRCF};
        return fti_mwait(CID, want, 4);
    }
    // The responder's group PDUs as the codec builds them: the group's
    // begin and end, and a selection refused with diagnostic 3013.
    static std::string pdu(const std::string& which) {
        return ftminit::detail::run([&] {
            bcb* out = nullptr;
            int rc = -1;
            if (which == "bgs") rc = ftbbgs(&out);
            if (which == "egs") rc = ftbegs(&out);
            if (which == "sls") {
                bcb *d = nullptr, *attrs = nullptr;
                bcb* name = ftminit::detail::buffer(std::string("\0\0\5afile", 8));
                if (ftbdia(&d, 2, 3013, 2, 2, 0, 0, nullptr) != 0) _exit(4);
                if (ftbsla(&attrs, &name) != 0) _exit(4);
                rc = ftbsls(&out, 1, 1, attrs, 0, d);
            }
            if (rc != 0) _exit(4);
            std::string s = ftminit::detail::octets(out);
            std::fwrite(s.data(), 1, s.size(), stdout);
        });
    }
    // The peer's answer to the association: the contexts it was offered,
    // the F-INITIALIZE-response PDU and the application context.
    bool accept() {
        Prim i;
        if (!ub->expect(i, 0x1100)) return false;
        if (i.c1.empty()) return false;
        return ub->send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                        {i.c1[0], {finirs, PDVWHOLE, FTAMCTX}}, {{ACN}});
    }
    // The initiator: attached to daemon a, it calls daemon b's user SAP;
    // body runs after the attachment, then the initiator detaches and says
    // what it still holds.
    std::string initiator(const std::function<void()>& body) {
        std::string addr = counted("ftam") + counted("Ses") + counted("FTAM") + counted(b.nsap());
        return ftitest::initiator(a.root, a.dir, addr, psap, body);
    }
    // The F-INITIALIZE request with the codec's default association values.
    static void initialize() {
        static const uint8_t ctl[] = {3, 0, 0, 1};
        xfinirq(CID, ftmsap, nullptr, nullptr, psap, ftdflt::SCLASS, ftdflt::FUNITS,
                ftdflt::AGROUPS, ctl, nullptr, nullptr, nullptr, 0, 0, uint8_t(ftdflt::QOS));
    }
    static inline uint8_t psap[64];
    Daemon a, b;
    std::unique_ptr<Remote> ub;
    std::string a0, b0, finirs;
};

// The confirmation arrives: 0x1201, the association established with the
// responder's values; then the peer stays silent on a group, and the wait
// ends after the inactivity time with the provider abort injected into the
// machine, whose diagnostic 1011 the handler reads. Signals sent meanwhile
// neither end the wait nor the process.
TEST_F(Engine, InitializeConfirmedThenASilentPeerAborts) {
    std::string seen;
    std::thread peer([&] {
        EXPECT_TRUE(accept());
        // The group's P-DATA is taken, and never answered.
        Prim d;
        EXPECT_TRUE(ub->expect(d, 0x1202)) << std::hex << d.h.evnt;
        EXPECT_TRUE(ub->send(0x2218, std::string(1, '\0')));
        seen = heard();
    });
    std::string out = initiator([] {
        initialize();
        int w = fti_orwait(CID, FINICF, FINICN, 1);
        std::printf("%x %d %d %d %x %x | ", w, fti_errno, ftistat, CID->link >= 0, CID->sclass,
                    CID->acctab[1]);
        userTimeout = 1;
        // As in an API call: SIGINT and SIGUSR1 come in the middle of the
        // wait and stay held; the wait goes on to its end.
        sig_init();
        std::thread sender([] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(getpid(), SIGINT);
            kill(getpid(), SIGUSR1);
        });
        auto t0 = std::chrono::steady_clock::now();
        int s = group();
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sender.join();
        std::printf("%d %d %d %d %d sig=%d ", s, fti_errno, ftistat, CID->link,
                    secs >= 0.9 && secs < 3, int(sig));
        // A safe point of a data loop: released, the signals are noted.
        sigset_t two;
        sigemptyset(&two);
        sigaddset(&two, SIGINT);
        sigaddset(&two, SIGUSR1);
        sigprocmask(SIG_UNBLOCK, &two, nullptr);
        sigprocmask(SIG_BLOCK, &two, nullptr);
        std::printf("%d", sig == SIGINT || sig == SIGUSR1);
        sig_restore();
    });
    peer.join();
    EXPECT_EQ(out, "1201 0 1 1 40 0 | -1 21011 2 -1 1 sig=0 1| fds +0 buffers 0");
    EXPECT_EQ(seen, "1403 ") << "the link's end aborts the association";
    settled();
}

// A grouped F-SELECT that the responder refuses: the handler leaves only
// F-END-GROUP expected, so the wait ends short of its count with -1, the
// diagnostic in fti_errno and the association still up.
TEST_F(Engine, GroupedSelectThatFails) {
    std::string answer[3] = {pdu("bgs"), pdu("sls"), pdu("egs")};
    for (auto& a : answer)
        ASSERT_FALSE(a.empty());
    std::thread peer([&] {
        EXPECT_TRUE(accept());
        // The group arrives in one P-DATA, and its answer goes back so,
        // tagged as it came.
        Prim d;
        ASSERT_TRUE(ub->expect(d, 0x1202)) << std::hex << d.h.evnt;
        ASSERT_EQ(d.c2.size(), 1u);
        EXPECT_EQ(uint8_t(d.c2[0].d[0]), 0xb6) << "F-BEGIN-GROUP-request first";
        ASSERT_TRUE(ub->send(0x2218, std::string(1, '\0')));
        EXPECT_TRUE(ub->send(0x2202, std::string(1, '\0'), {},
                             {{answer[0] + answer[1] + answer[2], d.c2[0].p1, d.c2[0].p2}}));
        // The association still up: the initiator terminates it.
        Prim r;
        ASSERT_TRUE(ub->expect(r, 0x1205)) << std::hex << r.h.evnt;
        EXPECT_TRUE(
            ub->send(0x2806, std::string(1, char(255)), {{bytes({0xA3, 0x00}), PDVWHOLE, 1}}));
    });
    std::string out = initiator([] {
        initialize();
        fti_orwait(CID, FINICF, 0, 1);
        int s = group();
        std::printf("%d %d %d %x %d %x %x ", s, fti_errno, ftistat, CID->lastres, CID->link >= 0,
                    expevent[2], event_index);
        xftrmrq(CID);
        int t = fti_wait(CID, FTRMCF);
        std::printf("%x %d %d", t, ftistat, CID->link);
    });
    peer.join();
    EXPECT_EQ(out, "-1 13013 1 1 1 0 3 1804 2 -1| fds +0 buffers 0");
    settled();
}

// The link gone under the association: the next wait finds it dead, the
// machine gets the provider abort and the wait ends with its diagnostic.
TEST_F(Engine, LinkKilledMidAssociation) {
    std::thread peer([&] { EXPECT_TRUE(accept()); });
    std::string out = initiator([] {
        initialize();
        int w = fti_orwait(CID, FINICF, FINICN, 1);
        std::printf("%x ", w);
        OsipiClose(CID->link);
        fti_errno = 0;
        int s = fti_orwait(CID, 0x1208, 0, 1);
        std::printf("%d %d %d %d %x", s, fti_errno, ftistat, CID->link, event_inval);
    });
    peer.join();
    EXPECT_EQ(out, "1201 -1 21011 2 -1 1406| fds +0 buffers 0");
    EXPECT_EQ(heard(), "1403 ");
    settled();
}

} // namespace
