// Mailboxes over the STREAMS device of the host's OSI stack. The control
// parts are that stack's interface and are written and read octet for octet;
// every control part that comes in is checked before a field of it is used.
#include "usr/usrstrm.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "plat/strm.h"
#include "usr/usrsel.h"
#include "usr/usrsub.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <vector>

namespace {

// Error codes of this package.
constexpr int32_t FA01 = 0xFA01, FA02 = 0xFA02, FA03 = 0xFA03, FA04 = 0xFA04, FA05 = 0xFA05;
constexpr int32_t FA06 = 0xFA06, FA08 = 0xFA08, FA09 = 0xFA09, FA0A = 0xFA0A, FA0B = 0xFA0B;
constexpr int32_t FC01 = 0xFC01, FC02 = 0xFC02, FC03 = 0xFC03, FC04 = 0xFC04, FC05 = 0xFC05;
constexpr int32_t FC06 = 0xFC06, FC07 = 0xFC07, FC08 = 0xFC08, FC09 = 0xFC09;

pollfd strpoll[STRNPOLL];
int fd_cnt;
int16_t poll_on;
uint8_t ctlbuf[STRCTL + 24]; // 24 octets more: a short control part reads as zeros

// strpool: 8192-octet blocks, grown 5 at a time; free blocks are linked
// through their first octets.
void* strhead;
int strused;

void* strget() {
    if (!strhead) {
        for (int i = 0; i < 5; ++i)
            if (void* b = std::malloc(STRBLK)) {
                std::memcpy(b, &strhead, sizeof strhead);
                strhead = b;
            }
        if (!strhead) return nullptr;
    }
    void* b = strhead;
    std::memcpy(&strhead, b, sizeof strhead);
    ++strused;
    return b;
}
void strput(void* b) {
    if (!b) return;
    std::memcpy(b, &strhead, sizeof strhead);
    strhead = b;
    --strused;
}

uint16_t rd16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr16(uint8_t* p, uint32_t v) {
    auto x = uint16_t(v);
    std::memcpy(p, &x, 2);
}
void wr32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

void warn_dead(usrbuf* chain) {
    for (int hops = 0; chain && hops < 100000; chain = chain->next, hops++)
        if (chain->state == UBDEAD) {
            printf("you try to use a released buffer\n");
            Xosidump(0, "you try to use a released buffer");
        }
}

// putmsg until it is taken: an interrupted call again at once, a full
// socket after waiting for room, for at most a minute in all.
int put(int fd, const uint8_t* ctl, int cl, const void* data, int dl) {
    strbuf c{0, cl, reinterpret_cast<char*>(const_cast<uint8_t*>(ctl))};
    strbuf d{0, dl, static_cast<char*>(const_cast<void*>(data))};
    for (int waits = 0;;) {
        if (putmsg(fd, &c, data ? &d : nullptr, 0) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || ++waits > 60) return -1;
        pollfd p{fd, POLLOUT, 0};
        (void)poll(&p, 1, 1000);
        errno = EAGAIN;
    }
}

// One piece of a part as it goes out.
struct piece {
    int32_t pri1, pri2;
    const uint8_t* data;
    int len;
    bool cont, p2start;
};

bool hasdata(const usrbuf* r) {
    return r && (r->kind == UXKBUF ? r->data != nullptr : r->length != 0);
}

int sendpieces(int fd, uint8_t* ctl, int cl, uint16_t evnt, const std::vector<piece>& ps,
               int32_t fail) {
    for (size_t i = 0; i < ps.size(); ++i) {
        const piece& p = ps[i];
        uint16_t fl = rd16(ctl);
        if (p.cont) fl |= SFCONT;
        if (p.p2start) fl |= SFPART2;
        if (i + 1 < ps.size()) fl |= SFMORE;
        wr16(ctl, fl);
        wr16(ctl + 8, uint32_t(p.pri1));
        wr16(ctl + 10, uint32_t(p.pri2));
        if (put(fd, ctl, cl, p.len > 0 ? p.data : nullptr, p.len > 0 ? p.len : 0) != 0) {
            set_mbxerrno(fail, errno);
            return 1;
        }
        // The following messages of the unit: a bare header.
        wr16(ctl, SFNEXT);
        std::memset(ctl + 20, 0, 4);
        if (evnt & 0x100) wr32(ctl + 12, 0);
        cl = 24;
    }
    return 0;
}

int sendadm(int fd, uint16_t evnt, int parmlg, const void* parm, usrbuf* p1) {
    uint8_t c[16] = {};
    if (evnt == 0xEF13) return 0;
    if (evnt == 0xEF10 || evnt == 0x4161) {
        uint16_t w[8] = {0x8800, 0x4161, 0, 0, 32, 1, 0, 0x00BF};
        uint16_t six = 0;
        if (parm && parmlg >= 8) std::memcpy(&six, static_cast<const uint8_t*>(parm) + 6, 2);
        if (six == 0) w[7] = 0x0100;
        std::memcpy(c, w, sizeof w);
        if (put(fd, c, 16, nullptr, 0) != 0) {
            set_mbxerrno(FA08, errno);
            return 1;
        }
        return 0;
    }
    if (evnt == 0xEF15) {
        uint16_t w[4] = {0x8800, 0x4266, 0, 0};
        std::memcpy(c, w, sizeof w);
        // The text: from the parameters, else from part 1's record; up to
        // and with its terminator, or with one added, within one block.
        const uint8_t* t = static_cast<const uint8_t*>(parm);
        int n = parmlg;
        if ((!t || n <= 0) && p1 && (p1->kind == UXCALLER || p1->kind == UXBLOCK) && p1->data) {
            t = static_cast<const uint8_t*>(p1->data) + p1->offset;
            n = p1->length;
        }
        if (!t || n < 0) n = 0;
        static uint8_t line[STRBLK];
        if (n > STRBLK - 1) n = STRBLK - 1;
        const void* z = n ? std::memchr(t, 0, size_t(n)) : nullptr;
        int l = z ? int(static_cast<const uint8_t*>(z) - t) + 1 : n + 1;
        if (n) std::memcpy(line, t, size_t(l > n ? n : l));
        line[l - 1] = 0;
        if (put(fd, c, 16, line, l) != 0) {
            set_mbxerrno(FA08, errno);
            return 1;
        }
        return 0;
    }
    set_mbxerrno(FC07, 0xE405);
    return 1;
}

int sendreg(int fd, uint32_t id1, uint32_t id2, uint16_t evnt, int parmlg, const void* parm,
            usrbuf* p1) {
    uint8_t c[56] = {};
    if (evnt == 0xEF02) {
        wr16(c, SFFIRST);
        wr16(c + 2, 0x4242);
        wr32(c + 12, id1);
        wr32(c + 16, id2);
        if (put(fd, c, 56, nullptr, 0) != 0) {
            set_mbxerrno(FA09, errno);
            return 1;
        }
        return 0;
    }
    if (evnt != 0xEF00 || !parm || parmlg < 20) {
        set_mbxerrno(FC07, 0xE405);
        return 1;
    }
    int32_t q[5];
    std::memcpy(q, parm, sizeof q);
    uint32_t fl = uint32_t(q[0]);
    uint32_t how = fl & 0x300;
    // A registration that cannot go out fails: its caller would otherwise
    // wait for an answer that never comes.
    if (how == 0x300) {
        set_mbxerrno(FC07, 0xE405);
        return 1;
    }
    const uint8_t* addr = nullptr;
    int al = 0;
    if (how) {
        if (!p1 || p1->next || p1->kind == UXSHM || p1->kind == UXKBUF || !p1->data ||
            p1->length <= 0 || p1->length > STRCTL - 36) {
            set_mbxerrno(FC07, 0xE405);
            return 1;
        }
        addr = static_cast<const uint8_t*>(p1->data) + p1->offset;
        al = p1->length;
    }
    static uint8_t r[STRCTL];
    std::memset(r, 0, 40);
    wr16(r, SFFIRST);
    wr16(r + 2, 0x4141);
    wr16(r + 8, 32);
    wr16(r + 10, 1);
    wr32(r + 12, 0);
    wr32(r + 16, id2);
    uint32_t opt = q[1] ? 1 : 2;
    if (fl & 0x01)
        opt += 8;
    else if (fl & 0x02)
        opt += 4;
    opt += how == 0 ? 0x10 : how == 0x100 ? 0x20 : 0x80;
    wr16(r + 20, opt);
    wr32(r + 24, how == 0 ? uint32_t(q[2]) : 0xffffffffu);
    wr32(r + 28, uint32_t(q[4]));
    wr32(r + 32, q[1] ? 1 : 0);
    if (al) std::memcpy(r + 36, addr, size_t(al));
    if (put(fd, r, al ? 36 + al : 40, nullptr, 0) != 0) {
        set_mbxerrno(FA08, errno);
        return 1;
    }
    return 0;
}

// Empties the destination records: no length, kernel buffers given back.
void clearrecs(usrbuf** ref) {
    for (usrbuf* r = ref ? *ref : nullptr; r; r = r->next) {
        r->length = 0;
        if (r->kind == UXKBUF && r->data) {
            auto* b = static_cast<bcb*>(r->data);
            osirelb(&b);
            r->data = nullptr;
        }
    }
}

usrbuf* newrec(int32_t kind) {
    usrbuf* r = p_getusrbuf(0);
    if (r) r->kind = kind;
    return r;
}

// Places one message's data (block blk of n octets, now the reader's) in r,
// which is given the block or a copy. cont: the data continues r's last
// kernel buffer. 0 placed; 1 error set (the block has been given back).
int place(usrbuf* r, void* blk, int n, int32_t pri1, int32_t pri2, bool cont) {
    if (!r) {
        strput(blk);
        set_mbxerrno(FC01, 0xE101);
        return 1;
    }
    r->bufpri1 = pri1;
    r->bufpri2 = pri2;
    switch (r->kind) {
    case UXCALLER:
        if (!r->data || r->offset < 0 || n > r->length - r->offset) {
            strput(blk);
            set_mbxerrno(FC01, 0xE102);
            return 1;
        }
        std::memcpy(static_cast<uint8_t*>(r->data) + r->offset, blk, size_t(n));
        r->length = n + r->offset;
        strput(blk);
        return 0;
    case UXBLOCK:
    case UXEMPTY:
        if (r->offset <= 0) {
            strput(r->data);
            r->data = blk;
            r->offset = 0;
            r->kind = UXBLOCK;
            r->length = n;
            return 0;
        }
        if (r->offset >= STRBLK || n > STRBLK - r->offset) {
            strput(blk);
            set_mbxerrno(FC01, 0xE103);
            return 1;
        }
        if (!r->data && !(r->data = strget())) {
            strput(blk);
            set_mbxerrno(FC01, 0xE103);
            return 1;
        }
        std::memcpy(static_cast<uint8_t*>(r->data) + r->offset, blk, size_t(n));
        r->kind = UXBLOCK;
        r->length = n;
        strput(blk);
        return 0;
    case UXKBUF: {
        auto* head = static_cast<bcb*>(r->data);
        bcb* last = head;
        while (last && last->bufnxt)
            last = last->bufnxt;
        bcb* b = nullptr;
        if (nosigetb(&b, n > 0 ? n : 1, 0) != 0 || !b) {
            strput(blk);
            set_mbxerrno(FC01, 0xE103);
            return 1;
        }
        if (n) osiwrb(b, blk, n);
        strput(blk);
        if (cont && last) {
            // The same buffer goes on: its fragments grow by these.
            osiapb(&last, osiumkb(&b));
            return 0;
        }
        b->bufpri1 = pri1;
        b->bufpri2 = pri2;
        if (last)
            last->bufnxt = b;
        else
            r->data = b;
        return 0;
    }
    default:
        strput(blk);
        set_mbxerrno(FC01, 0xE104);
        return 1;
    }
}

// The record a message's data goes to: the first of a chain (a new empty
// one when the chain is empty, a temporary one when there is no chain).
usrbuf* firstof(usrbuf** ref, std::vector<usrbuf*>& temps) {
    if (!ref) {
        usrbuf* t = newrec(UXEMPTY);
        if (t) temps.push_back(t);
        return t;
    }
    if (!*ref) *ref = newrec(UXEMPTY);
    return *ref;
}
usrbuf* nextof(usrbuf* r) {
    if (!r) return nullptr;
    if (r->kind == UXKBUF) return r;
    if (!r->next) r->next = newrec(UXEMPTY);
    return r->next;
}

// One message: control part into ctlbuf, data into a fresh block. 0 with
// *blk holding the block (null when it had no data), else an error set.
int readone(int fd, int* cl, void** blk, int* dl, int32_t errcode) {
    *blk = strget();
    if (!*blk) {
        set_mbxerrno(FC01, 0xE103);
        return 1;
    }
    strbuf c{STRCTL, 0, reinterpret_cast<char*>(ctlbuf)};
    strbuf d{STRBLK, 0, static_cast<char*>(*blk)};
    int fl = 0, r;
    while ((r = getmsg(fd, &c, &d, &fl)) < 0 && (errno == EINTR || errno == EAGAIN)) {
        if (errcode == FA04) {
            // A following message may still be on its way.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
        } else {
            pollfd p{fd, POLLIN, 0};
            (void)poll(&p, 1, 1000);
        }
    }
    if (r != 0) {
        strput(*blk);
        *blk = nullptr;
        if (r < 0)
            set_mbxerrno(errcode, errno);
        else if (r == MORECTL)
            set_mbxerrno(FC02, 0xE402);
        else if (r == MOREDATA)
            set_mbxerrno(FC02, 0xE401);
        else if (r == (MORECTL | MOREDATA))
            set_mbxerrno(FC02, 0xE403);
        else
            set_mbxerrno(FA03, r);
        return 1;
    }
    *cl = c.len < 0 ? 0 : c.len;
    std::memset(ctlbuf + *cl, 0, 24);
    *dl = d.len < 0 ? 0 : d.len;
    if (*dl == 0 && d.len < 0) {
        strput(*blk);
        *blk = nullptr;
    }
    return 0;
}

// The data of a message (and of the messages that follow it in its unit)
// into the destination records.
int takedata(int fd, int cl, void* blk, int dl, usrbuf** p1, usrbuf** p2) {
    std::vector<usrbuf*> temps;
    auto done = [&](int rc) {
        for (usrbuf* t : temps)
            x_relusrbuf(t);
        return rc;
    };
    bool in2 = rd16(ctlbuf + 4) == 0 && rd16(ctlbuf + 6) != 0;
    usrbuf* cur = firstof(in2 ? p2 : p1, temps);
    uint16_t fl = rd16(ctlbuf);
    if (place(cur, blk ? blk : strget(), blk ? dl : 0, rd16(ctlbuf + 8), rd16(ctlbuf + 10), false))
        return done(1);
    (void)cl;
    // The messages of one unit come back to back: a unit is bounded by
    // what the records can take, so a peer cannot make this loop forever
    // without giving data.
    for (int msgs = 1; fl & SFMORE; ++msgs) {
        int ncl = 0, ndl = 0;
        void* nb = nullptr;
        if (readone(fd, &ncl, &nb, &ndl, FA04) != 0) return done(1);
        fl = rd16(ctlbuf);
        if ((fl & SFPART2) && !in2) {
            in2 = true;
            cur = firstof(p2, temps);
        } else if (!(fl & SFCONT) || !cur || cur->kind != UXKBUF) {
            cur = nextof(cur);
        }
        if (!nb) nb = strget();
        if (place(cur, nb, nb ? ndl : 0, rd16(ctlbuf + 8), rd16(ctlbuf + 10), (fl & SFCONT) != 0))
            return done(1);
        if (msgs > 100000) {
            set_mbxerrno(FC02, 0xE401);
            return done(1);
        }
    }
    return done(0);
}

} // namespace

