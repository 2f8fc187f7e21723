#include "plat/xti.h"

#include "plat/xtiwire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

int t_errno;

const char* const t_errlist[] = {"",
                                 "incorrect address format",
                                 "incorrect option format",
                                 "incorrect permissions",
                                 "illegal transport fd",
                                 "couldn't allocate address",
                                 "out of state",
                                 "bad call sequence number",
                                 "system error",
                                 "event requires attention",
                                 "illegal amount of data",
                                 "buffer not large enough",
                                 "flow control",
                                 "no data",
                                 "discon_ind not found on queue",
                                 "unitdata error not found",
                                 "bad flags",
                                 "no ord rel found on queue",
                                 "primitive/action not supported",
                                 "state is in process of changing",
                                 "unsupported struct-type requested",
                                 "invalid transport provider name",
                                 "qlen is zero",
                                 "address in use"};
const int t_nerr = sizeof t_errlist / sizeof t_errlist[0];

namespace {

using namespace plat::xw;

constexpr size_t RX_WINDOW = 256 * 1024; // octets looked at in one read at most
// A look takes about as much as the last TSDU was long, never less than
// this: what it copies beyond the TSDU it takes is copied again later.
constexpr size_t RX_LOOK_MIN = 8 * 1024;
// TPKTs gathered for one send: a unit of 64 KiB with its headers goes in one,
// so that the peer's first look finds it whole.
constexpr size_t TX_BATCH = 96 * 1024;
constexpr size_t TX_CALL = 256 * 1024; // octets one t_snd takes at most
constexpr time_t CR_WAIT_S = 3;        // an incoming connection's CR is whole by then
// Connections whose CR is awaited, counted apart from the pending ones: past
// this the oldest is dropped, so that silent connections never keep a
// caller that sends its CR out.
constexpr size_t INC_MAX = 1024;
constexpr size_t NONE = SIZE_MAX;

int fail(int e) {
    t_errno = e;
    return -1;
}

int sysfail() {
    t_errno = TSYSERR;
    return -1;
}

time_t now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

uint16_t new_ref() {
    static uint16_t r = uint16_t(getpid() * 40503u ^ uint32_t(now_s()));
    if (++r == 0) ++r;
    return r;
}

uint16_t default_port() {
    const char* s = getenv("OSI_RFC1006_PORT");
    if (s && *s) {
        char* end;
        long v = strtol(s, &end, 10);
        if (*end == 0 && v > 0 && v <= 65535) return uint16_t(v);
    }
    return RFC1006_PORT;
}

// TPKTs are gathered here already; TCP is not to hold them back again.
void nodelay(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void send_raw(int s, const uint8_t* p, size_t n) {
    // Best effort: a refusal or an error report on a connection that is
    // closed right after.
    (void)!send(s, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Received octets. It grows without clearing what it adds (every octet added
// is written by a read at once) and keeps its room between reads.
struct RxBuf {
    std::unique_ptr<uint8_t[]> p;
    size_t cap = 0, len = 0;
    uint8_t* data() { return p.get(); }
    size_t size() const { return len; }
    void resize(size_t n) {
        if (n > cap) {
            std::unique_ptr<uint8_t[]> q(new uint8_t[n]);
            if (len) memcpy(q.get(), p.get(), len);
            p = std::move(q);
            cap = n;
        }
        len = n;
    }
    void drop_front(size_t n) {
        memmove(p.get(), p.get() + n, len - n);
        len -= n;
    }
};

struct Incoming {
    int s;
    Inet peer;
    std::vector<uint8_t> b;
    time_t since;
};

struct Pending {
    int s;
    int seq;
    Inet peer;
    Tsel calling;
    uint16_t src;
    unsigned tpdu;
    bool exp; // the CR proposed expedited data
    bool listened;
};

struct Disc {
    int seq;
    int reason;
};

struct Endpoint {
    int fd;
    dev_t dev = 0;
    ino_t ino = 0;
    int state = T_UNBND;
    Tsel tsel;
    bool used = false; // the socket has carried a connection

    // A listening endpoint's descriptor is an event set over the listening
    // socket, the connections whose CR is awaited or pending, and an event
    // counter raised while an indication waits to be fetched, so that the
    // caller's poll sees every event the provider holds.
    bool listening = false;
    int lsock = -1, evfd = -1;
    // Held in reserve: out of descriptors, it is given up for a moment to
    // take the caller off the queue, which would else keep the listening
    // socket readable for ever.
    int spare = -1;
    // Rings when the oldest connection whose CR is awaited has waited long
    // enough, so that it goes even when nothing else happens.
    int tfd = -1;
    unsigned qlen = 0;
    bool signalled = false;
    int seq = 0;
    std::vector<Incoming> inc;
    std::vector<Pending> pend;
    std::deque<Disc> discq;

    // Connection.
    int phase = 0; // while T_OUTCON: 0 TCP handshake, 1 CR sent, 2 CC received
    // During the TCP handshake the descriptor holds an event set that turns
    // readable when the socket (kept here) turns writable, so that the
    // caller's poll for input wakes it when the CR can go.
    int csock = -1;
    Inet peer;
    Tsel rtsel;
    uint16_t lref = 0, rref = 0;
    size_t maxdt = TPDU_DEFAULT - 3;
    bool exp_want = false; // t_connect asked for expedited data
    bool exp = false;      // the connection has it (CR and CC selected it)
    bool disc = false;
    int reason = 0;

    // Received TPKTs not yet handed up: rb[rh..]; the DT or ED being handed
    // up lies at cur_at with cur_left octets to go.
    RxBuf rb;
    size_t rh = 0;
    bool cur = false, cur_eot = false, cur_exp = false;
    size_t cur_at = 0, cur_left = 0;
    // TPKT octets of the TSDU being received, and of the last one whole:
    // how far the next look at the socket reaches.
    size_t rxrun = 0, rxlook = RX_LOOK_MIN;
    // While nothing is held (rb empty): the head of what the socket holds,
    // looked at and not taken, in rb's room; 0 when none was looked at.
    size_t peeked = 0;

    // TPKTs to send: ob[ow..oc) closed and not yet written; a DT still open
    // for more octets of its TSDU at ob[open..].
    std::vector<uint8_t> ob;
    size_t ow = 0, oc = 0, open = NONE;
    bool stalled = false; // a send left closed TPKTs unwritten
    int carry = -1;       // last octet reported not taken although framed
    // An ETSDU framed, but reported not taken (TFLOW) because its ED is not
    // all written yet: the caller's next expedited t_snd with the same
    // octets completes it.
    uint8_t edheld[ETSDU_MAX];
    size_t nedheld = 0;
};

struct Key {
    dev_t d;
    ino_t i;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    size_t operator()(const Key& k) const {
        return std::hash<uint64_t>()(uint64_t(k.i) ^ (uint64_t(k.d) << 40));
    }
};

// Endpoints are found from the open socket (device and inode), so that a
// duplicate of an endpoint's descriptor is the same endpoint; the table by
// descriptor number is only a cache of the last look-up.
std::vector<Endpoint*> all;
std::unordered_map<Key, Endpoint*, KeyHash> by_sock;
unsigned long swaps; // files put under descriptors (t_swaps)

// dup2, counted.
int swapto(int from, int to) {
    ++swaps;
    return dup2(from, to);
}
std::vector<Endpoint*> memo;

void remember(int fd, Endpoint* e) {
    if (size_t(fd) >= memo.size()) memo.resize(size_t(fd) + 1);
    memo[size_t(fd)] = e;
}

void forget(Endpoint* e) {
    auto it = by_sock.find({e->dev, e->ino});
    if (it != by_sock.end() && it->second == e) by_sock.erase(it);
    std::replace(memo.begin(), memo.end(), e, static_cast<Endpoint*>(nullptr));
    all.erase(std::remove(all.begin(), all.end(), e), all.end());
}

// Files the endpoint under the socket its descriptor now holds.
bool rekey(Endpoint* e) {
    struct stat st;
    if (fstat(e->fd, &st) != 0) return false;
    auto old = by_sock.find({e->dev, e->ino});
    if (old != by_sock.end() && old->second == e) by_sock.erase(old);
    Key k{st.st_dev, st.st_ino};
    auto it = by_sock.find(k);
    if (it != by_sock.end() && it->second != e) {
        // The socket of that endpoint was closed without t_close and its
        // inode is in use again.
        Endpoint* stale = it->second;
        forget(stale);
        delete stale;
    }
    by_sock[k] = e;
    e->dev = k.d;
    e->ino = k.i;
    remember(e->fd, e);
    return true;
}

Endpoint* find(int fd, bool check) {
    if (fd < 0) return nullptr;
    Endpoint* e = size_t(fd) < memo.size() ? memo[size_t(fd)] : nullptr;
    if (e && e->fd == fd && !check) return e;
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    e = nullptr;
    if (S_ISSOCK(st.st_mode)) {
        auto it = by_sock.find({st.st_dev, st.st_ino});
        if (it != by_sock.end()) e = it->second;
    } else {
        for (Endpoint* l : all)
            if ((l->listening || l->csock >= 0) && l->fd == fd) e = l;
    }
    if (e) {
        e->fd = fd;
        remember(fd, e);
    }
    return e;
}

Endpoint* find_or_fail(int fd, bool check) {
    Endpoint* e = find(fd, check);
    if (!e) fail(TBADF);
    return e;
}

// Expedited data is offered up to 16 octets; a connection that did not
// negotiate it has none.
void fill_info(t_info* info, const Endpoint* e) {
    info->addr = T_ADDRLEN;
    info->options = T_OPTLEN;
    info->tsdu = T_INFINITE;
    info->etsdu = e->state == T_DATAXFER && !e->exp ? T_INVALID : long(ETSDU_MAX);
    info->connect = T_INVALID;
    info->discon = T_INVALID;
    info->servtype = T_COTS;
    info->flags = 0;
}

// A transport address: counted TSEL, counted network address.
bool read_addr(const netbuf& nb, Tsel& t, Inet& a, bool need_nsap) {
    auto* b = reinterpret_cast<const uint8_t*>(nb.buf);
    size_t len = nb.len;
    if (len == 0) {
        t = Tsel{};
        return !need_nsap;
    }
    if (!b || b[0] > TSEL_MAX || size_t(1) + b[0] > len) return false;
    t.n = b[0];
    memcpy(t.b, b + 1, t.n);
    if (len == size_t(1) + t.n) return !need_nsap;
    size_t nn = b[1 + t.n];
    if (size_t(2) + t.n + nn != len) return false;
    if (nn == 0) return !need_nsap;
    return read_nsap({b + 2 + t.n, nn}, a);
}

int put_addr(netbuf& nb, const Tsel& t, const Inet* a) {
    size_t need = 2u + t.n + (a ? 6 : 0);
    if (nb.maxlen < need || !nb.buf) return fail(TBUFOVFLW);
    auto* o = reinterpret_cast<uint8_t*>(nb.buf);
    o[0] = t.n;
    memcpy(o + 1, t.b, t.n);
    o[1 + t.n] = a ? 6 : 0;
    if (a) put_nsap6(*a, o + 2 + t.n);
    nb.len = unsigned(need);
    return 0;
}

// The options of a class-0 connection: octet 4 (class and options) 0, with
// bit 0x01 when expedited data is selected; octet 5 (quality of service) 0.
int put_opts(netbuf& nb, bool exp) {
    if (nb.maxlen == 0) {
        nb.len = 0;
        return 0;
    }
    if (nb.maxlen < T_OPTLEN || !nb.buf) return fail(TBUFOVFLW);
    memset(nb.buf, 0, T_OPTLEN);
    if (exp) nb.buf[4] = char(T_OPT_EXPEDITED);
    nb.len = T_OPTLEN;
    return 0;
}

// Whether options given to t_connect or t_accept select expedited data;
// none given: the default, given by the caller.
bool opts_exp(const netbuf& nb, bool dflt) {
    if (nb.len < 5 || !nb.buf) return dflt;
    return nb.buf[4] & T_OPT_EXPEDITED;
}

void socket_back(Endpoint* e);

void drop_rx_tx(Endpoint* e) {
    e->rb = RxBuf{};
    e->rh = 0;
    e->cur = e->cur_eot = e->cur_exp = false;
    e->cur_at = e->cur_left = 0;
    e->rxrun = e->peeked = 0;
    e->nedheld = 0;
    e->ob.clear();
    e->ow = e->oc = 0;
    e->open = NONE;
    e->stalled = false;
    e->carry = -1;
}

// Reads and drops what the peer sent and nobody will read, so that closing
// the socket ends the connection with a FIN and not a reset.
void drain(int fd) {
    static char sink[4096];
    for (int i = 0; i < 1024; i++)
        if (recv(fd, sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC) <= 0) break;
}

// The connection is gone: keep the reason for t_rcvdis and close TCP at once
// so that the descriptor stays readable until the caller has looked.
int set_disc(Endpoint* e, int reason) {
    socket_back(e);
    e->disc = true;
    e->reason = reason;
    drop_rx_tx(e);
    shutdown(e->fd, SHUT_RDWR);
    return -1;
}

int sockerr(Endpoint* e, int err) {
    return set_disc(e, T_RSN_SOCKET + err);
}

uint8_t er_cause(Bad b) {
    switch (b) {
    case Bad::type:
        return ER_BAD_TYPE;
    case Bad::param_code:
        return ER_BAD_PARAM_CODE;
    case Bad::param:
        return ER_BAD_PARAM;
    default:
        return ER_UNSPECIFIED;
    }
}

int proto_error(Endpoint* e, uint8_t cause) {
    uint8_t er[16];
    send_raw(e->fd, er, put_er(er, e->rref, cause));
    return set_disc(e, T_RSN_PROTOCOL);
}

int eof(Endpoint* e) {
    if (e->rb.size() > e->rh) return set_disc(e, T_RSN_PROTOCOL); // a TPKT cut by the close
    return set_disc(e, e->state == T_DATAXFER ? T_RSN_RELEASE : T_RSN_SOCKET + ECONNREFUSED);
}

// Looks at the head of what the socket holds, nothing held: what recv gave.
// A TSDU usually comes as long as the one before it: looking as far as its
// rest would reach finds its end without copying the units queued behind it.
ssize_t look_ahead(Endpoint* e) {
    size_t look = std::clamp(e->rxlook - std::min(e->rxrun, e->rxlook), RX_LOOK_MIN, RX_WINDOW);
    e->rb.resize(look);
    ssize_t r = recv(e->fd, e->rb.data(), look, MSG_PEEK | MSG_DONTWAIT);
    e->rb.resize(0);
    e->peeked = r > 0 ? size_t(r) : 0;
    return r;
}

// Takes more octets from the socket under the readiness rule of scan(): 1
// when some came, 0 when none is there, -1 when the connection is gone.
int fill(Endpoint* e) {
    if (e->rh) {
        e->rb.drop_front(e->rh);
        e->rh = 0;
    }
    size_t have = e->rb.size();
    ssize_t r;
    if (have > 0) {
        // The rest of a cut TPKT, and nothing behind it.
        e->peeked = 0;
        size_t want = have < TPKT_HDR ? TPKT_HDR - have : tpkt_len(e->rb.data()) - have;
        e->rb.resize(have + want);
        r = recv(e->fd, e->rb.data() + have, want, MSG_DONTWAIT);
        e->rb.resize(have + size_t(std::max<ssize_t>(r, 0)));
    } else {
        // What the last look saw is still the socket's head: only this
        // endpoint takes from it.
        r = e->peeked ? ssize_t(e->peeked) : look_ahead(e);
        e->peeked = 0;
        size_t take = r > 0 ? scan(e->rb.data(), size_t(r)) : 0;
        e->rb.resize(take);
        if (take && recv(e->fd, e->rb.data(), take, MSG_TRUNC | MSG_DONTWAIT) != ssize_t(take))
            return sockerr(e, errno ? errno : EIO);
    }
    if (r > 0) return 1;
    if (r == 0) return eof(e);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return sockerr(e, errno);
}

// Takes the next whole TPDU: 1 a DT to hand up (cur), 2 the CC of a
// connecting endpoint, 0 nothing whole yet, -1 the connection is gone.
int rx_next(Endpoint* e) {
    for (;;) {
        size_t avail = e->rb.size() - e->rh;
        if (avail >= TPKT_HDR) {
            const uint8_t* h = e->rb.data() + e->rh;
            size_t len = tpkt_len(h);
            if (len == 0) return proto_error(e, ER_UNSPECIFIED);
            if (avail >= len) {
                Tpdu t;
                Bad b = decode(h, len, t);
                if (b != Bad::none) return proto_error(e, er_cause(b));
                size_t at = e->rh;
                e->rh += len;
                // An ED on a connection that did not select expedited data
                // is a TPDU of the wrong type, like any other out of place.
                // A DT longer than the TPDU size agreed breaks the protocol.
                if (t.code == DT && t.ndata > e->maxdt) return proto_error(e, ER_BAD_PARAM);
                if (t.code == DT) {
                    // A TSDU longer than the look: the next looks reach
                    // twice as far as it has come.
                    e->rxrun += len;
                    if (e->rxrun > e->rxlook) e->rxlook = 2 * e->rxrun;
                    if (t.eot) {
                        e->rxlook = e->rxrun;
                        e->rxrun = 0;
                    }
                }
                if ((t.code == DT || (t.code == ED && e->exp)) && e->state == T_DATAXFER) {
                    e->cur = true;
                    e->cur_eot = t.eot;
                    e->cur_exp = t.code == ED;
                    e->cur_at = at + DT_HDR;
                    e->cur_left = t.ndata;
                    return 1;
                }
                if (t.code == CC && e->state == T_OUTCON && e->phase == 1) {
                    unsigned size = t.tpdu_size ? t.tpdu_size : TPDU_DEFAULT;
                    // Expedited data is only ever taken as proposed.
                    if (t.dst != e->lref || size > TPDU_OURS || (t.expedited && !e->exp_want))
                        return proto_error(e, ER_BAD_PARAM);
                    e->exp = t.expedited;
                    e->rref = t.src;
                    e->maxdt = size - 3;
                    e->phase = 2;
                    return 2;
                }
                if (t.code == DR) return set_disc(e, t.reason);
                if (t.code == ER) return set_disc(e, T_RSN_PROTOCOL);
                return proto_error(e, ER_BAD_TYPE);
            }
        }
        int r = fill(e);
        if (r <= 0) return r;
    }
}

// Writes closed TPKTs; -1 when the connection broke.
int flush(Endpoint* e) {
    if (e->ow < e->oc) {
        ssize_t r = send(e->fd, e->ob.data() + e->ow, e->oc - e->ow, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r > 0)
            e->ow += size_t(r);
        else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return sockerr(e, errno);
    }
    if (e->oc && e->ow == e->oc) {
        e->ob.erase(e->ob.begin(), e->ob.begin() + long(e->oc));
        if (e->open != NONE) e->open -= e->oc;
        e->ow = e->oc = 0;
    }
    e->stalled = e->ow < e->oc;
    return 0;
}

void queue_raw(Endpoint* e, const uint8_t* p, size_t n) {
    e->ob.insert(e->ob.end(), p, p + n);
    e->oc = e->ob.size();
}

void close_dt(Endpoint* e, bool eot) {
    put_dt_header(e->ob.data() + e->open, e->ob.size() - e->open - DT_HDR, eot);
    e->oc = e->ob.size();
    e->open = NONE;
}

// Cuts octets of a TSDU into DTs of the negotiated size, across t_snd calls.
void frame(Endpoint* e, const uint8_t* p, size_t n, bool more) {
    while (n) {
        if (e->open != NONE && e->ob.size() - e->open - DT_HDR == e->maxdt) close_dt(e, false);
        if (e->open == NONE) {
            e->open = e->ob.size();
            e->ob.resize(e->open + DT_HDR);
        }
        size_t k = std::min(n, e->maxdt - (e->ob.size() - e->open - DT_HDR));
        e->ob.insert(e->ob.end(), p, p + k);
        p += k;
        n -= k;
    }
    if (!more) {
        if (e->open == NONE) {
            e->open = e->ob.size();
            e->ob.resize(e->open + DT_HDR);
        }
        close_dt(e, true);
    }
}

// t_snd with T_EXPEDITED: one ETSDU of 1 to 16 octets as one ED. It goes on
// the wire after every octet of normal data sent before it: a DT still open
// for more of its TSDU is closed first (without EOT; the TSDU goes on in the
// next DT). While closed TPKTs wait to be written the ETSDU is not taken
// (TFLOW); when its own ED is left partly unwritten, it is reported not
// taken either and stays framed, and the caller's next expedited t_snd of the
// same octets completes it once all is written.
int send_ed(Endpoint* e, const char* buf, unsigned nbytes, int flags) {
    if (!e->exp) return fail(TNOTSUPPORT);
    if (flags & ~T_EXPEDITED) return fail(TBADFLAG);
    if (nbytes == 0 || nbytes > ETSDU_MAX || !buf) return fail(TBADDATA);
    auto* p = reinterpret_cast<const uint8_t*>(buf);
    if (e->nedheld) {
        if (nbytes != e->nedheld || memcmp(p, e->edheld, nbytes) != 0) return fail(TBADDATA);
        if (flush(e) < 0) return fail(TLOOK);
        if (e->stalled) return fail(TFLOW);
        e->nedheld = 0;
        return int(nbytes);
    }
    if (e->stalled) {
        if (flush(e) < 0) return fail(TLOOK);
        if (e->stalled) return fail(TFLOW);
    }
    if (e->open != NONE) {
        if (e->ob.size() - e->open > DT_HDR) {
            close_dt(e, false);
        } else {
            e->ob.resize(e->open);
            e->open = NONE;
        }
    }
    uint8_t ed[ED_HDR + ETSDU_MAX];
    queue_raw(e, ed, put_ed(ed, p, nbytes));
    if (flush(e) < 0) return fail(TLOOK);
    if (e->stalled) {
        memcpy(e->edheld, p, nbytes);
        e->nedheld = nbytes;
        return fail(TFLOW);
    }
    return int(nbytes);
}

// A connecting endpoint: once TCP is up, the CR goes out.
// The descriptor becomes the socket again once the handshake is over.
void socket_back(Endpoint* e) {
    if (e->csock < 0) return;
    swapto(e->csock, e->fd);
    close(e->csock);
    e->csock = -1;
}

void wait_handshake(Endpoint* e) {
    int s = fcntl(e->fd, F_DUPFD_CLOEXEC, 0);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.fd = s;
    if (s >= 0 && ep >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev) == 0 && swapto(ep, e->fd) >= 0) {
        e->csock = s;
        s = -1;
    }
    for (int f : {s, ep})
        if (f >= 0) close(f);
}

void progress(Endpoint* e) {
    if (e->state != T_OUTCON || e->phase != 0 || e->disc) return;
    pollfd p{e->csock >= 0 ? e->csock : e->fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return;
    socket_back(e);
    int err = 0;
    socklen_t l = sizeof err;
    if (getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
    if (err) {
        sockerr(e, err);
        return;
    }
    uint8_t cr[128];
    queue_raw(e, cr, put_cr(cr, e->lref, e->tsel, e->rtsel, e->exp_want));
    e->phase = 1;
    flush(e);
}

// --- listening endpoints

void sync_signal(Endpoint* l) {
    bool want = !l->discq.empty() || std::any_of(l->pend.begin(), l->pend.end(),
                                                 [](const Pending& p) { return !p.listened; });
    uint64_t v = 1;
    if (want && !l->signalled) l->signalled = write(l->evfd, &v, sizeof v) == sizeof v;
    if (!want && l->signalled) l->signalled = read(l->evfd, &v, sizeof v) != sizeof v;
}

void watch(Endpoint* l, int s, uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = s;
    epoll_ctl(l->fd, op, s, &ev);
}

void drop_incoming(Endpoint* l, size_t i) {
    epoll_ctl(l->fd, EPOLL_CTL_DEL, l->inc[i].s, nullptr);
    close(l->inc[i].s);
    l->inc.erase(l->inc.begin() + long(i));
}

void drop_pending(Endpoint* l, size_t i) {
    epoll_ctl(l->fd, EPOLL_CTL_DEL, l->pend[i].s, nullptr);
    drain(l->pend[i].s);
    close(l->pend[i].s);
    l->pend.erase(l->pend.begin() + long(i));
}

void refuse_incoming(Endpoint* l, size_t i, const uint8_t* tpdu, size_t n) {
    send_raw(l->inc[i].s, tpdu, n);
    drain(l->inc[i].s);
    drop_incoming(l, i);
}

// Reads what is there of an incoming connection's first TPKT; a whole one
// becomes a pending indication, or is refused.
void read_cr(Endpoint* l, size_t i) {
    Incoming& in = l->inc[i];
    uint8_t rep[16];
    for (;;) {
        size_t have = in.b.size();
        if (have >= TPKT_HDR && tpkt_len(in.b.data()) == 0)
            return refuse_incoming(l, i, rep, put_er(rep, 0, ER_UNSPECIFIED));
        size_t want = have < TPKT_HDR ? TPKT_HDR - have : tpkt_len(in.b.data()) - have;
        if (want == 0) break;
        in.b.resize(have + want);
        ssize_t r = recv(in.s, in.b.data() + have, want, MSG_DONTWAIT);
        in.b.resize(have + size_t(std::max<ssize_t>(r, 0)));
        if (r > 0) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        return drop_incoming(l, i);
    }
    Tpdu t;
    Bad b = decode(in.b.data(), in.b.size(), t);
    if (b != Bad::none) return refuse_incoming(l, i, rep, put_er(rep, 0, er_cause(b)));
    if (t.code != CR) return refuse_incoming(l, i, rep, put_er(rep, t.src, ER_BAD_TYPE));
    // Classes 5 to 15 do not exist. Only class 0 is served: a CR for class
    // 1 may have it, one for classes 2 to 4 only when it names class 0 among
    // its alternatives.
    unsigned cls = t.cls >> 4;
    if (cls > 4) return refuse_incoming(l, i, rep, put_er(rep, t.src, ER_BAD_PARAM));
    if (cls >= 2 && !t.alt0)
        return refuse_incoming(l, i, rep, put_dr(rep, t.src, T_DR_NEGOTIATION));
    if (!(t.called == l->tsel))
        return refuse_incoming(l, i, rep, put_dr(rep, t.src, T_DR_ADDRESS_UNKNOWN));
    if (l->pend.size() >= l->qlen)
        return refuse_incoming(l, i, rep, put_dr(rep, t.src, T_DR_CONGESTION));
    if (++l->seq <= 0) l->seq = 1;
    unsigned size = std::min(t.tpdu_size ? t.tpdu_size : TPDU_DEFAULT, TPDU_OURS);
    l->pend.push_back({in.s, l->seq, in.peer, t.calling, t.src, size, t.expedited, false});
    // From now on only the peer's going away matters.
    watch(l, in.s, EPOLLRDHUP, EPOLL_CTL_MOD);
    l->inc.erase(l->inc.begin() + long(i));
}

void accept_all(Endpoint* l) {
    for (;;) {
        sockaddr_in sa{};
        socklen_t sl = sizeof sa;
        int s =
            accept4(l->lsock, reinterpret_cast<sockaddr*>(&sa), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == EINTR) continue;
            if ((errno == EMFILE || errno == ENFILE) && l->spare >= 0) {
                close(l->spare);
                int t = accept4(l->lsock, nullptr, nullptr, SOCK_CLOEXEC);
                if (t >= 0) close(t);
                l->spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (t >= 0) continue;
            }
            return;
        }
        if (l->inc.size() >= INC_MAX) drop_incoming(l, 0);
        l->inc.push_back({s, {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}, {}, now_s()});
        watch(l, s, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        read_cr(l, l->inc.size() - 1);
    }
}

void withdraw(Endpoint* l, size_t i) {
    int err = 0;
    socklen_t el = sizeof err;
    getsockopt(l->pend[i].s, SOL_SOCKET, SO_ERROR, &err, &el);
    if (l->pend[i].listened)
        l->discq.push_back({l->pend[i].seq, err ? T_RSN_SOCKET + err : T_RSN_RELEASE});
    drop_pending(l, i);
}

// Sets the timer to the time the oldest connection whose CR is awaited is
// to go, or stops it when there is none.
void arm_cr_wait(Endpoint* l) {
    if (l->tfd < 0) return;
    itimerspec t{};
    if (!l->inc.empty()) {
        time_t left = l->inc.front().since + CR_WAIT_S + 1 - now_s();
        t.it_value.tv_sec = left > 0 ? left : 0;
        if (left <= 0) t.it_value.tv_nsec = 1;
    }
    timerfd_settime(l->tfd, 0, &t, nullptr);
}

void intake(Endpoint* l) {
    time_t now = now_s();
    for (size_t i = l->inc.size(); i-- > 0;)
        if (now - l->inc[i].since > CR_WAIT_S) drop_incoming(l, i);
    epoll_event ev[64];
    int n;
    do {
        n = epoll_wait(l->fd, ev, 64, 0);
        for (int k = 0; k < n; k++) {
            int s = ev[k].data.fd;
            if (s == l->lsock) {
                accept_all(l);
                continue;
            }
            if (s == l->tfd) {
                uint64_t ticks;
                (void)!read(l->tfd, &ticks, sizeof ticks);
                continue;
            }
            for (size_t i = 0; i < l->inc.size(); i++)
                if (l->inc[i].s == s) {
                    read_cr(l, i);
                    break;
                }
            for (size_t i = 0; i < l->pend.size(); i++)
                if (l->pend[i].s == s) {
                    if (ev[k].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) withdraw(l, i);
                    break;
                }
        }
    } while (n == 64);
    // What the timer rang for goes now; what is left sets it again.
    now = now_s();
    for (size_t i = l->inc.size(); i-- > 0;)
        if (now - l->inc[i].since > CR_WAIT_S) drop_incoming(l, i);
    arm_cr_wait(l);
    sync_signal(l);
}

void close_listener(Endpoint* l) {
    for (size_t i = l->inc.size(); i-- > 0;)
        drop_incoming(l, i);
    for (size_t i = l->pend.size(); i-- > 0;)
        drop_pending(l, i);
    l->discq.clear();
    close(l->lsock);
    close(l->evfd);
    if (l->spare >= 0) close(l->spare);
    if (l->tfd >= 0) close(l->tfd);
    l->lsock = l->evfd = l->spare = l->tfd = -1;
    l->listening = false;
}

// Puts a fresh TCP socket under the endpoint's descriptor.
bool renew_socket(Endpoint* e) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    bool ok = swapto(s, e->fd) >= 0;
    close(s);
    if (ok) {
        int fl = fcntl(e->fd, F_GETFL);
        fcntl(e->fd, F_SETFL, fl | O_NONBLOCK);
    }
    return ok && rekey(e);
}

int listen_on(Endpoint* e, const Inet& where, unsigned qlen) {
    int one = 1;
    setsockopt(e->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(where.port);
    sa.sin_addr.s_addr = htonl(where.ip);
    if (bind(e->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return errno == EADDRINUSE ? fail(TADDRBUSY) : errno == EACCES ? fail(TACCES) : sysfail();
    if (listen(e->fd, int(std::min(qlen, 4096u))) != 0) return sysfail();
    int lsock = fcntl(e->fd, F_DUPFD_CLOEXEC, 0);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    int ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (lsock < 0 || ep < 0 || ev < 0 || swapto(ep, e->fd) < 0) {
        int err = errno;
        for (int f : {lsock, ep, ev})
            if (f >= 0) close(f);
        errno = err;
        renew_socket(e);
        return sysfail();
    }
    close(ep);
    auto it = by_sock.find({e->dev, e->ino});
    if (it != by_sock.end() && it->second == e) by_sock.erase(it);
    e->dev = 0;
    e->ino = 0;
    e->listening = true;
    e->lsock = lsock;
    e->evfd = ev;
    e->spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    e->tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (e->tfd >= 0) watch(e, e->tfd, EPOLLIN, EPOLL_CTL_ADD);
    e->qlen = qlen;
    watch(e, lsock, EPOLLIN, EPOLL_CTL_ADD);
    watch(e, ev, EPOLLIN, EPOLL_CTL_ADD);
    return 0;
}

int look_listener(Endpoint* l) {
    intake(l);
    if (!l->discq.empty()) return T_DISCONNECT;
    for (const Pending& p : l->pend)
        if (!p.listened) return T_LISTEN;
    return 0;
}

int look_data(Endpoint* e) {
    if (e->disc) return T_DISCONNECT;
    if (e->cur && e->cur_left) return e->cur_exp ? T_EXDATA : T_DATA;
    if (e->cur && e->cur_eot && !e->cur_exp) return T_DATA;
    size_t avail = e->rb.size() - e->rh;
    const uint8_t* h = e->rb.data() + e->rh;
    // An ED of a connection that selected expedited data is reported as
    // such, and left, like a DT, for t_rcv to take.
    auto kind = [&](const uint8_t* t) {
        return t[5] == DT ? T_DATA : t[5] == ED && e->exp ? T_EXDATA : 0;
    };
    if (avail >= TPKT_HDR && tpkt_len(h) && avail >= tpkt_len(h)) {
        if (int k = kind(h)) return k;
        rx_next(e);
        return e->disc ? T_DISCONNECT : e->cur_exp ? T_EXDATA : T_DATA;
    }
    // Nothing held: the look reaches as far as the read that follows would,
    // which then takes what it saw without looking again. Every look asks
    // the socket anew, as the look timer of a closed flow relies on.
    uint8_t pk[8];
    const uint8_t* head = pk;
    ssize_t r;
    if (avail) {
        r = recv(e->fd, pk, sizeof pk, MSG_PEEK | MSG_DONTWAIT);
    } else {
        if (e->rh) {
            e->rb.drop_front(e->rh);
            e->rh = 0;
        }
        r = look_ahead(e);
        head = e->rb.data();
    }
    if (r > 0) {
        if (avail >= 6 && tpkt_len(h) && h[5] == ED && e->exp) return T_EXDATA;
        if (avail || r < 4) return T_DATA;
        if (r >= 6 && tpkt_len(head))
            if (int k = kind(head)) return k;
        // Neither DT nor ED: a disconnection or a fault, taken now; never
        // data octets.
        rx_next(e);
        return e->disc ? T_DISCONNECT : !e->cur ? 0 : e->cur_exp ? T_EXDATA : T_DATA;
    }
    if (r == 0) {
        eof(e);
        return T_DISCONNECT;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    sockerr(e, errno);
    return T_DISCONNECT;
}

} // namespace

int t_open(const char* path, int oflag, struct t_info* info) {
    if (!path) return fail(TBADNAME);
    std::string_view p(path), dev(T_RFC1006_DEVICE);
    bool ours = p == dev ||
                (p.size() > dev.size() && p.substr(0, dev.size()) == dev && p[dev.size()] == ';');
    if (!ours) {
        // The OSI network devices do not exist on this host.
        errno = ENOENT;
        return sysfail();
    }
    // Every endpoint is non-blocking: no call may hold up the caller's loop.
    if ((oflag & O_ACCMODE) != O_RDWR || !(oflag & O_NONBLOCK)) return fail(TBADFLAG);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s < 0) return sysfail();
    auto* e = new Endpoint;
    e->fd = s;
    all.push_back(e);
    if (!rekey(e)) {
        int err = errno;
        forget(e);
        delete e;
        close(s);
        errno = err;
        return sysfail();
    }
    if (info) fill_info(info, e);
    return s;
}

int t_close(int fd) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->listening) close_listener(e);
    if (e->csock >= 0) close(e->csock);
    forget(e);
    delete e;
    close(fd);
    return 0;
}

int t_getinfo(int fd, struct t_info* info) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (info) fill_info(info, e);
    return 0;
}

int t_bind(int fd, const struct t_bind* req, struct t_bind* ret) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->state != T_UNBND) return fail(TOUTSTATE);
    Tsel t;
    Inet where{INADDR_ANY, default_port()};
    if (req && !read_addr(req->addr, t, where, false)) return fail(TBADADDR);
    unsigned qlen = req ? req->qlen : 0;
    if (ret && ret->addr.maxlen < 2u + t.n + (qlen ? 6 : 0)) return fail(TBUFOVFLW);
    if (qlen > 0) {
        if (listen_on(e, where, qlen) != 0) return -1;
        sockaddr_in sa{};
        socklen_t sl = sizeof sa;
        getsockname(e->lsock, reinterpret_cast<sockaddr*>(&sa), &sl);
        where = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    }
    e->tsel = t;
    e->state = T_IDLE;
    if (ret) {
        put_addr(ret->addr, t, qlen ? &where : nullptr);
        ret->qlen = qlen;
    }
    return 0;
}

int t_unbind(int fd) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->state != T_IDLE) return fail(TOUTSTATE);
    if (e->listening) close_listener(e);
    if ((e->dev == 0 || e->used) && !renew_socket(e)) return sysfail();
    e->used = false;
    e->tsel = Tsel{};
    e->state = T_UNBND;
    return 0;
}

