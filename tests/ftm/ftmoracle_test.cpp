// Every FTAM-regime PDU the encoders produce, read by independent decoders:
// tshark's FTAM dissector (each PDU framed as TPKT, COTP data, session data
// and presentation user data of a context bound to the FTAM abstract
// syntax), and pyasn1 against the ISO 8571-4 definitions of the script
// beside this test. A missing decoder fails the test.
#include "tests/ftm/oracle.h"

namespace {

using namespace ftmtest;

// The group-1 PDUs with most components present, and the edge forms.
std::vector<encoded> everypdu() {
    const char* names[] = {"f-initialize-request", "f-initialize-response", "f-terminate-request",
                           "f-terminate-response", "f-u-abort-request",     "f-p-abort-request"};
    std::vector<encoded> v;
    for (int i = 0; i < 6; ++i)
        v.push_back({names[i], group1[i].make()});
    bcb* out = nullptr;
    EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, fu2, 0, 0, 0, nullptr, nullptr, nullptr,
                     bufof("01 FF 00"), 0),
              0);
    v.push_back({names[0], take(out)});
    EXPECT_EQ(ftbins(&out, 1, 2, 0x80, nullptr, 0, 0x20, fu2, 0, 0, 0, nullptr, nullptr, 1), 0);
    v.push_back({names[1], take(out)});
    ftparm[0] = 1;
    EXPECT_EQ(ftbpaq(&out, 2, bufof("00 01 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69")), 0);
    v.push_back({names[5], take(out)});
    EXPECT_EQ(ftbtrs(&out, 0, bufof("00 01 02 63 70 01 75 04 00 00 01 02")), 0);
    v.push_back({names[3], take(out)});
    ftparm[0] = 0;
    EXPECT_EQ(ftbuaq(&out, 0, nullptr), 0);
    v.push_back({names[4], take(out)});
    EXPECT_EQ(ftbtrq(&out, 0), 0);
    v.push_back({names[2], take(out)});
    return v;
}

TEST_F(Codec, TsharkDecodesEveryPdu) {
    tsharkreads(everypdu());
}

TEST_F(Codec, Pyasn1DecodesEveryPdu) {
    pyasn1reads("ftm_pyasn1.py", everypdu());
}

} // namespace