void osixrel(void* blk, void*, void*) {
    strput(blk);
}

int strblocks() {
    return strused;
}
int strstreams() {
    return fd_cnt;
}

int x_mbx_init(int n) {
    if (Msubinit() != 0) {
        set_mbxerrno(MBXEUBF, 0);
        return 1;
    }
    if (memrtv(MEMKSTR, osixrel, nullptr) != 0) {
        set_mbxerrno(MBXEKIND6, 0);
        return 1;
    }
    if (n > 0 && usrseltab(n) != 0) return 1;
    return 0;
}

int x_mbx_end() {
    usrselfree();
    while (void* b = strhead) {
        std::memcpy(&strhead, b, sizeof strhead);
        std::free(b);
    }
    return 0;
}

int oxmbow(uint8_t* path, mbxhdl* h) {
    char p[256];
    int l = path ? path[0] : 0;
    std::memcpy(p, path ? path + 1 : path, size_t(l));
    p[l] = 0;
    if (path) path[1 + l] = 0;
    // A full poll table would be written past its end.
    if (fd_cnt >= STRNPOLL) {
        set_mbxerrno(FA01, EMFILE);
        return 1;
    }
    int fd;
    while ((fd = stropen(p, O_RDWR | O_NONBLOCK)) < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd none{};
        (void)poll(&none, 0, 10);
    }
    if (fd < 0) {
        set_mbxerrno(FA01, errno);
        return 1;
    }
    if (poll_on) {
        int r;
        while ((r = strioctl(fd, I_SETSIG, S_INPUT | S_HIPRI)) < 0 && (errno == EINTR))
            ;
        if (r < 0) {
            int e = errno;
            close(fd);
            set_mbxerrno(FA02, e);
            return 1;
        }
    }
    h->fd = fd;
    strpoll[fd_cnt++] = pollfd{fd, POLLIN | POLLPRI, 0};
    return 0;
}

