// The ROSE tables and coders: cited nodes, every APDU encoded (complete and
// open) and decoded back, the reject's problem kinds, every decoder on every
// prefix and corrupted octet, and every encoding read by python3-pyasn1
// against remote-operations definitions written here and by tshark's ROS
// dissector.
#include "ros/roscod.h"
#include "ros/rostab.h"
#include "tests/pst/pst_fixture.h"
#include "tests/ses/ses_shark.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using namespace psttest;
using dectest::unhex;

inline constexpr const char *K_ROIV = "iiiiibib", *K_RORS = "iiiibb", *K_ROER = "iiibib",
                            *K_RORJ = "iiiiiii";

const Decoder rosdec[] = {
    {"DROIV", [](bcb** in, Slots& s) { return call<DROIV_N>(DROIV, K_ROIV, in, s); }},
    {"DRORS", [](bcb** in, Slots& s) { return call<DRORS_N>(DRORS, K_RORS, in, s); }},
    {"DROER", [](bcb** in, Slots& s) { return call<DROER_N>(DROER, K_ROER, in, s); }},
    {"DRORJ", [](bcb** in, Slots& s) { return call<DRORJ_N>(DRORJ, K_RORJ, in, s); }},
};

class RosCodec : public dectest::Dec {};

// 1.2.3 as contents octets, and a small argument element.
const char* const OID = "2a03";
const char* const ARG = "040261 62";

// Hexadecimal text in one form: lower case, no blanks.
std::string flat(std::string h) {
    std::erase(h, ' ');
    for (char& c : h)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

std::string enc(int (*f)(bcb**)) {
    bcb* out = nullptr;
    EXPECT_EQ(f(&out), 0);
    return flat(take(&out));
}

TEST(RosTable, RowsAndCitedNodes) {
    EXPECT_EQ(ROS_ROWS, 31);
    EXPECT_EQ(ros_csm[0].csmson, ASN_MODE_FLAT);
    EXPECT_EQ(ros_dsm[0].dsmson, std::uint32_t(ASN_MODE_POINTER));
    EXPECT_EQ(ros_csm[RON_END].csmtype, ASN_END);
    EXPECT_EQ(ros_dsm[RON_END].dsmtype, ASN_END);
    for (int r = 1; r < ROS_ROWS; ++r)
        EXPECT_EQ(ros_csm[r].csmtype, ros_dsm[r].dsmtype) << r;
    const int seq[] = {RON_ROIV, RON_RORS, RON_ROER, RON_RORJ};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ros_csm[seq[i]].csmtype, ASN_SEQ);
        EXPECT_EQ(ros_csm[seq[i]].csmclass, ASN_CONTEXT);
        EXPECT_EQ(ros_csm[seq[i]].csmtag, i + 1);
    }
    for (int r : {3, 6, 9, 13, 18, 23, 28})
        EXPECT_EQ(ros_csm[r].csmtype, ASN_CHOICE) << r;
}

struct Case {
    const char* name;
    int (*f)(bcb**);
    const char* hex;
};
const Case encodings[] = {
    {"ROIV local, no argument",
     [](bcb** o) { return CROIV(0, 1, 0, 0, 1, 7, nullptr, 0, nullptr, o); }, "a106020101020107"},
    {"ROIV open", [](bcb** o) { return CROIV(1, 1, 0, 0, 1, 7, nullptr, 1, nullptr, o); },
     "a180020101020107"},
    {"ROIV open, first piece",
     [](bcb** o) { return CROIV(1, 1, 0, 0, 1, 7, nullptr, 1, bufof(ARG), o); },
     "a180020101020107040261 62"},
    {"ROIV linked, global, argument",
     [](bcb** o) { return CROIV(0, 300, 1, -1, 2, 0, bufof(OID), 1, bufof(ARG), o); },
     "a10f0202012c8001ff06022a0304026162"},
    {"RORS with result", [](bcb** o) { return CRORS(0, 2, 1, 1, 9, nullptr, bufof(ARG), o); },
     "a20c020102300702010904026162"},
    {"RORS open", [](bcb** o) { return CRORS(1, 2, 1, 1, 9, nullptr, bufof(ARG), o); },
     "a28002010230800201090402 6162"},
    {"RORS without result", [](bcb** o) { return CRORS(0, 2, 0, 0, 0, nullptr, nullptr, o); },
     "a203020102"},
    {"ROER global, parameter",
     [](bcb** o) { return CROER(0, 3, 2, 0, bufof(OID), 1, bufof(ARG), o); },
     "a30b02010306022a0304026162"},
    {"ROER open", [](bcb** o) { return CROER(1, 3, 1, 4, nullptr, 1, bufof(ARG), o); },
     "a380020103020104040261 62"},
    {"RORJ invoke problem", [](bcb** o) { return CRORJ(1, 5, 2, 1, 1, 1, 1, o); },
     "a406020105810101"},
    {"RORJ NULL, general", [](bcb** o) { return CRORJ(2, 0, 1, 0, 9, 9, 9, o); },
     "a40505008001 00"},
    {"RORJ return error", [](bcb** o) { return CRORJ(1, 6, 4, 0, 0, 0, 3, o); },
     "a406020106830103"},
};
TEST_F(RosCodec, EncodesAndDecodesEveryApdu) {
    for (const Case& c : encodings) {
        std::string want = flat(c.hex);
        std::string got = enc(c.f);
        EXPECT_EQ(got, want) << c.name;
    }
    EXPECT_EQ(GCBM.nbde, GCBM.totde);
}

