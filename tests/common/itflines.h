// The text lines of the interface trace, collected as the report messages
// that carry them are flushed (install itflines::collect as bmrout).
#pragma once

#include "gen/osirep.h"

#include <cstring>
#include <string>
#include <vector>

namespace itflines {

inline std::vector<std::string> lines;

inline void collect(uint8_t* msg, int len) {
    int p = 0;
    while (p + BMRHDRL <= len) {
        uint8_t flags = msg[p + BMRFLAGS];
        bool trace = msg[p + BMRCODE] == KRTRACE;
        p += BMRHDRL;
        while (p < len && msg[p] != BMREND) {
            if (msg[p] == BMRBREAK) {
                ++p;
                continue;
            }
            int code = msg[p] << 8 | msg[p + 1];
            int n = msg[p + 2];
            if (trace && code == ITEXT)
                lines.emplace_back(reinterpret_cast<char*>(msg + p + 3),
                                   strnlen(reinterpret_cast<char*>(msg + p + 3), size_t(n)));
            p += 3 + n;
        }
        ++p;
        if (!(flags & BMRMORE)) return;
    }
}

} // namespace itflines
