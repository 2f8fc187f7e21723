// User data in and out: the TD head written in front of P-DATA octets, and
// the scanner that cuts PDVs out of session segments.
#include "pst/pstent.h"
#include "pst/pstout.h"
#include "pst/pstsyn.h"
#include "pst/pstudd.h"
#include "tests/pst/pst_fixture.h"

#include <cstring>
#include <map>
#include <set>

namespace {

using namespace psttest;
using bytes = std::vector<std::uint8_t>;

class PstUdd : public dectest::Dec {
  protected:
    pscx cx{};
    Def_ctx entity{};
    void SetUp() override {
        Dec::SetUp();
        psrecpool.pool.size = PS_RECSIZE;
        GDCP = &entity;
        GCCP = &cx;
        cx.ndef = 2;
        ini_frgdecpst(0);
    }
    void TearDown() override {
        EXPECT_EQ(cx.declist, nullptr);
        EXPECT_EQ(cx.udkept, nullptr);
        osirelb(&GBP);
        osirelb(&cx.udkept);
        while (void* r = psrecpool.pool.free) {
            psrecpool.pool.free = *static_cast<void**>(r);
            std::free(r);
        }
        psrecpool = psrecs{};
        GCCP = nullptr;
        GDCP = nullptr;
        Dec::TearDown();
    }
};

bcb* marked(const bytes& v, std::int32_t pri1, std::int32_t pri2 = 0) {
    bcb* b = bufof(v);
    b->bufpri1 = pri1;
    b->bufpri2 = pri2;
    return b;
}

// The octets of a whole chain.
std::string chain(const bcb* b) {
    std::string s;
    for (; b; b = b->bufnxt)
        s += octets(b);
    return s;
}

// A delivered chunk: its octets, flags and context.
struct chunk {
    std::string hex;
    std::int32_t pri1, pri2;
};

// The addresses of every octet a chain holds.
std::set<const std::uint8_t*> where(const bcb* b) {
    std::set<const std::uint8_t*> a;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            for (int k = 0; k < f->bufdulg; ++k)
                a.insert(f->bufddptr + f->bufdoff + k);
    return a;
}

// Feeds the octets to psddta in segments cut at the given points; the
// chunks delivered, and the last result. Every chunk octet must lie in a
// segment given: the values are cut out, not copied.
int feed(const bytes& v, const std::vector<std::size_t>& cuts, std::vector<chunk>& out) {
    std::size_t from = 0;
    int rc = 2;
    std::vector<std::size_t> at = cuts;
    at.push_back(v.size());
    std::set<const std::uint8_t*> given;
    for (std::size_t k = 0; k < at.size(); ++k) {
        bool last = k + 1 == at.size();
        bytes seg(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(at[k]));
        from = at[k];
        GBP = seg.empty() ? nullptr : marked(seg, last ? 0x80 : 0);
        auto mine = where(GBP);
        given.insert(mine.begin(), mine.end());
        rc = psddta();
        for (bcb* b = GBP; b; b = b->bufnxt) {
            for (const std::uint8_t* p : where(b))
                EXPECT_TRUE(given.count(p)) << "a value octet was copied";
            out.push_back({hexof(octets(b)), b->bufpri1, b->bufpri2});
        }
        osirelb(&GBP);
        if (rc != 2) return rc;
    }
    return rc;
}

// The PDVs the chunks make up: context and octets, in order.
std::vector<std::pair<std::int32_t, std::string>> pdvs(const std::vector<chunk>& ps) {
    std::vector<std::pair<std::int32_t, std::string>> r;
    bool open = false;
    for (const chunk& p : ps) {
        if (!open) r.push_back({p.pri2, ""});
        r.back().second += (r.back().second.empty() || p.hex.empty() ? "" : " ") + p.hex;
        open = !(p.pri1 & 0x40);
    }
    return r;
}

const struct {
    const char* name;
    const char* in;
    std::vector<std::pair<std::int32_t, std::string>> want;
} samples[] = {
    {"octet-aligned", "61 80 30 80 02 01 03 81 03 41 42 43 00 00 00 00", {{3, "41 42 43"}}},
    {"single type",
     "61 0E 30 0C 02 01 01 A0 07 30 05 02 01 05 04 00",
     {{1, "30 05 02 01 05 04 00"}}},
    {"single type, indefinite",
     "61 80 30 80 02 01 01 A0 80 30 80 02 01 05 00 00 00 00 00 00 00 00",
     {{1, "30 80 02 01 05 00 00"}}},
    {"octet-aligned in segments",
     "61 80 30 80 02 01 03 A1 80 04 02 41 42 04 01 43 00 00 00 00 00 00",
     {{3, "41 42 43"}}},
    {"two definite PDVs",
     "61 12 30 07 02 01 03 81 02 41 42 30 07 02 01 05 81 02 43 44",
     {{3, "41 42"}, {5, "43 44"}}},
    {"with a syntax name",
     "61 80 30 80 06 02 51 01 02 02 01 00 82 02 00 F0 00 00 00 00",
     {{256, "00 F0"}}},
};

TEST_F(PstUdd, WholeAndSplitAtEveryOctet) {
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        bytes v = dectest::unhex(s.in);
        std::vector<chunk> whole;
        ASSERT_EQ(feed(v, {}, whole), 0);
        EXPECT_EQ(pdvs(whole), s.want);
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(whole.front().pri1 & 0x18, 0x18);
        EXPECT_EQ(whole.back().pri1 & 0x60, 0x60);
        for (std::size_t c = 1; c < v.size(); ++c) {
            std::vector<chunk> split;
            ASSERT_EQ(feed(v, {c}, split), 0) << "cut at " << c;
            EXPECT_EQ(pdvs(split), s.want) << "cut at " << c;
            EXPECT_EQ(split.front().pri1 & 0x18, 0x18) << "cut at " << c;
        }
        std::vector<std::size_t> every;
        for (std::size_t c = 1; c < v.size(); ++c)
            every.push_back(c);
        std::vector<chunk> singles;
        ASSERT_EQ(feed(v, every, singles), 0);
        EXPECT_EQ(pdvs(singles), s.want);
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
        EXPECT_EQ(GCBM.nbde, GCBM.totde);
    }
}

