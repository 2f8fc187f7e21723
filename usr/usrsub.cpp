#include "usr/usrsub.h"

#include "shm/shmpool.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

mbxerr mbxerrno;
char usrmsgb[USRMSGLG + 1];
int16_t _usrdbg = -1;
int16_t _usrlevel;
usrlog* _usrlfd;
rtvent tblrtv[NTBLRTV];
int mbx_wait;
timeval glwait;

static int kernel_ubfinit(ubfiblk*) {
    return ubfinit();
}

// Records go back by being pushed on their pool's free list.
static void push_record(prpool* pool, void* rec) {
    *static_cast<void**>(rec) = pool->free;
    pool->free = rec;
}

int (*ubfinit_hook)(ubfiblk* blk) = kernel_ubfinit;
void (*relprp_hook)(prpool* pool, void* rec) = push_record;

static int envnum(const char* name) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : 0;
}

static void read_switches() {
    _usrdbg = int16_t(envnum("USRDBG"));
    _usrlevel = int16_t(envnum("MBX_TRACE_LEVEL"));
}

static void write_text(const char* text, size_t n) {
    if (_usrlfd && _usrlfd->fp) {
        fwrite(text, 1, n, _usrlfd->fp);
        fflush(_usrlfd->fp);
    } else {
        fwrite(text, 1, n, stderr);
    }
}

static bool allowed(int flags, int level) {
    if (_usrdbg == -1) read_switches();
    if (flags & 0x1) return true;
    if ((flags & 0x2) && level <= _usrlevel) return true;
    return _usrdbg != 0;
}

void usrmbx_log(int flags, int level) {
    size_t n = strnlen(usrmsgb, sizeof usrmsgb);
    if (!allowed(flags, level)) return;
    write_text(usrmsgb, n);
}

void usrtrace(int flags, int level, const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    memcpy(usrmsgb, line, len < USRMSGLG ? len : USRMSGLG);
    usrmsgb[len < USRMSGLG ? len : USRMSGLG] = '\0';
    if (len > USRMSGLG) {
        // Reported, and still written whole from the larger area.
        Xosidump(0, "you try to trace a message longer than max. size");
        if (allowed(flags, level)) write_text(line, len);
        return;
    }
    usrmbx_log(flags, level);
}

void set_mbxerrno(int32_t code, int32_t reason) {
    mbxerrno.code = code;
    mbxerrno.reason = reason;
    usrtrace(4, 0, "USRMBX_SUB> *** Package error code [0x%x] reason [0x%x] ***\n", unsigned(code),
             unsigned(reason));
}

int memrtv(int kind, rtvfn fn, void* arg) {
    if (kind < 1 || kind > 29) {
        usrtrace(0x1, 0, "USRMBX_SUB> memrtv : bad memory id \n");
        exit(2);
    }
    tblrtv[kind] = rtvent{fn, arg};
    return 0;
}

void osired(md* d) {
    if (!d || !d->bufmptr || d->bufmid < 0 || d->bufmid >= NTBLRTV) return;
    rtvent& e = tblrtv[d->bufmid];
    if (e.fn) e.fn(d->bufmptr, e.arg, d);
}

int64_t pkt_mem(int64_t value) {
    void* mem = nullptr;
    int32_t kind = 0;
    osirtvb(&mem, &kind);
    if (!mem) {
        check_shm_idle(1);
        return value;
    }
    char* batch[10];
    int nb = 0;
    while (mem) {
        if (kind >= 0 && kind <= 2) {
            batch[nb++] = static_cast<char*>(mem);
            if (nb == 10) {
                relmemv2(1, nb, batch);
                nb = 0;
            }
        } else if (kind < NTBLRTV && tblrtv[kind].fn) {
            tblrtv[kind].fn(mem, tblrtv[kind].arg, mem);
        }
        mem = nullptr;
        osirtvb(&mem, &kind);
    }
    if (nb) relmemv2(1, nb, batch);
    return value;
}

int Msubinit() {
    ubfiblk blk{};
    blk.release = osired;
    return ubfinit_hook(&blk) < 0 ? 1 : 0;
}

int timermbx(int seconds) {
    if (seconds < 0) {
        glwait = timeval{0, 1000};
        mbx_wait = 1;
    } else if (seconds == 0) {
        glwait = timeval{0, 0};
        mbx_wait = 0;
    } else {
        glwait = timeval{seconds, 0};
        mbx_wait = 1;
    }
    return 0;
}

