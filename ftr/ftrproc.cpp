// The responder process: the hand-over of the listening link, the start,
// the log file, the operator commands it adds, and the loop that carries
// blocks between the stack daemon, the runtime and the handlers.
#include "ftr/ftrproc.h"

#include "ftr/ftrext.h"
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"

#include "ftc/ftcesr.h"
#include "ftc/ftcmbx.h"
#include "ftm/ftmactx.h"
#include "gen/osicmd.h"
#include "gen/osiroot.h"
#include "gen/osirep.h"
#include "shm/shmpool.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

int ftrsap;
int flagexit;
int debflag;
int osifd;
char INIDIR[1024];
char LOGDIR[1024];
char rtemp[1024];
char bhelp_ftr[512];

namespace {

char admes[512];
uint8_t bmrb[512];
constexpr int FTRTIMEOUT = 300;
constexpr int FERESP = 813;

void report(int code) {
    osibhdr(GLP->lecbname, GLP->lecblid, 5, code);
    osibflush(0);
}

void r_log_on() {
    if (!logflag) {
        logflag = 1;
        ft_log_open();
    }
    report(2);
}
void r_log_off() {
    if (logflag) {
        logflag = 0;
        ft_log_close();
    }
    report(3);
}
void r_dr10_on() {
    CRD->dr10 = 1;
}
void r_dr10_off() {
    CRD->dr10 = 0;
}

cafcmd c_logoff = {"Off", r_log_off, nullptr, {}, 0};
cafcmd c_logon = {"On", r_log_on, &c_logoff, {}, 0};
cafparm k_log = pkey(&c_logon);
cafcmd c_log = {"Log", nullptr, nullptr, {&k_log}, 0};
cafcmd c_dr10off = {"Off", r_dr10_off, nullptr, {}, 0};
cafcmd c_dr10on = {"On", r_dr10_on, &c_dr10off, {}, 0};
cafparm k_dr10 = pkey(&c_dr10on);
cafcmd c_dr10 = {"Dr10", nullptr, nullptr, {&k_dr10}, 0};

// The link's own troubles go to the log too.
void linklog(const char* text) {
    ft_log_text(text, int(std::strlen(text)));
}

// The display routines of the message texts: a report of entity 80, which
// the runtime turns into operator text.
void dpl(const char* text) {
    lecb* keep = GLP;
    GLP = GCB.clecbih;
    osibhdr(GLP->lecbname, 80, 1, 0);
    osibcstr(0x8206, text);
    osibflush(0);
    GLP = keep;
}

void ftr_relprp(void*, void*, void*) {}

void setdir(char* out, const char* env, const char* root, const char* sub) {
    const char* v = std::getenv(env);
    if (v && *v)
        std::snprintf(out, 1024, "%s", v);
    else
        std::snprintf(out, 1024, "%s%s", root, sub);
}

int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec);
}

// Takes the read mailbox's lock over from the parent, which lets it go once
// it has handed the link on.
bool takelock(int fd) {
    for (int tries = 0; lockf(fd, F_TLOCK, 0) != 0; ++tries) {
        if (getlockpid(fd) != getppid() || tries >= 10000) return false;
        usleep(1000);
    }
    return true;
}

void release(intcb* i) {
    relinter(i);
}

// A block that left the runtime: toward the provider it goes to the stack
// daemon, toward the user to its handler.
void deliver(intcb* i) {
    uint16_t code = i->intevnt;
    if (code & 0x2000) {
        GLP = GCB.clecbch;
        if (pt_mb_sw(CRD->slot, i) != 0)
            flagexit = 1;
        else if (code & 0xc00)
            flagexit = 1;
        release(i);
        return;
    }
    GLP = GCB.clecbih;
    if (code & 0x100) CRD->asc.chan = GCP;
    intcb* keep = GIP;
    GIP = i;
    if (ftrhdl h = ftr_funct[code & 0x7f]) h(CRD);
    if (code & 0xc00) flagexit = 1;
    // A handler that took the block over has cleared GIP.
    if (GIP == i) release(i);
    GIP = keep;
}

void drain() {
    for (;;) {
        intcb* i = nullptr;
        int more = osiact(&i, nullptr);
        if (i) {
            deliver(i);
            continue;
        }
        if (!more) return;
    }
}

// The next block of the link; a wake-up without one waits again within the
// same 300 seconds.
intcb* nextblock() {
    int64_t end = now() + FTRTIMEOUT;
    for (;;) {
        int64_t left = end - now();
        if (left <= 0) return nullptr;
        intcb* i = nullptr;
        if (pt_mb_sr(CRD->slot, &i, int(left), nullptr, nullptr, nullptr) != 0) return nullptr;
        if (i) return i;
    }
}

[[noreturn]] void serve() {
    for (;;) {
        GLP = GCB.clecbch;
        intcb* i = nextblock();
        u_adopt(0);
        if (!i) ftr_exit();
        if (i->intevnt & 0x100) {
            Channel* k = nullptr;
            if (osicreate(nullptr, &k, 1, ftrsap) == 0) CRD->entchan = k;
            GLP = GCB.clecbch;
        }
        if (!CRD->entchan) {
            // Nothing to hand it to before the association has arrived.
            release(i);
            continue;
        }
        osixfer(i, CRD->entchan);
        drain();
        // What the file being written held back past the request for more
        // is written while the stack daemon reads the next data.
        ftr_rcvowed(CRD);
        if (flagexit) ftr_exit();
    }
}

} // namespace

