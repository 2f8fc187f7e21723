// The interactive initiator's command loop: lines from the terminal, from
// standard input or from a command file, the default options of the
// environment, and the commands that fill the parameter block, call the
// file services and print their outcome.
#include "fti/ftish.h"

#include "ftc/ftcesr.h"
#include "fti/ftifs.h"
#include "fti/ftiinit.h"
#include "fti/ftimgt.h"
#include "fti/ftirec.h"
#include "fti/ftiutil.h"
#include "usr/usrsub.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

enum {
    C_SHELL,
    C_OPEN,
    C_CLOSE,
    C_PUT,
    C_GET,
    C_CREATE,
    C_DELETE,
    C_RATT,
    C_RENAME,
    C_QUIT,
    C_RCD,
    C_LCD,
    C_BYE,
    C_RDB,
    C_SHF,
    C_OSI,
    C_IN,
    C_COMMENT,
    C_HELP,
    C_PWD,
    C_READ,
    C_DIR,
    C_RECOVER,
    C_TRF,
    C_MOVE,
    C_ESCAPE,
    C_INACT,
};

constexpr char PROMPT[] = "kaltra> ";
constexpr size_t ANSWERLG = 128; // user name, password and account answers
constexpr size_t FILEPIECE = 256;

int laid = 1; // the association identifier: only its presence matters
int frec = 0;
int trfid = 0;
int lastfail = 0;
FILE* f_in = nullptr;
int linb = 0;
genparms gp;
mgtparms mp;
ras rattr;
char cmdline[CMDLINELG];
char envfti[CMDLINELG];
bool termout = false;

void sigintfunc(int s) {
    sig = s;
}

void line(const char* fmt, auto... a) {
    char t[1400];
    snprintf(t, sizeof t, fmt, a...);
    fti_dpln(t);
}

// Copies a text into a field of `room` octets; false when it does not fit.
bool fits(char* dst, size_t room, const char* src) {
    if (!src) src = "";
    size_t n = strlen(src);
    if (n >= room) return false;
    std::memcpy(dst, src, n + 1);
    return true;
}

bool putpass(ftipwd* p, const char* text) {
    size_t n = text ? strlen(text) : 0;
    if (n > sizeof p->value) return false;
    p->kind = 0;
    p->len = uint8_t(n);
    if (n) std::memcpy(p->value, text, n);
    return true;
}

// One line into buf (room octets); a longer line is read to its end and
// refused, so that its tail never runs as a command of its own. -1 at the
// end of input or on an error, -2 interrupted, 0 too long, 1 a line.
int readline(FILE* f, char* buf, size_t room) {
    errno = 0;
    if (!fgets(buf, int(room), f)) {
        if (ferror(f) && errno == EINTR) {
            clearerr(f);
            return -2;
        }
        return -1;
    }
    size_t n = strlen(buf);
    if (n && buf[n - 1] == '\n') {
        buf[--n] = 0;
        return 1;
    }
    if (n + 1 < room) return 1; // the last line, without its end
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
    return 0;
}

// A line of the command file or of the terminal; false when there is none.
bool readcom(char* buf, size_t room, const char* prompt) {
    for (;;) {
        if (f_in) {
            int r = sig == SIGINT ? -1 : readline(f_in, buf, std::min(room, FILEPIECE));
            if (r == -2) continue;
            if (r < 0) {
                sig = 0;
                ftinor(12);
                fclose(f_in);
                f_in = nullptr;
                linb = 0;
                return false;
            }
            ++linb;
            line("%d: %s", linb, buf);
            if (r == 0) {
                ftimsg(10);
                continue;
            }
            return true;
        }
        if (prompt) fti_dpl(prompt);
        fflush(stdout);
        int r = readline(stdin, buf, room);
        if (r == -2) {
            sig = 0;
            fti_dpl("\n");
            continue;
        }
        if (r < 0) {
            fti_exit();
            exit(0);
        }
        if (r == 0) {
            ftimsg(10);
            continue;
        }
        return true;
    }
}

// The line as the log keeps it: the value of a -p option left out.
std::string unpassworded(const char* l) {
    std::string s = l;
    for (size_t at = 0; (at = s.find('-', at)) != std::string::npos; ++at) {
        bool start = at == 0 || s[at - 1] == ' ' || s[at - 1] == '\t';
        if (!start || (s[at + 1] != 'p' && s[at + 1] != 'P')) continue;
        size_t v = at + 2;
        while (v < s.size() && (s[v] == ' ' || s[v] == '\t'))
            ++v;
        size_t end = v;
        while (end < s.size() && s[end] != ' ' && s[end] != '\t') {
            if (s[end] == '\\' && end + 1 < s.size()) ++end;
            ++end;
        }
        s.erase(v, end - v);
    }
    return s;
}