int t_optmgmt(int fd, const struct t_optmgmt* req, struct t_optmgmt* ret) {
    if (!find_or_fail(fd, true)) return -1;
    if (!req || !ret) return fail(TBADOPT);
    if (req->flags == T_DEFAULT) {
        if (put_opts(ret->opt, false) != 0) return -1;
        if (ret->opt.len == 0) return fail(TBUFOVFLW);
    } else if (req->flags == T_CHECK) {
        // Any class asked for is served: the wire is class 0 whatever it says.
        if (req->opt.len > T_OPTLEN) return fail(TBADOPT);
        if (ret->opt.maxlen < req->opt.len) return fail(TBUFOVFLW);
        if (req->opt.len) memcpy(ret->opt.buf, req->opt.buf, req->opt.len);
        ret->opt.len = req->opt.len;
    } else {
        return fail(TBADFLAG);
    }
    ret->flags = T_SUCCESS;
    return 0;
}

int t_connect(int fd, const struct t_call* sndcall, struct t_call*) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->listening || e->state != T_IDLE || e->used) return fail(TOUTSTATE);
    if (!sndcall) return fail(TBADADDR);
    if (sndcall->udata.len) return fail(TBADDATA);
    Tsel t;
    Inet a;
    if (!read_addr(sndcall->addr, t, a, true)) return fail(TBADADDR);
    e->rtsel = t;
    e->peer = a;
    // Proposed only when asked for: the defaults select no expedited data.
    e->exp_want = opts_exp(sndcall->opt, false);
    e->exp = false;
    e->lref = new_ref();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.ip);
    nodelay(fd);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno != EINPROGRESS) return sysfail();
    e->used = true;
    e->state = T_OUTCON;
    e->phase = 0;
    progress(e);
    if (e->phase == 0 && !e->disc) wait_handshake(e);
    return fail(TNODATA);
}

