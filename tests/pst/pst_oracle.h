// The independent decoders' side of the presentation and ACSE tests: a
// temporary directory, a command's output, and python3-pyasn1 decoding one
// APDU against ACSE definitions written here.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <initializer_list>
#include <cstdint>
#include <unistd.h>

namespace pstoracle {

// A temporary directory, removed with what it holds.
struct TmpDir {
    std::string path;
    TmpDir() {
        char t[] = "/tmp/pstoracleXXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~TmpDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char line[1024];
    while (std::fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    return out;
}

using bytes = std::vector<std::uint8_t>;

// Runs a python3 script with the element's name and a file of its octets
// in hexadecimal as arguments; its output.
inline std::string pyscript(const std::string& script, const std::string& name,
                            const std::string& hex) {
    TmpDir dir;
    std::ofstream(dir.path + "/apdu.hex") << hex;
    std::ofstream(dir.path + "/check.py") << script;
    return run("/usr/bin/python3 '" + dir.path + "/check.py' " + name + " '" + dir.path +
               "/apdu.hex'");
}

// Decodes one APDU with pyasn1 and prints what it found.
inline std::string pyasn1(const std::string& name, const std::string& hex) {
    static const char script[] = R"PY(
import sys
from pyasn1.type import univ, char, namedtype, tag, useful
from pyasn1.codec.ber import decoder
def imp(t, n, cls=tag.tagClassContext):
    return t.subtype(implicitTag=tag.Tag(cls, t.tagSet[-1].tagFormat, n))
def exp(t, n):
    return t.subtype(explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, n))
def app(n):
    return univ.Sequence.tagSet.tagImplicitly(tag.Tag(tag.tagClassApplication, tag.tagFormatConstructed, n))
class Encoding(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('single-ASN1-type', exp(univ.Any(), 0)),
        namedtype.NamedType('octet-aligned', imp(univ.OctetString(), 1)),
        namedtype.NamedType('arbitrary', imp(univ.BitString(), 2)))
class External(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(tag.Tag(tag.tagClassUniversal, tag.tagFormatConstructed, 8))
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType('direct-reference', univ.ObjectIdentifier()),
        namedtype.OptionalNamedType('indirect-reference', univ.Integer()),
        namedtype.OptionalNamedType('data-value-descriptor', useful.ObjectDescriptor()),
        namedtype.NamedType('encoding', Encoding()))
# The titles and qualifiers in their second forms, as the test values use them.
def title(n):
    return exp(univ.ObjectIdentifier(), n)
def qualifier(n):
    return exp(univ.Integer(), n)
class AuthValue(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('charstring', imp(char.GraphicString(), 0)),
        namedtype.NamedType('bitstring', imp(univ.BitString(), 1)))
class UserInfo(univ.SequenceOf):
    componentType = External()
    tagSet = univ.SequenceOf.tagSet.tagImplicitly(tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 30))
class Diag(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('acse-service-user', exp(univ.Integer(), 1)),
        namedtype.NamedType('acse-service-provider', exp(univ.Integer(), 2)))
class AARQ(univ.Sequence):
    tagSet = app(0)
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType('protocol-version', imp(univ.BitString(), 0)),
        namedtype.NamedType('application-context-name', exp(univ.ObjectIdentifier(), 1)),
        namedtype.OptionalNamedType('called-AP-title', title(2)),
        namedtype.OptionalNamedType('called-AE-qualifier', qualifier(3)),
        namedtype.OptionalNamedType('called-AP-invocation-identifier', exp(univ.Integer(), 4)),
        namedtype.OptionalNamedType('called-AE-invocation-identifier', exp(univ.Integer(), 5)),
        namedtype.OptionalNamedType('calling-AP-title', title(6)),
        namedtype.OptionalNamedType('calling-AE-qualifier', qualifier(7)),
        namedtype.OptionalNamedType('calling-AP-invocation-identifier', exp(univ.Integer(), 8)),
        namedtype.OptionalNamedType('calling-AE-invocation-identifier', exp(univ.Integer(), 9)),
        namedtype.OptionalNamedType('sender-acse-requirements', imp(univ.BitString(), 10)),
        namedtype.OptionalNamedType('mechanism-name', imp(univ.ObjectIdentifier(), 11)),
        namedtype.OptionalNamedType('calling-authentication-value', exp(AuthValue(), 12)),
        namedtype.OptionalNamedType('implementation-information', imp(char.GraphicString(), 29)),
        namedtype.OptionalNamedType('user-information', UserInfo()))
class AARE(univ.Sequence):
    tagSet = app(1)
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType('protocol-version', imp(univ.BitString(), 0)),
        namedtype.NamedType('application-context-name', exp(univ.ObjectIdentifier(), 1)),
        namedtype.NamedType('result', exp(univ.Integer(), 2)),
        namedtype.NamedType('result-source-diagnostic', exp(Diag(), 3)),
        namedtype.OptionalNamedType('responding-AP-title', title(4)),
        namedtype.OptionalNamedType('responding-AE-qualifier', qualifier(5)),
        namedtype.OptionalNamedType('responding-AP-invocation-identifier', exp(univ.Integer(), 6)),
        namedtype.OptionalNamedType('responding-AE-invocation-identifier', exp(univ.Integer(), 7)),
        namedtype.OptionalNamedType('responder-acse-requirements', imp(univ.BitString(), 8)),
        namedtype.OptionalNamedType('mechanism-name', imp(univ.ObjectIdentifier(), 9)),
        namedtype.OptionalNamedType('responding-authentication-value', exp(AuthValue(), 10)),
        namedtype.OptionalNamedType('implementation-information', imp(char.GraphicString(), 29)),
        namedtype.OptionalNamedType('user-information', UserInfo()))
