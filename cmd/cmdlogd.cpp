// The log daemon's partners and clients: administration sessions with the
// stack processes of the registry and with the host stack's stream, the
// records they and the log clients send, the watch on processes, and the
// main loop with its two-pass stop.
#include "cmd/cmdlog.h"

#include "gen/osiroot.h"
#include "ugn/ugnbuf.h"
#include "usr/usrpipe.h"
#include "usr/usrstrm.h"
#include "usr/usrsub.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stklog {

// Opens mailbox sessions with the partners, takes in what they and the log clients send, and turns
// each accepted record into one or more messages for the rules. A turn of the main loop refreshes
// the sessions, polls, and hands input to readmbx or readstream. From there record updates the
// session or passes text on through logtxt or bintxt to doaction. Both tables are shared by these
// steps. Freeing an entry does not close its mailbox, so closembx has to come first. Stopping runs
// in two stages kept in shutdown: close what is confirmed, then read on until a quiet poll.
tasktab task_tab[NPARTNER];
tasktab task_tab1[NCLIENT];
tasktab* curtask;
std::string currentmsg;
std::string msgprefix;
time_t msgtime;
uint8_t severity;
long dropped;
volatile sig_atomic_t shutdown;
// Starts at 1 so that the first turn of the main loop reads the rule file without a signal.
volatile sig_atomic_t need_readcfg = 1;

namespace {

// Set by the SIGCHLD handler and cleared by reap, which runs outside signal context.
volatile sig_atomic_t childgone;

constexpr int NREG = 50;
constexpr size_t REGHDR = 4;
constexpr size_t REGREC = 192;
constexpr size_t DATAMAX = 65536; // octets of one record taken at most

// Own mailbox (clients write it) and the reply mailbox of the
// administration sessions, inside the installation's mailbox directory,
// where the stack daemon accepts partners' mailboxes.
uint8_t alrm_log[NAMEAREA];
// A descriptor of -1 means not opened yet; the main loop tests it to decide whether to open the
// mailbox, and finish to decide whether to delete it.
mbxhdl alrmhdl{0, -1, 0, 0, 0, 0};
uint8_t replyname[NAMEAREA];
mbxhdl replyhdl{0, -1, 0, 0, 0, 0};

// Stays false until OSIROOT is known; until then neither the registry nor the reply mailbox is
// opened, while the daemon's own mailbox already takes clients.
bool rootknown = false;
bool mbxinit = false;
std::string regpath;
int regfd = -1;
// Change time of the registry as last read. Setting it back to zero forces the next turn to read
// the file again.
timespec regctime{};
time_t lastcheck;

// A counted name: the first octet, 9, is the length of "/dev/oopi", and the characters follow.
uint8_t streampath[] = "\x09/dev/oopi\0";

// Reads four octets, highest first, whatever the host's order: 00 00 01 02 gives 258.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Raises the flag from 0 only. A second signal during stage 2 therefore does not set it back to 1
// and start the closing over.
void onstop(int) {
    if (!shutdown) shutdown = 1;
}
void onreread(int) {
    need_readcfg = 1;
}
void onchild(int) {
    childgone = 1;
}

// SIGHUP and SIGQUIT ask for a reread, SIGINT and SIGTERM for a stop. SIGPIPE is ignored so that
// writing to a reader that has gone returns an error instead of ending the daemon.
void handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onchild;
    sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_handler = onreread;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sa.sa_handler = onstop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

// The flag is cleared before the loop, so a child that ends meanwhile sets it again. Several
// SIGCHLD can merge into one, hence waiting until no ended child is left.
void reap() {
    childgone = 0;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The mailbox directory of /tmp: made when missing, never followed when it
// is a link.
void mbxdir() {
    std::string d = osisyspath(OSI_PATH_TMPMBX);
    bool made = mkdir(d.c_str(), 01777) == 0;
    if (!made && errno != EEXIST) {
        perror("stklogd: can't create /tmp/mbx");
        exit(1);
    }
    struct stat st {};
    // lstat looks at the name itself, so a link to a directory fails the S_ISDIR test as well.
    if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        perror("stklogd: can't create /tmp/mbx");
        exit(1);
    }
    // mkdir's mode is cut by the umask; chmod restores the full 01777, but just for a directory
    // made here.
    if (made) chmod(d.c_str(), 01777);
    if (geteuid() == 0 && chown(d.c_str(), 2, 2) != 0) {
        perror("stkstart can't change owner/group /tmp/mbx");
        exit(1);
    }
}

void fatalmbx() {
    perror("can't open my own mailbox");
    exit(1);
}

// The fixed mailbox path is kept, since clients write it: a FIFO left there
// is replaced, anything else (a link above all) refused.
void openown() {
    std::string p = osisyspath(OSI_PATH_LOGMBX);
    // The length has to fit the single count octet in front of the name.
    if (p.size() > 255) {
        errno = ENAMETOOLONG;
        fatalmbx();
    }
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
            fatalmbx();
        }
        unlink(p.c_str());
    }
    alrm_log[0] = uint8_t(p.size());
    memcpy(alrm_log + 1, p.data(), p.size());
    if (stmbor(alrm_log, &alrmhdl) != 0) {
        errno = mbxerrno.reason;
        fatalmbx();
    }
    if (alrm_log[0] != p.size()) {
        // Someone made the path meanwhile: clients would not find this one.
        stmbdl(alrm_log, &alrmhdl);
        errno = EEXIST;
        fatalmbx();
    }
}