int t_rcvconnect(int fd, struct t_call* call) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->listening || e->state != T_OUTCON) return fail(TOUTSTATE);
    progress(e);
    if (!e->disc && e->phase == 1) rx_next(e);
    if (e->disc) return fail(TLOOK);
    if (e->phase != 2) return fail(TNODATA);
    if (call) {
        if (put_addr(call->addr, e->rtsel, &e->peer) != 0 || put_opts(call->opt, e->exp) != 0)
            return -1;
        call->udata.len = 0;
        call->sequence = 0;
    }
    e->state = T_DATAXFER;
    return 0;
}

int t_listen(int fd, struct t_call* call) {
    Endpoint* l = find_or_fail(fd, true);
    if (!l) return -1;
    if (!l->listening) return fail(TBADQLEN);
    if (!call) return fail(TBUFOVFLW);
    intake(l);
    if (!l->discq.empty()) return fail(TLOOK);
    for (Pending& p : l->pend) {
        if (p.listened) continue;
        if (put_addr(call->addr, p.calling, &p.peer) != 0 || put_opts(call->opt, p.exp) != 0)
            return -1;
        call->udata.len = 0;
        call->sequence = p.seq;
        p.listened = true;
        sync_signal(l);
        return 0;
    }
    return fail(TNODATA);
}

