// The document-type rules of the bulk-data actions: access contexts, node
// descriptors and the data elements each type forbids, the presentation
// context a type's data travels in; one table of checks with the
// diagnostic each refusal sets.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmadoc.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

// Each row pairs one call into the document-type checks with the diagnostic and context state it
// must leave. The table test installs a zeroed context through GCCP, runs the call, compares
// result and diagnostic, then hands the same context to the row's last function. GLP and GCCP are
// shared globals, and the checks find their context there, since they take none as an argument.
// The two later tests use the same setup for the rules a type code loads and for presentation
// context lookups.
struct doccase {
    const char* name;
    std::function<int(ftctx&)> run;
    std::int32_t diag; // 0: accepted
    std::function<void(const ftctx&)> after;
};

void none(const ftctx&) {}

// The last two differ in how they fail to match: NODESC is refused with 5024, while UNKNOWN passes
// with whatever access context is asked for.
const std::uint8_t FTAM1[3] = {0, 0, 1}, FTAM2[3] = {0, 0, 2}, NBS7[3] = {0, 0, 7},
                   UNKNOWN[3] = {2, 0, 0}, NODESC[3] = {0, 0, 5};

const doccase cases[] = {
    // Access contexts by constraint set: unstructured types offer only
    // unstructured-all-data-units (5).
    {"FTAM-1 read whole", [](ftctx&) { return ftvxxp(FTAM1, 5); }, 0,
     [](const ftctx& c) { EXPECT_EQ(c.acsctx, 5); }},
    {"FTAM-1 read flat", [](ftctx&) { return ftvxxp(FTAM1, 2); }, 5024,
     [](const ftctx& c) { EXPECT_EQ(c.acsctx, 0); }},
    {"FTAM-2 read flat", [](ftctx&) { return ftvxxp(FTAM2, 2); }, 0, none},
    {"FTAM-2 read hierarchical", [](ftctx&) { return ftvxxp(FTAM2, 0); }, 5024, none},
    {"NBS-7 read hierarchical", [](ftctx&) { return ftvxxp(NBS7, 0); }, 0, none},
    {"access context past the bits", [](ftctx&) { return ftvxxp(NBS7, 9); }, 5024, none},
    {"document type without a descriptor", [](ftctx&) { return ftvxxp(NODESC, 5); }, 5024, none},
    {"unknown contents type takes any", [](ftctx&) { return ftvxxp(UNKNOWN, 3); }, 0,
     [](const ftctx& c) { EXPECT_EQ(c.acsctx, 3); }},
    // Node descriptors under the rules of the document type.
    {"FTAM-2 root without data",
     [](ftctx&) {
         // ftidta must come first: it loads the type's rules into the current context, and ftvndp
         // judges the node against them. The arguments of ftvndp are arc length, whether data
         // follows, and the kind of name, 0 being none.
         ftidta(2);
         return ftvndp(0, false, 0);
     },
     0, [](const ftctx& c) { EXPECT_EQ(c.dtaerror, 0x0b) << "no file contents after it"; }},
    {"FTAM-2 record with data",
     [](ftctx&) {
         ftidta(2);
         // The root call raises dtaerror from 0x0a to 0x0b, and the record with data brings it
         // back to 0x0a. A refused root would stop the && before the record is tried.
         return ftvndp(0, false, 0) && ftvndp(1, true, 0);
     },
     0, [](const ftctx& c) { EXPECT_EQ(c.dtaerror, 0x0a) << "file contents allowed again"; }},
    {"FTAM-2 record without data",
     [](ftctx&) {
         ftidta(2);
         return ftvndp(1, false, 0);
     },
     5014, none},
    {"FTAM-2 node at arc length 2",
     [](ftctx&) {
         ftidta(2);
         return ftvndp(2, true, 0);
     },
     5014, none},
    {"FTAM-2 named record",
     [](ftctx&) {
         ftidta(2);
         return ftvndp(1, true, 2);
     },
     5014, none},
    {"FTAM-6 node named ready-encoded",
     [](ftctx&) {
         ftidta(11);
         return ftvndp(2, true, 2);
     },
     0, none},
    {"FTAM-6 node named otherwise",
     [](ftctx&) {
         ftidta(11);
         return ftvndp(2, true, 1);
     },
     5014, none},
    {"FTAM-6 node without a name",
     [](ftctx&) {
         ftidta(11);
         // Arc length 1 is within the limit, so the missing name alone causes the refusal.
         return ftvndp(1, true, 0);
     },
     5014, none},
    {"FTAM-6 node past its arc length",
     [](ftctx&) {
         ftidta(11);
         // The name kind is the accepted one, so only the length can fail: 2 passes above and 3
         // does not.
         return ftvndp(3, true, 2);
     },
     5014, none},
};

class Docs : public Relay {};

