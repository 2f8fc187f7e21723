// The local file of a transfer: opening by document type and access, text
// lines and not-significant text packed into strings, binary octet strings,
// INTAP-1 records behind their length prefixes, and positions.
#include "fti/ftilf.h"

#include "ftc/ftcesr.h"
#include "ftc/ftcrda.h"
#include "fti/ftiscid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Moves a transfer's data between one open local file and the strings or records of the protocol.
// fti_lopen picks a stdio stream (lfptr) for text and NBS-9 or a descriptor (lfd) for binary and
// INTAP-1 files, and the other functions work on whichever is open. A string or record may take
// several calls; its remainder is kept in CID (strleft, recleft, pendcr), so the pieces must be
// passed in order. The line, byte and record functions answer LF_ERROR with the reason in
// fti_errno. fti_lclose writes out a held carriage return and ends the use of the file.
FILE* lfptr = nullptr;
int lfd = -1;
// 1 text, 2 binary, 3 INTAP-1 records, 4 NBS-9.
int ftype = 0;
// 1 means fixed length and 2 not-significant text. Other values are treated as variable length
// with significant ends.
int stype = 0;

namespace {

bool lfwrite = false;  // the text file was opened to receive into
bool recbegun = false; // a record being written has its placeholder prefix

// A binary or record file is read ahead: its strings are short beside a
// unit of 63 KiB.
ftcrda rda;

// The first match wins, so the four-octet sequence must stand before the three-octet one it begins
// with; otherwise its 0x0f would be left in the text.
constexpr uint8_t escseq[6][4] = {{0x1b, 0x28, 0x42, 0x0f}, {0x1b, 0x28, 0x40}, {0x1b, 0x21, 0x40},
                                  {0x1b, 0x28, 0x42},       {0x1b, 0x2d, 0x41}, {0x1b, 0x7e}};
// The lengths are needed because shorter rows are padded with zeros, which are not part of the
// sequence.
constexpr int esclen[6] = {4, 3, 3, 3, 3, 2};

int fail(int code) {
    fti_errno = code;
    return LF_ERROR;
}

int syserr() {
    // EIO stands in when errno is 0, so a failure always carries a reason.
    return fail(errno ? errno : EIO);
}

int64_t maxlen() {
    return CID->docparm ? CID->docparm->maxlen : 0;
}

// Record length prefixes: two octets for a limit that fits them, else three.
int prefixlen() {
    int64_t m = maxlen();
    // A limit of 65535 gives two octets; 65536, or no limit at all, gives three. Reader and writer
    // both ask here, so a file must be read under the same kind of limit as it was written.
    return m >= 1 && m <= 0xffff ? 2 : 3;
}

// One line or part of it: at most max characters, up to and with a newline.
// The count is exact: NUL characters are data.
int readupto(uint8_t* p, int max) {
    int n = 0;
    while (n < max) {
        int c = getc_unlocked(lfptr);
        if (c == EOF) break;
        p[n++] = uint8_t(c);
        if (c == '\n') break;
    }
    return ferror(lfptr) ? -1 : n;
}

// Leading escape sequences of a string that is about to begin.
int f_readesc(uint8_t* buf, int room, int* goon, int* ateof) {
    *goon = 1;
    *ateof = 0;
    // Sequences are looked for only with EscStFlag set, in FTAM-1 or FTAM-2, and for classes 25
    // and 27. Otherwise the string begins at once.
    int cls = CID->docparm ? CID->docparm->uclass : 0;
    if (!EscStFlag || (CID->doctype != DT_FTAM1 && CID->doctype != DT_FTAM2) ||
        (cls != 25 && cls != 27))
        return 0;
    int copied = 0;
    for (;;) {
        if (room - copied < 6) {
            // With fewer than 6 octets of room the scan stops. One character is read and put back
            // just to learn whether the file ends here.
            int c = getc(lfptr);
            if (c == EOF) {
                if (ferror(lfptr)) return syserr();
                *ateof = 1;
            } else {
                ungetc(c, lfptr);
            }
            *goon = 0;
            return copied;
        }
        uint8_t* p = buf + copied;
        // Four octets cover the longest sequence. If a three-octet one matches, the fourth octet
        // goes back below.
        size_t r = fread(p, 1, 4, lfptr);
        if (r < 4 && ferror(lfptr)) return syserr();
        int match = 0;
        for (int i = 0; i < 6 && !match; i++)
            if (size_t(esclen[i]) <= r && std::memcmp(p, escseq[i], size_t(esclen[i])) == 0)
                match = esclen[i];
        // What is not part of a sequence goes back to the stream; a short
        // read at the end of the file is an ordinary end of the scan.
        if (r > size_t(match) && fseeko(lfptr, -off_t(r - size_t(match)), SEEK_CUR) != 0)
            return syserr();
        if (!match) return copied;
        copied += match;
    }
}

// Delivers a line, or a piece of one, without its newline. strleft holds what the string may still
// take, and 0 means that the next call begins a new string. Leading escape sequences are not
// counted against it.
int readtext(uint8_t* buf, int room, int* endstr) {
    scid* c = CID;
    int got = 0;
    if (c->strleft == 0) {
        int goon, ateof;
        got = f_readesc(buf, room, &goon, &ateof);
        if (got < 0) return LF_ERROR;
        if (got > 0 && !goon) {
            // The room is used up: the string goes on in the next piece,
            // unless the file ends here.
            if (!ateof) {
                c->strleft = c->dusize;
                return got;
            }
            if (stype == 1) return fail(LE_STRLEN);
            *endstr = 1;
            return got;
        }
        // Nothing was stored and the file has more, so the caller must come back with a larger
        // buffer.
        if (got == 0 && !goon && !ateof) return LF_NOROOM;
        c->strleft = c->dusize;
    }
    // One more than the string may hold, so that the newline of a full line is read with it: with
    // strleft 80 and ample room, up to 81 characters are taken.
    int max = int(std::min<int64_t>(c->strleft + 1, room - got));
    if (max <= 0) return got > 0 ? got : LF_NOROOM;
    uint8_t* p = buf + got;
    int n = readupto(p, max);
    if (n < 0) return syserr();
    if (n == 0) {
        // The end of the file is reported only when nothing was gathered. Escape sequences already
        // in the buffer are delivered first, as a string.
        if (got == 0) return LF_EOF;
        *endstr = 1;
        c->strleft = 0;
        return got;
    }
    if (p[n - 1] == '\n') {
        // A fixed-length line must use up exactly what is left, neither more nor less.
        if (stype == 1 && n - 1 != c->strleft) return fail(LE_STRLEN);
        *endstr = 1;
        c->strleft = 0;
        return got + n - 1;
    }
    if (n > c->strleft) return fail(LE_STRLEN);
    // Looks one character ahead, so that the last piece of a file is marked as the end of its
    // string now and not by an empty call later.
    int next = getc(lfptr);
    if (next == EOF) {
        if (ferror(lfptr)) return syserr();
        if (stype == 1 && n != c->strleft) return fail(LE_STRLEN);
        *endstr = 1;
        c->strleft = 0;
        return got + n;
    }
    if (next == '\n' && n == c->strleft) {
        // The room ended just where the line does.
        *endstr = 1;
        c->strleft = 0;
        return got + n;
    }
    // If this is a newline after a piece shorter than strleft, the next call reads it alone and
    // ends the string with 0 octets.
    ungetc(next, lfptr);
    // The string is full and the line still goes on.
    if (n == c->strleft) return fail(LE_STRLEN);
    c->strleft -= n;
    return got + n;
}

// Not-significant text: lines packed into one string, each ended CR LF.
int readpacked(uint8_t* buf, int room, int* endstr) {
    scid* c = CID;
    int gathered = 0;
    if (c->strleft == 0) {
        int goon, ateof;
        gathered = f_readesc(buf, room, &goon, &ateof);
        if (gathered < 0) return LF_ERROR;
        if (gathered > 0 && !goon) {
            if (!ateof) {
                c->strleft = c->dusize;
                return gathered;
            }
            *endstr = 1;
            return gathered;
        }
        if (gathered == 0 && !goon && !ateof) return LF_NOROOM;
        c->strleft = c->dusize;
    }
    for (;;) {
        // One character of the file can become two octets, so below 2 no further line is begun and
        // the string ends.
        int64_t offered = std::min<int64_t>(c->strleft + 1, room - gathered);
        if (offered < 2) {
            if (gathered == 0) return LF_NOROOM;
            *endstr = 1;
            c->strleft = 0;
            return gathered;
        }
        uint8_t* p = buf + gathered;
        int n;
        // The last string ended on a CR whose LF no longer fitted. That LF now opens this string,
        // before anything is read from the file.
        bool owed = c->pendcr;
        if (owed) {
            p[0] = '\n';
            n = 1;
        } else {
            // One octet is kept back for the LF. With strleft 10 and ample room, "abc" and its
            // newline are read as 4 octets and grow to 5 with CR LF.
            n = readupto(p, int(offered - 1));
            if (n < 0) return syserr();
        }
        if (n == 0) {
            if (gathered == 0) return LF_EOF;
            *endstr = 1;
            c->strleft = 0;
            return gathered;
        }
        // The line is longer than the space, or the file ends without a newline. The string ends
        // here, and any rest of the line opens the next one.
        if (p[n - 1] != '\n') {
            *endstr = 1;
            c->strleft = 0;
            return gathered + n;
        }
        if (owed) {
            c->pendcr = 0;
        } else {
            p[n - 1] = '\r';
            // With strleft 4 the same line fills the string as "abc" and CR, so the LF is owed
            // through pendcr.
            if (n < c->strleft && offered > 2)
                p[n++] = '\n';
            else
                c->pendcr = 1;
        }
        gathered += n;
        // FTAM-2 gets one line per string. The other type goes on packing lines until the string
        // or the buffer is full.
        if (c->doctype == DT_FTAM2 || n >= c->strleft || room - gathered < 2) {
            *endstr = 1;
            c->strleft = 0;
            return gathered;
        }
        c->strleft -= n;
    }
}

} // namespace

