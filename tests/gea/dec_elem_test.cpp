// Decoding single elements: every primitive type, identifiers and lengths,
// the errors of malformed contents with where they were found, and what is
// handed back of the input.
#include "tests/gea/dec_fixture.h"

#include "gen/osirep.h"

#include <cmath>

using namespace dectest;

namespace {

// The value a row left in the area, as text.
std::string shown(std::uint8_t type, const std::uint8_t* out) {
    char t[64];
    switch (type) {
    case ASN_BOOLEAN:
        std::snprintf(t, sizeof t, "%02X", out[0]);
        return t;
    case ASN_INTEGER:
        return std::to_string(i32(out));
    case ASN_OCTETS:
    case ASN_OID:
        return hexof(std::string(reinterpret_cast<const char*>(out + 4), std::size_t(i32(out))));
    case ASN_BITS:
        std::snprintf(t, sizeof t, "u%d ", out[4]);
        return t +
               hexof(std::string(reinterpret_cast<const char*>(out + 5), std::size_t(i32(out))));
    case ASN_BITS_BUF: {
        bcb* b = bufat(out);
        std::snprintf(t, sizeof t, "u%d ", b ? privbm(b, 0xFF) : -1);
        return t + hexof(octets(b));
    }
    case ASN_REAL: {
        double d;
        std::memcpy(&d, out, sizeof d);
        std::snprintf(t, sizeof t, "%g", d);
        return t;
    }
    case ASN_NULL:
        return "null";
    default:
        return hexof(octets(bufat(out)));
    }
}

struct Prim {
    std::uint8_t type;
    const char* head;
    std::uint32_t bound;
    const char* in;
    int err;          // 0: decodes
    const char* want; // value, or the position of the failure
};

const Prim prims[] = {
    {ASN_INTEGER, "02", 0, "02 01 00", 0, "0"},
    {ASN_INTEGER, "02", 0, "02 02 00 80", 0, "128"},
    {ASN_INTEGER, "02", 0, "02 01 80", 0, "-128"},
    {ASN_INTEGER, "02", 0, "02 02 FF 7F", 0, "-129"},
    {ASN_INTEGER, "02", 0, "02 04 80 00 00 00", 0, "-2147483648"},
    {ASN_INTEGER, "02", 0, "02 81 01 05", 0, "5"},
    {ASN_INTEGER, "02", 0, "02 85 00 00 00 00 01 07", 0, "7"},
    {ASN_INTEGER, "02", 0, "02 02 FF 80", asneWGINT_LENG, "4"},
    {ASN_INTEGER, "02", 0, "02 02 00 7F", asneWGINT_LENG, "4"},
    {ASN_INTEGER, "02", 0, "02 05 01 02 03 04 05", asneWGINT_LENG, "2"},
    {ASN_INTEGER, "02", 0, "02 00", asneWGINT_LENG, "2"},
    {ASN_INTEGER, "02", 0, "22 03 02 01 05", asneWGFORM, "2"},
    {ASN_INTEGER, "02", 0, "02 02 01", asneWGLSUBLENG, "2"},
    {ASN_INTEGER, "02", 0, "02", asneOVRBOUND, "1"},
    {ASN_INTEGER, "02", 0, "", asneOVRBOUND, "0"},
    {ASN_INTEGER, "02", 0, "04 01 00", asneWGHEAD, "1"},
    {ASN_INTEGER, "02", 0, "02 85 01 00 00 00 00", asneOVRLENGTH, "*"},
    {ASN_INTEGER, "02", 0, "02 84 80 00 00 00", asneOVRLENGTH, "*"},
    {ASN_INTEGER, "02", 0, "02 84 7F FF FF FF", asneOVRLENGTH, "6"},
    {ASN_OCTETS_BUF, "04", 0, "04 84 7F FF FF FF 41", asneOVRLENGTH, "6"},
    {ASN_INTEGER, "9F 81 80 80 80 80 80 01", 0, "9F 81 80 80 80 80 80 01 01 2A", 0, "42"},
    {ASN_INTEGER, "9F 81 80 80 80 80 80 01", 0, "9F 81 80 80 80 80 80 80 01 01 2A", asneWGHEAD,
     "*"},
    {ASN_BOOLEAN, "01", 0, "01 01 FF", 0, "FF"},
    {ASN_BOOLEAN, "01", 0, "01 02 01 01", asneWGBOOL_LENG, "2"},
    {ASN_NULL, "05", 0, "05 00", 0, "null"},
    {ASN_NULL, "05", 0, "05 01 00", asneWGNULL_LENG, "2"},
    {ASN_SEQ, "10", 0, "10 00", asneWGFORM, "2"},
    {ASN_OCTETS, "04", 8, "04 07 61 62 63 64 65 66 67", 0, "61 62 63 64 65 66 67"},
    {ASN_OCTETS, "04", 8, "04 08 61 62 63 64 65 66 67 68", asneMAX_IMPL, "2"},
    {ASN_OCTETS, "04", 8, "04 80 00 00", asneWGUNDEF_L, "2"},
    {ASN_OCTETS, "04", 8, "04 00", 0, ""},
    {ASN_OID, "06", 8, "06 03 2A 86 48", 0, "2A 86 48"},
    {ASN_BITS, "03", 8, "03 02 03 A8", 0, "u3 A8"},
    {ASN_BITS, "03", 8, "03 00", asneWGBSTR_LENG, "2"},
    {ASN_BITS, "03", 8, "03 01 00", 0, "u0 "},
    {ASN_BITS, "03", 8, "03 02 08 00", asneWGPADD, "3"},
    {ASN_BITS, "03", 8, "03 01 03", asneWGPADD, "3"},
    // Trailing zero octets past the room are dropped, with their padding.
    {ASN_BITS, "03", 3, "03 03 05 07 00", 0, "u5 07 00"},
    {ASN_BITS, "03", 3, "03 05 05 07 80 00 00", 0, "u0 07 80"},
    {ASN_BITS, "03", 3, "03 04 00 07 00 01", asneMAX_IMPL, "6"},
    {ASN_BITS_BUF, "03", 0, "03 01 03", asneWGPADD, "3"},
    {ASN_BITS_BUF, "03", 0, "03 03 01 FF FE", 0, "u1 FF FE"},
    {ASN_BITS_BUF, "03", 0, "03 02 08 00", asneWGPADD, "3"},
    {ASN_BITS_BUF, "03", 0, "03 00", asneWGBSTR_LENG, "2"},
    {ASN_OCTETS_BUF, "04", 0, "04 03 41 42 43", 0, "41 42 43"},
    {ASN_OCTETS_BUF, "04", 0, "04 00", 0, ""},
    {ASN_OID_BUF, "06", 0, "06 02 2A 03", 0, "2A 03"},
    {ASN_REAL, "09", 0, "09 03 80 FC 10", 0, "1"},
    {ASN_REAL, "09", 0, "09 03 C0 FD 10", 0, "-2"},
    {ASN_REAL, "09", 0, "09 00", 0, "0"},
    {ASN_REAL, "09", 0, "09 01 40", 0, "inf"},
    {ASN_REAL, "09", 0, "09 01 41", 0, "-inf"},
    {ASN_REAL, "09", 0, "09 01 42", 0, "nan"},
    {ASN_REAL, "09", 0, "09 01 43", 0, "-0"},
    {ASN_REAL, "09", 0, "09 02 40 00", asneWGREAL_LENG, "*"},
    {ASN_REAL, "09", 0, "09 04 01 20 34 32", 0, "42"},
    {ASN_REAL, "09", 0, "09 07 03 31 2E 35 45 2D 33", 0, "0.0015"},
    {ASN_REAL, "09", 0, "09 03 80 00 00", 0, "0"},
    {ASN_REAL, "09", 0, "09 01 83", asneWGREAL_LENG, "*"},
    {ASN_REAL, "09", 0, "09 01 0F", asneWGREAL, "*"},
};

TEST_F(Dec, PrimitiveValuesAndFaults) {
    for (const Prim& c : prims) {
        SCOPED_TRACE(c.in);
        Tab t(ASN_MODE_COUNTED);
        int r = t.add(c.type, c.head, 8);
        t[r].dsmbound = c.bound;
        dsm* tab = t.done();
        alignas(8) std::uint8_t out[64] = {};
        std::vector<std::uint8_t> v = unhex(c.in);
        bcb* in = bufof(v);
        int rc = asndec(tab, r, out, &in, std::int32_t(v.size()));
        if (c.err == 0) {
            ASSERT_EQ(rc, 0) << asnerror;
            EXPECT_EQ(shown(c.type, out + 8), c.want);
            EXPECT_EQ(asnindex, std::int32_t(v.size()));
            EXPECT_EQ(in, nullptr);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(asnerror, c.err);
            if (std::string(c.want) != "*") {
                EXPECT_EQ(std::to_string(asnindex), c.want);
            }
        }
        osirelb(&in);
        EXPECT_EQ(asnabort(tab, r, out), 0);
        // Undone: the value reads as empty (string octets may stay behind
        // their zero length).
        bool wide = c.type == ASN_REAL || (c.type >= ASN_OCTETS_BUF && c.type <= ASN_OID_BUF);
        std::size_t used = wide ? 8 : c.type == ASN_BITS ? 5 : 4;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8), used), std::string(used, '\0'));
    }
}

