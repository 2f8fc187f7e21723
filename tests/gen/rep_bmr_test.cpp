// Report builders: the octets of the records they make.
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> flushed;

void capture(uint8_t* msg, int len) {
    flushed.emplace_back(msg, msg + len);
}

class RepBmr : public ::testing::Test {
  protected:
    void SetUp() override { use(512); }
    void use(int size) {
        buf.assign(size_t(size), 0);
        bmrbuf = buf.data();
        bmrblg = size;
        bmrnb = 0;
    }
    RepBmr() {
        saved = {bmrbuf, bmrblg, bmrmsk, bmrout, GTIME};
        flushed.clear();
        bmrout = capture;
        bmrmsk = BMRMSKOUT;
        GTIME = 0x301a4;
        savedid = ulmar_id[3];
        ulmar_id[3] = 0x5a;
    }
    ~RepBmr() override {
        bmrnb = 0;
        bmrbuf = saved.buf;
        bmrblg = saved.blg;
        bmrmsk = saved.msk;
        bmrout = saved.out;
        GTIME = saved.time;
        ulmar_id[3] = savedid;
    }
    struct {
        uint8_t* buf;
        int blg;
        int msk;
        bmroutfn out;
        uint64_t time;
    } saved;
    uint8_t savedid;
    Bytes buf;
    Bytes fill = Bytes(255, 0x33);
};

// Header of a first record: time 01a4, stack octet 5a.
Bytes hdr(int comp, int sub, int cls, int code, int flags) {
    return {0x01,         0xa4,         0x5a,          uint8_t(comp),
            uint8_t(sub), uint8_t(cls), uint8_t(code), uint8_t(flags)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

TEST_F(RepBmr, IntegersTakeTheFewestOctets) {
    struct {
        int32_t v;
        Bytes val;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x00, 0x80}},
        {-1, {0xff}},
        {-128, {0x80}},
        {-129, {0xff, 0x7f}},
        {0x8000, {0x00, 0x80, 0x00}},
        {0x7fffffff, {0x7f, 0xff, 0xff, 0xff}},
        {INT32_MIN, {0x80, 0x00, 0x00, 0x00}},
    };
    for (auto& c : cases) {
        flushed.clear();
        osibhdr(99, 99, 5, 42);
        osibint(33033, c.v);
        EXPECT_EQ(osibflush(7), 7);
        Bytes item = {0x81, 0x09, uint8_t(c.val.size())};
        item.insert(item.end(), c.val.begin(), c.val.end());
        ASSERT_EQ(flushed.size(), 1u);
        EXPECT_EQ(flushed[0], cat({hdr(99, 99, 0xc5, 42, 0), item, {0}})) << c.v;
    }
}

TEST_F(RepBmr, EveryBuilderWritesItsItem) {
    osibhdr(3, 7, 0, 12);
    osibcstr(ITEXT, "ab");
    osibcstr(518, "");
    osibxhdr();
    osibastr(519, "xyz", 2);
    osibbstr(1541, "\x01\x02\x03", 3);
    osibchar(33804, 'S');
    osiblong(294, 0x1234567800000080L);
    osi2bint(33028, 3, 33027, -2);
    osibflush(0);
    Bytes items = {0x82, 0x06, 3, 'a',  'b',  0,             // text with its NUL
                   0x02, 0x06, 1, 0,                         // empty text
                   0x40,                                     // line break
                   0x02, 0x07, 3, 'x',  'y',  0,             // n characters and a NUL
                   0x06, 0x05, 3, 1,    2,    3,             // octets as they are
                   0x84, 0x0c, 1, 'S',                       // one octet
                   0x01, 0x26, 2, 0x00, 0x80,                // low 32 bits of a long
                   0x81, 0x04, 1, 3,    0x81, 0x03, 1, 0xfe, // two integers
                   0};
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0], cat({hdr(3, 7, 0xc0, 12, 0), items}));
}

TEST_F(RepBmr, ClassOctetFollowsTheMask) {
    struct {
        int mask, cls, octet;
    } cases[] = {
        {0xc0, 0, 0xc0},   {0xc0, 5, 0xc5}, {0xc0, 199, 0xc7}, // outside commands
        {0x80, 0, 0x80},   {0x80, 5, 0x80}, {0x80, 192, 0xc0}, // text command
        {0x80, 199, 0xc7}, {0x43, 0, 0x43}, {0x43, 193, 0xc1}, // binary command
    };
    for (auto& c : cases) {
        flushed.clear();
        bmrmsk = c.mask;
        osibhdr(99, 99, c.cls, 13);
        osibflush(0);
        ASSERT_EQ(flushed.size(), 1u);
        EXPECT_EQ(flushed[0][BMRCLASS], c.octet) << c.mask << " " << c.cls;
    }
}

