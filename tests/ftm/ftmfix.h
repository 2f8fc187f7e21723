// Fixture of the codec tests: a fresh kernel with the responder object's
// configuration, whose entity 62 stands in for the FTAM machine: its start
// runs the codec's start and its special events go to the codec. Buffers
// from hexadecimal text; every test ends with no buffer in use.
#pragma once

#include "ftm/ftm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"
#include "tests/gea/dec_fixture.h"
#include "tests/gen/ker_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ftmtest {

using dectest::unhex;

inline std::vector<std::uint8_t> bytes(const bcb* b) {
    std::vector<std::uint8_t> v;
    for (const fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt)
        v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}

inline std::string hex(const std::vector<std::uint8_t>& v) {
    std::string s;
    char t[4];
    for (auto o : v) {
        std::snprintf(t, sizeof t, s.empty() ? "%02X" : " %02X", o);
        s += t;
    }
    return s;
}
inline std::string hex(const bcb* b) {
    return hex(bytes(b));
}

inline bcb* bufof(const std::vector<std::uint8_t>& v) {
    if (v.empty()) return nullptr;
    bcb* b = nullptr;
    EXPECT_EQ(nosigetb(&b, std::int32_t(v.size()), 0), 0);
    osiwrb(b, v.data(), std::int32_t(v.size()));
    srdvbm(b, nullptr, 0);
    return b;
}
inline bcb* bufof(const std::string& h) {
    return bufof(unhex(h));
}
// An element: the identifier octet, the definite length, the contents.
inline std::vector<std::uint8_t> tlv(std::uint8_t id, const std::string& contents) {
    std::vector<std::uint8_t> c = unhex(contents), v{id};
    if (c.size() > 255) {
        v.push_back(0x82);
        v.push_back(std::uint8_t(c.size() >> 8));
    } else if (c.size() > 127) {
        v.push_back(0x81);
    }
    v.push_back(std::uint8_t(c.size()));
    v.insert(v.end(), c.begin(), c.end());
    return v;
}

inline bcb* text(const char* s) {
    return bufof(std::vector<std::uint8_t>(s, s + std::strlen(s)));
}

inline int buffersinuse() {
    int n = 0;
    for (bcb* b = edbbuff; b; b = b->bufedb.bnxt)
        ++n;
    return n;
}

inline int ftspec(int code, void* p) {
    if (code == SPINIT) ftmstart();
    if (code >= SPCODEC) return ftmspec(code, p);
    return 0;
}

class Codec : public ::testing::Test {
  protected:
    lecb* ftam = nullptr;

    void SetUp() override {
        osireset();
        GCBM.warning = 0;
        kertest::reports.clear();
        bmrbuf = kertest::bmr;
        bmrblg = sizeof kertest::bmr;
        bmrout = kertest::capture;
        confftropa(kertest::ent62, nullptr, ftspec);
        kertest::poolsfresh();
        osiinit(nullptr);
        for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
            if (e->lecblid == 62) ftam = e;
        ASSERT_NE(ftam, nullptr);
        GLP = ftam;
        std::memset(ftparm, 0, sizeof ftparm);
        ftride = 0;
    }
    void TearDown() override {
        EXPECT_EQ(ftrwip(), 0);
        EXPECT_EQ(buffersinuse(), 0) << "buffers left in use";
        EXPECT_EQ(ftb101, nullptr);
        EXPECT_EQ(ftb102, nullptr);
        EXPECT_EQ(ftb103, nullptr);
        osireset();
        kertest::poolsrestore();
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
    }
    int reports(int cls, int code) {
        int n = 0;
        for (auto& r : kertest::reports)
            n += (r.cls & 0x3F) == cls && r.code == code;
        return n;
    }
};

// The group-1 PDUs as a test sends them: each encoder with the arguments
// that make most components present.
struct pdu {
    const char* name;
    int top;
    std::vector<std::uint8_t> (*make)();
};

