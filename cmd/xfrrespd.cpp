// xfrrespd: the responder daemon of one network. It keeps listening links
// registered with the stack daemon and hands each link that an association
// arrives on to a new responder process: the link's slot in a file, the
// read mailbox's descriptor inherited, the change of owner told to the
// stack daemon.
#include "ftc/ftcmbx.h"
#include "gen/osiroot.h"
#include "ugn/ugnalrm.h"
#include "ugn/ugnbuf.h"
#include "usr/usrpipe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char SENDER[] = "xfrrespd";
constexpr const char CHILDSENDER[] = "xfrresp";
constexpr unsigned SEVERITY = 6;
constexpr long ALSTART = 0x6200; // start, bad command line, failed exec
constexpr long ALPOLL = 0x6207;
constexpr long ALFORK = 0x6208;
constexpr long ALSTOP = 0x6209;
constexpr const char DEFDEV[] = "/dev/oopi";
constexpr const char CONSOLE[] = "/dev/console";
constexpr const char SLOTTEMPLATE[] = "/ftrdXXXXXX";
constexpr int LISTEN = 1;
// Links kept listening at once: the stack daemon refuses an association
// that finds no link free, so a burst of callers is taken by the links
// listening while the first of them are handed over, where a lone link
// would leave all but one to be refused.
constexpr int LISTENERS = 64;
constexpr int LOCKWAIT = 500;       // tens of milliseconds a failed child waits for the link
constexpr long WATCHNS = 500000000; // how often a quiet daemon looks at the stack daemon

volatile sig_atomic_t stopping = 0;

int sap = -1;
const char* osipidev = DEFDEV;
int serv = 28;
const char* netname = "TCP-IP";
std::string respath; // the responder program, by its absolute path
int listening[LISTENERS];
sigset_t waitmask; // the mask while the daemon waits: SIGTERM let through

// The slot files of the responders started, until each has read and
// removed its own: one killed before that never will, and its file would
// stay in the installation's temporary directory for good.
struct started {
    pid_t pid;
    std::string path;
};
std::vector<started> unread;

// Forgets the slot files their responders took, and removes those of
// responders that are gone without taking them.
void sweepslots() {
    std::erase_if(unread, [](const started& c) {
        if (access(c.path.c_str(), F_OK) != 0) return true;
        if (kill(c.pid, 0) == 0 || errno != ESRCH) return false;
        unlink(c.path.c_str());
        return true;
    });
}

void say(long number, const char* name, const char* fmt, const char* arg = nullptr) {
    char text[512];
    snprintf(text, sizeof text, fmt, arg);
    alarmer_msg(SEVERITY, number, name, text);
}

[[noreturn]] void usage() {
    alarmer_msg(SEVERITY, ALSTART, SENDER, "Bad xfrrespd usage.");
    alarmer_end();
    exit(-1);
}

void options(int argc, char** argv) {
    int nsap = 0;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "s:d:a:")) != -1) {
        switch (c) {
        case 's': {
            char* end = nullptr;
            errno = 0;
            long v = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || errno || v < 0 || v > INT_MAX) usage();
            sap = int(v);
            ++nsap;
            break;
        }
        case 'd':
            osipidev = optarg;
            break;
        case 'a':
            if (std::strcmp(optarg, "a") == 0)
                serv = 28;
            else if (std::strcmp(optarg, "s") == 0)
                serv = 8;
            else
                usage();
            break;
        default:
            usage();
        }
    }
    if (nsap != 1 || optind != argc) usage();
    netname = sap == 64 ? "CONS" : sap == 164 ? "CLNP" : "TCP-IP";
}

// Standard output and error to the console; without one, descriptors 0 to
// 2 still get taken (by /dev/null), so no mailbox or file of the daemon
// ever lands on them.
void toconsole() {
    for (int fd = 0; fd < 3; ++fd)
        close(fd);
    int fd = open(osisyspath(CONSOLE).c_str(), O_WRONLY | O_APPEND | O_NOCTTY);
    if (fd < 0) fd = open("/dev/null", O_WRONLY | O_NOCTTY);
    if (fd == 0) {
        (void)!dup(0);
        (void)!dup(0);
    }
    if (setsid() < 0) setpgid(0, 0);
}

void ftrd_exit(int) {
    stopping = 1;
}

void signals() {
    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = ftrd_exit;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // SIGTERM only reaches the daemon while it waits, so no stop is lost
    // between a look at the flag and the wait.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waitmask);
    sigdelset(&waitmask, SIGTERM);
}

int find_usrbnd_idx(int fd) {
    for (int k = 0; k < USRTBLN; ++k)
        if (usrtbl[k].flags != 0 && usrtbl[k].own.fd == fd) return k;
    return -1;
}

// The slot into a new file only this daemon's user may read: 0, or the
// step that failed.
int dump_struct_tofile(std::string& path, int slot) {
    if (slot < 0) return 1;
    path = osisyspath(OSI_PATH_TMP) + SLOTTEMPLATE;
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return 2;
    uint8_t rec[SLOTRECLG];
    slotput(usrtbl[slot], rec);
    int rc = 0;
    ssize_t n;
    while ((n = write(fd, rec, sizeof rec)) < 0 && errno == EINTR) {
    }
    if (n != ssize_t(sizeof rec))
        rc = 4;
    else if (fsync(fd) != 0)
        rc = 5;
    int e = errno;
    if (close(fd) != 0 && !rc) rc = 6;
    if (rc) {
        unlink(path.c_str());
        errno = e;
    }
    return rc;
}

