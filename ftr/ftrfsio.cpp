// The open local file: opening by document type and processing mode,
// closing, positioning, FTAM-2 positioning by FADU, and the readers and
// writers of every document type.
#include "ftr/ftrfs.h"

#include "ftc/ftcrda.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

FILE* lfptr;
int lfd;
DIR* dirp;
int ftype;
int stype;
int32_t ftr_errno;
int32_t EscStFlag;

const uint8_t EscSeq[ESCSEQS][5] = {
    {4, 0x1b, 0x28, 0x42, 0x0f}, {3, 0x1b, 0x28, 0x40}, {3, 0x1b, 0x21, 0x40},
    {3, 0x1b, 0x28, 0x42},       {3, 0x1b, 0x2d, 0x41}, {2, 0x1b, 0x7e},
};

namespace {

constexpr int64_t UNBOUNDED = INT64_MAX / 4;
constexpr int ESCWIN = 24;
constexpr mode_t FILEMODE = 0644;

// Whether text was written last: a CR or escape octets still held at the
// close are then written, not lost.
bool wrote;
// Escape octets of received text: held while they may begin a sequence,
// owed to the file once they turn out not to.
uint8_t eschold[ESCWIN];
int escheld;
uint8_t escowed[ESCWIN];
int escowe;
// The INTAP-1 record being written: where its length prefix is, -1 none.
off_t rehead = -1;

int fail(int code) {
    ftr_errno = code;
    return -1;
}

int64_t maxlen() {
    return CRD->maxstr > 0 ? CRD->maxstr : UNBOUNDED;
}

bool ftam2() {
    return rdoctyp == 2;
}

int uclass() {
    return rparmdoc ? rparmdoc->uclass : 0;
}

void resetstate() {
    CRD->strrem = 0;
    CRD->recrem = 0;
    CRD->stroct = 0;
    CRD->crpend = 0;
    CRD->nxtent = 1;
    CRD->attidx = 0;
    CRD->dent = nullptr;
    escheld = escowe = 0;
    rehead = -1;
}

// Keeps descriptor 0 free: lfd 0 means no file.
int highfd(int fd) {
    if (fd != 0) return fd;
    int n = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    return n;
}

int openfd(const char* path, int flags) {
    int fd = open(path, flags | O_CLOEXEC, FILEMODE);
    return fd < 0 ? fd : highfd(fd);
}

FILE* openstream(const char* path, const char* how) {
    int flags = 0;
    if (!strcmp(how, "r"))
        flags = O_RDONLY;
    else if (!strcmp(how, "r+"))
        flags = O_RDWR;
    else if (!strcmp(how, "w"))
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (!strcmp(how, "w+"))
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if (!strcmp(how, "a"))
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else
        flags = O_RDWR | O_CREAT | O_APPEND;
    int fd = openfd(path, flags);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, how);
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    return f;
}

