// The mailbox message format shared by every process of an installation,
// the mailbox handle, and the package error record of the mailbox packages.
//
// Host byte order; the same offsets in 32-bit and 64-bit processes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// Message header (32 octets).
struct msghd {
    uint8_t resv[4];
    uint8_t am;    // access method of the message at the stack daemon
    uint8_t sam;   // access method of the sender
    uint8_t vers;  // protocol version
    uint8_t flags; // MHP1INL, MHP2INL
    uint32_t id1;  // 0: the sender's counted name follows the header
    uint32_t id2;
    uint16_t resv2;
    uint16_t evnt;  // event code
    uint16_t namlg; // 0, or the name's length octet plus 1
    uint16_t parmlg;
    int32_t part1; // inline length, index of the first shared block, or -1
    int32_t part2;
};
static_assert(sizeof(msghd) == 32);
static_assert(offsetof(msghd, am) == 4 && offsetof(msghd, flags) == 7);
static_assert(offsetof(msghd, id1) == 8 && offsetof(msghd, id2) == 12);
static_assert(offsetof(msghd, evnt) == 18 && offsetof(msghd, namlg) == 20);
static_assert(offsetof(msghd, parmlg) == 22 && offsetof(msghd, part1) == 24);
static_assert(offsetof(msghd, part2) == 28);

inline constexpr uint8_t MHP1INL = 0x80;
inline constexpr uint8_t MHP2INL = 0x40;
inline constexpr uint32_t MHSHORT = 9999; // word at offset 4 of a short-form header
inline constexpr int MHSHORTLG = 28;
inline constexpr int INLMAX = 127;            // longest inline part
inline constexpr int INLPFX = 8;              // tag words in front of inline data
inline constexpr int PARMMAX = 1024;          // parameter block of a user process
inline constexpr uint16_t EVLONGPARM = 0x10;  // event bit lifting PARMMAX
inline constexpr int NAMEAREA = 256;          // room of a counted name
inline constexpr char DAEMONMBX[] = "kaltra"; // the stack daemon's mailbox

// Mailbox handle (24 octets); also stored inside records written to files.
struct mbxhdl {
    int32_t kind; // 0 named pipe
    int32_t fd;   // -1 closed
    int32_t gone; // peer-gone flag
    int32_t vers; // peer's protocol version
    int32_t resv;
    int32_t pid; // holder of the peer mailbox's lock
};
static_assert(sizeof(mbxhdl) == 24);
static_assert(offsetof(mbxhdl, fd) == 4 && offsetof(mbxhdl, gone) == 8);
static_assert(offsetof(mbxhdl, vers) == 12 && offsetof(mbxhdl, pid) == 20);

// Part header at the start of each shared block of a pooled part (20 octets).
struct smbhdr {
    int32_t len;  // data octets in this block
    int32_t off;  // offset of the data behind this header
    int32_t pri1; // tag words of the buffer the data came from
    int32_t pri2;
    int32_t next; // index of the next block of the part, -1 for the last
};
static_assert(sizeof(smbhdr) == 20);
static_assert(offsetof(smbhdr, off) == 4 && offsetof(smbhdr, pri1) == 8);
static_assert(offsetof(smbhdr, next) == 16);

// Parameters of a registration request (event 0xEF00 of the mailbox link):
// what a user process asks of the stack daemon, five 32-bit words.
struct regrq {
    uint32_t opt; // options of the registration
    int32_t max;  // most connections
    int32_t sap;  // SAP index, or -1
    int32_t unused;
    int32_t serv; // service
};
static_assert(sizeof(regrq) == 20);
static_assert(offsetof(regrq, sap) == 8 && offsetof(regrq, serv) == 16);

// Package error record: the last error of the mailbox packages.
struct mbxerr {
    int32_t code;
    int32_t reason;
};
extern mbxerr mbxerrno;

