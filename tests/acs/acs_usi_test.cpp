// User information: user-data chains to EXTERNALs and back.
#include "acs/acsusi.h"
#include "pst/pstsyn.h"
#include "tests/acs/acs_fixture.h"

namespace {

using namespace acstest;

// acscusi and acsdusi both work in place: a test loads GBP, calls one of them and reads the
// result, or null after a failure, from GBP again.
class AcsUsi : public dectest::Dec {
  protected:
    void SetUp() override {
        Dec::SetUp();
        pssynini();
        // acsdusi checks contexts against pscdlt once it is set, so a list left over from another
        // test would change the outcome.
        pscdlt = nullptr;
    }
    void TearDown() override {
        osirelb(&pscdlt);
        Dec::TearDown();
    }
    static bcb* marked(const std::string& hex, std::int32_t pri1, std::int32_t pri2) {
        bcb* b = bufof(hex);
        b->bufpri1 = pri1;
        b->bufpri2 = pri2;
        return b;
    }
    static void link(bcb** chain, bcb* b) {
        // p points at the link to be filled, so an empty chain needs no case of its own.
        bcb** p = chain;
        while (*p)
            p = &(*p)->bufnxt;
        *p = b;
    }
};

// The value 1, 2 or 3 in bufpri1 picks the encoding tag A0, 81 or 82, and bufpri2 is the context
// number. The name comes from the row in the next byte or, with 0x80, from the front of the data.
// In the first entry the name, context and value take 4 + 3 + 5 = 12 bytes, hence the length 0C.
TEST_F(AcsUsi, UserDataToExternals) {
    struct {
        std::int32_t pri1, pri2;
        const char* data;
        int dref, inl;
        const char* want;
    } t[] = {
        {1 | 1 << 8, 3, "02 01 05", 1, 0, "28 0C 06 02 51 01 02 01 03 A0 03 02 01 05"},
        {1 | 1 << 8, 3, "02 01 05", 0, 0, "28 08 02 01 03 A0 03 02 01 05"},
        {3, 1, "04 F0", 0, 0, "28 07 02 01 01 82 02 04 F0"},
        {2 | 0x80, 5, "02 51 01 AA BB", 1, 1, "28 0B 06 02 51 01 02 01 05 81 02 AA BB"},
        {2 | 0x80, 5, "02 51 01 AA BB", 0, 1, "28 07 02 01 05 81 02 AA BB"},
    };
    for (const auto& e : t) {
        GBP = marked(e.data, e.pri1, e.pri2);
        ASSERT_EQ(acscusi(e.dref, e.inl), 1) << e.want;
        EXPECT_EQ(take(&GBP), e.want);
    }
    // Rows 40, 3 and 13 are refused, as are 0 and 4, which lie outside the encodings 1 to 3. The
    // bad buffer is second in the chain, so a failure must leave nothing of the first in GBP
    // either.
    for (std::int32_t bad : {1 | 40 << 8, 1 | 3 << 8, 1 | 13 << 8, 0, 4}) {
        GBP = marked("02 01 05", 1, 1);
        link(&GBP, marked("02 01 05", bad, 1));
        EXPECT_EQ(acscusi(1, 0), 0) << bad;
        EXPECT_EQ(GBP, nullptr);
    }
    // An empty chain is a success with nothing to encode, not an error.
    GBP = nullptr;
    EXPECT_EQ(acscusi(1, 0), 1);
    EXPECT_EQ(GBP, nullptr);
}

TEST_F(AcsUsi, ExternalsToUserData) {
    // Two EXTERNALs in order, with an empty one between them kept out.
    GBP = bufof("28 08 02 01 03 A0 03 02 01 05"
                "28 05 02 01 07 81 00"
                "28 07 02 01 01 82 02 04 F0");
    ASSERT_EQ(acsdusi(), 1);
    ASSERT_NE(GBP, nullptr);
    EXPECT_EQ(hexof(octets(GBP)), "02 01 05");
    EXPECT_EQ(GBP->bufpri1, 1);
    EXPECT_EQ(GBP->bufpri2, 3);
    bcb* second = GBP->bufnxt;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(hexof(octets(second)), "04 F0");
    EXPECT_EQ(second->bufpri1, 3);
    EXPECT_EQ(second->bufpri2, 1);
    EXPECT_EQ(second->bufnxt, nullptr);
    osirelb(&GBP);
    // Without an indirect reference, outside a CP: no context.
    GBP = bufof("28 05 A0 03 02 01 05");
    ASSERT_EQ(acsdusi(), 1);
    ASSERT_NE(GBP, nullptr);
    EXPECT_EQ(GBP->bufpri1, 1);
    // Zero in bufpri2 tells the receiver that no context number came with the value.
    EXPECT_EQ(GBP->bufpri2, 0);
    osirelb(&GBP);

    // During a CP: the context must be proposed; the name becomes a row,
    // or stays inline for a context that names its syntaxes inline.
    pscdlt = bufof("05 03 00 03 00 01  0E 00 00 05 80 05 28 C2 7B 02 01 00 02 51 01");
    GBP = bufof("28 0C 06 02 51 01 02 01 03 A0 03 02 01 05");
    ASSERT_EQ(acsdusi(), 1);
    EXPECT_EQ(GBP->bufpri1, 1 | 1 << 8);
    osirelb(&GBP);
    // Context 5 keeps its name inline: length 02, name 51 01, then the value 02 01 05, with 0x80
    // as the mark. This is the form acscusi takes with its second argument set.
    GBP = bufof("28 0C 06 02 51 01 02 01 05 A0 03 02 01 05");
    ASSERT_EQ(acsdusi(), 1);
    EXPECT_EQ(GBP->bufpri1, 1 | 0x80);
    EXPECT_EQ(take(&GBP), "02 51 01 02 01 05");
    // The list in pscdlt stays in force here, so context 3 is acceptable and each string fails for
    // its own reason. The last one announces 0C = 12 bytes but holds 11.
    for (const char* bad : {"28 0C 06 02 51 01 02 01 07 A0 03 02 01 05", // not proposed
                            "28 09 06 02 51 01 A0 03 02 01 05",          // no context at all
                            "28 0C 06 02 2A 03 02 01 03 A0 03 02 01 05", // unknown syntax
                            "28 06 02 01 03 04 01 00",                   // no encoding
                            "28 0C 06 02 51 01 02 01 03 A0 03 02 01"}) { // cut short
        GBP = bufof(bad);
        EXPECT_EQ(acsdusi(), 0) << bad;
        EXPECT_EQ(GBP, nullptr);
    }
}

} // namespace