void help() {
    fti_dpl(helpmsg1);
    fti_dpl(helpmsg2);
    fti_dpl(helpmsg3);
}

// ---------------------------------------------------------------------------
// Answers to the prompts of "open"

char susname[ANSWERLG], spsswd[ANSWERLG], saccnt[ANSWERLG];

// An answer read through readcom: false when there is none.
bool answer(const char* prompt, char* out) {
    char buf[CMDLINELG];
    if (!readcom(buf, sizeof buf, prompt)) return false;
    if (!fits(out, ANSWERLG, buf)) {
        ftimsg(10);
        return false;
    }
    return true;
}

bool password(char* out) {
    if (termout) {
        const char* p = ftigetpass("password: ");
        if (!p) return false;
        bool ok = fits(out, ANSWERLG, p);
        std::memset(const_cast<char*>(p), 0, strlen(p));
        if (!ok) ftimsg(10);
        return ok;
    }
    char buf[CMDLINELG];
    int r;
    while ((r = readline(stdin, buf, sizeof buf)) == -2) {
    }
    bool ok = r == 1 && fits(out, ANSWERLG, buf);
    if (r == 0 || (r == 1 && !ok)) ftimsg(10);
    std::memset(buf, 0, sizeof buf);
    return ok;
}

bool given(const char* v) {
    return v && v[0];
}

