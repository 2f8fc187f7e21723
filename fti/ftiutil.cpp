// The initiator's small calls: each takes the error-status record last,
// clears it first and holds the interruption signals while it works.
#include "fti/ftiutil.h"

#include "fti/fticnf.h"
#include "fti/ftiloop.h"
#include "fti/ftiscid.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Local code of a transfer number without a docket.
constexpr int LE_NODOCK = 40028;

// Place of the next entry in glob_list, kept between calls of fti_trf_list; 0 makes the next call
// build the list anew.
int dock_index = 0;

// The name that ends the docket layer's list.
constexpr char ENDNAME[] = "0x00";

// The frame of an API call: no record, -1 at once; else the record cleared.
bool begin(esr* e) {
    if (!e) return false;
    std::memset(e, 0, sizeof *e);
    return true;
}

// Returns -1 so that a caller can set the status and leave in one statement.
int fail(esr* e, int status, int detail) {
    setstatus(e, status, detail);
    return -1;
}

// Copies text into a field of `room` octets, always terminated.
void put(char* field, size_t room, const char* text) {
    snprintf(field, room, "%s", text ? text : "");
}

// The key of a docket is its role and number; the remaining fields are zero.
dockparm docket(char role, int num) {
    dockparm p{};
    p.role = role;
    p.onum = uint32_t(num);
    return p;
}

} // namespace

// The result is that of system() itself, a wait status when the command ran, and the error record
// stays clear even if the command failed. A null line is refused because system() would take it as
// a question whether a shell exists.
int fti_system(const char* line, esr* e) {
    if (!begin(e)) return -1;
    if (!line) return fail(e, 3, 0);
    fti_errno = 0;
    // Running the user's own command line is what the call is for.
    return system(line);
}

// The length argument is not looked at: buf must have room for sizeof curdir octets.
int fti_pwd(const void* aid, char* buf, int, esr* e) {
    if (!begin(e)) return -1;
    if (!aid || !buf) return fail(e, 3, 0);
    put(buf, sizeof curdir, curdir);
    return 0;
}

// This only notes the directory in curdir, cut to fit; whether it exists is not tested here.
int fti_rcd(const void* aid, const char* path, int, esr* e) {
    if (!begin(e)) return -1;
    if (!aid || !path) return fail(e, 3, 0);
    put(curdir, sizeof curdir, path);
    return 0;
}