// The seven-character name is also the sender name given in each send, so that partners answer to
// this mailbox.
void openreply() {
    replyname[0] = 7;
    memcpy(replyname + 1, "stklogd", 7);
    if (stmbor(replyname, &replyhdl) != 0) {
        errno = mbxerrno.reason;
        fatalmbx();
    }
}

// Wraps the caller's octets without copying them; they must stay alive until the buffer has been
// sent.
usrbuf databuf(const void* p, size_t n) {
    usrbuf b{};
    b.length = int32_t(n);
    b.kind = 0;
    b.data = const_cast<void*>(p);
    b.state = UBLIVE;
    b.index = -1;
    return b;
}

// Decided by the address of the entry, so t has to point into task_tab and not to a copy.
bool isstream(const tasktab* t) {
    return t == &task_tab[STREAMTASK];
}

// Chooses the stream or the mailbox writer with the same arguments. id1 is the partner's reference
// and t->task is ours, which comes back as id1 in its messages. Returns 0 on success.
int send(tasktab* t, uint32_t id1, uint16_t evnt, int parmlg, const void* parm, usrbuf* p1) {
    if (isstream(t))
        return oxmbuw(0, replyname, &t->mbx, id1, uint32_t(t->task), evnt, parmlg, parm, p1,
                      nullptr);
    return stmbuw(0, replyname, &t->mbx, id1, uint32_t(t->task), evnt, parmlg, parm, p1, nullptr);
}

// No session exists yet, so id1 is 0. The partner's reference arrives later with ADM_CNF and is
// kept by record.
int admreq(tasktab* t) {
    uint8_t parm[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t one = 1;
    memcpy(parm + 4, &one, 2);
    return send(t, 0, ADM_REQ, sizeof parm, parm, nullptr);
}

// Can be called twice: the descriptor is set to -1 after closing, and a negative one returns at
// once.
void closembx(tasktab* t) {
    if (t->mbx.fd < 0) return;
    if (isstream(t))
        oxmbcl(t->mbxname, &t->mbx);
    else
        stmbcl(&t->mbx);
    t->mbx.fd = -1;
}

// The result of the send is ignored, since the mailbox is closed either way. The entry itself
// stays filled until the caller frees it.
void admclose(tasktab* t) {
    if (t->mbx.fd >= 0) send(t, t->sessid, ADM_CLOSE, 0, nullptr, nullptr);
    closembx(t);
}

// Signal 0 just probes. Only ESRCH counts as gone: a process of another user gives EPERM and is
// alive. A pid of 0 or less is never reported as gone.
bool gone(int32_t pid) {
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Stops at the first NUL or after n octets, so a field that fills its whole width needs no
// terminator.
std::string field(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), n));
}

