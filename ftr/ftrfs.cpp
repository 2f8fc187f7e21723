// Creation, deletion, renaming, access tests and file types of local files,
// and the mapping of local error codes onto FTAM diagnostics.
#include "ftr/ftrfs.h"
#include "ftr/ftrhnd.h"

#include "ftc/ftcshf.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(int code) {
    ftr_errno = code;
    return -1;
}

// The shadow file name of a path, kept: the ftc name buffer is reused.
bool shadowof(const char* path, std::string* out) {
    const char* n = shfname(path);
    if (!n) return false;
    *out = n;
    return true;
}

// Makes the new file and its shadow record; the file goes again when the
// shadow cannot be written.
int makefile(const char* path, const shfrec* shadow) {
    std::string shf;
    if (!shadowof(path, &shf)) return fail(SHFTOOLONG);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    close(fd);
    CRD->created = 1;
    if (int rc = ftr_shfput(shf.c_str(), shadow)) {
        unlink(path);
        return fail(rc);
    }
    return 0;
}

struct errmap {
    int code;
    int ident;
    uint8_t type; // 1 transient, 2 permanent
};

// System errors by their names, local codes by number.
constexpr errmap ERRMAP[] = {
    {EPERM, 11, 2},    {ENOENT, 3004, 2},       {EACCES, 3028, 2}, {EBUSY, 3012, 1},
    {EEXIST, 3005, 2}, {EXDEV, 4005, 2},        {40006, 4005, 2},  {ENOTDIR, 3000, 2},
    {EISDIR, 3000, 2}, {ENFILE, 9, 1},          {EMFILE, 9, 1},    {EFBIG, 9, 1},
    {ENOSPC, 9, 1},    {ENAMETOOLONG, 3006, 2}, {40020, 3006, 2},  {40024, 3006, 2},
    {40001, 3001, 2},  {40004, 3001, 2},        {40003, 8, 1},     {40005, 4002, 2},
    {40007, 2000, 2},  {40008, 2015, 2},        {40009, 2002, 2},  {40010, 2020, 2},
    {40011, 5014, 2},  {40012, 5036, 2},        {40025, 5036, 2},  {40013, 5001, 2},
    {40014, 1013, 2},  {40016, 5004, 2},        {40018, 5004, 2},  {40019, 5031, 2},
    {40026, 6000, 2},  {40027, 6006, 2},        {40028, 6005, 2},  {40029, 6009, 2},
    {40030, 6016, 2},  {40031, 5, 2},
};

} // namespace

int ftr_ltype(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return fail(errno == EACCES ? EACCES : ENOENT);
    mode_t t = st.st_mode & S_IFMT;
    if (t == 0 || t == S_IFREG) return 0;
    if (t == S_IFDIR) return 1;
    return int(t);
}

int ftr_ltest(const char* path, int reqacc, const uint8_t perm[2]) {
    if ((reqacc & ~perm[0] & 0xff) || ((reqacc & 0x84) && access(path, R_OK) != 0) ||
        ((reqacc & 0x7a) && access(path, W_OK) != 0))
        return fail(EACCES);
    return 0;
}

int ftr_shfget(const char* name, shfrec* r) {
    if (int rc = shfget(name, r)) return rc;
    dtparm p;
    ftr_dtpget(r->dtparm, &p);
    p.flags = r->dtparm[0];
    std::memcpy(r->dtparm, &p, sizeof p);
    return 0;
}

int ftr_shfput(const char* name, const shfrec* r) {
    shfrec f = *r;
    dtparm p;
    std::memcpy(&p, r->dtparm, sizeof p);
    ftr_dtpput(&p, f.dtparm);
    f.dtparm[0] = p.flags;
    return shfput(name, &f);
}

int ftr_lcreate(const char* path, const shfrec* shadow, int override, int reqacc) {
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno != ENOENT) return fail(errno);
        return makefile(path, shadow);
    }
    if (!S_ISREG(st.st_mode)) return fail(40024);
    shfrec old = rdefshadow;
    std::string shf;
    if (shadowof(path, &shf) && ftr_shfget(shf.c_str(), &old) != 0) old = rdefshadow;
    switch (override) {
    case 0:
        return fail(EEXIST);
    case 1:
        return ftr_ltest(path, reqacc, old.perm) ? -1 : 1;
    case 2: {
        if (ftr_ltest(path, reqacc, old.perm)) return -1;
        int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        close(fd);
        CRD->created = 1;
        return 1;
    }
    case 3:
        if (ftr_ltest(path, 0x01, old.perm) || ftr_ldelete(path)) return -1;
        return makefile(path, shadow);
    default:
        return fail(40022);
    }
}

int ftr_ldelete(const char* path) {
    std::string shf;
    if (!shadowof(path, &shf)) return fail(SHFTOOLONG);
    int rc = shfdel(shf.c_str());
    if (rc && rc != ENOENT) return fail(rc);
    return unlink(path) == 0 ? 0 : fail(errno);
}

int ftr_lcatt(const char* oldpath, const char* newpath) {
    struct stat st;
    if (lstat(newpath, &st) == 0) return fail(EEXIST);
    std::string from, to;
    if (!shadowof(oldpath, &from) || !shadowof(newpath, &to)) return fail(SHFTOOLONG);
    if (link(oldpath, newpath) != 0) return fail(errno);
    if (int rc = shfren(from.c_str(), to.c_str())) {
        unlink(newpath);
        return fail(rc);
    }
    if (unlink(oldpath) != 0) {
        int e = errno;
        shfren(to.c_str(), from.c_str());
        unlink(newpath);
        return fail(e);
    }
    return 0;
}

int ftr_loc2FTAM(scrd* ctx, int code, int kept, int entry) {
    grpent* e = nullptr;
    if (ctx && ctx->grp && entry >= 0 && entry < GRPENTS) e = &ctx->grp->ent[entry];
    if (kept == 1) {
        if (e && e->dtype == 0) e->dtype = 2;
        return code;
    }
    int ident = 1;
    uint8_t type = 2;
    for (const errmap& m : ERRMAP)
        if (m.code == code) {
            ident = m.ident;
            type = m.type;
            break;
        }
    if (e) e->dtype = type;
    return ident;
}
