/*
 * Writes binary messages, each behind a header, to a file that the statements On, Off and Reset
 * open, close and rewind. The parameter buffers choose the file's name and mode, and pt_open_log
 * writes back the mode it used. Records are written whenever pt_logfd is open; pt_logon only
 * follows the statements. A write failure is just noted in logerr, and pt_logchk reports it later.
 */
#include "pku/pkulog.h"

#include "gen/osiker.h"
#include "gen/osirep.h"
#include "pku/pkumbx.h"
#include "plat/platclock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

int pt_logon;
int pt_logfd = -1;
ptloghdr pt_loghdr;
char pt_logpath[PTLOGPATHMAX + 1];
uint8_t pt_lname[1 + 254 + 1];
uint8_t pt_lmode[1 + 1 + 1];
bool (*pt_logtrust)();

namespace {

constexpr int ISYSERR = 256; // system error number
constexpr int ILOGTXT = 33281;

const char* progname = "xstackd";
int logerr;   // errno of the first failed write, not yet reported
bool logsaid; // the open file's write error has been reported

int highcomp() {
    return GCB.clecbih ? GCB.clecbih->lecbname : 80;
}

// One text report of the log from the high entity: "<text> [<what>]".
void logmsg(int cls, const char* text, std::string_view what, int err) {
    char t[PTLOGPATHMAX + 64];
    snprintf(t, sizeof t, "%s [%.*s]", text, int(what.size()), what.data());
    osibhdr(highcomp(), 1, cls, 13);
    osibcstr(ILOGTXT, t);
    if (err) osibint(ISYSERR, err);
    osibflush(0);
}

void answer(int cls, int code) {
    osibhdr(highcomp(), 0, cls, code);
    osibflush(0);
}

// A name from a partner's session stays a file of the log directory.
bool confined(std::string_view name) {
    // With '/' refused, absolute names are out as well. The test for ".." is plain text search, so
    // "a..b" is refused too.
    return name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

void r_on() {
    if (!pt_logon && pt_open_log()) pt_logon = 1;
    answer(5, 2);
}

void r_off() {
    if (pt_logon) {
        pt_close_log();
        pt_logon = 0;
    }
    answer(5, 3);
}

void r_reset() {
    if (pt_logon) pt_reset_log();
    answer(0, 4);
}

cafparm p_lname = {'C', CAFOPT, 0, 0, PTLOGNAMEMAX, "Log File Name", pt_lname};
cafparm p_lmode = {'C', CAFOPT, 0, 0, 1, "A(ppend) or W(rite)", pt_lmode};

// The commands are defined from last to first because each one holds the address of the next.
cafcmd c_reset = {"Reset", r_reset, nullptr, {}, 0};
cafcmd c_off = {"Off", r_off, &c_reset, {}, 0};
cafcmd c_on = {"On", r_on, &c_off, {&p_lname, &p_lmode}, 0};
cafparm k_log = {'K', 0, 0, 0, 0, "", &c_on};

} // namespace

cafcmd pt_logcmds = {"Log", nullptr, nullptr, {&k_log}, 0};

void pt_loginit(const char* pname, const char* binpfx) {
    pt_close_log();
    pt_logon = 0;
    progname = pname && *pname ? pname : "xstackd";
    std::memset(&pt_loghdr, 0, sizeof pt_loghdr);
    // Copies 12 octets whatever the text's length, so binpfx must point to at least that many. The
    // last one is then set to zero, which leaves 11 for the prefix.
    if (binpfx) std::memcpy(pt_loghdr.prefix, binpfx, PTLOGPFX);
    pt_loghdr.prefix[PTLOGPFX - 1] = '\0';
    std::memset(pt_lname, 0, sizeof pt_lname);
    std::memset(pt_lmode, 0, sizeof pt_lmode);
    pt_logpath[0] = '\0';
}

int pt_open_log() {
    if (pt_logfd >= 0) return 1;
    std::string_view name;
    if (pt_lname[0] == 0 || pt_lname[0] == 0xff) {
        size_t n = std::strlen(progname);
        // The buffer keeps room for the count octet and the closing zero, so up to 254 characters
        // are stored. A longer program name still names the file but is not copied back.
        if (n <= sizeof pt_lname - 2) {
            pt_lname[0] = uint8_t(n);
            std::memcpy(pt_lname + 1, progname, n + 1);
        }
        name = std::string_view(progname, n);
    } else {
        name = std::string_view(reinterpret_cast<char*>(pt_lname + 1), pt_lname[0]);
        if (!(pt_logtrust && pt_logtrust()) && !confined(name)) {
            logmsg(2, "Log file name refused : ", name, 0);
            return 0;
        }
    }

    // Any value but a single A or a, including a parameter not given, means a fresh file.
    bool append = pt_lmode[0] == 1 && (pt_lmode[1] == 'A' || pt_lmode[1] == 'a');
    pt_lmode[0] = 1;
    pt_lmode[1] = append ? 'a' : 'w';
    pt_lmode[2] = '\0';

    const char* root = getenv("OSIROOT");
    const char* dir = "";
    const char* sep = "";
    // A name starting with '/' stands as it is. Any other goes below OSIROOT's log directory, or
    // the current directory when OSIROOT is unset.
    if (name.empty() || name[0] != '/') {
        if (root) {
            dir = root;
            sep = "/log/";
        }
    }
    char path[PTLOGPATHMAX + 2];
    int n = snprintf(path, sizeof path, "%s%s%.*s.bin", dir, sep, int(name.size()), name.data());
    if (n < 0 || n > PTLOGPATHMAX) {
        logmsg(2, "Log file path too long : ", name, 0);
        return 0;
    }
    std::memcpy(pt_logpath, path, size_t(n) + 1);

    // Never through a link, and never a FIFO or device that would hold the
    // daemon up: only a regular file is kept. O_NONBLOCK means nothing to it.
    int fl =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = open(path, fl, 0640);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        logmsg(2, "Can't open Log file : ", path, errno);
        return 0;
    }
    pt_logfd = fd;
    // The error state belongs to one opening, so each newly opened file can have its own error
    // report.
    logerr = 0;
    logsaid = false;
    if (pkulvl & PKTRNOTE) logmsg(0, "Opened Log file : ", path, 0);
    return 1;
}

