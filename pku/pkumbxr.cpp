// The daemon's mailbox reader: one message of the own mailbox becomes the
// received-message record and an interaction block; inline parts are
// copied from what one read of the FIFO brought into new kernel buffers,
// pooled parts are wrapped in place.
//
// Everything in a message comes from another process and is checked before
// use: a message that does not fit is drained whole (its pooled blocks
// given back) and reported, and the reader goes on with the next header.
#include "pku/pkumbx.h"

#include "shm/shmpool.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int HDRLG = int(sizeof(msghd));
constexpr int SMBLG = int(sizeof(smbhdr));

const char UNREAD[] = " This message is unreadable : drop it !!! ";

// One block of a received pooled part, taken over by the daemon, with its
// part header as it was when it was checked: the writer can still change
// the segment, so the fields are never read there again.
struct heldblk {
    int32_t index;
    smbhdr ph;
    char* base;
};
// A part may name as many blocks as the pool can hold: a P-DATA of many
// small elements names one per element. The room grows as parts need it.
std::vector<heldblk> held;
int nheld;

int maxhops() {
    return shmloc.limitw / (SHMBHW + 2) + 2;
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
        if (size_t(nheld) == held.size()) held.resize(held.empty() ? 256 : 2 * held.size());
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

// The pooled parts of a message that is not delivered.
void strip_parts() {
    for (int k = 1; k <= 2; k++)
        if (!inl(k) && field(k) >= 0) strip(field(k));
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

// What one read took from the own mailbox and no call has taken yet. A
// read takes as much as the FIFO holds, so it usually brings several whole
// messages, which the next calls take from here without asking the kernel.
// Since every writer puts a message into the FIFO with one atomic write, a
// message cut at the end of a read that found the FIFO emptied is cut for
// good; only a read that filled the room may have stopped inside one.
constexpr size_t HELDMAX = 64 * 1024 + HDRLG;
struct heldoct {
    uint8_t buf[HELDMAX];
    size_t beg = 0;
    size_t end = 0;
    bool full = false; // the last read stopped for want of room
};
heldoct rb;

// Reads what the FIFO holds behind what is kept, which moves to the front.
ssize_t refill() {
    if (rb.beg) {
        memmove(rb.buf, rb.buf + rb.beg, rb.end - rb.beg);
        rb.end -= rb.beg;
        rb.beg = 0;
    }
    size_t room = HELDMAX - rb.end;
    ssize_t n;
    while ((n = read(osi_loc.fd, rb.buf + rb.end, room)) < 0 && errno == EINTR) {
    }
    rb.full = n > 0 && size_t(n) == room;
    if (n > 0) rb.end += size_t(n);
    return n;
}

// The turbo rule: 0, or -2 when another header waits.
int turbo() {
    if (!pkuturb) return 0;
    if (pkuturbn == pkuturb) {
        pkuturbn = 0;
        return 0;
    }
    pkuturbn++;
    // What waits is what is held and what the FIFO holds; the FIFO, whose
    // stat size is 0 on this system, is asked only when the held octets
    // are not a header.
    size_t held = rb.end - rb.beg;
    int avail = 0;
    if (held < size_t(HDRLG) && ioctl(osi_loc.fd, FIONREAD, &avail) < 0) {
        pkutrc(PKTRERR, "%s [%d]", "stm_rd: fstat error errno=", errno);
        pkuturbn = 0;
        return 0;
    }
    if (held + size_t(avail) >= size_t(HDRLG)) {
        pkutrc(PKTRNOTE, "%s [%d] [%d]", "stm_rd: another message to read, size index",
               int(held) + avail, pkuturbn);
        return -2;
    }
    pkuturbn = 0;
    return 0;
}

// Copies the octets of an inline part into the fragments of b.
void fill(bcb* b, const uint8_t* src) {
    for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
        memcpy(f->bufddptr + f->bufdoff, src, size_t(f->bufdulg));
        src += f->bufdulg;
    }
}

// The message at the head of the own mailbox, once it is sound (usr/usrmsg.h,
// msgsync): its octets, taken from what is held, or nullptr when none is;
// what is damaged or cut is dropped, with its pooled parts, and reported,
// so that one partner's broken writes cost no other partner a message.
const uint8_t* frame(int64_t* len) {
    if (rb.end == rb.beg) {
        ssize_t n = refill();
        if (n < 0 && errno != EAGAIN)
            pkutrc(PKTRERR, "%s [%d]", "stm_rd: read error errno=", errno);
        if (n <= 0) return nullptr;
    }
    int64_t d = msgsync(rb.buf + rb.beg, rb.end - rb.beg, rb.full, false, kindok);
    if (d <= 0 && rb.full && rb.beg) {
        // Undecided before the rest of the FIFO is read.
        refill();
        d = msgsync(rb.buf, rb.end, rb.full, false, kindok);
    }
    const uint8_t* p = rb.buf + rb.beg;
    size_t n = rb.end - rb.beg;
    if (d > 0) {
        rb.beg += size_t(d);
        *len = d;
        return p;
    }
    pkualways(UNREAD);
    // Every header in what is dropped that names pooled parts (one whose
    // body is not there, or that came without one) gives them back.
    for (size_t at = 0; at < size_t(-d); at++) {
        if (msglen(p + at, n - at, false, true) == 0) continue;
        memcpy(&pkrhd, p + at, HDRLG);
        strip_parts();
        at += HDRLG - 1;
    }
    rb.beg += size_t(-d);
    return nullptr;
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
    int64_t len = 0;
    const uint8_t* m = frame(&len);
    if (!m) return -1;
    memcpy(&pkrhd, m, HDRLG);
    const uint8_t* src = m + HDRLG;
    if (pkrhd.am == 0 && pkrhd.evnt == EVCLOCK) {
        strip_parts();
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
    bool bad = !kindok(m);
    int64_t body = int64_t(pkrhd.namlg) + pkrhd.parmlg;
    for (int k = 1; k <= 2; k++) {
        if (!inl(k)) continue;
        if (field(k) < 0 || field(k) > INLMAX) bad = true;
        body += INLPFX + int64_t(field(k));
    }
    if (bad || HDRLG + body != len) {
        pkualways(UNREAD);
        strip_parts();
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

    // The body lies whole in what is held: name, parameters (for the static
    // block they run on into its overflow area), then the inline parts.
    if (pkrhd.namlg) memcpy(r->from.name, src, pkrhd.namlg);
    src += pkrhd.namlg;
    if (pkrhd.parmlg) memcpy(icb->intparm, src, pkrhd.parmlg);
    src += pkrhd.parmlg;
    static_assert(offsetof(bcb, bufpri2) == offsetof(bcb, bufpri1) + 4);
    bcb* part[2] = {nullptr, nullptr};
    bool lost = false;
    for (int k = 1; k <= 2; k++) {
        if (!inl(k)) continue;
        int32_t n = field(k);
        bcb*& b = part[k - 1];
        if (!stat && n > 0) {
            if (nosigetb(&b, n, 0) == 0) {
                memcpy(&b->bufpri1, src, INLPFX);
                fill(b, src + INLPFX);
            } else {
                b = nullptr;
                lost = true;
            }
        }
        src += INLPFX + n;
    }
    if (lost) {
        pkutrc(PKTRERR, "%s [%d]", "mbx_to_icb: readv error errno=", ENOMEM);
        for (bcb*& b : part)
            osirelb(&b);
        strip_parts();
        if (!stat) relinter(icb);
        r->icb = nullptr;
        return -1;
    }
    // The counted name says no more than what was read.
    if (pkrhd.namlg && r->from.name[0] > pkrhd.namlg - 1)
        r->from.name[0] = uint8_t(pkrhd.namlg - 1);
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
            osirelb(&part[k]);
        }
        if (!stat) relinter(icb);
        r->icb = nullptr;
        turbo();
        return -1;
    }
    icb->intbf1p = part[0] ? part[0] : chain[0];
    icb->intbf2p = part[1] ? part[1] : chain[1];
    r->icb = icb;
    return turbo();
}

int pkuheld(int fd) {
    return fd >= 0 && fd == osi_loc.fd ? int(rb.end - rb.beg) : 0;
}

void pkuheldclear() {
    rb.beg = rb.end = 0;
    rb.full = false;
}