int t_accept(int fd, int resfd, const struct t_call* call) {
    Endpoint* l = find_or_fail(fd, true);
    if (!l) return -1;
    if (!l->listening) return fail(TOUTSTATE);
    Endpoint* r = find_or_fail(resfd, true);
    if (!r) return -1;
    if (r == l) return fail(TBADF);
    if (r->listening || r->state != T_IDLE || r->used) return fail(TOUTSTATE);
    if (!call) return fail(TBADSEQ);
    if (call->udata.len) return fail(TBADDATA);
    intake(l);
    auto p = std::find_if(l->pend.begin(), l->pend.end(),
                          [&](const Pending& q) { return q.listened && q.seq == call->sequence; });
    if (p == l->pend.end()) {
        auto d = std::find_if(l->discq.begin(), l->discq.end(),
                              [&](const Disc& q) { return q.seq == call->sequence; });
        if (d == l->discq.end()) return fail(TBADSEQ);
        // The caller's next t_rcvdis is to name this indication.
        std::rotate(l->discq.begin(), d, d + 1);
        return fail(TLOOK);
    }
    Pending pc = *p;
    epoll_ctl(l->fd, EPOLL_CTL_DEL, pc.s, nullptr);
    if (swapto(pc.s, resfd) < 0) {
        watch(l, pc.s, EPOLLRDHUP, EPOLL_CTL_ADD);
        return sysfail();
    }
    close(pc.s);
    l->pend.erase(p);
    sync_signal(l);
    r->fd = resfd;
    rekey(r);
    drop_rx_tx(r);
    r->state = T_DATAXFER;
    r->used = true;
    r->peer = pc.peer;
    r->rtsel = pc.calling;
    r->rref = pc.src;
    r->lref = new_ref();
    r->maxdt = pc.tpdu - 3;
    // What the CR proposed is accepted unless the options given decline it.
    r->exp = pc.exp && opts_exp(call->opt, true);
    nodelay(resfd);
    uint8_t cc[32];
    queue_raw(r, cc, put_cc(cc, pc.src, r->lref, pc.tpdu, r->exp));
    flush(r);
    return 0;
}