// Called on each turn until shutdown. inuse is set only once ADM_REQ has gone out, so a failure
// leaves the entry free and the next turn tries again.
void openstream() {
    tasktab& t = task_tab[STREAMTASK];
    if (t.inuse) return;
    t = tasktab{};
    t.mbx.fd = -1;
    t.task = STREAMTASK;
    memcpy(t.mbxname, streampath, sizeof streampath < sizeof t.mbxname ? sizeof streampath : 0);
    if (oxmbow(t.mbxname, &t.mbx) != 0) {
        t.mbx.fd = -1;
        return;
    }
    snprintf(t.prefix, sizeof t.prefix, "stkstk");
    if (admreq(&t) != 0) {
        closembx(&t);
        return;
    }
    t.inuse = 1;
    t.pending = 1;
}

// Compares the registry's records with task_tab and opens sessions for new or changed ones. After
// 4 header octets come up to 50 records of 192 octets, at most 9604 in all. Record i belongs to
// entry i, which is also the task number the partner will use.
void readregistry() {
    if (regfd < 0 && rootknown) regfd = open(regpath.c_str(), O_RDONLY | O_NOFOLLOW);
    if (regfd < 0) return;
    struct stat st {};
    if (fstat(regfd, &st) != 0) {
        close(regfd);
        regfd = -1;
        regctime = {};
        return;
    }
    // Seconds are compared first, nanoseconds only when they are equal. A change time equal to the
    // stored one means nothing new.
    if (st.st_ctim.tv_sec < regctime.tv_sec ||
        (st.st_ctim.tv_sec == regctime.tv_sec && st.st_ctim.tv_nsec <= regctime.tv_nsec)) {
        // Not held open between turns: the next turn looks at the file
        // that is there then.
        close(regfd);
        regfd = -1;
        return;
    }
    static uint8_t buf[REGHDR + NREG * REGREC];
    ssize_t n = pread(regfd, buf, sizeof buf, 0);
    // At least one whole record is needed, 196 octets with the header. Otherwise the stored time
    // is cleared and the next turn reads again.
    if (n < ssize_t(REGHDR + REGREC)) {
        close(regfd);
        regfd = -1;
        regctime = {};
        return;
    }
    // This time was taken before the read, so a write that came in between shows as newer on the
    // next turn.
    regctime = st.st_ctim;
    // An incomplete last record is left out: 500 octets give (500 - 4) / 192 = 2 records.
    int nrec = int((size_t(n) - REGHDR) / REGREC);
    for (int i = 0; i < nrec; ++i) {
        const uint8_t* r = buf + REGHDR + size_t(i) * REGREC;
        tasktab& t = task_tab[i];
        int16_t inuse = int16_t(be16(r));
        int32_t pid = int32_t(be32(r + 184));
        std::string prefix = field(r + 96, PREFIXLG);
        std::string proc = field(r + 116, PROCLG);
        // The record of a process that has already ended leaves the entry alone;
        // check_dead_process still finds it there and runs the dead rules.
        if (inuse && pid != 0 && gone(pid)) continue;
        // An unchanged record keeps its running session. Without this test each write to the
        // registry would reopen all of them.
        if (t.inuse == inuse && t.pid == pid && prefix == t.prefix && proc == t.procname) continue;
        if (pid < 1 || gone(pid)) continue;
        // The entry now belongs to another process, so the old session is closed before its
        // reference and descriptor are overwritten.
        if (t.inuse) admclose(&t);
        t = tasktab{};
        t.mbx.fd = -1;
        t.inuse = inuse;
        t.task = int16_t(i);
        memcpy(t.mbxname, r + 4, sizeof t.mbxname);
        // The count octet comes from the file; it is limited to 67, the room left behind it in
        // mbxname.
        if (t.mbxname[0] > sizeof t.mbxname - 1) t.mbxname[0] = sizeof t.mbxname - 1;
        t.word = be32(r + 72);
        snprintf(t.prefix, sizeof t.prefix, "%s", prefix.c_str());
        snprintf(t.procname, sizeof t.procname, "%s", proc.c_str());
        t.w16 = be16(r + 180);
        t.pid = pid;
        // A record not in use is stored for later comparison, but no session is opened for it.
        if (!inuse) continue;
        t.pending = 1;
        if (stmbow(t.mbxname, &t.mbx) != 0) {
            fprintf(stderr, "stklogd: error opening mailbox of process '%s', PID=%d\n", t.prefix,
                    t.pid);
            t.mbx.fd = -1;
            freeentry(&t);
            continue;
        }
        if (admreq(&t) != 0) {
            fprintf(stderr, "error sending ADM_REQ to %s\n", t.prefix);
            closembx(&t);
            freeentry(&t);
        }
    }
    close(regfd);
    regfd = -1;
}