def rel(n):
    class R(univ.Sequence):
        tagSet = app(n)
        componentType = namedtype.NamedTypes(
            namedtype.OptionalNamedType('reason', imp(univ.Integer(), 0)),
            namedtype.OptionalNamedType('user-information', UserInfo()))
    return R
class ABRT(univ.Sequence):
    tagSet = app(4)
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('abort-source', imp(univ.Integer(), 0)),
        namedtype.OptionalNamedType('abort-diagnostic', imp(univ.Integer(), 1)),
        namedtype.OptionalNamedType('user-information', UserInfo()))
specs = {'AARQ': AARQ(), 'AARE': AARE(), 'RLRQ': rel(2)(), 'RLRE': rel(3)(), 'ABRT': ABRT(),
         'EXTERNAL': External()}
name, data = sys.argv[1], bytes.fromhex(open(sys.argv[2]).read())
v, rest = decoder.decode(data, asn1Spec=specs[name])
items = []
for k in v:
    c = v.getComponentByName(k)
    if c.isValue:
        items.append(k)
print(name, ' '.join(items), 'rest=%d' % len(rest))
)PY";
    return pyscript(script, name, hex);
}

// Length octets of a session parameter or SPDU: one octet up to 254, else
// 0xFF and two octets.
inline void li(bytes& v, std::size_t n) {
    if (n <= 254) {
        v.push_back(std::uint8_t(n));
    } else {
        v.push_back(0xFF);
        v.push_back(std::uint8_t(n >> 8));
        v.push_back(std::uint8_t(n));
    }
}
inline bytes param(std::uint8_t code, const bytes& value) {
    bytes v{code};
    li(v, value.size());
    v.insert(v.end(), value.begin(), value.end());
    return v;
}
inline bytes spdu(std::uint8_t si, std::initializer_list<bytes> params) {
    bytes body;
    for (const bytes& p : params)
        body.insert(body.end(), p.begin(), p.end());
    return param(si, body);
}
// The SPDU in a TPKT and a COTP data TPDU that ends the TSDU.
inline bytes frame(const bytes& s) {
    bytes v = {0x03, 0x00, 0, 0, 0x02, 0xF0, 0x80};
    v.insert(v.end(), s.begin(), s.end());
    v[2] = std::uint8_t(v.size() >> 8);
    v[3] = std::uint8_t(v.size());
    return v;
}

// What tshark made of SPDUs framed on port 102: the conversion's messages,
// the verbose decode and the expert summary. side: "I" or "O" per SPDU.
struct shark {
    std::string conv, text, expert;
};
inline shark tshark(const std::vector<bytes>& spdus, const std::vector<const char*>& side) {
    TmpDir dir;
    if (dir.path.empty()) return {"no temporary directory", "", ""};
    {
        std::ofstream f(dir.path + "/ppdus.txt");
        for (std::size_t k = 0; k < spdus.size(); ++k) {
            bytes t = frame(spdus[k]);
            f << (k < side.size() ? side[k] : "I") << "\n";
            for (std::size_t i = 0; i < t.size(); i += 16) {
                char off[24];
                std::snprintf(off, sizeof off, "%06zx", i);
                f << off;
                for (std::size_t j = i; j < t.size() && j < i + 16; ++j) {
                    char h[8];
                    std::snprintf(h, sizeof h, " %02x", unsigned(t[j]));
                    f << h;
                }
                f << "\n";
            }
        }
    }
    shark r;
    r.conv = run("text2pcap -q -D -T 40000,102 '" + dir.path + "/ppdus.txt' '" + dir.path +
                 "/ppdus.pcap'");
    r.text = run("tshark -n -r '" + dir.path + "/ppdus.pcap' -V");
    r.expert = run("tshark -n -q -r '" + dir.path + "/ppdus.pcap' -z expert");
    return r;
}

} // namespace pstoracle