// What is left of the input after a decode, and the exact octets consumed.
TEST_F(Dec, HandsBackTheRest) {
    Tab t(ASN_MODE_COUNTED);
    int r = t.add(ASN_INTEGER, "02", 0);
    dsm* tab = t.done();
    std::uint8_t out[8] = {};
    std::string rest;
    EXPECT_EQ(dec(tab, r, out, "02 01 05 04 02 41 42", &rest), 0);
    EXPECT_EQ(rest, "04 02 41 42");
    EXPECT_EQ(asnindex, 3);
    EXPECT_EQ(dec(tab, r, out, "02 01 06", &rest), 0);
    EXPECT_EQ(rest, "");
    // A failure hands the input back whole.
    EXPECT_EQ(dec(tab, r, out, "02 02 FF 80 01", &rest), 1);
    EXPECT_EQ(rest, "02 02 FF 80 01");
}

// Every value ends where its length says: a special REAL is one octet, and
// what follows it inside its length is no next element.
TEST_F(Dec, ContentsEndWhereTheLengthSays) {
    Tab t(ASN_MODE_COUNTED);
    int seq = t.add(ASN_SEQ, "10", 0);
    int re = t.add(ASN_REAL, "09", 0);
    int i = t.add(ASN_INTEGER, "02", 16);
    t.kids(seq, {re, i});
    t[i].dsmopt = 1;
    dsm* tab = t.done();
    alignas(8) std::uint8_t out[24] = {};
    EXPECT_EQ(dec(tab, seq, out, "30 06 09 04 40 02 01 07"), 1);
    EXPECT_EQ(asnerror, asneWGREAL_LENG);
    EXPECT_EQ(i32(out + 16), 0);
    ASSERT_EQ(dec(tab, seq, out, "30 06 09 01 40 02 01 07"), 0) << asnerror;
    EXPECT_EQ(shown(ASN_REAL, out), "inf");
    EXPECT_EQ(i32(out + 16), 7);
}