bool getoparm() {
    susname[0] = spsswd[0] = saccnt[0] = 0;
    if (given(opts.usname)) {
        if (!fits(susname, ANSWERLG, opts.usname)) return ftimsg(10), false;
    } else if (!answer("user name: ", susname)) {
        return false;
    }
    if (given(opts.psswd)) {
        if (!fits(spsswd, ANSWERLG, opts.psswd)) return ftimsg(10), false;
    } else if (!password(spsswd)) {
        return false;
    }
    if (given(opts.accnt)) {
        if (!fits(saccnt, ANSWERLG, opts.accnt)) return ftimsg(10), false;
    } else if (!answer("account: ", saccnt)) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Commands

void c_open() {
    const char* host = opts.posparm[1];
    if (!given(host)) {
        ftimsg(42);
        return;
    }
    if (strlen(host) > 8) {
        ftimsg(52);
        return;
    }
    bool ok = getoparm();
    if (ok) {
        gp = genparms{};
        fits(gp.c.host, sizeof gp.c.host, host);
        fits(gp.c.ident, sizeof gp.c.ident, susname);
        fits(gp.c.account, sizeof gp.c.account, saccnt);
        ok = putpass(&gp.c.pass, spsswd);
        if (!ok) ftimsg(10);
    }
    std::memset(spsswd, 0, sizeof spsswd);
    if (!ok) return;
    esr e{};
    frec = 0;
    int r = fti_connect(&laid, &gp, &frec, 0, &e);
    std::memset(&gp.c.pass, 0, sizeof gp.c.pass);
    if (r != 0) {
        ftiesmsg(&e);
        return;
    }
    ftinor(7);
    ftinor(frec ? 17 : 18);
}

void c_close(bool quitting) {
    esr e{};
    if (fti_disconnect(&laid, &e) == 0)
        ftinor(8);
    else if (!quitting || e.status != 5)
        ftiesmsg(&e);
    if (!quitting) return;
    fti_exit();
    exit(0);
}

// The transfer number of a transfer when recovery was negotiated; false
// when none could be had.
bool recovery(ftiprmt* t, bool restartable) {
    if (!frec) return true;
    esr e{};
    if (fti_getid(&laid, &trfid, &e) != 0) {
        ftiesmsg(&e);
        return false;
    }
    t->trfno = trfid;
    if (!restartable) return true;
    t->restart = opts.rtag;
    if (opts.rtag) {
        ftinor(20);
        ftidnor(19, trfid);
    } else {
        ftinor(21);
    }
    return true;
}

// The fields every transfer takes from the line; false after printing why.
bool common(ftiprmt* t, const char* local, const char* remote) {
    if (!fits(t->account, sizeof t->account, opts.accnt) ||
        !fits(t->local, sizeof t->local, local) || !fits(t->remote, sizeof t->remote, remote) ||
        !putpass(&t->pass, opts.psswd)) {
        ftimsg(10);
        return false;
    }
    return true;
}

// The outcome of a transfer: the completion line, or the failure (after
// the completion line when the data got through).
void outcome(int r, int norm, const ftiprmt* t, const esr& e, bool shadow) {
    if (r == 0) {
        fti3dnor(norm, t->octets, t->secs, t->rate);
        return;
    }
    if (e.status == 15 || e.status == 16 || (shadow && e.status == 33))
        fti3dnor(norm, t->octets, t->secs, t->rate);
    ftiesmsg(&e);
}

// The override of a put or create from -o; -1 after printing why.
int override() {
    switch (opts.overd) {
    case 0:
    case 'f':
        return 0;
    case 's':
        return 1;
    case 'o':
        return 2;
    case 'n':
        return 3;
    default:
        ftimsg(53);
        return -1;
    }
}

void c_put() {
    for (char l : {'s', 'm'})
        if (opts.seen[l - 'a']) {
            fticmsg(4, l);
            return;
        }
    gp = genparms{};
    ftiprmt* t = &gp.t;
    t->doctype = opts.doctyp;
    if ((t->override = override()) < 0) return;
    t->access = 32;
    if (opts.etag) t->access = 16, t->override = 1;
    if (!common(t, opts.posparm[1], opts.posparm[2])) return;
    t->futsize = opts.zopt ? opts.fsize : 0;
    lastfail = 0;
    if (!recovery(t, true)) return;
    esr e{};
    int r = fti_put(&laid, &gp, 0, &e);
    outcome(r, 1, t, e, false);
    if (r != 0) lastfail = t->trfno;
}

// A get, or a move (a get that deletes the remote file).
void c_get(bool move) {
    gp = genparms{};
    ftiprmt* t = &gp.t;
    t->doctype = opts.doctyp;
    t->access = opts.etag ? 16 : 32;
    if (!common(t, opts.posparm[2], opts.posparm[1])) return;
    lastfail = 0;
    if (!recovery(t, true)) return;
    esr e{};
    int r = move ? fti_move(&laid, &gp, 0, &e) : fti_get(&laid, &gp, 0, &e);
    outcome(r, move ? 25 : 2, t, e, true);
    if (r != 0) lastfail = t->trfno;
}

void c_read() {
    if (!(dt_val & 1)) {
        ftimsg(2);
        return;
    }
    gp = genparms{};
    ftiprmt* t = &gp.t;
    t->doctype = DT_FTAM2;
    t->access = opts.etag ? 16 : 32;
    t->first = opts.fopt && opts.fromval ? opts.fromval : 1;
    if (!opts.topt)
        t->last = t->first + 19;
    else
        t->last = !strcmp(opts.topt, "e") ? -1 : atoi(opts.topt);
    if (t->last == 0 || (t->last != -1 && t->last < t->first)) {
        ftimsg(28);
        return;
    }
    if (!common(t, opts.posparm[2], opts.posparm[1])) return;
    if (!recovery(t, false)) return;
    esr e{};
    int r = fti_read(&laid, &gp, 0, &e);
    outcome(r, 15, t, e, true);
}

// The attribute names and listing form of ratt and dir.
void listing(uint8_t names[3], uint8_t* form) {
    static constexpr uint8_t some[3] = {0xe0, 0x04, 0x00}, all[3] = {0xff, 0xfe, 0x00};
    std::memcpy(names, opts.ltag || opts.etag ? all : some, 3);
    *form = opts.etag ? 2 : opts.ltag ? 1 : 0;
}

void c_dir() {
    gp = genparms{};
    ftiprmt* t = &gp.t;
    t->doctype = DT_NBS9;
    if (!common(t, opts.posparm[2], opts.posparm[1])) return;
    listing(t->dattr, &t->dform);
    if (!recovery(t, false)) return;
    esr e{};
    fflush(stdout);
    if (fti_dir(&laid, &gp, 0, &e) == 0) {
        ftinor(16);
        return;
    }
    if (e.status == 15 || e.status == 16) ftinor(16);
    ftiesmsg(&e);
}

// The fields of the management layout; false after printing why.
bool management(const char* remote) {
    mp = mgtparms{};
    ftiprmm* m = &mp.m;
    if (!fits(m->account, sizeof m->account, opts.accnt) ||
        !fits(m->remote, sizeof m->remote, remote) || !putpass(&m->pass, opts.psswd)) {
        ftimsg(10);
        return false;
    }
    return true;
}

void c_delete() {
    if (!management(opts.posparm[1])) return;
    esr e{};
    if (fti_delete(&laid, &mp, 0, &e) == 0)
        ftinor(4);
    else
        ftiesmsg(&e);
}

void c_rename() {
    if (!management(opts.posparm[1])) return;
    if (!fits(mp.m.newname, sizeof mp.m.newname, opts.posparm[2])) {
        ftimsg(10);
        return;
    }
    esr e{};
    if (fti_rename(&laid, &mp, 0, &e) == 0) {
        ftinor(5);
        return;
    }
    if (e.status == 67) ftinor(5);
    ftiesmsg(&e);
}

void c_ratt() {
    if (!management(opts.posparm[1])) return;
    uint8_t form = 0;
    listing(mp.m.anames, &form);
    esr e{};
    rattr = ras{};
    if (fti_ratt(&laid, &mp, 0, &rattr, &e) != 0) {
        ftiesmsg(&e);
        return;
    }
    char mtemp[DATTRLG];
    fti_dattr2(form, &rattr, mtemp);
    fti_dpl(mtemp);
}

void c_create() {
    mp = mgtparms{};
    ftiprmk* k = &mp.k;
    k->futsize = opts.zopt ? opts.fsize : 0;
    if ((k->override = override()) < 0) return;
    int type = opts.doctyp;
    if ((type != 0 && type != 1 && type != 2 && type != 3 && type != 10) ||
        (type == 2 && !(dt_val & 1)) || (type == 10 && !(dt_val & 4))) {
        ftimsg(40);
        return;
    }
    k->doctype = type;
    if (opts.perm && !ftish_perm(opts.perm, k->perm)) {
        ftimsg(27);
        return;
    }
    if (!fits(k->account, sizeof k->account, opts.accnt) ||
        !fits(k->remote, sizeof k->remote, opts.posparm[1]) || !putpass(&k->pass, opts.psswd) ||
        !fits(k->acctrl, sizeof k->acctrl, opts.actrl) ||
        !fits(k->shadow, sizeof k->shadow, opts.defshname)) {
        ftimsg(10);
        return;
    }
    esr e{};
    if (fti_create(&laid, &mp, 0, &e) == 0) {
        ftinor(3);
        return;
    }
    if (e.status == 67) ftinor(3);
    ftiesmsg(&e);
}

void c_recover() {
    const char* a = opts.posparm[1];
    if (!a || (!strcmp(a, "?") && !lastfail)) {
        ftimsg(80);
        return;
    }
    int num = !strcmp(a, "?") ? lastfail : atoi(a);
    ftidnor(19, num);
    mp = mgtparms{};
    mp.r.trfno = num;
    esr e{};
    if (fti_recover(&laid, &mp, 0, &e) != 0) {
        ftiesmsg(&e);
        return;
    }
    fti3dnor(22, mp.r.octets, mp.r.secs, mp.r.rate);
    lastfail = 0;
}

void c_rcd(bool set) {
    esr e{};
    char path[sizeof curdir] = {};
    if (set && !fits(path, sizeof path, opts.posparm[1])) {
        ftimsg(29);
        return;
    }
    int r = set ? fti_rcd(&laid, path, 0, &e) : fti_pwd(&laid, path, 0, &e);
    if (r != 0) {
        ftiesmsg(&e);
        return;
    }
    if (path[0])
        ftisnor(0, path);
    else
        ftinor(14);
}

void c_lcd() {
    esr e{};
    char path[1024] = {};
    if (!fits(path, sizeof path, opts.posparm[1])) {
        ftimsg(29);
        return;
    }
    if (fti_lcd(&laid, path, 0, &e) != 0) {
        ftiesmsg(&e);
        return;
    }
    ftisnor(13, path);
}

void c_in() {
    const char* name = opts.posparm[1];
    FILE* f = given(name) ? fopen(name, "re") : nullptr;
    if (!f) {
        ftimsg(57);
        return;
    }
    if (f_in) fclose(f_in);
    f_in = f;
    linb = 0;
    ftinor(11);
}

void c_escape() {
    const char* a = opts.posparm[1];
    if (!a || !strcmp(a, "on") || !strcmp(a, "ON")) {
        fti_escape(1);
        ftinor(26);
    } else if (!strcmp(a, "off") || !strcmp(a, "OFF")) {
        fti_escape(0);
        ftinor(27);
    } else {
        ftimsg(28);
    }
}

void c_inact() {
    if (opts.posparm[1]) {
        long secs = atol(opts.posparm[1]);
        esr e{};
        (void)fti_setInactivityTimeout(&laid, secs, &e);
        line("%s to %ld Seconds", normes[28], secs);
    } else {
        // Says so only: the link keeps the time-out it has.
        line("%s %d Seconds", normes[29], 600);
    }
}

void run() {
    switch (ftifkw(opts.posparm[0], commands, 27)) {
    case C_OPEN:
        return c_open();
    case C_CLOSE:
        return c_close(false);
    case C_QUIT:
    case C_BYE:
        return c_close(true);
    case C_PUT:
        return c_put();
    case C_GET:
        return c_get(false);
    case C_MOVE:
        return c_get(true);
    case C_READ:
        return c_read();
    case C_DIR:
        return c_dir();
    case C_CREATE:
        return c_create();
    case C_DELETE:
        return c_delete();
    case C_RENAME:
        return c_rename();
    case C_RATT:
        return c_ratt();
    case C_RECOVER:
        return c_recover();
    case C_RCD:
        return c_rcd(true);
    case C_PWD:
        return c_rcd(false);
    case C_LCD:
        return c_lcd();
    case C_RDB:
        return ftish_rdb();
    case C_SHF:
        return ftish_shf();
    case C_TRF:
        return ftish_trf();
    case C_IN:
        return c_in();
    case C_ESCAPE:
        return c_escape();
    case C_INACT:
        return c_inact();
    case C_HELP:
    case -1:
        return help();
    default:
        ftimsg(2);
        return;
    }
}

void memnone(void*, void*, void*) {}

// The five directories of the environment; one too long for its field is
// not taken.
void dirsfromenv(ftidirs* d) {
    const std::pair<const char*, char*> vars[] = {{"FTIINID", d->inidir},
                                                  {"FTILOGD", d->logdir},
                                                  {"FTISHFD", d->shfdir},
                                                  {"FTIRDBD", d->rdbdir},
                                                  {"FTITRFD", d->dockdir}};
    for (auto [name, field] : vars)
        if (const char* v = getenv(name); v && !fits(field, DIRLG, v)) ftimsg(1);
}

} // namespace

