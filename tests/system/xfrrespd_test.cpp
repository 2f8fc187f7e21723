// The responder daemon between two real stack daemons: its command line and
// what it logs, initiators one after the other, at once and fifty at once,
// each association served by a responder process of its own that took the
// link over; a responder program missing or not executable; the stop on
// SIGTERM. The responder it starts is a stand-in (ftrstand) that takes the
// link over as a responder does and reports what it saw. Every scenario
// ends with the daemons' counts, the mailboxes, the slot files and the
// processes as they were.
#include "tests/system/ftm_init.h"
#include "tests/system/respd.h"

#include <set>

namespace {

using namespace assocflow;
using namespace respd;
namespace fs = std::filesystem;

// What a stand-in reports for association n served whole with total octets.
std::string served(uint32_t n, uint64_t total) {
    std::string d(total, '\0');
    fill(d.data(), n, 0, d.size());
    uint64_t h = 14695981039346656037ull;
    for (char c : d)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    char s[256];
    snprintf(s, sizeof s,
             "mode=600 owner=1 lock=1 fd=1 slot=1 cid=0 assocs=1 released=1 aborted=0 bad=0 "
             "n=%u octets=%llu hash=%016llx",
             n, static_cast<unsigned long long>(total), static_cast<unsigned long long>(h));
    return s;
}

// A stand-in's line without its pid.
std::string body(const std::string& l) {
    return l.substr(l.find(' ') + 1);
}
pid_t pidof(const std::string& l) {
    return pid_t(std::strtol(l.c_str() + 4, nullptr, 10));
}

// Opens associations first..first+n-1 from a to b's SAP 263 all at once,
// carries total octets on each in units the responder answers, and
// releases each; the number released.
uint32_t associations(const Daemon& b, Initiator& in, uint32_t first, uint32_t n, uint64_t total) {
    Prim p;
    std::map<uint32_t, uint64_t> sent;
    for (uint32_t w = first; w < first + n; ++w)
        EXPECT_TRUE(in.request(b, w)) << w;
    uint32_t released = 0, other = 0;
    while (released + other < n && in.u.next(p, 20000)) {
        uint32_t w = p.h.id1;
        bool mine = w >= first && w < first + n;
        if (p.h.evnt == 0x1201 && mine && !sent.count(w) && p.at(0) == 0) {
            in.cxof[w] = p.h.id2;
            EXPECT_TRUE(in.unit(w, w, 0, UNIT, 4096)) << w;
            sent[w] = UNIT;
        } else if (p.h.evnt == 0x1202 && sent.count(w)) {
            EXPECT_TRUE(in.send(w, 0x2218, NOPARM));
            if (sent[w] < total) {
                EXPECT_TRUE(in.unit(w, w, sent[w], UNIT, 4096)) << w;
                sent[w] += UNIT;
            } else {
                EXPECT_TRUE(in.send(w, 0x2205, std::string(1, char(255))));
            }
        } else if (p.h.evnt == 0x1806 && sent.count(w)) {
            ++released;
            sent.erase(w);
        } else {
            ++other;
            ADD_FAILURE() << "association " << w << ": " << std::hex << p.h.evnt << " "
                          << int(p.at(0));
        }
    }
    return released;
}

// Two daemons, the log mailbox of the responding one, the stand-in as its
// installation's responder program.
class Respond : public ::testing::Test {
  protected:
    void SetUp() override {
        a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
        a.start("ra", "SesRa");
        if (HasFatalFailure()) return;
        b.start("rb", "SesRb");
        if (HasFatalFailure()) return;
        fs::create_directories(b.root + "/bin");
        fs::create_directories(b.dir + "/dev");
        std::ofstream(b.dir + "/dev/console");
        log.start(b.dir);
    }
    void stand(const char* program = FTRSTAND_PATH) {
        std::error_code ec;
        fs::remove(b.root + "/bin/xfrresp", ec);
        fs::create_symlink(program, b.root + "/bin/xfrresp");
    }
    // SIGTERM: the daemon stops at once, says so, and leaves no
    // registration, mailbox or slot file.
    void stop(Respd& r) {
        ASSERT_TRUE(r.alive());
        kill(r.pid, SIGTERM);
        ASSERT_TRUE(r.ended());
        EXPECT_EQ(r.status, 0);
        std::string t = log.texts();
        EXPECT_NE(t.find("xfrrespd 6209 6 stopping daemon on network TCP-IP\nend\n"),
                  std::string::npos)
            << t;
        EXPECT_EQ(slotfiles(b), "");
        EXPECT_EQ(links(b), "");
    }
    // The stand-ins' lines, each for one association served by a process of
    // its own that is gone now.
    void responders(const Respd& r, uint32_t first, uint32_t n, uint64_t total) {
        std::vector<std::string> l = r.lines();
        for (int i = 0; i < 100 && l.size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            l = r.lines();
        }
        ASSERT_EQ(l.size(), n);
        std::set<pid_t> pids;
        std::set<std::string> want, got;
        for (uint32_t w = first; w < first + n; ++w)
            want.insert(served(w, total));
        for (const std::string& x : l) {
            pids.insert(pidof(x));
            got.insert(body(x));
        }
        EXPECT_EQ(pids.size(), n);
        EXPECT_EQ(got, want);
        for (pid_t p : pids)
            for (int i = 0; i < 100 && kill(p, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (pid_t p : pids)
            EXPECT_NE(kill(p, 0), 0) << "responder " << p << " left";
    }
    // The responder daemon on SAP 263 and an initiator on a, the counts
    // taken before.
    void up() {
        b0 = b.counts();
        r.start(b, {"-s", "263"});
        ASSERT_TRUE(log.await("starting daemon on network TCP-IP")) << log.texts();
        ASSERT_TRUE(attach(a));
        in = std::make_unique<Initiator>(a, 0);
        ASSERT_NE(in->u.reg, 0u);
        a0 = a.counts();
    }
    // The stop, and the daemons' counts as they were.
    void down() {
        stop(r);
        EXPECT_EQ(settled(a, a0), a0);
        EXPECT_EQ(settled(b, b0), b0);
    }
    Daemon a, b;
    LogBox log;
    Respd r;
    std::unique_ptr<Initiator> in;
    std::string a0, b0;
};

TEST_F(Respond, OneAfterTheOtherAndAtOnceEachItsOwnResponder) {
    stand();
    up();
    if (HasFatalFailure()) return;
    for (uint32_t w = 1; w <= 3; ++w)
        EXPECT_EQ(associations(b, *in, w, 1, 2 * UNIT), 1u) << w;
    EXPECT_EQ(associations(b, *in, 4, 3, 2 * UNIT), 3u);
    responders(r, 1, 6, 2 * UNIT);
    EXPECT_EQ(slotfiles(b), "");
    // The daemon's standard output is the console.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(r.pid) + "/fd/1"), b.dir + "/dev/console");
    down();
    EXPECT_EQ(log.texts(), "xfrrespd 6200 6 starting daemon on network TCP-IP\n"
                           "xfrrespd 6209 6 stopping daemon on network TCP-IP\nend\n");
}

TEST_F(Respond, FiftyAtOnce) {
    stand();
    up();
    if (HasFatalFailure()) return;
    EXPECT_EQ(associations(b, *in, 1, 50, 4 * UNIT), 50u) << log.texts() << b.text();
    responders(r, 1, 50, 4 * UNIT);
    EXPECT_EQ(slotfiles(b), "");
    down();
}

// The system's own responder program: an association of a throwaway
// account, logged in with its password, accepted and released; the
// responder gone at its end with its link.
TEST_F(Respond, RealResponderServesAnAccountsAssociation) {
    struct stat mbx {};
    ASSERT_EQ(stat((b.root + "/mbx").c_str(), &mbx), 0);
    Account u(mbx.st_gid);
    // The installation as a host has it: its root reachable by every user,
    // the mailbox directory as the system makes it (the installation's
    // group may make and remove mailboxes there).
    for (const std::string& d : {b.dir, b.root})
        fs::permissions(d, fs::perms(0755));
    fs::permissions(b.root + "/mbx", fs::perms(0770));
    ASSERT_TRUE(u.made) << "useradd/chpasswd";
    stand(XFRRESP_PATH);
    const std::string finirq = ftminit::request(u.name, u.password);
    ASSERT_EQ(ftminit::readrq(finirq).find("identity,password,") != std::string::npos, true)
        << ftminit::readrq(finirq);
    up();
    if (HasFatalFailure()) return;
    in->u.word = 1;
    ASSERT_TRUE(in->u.send(0x2100, assparm(called(b), "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                           {{DEFLIST}, {finirq, PDVWHOLE, FTAMCTX}}, {{ACN}}));
    Prim p;
    ASSERT_TRUE(in->u.next(p, 20000)) << log.texts();
    ASSERT_EQ(p.h.evnt, 0x1201) << std::hex << p.h.evnt;
    EXPECT_EQ(int(p.at(0)), 0) << "accepted";
    std::string rs;
    for (const Buf& x : p.c1)
        if (!x.d.empty() && uint8_t(x.d[0]) == 0xA1) rs = x.d;
    EXPECT_EQ(ftminit::readrs(rs).substr(0, 17), "state=0 action=0 ") << ftminit::readrs(rs);
    in->cxof[1] = p.h.id2;
    in->to(1);
    ASSERT_TRUE(in->u.send(0x2205, std::string(1, char(255)),
                           {{std::string("\xA2\x00", 2), PDVWHOLE, FTAMCTX}}));
    ASSERT_TRUE(in->u.next(p, 20000));
    EXPECT_EQ(p.h.evnt, 0x1806) << std::hex << p.h.evnt;
    // The responder's process is gone with its link.
    for (int i = 0; i < 200 && links(b).size() > LISTENING * 13u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(links(b).size(), LISTENING * 13u) << links(b);
    EXPECT_EQ(slotfiles(b), "");
    down();
}

// A responder program that cannot be run: one record for each association,
// which the initiator sees refused or aborted, and the daemon goes on
// listening: the next association, with the program back, is served.
TEST_F(Respond, ResponderThatCannotBeRunIsLoggedPerAssociation) {
    struct {
        const char* what;
        const char* reason;
    } cases[] = {{"missing", "No such file or directory"}, {"0644", "Permission denied"}};
    up();
    if (HasFatalFailure()) return;
    uint32_t w = 0;
    std::string want = "xfrrespd 6200 6 starting daemon on network TCP-IP\n";
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(b.root + "/bin/xfrresp", ec);
        if (std::string(c.what) != "missing") {
            std::ofstream(b.root + "/bin/xfrresp") << "#!/bin/sh\nexit 0\n";
            fs::permissions(b.root + "/bin/xfrresp", fs::perms(0644));
        }
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(in->request(b, ++w));
            Prim p;
            ASSERT_TRUE(in->u.next(p, 20000));
            EXPECT_EQ(p.h.id1, w);
            EXPECT_FALSE(p.h.evnt == 0x1201 && p.at(0) == 0) << std::hex << p.h.evnt;
            want += std::string("xfrresp 6200 6 Exec xfrresp failed. Reason is: ") + c.reason +
                    "\nend\n";
            ASSERT_TRUE(log.await(want)) << log.texts();
        }
        EXPECT_TRUE(r.alive());
        EXPECT_EQ(slotfiles(b), "");
        EXPECT_EQ(links(b).size(), LISTENING * 13u) << "the listening links alone";
    }
    stand();
    EXPECT_EQ(associations(b, *in, w + 1, 1, UNIT), 1u);
    responders(r, w + 1, 1, UNIT);
    down();
}

// Command lines: the network's name in the start record; a bad command
// line one record and status 255; a SAP the stack daemon does not take
// ends the daemon after its start record.
TEST_F(Respond, CommandLines) {
    const std::string b0 = b.counts();
    struct {
        std::vector<std::string> args;
        std::string texts;
        int status; // -1: runs until stopped
    } cases[] = {
        {{"-a", "x", "-s", "263"}, "xfrrespd 6200 6 Bad xfrrespd usage.\nend\n", 255},
        {{"-s", "263", "-s", "264"}, "xfrrespd 6200 6 Bad xfrrespd usage.\nend\n", 255},
        {{"-d", "/dev/oopi"}, "xfrrespd 6200 6 Bad xfrrespd usage.\nend\n", 255},
        {{"-s", "26x"}, "xfrrespd 6200 6 Bad xfrrespd usage.\nend\n", 255},
        {{"-s", "263", "extra"}, "xfrrespd 6200 6 Bad xfrrespd usage.\nend\n", 255},
        {{"-q", "-s", "263"}, "xfrrespd 6200 6 Bad xfrrespd usage.\nend\n", 255},
        {{"-s", "28"}, "xfrrespd 6200 6 starting daemon on network TCP-IP\nend\n", 255},
        {{"-s", "64"}, "xfrrespd 6200 6 starting daemon on network CONS\n", -1},
        {{"-s", "164", "-a", "s"}, "xfrrespd 6200 6 starting daemon on network CLNP\n", -1},
        {{"-s", "264", "-d", "/dev/other", "-a", "a"},
         "xfrrespd 6200 6 starting daemon on network TCP-IP\n",
         -1},
    };
    for (auto& c : cases) {
        std::string line;
        for (auto& x : c.args)
            line += x + " ";
        SCOPED_TRACE(line);
        log.got.clear();
        log.records();
        log.got.clear();
        Respd rd;
        rd.start(b, c.args);
        if (c.status >= 0) {
            ASSERT_TRUE(rd.ended());
            EXPECT_EQ(rd.status, c.status);
            EXPECT_EQ(log.texts(), c.texts);
        } else {
            ASSERT_TRUE(log.await(c.texts)) << log.texts();
            for (int i = 0; i < 200 && links(b).size() < LISTENING * 13u; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(links(b).size(), LISTENING * 13u) << links(b);
            std::string net = c.texts.substr(c.texts.rfind(' ') + 1);
            kill(rd.pid, SIGTERM);
            ASSERT_TRUE(rd.ended());
            EXPECT_EQ(rd.status, 0);
            EXPECT_EQ(log.texts(),
                      c.texts + "xfrrespd 6209 6 stopping daemon on network " + net + "end\n");
        }
        EXPECT_EQ(links(b), "");
        EXPECT_EQ(settled(b, b0), b0);
    }
}

// Without a console the standard descriptors are /dev/null, never a
// mailbox or a file of the daemon's.
TEST_F(Respond, NoConsoleStandardDescriptorsOnDevNull) {
    fs::remove(b.dir + "/dev/console");
    const std::string b0 = b.counts();
    r.start(b, {"-s", "263"});
    ASSERT_TRUE(log.await("starting daemon")) << log.texts();
    for (int i = 0; i < 200 && links(b).size() < LISTENING * 13u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(r.pid) + "/fd/" + std::to_string(fd)),
                  "/dev/null")
            << fd;
    stop(r);
    EXPECT_EQ(settled(b, b0), b0);
}

} // namespace