// The caller's end stands beyond the chain, so a piece of a longer element
// decodes up to an exit that stops it; going on past the chain, by reading,
// cutting or skipping, fails with asneOVRBOUND and gives everything back.
TEST_F(Dec, CallersEndBeyondTheChain) {
    Tab t(ASN_MODE_COUNTED);
    int seq = t.add(ASN_SEQ_PERM, "10", 0);
    int a = t.add(ASN_INTEGER, "02", 0);
    int s = t.add(ASN_OCTETS_BUF, "04", 8);
    int m = t.add(ASN_OCTETS, "81", 24);
    t.kids(seq, {a, s, m});
    t[a].dsmexit = 1;
    t[m].dsmopt = 1;
    t[m].dsmbound = 16;
    dsm* tab = t.done();
    const std::int32_t far = 0x7fffffff;
    const struct {
        const char* in;
        int exitrc, err;
    } cases[] = {
        {"30 0C 02 01 05 04 03 41", 1, asneEXIT},        // the exit stops the piece
        {"30 0C 02 01 05", 0, asneOVRBOUND},             // read past the chain
        {"30 0C 02 01 05 04 03 41", 0, asneOVRBOUND},    // cut past it
        {"30 0C 02 01 05 85 05 00", 0, asneOVRBOUND},    // skip past it
        {"30 0C 02 01 05 81 05 61 62", 0, asneOVRBOUND}, // copy past it
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        hooks.exitrc = c.exitrc;
        alignas(8) std::uint8_t out[48] = {};
        std::string rest;
        EXPECT_EQ(dec(tab, seq, out, c.in, &rest, far), 1);
        EXPECT_EQ(asnerror, c.err);
        EXPECT_EQ(bufat(out + 8), nullptr);
    }
    // Within the chain the far end changes nothing.
    hooks.exitrc = 0;
    alignas(8) std::uint8_t out[48] = {};
    std::string rest;
    ASSERT_EQ(dec(tab, seq, out, "30 08 02 01 05 04 03 41 42 43 05 00", &rest, far), 0) << asnerror;
    EXPECT_EQ(hexof(octets(bufat(out + 8))), "41 42 43");
    EXPECT_EQ(rest, "05 00");
    EXPECT_EQ(asnabort(tab, seq, out), 0);
}

