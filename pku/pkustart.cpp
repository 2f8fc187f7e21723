#include "pku/pkustart.h"

#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"
#include "gen/osiroot.h"
#include "pku/pkucmdf.h"
#include "pku/pkuconf.h"
#include "pku/pkuinit.h"
#include "pku/pkulog.h"
#include "pku/pkumbx.h"
#include "pku/pkunull.h"
#include "shm/shmpool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

pkt_opts pkt_o;
volatile sig_atomic_t pkt_sigterm;
entfns pkt_ent50 = pkunull;
entfns pkt_ent60 = pkunull;

namespace {

constexpr int DEFPOOL = 200;

void onterm(int) {
    pkt_sigterm = 1;
}
int sigup() {
    return pkt_sigterm || pku_core.trcpend();
}

// SIGTERM only raises a flag. It is blocked while the daemon works and let
// through only while it waits in poll, so a stop is never missed between
// the last look at the flag and the wait. The trace dump and level switch
// signals are treated alike.
void setsignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onterm;
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigprocmask(SIG_BLOCK, &s, pku_core.waitmask);
    sigdelset(pku_core.waitmask, SIGTERM);
    pku_core.trcsignals();
    shm_sigquiet = true; // every handled signal is now held outside the waits
    *pku_core.sigpend = sigup;
}

// Removes the files of the mailbox directory (not directories, not names
// beginning with "."), without a command interpreter; errors are ignored.
void cleanmbx(const char* root) {
    char dir[PKT_REGPATHMAX];
    if (snprintf(dir, sizeof dir, "%s/mbx", root) >= int(sizeof dir)) return;
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dfd < 0) return;
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0 || S_ISDIR(st.st_mode)) continue;
        unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

// The installation's group: the group of the mailbox directory.
gid_t instgroup() {
    const char* root = getenv("OSIROOT");
    char dir[PKT_REGPATHMAX];
    struct stat st {};
    if (!root || snprintf(dir, sizeof dir, "%s/mbx", root) >= int(sizeof dir) ||
        stat(dir, &st) != 0)
        return gid_t(-1);
    return st.st_gid;
}

int32_t mbxreader(const uint8_t* name) {
    mbxname n{};
    int l = name[0] > MBXNAMEMAX ? MBXNAMEMAX : name[0];
    n.name[0] = uint8_t(l);
    std::memcpy(n.name + 1, name + 1, size_t(l));
    // Only a FIFO of the daemon's user can be another daemon's: another
    // user's FIFO under that name is no reader and goes at the open.
    char path[4096];
    struct stat st {};
    if (!pkupath(n.name, path, sizeof path) || lstat(path, &st) != 0 || st.st_uid != geteuid())
        return 0;
    mbxhdl h{};
    h.fd = -1;
    if (ptmbow(&n, &h) != 0) return 0;
    int32_t pid = h.pid;
    ptmbcl(&n, &h);
    return pid > 0 ? pid : 1;
}

void startreport() {
    osibhdr(80, 0, 5, 0);
    osibcstr(33281, KVERSION);
    osibcstr(ITEXT, "**");
    osibflush(0);
}

} // namespace

