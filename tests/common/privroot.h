// The end of a daemon run in a private installation root: the daemon
// killed and waited for, the installation's pool segment and semaphore
// removed by their keys, the root's directory removed. For fixtures and
// benchmarks, also when they failed half-way.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace ositest {

// pid: the daemon, none when not above 0 (it is set to -1); dir: none when
// empty.
inline void endroot(pid_t& pid, const key_t keys[2], const std::string& dir) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
    if (int id = shmget(keys[0], 0, 0); id >= 0) shmctl(id, IPC_RMID, nullptr);
    if (int id = semget(keys[1], 0, 0); id >= 0) semctl(id, 0, IPC_RMID);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

} // namespace ositest
