// Fixture of the file-open and file-selection coder tests: the codec
// fixture with an association whose values the test sets (attribute
// groups, functional units, FADU context), and the PDUs of these groups as
// a test sends them. Input put back on the queue is released at the end.
#pragma once

#include "ftm/ftmsel.h"
#include "tests/ftm/ftmfix.h"

namespace ftmtest {

class Sel : public Codec {
  protected:
    ftasv assoc{};

    void SetUp() override {
        Codec::SetUp();
        assoc = ftasv{};
        assoc.cond = FCINIT;
        assoc.atg = FTAG_STORAGE | FTAG_SECURITY | FTAG_PRIVATE;
        assoc.fu[1] = 0x80;
        assoc.fadu = 5;
        ftacx = &assoc;
    }
    void TearDown() override {
        while (bcb* b = assoc.fpsdu) {
            assoc.fpsdu = b->bufnxt;
            b->bufnxt = nullptr;
            osirelb(&b);
        }
        ftacx = nullptr;
        EXPECT_EQ(ftb402, nullptr);
        EXPECT_EQ(ftb509, nullptr);
        Codec::TearDown();
    }
};

// FADU identities as the bulk-data builder gives them: begin-end 1, and a
// name list of two names in the FADU context.
inline bcb* fadube() {
    return bufof("6F 03 82 01 01");
}
inline bcb* fadunames() {
    return bufof("6F 16 A4 14 28 08 02 01 05 81 03 61 62 63 28 08 02 01 05 81 03 64 65 66");
}
// Passwords record: read "rd" as GraphicString, insert as octets 01 02.
inline bcb* pwrec() {
    return bufof("00 02 72 64 01 02 01 02 00 00 00 00 00 00 00 00 00 00 00 00");
}
inline const std::uint8_t lock8[8] = {1, 0, 2, 0, 0, 3, 0, 0};

inline std::vector<std::uint8_t> opq() {
    bcb* out = nullptr;
    std::uint8_t ct[3] = {0, 0, 1};
    EXPECT_EQ(
        ftbopq(&out, 0xC0, ct, bufof("30 03 80 01 19"), lock8, 0, 1, 1, 7, 1, nullptr, nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> ops() {
    bcb* out = nullptr;
    std::uint8_t ct[3] = {0, 0, 3};
    EXPECT_EQ(ftbops(&out, 0, 0, ct, nullptr, lock8, 0,
                     bufof("30 0C 80 01 00 81 01 07 82 01 03 83 01 04"), 2, 1),
              0);
    return take(out);
}
inline std::vector<std::uint8_t> clq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbclq(&out, 0, 0, nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> cls() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbcls(&out, 1, 0, bufof("30 0C 80 01 01 81 01 02 82 01 03 83 01 04")), 0);
    return take(out);
}
inline std::vector<std::uint8_t> bgq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbbgq(&out, 3), 0);
    return take(out);
}
inline std::vector<std::uint8_t> bgs() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbbgs(&out), 0);
    return take(out);
}
inline std::vector<std::uint8_t> egq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbegq(&out), 0);
    return take(out);
}
inline std::vector<std::uint8_t> egs() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbegs(&out), 0);
    return take(out);
}
inline std::vector<std::uint8_t> rcq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbrcq(&out, 9, 2, 0xC0, pwrec(), 4, nullptr, nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> rcs() {
    bcb* out = nullptr;
    std::uint8_t ct[3] = {0, 0, 2};
    EXPECT_EQ(ftbrcs(&out, 0, 0, ct, nullptr, 4, nullptr, 0), 0);
    return take(out);
}
inline std::vector<std::uint8_t> lcq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftblcq(&out, fadunames(), 1), 0);
    return take(out);
}
inline std::vector<std::uint8_t> lcs() {
    bcb* out = nullptr;
    EXPECT_EQ(ftblcs(&out, 0, fadube(), nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> rsq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbrsq(&out, fadube()), 0);
    return take(out);
}
inline std::vector<std::uint8_t> rss() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbrss(&out, 2, bufof("30 0C 80 01 01 81 01 02 82 01 03 83 01 04")), 0);
    return take(out);
}

struct selpdu {
    const char* name; // the dissectors' name of the PDU
    int group, top;
    std::vector<std::uint8_t> (*make)();
};

inline const selpdu group4[] = {
    {"f-open-request", 4, FT4_OPQ, opq},        {"f-open-response", 4, FT4_OPS, ops},
    {"f-close-request", 4, FT4_CLQ, clq},       {"f-close-response", 4, FT4_CLS, cls},
    {"f-begin-group-request", 4, FT4_BGQ, bgq}, {"f-begin-group-response", 4, FT4_BGS, bgs},
    {"f-end-group-request", 4, FT4_EGQ, egq},   {"f-end-group-response", 4, FT4_EGS, egs},
    {"f-recover-request", 4, FT4_RCQ, rcq},     {"f-recover-response", 4, FT4_RCS, rcs},
    {"f-locate-request", 4, FT4_LCQ, lcq},      {"f-locate-response", 4, FT4_LCS, lcs},
    {"f-erase-request", 4, FT4_RSQ, rsq},       {"f-erase-response", 4, FT4_RSS, rss},
};

// Attribute sets as the shared-type encoders give them.
inline const char* SELSET = "73 05 A0 03 19 01 61";
inline const char* CRESET = "6C 15 A0 03 19 01 61 81 03 05 00 00 A2 09 A0 07 4E 05 28 C2 7B 05 01";
inline const char* READSET = "72 05 A0 03 19 01 61";
inline const char* CHGSET = "68 05 A0 03 19 01 61";
inline const char* DIAG1 = "30 0C 80 01 00 81 01 07 82 01 03 83 01 04";
inline const char* CHARGE1 = "30 09 80 01 72 81 01 75 82 01 05";

