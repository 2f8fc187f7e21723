// Every FTAM-regime PDU the encoders produce, read by independent decoders:
// tshark's FTAM dissector (each PDU framed as TPKT, COTP data, session data
// and presentation user data of a context bound to the FTAM abstract
// syntax), and pyasn1 against the ISO 8571-4 definitions of the script
// beside this test. A missing decoder fails the test.
#include "ftm/ftmdflt.h"
#include "tests/ftm/oracle.h"

namespace {

using namespace ftmtest;

// The group-1 PDUs with most components present, and the edge forms.
std::vector<encoded> everypdu() {
    const char* names[] = {"f-initialize-request", "f-initialize-response", "f-terminate-request",
                           "f-terminate-response", "f-u-abort-request",     "f-p-abort-request"};
    // The fields the encoders of ftmfix.h were given.
    const std::string units = "functional-units='00111111111'B";
    const std::vector<std::string> fields[] = {
        {"protocol-version='1'B", "service-class='00100'B", units, "attribute-groups='111'B",
         "ftam-quality-of-service=1", "contents-type-list=[2]", "initiator-identity=6964656e74",
         "account=61636374", "filestore-password=graphic:7077", "checkpoint-window=5"},
        {"state-result=0", "action-result=0", "implementation-information=696d706c", units,
         "attribute-groups='100'B", "ftam-quality-of-service=0", "contents-type-list=[1]",
         "diagnostic=[1]", "checkpoint-window=3"},
        {},
        {"charging=[1]"},
        {"action-result=1", "diagnostic=[1]"},
        {"action-result=1"},
    };
    std::vector<encoded> v;
    for (int i = 0; i < 6; ++i)
        v.push_back({names[i], group1[i].make(), fields[i]});
    bcb* out = nullptr;
    EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, fu2, 0, 0, 0, nullptr, nullptr, nullptr,
                     bufof("01 FF 00"), 0),
              0);
    v.push_back({names[0], take(out), {"filestore-password=octets:ff00", "checkpoint-window=1"}});
    EXPECT_EQ(ftbins(&out, 1, 2, 0x80, nullptr, 0, 0x20, fu2, 0, 0, 0, nullptr, nullptr, 1), 0);
    v.push_back({names[1], take(out), {"state-result=1", "action-result=2", units}});
    // A refusal without recovery or restart, and no units given at all:
    // the mandatory units are still there.
    static const std::uint8_t grouping[2] = {0x01, 0x00};
    EXPECT_EQ(ftbins(&out, 1, 1, 0x80, nullptr, 0, 0x40, grouping, 0, 0, 0, nullptr, nullptr, 1),
              0);
    v.push_back({names[1], take(out), {"state-result=1", "functional-units='00000001000'B"}});
    EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                     nullptr, 0),
              0);
    v.push_back({names[0], take(out), {"functional-units='00000000000'B"}});
    // The default association values.
    EXPECT_EQ(ftbinq(&out, ftdflt::VERSION, nullptr, 0, ftdflt::SCLASS, ftdflt::FUNITS,
                     ftdflt::AGROUPS, 0, ftdflt::QOS, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    v.push_back({names[0],
                 take(out),
                 {"service-class='01000'B", "functional-units='00000111000'B",
                  "attribute-groups='100'B", "ftam-quality-of-service=0"}});
    ftparm[0] = 1;
    EXPECT_EQ(ftbpaq(&out, 2, bufof("00 01 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69")), 0);
    v.push_back({names[5], take(out), {"action-result=2", "diagnostic=[1]"}});
    EXPECT_EQ(ftbtrs(&out, 0, bufof("00 01 02 63 70 01 75 04 00 00 01 02")), 0);
    v.push_back({names[3], take(out), {"charging=[1]"}});
    ftparm[0] = 0;
    EXPECT_EQ(ftbuaq(&out, 0, nullptr), 0);
    v.push_back({names[4], take(out), {"action-result=0"}});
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
