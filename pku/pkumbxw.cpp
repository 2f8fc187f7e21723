// The daemon's mailbox writers: interactions and control messages to the
// partners' mailboxes, and binary report records to administration
// partners.
#include "pku/pkumbx.h"

#include "shm/shmpool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int HDRLG = int(sizeof(msghd));
constexpr int SMBLG = int(sizeof(smbhdr));

int32_t chainlen(const bcb* b) {
    int32_t n = 0;
    for (; b; b = b->bufnxt)
        n += b->bufulg;
    return n;
}

void relnums(const int* nums, int n) {
    int l[PKBATCH + 1];
    for (int k = 0; k < n; k += PKBATCH) {
        int c = n - k < PKBATCH ? n - k : PKBATCH;
        l[0] = c;
        memcpy(l + 1, nums + k, sizeof(int) * size_t(c));
        relmemv(1, l);
    }
}

// One block per buffer of the chain, in batches of at most 10, destined
// for the partner; the header field gets the first block's index. The
// block numbers go into taken for a give-back.
int place(bcb* b, int dest, int32_t* hfield, std::vector<int>& taken) {
    int32_t prevlast = -1;
    while (b) {
        int sizes[PKBATCH + 1];
        int nums[PKBATCH + 1];
        char* addrs[PKBATCH + 1];
        bcb* bufs[PKBATCH];
        int n = 0;
        for (bcb* c = b; c && n < PKBATCH; c = c->bufnxt) {
            bufs[n] = c;
            sizes[++n] = c->bufulg + SMBLG;
        }
        sizes[0] = n;
        if (getmemv(1, sizes, nums, addrs, dest) != 0) {
            pkutrc(PKTRERR, "%s", "shmalloc: Error in calling getmemv");
            pkutrc(PKTRERR, "%s", "maksmbuf: shmalloc error");
            return 1;
        }
        for (int k = 1; k <= n; k++) {
            int32_t ix = nums[k] - 1;
            taken.push_back(nums[k]);
            if (prevlast == -1)
                *hfield = ix;
            else
                reinterpret_cast<smbhdr*>(shm_data(prevlast + 1))->next = ix;
            bcb* c = bufs[k - 1];
            auto* ph = reinterpret_cast<smbhdr*>(addrs[k]);
            *ph = smbhdr{c->bufulg, 0, c->bufpri1, c->bufpri2, -1};
            char* to = addrs[k] + SMBLG;
            for (const fcb* f = c->buffirst; f; f = f->bufdnxt) {
                memcpy(to, f->bufddptr + f->bufdoff, size_t(f->bufdulg));
                to += f->bufdulg;
            }
            prevlast = ix;
        }
        b = bufs[n - 1]->bufnxt;
    }
    return 0;
}

// Shared blocks held by messages a partner user has not read yet, by the
// owner of the partner's FIFO: a user with many mailboxes or sessions
// that do not read may hold no more than its share of the pool. Root and
// the daemon's own user (operators, the service daemons) have a share per
// FIFO instead, and only for the records of their administration
// sessions: one of their sessions that stops reading must not starve the
// others, while association data to one of their processes is paced per
// association and may rightly fill the pool with a unit of every
// association that process carries. A block counts until its destination
// takes it over (partners read in order, so only the oldest are looked at)
// or it is gone.
struct sentblk {
    int32_t idx;
    int32_t dest;
    int32_t octets;
    uint64_t fifo; // the FIFO the message went to
    uint64_t send; // which sending of the block this is
};
struct ledger {
    std::deque<sentblk> q;
    int64_t octets = 0;
    bool trusted = false;
};
std::map<uint64_t, ledger> ledgers;

// The latest sending of each block, by index. An index comes back once its
// block has been taken, freed and handed out again, meant for the same
// process as before when the responder daemon owns many links: an entry
// of an earlier sending then speaks of another message's block.
std::vector<uint64_t> lastsend;
uint64_t sends = 0;

bool current(const sentblk& b) {
    return size_t(b.idx) < lastsend.size() && lastsend[size_t(b.idx)] == b.send;
}

// Octets of the pool blocks a chain takes, one block per buffer.
int64_t poolneed(const bcb* b) {
    int64_t need = 0;
    for (; b; b = b->bufnxt)
        need += b->bufulg + SMBLG;
    return need;
}

int64_t poolshare() {
    return shmloc.hdr ? int64_t(shmloc.hdr->psize) * 4 / PKUPOOLSHARE : 0;
}

