// The lines of a command-line target's input, each on its own as a
// command file would give it: the octets before each newline, then those
// after the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cmdlines {

template <class F> void each(const std::uint8_t* data, std::size_t size, F&& f) {
    std::size_t at = 0;
    while (at <= size) {
        const void* nl = std::memchr(data + at, '\n', size - at);
        std::size_t end = nl ? std::size_t(static_cast<const std::uint8_t*>(nl) - data) : size;
        f(data + at, end - at);
        at = end + 1;
    }
}

} // namespace cmdlines