TEST_F(Docs, EveryCheckWithItsDiagnostic) {
    for (const doccase& t : cases) {
        SCOPED_TRACE(t.name);
        static ftctx c;
        // The static context is shared by all rows. Without the clearing, the acsctx of 5 from the
        // first row would still be there when the second expects 0.
        std::memset(&c, 0, sizeof c);
        GLP = ftam;
        GCCP = &c.hdr;
        kertest::reports.clear();
        ftride = 0;
        int got = t.run(c);
        GCCP = nullptr;
        expectcheck(got, t.diag);
        t.after(c);
    }
}

// The elements each document type forbids, and the structure rules it
// sets or leaves.
TEST_F(Docs, DataElementRulesByDocumentType) {
    struct row {
        int code;
        std::uint8_t forbid, root, node;
    };
    const row rows[] = {
        {1, 0x0e, 0x33, 0x33},  {3, 0x0e, 0x33, 0x33},  {10, 0x0e, 0x33, 0x33},
        {14, 0x0e, 0x33, 0x33}, {2, 0x0a, 0, 0x11},     {4, 0x0a, 0, 0x11},
        {6, 0x0a, 0, 0x11},     {7, 0x08, 0x33, 0x33},  {8, 0x08, 0x33, 0x33},
        {9, 0x07, 0x33, 0x33},  {13, 0x07, 0x33, 0x33}, {11, 0x08, 0, 0x52},
        {12, 0x08, 0, 0x52},    {0, 0x0f, 0x33, 0x33},  {15, 0x0f, 0x33, 0x33},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        static ftctx c;
        std::memset(&c, 0, sizeof c);
        // 0x33 is a marker: a row expecting 0x33 says ftidta left that descriptor alone. For code
        // 2 the root becomes 0 and the node 0x11; for code 7 both stay 0x33.
        c.rtdescr = c.nddescr = 0x33;
        GLP = ftam;
        GCCP = &c.hdr;
        ftidta(r.code);
        GCCP = nullptr;
        EXPECT_EQ(c.dtaerror, r.forbid);
        EXPECT_EQ(c.rtdescr, r.root);
        EXPECT_EQ(c.nddescr, r.node);
    }
}

// A document type's data goes in the accepted context of its abstract
// syntax; a returned contents type takes its transfer syntax from the
// result list.
TEST_F(Docs, PresentationContextOfADocumentType) {
    static ftctx c;
    std::memset(&c, 0, sizeof c);
    GLP = ftam;
    GCCP = &c.hdr;
    // Two records of eight octets: octets 4 and 5 hold the context identifier, 6 and 7 the
    // transfer syntax. Code 3 matches the second record, giving 7 and 1.
    c.ctn = bufof("00 00 01 06 00 05 00 01 00 00 03 14 00 07 00 01");
    std::int32_t id = -1, ts = -1;
    EXPECT_EQ(ftipci(3, &id, &ts), 1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(ts, 1);
    EXPECT_EQ(ftipci(2, &id, &ts), 1) << "FTAM-2 shares FTAM-1's abstract syntax";
    EXPECT_EQ(id, 5);
    // Reset so that the check after the failed lookups shows they did not write the identifier.
    id = ts = -1;
    EXPECT_EQ(ftipci(9, &id, &ts), 0) << "NBS-9 has no context here";
    EXPECT_EQ(ftipci(5, &id, &ts), 0) << "no document type";
    EXPECT_EQ(id, -1);
    osirelb(&c.ctn);
    EXPECT_EQ(ftipci(1, &id, &ts), 0) << "no list";
    GCCP = nullptr;

    // Result list: context 5 rejected, 7 accepted with syntax 2, 9 without a
    // transfer syntax.
    bcb* rl = bufof("04 06 00 05 01 05 14 00 07 00 02 04 16 00 09 00");
    struct want {
        const char* rec;
        int found;
        std::uint8_t ts;
    };
    // Each list entry starts with the count of octets after it: 05 covers 14 00 07 00 02, which is
    // syntax, context 7, result 0 and transfer syntax 2. A failed lookup leaves octet 7 of the
    // record at 0.
    const want wants[] = {
        {"00 00 03 14 00 07 00 00", 1, 2},
        {"00 00 01 06 00 05 00 00", 0, 0},
        {"00 00 03 14 00 05 00 00", 0, 0},
        {"00 00 09 16 00 09 00 00", 0, 0},
    };
    for (const want& w : wants) {
        SCOPED_TRACE(w.rec);
        std::vector<std::uint8_t> rec = ftmtest::unhex(w.rec);
        EXPECT_EQ(ftgtsi(rec.data(), rl), w.found);
        EXPECT_EQ(rec[7], w.ts);
    }
    std::vector<std::uint8_t> rec = ftmtest::unhex("00 00 03 14 00 07 00 00");
    // The count claims nine octets but only five follow.
    bcb* bad = bufof("09 14 00 07 00 02");
    EXPECT_EQ(ftgtsi(rec.data(), bad), 0) << "a record past the list's end";
    osirelb(&bad);
    osirelb(&rl);
}

} // namespace