TEST_F(RosCodec, DecodesWhatThePeerSends) {
    {
        bcb* in = bufof("a10f0202012c8001ff06022a0304026162");
        Slots s;
        ASSERT_EQ(rosdec[0].run(&in, s), 0);
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(s.i[0], 300);
        EXPECT_EQ(s.i[1], 1);
        EXPECT_EQ(s.i[2], -1);
        EXPECT_EQ(s.i[3], 2);
        EXPECT_EQ(flat(take(&s.b[5])), OID);
        EXPECT_EQ(s.i[6], 1);
        EXPECT_EQ(flat(take(&s.b[7])), "04026162");
        s.release();
    }
    struct Case {
        int dec;
        const char* hex;
        std::vector<std::pair<int, std::int32_t>> ints;
    };
    const Case cases[] = {
        {0, "a106020101020107", {{0, 1}, {1, 0}, {3, 1}, {4, 7}, {6, 0}}},
        {1, "a20c020102300702010904026162", {{0, 2}, {1, 1}, {2, 1}, {3, 9}}},
        {1, "a203020102", {{0, 2}, {1, 0}, {2, 0}}},
        {2, "a306020103020104", {{0, 3}, {1, 1}, {2, 4}, {4, 0}}},
        {3, "a406020105810101", {{0, 1}, {1, 5}, {2, 2}, {4, 1}}},
        {3,
         "a40505008001"
         "00",
         {{0, 2}, {2, 1}, {3, 0}}},
        {3, "a406020106830103", {{0, 1}, {1, 6}, {2, 4}, {6, 3}}},
    };
    for (const Case& c : cases) {
        bcb* in = bufof(c.hex);
        Slots s;
        ASSERT_EQ(rosdec[c.dec].run(&in, s), 0) << c.hex << " asnerror " << asnerror;
        EXPECT_EQ(in, nullptr) << c.hex;
        for (auto [k, v] : c.ints)
            EXPECT_EQ(s.i[k], v) << c.hex << " slot " << k;
        s.release();
    }
    // Not an APDU of its decoder, or cut short: refused, the input kept.
    for (const char* bad : {"a203020102", "a1060201010201", "a4050500850100", "a403020105"}) {
        std::string h = flat(bad);
        bcb* in = bufof(h);
        Slots s;
        int d = h[1] == '1' ? 0 : h[1] == '2' ? 1 : 3;
        if (h.compare(0, 2, "a2") == 0) d = 0;
        EXPECT_NE(rosdec[d].run(&in, s), 0) << h;
        EXPECT_EQ(flat(take(&in)), h) << h;
        s.release();
    }
}

TEST_F(RosCodec, HostileApdus) {
    hostile(rosdec, {"a10f0202012c8001ff06022a0304026162", "a20c020102300702010904026162",
                     "a30b02010306022a0304026162", "a406020105810101",
                     "a40505008001"
                     "00",
                     "a180020101020107040261620000"});
}

