// Attaching an initiator process: directories, "fti.init", the log file,
// the operator commands "Log", "Opi" and "Dr10", the SAP choice and the start
// of the runtime; detaching.
#include "fti/ftiinit.h"

#include "ftc/ftccom.h"
#include "ftc/ftcdock.h"
#include "ftc/ftcmbx.h"
#include "fti/ftilf.h"
#include "fti/ftiwait.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"
#include "gen/osiroot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// The docket directories are the docket module's (ftc/ftcdock.cpp).
char INIDIR[DIRLG], LOGDIR[DIRLG], SHFDIR[DIRLG];
// Emptied by each fti_init that has a record to work on, so a new attachment does not inherit the
// last one's directory.
char curdir[DIRLG];

int debflag = 0;
// 7 is 1 + 2 + 4, so all three groups are proposed until a "dt" line gives another sum.
int16_t dt_val = 7;
int rec = 1;
int ftmsap = -1;
int ftisap = -1;
uint8_t opiserv = 28;
// Entries past the third start as 0. The operator command "Opi Subnet" replaces single entries.
int sapsubnet[NSUBNET] = {63, 163, 263};
// The leading 9 counts the characters of "/dev/oopi". The zero-filled rest supplies the NUL.
uint8_t v_dev[22] = {9, '/', 'd', 'e', 'v', '/', 'o', 'o', 'p', 'i'};
int logid = 0;
char bhelp_fti[512];

namespace {

constexpr int FATALSAP = 813;

int logfd = -1;
char admes[512];
uint8_t bmrarea[512];
bool started = false; // the runtime of this process has been started once

// One set of records per process. fti_init clears them and hangs them on CID again after resetting
// it.
dockparm namerec;
dockrec dockarea;
grpstat grparea;

// The link's own troubles go to the log as lines.
void linklog(const char* text) {
    ft_logn(text, int(std::strlen(text)));
    ft_logn("\n", 1);
}

// ---------------------------------------------------------------------------
// Operator commands

int32_t v_subnet, v_sap;
// The device operand arrives here first, so that r_device can check its length before v_dev
// changes.
uint8_t v_device[22];

void report(int code) {
    osibhdr(GLP ? GLP->lecbname : 0, 0, 5, code);
    osibflush(0);
}

// The flag must be set before the open, because ft_log_open returns at once while it is 0. With
// logging already on, only the reply is sent.
void r_logon() {
    if (!logflag) {
        logflag = 1;
        ft_log_open();
    }
    report(2);
}
void r_logoff() {
    if (logflag) {
        logflag = 0;
        ft_log_close();
    }
    report(3);
}
void r_dr10on() {
    CID->dr10 = 1;
}
void r_dr10off() {
    CID->dr10 = 0;
}
// p_subnet declares the range 0 to 7, which lies within the 32 entries of sapsubnet.
void r_subnet() {
    sapsubnet[v_subnet] = v_sap;
}
// Copies the length octet along with the text, then ends it. A length of 9 moves 10 octets and
// puts the NUL at index 10; the limit of 20 keeps the NUL at index 21, the last one.
void r_device() {
    int n = v_device[0];
    if (n < 1 || n > 20) return;
    std::memcpy(v_dev, v_device, size_t(n) + 1);
    v_dev[n + 1] = 0;
}

// The command tables are written last to first, because each entry points to the next alternative
// at its level.
cafcmd c_logoff = {"Off", r_logoff, nullptr, {}, 0};
cafcmd c_logon = {"On", r_logon, &c_logoff, {}, 0};
cafparm k_log = pkey(&c_logon);

cafparm p_subnet = pint("Subnet no", 0, 7, &v_subnet);
cafparm p_sap = pint("Sap no", 0, 1024, &v_sap);
cafparm p_device = pstr('C', "Device", 1, 20, v_device);
cafcmd c_opidev = {"Device", r_device, nullptr, {&p_device}, 0};
cafcmd c_opisub = {"Subnet", r_subnet, &c_opidev, {&p_subnet, &p_sap}, 0};
cafparm k_opi = pkey(&c_opisub);

cafcmd c_dr10off = {"Off", r_dr10off, nullptr, {}, 0};
cafcmd c_dr10on = {"On", r_dr10on, &c_dr10off, {}, 0};
cafparm k_dr10 = pkey(&c_dr10on);

cafcmd c_dr10 = {"Dr10", nullptr, nullptr, {&k_dr10}, 0};
cafcmd c_opi = {"Opi", nullptr, &c_dr10, {&k_opi}, 0};
// Head of the chain Log, Opi, Dr10, and the one entry that is handed to osiadcom.
cafcmd c_log = {"Log", nullptr, &c_opi, {&k_log}, 0};

// ---------------------------------------------------------------------------
// Attachment steps

void problem(esr* e, int bit) {
    // IBINIT, for example, is reported as 50032. The callers carry on afterwards, so later steps
    // still run.
    setstatus(e, 1, 50000 + bit);
}

// The record's directory, or the default under the installation root.
void takedir(char* dst, const char* given, const char* root, const char* sub, esr* e, int bit) {
    if (given && given[0]) {
        // Copies a fixed 1023 octets whatever the text's length, so `given` must be a whole DIRLG
        // field, as in ftidirs.
        std::memcpy(dst, given, DIRLG - 1);
        dst[DIRLG - 1] = 0;
    } else if (root) {
        // A path that does not fit becomes empty rather than cut short, since a cut path could
        // name another directory. The check below then reports it.
        if (std::snprintf(dst, DIRLG, "%s%s", root, sub) >= DIRLG) dst[0] = 0;
    } else {
        dst[0] = 0;
    }
    if (fti_ltype(dst) != 1) problem(e, bit);
}

bool startswith(const char* line, const char* word) {
    return strncasecmp(line, word, std::strlen(word)) == 0;
}

// "vary entity 62 flag 1 1 off" turns recovery off.
void varyline(const char* line) {
    // "vary entity 62 flag 1 1 off" skips two words and yields the five values 62, "flag", 1, 1
    // and "off". The widths 9 and 3 leave room for the NUL in kw and val.
    int ent = 0, grp = 0, num = 0;
    char kw[10] = {}, val[4] = {};
    if (std::sscanf(line, "%*s%*s%d%9s%d%d%3s", &ent, kw, &grp, &num, val) != 5) return;
    size_t n = std::strlen(kw);
    // Comparing only n characters lets the keyword be abbreviated, so "fl" counts as "flag".
    if (ent == 62 && n > 0 && strncasecmp(kw, "flag", n) == 0 && n <= 4 && grp == 1 && num == 1 &&
        strcasecmp(val, "off") == 0)
        rec = 0;
}

// One line (piece) of "fti.init".
void initline(char* line) {
    // Logged before anything is sorted out, so comment lines show up in the log too.
    ft_logn(line, int(std::strlen(line)));
    const char* p = line;
    while (*p == ' ')
        ++p;
    if (*p == '#' || *p == ';') return;
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') line[--n] = 0;
    // There is no return here: the line still goes on to the operator commands, as a "vary" line
    // does below.
    if (startswith(line, "deb") && std::strstr(line, "on")) debflag = 1;
    if (startswith(line, "dt")) {
        std::sscanf(line, "%*s%hd", &dt_val);
        return;
    }
    if (startswith(line, "noid")) {
        std::sscanf(line, "%*s%hu", &CID->noid);
        return;
    }
    if (line[0] == 'v' || line[0] == 'V') varyline(line);
    fti_ulmar(line);
}

void readinit(esr* e) {
    char path[DIRLG + 16];
    std::snprintf(path, sizeof path, "%s/fti.init", INIDIR);
    FILE* f = std::fopen(path, "re");
    if (!f) {
        problem(e, IBINIT);
        return;
    }
    // A line longer than 134 characters arrives in pieces, and each piece is handled as a line of
    // its own.
    char line[135];
    while (std::fgets(line, sizeof line, f))
        initline(line);
    std::fclose(f);
}

lecb* highent() {
    return GCB.clecbih;
}

} // namespace

