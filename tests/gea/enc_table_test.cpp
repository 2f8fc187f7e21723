// The table-driven encoder: known BER for single nodes and for the test
// module, scratch-area independence, buffers linked rather than copied,
// failures that keep nothing, the indefinite form, and an independent check
// of the outputs with a BER decoder from the distribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "gea/geaasn.h"
#include "gea/geadec.h"
#include "gen/osibuf.h"
#include "tests/gea/testmod.h"
#include "tests/gen/buf_pool.h"

namespace {

std::string hex(const std::string& s) {
    std::string h;
    char t[4];
    for (unsigned char c : s) {
        std::snprintf(t, sizeof t, h.empty() ? "%02X" : " %02X", c);
        h += t;
    }
    return h;
}

std::string octets(const bcb* b) {
    return b != nullptr ? buftest::content(b) : std::string();
}

// Value records for every row of a table, at most 16 slots each.
struct Vec {
    std::vector<asnval> slots;
    std::vector<asnval*> vv;
    explicit Vec(int rows) : slots(rows * 16), vv(rows) {
        for (int i = 0; i < rows; ++i)
            vv[i] = &slots[i * 16];
    }
    asnval* operator[](int r) { return vv[r]; }
    int count(int r) { return vv[r][0].num; }
};

// A string held in memory: 32-bit length, then the octets.
std::vector<std::uint8_t> ostr(const std::string& s) {
    std::vector<std::uint8_t> v(4 + s.size());
    std::int32_t n = static_cast<std::int32_t>(s.size());
    std::memcpy(v.data(), &n, 4);
    std::memcpy(v.data() + 4, s.data(), s.size());
    return v;
}

class EncTable : public buftest::BufPools {
  protected:
    std::uint8_t small[10];
    std::uint8_t large[2048];