bool fullwrite(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Read-ahead of the descriptor file: strings are short beside what one
// read() can bring.
ftcrda rda;

// Whether an octet follows in the descriptor file.
int peekfd() {
    return rda.refill(lfd);
}

// The octets owed to a text file: a held CR that no LF followed and escape
// octets that began no sequence.
bool writeowed() {
    if (escowe > 0) {
        if (fwrite(escowed, 1, size_t(escowe), lfptr) != size_t(escowe)) return false;
        escowe = 0;
    }
    return true;
}

int closeall() {
    int rc = 0;
    if (lfptr) {
        if (wrote) {
            if (CRD->crpend && putc('\r', lfptr) == EOF) rc = errno;
            CRD->crpend = 0;
            if (escheld > 0) {
                std::memcpy(escowed + escowe, eschold, size_t(escheld));
                escowe += escheld;
                escheld = 0;
            }
            if (!writeowed() && !rc) rc = errno;
        }
        if (fclose(lfptr) != 0 && !rc) rc = errno;
        lfptr = nullptr;
    }
    if (lfd > 0) {
        if (close(lfd) != 0 && !rc) rc = errno;
        lfd = 0;
        rda.drop();
    }
    if (dirp) {
        closedir(dirp);
        dirp = nullptr;
        CRD->dent = nullptr;
    }
    wrote = false;
    return rc;
}

bool isopen() {
    return lfptr || lfd > 0 || dirp;
}

// Reads one line of at most limit characters; the newline is taken but not
// kept. Returns the count, with nl set when the line ended.
int takeline(uint8_t* buf, int limit, bool* nl, bool* eof) {
    *nl = *eof = false;
    int n = 0;
    while (n < limit) {
        int c = getc_unlocked(lfptr);
        if (c == EOF) {
            *eof = true;
            break;
        }
        if (c == '\n') {
            *nl = true;
            break;
        }
        buf[n++] = uint8_t(c);
    }
    return n;
}

// Skips one line; 1 read, 0 end of file, -1 error.
int skipline() {
    int c;
    bool any = false;
    while ((c = getc_unlocked(lfptr)) != EOF) {
        any = true;
        if (c == '\n') return 1;
    }
    if (ferror(lfptr)) return -1;
    return any ? 1 : 0;
}

void countrecord() {
    if (!ftam2()) return;
    if (CRD->recno >= 0) CRD->recno++;
    CRD->locst = LOC_READ;
}

int readsig(uint8_t* buf, int room, int* end) {
    int n = 0;
    if (CRD->strrem == 0) {
        int done = 1, atend = 0;
        n = f_readesc(buf, room, &done, &atend);
        if (n < 0) return n;
        if (!done) return -3;
        if (n > 0 && atend) {
            *end = 1;
            return n;
        }
        CRD->strrem = maxlen();
    }
    int64_t lim = std::min<int64_t>(room - n, CRD->strrem + 2) - 1;
    if (lim <= 0) return n > 0 ? n : -3;
    bool nl, eof;
    int k = takeline(buf + n, int(lim), &nl, &eof);
    if (k == 0 && eof && n == 0) {
        if (ferror(lfptr)) return fail(errno ? errno : EIO);
        if (ftam2()) {
            CRD->locst = LOC_END;
            CRD->recno = -1;
        }
        return -2;
    }
    int64_t total = maxlen() - CRD->strrem + k;
    bool fixed = stype == 1;
    if (!nl && k > CRD->strrem) return fail(40025);
    if (!nl && !eof) {
        int c = getc_unlocked(lfptr);
        if (c == '\n')
            nl = true;
        else if (c == EOF)
            eof = true;
        else if (k < CRD->strrem) {
            ungetc(c, lfptr);
            CRD->strrem -= k;
            *end = 0;
            return n + k;
        } else
            return fail(40025);
    }
    if (eof && ferror(lfptr)) return fail(errno ? errno : EIO);
    if (fixed && total != CRD->maxstr) return fail(40025);
    CRD->strrem = 0;
    countrecord();
    *end = 1;
    return n + k;
}

// Not-significant strings: lines end in CR LF; FTAM-1 packs lines.
int readnsig(uint8_t* buf, int room, int* end) {
    int lim = int(std::min<int64_t>(room, maxlen()));
    if (lim <= 0) return -3;
    int n = 0;
    bool eof = false;
    if (CRD->crpend) {
        buf[n++] = '\n';
        CRD->crpend = 0;
    }
    while (n < lim) {
        int c = getc_unlocked(lfptr);
        if (c == EOF) {
            eof = true;
            break;
        }
        if (c != '\n') {
            buf[n++] = uint8_t(c);
            continue;
        }
        buf[n++] = '\r';
        if (n < lim)
            buf[n++] = '\n';
        else
            CRD->crpend = 1;
        countrecord();
        if (ftam2() || lim - n < 2) break;
    }
    if (eof && ferror(lfptr)) return fail(errno ? errno : EIO);
    if (n == 0 && eof) {
        if (ftam2()) {
            CRD->locst = LOC_END;
            CRD->recno = -1;
        }
        return -2;
    }
    *end = 1;
    return n;
}

} // namespace