// Nothing but the link's read mailbox and the standard descriptors goes to
// the responder, which opens the stack daemon's mailbox by its name.
void closeonexec(const usrslot& s) {
    DIR* d = opendir("/proc/self/fd");
    if (d) {
        int self = dirfd(d);
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            long fd = strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end || fd < 3 || fd == self) continue;
            fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        }
        closedir(d);
    }
    fcntl(s.own.fd, F_SETFD, 0);
}

// The child whose responder could not be started: once the daemon has let
// the link go, it ends the link as its owner, so that the association is
// refused at once and nothing of it stays behind.
[[noreturn]] void execfailed(int slot, const std::string& path, int e) {
    say(ALSTART, CHILDSENDER, "Exec xfrresp failed. Reason is: %s", strerror(e));
    unlink(path.c_str());
    usrslot& s = usrtbl[slot];
    for (int k = 0; k < LOCKWAIT && lockf(s.own.fd, F_TLOCK, 0) != 0; ++k)
        usleep(10000);
    OsipiClose(slot);
    alarmer_end();
    _exit(1);
}

void giveup(int k) {
    OsipiClose(listening[k]);
    listening[k] = -1;
}

// Hands the link of listener k to a new responder process.
void sigcatch(int k) {
    int slot = find_usrbnd_idx(usrtbl[listening[k]].own.fd);
    std::string path;
    int rc = dump_struct_tofile(path, slot);
    pid_t pid = rc ? -1 : fork();
    if (pid < 0) {
        int e = errno;
        if (!rc) unlink(path.c_str());
        say(ALFORK, SENDER, "Fork xfrresp process failed. Reason is: %s", strerror(e));
        // The indication waiting on the link would wake the daemon at once
        // again and again: the link goes, its association with it, and a
        // fresh link takes its place.
        giveup(k);
        return;
    }
    usrslot& s = usrtbl[slot];
    if (pid == 0) {
        signal(SIGCHLD, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigprocmask(SIG_SETMASK, &waitmask, nullptr);
        closeonexec(s);
        std::string fd = std::to_string(s.own.fd);
        char* const args[] = {respath.data(), path.data(), fd.data(), nullptr};
        execv(respath.c_str(), args);
        execfailed(slot, path, errno);
    }
    unread.push_back({pid, path});
    pt_mb_cid(slot, int(pid));
    // Closing the read mailbox drops the daemon's lock on it: the
    // responder takes it then. Both mailboxes stay for the responder.
    close(s.own.fd);
    close(s.dmn.fd);
    s.flags = 0;
    pipe_nb--;
    listening[k] = -1;
}

// Every listener registered; false when a registration failed.
bool listenall() {
    for (int& l : listening)
        if (l < 0 && (l = OsipiOpenBind(osipidev, sap, serv, LISTEN)) < 0) {
            l = -1;
            return false;
        }
    return true;
}

// Waits for input on the listeners: 0, or -1 when the poll failed or the
// stack daemon died (its mailbox without reader: the links are gone with
// it, and no association will come on them again).
int OsipiPoll(pollfd* pofd) {
    for (int k = 0; k < LISTENERS; ++k)
        pofd[k] = pollfd{usrtbl[listening[k]].own.fd, POLLIN, 0};
    const timespec watch{0, WATCHNS};
    for (;;) {
        if (stopping) return 0;
        int n = ppoll(pofd, LISTENERS, &watch, &waitmask);
        if (n > 0) {
            // A mailbox that hung up with nothing in it has lost its writer:
            // no association waits there for a responder to be started.
            // With the stack daemon gone, so are all the links; with it
            // alive, that link alone goes and a fresh one takes its place.
            auto hungup = [](const pollfd& p) {
                return (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN);
            };
            if (std::none_of(pofd, pofd + LISTENERS, hungup)) return 0;
            if (stmbck(&usrtbl[listening[0]].dmn) == 0) {
                for (int k = 0; k < LISTENERS; ++k)
                    if (hungup(pofd[k])) {
                        pofd[k].revents = 0;
                        giveup(k);
                    }
                return 0;
            }
            errno = EPIPE;
        } else if (n == 0) {
            if (stmbck(&usrtbl[listening[0]].dmn) == 0) continue;
            errno = EPIPE;
        }
        if (errno != EINTR) {
            say(ALPOLL, SENDER, " Poll failed. Reason is: %s", strerror(errno));
            return -1;
        }
        errno = 0;
    }
}

void closeall() {
    for (int k = 0; k < LISTENERS; ++k)
        if (listening[k] >= 0) giveup(k);
}

} // namespace

int main(int argc, char** argv) {
    for (int& l : listening)
        l = -1;
    options(argc, argv);
    say(ALSTART, SENDER, "starting daemon on network %s", netname);
    toconsole();
    signals();
    osiputenv();
    const char* root = getenv("OSIROOT");
    respath = std::string(root ? root : "") + "/bin/xfrresp";
    ugninit();
    pollfd pofd[LISTENERS];
    while (!stopping && listenall() && OsipiPoll(pofd) == 0) {
        sweepslots();
        for (int k = 0; k < LISTENERS && !stopping; ++k)
            if (pofd[k].revents) sigcatch(k);
    }
    sweepslots();
    if (stopping) {
        say(ALSTOP, SENDER, "stopping daemon on network %s", netname);
        alarmer_end();
        closeall();
        return 0;
    }
    closeall();
    alarmer_end();
    return -1;
}