uint64_t fifoid(const struct stat& st) {
    return (uint64_t(st.st_dev) << 40) ^ uint64_t(st.st_ino);
}

ledger& ledgerof(int fd, uint64_t* fifo = nullptr) {
    struct stat st {};
    uint64_t key = uid_t(-1);
    bool trusted = false;
    if (fifo) *fifo = 0;
    if (pkufifostat(fd, &st)) {
        if (fifo) *fifo = fifoid(st);
        key = st.st_uid;
        trusted = st.st_uid == 0 || st.st_uid == geteuid();
        if (trusted) key = (uint64_t(1) << 63) | fifoid(st);
    }
    // Ledgers of FIFOs long gone go once nothing of theirs is held.
    if (ledgers.size() > 1024)
        std::erase_if(ledgers, [](const auto& e) { return e.second.q.empty(); });
    ledger& l = ledgers[key];
    l.trusted = trusted;
    while (!l.q.empty()) {
        const sentblk& b = l.q.front();
        const shmbhdr* k = shm_block(b.idx);
        if (current(b) && k && k->inuse && !k->taken && k->dest == b.dest) break;
        l.octets -= b.octets;
        l.q.pop_front();
    }
    return l;
}

// Whether the partner user may be sent octets more in shared blocks (no
// report here: reports themselves go out through these writers).
bool poolroom(const ledger& l, int64_t octets) {
    return l.octets + octets <= poolshare();
}

void note(ledger& l, int num, int32_t dest, uint64_t fifo) {
    int32_t n = shm_room(num - 1);
    if (size_t(num) > lastsend.size()) lastsend.resize(size_t(num) * 2, 0);
    lastsend[size_t(num - 1)] = ++sends;
    l.q.push_back(sentblk{num - 1, dest, n, fifo, sends});
    l.octets += n;
}

