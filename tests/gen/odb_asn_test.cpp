// The debugger's BER analyser: its element and closing lines over well-formed
// and malformed octets, buffer by buffer in one context, and the read
// position it leaves.
#include "gen/osiodba.h"
#include "ker_fixture.h"

#include <string>
#include <vector>

using namespace kertest;

namespace {

class OdbAsn : public KerFixture {
  protected:
    void TearDown() override {
        for (bcb*& b : made)
            osirelb(&b);
        KerFixture::TearDown();
    }
    bcb* buf(const std::vector<uint8_t>& v) {
        bcb* b = nullptr;
        EXPECT_EQ(nosigetb(&b, int32_t(v.size()), 0), 0);
        osiwrb(b, v.data(), int32_t(v.size()));
        b->bufcur = b->buffirst;
        b->bufclg = b->buffirst->bufdoff;
        made.push_back(b);
        return b;
    }
    std::vector<std::string> run(const std::vector<uint8_t>& v, int depthlim, int disp,
                                 int32_t len = 0, int32_t off = 0, int restart = 1, int ctx = 0) {
        bcb* b = v.empty() ? nullptr : buf(v);
        reports.clear();
        odbasn(b, ctx, depthlim, disp, len, off, restart);
        return printed();
    }
    static std::vector<std::string> printed() {
        std::vector<std::string> t;
        for (const report& r : reports)
            if (r.code == KRTRACE) t.push_back(r.text(ITEXT));
        return t;
    }
    std::vector<bcb*> made;
};

using V = std::vector<uint8_t>;
using L = std::vector<std::string>;

TEST_F(OdbAsn, LinesAndClosingLines) {
    struct {
        V in;
        int depthlim, disp;
        int32_t len, off;
        L want;
    } cases[] = {
        {{0x30, 0x03, 0x02, 0x01, 0x05},
         10,
         5,
         0,
         0,
         {"-0000- [U16] (sd3) ", "-0002- .[U2] (sd1) 05", "End of ASN1 at offset 4 (left=0)"}},
        {{0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00},
         10,
         5,
         0,
         0,
         {"-0000- [U16] (ud0) ", "-0002- .[U2] (sd1) 05", "-0005- .[U0] (sd0) ",
          "End of ASN1 at offset 6 (left=0)"}},
        {{0x02, 0x80}, 10, 5, 0, 0, {"Illegal Undef at offset 1 (ID offset=0)"}},
        {{0x00, 0x00}, 10, 5, 0, 0, {"Illegal EOC at offset 0 (parent offset=-1)"}},
        {{0x04, 0x84, 1, 2, 3, 4}, 10, 5, 0, 0, {"L too long at offset 1"}},
        {{0x1F, 0x81, 0x81, 0x81, 0x81, 0x81},
         10,
         5,
         0,
         0,
         {"ID too long at offset 5 (start at offset=0)"}},
        {{0x30, 0x02, 0x02, 0x05, 1, 2, 3, 4, 5},
         10,
         5,
         0,
         0,
         {"-0000- [U16] (sd2) ", "-0002- .[U2] (sd5) 0102030405",
          "Invalid L(7) at offset 8 (parent = 0,2)"}},
        {{0x30, 0x03, 0x02, 0x01, 0x05},
         1,
         5,
         0,
         0,
         {"-0000- [U16] (sd3) ", "Stack overflow at offset 2"}},
        {{0x30, 0x80, 0x00, 0x01},
         10,
         5,
         0,
         0,
         {"-0000- [U16] (ud0) ", "EOC2-2 is #0 at offset 3"}},
        // A context-specific constructed tag of two identifier octets, an
        // element at the display depth and the one below it unseen.
        {{0xBF, 0x21, 0x05, 0x30, 0x03, 0x02, 0x01, 0x07},
         10,
         2,
         0,
         0,
         {"-0000- [C33] (sd5) ", "-0003- .[U16] (sd3)  --skipping --",
          "End of ASN1 at offset 7 (left=0)"}},
        // Octets that run out inside an element; an offset into the buffer
        // and a length that leaves a second element unread.
        {{0x30, 0x05, 0x02, 0x01},
         10,
         5,
         0,
         0,
         {"-0000- [U16] (sd5) ", "-0002- .[U2] (sd1) ", "End of Input (stack=2)"}},
        {{0xFF, 0x02, 0x01, 0x09, 0x02, 0x01, 0x08},
         10,
         5,
         0,
         1,
         {"-0001- [U2] (sd1) 09", "End of ASN1 at offset 3 (left=3)"}},
        {{0x02, 0x01, 0x09, 0x42, 0x00, 0x05},
         10,
         5,
         5,
         0,
         {"-0000- [U2] (sd1) 09", "-0003- [A2] (sd0) ", "End of Input (stack=0)"}},
        {{0x02, 0x01, 0x09}, 10, 5, 0, 3, {"offset points past buffer"}},
        {{}, 10, 5, 0, 0, {"offset points past buffer"}},
        {{0x02, 0x01, 0x09}, 10, 5, 3, 1, {"offset+len points past buffer"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want.back());
        EXPECT_EQ(run(c.in, c.depthlim, c.disp, c.len, c.off), c.want);
    }
}

// 20 octets a line, the continuation lines under the first octet.
TEST_F(OdbAsn, LongContentsWrapUnderTheHeader) {
    V in{0x04, 0x82, 0x01, 0x2C};
    for (int i = 0; i < 300; ++i)
        in.push_back(uint8_t(i));
    L got = run(in, 10, 5);
    ASSERT_EQ(got.size(), 16u);
    std::string first = "-0000- [U4] (ld300) ";
    for (int i = 0; i < 20; ++i) {
        char t[3];
        snprintf(t, sizeof t, "%02x", i);
        first += t;
    }
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1].substr(0, 24), std::string(20, ' ') + "1415");
    EXPECT_EQ(got[1].size(), 60u);
    EXPECT_EQ(got.back(), "End of ASN1 at offset 303 (left=0)");
}