// Walks the registry's entries but not the stream's, which has no pid. The rules run before
// freeentry because the prefix they receive lies in the entry and is cleared with it.
void check_dead_process() {
    for (int i = 0; i < NREG; ++i) {
        tasktab& t = task_tab[i];
        if (!t.inuse || !gone(t.pid)) continue;
        dead_rules(t.prefix);
        closembx(&t);
        freeentry(&t);
    }
    for (auto& c : task_tab1) {
        if (c.inuse && gone(c.pid)) {
            dead_rules(c.prefix);
            freeentry(&c);
        } else if (!c.inuse && c.pending) {
            // A watched process that was not running when its rule line was read is looked for by
            // name here. Once found, its end is noticed like that of any client.
            if (int32_t pid = getprocid(c.procname); pid > 0) {
                c.inuse = 1;
                c.pid = pid;
                c.pending = 0;
            }
        }
    }
}

// One message as a mailbox reader hands it over.
struct rcvd {
    uint8_t am = 0;
    uint8_t name[NAMEAREA];
    uint32_t id1 = 0, id2 = 0;
    uint16_t evnt = 0;
    int parmlg = 0;
    // Null until the reader fills them in, so the release after a failed read touches just what
    // was handed over.
    usrbuf* p1 = nullptr;
    usrbuf* p2 = nullptr;
};

void drop(const char* why) {
    ++dropped;
    fprintf(stderr, "stklogd: record dropped, %s (%ld so far)\n", why, dropped);
}

// The octets of a received part, bounded.
std::string gather(const usrbuf* b) {
    // Copies the chain into one string of at most DATAMAX octets: with 65000 collected, a buffer
    // of 1000 adds only 536. Buffers without data are skipped, and a null chain gives an empty
    // string.
    std::string s;
    for (; b; b = b->next) {
        if (!b->data || b->length <= 0 || b->offset < 0) continue;
        size_t n = size_t(b->length);
        if (s.size() + n > DATAMAX) n = DATAMAX - s.size();
        s.append(static_cast<const char*>(b->data) + b->offset, n);
        if (s.size() >= DATAMAX) break;
    }
    return s;
}

void logtxt(const std::string& d, int32_t sev, int32_t num, bool client, int32_t pid) {
    // Name and text, each ended by its NUL inside what was received.
    size_t z1 = d.find('\0');
    size_t z2 = z1 == std::string::npos ? z1 : d.find('\0', z1 + 1);
    if (z2 == std::string::npos) {
        drop("text record without its terminators");
        return;
    }
    std::string name = d.substr(0, z1);
    std::string text = d.substr(z1 + 1, z2 - z1 - 1);
    msgprefix = name;
    msgtime = time(nullptr);
    severity = uint8_t(sev);
    // One newline is taken off because one is added below; a text sent with or without it gives
    // the same message.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const char* t = ctime(&msgtime);
    // ctime gives a fixed layout in which hh:mm:ss starts at offset 11.
    std::string hms = t ? std::string(t + 11, 8) : "00:00:00";
    char num4[16];
    snprintf(num4, sizeof num4, "%.4x", unsigned(num));
    size_t want = name.size() + text.size() + 16;
    if (currentmsg.capacity() < want) currentmsg.reserve((want + 4095) / 4096 * 4096);
    // For example "app 12:34:56[002a] disk full" and a newline. Number rules take the code from
    // between the brackets, so this layout must match what doaction looks for.
    currentmsg = name + " " + hms + "[" + num4 + "] " + text + "\n";
    doaction(currentmsg);
    currentmsg.clear();
    if (!client) return;
    // The first text from an unknown pid enters the client in the table, so that its end can
    // trigger dead rules. With a full table the message has still been handled, but the client is
    // not watched.
    for (auto& c : task_tab1)
        if (c.inuse && c.pid == pid) return;
    if (tasktab* c = newclient()) {
        c->inuse = 1;
        c->pid = pid;
        snprintf(c->prefix, sizeof c->prefix, "%s", name.c_str());
    }
}

