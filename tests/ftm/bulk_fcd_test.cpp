// File contents both ways: framing per document type, the run-length code of
// INTAP-1 records and its carry across values, and the resumable decoder fed
// value after value, split at every point that matters.
#include "ftm/ftmblk.h"
#include "tests/ftm/ftmfix.h"

#include <random>

namespace {

using namespace ftmtest;

// Drives the sending routines for file contents (ftcfcq, ftbfcq) and the receiving ones (ftufcq,
// ftdfcq) against fixed octets and against each other. The fixture hangs rec on asc and makes asc
// the current association, so a test steers both directions through rec: compmode selects
// compression, rlepend holds the carry between pieces, and st holds the decoder's place in an
// unfinished element. split cuts an element into values and feed passes them to ftdfcq in order,
// keeping the return codes: 3 asks for the next value, 2 for another call on the same one, 1 ends
// the contents.
class Bulk : public Codec {
  protected:
    ftassoc asc{};
    ftfcrec rec{};
    // An alias into rec, so assigning a fresh rec in SetUp also replaces the state seen through
    // st.
    ftfcst& st = rec.st;
    void SetUp() override {
        Codec::SetUp();
        asc = ftassoc{};
        rec = ftfcrec{};
        asc.fstack = &rec;
        ftcur = &asc;
        ftdfci(&st);
    }
    void TearDown() override {
        ftdfci(&st);
        ftcur = nullptr;
        Codec::TearDown();
    }
};

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& v) {
    bcb* b = bufof(v);
    EXPECT_EQ(ftcfcq(&b), 0);
    // The compressor marks its result with bufpri1 2; an element that was only given a header by
    // ftifcq carries 1.
    EXPECT_EQ(b->bufpri1, 2);
    std::vector<std::uint8_t> r = bytes(b);
    osirelb(&b);
    return r;
}

// Expands the pieces one after the other with the association's carry.
std::vector<std::uint8_t> expandall(const std::vector<std::vector<std::uint8_t>>& pieces) {
    std::vector<std::uint8_t> r;
    for (auto& p : pieces) {
        bcb* b = bufof(p);
        // Expansion replaces the buffer in place. A code cut off at the end of one piece is
        // finished from the next through the carry in rec, so the pieces must go in in their
        // original order.
        EXPECT_EQ(ftufcq(&b), 0);
        auto v = bytes(b);
        r.insert(r.end(), v.begin(), v.end());
        osirelb(&b);
    }
    return r;
}

std::vector<std::uint8_t> random(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    // Runs of every length and literals: few distinct octets.
    for (std::size_t i = 0; i < n;) {
        // Two draws in three give a single octet, the rest a run of 1 to 80. Runs beyond 63 matter
        // because one repeat control cannot count further. The fixed seed makes a failing case
        // repeatable.
        std::size_t run = g() % 3 ? 1 : 1 + g() % 80;
        std::uint8_t o = std::uint8_t(g() % 4);
        for (std::size_t k = 0; k < run && i < n; ++k)
            v[i++] = o;
    }
    return v;
}

// A control octet holds a count in its low six bits; with both top bits set it repeats the next
// octet, otherwise that many literals follow. So 41 41 41 becomes C3 41, the lone 42 becomes 01
// 42, and 63 times 58 gives FF 58, since C0 + 3F is FF.
TEST_F(Bulk, CompressionVectors) {
    struct {
        std::string in, out;
    } cases[] = {
        {"41 41 41 42 43 43", "C3 41 01 42 C2 43"},
        {std::string(63 * 3 - 1, ' ')
             .replace(0, std::string::npos,
                      [] {
                          std::string s;
                          for (int i = 0; i < 63; ++i)
                              s += i ? " 58" : "58";
                          return s;
                      }()),
         "FF 58"},
        {"41 42", "02 41 42"},
        {"7A", "01 7A"},
    };
    for (auto& c : cases)
        EXPECT_EQ(hex(compress(unhex(c.in))), c.out) << c.in;
    // One octet more than a repeat control can count: FF 58 covers 63 of them and the last goes
    // out as the literal 01 58.
    std::vector<std::uint8_t> x64(64, 0x58);
    EXPECT_EQ(hex(compress(x64)), "FF 58 01 58");
}

