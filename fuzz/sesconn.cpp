// A session connection driven by a peer: arbitrary TSDUs on both flows into
// a connection that the session accepted from the network or opened
// itself, with a session user that accepts what is offered. Neither crash
// nor leak: once the transport connection is gone, every context, buffer
// and channel is back.
//
// Input: octet 0 chooses the role (0x01 the session opens the connection),
// whether the user accepts a connect indication (0x02) and whether the
// transport has the expedited flow (0x04); then units of a flag octet
// (0x80 the piece ends its TSDU, 0x40 expedited flow), a length octet and
// that many octets. A unit flagged 0x20 is a request of the session user
// instead: its first octet the slot (bit 0x80 asks for S-RDY-Ind), up to
// 32 octets of parameters, the rest its user data (first chain with flag
// 0x10, else second chain, marked as the SSDU's end with flag 0x80), so
// that the peer's answers to resynchronization, capability data and give
// control are reached too.
#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "seskern.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool accept = false;
Channel* tch = nullptr;
Channel* uch = nullptr; // the user's channel while its connection lasts
bool gone = false;
uint8_t tcls = 0;

lecb* entity(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == id) return e;
    return nullptr;
}

void send(Channel* k, uint16_t code, const uint8_t* parm, int len, bcb* b) {
    intcb* i = osigetint();
    i->intevnt = code;
    i->intlength = uint8_t(len);
    if (len) std::memcpy(i->intparm, parm, size_t(len));
    i->intbf1p = b;
    i->intbf2p = nullptr;
    osixfer(i, k);
}

// The session user: takes what comes, accepts a connect indication.
void user() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    uint16_t ev = GIP->intevnt;
    if (ev == SPABID || ev == SUABID || ev == SREFCF || ev == SRELCF) uch = nullptr;
    if (ev == SCONID) uch = GCP;
    if (ev != SCONID || !accept) return;
    uint8_t p[76] = {};
    prmput32(p + 8, prmget32(GIP->intparm + 8));
    // Pairs left to the acceptor go to the initiator.
    p[12] = GIP->intparm[12] & 0x55;
    p[15] = GIP->intparm[15];
    p[16] = GIP->intparm[16];
    if ((p[16] & 0x03) == 0x03) p[16] &= 0xfe;
    send(GCP, SCONRS, p, 76, nullptr);
}

// What the session hands the transport, answered as a transport does.
void transport(intcb* i, Channel* k) {
    switch (i->intevnt) {
    case TCONRQ: {
        tch = k;
        uint8_t p[TACCLEN] = {tcls};
        int32_t size = 2048;
        std::memcpy(p + 4, &size, 4);
        GLP = entity(0);
        send(k, TCONCF, p, TACCLEN, nullptr);
        return;
    }
    case TDATRQ:
        GLP = entity(0);
        if (k == tch && !gone) send(k, TRDYID, nullptr, 0, nullptr);
        return;
    case TEXPRQ:
        GLP = entity(0);
        if (k == tch && !gone) send(k, TERDYID, nullptr, 0, nullptr);
        return;
    case TDISRQ:
        if (k == tch) gone = true;
        return;
    default:
        return;
    }
}

void pump() {
    for (int guard = 0; guard < 100000; ++guard) {
        intcb* out = nullptr;
        int more = osiact(&out, nullptr);
        if (out) {
            Channel* k = GCP;
            transport(out, k);
            relinter(out);
            continue;
        }
        if (!more) return;
    }
    std::abort();
}

bcb* piece(const uint8_t* d, int n) {
    bcb* b = nullptr;
    if (n <= 0 || nosigetb(&b, n, 0) != 0) return nullptr;
    osiwrb(b, d, n);
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

// A request of the data phase on the user's channel; the slots that make,
// refuse or release a connection or abort it are left to the peer.
void userreq(uint8_t flag, const uint8_t* d, int n) {
    if (!uch || n < 1) return;
    int slot = (d[0] & 0x7f) % NSESRQ;
    if (slot <= 1 || (slot >= 3 && slot <= 6) || slot == 28) return;
    int np = n - 1 < 32 ? n - 1 : 32;
    bcb* ud = piece(d + 1 + np, n - 1 - np);
    if (ud) ud->bufpri1 = flag & 0x80 ? 1 : 0;
    GLP = entity(60);
    intcb* i = osigetint();
    i->intevnt = uint16_t(0x2200 | slot | (d[0] & 0x80 ? SRDYWANT : 0));
    i->intlength = uint8_t(np);
    std::memset(i->intparm, 0, 32);
    if (np) std::memcpy(i->intparm, d + 1, size_t(np));
    i->intbf1p = flag & 0x10 ? ud : nullptr;
    i->intbf2p = flag & 0x10 ? nullptr : ud;
    osixfer(i, uch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = sesfuzz::start(entfns{user, nullptr, nullptr, nullptr});
    if (!ready) std::abort();
    if (size < 1) return 0;
    int base = sesfuzz::inuse();
    accept = data[0] & 0x02;
    tcls = data[0] & 0x04 ? 0x01 : 0x00;
    gone = false;
    tch = nullptr;
    uch = nullptr;
    if (data[0] & 0x01) {
        GLP = entity(60);
        Channel* k = getchcb(0, 61);
        uch = k;
        uint8_t p[76] = {};
        prmput32(p + 8, -1);
        p[15] = 0xc0;
        p[16] = data[0] & 0x08 ? 0x0d : 0x02;
        const uint8_t addr[] = {3, 'P', 'r', 's', 1, 'T', 4, 127, 0, 0, 1};
        std::memcpy(p + 17, addr, sizeof addr);
        send(k, SCONRQ, p, 76, nullptr);
    } else {
        GLP = entity(0);
        tch = getchcb(1, 60);
        uint8_t p[TCONLEN] = {};
        int32_t sap = 60, tsize = 2048;
        std::memcpy(p, &sap, 4);
        std::memcpy(p + 4, &tsize, 4);
        p[8] = tcls;
        const uint8_t remote[] = {1, 'T', 4, 127, 0, 0, 1};
        std::memcpy(p + 10, remote, sizeof remote);
        send(tch, TCONID, p, TCONLEN, nullptr);
    }
    pump();
    size_t at = 1;
    while (tch && !gone && at + 2 <= size) {
        uint8_t flag = data[at];
        int n = data[at + 1];
        at += 2;
        if (at + size_t(n) > size) n = int(size - at);
        if (flag & 0x20) {
            userreq(flag, data + at, n);
            at += size_t(n);
            pump();
            continue;
        }
        bcb* b = piece(data + at, n);
        at += size_t(n);
        GLP = entity(0);
        if (flag & 0x40)
            send(tch, TEXPID, nullptr, 0, b);
        else
            send(tch, TDATID, &flag, 1, b);
        pump();
    }
    if (tch && !gone) {
        uint8_t reason = 0;
        GLP = entity(0);
        send(tch, TDISID, &reason, 1, nullptr);
        pump();
    }
    lecb* s = entity(50);
    if (s->lecbmaxn != s->lecbcxn) std::abort();
    if (sesfuzz::inuse() != base) std::abort();
    for (int e : {0, 50, 60})
        if (entity(e)->lecbchn != entity(e)->lecbmaxh) std::abort();
    return 0;
}