void record(tasktab* t, bool client, uint32_t id2, uint16_t evnt, usrbuf* p1) {
    // Set for the length of this call so that an osicmd rule can answer the sender. Every case has
    // to leave by break, or the pointer would outlive its record.
    curtask = t;
    switch (evnt) {
    case ADM_CNF:
        if (t) {
            t->pending = 0;
            // In the confirmation id2 is the partner's reference; later messages are checked
            // against it in select.
            t->sessid = id2;
            // A session confirmed while stopping is closed at once.
            if (shutdown && !isstream(t)) {
                admclose(t);
                freeentry(t);
            }
        }
        break;
    case LOG_END:
    case ADM_END:
        if (t) {
            closembx(t);
            freeentry(t);
        } else {
            // A client has no session to close. Its id2 is its pid, and the entry found by it is
            // freed, so no dead rule runs for an orderly end.
            for (auto& c : task_tab1)
                if (c.inuse && c.pid == int32_t(id2)) {
                    freeentry(&c);
                    break;
                }
        }
        break;
    case LOG_TXT:
        if (!p1) {
            drop("text record without data");
            break;
        }
        logtxt(gather(p1), p1->bufpri1, p1->bufpri2, client, int32_t(id2));
        break;
    case LOG_BIN: {
        if (client || !t) break;
        std::string d = gather(p1);
        msgprefix = t->prefix;
        msgtime = time(nullptr);
        // The low three bits of the sixth octet, so 0x0B gives 3; a record too short to have one
        // counts as 0.
        severity = d.size() > 5 ? uint8_t(d[5]) & 7 : 0;
        if (!bintxt(reinterpret_cast<const uint8_t*>(d.data()), d.size())) {
            drop("binary record cut short");
            break;
        }
        // bintxt has already handed over the messages it finished; what is left in currentmsg is
        // the last one.
        if (!currentmsg.empty()) doaction(currentmsg);
        currentmsg.clear();
        break;
    }
    default:
        break;
    }
    curtask = nullptr;
}

// The entry a message belongs to; client: a log client's.
tasktab* select(uint32_t id1, uint32_t id2, bool* client) {
    *client = false;
    // id1 is the task number given to the partner. The stream's 50 is outside this range, so no
    // mailbox message can pass for the stream.
    if (id1 < uint32_t(NREG)) {
        tasktab* t = &task_tab[id1];
        // Before the confirmation sessid is 0 and any id2 is taken, as ADM_CNF is what brings it.
        // Afterwards a different id2 means another session, and the message is ignored.
        if (!t->inuse || (t->sessid != 0 && t->sessid != id2)) return nullptr;
        return t;
    }
    if (id1 == CLIENTWORD) *client = true;
    return nullptr;
}

// A message that cannot be taken is dropped and counted; only a mailbox
// that cannot be read at all ends the daemon.
void readmbx(mbxhdl* h) {
    static uint8_t parm[PARMMAX];
    rcvd m;
    int rc = stmbur(&m.am, m.name, h, &m.id1, &m.id2, &m.evnt, &m.parmlg, parm, sizeof parm, &m.p1,
                    &m.p2, 1);
    if (rc != 0) {
        // These errors concern a single message, so the daemon counts it and goes on; others mean
        // that the mailbox itself is unusable.
        bool bad = mbxerrno.code == MBXERBODY || mbxerrno.code == MBXEROOM ||
                   (mbxerrno.code == MBXERHD && mbxerrno.reason == EIO);
        if (!bad) {
            errno = mbxerrno.reason;
            perror("stklogd: can't read my own mailbox");
            exit(1);
        }
        drop("malformed message");
    } else if (m.evnt != 254 && m.evnt != 255) {
        bool client;
        tasktab* t = select(m.id1, m.id2, &client);
        if (t || client) record(t, client, m.id2, m.evnt, m.p1);
    }
    // Reached on success and on a dropped message alike. record keeps no pointer into the buffers,
    // since gather copied the octets.
    if (m.p1) p_relusrbuf(m.p1);
    if (m.p2) p_relusrbuf(m.p2);
}