// Codes and reasons
inline constexpr int32_t MBXEKIND6 = 0xF101; // kind-6 release routine not registered
inline constexpr int32_t MBXEUBF = 0xF102;   // user buffer layer not initialised
inline constexpr int32_t MBXELOG = 0xF201;   // log file not opened
inline constexpr int32_t MBXECNF = 0xF202;   // configuration file not opened
inline constexpr int32_t MBXELOGW = 0xF203;  // log line not written
inline constexpr int32_t MBXENAME = 0xF701;  // empty name
inline constexpr int32_t MBXESEL = 0xF801;   // select failed
inline constexpr int32_t MBXERHD = 0xF802;   // header read failed
inline constexpr int32_t MBXERBODY = 0xF803; // body read failed
inline constexpr int32_t MBXEWRITE = 0xF804; // message write failed
inline constexpr int32_t MBXEATT = 0xF805;   // shared pool not attached
inline constexpr int32_t MBXEMKNOD = 0xF806; // FIFO not created
inline constexpr int32_t MBXECHMOD = 0xF807; // FIFO permissions not set
inline constexpr int32_t MBXEOPEN = 0xF808;  // mailbox not opened
inline constexpr int32_t MBXELOCK = 0xF809;  // lock not taken, or owner gone
inline constexpr int32_t MBXEPARM = 0xF901;  // parameter block too long
inline constexpr int32_t MBXEROOM = 0xF902;  // destination too small
inline constexpr int32_t MBXESHM = 0xF903;   // shared pool

inline constexpr int32_t MBXRROOM = 0xE102;  // destination too small for the part
inline constexpr int32_t MBXRPARM = 0xE105;  // parameter block above 1024 octets
inline constexpr int32_t MBXRNAME = 0xE108;  // empty name
inline constexpr int32_t MBXRNOBLK = 0xE201; // no block for a part
inline constexpr int32_t MBXRBADIX = 0xE202; // block index unknown to the pool
inline constexpr int32_t MBXRRELIX = 0xE203; // release by index failed
inline constexpr int32_t MBXRRELAD = 0xE204; // release by address failed

// ---------------------------------------------------------------------------
// Framing of the message stream of a mailbox.
//
// A FIFO keeps no message boundaries; every writer puts a whole message
// into it with one atomic write. A partner that writes a cut header, or a
// header whose body it never sends, would make the reader take the next
// partner's message as the rest of its own. The reader therefore takes a
// message only when its header is sound, its body is all there and what
// follows it starts like a message again; otherwise it drops octets up to
// the next place where a sound message starts.