    // Encodes `row` with the 10-octet area and threshold 3; the octets, or
    // "fail" when the encoder refuses.
    std::string enc(int row, csm* t, Vec& v, int size = 10, int thr = 3) {
        bcb* out = nullptr;
        std::uint8_t* area = size <= 10 ? small : large;
        if (asncod(row, t, v.vv.data(), &out, area, size, thr) != 0) {
            EXPECT_EQ(out, nullptr);
            return "fail";
        }
        std::string s = octets(out);
        osirelb(&out);
        return hex(s);
    }
};

// One node under test in row 1.
struct OneRow {
    csm t[3];
    OneRow(std::uint8_t type, std::uint8_t cls, std::int32_t tag, std::int32_t son = 0)
        : t{{0, 0, 0, ASN_MODE_COUNTED, 0}, {type, cls, tag, son, 0}, {ASN_END, 0, 0, 0, 0}} {}
};

TEST_F(EncTable, IntegersBooleansAndNull) {
    struct {
        std::int32_t v;
        const char* ber;
    } ints[] = {
        {0, "02 01 00"},
        {127, "02 01 7F"},
        {128, "02 02 00 80"},
        {-1, "02 01 FF"},
        {-128, "02 01 80"},
        {-129, "02 02 FF 7F"},
        {256, "02 02 01 00"},
        {-32769, "02 03 FF 7F FF"},
        {2147483647, "02 04 7F FF FF FF"},
        {-2147483647 - 1, "02 04 80 00 00 00"},
    };
    OneRow in(ASN_INTEGER, ASN_UNIVERSAL, 2);
    for (auto& c : ints) {
        Vec v(3);
        asnpush(v[1], &c.v);
        EXPECT_EQ(enc(1, in.t, v), c.ber) << c.v;
        EXPECT_EQ(v.count(1), 0);
    }
    OneRow bo(ASN_BOOLEAN, ASN_UNIVERSAL, 1);
    std::uint8_t t = 0x5A, f = 0;
    Vec v1(3);
    asnpush(v1[1], &t);
    EXPECT_EQ(enc(1, bo.t, v1), "01 01 01");
    Vec v2(3);
    asnpush(v2[1], &f);
    EXPECT_EQ(enc(1, bo.t, v2), "01 01 00");
    OneRow nu(ASN_NULL, ASN_UNIVERSAL, 5);
    Vec v3(3);
    asnpushn(v3[1], ASN_PRESENT);
    EXPECT_EQ(enc(1, nu.t, v3), "05 00");
    OneRow ob(ASN_OCTETS_BUF, ASN_CONTEXT, 3);
    bcb* none = nullptr;
    Vec v4(3);
    asnpush(v4[1], &none);
    EXPECT_EQ(enc(1, ob.t, v4), "83 00");
}

// A long copied string takes one heap area of its own; when the heap refuses
// it, the same octets go into data elements.
TEST_F(EncTable, LongCopyInOneAreaOrInElements) {
    OneRow os(ASN_OCTETS, ASN_UNIVERSAL, 4);
    std::string value = buftest::pattern(3000, 'A');
    auto s = ostr(value);
    for (bool heap : {true, false}) {
        Vec v(3);
        asnpush(v[1], s.data());
        buftest::growleft = heap ? -1 : 0;
        bcb* out = nullptr;
        ASSERT_EQ(asncod(1, os.t, v.vv.data(), &out, small, 10, 3), 0) << heap;
        buftest::growleft = -1;
        EXPECT_EQ(octets(out), std::string("\x04\x82\x0B\xB8", 4) + value) << heap;
        int frags = buftest::nfrag(out);
        if (heap)
            EXPECT_LE(frags, 2);
        else
            EXPECT_GE(frags, 3000 / GCBM.sizede);
        osirelb(&out);
    }
}

TEST_F(EncTable, LengthsAndTags) {
    struct {
        int n;
        const char* head;
    } lens[] = {{0, "04 00"},      {127, "04 7F"},       {128, "04 81 80"},
                {255, "04 81 FF"}, {300, "04 82 01 2C"}, {70000, "04 83 01 11 70"}};
    OneRow os(ASN_OCTETS, ASN_UNIVERSAL, 4);
    for (auto& c : lens) {
        for (int thr : {3, 10}) {
            auto s = ostr(std::string(c.n, 'q'));
            Vec v(3);
            asnpush(v[1], s.data());
            std::string ber = enc(1, os.t, v, thr == 3 ? 10 : 2048, thr);
            EXPECT_EQ(ber.substr(0, std::strlen(c.head)), c.head) << c.n;
            EXPECT_EQ(ber.size(), std::strlen(c.head) + 3 * std::size_t(c.n)) << c.n;
        }
    }
    struct {
        std::uint8_t type, cls;
        std::int32_t tag;
        const char* ber;
    } tags[] = {
        {ASN_NULL, ASN_CONTEXT, 30, "9E 00"},
        {ASN_NULL, ASN_CONTEXT, 31, "9F 1F 00"},
        {ASN_NULL, ASN_PRIVATE, 127, "DF 7F 00"},
        {ASN_NULL, ASN_CONTEXT, 128, "9F 81 00 00"},
        {ASN_SEQ, ASN_APPLICATION, 200, "7F 81 48 00"},
        {ASN_SEQ, ASN_CONTEXT, 16383, "BF FF 7F 00"},
        {ASN_SET, ASN_UNIVERSAL, 17, "31 00"},
    };
    for (auto& c : tags) {
        OneRow r(c.type, c.cls, c.tag);
        Vec v(3);
        asnpushn(v[1], ASN_PRESENT);
        EXPECT_EQ(enc(1, r.t, v), c.ber) << c.tag;
    }
}

TEST_F(EncTable, Reals) {
    struct {
        double v;
        const char* ber;
    } reals[] = {
        {1.0, "09 03 80 FC 10"},
        {0.5, "09 03 80 FB 10"},
        {-2.0, "09 03 C0 FD 10"},
        {100.0, "09 03 80 02 19"},
        {0.0, "09 00"},
        {-0.0, "09 01 43"},
        {std::numeric_limits<double>::quiet_NaN(), "09 01 42"},
        {HUGE_VAL, "09 01 40"},
        {-HUGE_VAL, "09 01 41"},
        {0.1, "09 09 80 C8 19 99 99 99 99 99 9A"},
        {5e-324, "09 04 81 FB CE 01"}, // smallest subnormal, exactly 1 x 2^-1074
    };
    OneRow re(ASN_REAL, ASN_UNIVERSAL, 9);
    for (auto& c : reals) {
        Vec v(3);
        asnpush(v[1], &c.v);
        EXPECT_EQ(enc(1, re.t, v), c.ber) << c.v;
    }
}

TEST_F(EncTable, ConstructedMarkersAndRepetition) {
    // SEQUENCE { SEQUENCE OF BOOLEAN, SEQUENCE {} }, components listed backwards.
    csm t[] = {
        {0, 0, 0, ASN_MODE_COUNTED, 0},
        {ASN_SEQ, ASN_UNIVERSAL, 16, 4, 0},
        {ASN_SEQOF, ASN_UNIVERSAL, 16, 3, 0},
        {ASN_BOOLEAN, ASN_UNIVERSAL, 1, 0, 0},
        {ASN_SEQ, ASN_CONTEXT, 1, 5, 2},
        {ASN_INTEGER, ASN_UNIVERSAL, 2, 0, 0},
        {ASN_END, 0, 0, 0, 0},
    };
    std::uint8_t yes = 1, no = 0;
    struct {
        std::int32_t seqof, inner;
        int elems; // pushed in the order yes, no, yes
        const char* ber;
    } cases[] = {
        {ASN_PRESENT, ASN_PRESENT, 3, "30 0D 30 09 01 01 01 01 01 00 01 01 01 A1 00"},
        {ASN_PRESENT, ASN_IFANY, 0, "30 02 30 00"},
        {ASN_IFANY, ASN_PRESENT, 0, "30 02 A1 00"},
        {ASN_IFANY, ASN_IFANY, 0, "30 00"},
        {ASN_ABSENT, ASN_ABSENT, 1, "30 00"},
    };
    for (auto& c : cases) {
        Vec v(7);
        asnpushn(v[1], ASN_PRESENT);
        asnpushn(v[2], c.seqof);
        if (c.seqof != ASN_ABSENT) {
            asnpush(v[3], nullptr); // terminator
            const std::uint8_t* e[] = {&yes, &no, &yes};
            for (int i = 0; i < c.elems; ++i)
                asnpush(v[3], e[i]);
        }
        asnpushn(v[4], c.inner);
        EXPECT_EQ(enc(1, t, v), c.ber) << c.seqof << "/" << c.inner;
        for (int r = 1; r < 6; ++r)
            EXPECT_EQ(v.count(r), 0) << r;
    }
    // A top node that yields nothing fails and hands nothing back.
    Vec v(7);
    asnpushn(v[1], ASN_IFANY);
    asnpushn(v[4], ASN_ABSENT);
    asnpushn(v[2], ASN_ABSENT);
    EXPECT_EQ(enc(1, t, v), "fail");
}

TEST_F(EncTable, ChoiceAndFlatMode) {
    // CHOICE { [0] INTEGER, [1] OCTET STRING, NULL } and a BIT STRING, flat mode.
    csm t[] = {
        {0, 0, 0, ASN_MODE_FLAT, 0},
        {ASN_CHOICE, ASN_UNTAGGED, 0, 4, 0},
        {ASN_INTEGER, ASN_CONTEXT, 0, 0, 0},
        {ASN_OCTETS, ASN_CONTEXT, 1, 0, 2},
        {ASN_NULL, ASN_UNIVERSAL, 5, 0, 3},
        {ASN_BITS, ASN_UNIVERSAL, 3, 0, 0},
        {ASN_SEQOF, ASN_UNIVERSAL, 16, 7, 0},
        {ASN_ANY, ASN_UNTAGGED, 0, 0, 0},
        {ASN_END, 0, 0, 0, 0},
    };
    std::int32_t seven = 7;
    Vec a(9);
    asnpushn(a[1], 2);
    asnpush(a[2], &seven);
    EXPECT_EQ(enc(1, t, a), "80 01 07");
    Vec b(9);
    asnpushn(b[1], 3);
    asnpushn(b[3], 5);
    asnpush(b[3], "hello");
    EXPECT_EQ(enc(1, t, b), "81 05 68 65 6C 6C 6F");
    EXPECT_EQ(b.count(3), 0);
    Vec c(9);
    asnpushn(c[1], 4);
    asnpushn(c[4], ASN_PRESENT);
    EXPECT_EQ(enc(1, t, c), "05 00");
    Vec d(9);
    asnpushn(d[1], 0);
    EXPECT_EQ(enc(1, t, d), "fail");
    Vec e(9);
    asnpushn(e[5], 6);
    asnpushn(e[5], 2);
    asnpush(e[5], "\xAB\xC0");
    EXPECT_EQ(enc(5, t, e), "03 03 06 AB C0");
    EXPECT_EQ(e.count(5), 0);
    // flat mode encodes the element once: one buffer of ready elements
    bcb* ready = nullptr;
    spwvbm(&ready, "\x01\x01\xFF\x01\x01\x00", 6);
    Vec f(9);
    asnpushn(f[6], ASN_PRESENT);
    asnpush(f[7], ready);
    EXPECT_EQ(enc(6, t, f), "30 06 01 01 FF 01 01 00");
}

TEST_F(EncTable, RetaggingAndPatches) {
    // [5] IMPLICIT of a SEQUENCE given as a ready element; [APPLICATION 40]
    // IMPLICIT of a high-tagged row; the same tag passes the buffer as it is.
    csm t[] = {
        {0, 0, 0, ASN_MODE_COUNTED, 0},       {ASN_RETAG, ASN_CONTEXT, 5, 2, 0},
        {ASN_SEQ, ASN_UNIVERSAL, 16, 0, 0},   {ASN_REF, ASN_APPLICATION, 40, 4, 0},
        {ASN_INTEGER, ASN_PRIVATE, 33, 0, 0}, {ASN_RETAG, ASN_UNIVERSAL, 16, 2, 0},
        {ASN_OCTETS, ASN_UNIVERSAL, 4, 0, 0}, {ASN_END, 0, 0, 0, 0},
    };
    struct {
        int row;
        std::string elem;
        const char* ber;
    } cases[] = {
        {1, std::string("\x30\x03\x02\x01\x05", 5), "A5 03 02 01 05"},
        {3, std::string("\xDF\x21\x01\x09", 4), "5F 28 01 09"},
        {5, std::string("\x30\x00", 2), "30 00"},
    };
    for (auto& c : cases) {
        bcb* b = nullptr;
        spwvbm(&b, c.elem.data(), static_cast<std::int32_t>(c.elem.size()));
        Vec v(8);
        asnpush(v[c.row], b);
        EXPECT_EQ(enc(c.row, t, v), c.ber);
    }
    // asnytV: contents in a buffer under the row's own identifier; it stays.
    std::uint8_t saved = 0;
    asnytV(t, 6, &saved);
    bcb* b = nullptr;
    spwvbm(&b, "abc", 3);
    Vec v(8);
    asnpush(v[6], &b);
    EXPECT_EQ(enc(6, t, v), "04 03 61 62 63");
    EXPECT_EQ(b, nullptr); // the buffer went into the output
    asnrestore(t, 6, &saved);
    EXPECT_EQ(t[6].csmtype, ASN_OCTETS_BUF);
    // asnytTLV: a ready element in place of the node, until restored.
    asnytTLV(t, 2, &saved);
    EXPECT_EQ(t[2].csmtype, ASN_ANY);
    asnrestore(t, 2, &saved);
    EXPECT_EQ(t[2].csmtype, ASN_SEQ);
}

TEST_F(EncTable, RefusesBadCalls) {
    OneRow in(ASN_INTEGER, ASN_UNIVERSAL, 2);
    std::int32_t one = 1;
    bcb* out = nullptr;
    spwvbm(&out, "\x05\x00", 2);
    bcb* before = out;
    std::uint8_t area[16];
    struct {
        std::int32_t mode;
        int size, thr;
    } bad[] = {{ASN_MODE_EXIT, 10, 3},
               {ASN_MODE_STRUCT, 10, 3},
               {ASN_MODE_COUNTED, 9, 3},
               {ASN_MODE_COUNTED, 10, 10}};
    for (auto& c : bad) {
        in.t[0].csmson = c.mode;
        Vec v(3);
        asnpush(v[1], &one);
        EXPECT_EQ(asncod(1, in.t, v.vv.data(), &out, area, c.size, c.thr), 1);
        EXPECT_EQ(out, before);
        EXPECT_EQ(octets(out), std::string("\x05\x00", 2));
    }
    // A good call puts its element in front of what the chain held.
    in.t[0].csmson = ASN_MODE_COUNTED;
    Vec v(3);
    asnpush(v[1], &one);
    EXPECT_EQ(asncod(1, in.t, v.vv.data(), &out, area, 10, 3), 0);
    EXPECT_EQ(hex(octets(out)), "02 01 01 05 00");
    osirelb(&out);
}

TEST_F(EncTable, HeaderInFrontOfChain) {
    struct {
        std::uint8_t id, cons;
        std::int32_t len;
        const char* ber;
        int n;
    } cases[] = {{0x80, 0x20, 300, "A0 82 01 2C", 4},
                 {0x80, 0x20, 5, "A0 05", 2},
                 {0x04, 0, 127, "04 7F", 2},
                 {0x04, 0, 128, "04 81 80", 3},
                 {0x61, 0, 0x1000000, "61 84 01 00 00 00", 6}};
    for (auto& c : cases) {
        bcb* b = nullptr;
        spwvbm(&b, "zz", 2);
        EXPECT_EQ(asnchl(c.id, c.cons, c.len, &b), c.n);
        EXPECT_EQ(hex(octets(b)), std::string(c.ber) + " 7A 7A");
        osirelb(&b);
    }
    // Records linked through their first word, reversed in place.
    void* r[3][2] = {{&r[1], nullptr}, {&r[2], nullptr}, {nullptr, nullptr}};
    void* head = asnRevChaining(&r[0]);
    EXPECT_EQ(head, &r[2]);
    EXPECT_EQ(r[2][0], &r[1]);
    EXPECT_EQ(r[1][0], &r[0]);
    EXPECT_EQ(r[0][0], nullptr);
}

// ---------------------------------------------------------------------------
// The test module

struct TmValues {
    std::int32_t number = 5;
    std::vector<std::uint8_t> label = ostr("hi");
    bool haslabel = true;
    std::vector<std::uint8_t> flags = {1, 0};
    int pick = TM_SMALL;
    std::int32_t small = 7;
    bcb* text = nullptr;
    std::vector<std::uint8_t> app = ostr("xy");
    std::vector<std::uint8_t> oid = ostr("\x2A\x86\x48");
    double ratio = 0.5;
    std::int32_t pdumarker = ASN_PRESENT;
    std::int32_t wrap = ASN_ABSENT;
    std::int32_t wrapped = 100;
    bcb* blob = nullptr;
    std::uint8_t yes = 1;

