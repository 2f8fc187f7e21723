// A small descriptor table and a poll loop for user programs.
#pragma once

#include <cstdint>

struct amslot {
    int32_t fd;   // -1 free
    int32_t kind; // owner kind (4 is stored as 1)
    uint8_t wwrite;
    uint8_t wread;
    uint8_t wurg;
};
struct tabfd {
    int32_t fd;
    int32_t ready; // 0x01 readable, 0x02 writable, 0x09 urgent, 0x04 other
};
inline constexpr int USRMAXFD = 10;

extern amslot* amtbl;
extern tabfd* Tabfd;
extern int amslots;

// Allocates both tables with n free slots (usrpipe's start); 1 on failure.
int usrseltab(int n);
void usrselfree();

int uevntadd(int fd, int wread, int wwrite, int wurg, int kind);
int uevntmodif(int fd, int wread, int wwrite, int wurg, int kind);
int uevnttest(int fd, int* wread, int* wwrite, int* wurg, int* kind);
int uevntdel(int fd);
int usrselect(tabfd** out, int n);
