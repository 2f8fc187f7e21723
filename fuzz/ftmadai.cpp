// Arbitrary received data through the FTAM machine: octets from the peer,
// cut into P-DATA indications at arbitrary points and in arbitrary
// presentation contexts, reach a context in one of the data states; the
// analysis must give an event or the abort path, never a crash, and the
// association must end with every buffer, context and channel given back.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(std::uint8_t*, int) {}
std::uint8_t bmr[512];

lecb* ent(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == id) return e;
    std::abort();
}

void boot() {
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = quiet;
    confftropa(ftautom, ftshow, ftspec);
    osiinit(nullptr);
}

// Runs the dispatcher until nothing is queued; what leaves the machine is
// released.
void run() {
    for (int n = 0; n < 100000; ++n) {
        intcb* i = nullptr;
        int more = osiact(&i, nullptr);
        if (i) relinter(i);
        if (!more && !i) return;
    }
    std::abort();
}

Channel* active(lecb* e, int side, int sap) {
    GLP = e;
    Channel* k = getchcb(side, sap);
    k->chup.state = CHACTIVE;
    return k;
}

constexpr std::int16_t states[] = {TR_OPN, TRECVER, TI_CAN_PD, TSENDER, TR_SYM_ID, TI_OPN};
constexpr std::int32_t pcis[] = {1, 2, 3, 7};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool booted = (boot(), true);
    (void)booted;
    if (size < 4) return 0;
    lecb* low = ent(0);
    lecb* ftam = ent(62);
    lecb* high = ent(80);
    bool ini = data[0] & 0x80;
    Channel* up = ini ? active(high, 0, 3) : active(ftam, 1, 3);
    Channel* dn = ini ? active(ftam, 0, 2) : active(low, 1, 2);
    GLP = ftam;
    auto* c = reinterpret_cast<ftctx*>(osigxcb());
    c->hdr.dumsta = states[(data[0] & 0x7f) % (sizeof states / sizeof states[0])];
    // A file open for reading and writing with the document type of the
    // input, so that bulk data PDUs and file contents get past the rows.
    c->cond = std::uint64_t(data[1]) << 16 | (ini ? FCINIT : 0) | FCREAD | FCWRITE;
    c->dtaerror = data[2] & 0x0f;
    const std::uint8_t dt = data[2] >> 4;
    const std::uint8_t ctrec[8] = {0, 1, dt, 1, 0, 3, 0, 1};
    c->sctn[0] = 0;
    c->sctn[1] = 1;
    c->sctn[2] = dt;
    c->mode = 0xf0;
    if (nosigetb(&c->ctn, 8, 0) == 0) osiwrb(c->ctn, ctrec, 8);
    c->upchan = up;
    c->dnchan = dn;
    c->fpci = 1;
    c->fadu = 2;
    c->dtid = 3;
    ftfcsinit(c);
    attach(c, up);
    attach(c, dn);
    // Each piece: a length octet (its low 6 bits; 0x40 ends the value, 0x80
    // picks the context by the next octet), then that many octets.
    std::size_t p = 3;
    while (p < size && ftam->lecbcx1) {
        std::uint8_t h = data[p++];
        std::int32_t pci = 1;
        if ((h & 0x80) && p < size) pci = pcis[data[p++] & 3];
        std::size_t n = h & 0x3f;
        if (n > size - p) n = size - p;
        bcb* b = nullptr;
        if (n) {
            if (nosigetb(&b, std::int32_t(n), 0) != 0) break;
            osiwrb(b, data + p, std::int32_t(n));
            b->bufpri1 = h & 0x40;
            b->bufpri2 = pci;
        }
        p += n;
        GLP = low;
        xferb(dn, nullptr, b, 0, PDATID);
        run();
    }
    // The user ends what is left of the association.
    if (ftam->lecbcx1) {
        GLP = high;
        xfer(up, 1, FUABRQ);
        run();
    }
    if (ftam->lecbcx1 || edbbuff || ftrwip() || ftam->lecbch1 || low->lecbch1) std::abort();
    return 0;
}