int t_snd(int fd, const char* buf, unsigned nbytes, int flags) {
    Endpoint* e = find_or_fail(fd, false);
    if (!e) return -1;
    if (e->listening || e->state != T_DATAXFER) return fail(TOUTSTATE);
    if (e->disc) return fail(TLOOK);
    if (flags & T_EXPEDITED) return send_ed(e, buf, nbytes, flags);
    if (flags & ~T_MORE) return fail(TBADFLAG);
    if (nbytes > INT_MAX) return fail(TBADDATA);
    bool more = flags & T_MORE;
    auto* p = reinterpret_cast<const uint8_t*>(buf);
    size_t n = nbytes;
    if (e->stalled) {
        if (flush(e) < 0) return fail(TLOOK);
        // Ending the TSDU without octets only closes its DT in what waits.
        if (e->stalled && (n || more || e->carry >= 0)) return fail(TFLOW);
    }
    size_t skip = 0;
    if (e->carry >= 0) {
        // The octet reported not taken last time is framed already.
        if (n == 0 || p[0] != e->carry) return fail(TBADDATA);
        e->carry = -1;
        skip = 1;
        if (n == 1) return 1;
    }
    size_t take = std::min(n - skip, TX_CALL);
    bool cut = take < n - skip;
    frame(e, p + skip, take, more || cut);
    if (more && e->ob.size() < TX_BATCH) return int(skip + take);
    if (flush(e) < 0) return fail(TLOOK);
    if (e->stalled && !cut && n > 0) {
        // A TPKT is still on its way: report the last octet not taken, so the
        // caller comes back, with write interest, until all is written.
        e->carry = p[n - 1];
        return n > 1 ? int(n - 1) : fail(TFLOW);
    }
    return int(skip + take);
}

