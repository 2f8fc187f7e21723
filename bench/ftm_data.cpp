// File contents through two FTAM machines: 64 KiB F-SEND units of eight
// FTAM-3 elements from an initiator's machine to a responder's, each unit
// framed, sent as one P-DATA, relayed, decoded into elements and handed to
// the receiving user, who answers with F-RECEIVE; against the same relay
// carrying P-DATA of the same buffers between the same channels without the
// machines. Both runs wrap the octets in place (no copy of the data) and
// pace each unit with the stack side's ready, so the ratio is the machines'
// own cost.
#include "bench/ratio.h"
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osirep.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t ELEM = 8u << 10;
constexpr std::size_t NELEM = 8;
constexpr std::size_t UNIT = ELEM * NELEM;

lecb* low = nullptr;
lecb* ftam = nullptr;
lecb* high = nullptr;
Channel* idn = nullptr; // the two ends' lower channels, linked by the relay
Channel* rdn = nullptr;
ftctx* ic = nullptr;
ftctx* rc = nullptr;
std::size_t received = 0;
int confirms = 0;

Channel* active(lecb* e, int side, int sap) {
    GLP = e;
    Channel* k = getchcb(side, sap);
    k->chup.state = CHACTIVE;
    return k;
}

ftctx* context(bool ini, Channel* dn) {
    Channel* up = ini ? active(high, 0, 3) : active(ftam, 1, 3);
    GLP = ftam;
    auto* c = reinterpret_cast<ftctx*>(osigxcb());
    c->upchan = up;
    c->dnchan = dn;
    c->fpci = 1;
    c->cpci = 3;
    c->fadu = 2;
    c->dtid = 5;
    const std::uint8_t ct[3] = {0, 1, 3};
    std::memcpy(c->sctn, ct, 3);
    c->mode = 0xa0;
    c->hdr.dumsta = ini ? TSENDER : TRECVER;
    c->cond = ini ? FCINIT | FCSENDER | FCMAYSEND : FCMAYRECV;
    attach(c, up);
    attach(c, dn);
    GCCP = c;
    ftfcsinit(c);
    GCCP = nullptr;
    return c;
}

void boot(bool machines) {
    static std::uint8_t bmr[512];
    osireset();
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = [](std::uint8_t*, int) {};
    confftropa(ftautom, ftshow, ftspec);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (e->lecblid == 0) low = e;
        if (e->lecblid == 62) ftam = e;
        if (e->lecblid == 80) high = e;
    }
    for (lecb* e : {low, ftam, high})
        e->lecbchn = 8;
    osiinit(nullptr);
    idn = active(ftam, 0, 2);
    rdn = active(low, 1, 2);
    ic = rc = nullptr;
    if (machines) {
        ic = context(true, idn);
        rc = context(false, rdn);
    }
    received = 0;
    confirms = 0;
}

// Foreign memory goes back to its owner through the retrieve list.
void retrieve() {
    void* m = nullptr;
    std::int32_t kind = 0;
    do
        osirtvb(&m, &kind);
    while (m);
}

// The stack side: P-DATA to the other end with the ready back to the
// sender; the ready requests the machines owe are dropped.
void relay(intcb* i, Channel* k) {
    bool ready = i->intevnt == PDATRQR;
    if (i->intevnt != PDATRQ && !ready) {
        relinter(i);
        return;
    }
    i->intevnt = PDATID;
    i->intctrl = std::uint8_t(i->intctrl & ~ICPRIO);
    GLP = low;
    osixfer(i, k == idn ? rdn : idn);
    if (ready) xfer(k, 0, PRDYID);
}

// The users: the receiver counts the contents and asks for more.
void user(intcb* i, Channel* k) {
    if (i->intevnt == 0x1222) {
        for (bcb* b = i->intbf1p; b; b = b->bufnxt)
            received += std::size_t(b->bufulg) - 3;
        relinter(i);
        GLP = high;
        ftxcks(k, 0, FRCVRQ);
        return;
    }
    if (i->intevnt == 0x1221) ++confirms;
    relinter(i);
}

void run() {
    for (int n = 0; n < 10000; ++n) {
        intcb* i = nullptr;
        int more = osiact(&i, nullptr);
        if (i) {
            if (GLP == low)
                relay(i, GCP);
            else if (GLP == high)
                user(i, GCP);
            else
                relinter(i);
            more = 1;
        }
        if (!more) return;
    }
}

// One unit's elements: each the kind octet, two octets, 8 KiB of contents,
// wrapped in place.
std::vector<std::uint8_t>& wire() {
    static std::vector<std::uint8_t> v = [] {
        std::vector<std::uint8_t> x;
        std::uint32_t s = 1;
        for (std::size_t e = 0; e < NELEM; ++e) {
            const std::uint8_t h[3] = {0, 0, 0x04};
            x.insert(x.end(), h, h + 3);
            for (std::size_t j = 0; j < ELEM; ++j) {
                s = s * 1103515245u + 12345u;
                x.push_back(std::uint8_t(s >> 16));
            }
        }
        return x;
    }();
    return v;
}

bcb* unit(bool headers) {
    bcb* chain = nullptr;
    bcb** tail = &chain;
    std::uint8_t* w = wire().data();
    for (std::size_t e = 0; e < NELEM; ++e) {
        std::uint8_t* p = w + e * (ELEM + 3) + (headers ? 0 : 3);
        std::int32_t n = std::int32_t(ELEM + (headers ? 3 : 0));
        osibcre(tail, p, n, n, 0, 6);
        (*tail)->bufpri2 = 5;
        tail = &(*tail)->bufnxt;
    }
    return chain;
}

void FileContents(benchmark::State& state) {
    boot(true);
    for (auto _ : state) {
        GLP = high;
        ftxdtq(ic->upchan, 0, 0, 0, unit(true), nullptr, FSNDRQ);
        run();
        retrieve();
    }
    if (received != std::size_t(state.iterations()) * UNIT || confirms != int(state.iterations()) ||
        ic->hdr.dumsta != TSENDER || rc->hdr.dumsta != TRECVER)
        state.SkipWithError("the data did not arrive whole");
    state.SetBytesProcessed(std::int64_t(state.iterations() * UNIT));
    osireset();
}

void FileContents_base(benchmark::State& state) {
    boot(false);
    for (auto _ : state) {
        GLP = ftam;
        xferb(idn, nullptr, unit(false), 0, PDATRQR);
        run();
        retrieve();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * UNIT));
    osireset();
}

} // namespace

BENCHMARK(FileContents);
BENCHMARK(FileContents_base);

OSIBENCH_MAIN();