    void push(Vec& v) {
        asnpushn(v[TM_PDU], pdumarker);
        asnpush(v[TM_NUMBER], &number);
        if (haslabel) asnpush(v[TM_LABEL], label.data());
        asnpushn(v[TM_FLAGS], ASN_PRESENT);
        asnpush(v[TM_FLAG], nullptr);
        for (auto& f : flags)
            asnpush(v[TM_FLAG], &f);
        asnpushn(v[TM_PICK], pick);
        if (pick == TM_SMALL) asnpush(v[TM_SMALL], &small);
        if (pick == TM_TEXT) asnpush(v[TM_TEXT], &text);
        if (pick == TM_NONE) asnpushn(v[TM_NONE], ASN_PRESENT);
        asnpush(v[TM_APP], app.data());
        asnpush(v[TM_OID], oid.data());
        asnpush(v[TM_RATIO], &ratio);
        asnpushn(v[TM_WRAP], wrap);
        if (wrap != ASN_ABSENT) asnpush(v[TM_WRAPPED], &wrapped);
        if (blob != nullptr) asnpush(v[TM_BLOB], &blob);
    }
};

const char* const TM_A =
    "61 22 02 01 05 04 02 68 69 30 06 01 01 01 01 01 00 80 01 07 5F 81 48 02 78 "
    "79 06 03 2A 86 48 09 03 80 FB 10";

// Decodes with the distribution's pyasn1 against the module's definition and
// prints the values; "missing" when the decoder is not installed.
std::string pyasn1(const std::string& ber) {
    if (std::system("/usr/bin/python3 -c 'import pyasn1.codec.ber.decoder' >/dev/null 2>&1") != 0)
        return "missing";
    static const char script[] = R"PY(
import sys
from pyasn1.type import univ, namedtype, tag
from pyasn1.codec.ber import decoder
def imp(t, cls, n):
    return t.subtype(implicitTag=tag.Tag(cls, tag.tagFormatSimple, n))
class Pick(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('small', imp(univ.Integer(), tag.tagClassContext, 0)),
        namedtype.NamedType('text', imp(univ.OctetString(), tag.tagClassContext, 1)),
        namedtype.NamedType('none', univ.Null()))
class Pdu(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(
        tag.Tag(tag.tagClassApplication, tag.tagFormatConstructed, 1))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('number', univ.Integer()),
        namedtype.OptionalNamedType('label', univ.OctetString()),
        namedtype.NamedType('flags', univ.SequenceOf(componentType=univ.Boolean())),
        namedtype.NamedType('pick', Pick()),
        namedtype.NamedType('app', imp(univ.OctetString(), tag.tagClassApplication, 200)),
        namedtype.NamedType('oid', univ.ObjectIdentifier()),
        namedtype.NamedType('ratio', univ.Real()),
        namedtype.OptionalNamedType('wrap', univ.Integer().subtype(
            explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, 2))),
        namedtype.OptionalNamedType('blob', univ.OctetString()))
pdu, rest = decoder.decode(bytes.fromhex(open(sys.argv[1]).read()), asn1Spec=Pdu())
def opt(name, f):
    v = pdu.getComponentByName(name)
    return f(v) if v.isValue else '-'
pick = pdu['pick'].getName()
pv = pdu['pick'].getComponent()
pv = 'null' if pick == 'none' else (bytes(pv).decode() if pick == 'text' else int(pv))
def text(v):
    v = bytes(v).decode()
    return v if len(v) <= 16 else '%s*%d' % (v[0], len(v))
print(int(pdu['number']), opt('label', text),
      ','.join(str(int(bool(f))) for f in pdu['flags']), '%s=%s' % (pick, pv),
      bytes(pdu['app']).decode(), pdu['oid'].prettyPrint(), repr(float(pdu['ratio'])),
      opt('wrap', int), opt('blob', lambda v: len(v)), 'rest=%d' % len(rest))
)PY";
    char path[] = "/tmp/encberXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    FILE* f = fdopen(fd, "w");
    std::fputs(ber.c_str(), f);
    std::fclose(f);
    setenv("ENC_PY", script, 1);
    std::string cmd = std::string("/usr/bin/python3 -c \"$ENC_PY\" ") + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "popen failed";
    std::string out;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr)
        out += line;
    pclose(p);
    unlink(path);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Without the independent decoder the check fails: octets nobody else has
