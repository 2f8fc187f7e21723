// Read-ahead of a local file read through its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The pieces a transfer takes from a binary or record file (strings of
// 1024 octets, records, their prefixes) are short beside what one read()
// brings. Whatever else uses the descriptor first gives back what was read
// ahead (`unread`) or forgets it (`drop`, before a seek or a close), so
// that the descriptor's offset stays the reader's.
struct ftcrda {
    std::uint8_t buf[64 * 1024];
    std::size_t len = 0, pos = 0;

    void drop() { len = pos = 0; }
    // The octets read ahead that the reader has not taken.
    std::size_t held() const { return len - pos; }
    // Seeks the descriptor back over what is held; false with errno set.
    bool unread(int fd);
    // 1 octets are held, 0 the end of the file, -1 an error (errno).
    int refill(int fd);
    // Up to n octets, fewer only at the end of the file; -1 an error before
    // any octet. A piece as large as the read-ahead goes straight into p.
    ssize_t take(int fd, std::uint8_t* p, std::size_t n);
};
