// The log daemon with a real stack daemon in a private installation: the
// log clients' records in the log files, an operator command sent by a
// rule and the stack daemon's binary answers rendered with a test table,
// rotation, the reread on SIGHUP, a second daemon refused, hostile
// records, and the dead rules of a client and of a watched process. Each
// scenario ends with the stack daemon's descriptors and the shared blocks
// as they were, and the log daemon stopped cleanly.
#include "tests/system/partners.h"
#include "tests/usr/strm_host.h"
#include "ugn/ugnalrm.h"

#include <sys/stat.h>

namespace {

using namespace partners;

class LogDaemon : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/lgdsys.XXXXXX");
        if (HasFatalFailure()) return;
        fs::create_directories(dir + "/var/HLVDconn/stknet");
        fs::create_directories(dir + "/etc/opt/HLVDconn/fsp");
        fs::create_directories(dir + "/bin");
        logs = dir + "/var/HLVDconn/stknet/";
        lgout = dir + "/stklogd.out";
        // A mailer that keeps what it is given, and a command that shows
        // its arguments one by one.
        script("mailx", "{ for a in \"$@\"; do printf '<%s>' \"$a\"; done; echo; cat; } >> " + dir +
                            "/mail\n");
        script("show", "for a in \"$@\"; do printf '<%s>' \"$a\"; done >> " + dir +
                           "/args\n"
                           "echo >> " +
                           dir + "/args\n");
        startdaemon();
        if (HasFatalFailure()) return;
        // The daemon's count once its start-up has settled: a descriptor it
        // holds only while starting must not count as one the log daemon left.
        xsfds = fdsof(pid);
        for (int i = 0, last = -1; i < 50 && xsfds != last; ++i) {
            last = xsfds;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            xsfds = fdsof(pid);
        }
        shm = shmused();
    }
    void TearDown() override {
        if (lpid > 0) {
            kill(lpid, SIGTERM);
            EXPECT_EQ(lfinish(), 0) << get(lgout);
        }
        if (!HasFatalFailure() && pid > 0) {
            // The stack daemon closed the session: nothing of it is left.
            for (int i = 0; i < 100 && fdsof(pid) != xsfds; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(fdsof(pid), xsfds);
            EXPECT_EQ(shmused(), shm);
            EXPECT_FALSE(fs::exists(dir + "/tmp/stklogd.mbx"));
            EXPECT_FALSE(fs::exists(root + "/mbx/stklogd"));
        }
        for (pid_t c : children) {
            kill(c, SIGKILL);
            waitpid(c, nullptr, 0);
        }
        Installation::TearDown();
    }
    void script(const std::string& name, const std::string& body) const {
        std::string p = dir + "/bin/" + name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
    }
    void rules(const std::string& text) const {
        std::ofstream(dir + "/etc/HLVDconn/stknet/stklogd.conf") << text;
    }
    pid_t startlog(const std::string& output, const std::string& streams = "") {
        pid_t p = fork();
        if (p == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int o = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("PATH", (dir + "/bin:" + getenv("PATH")).c_str(), 1);
            if (!streams.empty()) setenv("OSI_STREAMS_PATH", streams.c_str(), 1);
            execl(STKLOGD_PATH, "stklogd", nullptr);
            _exit(127);
        }
        return p;
    }
    // Starts the log daemon and waits for its session with the stack
    // daemon (a session the stack daemon holds costs it a descriptor).
    void start(const std::string& streams = "") {
        lpid = startlog(lgout, streams);
        for (int i = 0; i < 300 && fdsof(pid) <= xsfds; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(fdsof(pid), xsfds) << get(lgout);
        ASSERT_TRUE(fs::exists(dir + "/tmp/stklogd.mbx"));
    }
    int lfinish() {
        for (int i = 0; i < 1000; ++i) {
            int st;
            if (waitpid(lpid, &st, WNOHANG) == lpid) {
                lpid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // A log client in a process of its own, as the responder daemon is;
    // it lives until the test kills it.
    pid_t client(const std::string& name, unsigned sev, long num, const std::string& text) {
        int sync[2];
        if (pipe(sync) != 0) return -1;
        pid_t c = child([&] {
            int rc = alarmer_msg(sev, num, name.c_str(), text.c_str());
            (void)!write(sync[1], &rc, sizeof rc);
            for (;;)
                pause();
        });
        int rc = -1;
        close(sync[1]);
        (void)!read(sync[0], &rc, sizeof rc);
        close(sync[0]);
        EXPECT_EQ(rc, 0);
        children.push_back(c);
        return c;
    }
    void raw(const std::string& bytes) const {
        int fd = ::open((dir + "/tmp/stklogd.mbx").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    // A client's text record with data as given and the inline length
    // claimed.
    static std::string txtrec(const std::string& data, int32_t claimed) {
        msghd h{};
        h.flags = MHP1INL;
        h.id1 = 9999;
        h.id2 = uint32_t(getpid());
        h.evnt = 0xFF18;
        h.part1 = claimed;
        h.part2 = -1;
        int32_t words[2] = {2, 0x7001};
        return std::string(reinterpret_cast<const char*>(&h), sizeof h) +
               std::string(reinterpret_cast<const char*>(words), 8) + data;
    }
    // The file once it holds what, within ms.
    bool awaitin(const std::string& path, const std::string& what, int ms = 5000) const {
        for (int i = 0; i < ms / 20; ++i) {
            if (get(path).find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string logs, lgout;
    pid_t lpid = -1;
    int xsfds = 0, shm = 0;
    std::vector<pid_t> children;
};

TEST_F(LogDaemon, ClientRecordsLandInTheLogAndVanishedProcessesFireDeadRules) {
    rules("* severity 0123 log alarms.log\n"
          "xfrrespd severity 6 log daemons.log\n"
          "xfrrespd dead mail ops@example.org\n"
          "sentry dead log dead.log\n"
          "watch lgdwatched sentry\n");
    // The watched process runs before the rules are read.
    pid_t w = child([] {
        prctl(PR_SET_NAME, "lgdwatched");
        for (;;)
            pause();
    });
    children.push_back(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start();
    pid_t c = client("xfrrespd", 6, 0x6200, "starting daemon on network TCP-IP");
    client("xfrresp", 2, 0x6200, "Exec xfrresp failed. Reason is: No such file or directory\n");
    ASSERT_TRUE(awaitin(logs + "daemons.log", "starting")) << get(lgout);
    std::regex line("xfrrespd [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\[6200\\] starting daemon on "
                    "network TCP-IP\n");
    EXPECT_TRUE(std::regex_match(get(logs + "daemons.log"), line)) << get(logs + "daemons.log");
    ASSERT_TRUE(awaitin(logs + "alarms.log", "Exec xfrresp failed"));
    // One line, the newline of the text not doubled.
    std::string a = get(logs + "alarms.log");
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 1) << a;

    kill(c, SIGKILL);
    waitpid(c, nullptr, 0);
    kill(w, SIGKILL);
    waitpid(w, nullptr, 0);
    // The process check runs every 10 seconds.
    EXPECT_TRUE(awaitin(dir + "/mail", "Process xfrrespd has been killed\n", 30000)) << get(lgout);
    EXPECT_EQ(get(dir + "/mail"),
              "<-s><Osi Alarmer message><ops@example.org>\nOsi Alarmer Message:\n\n"
              "Process xfrrespd has been killed\n");
    EXPECT_TRUE(awaitin(logs + "dead.log", "sentry", 12000));
    EXPECT_EQ(get(logs + "dead.log"), "sentry");
}

TEST_F(LogDaemon, OperatorCommandsAndTheStackDaemonsAnswersRendered) {
    std::ofstream(dir + "/etc/opt/HLVDconn/fsp/high.fsp")
        << "# the high entity's texts, for the test\nlayer 80\nam 0\nmessage\n{\n";
    for (int i = 0; i < 20; ++i)
        std::ofstream(dir + "/etc/opt/HLVDconn/fsp/high.fsp", std::ios::app)
            << "\"TBL" << i << ": \"\n";
    std::ofstream(dir + "/etc/opt/HLVDconn/fsp/high.fsp", std::ios::app) << "}\n";
    rules("* find /go \\(.*\\)$/ osicmd kaltra \\1\n"
          "* find /./ log all.log\n");
    start();
    // The session may still be pending: the command goes once it is open.
    for (int i = 0; i < 20 && get(logs + "all.log").find("Sending command") == std::string::npos;
         ++i) {
        client("tester", 3, 1, "go Show Sap");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(awaitin(logs + "all.log", "Sending command \"Show Sap\" to kaltra\n"));
    ASSERT_TRUE(awaitin(logs + "all.log", "kaltra ")) << get(lgout);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string all = get(logs + "all.log");
    std::istringstream in(all);
    int rendered = 0, tabled = 0;
    for (std::string l; std::getline(in, l);) {
        EXPECT_LE(l.size(), 80u) << l;
        std::smatch m;
        if (std::regex_search(l, m, std::regex("^kaltra ..:..:..\\[(80..|....)\\] (.*)"))) {
            ++rendered;
            if (m[2].str().rfind("TBL", 0) == 0) ++tabled;
        }
    }
    EXPECT_GT(rendered, 1) << all;
    EXPECT_GT(tabled, 0) << all;
}

TEST_F(LogDaemon, RotationRereadAndASecondDaemon) {
    rules("* severity 2 log rot.log 200\n");
    start();
    auto out2 = dir + "/second.out";
    pid_t second = startlog(out2);
    int st = 0;
    waitpid(second, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_EQ(get(out2), "Another OSI Logger is already running, exiting\n");

    for (int i = 0; i < 6; ++i)
        client("rot", 2, i, "a record of some forty octets or so....");
    // Four lines pass 200 octets: the fifth goes to a new file.
    ASSERT_TRUE(awaitin(logs + "rot.log", "[0005]")) << get(lgout);
    EXPECT_NE(get(logs + "rot.log.old").find("[0003]"), std::string::npos);
    EXPECT_NE(get(logs + "rot.log").find("[0004]"), std::string::npos);
    EXPECT_EQ(get(logs + "rot.log").find("[0003]"), std::string::npos);

    rules("* severity 2 log new.log\n");
    kill(lpid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client("rot", 2, 9, "after the reread");
    EXPECT_TRUE(awaitin(logs + "new.log", "[0009] after the reread\n"));
    EXPECT_EQ(get(logs + "rot.log").find("[0009]"), std::string::npos);
}

TEST_F(LogDaemon, HostileRecordsAreDataOrDroppedAndTheDaemonGoesOn) {
    rules("* find /err \\(.*\\)$/ exec " + dir +
          "/bin/show \\1 %CURMSG%\n"
          "* severity 2 log ok.log\n");
    start();
    int fds = fdsof(lpid);
    const char* hostile[] = {"'; touch pwned #", "`touch pwned`", "$(touch pwned) \"x\""};
    for (const char* h : hostile)
        client("evil", 1, 1, std::string("err ") + h);
    std::string nul(1, '\0');
    // No terminators; lengths past the end of what was written; a header
    // cut short. Each is dropped and counted before the next is written.
    const std::string bad[] = {txtrec("nameandtext", 11), txtrec("name" + nul + "text", 9),
                               txtrec("name" + nul + "text" + nul, 60),
                               txtrec("", 0).substr(0, 20)};
    int n = 0;
    for (const auto& b : bad) {
        raw(b);
        EXPECT_TRUE(awaitin(lgout, "(" + std::to_string(++n) + " so far)")) << get(lgout);
    }
    client("good", 2, 2, "still served");
    ASSERT_TRUE(awaitin(logs + "ok.log", "[0002] still served\n")) << get(lgout);
    ASSERT_TRUE(awaitin(dir + "/args", "$(touch", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string args = get(dir + "/args");
    for (const char* h : hostile)
        EXPECT_NE(args.find("<" + std::string(h) + "><evil "), std::string::npos) << args;
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    // A command being started holds a descriptor for a moment.
    for (int i = 0; i < 50 && fdsof(lpid) != fds; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fdsof(lpid), fds);
}

// The host stack's stream: an administration session with task number 50,
// its binary records logged under the sender name "stkstk"; a stream that
// fails is closed and opened again.
TEST_F(LogDaemon, StreamPartnerOfTheHostStack) {
    using namespace strmtest;
    Host host;
    rules("stkstk severity 01234567 log stream.log\n");
    start(host.path);
    pkt p;
    ASSERT_TRUE(host.got(p)) << get(lgout);
    EXPECT_EQ(p.w16(0), 0x8800);
    EXPECT_EQ(p.w16(2), 0x4161);
    auto cnf = ctlpart({0xC800, 0x8263});
    put32(cnf, 12, 50);
    put32(cnf, 16, 0x5e55);
    host.send(p.conn, cnf);
    std::string r = std::string("\0\0\0\x05\x01\x03\x0c\x00", 8) + std::string("\x02\x00\x04", 3) +
                    std::string("abc\0", 4) + std::string(1, '\0');
    std::vector<uint8_t> rec(r.begin(), r.end());
    host.send(p.conn, ctlpart({0xC800, 0x826D, 1}), &rec);
    EXPECT_TRUE(awaitin(logs + "stream.log", "[0112] abc \n")) << get(lgout);
    std::regex line("stkstk ..:..:..\\[0112\\] abc \n");
    EXPECT_TRUE(std::regex_match(get(logs + "stream.log"), line)) << get(logs + "stream.log");
    // A control part that is no message: the stream is read no more, then
    // opened anew with a new session request.
    host.send(p.conn, ctlpart({0x0000, 0x0042}));
    ASSERT_TRUE(host.got(p, 15000)) << get(lgout);
    EXPECT_EQ(p.w16(2), 0x4161);
    EXPECT_NE(get(lgout).find("can't read stkstack stream"), std::string::npos);
}

// The fixed paths are kept but never followed: a link in the place of the
// mailbox or of the mailbox directory is refused, and without a rule file
// nothing is opened at all.
TEST_F(LogDaemon, FixedPathsThatAreLinksAreRefused) {
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "untouched";
    struct {
        const char* what;
        std::string link;
        const char* says;
    } cases[] = {
        {"mailbox", dir + "/tmp/stklogd.mbx",
         "can't open my own mailbox: Too many levels of symbolic links"},
        {"directory", dir + "/tmp/mbx", "stklogd: can't create /tmp/mbx: Not a directory"},
    };
    rules("* severity 0 log x.log\n");
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(c.link, ec);
        ASSERT_EQ(symlink(victim.c_str(), c.link.c_str()), 0);
        std::string o = dir + "/link.out";
        pid_t p = startlog(o);
        int st = 0;
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.what;
        EXPECT_NE(get(o).find(c.says), std::string::npos) << get(o);
        EXPECT_EQ(get(victim), "untouched");
        fs::remove(c.link);
    }
    fs::remove(dir + "/etc/HLVDconn/stknet/stklogd.conf");
    std::string o = dir + "/none.out";
    pid_t p = startlog(o);
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_EQ(get(o), "can't open " + dir + "/etc/HLVDconn/stknet/stklogd.conf config file\n");
    EXPECT_FALSE(fs::exists(dir + "/tmp/stklogd.mbx"));
}

// SIGTERM with records queued: the partners are closed first, the queued
// records are still written, and the daemon ends once a poll brings
// nothing.
TEST_F(LogDaemon, StopHandlesTheRecordsStillQueued) {
    rules("* severity 2 log queued.log\n");
    start();
    kill(lpid, SIGSTOP);
    for (int i = 0; i < 10; ++i)
        client("queue", 2, i, "queued record");
    kill(lpid, SIGTERM);
    kill(lpid, SIGCONT);
    EXPECT_EQ(lfinish(), 0) << get(lgout);
    std::string q = get(logs + "queued.log");
    EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 10) << q;
    EXPECT_NE(q.find("[0009] queued record\n"), std::string::npos) << q;
}

} // namespace
