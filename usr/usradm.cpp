#include "usr/usradm.h"

#include <cstring>

uint8_t _usZbf[USZBFL];
int _usctlv;

namespace {

bool room(int n) {
    if (_usctlv < 0 || _usctlv + n > USZBFL) {
        _usctlv = -1;
        return false;
    }
    return true;
}

} // namespace

void bdhdr2(int b0, int b1, int b2) {
    _usZbf[0] = uint8_t(b0);
    _usZbf[1] = uint8_t(b1);
    _usZbf[2] = uint8_t(b2);
    _usctlv = 4;
}

int bdint(int64_t v) {
    int n = 1;
    while (n < 8 && !(v >= -(int64_t(1) << (8 * n - 1)) && v < (int64_t(1) << (8 * n - 1))))
        ++n;
    if (!room(2 + n)) return 1;
    _usZbf[_usctlv++] = 1;
    _usZbf[_usctlv++] = uint8_t(n);
    for (int i = n - 1; i >= 0; --i)
        _usZbf[_usctlv++] = uint8_t(uint64_t(v) >> (8 * i));
    return 0;
}

int bdstr(const void* s, int len) {
    auto* p = static_cast<const uint8_t*>(s);
    if (p && len > 0 && p[0] == 0xFF) {
        if (!room(2)) return 1;
        _usZbf[_usctlv++] = 6;
        _usZbf[_usctlv++] = 0xFF;
        return 0;
    }
    if (len < 0 || len > 255 || !room(2 + len)) {
        _usctlv = -1;
        return 1;
    }
    _usZbf[_usctlv++] = 2;
    _usZbf[_usctlv++] = uint8_t(len);
    if (len) std::memcpy(_usZbf + _usctlv, p, size_t(len));
    _usctlv += len;
    return 0;
}

int bdeor() {
    if (!room(1)) return -1;
    _usZbf[_usctlv++] = 0;
    return _usctlv;
}
