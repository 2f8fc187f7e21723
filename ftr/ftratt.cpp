// The attribute records of a local file for responses and directory
// listings, and the directory reader that presents each entry as attribute
// elements.
#include "ftr/ftrfs.h"
#include "ftr/ftrhnd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

uint8_t rcatt[GRPENTS][30];
uint8_t rdatt[51];
uint8_t riatt[20];
uint8_t statt[3];
uint8_t acctl[3];
uint8_t lqatt[3];

namespace {

// Builds a counted record item by item; octet 0 is the count.
struct rec {
    uint8_t* r;
    size_t room;
    size_t n = 1;
    void put(std::initializer_list<uint8_t> v) {
        for (uint8_t o : v)
            if (n < room) r[n++] = o;
    }
    void put(const uint8_t* p, size_t len) {
        for (size_t i = 0; i < len && n < room; i++)
            r[n++] = p[i];
    }
    void done() { r[0] = uint8_t(n - 1); }
};

void size(rec& c, bool asked, bool known, uint64_t v) {
    if (!asked) return c.put({0});
    if (!known) return c.put({1, 0});
    int m = v < 256 ? 1 : v < 65536 ? 2 : v < 16777216 ? 3 : 4;
    if (v > 0xffffffffull) v = 0xffffffffull;
    c.put({uint8_t(m + 1), 2});
    for (int i = m - 1; i >= 0; i--)
        c.put({uint8_t(v >> (8 * i))});
}

void date(rec& c, bool asked, bool known, time_t t) {
    if (!asked) return c.put({0});
    struct tm tm;
    char d[32];
    if (!known || !localtime_r(&t, &tm) ||
        snprintf(d, sizeof d, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) != 14)
        return c.put({1, 0});
    c.put({15, 2});
    c.put(reinterpret_cast<const uint8_t*>(d), 14);
}

// A value asked for that this filestore never knows.
void novalue(rec& c, bool asked) {
    if (asked)
        c.put({1, 0});
    else
        c.put({0});
}

void single(uint8_t* r, bool asked) {
    r[0] = asked ? 2 : 0;
    r[1] = 1;
    r[2] = 0;
}

// The name element of a directory entry: two octets the readers skip, the
// name's length, the name.
int nameel(const char* name, uint8_t* out) {
    size_t l = strlen(name);
    if (l > 255) l = 255;
    out[0] = out[1] = 0;
    out[2] = uint8_t(l);
    std::memcpy(out + 3, name, l);
    return int(l) + 3;
}

shfrec entshadow;
char entpath[1024];

// Reads up to the next entry that is a regular file or a directory, and
// builds its attributes; 0, or -2 at the end of the directory.
int nextentry(scrd* ctx) {
    for (;;) {
        errno = 0;
        struct dirent* d = readdir(dirp);
        if (!d) {
            if (errno) return ftr_errno = errno, -1;
            return -2;
        }
        int n = snprintf(entpath, sizeof entpath, "%s/%s", rlocname, d->d_name);
        // An entry whose path does not fit cannot be examined: skipped.
        if (n < 0 || size_t(n) >= sizeof entpath) continue;
        struct stat st;
        if (stat(entpath, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            entshadow = dshfN9;
            if (ctx->nbs9 == 1) entshadow.doctype = 13;
        } else if (S_ISREG(st.st_mode)) {
            const char* shf = shfname(entpath);
            if (!shf || ftr_shfget(shf, &entshadow) != 0) entshadow = rdefshadow;
        } else
            continue;
        ctx->dent = d;
        ctx->dshadow = &entshadow;
        ftr_lratt(ctx, entpath, ctx->rattn, &entshadow);
        return 0;
    }
}

} // namespace

int ftr_lratt(scrd* ctx, const char* path, const uint8_t names[3], const shfrec* shadow) {
    int err = 0;
    int idx = ctx && ctx->grp ? ctx->grp->index : 0;
    if (idx < 0 || idx >= GRPENTS) idx = 0;
    const uint8_t* sp = shadow ? shadow->perm : rdefshadow.perm;
    int32_t doctype = shadow ? shadow->doctype : rdefshadow.doctype;

    struct stat st;
    bool known = stat(path, &st) == 0;
    if (!known) err = errno;
    uint8_t perm = 0;
    if (known || access(path, F_OK) == 0) perm |= 0x01;
    if (access(path, R_OK) == 0) perm |= 0x84;
    if (access(path, W_OK) == 0) perm |= doctype == 2 ? 0x7a : 0x3a;
    perm &= sp[0];

    rec c{rcatt[idx], sizeof rcatt[idx]};
    if (!(names[0] & 0x20))
        c.put({0});
    else if (doctype == 0)
        c.put({1, 0});
    else
        c.put({4, 2, 0, 0, uint8_t(doctype)});
    if (names[1] & 0x08)
        c.put({2, 2, 0});
    else
        c.put({0});
    if (names[0] & 0x40)
        c.put({3, 2, perm, 0});
    else
        c.put({0});
    uint64_t fsize = known && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    size(c, names[1] & 0x04, known, fsize);
    size(c, names[1] & 0x02, known, fsize);
    c.done();

    rec d{rdatt, sizeof rdatt};
    novalue(d, names[0] & 0x08);
    date(d, names[0] & 0x04, known, known ? st.st_mtime : 0);
    date(d, names[0] & 0x02, known, known ? st.st_atime : 0);
    date(d, names[0] & 0x01, known, known ? st.st_ctime : 0);
    d.done();

    // The creator's name is cut to what the record leaves beside the other
    // three identities.
    rec i{riatt, sizeof riatt};
    if (names[1] & 0x80) {
        struct passwd* pw = known ? getpwuid(st.st_uid) : nullptr;
        if (pw && pw->pw_name) {
            size_t room = sizeof riatt - 1 - 2 - 3 * 2;
            size_t l = strnlen(pw->pw_name, room);
            i.put({uint8_t(l + 1), 2});
            i.put(reinterpret_cast<const uint8_t*>(pw->pw_name), l);
        } else
            i.put({1, 0});
    } else
        i.put({0});
    for (uint8_t bit : {0x40, 0x20, 0x10})
        novalue(i, names[1] & bit);
    i.done();

    single(statt, names[0] & 0x10);
    single(acctl, names[1] & 0x01);
    single(lqatt, names[2] & 0x80);

    if (err) {
        ftr_errno = err;
        return -1;
    }
    return 0;
}

int f_readDirE(scrd* ctx, uint8_t* buf, int room, int restart, int* end, int* attidx) {
    *end = 0;
    if (!dirp) return ftr_errno = EBADF, -1;
    if (restart == 1)
        ctx->attidx = 0;
    else if (restart == -1 && ctx->attidx > 0)
        ctx->attidx--;
    if (ctx->nxtent || !ctx->dent) {
        if (int rc = nextentry(ctx)) return rc;
        ctx->nxtent = 0;
        ctx->attidx = 0;
    }
    uint32_t at = ctx->attidx;
    int idx = ctx->grp && ctx->grp->index >= 0 && ctx->grp->index < GRPENTS ? ctx->grp->index : 0;
    uint8_t el[3 + 256];
    const uint8_t* p = el;
    int len = 0;
    switch (at) {
    case 0:
        if (ctx->rattn[0] & 0x80) len = nameel(ctx->dent->d_name, el);
        break;
    case 1:
        p = rcatt[idx] + 1, len = rcatt[idx][0];
        break;
    case 3:
        p = rdatt + 1, len = rdatt[0];
        break;
    case 4:
        p = riatt + 1, len = riatt[0];
        break;
    case 5:
        p = statt + 1, len = statt[0];
        break;
    case 8:
        if (ctx->dshadow && ctx->dshadow->doctype != 9 && ctx->dshadow->doctype != 13) {
            std::memset(el, 0, 4);
            dtparm p;
            std::memcpy(&p, ctx->dshadow->dtparm, sizeof p);
            ftr_dtpput(&p, el + 4);
            len = 28;
        }
        break;
    default:
        break;
    }
    if (len > room) return -3;
    if (len > 0) std::memcpy(buf, p, size_t(len));
    *attidx = int(at);
    if (at >= 8) {
        *end = 1;
        ctx->nxtent = 1;
        ctx->attidx = 0;
    } else
        ctx->attidx = at + 1;
    return len;
}
