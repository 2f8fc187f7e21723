// The daemon's mailbox reader: one message of the own mailbox becomes the
// received-message record and an interaction block; inline parts go
// straight into new kernel buffers, pooled parts are wrapped in place.
//
// Everything in a message comes from another process and is checked before
// use: a message that does not fit is drained whole (its pooled blocks
// given back) and reported, and the reader goes on with the next header.
#include "pku/pkumbx.h"

#include "shm/shmpool.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int HDRLG = int(sizeof(msghd));
constexpr int SMBLG = int(sizeof(smbhdr));
constexpr int SEENMAX = 4096; // blocks one message may name

const char UNREAD[] = " This message is unreadable : drop it !!! ";

// Block indexes already named by the message being read: a chain that
// comes back to one of them is a loop.
int32_t seen[SEENMAX];
int nseen;

bool isseen(int32_t i) {
    for (int k = 0; k < nseen; k++)
        if (seen[k] == i) return true;
    return false;
}

int maxhops() {
    int h = shmloc.limitw / (SHMBHW + 2) + 2;
    return h < SEENMAX ? h : SEENMAX;
}

// The part header of block index i, taken over by the daemon: none unless
// it names a live block in use, meant for the daemon or for nobody, not
// seen before in this message, whose data lies inside the block.
smbhdr* takeblk(int32_t i) {
    if (i < 0 || nseen >= maxhops() || isseen(i)) return nullptr;
    if (shm_room(i) < SMBLG) return nullptr;
    auto* bh = reinterpret_cast<const shmbhdr*>(shmloc.arena + 4 * int64_t(i));
    if (bh->dest != 0 && bh->dest != shmloc.stamp) return nullptr;
    char* p = u_part(1, i + 1);
    if (!p) return nullptr;
    auto* ph = reinterpret_cast<smbhdr*>(p);
    int64_t room = shm_room(i);
    if (ph->len < 0 || ph->off < 0 || int64_t(SMBLG) + ph->off + ph->len > room) return nullptr;
    seen[nseen++] = i;
    return ph;
}

// Gives back the blocks of a pooled part that is not delivered.
void strip(int32_t first) {
    int nums[PKBATCH + 1];
    int n = 0;
    auto flush = [&] {
        nums[0] = n;
        if (n && relmemv(1, nums) != 0)
            pkutrc(PKTRERR, "%s [%d]", "shmstrip: relmemv Error nb buffers=", n);
        n = 0;
    };
    for (int32_t i = first; i != -1;) {
        smbhdr* ph = takeblk(i);
        if (!ph) {
            pkutrc(PKTRERR, "%s", "shmstrip: Error in calling u_part");
            break;
        }
        int32_t next = ph->next;
        nums[++n] = i + 1;
        if (n == PKBATCH) flush();
        i = next;
    }
    flush();
}

// A pooled part as a chain of kernel buffers over its blocks.
bcb* wrap(int32_t first) {
    bcb* head = nullptr;
    bcb* tail = nullptr;
    for (int32_t i = first; i != -1;) {
        smbhdr* ph = takeblk(i);
        if (!ph) {
            pkutrc(PKTRERR, "%s", "makosibuf: u_part error =>SHM buffer ignored");
            break;
        }
        bcb* b = nullptr;
        if (!osibcre(&b, ph, ph->len, SMBLG + ph->off + ph->len, SMBLG + ph->off, PKMEMSHM)) {
            // No buffer to hold it: the rest of the part goes back now.
            int32_t next = ph->next;
            relmemu(1, i + 1);
            strip(next);
            break;
        }
        b->bufpri1 = ph->pri1;
        b->bufpri2 = ph->pri2;
        if (tail)
            tail->bufnxt = b;
        else
            head = b;
        tail = b;
        i = ph->next;
    }
    return head;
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
    ssize_t n;
    while ((n = read(osi_loc.fd, &pkrhd, HDRLG)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        pkutrc(PKTRERR, "%s [%d]", "stm_rd: read error errno=", errno);
        return -1;
    }
    nseen = 0;
    if (n < HDRLG) {
        // Writes are atomic, so a piece of a header means the stream is out
        // of step: what waits is dropped and reading starts afresh.
        if (n > 0) {
            pkualways(UNREAD);
            drain(INT64_MAX);
        }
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
    r->from.name[0] = 0;
    r->icb = nullptr;

    bool stat = pkrhd.am == 0 || pkrhd.am == 3 || pkrhd.am == 4 || !LPDUP;
    int room = stat ? PKSTPARM : PKPARMMAX;
    bool bad = (pkrhd.parmlg & PLUNREAD) || pkrhd.namlg > MBXNAMEMAX + 1 || pkrhd.parmlg > room;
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
    icb->intbf1p = part[0].b;
    icb->intbf2p = part[1].b;
    for (int k = 1; k <= 2; k++) {
        if (inl(k) || field(k) < 0) continue;
        if (stat) {
            strip(field(k));
            continue;
        }
        bcb* chain = wrap(field(k));
        (k == 1 ? icb->intbf1p : icb->intbf2p) = chain;
    }
    r->icb = icb;
    return turbo();
}