TEST_F(PstUdd, OneChunkCarriesTheFlags) {
    std::vector<chunk> p;
    ASSERT_EQ(feed(dectest::unhex(samples[0].in), {}, p), 0);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].pri1, 2 | 0x08 | 0x10 | 0x20 | 0x40);
    p.clear();
    // Cut after 81 03 41: "A" first, without the end; then "BC" ending it.
    ASSERT_EQ(feed(dectest::unhex(samples[0].in), {10}, p), 0);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].hex, "41");
    EXPECT_EQ(p[0].pri1, 2 | 0x08 | 0x10);
    EXPECT_EQ(p[1].hex, "42 43");
    EXPECT_EQ(p[1].pri1, 2 | 0x20 | 0x40);
}

TEST_F(PstUdd, PassesThroughWithOneContext) {
    cx.ndef = 1;
    ini_frgdecpst(0);
    std::vector<chunk> p;
    bytes v = dectest::unhex("01 02 03 04 05 06");
    ASSERT_EQ(feed(v, {2, 4}, p), 0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].pri1, 0x10);
    EXPECT_EQ(p[1].pri1, 0);
    EXPECT_EQ(p[2].pri1, 0x20);
    EXPECT_EQ(p[0].hex + " " + p[1].hex + " " + p[2].hex, "01 02 03 04 05 06");
}

std::string nested(int n) {
    std::string s = "61 80 30 80 02 01 01 A0 80";
    for (int k = 0; k < n; ++k)
        s += " 30 80";
    for (int k = 0; k < n + 3; ++k)
        s += " 00 00";
    return s;
}