// read are not known to be BER.
#define EXPECT_PYASN1(ber, values)                                                                 \
    do {                                                                                           \
        std::string got_ = pyasn1(ber);                                                            \
        if (got_ == "missing")                                                                     \
            ADD_FAILURE() << "python3-pyasn1 is not installed (scripts/deps installs it): "        \
                             "the independent BER check cannot run";                               \
        else                                                                                       \
            EXPECT_EQ(got_, values);                                                               \
    } while (0)

TEST_F(EncTable, TestModuleKnownBer) {
    TmValues a;
    Vec v(TM_END + 1);
    a.push(v);
    std::string ber = enc(TM_PDU, tm_csm, v);
    EXPECT_EQ(ber, TM_A);
    for (int r = 1; r < TM_END; ++r)
        EXPECT_EQ(v.count(r), 0) << r;
    EXPECT_PYASN1(ber, "5 hi 1,0 small=7 xy 1.2.840 0.5 - - rest=0");
}

// Every value kind of the module, a 300-octet blob and a 64 KiB label,
// encoded with both scratch areas and both thresholds.
TEST_F(EncTable, ScratchSizeDoesNotMatter) {
    std::string first;
    for (auto [size, thr] : {std::pair{10, 3}, {2048, 10}, {10, 9}, {2048, 2047}}) {
        TmValues b;
        b.number = -129;
        b.label = ostr(std::string(65536, 'L'));
        b.flags = {1, 1, 0, 1};
        b.pick = TM_TEXT;
        b.text = buftest::made(3, 0, 'a');
        b.app = ostr("");
        b.oid = ostr("\x88\x37");
        b.ratio = -2.0;
        b.wrap = ASN_PRESENT;
        b.blob = buftest::made(300, 1, 'A');
        Vec v(TM_END + 1);
        b.push(v);
        std::string ber = enc(TM_PDU, tm_csm, v, size, thr);
        EXPECT_EQ(b.blob, nullptr);
        EXPECT_EQ(b.text, nullptr);
        if (first.empty()) {
            first = ber;
            EXPECT_EQ(first.substr(0, 35), "61 83 01 01 5E 02 02 FF 7F 04 83 01");
            EXPECT_PYASN1(ber, "-129 L*65536 1,1,0,1 text=abc  2.999 -2.0 100 300 rest=0");
        }
        EXPECT_EQ(ber, first) << size << "/" << thr;
    }
}

