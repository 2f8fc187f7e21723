// BER primitives (length and identifier readers, REAL in both directions,
// object identifiers), the default buffer provider and the codec hooks.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gea/geaasn.h"
#include "gea/geadec.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "tests/gen/buf_pool.h"

namespace {

std::string unhex(const char* h) {
    std::string s;
    for (const char* p = h; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        s.push_back(static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return s;
}

std::string hexof(const std::uint8_t* o, int n) {
    std::string h;
    char t[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", o[i]);
        h += t;
    }
    return h;
}

class EncBer : public buftest::BufPools {
  protected:
    // Makes `octets` the decoder's input, read from its first octet.
    void input(const std::string& octets) {
        osirelb(&asnibuffer);
        if (!octets.empty())
            spwvbm(&asnibuffer, octets.data(), static_cast<std::int32_t>(octets.size()));
        srdvbm(asnibuffer, nullptr, 0); // read from the first octet
        asnindex = asniindex = asnlfahead = 0;
        asnidefault = nullptr;
        asngtbyte = asnigbyte;
        asnog_byte = asniog_byte;
        asnerror = 0;
    }
    void TearDown() override {
        osirelb(&asnibuffer);
        buftest::BufPools::TearDown();
    }
};

// Decodes REAL contents (below 128 octets) as a whole element with asndec.
int decreal(const std::string& contents, double* v) {
    static const std::uint8_t tag = 0x09;
    dsm t[] = {{0, 0, 0, 0, nullptr, ASN_MODE_COUNTED, 0, 0, 0, nullptr, 8, 0, 0, 0},
               {ASN_REAL, 1, 0, 0, &tag, 0, 0, 0, 0, nullptr, 0, 0, 0, 0},
               {ASN_END, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0}};
    std::string ber = std::string("\x09") + char(contents.size()) + contents;
    osirelb(&asnibuffer); // what input() left there
    bcb* in = nullptr;
    spwvbm(&in, ber.data(), std::int32_t(ber.size()));
    double out = 0.0;
    int rc = asndec(t, 1, &out, &in, std::int32_t(ber.size()));
    osirelb(&in);
    asnibuffer = nullptr; // the decoder's view of what `in` held
    if (rc == 0) *v = out;
    return rc;
}

TEST_F(EncBer, Lengths) {
    struct {
        const char* in;
        int indef, bound;
        std::int32_t len; // or the error when negative
    } cases[] = {
        {"05", 0, 99, 5},
        {"7F", 0, 99, 127},
        {"81 00", 0, 99, 0},
        {"81 80", 0, 99, 128},
        {"84 00 00 01 00", 0, 99, 256},
        {"85 00 00 00 00 01", 0, 99, 1},
        {"84 7F FF FF FE", 0, 99, 0x7FFFFFFE},
        {"84 7F FF FF FF", 0, 99, -15}, // the indefinite marker's value
        {"85 01 00 00 00 00", 0, 99, -15},
        {"84 80 00 00 00", 0, 99, -15},
        {"80", 1, 99, ASN_INDEFINITE},
        {"80", 0, 99, -3},
        {"82 01", 0, 99, -16},
        {"82 01 00", 0, 2, -16},
    };
    for (auto& c : cases) {
        input(unhex(c.in));
        std::int32_t len = -1;
        int rc = asndlength(c.indef, &len, c.bound);
        if (c.len >= 0) {
            EXPECT_EQ(rc, 0) << c.in;
            EXPECT_EQ(len, c.len) << c.in;
        } else {
            EXPECT_EQ(rc, 1) << c.in;
            EXPECT_EQ(asnerror, -c.len) << c.in;
        }
    }
}

TEST_F(EncBer, Identifiers) {
    struct {
        const char* in;
        int rc;
        int hleng;
        std::uint8_t first, form;
    } cases[] = {
        {"02", 0, 1, 0x02, 0},
        {"A1", 0, 1, 0x81, 0x20},
        {"7F 81 48", 0, 3, 0x5F, 0x20},
        {"9F 81 80 80 80 80 80 01", 0, 8, 0x9F, 0},
        {"9F 81 80 80 80 80 80 80 01", 1, 0, 0, 0},
        {"9F 81", 1, 0, 0, 0},
    };
    for (auto& c : cases) {
        input(unhex(c.in));
        ASSERT_EQ(asndchead(99), c.rc) << c.in;
        if (c.rc != 0) {
            EXPECT_EQ(asnerror, std::strlen(c.in) > 6 ? 1 : 16) << c.in;
            continue;
        }
        EXPECT_EQ(asnhleng, c.hleng) << c.in;
        EXPECT_EQ(asnhead[0], c.first) << c.in;
        EXPECT_EQ(asnform, c.form) << c.in;
        EXPECT_EQ(asnh_index, 0);
        EXPECT_EQ(asnindex, c.hleng);
    }
}

// REAL contents decoded through the contents getter.
TEST_F(EncBer, RealContents) {
    struct {
        const char* in;
        double v;
        int err;
    } cases[] = {
        {"", 0.0, 0},
        {"80 FC 10", 1.0, 0},
        {"80 FB 10", 0.5, 0},
        {"C0 FD 10", -2.0, 0},
        {"80 02 19", 100.0, 0},
        {"90 00 01", 1.0, 0},
        {"A0 00 01", 1.0, 0},
        {"A0 01 01", 16.0, 0},
        {"84 00 01", 2.0, 0},     // scale factor 1
        {"81 FF FE 03", 0.75, 0}, // two-octet exponent -2
        {"83 01 FE 03", 0.75, 0}, // exponent length in its own octet
        {"80 04 00 00", 0.0, 0},  // mantissa of zeros
        {"40", HUGE_VAL, 0},
        {"41", -HUGE_VAL, 0},
        {"42", std::numeric_limits<double>::quiet_NaN(), 0},
        {"43", -0.0, 0},
        {"40 02", 0, 23}, // the rest is no next element
        {"43 00", 0, 23},
        {"44", 0, 25}, // reserved special values
        {"7F", 0, 25},
        {"01 20 34 32", 42.0, 0},
        {"02 2D 31 2E 35 30", -1.5, 0},
        {"03 31 2E 35 45 2D 33", 0.0015, 0},
        {"02 2E 35", 0.5, 0},
        {"02 30 30 31 2C 32 35 30 30", 1.25, 0},
        {"03 2B 31 32 2E 45 2B 32", 1200.0, 0},
        {"80 00 01 00 00 00 00 00 00 00", 0, 24},
        {"83", 0, 23},
        {"81 01", 0, 23},
        {"B0 00 01", 0, 25}, // reserved base
        {"83 05 01 00 00 00 00 01", 0, 19},
        {"81 7F FF 01", 0, 22},
        {"80 00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01", 0, 26},
        {"41 00", 0, 23},
        {"04 31", 0, 25},
        {"03 31 35 45 32", 0, 25},
        {"01 31 2E 35", 0, 25},
        {"02 2D 2E 35", 0, 25},
        {"01 20", 0, 25},
        {"01 31 20", 0, 25},
        {"03 31 2E 45", 0, 25},
        {"01 31 32 33 34 35 36 37 38 39 31 32 33 34 35 36 37 38", 0, 24},
        {"03 31 2E 45 31 30 32 34", 0, 24},
    };
    for (auto& c : cases) {
        std::string in = unhex(c.in);
        // Through the contents getter, then as a whole element through the
        // decoder, with the same outcome.
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::string(c.in) + (whole ? " (asndec)" : ""));
            double v = -7.0;
            int rc = whole ? decreal(in, &v) : (input(in), asndcreal(&v, std::int32_t(in.size())));
            if (c.err == 0) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(c.v));
            } else {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(asnerror, c.err);
            }
        }
    }
}

