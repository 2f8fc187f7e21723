/*
 * Builds log records in one static header block and writes them to the log daemon's mailbox and,
 * when the parent process holds the lock on it, to the start-up program's mailbox. Descriptors are
 * opened lazily on each call and kept in static state, so calls must not overlap. A failed write
 * drops the log descriptor, and the next call opens it afresh.
 */
#include "ugn/ugnalrm.h"

#include "gen/osiroot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int logfd = -1;   // the log daemon's mailbox
int startfd = -1; // the start-up program's: -1 try again, -2 never
bool rootknown = false;
logtxthd rec;

int openwr(const std::string& path) {
    int fd;
    while ((fd = open(path.c_str(), O_WRONLY | O_NDELAY | O_NOFOLLOW)) < 0 && errno == EINTR) {
    }
    return fd;
}

// A mailbox is read while its reader holds the lock: a test lock that
// succeeds means nobody reads it.
bool readerlives(int fd) {
    if (lockf(fd, F_TEST, 0) == 0) return false;
    // Any other errno counts as no reader.
    return errno == EACCES || errno == EAGAIN;
}

// Answers -1 only when the log mailbox opened but nobody reads it. A failed open still gives 0, so
// callers must test logfd themselves.
int open_log_mailboxes() {
    if (logfd < 0) {
        int fd = openwr(osisyspath(OSI_PATH_LOGMBX));
        if (fd >= 0) {
            if (!readerlives(fd)) {
                close(fd);
                return -1;
            }
            logfd = fd;
        }
    }
    if (startfd == -1) {
        if (!rootknown) rootknown = osiputenv() == 0;
        const char* root = getenv("OSIROOT");
        if (!rootknown || !root) return 0;
        int fd = openwr(std::string(root) + "/mbx/stkstart");
        if (fd < 0) return 0;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_GETLK reports who holds a conflicting lock. Unless that is this process's parent,
        // startfd becomes -2 and the mailbox is not tried again.
        if (fcntl(fd, F_GETLK, &fl) < 0 || fl.l_type == F_UNLCK || fl.l_pid != getppid()) {
            close(fd);
            startfd = -2;
        } else {
            startfd = fd;
        }
    }
    return 0;
}

void header(uint16_t evnt, uint8_t flags, int32_t part1) {
    rec.h = msghd{};
    rec.h.flags = flags;
    rec.h.id1 = LOGCLIENT;
    // A forked child's records carry its own pid, not its parent's.
    rec.h.id2 = uint32_t(getpid());
    rec.h.evnt = evnt;
    rec.h.part1 = part1;
    rec.h.part2 = -1;
}

ssize_t writeall(int fd, iovec* iov, int n) {
    ssize_t rc;
    while ((rc = writev(fd, iov, n)) < 0 && errno == EINTR) {
    }
    return rc;
}

} // namespace

int alarmer_msg(unsigned severity, long number, const char* name, const char* text) {
    if (!name || !text || !*text || severity > 9 || number < 0 || number > 0xFFFF) return -1;
    size_t nl = strlen(name) + 1;
    // The record goes as one inline part: what the reader takes whole.
    if (nl + 2 > size_t(INLMAX)) return -1;
    // Leaves one octet for the closing NUL: were INLMAX 100 and nl 10, tl would be at most 89, and
    // 10 + 89 + 1 fills the part exactly.
    size_t tl = strnlen(text, size_t(INLMAX) - nl - 1);
    open_log_mailboxes();
    header(LOG_TXT, MHP1INL, int32_t(nl + tl + 1));
    rec.severity = int32_t(severity);
    rec.number = int32_t(number);
    char nul = 0;
    iovec iov[4] = {{&rec, sizeof rec},
                    {const_cast<char*>(name), nl},
                    {const_cast<char*>(text), tl},
                    {&nul, 1}};
    size_t total = sizeof rec + nl + tl + 1;
    // A short write counts as a failure too. With no log daemon logfd is negative, the write is
    // skipped and the call can still return 0.
    if (logfd >= 0 && writeall(logfd, iov, 4) != ssize_t(total)) {
        close(logfd);
        logfd = -1;
        return -1;
    }
    if (startfd >= 0) {
        (void)writev(startfd, iov, 4);
        close(startfd);
        // Back to -1 rather than -2: the next record opens the mailbox again and repeats the
        // parent check.
        startfd = -1;
    }
    return 0;
}

int alarmer_end() {
    if (open_log_mailboxes() < 0 || logfd < 0) return -1;
    // The end record is a bare header: no inline part, hence no flags and a part1 of -1.
    header(LOG_END, 0, -1);
    ssize_t rc;
    while ((rc = write(logfd, &rec.h, sizeof rec.h)) < 0 && errno == EINTR) {
    }
    close(logfd);
    logfd = -1;
    return rc == ssize_t(sizeof rec.h) ? 0 : -1;
}