TEST_F(EncTable, BuffersAreLinkedNotCopied) {
    TmValues c;
    c.haslabel = false;
    c.blob = buftest::made(1000, 0, 'A');
    std::vector<const fcb*> frags;
    for (const fcb* f = c.blob->buffirst; f; f = f->bufdnxt)
        frags.push_back(f);
    ASSERT_GT(frags.size(), 1u);
    Vec v(TM_END + 1);
    c.push(v);
    bcb* out = nullptr;
    ASSERT_EQ(asncod(TM_PDU, tm_csm, v.vv.data(), &out, large, 2048, 10), 0);
    std::vector<const fcb*> got;
    for (const fcb* f = out->buffirst; f; f = f->bufdnxt)
        got.push_back(f);
    // the blob's fragments end the output, in their order, untouched
    ASSERT_GE(got.size(), frags.size());
    EXPECT_TRUE(std::equal(frags.begin(), frags.end(), got.end() - frags.size()));
    std::string s = octets(out);
    EXPECT_EQ(s.substr(s.size() - 1004),
              std::string("\x04\x82\x03\xE8", 4) + buftest::pattern(1000, 'A'));
    osirelb(&out);
}

// A provider that counts its writes and fails the n-th one.
int failat = -1;
int writes = 0;
int failwrite(bcb** chain, const void* o, std::int32_t n) {
    if (++writes == failat) return -1;
    return spwvbm(chain, o, n);
}
const asnprov failing = {failwrite, srdvbm, asmvbm, cutvbm, lngvbm, privbm};

