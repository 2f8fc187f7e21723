// The session entity on a fresh daemon kernel: entity 50 is the session,
// entity 60 a test entity above it that records what reaches it, and what
// leaves entity "low" is the stub transport's: the run loop collects it.
#pragma once

#include "gen/osiprm.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "tests/gend/gend_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sestest {

using bytes = std::vector<uint8_t>;

inline bytes octets(const bcb* b) {
    bytes v;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}

inline bcb* mkbuf(const bytes& v) {
    bcb* b = nullptr;
    if (v.empty()) return nullptr;
    nosigetb(&b, int32_t(v.size()), 0);
    osiwrb(b, v.data(), int32_t(v.size()));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

inline bytes fill(size_t n, uint8_t seed = 0x30) {
    bytes v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = uint8_t(seed + k % 64);
    return v;
}

// An interaction as the test entities saw it.
struct seenint {
    uint16_t evt;
    uint8_t len;
    bytes parm;
    bytes b1, b2;
    int n1 = 0, n2 = 0; // buffers in each chain
};

inline std::vector<seenint> up;   // reached entity 60
inline std::vector<seenint> down; // left entity "low"

inline seenint record(intcb* i) {
    seenint s{i->intevnt, i->intlength, bytes(i->intparm, i->intparm + i->intlength), {}, {}};
    s.b1 = octets(i->intbf1p);
    s.b2 = octets(i->intbf2p);
    for (bcb* b = i->intbf1p; b; b = b->bufnxt)
        ++s.n1;
    for (bcb* b = i->intbf2p; b; b = b->bufnxt)
        ++s.n2;
    return s;
}

inline void ent60() {
    up.push_back(record(GIP));
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

inline lecb* entity(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == id) return e;
    return nullptr;
}

inline int inuse() {
    int n = 0;
    for (bcb* b = edbbuff; b; b = b->bufedb.bnxt)
        ++n;
    return n;
}

inline void boot() {
    gendtest::boot(false);
    up.clear();
    down.clear();
    SGBP = nullptr;
    confkaltra(sesfns, {ent60, nullptr, nullptr, nullptr});
    osiboot(nullptr);
    gendtest::quietstart();
}

// Runs the dispatcher until nothing is pending; what leaves "low" is the
// stub transport's.
inline void run() {
    for (;;) {
        intcb* out = nullptr;
        int more = osiact(&out, nullptr);
        if (out) {
            down.push_back(record(out));
            relinter(out);
            continue;
        }
        if (!more) return;
    }
}

// The session entity current, as the dispatcher makes it.
inline void atses(void* ctx = nullptr) {
    GLP = entity(50);
    GDCP = GLP->lecbcdp;
    GCCP = ctx ? ctx : static_cast<void*>(GDCP);
}

// An established connection: a context in the given state with an active
// channel to the transport below and to entity 60 above.
inline sesctx* conn(int32_t state, bool texp = false, int window = 5, uint8_t versions = 2) {
    atses();
    auto* cx = sesof(osigxcb());
    cx->hdr.dumsta = state;
    cx->ssap = 61;
    cx->sapidx = 68;
    cx->window = window;
    cx->versions = versions;
    cx->texp = texp;
    cx->lower = getchcb(0, 60);
    cx->lower->chup.context = cx;
    cx->lower->chup.state = CHACTIVE;
    cx->upper = getchcb(1, 61);
    cx->upper->chdw.context = cx;
    cx->upper->chup.state = CHACTIVE;
    GCCP = cx;
    return cx;
}

// A request block as the dispatcher hands it to the session.
inline intcb* request(uint16_t code, bcb* b1 = nullptr, bcb* b2 = nullptr) {
    intcb* i = osigetint();
    i->intevnt = code;
    i->intlength = 0;
    i->intbf1p = b1;
    i->intbf2p = b2;
    GIP = i;
    return i;
}

class Ses : public ::testing::Test {
  protected:
    void SetUp() override { boot(); }
    void TearDown() override {
        osirelb(&SGBP);
        osireset();
        for (void* p : gendtest::poolmem)
            std::free(p);
        gendtest::poolmem.clear();
        osibufmem = Xgetmem;
        osibufrel = Xrelmem;
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
    }
};

} // namespace sestest