// "$OSIROOT/<dir>/" + name + suffix, or the name itself when it is a path;
// false when it does not fit.
static bool build_path(char* out, size_t room, const char* dir, const char* name,
                       const char* suffix) {
    const char* root = getenv("OSIROOT");
    int n;
    if (name[0] == '/')
        n = snprintf(out, room, "%s%s", name, suffix);
    else if (root)
        n = snprintf(out, room, "%s/%s/%s%s", root, dir, name, suffix);
    else
        n = snprintf(out, room, "%s%s", name, suffix);
    return n >= 0 && size_t(n) < room;
}

int ptoplg(const char* name, usrlog** rec) {
    auto* r = static_cast<usrlog*>(calloc(1, sizeof(usrlog)));
    read_switches();
    if (!r) {
        set_mbxerrno(MBXELOG, ENOMEM);
        return 1;
    }
    if (!build_path(r->path, sizeof r->path, "log", name, ".log")) {
        free(r);
        set_mbxerrno(MBXELOG, ENAMETOOLONG);
        return 1;
    }
    r->fp = fopen(r->path, "a");
    if (!r->fp) {
        int e = errno;
        free(r);
        set_mbxerrno(MBXELOG, e);
        return 1;
    }
    // Log files are readable by the installation, never writable by others.
    fchmod(fileno(r->fp), 0640);
    usrtrace(4, 0, "USRMBX_SUB> pt_open_log: name=<%s> fd=<%d> \n", r->path, fileno(r->fp));
    *rec = r;
    return 0;
}

int ptcllg(usrlog** rec) {
    if (!rec || !*rec) return 0;
    usrlog* r = *rec;
    if (r->fp) fclose(r->fp);
    struct stat st {};
    if (stat(r->path, &st) == 0 && st.st_size == 0) unlink(r->path);
    if (_usrlfd == r) _usrlfd = nullptr;
    free(r);
    *rec = nullptr;
    return 0;
}

int ptrslg(usrlog* rec) {
    if (rec && rec->fp) rewind(rec->fp);
    return 0;
}

int ptwol(usrlog* rec, const char* text) {
    if (!rec || !rec->fp) return 0;
    size_t n = strlen(text);
    if (fwrite(text, 1, n, rec->fp) != n) {
        set_mbxerrno(MBXELOGW, errno);
        return 1;
    }
    return 0;
}

int ptopcnf(const char* name, FILE** fp) {
    char path[256];
    if (!build_path(path, sizeof path, "conf", name, "")) {
        set_mbxerrno(MBXECNF, ENAMETOOLONG);
        return 1;
    }
    FILE* f = fopen(path, "r");
    if (!f) {
        set_mbxerrno(MBXECNF, errno);
        return 1;
    }
    usrtrace(4, 0, "USRMBX_SUB> pt_op_cnf: name=<%s> fd=<%d> \n", path, fileno(f));
    *fp = f;
    return 0;
}

int ptclcnf(FILE* fp) {
    return fclose(fp);
}

static char _usrstr[256];

int ptrdcnf(FILE* fp, usrline* line) {
    line->text = _usrstr;
    line->length = 0;
    memset(_usrstr, 0, sizeof _usrstr);
    char buf[128];
    bool any = false, toolong = false;
    for (;;) {
        if (!fgets(buf, sizeof buf, fp)) break;
        any = true;
        size_t n = strlen(buf);
        bool nl = n && buf[n - 1] == '\n';
        if (nl) buf[--n] = '\0';
        bool more = !nl && !feof(fp); // the physical line goes on in the next piece
        if (nl && n && buf[n - 1] == '\\') {
            buf[n - 1] = ' ';
            more = true;
        }
        if (!toolong) {
            if (line->length + int32_t(n) > 255) {
                usrtrace(0x1, 0, "USRMBX_SUB> pt_rd_cnf: length too long <%d>\n",
                         line->length + int(n));
                line->length = -1;
                toolong = true;
            } else {
                memcpy(_usrstr + line->length, buf, n);
                line->length += int32_t(n);
            }
        }
        // The rest of an over-long logical line is read and dropped, so that
        // its tail is never taken for the next line.
        if (!more) break;
    }
    if (!any) return 0;
    if (!toolong)
        usrtrace(4, 0, "USRMBX_SUB> pt_rd_cnf: <%.*s> \n", line->length < 80 ? line->length : 80,
                 _usrstr);
    return line->length >= 1 ? 1 : 0;
}