// Decodes each APDU with pyasn1 and prints what it found.
std::string pyasn1(const std::vector<std::pair<std::string, std::string>>& apdus) {
    static const char script[] = R"PY(
import sys
from pyasn1.type import univ, namedtype, tag
from pyasn1.codec.ber import decoder
def imp(t, n, form=tag.tagFormatSimple):
    return t.subtype(implicitTag=tag.Tag(tag.tagClassContext, form, n))
def ctx(n):
    return univ.Sequence.tagSet.tagImplicitly(tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, n))
class Value(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('local', univ.Integer()),
        namedtype.NamedType('global', univ.ObjectIdentifier()))
class ROIV(univ.Sequence):
    tagSet = ctx(1)
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('invokeID', univ.Integer()),
        namedtype.OptionalNamedType('linked-ID', imp(univ.Integer(), 0)),
        namedtype.NamedType('operation-value', Value()),
        namedtype.OptionalNamedType('argument', univ.Any()))
class Result(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('operation-value', Value()),
        namedtype.NamedType('result', univ.Any()))
class RORS(univ.Sequence):
    tagSet = ctx(2)
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('invokeID', univ.Integer()),
        namedtype.OptionalNamedType('result', Result()))
class ROER(univ.Sequence):
    tagSet = ctx(3)
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('invokeID', univ.Integer()),
        namedtype.NamedType('error-value', Value()),
        namedtype.OptionalNamedType('parameter', univ.Any()))
class InvokeID(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('present', univ.Integer()),
        namedtype.NamedType('absent', univ.Null()))
class Problem(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('general', imp(univ.Integer(), 0)),
        namedtype.NamedType('invoke', imp(univ.Integer(), 1)),
        namedtype.NamedType('returnResult', imp(univ.Integer(), 2)),
        namedtype.NamedType('returnError', imp(univ.Integer(), 3)))
class RORJ(univ.Sequence):
    tagSet = ctx(4)
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('invokeID', InvokeID()),
        namedtype.NamedType('problem', Problem()))
class APDU(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('roiv', ROIV()), namedtype.NamedType('rors', RORS()),
        namedtype.NamedType('roer', ROER()), namedtype.NamedType('rorj', RORJ()))
