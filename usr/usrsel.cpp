#include "usr/usrsel.h"

#include "usr/usrpipe.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>

amslot* amtbl;
tabfd* Tabfd;
int amslots;

int usrseltab(int n) {
    usrselfree();
    amtbl = static_cast<amslot*>(calloc(size_t(n), sizeof(amslot)));
    Tabfd = static_cast<tabfd*>(calloc(size_t(n), sizeof(tabfd)));
    if (!amtbl || !Tabfd) {
        usrselfree();
        return 1;
    }
    for (int i = 0; i < n; i++)
        amtbl[i].fd = -1;
    amslots = n;
    return 0;
}

void usrselfree() {
    free(amtbl);
    free(Tabfd);
    amtbl = nullptr;
    Tabfd = nullptr;
    amslots = 0;
}

static amslot* slot(int fd) {
    if (!amtbl || fd < 0 || fd > USRMAXFD || fd >= amslots) return nullptr;
    return &amtbl[fd];
}

static void fill(amslot* s, int wread, int wwrite, int wurg, int kind) {
    s->wread = uint8_t(wread);
    s->wwrite = uint8_t(wwrite);
    s->wurg = uint8_t(wurg);
    s->kind = kind == 4 ? 1 : kind;
}

int uevntadd(int fd, int wread, int wwrite, int wurg, int kind) {
    amslot* s = slot(fd);
    if (!s || s->fd != -1) return -1;
    s->fd = fd;
    fill(s, wread, wwrite, wurg, kind);
    return 0;
}

int uevntmodif(int fd, int wread, int wwrite, int wurg, int kind) {
    amslot* s = slot(fd);
    if (!s || s->fd != fd) return -1;
    fill(s, wread, wwrite, wurg, kind);
    return 0;
}

int uevnttest(int fd, int* wread, int* wwrite, int* wurg, int* kind) {
    amslot* s = slot(fd);
    if (!s || s->fd != fd) return -1;
    if (wread) *wread = s->wread;
    if (wwrite) *wwrite = s->wwrite;
    if (wurg) *wurg = s->wurg;
    if (kind) *kind = s->kind;
    return 0;
}

int uevntdel(int fd) {
    amslot* s = slot(fd);
    if (!s || s->fd != fd) return -1;
    s->fd = -1;
    s->wread = s->wwrite = s->wurg = 0;
    return 0;
}

int usrselect(tabfd** out, int n) {
    if (!amtbl) return -1;
    if (n > amslots) n = amslots;
    pollfd pf[32];
    bool held[32];
    bool anyheld = false;
    int np = 0;
    for (int i = 0; i < n && np < 32; i++) {
        if (amtbl[i].fd < 0) continue;
        short ev = 0;
        if (amtbl[i].wread) ev |= POLLIN;
        if (amtbl[i].wwrite) ev |= POLLOUT;
        if (amtbl[i].wurg) ev |= POLLPRI;
        // A mailbox whose read-ahead holds octets has input already.
        held[np] = amtbl[i].wread && stmbpnd(amtbl[i].fd) > 0;
        anyheld = anyheld || held[np];
        pf[np++] = pollfd{amtbl[i].fd, ev, 0};
    }
    int rc;
    while ((rc = poll(pf, nfds_t(np), anyheld ? 0 : -1)) < 0 && errno == EINTR) {
    }
    if (rc < 0) return -1;
    int k = 0;
    for (int j = 0; j < np; j++) {
        short r = pf[j].revents;
        int bits = held[j] ? 0x01 : 0;
        if (r & POLLIN) bits = 0x01;
        if (r & POLLPRI) bits = 0x09;
        if (r & POLLOUT) bits |= 0x02;
        if (r & ~(POLLIN | POLLPRI | POLLOUT)) bits |= 0x04;
        if (bits) Tabfd[k++] = tabfd{pf[j].fd, bits};
    }
    if (out) *out = Tabfd;
    return k;
}