// Doubles across the whole range come back bit for bit.
TEST_F(EncBer, RealRoundTrip) {
    csm t[] = {
        {0, 0, 0, ASN_MODE_COUNTED, 0}, {ASN_REAL, ASN_UNIVERSAL, 9, 0, 0}, {ASN_END, 0, 0, 0, 0}};
    double vals[] = {1.0,      0.1,
                     -1.0 / 3, 123.456e300,
                     -DBL_MAX, DBL_MIN,
                     5e-324,   -3e-310,
                     65536.0,  1e-5,
                     -0.0,     0.0,
                     HUGE_VAL, std::numeric_limits<double>::quiet_NaN()};
    for (double d : vals) {
        asnval rec[2] = {};
        asnval* vv[3] = {nullptr, rec, nullptr};
        asnpush(rec, &d);
        bcb* out = nullptr;
        std::uint8_t area[10];
        ASSERT_EQ(asncod(1, t, vv, &out, area, 10, 3), 0) << d;
        std::string ber = buftest::content(out);
        osirelb(&out);
        ASSERT_GE(ber.size(), 2u);
        double v = 0;
        ASSERT_EQ(decreal(ber.substr(2), &v), 0) << d;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(d)) << d;
    }
}

TEST_F(EncBer, ObjectIdentifiers) {
    struct {
        const char* text;
        int size;
        const char* octets; // null: refused
    } enc[] = {
        {"1.2.840", 20, "2A 86 48"},
        {"1.2.840.113549", 20, "2A 86 48 86 F7 0D"},
        {"1.2.840.113549", 5, "2A 86 48"}, // what fits
        {"2.999.3", 20, "88 37 03"},
        {"0.0", 20, "00"},
        {"1.3.4294967295", 20, "2B 8F FF FF FF 7F"},
        {"1", 20, nullptr},
        {"1.2.x", 20, nullptr},
        {"1..2", 20, nullptr},
        {"1.2.", 20, nullptr},
        {".1.2", 20, nullptr},
        {"", 20, nullptr},
    };
    for (auto& c : enc) {
        std::uint8_t out[20];
        int n = OMPencodeOID(out, c.size, c.text);
        if (c.octets == nullptr) {
            EXPECT_EQ(n, -1) << c.text;
            EXPECT_EQ(out[0], 0) << c.text;
        } else {
            EXPECT_EQ(hexof(out, n), c.octets) << c.text;
        }
    }
    struct {
        const char* octets;
        int size;
        const char* text;
    } dec[] = {
        {"2A 86 48", 32, "1.2.840"},
        {"2A 86 48 86 F7 0D", 32, "1.2.840.113549"},
        {"88 37 03", 32, "2.999.3"},
        {"50", 32, "2.0"},
        {"2A 86 48", 7, "1.2"}, // ".840" does not fit before the last character
        {"2A 86 48", 8, "1.2.840"},
        {"2A 86", 32, "1.2"}, // unfinished subidentifier
        {"2A", 1, ""},
        {"", 32, ""},
    };
    for (auto& c : dec) {
        std::string o = unhex(c.octets);
        char text[32];
        std::memset(text, 'z', sizeof text);
        int n = OMPdecodeOID(reinterpret_cast<const std::uint8_t*>(o.data()),
                             static_cast<int>(o.size()), text, c.size);
        EXPECT_STREQ(text, c.text) << c.octets;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << c.octets;
    }
    EXPECT_EQ(OMPdecodeOID(reinterpret_cast<const std::uint8_t*>("\x2A"), 1, nullptr, 10), 0);
}