int ftr_lopen(const char* path, int doctype, int mode, int sig) {
    closeall();
    resetstate();
    CRD->truncated = 0;
    stype = sig;
    const char* how = nullptr;
    int flags = -1;
    bool end = false;
    // Marked only once the file is open: a regime that failed to open must
    // not delete the file as its own.
    bool trunc = false, made = false;
    uint8_t locst = CRD->locst;
    int32_t recno = CRD->recno;
    switch (doctype) {
    case 1:
        ftype = 1;
        if (mode == PM_EXTEND)
            how = "a";
        else if (mode == PM_REPLACE) {
            how = "w";
            trunc = made = true;
        } else if (mode == PM_READ)
            how = "r";
        else {
            how = "r+";
            made = mode == PM_RECOVER;
        }
        break;
    case 2:
        ftype = 1;
        locst = LOC_BEGIN;
        recno = -1;
        if (mode == PM_INSERT) {
            how = "a";
            locst = LOC_END;
            made = true;
        } else if (mode == PM_READ)
            how = "r";
        else if (mode == PM_RECOVER) {
            how = "r+";
            made = true;
        } else
            how = "a+";
        break;
    case 3:
    case 10:
    case 14:
        ftype = doctype == 3 ? 2 : 3;
        if (mode == PM_EXTEND) {
            flags = O_WRONLY;
            end = true;
        } else if (mode == PM_REPLACE) {
            flags = O_WRONLY | O_TRUNC;
            trunc = made = true;
        } else if (mode == PM_READ)
            flags = O_RDONLY;
        else {
            flags = O_RDWR;
            made = mode == PM_RECOVER;
        }
        break;
    case 9:
    case 13:
        ftype = 4;
        dirp = opendir(path);
        if (!dirp) return ftr_errno = errno, 0;
        return 1;
    default:
        ftr_errno = 40021;
        return 0;
    }
    if (how) {
        lfptr = openstream(path, how);
        if (!lfptr) return ftr_errno = errno, 0;
    } else {
        int fd = openfd(path, flags);
        if (fd < 0 || (end && lseek(fd, 0, SEEK_END) < 0)) {
            ftr_errno = errno;
            perror("Error");
            if (fd >= 0) close(fd);
            return 0;
        }
        lfd = fd;
        rda.drop();
    }
    if (trunc) CRD->truncated = 1;
    if (made) CRD->created = 1;
    CRD->locst = locst;
    CRD->recno = recno;
    return 1;
}

int ftr_lclose() {
    if (!isopen()) return ftr_errno = EBADF, 0;
    if (int e = closeall()) return ftr_errno = e, 0;
    return 1;
}

int ftr_ltruncate(const char* path) {
    if (lfptr) {
        // What is still held belongs to the contents being thrown away.
        CRD->crpend = 0;
        escheld = escowe = 0;
        fclose(lfptr);
        lfptr = openstream(path, "w+");
        if (!lfptr) return ftr_errno = errno, 0;
        return 1;
    }
    if (lfd > 0) {
        close(lfd);
        lfd = 0;
        rda.drop();
        rehead = -1;
        CRD->stroct = 0;
        int fd = openfd(path, O_RDWR | O_TRUNC | O_CREAT);
        if (fd < 0) return ftr_errno = errno, 0;
        lfd = fd;
        return 1;
    }
    ftr_errno = EBADF;
    return 0;
}

int ftr_lposition(int where) {
    int whence = where ? SEEK_END : SEEK_SET;
    if (lfptr) {
        if (fseeko(lfptr, 0, whence) != 0) return ftr_errno = errno, 0;
        return 1;
    }
    if (lfd > 0) {
        rda.drop();
        if (lseek(lfd, 0, whence) < 0) return ftr_errno = errno, 0;
        return 1;
    }
    ftr_errno = EBADF;
    return 0;
}

int64_t ftr_lgetpos(int kind) {
    if (lfptr) {
        if (kind == 2 && (!writeowed() || fflush(lfptr) != 0)) return fail(errno);
        off_t at = ftello(lfptr);
        if (at < 0) return fail(errno);
        if (kind == 1 && fseeko(lfptr, at, SEEK_SET) != 0) return fail(errno);
        return at;
    }
    if (lfd > 0) {
        off_t at = lseek(lfd, 0, SEEK_CUR);
        return at < 0 ? fail(errno) : at - off_t(rda.held());
    }
    return fail(EBADF);
}

