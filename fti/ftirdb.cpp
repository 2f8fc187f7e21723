// Remote systems database files, their listing and printing, and the text
// form of selectors.
#include "fti/ftirdb.h"

#include "fti/ftilf.h"
#include "fti/ftiscid.h"
#include "gen/osirep.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t lenoff[] = {12, 52, 92, 132, 180};
constexpr int32_t lenmax[] = {36, 36, 36, 44, 35};

uint32_t getbe(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putbe(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int32_t* lenfield(RemoteSystemRecord* r, int i) {
    int32_t* const f[] = {&r->psellen, &r->ssellen, &r->tsellen, &r->naddlen, &r->aetlen};
    return f[i];
}

// A system name that can be a file of the database directory and no other:
// set, terminated inside its field, no directory part, no hidden or dot name.
bool goodname(const char* name) {
    if (!name || !name[0] || name[0] == '.') return false;
    size_t n = strnlen(name, sizeof RemoteSystemRecord::sysname);
    return n < sizeof RemoteSystemRecord::sysname && !std::memchr(name, '/', n);
}

bool goodlengths(const RemoteSystemRecord* r, int32_t aetmax) {
    const int32_t l[] = {r->psellen, r->ssellen, r->tsellen, r->naddlen, r->aetlen};
    for (int i = 0; i < 5; i++)
        if (l[i] < 0 || l[i] > (i == 4 ? aetmax : lenmax[i])) return false;
    return true;
}

std::string rdbpath(const char* name) {
    std::string p = RDBDIR;
    p += "/";
    p += name;
    p += ".rdb";
    return p;
}

unsigned rdbspare; // tells apart the spare files of one process

std::vector<std::string>* listed;
size_t listbase;

int listone(const char* path, const struct stat*, int flag, struct FTW*) {
    if (flag != FTW_F) return 0;
    std::string name = path + listbase;
    size_t skip = name.find_first_not_of('/');
    if (skip == std::string::npos) return 0;
    name.erase(0, skip);
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".rdb") != 0) return 0;
    name.resize(name.size() - 4);
    listed->push_back(name);
    return 0;
}

void prtfield(const char* label, const uint8_t* o, int32_t len, int32_t max) {
    int n = len < 0 ? 0 : len > max ? max : len;
    std::string text;
    for (int i = 0; i < n && i < 80; i++) {
        unsigned char c = o[i];
        text += c >= 0x20 && c < 0x7f ? char(c) : '.'; // letters, digits, punctuation, blank
    }
    std::string line = label;
    line += operconv(o, n);
    line += rdbmes[9];
    line += text;
    line += rdbmes[10];
    line += "\n";
    fti_dpl(line.c_str());
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void clear(esr* e) {
    std::memset(e, 0, sizeof *e);
}

// The file work of an API call with the interruption signals held; a
// missing file is an unknown host, any other failure `status` with errno.
template <class Work> int rdbcall(esr* e, int status, Work work) {
    sig_init();
    int ok = work();
    int err = errno;
    sig_restore();
    if (ok) return 0;
    if (err == ENOENT)
        setstatus(e, 11, 0);
    else
        setstatus(e, status, err);
    return -1;
}

} // namespace