TEST_F(EncBer, DefaultProvider) {
    EXPECT_EQ(memProv, &vbmvbf);
    bcb* b = nullptr;
    ASSERT_EQ(vbmvbf.write(&b, "abc", 3), 0);
    std::int32_t len = -1;
    vbmvbf.length(b, &len);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(b->bufcur, b->buffirst);
    EXPECT_EQ(b->bufclg, b->buffirst->bufdoff);
    ASSERT_EQ(vbmvbf.write(&b, "xy", 2), 0);
    EXPECT_EQ(buftest::content(b), "xyabc");
    char two[2];
    vbmvbf.read(b, two, 2);
    char o = 0;
    vbmvbf.read(b, &o, -1); // from the first octet again
    EXPECT_EQ(o, 'x');
    vbmvbf.read(b, &o, 1);
    EXPECT_EQ(o, 'y');
    vbmvbf.read(b, nullptr, 1); // skip
    vbmvbf.read(b, &o, 1);
    EXPECT_EQ(o, 'b');

    bcb* out = nullptr;
    ASSERT_EQ(vbmvbf.cut(&b, &out, 0, 2), 0);
    EXPECT_EQ(buftest::content(b), "xy");
    EXPECT_EQ(buftest::content(out), "abc");
    bcb* rest = nullptr;
    ASSERT_EQ(vbmvbf.cut(&out, &rest, 2, 0), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(buftest::content(rest), "c");
    ASSERT_EQ(vbmvbf.assemble(&b, &rest), 0);
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(buftest::content(b), "xyc");
    vbmvbf.length(nullptr, &len);
    EXPECT_EQ(len, 0);

    b->bufpri1 = 0x7D; // other bits stay
    EXPECT_EQ(vbmvbf.unused(b, 0xFF), 5);
    EXPECT_EQ(b->bufpri1, 0x7D);
    EXPECT_EQ(vbmvbf.unused(b, 9), 5);
    EXPECT_EQ(b->bufpri1, 0x79);
    EXPECT_EQ(vbmvbf.unused(b, 0xFF), 1);
    osirelb(&b);

    static const asnprov other = vbmvbf;
    EXPECT_EQ(asnvbai(&other), &other);
    EXPECT_EQ(memProv, &other);
    asnvbai(&vbmvbf);
}

TEST_F(EncBer, BufferDumps) {
    struct {
        int n, mask;
        const char* out;
    } cases[] = {
        {20, 15, "BUFFER IS 20 OCTETS LONG\n6162636465666768696a6b6c6d6e6f70\n71727374\n"},
        {16, 15, "BUFFER IS 16 OCTETS LONG\n6162636465666768696a6b6c6d6e6f70\n\n"},
        {5, 1, "BUFFER IS 5 OCTETS LONG\n6162\n6364\n65\n"},
    };
    for (auto& c : cases) {
        bcb* b = buftest::made(c.n);
        testing::internal::CaptureStdout();
        OMPspb(b, c.mask);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(b->bufcur, b->buffirst);
        osirelb(&b);
    }
    testing::internal::CaptureStdout();
    OMPspb(nullptr, 15);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " NULL\n");
    bcb* two = buftest::made(2);
    two->bufnxt = buftest::made(1, 0, 'z');
    testing::internal::CaptureStdout();
    OMPspbc(two, 15);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "BUFFER 1 \nBUFFER IS 2 OCTETS LONG\n6162\nBUFFER 2 \nBUFFER IS 1 OCTETS LONG\n7a\n");
    osirelb(&two);

    EXPECT_EQ(OMPIsprintable("", 0), 1);
    EXPECT_EQ(OMPIsprintable("Hello, World! ~{}", 17), 1);
    EXPECT_EQ(OMPIsprintable("a\tb", 3), 0);
    EXPECT_EQ(OMPIsprintable("\xC3\xA9", 2), 0);
    EXPECT_EQ(OMPIsprintable("a\0b", 3), 0);
}

