// The daemon's mailbox reader: one message of the own mailbox becomes the
// received-message record and an interaction block; inline parts go
// straight into new kernel buffers, pooled parts are wrapped in place.
//
// Everything in a message comes from another process and is checked before
// use: a message that does not fit is drained whole (its pooled blocks
// given back) and reported, and the reader goes on with the next header.
#include "pku/pkumbx.h"

#include "shm/shmpool.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int HDRLG = int(sizeof(msghd));
constexpr int SMBLG = int(sizeof(smbhdr));
constexpr int SEENMAX = 4096; // blocks one message may name

const char UNREAD[] = " This message is unreadable : drop it !!! ";

// One block of a received pooled part, taken over by the daemon, with its
// part header as it was when it was checked: the writer can still change
// the segment, so the fields are never read there again.
struct heldblk {
    int32_t index;
    smbhdr ph;
    char* base;
};
heldblk held[SEENMAX];
int nheld;

int maxhops() {
    int h = shmloc.limitw / (SHMBHW + 2) + 2;
    return h < SEENMAX ? h : SEENMAX;
}

void relheld(int from) {
    int nums[PKBATCH + 1];
    int n = 0;
    for (int k = from; k < nheld; k++) {
        nums[++n] = held[k].index + 1;
        if (n == PKBATCH || k + 1 == nheld) {
            nums[0] = n;
            if (relmemv(1, nums) != 0)
                pkutrc(PKTRERR, "%s [%d]", "shmstrip: relmemv Error nb buffers=", n);
            n = 0;
        }
    }
    nheld = from;
}

// Takes over every block of the pooled part from index first. The pool
// gives a block only once, and only to the process it is destined for; a
// block not to be had, or whose part header does not fit its block, fails
// the whole part, and every block taken so far (the bad one too) goes back.
bool takechain(int32_t first) {
    nheld = 0;
    for (int32_t i = first; i != -1;) {
        char* p = i >= 0 && i != INT32_MAX && nheld < maxhops() ? u_part(1, i + 1) : nullptr;
        if (!p) {
            relheld(0);
            return false;
        }
        heldblk& h = held[nheld++];
        h.index = i;
        h.base = p;
        memcpy(&h.ph, p, sizeof h.ph);
        if (h.ph.len < 0 || h.ph.off < 0 ||
            int64_t(SMBLG) + h.ph.off + h.ph.len > int64_t(shm_room(i))) {
            relheld(0);
            return false;
        }
        i = h.ph.next;
    }
    return true;
}

// Gives back the blocks of a pooled part that is not delivered.
void strip(int32_t first) {
    if (takechain(first))
        relheld(0);
    else
        pkutrc(PKTRERR, "%s", "shmstrip: Error in calling u_part");
}

// A pooled part as a chain of kernel buffers over its blocks; false, with
// nothing kept, when the part cannot be had whole.
bool wrap(int32_t first, bcb** out) {
    *out = nullptr;
    if (!takechain(first)) {
        pkutrc(PKTRERR, "%s", "makosibuf: u_part error =>SHM buffer ignored");
        return false;
    }
    bcb* head = nullptr;
    bcb* tail = nullptr;
    for (int k = 0; k < nheld; k++) {
        const heldblk& h = held[k];
        bcb* b = nullptr;
        if (!osibcre(&b, h.base, h.ph.len, SMBLG + h.ph.off + h.ph.len, SMBLG + h.ph.off,
                     PKMEMSHM)) {
            // The buffers made so far give their blocks back when released.
            pkutrc(PKTRERR, "%s", "makosibuf: no buffer =>SHM buffer ignored");
            osirelb(&head);
            relheld(k);
            return false;
        }
        b->bufpri1 = h.ph.pri1;
        b->bufpri2 = h.ph.pri2;
        if (tail)
            tail->bufnxt = b;
        else
            head = b;
        tail = b;
    }
    nheld = 0;
    *out = head;
    return true;
}

bool inl(int k) {
    return pkrhd.flags & (k == 1 ? MHP1INL : MHP2INL);
}

int32_t field(int k) {
    return k == 1 ? pkrhd.part1 : pkrhd.part2;
}

