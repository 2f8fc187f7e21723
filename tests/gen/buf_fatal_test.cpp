// Fatal stops of the pools: magic words of released blocks and exhausted
// pools that cannot grow. Each scenario runs in a forked child whose exit and
// output are checked.
#include "tests/gen/buf_pool.h"
#include "tests/common/inchild.h"

#include <functional>

using namespace buftest;

namespace {

struct Fatal {
    const char* name;
    Quanta q;
    std::function<void()> run;
    const char* text;
};

Quanta tiny(int32_t lowce, int32_t lowde, int32_t alce = 2) {
    Quanta q;
    q.alce = alce;
    q.alde = 2;
    q.sizede = 16;
    q.lowce = lowce;
    q.lowde = lowde;
    return q;
}

const Fatal fatals[] = {
    {"releasing a buffer twice", Quanta(),
     [] {
         bcb* b = made(10);
         bcb* again = b;
         osirelb(&b);
         osirelb(&again);
     },
     "Fatal error 10, Magic number mismatch"},
    {"reading a released buffer", Quanta(),
     [] {
         bcb* b = made(10);
         bcb* stale = b;
         osirelb(&b);
         char c;
         osirdb(stale, &c, 1);
     },
     "Fatal error 10, Magic number mismatch"},
    {"copying a released buffer", Quanta(),
     [] {
         bcb* b = made(10);
         bcb* stale = b;
         osirelb(&b);
         bcb* c = nullptr;
         osicpyb(&c, stale);
     },
     "Fatal error 10, Magic number mismatch"},
    {"a fragment released twice", Quanta(),
     [] {
         bcb* b = made(10);
         fcb* f = osiumkb(&b);
         ofrelchainfrag(f);
         ofrelchainfrag(f);
     },
     "Fatal error 10, Magic number mismatch"},
    {"no control block after a first growth failure", tiny(0, 0),
     [] {
         growleft = 0;
         bcb *a = nullptr, *b = nullptr, *c = nullptr;
         nosigetb(&a, 1, 0);
         nosigetb(&b, 1, 0);
         nosigetb(&c, 1, 0);
     },
     "Fatal error 1, No CB available"},
    {"control blocks exhausted with the flag already set", tiny(1, 0),
     [] {
         growleft = 0;
         bcb *a = nullptr, *b = nullptr, *c = nullptr;
         nosigetb(&a, 1, 0);
         nosigetb(&b, 1, 0); // growth fails: flag 1, served from the last block
         nosigetb(&c, 1, 0);
     },
     "Fatal error 2, No memory for buffer CB alloc"},
    {"fragments that cannot grow for a chain", tiny(25, 1),
     [] {
         growleft = 0;
         bcb* a = nullptr;
         nosigetb(&a, 48, 0);
     },
     "Fatal error 5, No memory for buffer DE alloc"},
    {"an empty descriptor pool that cannot grow", tiny(0, 0, 10),
     [] {
         growleft = 0;
         unsigned char m[4];
         bcb *a = nullptr, *b = nullptr, *c = nullptr;
         osibcre(&a, m, 4, 4, 0, 7);
         osibcre(&b, m, 4, 4, 0, 7);
         osibcre(&c, m, 4, 4, 0, 7);
     },
     "Fatal error 10, Magic number mismatch"},
};

class BufFatal : public BufPools {};

TEST_F(BufFatal, StopsTheProcess) {
    for (const Fatal& f : fatals) {
        SCOPED_TRACE(f.name);
        fresh(f.q);
        ositest::childres o = ositest::inchild(f.run);
        EXPECT_GT(o.status, 0) << o.status;
        EXPECT_NE(o.out.find(f.text), std::string::npos) << o.out;
    }
    fresh();
}

} // namespace