// Octets a partner has not read yet from its FIFO.
int unread(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void sleepms(int ms) {
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

} // namespace

int pku_regive(const mbxhdl* h, int32_t from, int32_t to) {
    if (h->fd < 0 || from <= 0 || to <= 0 || from == to) return 0;
    uint64_t fifo = 0;
    ledger& l = ledgerof(h->fd, &fifo);
    int n = 0;
    for (sentblk& b : l.q) {
        const shmbhdr* k = shm_block(b.idx);
        if (!current(b) || b.fifo != fifo || b.dest != from || !k || !k->inuse || k->taken ||
            k->dest != from)
            continue;
        const int list[2] = {1, b.idx + 1};
        if (u_give(1, list, to) != 0) continue;
        b.dest = to;
        ++n;
    }
    return n;
}

namespace {

// stm_wr's body. keep: a write that finds no room (no blocks in the pool,
// the FIFO full) gives back what it took, leaves the chains as they are and
// answers PKUNOPOOL or PKUFULL, so that it can be tried again as it is.
int writeto(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt,
            int parmlg, const void* parm, bcb** p1, bcb** p2, bool keep) {
    pkwhd = msghd{};
    pkwhd.am = uint8_t(am);
    pkwhd.sam = uint8_t(GAM);
    pkwhd.vers = uint8_t(h->vers);
    pkwhd.id1 = id1;
    pkwhd.id2 = id2;
    pkwhd.evnt = evnt;
    pkwhd.part1 = pkwhd.part2 = -1;

    auto done = [&](int rc) {
        osirelb(p1);
        osirelb(p2);
        return rc;
    };
    // The partner reads at most the parameter area of an interaction block.
    if (parmlg > PKPARMMAX || parmlg < 0) {
        Xosidump(99, "lp>128");
        return done(1);
    }
    // A partner that lets its backlog grow past the bound gets nothing more:
    // the write fails before any shared block is taken for it.
    if (pkuwrmax == 0 && unread(h->fd) > PKUBACKLOG) {
        char t[96];
        snprintf(t, sizeof t, " Partner backlog over its bound, its links end: fd=%d ", h->fd);
        pkualways(t);
        return done(1);
    }

    iovec v[PKMAXIOV];
    int nv = 0;
    size_t total = 0;
    auto add = [&](const void* p, size_t l) {
        v[nv++] = iovec{const_cast<void*>(p), l};
        total += l;
    };
    add(&pkwhd, HDRLG);
    if (id1 == 0) {
        pkwhd.namlg = uint16_t(own[0] + 1);
        add(own, pkwhd.namlg);
    }
    pkwhd.parmlg = uint16_t(parmlg);
    if (parmlg) add(parm, size_t(parmlg));

    // Kept across writes so that steady traffic allocates nothing.
    static std::vector<int> taken;
    taken.clear();
    uint8_t copy[2][INLPFX + INLMAX + 1];
    bcb* parts[2] = {*p1, *p2};
    ledger* l = nullptr;
    uint64_t fifo = 0;
    for (int k = 0; k < 2; k++) {
        bcb* b = parts[k];
        if (!b || b->bufulg <= 0 || (b->bufulg <= INLMAX && !b->bufnxt)) continue;
        if (!l) l = &ledgerof(h->fd, &fifo);
        if (!l->trusted && !poolroom(*l, poolneed(b))) {
            pkualways(" Partner holds its share of the shared pool unread, its links end ");
            return done(1);
        }
    }
    for (int k = 0; k < 2; k++) {
        bcb* b = parts[k];
        int32_t len = b ? b->bufulg : 0;
        if (len <= 0) continue;
        int32_t* hfield = k == 0 ? &pkwhd.part1 : &pkwhd.part2;
        if (len <= INLMAX && !b->bufnxt) {
            pkwhd.flags |= k == 0 ? MHP1INL : MHP2INL;
            *hfield = len;
            int nfrag = 0;
            for (fcb* f = b->buffirst; f; f = f->bufdnxt)
                nfrag++;
            static_assert(offsetof(bcb, bufpri2) == offsetof(bcb, bufpri1) + 4);
            if (nv + 1 + nfrag > PKMAXIOV - 2) {
                pkutrc(PKTRNOTE, "%s [%d]", "putdatab: cnt > MAXIOV-2 ", nv + 1 + nfrag);
                memcpy(copy[k], &b->bufpri1, INLPFX);
                uint8_t* to = copy[k] + INLPFX;
                for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
                    memcpy(to, f->bufddptr + f->bufdoff, size_t(f->bufdulg));
                    to += f->bufdulg;
                }
                add(copy[k], size_t(INLPFX + len));
            } else {
                add(&b->bufpri1, INLPFX);
                for (fcb* f = b->buffirst; f; f = f->bufdnxt)
                    add(f->bufddptr + f->bufdoff, size_t(f->bufdulg));
            }
            continue;
        }
        if (place(b, h->pid, hfield, taken) != 0) {
            relnums(taken.data(), int(taken.size()));
            // A message larger than the whole pool would wait for nothing.
            bool fits = shmloc.hdr &&
                        poolneed(parts[0]) + poolneed(parts[1]) <= int64_t(shmloc.hdr->psize) * 4;
            return keep && fits ? PKUNOPOOL : done(1);
        }
    }

    ssize_t rc;
    for (int tries = 0;;) {
        while ((rc = writev(h->fd, v, nv)) < 0 && errno == EINTR) {
        }
        if (rc >= 0 || errno != EAGAIN || keep || ++tries > pkuwrmax) break;
        // The partner's FIFO is full: give it a while, but not for ever, or
        // one partner that stopped reading would hold up every other.
        sleepms(pkuwrms);
    }
    if (rc != ssize_t(total)) {
        // Nothing reached the partner (writes of this size are atomic).
        bool full = rc < 0 && errno == EAGAIN;
        if (rc < 0) relnums(taken.data(), int(taken.size()));
        return keep && full ? PKUFULL : done(1);
    }
    if (l)
        for (int num : taken)
            note(*l, num, h->pid, fifo);
    return done(0);
}

} // namespace

int stm_wr(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt,
           int parmlg, const void* parm, bcb** p1, bcb** p2) {
    return writeto(am, own, h, id1, id2, evnt, parmlg, parm, p1, p2, false);
}

int ptmbiw(int am, const uint8_t* own, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
           int parmlg, intcb* i) {
    pkutrc(PKTRFLOW, "%s [%d] [%d]", "pt_mb_iw: called for ipc_type and loc ", h->kind, h->fd);
    if (h->kind < 0 || h->kind > max_ipc || !ipc_iw[h->kind]) {
        pkutrc(PKTRERR, "%s [%d]", "pt_mb_iw: no ipc_iw funct for ipc_typ=", h->kind);
        osirelb(&i->intbf1p);
        osirelb(&i->intbf2p);
        return 1;
    }
    pkt_trcout("IW", to, h, am, id1, id2, i->intevnt, parmlg, chainlen(i->intbf1p),
               chainlen(i->intbf2p));
    return ipc_iw[h->kind](am, own, h, id1, id2, i->intevnt, parmlg, i->intparm, &i->intbf1p,
                           &i->intbf2p);
}