int t_rcv(int fd, char* buf, unsigned nbytes, int* flags) {
    t_iovec v{buf, nbytes};
    return t_rcvv(fd, &v, 1, flags);
}

int t_rcvv(int fd, struct t_iovec* iov, unsigned iovcount, int* flags) {
    Endpoint* e = find_or_fail(fd, false);
    if (!e) return -1;
    if (e->listening || e->state != T_DATAXFER) return fail(TOUTSTATE);
    if (e->disc) return fail(TLOOK);
    if (iovcount > T_IOV_MAX) return fail(TBADDATA);
    size_t total = 0;
    for (unsigned i = 0; i < iovcount; i++) {
        if (iov[i].iov_len > size_t(INT_MAX) - total) return fail(TBADDATA);
        total += iov[i].iov_len;
    }
    size_t got = 0;
    unsigned at = 0;   // the entry being filled
    size_t filled = 0; // octets in it
    bool end = false, exp = false;
    while (got < total) {
        if (e->cur && e->cur_left) {
            // An ED is handed up by a call of its own, never behind normal
            // octets: it waits as the current TPDU for the next call.
            if (got == 0)
                exp = e->cur_exp;
            else if (e->cur_exp != exp)
                break;
            while (iov[at].iov_len == filled) {
                at++;
                filled = 0;
            }
            size_t k = std::min(e->cur_left, iov[at].iov_len - filled);
            memcpy(static_cast<char*>(iov[at].iov_base) + filled, e->rb.data() + e->cur_at, k);
            filled += k;
            e->cur_at += k;
            e->cur_left -= k;
            got += k;
            continue;
        }
        if (e->cur) {
            e->cur = false;
            if (e->cur_eot) {
                end = true;
                break;
            }
        }
        if (rx_next(e) != 1) break;
    }
    if (!end && e->cur && e->cur_left == 0 && e->cur_eot) {
        e->cur = false;
        end = true;
    }
    if (got == 0 && !end) return fail(e->disc ? TLOOK : TNODATA);
    if (flags) *flags = (end ? 0 : T_MORE) | (exp ? T_EXPEDITED : 0);
    return int(got);
}