// One PDU over two buffers: the second call goes on with the open element,
// and each call leaves its buffer's read position where it was.
TEST_F(OdbAsn, ContextCarriesOpenElementsAcrossBuffers) {
    bcb* a = buf({0x30, 0x06, 0x02, 0x01, 0x05});
    bcb* b = buf({0x02, 0x01, 0x06});
    uint8_t o = 0;
    osirdb(a, &o, 1);
    int32_t pos = osigtxb(a);
    reports.clear();
    EXPECT_EQ(odbasn(a, 3, 10, 5, 0, 0, 1), 1);
    EXPECT_EQ(osigtxb(a), pos);
    EXPECT_EQ(odbasn(b, 3, 10, 5, 0, 0, 0), 0);
    EXPECT_EQ(printed(),
              (L{"-0000- [U16] (sd6) ", "-0002- .[U2] (sd1) 05", "End of Input (stack=1)",
                 "-0000- .[U2] (sd1) 06", "End of ASN1 at offset 2 (left=0)"}));
    EXPECT_EQ(asnctxs[3].depth, 0);
    EXPECT_EQ(odbasn(a, NASNCTX, 10, 5, 0, 0, 1), -1);
}

} // namespace

namespace {

void* nomem(size_t) {
    return nullptr;
}

// Records that cannot be had end the walk; a restart gives back what was
// open, so the context serves again.
TEST_F(OdbAsn, NoRecordEndsTheWalk) {
    V in;
    for (int i = 0; i < 40; ++i) {
        in.push_back(0x30);
        in.push_back(0x80);
    }
    // A first walk grows the pool by one quantum; the second uses it up.
    run({0x30, 0x80}, 10, 5);
    void* (*saved)(size_t) = osikermem;
    osikermem = nomem;
    L got = run(in, 100, 0);
    osikermem = saved;
    EXPECT_EQ(got, L{"Memory allocation failure"});
    EXPECT_GT(asnctxs[0].depth, 0);
    EXPECT_EQ(run({0x05, 0x00}, 10, 5),
              (L{"-0000- [U5] (sd0) ", "End of ASN1 at offset 1 (left=0)"}));
    EXPECT_EQ(asnctxs[0].depth, 0);
}

} // namespace