// A buffer string arrives as a piece of the input chain, not as a copy.
TEST_F(Dec, BufferStringsAreCutNotCopied) {
    Tab t(ASN_MODE_COUNTED);
    int seq = t.add(ASN_SEQ, "10", 0);
    int a = t.add(ASN_OCTETS_BUF, "04", 0);
    int b = t.add(ASN_INTEGER, "02", 8);
    t.kids(seq, {a, b});
    dsm* tab = t.done();
    std::vector<std::uint8_t> v = {0x30, 0x82, 0x03, 0xEF, 0x04, 0x82, 0x03, 0xE8};
    for (int i = 0; i < 1000; ++i)
        v.push_back(std::uint8_t(i));
    v.insert(v.end(), {0x02, 0x01, 0x09});
    bcb* in = bufof(v);
    std::uint32_t frags = GCBM.totde - GCBM.nbde;
    alignas(8) std::uint8_t out[16] = {};
    ASSERT_EQ(asndec(tab, seq, out, &in, std::int32_t(v.size())), 0) << asnerror;
    EXPECT_EQ(in, nullptr);
    bcb* s = bufat(out);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(octets(s), std::string(v.begin() + 8, v.begin() + 1008));
    EXPECT_EQ(i32(out + 8), 9);
    // No data element was taken for the string: its octets are the input's.
    EXPECT_LE(GCBM.totde - GCBM.nbde, frags);
    EXPECT_EQ(asnabort(tab, seq, out), 0);
    EXPECT_EQ(bufat(out), nullptr);
}

// Exits see the decoded value in their slot; a refusal fails the decode.
TEST_F(Dec, ExitsOfRows) {
    Tab t(ASN_MODE_COUNTED);
    int seq = t.add(ASN_SEQ, "10", 0);
    int a = t.add(ASN_INTEGER, "02", 0);
    int b = t.add(ASN_INTEGER, "02", 4);
    t.kids(seq, {a, b});
    t[b].dsmexit = 3;
    dsm* tab = t.done();
    std::uint8_t out[8] = {};
    EXPECT_EQ(dec(tab, seq, out, "30 06 02 01 01 02 01 07"), 0);
    ASSERT_EQ(hooks.exits.size(), 1u);
    EXPECT_EQ(hooks.exits[0], std::make_pair(3, b));
    EXPECT_EQ(hooks.lastint, 7);
    hooks.exitrc = 1;
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(dec(tab, seq, out, "30 06 02 01 01 02 01 07"), 1);
    EXPECT_EQ(asnerror, asneEXIT);
}

// A provider installed for one call is gone after it, whatever its outcome.
int reads = 0;
int countingread(bcb* chain, void* dest, std::int32_t n) {
    ++reads;
    return srdvbm(chain, dest, n);
}

TEST_F(Dec, CallersProviderLastsOneCall) {
    static asnprov counting = vbmvbf;
    counting.read = countingread;
    Tab t(ASN_MODE_COUNTED);
    int r = t.add(ASN_INTEGER, "02", 0);
    dsm* tab = t.done();
    std::uint8_t out[8] = {};
    for (const char* in : {"02 01 05", "02 02 FF 80", "04 00"}) {
        reads = 0;
        asnvbai(&counting);
        dec(tab, r, out, in);
        EXPECT_GT(reads, 0);
        EXPECT_EQ(memProv, &vbmvbf) << in;
    }
    Tab bad(7);
    bad.add(ASN_INTEGER, "02", 0);
    asnvbai(&counting);
    EXPECT_EQ(dec(bad.done(), 1, out, "02 01 05"), 1);
    EXPECT_EQ(asnerror, asneBAD_MATRIX);
    EXPECT_EQ(memProv, &vbmvbf);
}

std::vector<std::string> traced;
void capture(std::uint8_t* msg, int len) {
    traced.emplace_back(reinterpret_cast<char*>(msg), len);
}
bool traced_has(const std::string& text) {
    for (auto& m : traced)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// With the entity's trace mask on, a decode opens and closes its trace.
TEST_F(Dec, TraceLines) {
    std::vector<std::uint8_t> area(512);
    std::uint8_t* sbuf = bmrbuf;
    int sblg = bmrblg, smsk = bmrmsk;
    bmroutfn sout = bmrout;
    bmrbuf = area.data();
    bmrblg = int(area.size());
    bmrnb = 0;
    bmrmsk = BMRMSKOUT;
    bmrout = capture;
    ent.lecbmsk = 1;
    Tab t(ASN_MODE_COUNTED);
    int seq = t.add(ASN_SEQ_PERM, "10", 0);
    int a = t.add(ASN_INTEGER, "02", 0);
    t.kids(seq, {a});
    dsm* tab = t.done();
    std::uint8_t out[8] = {};
    EXPECT_EQ(dec(tab, seq, out, "30 06 02 01 05 85 01 07"), 0);
    EXPECT_TRUE(traced_has("--:-- start"));
    EXPECT_TRUE(traced_has(" =UNKNOWN= ... SKIPPED >>"));
    EXPECT_TRUE(traced_has("--:08 end ; no error"));
    EXPECT_EQ(dec(tab, a, out, "02 02 FF 80"), 1);
    EXPECT_TRUE(traced_has("--:04 end ; error asneWGINT_LENG"));
    ent.lecbmsk = 0;
    bmrbuf = sbuf;
    bmrblg = sblg;
    bmrmsk = smsk;
    bmrout = sout;
}

} // namespace