inline std::vector<std::uint8_t> slq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbslq(&out, bufof(SELSET), 0xC0, pwrec(), lock8, 0, text("acct")), 0);
    return take(out);
}
inline std::vector<std::uint8_t> sls() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbsls(&out, 0, 0, bufof(SELSET), 0, bufof(DIAG1)), 0);
    return take(out);
}
inline std::vector<std::uint8_t> dsq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbdsq(&out, 0), 0);
    return take(out);
}
inline std::vector<std::uint8_t> dss() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbdss(&out, 0, bufof(CHARGE1), 0, bufof(DIAG1)), 0);
    return take(out);
}
inline std::vector<std::uint8_t> crq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbcrq(&out, 1, bufof(CRESET), bufof("00 00 00 00 00 00 70 77"), 0xFF, pwrec(), lock8,
                     0, text("acct")),
              0);
    return take(out);
}
inline std::vector<std::uint8_t> crs() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbcrs(&out, 0, 0, bufof(CRESET), 0, nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> dlq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbdlq(&out, 0), 0);
    return take(out);
}
inline std::vector<std::uint8_t> dls() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbdls(&out, 0, 0, bufof(CHARGE1), nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> raq() {
    bcb* out = nullptr;
    const std::uint8_t names[3] = {0x80, 0, 0};
    EXPECT_EQ(ftbraq(&out, names), 0);
    return take(out);
}
inline std::vector<std::uint8_t> ras() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbras(&out, 0, bufof(READSET), nullptr), 0);
    return take(out);
}
inline std::vector<std::uint8_t> caq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbcaq(&out, bufof(CHGSET)), 0);
    return take(out);
}
inline std::vector<std::uint8_t> cas() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbcas(&out, 1, nullptr, bufof(DIAG1)), 0);
    return take(out);
}

inline const selpdu group5[] = {
    {"f-select-request", 5, FT5_SLQ, slq},       {"f-select-response", 5, FT5_SLS, sls},
    {"f-deselect-request", 5, FT5_DSQ, dsq},     {"f-deselect-response", 5, FT5_DSS, dss},
    {"f-create-request", 5, FT5_CRQ, crq},       {"f-create-response", 5, FT5_CRS, crs},
    {"f-delete-request", 5, FT5_DLQ, dlq},       {"f-delete-response", 5, FT5_DLS, dls},
    {"f-read-attrib-request", 5, FT5_RAQ, raq},  {"f-read-attrib-response", 5, FT5_RAS, ras},
    {"f-Change-attrib-reques", 5, FT5_CAQ, caq}, {"f-Change-attrib-respon", 5, FT5_CAS, cas},
};

// Access-control elements: read and insert for "u1" with read shared, to
// add; read for anyone, to remove.
inline bcb* accesselements() {
    bcb* a = bufof("01 01 C0 01 40 80 80 80 80 80 80 80 02 75 31 00 00");
    a->bufnxt = bufof("00 03 80 00 00 00 00");
    return a;
}

// What a decoder handed over, kept for the test to look at; released with
// the record by done().
struct got {
    bcb *a = nullptr, *b = nullptr;
    std::uint8_t octet = 0;
    ftsetout set{};
};

inline int decode4(int top, bcb** in, got& g) {
    switch (top) {
    case FT4_OPQ:
        return ftdopq(in, &g.a);
    case FT4_OPS:
        return ftdops(in, &g.b, &g.a);
    case FT4_CLQ:
        return ftdclq(in, &g.b);
    case FT4_CLS:
        return ftdcls(in, &g.b);
    case FT4_BGQ:
        return ftdbgq(in);
    case FT4_BGS:
        return ftdbgs(in);
    case FT4_EGQ:
        return ftdegq(in);
    case FT4_EGS:
        return ftdegs(in);
    case FT4_RCQ:
        return ftdrcq(in, &g.a);
    case FT4_RCS:
        return ftdrcs(in, &g.a, &g.b);
    case FT4_LCQ:
        return ftdlcq(in, &g.a);
    case FT4_LCS:
        return ftdlcs(in, &g.a, &g.b);
    case FT4_RSQ:
        return ftdrsq(in, &g.a);
    case FT4_RSS:
        return ftdrss(in, &g.octet, &g.b);
    }
    return 0;
}

inline int decode5(int top, bcb** in, got& g) {
    switch (top) {
    case FT5_SLQ:
        return ftdslq(in, &g.set, &g.b);
    case FT5_SLS:
        return ftdsls(in, &g.set, &g.b);
    case FT5_DSQ:
        return ftddsq(in);
    case FT5_DSS:
        return ftddss(in, &g.a, &g.b);
    case FT5_CRQ:
        return ftdcrq(in, &g.set, &g.b);
    case FT5_CRS:
        return ftdcrs(in, &g.set, &g.b);
    case FT5_DLQ:
        return ftddlq(in);
    case FT5_DLS:
        return ftddls(in, &g.a, &g.b);
    case FT5_RAQ:
        return ftdraq(in);
    case FT5_RAS:
        return ftdras(in, &g.set, &g.b);
    case FT5_CAQ:
        return ftdcaq(in, &g.set);
    case FT5_CAS:
        return ftdcas(in, &g.set, &g.b);
    }
    return 0;
}

inline int count(bcb* chain) {
    int n = 0;
    for (; chain; chain = chain->bufnxt)
        ++n;
    return n;
}

inline void release(bcb** chain) {
    while (bcb* b = *chain) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
        osirelb(&b);
    }
}

inline void done(dsm* table, int top, got& g) {
    asnabort(table, top, LPDUP);
    release(&g.a);
    release(&g.b);
    ftsetfree(&g.set);
}

} // namespace ftmtest