void pt_close_log() {
    if (pt_logfd < 0) return;
    close(pt_logfd);
    pt_logfd = -1;
}

void pt_reset_log() {
    if (pt_logfd >= 0) lseek(pt_logfd, 0, SEEK_SET);
}

void ptwbl(const uint8_t* msg, int len) {
    if (pt_logfd < 0 || !msg || len <= 0) return;
    // Only the class octet 0xC1 passes both tests and keeps a message out of the log. A message
    // too short to have a class octet is logged without the test.
    if (len > BMRCLASS) {
        uint8_t cls = msg[BMRCLASS];
        if ((cls & 0xC0) == 0xC0 && (cls & 0x3F) == 1) return;
    }
    pt_loghdr.length = int32_t(len);
    pt_loghdr.time = plat::mono_ns();
    ptloghdr h = pt_loghdr;
    h.length = int32_t(htobe32(uint32_t(len)));
    h.time = htobe64(pt_loghdr.time);

    // Straight to the file: a record must survive a fatal stop or a crash.
    iovec v[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(msg), size_t(len)}};
    size_t total = sizeof h + size_t(len), done = 0;
    while (done < total) {
        iovec* p = v;
        int cnt = 2;
        size_t skip = done;
        // writev may take only a part. With a 24-octet header and 100 octets of message, 10 octets
        // done leave both pieces, the header from octet 10; 40 done leave the message alone, from
        // octet 16.
        if (skip >= v[0].iov_len) {
            skip -= v[0].iov_len;
            p = v + 1;
            cnt = 1;
        }
        iovec w[2] = {p[0], cnt > 1 ? p[1] : iovec{}};
        w[0].iov_base = static_cast<char*>(w[0].iov_base) + skip;
        w[0].iov_len -= skip;
        ssize_t k = writev(pt_logfd, w, cnt);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (!logsaid && !logerr) logerr = k < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(k);
    }
    if (done == total || done == 0) return;
    // A torn record would put every later record out of step for a reader:
    // take it back, and let the next record start where it started.
    off_t end = lseek(pt_logfd, 0, SEEK_CUR);
    if (end < 0) return;
    off_t start = end - off_t(done);
    struct stat st {};
    // The file is cut only when the torn record ends it. After a rewind older data may follow, and
    // then only the position goes back: 10 octets written up to 1010 return it to 1000.
    if (fstat(pt_logfd, &st) == 0 && st.st_size == end && ftruncate(pt_logfd, start) != 0) return;
    lseek(pt_logfd, start, SEEK_SET);
}

void pt_logchk() {
    if (!logerr || logsaid) return;
    // Both flags change before the report goes out, so if the report is itself logged and fails to
    // be written, no further report follows.
    logsaid = true;
    int e = logerr;
    logerr = 0;
    logmsg(2, "Write error on Log file : ", pt_logpath, e);
}

int64_t pt_time() {
    return plat::wall_seconds();
}
