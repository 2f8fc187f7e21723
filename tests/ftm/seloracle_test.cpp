// Every file-open-regime, grouping and file-selection PDU the encoders
// produce, read by tshark's FTAM dissector and by pyasn1 against the
// definitions of sel_pyasn1.py.
#include "tests/ftm/oracle.h"
#include "tests/ftm/selfix.h"

namespace {

using namespace ftmtest;

std::vector<encoded> everypdu() {
    std::vector<encoded> v;
    for (const selpdu& p : group4)
        v.push_back({p.name, p.make()});
    for (const selpdu& p : group5)
        v.push_back({p.name, p.make()});
    // The edge forms: unknown contents type, no passwords, a diagnostic
    // where a set would be.
    bcb* out = nullptr;
    std::uint8_t unknown[3] = {2, 0, 0};
    EXPECT_EQ(ftbopq(&out, 0x80, unknown, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
    v.push_back({"f-open-request", take(out)});
    EXPECT_EQ(ftbras(&out, 1, nullptr, bufof(DIAG1)), 0);
    v.push_back({"f-read-attrib-response", take(out)});
    return v;
}

// tshark's dissector looks for [APPLICATION 17] inside each [n] of the
// access passwords, which the passwords' [n] IMPLICIT tags replace: its
// PDUs carry none, the security group not being negotiated.
TEST_F(Sel, TsharkDecodesEveryPdu) {
    assoc.atg = FTAG_STORAGE | FTAG_PRIVATE;
    tsharkreads(everypdu());
}

TEST_F(Sel, Pyasn1DecodesEveryPdu) {
    pyasn1reads("sel_pyasn1.py", everypdu());
}

} // namespace
