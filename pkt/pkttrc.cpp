#include "pkt/pkttrc.h"

#include "gen/osiker.h"
#include "gen/osiroot.h"
#include "pkt/pktloop.h"
#include "plat/platclock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

int trace_internal_mode = TRMOPER;
char* begin_texte;
char* write_texte;
char* end_texte;
char* last_end;
int trace_roll_over;
char* dump_texte;
int trace_size = TRCSIZEMIN;

char trace_file_name[TRCPATHMAX];
FILE* trace_file;
uint32_t trace_file_size_current;
uint32_t trace_file_size_max = TRCFILEMAX;
int trace_chunk = TRCCHUNK;
uint8_t trace_interval = TRCINTERVAL;

int trace_level_main = TRCLEVEL;
int trace_level_alt = TRCLEVEL;
int trace_level = TRCLEVEL;

volatile sig_atomic_t pkt_sigdump;
volatile sig_atomic_t pkt_siglevel;

namespace {

utsname sysid;
time_t start_time;
uint64_t start_ns;

// The trace files live in one directory, held open: every name is opened
// relative to it, never through a link, and created only when absent.
int trcdir = -1;
char trcbase[TRCPATHMAX];

// ---------------------------------------------------------------------------
// Variables

bool yes(const char* v) {
    return v && strcasecmp(v, "YES") == 0;
}

// An integer variable: false when set to something that is not one.
bool integer(const char* name, long* out) {
    const char* v = getenv(name);
    if (!v) return false;
    errno = 0;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
        printf("WARNING : %s=%s is not a number, ignored \n", name, v);
        return false;
    }
    *out = n;
    return true;
}

// A count that must not be negative: false (with a warning) when it is.
bool count(const char* name, long* out) {
    if (!integer(name, out)) return false;
    if (*out >= 0) return true;
    printf("WARNING : %s=%ld is negative, ignored \n", name, *out);
    return false;
}

void readvars() {
    long n = 0;
    trace_level_alt = integer("DUMP_KALTRA_LEVEL_ALT", &n) ? int(n) : TRCLEVEL;
    trace_level_main = integer("DUMP_KALTRA_LEVEL", &n) ? int(n) : TRCLEVEL;
    trace_level = trace_level_main;
    trace_internal_mode = TRMOPER;
    if (yes(getenv("DUMP_KALTRA_REGUL_DUMP"))) trace_internal_mode |= TRMINT | TRMDUMP;
    if (yes(getenv("DUMP_KALTRA_INTERNAL"))) trace_internal_mode |= TRMINT;
    trace_size = TRCSIZEMIN;
    if (integer("DUMP_KALTRA_SIZE", &n))
        trace_size = int(std::clamp<long>(n, TRCSIZEMIN, TRCSIZEMAX));
    trace_chunk = TRCCHUNK;
    if (count("DUMP_KALTRA_CHUNK", &n) && n > 0) trace_chunk = int(n);
    // The interval is an 8-bit number of turns that must not be 0.
    trace_interval = TRCINTERVAL;
    if (count("DUMP_KALTRA_INTERVAL", &n) && n > 0)
        trace_interval = uint8_t(std::min<long>(n, 255));
    trace_file_size_max = TRCFILEMAX;
    if (count("DUMP_KALTRA_FILE_SIZE", &n) && n > 0)
        trace_file_size_max = uint32_t(std::min<long>(n, UINT32_MAX / 1024) * 1024);
}

// ---------------------------------------------------------------------------
// Files

void setdefault() {
    if (osisyspath(TRCDEFPATH, trace_file_name, sizeof trace_file_name) < 0)
        std::snprintf(trace_file_name, sizeof trace_file_name, "%s", TRCDEFPATH);
}

