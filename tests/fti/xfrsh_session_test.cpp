// The interactive initiator xfrsh as a user runs it, against the responder
// on a second installation: at a terminal (tmux, its screen printed when a
// case fails) and from a script on standard input. Every case ends with
// both daemons' counts and no responder process, link mailbox or slot file
// left; the terminal case also checks that xfrsh holds no more descriptors
// once the association is closed than before it was opened.
#include "tests/fti/ftamtwod.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <tuple>

using namespace ftamtwod;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

std::string shq(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A tmux server of its own running one program in one pane.
struct Tmux {
    std::string sock, conf;
    explicit Tmux(const std::string& dir) : sock("xfrsh" + std::to_string(getpid())) {
        conf = dir + "/tmux.conf";
        std::ofstream(conf) << "set -g history-limit 50000\nset -g remain-on-exit on\n";
    }
    // A program still running is asked to quit first, so that a failed
    // case does not leave its association behind.
    ~Tmux() {
        if (!dead()) {
            keys("C-u");
            type("quit");
            keys("Enter");
            for (int i = 0; i < 100 && !dead(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        (void)!std::system((tmux() + " kill-server 2>/dev/null").c_str());
    }
    std::string tmux() const { return "tmux -L " + sock + " -f " + conf; }
    bool start(const std::string& command) {
        return std::system(
                   (tmux() + " new-session -d -x 200 -y 50 -s t " + shq(command)).c_str()) == 0;
    }
    void keys(const std::string& k) const {
        (void)!std::system((tmux() + " send-keys -t t " + k).c_str());
    }
    void type(const std::string& text) const { keys("-l " + shq(text)); }
    std::string query(const std::string& what) const {
        std::string out;
        if (FILE* p = popen((tmux() + " " + what + " 2>/dev/null").c_str(), "r")) {
            char b[4096];
            size_t n;
            while ((n = fread(b, 1, sizeof b, p)) > 0)
                out.append(b, n);
            pclose(p);
        }
        return out;
    }
    std::string screen() const { return query("capture-pane -p -J -S - -t t"); }
    pid_t pid() const { return pid_t(std::atoi(query("display -p -t t '#{pane_pid}'").c_str())); }
    bool dead() const { return query("display -p -t t '#{pane_dead}'").substr(0, 1) == "1"; }
    // Waits until the screen shows `what` at least n times.
    bool await(const std::string& what, size_t n = 1, int secs = 30) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        while (std::chrono::steady_clock::now() < end) {
            if (count(screen(), what) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Types a command and waits for the next prompt; what it printed.
    std::string cmd(const std::string& line, int secs = 30) const {
        std::string before = screen();
        size_t n = count(before, "kaltra>");
        type(line);
        keys("Enter");
        await("kaltra>", n + 1, secs);
        std::string s = screen();
        size_t from = s.rfind(line);
        size_t to = s.rfind("kaltra>");
        return from == std::string::npos || to < from
                   ? s
                   : s.substr(from + line.size(), to - from - line.size());
    }
};

int openfds(pid_t pid) {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

class Xfrsh : public Installations {
  protected:
    void SetUp() override {
        Installations::SetUp();
        if (HasFatalFailure()) return;
        openDockets(b);
        for (const char* d : {"conf", "log", "shf", "rdb", "doc"})
            fs::create_directories(a.root + "/ftam/" + d);
        std::string addr = counted("ftam") + called(b);
        RemoteSystemRecord r = peerrecord(reinterpret_cast<const uint8_t*>(addr.data()));
        std::snprintf(RDBDIR, sizeof RDBDIR, "%s/ftam/rdb", a.root.c_str());
        esr e{};
        ASSERT_EQ(fti_rdbput(&r, 0, &e), 0) << e.status;
        work = b.dir + "/work";
        fs::create_directories(work);
        home = "/home/" + u->name;
    }
    // The program with the initiator's installation, in the work directory.
    std::string program() const {
        return "cd " + shq(work) + " && exec env OSIROOT=" + shq(a.root) +
               " OSISYSROOT=" + shq(a.dir) + " " + XFRSH_PATH;
    }
    // xfrsh reading the script on standard input; what it printed and its
    // exit status.
    std::pair<std::string, int> script(const std::string& text, const std::string& env = "") const {
        std::ofstream(work + "/script") << text;
        std::string out = work + "/script.out";
        std::string line = (env.empty() ? "" : "export " + env + "; ") + program() + " < " +
                           shq(work + "/script") + " > " + shq(out) + " 2>&1";
        int st = std::system(line.c_str());
        return {slurp(out), WIFEXITED(st) ? WEXITSTATUS(st) : -1};
    }
    void bigfile(const std::string& name, size_t size) const {
        std::string data(size, '\0');
        uint32_t x = 2463534242u;
        for (size_t k = 0; k < size; ++k) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            data[k] = char(x);
        }
        std::ofstream(work + "/" + name, std::ios::binary) << data;
    }
    std::string work, home;
};

std::string completionpattern(const std::string& what, size_t bytes) {
    return what + " completed: " + std::to_string(bytes) +
           R"( bytes in [0-9]+\.[0-9]{2} secs \([0-9]+\.[0-9]{3} KBytes/s\))";
}

std::regex completion(const std::string& what, size_t bytes) {
    return std::regex(completionpattern(what, bytes));
}

} // namespace

// A session at the terminal: open asks for the password without showing
// it, a big file goes out and comes back equal, the local commands answer,
// and quit ends the program.
TEST_F(Xfrsh, TerminalSession) {
#ifdef __SANITIZE_ADDRESS__
    constexpr size_t BIG = 32u << 20; // the checked build moves data a few times slower
#else
    constexpr size_t BIG = 100u << 20;
#endif
    bigfile("big.bin", BIG);
    Tmux t(work);
    ASSERT_TRUE(t.start(program()));
    ASSERT_TRUE(t.await("kaltra>")) << t.screen();
    pid_t pid = t.pid();
    int fds0 = openfds(pid);
    EXPECT_NE(t.screen().find("\n\nOSI - FTAM Initiator - Version 100000-01\n"), std::string::npos)
        << t.screen();

    t.type("open peer -n " + u->name);
    t.keys("Enter");
    ASSERT_TRUE(t.await("password: ")) << t.screen();
    t.type(u->password);
    t.keys("Enter");
    ASSERT_TRUE(t.await("account: ")) << t.screen();
    std::string s = t.cmd("");
    EXPECT_EQ(t.screen().find(u->password), std::string::npos) << "password shown";
    EXPECT_NE(s.find("connection established\nrecovery available\n"), std::string::npos)
        << t.screen();

    s = t.cmd("rcd " + home + "/");
    EXPECT_NE(s.find("current remote path is " + home + "/\n"), std::string::npos) << s;
    s = t.cmd("put big.bin");
    EXPECT_TRUE(std::regex_search(s, completion("put", BIG))) << t.screen();
    if (size_t at = s.find("put completed"); at != std::string::npos)
        std::printf("%s", s.substr(at).c_str());
    s = t.cmd("get big.bin back.bin");
    EXPECT_TRUE(std::regex_search(s, completion("get", BIG))) << t.screen();
    EXPECT_EQ(
        std::system(("cmp -s " + shq(work + "/big.bin") + " " + shq(work + "/back.bin")).c_str()),
        0);
    EXPECT_EQ(fs::file_size(home + "/big.bin"), BIG);

    s = t.cmd("trf list");
    EXPECT_EQ(s, "\n") << s;
    s = t.cmd("dir . -l");
    EXPECT_TRUE(
        std::regex_search(s, std::regex(" F3 r-pxetcd  4     0 n " + u->name + " +" +
                                        std::to_string(BIG) + " [0-9-]{10} [0-9:]{5} big.bin\n")))
        << s;
    EXPECT_NE(s.find("dir command completed\n"), std::string::npos) << s;
    s = t.cmd("ratt big.bin");
    EXPECT_EQ(s, "\n F3 r-pxetcd  4     0 n " + std::to_string(BIG) + "  " + home + "/big.bin\n")
        << s;
    s = t.cmd("rename big.bin big2.bin");
    EXPECT_NE(s.find("remote file renamed\n"), std::string::npos) << s;
    EXPECT_TRUE(fs::exists(home + "/big2.bin") && !fs::exists(home + "/big.bin"));
    s = t.cmd("move big2.bin moved.bin");
    EXPECT_TRUE(std::regex_search(s, completion("move", BIG))) << s;
    EXPECT_FALSE(fs::exists(home + "/big2.bin"));
    EXPECT_TRUE(slurp(work + "/moved.bin") == slurp(work + "/big.bin"));
    s = t.cmd("create made -d f1");
    EXPECT_NE(s.find("remote file created\n"), std::string::npos) << s;
    EXPECT_TRUE(fs::exists(home + "/made"));
    s = t.cmd("delete made");
    EXPECT_NE(s.find("remote file deleted\n"), std::string::npos) << s;
    EXPECT_FALSE(fs::exists(home + "/made"));
    s = t.cmd("read made -f 5 -t 3");
    EXPECT_EQ(s, "\nInconsistent parameters\n") << s;

    s = t.cmd("rdb add sys1 -n h0A0B0C -p cAPP -h c");
    EXPECT_EQ(s, "\nsys1\n title =  [] \n p_sel = 415050 [APP] \n s_sel =  [] \n t_sel =  [] \n"
                 " n_add = 0a0b0c [...] \n sbnet = 0\n state = closed\n")
        << s;
    s = t.cmd("rdb change sys1 -a TITLE -z 2");
    EXPECT_NE(s.find(" title = 5449544c45 [TITLE] \n"), std::string::npos) << s;
    s = t.cmd("rdb o sys1");
    EXPECT_NE(s.find(" state = open\n"), std::string::npos) << s;
    s = t.cmd("rdb show sys1");
    EXPECT_NE(s.find(" sbnet = 2\n state = open\n"), std::string::npos) << s;
    s = t.cmd("rdb delete sys1");
    EXPECT_EQ(s, "\n") << s;
    EXPECT_FALSE(fs::exists(a.root + "/ftam/rdb/sys1.rdb"));

    // An interrupt at the prompt gives a fresh prompt and nothing else.
    size_t prompts = count(t.screen(), "kaltra>");
    t.type("half a lin");
    t.keys("C-c");
    EXPECT_TRUE(t.await("kaltra>", prompts + 1)) << t.screen();
    s = t.cmd("pwd");
    EXPECT_EQ(s, "\ncurrent remote path is " + home + "/\n") << s;

    s = t.cmd("help");
    EXPECT_NE(s.find(helpmsg1), std::string::npos) << s;
    s = t.cmd("shf big.bin -d f3 -t v");
    EXPECT_NE(s.find("shadow file updated\n F3 r-pxetcd  4     0 v\n"), std::string::npos) << s;

    s = t.cmd("close");
    EXPECT_NE(s.find("connection terminated"), std::string::npos) << s;
    EXPECT_EQ(openfds(pid), fds0) << "descriptors after close";
    t.type("quit");
    t.keys("Enter");
    for (int i = 0; i < 200 && !t.dead(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(t.dead()) << t.screen();
    if (HasFailure()) std::printf("---- screen\n%s\n----\n", t.screen().c_str());
}

// The same session from a script on standard input: the password is the
// line after the command, read without a prompt and never shown; the end of
// the script ends the program with status 0.
TEST_F(Xfrsh, ScriptOnStandardInput) {
    constexpr size_t SIZE = 8u << 20;
    bigfile("s.bin", SIZE);
    auto [out, status] = script("open peer -n " + u->name + "\n" + u->password + "\n\n" + "rcd " +
                                home + "/\nput s.bin\nget s.bin back.bin\ntrf list\nhelp\nclose\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.find(u->password), std::string::npos) << "password shown";
    EXPECT_EQ(count(out, "password"), 0u) << out;
    EXPECT_NE(out.find("kaltra> account: connection established\nrecovery available\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::regex_search(out, completion("put", SIZE))) << out;
    EXPECT_TRUE(std::regex_search(out, completion("get", SIZE))) << out;
    EXPECT_TRUE(slurp(work + "/back.bin") == slurp(work + "/s.bin"));
    EXPECT_NE(out.find("kaltra> kaltra> commands are : "), std::string::npos)
        << "trf list: " << out;
    EXPECT_TRUE(out.ends_with("kaltra> connection terminated\nkaltra> ")) << out;
}

// A system the database does not know, a wrong password and a responder
// that is down: what went wrong is said, and the prompt comes back.
TEST_F(Xfrsh, OpenRefused) {
    std::ofstream(a.root + "/ftam/conf/fti.init") << "log on\n";
    std::string login = " -n " + u->name + " -a x -p ";
    auto [out, status] =
        script("open nosuch" + login + u->password + "\nopen peer" + login + "wrong\npwd\n");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("kaltra> Unknown host name\nkaltra> Error connecting to host, FTAM "
                       "diagnostic = 2020\n2020: Invalid filestore password\n"
                       "Unrecoverable error, Connection off\n"
                       "kaltra> current remote path is null\n"),
              std::string::npos)
        << out;
    // The log keeps the command lines without their passwords.
    std::string logged;
    for (auto& f : fs::directory_iterator(a.root + "/ftam/log"))
        logged += slurp(f.path());
    EXPECT_NE(logged.find("open peer -n " + u->name + " -a x -p \n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("wrong"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(u->password), std::string::npos) << logged;
    kill(r.pid, SIGTERM);
    ASSERT_TRUE(r.ended());
    std::tie(out, status) = script("open peer" + login + u->password + "\npwd\n");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("kaltra> Error connecting to host, FTAM diagnostic = 1011\n"
                       "1011: Lower layer failure\nUnrecoverable error, Connection off\n"
                       "kaltra> current remote path is null\n"),
              std::string::npos)
        << out;
}

// An RFC1006 system written into the remote systems database as the
// configuration tool writes it is shown by rdb show; with the identity and
// account in FTI, open asks for the password alone.
TEST_F(Xfrsh, ToolsSystemShownAndDefaultOptions) {
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "loop");
    const uint8_t nadd[4] = {0x7f, 0, 0, 1};
    std::memcpy(r.nadd, nadd, 4);
    r.naddlen = 4;
    const char* aet = "O1-3-9999-2-I4";
    std::memcpy(r.aet, aet, std::strlen(aet));
    r.aetlen = int32_t(std::strlen(aet));
    r.subnet = 2;
    r.state = 1;
    esr e{};
    ASSERT_EQ(fti_rdbput(&r, 1, &e), 0) << e.status;
    auto [out, status] = script("open peer\n" + u->password + "\nrdb show loop\nclose\n",
                                "FTI=" + shq("-n " + u->name + " -a x"));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.ends_with("kaltra> connection established\nrecovery available\n"
                              "kaltra> loop\n"
                              " title = 4f312d332d393939392d322d4934 [O1-3-9999-2-I4] \n"
                              " p_sel =  [] \n s_sel =  [] \n t_sel =  [] \n"
                              " n_add = 7f000001 [....] \n sbnet = 2\n state = open\n"
                              "kaltra> connection terminated\nkaltra> "))
        << out;
}

// Interrupted in mid-get at the terminal: the transfer is cancelled and the
// prompt comes back with the association kept until it is closed.
TEST_F(Xfrsh, InterruptInMidGetKeepsTheAssociation) {
    constexpr size_t BIG = 32u << 20;
    bigfile("big.bin", BIG);
    fs::copy_file(work + "/big.bin", home + "/big.bin");
    fs::permissions(home + "/big.bin", fs::perms(0644));
    Tmux t(work);
    ASSERT_TRUE(t.start(program()));
    ASSERT_TRUE(t.await("kaltra>")) << t.screen();
    std::string s = t.cmd("open peer -n " + u->name + " -a x -p " + u->password);
    ASSERT_NE(s.find("connection established"), std::string::npos) << t.screen();
    t.cmd("rcd " + home + "/");
    // The local file is a FIFO read slowly, so the get is still running when
    // the interrupt comes however fast the transfer path is.
    const std::string cut = work + "/cut.bin";
    ASSERT_EQ(mkfifo(cut.c_str(), 0600), 0);
    size_t got = 0;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        int fd = open(cut.c_str(), O_RDONLY);
        if (fd < 0) return;
        std::vector<char> b(64 << 10);
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd, b.data(), b.size());
            if (n <= 0) break;
            got += size_t(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fd);
    });
    // Interrupted in mid-get: the transfer is cancelled and the prompt
    // comes back with the association kept.
    size_t prompts = count(t.screen(), "kaltra>");
    t.type("get big.bin cut.bin -r");
    t.keys("Enter");
    ASSERT_TRUE(t.await("recovery mode on")) << t.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    t.keys("C-c");
    bool back = t.await("kaltra>", prompts + 1);
    if (!back) {
        // Let the reader end so the test can fail rather than hang.
        stop = true;
        int fd = open(cut.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    reader.join();
    ASSERT_TRUE(back) << t.screen();
    s = t.screen();
    EXPECT_NE(s.find("Error receiving file, transfer cancelled"), std::string::npos) << s;
    EXPECT_LT(got, BIG) << s;
    s = t.cmd("pwd");
    EXPECT_EQ(s, "\ncurrent remote path is " + home + "/\n") << s;
    s = t.cmd("dir . -l");
    EXPECT_NE(s.find("big.bin\n"), std::string::npos) << s;
    s = t.cmd("close");
    EXPECT_NE(s.find("connection terminated"), std::string::npos) << s;
    t.type("quit");
    t.keys("Enter");
    for (int i = 0; i < 200 && !t.dead(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(t.dead()) << t.screen();
    if (HasFailure()) std::printf("---- screen\n%s\n----\n", t.screen().c_str());
}

// After the configuration tool's Apply has unticked Recovery, open says
// that recovery is not available.
TEST_F(Xfrsh, RecoveryUntickedByTheTool) {
    std::ofstream(a.root + "/ftam/conf/fti.init")
        << "; --- DISABLE \"Recovery\" Functional Unit :\nvary entity 62 flag 1 1 off\n";
    auto [out, status] =
        script("open peer -n " + u->name + " -a x -p " + u->password + "\nclose\n");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("kaltra> connection established\nrecovery not available\n"
                       "kaltra> connection terminated\n"),
              std::string::npos)
        << out;
}

// Interrupted in mid-get, then completed by "recover ?" from the docket the
// get kept: the recovery moves only what the cut left, from its checkpoint.
TEST_F(Xfrsh, InterruptedGetRecovered) {
    constexpr size_t BIG = 100u << 20;
    bigfile("big.bin", BIG);
    fs::copy_file(work + "/big.bin", home + "/big.bin");
    fs::permissions(home + "/big.bin", fs::perms(0644));
    Tmux t(work);
    ASSERT_TRUE(t.start(program()));
    ASSERT_TRUE(t.await("kaltra>")) << t.screen();
    std::string s = t.cmd("open peer -n " + u->name + " -a x -p " + u->password);
    ASSERT_NE(s.find("recovery available"), std::string::npos) << t.screen();
    t.cmd("rcd " + home + "/");
    size_t prompts = count(t.screen(), "kaltra>");
    t.type("get big.bin cut.bin -r");
    t.keys("Enter");
    ASSERT_TRUE(t.await("recovery mode on")) << t.screen();
    // Cut once a good part has arrived, well before the end however fast the
    // transfer path is. A file not made yet has nothing (file_size would
    // answer its error value, which would cut before any data).
    auto arrived = [&] {
        std::error_code ec;
        uintmax_t n = fs::file_size(work + "/cut.bin", ec);
        return ec ? 0 : n;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived() < (8u << 20) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(arrived(), 8u << 20) << t.screen();
    t.keys("C-c");
    ASSERT_TRUE(t.await("kaltra>", prompts + 1)) << t.screen();
    s = t.cmd("recover ?");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(recover completed: ([0-9]+) bytes in )")))
        << t.screen();
    size_t moved = std::stoul(m[1].str());
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, BIG);
    EXPECT_TRUE(std::regex_search(s, completion("recover", moved))) << t.screen();
    EXPECT_TRUE(slurp(work + "/cut.bin") == slurp(work + "/big.bin"));
    s = t.cmd("trf list");
    EXPECT_EQ(s, "\n") << s;
    if (HasFailure()) std::printf("---- screen\n%s\n----\n", t.screen().c_str());
}

// Records of an FTAM-2 file read by range onto the standard output or into a
// local file, the same from a script and at the terminal.
TEST_F(Xfrsh, RecordsReadByRange) {
    auto lines = [](int from, int to) {
        std::string s;
        for (int k = from; k <= to; ++k)
            s += "line " + std::to_string(k) + "\n";
        return s;
    };
    std::ofstream(work + "/lines.txt") << lines(1, 30);
    auto read = [](size_t bytes) { return std::regex(completionpattern("read", bytes) + "\n"); };
    const struct {
        std::string command, shown; // shown: the records, then the completion line
        std::regex done;
    } cases[] = {
        {"read lines.txt -f 5", lines(5, 24), read(135)},
        {"read lines.txt -f 28 -t e", lines(28, 30), read(21)},
        // Past the last record the next read fails; the association stays.
        {"read lines.txt -f 28", lines(28, 30),
         std::regex("Error receiving file, transfer cancelled, FTAM diagnostic = 5004\n"
                    "5004: Bad FADU - bad location\nUnrecoverable error, Connection on\n")},
        {"read lines.txt part.txt -f 0 -t 3", "", read(18)},
        {"read lines.txt -f 5 -t 3", "Inconsistent parameters\n", std::regex("")},
    };
    std::string login = "open peer -n " + u->name + " -a x -p " + u->password + "\nrcd " + home +
                        "/\nput lines.txt -d f2\n";
    std::string text = login;
    for (auto& c : cases)
        text += c.command + "\n";
    auto [out, status] = script(text + "close\n");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("kaltra> recovery mode off\nput completed: 206 bytes"), std::string::npos)
        << out;
    EXPECT_EQ(slurp(work + "/part.txt"), lines(1, 3));
    std::vector<std::string> answers;
    for (size_t at = 0, next; (next = out.find("kaltra> ", at)) != std::string::npos; at = next)
        answers.push_back(out.substr(at, next - at)), next += 8;
    auto check = [&](const auto& c, const std::string& said, const std::string& how) {
        bool shown = said.starts_with(c.shown);
        EXPECT_TRUE(shown && std::regex_match(said.substr(c.shown.size()), c.done))
            << how << c.command << "\n"
            << said;
    };
    ASSERT_EQ(answers.size(), 5 + std::size(cases)) << out;
    for (size_t k = 0; k < std::size(cases); ++k)
        check(cases[k], answers[4 + k], "script: ");

    fs::remove(work + "/part.txt");
    Tmux t(work);
    ASSERT_TRUE(t.start(program()));
    ASSERT_TRUE(t.await("kaltra>")) << t.screen();
    for (size_t at = 0, next; (next = login.find('\n', at)) != std::string::npos; at = next + 1)
        t.cmd(login.substr(at, next - at));
    for (auto& c : cases) {
        std::string s = t.cmd(c.command);
        check(c, s.empty() ? s : s.substr(1), "terminal: ");
    }
    EXPECT_EQ(slurp(work + "/part.txt"), lines(1, 3));
    std::string s = t.cmd("close");
    EXPECT_NE(s.find("connection terminated"), std::string::npos) << s;
    if (HasFailure()) std::printf("---- screen\n%s\n----\n", t.screen().c_str());
}