TEST_F(Bulk, CompressionRoundTripsCutAtEveryPoint) {
    for (unsigned seed : {1u, 2u, 3u}) {
        auto data = random(300, seed);
        auto z = compress(data);
        EXPECT_EQ(expandall({z}), data);
        for (std::size_t cut = 1; cut < z.size(); ++cut) {
            std::vector<std::uint8_t> a(z.begin(), z.begin() + long(cut)),
                b(z.begin() + long(cut), z.end());
            ASSERT_EQ(expandall({a, b}), data) << "seed " << seed << " cut " << cut;
            // A carry left over here would be applied to the start of the next record.
            EXPECT_EQ(rec.rlepend, 0);
        }
    }
}

// The tag depends on the document type. Types 3 and 4 use 04, 9 and 13 use E2, and 11 gets no
// header at all. The others take strtype, as 0x19 gives 19, but type 6 with 23 is sent as 1A, not
// as 17.
TEST_F(Bulk, FramingVectors) {
    struct {
        int doctype;
        std::uint8_t flags, strtype;
        std::string data, out;
    } cases[] = {
        {1, 0, 0x19, "61 62", "19 02 61 62"}, {2, 0, 0x16, "61", "16 01 61"},
        {3, 0, 0, "01 02", "04 02 01 02"},    {4, 0, 0, "01", "04 01 01"},
        {6, 0, 23, "61", "1A 01 61"},         {7, 0x08, 24, "61", "18 01 61"},
        {8, 0, 0x16, "61", "16 01 61"},       {9, 0, 0, "30 00", "E2 02 30 00"},
        {13, 0, 0, "30 00", "E2 02 30 00"},   {10, 0, 0x80, "61 61 61", "80 03 61 61 61"},
        {14, 0, 0x81, "62", "81 01 62"},      {11, 0, 0, "61", "61"},
    };
    for (auto& c : cases) {
        bcb* b = bufof(c.data);
        ftbfcq(c.doctype, &b, c.flags, c.strtype);
        EXPECT_EQ(hex(b), c.out) << "document type " << c.doctype;
        osirelb(&b);
    }
    // 200 octets no longer fit a one-octet length, so the header is 04 81 C8 and the total becomes
    // 3 + 200 = 203.
    std::vector<std::uint8_t> d(200, 0x33);
    bcb* b = bufof(d);
    ftbfcq(3, &b, 0, 0);
    EXPECT_EQ(hex(bytes(b)).substr(0, 8), "04 81 C8");
    EXPECT_EQ(b->bufulg, 203);
    osirelb(&b);
    // Compressed INTAP-1: the whole element goes through the code.
    rec.compmode = 2;
    // The header is compressed along with the data: 80 03 61 61 61 becomes two literals, 02 80 03,
    // and a repeat, C3 61.
    b = bufof("61 61 61");
    ftbfcq(10, &b, 0, 0x80);
    EXPECT_EQ(hex(b), "02 80 03 C3 61");
    osirelb(&b);
}

TEST_F(Bulk, StructureElementsAndDefaults) {
    bcb* b = nullptr;
    ASSERT_EQ(ftbnsq(&b), 0);
    EXPECT_EQ(hex(b), "41 00");
    // b still holds 41 00 and is not released first: the new element is put in front of what the
    // pointer already has.
    ASSERT_EQ(ftbxsq(&b), 0);
    EXPECT_EQ(hex(b), "42 00 41 00");
    osirelb(&b);
    ASSERT_EQ(ftbdtd(&b, 13), 0);
    EXPECT_EQ(hex(b), "80 04 05 00 00 00");
    osirelb(&b);
    ASSERT_EQ(ftbdtd(&b, 1), 0);
    EXPECT_EQ(hex(b), "30 00");
    osirelb(&b);
    b = bufof("61");
    ASSERT_EQ(ftifcq(&b, 0x04), 0);
    EXPECT_EQ(hex(b), "04 01 61");
    EXPECT_EQ(b->bufpri1, 1);
    osirelb(&b);
}

// Feeds the values, collecting results and delivered octets.
struct fed {
    std::vector<int> results;
    std::vector<std::uint8_t> data;
    int pieces = 0;
};

