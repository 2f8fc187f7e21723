// A stack daemon with the transport's test entity (xstackd_trs) in its own
// installation root on a free RFC1006 port, driven through its command FIFO;
// everything it made goes when the node does.
#pragma once

#include "tests/common/privroot.h"
#include "tests/plat/xtiloop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace trsnode {

namespace fs = std::filesystem;

inline std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether a loopback port takes connections within 5 s.
inline bool listening(int port) {
    for (int i = 0; i < 500; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(uint16_t(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One daemon in its own installation root.
struct Node {
    std::string dir, out, ctl;
    std::string conf; // further lines of its ftam.conf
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
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n" << conf;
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
        ASSERT_TRUE(await("Process xstackd started")) << slurp(out);
        ASSERT_TRUE(listening()) << slurp(out);
    }
    // The RFC1006 port takes connections (the init script has started the
    // entities).
    bool listening() const { return trsnode::listening(port); }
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
    ~Node() { ositest::endroot(pid, keys, dir); }
};

// dumpcap on lo for the given ports, until stop.
struct Capture {
    pid_t pid = -1;
    int errfd = -1;
    std::string file;
    explicit Capture(const std::string& filter) {
        char tmpl[] = "/tmp/trscapXXXXXX";
        close(mkstemp(tmpl));
        unlink(tmpl);
        file = std::string(tmpl) + ".pcapng";
        int pe[2];
        if (pipe(pe) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(pe[1], 2);
            close(pe[0]);
            execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                   nullptr);
            _exit(127);
        }
        close(pe[1]);
        std::string err;
        char c;
        while (err.find("Capturing on") == std::string::npos && read(pe[0], &c, 1) == 1)
            err += c;
        errfd = pe[0];
        if (err.find("Capturing on") == std::string::npos) stop();
        // The filter takes hold a little after dumpcap says it captures.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void stop() {
        if (pid <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(errfd);
        pid = -1;
    }
    ~Capture() {
        stop();
        unlink(file.c_str());
    }
};

// Standard output of a command, or "exit <status>" when it fails.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "exit -1";
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    int st = pclose(p);
    return st == 0 ? out : "exit " + std::to_string(st);
}

inline bool have(const char* prog) {
    return system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace trsnode