int ftr_lsetpos(int64_t offset) {
    if (lfptr) return fseeko(lfptr, off_t(offset), SEEK_SET) == 0 ? 0 : fail(errno);
    if (lfd > 0) {
        rda.drop();
        return lseek(lfd, off_t(offset), SEEK_SET) >= 0 ? 0 : fail(errno);
    }
    return fail(EBADF);
}

int ftr_lsync() {
    sync();
    return 0;
}

int ftr_llocate(int fadu, int32_t number) {
    if (!lfptr || !ftam2()) return ftr_errno = 40018, 0;
    scrd* c = CRD;
    auto rewind = [&]() { return fseeko(lfptr, 0, SEEK_SET) == 0; };
    auto atend = [&]() {
        c->locst = LOC_END;
        c->recno = -1;
    };
    switch (fadu) {
    case LOC_FIRST:
        if (!rewind()) return ftr_errno = errno, 0;
        c->locst = LOC_FIRST;
        c->recno = 1;
        return 1;
    case LOC_LAST:
        if (fseeko(lfptr, 0, SEEK_END) != 0) return ftr_errno = errno, 0;
        c->locst = LOC_LAST;
        c->recno = -1;
        return 1;
    case LOC_NEXT:
        if (c->locst == LOC_FIRST || c->locst == LOC_READ) {
            int r = skipline();
            if (r < 0) return ftr_errno = errno ? errno : EIO, 0;
            if (r == 0)
                atend();
            else {
                if (c->recno >= 0) c->recno++;
                c->locst = LOC_READ;
            }
        } else if (c->locst == LOC_LAST)
            atend();
        else if (c->locst == LOC_BEGIN) {
            c->locst = LOC_FIRST;
            c->recno = 1;
        }
        return 1;
    case LOC_BEGIN:
        if (!rewind()) return ftr_errno = errno, 0;
        c->locst = LOC_BEGIN;
        c->recno = 0;
        return 1;
    case LOC_END:
        if (fseeko(lfptr, 0, SEEK_END) != 0) return ftr_errno = errno, 0;
        atend();
        return 1;
    case LOC_NUMBER:
        if (number < 0) return ftr_errno = 40018, 0;
        if (number == c->recno && c->locst != LOC_END) return 1;
        if (c->recno < 0 || number < c->recno) {
            if (!rewind()) return ftr_errno = errno, 0;
            c->locst = number == 0 ? LOC_BEGIN : LOC_FIRST;
            c->recno = number == 0 ? 0 : 1;
            if (number == 0) return 1;
        }
        while (c->recno < number) {
            int r = skipline();
            if (r < 0) return ftr_errno = errno ? errno : EIO, 0;
            if (r == 0) {
                atend();
                return 1;
            }
            c->recno++;
            c->locst = LOC_READ;
        }
        // A record that is not there leaves the reader at the end.
        {
            int ch = getc_unlocked(lfptr);
            if (ch == EOF)
                atend();
            else
                ungetc(ch, lfptr);
        }
        return 1;
    default:
        return 1;
    }
}

int f_readesc(uint8_t* buf, int room, int* done, int* atend) {
    *done = 1;
    *atend = 0;
    if (!EscStFlag || (rdoctyp != 1 && rdoctyp != 2) || (uclass() != 27 && uclass() != 25))
        return 0;
    int n = 0;
    for (;;) {
        uint8_t w[4];
        size_t k = fread(w, 1, sizeof w, lfptr);
        if (k == 0) {
            if (ferror(lfptr)) return fail(errno ? errno : EIO);
            // Nothing read short of the end: the scan is done all the same.
            *atend = feof(lfptr) ? 1 : 0;
            return n;
        }
        // A short read ends the scan with what was read: reading goes on.
        int len = 0;
        if (w[0] == 0x1b)
            for (const auto& s : EscSeq)
                if (s[0] <= k && !std::memcmp(w, s + 1, s[0])) {
                    len = s[0];
                    break;
                }
        if (len > room - n) {
            *done = 0;
            len = 0;
        }
        if (fseeko(lfptr, -off_t(k - size_t(len)), SEEK_CUR) != 0) return fail(errno);
        if (len == 0) {
            // Without room the string is read again whole.
            if (!*done && fseeko(lfptr, -off_t(n), SEEK_CUR) != 0) return fail(errno);
            return n;
        }
        std::memcpy(buf + n, w, size_t(len));
        n += len;
    }
}