// ---------------------------------------------------------------------------
// Log file

void ft_log_open() {
    if (!logflag) return;
    char path[DIRLG + 32];
    logid = int(getpid());
    std::snprintf(path, sizeof path, "%s/fti%d.log", LOGDIR, logid);
    // The log directory may be shared: never follow a planted link, never
    // write to anything but a regular file, and keep the log the owner's.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that will be written.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        logid = 0;
        return;
    }
    // The mode given to open counts only when the file is created; an existing log may have a
    // wider one.
    if (st.st_uid == geteuid()) fchmod(fd, 0600);
    // The former log is given up only once the new one is open.
    if (logfd >= 0) close(logfd);
    logfd = fd;
}

void ft_log_close() {
    if (logfd >= 0) close(logfd);
    logfd = -1;
    logid = 0;
}

void ft_logn(const char* text, int length) {
    if (!logflag || logfd < 0 || length <= 0) return;
    fti_writeall(logfd, reinterpret_cast<const uint8_t*>(text), size_t(length));
}

int ft_admes(char* text, int length) {
    if (length < 0) return 0;
    // Ends the text in place, because the search below needs a NUL. Without debflag only replies
    // containing "9900" are logged.
    if (length < int(sizeof admes)) text[length] = 0;
    if (debflag || std::strstr(text, "9900")) ft_logn(text, length);
    return 0;
}