void choosepath() {
    setdefault();
    const char* v = getenv("DUMP_KALTRA_FILE");
    if (!v) return;
    // The path with the longest name made from it must fit.
    char rooted[TRCPATHMAX], want[TRCPATHMAX];
    int n = std::snprintf(rooted, sizeof rooted, "/%s", v);
    int l = n < int(sizeof rooted) ? osisyspath(rooted, want, sizeof want) : -1;
    if (l < 0 || l + int(sizeof ".all.new") > int(sizeof trace_file_name)) {
        printf("WARNING : DUMP_KALTRA_FILE too long, %s used \n", trace_file_name);
        return;
    }
    char dir[TRCPATHMAX];
    std::memcpy(dir, want, size_t(l) + 1);
    char* slash = std::strrchr(dir, '/');
    slash[slash == dir ? 1 : 0] = '\0';
    struct stat st {};
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("WARNING : cannot open Directory %s \n", dir);
        return;
    }
    std::snprintf(trace_file_name, sizeof trace_file_name, "%s", want);
}

// The directory of the trace path, when it is fit to hold the daemon's
// files: owned by the daemon's user or by root, and writable by nobody else
// unless others cannot remove what is not theirs (sticky).
bool opendir_ok() {
    if (trcdir >= 0) close(trcdir);
    trcdir = -1;
    char dir[TRCPATHMAX];
    std::snprintf(dir, sizeof dir, "%s", trace_file_name);
    char* slash = std::strrchr(dir, '/');
    if (!slash) return false;
    std::snprintf(trcbase, sizeof trcbase, "%s", slash + 1);
    slash[slash == dir ? 1 : 0] = '\0';
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    struct stat st {};
    bool ok = fstat(d, &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) &&
              (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
    if (!ok) {
        close(d);
        return false;
    }
    trcdir = d;
    return true;
}

// A new file of that name in the trace directory, the old one removed.
FILE* create(const char* name, const char* mode) {
    if (trcdir < 0) return nullptr;
    unlinkat(trcdir, name, 0);
    int fd =
        openat(trcdir, name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

void put(FILE* f, const char* p, size_t n) {
    if (n) fwrite(p, 1, n, f);
}

// A line of the area; the last octet written is followed by a 0.
void append(const char* t, size_t n) {
    if (end_texte - write_texte < TRCROOM) {
        last_end = write_texte;
        write_texte = begin_texte;
        trace_roll_over = 1;
    }
    std::memcpy(write_texte, t, n);
    write_texte[n] = '\n';
    write_texte += n + 1;
    *write_texte = '\0';
}

// The periodic dump's rotation: the file past its size becomes ".bak".
void rotate() {
    char bak[TRCPATHMAX + 4];
    std::snprintf(bak, sizeof bak, "%s.bak", trcbase);
    renameat(trcdir, trcbase, trcdir, bak);
    FILE* f = create(trcbase, "a+");
    fclose(trace_file);
    trace_file = f;
    trace_file_size_current = 0;
    if (!f) {
        printf("WARNING : cannot open %s \n", trace_file_name);
        trace_internal_mode &= ~TRMDUMP;
    }
}

void complete() {
    // The dump is written whole under a name of its own and then takes the
    // place of the previous one, so that a reader never sees half a dump.
    char all[TRCPATHMAX + 4], fresh[TRCPATHMAX + 8];
    std::snprintf(all, sizeof all, "%s.all", trcbase);
    std::snprintf(fresh, sizeof fresh, "%s.all.new", trcbase);
    FILE* f = create(fresh, "a+");
    if (!f) return;
    fputs("\n*****************BEGIN OF COMPLETE TRACE*****************\n", f);
    if (begin_texte) {
        if (trace_roll_over && write_texte < last_end)
            put(f, write_texte + 1, size_t(last_end - (write_texte + 1)));
        put(f, begin_texte, size_t(write_texte - begin_texte));
    }
    fputs("\n*****************     HISTORY TRACE     *****************\n", f);
    pkt_dump_history(f);
    fputs("\n***************** END OF COMPLETE TRACE *****************\n", f);
    bool ok = fflush(f) == 0;
    fclose(f);
    // A previous dump that others own stays; this one goes.
    if (!ok || renameat(trcdir, fresh, trcdir, all) != 0) unlinkat(trcdir, fresh, 0);
}

// ---------------------------------------------------------------------------
// Names of the history lines

constexpr const char* TREQ[] = {"T-CONNECT-Req",    "T-CONNECT-Rsp", "T-DATA-Req",
                                "T-DISCONNECT-Req", "T-READY-Req",   "T-EXPE-Req",
                                "T-EXPE-READY-Req"};
constexpr const char* TIND[] = {"T-CONNECT-Ind",    "T-CONNECT-Cnf", "T-DATA-Ind",
                                "T-DISCONNECT-Ind", "T-READY-Ind",   "T-EXPE-Ind",
                                "T-EXP-READY-Ind"};
constexpr const char* SREQ[] = {
    "S-CONNECT-Req",     "S-CONNECT-Rsp",      "S-DATA-Req",
    "S-UAB-Req",         "S-CONNECT-Rsp(Neg)", "S-RELEASE-Req",
    "S-RELEASE-Rsp",     "S-GTK-Req",          "S-PTK-Req",
    "S-GTC-Req",         "S-CAP-DT-Req",       "S-CAP-DT-Rsp",
    "S-UERR-Req",        "S-TYPED-DATA-Req",   "S-MIN-Req",
    "S-MIN-Rsp",         "S-ACT-START-Req",    "S-ACT-RESUME-Req/S-RESYNC",
    "S-ACT-END/MAJ-Req", "S-ACT-END/MAJ-Rsp",  "S-ACT-INT-Req",
    "S-ACT-DISC-Req",    "S-ACT-INT-Rsp",      "S-ACT-DISC-Rsp",
    "S-RDY-Req",         "S-GTC-Rsp",          "S-EXP-Req",
    "S-EXP-RDY-Req",     "S-RELEASE(NT)-Rsp"};
constexpr const char* SIND[] = {"S-CONNECT-Ind",
                                "S-CONNECT-Cnf",
                                "S-DATA-Ind",
                                "S-UAB-Ind",
                                "S-CONNECT-Cnf(Neg)",
                                "S-RELEASE-Ind",
                                "S-RELEASE-Cnf",
                                "S-PAB-Ind",
                                "S-UERR-Ind",
                                "S-PERR-Ind",
                                "S-GTK-Ind",
                                "S-PTK-Ind",
                                "S-GTC-Ind",
                                "S-CAP-DT-Ind",
                                "S-CAP-DT-Cnf",
                                "S-MIN-Ind",
                                "S-MIN-Cnf",
                                "S-ACT-START-Ind",
                                "S-ACT-RESUME-Ind/S-RESYNC",
                                "S-ACT-END/MAJ-Ind",
                                "S-ACT-END/MAJ-Cnf",
                                "S-ACT-DISC-Ind",
                                "S-ACT-DISC-Cnf",
                                "S-ACT-INT-Ind",
                                "S-ACT-INT-Cnf",
                                "S-TYPED-DATA-Ind",
                                "S-RDY-Ind",
                                "S-EXP-Ind",
                                "S-EXP-RDY-Ind",
                                "S-RELEASE(NT)-Cnf"};

struct named {
    int code;
    const char* name;
};
constexpr named AREQ[] = {
    {0, "ACS_ASSOCIATE_Rq"},  {1, "ACS_ASSOCIATE_Rs"}, {2, "RO_Data_Rq"},
    {3, "ACS_User_ABORT_Rq"}, {4, "ACS_REFUSE_Rs"},    {5, "ACS_RELEASE_Rq"},
    {6, "ACS_RELEASE_Rs"},    {24, "ACS_READY_Rq"},    {28, "ACS_RELEASEn_Rs"},
    {32, "P-PABORT-RQ"},      {33, "RO_INVOKE_Rq"},    {34, "RO_RESULT_Rq"},
    {35, "RO_ERROR_Rq"},      {36, "RO_REJECT_Rq"}};
constexpr named AIND[] = {{0, "ACS_ASSOCIATE_Id"},  {1, "ACS_ASSOCIATE_Cf"},  {2, "RO_Data_Id"},
                          {3, "ACS_User_ABORT_Id"}, {4, "ACS_REFUSE_Cf"},     {5, "ACS_RELEASE_Id"},
                          {6, "ACS_RELEASE_Cf"},    {7, "ACS_Prov_ABORT_Id"}, {26, "ACS_READY_Id"},
                          {29, "ACS_RELEASEn_Cf"},  {33, "RO_INVOKE_Id"},     {34, "RO_RESULT_Id"},
                          {35, "RO_ERROR_Id"},      {36, "RO_REJECT_Id"},     {41, "ACS_READY_Id"}};
// The two network-management services that may share the stack: only
// named so that their events can be told apart in a dump.
constexpr const char* MAREQ[] = {"NMA-Req", "NMA-Rsp"};
constexpr const char* MAIND[] = {"NMA-Ind", "NMA-Cnf"};
constexpr const char* MBREQ[] = {"NMB-Req", "NMB-Rsp"};
constexpr const char* MBIND[] = {"NMB-Ind", "NMB-Cnf"};

constexpr char BEYOND[] = "_-___-_____-___";
constexpr char TBEYOND[] = "___-_____-__";

template <size_t N> const char* pick(const char* const (&t)[N], int k, const char* beyond) {
    return k < int(N) ? t[k] : beyond;
}
// A sparse list: the codes between its entries are empty.
template <size_t N> const char* pick(const named (&t)[N], int k) {
    if (k > t[N - 1].code) return BEYOND;
    for (const named& e : t)
        if (e.code == k) return e.name;
    return "";
}

} // namespace

// ---------------------------------------------------------------------------

void pkt_trcinit() {
    uname(&sysid);
    start_time = time(nullptr);
    start_ns = plat::mono_ns();
    if (trace_file) fclose(trace_file);
    trace_file = nullptr;
    if (trcdir >= 0) close(trcdir);
    trcdir = -1;
    std::free(begin_texte);
    begin_texte = write_texte = end_texte = last_end = dump_texte = nullptr;
    trace_roll_over = 0;
    readvars();
    choosepath();
    // Held from the start, so that a dump opens nothing but its own file.
    bool dirok = opendir_ok();
    if (!(trace_internal_mode & TRMINT)) return;
    begin_texte = static_cast<char*>(std::malloc(size_t(trace_size)));
    if (!begin_texte) {
        trace_internal_mode = TRMOPER;
        printf("WARNING : cannot allocate enough memory for trace area (%d bytes) \n", trace_size);
        return;
    }
    end_texte = begin_texte + trace_size;
    write_texte = dump_texte = begin_texte;
    last_end = end_texte;
    *write_texte = '\0';
    trace_file_size_current = 0;
    if (!dirok || !(trace_file = create(trcbase, "a+"))) {
        printf("WARNING : cannot open %s \n", trace_file_name);
        trace_internal_mode &= ~TRMDUMP;
    }
}

void trace_line(const char* text) {
    if (!(trace_internal_mode & TRMINT) || !begin_texte) return;
    append(text, std::min(std::strlen(text), size_t(TRCLINEMAX)));
}

void pkt_dump_trace_e(int n) {
    if (n == 0) {
        if (trcdir < 0) opendir_ok();
        complete();
        return;
    }
    if (!trace_file) {
        fputs("WARNING : BAD DUMP TRACE FILE\n", stdout);
        return;
    }
    if (trace_file_size_current >= trace_file_size_max) {
        rotate();
        if (!trace_file) return;
    }
    if (dump_texte == write_texte) return;
    size_t done = 0;
    if (write_texte < dump_texte) {
        long a = std::max<long>(0, last_end - dump_texte);
        if (a < n) {
            put(trace_file, dump_texte, size_t(a));
            size_t b = size_t(std::min<long>(write_texte - begin_texte, n - a));
            put(trace_file, begin_texte, b);
            dump_texte = begin_texte + b;
            done = size_t(a) + b;
        } else {
            put(trace_file, dump_texte, size_t(n));
            dump_texte += n;
            done = size_t(n);
        }
    } else {
        size_t b = size_t(std::min<long>(write_texte - dump_texte, n));
        put(trace_file, dump_texte, b);
        dump_texte += b;
        done = b;
    }
    trace_file_size_current += uint32_t(done);
    fflush(trace_file);
}

void pkt_dump_trace() {
    pkt_dump_trace_e(0);
}

void pkt_dump_level_alt(int sig) {
    trace_level = trace_level == trace_level_main ? trace_level_alt : trace_level_main;
    char t[80];
    std::snprintf(t, sizeof t, "Received Signal %d -> DUMP_KALTRA_LEVEL = %d\n", sig, trace_level);
    trace_line(t);
}

void pkt_dump_history(FILE* f) {
    fprintf(f, "Sysname : %s\nNodename: %s\nRelease: %s\nVersion: %s\nMachine: %s\n", sysid.sysname,
            sysid.nodename, sysid.release, sysid.version, sysid.machine);
    char date[32] = "";
    time_t t = start_time;
    fprintf(f, "xstackd start date: %s\n", ctime_r(&t, date) ? date : "");
    uint64_t now = plat::mono_ns();
    t = start_time + time_t((now - start_ns) / 1000000000u);
    fprintf(f, "xstackd dump  date: %s\n", ctime_r(&t, date) ? date : "");
    int next = int(histp - histo);
    for (int k = (next + 1) % NHISTO; k != next; k = (k + 1) % NHISTO) {
        const histrec& h = histo[k];
        if (h.serv == 0 || h.time <= start_ns) continue;
        uint64_t c = (h.time - start_ns) / 10000000u; // hundredths
        fprintf(f, "%02d:%02d:%02d.%02d [%05d] SAP=%02d CHN=%02d ENT=%s EVT=0x%04x %c %s\n",
                int(c / 360000), int(c % 360000 / 6000), int(c % 6000 / 100), int(c % 100), k,
                h.sap, h.chn, Look_entity(h.serv), unsigned(int16_t(h.evt)),
                (h.evt & EVUP) ? '^' : 'v', Look_evt(h.evt, h.serv));
    }
}

const char* Look_entity(int serv) {
    switch (serv) {
    case 7:
        return "trs";
    case 8:
        return "ses";
    // The presentation and ACSE service is 28; 29 stays its alias.
    case 28:
    case 29:
        return "acs";
    case 30:
        return "nma";
    case 44:
        return "nmb";
    default:
        return "ukn";
    }
}

const char* Look_evt(int evt, int serv) {
    bool up = (evt & EVUP) != 0;
    int k = evt & EVSLOT;
    switch (serv) {
    case 7:
        return up ? pick(TIND, k, BEYOND) : pick(TREQ, k, TBEYOND);
    case 8:
        return up ? pick(SIND, k, BEYOND) : pick(SREQ, k, BEYOND);
    case 28:
    case 29:
        return up ? pick(AIND, k) : pick(AREQ, k);
    case 30:
        return up ? pick(MAIND, k, BEYOND) : pick(MAREQ, k, BEYOND);
    case 44:
        return up ? pick(MBIND, k, BEYOND) : pick(MBREQ, k, BEYOND);
    default:
        return "ukn";
    }
}

// ---------------------------------------------------------------------------
// Signals

void pkt_trcsignal(int sig) {
    if (sig == SIGUSR1)
        pkt_sigdump = 1;
    else
        pkt_siglevel = pkt_siglevel + 1;
}

void pkt_trcsignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = pkt_trcsignal;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    sigset_t s;
    sigemptyset(&s);
    for (int n : {SIGUSR1, SIGUSR2}) {
        sigaddset(&s, n);
        sigdelset(&pkt_waitmask, n);
    }
    sigprocmask(SIG_BLOCK, &s, nullptr);
}

int pkt_trcpend() {
    return pkt_sigdump || pkt_siglevel;
}

void pkt_trcact() {
    // The signals are blocked outside the wait: the flags cannot change
    // under the loop.
    while (pkt_siglevel > 0) {
        pkt_siglevel = pkt_siglevel - 1;
        pkt_dump_level_alt(SIGUSR2);
    }
    if (pkt_sigdump) {
        pkt_sigdump = 0;
        pkt_dump_trace();
    }
}

void pkt_trcturn(uint8_t turn) {
    if ((trace_internal_mode & TRMDUMP) && turn % trace_interval == 0)
        pkt_dump_trace_e(trace_chunk);
}
