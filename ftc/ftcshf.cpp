// Shadow attribute files.
#include "ftc/ftcshf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const shfrec dshfN9 = {9, {0x80, 0x00}, {}, 0, {}, {}};
char shfpath[1024];

namespace {

constexpr size_t BASEMAX = 255;
char basebuf[BASEMAX + 1];

bool build(const char* name, char* out, size_t room) {
    if (!name) return false;
    int n = snprintf(out, room, "%s.shf", name);
    // snprintf returns the length it wanted, so n equal to room already means a cut: with 1024
    // octets a name may have 1019 characters.
    return n > 0 && size_t(n) < room;
}

void be32(uint8_t* p, int32_t v) {
    uint32_t u = uint32_t(v);
    p[0] = uint8_t(u >> 24);
    p[1] = uint8_t(u >> 16);
    p[2] = uint8_t(u >> 8);
    p[3] = uint8_t(u);
}
int32_t get32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

int putat(const char* path, const shfrec* r) {
    uint8_t raw[SHFRECLG];
    shfputrec(*r, raw);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int rc = write(fd, raw, sizeof raw) == ssize_t(sizeof raw) ? 0 : (errno ? errno : EIO);
    if (close(fd) != 0 && rc == 0) rc = errno;
    return rc;
}

int getat(const char* path, shfrec* r) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    uint8_t raw[SHFRECLG];
    errno = 0;
    ssize_t n = read(fd, raw, sizeof raw);
    // Saved before close, which may change errno.
    int e = errno;
    close(fd);
    if (n < 0) return e;
    // A shadow file shorter than its record holds no record.
    if (n != ssize_t(sizeof raw)) return EIO;
    shfgetrec(raw, r);
    return 0;
}

} // namespace

void shfputrec(const shfrec& r, uint8_t out[SHFRECLG]) {
    // Octets 6-7 and 12-15 of the record are never filled from r, so they must be zeroed here.
    std::memset(out, 0, SHFRECLG);
    be32(out, r.doctype);
    out[4] = r.perm[0];
    out[5] = r.perm[1];
    be32(out + 8, r.w8);
    std::memcpy(out + 16, r.dtparm, sizeof r.dtparm);
}

void shfgetrec(const uint8_t in[SHFRECLG], shfrec* r) {
    *r = shfrec{};
    r->doctype = get32(in);
    r->perm[0] = in[4];
    r->perm[1] = in[5];
    r->w8 = get32(in + 8);
    std::memcpy(r->dtparm, in + 16, sizeof r->dtparm);
}

int hash(const char* name) {
    return build(name, shfpath, sizeof shfpath) ? 0 : -1;
}

int shfput(const char* name, const shfrec* r) {
    if (hash(name) != 0) return SHFTOOLONG;
    return putat(shfpath, r);
}

int shfget(const char* name, shfrec* r) {
    if (hash(name) != 0) return SHFTOOLONG;
    return getat(shfpath, r);
}

int shftst(const char* name) {
    if (hash(name) != 0) return SHFTOOLONG;
    return access(shfpath, F_OK) == 0 ? 0 : errno;
}

int shfdel(const char* name) {
    if (hash(name) != 0) return SHFTOOLONG;
    return unlink(shfpath) == 0 ? 0 : errno;
}

int shfren(const char* oldname, const char* newname) {
    char from[1024], to[1024];
    if (!build(oldname, from, sizeof from) || !build(newname, to, sizeof to)) return SHFTOOLONG;
    // A file without a shadow is no error: there is nothing to rename.
    if (access(from, F_OK) != 0) return 0;
    shfrec r;
    if (int rc = getat(from, &r)) return rc;
    // The old file goes only after the new one is written in full, so a failure up to here leaves
    // the old record in place.
    if (int rc = putat(to, &r)) return rc;
    return unlink(from) == 0 ? 0 : errno;
}

const char* shfname(const char* path) {
    if (!path) return nullptr;
    const char* dir = getenv("FTISHFD");
    if (!dir) return path;
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    int n = snprintf(basebuf, sizeof basebuf, "%s/%s", dir, base);
    // The result lies in basebuf until the next call overwrites it; a path over 255 characters
    // gives null, which build refuses.
    return n > 0 && size_t(n) < sizeof basebuf ? basebuf : nullptr;
}