[[noreturn]] int ftish_main(int argc, char** argv) {
    termout = isatty(STDOUT_FILENO);
    if (!termout) setvbuf(stdout, nullptr, _IONBF, 0);
    fti_dpln("");
    fti_dpln("");
    fti_dpln(FTISH_BANNER);
    static ftidirs d{};
    dirsfromenv(&d);
    esr e{};
    if (fti_init(&d, &e) != 0) ftiesmsg(&e);
    if (d.logpid) {
        char t[128];
        snprintf(t, sizeof t, normes[24], int(d.logpid));
        fti_dpl(t);
    }
    fti_dpln("");
    set_var();
    struct sigaction sa {};
    sa.sa_handler = sigintfunc;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    fti_escape(1);
    std::string first;
    if (argc > 1) {
        first = "open";
        for (int k = 1; k < argc; ++k)
            first += std::string(" ") + argv[k];
        if (first.size() >= CMDLINELG) {
            ftimsg(10);
            first.clear();
        }
    }
    memrtv(3, memnone, nullptr);
    for (bool once = true;; once = false) {
        if (!once) set_var();
        if (const char* v = getenv("FTI");
            v && (!fits(envfti, sizeof envfti, v) || !setfield(envfti)))
            ftimsg(1);
        if (!first.empty()) {
            fits(cmdline, sizeof cmdline, first.c_str());
            first.clear();
        } else {
            if (!readcom(cmdline, sizeof cmdline, PROMPT)) continue;
            if (logflag) {
                std::string l = unpassworded(cmdline) + "\n";
                ft_logn(l.c_str(), int(l.size()));
            }
            const char* p = cmdline;
            while (*p == ' ' || *p == '\t')
                ++p;
            if (*p == '#') continue;
            if (*p == '!') {
                fti_system(p + 1, &e);
                continue;
            }
            if (cmdline[0] == 'o' && cmdline[1] == 's') {
                fti_ulmar(strlen(cmdline) > 4 ? cmdline + 4 : "");
                continue;
            }
        }
        if (!setfield(cmdline)) continue;
        run();
    }
}
