// Runs a scenario in a forked child, for the paths that end the process
// (fatal errors) or leave process-wide state behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace ositest {

struct childres {
    int status; // exit status, -1 when the child did not exit, -2 no pipe
    std::string out;
};

// Held around the fork of inchild, and by a thread of the test that runs
// beside such a fork while it allocates: the sanitizer's allocator takes no
// lock around fork, so a child forked while another thread held one of its
// locks would hang at its first allocation of that size.
inline std::mutex& forkgate() {
    static std::mutex m;
    return m;
}

// Runs fn in a forked child with its standard output captured; forked,
// when given, runs in this process once the child is forked (a thread of
// the test started there is never copied half-way into the child).
inline childres inchild(const std::function<void()>& fn,
                        const std::function<void()>& forked = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return {-2, {}};
    std::fflush(stdout);
    pid_t pid;
    {
        // Unlocked again on both sides of the fork.
        std::lock_guard<std::mutex> gate(forkgate());
        pid = fork();
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    if (forked) forked();
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

} // namespace ositest