int t_snddis(int fd, const struct t_call* call) {
    return t_snddisr(fd, call, T_DR_NORMAL);
}

int t_snddisr(int fd, const struct t_call* call, int reason) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (call && call->udata.len) return fail(TBADDATA);
    if (e->listening) {
        if (!call) return fail(TBADSEQ);
        intake(e);
        for (size_t i = 0; i < e->pend.size(); i++) {
            if (e->pend[i].seq != call->sequence) continue;
            uint8_t dr[16];
            send_raw(e->pend[i].s, dr, put_dr(dr, e->pend[i].src, uint8_t(reason)));
            drop_pending(e, i);
            sync_signal(e);
            return 0;
        }
        return fail(TBADSEQ);
    }
    if (e->state != T_DATAXFER && e->state != T_OUTCON) return fail(TOUTSTATE);
    socket_back(e);
    // Class 0 releases by closing TCP: what was written still goes out, and
    // the peer sees its end with reason 0.
    if (!e->disc) {
        if (e->ow < e->oc) flush(e);
        drain(fd);
        shutdown(fd, SHUT_RDWR);
    }
    drop_rx_tx(e);
    e->disc = false;
    e->state = T_IDLE;
    return 0;
}

int t_rcvdis(int fd, struct t_discon* discon) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->listening) {
        intake(e);
        if (e->discq.empty()) return fail(TNODIS);
        Disc d = e->discq.front();
        e->discq.pop_front();
        sync_signal(e);
        if (discon) {
            discon->reason = d.reason;
            discon->sequence = d.seq;
            discon->udata.len = 0;
        }
        return 0;
    }
    if (!e->disc) return fail(TNODIS);
    if (discon) {
        discon->reason = e->reason;
        discon->sequence = 0;
        discon->udata.len = 0;
    }
    e->disc = false;
    e->state = T_IDLE;
    return 0;
}