// Octets of the body that follows the header, as the header tells them.
int64_t bodylen() {
    int64_t n = int64_t(pkrhd.namlg) + pkrhd.parmlg;
    for (int k = 1; k <= 2; k++)
        if (inl(k) && field(k) >= 0) n += INLPFX + int64_t(field(k));
    return n;
}

// Reads and drops n octets, or what the FIFO holds when that is less.
void drain(int64_t n) {
    uint8_t sink[4096];
    while (n > 0) {
        ssize_t r = read(osi_loc.fd, sink, size_t(n < int64_t(sizeof sink) ? n : sizeof sink));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n -= r;
    }
}

// The pooled parts of a message that is not delivered.
void strip_parts() {
    for (int k = 1; k <= 2; k++)
        if (!inl(k) && field(k) >= 0) strip(field(k));
}

void discard() {
    drain(bodylen());
    strip_parts();
}

// What a header's kind may carry: the static block's parameter area for
// the administration, the init script and messages before the kernel
// runs, an interaction block's for the others; a name record's name.
bool kindok(const uint8_t* hdr) {
    msghd h;
    memcpy(&h, hdr, HDRLG);
    bool stat = h.am == 0 || h.am == 3 || h.am == 4 || !LPDUP;
    return !(h.parmlg & PLUNREAD) && h.namlg <= MBXNAMEMAX + 1 &&
           h.parmlg <= (stat ? PKSTPARM : PKPARMMAX);
}

// The turbo rule: 0, or -2 when another header waits.
int turbo() {
    if (!pkuturb) return 0;
    if (pkuturbn == pkuturb) {
        pkuturbn = 0;
        return 0;
    }
    pkuturbn++;
    // A FIFO's size is what waits in it; on this system it is asked for
    // directly, a FIFO's stat size being 0.
    int avail = 0;
    if (ioctl(osi_loc.fd, FIONREAD, &avail) < 0) {
        pkutrc(PKTRERR, "%s [%d]", "stm_rd: fstat error errno=", errno);
        pkuturbn = 0;
        return 0;
    }
    if (avail >= HDRLG) {
        pkutrc(PKTRNOTE, "%s [%d] [%d]", "stm_rd: another message to read, size index", avail,
               pkuturbn);
        return -2;
    }
    pkuturbn = 0;
    return 0;
}

// Room of an inline part: a new kernel buffer, or the scratch area when the
// message is not delivered in a pooled block or no buffer can be had.
struct inpart {
    bcb* b = nullptr;
    uint8_t scratch[INLPFX + INLMAX];
    bool copy = false; // read into scratch, then copied into b
};

// Copies n octets into the fragments of b.
void fill(bcb* b, const uint8_t* src) {
    for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
        memcpy(f->bufddptr + f->bufdoff, src, size_t(f->bufdulg));
        src += f->bufdulg;
    }
}

// A look at the head of the own mailbox without taking anything: the
// FIFO's octets duplicated into a private pipe and read from there. A
// sound message and the start of the next fit the short look; the long
// one, as much as the FIFO holds, is taken only to resynchronise.
constexpr int PEEKSHORT = 2 * PIPE_BUF + HDRLG;
constexpr int PEEKLONG = 64 * 1024 + HDRLG;
int peekfd[2] = {-1, -1};

