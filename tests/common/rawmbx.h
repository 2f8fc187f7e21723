// Reading a partner's mailbox FIFO directly, as a test's stand-in for a
// user process: whole reads with a bound on the wait, and data parts, inline
// or as chains of shared-pool blocks.
#pragma once

#include "shm/shmpool.h"
#include "usr/usrmsg.h"

#include <poll.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace ositest {

// Reads exactly n octets, waiting at most ms between pieces.
inline bool readn(int fd, void* dst, size_t n, int ms = 3000) {
    auto* p = static_cast<uint8_t*>(dst);
    // Each wait for more octets is bounded, also at the pipe's end: a pipe
    // without a writer stays readable, so poll alone would hand back at once
    // for ever.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (r == 0) {
            // No writer yet, or none any more: wait for one within the bound.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, int(left.count())) <= 0) return false;
    }
    return true;
}

// A partner of these tests is this process and the child that holds its
// mailbox's lock: blocks meant for the holder are taken over and given back
// in the holder's name, as the holder itself would (the pool gives a block
// back only to the process that holds it).
struct asholder {
    pid_t saved;
    explicit asholder(pid_t holder) : saved(shmloc.stamp) {
        if (holder > 0) shmloc.stamp = holder;
    }
    ~asholder() { shmloc.stamp = saved; }
};

// One data part of a message: v is its inline length when inl, else the
// index of its first shared block; each block is taken over and given back.
// holder: the partner's lock holder when that is another process, for which
// this one reads (see asholder). tag,
// when given, gets the first tag word of the part's first buffer.
inline std::string readpart(int fd, bool inl, int32_t v, pid_t holder = 0, int32_t* tag = nullptr) {
    std::string s;
    if (inl) {
        uint8_t pfx[INLPFX];
        readn(fd, pfx, sizeof pfx);
        if (tag) std::memcpy(tag, pfx, sizeof *tag);
        s.resize(size_t(v));
        readn(fd, s.data(), s.size());
        return s;
    }
    for (int32_t idx = v; idx >= 0;) {
        asholder as(holder);
        char* blk = u_part(1, idx + 1);
        if (!blk) break;
        auto* bh = reinterpret_cast<smbhdr*>(blk);
        if (tag && idx == v) *tag = bh->pri1;
        s.append(blk + sizeof(smbhdr) + bh->off, size_t(bh->len));
        int32_t nx = bh->next;
        relmemu(1, idx + 1);
        idx = nx;
    }
    return s;
}

// A child process that writes one damaged message into the FIFO at path
// each time it is told (make(k) gives the k-th), and says when it is in the
// FIFO: the damage lands exactly where the parent's stream is.
struct Damager {
    pid_t pid = -1;
    int cue = -1, ack = -1;
    template <class Make> Damager(const std::string& path, int count, Make make) {
        int c[2], a[2];
        if (pipe(c) != 0 || pipe(a) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(c[1]);
            close(a[0]);
            int d = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            char x;
            for (int k = 0; k < count && d >= 0 && read(c[0], &x, 1) == 1; k++) {
                std::string s = make(k);
                if (write(d, s.data(), s.size()) != ssize_t(s.size()) || write(a[1], "a", 1) != 1)
                    _exit(1);
            }
            _exit(d >= 0 ? 0 : 2);
        }
        close(c[0]);
        close(a[1]);
        cue = c[1];
        ack = a[0];
    }
    bool write_one() const {
        char x;
        return write(cue, "d", 1) == 1 && read(ack, &x, 1) == 1;
    }
    // The child's exit status once it is told no more.
    int finish() {
        close(cue);
        close(ack);
        int st = -1;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

} // namespace ositest