for line in open(sys.argv[1]):
    name, hexa = line.rstrip('\n').split('|')
    try:
        v, rest = decoder.decode(bytes.fromhex(hexa), asn1Spec=APDU())
        print(name + '|' + ('rest ' + rest.hex() if rest else 'ok ' + v.getName()))
    except Exception as e:
        print(name + '|error ' + str(e).splitlines()[0])
)PY";
    char dir[] = "/tmp/rosoracleXXXXXX";
    if (!mkdtemp(dir)) return "mkdtemp failed";
    std::string py = std::string(dir) + "/rose.py", in = std::string(dir) + "/apdus";
    std::ofstream(py) << script;
    {
        std::ofstream f(in);
        for (auto& [n, h] : apdus)
            f << n << '|' << h << '\n';
    }
    std::string out;
    FILE* p = popen(("/usr/bin/python3 " + py + " " + in + " 2>&1").c_str(), "r");
    if (p) {
        char line[1024];
        while (std::fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    unlink(py.c_str());
    unlink(in.c_str());
    rmdir(dir);
    return out;
}

// Every APDU the encoders build, by name. An open APDU with its first piece
// goes with the end octets the sender adds after its last piece.
std::vector<std::pair<std::string, std::string>> builtapdus() {
    std::vector<std::pair<std::string, std::string>> built;
    for (const Case& c : encodings) {
        std::string got = enc(c.f);
        if (got.compare(2, 2, "80") != 0)
            built.emplace_back(c.name, got);
        else if (got.size() > 16)
            built.emplace_back(c.name, got + (got.compare(0, 2, "a2") == 0 ? "00000000" : "0000"));
    }
    return built;
}

TEST_F(RosCodec, EveryBuiltApduInPyasn1) {
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyasn1' >/dev/null 2>&1"), 0)
        << "python3-pyasn1 is needed for the independent BER check (scripts/deps installs it)";
    std::vector<std::pair<std::string, std::string>> built = builtapdus();
    const char* kind[] = {"", "roiv", "rors", "roer", "rorj"};
    std::string out = pyasn1(built);
    for (auto& [n, h] : built) {
        std::string want = n + "|ok " + kind[h[1] - '0'];
        EXPECT_NE(out.find(want + "\n"), std::string::npos) << n << " " << h << "\n" << out;
    }
}

// One APDU as the peer's session and presentation carry it: give tokens and
// data, fully encoded user data, one value of context 1 as the
// single-ASN1-type.
std::vector<std::uint8_t> carried(const std::string& apdu) {
    auto tlv = [](std::uint8_t id, std::vector<std::uint8_t> c) {
        std::vector<std::uint8_t> v = {id};
        if (c.size() > 127) v.push_back(0x81);
        v.push_back(std::uint8_t(c.size()));
        v.insert(v.end(), c.begin(), c.end());
        return v;
    };
    std::vector<std::uint8_t> pdv = {0x02, 0x01, 0x01};
    std::vector<std::uint8_t> a0 = tlv(0xA0, unhex(apdu));
    pdv.insert(pdv.end(), a0.begin(), a0.end());
    std::vector<std::uint8_t> ppdu = tlv(0x61, tlv(0x30, pdv));
    std::vector<std::uint8_t> s = {0x01, 0x00, 0x01, 0x00};
    s.insert(s.end(), ppdu.begin(), ppdu.end());
    return s;
}

// tshark reaches its ROS dissector through the presentation context's
// abstract syntax, which must be one that a ROSE-using application has
// registered with it: 2.5.9.1 (directory access). That application's own
// dissector is switched off so that the arguments, which are no directory
// operations, stay undecoded instead of being read as such. tshark's ROS
// reader knows only local operation and error codes: a global one is the
// single complaint it may raise, at the value itself.
TEST_F(RosCodec, EveryBuiltApduInTshark) {
    ASSERT_EQ(
        std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1"), 0)
        << "tshark and text2pcap are needed to check the APDUs independently (Debian package "
           "tshark)";
    std::vector<std::pair<std::string, std::string>> built = builtapdus();
    std::vector<std::vector<std::uint8_t>> frames;
    for (auto& [n, h] : built)
        frames.push_back(carried(h));
    char dir[] = "/tmp/rosshrkXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    std::ofstream(d + "/in.txt") << sestest::frames(frames);
    std::string out = sestest::runcmd(
        "text2pcap -q -T 40000,102 " + d + "/in.txt " + d + "/r.pcap 2>&1 && tshark -n -r " + d +
        "/r.pcap -o 'uat:pres_context_list:\"1\",\"2.5.9.1\"' --disable-protocol dap -V 2>&1");
    std::system(("rm -rf " + d).c_str());
    const std::string head = "X.880 OSI Remote Operations Service";
    std::vector<std::string> sections;
    for (std::size_t p = out.find(head); p != std::string::npos;) {
        std::size_t q = out.find(head, p + 1);
        sections.push_back(out.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q;
    }
    ASSERT_EQ(sections.size(), built.size()) << out;
    const char* kind[] = {"", "invoke", "returnResult", "returnError", "reject"};
    const std::string global =
        "expected class:UNIVERSAL(0) tag:2(INTEGER) but found class:UNIVERSAL(0) tag:6";
    for (std::size_t k = 0; k < built.size(); ++k) {
        auto& [n, h] = built[k];
        SCOPED_TRACE(n + " " + h);
        std::string sec = sections[k];
        std::istringstream first(sec.substr(head.size()));
        std::string line;
        std::getline(first, line);
        std::getline(first, line);
        EXPECT_EQ(line, std::string("    ") + kind[h[1] - '0']) << sec;
        // What remains once the known complaint on a global value is taken out.
        std::string rest;
        bool isglobal = h.find("06022a03") != std::string::npos;
        std::istringstream lines(sec);
        bool inside = false; // within the expert lines of that complaint
        for (std::string l; std::getline(lines, l);) {
            if (isglobal && l.find(global) != std::string::npos) {
                inside = true;
                continue;
            }
            if (inside && (l.find("[Severity level") != std::string::npos ||
                           l.find("[Group: Malformed]") != std::string::npos)) {
                inside = l.find("[Group:") == std::string::npos;
                continue;
            }
            inside = false;
            rest += l + "\n";
        }
        for (const char* bad : {"Malformed", "BER Error", "Unknown", "Error/"})
            EXPECT_EQ(rest.find(bad), std::string::npos) << bad << "\n" << sec;
    }
}

} // namespace