int oxmbor(const uint8_t*, mbxhdl*) {
    return 0;
}
int oxmbdl(const uint8_t*, mbxhdl*) {
    return 0;
}

int oxmbcm(mbxhdl* dst, const mbxhdl* src) {
    std::memcpy(dst, src, sizeof *dst);
    return 0;
}

int oxmbcl(const uint8_t*, mbxhdl* h) {
    if (!h || h->fd <= 0) return 0;
    for (int i = 0; i < fd_cnt; ++i)
        if (strpoll[i].fd == h->fd) {
            strpoll[i] = strpoll[--fd_cnt];
            break;
        }
    close(h->fd);
    h->fd = -1;
    return 0;
}

usrbuf* x_getusrbuf(int length) {
    if (length < 0 || length > STRBLK) return nullptr;
    usrbuf* r = newrec(length ? UXBLOCK : UXEMPTY);
    if (!r || !length) return r;
    r->data = strget();
    if (!r->data) {
        r->kind = UXCALLER;
        p_relusrbuf(r);
        return nullptr;
    }
    r->length = length;
    return r;
}

void x_relusrbuf(usrbuf* chain) {
    // Kinds that the named-pipe release does not know are emptied here
    // first; the rest (kernel buffers, dead records) it handles itself.
    for (usrbuf* r = chain; r && r->state != UBDEAD; r = r->next) {
        if (r->kind == UXBLOCK) strput(r->data);
        if (r->kind != UXKBUF) {
            r->data = nullptr;
            r->kind = UXCALLER;
        }
    }
    p_relusrbuf(chain);
}

