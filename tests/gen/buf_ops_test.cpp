// Buffer, fragment and foreign-memory operations: where slack goes, what is
// shared and what is copied, cursors, trims and cuts. Every case ends with
// all blocks back in their pools.
#include "tests/gen/buf_pool.h"

#include <algorithm>
#include <functional>

using namespace buftest;

namespace {

struct Case {
    const char* name;
    std::function<void()> run;
};

int32_t room(const fcb* f) {
    return f->bufdrlg - f->bufdoff - f->bufdulg;
}

struct Walk {
    std::vector<int32_t> pieces;
    int stopat;
};
int walkrtn(unsigned char*, void* arg, int32_t n) {
    auto* w = static_cast<Walk*>(arg);
    w->pieces.push_back(n);
    return int(w->pieces.size()) == w->stopat ? 7 : 0;
}

const Case cases[] = {
    {"lengths whose data elements a length cannot count are refused",
     [] {
         bcb* b = nullptr;
         EXPECT_EQ(nosigetb(&b, INT32_MAX, 0), -1);
         EXPECT_EQ(b, nullptr);
         EXPECT_EQ(nosigetb(&b, INT32_MAX - 126, 1), -1);
         EXPECT_EQ(osistlb(&b, INT32_MAX), -1);
         EXPECT_EQ(b, nullptr);
         bcb* a = made(10);
         for (int32_t n : {INT32_MAX, INT32_MIN, -INT32_MAX, INT32_MAX - 9})
             EXPECT_EQ(osispcb(&a, n), -1) << n;
         EXPECT_EQ(a->bufulg, 10);
         EXPECT_EQ(content(a), pattern(10));
         osirelb(&a);
     }},
    {"slack lies in front with the flag and behind without it",
     [] {
         bcb* b = nullptr;
         EXPECT_EQ(nosigetb(&b, 0, 0), 0);
         EXPECT_EQ(b, nullptr);
         EXPECT_EQ(nosigetb(&b, 128, 0), 0);
         EXPECT_EQ(nfrag(b), 1);
         EXPECT_EQ(b->buffirst->bufdoff, 0);
         EXPECT_EQ(b->buffirst->bufdulg, 128);
         osirelb(&b);
         EXPECT_EQ(nosigetb(&b, 129, 1), 0);
         ASSERT_EQ(nfrag(b), 2);
         EXPECT_EQ(b->buffirst->bufdoff, 127);
         EXPECT_EQ(b->buffirst->bufdulg, 1);
         EXPECT_EQ(b->buflast->bufdulg, 128);
         EXPECT_EQ(b->bufclg, 127);
         osirelb(&b);
         EXPECT_EQ(nosigetb(&b, 129, 0), 0);
         EXPECT_EQ(b->buffirst->bufdulg, 128);
         EXPECT_EQ(b->buflast->bufdoff, 0);
         EXPECT_EQ(b->buflast->bufdulg, 1);
         EXPECT_EQ(room(b->buflast), 127);
         EXPECT_EQ(b->bufulg, 129);
         osirelb(&b);
     }},
    {"osiasmb copies into 10 bytes of room and links with 9",
     [] {
         for (int32_t alen : {118, 119}) {
             bcb* a = made(alen);
             bcb* b = made(10, 0, 'A');
             unsigned char* barea = b->buffirst->bufddptr;
             int32_t freece = GCBM.nbce;
             bcb* out = nullptr;
             osiasmb(&out, &a, &b);
             EXPECT_EQ(a, nullptr);
             EXPECT_EQ(b, nullptr);
             ASSERT_NE(out, nullptr);
             EXPECT_EQ(out->bufulg, alen + 10);
             EXPECT_EQ(content(out), pattern(alen) + pattern(10, 'A'));
             EXPECT_EQ(GCBM.nbce, freece + 1); // the second control block went back
             if (alen == 118) {
                 EXPECT_EQ(nfrag(out), 1);
             } else {
                 ASSERT_EQ(nfrag(out), 2);
                 EXPECT_EQ(out->buflast->bufddptr, barea); // linked, not copied
             }
             osirelb(&out);
         }
     }},
    {"osiasmb appends every buffer of a chain, copying what fits",
     [] {
         bcb* a = made(100);
         bcb* keep = made(2, 0, 'K');
         a->bufnxt = keep; // a's own successor stays behind it
         bcb* b = made(20, 0, 'A');
         b->bufnxt = made(200, 0, 'B');
         b->bufnxt->bufnxt = made(5, 0, 'C');
         bcb* out = nullptr;
         osiasmb(&out, &a, &b);
         EXPECT_EQ(a, nullptr);
         EXPECT_EQ(b, nullptr);
         ASSERT_NE(out, nullptr);
         EXPECT_EQ(out->bufulg, 325);
         EXPECT_EQ(content(out),
                   pattern(100) + pattern(20, 'A') + pattern(200, 'B') + pattern(5, 'C'));
         // 20 copied behind a's data, 200 linked in two fragments, 5 copied behind them
         EXPECT_EQ(nfrag(out), 3);
         EXPECT_EQ(out->bufnxt, keep);
         osirelb(&out);
     }},
    {"osiasmb links behind a shared area even with room",
     [] {
         bcb* a = made(10);
         bcb* cp = nullptr;
         ASSERT_EQ(osicpyb(&cp, a), 0);
         bcb* b = made(5, 0, 'A');
         bcb* out = nullptr;
         osiasmb(&out, &a, &b);
         EXPECT_EQ(nfrag(out), 2);
         EXPECT_EQ(content(cp), pattern(10)); // the copy's view is untouched
         EXPECT_EQ(content(out), pattern(10) + pattern(5, 'A'));
         osirelb(&out);
         osirelb(&cp);
         bcb* none = nullptr;
         bcb* c = made(3);
         osiasmb(&out, &none, &c);
         EXPECT_EQ(content(out), "abc");
         osiasmb(&out, &out, &none);
         EXPECT_EQ(content(out), "abc");
         osirelb(&out);
     }},
    {"osifrgb at 0, at a fragment boundary, inside a fragment and at the length",
     [] {
         bcb* head = nullptr;
         bcb* tail = nullptr;
         bcb* s = made(256);
         bcb* succ = made(4, 0, 'X');
         s->bufnxt = succ;
         bcb* src = s;
         EXPECT_EQ(osifrgb(&head, &tail, &src, 0), 0);
         EXPECT_EQ(head, nullptr);
         EXPECT_EQ(tail, s);
         EXPECT_EQ(src, nullptr);

         src = tail;
         int32_t freefrag = GCBM.nbde;
         EXPECT_EQ(osifrgb(&head, &tail, &src, 128), 0);
         EXPECT_EQ(GCBM.nbde, freefrag); // no fragment split
         EXPECT_EQ(nfrag(head), 1);
         EXPECT_EQ(nfrag(tail), 1);
         EXPECT_EQ(content(head), pattern(256).substr(0, 128));
         EXPECT_EQ(content(tail), pattern(256).substr(128));
         EXPECT_EQ(head->bufnxt, nullptr);
         EXPECT_EQ(tail->bufnxt, succ);

         tail->bufnxt = nullptr; // succ stays apart for the cuts below
         bcb* whole = nullptr;
         bcb* h2 = nullptr;
         osiasmb(&whole, &head, &tail);
         src = whole;
         unsigned char* area = whole->buffirst->bufddptr;
         EXPECT_EQ(osifrgb(&h2, &tail, &src, 100), 0);
         EXPECT_EQ(h2->buflast->bufdulg, 100);
         EXPECT_EQ(tail->buffirst->bufddptr, area + 100); // same area, no copy
         EXPECT_EQ(tail->buffirst->bufdmptr->bufmown, 2);
         EXPECT_EQ(room(h2->buflast), 0);
         EXPECT_EQ(content(h2) + content(tail), pattern(256));

         src = h2;
         EXPECT_EQ(osifrgb(&head, &h2, &src, 100), 0);
         EXPECT_EQ(content(head), pattern(100));
         EXPECT_EQ(h2, nullptr); // the whole buffer is the head; it had no successor
         tail->bufnxt = succ;
         osirelb(&head);
         osirelb(&tail); // with its successor
     }},
    {"a split piece keeps the room that was behind the fragment",
     [] {
         bcb* s = made(100);
         bcb *h = nullptr, *t = nullptr;
         ASSERT_EQ(osifrgb(&h, &t, &s, 40), 0);
         EXPECT_EQ(room(h->buffirst), 0);
         EXPECT_EQ(room(t->buffirst), 28);
         EXPECT_EQ(t->buffirst->bufdoff, 0);
         osirelb(&h);
         EXPECT_EQ(osistlb(&t, 88), 0); // alone now: grows into that room
         EXPECT_EQ(nfrag(t), 1);
         osirelb(&t);
     }},
    {"osicpyb and osiscpyb share the areas",
     [] {
         bcb* s = made(200);
         s->bufclg += 5;
         bcb* c = nullptr;
         ASSERT_EQ(osicpyb(&c, s), 0);
         EXPECT_EQ(c->buffirst->bufddptr, s->buffirst->bufddptr);
         EXPECT_EQ(osigtxb(c), 5);
         osiwrb(c, "ZZ", 2);
         char got[2];
         osirdb(s, got, 2);
         EXPECT_EQ(std::string(got, 2), "ZZ");

         bcb* sub = nullptr;
         EXPECT_EQ(osiscpyb(&sub, s, 200, 1), 0);
         EXPECT_EQ(sub, nullptr);
         ASSERT_EQ(osiscpyb(&sub, s, 120, 500), 0);
         EXPECT_EQ(sub->bufulg, 80);
         ASSERT_EQ(nfrag(sub), 2);
         EXPECT_EQ(sub->buffirst->bufddptr + sub->buffirst->bufdoff, s->buffirst->bufddptr + 120);
         EXPECT_EQ(osigtxb(sub), 0);
         std::string want = content(s).substr(120);
         osirelb(&s);
         EXPECT_EQ(content(sub), want);
         osirelb(&sub);
         EXPECT_EQ(c->buffirst->bufdmptr->bufmown, 1);
         osirelb(&c);
     }},
    {"cursors: reading past the end, walking with a routine, positions",
     [] {
         bcb* b = made(300);
         char buf[400];
         EXPECT_EQ(osirdb(b, buf, 400), 300);
         EXPECT_EQ(std::string(buf, 300), pattern(300));
         EXPECT_EQ(osigtxb(b), 300);
         EXPECT_EQ(b->bufcur, b->buflast);

         EXPECT_EQ(osigtxb(nullptr), -1);
         b->bufclg = b->buflast->bufdoff + b->buflast->bufdulg + 1;
         EXPECT_EQ(osigtxb(b), -1); // behind the end of its fragment's data
         rewind(b);
         Walk w{{}, 2};
         EXPECT_EQ(osigwkb(b, 250, walkrtn, &w), 7);
         EXPECT_EQ(w.pieces, (std::vector<int32_t>{128, 122}));
         EXPECT_EQ(osigtxb(b), 250);

         rewind(b);
         EXPECT_EQ(osigwkb(b, 128, nullptr, nullptr), 0);
         EXPECT_EQ(b->bufcur, b->buffirst->bufdnxt); // on the next fragment's first byte
         EXPECT_EQ(osigtxb(b), 128);
         EXPECT_EQ(osiwrb(b, "!", 1), 1);
         EXPECT_EQ(content(b)[128], '!');
         EXPECT_EQ(osigwkb(b, 1000, nullptr, nullptr), 0);
         EXPECT_EQ(osigtxb(b), 300);
         EXPECT_EQ(osiwrb(b, "never", 5), 0); // at the end: nothing is written
         EXPECT_EQ(b->bufulg, 300);
         b->bufclg -= 3; // three octets before the end
         EXPECT_EQ(osiwrb(b, "never", 5), 3) << "what fits is written and counted";
         EXPECT_EQ(content(b).substr(297), "nev");
         EXPECT_EQ(b->bufulg, 300);
         osirelb(&b);
     }},
    {"osistlb shrinks to a boundary, grows past a shared area, 0 releases",
     [] {
         bcb* b = made(300);
         fcb* second = b->buffirst->bufdnxt;
         EXPECT_EQ(osistlb(&b, 256), 0);
         EXPECT_EQ(nfrag(b), 2);
         EXPECT_EQ(b->buflast, second);
         EXPECT_EQ(second->bufdulg, 128);

         bcb* c = nullptr;
         ASSERT_EQ(osicpyb(&c, b), 0);
         EXPECT_EQ(osistlb(&b, 260), 0);
         EXPECT_EQ(nfrag(b), 3);
         EXPECT_EQ(second->bufdulg, 128); // the shared area keeps its bytes
         EXPECT_EQ(b->bufulg, 260);
         EXPECT_EQ(content(c), pattern(256));
         osirelb(&c);

         EXPECT_EQ(osistlb(&b, 270), 0); // the last area is no longer shared: grows in place
         EXPECT_EQ(nfrag(b), 3);
         bcb* succ = made(1);
         b->bufnxt = succ;
         EXPECT_EQ(osistlb(&b, 0), 0);
         EXPECT_EQ(b, succ);
         osirelb(&b);
     }},
    {"osiremb of the whole length leaves the successor",
     [] {
         bcb* b = made(300);
         bcb* succ = made(2);
         b->bufnxt = succ;
         osiremb(&b, 130);
         EXPECT_EQ(b->bufulg, 170);
         EXPECT_EQ(nfrag(b), 2);
         EXPECT_EQ(content(b), pattern(300).substr(130));
         osiremb(&b, 170);
         EXPECT_EQ(b, succ);
         osirelb(&b);
     }},
    {"trims never leave the cursor on a released fragment",
     [] {
         bcb* b = made(300);
         osigwkb(b, 290, nullptr, nullptr);
         EXPECT_EQ(osistlb(&b, 100), 0);
         EXPECT_EQ(osigtxb(b), 100);
         rewind(b);
         osiremb(&b, 50);
         EXPECT_EQ(osigtxb(b), 0);
         char c;
         osirdb(b, &c, 1);
         EXPECT_EQ(c, pattern(300)[50]);
         osirelb(&b);

         b = made(300);
         bcb *h = nullptr, *t = nullptr;
         bcb* src = b;
         ASSERT_EQ(osifrgb(&h, &t, &src, 200), 0); // cut behind the cursor
         EXPECT_EQ(osigtxb(t), 0);
         osirdb(t, &c, 1);
         EXPECT_EQ(c, pattern(300)[200]);
         osirelb(&h);
         osirelb(&t);
     }},
    {"osispcb grows forward inside the room and adds a fragment before a shared area",
     [] {
         bcb* b = made(100, 1);
         int32_t frags = GCBM.nbde;
         EXPECT_EQ(osispcb(&b, 20), 0);
         EXPECT_EQ(GCBM.nbde, frags);
         EXPECT_EQ(b->bufulg, 120);
         EXPECT_EQ(osigtxb(b), 20); // a positive count leaves the cursor
         EXPECT_EQ(osispcb(&b, -8), 0);
         EXPECT_EQ(osigtxb(b), 0);
         osiwrb(b, "HEADER..", 8);
         EXPECT_EQ(content(b).substr(0, 8), "HEADER..");

         bcb* c = nullptr;
         ASSERT_EQ(osicpyb(&c, b), 0);
         EXPECT_EQ(osispcb(&b, -3), 0);
         EXPECT_EQ(nfrag(b), 2);
         EXPECT_EQ(b->bufcur, b->buffirst);
         EXPECT_EQ(b->buffirst->bufdulg, 3);
         EXPECT_EQ(osigtxb(b), 0);
         EXPECT_EQ(content(c).substr(0, 8), "HEADER..");
         osirelb(&c);
         osirelb(&b);

         EXPECT_EQ(osispcb(&b, -5), 0); // empty slot: a new buffer with room in front
         EXPECT_EQ(b->buffirst->bufdoff, 123);
         osirelb(&b);
     }},
    {"osimkb, osiumkb and osiapb move chains without copying",
     [] {
         bcb* b = made(10);
         fcb* chain = osiumkb(&b);
         EXPECT_EQ(b, nullptr);
         bcb* m = osimkb(chain);
         EXPECT_EQ(m->bufulg, 10);
         bcb* x = made(200);
         fcb* more = osiumkb(&x);
         EXPECT_EQ(osiapb(&m, more), m);
         EXPECT_EQ(m->bufulg, 210);
         EXPECT_EQ(content(m), pattern(10) + pattern(200));
         osirelb(&m);
     }},
    {"audit counters count buffers made and fragments taken; a new buffer has no mark",
     [] {
         unsigned char mem[16];
         bcb *a = nullptr, *c = nullptr, *h = nullptr, *t = nullptr, *f = nullptr;
         const struct {
             const char* op;
             std::function<void()> run;
             uint32_t bufs, frags;
         } steps[] = {
             {"nosigetb", [&] { nosigetb(&a, 300, 0); }, 1, 3},
             {"osicpyb", [&] { osicpyb(&c, a); }, 1, 3},
             {"osifrgb inside a fragment", [&] { osifrgb(&h, &t, &c, 200); }, 1, 1},
             {"osiasmb linking", [&] { osiasmb(&c, &h, &t); }, 0, 0},
             {"osispcb before a shared area", [&] { osispcb(&a, -130); }, 0, 2},
             {"osibcre", [&] { osibcre(&f, mem, 8, 16, 0, 9); }, 1, 1},
             {"osiexpb", [&] { osiexpb(&f, mem + 8, 8, 8, 0, 9); }, 0, 1},
         };
         for (const auto& s : steps) {
             audst before = AUDST;
             s.run();
             EXPECT_EQ(AUDST.bufgot - before.bufgot, s.bufs) << s.op;
             EXPECT_EQ(AUDST.frggot - before.frggot, s.frags) << s.op;
         }
         a->bufprp = a;
         bcb* old = a;
         osirelb(&a);
         ASSERT_EQ(nosigetb(&a, 1, 0), 0);
         EXPECT_EQ(a, old);
         EXPECT_EQ(a->bufprp, nullptr);
         for (bcb** x : {&a, &c, &f})
             osirelb(x);
         void* m = nullptr;
         int32_t k = 0;
         osirtvb(&m, &k);
         osirtvb(&m, &k);
     }},
    {"osibcre wraps caller memory and kind 6 waits for osirtvb",
     [] {
         unsigned char area[320];
         bcb* b = nullptr;
         md* d = osibcre(&b, area, 300, 320, 20, 6);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(b->bufulg, 300);
         EXPECT_EQ(b->bufcur->bufddptr + b->bufclg, area + 20);
         EXPECT_EQ(osigtxb(b), 0);
         bcb* c = nullptr;
         ASSERT_EQ(osicpyb(&c, b), 0);
         osirelb(&b);
         EXPECT_EQ(GCBM.firstdu, nullptr); // the copy still names it
         osirelb(&c);
         void* mem = nullptr;
         int32_t kind = -1;
         osirtvb(&mem, &kind);
         EXPECT_EQ(mem, area);
         EXPECT_EQ(kind, 6);
         osirtvb(&mem, &kind);
         EXPECT_EQ(mem, nullptr);
         EXPECT_EQ(kind, 6);
         EXPECT_TRUE(released.empty());
     }},
    {"osibcpy copies into one heap area, freed only at its last release",
     [] {
         std::string src = pattern(5000);
         bcb* b = nullptr;
         ASSERT_EQ(osibcpy(&b, src.data(), 5000), 0);
         EXPECT_EQ(nfrag(b), 1);
         EXPECT_EQ(content(b), src);
         EXPECT_EQ(osigtxb(b), 0);
         void* area = b->buffirst->bufddptr;
         auto held = [&] { return std::count(blocks.begin(), blocks.end(), area) == 1; };
         bcb *head = nullptr, *tail = nullptr;
         ASSERT_EQ(osifrgb(&head, &tail, &b, 1234), 0);
         EXPECT_EQ(content(head) + content(tail), src);
         osirelb(&head);
         EXPECT_TRUE(held()); // the tail still names it
         osirelb(&tail);
         EXPECT_FALSE(held());
         EXPECT_EQ(GCBM.firstdu, nullptr);
         EXPECT_TRUE(released.empty());
         bcb* none = nullptr;
         EXPECT_EQ(osibcpy(&none, src.data(), 0), -1);
         growleft = 0;
         EXPECT_EQ(osibcpy(&none, src.data(), 10), -1);
         EXPECT_EQ(none, nullptr);
         growleft = -1;
     }},
    {"kinds 1 to 5 go back at once through the kind release routine, 7 waits",
     [] {
         unsigned char area[64];
         const struct {
             int32_t kind;
             bool routine;
         } kinds[] = {{1, true}, {3, true}, {5, true}, {7, false}, {0x1d, false}};
         for (const auto& k : kinds) {
             released.clear();
             bcb* b = nullptr;
             md* d = osibcre(&b, area, 10, 64, 0, k.kind);
             osirelb(&b);
             EXPECT_EQ(released.size(), k.routine ? 1u : 0u) << k.kind;
             if (k.routine) {
                 EXPECT_EQ(released[0], d);
                 EXPECT_EQ(GCBM.firstdu, nullptr);
             } else {
                 void* mem = nullptr;
                 int32_t kind = 0;
                 osirtvb(&mem, &kind);
                 EXPECT_EQ(mem, area);
                 EXPECT_EQ(kind, k.kind);
             }
         }
         released.clear();
     }},
    {"osiexpb makes a buffer or appends one fragment, cursor left alone",
     [] {
         unsigned char one[8] = "abcdefg", two[8] = "1234567";
         bcb* b = nullptr;
         ASSERT_NE(osiexpb(&b, one, 7, 8, 0, 8), nullptr);
         osigwkb(b, 2, nullptr, nullptr);
         ASSERT_NE(osiexpb(&b, two, 7, 8, 0, 8), nullptr);
         EXPECT_EQ(b->bufulg, 14);
         EXPECT_EQ(osigtxb(b), 2);
         EXPECT_EQ(content(b), "abcdefg1234567");
         osirelb(&b);
         void* mem = nullptr;
         int32_t kind = 0;
         osirtvb(&mem, &kind); // last released first
         EXPECT_EQ(mem, two);
         osirtvb(&mem, &kind);
         EXPECT_EQ(mem, one);
     }},
    {"a get at the low threshold grows first; a chain grows the fragment pool",
     [] {
         std::vector<bcb*> held(75);
         for (auto& b : held)
             ASSERT_EQ(nosigetb(&b, 1, 0), 0);
         EXPECT_EQ(GCBM.nbce, 25);
         EXPECT_EQ(GCBM.totce, 100);
         bcb* one = nullptr;
         ASSERT_EQ(nosigetb(&one, 1, 0), 0);
         EXPECT_EQ(GCBM.totce, 200);
         EXPECT_EQ(GCBM.nbce, 124);
         osirelb(&one);
         for (auto& b : held)
             osirelb(&b);

         bcb* big = nullptr;
         ASSERT_EQ(nosigetb(&big, 51 * 128, 0), 0);
         EXPECT_EQ(GCBM.nbde, 149);
         EXPECT_EQ(GCBM.totde, 200);
         bcb* more = nullptr;
         ASSERT_EQ(nosigetb(&more, 100 * 128, 0), 0);
         EXPECT_EQ(GCBM.totde, 400);
         EXPECT_EQ(GCBM.totdde, 400);
         EXPECT_EQ(GCBM.nbde, 249);
         EXPECT_TRUE(shortkinds.empty());
         osirelb(&big);
         osirelb(&more);
     }},
};

class BufOps : public BufPools {};

TEST_F(BufOps, EdgeCases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        balanced();
    }
}

} // namespace
