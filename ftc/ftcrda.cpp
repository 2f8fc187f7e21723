// Read-ahead of a local file read through its descriptor.
#include "ftc/ftcrda.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// Serves short reads out of one 64 KiB buffer: take copies from it and has refill load it only
// once it is used up, while unread seeks the descriptor back over the rest. unread counts before
// drop clears the positions: len 65536 and pos 1024 seek back 64512.
bool ftcrda::unread(int fd) {
    std::size_t left = held();
    drop();
    return left == 0 || lseek(fd, -off_t(left), SEEK_CUR) >= 0;
}

int ftcrda::refill(int fd) {
    if (pos < len) return 1;
    ssize_t r;
    do
        r = read(fd, buf, sizeof buf);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return int(r);
    len = std::size_t(r);
    pos = 0;
    return 1;
}

ssize_t ftcrda::take(int fd, std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // Only with nothing held; otherwise the octets read ahead would be skipped.
        if (pos == len && n - got >= sizeof buf) {
            ssize_t r = read(fd, p + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return got ? ssize_t(got) : -1;
            if (r == 0) break;
            got += std::size_t(r);
            continue;
        }
        int r = refill(fd);
        if (r < 0) return got ? ssize_t(got) : -1;
        if (r == 0) break;
        std::size_t k = std::min(n - got, len - pos);
        std::memcpy(p + got, buf + pos, k);
        pos += k;
        got += k;
    }
    return ssize_t(got);
}
