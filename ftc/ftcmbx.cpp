// The mailbox link to the stack daemon over the runtime's named-pipe
// mailboxes and shared pool.
#include "ftc/ftcmbx.h"

#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <poll.h>
#include <unistd.h>

// Keeps up to USRTBLN links to the stack daemon, each a slot of usrtbl with its own mailbox for
// reading and the daemon's for writing. OsipiOpenBind claims a slot, opens both mailboxes,
// registers and waits for the answer; then pt_mb_sw writes blocks and pt_mb_sr reads them until
// OsipiClose. The slot's state decides which blocks reach the caller: OMPupdateWrt moves it after
// a write, OMPchkint on a read. Arriving data chains are moved from the shared pool to the heap by
// MPPcpybuf, and slotput and slotget convert a slot to a fixed byte form and back.
usrslot usrtbl[USRTBLN];
int pipe_nb = 0;
int opi_errno = 0;
char opi_txt[512];
void (*ft_log)(const char* text) = nullptr;

namespace {

constexpr int LOOKBUDGET = 5; // seconds to read what a look found
// A link waiting for input looks this often (ms) whether its stack daemon
// still holds its mailbox: a daemon that died writes nothing ever again.
constexpr int WATCHMS = 500;

int regtimeout = -1; // REGISTER_TIMEOUT, read at the first open
bool shmtried = false;
// Carries the block from getmsgOsipi to pt_mb_sr. There is one for all slots, so only one read may
// be under way at a time.
intcb* curblk = nullptr;

int64_t nownsec() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool live(int slot) {
    return slot >= 0 && slot < USRTBLN && usrtbl[slot].flags != 0;
}

// What one message of the own mailbox became.
struct mbrcv {
    uint8_t name[NAMEAREA];
    uint32_t id1, id2;
    int parmlg;
    intcb* blk;
};

// Input is there, or comes within ms (-1: without limit): 1; none: 0; the
// poll failed: -1.
int await(int fd, int ms) {
    if (stmbpnd(fd) > 0) return 1;
    pollfd pf{fd, POLLIN, 0};
    int rc;
    // A signal restarts the poll with the full ms, so a wait can last longer than asked.
    while ((rc = poll(&pf, 1, ms)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        opi_errno = 3;
        snprintf(opi_txt, sizeof opi_txt, "pktopi/pt_mb_sr: poll failed, errno = %d", errno);
        if (ft_log) ft_log(opi_txt);
        return -1;
    }
    return rc > 0;
}

// One message of the mailbox as an interaction block: 0 one came; 1
// nothing (time spent, a message not read or dropped); -1 the poll failed.
int pt_mb_ir(mbxhdl* h, int ms, mbrcv* rec) {
    int w = await(h->fd, ms);
    if (w <= 0) return w < 0 ? -1 : 1;
    usrbuf* d[2] = {p_getusrbuf(0), p_getusrbuf(0)};
    for (usrbuf* r : d) {
        if (!r) {
            p_relusrbuf(d[0]);
            p_relusrbuf(d[1]);
            return 1;
        }
        r->kind = UBKBUF;
        r->data = nullptr;
    }
    uint16_t ev = 0;
    int parmlg = 0;
    uint8_t parm[INTPARMLG];
    // A parameter block longer than intparm is read whole and dropped by
    // the reader: it counts as nothing received.
    int rc = stmbur(nullptr, rec->name, h, &rec->id1, &rec->id2, &ev, &parmlg, parm, INTPARMLG,
                    &d[0], &d[1], 1);
    // The length is checked before it is used for the copy into intparm. Events 254 and 255 are
    // discarded like a message that could not be read.
    if (rc != 0 || ev == 254 || ev == 255 || parmlg < 0 || parmlg > INTPARMLG) {
        p_relusrbuf(d[0]);
        p_relusrbuf(d[1]);
        return 1;
    }
    intcb* i = osigetint();
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    i->intevnt = ev;
    i->intlength = uint8_t(parmlg);
    std::memcpy(i->intparm, parm, size_t(parmlg));
    bcb** chains[2] = {&i->intbf1p, &i->intbf2p};
    for (int k = 0; k < 2; ++k) {
        *chains[k] = static_cast<bcb*>(d[k]->data);
        // The chain now belongs to the block, so the carrier lets go of it before it is released
        // below.
        d[k]->data = nullptr;
        if (*chains[k]) MPPcpybuf(chains[k]);
    }
    p_relusrbuf(d[0]);
    p_relusrbuf(d[1]);
    rec->parmlg = parmlg;
    rec->blk = i;
    return 0;
}

// The timed read of a slot: budget in nanoseconds, -1 without limit; look:
// a block dropped by the slot's state ends the read when nothing follows.
int getmsgOsipi(int slot, int64_t budget, mbprog prog, void* a, void* b, bool look) {
    curblk = nullptr;
    int64_t end = budget < 0 ? 0 : nownsec() + budget;
    for (;;) {
        int ms = -1;
        if (budget >= 0) {
            int64_t left = end - nownsec();
            if (left <= 0) break;
            // Rounded up, so that the last fraction of a millisecond waits 1 ms instead of polling
            // with 0 in a busy loop. With 1.2 s left and no input, the cap below gives waits of
            // 500, 500 and about 200 ms.
            ms = int((left + 999999) / 1000000);
        }
        if (ms < 0 || ms > WATCHMS) ms = WATCHMS;
        mbrcv rec{};
        int rc = pt_mb_ir(&usrtbl[slot].own, ms, &rec);
        if (rc < 0) return -1;
        if (rc > 0) {
            // A quiet interval or a discarded message is no error while the daemon is still there;
            // the loop goes on with what is left of the budget.
            if (stmbck(&usrtbl[slot].dmn) == 0) continue;
            // Everything the daemon wrote before it died has been read.
            opi_errno = 4;
            snprintf(opi_txt, sizeof opi_txt, "pktopi/pt_mb_sr: the stack daemon is gone");
            if (ft_log) ft_log(opi_txt);
            errno = EPIPE;
            return -1;
        }
        // OMPchkint has already released the block when it returns 0, so rec.blk must not be
        // touched after a refusal.
        if (OMPchkint(slot, rec.blk, rec.id2)) {
            curblk = rec.blk;
            pkt_mem(0);
            return 0;
        }
        pkt_mem(0);
        // Returns 0 with curblk still null, which the caller of pt_mb_sr sees as nothing there.
        if (look && await(usrtbl[slot].own.fd, 0) <= 0) return 0;
    }
    // Only running out of time calls prog. A failed poll or a lost daemon returns -1 above without
    // it, and those two set opi_errno.
    if (prog) prog(a, b, 0, 1);
    return -1;
}

// Undoes a claim in OsipiOpenBind. closedmn is false when the daemon's mailbox could not be
// opened, as there is then nothing to close.
void freeslot(int slot, bool closedmn) {
    usrslot& s = usrtbl[slot];
    pipe_nb--;
    s.flags = 0;
    stmbdl(s.ownname, &s.own);
    if (closedmn) stmbcl(&s.dmn);
}

// Most significant byte first, whatever the machine's own order: 258 is stored as 0, 0, 1, 2.
void putbe(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t getbe(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void puthdl(uint8_t* p, const mbxhdl& h) {
    const int32_t w[6] = {h.kind, h.fd, h.gone, h.vers, h.resv, h.pid};
    for (int k = 0; k < 6; ++k)
        putbe(p + 4 * k, uint32_t(w[k]));
}
mbxhdl gethdl(const uint8_t* p) {
    auto w = [&](int k) { return int32_t(getbe(p + 4 * k)); };
    return mbxhdl{w(0), w(1), w(2), w(3), w(4), w(5)};
}

} // namespace

// ---------------------------------------------------------------------------
// The slot's fixed form

void slotput(const usrslot& s, uint8_t out[SLOTRECLG]) {
    // Clearing first leaves the bytes without a field at zero, so equal slots give equal records.
    std::memset(out, 0, SLOTRECLG);
    std::memcpy(out + 84, s.ownname, SLOTNAMLG);
    puthdl(out + 160, s.own);
    std::memcpy(out + 184, s.dmnname, SLOTNAMLG);
    // Nine words from 260 end at 296, where the daemon's handle starts; the final 0 fills the word
    // at 292. The offsets must agree with those in slotget.
    const uint32_t w[] = {
        s.w260,           s.serv, s.sap, s.w272, s.flags, uint32_t(s.listen), uint32_t(s.initiate),
        uint32_t(s.kind), 0};
    for (size_t k = 0; k < std::size(w); ++k)
        putbe(out + 260 + 4 * k, w[k]);
    puthdl(out + 296, s.dmn);
    const uint32_t v[] = {uint32_t(s.state), s.resid, s.locid, s.regid, s.assid, 0};
    for (size_t k = 0; k < std::size(v); ++k)
        putbe(out + 320 + 4 * k, v[k]);
}

int slotget(const uint8_t in[SLOTRECLG], usrslot* s) {
    // The first byte of a name is its length, which must leave the name inside SLOTNAMLG bytes. *s
    // is written only at the end, so a refused record leaves it unchanged.
    if (in[84] >= SLOTNAMLG || in[184] >= SLOTNAMLG) return -1;
    usrslot r{};
    std::memcpy(r.ownname, in + 84, SLOTNAMLG);
    r.own = gethdl(in + 160);
    std::memcpy(r.dmnname, in + 184, SLOTNAMLG);
    r.w260 = getbe(in + 260);
    r.serv = getbe(in + 264);
    r.sap = getbe(in + 268);
    r.w272 = getbe(in + 272);
    r.flags = getbe(in + 276);
    r.listen = int32_t(getbe(in + 280));
    r.initiate = int32_t(getbe(in + 284));
    r.kind = int32_t(getbe(in + 288));
    r.dmn = gethdl(in + 296);
    r.state = int32_t(getbe(in + 320));
    r.resid = getbe(in + 324);
    r.locid = getbe(in + 328);
    r.regid = getbe(in + 332);
    r.assid = getbe(in + 336);
    *s = r;
    return 0;
}

// ---------------------------------------------------------------------------
// Opening and closing

int OMPshmass() {
    // The pool is attached once. Later calls return 0 whatever the first attempt gave, until
    // OMPshmdas clears the mark.
    if (shmtried) return 0;
    shmtried = true;
    return p_mbx_init(0);
}

int OMPshmdas() {
    shmtried = false;
    return p_mbx_end();
}

int fnd_pipe_entry() {
    for (int k = 0; k < USRTBLN; ++k)
        if (usrtbl[k].flags == 0) return k;
    return -1;
}

int OsipiOpenBind(const char*, int sap, int, int direction) {
    if (regtimeout < 0) {
        const char* e = getenv("REGISTER_TIMEOUT");
        char* end = nullptr;
        long v = e ? strtol(e, &end, 10) : -1;
        // Unset, not wholly numeric, negative or above 86400 seconds gives 5. The result is kept,
        // so a later change of the variable has no effect.
        regtimeout = e && end != e && *end == '\0' && v >= 0 && v <= 86400 ? int(v) : 5;
        OMPshmass();
    }
    if (pipe_nb >= USRTBLN) return OBFULL;
    int slot = fnd_pipe_entry();
    if (slot < 0) return OBNOSLOT;
    // The slot counts as taken from here on, so each failure below must give back both pipe_nb and
    // flags, directly or through freeslot.
    pipe_nb++;
    usrslot& s = usrtbl[slot];
    s = usrslot{};
    s.own.fd = s.dmn.fd = -1;
    uint8_t name[NAMEAREA] = {};
    // The leading byte is the length of the rest: "ftam" and eight hex digits make 12. The digits
    // are the low 32 bits of the monotonic clock in nanoseconds, to tell one open's name from
    // another's.
    snprintf(reinterpret_cast<char*>(name), sizeof name, "%cftam%08X", 12,
             unsigned(uint32_t(nownsec())));
    snprintf(reinterpret_cast<char*>(s.dmnname), sizeof s.dmnname, "%ckaltra", 6);
    s.serv = SLOTSERV;
    s.sap = uint32_t(sap);
    s.flags = SLOTFLAGS;
    s.kind = 1;
    if (stmbor(name, &s.own) != 0 || name[0] >= SLOTNAMLG) {
        // A FIFO made but not opened is this open's own to remove.
        if (s.own.fd >= 0 || mbxerrno.code == MBXEOPEN) stmbdl(name, &s.own);
        pipe_nb--;
        s.flags = 0;
        return OBOWNMBX;
    }
    std::memcpy(s.ownname, name, SLOTNAMLG);
    if (stmbow(s.dmnname, &s.dmn) != 0) {
        freeslot(slot, false);
        return OBNODMN;
    }
    s.listen = direction == 2 ? 0 : 1;
    s.initiate = direction == 2 ? 1 : 0;
    // Registration needs flags, listen and sap, which go into the request, and both mailboxes
    // open: the request is written to the daemon's and the answer is read from the slot's own.
    if (x_rg_rq(slot) != 0) {
        freeslot(slot, true);
        return OBNOWRITE;
    }
    s.state = STREGSENT;
    mbrcv rec{};
    int64_t end = nownsec() + int64_t(regtimeout) * 1000000000;
    int rc = 1;
    // Nothing read yet, or a message not read whole: the time goes on.
    do {
        int64_t left = end - nownsec();
        // At least one read is made, even with a timeout of 0: the wait is then 1 ms.
        rc = pt_mb_ir(&s.own, left > 0 ? int((left + 999999) / 1000000) : 1, &rec);
    } while (rc > 0 && nownsec() < end);
    if (rc != 0) {
        freeslot(slot, true);
        return OBTIMEOUT;
    }
    if (rec.blk->intevnt != MBACC) {
        relinter(rec.blk);
        freeslot(slot, true);
        return OBREFUSED;
    }
    // The state is STREGSENT and the event MBACC, so this stores the registration id, moves the
    // slot to STREGD and returns 1. The block is therefore still held here and must be released.
    OMPchkint(slot, rec.blk, rec.id2);
    relinter(rec.blk);
    pkt_mem(0);
    return slot;
}

int OsipiClose(int slot) {
    if (!live(slot)) return -1;
    usrslot& s = usrtbl[slot];
    pipe_nb--;
    s.flags = 0;
    // The cancel message is written through the daemon's mailbox and names the own one, so it must
    // go out before either is closed.
    pt_mb_can(slot);
    stmbdl(s.ownname, &s.own);
    return stmbcl(&s.dmn);
}

// ---------------------------------------------------------------------------
// Writing

int x_mb_uw(int slot, uint16_t code, int parmlg, const void* parm, bcb* p1, bcb* p2) {
    // Writes with the slot's current ids. Returns non-zero without writing when a carrier for a
    // chain cannot be had.
    usrslot& s = usrtbl[slot];
    uint32_t id1, id2;
    OMPgetids(slot, &id1, &id2);
    usrbuf* d[2] = {nullptr, nullptr};
    bcb* chains[2] = {p1, p2};
    int rc = 0;
    for (int k = 0; k < 2 && !rc; ++k) {
        if (!chains[k]) continue;
        if (!(d[k] = p_getusrbuf(0))) {
            rc = 1;
            break;
        }
        d[k]->kind = UBKBUF;
        d[k]->data = chains[k];
    }
    if (!rc) rc = stmbuw(s.kind, s.ownname, &s.dmn, id1, id2, code, parmlg, parm, d[0], d[1]);
    // The chains stay the caller's.
    for (usrbuf* r : d)
        if (r) {
            r->data = nullptr;
            p_relusrbuf(r);
        }
    return rc;
}

int x_rg_rq(int slot) {
    usrslot& s = usrtbl[slot];
    // Both ids go out as 0, since the slot has none until the MBACC answer arrives.
    const regrq rq{s.flags, s.listen, int32_t(s.sap), 0, int32_t(SLOTSERV)};
    return stmbuw(s.kind, s.ownname, &s.dmn, 0, 0, MBREG, sizeof rq, &rq, nullptr, nullptr);
}

int pt_mb_iw(int slot, intcb* blk) {
    return x_mb_uw(slot, blk->intevnt, blk->intlength, blk->intparm, blk->intbf1p, blk->intbf2p);
}

int pt_mb_sw(int slot, intcb* blk) {
    if (!live(slot) || !blk) return -1;
    if (pt_mb_iw(slot, blk) != 0) return -1;
    // The state moves only after a successful write, so a failed one leaves the slot as it was.
    // The block stays the caller's either way.
    OMPupdateWrt(slot, blk->intevnt);
    return 0;
}

int pt_mb_cid(int slot, int pid) {
    if (!live(slot)) return 1;
    usrslot& s = usrtbl[slot];
    const int32_t w[5] = {int32_t(getpid()), pid, -2, 0, 0};
    return stmbuw(s.kind, s.ownname, &s.dmn, s.assid, s.locid, MBCID, sizeof w, w, nullptr,
                  nullptr);
}

int pt_mb_can(int slot) {
    // Tests the index and not live(), because OsipiClose has already cleared flags when it calls
    // this.
    if (slot < 0 || slot >= USRTBLN) return 1;
    usrslot& s = usrtbl[slot];
    const uint8_t zero[20] = {};
    return stmbuw(s.kind, s.ownname, &s.dmn, s.regid, 0, MBCAN, sizeof zero, zero, nullptr,
                  nullptr);
}

void OMPgetids(int slot, uint32_t* id1, uint32_t* id2) {
    *id1 = usrtbl[slot].assid;
    *id2 = usrtbl[slot].locid;
}

// The first write after registration starts an association. In STRCVD or STSENT, a code with bit
// 0x400 or 0x800 ends it and returns the slot to STREGD; other codes give STSENT. A write in
// STASSENT changes nothing, as the answer is still awaited.
void OMPupdateWrt(int slot, uint16_t code) {
    int32_t& st = usrtbl[slot].state;
    if (st == STREGD)
        st = STASSENT;
    else if (st == STRCVD || st == STSENT)
        st = (code & 0xC00) ? STREGD : STSENT;
    else if (st == STHANDED)
        st = STSENT;
}

// ---------------------------------------------------------------------------
// Reading

int OMPchkint(int slot, intcb* blk, uint32_t id2) {
    // Returns 1 when the block goes on to the caller and 0 when it was dropped and released here.
    usrslot& s = usrtbl[slot];
    uint16_t ev = blk->intevnt;
    if (ev == MBACC) s.regid = s.assid = id2;
    // From here on writes carry the new association id, since OMPgetids reads it. The ids are
    // taken before the state is looked at, so even a block dropped below can change them.
    if ((ev & PRMUP) && ((ev & PRMCONN) || ev == AASSCF)) s.assid = id2;
    bool keep = true;
    switch (s.state) {
    case STENDED:
    case STREGD:
        // No association is under way in these states, so the block is dropped and the state
        // stays.
        keep = false;
        break;
    case STREGSENT:
        s.state = ev == MBACC ? STREGD : STENDED;
        break;
    case STASSENT:
    case STRCVD:
    case STSENT:
        // The blocks of this group all reach the caller; only the next state differs. ARELID keeps
        // the current state, PRMNORM gives STRCVD, and other events return the slot to STREGD.
        if (ev == MBREF)
            s.state = STENDED;
        else if (ev == ARELID)
            break;
        else if (ev & PRMNORM)
            s.state = STRCVD;
        else
            s.state = STREGD;
        break;
    case STHANDED:
        if (ev & 0x100)
            s.state = STREGD;
        else
            keep = false;
        break;
    default:
        break;
    }
    if (!keep) relinter(blk);
    return keep;
}

// Builds a new chain of heap copies in the order of the old one. src points at the link to the
// current buffer, so a buffer can be taken out of the old chain in place; empty buffers stay
// behind and are not copied.
void MPPcpybuf(bcb** chain) {
    bcb* head = nullptr;
    bcb** tail = &head;
    bcb** src = chain;
    while (bcb* b = *src) {
        if (b->bufulg <= 0 || !b->buffirst) {
            src = &b->bufnxt;
            continue;
        }
        // One heap area per buffer, read straight out of the pool: a 64 KiB
        // unit is one copy in one fragment rather than two copies into 512
        // data elements, and its elements can be read where they lie.
        int32_t n = b->bufulg;
        // osirdb reads from the buffer's current position, so it is set to the start first.
        b->bufcur = b->buffirst;
        b->bufclg = b->buffirst->bufdoff;
        void* area = osibufmem(size_t(n));
        bcb* nb = nullptr;
        if (area && (osirdb(b, area, n) != n || !osibcre(&nb, area, n, n, 0, MDKHEAP))) {
            // A short read or a failed osibcre leaves the area without an owner, so it is released
            // here; after success it belongs to the new buffer.
            osibufrel(area);
            nb = nullptr;
        }
        if (nb) {
            nb->bufpri1 = b->bufpri1;
            nb->bufpri2 = b->bufpri2;
            src = &b->bufnxt;
        } else {
            // Short of memory: the pool's buffer itself goes on, rather than
            // a gap in the data.
            *src = b->bufnxt;
            // Taken out of the old chain, or the osirelb below would release a buffer that the new
            // chain still uses.
            b->bufnxt = nullptr;
            nb = b;
        }
        // Readers start at the first byte. This also resets a pool buffer whose position a failed
        // copy may have moved.
        nb->bufcur = nb->buffirst;
        nb->bufclg = nb->buffirst->bufdoff;
        *tail = nb;
        tail = &nb->bufnxt;
    }
    osirelb(chain);
    *chain = head;
}

int pt_mb_sr(int slot, intcb** blk, int seconds, mbprog prog, void* a, void* b) {
    *blk = nullptr;
    if (!live(slot)) return -1;
    int rc;
    // 0 only looks, a positive number is a limit in seconds and a negative one waits without
    // limit. A look returns 0 with a null block when nothing is there; when input is waiting, it
    // gets up to LOOKBUDGET seconds to read it.
    if (seconds == 0) {
        int w = await(usrtbl[slot].own.fd, 0);
        if (w < 0) return -1;
        if (w == 0) return 0;
        rc = getmsgOsipi(slot, int64_t(LOOKBUDGET) * 1000000000, prog, a, b, true);
    } else {
        rc = getmsgOsipi(slot, seconds > 0 ? int64_t(seconds) * 1000000000 : -1, prog, a, b, false);
    }
    *blk = rc == 0 ? curblk : nullptr;
    // The block is the caller's now, so no reference to it is kept here.
    curblk = nullptr;
    return rc;
}