int pkt_mkdir(const char* path, mode_t mode) {
    if (mkdir(path, 0770) == 0) {
        // The new directory joins the installation's group.
        gid_t g = instgroup();
        if (g != gid_t(-1) && chown(path, uid_t(-1), g) < 0) return -2;
        return chmod(path, mode) == 0 ? 0 : -2;
    }
    if (errno != EEXIST) return -1;
    struct stat st {};
    if (lstat(path, &st) < 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    // A sticky directory found without its bit gets it: without it any
    // member could rename the daemon's FIFO and put its own in its place.
    if ((mode & S_ISVTX) && !(st.st_mode & S_ISVTX) &&
        chmod(path, (st.st_mode & 0777) | S_ISVTX) < 0)
        return -2;
    return 0;
}

int pkt_coredir(char (&dir)[1024]) {
    std::strcpy(dir, "/");
    const char* v = getenv("DIR_KALTRA_CORE");
    if (!v) return 0;
    if (snprintf(dir, sizeof dir, "/%s", v) >= int(sizeof dir)) {
        std::strcpy(dir, "/");
        return -1;
    }
    struct stat st {};
    if (stat(dir, &st) < 0 || !S_ISDIR(st.st_mode)) std::strcpy(dir, "/");
    return 0;
}

namespace {

// A start that fails once the mailbox and the registry record are taken
// gives both back, so that they do not wait for the next start's probe.
[[noreturn]] void failstart(int status) {
    pt_mb_dl(osilog.name, &osi_loc);
    pkt_regstop();
    fflush(stdout);
    exit(status);
}

} // namespace

void load_init_file() {
    char path[PKU_FNAMEMAX + 1];
    int provider = 2;
    if (pkumkinit(path, provider) != 0) failstart(1);
    if (cmdf_pushpath(path)) cmdf_markinit(path);
    switch (provider) {
    case 0:
        fputs("Using OSI stack transport\n", stdout);
        break;
    case 1:
        fputs("Using RFC1006 module transport\n", stdout);
        break;
    default:
        fputs("*** Can not run without transport provider !\n", stderr);
        failstart(1);
    }
    fflush(stdout);
}

void pkt_init() {
    char dir[1024];
    if (pkt_coredir(dir) < 0) fputs("DIR_KALTRA_CORE too long, core files go to /\n", stderr);
    if (chdir(dir) < 0) perror("chdir");

    // As many descriptors as the hard limit allows, never more than the
    // event table has slots for.
    pku_core.fdlimit();

    pkustatic.icb.magic = INTMAGIC;
    pkustatic.icb.intctrl = ICSTATIC;
    pkustatic.icb.intlength = 0x80;

    pku_core.trcinit();
    setsignals();

    if (osiputenv() != 0 || !getenv("OSIROOT")) {
        fputs("Package not correctly installed, OSIROOT not defined\n", stdout);
        exit(1);
    }
    const char* root = getenv("OSIROOT");
    char mbxdir[PKT_REGPATHMAX];
    if (snprintf(mbxdir, sizeof mbxdir, "%s/mbx", root) >= int(sizeof mbxdir) ||
        pkt_regpath() != 0) {
        fputs("xstackd: OSIROOT too long\n", stderr);
        exit(1);
    }
    if (pkt_mkdir(mbxdir, 01770) < 0) {
        perror("xstackd can't create mailbox directory");
        exit(1);
    }
    // The mailbox directory's owner is the daemon's user: every process
    // takes the daemon's FIFO for real only when that user owns it.
    struct stat md {};
    if (stat(mbxdir, &md) != 0 || md.st_uid != geteuid()) {
        fprintf(stderr, "xstackd: mailbox directory %s is not owned by the daemon's user\n",
                mbxdir);
        exit(1);
    }
    char logdir[PKT_REGPATHMAX];
    if (snprintf(logdir, sizeof logdir, "%s/log", root) >= int(sizeof logdir) ||
        pkt_mkdir(logdir, 0770) < 0) {
        perror("xstackd can't create log directory");
        exit(1);
    }
    std::string tmpmbx = osisyspath("/tmp/mbx");
    if (int r = pkt_mkdir(tmpmbx.c_str(), 0770); r < 0) {
        // The path named is the one tried: under OSISYSROOT when that is set.
        std::string what = r == -1 ? "xstackd can't create " : "xstackd can't change mode  ";
        perror((what + tmpmbx).c_str());
        exit(1);
    }

    int st = 0;
    if (user_shm(1, 1, &st) < 0) {
        cleanmbx(root);
        unlink(pkt_regname);
        key_get();
        int32_t size = DEFPOOL;
        if (XMC_GetMemPoolSize(&size) != 0) size = DEFPOOL;
        if (size < 50) size = 50;
        shmconf conf{1, size * 1024};
        if (shm_init(key_tab[0], &conf) < 0) {
            fprintf(stderr, "Can't allocate shared memory segment, errno=%d\n", errno);
            exit(1);
        }
        if (user_shm(1, 1, &st) < 0) {
            fprintf(stderr, "Shared memory initialization failed errno=%d\n", errno);
            exit(1);
        }
    }
    pkushmv = st;

    int r = pkt_regstart(int32_t(getpid()), mbxreader);
    if (r >= 0) exit(r);

    static uint8_t bmr[2048];
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    static char oper[2048];
    osimes(oper, sizeof oper, nullptr, nullptr);
    pt_loginit(pkt_o.progname, pkt_o.binpfx);

    pku_core.admstart();
    pku_core.amtblinit();

    osilog = mbxname{};
    std::memcpy(osilog.name, pkt_o.osilog, sizeof pkt_o.osilog);
    if (ptmbor(osilog.name, &osi_loc) != 0) {
        fputs("pkt_init: pt_mb_or failure", stdout);
        pkt_regstop();
        exit(5);
    }
    if (int w = pku_core.watchmbx(osi_loc.fd); w != 0) {
        fputs(w == 1 ? "pkt_init : evntadd error" : "pkt_init : evntipc error", stdout);
        failstart(5);
    }

    // Every operator text of the daemon, the parser's replies included,
    // starts with the -p prefix (Define Prefix may change it before start).
    std::snprintf(prefix, sizeof prefix, "%s", pkt_o.prefix);
    *pku_core.prefix = prefix;
    osiadcom(pku_core.cmds);
    pku_core.hooks();
    osiverbose = pku_core.verbose;
    confkaltra(pkt_ent50, pkt_ent60);
    osiboot(nullptr);
    startreport();

    pku_core.settic(2);
    pku_core.watcharm();
    // A full partner FIFO is never waited on inside the loop: the partner
    // is past its backlog's bound and loses its links.
    pkuwrmax = 0;
    load_init_file();
}

void pkt_stop(int) {
    osiadm(0, 'v', 'f', 0);
    osiadm(80, 'v', 'f', 0);
    osibhdr(80, 0, 7, 1);
    osibflush(0);
    pku_core.admstop();
    pt_mb_dl(osilog.name, &osi_loc);
    pkt_regstop();
    pt_close_log();
    fflush(stdout);
    exit(0);
}

void ptvreg(int code) {
    static int armed;
    if (code == 1) {
        armed = 1;
    } else if (code == 0xFF03 && armed) {
        armed = 0;
        osibhdr(80, 0, 7, 7);
        osibint(ISAP, GSAP);
        osibflush(0);
    }
}

void pkt_sigact() {
    if (pkt_sigterm) pkt_stop(SIGTERM);
    pku_core.trcact();
}