int f_readline(uint8_t* buf, int room, int* end) {
    *end = 0;
    if (!lfptr) return fail(EBADF);
    if (wrote && fflush(lfptr) != 0) return fail(errno);
    wrote = false;
    if (room <= 0) return -3;
    return stype == 2 ? readnsig(buf, room, end) : readsig(buf, room, end);
}

int f_readbyte(uint8_t* buf, int room, int* end) {
    *end = 0;
    if (lfd <= 0) return fail(EBADF);
    if (room <= 0) return -3;
    if (CRD->strrem == 0) CRD->strrem = maxlen();
    size_t want = size_t(std::min<int64_t>(room, CRD->strrem));
    ssize_t k = rda.take(lfd, buf, want);
    if (k < 0) return fail(errno);
    if (k == 0) return -2;
    if (k == CRD->strrem || size_t(k) < want) {
        CRD->strrem = 0;
        *end = 1;
        return int(k);
    }
    int p = peekfd();
    if (p < 0) return fail(errno);
    if (p == 0) {
        CRD->strrem = 0;
        *end = 1;
    } else
        CRD->strrem -= k;
    return int(k);
}

int f_readRE(uint8_t* buf, int room, int* end) {
    *end = 0;
    if (lfd <= 0) return fail(EBADF);
    bool fixed = stype == 1;
    // The records' own maximum, as they were written: the read side's
    // default string length for unbounded records is no record limit.
    int64_t recmax = rparmdoc ? rparmdoc->maxlen : 0;
    if (CRD->recrem == 0) {
        if (fixed) {
            // A fixed record of no length would never end the file.
            if (recmax <= 0) return fail(40015);
            CRD->recrem = recmax;
            if (peekfd() == 0) return -2;
        } else {
            int pl = recmax > 0 && recmax < 65536 ? 2 : 3;
            uint8_t p[3];
            ssize_t k = rda.take(lfd, p, size_t(pl));
            if (k < 0) return fail(errno);
            if (k < pl) return -2;
            int64_t len = 0;
            for (int i = 0; i < pl; i++)
                len = len << 8 | p[i];
            if (recmax > 0 && len > recmax) return fail(40015);
            if (len == 0) {
                *end = 1;
                return 0;
            }
            CRD->recrem = len;
        }
    }
    if (room <= 0) return -3;
    size_t want = size_t(std::min<int64_t>(room, CRD->recrem));
    ssize_t k = rda.take(lfd, buf, want);
    if (k < 0) return fail(errno);
    if (size_t(k) < want) {
        CRD->recrem = 0;
        return fixed ? fail(40013) : -2;
    }
    CRD->recrem -= k;
    if (CRD->recrem == 0) *end = 1;
    return int(k);
}

int f_wline(const uint8_t* data, int len) {
    if (!lfptr) return fail(EBADF);
    if (len > 0 && fwrite(data, 1, size_t(len), lfptr) != size_t(len)) return fail(errno);
    return len;
}