int rdbget(RemoteSystemRecord* r, int) {
    if (!goodname(r->sysname)) {
        errno = EINVAL;
        return 0;
    }
    int fd = open(rdbpath(r->sysname).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    uint8_t f[RDBLEN];
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    size_t size = ok ? size_t(st.st_size) : 0;
    if (ok && S_ISREG(st.st_mode) && (size == RDBLEN || size == RDBOLDLEN)) {
        ssize_t n = fti_readfull(fd, f, size);
        ok = n == ssize_t(size);
        if (n >= 0 && !ok) errno = EIO;
    } else if (ok) {
        errno = EINVAL;
        ok = false;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    if (!ok) return 0;
    // Every length is checked against its field before anything is copied.
    RemoteSystemRecord got;
    std::memcpy(&got, f, offsetof(RemoteSystemRecord, aet));
    for (int i = 0; i < 5; i++)
        *lenfield(&got, i) = int32_t(getbe(f + lenoff[i]));
    if (!std::memchr(got.sysname, 0, sizeof got.sysname) ||
        !goodlengths(&got, size == RDBLEN ? 35 : RDBOLDAET)) {
        errno = EINVAL;
        return 0;
    }
    if (size == RDBLEN) {
        std::memcpy(&got.aet, f + offsetof(RemoteSystemRecord, aet),
                    RDBLEN - offsetof(RemoteSystemRecord, aet));
        *r = got;
    } else {
        // The older form's AE title is 21 octets; the rest of the caller's
        // title field stays as it was.
        std::memcpy(r, &got, offsetof(RemoteSystemRecord, aet));
        std::memcpy(r->aet, f + offsetof(RemoteSystemRecord, aet), RDBOLDAET);
        r->subnet = f[205];
        r->state = f[206];
    }
    return 1;
}

int rdbput(const RemoteSystemRecord* r) {
    if (!goodname(r->sysname)) {
        errno = EINVAL;
        return 0;
    }
    uint8_t f[RDBLEN];
    std::memcpy(f, r, RDBLEN);
    RemoteSystemRecord tmp = *r;
    for (int i = 0; i < 5; i++)
        putbe(f + lenoff[i], uint32_t(*lenfield(&tmp, i)));
    // A reader must see the old record or the new one, never a file cut
    // short: the record is written beside its file and renamed over it. The
    // spare's hidden name is no system name and is not listed.
    std::string file = rdbpath(r->sysname);
    std::string spare;
    int fd = -1;
    for (unsigned n = 0; fd < 0 && n < 100; n++) {
        spare = std::string(RDBDIR) + "/." + r->sysname + "." + std::to_string(getpid()) + "." +
                std::to_string(rdbspare++) + ".tmp";
        fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return 0;
    }
    if (fd < 0) return 0;
    bool ok = fti_writeall(fd, f, RDBLEN);
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(spare.c_str(), file.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) unlink(spare.c_str());
    errno = saved;
    return ok ? 1 : 0;
}

int rdbdel(const char* sysname) {
    if (!goodname(sysname)) {
        errno = EINVAL;
        return 0;
    }
    errno = 0;
    unlink(rdbpath(sysname).c_str());
    return errno == 0 ? 1 : 0;
}

int rdblist() {
    std::vector<std::string> names;
    listed = &names;
    listbase = std::strlen(RDBDIR);
    int rc = nftw(RDBDIR, listone, 1, FTW_PHYS);
    listed = nullptr;
    if (rc != 0) return 54;
    std::string line;
    for (const std::string& n : names) {
        if (!line.empty() && line.size() + n.size() + 1 > 80) {
            line += "\n";
            fti_dpl(line.c_str());
            line.clear();
        }
        line += n;
        line += " ";
    }
    if (!line.empty()) {
        line += "\n";
        fti_dpl(line.c_str());
    }
    return 0;
}

void rdbprt(const RemoteSystemRecord* r) {
    std::string name(r->sysname, strnlen(r->sysname, sizeof r->sysname));
    fti_dpl((name + "\n").c_str());
    prtfield(rdbmes[0], reinterpret_cast<const uint8_t*>(r->aet), r->aetlen, 35);
    prtfield(rdbmes[1], r->psel, r->psellen, 36);
    prtfield(rdbmes[2], r->ssel, r->ssellen, 36);
    prtfield(rdbmes[3], r->tsel, r->tsellen, 36);
    prtfield(rdbmes[4], r->nadd, r->naddlen, 44);
    fti_dpl((std::string(rdbmes[5]) + std::to_string(r->subnet) + "\n").c_str());
    fti_dpl((std::string(rdbmes[6]) + rdbmes[r->state == 1 ? 7 : 8] + "\n").c_str());
}

int strhex(uint8_t* out, const char* text, int* len, size_t room) {
    if (!text || !text[0] || !out) return 0;
    const char* rest = text + 1;
    if (text[0] == 'c' || text[0] == 'C') {
        size_t n = rest[0] == '#' ? 0 : std::strlen(rest);
        if (n > room) return -1;
        std::memcpy(out, rest, n);
        *len = int(n);
        return 0;
    }
    if (text[0] != 'h' && text[0] != 'H') return -1;
    size_t digits = std::strlen(rest);
    for (size_t i = 0; i < digits; i++)
        if (hexval(rest[i]) < 0) return -1;
    size_t n = (digits + 1) / 2;
    if (n > room) return -1;
    size_t i = 0, o = 0;
    if (digits % 2) out[o++] = uint8_t(hexval(rest[i++]));
    for (; i < digits; i += 2)
        out[o++] = uint8_t(hexval(rest[i]) << 4 | hexval(rest[i + 1]));
    *len = int(n);
    return 0;
}

int fti_rdbget(RemoteSystemRecord* r, int unused, esr* e) {
    if (!e) return -1;
    clear(e);
    if (!r) {
        setstatus(e, 3, 0);
        return -1;
    }
    if (!goodname(r->sysname)) {
        setstatus(e, 44, 0);
        return -1;
    }
    return rdbcall(e, 30, [&] { return rdbget(r, unused); });
}

int fti_rdbput(RemoteSystemRecord* r, int, esr* e) {
    if (!e) return -1;
    clear(e);
    if (!r || r->state > 1 || r->subnet >= 32 || !goodlengths(r, 35)) {
        setstatus(e, 3, 0);
        return -1;
    }
    if (!goodname(r->sysname)) {
        setstatus(e, 44, 0);
        return -1;
    }
    return rdbcall(e, 24, [&] { return rdbput(r); });
}

int fti_rdbdel(const char* sysname, int, esr* e) {
    if (!e) return -1;
    clear(e);
    if (!sysname) {
        setstatus(e, 3, 0);
        return -1;
    }
    if (!goodname(sysname)) {
        setstatus(e, 44, 0);
        return -1;
    }
    return rdbcall(e, 51, [&] { return rdbdel(sysname); });
}
