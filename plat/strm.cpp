#include "plat/strm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

int stropen(const char* path, int flags) {
    const char* env = std::getenv("OSI_STREAMS_PATH");
    const char* p = env && *env ? env : path;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (!p || std::strlen(p) >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(a.sun_path, p);
    int type = SOCK_SEQPACKET | SOCK_CLOEXEC;
    if (flags & O_NONBLOCK) type |= SOCK_NONBLOCK;
    int fd = socket(AF_UNIX, type, 0);
    if (fd < 0) return -1;
    // A non-blocking connect of a local socket completes or fails at once,
    // but for a full backlog (EAGAIN), which the caller retries.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int putmsg(int fd, const strbuf* ctl, const strbuf* data, int flags) {
    (void)flags;
    int32_t hd[2] = {ctl && ctl->len >= 0 ? ctl->len : -1, data && data->len >= 0 ? data->len : -1};
    if (int64_t(hd[0] > 0 ? hd[0] : 0) + (hd[1] > 0 ? hd[1] : 0) + 8 > STRMAXPKT) {
        errno = ERANGE;
        return -1;
    }
    iovec v[3] = {{hd, sizeof hd},
                  {hd[0] > 0 ? ctl->buf : nullptr, size_t(hd[0] > 0 ? hd[0] : 0)},
                  {hd[1] > 0 ? data->buf : nullptr, size_t(hd[1] > 0 ? hd[1] : 0)}};
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = 3;
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    return n < 0 ? -1 : 0;
}

int getmsg(int fd, strbuf* ctl, strbuf* data, int* flags) {
    if (flags) *flags = 0;
    // Room for any packet the socket may carry, so that what is too long
    // for the caller is told as such.
    static char pkt[1 << 16];
    ssize_t n = recv(fd, pkt, sizeof pkt, MSG_TRUNC);
    if (n < 0) return -1;
    if (n == 0) {
        // The stack's end closed: no message, as a hang-up.
        errno = EPIPE;
        return -1;
    }
    if (n < 8 || size_t(n) > sizeof pkt) {
        errno = EPROTO;
        return -1;
    }
    int32_t hd[2];
    std::memcpy(hd, pkt, sizeof hd);
    int64_t cl = hd[0] > 0 ? hd[0] : 0, dl = hd[1] > 0 ? hd[1] : 0;
    if (hd[0] < -1 || hd[1] < -1 || 8 + cl + dl != n) {
        errno = EPROTO;
        return -1;
    }
    int r = 0;
    if (ctl) {
        ctl->len = hd[0] < 0 ? -1 : int(cl <= ctl->maxlen ? cl : ctl->maxlen);
        if (cl > ctl->maxlen) r |= MORECTL;
        if (ctl->len > 0) std::memcpy(ctl->buf, pkt + 8, size_t(ctl->len));
    }
    if (data) {
        data->len = hd[1] < 0 ? -1 : int(dl <= data->maxlen ? dl : data->maxlen);
        if (dl > data->maxlen) r |= MOREDATA;
        if (data->len > 0) std::memcpy(data->buf, pkt + 8 + cl, size_t(data->len));
    }
    return r;
}

int strioctl(int fd, int request, int arg) {
    if (request != I_SETSIG) {
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return -1;
    if (arg) {
        if (fcntl(fd, F_SETOWN, getpid()) < 0) return -1;
        return fcntl(fd, F_SETFL, fl | O_ASYNC) < 0 ? -1 : 0;
    }
    return fcntl(fd, F_SETFL, fl & ~O_ASYNC) < 0 ? -1 : 0;
}
