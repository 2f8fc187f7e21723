// Runs a scenario in a forked child, for the paths that end the process
// (fatal errors) or leave process-wide state behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace ositest {

struct childres {
    int status; // exit status, -1 when the child did not exit, -2 no pipe
    std::string out;
};

// Runs fn in a forked child with its standard output captured.
inline childres inchild(const std::function<void()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return {-2, {}};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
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