int retrieve_struct_fromfile(const char* path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 1;
    uint8_t rec[SLOTRECLG];
    size_t got = 0;
    while (got < sizeof rec) {
        ssize_t n = read(fd, rec + got, sizeof rec - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    usrslot s{};
    if (got < sizeof rec || slotget(rec, &s) != 0) return 2;
    usrtbl[0] = s;
    unlink(path);
    return 0;
}

void ft_log_text(const char* text, int len) {
    if (osifd > 0 && logflag && len > 0) {
        ssize_t w = write(osifd, text, size_t(len));
        (void)w;
    }
}

int ft_admes(char* text, int len) {
    if (len < 0) len = 0;
    if (len >= int(sizeof admes)) len = int(sizeof admes) - 1;
    text[len] = 0;
    if (debflag || std::strstr(text, "9900")) ft_log_text(text, len);
    return 0;
}

void ft_log_open() {
    if (!logflag) return;
    char path[1100];
    std::snprintf(path, sizeof path, "%s/ftr%d.log", LOGDIR, int(getpid()));
    // Never through a link, and never anything but a regular file: the
    // responder may still run as root here.
    osifd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_SYNC,
                 0600);
    if (osifd < 0) return;
    struct stat st {};
    if (fstat(osifd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(osifd);
        osifd = -1;
        return;
    }
    fchmod(osifd, 0600);
}

void ft_log_close() {
    if (osifd > 0) close(osifd);
    osifd = 0;
}

void fti_ulmar(char* line) {
    if (osicommand(line, int(std::strlen(line)), bhelp_ftr, bhelp_ftr, nullptr, 0,
                   sizeof bhelp_ftr) == 0)
        ft_admes(bhelp_ftr, int(std::strlen(bhelp_ftr)));
}

void ftr_rdinit(FILE* f, void (*apply)(char* line)) {
    char line[135];
    while (std::fgets(line, sizeof line, f)) {
        ft_log_text(line, int(std::strlen(line)));
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '#' || *p == ';') continue;
        size_t n = std::strlen(line);
        if (n && line[n - 1] == '\n') line[--n] = 0;
        if (*p == 0 || *p == '\n') continue;
        if (strncasecmp(line, "deb", 3) == 0 && strcasestr(line, "on")) debflag = 1;
        apply(line);
    }
}

void osi_mbx_init() {
    umask(022);
    if (osiputenv() != 0) osiexit(FERESP);
    const char* root = std::getenv("OSIROOT");
    setdir(INIDIR, "FTIINID", root, "/ftam/conf");
    setdir(LOGDIR, "FTILOGD", root, "/ftam/log");
    setdir(DOCKDIR, "FTITRFD", root, "/ftam/doc");
    std::memcpy(DOCKIDDIR, DOCKDIR, sizeof DOCKIDDIR);
    settic(4);
    char* oldbuf = nullptr;
    int oldlen = 0;
    osimes(admes, sizeof admes, &oldbuf, &oldlen);
    bmrbuf = bmrb;
    bmrblg = sizeof bmrb;
    operexit(ft_admes);
    GLP = GCB.clecbih;
    osiadcom(&c_log);
    CRD->dr10 = 1;
    osiadcom(&c_dr10);
    for (int n = 0; n <= sapnb; ++n) {
        const sapent* s = saptable[n];
        if (!s || s->sapstop == 2 || !s->saplow || s->saplow->lecblid != 0) continue;
        if (s->sapserv != 8 && s->sapserv != 28) osiexit(FERESP);
        ftrsap = n;
        break;
    }
    char path[1100];
    std::snprintf(path, sizeof path, "%s/ftr.init", INIDIR);
    if (FILE* f = std::fopen(path, "re")) {
        ftr_rdinit(f, fti_ulmar);
        std::fclose(f);
    }
    osiinit(nullptr);
    GLP = GCB.clecbih;
}

void ftr_exit() {
    usrslot& s = usrtbl[CRD->slot];
    pt_mb_can(CRD->slot);
    stmbdl(s.ownname, &s.own);
    stmbcl(&s.dmn);
    ft_log_close();
    std::exit(0);
}

void ftr_main(int argc, char** argv) {
    if (argc < 3) std::exit(1);
    // A write to a stack daemon that died fails and ends the responder
    // through ftr_exit, which removes its mailbox; the default action would
    // kill it and leave the mailbox for good.
    signal(SIGPIPE, SIG_IGN);
    if (OMPshmass() != 0) std::exit(1);
    char* end = nullptr;
    errno = 0;
    long fd = std::strtol(argv[2], &end, 10);
    if (errno || !end || *end || fd < 0 || fd > 65535) std::exit(1);
    if (retrieve_struct_fromfile(argv[1]) != 0) {
        close(int(fd));
        std::exit(1);
    }
    CRD->slot = 0;
    usrslot& s = usrtbl[0];
    // The slot's read mailbox is the descriptor handed down; the stack
    // daemon's mailbox is opened afresh by its name.
    if (s.own.fd != int32_t(fd) || !takelock(int(fd))) {
        close(int(fd));
        std::exit(1);
    }
    if (stmbow(s.dmnname, &s.dmn) != 0) {
        // The link is ours now and nobody else would remove its mailbox:
        // the daemon that would is gone. Before the login the responder
        // still may, in the sticky directory.
        stmbdl(s.ownname, &s.own);
        std::exit(1);
    }
    // The association indication is already in the mailbox, written for the
    // parent: its blocks are taken as ours until it has been read.
    u_adopt(getppid());
    pipe_nb = 1;
    ft_log = linklog;
    fti_dpl = dpl;
    fti_dpln = dpl;
    pt_mb_cid(0, int(getpid()));
    s.state = STHANDED;
    confftropa(ftautom, ftshow, ftspec);
    osi_mbx_init();
    ftr_init();
    memrtv(3, ftr_relprp, nullptr);
    serve();
}
