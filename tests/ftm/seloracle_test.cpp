// Every file-open-regime, grouping and file-selection PDU the encoders
// produce, read by tshark's FTAM dissector and by pyasn1 against the
// definitions of sel_pyasn1.py.
#include "tests/ftm/oracle.h"
#include "tests/ftm/selfix.h"

#include <map>

namespace {

using namespace ftmtest;

// The fields the encoders of selfix.h were given, by PDU.
const std::map<std::string, std::vector<std::string>> given = {
    {"f-open-request",
     {"processing-mode='11000'B", "enable-fadu-locking=1", "activity-identifier=7",
      "recovery-mode=1"}},
    {"f-open-response", {"state-result=0", "diagnostic=[1]", "recovery-mode=2"}},
    {"f-close-response", {"action-result=1", "diagnostic=[1]"}},
    {"f-begin-group-request", {"threshold=3"}},
    {"f-recover-request",
     {"activity-identifier=9", "bulk-transfer-number=2", "requested-access='11000000'B",
      "recovery-point=4"}},
    {"f-locate-request", {"file-access-data-unit-identity=name-list:[2]", "fadu-lock=1"}},
    {"f-locate-response", {"file-access-data-unit-identity=begin-end:1"}},
    {"f-erase-response", {"action-result=2", "diagnostic=[1]"}},
    {"f-select-request", {"requested-access='11000000'B", "account=61636374"}},
    {"f-deselect-response", {"charging=[1]", "diagnostic=[1]"}},
    {"f-create-request",
     {"override=1", "create-password=graphic:7077", "requested-access='11111111'B",
      "account=61636374"}},
    {"f-delete-response", {"charging=[1]"}},
    {"f-read-attrib-request", {"attribute-names='100000000000000000'B"}},
    {"f-Change-attrib-respon", {"action-result=1", "diagnostic=[1]"}},
};

std::vector<encoded> everypdu() {
    std::vector<encoded> v;
    auto fields = [](const char* name) {
        auto f = given.find(name);
        return f == given.end() ? std::vector<std::string>{} : f->second;
    };
    for (const selpdu& p : group4)
        v.push_back({p.name, p.make(), fields(p.name)});
    for (const selpdu& p : group5)
        v.push_back({p.name, p.make(), fields(p.name)});
    // The edge forms: unknown contents type, no passwords, a diagnostic
    // where a set would be.
    bcb* out = nullptr;
    std::uint8_t unknown[3] = {2, 0, 0};
    EXPECT_EQ(ftbopq(&out, 0x80, unknown, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
    v.push_back({"f-open-request", take(out)});
    EXPECT_EQ(ftbras(&out, 1, nullptr, bufof(DIAG1)), 0);
    v.push_back({"f-read-attrib-response", take(out), {"action-result=1", "diagnostic=[1]"}});
    // The attribute sets as their encoders build them, every attribute
    // that the negotiated groups allow present.
    bcb* fn = bufof("00 00 04 64 69 72 2F 00 00 03 61 62 63");
    bcb* set = nullptr;
    EXPECT_EQ(ftbsla(&set, &fn), 0);
    EXPECT_EQ(ftbslq(&out, set, 0x80, nullptr, nullptr, 0, nullptr), 0);
    v.push_back({"f-select-request",
                 take(out),
                 {"attributes={filename=[2]}", "requested-access='10000000'B"}});
    const char* stream = "04 02 00 00 01 02 02 01 03 02 C0 00 05 02 00 00 01 00 05 02 00 00 10 00";
    fn = bufof("00 00 01 61");
    bcb *st = bufof(stream), *ac = nullptr, *sa = bufof("04 02 61 62"), *lq = bufof("03 02 6C"),
        *pu = bufof("01 01"), *param = nullptr;
    ac = accesselements();
    EXPECT_EQ(ftbcra(&set, &fn, &st, &ac, &sa, &lq, &pu, &param, nullptr), 0);
    EXPECT_EQ(ftbcrq(&out, 0, set, nullptr, 0x80, nullptr, nullptr, 0, nullptr), 0);
    const std::vector<std::string> created = {
        "filename=[1]",
        "permitted-actions='11000000000'B",
        "contents-type=document-type:{document-type-name=1.0.8571.5.1}",
        "storage-account=actual-values:6162",
        "file-availability=actual-values:1",
        "future-filesize=actual-values:4096",
        "action-list='11000000'B",
        "identity=7531",
        "legal-qualification=actual-values:6c",
        "private-use=abstract-syntax-not-supported:"};
    v.push_back({"f-create-request", take(out), created});
    std::string time = " 31 39 39 30 30 31 30 32 31 32 30 30 30 30 5A";
    fn = bufof("00 00 01 61");
    st = bufof(stream);
    sa = bufof("04 02 61 62");
    lq = bufof("01 00");
    pu = bufof("01 00");
    bcb *dt = bufof("10 02" + time + " 01 00 00 00"), *id = bufof("04 02 75 31 32 01 01 00 00");
    EXPECT_EQ(ftbraa(&set, &fn, &st, &ac, &dt, &id, &sa, &lq, &pu, &param), 0);
    EXPECT_EQ(ftbras(&out, 0, set, nullptr), 0);
    v.push_back({"f-read-attrib-response",
                 take(out),
                 {"date-and-time-of-creation=actual-values:31393930303130323132303030305a",
                  "date-and-time-of-last-modification=no-value-available:",
                  "identity-of-creator=actual-values:753132",
                  "identity-of-last-modifier=no-value-available:", "filesize=actual-values:256",
                  "future-filesize=actual-values:4096", "private-use=no-value-available:"}});
    fn = bufof("00 00 01 62");
    st = bufof("00 02 02 00 00 00 05 02 00 00 00 07");
    sa = bufof("01 00");
    lq = bufof("03 02 6C");
    pu = nullptr;
    ac = accesselements();
    EXPECT_EQ(ftbcaa(&set, &fn, &st, &ac, &sa, &lq, &pu), 0);
    EXPECT_EQ(ftbcaq(&out, set), 0);
    v.push_back({"f-Change-attrib-reques",
                 take(out),
                 {"storage-account=no-value-available:", "file-availability=actual-values:0",
                  "future-filesize=actual-values:7", "delete-values=[1]{action-list='10000000'B}",
                  "legal-qualification=actual-values:6c"}});
    // An access-control element with its location, the title and its
    // qualifier.
    fn = bufof("00 00 01 61");
    st = bufof(stream);
    ac = bufof("01 01 C0 00 02 75 31 00 0E 4F 31 2D 33 2D 39 39 39 39 2D 31 2D 49 35");
    bcb* none[3] = {};
    EXPECT_EQ(ftbcra(&set, &fn, &st, &ac, &none[0], &none[1], &none[2], &param, nullptr), 0);
    EXPECT_EQ(ftbcrq(&out, 0, set, nullptr, 0x80, nullptr, nullptr, 0, nullptr), 0);
    v.push_back({"f-create-request",
                 take(out),
                 {"location=title-and-qualifier:{ap-title=1.3.9999.1 ae-qualifier=5}"}});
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