// The path is both input and output: an empty one means the home directory, and on success it
// holds the new working directory. chdir has to come before getcwd, because to may point into the
// same buffer. If getcwd fails, the call reports an error although the directory has already
// changed.
int fti_lcd(const void* aid, char path[1024], int, esr* e) {
    if (!begin(e)) return -1;
    if (!aid || !path) return fail(e, 3, 0);
    sig_init();
    const char* to = path;
    if (!path[0]) {
        const passwd* pw = getpwuid(getuid());
        to = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    int rc = chdir(to);
    // Saved at once, since sig_restore may change errno.
    int err = errno;
    if (rc == 0 && !getcwd(path, 1024)) {
        rc = -1;
        err = errno;
    }
    sig_restore();
    if (rc != 0) return fail(e, 29, err);
    return 0;
}

int fti_trf_del(int num, esr* e) {
    if (!begin(e)) return -1;
    sig_init();
    dockparm i = docket('i', num), r = docket('r', num);
    // The second delete runs only when the first fails, so with dockets of both roles under one
    // number a call removes just the initiator's.
    bool gone = dock_trfdel(&i) == 0 || dock_trfdel(&r) == 0;
    sig_restore();
    return gone ? 0 : fail(e, 73, LE_NODOCK);
}

// Unlike its neighbours this call must not clear the record, since it judges the error already in
// it, and e must not be null. The type is changed only for a real error outside state FTIUP with
// rcmode 1 or 2, and not when the docket itself is at fault. The local codes are compared less
// 40000, so a code of 40028 would be 28.
void fti_cutkeep(uint8_t rcmode, esr* e) {
    bool docketfault =
        e->type == ESLOCAL && (e->detail == LE_BADCKPT - 40000 || e->detail == LE_BADDOCK - 40000 ||
                               e->detail == LE_RECOVERY - 40000);
    if (e->type != ESNONE && ftistat != FTIUP && (rcmode == 1 || rcmode == 2) && !docketfault)
        settype(e, 1);
}

int fti_trf_show(int num, dockshow* d, esr* e) {
    if (!begin(e)) return -1;
    if (!d) return fail(e, 3, 0);
    sig_init();
    int rc = -1;
    for (char role : {'i', 'r'}) {
        dockparm p = docket(role, num);
        rc = dock_trfshow(&p, d);
        // Results -13 and -2 end the search like a hit; any other failure under role i goes on to
        // role r.
        if (rc == 0 || rc == -13 || rc == -2) break;
    }
    sig_restore();
    if (rc == -13) return fail(e, 72, 0);
    if (rc == -2) return fail(e, 72, LE_BADDOCK);
    return rc == 0 ? 0 : fail(e, 72, LE_NODOCK);
}

// Gives one number a call. A caller has to go on until more is 0, otherwise the next listing
// resumes in the middle of the old one.
int fti_trf_list(int* num, uint8_t* more, esr* e) {
    if (!begin(e)) return -1;
    if (!num || !more) return fail(e, 3, 0);
    sig_init();
    int rc = dock_index == 0 ? dock_list() : 0;
    sig_restore();
    if (rc == DOCKNONE) {
        *more = 0;
        return fail(e, 30, 50001);
    }
    if (rc != 0) return fail(e, 72, LE_NODOCK);
    const char* name = glob_list[dock_index];
    // An entry may fill its whole width, hence the bounded length.
    size_t n = strnlen(name, DOCKLISTW);
    char digits[DOCKLISTW] = {};
    // The number stands behind two leading characters and before five trailing ones: a name of 10
    // characters yields 3 digits. Names of 7 or fewer leave digits empty and give 0.
    if (n > 7) std::memcpy(digits, name + 2, n - 7);
    *num = atoi(digits);
    bool next = dock_index + 1 < DOCKLISTN && std::strcmp(glob_list[dock_index + 1], ENDNAME) != 0;
    *more = next;
    // Going back to 0 after the last entry makes the following call start a fresh list.
    dock_index = next ? dock_index + 1 : 0;
    return 0;
}

int fti_shfput(const char* path, const shfrec* r, esr* e) {
    if (!begin(e)) return -1;
    if (!path || !r) return fail(e, 3, 0);
    sig_init();
    const char* name = shfname(path);
    // A null from shfname is reported as SHFTOOLONG, and shfput is not called.
    int rc = name ? shfput(name, r) : SHFTOOLONG;
    sig_restore();
    return rc == 0 ? 0 : fail(e, 33, rc);
}

int fti_shfget(const char* path, shfrec* r, esr* e) {
    if (!begin(e)) return -1;
    if (!path || !r) return fail(e, 3, 0);
    sig_init();
    const char* name = shfname(path);
    int rc = name ? shfget(name, r) : SHFTOOLONG;
    sig_restore();
    return rc == 0 ? 0 : fail(e, 25, rc);
}

// A doctype of -1 shows hyphens for all but the rights, and types 9 and 13 show only their name
// besides the rights. A class above 99 or a length above 99999 would burst its column and becomes
// the unknown mark. The result is the length snprintf wanted, which can exceed what fitted in out.
int shfprt(int doctype, int uclass, const uint8_t* perm, int64_t maxlen, int64_t signif,
           char* out) {
    const char* pa[8];
    // The bits are read from 0x80 downwards, in step with the order ftish_perm sets them; a null
    // perm shows eight hyphens.
    for (int k = 0; k < 8; ++k)
        pa[k] = perm && (perm[0] & (0x80 >> k)) ? patext[k] : hyphen;
    char cls[8], len[24];
    const char* dt = hyphen;
    const char* c = hyphen;
    const char* l = hyphen;
    const char* s = hyphen;
    if (doctype != -1 && doctype != 9 && doctype != 13) {
        dt = doctype >= 0 && doctype < 15 ? dttext[doctype] : qmark;
        if (uclass > 99 || uclass < 0) {
            c = qmark;
        } else {
            snprintf(cls, sizeof cls, "%d", uclass);
            c = cls;
        }
        if (maxlen > 99999 || maxlen < 0) {
            l = qmark;
        } else {
            snprintf(len, sizeof len, "%lld", static_cast<long long>(maxlen));
            l = len;
        }
        // A significance without a letter of its own shows as unknown.
        s = signif >= 0 && signif < 3 ? sttext[signif] : qmark;
    } else if (doctype != -1) {
        dt = dttext[doctype];
    }
    int n = snprintf(out, SHFPRTLG, "%3s %s%s%s%s%s%s%s%s %2s %5s %s", dt, pa[0], pa[1], pa[2],
                     pa[3], pa[4], pa[5], pa[6], pa[7], c, l, s);
    return n < 0 ? 0 : n;
}

// The first octet counts the marker octet 2 and the characters, so 13 means 12 characters:
// 202401311530 becomes 2024-01-31 15:30. That longest form takes 16 characters and a terminator,
// so out needs 17 octets. Shorter values end after the last complete part.
int fti_ddate(const uint8_t* v, size_t len, char* out) {
    // The characters are the octets behind the two leading ones.
    size_t l = v && len >= 2 && v[1] == 2 ? v[0] : 0;
    // Fewer than four characters make no year. Testing that first also keeps l - 1 from wrapping
    // below zero.
    if (l < 5 || l - 1 > len - 2) {
        std::strcpy(out, "-");
        return 1;
    }
    const char* d = reinterpret_cast<const char*>(v + 2);
    int n = snprintf(out, 17, "%.4s", d);
    if (l > 6) n += snprintf(out + n, 17 - size_t(n), "-%.2s", d + 4);
    if (l > 8) n += snprintf(out + n, 17 - size_t(n), "-%.2s", d + 6);
    if (l > 10) n += snprintf(out + n, 17 - size_t(n), " %.2s", d + 8);
    if (l > 12) n += snprintf(out + n, 17 - size_t(n), ":%.2s", d + 10);
    return n;
}

// The value is a row of elements, each led by a length octet, and an element's place decides its
// meaning. One of unexpected length or marker is stepped over and leaves its result at the
// default; the second is always stepped over.
void fti_dcatt(const uint8_t* v, size_t len, int* doctype, uint8_t perm[2], uint64_t* size) {
    *doctype = -1;
    perm[0] = perm[1] = 0;
    *size = 0;
    size_t p = 0;
    for (int el = 1; el <= 4 && v && p < len; ++el) {
        size_t n = v[p];
        // Results taken from earlier elements stay.
        if (p + 1 + n > len) return; // an element past the value's end
        const uint8_t* x = v + p + 1;
        if (el == 1 && n == 4) *doctype = x[3];
        if (el == 3 && n == 3 && x[0] == 2) {
            perm[0] = x[1];
            perm[1] = x[2];
        }
        // A size wider than the field is not taken.
        if (el == 4 && n > 1 && n <= 9 && x[0] == 2)
            for (size_t k = 1; k < n; ++k)
                *size = *size << 8 | x[k];
        p += 1 + n;
    }
}

// Returns 0 if the operation is allowed for the type and -1 if not, unknown types included.
// Reading a record is allowed for DT_FTAM2 alone, which otherwise shares the rules of the types
// below it.
int f_ckdoctyp(int doctype, int op) {
    switch (doctype) {
    case DT_FTAM2:
        if (op == OP_READREC) return 0;
        [[fallthrough]];
    case DT_FTAM1:
    case DT_FTAM3:
    case DT_INTAP1:
    case DT_INTAP11:
        return op == OP_SEND || op == OP_RECV || op == OP_CREATE ? 0 : -1;
    case DT_NBS9:
    case DT_NBS9N:
        return op == OP_DIR || op == OP_CREATE ? 0 : -1;
    default:
        return -1;
    }
}

int dockprt(int num, char role, const char* host, const char* rname, const char* lname, int doctype,
            int64_t a, int64_t b, int64_t c, int64_t d, char* out) {
    const char* dt = doctype >= 0 && doctype < 15 ? dttext[doctype] : qmark;
    // The precisions cap the two names, and DOCKPRTLG caps the whole line; the returned length may
    // be more than was stored.
    int n = snprintf(out, DOCKPRTLG, "%d %c %s %.128s %.1024s %3s %lld %lld %lld %lld ", num, role,
                     host && host[0] ? host : hyphen, rname ? rname : "", lname ? lname : "", dt,
                     static_cast<long long>(a), static_cast<long long>(b),
                     static_cast<long long>(c), static_cast<long long>(d));
    return n < 0 ? 0 : n;
}

namespace {

volatile sig_atomic_t interrupts = 0;

// Only counts, which is allowed in a handler; the signal is passed on once the terminal is
// restored.
void catch_int(int) {
    interrupts = interrupts + 1;
}

} // namespace

// The result lies in a static buffer that the next call overwrites; null means there is no
// terminal to open.
const char* ftigetpass(const char* prompt) {
    static char pass[129];
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    interrupts = 0;
    struct sigaction sa {
    }, old{};
    sa.sa_handler = catch_int;
    sigemptyset(&sa.sa_mask);
    // The interrupt is let in only while the reader waits: one that came
    // between a look at the flag and a blocking read would leave the read
    // waiting for a line the terminal has already thrown away.
    sigset_t intr, was;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    sigprocmask(SIG_BLOCK, &intr, &was);
    sigaction(SIGINT, &sa, &old);
    termios saved{}, quiet{};
    bool tty = tcgetattr(fd, &saved) == 0;
    if (tty) {
        quiet = saved;
        // Line mode stays on, so the terminal still handles the erase key and delivers input by
        // whole lines.
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    if (prompt) (void)!write(STDERR_FILENO, prompt, strlen(prompt));
    size_t n = 0;
    sigset_t waiting = was;
    // Taken out even if the caller had SIGINT blocked, so that the wait can be interrupted.
    sigdelset(&waiting, SIGINT);
    for (;;) {
        pollfd pf{fd, POLLIN, 0};
        if (ppoll(&pf, 1, nullptr, &waiting) < 0 && errno != EINTR) break;
        if (interrupts) break;
        // Another signal also ends the wait, with revents still 0, and the loop simply waits
        // again.
        if (!(pf.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char ch;
        ssize_t r = read(fd, &ch, 1);
        if (r <= 0 || ch == '\n' || ch == '\r') break;
        // Beyond 128 characters the input is read on to the line end but dropped.
        if (n < sizeof pass - 1) pass[n++] = ch;
    }
    pass[n] = 0;
    if (tty) tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!write(STDERR_FILENO, "\n", 1);
    // The old action returns before the old mask, so a SIGINT still pending reaches the caller's
    // handler and not this one.
    sigaction(SIGINT, &old, nullptr);
    sigprocmask(SIG_SETMASK, &was, nullptr);
    close(fd);
    // Sent once, however many were counted, and only after everything is restored. If the caller's
    // handling lets the program go on, the characters read so far are returned.
    if (interrupts) kill(getpid(), SIGINT);
    return pass;
}
