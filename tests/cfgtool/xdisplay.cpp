/*
 * Gives the test process a private X server as a child, opens the toolkit on it and sends it
 * pointer input through xdotool. x_up has to come first, since it sets DISPLAY, which the commands
 * run by xdo inherit. x_click just sends input; the toolkit handles it when x_pump or x_wait next
 * runs the event loop. The one server object lasts until the process exits and then ends the
 * child.
 */
#include "xdisplay.h"

#include "plat/lv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

struct xvfb {
    pid_t pid = -1;
    std::string display;
    ~xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
xvfb server;

} // namespace

void x_up(const char* screen, const char* vclass) {
    if (server.pid > 0) return;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Covers a test that dies without running destructors: the kernel then signals the server.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(), "-screen", "0",     screen,
                              "-nolisten", "tcp",        "-noreset", nullptr,   nullptr, nullptr};
        if (vclass) {
            argv[9] = "-cc";
            argv[10] = vclass;
        }
        execvp("Xvfb", const_cast<char**>(argv));
        _exit(127);
    }
    // The parent must drop its write end, or a failed exec would leave the read below waiting for
    // ever instead of reaching end of file.
    close(fds[1]);
    server.pid = pid;
    // Xvfb writes its display number once it accepts connections.
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        num += c;
    close(fds[0]);
    ASSERT_FALSE(num.empty()) << "Xvfb did not start (is it installed? scripts/deps installs it)";
    server.display = ":" + num;
    setenv("DISPLAY", server.display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(lv_init(nullptr, nullptr)) << "no display " << server.display;
}

bool x_pump(const std::function<bool()>& cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        lv_flush();
        if (cond()) return true;
        // cond is tested before the clock, so even an ms of 0 gives it one try.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void x_wait(int ms) {
    x_pump([] { return false; }, ms);
}

int xdo(const std::string& args) {
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    // 127 means that the shell found no xdotool, -1 that there was no normal exit.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void x_click(int x, int y, int count) {
    // A synchronous move waits for the pointer to move: start elsewhere.
    ASSERT_EQ(xdo("mousemove 0 0"), 0);
    ASSERT_EQ(xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)), 0);
    ASSERT_EQ(xdo("click --repeat " + std::to_string(count) + " --delay 80 1"), 0);
}