int fti_ulmar(const char* line) {
    fti_errno = 0;
    char buf[CAFBUFL], token[CAFBUFL];
    // The command works on a copy, cut to CAFBUFL - 1 characters, so the caller's line stays
    // untouched.
    size_t n = strnlen(line, sizeof buf - 1);
    std::memcpy(buf, line, n);
    buf[n] = 0;
    int r = osicommand(buf, int(n), bhelp_fti, token, nullptr, 0);
    if (!r) ft_admes(bhelp_fti, int(strnlen(bhelp_fti, sizeof bhelp_fti)));
    return r;
}

// ---------------------------------------------------------------------------
// Attachment

void osi_mbx_init(ftidirs* dirs, esr* e) {
    umask(022);
    // Stays null if the environment cannot be set up. Directories given in the record still work
    // then; only the defaults come out empty.
    const char* root = nullptr;
    if (osiputenv() != 0)
        problem(e, IBROOT);
    else
        root = std::getenv("OSIROOT");
    takedir(INIDIR, dirs->inidir, root, "/ftam/conf", e, IBROOT);
    takedir(LOGDIR, dirs->logdir, root, "/ftam/log", e, IBLOG);
    takedir(SHFDIR, dirs->shfdir, root, "/ftam/shf", e, IBSHF);
    takedir(RDBDIR, dirs->rdbdir, root, "/ftam/rdb", e, IBRDB);
    takedir(DOCKDIR, dirs->dockdir, root, "/ftam/doc", e, IBDOCK);
    std::memcpy(DOCKIDDIR, DOCKDIR, DIRLG);
    char idpath[DIRLG + 16];
    std::snprintf(idpath, sizeof idpath, "%s%s%s", DOCKIDDIR, "/", "docket_id");
    struct stat st {};
    if (stat(idpath, &st) != 0 || !S_ISREG(st.st_mode)) problem(e, IBDOCKID);

    // fti_conf, osiadcom and osiinit run only on the first attachment. Later ones reuse the
    // tables, the commands and the runtime.
    if (!started) fti_conf();
    settic(4);
    osimes(admes, sizeof admes, nullptr, nullptr);
    bmrbuf = bmrarea;
    bmrblg = sizeof bmrarea;
    operexit(ft_admes);
    ft_log = linklog;
    GLP = highent();
    if (!started) osiadcom(&c_log);
    // These defaults must precede readinit, which may change both. The commands are registered
    // before it too, since its lines may use them.
    CID->dr10 = 1;
    CID->noid = 0;

    ftmsap = -1;
    // Takes the first entry with service 16 whose sapstop is not 2. Without one the process cannot
    // go on.
    for (int n = 0; n <= sapnb && ftmsap < 0; ++n) {
        const sapent* s = saptable[n];
        if (s && s->sapstop != 2 && s->sapserv == 16) ftmsap = n;
    }
    if (ftmsap < 0) osiexit(FATALSAP);
    for (int n = 0; n <= sapnb; ++n) {
        const sapent* s = saptable[n];
        if (!s || s->sapstop == 2 || !s->saplow || std::strcmp(s->saplow->lecbextn, "low") != 0)
            continue;
        ftisap = n;
        opiserv = s->sapserv;
        if (opiserv != 8 && opiserv != 28) osiexit(FATALSAP);
        break;
    }

    readinit(e);
    // Read after "fti.init", because a "Log On" line there opens the log and sets logid.
    dirs->logpid = logid;
    if (!started) osiinit(nullptr);
    started = true;
    GLP = highent();
}

int fti_init(ftidirs* dirs, esr* e) {
    if (!e) return -1;
    std::memset(e, 0, sizeof *e);
    if (!dirs) {
        setstatus(e, 3, 0);
        return -1;
    }
    sig_init();
    osi_mbx_init(dirs, e);
    std::memset(curdir, 0, sizeof curdir);
    // "fti.init" has just set these two, so they are carried across the reset of the block.
    uint8_t dr10 = CID->dr10;
    uint16_t noid = CID->noid;
    *CID = scid{};
    CID->dr10 = dr10;
    CID->noid = noid;
    namerec = {};
    dockarea = {};
    grparea = {};
    CID->name = &namerec;
    CID->docket = &dockarea;
    CID->grp = &grparea;
    for (int k = 0; k <= FTCDTASLOTS; ++k) {
        DtaBufAdd[k] = nullptr;
        NbSubBuf[k] = 0;
    }
    sig_restore();
    // Any reported problem gives -1, even though the remaining steps were carried out.
    return e->type == ESNONE ? 0 : -1;
}

void mbx_exit() {
    scid* c = CID;
    if (c->cnx) {
        // The abort comes before the link is closed. With another provider service the connection
        // is only forgotten.
        if (opiserv == 28) fti_pabort(c);
        c->cnx = nullptr;
    }
    if (c->link != NOLINK) {
        OsipiClose(c->link);
        c->link = NOLINK;
    }
}

int fti_exit() {
    // The runtime and the log file stay as they are, so a later fti_init can attach again without
    // a second start.
    sig_init();
    mbx_exit();
    sig_restore();
    return 0;
}