ssize_t peek(uint8_t* to, int max) {
    if (pkupeekopen() != 0) return -1;
    ssize_t t;
    while ((t = tee(osi_loc.fd, peekfd[1], size_t(max), SPLICE_F_NONBLOCK)) < 0 && errno == EINTR) {
    }
    if (t <= 0) return t;
    ssize_t got = 0;
    while (got < t) {
        ssize_t k = read(peekfd[0], to + got, size_t(t - got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += k;
    }
    return got;
}

// Octets of the message at the head of the own mailbox, once it is sound
// (usr/usrmsg.h, msgsync); 0 when none is: what is damaged or cut is read
// and dropped, with its pooled parts, and reported, so that one partner's
// broken writes cost no other partner a message.
int64_t frame() {
    static uint8_t win[PEEKLONG];
    int64_t d = 0;
    ssize_t t = 0;
    for (int max : std::array<int, 2>{PEEKSHORT, PEEKLONG}) {
        t = peek(win, max);
        if (t < 0 && errno == EAGAIN) return 0;
        if (t < 0) {
            pkutrc(PKTRERR, "%s [%d]", "stm_rd: read error errno=", errno);
            return 0;
        }
        int avail = 0;
        bool more = t == max || (ioctl(osi_loc.fd, FIONREAD, &avail) == 0 && avail > t);
        d = msgsync(win, size_t(t), more, false, kindok);
        if (d > 0) return d;
        if (!more) break;
    }
    pkualways(UNREAD);
    // Every header in what is dropped that names pooled parts (one whose
    // body is not there, or that came without one) gives them back.
    for (size_t at = 0; at < size_t(-d); at++) {
        if (msglen(win + at, size_t(t) - at, false, true) == 0) continue;
        memcpy(&pkrhd, win + at, HDRLG);
        strip_parts();
        at += HDRLG - 1;
    }
    drain(-d);
    return 0;
}

} // namespace

int ipc_read(int fd, int kind, int (*evntdel)(int fd)) {
    if (kind < 0 || kind > max_ipc) {
        pkutrc(PKTRERR, "%s [0x%x]", "ipc_read : Unknown ipc type ", unsigned(kind));
        if (evntdel) evntdel(fd);
        return -1;
    }
    if (!ipc_ur[kind]) {
        pkutrc(PKTRERR, "%s [0x%x]", "ipc_read: no read function for ipc", unsigned(kind));
        if (evntdel) evntdel(fd);
        return -1;
    }
    pkutrc(PKTRFLOW, "%s [%d] [%d]", "ipc_read: am, ipc_typ ", kind, 1);
    return ipc_ur[kind](&pkurcv);
}

int stm_rd(rcvmsg* r) {
    int64_t len = frame();
    if (len <= 0) return -1;
    ssize_t n;
    while ((n = read(osi_loc.fd, &pkrhd, HDRLG)) < 0 && errno == EINTR) {
    }
    if (n != HDRLG) {
        pkutrc(PKTRERR, "%s [%d]", "stm_rd: read error errno=", n < 0 ? errno : EIO);
        return -1;
    }
    if (pkrhd.am == 0 && pkrhd.evnt == EVCLOCK) {
        discard();
        if (++pkuclock > 500 && pkulook && pkulook()) pkuclock = 0;
        turbo();
        return 2;
    }
    r->hdl.kind = 0;
    r->hdl.fd = osi_loc.fd;
    r->id1 = pkrhd.id1;
    r->id2 = pkrhd.id2;
    r->am = pkrhd.am;
    r->sam = pkrhd.sam;
    r->parmlg = pkrhd.parmlg;
    r->from.vers = pkrhd.vers;
    r->from.kind = 0;
    memset(r->from.name, 0, sizeof r->from.name);
    r->icb = nullptr;

    bool stat = pkrhd.am == 0 || pkrhd.am == 3 || pkrhd.am == 4 || !LPDUP;
    bool bad = !kindok(reinterpret_cast<const uint8_t*>(&pkrhd));
    for (int k = 1; k <= 2; k++)
        if (inl(k) && (field(k) < 0 || field(k) > INLMAX)) bad = true;
    if (bad) {
        pkualways(UNREAD);
        discard();
        return -1;
    }

    intcb* icb;
    if (stat) {
        icb = &pkustatic.icb;
        icb->magic = INTMAGIC;
        icb->intctrl = ICSTATIC;
        pkutrc(PKTRFLOW, "%s", "mbx_to_icb: static intcb is used");
    } else {
        icb = osigetint();
        if (icb->magic != INTMAGIC) osiexit(FEMAGIC);
        pkutrc(PKTRFLOW, "%s", "mbx_to_icb: real intcb is used");
    }
    // A reused block keeps nothing of the message it carried before: a
    // shorter parameter block must not go down with another partner's octets.
    memset(icb->intparm, 0, sizeof icb->intparm);
    if (stat) memset(pkustatic.more, 0, sizeof pkustatic.more);
    icb->intlength = uint8_t(pkrhd.parmlg);
    icb->intbf1p = icb->intbf2p = nullptr;
    icb->intevnt = pkrhd.evnt;

    iovec v[PKMAXIOV];
    int nv = 0;
    int64_t want = 0;
    auto add = [&](void* p, size_t l) {
        v[nv++] = iovec{p, l};
        want += int64_t(l);
    };
    if (pkrhd.namlg) add(r->from.name, pkrhd.namlg);
    if (pkrhd.parmlg) add(icb->intparm, pkrhd.parmlg);
    static_assert(offsetof(bcb, bufpri2) == offsetof(bcb, bufpri1) + 4);
    inpart part[2];
    bool lost = false;
    for (int k = 1; k <= 2; k++) {
        if (!inl(k)) continue;
        inpart& p = part[k - 1];
        int32_t len = field(k);
        if (!stat && len > 0 && nosigetb(&p.b, len, 0) != 0) {
            p.b = nullptr;
            lost = true;
        }
        int nfrag = 0;
        if (p.b)
            for (fcb* f = p.b->buffirst; f; f = f->bufdnxt)
                nfrag++;
        if (p.b && nv + 1 + nfrag <= PKMAXIOV - (k == 1 && inl(2) ? 2 : 0)) {
            add(&p.b->bufpri1, INLPFX);
            for (fcb* f = p.b->buffirst; f; f = f->bufdnxt)
                add(f->bufddptr + f->bufdoff, size_t(f->bufdulg));
        } else {
            p.copy = p.b != nullptr;
            add(p.scratch, size_t(INLPFX + len));
        }
    }

    auto fail = [&] {
        for (inpart& p : part)
            osirelb(&p.b);
        strip_parts();
        if (!stat) relinter(icb);
        r->icb = nullptr;
        return -1;
    };
    if (nv) {
        ssize_t got;
        while ((got = readv(osi_loc.fd, v, nv)) < 0 && errno == EINTR) {
        }
        if (got != want) {
            pkutrc(PKTRERR, "%s [%d]", "mbx_to_icb: readv error errno=", got < 0 ? errno : 0);
            return fail();
        }
    }
    if (lost) {
        pkutrc(PKTRERR, "%s [%d]", "mbx_to_icb: readv error errno=", ENOMEM);
        return fail();
    }
    // The counted name says no more than what was read.
    if (pkrhd.namlg && r->from.name[0] > pkrhd.namlg - 1)
        r->from.name[0] = uint8_t(pkrhd.namlg - 1);
    for (int k = 0; k < 2; k++) {
        inpart& p = part[k];
        if (p.copy) {
            memcpy(&p.b->bufpri1, p.scratch, INLPFX);
            fill(p.b, p.scratch + INLPFX);
        }
    }
    // A pooled part that cannot be had whole fails the message: nothing of
    // it is delivered cut short, and every block of both parts goes back.
    bcb* chain[2] = {nullptr, nullptr};
    bool failed = false;
    for (int k = 1; k <= 2; k++) {
        if (inl(k) || field(k) < 0) continue;
        if (stat || failed)
            strip(field(k));
        else if (!wrap(field(k), &chain[k - 1]))
            failed = true;
    }
    if (failed) {
        pkualways(UNREAD);
        for (int k = 0; k < 2; k++) {
            osirelb(&chain[k]);
            osirelb(&part[k].b);
        }
        if (!stat) relinter(icb);
        r->icb = nullptr;
        turbo();
        return -1;
    }
    icb->intbf1p = part[0].b ? part[0].b : chain[0];
    icb->intbf2p = part[1].b ? part[1].b : chain[1];
    r->icb = icb;
    return turbo();
}

// The look-ahead pipe belongs with the own mailbox: it is made when the
// mailbox is opened, so the daemon holds the same descriptors from start-up on.
int pkupeekopen() {
    if (peekfd[0] >= 0) return 0;
    return pipe2(peekfd, O_NONBLOCK | O_CLOEXEC) < 0 ? -1 : 0;
}
