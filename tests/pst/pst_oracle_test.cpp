// Checks by decoders that are not ours: a CP carrying an AARQ, a CPA
// carrying an AARE and an ARU carrying an ABRT, framed as TPKT, COTP and
// session by a small framer here, go through tshark's presentation and ACSE
// dissectors; every APDU goes through python3-pyasn1 against ACSE
// definitions written here. A missing decoder fails the test.
#include "acs/acscod.h"
#include "pst/pstcod.h"
#include "tests/pst/pst_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace psttest;
using namespace pstoracle;
using dectest::unhex;

const std::uint8_t V1[] = {0x80};
const std::uint8_t ACSE_AS[] = {0x52, 0x01, 0x00, 0x01}, FTAM_AS[] = {0x28, 0xC2, 0x7B, 0x02, 0x01},
                   BER[] = {0x51, 0x01}, SEL1[] = {0x00, 0x01}, SEL2[] = {0x00, 0x02};

bool have(const char* prog) {
    return std::system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0;
}

bytes octetsof(bcb* b) {
    std::string s = octets(b);
    return bytes(s.begin(), s.end());
}

// The user data of a PPDU: one PDV of the context carrying the element.
bcb* userdata(std::int32_t pcid, bcb* element) {
    bcb* pdv = nullptr;
    EXPECT_EQ(CPDVL(0, 0, nullptr, pcid, 1, element, nullptr, nullptr, &pdv), 0);
    bcb* ud = nullptr;
    EXPECT_EQ(CUsD(2, nullptr, pdv, &ud), 0);
    return ud;
}

bcb* context(std::int32_t pcid, const std::uint8_t* as, int aslen) {
    bcb* ts = nullptr;
    EXPECT_EQ(CTrSN(2, BER, &ts), 0);
    bcb* e = nullptr;
    EXPECT_EQ(CCxLe(pcid, aslen, as, ts, &e), 0);
    return e;
}