TEST_F(RepBmr, RecordsChainWhileMoreThan64OctetsAreFree) {
    osibhdr(99, 99, 0, 15);
    osibint(33024, 70);
    osibeols();
    osibhdr(62, 1, 3, 2);
    osibflush(0);
    ASSERT_EQ(flushed.size(), 1u);
    // Octets 0 to 2 of a chained record are not written.
    EXPECT_EQ(flushed[0], cat({hdr(99, 99, 0xc0, 15, 0x80),
                               {0x81, 0x00, 1, 70, 0},
                               {0, 0, 0, 0, 0, 0, 0, 0xc0, 0}, // end marker of an answer
                               {0, 0, 0, 62, 1, 0xc3, 2, 0, 0}}));

    // Fill the record until exactly 64 octets are free: the next report
    // sends the message and starts a new one.
    flushed.clear();
    osibhdr(99, 99, 0, 75);
    osibbstr(IDATA, fill.data(), 250);
    osibbstr(IDATA, fill.data(), 183);
    EXPECT_EQ(bmrf, 64);
    osibhdr(99, 99, 0, 75);
    EXPECT_EQ(flushed.size(), 1u);
    EXPECT_EQ(bmrnb, 1);
    osibflush(0);
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[0][BMRFLAGS], 0);
    EXPECT_EQ(flushed[1], cat({hdr(99, 99, 0xc0, 75, 0), {0}}));
}

// Items that do not fit cut the record: the cut part is sent flagged 0x01 and
// the rest continues in a new message flagged 0x02 with the same header.
TEST_F(RepBmr, OversizedRecordIsCutAndContinued) {
    GTIME = 0x1a4;
    osibhdr(99, 99, 5, 74);
    Bytes v(60, 0x11);
    for (int i = 0; i < 10; i++) {
        v[0] = uint8_t(i);
        if (i == 7) GTIME = 0x2222; // the continuation keeps the first time
        osibbstr(IDATA, v.data(), 60);
    }
    osibflush(0);
    ASSERT_EQ(flushed.size(), 2u);
    Bytes first = hdr(99, 99, 0xc5, 74, BMRCUT), second = hdr(99, 99, 0xc5, 74, BMRCONT);
    for (int i = 0; i < 10; i++) {
        Bytes& m = i < 7 ? first : second;
        v[0] = uint8_t(i);
        m.insert(m.end(), {0x06, 0x06, 60});
        m.insert(m.end(), v.begin(), v.end());
    }
    first.push_back(0);
    second.push_back(0);
    EXPECT_EQ(flushed[0], first);
    EXPECT_EQ(flushed[1], second);
}

TEST_F(RepBmr, LineBreakOpensTheContinuation) {
    osibhdr(99, 99, 0, 73);
    osibbstr(IPVAL, fill.data(), 250);
    osibbstr(IPVAL, fill.data(), 183); // 64 free
    osibxhdr();                        // 63 would be left: cut first
    osibint(33024, 1);
    osibflush(0);
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[0][BMRFLAGS], BMRCUT);
    EXPECT_EQ(flushed[0].size(), 512u - 64);
    EXPECT_EQ(flushed[1], cat({hdr(99, 99, 0xc0, 73, BMRCONT), {0x40, 0x81, 0x00, 1, 1, 0}}));
}

// Values over 255 octets, or over what the buffer holds, are cut to fit the
// length octet and the buffer; nothing is written past the buffer.
TEST_F(RepBmr, LongValuesAreCutToFit) {
    std::string text(300, 't');
    Bytes oct(300, 0x5c);
    struct {
        int blg;
        std::function<void()> build;
        int len; // value length written
        bool nul;
    } cases[] = {
        {512, [&] { osibcstr(ITEXT, text.c_str()); }, 255, true},
        {512, [&] { osibastr(ITEXT, text.c_str(), 300); }, 255, true},
        {512, [&] { osibbstr(IDATA, oct.data(), 300); }, 255, false},
        {64, [&] { osibcstr(ITEXT, text.c_str()); }, 52, true},
        {64, [&] { osibbstr(IDATA, oct.data(), 300); }, 52, false},
        {24, [&] { osibbstr(IDATA, oct.data(), 300); }, 12, false},
    };
    for (auto& c : cases) {
        use(c.blg);
        flushed.clear();
        osibhdr(99, 99, 0, 75);
        osibint(33024, 1); // so that the long item cuts the record first
        c.build();
        osibflush(0);
        ASSERT_FALSE(flushed.empty());
        const Bytes& m = flushed.back();
        ASSERT_LE(m.size(), size_t(c.blg));
        size_t at = m.size() - 1 - size_t(c.len); // the long item ends the record
        EXPECT_EQ(m[at - 1], c.len) << c.blg;
        EXPECT_EQ(m[at + size_t(c.len) - 1] == 0, c.nul);
        EXPECT_EQ(m.back(), 0);
    }
}

// The record count is one octet: a message that would reach 256 records is
// sent first, so that no record is lost.
TEST_F(RepBmr, RecordCountNeverWraps) {
    use(4096);
    for (int i = 0; i < 300; i++)
        osibeols();
    osibflush(0);
    size_t records = 0;
    for (auto& m : flushed) {
        size_t n = 0;
        for (size_t p = 0; p + 9 <= m.size(); p += 9) {
            n++;
            if (!(m[p + BMRFLAGS] & BMRMORE)) break;
        }
        EXPECT_LE(n, 255u);
        records += n;
    }
    EXPECT_EQ(records, 300u);
}

TEST_F(RepBmr, NothingIsBuiltWithoutAMessageOrABuffer) {
    EXPECT_EQ(osibflush(3), 3);
    osibint(33024, 1); // no record open
    osibxhdr();
    osibflush(0);
    bmrbuf = nullptr;
    osibhdr(99, 99, 0, 75);
    osibcstr(ITEXT, "x");
    osibflush(0);
    EXPECT_TRUE(flushed.empty());
}

} // namespace
