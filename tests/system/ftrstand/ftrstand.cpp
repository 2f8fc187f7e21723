// A stand-in for the responder process, started by the responder daemon
// with the slot file's path and the read mailbox's descriptor: it takes the
// link over as a responder does (the mailbox's lock, the slot read back and
// the file deleted, the stack daemon's mailbox opened by its name, the
// change of owner), accepts the association, answers
// every unit of data with one octet and the release, and closes the link.
// What it saw goes as one line to the file $FTRSTAND_LOG.
#include "tests/ftc/ftcfix.h"
#include "usr/usrpipe.h"

#include <cinttypes>
#include <sys/stat.h>

namespace {

using namespace ftctest;

constexpr int SLOT = 0;

struct Seen {
    char mode[8] = "?";
    bool owner = false, lock = false, fdok = false, slotok = false;
    int assocs = 0, released = 0, aborted = 0, bad = 0, cid = -1;
    uint32_t n = 0;                          // the first four octets: the association's number
    uint64_t octets = 0;                     // of user data
    uint64_t hash = 14695981039346656037ull; // FNV-1a of them
};

void report(const Seen& s) {
    const char* path = getenv("FTRSTAND_LOG");
    if (!path) return;
    char line[512];
    int n = snprintf(line, sizeof line,
                     "pid=%d mode=%s owner=%d lock=%d fd=%d slot=%d cid=%d assocs=%d released=%d "
                     "aborted=%d bad=%d n=%u octets=%" PRIu64 " hash=%016" PRIx64 "\n",
                     int(getpid()), s.mode, s.owner, s.lock, s.fdok, s.slotok, s.cid, s.assocs,
                     s.released, s.aborted, s.bad, s.n, s.octets, s.hash);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, line, size_t(n));
    close(fd);
}

// The slot from its file, checked as a responder checks it: a regular file
// of this user, 344 octets, no one else's to read; the file goes.
bool takeslot(const char* path, int fd, Seen& s) {
    s.fdok = fcntl(fd, F_GETFD) >= 0;
    s.lock = s.fdok && lockf(fd, F_LOCK, 0) == 0;
    int f = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return false;
    struct stat st {};
    uint8_t rec[SLOTRECLG];
    bool ok = fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == SLOTRECLG &&
              read(f, rec, sizeof rec) == ssize_t(sizeof rec);
    close(f);
    unlink(path);
    snprintf(s.mode, sizeof s.mode, "%o", unsigned(st.st_mode & 07777));
    s.owner = st.st_uid == geteuid();
    usrslot t{};
    s.slotok = ok && slotget(rec, &t) == 0 && t.own.fd == fd && t.flags == SLOTFLAGS &&
               stmbow(t.dmnname, &t.dmn) == 0;
    if (!s.slotok) return false;
    usrtbl[SLOT] = t;
    pipe_nb = 1;
    usrtbl[SLOT].state = STHANDED;
    return s.lock;
}

void send(intcb* i) {
    pt_mb_sw(SLOT, i);
    relinter(i);
}

} // namespace

int main(int argc, char** argv) {
    Seen s;
    if (argc != 3) {
        report(s);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const char* u = getenv("FTRSTAND_UNIT");
    const uint64_t unit = u ? strtoull(u, nullptr, 10) : 16384;
    if (!takeslot(argv[1], atoi(argv[2]), s)) {
        report(s);
        return 3;
    }
    boot();
    // The association's data comes in the installation's shared pool.
    OMPshmass();
    // As the installation's responder does: the indication already in the
    // mailbox was written for the parent, and the daemon may not yet have
    // seen the change of owner when it is read.
    u_adopt(getppid());
    s.cid = pt_mb_cid(SLOT, getpid());
    for (bool more = true; more;) {
        intcb* i = nullptr;
        int rc = pt_mb_sr(SLOT, &i, 20, nullptr, nullptr, nullptr);
        u_adopt(0);
        if (rc != 0 || !i) break;
        switch (i->intevnt) {
        case 0x1100:
            ++s.assocs;
            send(block(0x2201, assoc::assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                       {{assoc::DEFLIST}, {assoc::FINIRS, assoc::PDVWHOLE, assoc::FTAMCTX}},
                       {{assoc::ACN}}));
            break;
        case 0x1202:
            for (const assoc::Buf& b : chainback(i->intbf2p))
                for (char c : b.d) {
                    if (s.octets < 4) s.n |= uint32_t(uint8_t(c)) << (8 * s.octets);
                    s.hash = (s.hash ^ uint8_t(c)) * 1099511628211ull;
                    ++s.octets;
                }
            send(block(0x2218, std::string(1, '\0')));
            if (s.octets && s.octets % unit == 0)
                send(block(0x2202, std::string(1, '\0'), {},
                           {{std::string(1, 'k'), 0x7A, assoc::FTAMCTX}}));
            break;
        case 0x1205:
            ++s.released;
            send(block(0x2806, std::string(1, char(255))));
            more = false;
            break;
        case 0x1403:
        case 0x1407:
            ++s.aborted;
            more = false;
            break;
        default:
            ++s.bad;
        }
        relinter(i);
    }
    OsipiClose(SLOT);
    report(s);
    return 0;
}