inline const std::uint8_t fu2[2] = {0x3F, 0xE0};

// An internal contents-type list entry {form, abstract syntax, code, ..}.
inline bcb* ctl(std::initializer_list<std::vector<std::uint8_t>> entries) {
    std::vector<std::uint8_t> v;
    for (auto& e : entries) {
        std::vector<std::uint8_t> x = e;
        x.resize(8);
        v.insert(v.end(), x.begin(), x.end());
    }
    return bufof(v);
}

// The PDU's octets; the encoder must have left the value vector empty.
inline std::vector<std::uint8_t> take(bcb* b) {
    EXPECT_EQ(ftrwip(), 0);
    std::vector<std::uint8_t> v = bytes(b);
    osirelb(&b);
    return v;
}

inline std::vector<std::uint8_t> inq() {
    bcb* out = nullptr;
    bcb* impl = nullptr;
    ftbiip(&impl);
    EXPECT_EQ(ftbinq(&out, 0x80, impl, 0, 0x20, fu2, 0xE0, 0, 1, ctl({{0, 0, 1}, {1, 2, 0}}),
                     text("ident"), text("acct"), bufof("00 70 77"), 5),
              0);
    return take(out);
}
inline std::vector<std::uint8_t> ins() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbins(&out, 0, 0, 0x80, text("impl"), 0, 0x20, fu2, 0x80, 0, 0, ctl({{0, 0, 3}}),
                     bufof("30 0C 80 01 00 81 01 07 82 01 03 83 01 04"), 3),
              0);
    return take(out);
}
inline std::vector<std::uint8_t> trq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbtrq(&out, 0), 0);
    return take(out);
}
inline std::vector<std::uint8_t> trs() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbtrs(&out, 0, bufof("30 09 80 01 72 81 01 75 82 01 05")), 0);
    return take(out);
}
inline std::vector<std::uint8_t> uaq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbuaq(&out, 1, bufof("30 0C 80 01 01 81 01 02 82 01 03 83 01 04")), 0);
    return take(out);
}
inline std::vector<std::uint8_t> paq() {
    bcb* out = nullptr;
    EXPECT_EQ(ftbpaq(&out, 1, nullptr), 0);
    return take(out);
}

inline const pdu group1[] = {
    {"F-INITIALIZE-request", FT1_INQ, inq}, {"F-INITIALIZE-response", FT1_INS, ins},
    {"F-TERMINATE-request", FT1_TRQ, trq},  {"F-TERMINATE-response", FT1_TRS, trs},
    {"F-U-ABORT-request", FT1_UAQ, uaq},    {"F-P-ABORT-request", FT1_PAQ, paq},
};

// Decodes the octets with the group-1 decoder of the PDU; what the decoder
// hands over is released. 1 decoded, 0 refused.
inline int decode(int top, const std::vector<std::uint8_t>& v) {
    bcb* in = bufof(v);
    bcb *a = nullptr, *b = nullptr;
    std::uint8_t ar = 0;
    int rc = 1;
    switch (top) {
    case FT1_INQ:
        rc = ftdinq(&in, &a);
        break;
    case FT1_INS:
        rc = ftdins(&in, &a, &b);
        break;
    case FT1_TRQ:
        rc = ftdtrq(&in);
        break;
    case FT1_TRS:
        rc = ftdtrs(&a, &in);
        break;
    case FT1_UAQ:
        ftduaq(&in, &ar, &b);
        rc = ar != 2 || b != nullptr;
        break;
    case FT1_PAQ:
        ftdpaq(&in, &ar, &b);
        rc = ar != 2 || b != nullptr;
        break;
    }
    // What the record holds belongs to the caller too.
    if (rc == 1) asnabort(ft1dsm.data(), top, LPDUP);
    osirelb(&in);
    osirelb(&a);
    osirelb(&b);
    return rc;
}

} // namespace ftmtest