int ptmbiwk(int am, const uint8_t* own, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
            int parmlg, intcb* i) {
    if (h->kind < 0 || h->kind > max_ipc || ipc_iw[h->kind] != stm_wr)
        return ptmbiw(am, own, h, to, id1, id2, parmlg, i);
    pkt_trcout("IW", to, h, am, id1, id2, i->intevnt, parmlg, chainlen(i->intbf1p),
               chainlen(i->intbf2p));
    return writeto(am, own, h, id1, id2, i->intevnt, parmlg, i->intparm, &i->intbf1p, &i->intbf2p,
                   true);
}

int ptmbuw(int am, const uint8_t* own, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
           uint16_t evnt, int parmlg, const void* parm, bcb* p1, bcb* p2) {
    pkutrc(PKTRFLOW, "%s [%d] [%d]", "pt_mb_uw: called for ipc_idx and loc ", h->kind, h->fd);
    pkutrc(PKTRFLOW, "%s [%d] [0x%x]", "pt_mb_uw:  AM= Desc= ", am, unsigned(h->resv));
    if (h->kind < 0 || h->kind > max_ipc || !ipc_iw[h->kind]) {
        pkutrc(PKTRERR, "%s [%d]", "pt_mb_uw: no ipc_iw function for ipc_typ=", h->kind);
        osirelb(&p1);
        osirelb(&p2);
        return 1;
    }
    pkt_trcout("UW", to, h, am, id1, id2, evnt, parmlg, chainlen(p1), chainlen(p2));
    int rc = ipc_iw[h->kind](am, own, h, id1, id2, evnt, parmlg, parm, &p1, &p2);
    if (rc) pkutrc(PKTRERR, "%s [%d]", "pt_mb_uw: ipc_iw failure, ipc_typ=", h->kind);
    return rc;
}

int ptwbo(int am, uint32_t internal, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
          int len, const uint8_t* rec) {
    if (am == 255 && id2 == internal) return 0;
    if (pkulvl & PKTROUT) printf("ptwbo: called for ipc_idx=%d loc=%d\n", h->kind, h->fd);
    pkt_trcout("BO", to, h, am, id1, id2, EVBINREC, 0, len, 0);
    if (h->kind < 0 || h->kind > max_ipc || !ipc_wbo[h->kind]) {
        printf("ptwbo: no ipc_wbo funct for ipc_typ=%d\n", h->kind);
        return 1;
    }
    return ipc_wbo[h->kind](am, h, id1, id2, len, rec);
}

int stm_wbo(int am, mbxhdl* h, uint32_t id1, uint32_t id2, int len, const uint8_t* rec) {
    pkbhd = msghd{};
    pkbhd.am = uint8_t(am);
    pkbhd.vers = uint8_t(h->vers);
    pkbhd.id1 = id1;
    pkbhd.id2 = id2;
    pkbhd.evnt = EVBINREC;
    pkbhd.part2 = -1;
    if (len <= 0) return 0;
    // Every record unread holds a shared block: a partner that does not
    // read is given no more than its bound of them.
    if (pkuwrmax == 0 && unread(h->fd) > PKUBOBACKLOG) return 1;
    uint64_t fifo = 0;
    ledger& l = ledgerof(h->fd, &fifo);
    if (!poolroom(l, len + SMBLG)) return 1;
    int st = 0;
    char* blk = getmemu(1, len + SMBLG, &st, h->pid);
    if (!blk) return 0;
    *reinterpret_cast<smbhdr*>(blk) = smbhdr{len, 0, 0, 0, -1};
    memcpy(blk + SMBLG, rec, size_t(len));
    pkbhd.part1 = st - 1;
    if (pkulvl & PKTROUT)
        printf("stm_wbo: getmemu index=%d shm_add=%lx len=%d \n", st - 1,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(blk)), len);
    ssize_t rc;
    while ((rc = write(h->fd, &pkbhd, HDRLG)) < 0 && errno == EINTR) {
    }
    if (rc == HDRLG) {
        note(l, st, h->pid, fifo);
        return 0;
    }
    // A full FIFO is not waited on: the record is lost to this partner.
    relmemu2(1, blk);
    return 1;
}
