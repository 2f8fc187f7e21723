// The responder's diagnostic list: local errors and exit refusals recorded
// as FTAM diagnostics, inside and outside a group; the list cleared; a
// received diagnostic decoded; buffer parameters placed by their counts.
#include "ftr/ftrctx.h"

#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void noent() {}
int nospec(int code, void*) {
    return code;
}

class Diag : public ::testing::Test {
  protected:
    void SetUp() override {
        osireset();
        confftropa(noent, nullptr, nospec);
        osiinit(nullptr);
        *CRD = scrd{};
        std::memset(&Grp_Status, 0, sizeof Grp_Status);
        Grpflag = Grpopen = 0;
    }
    void TearDown() override {
        Grpflag = Grpopen = 0;
        osireset();
    }
    const grpent& ent(int i) { return Grp_Status.ent[i]; }
};

TEST_F(Diag, CodeZeroRecordsNothing) {
    ftr_diag(CRD, 0, 0);
    grpstat zero{};
    EXPECT_EQ(std::memcmp(&Grp_Status, &zero, sizeof zero), 0);
}

// Each code recorded alone, outside a group, in a fresh entry.
struct recorded {
    int code, kept;
    uint8_t typebefore;
    int dtype, ident, delayp, delay;
};
const recorded cases[] = {
    {40014, 0, 0, 2, 1013, 0, 0}, // time-out: permanent, no delay
    {16, 0, 0, 1, 3012, 1, 5},    // busy: transient with a delay of 5
    {40007, 0, 0, 2, 2000, 0, 0},
    {40008, 0, 0, 2, 2015, 0, 0},
    {40009, 0, 0, 2, 2002, 0, 0},
    {40010, 0, 0, 2, 2020, 0, 0},
    {3012, 1, 0, 2, 3012, 0, 0}, // an exit's refusal stays as it is,
                                 // permanent
    {3012, 1, 1, 1, 3012, 1, 5}, // unless the entry's type was set before
};

TEST_F(Diag, RecordedCodesByTable) {
    for (const recorded& c : cases) {
        SCOPED_TRACE(c.code);
        ftr_Resetdiag(CRD);
        Grp_Status.ent[0].dtype = c.typebefore;
        ftr_diag(CRD, c.code, c.kept);
        const grpent& e = ent(0);
        EXPECT_EQ(e.result, 1);
        EXPECT_EQ(e.dtype, c.dtype);
        EXPECT_EQ(e.diag.dtype, c.dtype);
        EXPECT_EQ(e.diag.ident, c.ident);
        EXPECT_EQ(e.diag.observer, 5);
        EXPECT_EQ(e.diag.source, 1);
        EXPECT_EQ(e.diag.delayp, c.delayp);
        EXPECT_EQ(e.diag.delay, c.delay);
        EXPECT_STREQ(e.diag.details, "No further details\n");
        EXPECT_EQ(Grp_Status.err, 1);
        EXPECT_EQ(Grp_Status.grperr, 0);
    }
}

TEST_F(Diag, InsideAGroupOnlyAFailureMarksTheGroup) {
    Grpflag = Grpopen = 1;
    Grp_Status.index = 2;
    Grp_Status.ent[2].result = 16; // an answer without an action result of its own
    ftr_diag(CRD, 40014, 0);
    EXPECT_EQ(ent(2).result, 16);
    EXPECT_EQ(ent(2).diag.ident, 1013);
    EXPECT_EQ(Grp_Status.err, 0);
    EXPECT_EQ(Grp_Status.grperr, 0);
    Grp_Status.index = 3;
    ftr_diag(CRD, 40007, 0);
    EXPECT_EQ(ent(3).result, 1);
    EXPECT_EQ(Grp_Status.err, 1);
    EXPECT_EQ(Grp_Status.grperr, 1);
    // Grouping negotiated but no group open: as outside a group.
    ftr_Resetdiag(CRD);
    Grpopen = 0;
    Grp_Status.ent[0].result = 16;
    ftr_diag(CRD, 40014, 0);
    EXPECT_EQ(Grp_Status.err, 1);
    EXPECT_EQ(Grp_Status.grperr, 0);
}

TEST_F(Diag, AnIndexOutOfTheListRecordsInTheFirstEntry) {
    Grp_Status.index = 77;
    ftr_diag(CRD, 40010, 0);
    EXPECT_EQ(ent(0).diag.ident, 2020);
}

TEST_F(Diag, ResetsClearWhatTheyName) {
    for (int i = 0; i < GRPENTS; ++i) {
        Grp_Status.index = i;
        ftr_diag(CRD, 40014, 0);
    }
    Grp_Status.grperr = 1;
    EXPECT_EQ(ftr_Reset1diag(CRD), 1);
    EXPECT_EQ(Grp_Status.err, 0);
    EXPECT_EQ(Grp_Status.grperr, 0);
    EXPECT_EQ(Grp_Status.index, 0);
    EXPECT_EQ(ent(0).diag.ident, 0);
    EXPECT_EQ(ent(1).diag.ident, 0);
    EXPECT_EQ(ent(2).diag.ident, 1013);
    EXPECT_EQ(ftr_Resetdiag(CRD), 1);
    grpstat zero{};
    EXPECT_EQ(std::memcmp(&Grp_Status, &zero, sizeof zero), 0);
}