int t_look(int fd) {
    Endpoint* e = find_or_fail(fd, true);
    if (!e) return -1;
    if (e->listening) return look_listener(e);
    if (e->state == T_OUTCON) {
        progress(e);
        if (!e->disc && e->phase == 1) rx_next(e);
        if (e->disc) return T_DISCONNECT;
        return e->phase == 2 ? T_CONNECT : 0;
    }
    if (e->state == T_DATAXFER) return look_data(e);
    return 0;
}

int t_sync(int fd) {
    Endpoint* e = find_or_fail(fd, true);
    return e ? e->state : -1;
}

void* t_alloc(int fd, int struct_type, int fields) {
    if (!find_or_fail(fd, true)) return nullptr;
    auto buf = [&](netbuf& b, unsigned size, int field) {
        if (!(fields & field) || size == 0) return true;
        b.buf = static_cast<char*>(calloc(size, 1));
        b.maxlen = b.buf ? size : 0;
        return b.buf != nullptr;
    };
    void* r = nullptr;
    bool ok = true;
    switch (struct_type) {
    case T_BIND: {
        auto* b = static_cast<struct t_bind*>(calloc(1, sizeof(struct t_bind)));
        ok = b && buf(b->addr, T_ADDRLEN, T_ADDR);
        r = b;
        break;
    }
    case T_CALL: {
        // Class 0 carries no connect user data: no buffer for it.
        auto* c = static_cast<t_call*>(calloc(1, sizeof(t_call)));
        ok = c && buf(c->addr, T_ADDRLEN, T_ADDR) && buf(c->opt, T_OPTLEN, T_OPT);
        r = c;
        break;
    }
    case T_DIS:
        r = calloc(1, sizeof(t_discon));
        ok = r != nullptr;
        break;
    case T_OPTMGMT: {
        auto* o = static_cast<struct t_optmgmt*>(calloc(1, sizeof(struct t_optmgmt)));
        ok = o && buf(o->opt, T_OPTLEN, T_OPT);
        r = o;
        break;
    }
    case T_INFO:
        r = calloc(1, sizeof(t_info));
        ok = r != nullptr;
        break;
    default:
        fail(TNOSTRUCTYPE);
        return nullptr;
    }
    if (!ok) {
        t_free(r, struct_type);
        sysfail();
        return nullptr;
    }
    return r;
}

int t_free(void* ptr, int struct_type) {
    if (!ptr) return 0;
    switch (struct_type) {
    case T_BIND:
        free(static_cast<struct t_bind*>(ptr)->addr.buf);
        break;
    case T_CALL: {
        auto* c = static_cast<t_call*>(ptr);
        free(c->addr.buf);
        free(c->opt.buf);
        free(c->udata.buf);
        break;
    }
    case T_DIS:
        free(static_cast<t_discon*>(ptr)->udata.buf);
        break;
    case T_OPTMGMT:
        free(static_cast<struct t_optmgmt*>(ptr)->opt.buf);
        break;
    case T_INFO:
        break;
    default:
        return fail(TNOSTRUCTYPE);
    }
    free(ptr);
    return 0;
}

const char* t_strerror(int errnum) {
    return errnum >= 0 && errnum < t_nerr ? t_errlist[errnum] : "unknown error";
}

int t_error(const char* msg) {
    if (t_errno == TSYSERR)
        fprintf(stderr, "%s: %s: %s\n", msg ? msg : "", t_strerror(t_errno), strerror(errno));
    else
        fprintf(stderr, "%s: %s\n", msg ? msg : "", t_strerror(t_errno));
    return 0;
}

int t_endpoints() {
    return int(all.size());
}

unsigned long t_swaps() {
    return swaps;
}