int f_writeline(const uint8_t* buf, int len, int eol) {
    if (!lfptr) return fail(EBADF);
    wrote = true;
    if (stype != 2) {
        if (!writeowed()) return fail(errno);
        if (f_wline(buf, len) < 0) return -1;
        if (eol && putc('\n', lfptr) == EOF) return fail(errno);
        return len + (eol ? 1 : 0);
    }
    int i = 0, out = 0;
    if (CRD->crpend && (len > 0 || escowe > 0)) {
        CRD->crpend = 0;
        bool lf = escowe == 0 && len > 0 && buf[0] == '\n';
        if (putc(lf ? '\n' : '\r', lfptr) == EOF) return fail(errno);
        out++;
        if (lf) i = 1;
    }
    if (!writeowed()) return fail(errno);
    while (i < len) {
        const void* cr = std::memchr(buf + i, '\r', size_t(len - i));
        int j = cr ? int(static_cast<const uint8_t*>(cr) - buf) : len;
        if (f_wline(buf + i, j - i) < 0) return -1;
        out += j - i;
        if (j >= len) break;
        if (j == len - 1) {
            CRD->crpend = 1;
            break;
        }
        bool pair = buf[j + 1] == '\n';
        if (putc(pair ? '\n' : '\r', lfptr) == EOF) return fail(errno);
        out++;
        i = j + (pair ? 2 : 1);
    }
    return out;
}

int f_writebyte(const uint8_t* data, int len) {
    if (lfd <= 0) return fail(EBADF);
    if (!rda.unread(lfd)) return fail(errno);
    if (len > 0 && !fullwrite(lfd, data, size_t(len))) return fail(errno);
    return len;
}

int f_writeRE(const uint8_t* data, int len, int complete) {
    if (lfd <= 0) return fail(EBADF);
    if (!rda.unread(lfd)) return fail(errno);
    bool fixed = stype == 1;
    int pl = CRD->maxstr > 0 && CRD->maxstr < 65536 ? 2 : 3;
    if (!fixed && rehead < 0) {
        static const uint8_t zero[3] = {};
        off_t at = lseek(lfd, 0, SEEK_CUR);
        if (at < 0 || !fullwrite(lfd, zero, size_t(pl))) return fail(errno);
        rehead = at;
        CRD->stroct = 0;
    }
    if (len > 0 && !fullwrite(lfd, data, size_t(len))) return fail(errno);
    CRD->stroct += len;
    int64_t limit = pl == 2 ? 0xffff : 0xffffff;
    if (!fixed && ((CRD->maxstr > 0 && CRD->stroct > CRD->maxstr) || CRD->stroct > limit))
        return fail(40013);
    if (!complete) return len;
    if (fixed) {
        bool ok = CRD->stroct == CRD->maxstr;
        CRD->stroct = 0;
        return ok ? len : fail(40013);
    }
    uint8_t p[3];
    for (int i = 0; i < pl; i++)
        p[i] = uint8_t(CRD->stroct >> (8 * (pl - 1 - i)));
    off_t head = rehead;
    rehead = -1;
    CRD->stroct = 0;
    if (pwrite(lfd, p, size_t(pl), head) != pl) return fail(errno ? errno : EIO);
    return len;
}

int test_escape(const uint8_t* data, int len) {
    uint8_t w[ESCWIN];
    int held = escheld;
    int total = std::min(ESCWIN, held + std::max(len, 0));
    std::memcpy(w, eschold, size_t(held));
    if (total > held) std::memcpy(w + held, data, size_t(total - held));
    escheld = 0;
    wrote = true;
    int at = 0;
    bool cut = false;
    while (at < total && w[at] == 0x1b) {
        int len2 = 0;
        for (const auto& s : EscSeq) {
            if (at + s[0] > total) {
                // What is left begins this sequence: the unit may end in it.
                if (!std::memcmp(w + at, s + 1, size_t(total - at))) cut = true;
                continue;
            }
            if (!std::memcmp(w + at, s + 1, s[0])) {
                len2 = s[0];
                break;
            }
        }
        if (!len2) break;
        cut = false;
        at += len2;
    }
    if (at < total && w[at] == 0x1b && cut && total == held + len) {
        // The unit may end inside a sequence: hold it back whole.
        escheld = total - at;
        std::memcpy(eschold, w + at, size_t(escheld));
        return -1;
    }
    // Held octets behind the last sequence are file data.
    if (at < held) {
        int n = held - at;
        if (escowe + n > ESCWIN && (!lfptr || !writeowed())) return fail(errno ? errno : EIO);
        std::memcpy(escowed + escowe, w + at, size_t(n));
        escowe += n;
        return 0;
    }
    return at - held;
}
