// A fresh kernel per test: the responder object's configuration with a test
// entity as entity 62, reports captured as they are flushed, and a way to run
// a scenario that ends the process in a forked child.
#pragma once

#include "gen/osibuf.h"
#include "tests/common/inchild.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kertest {

struct report {
    int comp, sub, cls, code;
    std::vector<std::pair<int, std::vector<uint8_t>>> items;

    const std::vector<uint8_t>* item(int c) const {
        for (auto& [k, v] : items)
            if (k == c) return &v;
        return nullptr;
    }
    std::string text(int c) const {
        auto* v = item(c);
        if (!v || v->empty()) return {};
        return std::string(v->begin(), v->end() - (v->back() == 0 ? 1 : 0));
    }
    long num(int c) const {
        auto* v = item(c);
        if (!v || v->empty()) return -99999;
        long x = int8_t((*v)[0]);
        for (size_t i = 1; i < v->size(); ++i)
            x = x * 256 + (*v)[i];
        return x;
    }
};

inline std::vector<report> reports;

inline void capture(uint8_t* msg, int len) {
    int p = 0;
    for (;;) {
        if (p + BMRHDRL > len) return;
        report r{msg[p + BMRCOMP], msg[p + BMRSUB], msg[p + BMRCLASS], msg[p + BMRCODE], {}};
        uint8_t flags = msg[p + BMRFLAGS];
        p += BMRHDRL;
        while (p < len && msg[p] != BMREND) {
            if (msg[p] == BMRBREAK) {
                ++p;
                continue;
            }
            int code = msg[p] << 8 | msg[p + 1];
            int n = msg[p + 2];
            r.items.push_back({code, std::vector<uint8_t>(msg + p + 3, msg + p + 3 + n)});
            p += 3 + n;
        }
        ++p;
        if (!(flags & BMREOLS)) reports.push_back(r);
        if (!(flags & BMRMORE)) return;
    }
}

inline const report* lastreport(int code) {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
        if (it->code == code) return &*it;
    return nullptr;
}

// What the test entity 62 saw, and what it does on each delivery.
struct seen {
    uint16_t evt;
    uint8_t parm0;
    int sap;
    uint8_t state; // the channel's state during the call
};
inline std::vector<seen> seen62;
inline std::function<void()> on62;

inline void ent62() {
    seen62.push_back({GIP->intevnt, GIP->intparm[0], GSAP, GCP ? GCP->chup.state : uint8_t(0)});
    if (on62) on62();
}

inline int spec62codes[8];
inline int nspec62 = 0;
inline int spec62(int code, void*) {
    if (nspec62 < 8) spec62codes[nspec62++] = code;
    return code;
}

// Entity 62 as a relay: a connection from below takes a context and a
// channel on SAP 3; every interaction goes on to the other channel in the
// block it came in.
struct relayctx {
    conteXt h;
    Channel* a; // toward "low" (SAP 2)
    Channel* b; // toward "high" (SAP 3)
};

inline void relay() {
    relayctx* cx;
    if (GCCP == GDCP) {
        cx = reinterpret_cast<relayctx*>(osigxcb());
        cx->a = GCP;
        attach(cx, GCP);
        cx->b = getchcb(1, 3);
        attach(cx, cx->b);
    } else {
        cx = static_cast<relayctx*>(GCCP);
    }
    Channel* to = GCP == cx->a ? cx->b : cx->a;
    intcb* i = GIP;
    if ((i->intctrl & (ICSTATIC | ICPOOLED | ICSUPPL)) == ICPOOLED) {
        GIP = nullptr;
        i->intctrl = uint8_t(i->intctrl & ~ICPRIO);
    } else {
        intcb* n = osigetint();
        n->intevnt = i->intevnt;
        n->intlength = i->intlength;
        std::memcpy(n->intparm, i->intparm, sizeof n->intparm);
        i = n;
    }
    osixfer(i, to);
}

inline uint8_t bmr[512];

// The buffer pools of a test come from here and all go at its end, with the
// pools' control block as it was before.
inline std::vector<void*> poolmem;
inline void* poolget(size_t n) {
    void* p = std::malloc(n);
    if (p) poolmem.push_back(p);
    return p;
}
inline void poolrel(void* p) {
    for (auto& b : poolmem)
        if (b == p) b = nullptr;
    std::free(p);
}
inline void poolsfree() {
    for (void* p : poolmem)
        std::free(p);
    poolmem.clear();
}

struct savedpools {
    bool held = false;
    gcbm pools;
    bcb *first, *last;
    void* (*mem)(size_t);
    void (*rel)(void*);
};
inline savedpools saved;

inline void poolsrestore() {
    poolsfree();
    if (!saved.held) return;
    GCBM = saved.pools;
    edbbuff = saved.first;
    edbbufl = saved.last;
    osibufmem = saved.mem;
    osibufrel = saved.rel;
    saved.held = false;
}

// Empty buffer pools over poolget, their former state kept for
// poolsrestore.
inline void poolsfresh() {
    if (!saved.held) saved = {true, GCBM, edbbuff, edbbufl, osibufmem, osibufrel};
    poolsfree();
    gcbm fresh{};
    fresh.alde = saved.pools.alde;
    fresh.alce = saved.pools.alce;
    fresh.sizede = saved.pools.sizede;
    fresh.lowdethresh = saved.pools.lowdethresh;
    fresh.lowcethresh = saved.pools.lowcethresh;
    fresh.highdethresh = saved.pools.highdethresh;
    fresh.highcethresh = saved.pools.highcethresh;
    GCBM = fresh;
    edbbuff = edbbufl = nullptr;
    osibufmem = poolget;
    osibufrel = poolrel;
}

// Boots the responder's configuration with the test entity.
inline void bootfresh() {
    osireset();
    GCBM.warning = 0;
    reports.clear();
    seen62.clear();
    on62 = nullptr;
    nspec62 = 0;
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = capture;
    confftropa(ent62, nullptr, spec62);
}

class KerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        bootfresh();
        poolsfresh();
        osiinit(nullptr);
    }
    void TearDown() override {
        osireset();
        poolsrestore();
        on62 = nullptr;
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
    }
};

using ositest::childres;
using ositest::inchild;

} // namespace kertest