fed feed(std::uint8_t doctype, ftfcst* st, const std::vector<std::vector<std::uint8_t>>& values) {
    fed f;
    std::uint8_t id = 0;
    for (auto& v : values) {
        bcb* in = bufof(v);
        for (;;) {
            bcb* out = nullptr;
            // The value is handed over on the first call only. Later calls pass null and go on
            // with what the decoder kept in st, which is why in is cleared right after.
            int rc = ftdfcq(doctype, st, in, &out, &id);
            in = nullptr;
            f.results.push_back(rc);
            for (bcb* b = out; b; b = b->bufnxt)
                for (const fcb* g = b->buffirst; g; g = g->bufdnxt)
                    ++f.pieces;
            auto o = bytes(out);
            f.data.insert(f.data.end(), o.begin(), o.end());
            osirelb(&out);
            if (rc != FTFC_MORE) break;
        }
    }
    return f;
}

// The offsets must ascend and stay within v. Each one ends a piece and the rest forms the last, so
// {4000, 8000} cuts 10004 octets into 4000, 4000 and 2004, and an empty list gives v whole.
std::vector<std::vector<std::uint8_t>> split(const std::vector<std::uint8_t>& v,
                                             std::initializer_list<std::size_t> at) {
    std::vector<std::vector<std::uint8_t>> r;
    std::size_t from = 0;
    for (std::size_t a : at) {
        r.emplace_back(v.begin() + long(from), v.begin() + long(a));
        from = a;
    }
    r.emplace_back(v.begin() + long(from), v.end());
    return r;
}