int ox_sigon(void (*handler)(int)) {
    if (fd_cnt != 1) return 1;
    signal(SIGPOLL, handler);
    poll_on = 1;
    if (strioctl(strpoll[0].fd, I_SETSIG, S_INPUT | S_HIPRI) < 0) {
        set_mbxerrno(FA02, errno);
        return 1;
    }
    return 0;
}

int ox_sigoff() {
    signal(SIGPOLL, SIG_IGN);
    poll_on = 0;
    return 0;
}

int oxmbuw(int am, const uint8_t*, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt, int parmlg,
           const void* parm, usrbuf* p1, usrbuf* p2) {
    warn_dead(p1);
    warn_dead(p2);
    if (am == 0) return sendadm(h->fd, evnt, parmlg, parm, p1);
    if (parmlg < 0 || (parmlg > STRPARMX && !(evnt & EVLONGPARM)) || parmlg > STRCTL - 20) {
        set_mbxerrno(FC09, 0xE105);
        return 1;
    }
    if (evnt & 0x8000) return sendreg(h->fd, id1, id2, evnt, parmlg, parm, p1);

    uint8_t* c = ctlbuf;
    std::memset(c, 0, 24);
    wr16(c, SFFIRST);
    wr16(c + 2, evnt);
    wr32(c + 12, id1);
    wr32(c + 16, id2);
    if (parmlg) std::memcpy(c + 20, parm, size_t(parmlg));
    int cl = parmlg ? 20 + parmlg : 24;

    bool d1 = hasdata(p1), d2 = hasdata(p2);
    std::vector<piece> ps;
    if (!d1 && !d2) ps.push_back({0, 0, nullptr, 0, false, false});
    bool allk = (!p1 || p1->kind == UXKBUF) && (!p2 || p2->kind == UXKBUF);
    for (int part = 0; part < 2; ++part) {
        usrbuf* r = part ? p2 : p1;
        if (!(part ? d2 : d1)) continue;
        size_t first = ps.size();
        if (allk) {
            for (bcb* b = static_cast<bcb*>(r->data); b; b = b->bufnxt) {
                bool any = false;
                for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
                    if (f->bufdulg <= 0) continue;
                    ps.push_back(
                        {b->bufpri1, b->bufpri2, f->bufddptr + f->bufdoff, f->bufdulg, any, false});
                    any = true;
                }
                if (!any) ps.push_back({b->bufpri1, b->bufpri2, nullptr, 0, false, false});
            }
        } else {
            for (int hops = 0; r && hops < 100000; r = r->next, ++hops) {
                if (r->kind == UXSHM) {
                    set_mbxerrno(FC09, 0xE106);
                    return 1;
                }
                if (r->kind != UXCALLER && r->kind != UXBLOCK) {
                    usrtrace(0, 0, "<usrmbx> Invalid memory type (%d)\n", r->kind);
                    set_mbxerrno(FA0B, 0xE106);
                    return 1;
                }
                const uint8_t* p =
                    r->data ? static_cast<const uint8_t*>(r->data) + r->offset : nullptr;
                int n = p ? r->length : 0;
                if (r->kind == UXBLOCK && (r->offset < 0 || n > STRBLK - r->offset)) n = 0;
                ps.push_back({r->bufpri1, r->bufpri2, p, n, false, false});
            }
        }
        if (part && ps.size() > first) ps[first].p2start = true;
    }
    return sendpieces(h->fd, c, cl, evnt, ps, allk ? FA0A : FA0B);
}