struct SpecCall {
    int code;
    asnreq req;
};
std::vector<SpecCall> calls;
int answer = 0;
int specrec(int code, void* p) {
    auto* r = static_cast<asnreq*>(p);
    calls.push_back({code, *r});
    r->op = answer;
    return 0;
}

TEST_F(EncBer, HooksReachTheCurrentEntity) {
    EXPECT_EQ(Xasnallocmem(nullptr, 8), 1); // no current entity
    lecb e{};
    e.lecbspec = specrec;
    GLP = &e;
    calls.clear();
    void* mem = nullptr;
    answer = 0;
    EXPECT_EQ(Xasnallocmem(&mem, 24), 0);
    int slot = 0;
    EXPECT_EQ(Xasnfreemem(&slot, 24), &slot);
    answer = 9;
    EXPECT_EQ(Xasnexit(3, &slot, 17), 9);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, 50);
    EXPECT_EQ(calls[0].req.op, 0);
    EXPECT_EQ(calls[0].req.ref, &mem);
    EXPECT_EQ(calls[0].req.arg, 24);
    EXPECT_EQ(calls[1].code, 50);
    EXPECT_EQ(calls[1].req.op, 1);
    EXPECT_EQ(calls[1].req.ref, &slot);
    EXPECT_EQ(calls[2].code, 53);
    EXPECT_EQ(calls[2].req.op, 0);
    EXPECT_EQ(calls[2].req.arg, 17);
    GLP = nullptr;

    EXPECT_EQ(MPPMaxSetRLimit(), 0);
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
}

} // namespace

namespace {

std::vector<std::string> traced;

// The text items of the reports written while the test runs.
void capturebmr(std::uint8_t* msg, int len) {
    traced.emplace_back(reinterpret_cast<char*>(msg), len);
}

bool traced_has(const std::string& text) {
    for (auto& m : traced)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

} // namespace

TEST_F(EncBer, TraceLines) {
    std::vector<std::uint8_t> area(512);
    std::uint8_t* sbuf = bmrbuf;
    int sblg = bmrblg, smsk = bmrmsk;
    bmroutfn sout = bmrout;
    bmrbuf = area.data();
    bmrblg = static_cast<int>(area.size());
    bmrnb = 0;
    bmrmsk = BMRMSKOUT;
    bmrout = capturebmr;
    traced.clear();
    lecb e{};
    e.lecbmsk = 1;
    GLP = &e;

    input(unhex("A3 05 1F 81 48 80 00"));
    std::int32_t len = 0;
    ASSERT_EQ(asndchead(99), 0);
    ASSERT_EQ(asndlength(1, &len, 99), 0);
    asntrflush();
    ASSERT_EQ(asndchead(99), 0);
    ASSERT_EQ(asndlength(1, &len, 99), 0);
    asntrflush();
    EXPECT_TRUE(traced_has("00:00 a3[C3]+ 05(5)-"));
    EXPECT_TRUE(traced_has("00:02 1f8148[U200]- 80(U) "));
    ASSERT_EQ(asndchead(99), 0);
    EXPECT_EQ(asndlength(0, &len, 99), 1); // end of the input
    asnprerr();
    EXPECT_TRUE(traced_has("00:06 00[EOC] "));
    EXPECT_TRUE(traced_has("--:07 end ; error asneOVRBOUND"));
    asnerror = 28;
    asnprerr();
    EXPECT_TRUE(traced_has("--:07 end ; error UNKNOWN ERROR"));

    GLP = nullptr;
    bmrbuf = sbuf;
    bmrblg = sblg;
    bmrmsk = smsk;
    bmrout = sout;
}