class PstOracle : public dectest::Dec {
  protected:
    // APDUs from test values.
    // ui: with user information (the dissectors hand it to the FTAM one).
    static bcb* aarq(bool ui = true) {
        bcb* ext = nullptr;
        if (ui) {
            EXPECT_EQ(CEXTERNAL({1, bufof("51 01")}, {1, 3}, {0, nullptr}, 2, nullptr,
                                bufof("01 02 03"), nullptr, &ext),
                      0);
        }
        bcb* out = nullptr;
        EXPECT_EQ(CAARQ(bits(1, 7, V1), bufof("28 C2 7B 01 01"), {1, bufof("06 03 2A 03 04")},
                        {1, bufof("02 01 05")}, {0, 0}, {0, 0}, {1, bufof("06 03 2A 03 05")},
                        {0, nullptr}, {0, 0}, {1, 9}, NOBITS, {0, nullptr}, {0, nullptr},
                        {0, nullptr}, {ui, ext}, &out),
                  0);
        return out;
    }
    static bcb* aare() {
        bcb* out = nullptr;
        EXPECT_EQ(CAARE(bits(1, 7, V1), bufof("28 C2 7B 01 01"), 0, 1, 0, 0,
                        {1, bufof("06 03 2A 03 04")}, {0, nullptr}, {0, 0}, {0, 0}, NOBITS,
                        {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, &out),
                  0);
        return out;
    }
    static bcb* abrt() {
        bcb* out = nullptr;
        EXPECT_EQ(CABRT(0, {1, 1}, {0, nullptr}, &out), 0);
        return out;
    }
    static bcb* rlrq() {
        bcb* out = nullptr;
        EXPECT_EQ(CRLRQ({1, 0}, {0, nullptr}, &out), 0);
        return out;
    }
    static bcb* rlre() {
        bcb* out = nullptr;
        EXPECT_EQ(CRLRE({1, 0}, {0, nullptr}, &out), 0);
        return out;
    }
};

TEST_F(PstOracle, PresentationAndAcseInTshark) {
    ASSERT_TRUE(have("tshark") && have("text2pcap"))
        << "tshark and text2pcap are needed for the independent check (scripts/deps installs "
           "them)";
    bcb* dl = context(1, ACSE_AS, 4);
    bcb* ftam = context(3, FTAM_AS, 5);
    osiasmb(&dl, &dl, &ftam);
    bcb* cp = nullptr;
    ASSERT_EQ(CCP(1, 0, nullptr, 1, bits(1, 7, V1), {1, 2, SEL1}, {1, 2, SEL2}, 1, dl, 0, 0,
                  nullptr, 0, nullptr, NOBITS,
                  bits(2, 6, reinterpret_cast<const std::uint8_t*>("\x02\x40")), 1,
                  userdata(1, aarq(false)), &cp),
              0);
    bcb* rl = nullptr;
    for (int i = 0; i < 2; ++i) {
        bcb* e = nullptr;
        ASSERT_EQ(CReLe(0, 1, 2, BER, 0, 0, &e), 0);
        osiasmb(&rl, &rl, &e);
    }
    bcb* cpa = nullptr;
    ASSERT_EQ(CCPA(1, 0, nullptr, 1, bits(1, 7, V1), {1, 2, SEL2}, 1, rl, NOBITS,
                   bits(2, 6, reinterpret_cast<const std::uint8_t*>("\x02\x40")), 1,
                   userdata(1, aare()), &cpa),
              0);
    bcb* aru = nullptr;
    ASSERT_EQ(CARU(0, nullptr, 1, userdata(1, abrt()), &aru), 0);

    bytes items = param(0x05, {0x13, 0x01, 0x00, 0x16, 0x01, 0x02});
    bytes req = param(0x14, {0x00, 0x02});
    bytes cn = spdu(0x0D, {items, req, param(0xC1, octetsof(cp))});
    bytes ac = spdu(0x0E, {items, req, param(0xC1, octetsof(cpa))});
    bytes ab = spdu(0x19, {param(0x11, {0x03}), param(0xC1, octetsof(aru))});
    osirelb(&cp);
    osirelb(&cpa);
    osirelb(&aru);

    shark sh = tshark({cn, ac, ab}, {"I", "O", "I"});
    const std::string &conv = sh.conv, &v = sh.text, &ex = sh.expert;
    EXPECT_NE(v.find("ISO 8823 OSI Presentation Protocol"), std::string::npos) << conv << v;
    EXPECT_NE(v.find("ISO 8650-1 OSI Association Control Service"), std::string::npos) << v;
    for (const char* want : {"CP-type", "CPA-PPDU", "aarq", "aare", "abrt", "aru-ppdu"})
        EXPECT_NE(v.find(want), std::string::npos) << want << "\n" << v;
    EXPECT_EQ(v.find("Malformed"), std::string::npos) << v;
    EXPECT_EQ(ex.find("Error"), std::string::npos) << ex;
}

TEST_F(PstOracle, ApdusInPyasn1) {
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyasn1' >/dev/null 2>&1"), 0)
        << "python3-pyasn1 is needed for the independent BER check (scripts/deps installs it)";
    bcb* ext = nullptr;
    ASSERT_EQ(CEXTERNAL({1, bufof("51 01")}, {1, 3}, {1, bufof("41 42")}, 1, bufof("02 01 05"),
                        nullptr, nullptr, &ext),
              0);
    struct {
        const char* name;
        bcb* apdu;
        const char* want;
    } t[] = {
        {"AARQ", aarq(),
         "AARQ protocol-version application-context-name called-AP-title called-AE-qualifier "
         "calling-AP-title calling-AE-invocation-identifier user-information rest=0"},
        {"AARE", aare(),
         "AARE protocol-version application-context-name result result-source-diagnostic "
         "responding-AP-title rest=0"},
        {"RLRQ", rlrq(), "RLRQ reason rest=0"},
        {"RLRE", rlre(), "RLRE reason rest=0"},
        {"ABRT", abrt(), "ABRT abort-source abort-diagnostic rest=0"},
        {"EXTERNAL", ext,
         "EXTERNAL direct-reference indirect-reference data-value-descriptor encoding rest=0"},
    };
    for (auto& e : t) {
        std::string hex;
        for (unsigned char c : octets(e.apdu)) {
            char h[8];
            std::snprintf(h, sizeof h, "%02x", unsigned(c));
            hex += h;
        }
        osirelb(&e.apdu);
        std::string got = pyasn1(e.name, hex);
        while (!got.empty() && got.back() == '\n')
            got.pop_back();
        EXPECT_EQ(got, e.want);
    }
}

} // namespace