TEST_F(EncTable, FailureKeepsNothingAndRestoresProvider) {
    // Each buffer write of a full encoding fails in turn; also a chosen
    // alternative without a value. The pools are balanced after each.
    TmValues full;
    full.label = ostr(std::string(50, 'x'));
    full.blob = buftest::made(200, 0, 'A');
    Vec v0(TM_END + 1);
    full.push(v0);
    writes = 0;
    failat = -1;
    bcb* out = nullptr;
    asnvbai(&failing);
    ASSERT_EQ(asncod(TM_PDU, tm_csm, v0.vv.data(), &out, small, 10, 3), 0);
    EXPECT_EQ(memProv, &vbmvbf);
    osirelb(&out);
    int total = writes;
    ASSERT_GT(total, 3);
    for (failat = 1; failat <= total + 1; ++failat) {
        TmValues t;
        t.label = ostr(std::string(50, 'x'));
        t.blob = buftest::made(200, 0, 'A');
        if (failat == total + 1) t.pick = TM_NONE; // pushed no value for NULL below
        Vec v(TM_END + 1);
        t.push(v);
        if (failat == total + 1) v[TM_NONE][0].num = 0;
        writes = 0;
        bcb* keep = buftest::made(5, 0, 'k');
        bcb* before = keep;
        asnvbai(&failing);
        EXPECT_EQ(asncod(TM_PDU, tm_csm, v.vv.data(), &keep, small, 10, 3), 1) << failat;
        EXPECT_EQ(memProv, &vbmvbf);
        EXPECT_EQ(keep, before);
        EXPECT_EQ(octets(keep), buftest::pattern(5, 'k'));
        EXPECT_EQ(t.blob, nullptr); // consumed, then released with the rest
        osirelb(&keep);
    }
    failat = -1;
}