bcb* buf(const std::vector<uint8_t>& v) {
    return ftbufof(v);
}

// A received diagnostic: two leading octets, then tag, length, value.
struct received {
    const char* what;
    std::vector<uint8_t> octets;
    int rc;
    int32_t want[4];
};
const received diags[] = {
    {"whole",
     {0x30, 12, 0x80, 1, 2, 0x81, 2, 0x13, 0xa5, 0x82, 1, 5, 0x83, 1, 1},
     0,
     {2, 5029, 5, 1}},
    {"unknown tag skipped", {0x30, 9, 0x84, 2, 9, 9, 0x81, 1, 7, 0x80, 1, 1}, 0, {1, 7, 0, 0}},
    {"type 3", {0x30, 3, 0x80, 1, 3}, -1, {}},
    {"identifier 5042", {0x30, 4, 0x81, 2, 0x13, 0xb2}, -1, {}},
    {"observer 6", {0x30, 3, 0x82, 1, 6}, -1, {}},
    {"source 6", {0x30, 3, 0x83, 1, 6}, -1, {}},
    {"value past the end", {0x30, 3, 0x81, 4, 1}, -1, {}},
    {"tag without length", {0x30, 1, 0x81}, -1, {}},
    {"five-octet value", {0x30, 7, 0x81, 5, 0, 0, 0, 0, 1}, -1, {}},
    {"header only", {0x30, 0}, 0, {}},
};

TEST_F(Diag, ReceivedDiagnosticsByTable) {
    for (const received& c : diags) {
        SCOPED_TRACE(c.what);
        std::memset(CRD->rdiag, 0, sizeof CRD->rdiag);
        intcb* i = osigetint();
        i->intbf2p = buf(c.octets);
        GIP = i;
        EXPECT_EQ(ftr_decdiag(), c.rc);
        if (c.rc == 0) {
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(CRD->rdiag[k], c.want[k]) << k;
        }
        relinter(i);
    }
    intcb* i = osigetint();
    GIP = i;
    EXPECT_EQ(ftr_decdiag(), 0); // no buffer
    relinter(i);
    GIP = nullptr;
}

TEST_F(Diag, BufferParametersTakeTheirPositionsByCount) {
    // Positions 3 (one buffer), 4 (two buffers) and 6 (one) present.
    std::vector<bcb*> b;
    for (uint8_t k = 0; k < 4; ++k)
        b.push_back(buf({uint8_t('a' + k)}));
    for (size_t k = 0; k + 1 < b.size(); ++k)
        b[k]->bufnxt = b[k + 1];
    intcb* i = osigetint();
    i->intbf1p = b[0];
    GIP = i;
    const uint8_t qlf[6] = {0, 0, 1, 2, 0, 1};
    CRD->parm[0] = b[3]; // left over from an earlier indication
    ftr_dech(qlf, 6);
    EXPECT_EQ(CRD->parm[0], nullptr);
    EXPECT_EQ(CRD->parm[1], nullptr);
    EXPECT_EQ(CRD->parm[2], b[0]);
    EXPECT_EQ(CRD->parm[3], b[1]);
    EXPECT_EQ(CRD->parm[4], nullptr);
    EXPECT_EQ(CRD->parm[5], b[3]);
    // A chain shorter than its counts leaves the rest empty.
    const uint8_t more[6] = {1, 1, 1, 1, 1, 1};
    ftr_dech(more, 6);
    EXPECT_EQ(CRD->parm[3], b[3]);
    EXPECT_EQ(CRD->parm[4], nullptr);
    relinter(i);
    GIP = nullptr;
}

TEST_F(Diag, DocumentParametersFromTheirBuffer) {
    dtparm in{0x7f, 9, 22, {1, 2, 3, 4}, 80, 1};
    std::vector<uint8_t> v(4 + sizeof in, 0xee);
    std::memcpy(v.data() + 4, &in, sizeof in);
    bcb* b = buf(v);
    dtparm out{};
    ftr_pdoc(b, &out);
    EXPECT_EQ(out.flags, 0);
    EXPECT_EQ(out.r1, 0);
    EXPECT_EQ(out.uclass, 22);
    EXPECT_EQ(out.maxlen, 80);
    EXPECT_EQ(out.sig, 1);
    osirelb(&b);
    out.uclass = 5;
    ftr_pdoc(nullptr, &out);
    EXPECT_EQ(out.uclass, 0);
    b = buf({0, 0, 0, 0, 0x80, 0x40, 0x20});
    ftr_pdocN9(b);
    EXPECT_EQ(CRD->rattn[0], 0x80);
    EXPECT_EQ(CRD->rattn[2], 0x20);
    osirelb(&b);
    ftr_pdocN9(nullptr);
    EXPECT_EQ(CRD->rattn[0], 0xe0);
    EXPECT_EQ(CRD->rattn[1], 0);
}

TEST(Basename, ByTable) {
    EXPECT_STREQ(ftr_basename("/a/b/c"), "c");
    EXPECT_STREQ(ftr_basename("c"), "c");
    EXPECT_STREQ(ftr_basename("a/"), "");
    EXPECT_EQ(ftr_basename(nullptr), nullptr);
}

} // namespace