TEST_F(Bulk, LongOctetStringInThreeValues) {
    std::vector<std::uint8_t> data = random(10000, 7);
    // The length octets 27 10 are 10000, which with this four-octet header makes an element of
    // 10004.
    std::vector<std::uint8_t> el = {0x04, 0x82, 0x27, 0x10};
    el.insert(el.end(), data.begin(), data.end());
    fed f = feed(3, &st, split(el, {4000, 8000}));
    EXPECT_EQ(f.results, (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(f.data, data);
    EXPECT_EQ(asc.ccc, 0);
}

// A constructed indefinite OCTET STRING of two segments, cut at every point:
// inside the headers, the contents and the end-of-contents.
TEST_F(Bulk, ConstructedStringSplitAnywhere) {
    auto el = unhex("24 80 04 03 61 62 63 04 81 02 64 65 00 00");
    for (std::size_t cut = 1; cut < el.size(); ++cut) {
        // Starting afresh keeps a failure at one cut from spoiling the next.
        ftdfci(&st);
        fed f = feed(3, &st, split(el, {cut}));
        EXPECT_EQ(hex(f.data), "61 62 63 64 65") << "cut " << cut;
        EXPECT_EQ(f.results.back(), FTFC_DONE) << "cut " << cut;
    }
}

TEST_F(Bulk, TwoElementsInOneValueAndIncompleteHeader) {
    fed f = feed(1, &st, {unhex("19 02 61 62 19 01 63")});
    EXPECT_EQ(f.results, (std::vector<int>{2, 1}));
    EXPECT_EQ(hex(f.data), "61 62 63");
    // The length 82 00 02 is itself spread over the values. Nothing can be delivered until its
    // last octet arrives, so the first two calls only ask for more.
    fed g = feed(1, &st, {unhex("19"), unhex("82 00"), unhex("02 61 62")});
    EXPECT_EQ(g.results, (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(hex(g.data), "61 62");
}

TEST_F(Bulk, RawModeDeliversWholeElement) {
    auto el = unhex("E2 05 30 03 80 01 07");
    // For type 9 the header E2 05 is delivered with the contents, unlike the string types above,
    // where it is stripped.
    fed f = feed(9, &st, split(el, {3}));
    EXPECT_EQ(f.results, (std::vector<int>{3, 1}));
    EXPECT_EQ(hex(f.data), "E2 05 30 03 80 01 07");
}

TEST_F(Bulk, CompressedRecordCarriedAcrossValues) {
    rec.compmode = 3;
    // 80 05 61 61 61 61 62 compressed: 02 80 05 C4 61 01 62; the repeat
    // control C4 ends the first value.
    fed f = feed(10, &st, {unhex("02 80 05 C4"), unhex("61 01 62")});
    EXPECT_EQ(f.results, (std::vector<int>{3, 1}));
    EXPECT_EQ(hex(f.data), "61 61 61 61 62");
}

// Every document type, each framed by the sender and taken apart by the
// receiver, a long and a short element.
TEST_F(Bulk, EveryDocumentTypeBothWays) {
    struct {
        int doctype;
        std::uint8_t strtype;
        int mode;
    } cases[] = {{1, 0x19, 0},  {2, 0x1A, 0},  {3, 0, 0},    {4, 0, 0},  {6, 0x16, 0},
                 {7, 0x04, 0},  {8, 0x1B, 0},  {9, 0, 0},    {13, 0, 0}, {10, 0x80, 0},
                 {14, 0x81, 0}, {10, 0x80, 2}, {14, 0x81, 3}};
    for (auto& c : cases) {
        for (std::size_t n : {3u, 1000u}) {
            rec.compmode = c.mode;
            std::vector<std::uint8_t> data = random(n, unsigned(n + c.doctype));
            // Types 9 and 13 carry a ready-made element, so the random octets are wrapped in a 30
            // header first; the receiver then returns them inside the E2 element the sender added.
            if (c.doctype == 9 || c.doctype == 13) data = tlv(0x30, hex(random(n, 5)));
            bcb* b = bufof(data);
            ftbfcq(c.doctype, &b, 0, c.strtype);
            auto wire = bytes(b);
            osirelb(&b);
            auto values = wire.size() > 10 ? split(wire, {wire.size() / 3, wire.size() / 2})
                                           : split(wire, {});
            // Sender and receiver share rec here, so the carry is cleared between them. st is not
            // reset between cases: a finished element has to leave the decoder ready for the next.
            rec.rlepend = 0;
            fed f = feed(std::uint8_t(c.doctype), &st, values);
            std::vector<std::uint8_t> want = data;
            if (c.doctype == 9 || c.doctype == 13) want = tlv(0xE2, hex(data));
            EXPECT_EQ(f.data, want) << "document type " << c.doctype << " mode " << c.mode;
            EXPECT_EQ(f.results.back(), FTFC_DONE) << "document type " << c.doctype;
        }
    }
}

TEST_F(Bulk, MalformedContentsRefused) {
    std::string deep;
    for (int i = 0; i < 10; ++i)
        deep += "24 80 ";
    // Nine nested constructed strings, properly closed, are the deepest accepted; the ten opened
    // in deep are refused with error 40.
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += "24 80 ";
    nine += "04 01 61";
    for (int i = 0; i < 9; ++i)
        nine += " 00 00";
    struct {
        int doctype;
        std::string in;
        int group, error;
    } cases[] = {
        {3, deep, 3, 40},
        {3, "24 06 19 01 61 04 01 62", 3, asneWGHEAD},
        {3, "04 80", 3, asneWGUNDEF_L},
        {3, "24 04 04 05 61 62", 3, asneWGLSUBLENG},
        {3, "04 85 01 00 00 00 00", 3, asneOVRLENGTH},
        {3, "24 80 04 01 61 00 01", 3, asneWGLEOC_LENG},
        {3, "24 03 04 82 00 01", 3, asneOVRBOUND},
        {3, "00 00", 3, asneWGEOC},
        {3, "19 01 61", 3, asneWGHEAD},
        {1, "04 01 61", 3, asneWGHEAD},
        {10, "82 01 61", 3, asneWGHEAD},
        {5, "04 01 61", 2, asneWGHEAD},
        {12, "04 01 61", 2, asneWGHEAD},
    };
    for (auto& c : cases) {
        ftdfci(&st);
        // Cleared for each case so that the count below shows exactly one report for this refusal.
        kertest::reports.clear();
        std::uint8_t id = 0;
        bcb* out = nullptr;
        // The decoder takes over the input buffer even when it fails, and must keep none of it in
        // st.pending.
        EXPECT_EQ(ftdfcq(std::uint8_t(c.doctype), &st, bufof(c.in), &out, &id), FTFC_FAILED)
            << c.in;
        EXPECT_EQ(asnerror, c.error) << c.in;
        EXPECT_EQ(st.pending, nullptr);
        osirelb(&out);
        EXPECT_EQ(reports(2, 1), 1) << c.in;
    }
    ftdfci(&st);
    fed f = feed(3, &st, {unhex(nine)});
    EXPECT_EQ(f.results, (std::vector<int>{1}));
    EXPECT_EQ(hex(f.data), "61");
}

} // namespace