// There is one partner on the stream, so select is not needed. A read error frees the entry
// instead of ending the daemon, and openstream tries again on the next turn.
void readstream() {
    tasktab& t = task_tab[STREAMTASK];
    static uint8_t parm[STRPARMX];
    rcvd m;
    if (oxmbur(&m.am, m.name, &t.mbx, &m.id1, &m.id2, &m.evnt, &m.parmlg, parm, sizeof parm, &m.p1,
               &m.p2, 1) != 0) {
        perror("can't read stkstack stream");
        closembx(&t);
        freeentry(&t);
    } else if (m.evnt != SEVNONE) {
        record(&t, false, m.id2, m.evnt, m.p1);
    }
    if (m.p1) x_relusrbuf(m.p1);
    if (m.p2) x_relusrbuf(m.p2);
}

// A session not confirmed yet has no identifier that would close it: its
// entry waits for the confirmation, which the loop still reads while
// stopping, and is closed then (or at the end, with what it has).
void stoppartners() {
    for (int i = 0; i < NREG; ++i)
        if (task_tab[i].inuse && !(task_tab[i].pending && task_tab[i].sessid == 0)) {
            admclose(&task_tab[i]);
            freeentry(&task_tab[i]);
        }
    // The stream is closed without ADM_CLOSE.
    if (task_tab[STREAMTASK].inuse) {
        closembx(&task_tab[STREAMTASK]);
        freeentry(&task_tab[STREAMTASK]);
    }
    // From here the loop opens no sessions and goes on reading until a poll brings nothing.
    shutdown = 2;
}

[[noreturn]] void finish() {
    for (int i = 0; i < NREG; ++i)
        if (task_tab[i].inuse) admclose(&task_tab[i]);
    closelogs();
    if (regfd >= 0) close(regfd);
    if (alrmhdl.fd >= 0) stmbdl(alrm_log, &alrmhdl);
    if (replyhdl.fd >= 0) stmbdl(replyname, &replyhdl);
    exit(0);
}

// The reader may hold messages it has already taken from the FIFO. poll cannot see them, so they
// are asked for separately.
bool waiting(int fd) {
    return fd >= 0 && stmbpnd(fd) > 0;
}

} // namespace

// The task number survives because it is the entry's index and goes out with each send. The
// descriptor becomes -1, since the 0 left by clearing would be a real one. An open mailbox must be
// closed before.
void freeentry(tasktab* t) {
    int16_t task = t->task;
    *t = tasktab{};
    t->mbx.fd = -1;
    t->task = task;
}

// The command is borrowed for the length of the call, and an empty one is sent without a buffer.
// After false the entry is cleared and its session over.
bool sendopr(tasktab* t, const std::string& cmd) {
    usrbuf b = databuf(cmd.data(), cmd.size());
    if (t->mbx.fd >= 0 && send(t, t->sessid, OPR_REQ, 0, nullptr, cmd.empty() ? nullptr : &b) == 0)
        return true;
    closembx(t);
    freeentry(t);
    return false;
}

// The entry is not reserved until the caller sets inuse or pending; a second call before that
// returns the same one.
tasktab* newclient() {
    for (auto& c : task_tab1) {
        if (c.inuse || c.pending) continue;
        c = tasktab{};
        c.mbx.fd = -1;
        return &c;
    }
    return nullptr;
}