TEST_F(PstUdd, RefusesMalformedUserData) {
    const char* bad[] = {
        "62 80 30 80 02 01 03 81 01 41 00 00 00 00",             // not fully encoded data
        "61 80 31 80 02 01 03 81 01 41 00 00 00 00",             // not a PDV-list
        "61 80 30 80 02 03 00 00 03 81 01 41 00 00 00 00",       // 3-octet context identifier
        "61 80 30 80 02 01 03 83 01 41 00 00 00 00",             // no such PDV choice
        "61 80 30 80 02 01 03 81 80 41 00 00 00 00",             // indefinite primitive
        "61 80 30 80 02 01 03 81 05 41 42 00 00",                // value past the user data
        "61 80 30 80 02 01 01 A0 80 30 85 00 00 00 00 01 00",    // 5 length octets
        "61 80 30 80 02 01 03 A1 80 03 01 41 00 00 00 00 00 00", // wrong inner tag
        "61 80 30 80 02 01 03 81 01 41 00 01 00 00",             // bad end-of-contents
        "61 80 30 80 02 01 03 81 01 41 00 00 00 00 55",          // octets after the end
        "61 0A 30 09 02 01 03 81 01 41 00 00",                   // PDV-list past the user data
        "61 0B 30 09 02 01 01 A0 04 02 01 05 00 00",             // [0] short of its PDV-list
        "61 80 30 80 02 01 01 A0 80 30 03 02 05 01 00 00 00 00", // inner element past its own
        "61 80 30 80 02 01 03 81 01 41",                         // ends inside the user data
        "61 80 30 80 06 84 83 83 7A 0C 02 01 03 81 01 41",       // syntax name past all
        "61 0C 30 00 02 01 01 A0 80 02 01 05 00 00",             // PDV-list shorter than its headers
        "61 0D 30 00 06 01 2B 02 01 03 81 01 41",                // the same with a syntax name
    };
    std::vector<std::string> all(std::begin(bad), std::end(bad));
    all.push_back(nested(PS_MAXNEST + 2)); // deeper than the records
    for (const std::string& h : all) {
        bytes v = dectest::unhex(h);
        for (std::size_t c = 0; c < v.size(); ++c) {
            std::vector<chunk> p;
            std::vector<std::size_t> cuts;
            if (c) cuts.push_back(c);
            EXPECT_EQ(feed(v, cuts, p), 1) << h << " cut at " << c;
            EXPECT_EQ(cx.declist, nullptr);
            EXPECT_EQ(cx.udkept, nullptr);
            EXPECT_EQ(GCBM.nbce, GCBM.totce) << h;
            EXPECT_EQ(GCBM.nbde, GCBM.totde) << h;
            ini_frgdecpst(0);
        }
    }
    // Within the records, the same nesting is fine.
    std::vector<chunk> p;
    EXPECT_EQ(feed(dectest::unhex(nested(PS_MAXNEST - 2)), {}, p), 0);
}

// The head pscdta writes, as text, and the chain released.
std::string framed(bcb* b) {
    pscdta(&b);
    std::string h = hexof(chain(b));
    osirelb(&b);
    return h;
}

TEST_F(PstUdd, FramesPData) {
    bytes d200(200, 0x5A);
    std::string z = hexof(std::string(200, 'Z'));
    EXPECT_EQ(framed(marked(d200, 1 | 0x08 | 0x10 | 0x20 | 0x40, 1)),
              "61 82 00 D3 30 82 00 CF 02 01 01 A0 82 00 C8 " + z);
    struct {
        std::int32_t pri1, pri2;
        const char* want;
    } t[] = {
        {1 | 0x08 | 0x10, 1, "61 80 30 80 02 01 01 A0 80 41 42"}, // the PDV continues
        {1, 1, "41 42"},                                          // nor opens nor ends
        {1 | 0x40, 1, "41 42 00 00 00 00"},                       // it closes
        {1 | 0x40 | 0x20, 1, "41 42 00 00 00 00 00 00"},          // and ends the user data
        {2 | 0x08 | 0x40, 3, "30 07 02 01 03 81 02 41 42"},
        {2 | 0x08, 3, "30 80 02 01 03 A1 80 04 02 41 42"},
        {3 | 0x40, 3, "03 02 41 42 00 00 00 00"},
        {1 | 0x08 | 0x40, 127, "30 07 02 01 7F A0 02 41 42"},
        {1 | 0x08 | 0x40, 128, "30 08 02 02 00 80 A0 02 41 42"},
        {1 | 0x08 | 0x40, 32767, "30 08 02 02 7F FF A0 02 41 42"},
        {1 | 0x08 | 0x40, 32768, "30 09 02 03 00 80 00 A0 02 41 42"},
        {0 | 0x08 | 0x20, 0, "41 42"}, // already encoded: unchanged
    };
    for (const auto& e : t) {
        bcb* b = marked({0x41, 0x42}, e.pri1, e.pri2);
        EXPECT_EQ(framed(b), e.want) << std::hex << e.pri1 << " " << e.pri2;
    }
    // The data stays where the user put it: heads come in front of it.
    bcb* b = marked(d200, 1 | 0x08 | 0x40, 5);
    auto before = where(b);
    pscdta(&b);
    auto after = where(b);
    for (const std::uint8_t* p : before)
        EXPECT_TRUE(after.count(p));
    EXPECT_EQ(b->bufpri1, 0);
    osirelb(&b);
}

