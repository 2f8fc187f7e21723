// Test fixture of the buffer tests: fresh pools over a tracking allocator
// that can be told to fail, and the balance check that every block taken
// went back.
#pragma once

#include "gen/osibuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace buftest {

inline std::vector<void*> blocks;
inline int growleft = -1; // allocations still allowed; -1 no limit

inline void* trackmem(size_t n) {
    if (growleft == 0) return nullptr;
    if (growleft > 0) --growleft;
    void* p = std::malloc(n);
    blocks.push_back(p);
    return p;
}

inline void trackrel(void* p) {
    for (auto& b : blocks)
        if (b == p) {
            std::free(b);
            b = nullptr;
        }
}

inline std::vector<int> shortkinds;
inline void shortrec(int kind) {
    shortkinds.push_back(kind);
}

inline std::vector<md*> released;
inline void osiredrec(md* m) {
    released.push_back(m);
}

struct Quanta {
    int32_t alce = 100, alde = 200, sizede = 128;
    int32_t lowce = 25, lowde = 50, highce = 50, highde = 100;
};

class BufPools : public ::testing::Test {
  protected:
    gcbm saved{};
    bcb *savedf = nullptr, *savedl = nullptr;
    lecb* savedglp = nullptr;
    shortfn savedshort = nullptr;
    osiredfn savedred = nullptr;
    audst savedaud{};

    void fresh(const Quanta& q = Quanta()) {
        drop();
        GCBM = gcbm{};
        GCBM.alce = q.alce;
        GCBM.alde = q.alde;
        GCBM.sizede = q.sizede;
        GCBM.lowcethresh = q.lowce;
        GCBM.lowdethresh = q.lowde;
        GCBM.highcethresh = q.highce;
        GCBM.highdethresh = q.highde;
        edbbuff = edbbufl = nullptr;
        ASSERT_EQ(plpbcb(), 0);
        ASSERT_EQ(ofinit(), 0);
    }

    void SetUp() override {
        saved = GCBM;
        savedf = edbbuff;
        savedl = edbbufl;
        savedglp = GLP;
        savedshort = GCB.gshort;
        savedred = GCB.gosired;
        savedaud = AUDST;
        osibufmem = trackmem;
        osibufrel = trackrel;
        growleft = -1;
        shortkinds.clear();
        released.clear();
        GLP = nullptr;
        GCB.gshort = shortrec;
        GCB.gosired = osiredrec;
        fresh();
    }

    // Every block taken is free again and nothing waits for retrieval.
    static void balanced() {
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
        EXPECT_EQ(GCBM.nbde, GCBM.totde);
        EXPECT_EQ(GCBM.nbme, GCBM.totme);
        EXPECT_EQ(GCBM.nbdde, GCBM.totdde);
        EXPECT_EQ(GCBM.firstdu, nullptr);
        EXPECT_EQ(edbbuff, nullptr);
        EXPECT_EQ(edbbufl, nullptr);
    }

    void drop() {
        for (void* p : blocks)
            std::free(p);
        blocks.clear();
    }

    void TearDown() override {
        balanced();
        drop();
        GCBM = saved;
        edbbuff = savedf;
        edbbufl = savedl;
        GLP = savedglp;
        GCB.gshort = savedshort;
        GCB.gosired = savedred;
        AUDST = savedaud;
        osibufmem = Xgetmem;
        osibufrel = Xrelmem;
    }
};

// Whole content of a buffer, read from its fragments without the cursor.
inline std::string content(const bcb* b) {
    std::string s;
    for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
        s.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff), size_t(f->bufdulg));
    return s;
}

inline int nfrag(const bcb* b) {
    int n = 0;
    for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
        ++n;
    return n;
}

inline void rewind(bcb* b) {
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
}

// A buffer of n bytes 'a', 'b', ... written through the cursor.
inline bcb* made(int32_t n, int front = 0, char base = 'a') {
    bcb* b = nullptr;
    EXPECT_EQ(nosigetb(&b, n, front), 0);
    std::string s;
    for (int32_t i = 0; i < n; ++i)
        s.push_back(char(base + i % 26));
    osiwrb(b, s.data(), n);
    rewind(b);
    return b;
}

inline std::string pattern(int32_t n, char base = 'a') {
    std::string s;
    for (int32_t i = 0; i < n; ++i)
        s.push_back(char(base + i % 26));
    return s;
}

} // namespace buftest