int oxmbur(uint8_t* am, uint8_t* name, mbxhdl* h, uint32_t* id1, uint32_t* id2, uint16_t* evnt,
           int* parmlg, void* parm, int parmroom, usrbuf** p1, usrbuf** p2, int ready) {
    warn_dead(p1 ? *p1 : nullptr);
    warn_dead(p2 ? *p2 : nullptr);
    if (name) name[0] = 0;
    int fd = h->fd;
    if (!ready) {
        int ms = -1;
        if (mbx_wait) ms = int(glwait.tv_sec * 1000 + glwait.tv_usec / 1000);
        mbx_wait = 0;
        pollfd one{fd, POLLIN | POLLPRI, 0};
        pollfd* set = fd == 0 ? strpoll : &one;
        int n = fd == 0 ? fd_cnt : 1;
        int r;
        while ((r = poll(set, nfds_t(n), ms)) < 0 && (errno == EINTR || errno == EAGAIN))
            ;
        if (r <= 0) {
            *evnt = SEVNONE;
            return 0;
        }
        if (fd == 0)
            for (int i = 0; i < n; ++i)
                if (set[i].revents) {
                    fd = h->fd = set[i].fd;
                    break;
                }
    }
    int cl = 0, dl = 0;
    void* blk = nullptr;
    if (readone(fd, &cl, &blk, &dl, FA06) != 0) return 1;
    uint16_t fl = rd16(ctlbuf), code = rd16(ctlbuf + 2);
    auto fail = [&](int32_t c, int32_t r) {
        strput(blk);
        set_mbxerrno(c, r);
        return 1;
    };
    if (cl < 4 || !(fl & SFOK)) return fail(FC08, cl < 4 ? 0 : fl);
    if (fl & SFBAD) return fail(FC03, 0);
    bool data = rd16(ctlbuf + 4) || rd16(ctlbuf + 6);
    // Hands the message out; its data, when it has some, goes to the
    // destination records, which are emptied otherwise.
    auto deliver = [&](uint16_t ev, uint8_t a, int pl) {
        *evnt = ev;
        *am = a;
        *parmlg = pl;
        *id1 = rd32(ctlbuf + 12);
        *id2 = rd32(ctlbuf + 16);
        if (pl) std::memcpy(parm, ctlbuf + 20, size_t(pl));
        if (data) return takedata(fd, cl, blk, dl, p1, p2);
        strput(blk);
        clearrecs(p1);
        clearrecs(p2);
        return 0;
    };
    // Answers that carry no data.
    auto bare = [&](uint16_t ev, uint8_t a, int32_t err) {
        if (data) return fail(err, 0xE104);
        return deliver(ev, a, 0);
    };
    if ((code & 0x60) == 0x60) {
        switch (code) {
        case 0x8263:
            return bare(0xFF11, 0, FC05);
        case 0x8862:
            return bare(0xFF1E, 0, FC05);
        case 0x826A:
        case 0x826C:
            data = false;
            return deliver(code, 0, 0);
        case 0x826D:
            return deliver(0xFF1D, 0, 0);
        default:
            return fail(FA03, code);
        }
    }
    switch (code) {
    case 0x8243:
        return bare(0xFF01, 1, FC05);
    case 0x8842:
        return bare(0xFF03, 1, FC05);
    case 0x8441:
        return bare(0x8441, 1, FC06);
    case 0x8422:
        return fail(FC04, rd16(ctlbuf + 8));
    case 0x8223:
    case 0x8246:
        return fail(FA05, 0xE404);
    default:
        break;
    }
    // A short control part carries no parameters.
    int pl = cl < 20 ? 0 : cl - 20;
    if (pl > parmroom) return fail(FC09, 0xE105);
    return deliver(code, 1, pl);
}
