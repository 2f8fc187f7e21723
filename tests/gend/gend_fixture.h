// A fresh daemon kernel per test: the daemon's configuration with test
// entities as 50 and 60, buffer pools over a tracking allocator, and reports
// captured as they are flushed.
#pragma once

#include "gen/osibuf.h"
#include "tests/common/inchild.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace gendtest {

// One captured message: its class and code from the header, and its numeric items as pairs of item
// code and value, in the order they were sent.
struct report {
    int cls, code;
    std::vector<std::pair<int, long>> nums;
    // Gives the first item with that code. -99999 stands for "not there", so a test cannot tell it
    // from a real value of that size.
    long num(int c) const {
        for (auto& [k, v] : nums)
            if (k == c) return v;
        return -99999;
    }
};
inline std::vector<report> reports;

// Walks a flushed buffer, which may hold several records. Each has a header of BMRHDRL octets,
// then items made of a two-octet code, a length octet and the value, up to BMREND.
inline void capture(uint8_t* msg, int len) {
    int p = 0;
    for (;;) {
        if (p + BMRHDRL > len) return;
        report r{msg[p + BMRCLASS], msg[p + BMRCODE], {}};
        uint8_t flags = msg[p + BMRFLAGS];
        p += BMRHDRL;
        while (p < len && msg[p] != BMREND) {
            // A break is a single octet without code or length, so only that octet is skipped.
            if (msg[p] == BMRBREAK) {
                ++p;
                continue;
            }
            int code = msg[p] << 8 | msg[p + 1];
            int n = msg[p + 2];
            // The first octet carries the sign and the rest are added below it: FF F8 gives -1 *
            // 256 + 248 = -8. A length of 0 gives 0.
            long x = n ? int8_t(msg[p + 3]) : 0;
            for (int i = 1; i < n && n <= 4; ++i)
                x = x * 256 + msg[p + 3 + i];
            r.nums.push_back({code, x});
            p += 3 + n;
        }
        ++p;
        // A record flagged BMREOLS is still walked through, to reach the one behind it, but it is
        // not kept.
        if (!(flags & BMREOLS)) reports.push_back(r);
        if (!(flags & BMRMORE)) return;
    }
}

inline int count(int code) {
    int n = 0;
    for (auto& r : reports)
        n += r.code == code;
    return n;
}

// What the test entities 50 and 60 saw.
struct seen {
    int ent;
    uint16_t evt;
    int sap;
    bool chan;
    void* ctx;
};
inline std::vector<seen> seenlog;

// Only logs the call and releases nothing, so a test that sends a buffer to this entity has to
// free it.
inline void ent50() {
    seenlog.push_back({50, GIP->intevnt, GSAP, GCP != nullptr, GCCP});
}
inline void ent60() {
    seenlog.push_back({60, GIP->intevnt, GSAP, GCP != nullptr, GCCP});
}

// Pools from here; all of it goes at the end of the test.
inline std::vector<void*> poolmem;
inline int growleft = -1; // allocations still allowed; -1 no limit
// With growleft at 0 the very next request fails, which is how tests provoke a shortage.
inline void* poolget(size_t n) {
    if (growleft == 0) return nullptr;
    if (growleft > 0) --growleft;
    void* p = std::malloc(n);
    if (p) poolmem.push_back(p);
    return p;
}
inline void poolrel(void* p) {
    // The entry is nulled, not erased: chunksheld() skips it, and the free at the end of the test
    // has no effect on a null.
    for (auto& b : poolmem)
        if (b == p) b = nullptr;
    std::free(p);
}
inline int chunksheld() {
    int n = 0;
    for (void* p : poolmem)
        n += p != nullptr;
    return n;
}

inline uint8_t bmr[512];

// Searches from the newest report back. The pointer goes into reports and is invalid once another
// report is captured or the list is cleared.
inline const report* last(int code) {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
        if (it->code == code) return &*it;
    return nullptr;
}

// osiinit with its "Process xstackd started" (checked in a child of its
// own) kept off the test's output.
inline void quietstart() {
    // Flushed on both sides of the switch: text buffered earlier must still reach the real output,
    // and the start message must go to /dev/null before descriptor 1 is restored.
    std::fflush(stdout);
    int keep = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    osiinit(nullptr);
    std::fflush(stdout);
    dup2(keep, 1);
    close(null);
    close(keep);
}

// Resets the old kernel before freeing the memory its pools lie in, then sets pool sizes, hooks
// and configuration, all of which must be there when osiinit runs. With start false the caller can
// still change the configuration and then call quietstart().
inline void boot(bool start = true) {
    osireset();
    for (void* p : poolmem)
        std::free(p);
    poolmem.clear();
    growleft = -1;
    GCBM = gcbm{};
    GCBM.alde = 200;
    GCBM.alce = 100;
    GCBM.sizede = 128;
    GCBM.lowdethresh = 50;
    GCBM.lowcethresh = 25;
    GCBM.highdethresh = 100;
    GCBM.highcethresh = 50;
    edbbuff = edbbufl = nullptr;
    osibufmem = poolget;
    osibufrel = poolrel;
    reports.clear();
    seenlog.clear();
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = capture;
    confkaltra({ent50, nullptr, nullptr, nullptr}, {ent60, nullptr, nullptr, nullptr});
    if (start) quietstart();
}

class Gend : public ::testing::Test {
  protected:
    void SetUp() override { boot(); }
    void TearDown() override {
        osireset();
        for (void* p : poolmem)
            std::free(p);
        poolmem.clear();
        osibufmem = Xgetmem;
        osibufrel = Xrelmem;
        osiamhk = {};
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
    }
    // Drives the kernel until it has no more work or hands out an interaction. That interaction is
    // dropped here, so a test that needs it calls osiact itself.
    static int run() {
        intcb* out = nullptr;
        int more;
        do
            more = osiact(&out, nullptr);
        while (more && !out);
        return more;
    }
};

using ositest::childres;
using ositest::inchild;

// A counted address of the given selectors.
inline std::vector<uint8_t> address(std::initializer_list<std::string> sels) {
    std::vector<uint8_t> a;
    for (auto& s : sels) {
        a.push_back(uint8_t(s.size()));
        a.insert(a.end(), s.begin(), s.end());
    }
    return a;
}

inline int mount(int templ, int mode, std::initializer_list<std::string> sels) {
    // Kept in a local so that the octets live until SapLMount returns.
    auto a = address(sels);
    return SapLMount(templ, mode, int(a.size()), a.data());
}

inline std::string selector(int n) {
    const uint8_t* s = saptable[n]->sapsuf;
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

} // namespace gendtest