// The indefinite form: closed where octets of the encoding follow, left open
// at the very end (the caller then adds the rest and the end-of-contents).
TEST_F(EncTable, IndefiniteLength) {
    struct {
        std::int32_t pdu, wrap;
        bool blob;
        const char* ber;
        const char* tail; // what the caller appends
    } cases[] = {
        {ASN_PRESENT, ASN_INDEF, true, "61 2E %s A2 80 02 01 64 00 00 04 03 41 42 43", ""},
        {ASN_INDEF, ASN_INDEF, true, "61 80 %s A2 80 02 01 64 00 00 04 03 41 42 43", "00 00"},
        {ASN_INDEF, ASN_INDEF, false, "61 80 %s A2 80 02 01 64", "00 00 00 00"},
        {ASN_PRESENT, ASN_INDEF, false, "61 29 %s A2 80 02 01 64 00 00", ""},
    };
    const char* body =
        "02 01 05 04 02 68 69 30 06 01 01 01 01 01 00 80 01 07 5F 81 48 02 78 79 06 03 2A 86 48 "
        "09 03 80 FB 10";
    for (auto& c : cases) {
        TmValues t;
        t.pdumarker = c.pdu;
        t.wrap = c.wrap;
        if (c.blob) t.blob = buftest::made(3, 0, 'A');
        Vec v(TM_END + 1);
        t.push(v);
        std::string ber = enc(TM_PDU, tm_csm, v);
        char want[512];
        std::snprintf(want, sizeof want, c.ber, body);
        EXPECT_EQ(ber, want);
        std::string sent = ber + (*c.tail ? std::string(" ") + c.tail : "");
        EXPECT_PYASN1(sent, std::string("5 hi 1,0 small=7 xy 1.2.840 0.5 100 ") +
                                (c.blob ? "3" : "-") + " rest=0");
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Exit mode

namespace {

dsm drow(std::uint8_t type, std::uint32_t son, std::uint32_t next, std::int32_t exit,
         std::uint8_t opt = 0) {
    dsm d{};
    d.dsmtype = type;
    d.dsmson = son;
    d.dsmnext = next;
    d.dsmexit = exit;
    d.dsmopt = opt;
    return d;
}

struct ExitRun {
    std::vector<int> calls; // exit number and row, as 10 * exit + row
    bool label = true;
    int elems = 0;
    int failon = 0;
};

int exitfill(int n, ituarea* a, int row, void* user) {
    auto* run = static_cast<ExitRun*>(user);
    run->calls.push_back(n < 0 ? -n * 10 + row : -1); // the encoder negates
    if (-n == run->failon) return 1;
    static const char hi[] = "hi";
    switch (-n) {
    case 1:
        a->value.i = 300;
        break;
    case 2:
        a->present = run->label;
        a->value.s.len = 2;
        a->data = const_cast<char*>(hi);
        break;
    case 3:
        a->present = 1;
        break;
    case 4: // the last element first
        a->present = run->elems < 2;
        a->value.b = run->elems++ == 0 ? 0 : 1;
        break;
    }
    return 0;
}

} // namespace

TEST_F(EncTable, ExitMode) {
    csm c[] = {
        {0, 0, 0, ASN_MODE_EXIT, 0},
        {ASN_SEQ, ASN_UNIVERSAL, 16, 4, 0},
        {ASN_INTEGER, ASN_UNIVERSAL, 2, 0, 0},
        {ASN_OCTETS, ASN_UNIVERSAL, 4, 0, 2},
        {ASN_SEQOF, ASN_UNIVERSAL, 16, 5, 3},
        {ASN_BOOLEAN, ASN_UNIVERSAL, 1, 0, 0},
        {ASN_END, 0, 0, 0, 0},
    };
    dsm d[] = {drow(0, ASN_MODE_EXIT, 0, 0), drow(ASN_SEQ, 2, 0, 0),   drow(ASN_INTEGER, 0, 3, 1),
               drow(ASN_OCTETS, 0, 4, 2, 1), drow(ASN_SEQOF, 5, 0, 3), drow(ASN_BOOLEAN, 0, 0, 4),
               drow(ASN_END, 0, 0, 0)};
    struct {
        bool label;
        int failon;
        const char* ber;
    } cases[] = {
        {true, 0, "30 10 02 02 01 2C 04 02 68 69 30 06 01 01 01 01 01 00"},
        {false, 0, "30 0C 02 02 01 2C 30 06 01 01 01 01 01 00"},
        {true, 2, "fail"},
    };
    for (auto& k : cases) {
        ExitRun run;
        run.label = k.label;
        run.failon = k.failon;
        iturout cb{exitfill, nullptr, &run};
        bcb* out = nullptr;
        asnvbai(&failing);
        int rc = excod(c, d, 1, &out, &cb);
        EXPECT_EQ(memProv, &vbmvbf);
        EXPECT_EQ(rc == 0 ? hex(octets(out)) : "fail", k.ber);
        if (k.failon == 0) {
            EXPECT_EQ(run.calls, (std::vector<int>{34, 45, 45, 45, 23, 12}));
        }
        osirelb(&out);
    }
    c[0].csmson = ASN_MODE_COUNTED;
    ExitRun run;
    iturout cb{exitfill, nullptr, &run};
    bcb* out = nullptr;
    EXPECT_EQ(excod(c, d, 1, &out, &cb), 1);
    EXPECT_TRUE(run.calls.empty());
}
