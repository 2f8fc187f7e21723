// The plain-TCP baseline of the stream benches: a child on loopback reads
// `units` TSDUs of `tsdu` octets and answers one octet; the parent writes
// them in `chunk`-octet writes, with TCP_NODELAY on both ends as the
// provider sets it.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tcpbase {

[[noreturn]] inline void die(const char* what) {
    std::fprintf(stderr, "bench: plain TCP: %s\n", what);
    _exit(1);
}

struct Pair {
    int ls = -1, s = -1;
    pid_t child = -1;
    size_t tsdu, chunk;
    int units;
    std::vector<char> data;
    Pair(size_t tsdu_, size_t chunk_, int units_ = 1)
        : tsdu(tsdu_), chunk(chunk_), units(units_), data(tsdu_, 'x') {
        int one = 1;
        ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof sa;
        if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sl) != 0 || listen(ls, 1) != 0)
            die("listen");
        getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &sl);
        child = fork();
        if (child == 0) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(c, reinterpret_cast<sockaddr*>(&sa), sl) != 0) _exit(1);
            std::vector<char> area(tsdu);
            for (;;) {
                for (int u = 0; u < units; ++u)
                    for (size_t got = 0; got < tsdu;) {
                        ssize_t k = read(c, area.data() + got, tsdu - got);
                        if (k <= 0) _exit(0);
                        got += size_t(k);
                    }
                if (write(c, "k", 1) != 1) _exit(1);
            }
        }
        s = accept(ls, nullptr, nullptr);
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    void one() {
        for (int u = 0; u < units; ++u)
            for (size_t put = 0; put < tsdu;) {
                ssize_t k = write(s, data.data() + put, std::min(chunk, tsdu - put));
                if (k <= 0) die("write");
                put += size_t(k);
            }
        char c;
        if (read(s, &c, 1) != 1) die("read");
    }
    ~Pair() {
        close(s);
        close(ls);
        waitpid(child, nullptr, 0);
    }
};

} // namespace tcpbase