TEST_F(PstUdd, FramedDataScansBack) {
    // A PDV in three P-DATA of kind 2, two PDVs in one of them, back
    // through the scanner as the same values.
    bytes a(300, 0x11), b(5, 0x22), c(7, 0x33);
    bcb* p1 = marked(a, 2 | 0x08 | 0x10, 9);
    bcb* p2 = marked(b, 2, 9);
    bcb* p3 = marked(c, 2 | 0x40, 9);
    p3->bufnxt = marked({0x44}, 1 | 0x40, 11);
    p3->bufnxt->bufpri1 = 1 | 0x40;
    bcb* p4 = marked({0x05, 0x00}, 1 | 0x08 | 0x40 | 0x20, 13);
    bytes stream;
    for (bcb* p : {p1, p2, p3, p4}) {
        pscdta(&p);
        std::string s = chain(p);
        stream.insert(stream.end(), s.begin(), s.end());
        osirelb(&p);
    }
    std::vector<chunk> got;
    ASSERT_EQ(feed(stream, {100, 200, 313, 320}, got), 0)
        << hexof(std::string(stream.begin(), stream.end()));
    auto r = pdvs(got);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].first, 9);
    EXPECT_EQ(dectest::unhex(r[0].second).size(), 312u);
    EXPECT_EQ(r[1], (std::pair<std::int32_t, std::string>{11, "44"}));
    EXPECT_EQ(r[2], (std::pair<std::int32_t, std::string>{13, "05 00"}));
}

} // namespace

namespace {

TEST_F(PstUdd, OneContextRule) {
    struct {
        std::int32_t ndef;
        std::uint8_t cm;
        std::int32_t pri1;
        int ok;
        const char* want;
    } t[] = {
        {0, 0, 0, 1, "40 02 41 42"},
        {1, 0, 0, 1, "40 02 41 42"},
        {1, 1, 0, 0, ""},
        {2, 0, 0, 0, ""},
        {0, 0, 1, 0, ""},
        {1, 0, 1, 0, ""},
        {1, 1, 1, 1, "61 09 30 07 02 01 07 A0 02 41 42"},
        {2, 0, 2, 1, "61 09 30 07 02 01 07 81 02 41 42"},
        {2, 0, 1 | 1 << 8, 1, "61 0D 30 0B 06 02 51 01 02 01 07 A0 02 41 42"},
        {2, 0, 1 | 3 << 8, 0, ""}, // an abstract syntax as transfer syntax
        {2, 0, 1 | 0x80, 0, ""},   // an inline name without inline names
    };
    pssynini();
    for (const auto& e : t) {
        cx.ndef = e.ndef;
        cx.ctxmgmt = e.cm;
        cx.psap = -1;
        GBP = marked({0x41, 0x42}, e.pri1, 7);
        EXPECT_EQ(onepsc() != 0, e.ok != 0) << e.ndef << " " << int(e.cm) << " " << e.pri1;
        EXPECT_EQ(take(&GBP), e.want);
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
    }
}

} // namespace
