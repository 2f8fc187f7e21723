// The transport entity in the real stack daemon, with a test entity in place
// of the session (xstackd_trs), on free loopback ports: two daemons talking
// RFC1006 to each other, and an outside RFC1006 peer speaking raw TPKTs.
#include "tests/plat/xtiloop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One daemon in its own installation root.
struct Node {
    std::string dir, out, ctl;
    int port = 0;
    pid_t pid = -1;
    key_t keys[2]{};
    void start(bool quiet = false) {
        std::string t = "/tmp/trs_sysXXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        for (const char* d :
             {"/r/conf", "/r/mbx", "/etc/opt/HLVDconn/ftam", "/etc/HLVDconn/stknet", "/tmp"})
            fs::create_directories(dir + d);
        keys[0] = ftok((dir + "/r/mbx").c_str(), 1);
        keys[1] = ftok((dir + "/r/mbx").c_str(), 2);
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n";
        out = dir + "/out";
        ctl = dir + "/ctl";
        mkfifo(ctl.c_str(), 0600);
        port = ositest::free_port();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            setenv("OSIROOT", (dir + "/r").c_str(), 1);
            setenv("OSISYSROOT", dir.c_str(), 1);
            setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
            setenv("OSI_BUILTIN_RFC1006", "1", 1);
            setenv("TRSD_CTL", ctl.c_str(), 1);
            if (quiet) setenv("TRSD_QUIET", "1", 1);
            unsetenv("DIR_KALTRA_CORE");
            execl(XSTACKD_TRS, XSTACKD_TRS, nullptr);
            _exit(127);
        }
        ASSERT_TRUE(await("Listening context informations")) << slurp(out);
    }
    void cmd(const std::string& line) const {
        int f = ::open(ctl.c_str(), O_WRONLY | O_NONBLOCK);
        std::string l = line + "\n";
        EXPECT_EQ(write(f, l.data(), l.size()), ssize_t(l.size()));
        close(f);
    }
    // Waits until the output holds text n times.
    bool await(const std::string& text, int n = 1, int ms = 10000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (count(text) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int count(const std::string& text) const {
        std::string s = slurp(out);
        int n = 0;
        for (size_t at = 0; (at = s.find(text, at)) != std::string::npos; at += text.size())
            ++n;
        return n;
    }
    // The daemon's counts line, taken now.
    std::string counts() const {
        int before = count("COUNTS ");
        cmd("counts");
        EXPECT_TRUE(await("COUNTS ", before + 1));
        std::string s = slurp(out);
        size_t at = s.rfind("COUNTS ");
        return s.substr(at, s.find('\n', at) - at);
    }
    ~Node() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (int id = shmget(keys[0], 0, 0); id >= 0) shmctl(id, IPC_RMID, nullptr);
        if (int id = semget(keys[1], 0, 0); id >= 0) semctl(id, 0, IPC_RMID);
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

std::string con(const Node& to) {
    return "con " + std::to_string(to.port);
}

TEST(TrsDaemons, ConnectDataFlowAndDisconnect) {
    Node a, b;
    a.start();
    b.start();
    std::string a0 = a.counts(), b0 = b.counts();

    a.cmd(con(b));
    ASSERT_TRUE(b.await("IND CONNECT sap=260 size=65535 tsel=FTAM")) << slurp(b.out);
    ASSERT_TRUE(a.await("CNF CONNECT size=65535")) << slurp(a.out);

    a.cmd("data 5000");
    ASSERT_TRUE(a.await("IND READY"));
    EXPECT_TRUE(a.await("Snd DATA on fd ")) << slurp(a.out);
    EXPECT_NE(slurp(a.out).find("): 5000 Bytes sent"), std::string::npos);
    ASSERT_TRUE(b.await("IND DATA len=5000 eot=128"));
    EXPECT_EQ(a.count("IND READY"), 1);

    // A long TSDU comes up in pieces above 8192 octets, the next piece only
    // after the ready request.
    a.cmd("data 20000");
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DATA len=10240 eot=0")) << slurp(b.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(b.count("eot=128"), 1);
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DATA len=9760 eot=128"));
    b.cmd("rdy");

    a.cmd("dis");
    ASSERT_TRUE(b.await("IND DISCONNECT reason=0")) << slurp(b.out);
    EXPECT_EQ(a.count("IND DISCONNECT"), 0);
    EXPECT_EQ(a.counts(), a0);
    EXPECT_EQ(b.counts(), b0);
}

TEST(TrsDaemons, OversizeConnectDataAndNobodyListening) {
    Node a, b;
    a.start();
    b.start();
    std::string a0 = a.counts();
    // The provider carries no connect data: reason 255, nothing on the wire.
    a.cmd("con " + std::to_string(b.port) + " FTAM 10");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=255")) << slurp(a.out);
    EXPECT_EQ(b.count("IND CONNECT"), 0);
    // A selector the peer does not serve: refused by the peer.
    a.cmd("con " + std::to_string(b.port) + " NOPE");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=252")) << slurp(a.out);
    EXPECT_EQ(a.counts(), a0);
}

TEST(TrsDaemons, OutsidePeerAndHostileStreams) {
    Node b;
    b.start();
    std::string b0 = b.counts();
    auto py = [&](const char* c) {
        std::string cmd = std::string("python3 ") + TRS_TPKT_PY + " " + std::to_string(b.port) +
                          " " + c + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char line[128] = "";
        if (!fgets(line, sizeof line, p)) line[0] = 0;
        pclose(p);
        return std::string(line);
    };
    EXPECT_EQ(py("ftam"), "D0\n"); // CC
    ASSERT_TRUE(b.await("IND DATA len=5 eot=128"));
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DISCONNECT", 1));
    EXPECT_EQ(py("other"), "80\n"); // DR
    EXPECT_EQ(py("hostile"), "done 200\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Still serving.
    EXPECT_EQ(py("ftam"), "D0\n");
    ASSERT_TRUE(b.await("IND DATA len=5 eot=128", 2));
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DISCONNECT", 2));
    EXPECT_EQ(b.counts(), b0);
}

} // namespace