inline uint32_t msgword(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Octets of the header that starts at p: the short form when shortok (the
// reader knows it) and its first id word is MHSHORT.
inline size_t msghdlg(const uint8_t* p, bool shortok) {
    return shortok && msgword(p + 4) == MHSHORT ? MHSHORTLG : sizeof(msghd);
}

// Length of the message whose header starts at p (header and body), or 0
// when no sound header starts there; n: octets readable from p. A sound
// header has its reserved fields 0, known flags and version, a name exactly
// when the first id word is 0, inline parts of at most INLMAX octets,
// pooled parts at an even block index, and fits one atomic write (unless
// anysize: a header to drop names its pooled parts whatever it claims).
inline int64_t msglen(const uint8_t* p, size_t n, bool shortok, bool anysize = false) {
    auto u16 = [&](size_t o) { return uint16_t(p[o] | p[o + 1] << 8); };
    auto i32 = [&](size_t o) { return int32_t(msgword(p + o)); };
    auto part = [](bool inl, int32_t v, int64_t* body) {
        if (inl) {
            if (v < 0 || v > INLMAX) return false;
            *body += INLPFX + v;
            return true;
        }
        return v == -1 || (v >= 0 && !(v & 1));
    };
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    if (n < size_t(MHSHORTLG)) return 0;
    int64_t body = 0;
    if (msghdlg(p, shortok) == MHSHORTLG) {
        // am sam vers flags, then the header from the first id word on.
        uint8_t flags = p[3];
        if (p[2] > 1 || (flags & ~(MHP1INL | MHP2INL)) || !(flags & MHP1INL) || u16(12) != 0 ||
            !part(true, i32(20), &body) || !part(flags & MHP2INL, i32(24), &body))
            return 0;
        return anysize || MHSHORTLG + body <= PIPE_BUF ? MHSHORTLG + body : 0;
    }
    if (n < sizeof(msghd)) return 0;
    uint8_t flags = p[7];
    uint16_t namlg = u16(20);
    if (i32(0) != 0 || u16(16) != 0 || p[6] > 1 || (flags & ~(MHP1INL | MHP2INL)) ||
        (i32(8) != 0 && namlg != 0) || namlg > NAMEAREA)
        return 0;
    body = int64_t(namlg) + u16(22);
    if (!part(flags & MHP1INL, i32(24), &body) || !part(flags & MHP2INL, i32(28), &body)) return 0;
    int64_t total = int64_t(sizeof(msghd)) + body;
    return anysize || total <= PIPE_BUF ? total : 0;
}

// What the reader does with the n octets it holds at p: above 0, take one
// message of that length; below 0, drop that many octets (a damaged or cut
// message); 0 only when n is 0. more: the FIFO may hold octets beyond
// these n (the reader holds as much as it can). kindok, when given, is the
// reader's bound on what a full header's kind may carry (its name and
// parameter lengths); a reader with one also takes a body in which a whole
// message that a writer made starts for a false one: its header came
// without a body of its own, and what follows it is given back.
inline int64_t msgsync(const uint8_t* p, size_t n, bool more, bool shortok,
                       bool (*kindok)(const uint8_t* hdr) = nullptr) {
    auto fits = [&](size_t at) -> int64_t {
        int64_t l = msglen(p + at, n - at, shortok);
        if (!l || at + size_t(l) > n) return 0;
        if (kindok && msghdlg(p + at, shortok) == sizeof(msghd) && !kindok(p + at)) return 0;
        return l;
    };
    // A whole message that a writer made starting at j, its length: its
    // sender's method or version set, an event, and a name, when it has
    // one, that fills its room; one that ends where the octets held end or
    // another such message starts is taken for real inside a body (zeros
    // and stray octets rarely make two in a row).
    auto writer = [&](size_t j) -> int64_t {
        if (j + sizeof(msghd) > n || msgword(p + j) != 0 || !(p[j + 5] | p[j + 6]) ||
            msghdlg(p + j, shortok) != sizeof(msghd) || !(p[j + 18] | p[j + 19]))
            return 0;
        int64_t k = fits(j);
        uint16_t nl = uint16_t(p[j + 20] | p[j + 21] << 8);
        if (!k || (msgword(p + j + 8) == 0 && (nl < 2 || p[j + sizeof(msghd)] != nl - 1))) return 0;
        return k;
    };
    // A message that can be taken where it starts: a sound header and its
    // whole body, which does not begin with messages that writers made (the
    // sender's method or version set) running to its end or past it: such
    // a header came without a body of its own.
    auto sound = [&](size_t at) -> int64_t {
        int64_t l = fits(at);
        if (!l) return 0;
        size_t hl = msghdlg(p + at, shortok);
        size_t in = at + hl;
        if (kindok)
            for (size_t j = in; j < at + size_t(l); j++)
                if (int64_t k = writer(j)) {
                    size_t e = j + size_t(k);
                    if (e == n || writer(e) || (more && n - e < sizeof(msghd))) return 0;
                }
        if (size_t(l) > hl && in + sizeof(msghd) <= n && (p[in + 5] | p[in + 6]) &&
            msghdlg(p + in, shortok) == sizeof(msghd)) {
            while (in < at + size_t(l) && in < n) {
                int64_t k = msglen(p + in, n - in, shortok);
                if (!k) break;
                in += size_t(k);
            }
            if (in >= at + size_t(l)) return 0;
        }
        return l;
    };
    // Where a message starts behind at: one that can be taken, or one whose
    // end the reader does not hold yet; n when none.
    auto next = [&](size_t at) {
        for (; at < n; at++) {
            int64_t l = msglen(p + at, n - at, shortok);
            if (sound(at) || (l && more && at + size_t(l) > n)) return at;
        }
        return n;
    };
    // Messages to be taken from at on, resynchronising where needed; a few
    // are enough to tell two readings of the stream apart.
    auto count = [&](size_t at) {
        int c = 0;
        for (at = next(at); at < n && c < 8; at = next(at)) {
            int64_t l = sound(at);
            if (!l) break;
            c++;
            at += size_t(l);
        }
        return c;
    };
    if (n == 0) return 0;
    int64_t l = sound(0);
    if (l > 0) {
        // Behind it the end of what is held, the head of a header whose rest
        // is not read yet, or a message. Else either it swallowed the start
        // of others' messages, or someone wrote a damaged message behind it:
        // the reading that keeps more messages wins, the drop on a tie.
        size_t e = size_t(l);
        if (e == n || (n - e < sizeof(msghd) && more) || msglen(p + e, n - e, shortok)) return l;
        if (1 + count(e) > count(1)) return l;
    }
    return -int64_t(next(1));
}