// A count below n means the end of the file, since short reads and interrupted calls are
// continued.
ssize_t fti_readfull(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

bool fti_writeall(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // A write that takes nothing sets no errno, so one is supplied for the callers that
            // report it.
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Answers 1, or 0 with fti_errno set; an unknown document type gives 0 with fti_errno 0. The
// handles of an earlier file are forgotten, not closed, so fti_lclose must come first.
int fti_lopen(const char* path, int doctype, int access, int sigkind) {
    lfptr = nullptr;
    lfd = -1;
    rda.drop();
    lfwrite = false;
    recbegun = false;
    // Only the low octet counts, so an access of -1 becomes 255.
    int a = access & 0xff;
    const char* mode = nullptr;
    int flags = -1;
    switch (doctype) {
    case DT_FTAM1:
        ftype = 1;
        mode = a == 16 || a == 32 ? "re" : a == 128 ? "we" : a == 129 ? "ae" : "r+e";
        // Remembered for fti_lclose, which may write a held carriage return only to a file that
        // was opened for receiving.
        lfwrite = a == 128 || a == 129;
        break;
    case DT_FTAM2:
        // A replacing get appends, as it always has.
        ftype = 1;
        mode = a == 64 ? "re" : a == 128 ? "ae" : a == 255 ? "r+e" : "a+e";
        lfwrite = a != 64 && a != 255;
        if (a == 128 && CID->outstd) lfptr = stdout;
        break;
    case DT_FTAM3:
    case DT_INTAP1:
    case DT_INTAP11:
        ftype = doctype == DT_FTAM3 ? 2 : 3;
        // Appending (129) does without O_APPEND and seeks to the end below. f_writeRE goes back
        // with pwrite to fill in a length, and on Linux O_APPEND would send that to the end of the
        // file.
        flags = a == 16 || a == 32 ? O_RDONLY
                : a == 128         ? O_WRONLY | O_CREAT | O_TRUNC
                : a == 129         ? O_WRONLY | O_CREAT
                : a == 255         ? O_RDWR
                                   : O_RDWR | O_CREAT;
        break;
    case DT_NBS9:
    case DT_NBS9N:
        ftype = 4;
        mode = "we";
        if (CID->outstd) lfptr = stdout;
        break;
    default:
        fti_errno = 0;
        return 0;
    }
    stype = sigkind;
    if (mode) {
        // Already set when the output goes to stdout; the path is not used then.
        if (!lfptr) lfptr = fopen(path, mode);
        if (!lfptr) {
            fti_errno = errno;
            return 0;
        }
        return 1;
    }
    lfd = open(path, flags | O_CLOEXEC, 0644);
    // A file that cannot be placed at its end is closed again, so a failed open leaves no
    // descriptor behind.
    if (lfd < 0 || (a == 129 && lseek(lfd, 0, SEEK_END) < 0)) {
        fti_errno = errno;
        if (lfd >= 0) close(lfd);
        lfd = -1;
        return 0;
    }
    return 1;
}

// Answers 1 when a file was closed and 0 when none was open. A failure matters after writing,
// since buffered data may reach the disk only here.
int fti_lclose() {
    int rc = 0;
    if (lfptr) {
        // A carriage return held back at the end of the last string is
        // still the file's.
        if (lfwrite && ftype == 1 && stype == 2 && CID->pendcr) {
            putc('\r', lfptr);
            CID->pendcr = 0;
        }
        // Cleared so that an older error is not taken for the reason of this one.
        errno = 0;
        // stdout belongs to the process and is only flushed.
        bool bad = lfptr == stdout ? fflush(stdout) != 0 : fclose(lfptr) != 0;
        rc = bad ? syserr() : 1;
        lfptr = nullptr;
    }
    if (lfd >= 0) {
        rda.drop();
        if (close(lfd) != 0 && rc >= 0)
            rc = syserr();
        else if (rc == 0)
            rc = 1;
        lfd = -1;
    }
    return rc;
}

int f_readline(uint8_t* buf, int room, int* endstr) {
    *endstr = 0;
    if (!lfptr) return fail(EBADF);
    return stype == 2 ? readpacked(buf, room, endstr) : readtext(buf, room, endstr);
}

int f_readbyte(uint8_t* buf, int room, int* endstr) {
    *endstr = 0;
    if (lfd < 0) return fail(EBADF);
    scid* c = CID;
    // A binary file has no marks of its own, so strings are cut every dusize octets. With dusize
    // 100 and room 60 the calls give 60 and then 40, the second one ending the string.
    if (c->strleft == 0) c->strleft = c->dusize;
    size_t want = size_t(std::min<int64_t>(room, c->strleft));
    ssize_t n = rda.take(lfd, buf, want);
    if (n < 0) return syserr();
    if (n == 0) return LF_EOF;
    // A short read counts as the end of the file and therefore ends the string as well.
    if (n == c->strleft || size_t(n) < want) {
        *endstr = 1;
        c->strleft = 0;
        return int(n);
    }
    // The string ends here too if the file does.
    int more = rda.refill(lfd);
    if (more < 0) return syserr();
    if (more == 0) {
        *endstr = 1;
        c->strleft = 0;
        return int(n);
    }
    c->strleft -= n;
    return int(n);
}

// Delivers one record over as many calls as the room requires. recleft counts down, and 0 means
// that the next call begins a record.
int f_readRE(uint8_t* buf, int room, int* endrec) {
    *endrec = 0;
    if (lfd < 0) return fail(EBADF);
    scid* c = CID;
    int64_t max = maxlen();
    bool fixed = stype == 1;
    if (c->recleft == 0) {
        if (fixed) {
            // Fixed records carry no prefix, so their length must come from the document
            // parameters.
            if (max <= 0) return fail(LE_RECLEN);
            c->recleft = max;
        } else {
            uint8_t pre[3];
            int plen = prefixlen();
            ssize_t n = rda.take(lfd, pre, size_t(plen));
            if (n < 0) return syserr();
            if (n == 0) return LF_EOF;
            // The file broke off inside a prefix. Only an end right before one is a proper end.
            if (n < plen) return fail(LE_DESIZE);
            // The high octet comes first: 0x01 0x2C is 300.
            int64_t len = plen == 2 ? pre[0] << 8 | pre[1] : pre[0] << 16 | pre[1] << 8 | pre[2];
            if (max > 0 && len > max) return fail(LE_RECLEN);
            // An empty record is a real one: 0 octets with endrec set, unlike LF_EOF.
            if (len == 0) {
                *endrec = 1;
                return 0;
            }
            c->recleft = len;
        }
    }
    size_t want = size_t(std::min<int64_t>(room, c->recleft));
    ssize_t n = rda.take(lfd, buf, want);
    if (n < 0) return syserr();
    if (n == 0) {
        // A file may end between records, never inside one.
        if (fixed && c->recleft == max) {
            c->recleft = 0;
            return LF_EOF;
        }
        return fail(LE_DESIZE);
    }
    c->recleft -= n;
    if (c->recleft == 0) *endrec = 1;
    return int(n);
}

// Answers the octets handed to the stream, which may differ from len: a newline is added at the
// end of a string, and CR LF shrinks to a newline in not-significant text.
int f_writeline(const uint8_t* data, int len, int end) {
    if (!lfptr) return fail(EBADF);
    errno = 0;
    size_t put = 0;
    auto out = [&](const uint8_t* p, size_t n) { put += fwrite(p, 1, n, lfptr); };
    size_t asked = 0;
    if (stype != 2) {
        out(data, size_t(len));
        asked = size_t(len);
        if (end) {
            out(reinterpret_cast<const uint8_t*>("\n"), 1);
            asked++;
        }
    } else {
        scid* c = CID;
        // The last piece ended in a CR that could not be judged yet. If an LF follows, the CR is
        // dropped as part of a line end; otherwise it is data and is written now.
        if (c->pendcr && len > 0) {
            if (data[0] != '\n') {
                out(reinterpret_cast<const uint8_t*>("\r"), 1);
                asked++;
            }
            c->pendcr = 0;
        }
        int start = 0;
        // For "ab" CR LF "cd", "ab" is written at the CR and start moves to the LF, which goes out
        // with "cd". A CR inside the piece without an LF stays in the text.
        for (int i = 0; i < len; i++) {
            if (data[i] != '\r') continue;
            if (i + 1 < len && data[i + 1] == '\n') {
                out(data + start, size_t(i - start));
                asked += size_t(i - start);
                start = i + 1;
            } else if (i + 1 == len) {
                out(data + start, size_t(i - start));
                asked += size_t(i - start);
                start = len;
                // Held until the next piece shows what follows it, or until fti_lclose writes it.
                c->pendcr = 1;
            }
        }
        out(data + start, size_t(len - start));
        asked += size_t(len - start);
    }
    if (put != asked || ferror(lfptr)) return syserr();
    return int(put);
}

int f_writebyte(const uint8_t* data, int len) {
    if (lfd < 0) return fail(EBADF);
    // Octets read ahead leave the descriptor beyond the transfer's position. They are given back
    // first, so that the data lands where reading stopped.
    if (!rda.unread(lfd) || !fti_writeall(lfd, data, size_t(len))) return syserr();
    return len;
}

// The length is known only with the last piece, so a prefix of zeros is written first and filled
// in at the end. recleft counts upward here, as the octets written so far.
int f_writeRE(const uint8_t* data, int len, int endrec) {
    if (lfd < 0) return fail(EBADF);
    if (!rda.unread(lfd)) return syserr();
    scid* c = CID;
    int64_t max = maxlen();
    bool fixed = stype == 1;
    int plen = prefixlen();
    if (!recbegun) {
        static const uint8_t zero[3] = {};
        if (!fixed && !fti_writeall(lfd, zero, size_t(plen))) return syserr();
        recbegun = true;
    }
    if (!fti_writeall(lfd, data, size_t(len))) return syserr();
    c->recleft += len;
    if (!endrec) return len;
    int64_t size = c->recleft;
    c->recleft = 0;
    recbegun = false;
    // Fixed records have no prefix to fill in, but their pieces must add up to exactly the agreed
    // length.
    if (fixed) return size == max ? len : fail(LE_DESIZE);
    // Without a stated maximum the prefix itself sets the limit: three octets reach 16777215.
    if ((max > 0 && size > max) || size > (plen == 2 ? 0xffff : 0xffffff)) return fail(LE_DESIZE);
    off_t here = lseek(lfd, 0, SEEK_CUR);
    if (here < 0) return syserr();
    uint8_t pre[3];
    if (plen == 2) {
        pre[0] = uint8_t(size >> 8);
        pre[1] = uint8_t(size);
    } else {
        pre[0] = uint8_t(size >> 16);
        pre[1] = uint8_t(size >> 8);
        pre[2] = uint8_t(size);
    }
    // With a two-octet prefix, a record of 300 ending at 1302 has its prefix at 1302 - 300 - 2 =
    // 1000. pwrite leaves the file offset alone, so the next record follows at 1302.
    if (pwrite(lfd, pre, size_t(plen), here - size - plen) != plen) return syserr();
    return len;
}

int fti_lexist(const char* path) {
    return access(path, F_OK) == 0 ? 0 : -1;
}

int fti_lcreate(const char* path) {
    // An existing file is emptied, so a caller that must keep one has to ask fti_lexist first.
    FILE* f = fopen(path, "we");
    if (!f) return -1;
    return fclose(f) == 0 ? 0 : -1;
}

int fti_ldelete(const char* path) {
    return unlink(path) == 0 ? 0 : -1;
}

// Answers 0 for a regular file, 1 for a directory, the raw mode for anything else and -1 on
// failure. Symbolic links are followed.
int fti_ltype(const char* path) {
    errno = 0;
    fti_errno = 0;
    struct stat st;
    if (stat(path, &st) != 0) {
        // Failures are reduced to two reasons: no permission, or not there.
        fti_errno = errno == EACCES ? EACCES : ENOENT;
        return -1;
    }
    if (S_ISREG(st.st_mode) || st.st_mode == 0) return 0;
    if (S_ISDIR(st.st_mode)) return 1;
    return int(st.st_mode);
}

int64_t fti_lgetpos(int mode) {
    if (lfptr) {
        if (mode == 2 && fflush(lfptr) != 0) return -1;
        // Stdio requires a seek or flush between reading and writing on one stream. The seek by 0
        // meets this without moving.
        if (mode == 1 && fseeko(lfptr, 0, SEEK_CUR) != 0) return -1;
        return ftello(lfptr);
    }
    if (lfd >= 0) {
        // What was read ahead is not yet the transfer's.
        off_t at = lseek(lfd, 0, SEEK_CUR);
        // With the descriptor at 8192 and 3000 octets still held, the transfer stands at 5192.
        return at < 0 ? -1 : int64_t(at) - int64_t(rda.held());
    }
    return -1;
}

int fti_lsetpos(int64_t offset) {
    if (lfptr) return fseeko(lfptr, off_t(offset), SEEK_SET) == 0 ? 0 : -1;
    if (lfd >= 0) {
        // Octets read ahead belong to the old place and would otherwise be delivered after the
        // move.
        rda.drop();
        return lseek(lfd, off_t(offset), SEEK_SET) < 0 ? -1 : 0;
    }
    return -1;
}

int fti_lsync() {
    // Asks for the whole system's buffers to be written, not just this file's. Data still in the
    // stream's own buffer is not included.
    sync();
    return 0;
}
