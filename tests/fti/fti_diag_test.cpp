// Local errors as the FTAM diagnostics of cancel and abort requests, by
// errno symbol, and the F-CREATE attribute templates.
#include "fti/ftidiag.h"
#include "tests/fti/ftifix.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using Diag = ftitest::TempDir;

// Each local code is mapped under four kinds, checking both results of fti_loc2FTAM: the
// identifier it returns and the type it leaves in the first entry of the shared grp.
TEST_F(Diag, LocalErrorsMapByTheirSymbols) {
    struct Case {
        int local;
        int errid;
        // True where the error yields type 1 whatever kind the caller passes.
        bool transient;
    };
    const Case cases[] = {
        {EPERM, 11, false},
        {ENOENT, 3004, false},
        {EACCES, 3028, false},
        {EBUSY, 3012, true},
        {EEXIST, 3005, false},
        {EXDEV, 4005, false},
        {40006, 4005, false},
        {ENOTDIR, 3000, false},
        {EISDIR, 3000, false},
        {ENFILE, 9, true},
        {EMFILE, 9, true},
        {EFBIG, 9, true},
        {ENOSPC, 9, true},
        {40001, 3001, false},
        {40004, 3001, false},
        {40003, 8, true},
        {40005, 4002, false},
        {40007, 2000, false},
        {40008, 2015, false},
        {40009, 2002, false},
        {40010, 2020, false},
        {40011, 5014, false},
        {40012, 5036, false},
        {40025, 5036, false},
        {40013, 5001, false},
        {40014, 1013, false},
        {40026, 6000, false},
        {40027, 6006, false},
        {40028, 6005, false},
        {40029, 6009, false},
        {40030, 6016, false},
        {40031, 1, false},
        // What falls under the last row: the responder's other codes, the
        // name-too-long error by its symbol and by the old number.
        {40016, 7, false},
        {40020, 7, false},
        {40024, 7, false},
        {ENAMETOOLONG, 7, false},
        {78, 7, false},
        {EIO, 7, false},
        {99999, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        for (int kind : {0, 1, 2, 5}) {
            // A transient error overrides the kind; otherwise 0 and 1 pass through and the larger
            // kinds give 2. So EBUSY with kind 5 expects 1, while ENOENT with kind 5 expects 2.
            int expect_type = c.transient ? 1 : kind == 0 ? 0 : kind == 1 ? 1 : 2;
            // 77 is no expected type, so a value left by the previous round cannot satisfy the
            // check.
            grp.ent[0].diag.dtype = 77;
            EXPECT_EQ(fti_loc2FTAM(CID, c.local, kind), c.errid);
            EXPECT_EQ(grp.ent[0].diag.dtype, expect_type) << "kind " << kind;
        }
    }
}

TEST_F(Diag, DiagnosticEntryIsFilled) {
    struct Case {
        int local, kind, type, errid;
    };
    // ENOENT with kind 0 differs from the mapping test above: fti_loc2FTAM alone leaves type 0,
    // but the entry fti_diag completes carries 2.
    const Case cases[] = {
        {40028, 2, 2, 6005},  {EBUSY, 2, 1, 3012},
        {ENOSPC, 2, 1, 9},    {ENOENT, 0, 2, 3004}, // an unset type becomes permanent
        {ENOENT, 1, 1, 3004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        // The nonzero fill shows which octets the call writes: zeros expected below must come from
        // it, and 0x55 must survive in the second entry. err starts at 0 so that the 1 is the
        // call's doing too.
        std::memset(&grp, 0x55, sizeof grp);
        grp.err = 0;
        EXPECT_EQ(fti_diag(CID, c.local, 0, c.kind), 1);
        const grpent& e = grp.ent[0];
        EXPECT_EQ(grp.err, 1);
        EXPECT_EQ(e.diag.dtype, c.type);
        EXPECT_EQ(e.diag.ident, c.errid);
        EXPECT_EQ(e.diag.observer, 1);
        EXPECT_EQ(e.diag.source, 1);
        EXPECT_EQ(e.diag.delay, 0);
        EXPECT_EQ(e.diag.delayp, 0);
        EXPECT_EQ(e.diag.details[0], 0);
        EXPECT_EQ(e.code, 0u) << "the entry is cleared first";
        EXPECT_EQ(grp.ent[1].code, 0x55555555u) << "only the first entry";
    }
    // Local code 0 means no error: fti_diag then returns 0 and leaves err unset.
    grp = grpstat{};
    EXPECT_EQ(fti_diag(CID, 0, 0, 2), 0);
    EXPECT_EQ(grp.err, 0);
    fti_bdiag(CID, 0);
    EXPECT_EQ(grp.ent[0].diag.ident, 0);
    std::memset(&grp, 0x55, sizeof grp);
    EXPECT_EQ(fti_Resetdiag(CID), 1);
    const auto* o = reinterpret_cast<const uint8_t*>(&grp);
    // Comparing whole vectors also pins the size of grp at 848 octets, since vectors of different
    // length are unequal.
    EXPECT_EQ(std::vector<uint8_t>(o, o + sizeof grp), std::vector<uint8_t>(848, 0));
}

TEST(CreateAttributes, Templates) {
    const uint8_t pa[2] = {0xbf, 0x00};
    // The document type lands at offset 4, the two octets of pa at 10 and 11, and the size in the
    // last four, high octet first: 70000 is 0x00011170.
    const uint8_t* r = fti_xcatt(3, pa, 70000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(r, r + XCATTLEN),
              (std::vector<uint8_t>{4,    2,    0, 0, 3, 2, 2,    0,    3,    2,
                                    0xbf, 0x00, 1, 0, 5, 2, 0x00, 0x01, 0x11, 0x70}));
    const uint8_t pa1[2] = {0xcf, 0x01};
    // Type 2 with size 0 gives the shorter template of 18 octets, which has no four-octet size at
    // its end.
    r = fti_xcatt(2, pa1, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(r, r + XCATT1LEN),
              (std::vector<uint8_t>{4, 2, 0, 0, 2, 2, 2, 0, 3, 2, 0xcf, 0x01, 1, 0, 1, 1, 0, 0}));
    // Document type 0 has no template, so a caller must check for null before reading the octets.
    EXPECT_EQ(fti_xcatt(0, pa, 5), nullptr);
}

} // namespace