int32_t getprocid(const char* name) {
    DIR* d = opendir("/proc");
    if (!d) return 0;
    // The kernel keeps 15 characters of a command name.
    std::string want = std::string(name).substr(0, 15);
    int32_t found = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || !isdigit(uint8_t(e->d_name[0]))) continue;
        std::string path = std::string("/proc/") + e->d_name + "/comm";
        FILE* f = fopen(path.c_str(), "r");
        // The process can end between the listing and this open; it is then passed over.
        if (!f) continue;
        char comm[64] = "";
        bool ok = fgets(comm, sizeof comm, f) != nullptr;
        fclose(f);
        if (!ok) continue;
        comm[strcspn(comm, "\n")] = 0;
        if (want == comm) {
            found = int32_t(atoi(e->d_name));
            break;
        }
    }
    closedir(d);
    return found;
}

int stklogd_main() {
    // The tables start zeroed, which would make descriptor 0 look open. freeentry sets -1 but
    // keeps the old task number, so the index is stored afterwards.
    for (int i = 0; i < NPARTNER; ++i)
        freeentry(&task_tab[i]), task_tab[i].task = int16_t(i);
    for (auto& c : task_tab1)
        freeentry(&c);
    handlers();
    mbxdir();
    ugninit();
    lastcheck = time(nullptr);
    for (;;) {
        if (childgone) reap();
        // Tried again on each turn until the installation's root is known.
        if (!rootknown && osiputenv() == 0 && getenv("OSIROOT")) {
            rootknown = true;
            regpath = std::string(getenv("OSIROOT")) + "/conf/ulmar_op.data";
        }
        if (need_readcfg) readcfg();
        if (rootknown && !mbxinit) mbxinit = p_mbx_init(0) == 0;
        if (alrmhdl.fd < 0) openown();
        if (rootknown && replyhdl.fd < 0) openreply();
        if (!shutdown) {
            openstream();
            readregistry();
        }
        pollfd pf[3];
        // The descriptors as they are at the start of the turn; handling one message can close the
        // stream before its own place in the last loop is reached.
        int fds[3] = {alrmhdl.fd, replyhdl.fd,
                      task_tab[STREAMTASK].inuse ? task_tab[STREAMTASK].mbx.fd : -1};
        int n = 0, ready = 0;
        for (int fd : fds)
            if (fd >= 0) pf[n++] = pollfd{fd, POLLIN, 0};
        bool held[3] = {waiting(fds[0]), waiting(fds[1]), false};
        if (held[0] || held[1]) {
            ready = 1;
            for (int k = 0; k < n; ++k)
                pf[k].revents = 0;
            // Messages already read ahead are input; the FIFOs are looked at
            // without waiting.
            (void)poll(pf, nfds_t(n), 0);
        } else {
            for (;;) {
                // A flag set since the turn began is not left waiting.
                int ms = shutdown == 1 || need_readcfg ? 0 : shutdown ? 1000 : 10000;
                ready = poll(pf, nfds_t(n), ms);
                if (ready >= 0 || errno != EINTR) break;
                // An interrupted poll leaves the loop for a stop or a reread; after a child's end
                // it reaps and waits again.
                if (shutdown || need_readcfg) {
                    ready = 0;
                    break;
                }
                if (childgone) reap();
            }
            if (ready < 0) {
                perror("stklogd: poll");
                shutdown = 1;
                ready = 0;
            }
        }
        if (shutdown == 1) {
            // While stopping, one poll of a second without input ends the daemon; each message
            // that still arrives puts this off by another turn.
            stoppartners();
        } else if (shutdown == 2 && ready == 0) {
            finish();
        }
        if (!shutdown && time(nullptr) - lastcheck > 10) {
            lastcheck = time(nullptr);
            check_dead_process();
        }
        for (int k = 0; k < n; ++k) {
            int fd = pf[k].fd;
            bool in =
                (pf[k].revents & POLLIN) || (fd == fds[0] && held[0]) || (fd == fds[1] && held[1]);
            if (!in) continue;
            if (fd == alrmhdl.fd)
                readmbx(&alrmhdl);
            else if (fd == replyhdl.fd)
                readmbx(&replyhdl);
            else if (fd == fds[2] && task_tab[STREAMTASK].inuse)
                readstream();
        }
    }
}

} // namespace stklog
