// The PPDUs of the presentation requests and responses, built from the
// interaction's parameters and chains: byte for byte, through tshark (a CP
// carrying an AARQ) and through python3-pyasn1 against the ISO 8823
// definitions written here; refused parameters leave every buffer back.
#include "acs/acscod.h"
#include "gen/osiprm.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstout.h"
#include "pst/pstsyn.h"
#include "pst/pstudd.h"
#include "tests/pst/pst_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cstring>
#include <functional>

namespace {

using namespace psttest;
using pstoracle::bytes;

// Two contexts proposed by the initiator: ACSE (row 3) as 1 and FTAM (row
// 4) as 3, both in the basic encoding rules (row 1).
constexpr const char* DEFLIST = "05 03 00 01 00 01 05 04 00 03 00 01";
// Both accepted with the basic encoding rules.
constexpr const char* RESLIST = "05 03 00 01 00 01 05 04 00 03 00 01";
const std::uint8_t INLINEOPT[2] = {0x00, 0x20};
// An inline definition list: ACSE as 1 in the basic encoding rules.
constexpr const char* INLINEDEF = "0D 00 00 01 80 04 52 01 00 01 00 02 51 01";

class PstPpdu : public dectest::Dec {
  public:
    pscx cx{};
    Def_ctx entity{};
    intcb ib{};
    void SetUp() override {
        Dec::SetUp();
        pssynini();
        GDCP = &entity;
        GCCP = &cx;
        GIP = &ib;
        cx.psap = cx.ssap = cx.usap = -1;
        std::memcpy(cx.local, "\x02\x00\x01", 3);
        psacse = {};
        psoptions = nullptr;
    }
    void TearDown() override {
        // What the request machine and the purge give back.
        osirelb(&GBP);
        osirelb(&ib.intbf1p);
        osirelb(&ib.intbf2p);
        osirelb(&cx.keptdef);
        osirelb(&cx.keptadd);
        osirelb(&cx.keptdel);
        osirelb(&cx.dcsids);
        EXPECT_EQ(GCBM.nbce, GCBM.totce) << "buffers not given back";
        EXPECT_EQ(GCBM.nbde, GCBM.totde) << "fragments not given back";
        GIP = nullptr;
        GCCP = nullptr;
        GDCP = nullptr;
        psacse = {};
        psoptions = nullptr;
        pscdlt = nullptr;
        Dec::TearDown();
    }
    passblk& conn() { return *reinterpret_cast<passblk*>(ib.intparm); }
    prefblk& refusal() { return *reinterpret_cast<prefblk*>(ib.intparm); }
    palcblk& alter() { return *reinterpret_cast<palcblk*>(ib.intparm); }
    pacrblk& resync() { return *reinterpret_cast<pacrblk*>(ib.intparm); }
    // A refused primitive: no PPDU; the request machine gives back the
    // chains left in the interaction and purges the context (its kept
    // proposal with it), and then nothing is held.
    void refused() {
        EXPECT_EQ(GBP, nullptr);
        osirelb(&ib.intbf1p);
        osirelb(&ib.intbf2p);
        osirelb(&cx.keptdef);
        osirelb(&cx.dcsids);
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
        EXPECT_EQ(GCBM.nbde, GCBM.totde);
    }
    // The first chain from the buffers given (null entries left out).
    void first(std::initializer_list<bcb*> bufs) {
        bcb** t = &ib.intbf1p;
        for (bcb* b : bufs)
            if (b) {
                *t = b;
                t = &b->bufnxt;
            }
    }
};

bcb* marked(const char* hex, std::int32_t pri1, std::int32_t pri2) {
    if (!hex) return nullptr;
    bcb* b = bufof(hex);
    b->bufpri1 = pri1;
    b->bufpri2 = pri2;
    return b;
}
bcb* list(const char* hex) {
    return hex ? bufof(hex) : nullptr;
}

// The received CP's definition list as the responder keeps it: the first n
// contexts of RESLIST.
void proposal(pscx& cx, std::int32_t n) {
    osirelb(&cx.keptdef);
    osirelb(&cx.dcsids);
    cx.keptdef = n ? bufof(std::string(RESLIST).substr(0, std::size_t(n) * 18)) : nullptr;
}

// Hexadecimal text as chainhex writes it.
std::string norm(const char* hex) {
    if (!hex) return "";
    bytes v = dectest::unhex(hex);
    return hexof(std::string(v.begin(), v.end()));
}

// The octets of a whole chain, its buffers joined.
std::string chainhex(const bcb* b) {
    std::string s;
    for (; b; b = b->bufnxt)
        s += octets(b);
    return hexof(s);
}

// ISO 8823 in pyasn1: every PPDU the builders make, decoded and printed as
// the paths of its present components (INTEGERs with their values).
const char* const ISO8823 = R"PY(
import sys
from pyasn1.type import univ, namedtype, tag
from pyasn1.codec.ber import decoder
C, A = tag.tagClassContext, tag.tagClassApplication
N, O = namedtype.NamedType, namedtype.OptionalNamedType
OID, INT, BITS, OCT = univ.ObjectIdentifier, univ.Integer, univ.BitString, univ.OctetString
def imp(t, n, cls=C):
    return t.subtype(implicitTag=tag.Tag(cls, t.tagSet[-1].tagFormat, n))
def tagged(base, n, cls=C):
    return base.tagSet.tagImplicitly(tag.Tag(cls, tag.tagFormatConstructed, n))
def cons(base, fields, n=None, cls=C):
    attrs = {'componentType': namedtype.NamedTypes(*fields)}
    if n is not None:
        attrs['tagSet'] = tagged(base, n, cls)
    return type('T', (base,), attrs)()
def listof(item, n=None, cls=C):
    attrs = {'componentType': item}
    if n is not None:
        attrs['tagSet'] = tagged(univ.SequenceOf, n, cls)
    return type('L', (univ.SequenceOf,), attrs)()
class Values(univ.Choice):
    componentType = namedtype.NamedTypes(
        N('single-ASN1-type', univ.Any().subtype(explicitTag=tag.Tag(C, tag.tagFormatConstructed, 0))),
        N('octet-aligned', imp(OCT(), 1)),
        N('arbitrary', imp(BITS(), 2)))
PDV = cons(univ.Sequence, [O('transfer-syntax-name', OID()),
    N('presentation-context-identifier', INT()), N('presentation-data-values', Values())])
class UserData(univ.Choice):
    componentType = namedtype.NamedTypes(
        N('simply-encoded-data', imp(OCT(), 0, A)),
        N('fully-encoded-data', listof(PDV, 1, A)))
Context = cons(univ.Sequence, [N('presentation-context-identifier', INT()),
    N('abstract-syntax-name', OID()), N('transfer-syntax-name-list', listof(OID()))])
Result = cons(univ.Sequence, [N('result', imp(INT(), 0)),
    O('transfer-syntax-name', imp(OID(), 1)), O('provider-reason', imp(INT(), 2))])
Ident = cons(univ.Sequence, [N('presentation-context-identifier', INT()),
    N('transfer-syntax-name', OID())])
Mode = cons(univ.Set, [N('mode-value', imp(INT(), 0))], 0)
CP = cons(univ.Set, [N('mode-selector', Mode), O('normal-mode-parameters', cons(univ.Sequence, [
    O('protocol-version', imp(BITS(), 0)),
    O('calling-presentation-selector', imp(OCT(), 1)),
    O('called-presentation-selector', imp(OCT(), 2)),
    O('presentation-context-definition-list', listof(Context, 4)),
    O('default-context-name', cons(univ.Sequence, [
        N('abstract-syntax-name', imp(OID(), 0)), N('transfer-syntax-name', imp(OID(), 1))], 6)),
    O('presentation-requirements', imp(BITS(), 8)),
    O('user-session-requirements', imp(BITS(), 9)),
    O('user-data', UserData())], 2))])
CPA = cons(univ.Set, [N('mode-selector', Mode), O('normal-mode-parameters', cons(univ.Sequence, [
    O('protocol-version', imp(BITS(), 0)),
    O('responding-presentation-selector', imp(OCT(), 3)),
    O('presentation-context-definition-result-list', listof(Result, 5)),
    O('presentation-requirements', imp(BITS(), 8)),
    O('user-session-requirements', imp(BITS(), 9)),
    O('user-data', UserData())], 2))])
CPR = cons(univ.Sequence, [
    O('protocol-version', imp(BITS(), 0)),
    O('responding-presentation-selector', imp(OCT(), 3)),
    O('presentation-context-definition-result-list', listof(Result, 5)),
    O('default-context-result', imp(INT(), 7)),
    O('provider-reason', imp(INT(), 10)),
    O('user-data', UserData())])
ARU = cons(univ.Sequence, [O('presentation-context-identifier-list', listof(Ident, 0)),
    O('user-data', UserData())], 0)
AC = cons(univ.Sequence, [O('presentation-context-addition-list', listof(Context, 0)),
    O('presentation-context-deletion-list', listof(INT(), 1)), O('user-data', UserData())], 0)
ACA = cons(univ.Sequence, [O('presentation-context-addition-result-list', listof(Result, 0)),
    O('presentation-context-deletion-result-list', listof(INT(), 1)), O('user-data', UserData())], 1)
RS = cons(univ.Sequence, [O('presentation-context-identifier-list', listof(Ident, 0)),
    O('user-data', UserData())])
specs = {'CP': CP, 'CPA': CPA, 'CPR': CPR, 'ARU': ARU, 'AC': AC, 'ACA': ACA, 'RS': RS, 'RSA': RS,
         'UD': UserData()}
def walk(v, path, out):
    if isinstance(v, univ.Choice):
        n = v.getName()
        out.append(path + n)
        walk(v.getComponent(), path + n + '.', out)
    elif isinstance(v, (univ.Sequence, univ.Set)):
        for k in v:
            c = v.getComponentByName(k)
            if c.isValue:
                out.append(path + k)
                walk(c, path + k + '.', out)
    elif isinstance(v, univ.SequenceOf):
        for i, c in enumerate(v):
            walk(c, path + '%d.' % i, out)
    elif isinstance(v, univ.Integer):
        out.append(path[:-1] + '=' + str(int(v)))
name, data = sys.argv[1], bytes.fromhex(open(sys.argv[2]).read())
v, rest = decoder.decode(data, asn1Spec=specs[name])
out = []
walk(v, '', out)
print(name, ' '.join(out), 'rest=%d' % len(rest))
)PY";

// The PPDU through pyasn1: its present components, each checked.
void pyreads(const char* name, const std::string& hex, std::initializer_list<const char*> want) {
    std::string out = pstoracle::pyscript(ISO8823, name, hex);
    ASSERT_EQ(out.find("No module named"), std::string::npos)
        << "python3-pyasn1 is needed for the independent check (scripts/deps installs it)\n"
        << out;
    EXPECT_NE(out.find(" rest=0"), std::string::npos) << name << " " << hex << "\n" << out;
    for (const char* w : want)
        EXPECT_NE(out.find(std::string(" ") + w + " "), std::string::npos) << w << "\n"
                                                                           << hex << "\n"
                                                                           << out;
}

// ---------------------------------------------------------------------------
// CP

struct CpCase {
    const char* what;
    std::uint8_t fu0, fu1, psreq, dftab, dfttr;
    const char* dl; // definition list, first in the first chain (flag 0x02)
    bool inlinenames;
    int rc;
    const char* cp;
    std::uint8_t fu0out; // octet 15 afterwards, as the session connection proposes it
};

const CpCase CPCASES[] = {
    {"two contexts", 0x00, 0x02, 0x00, 0, 0, DEFLIST, false, 1,
     "31 4A A0 03 80 01 01 A2 43 80 02 07 80 81 02 00 01 82 02 00 02 A4 23 30 0F 02 01 01 06 04 52 "
     "01 00 01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 88 02 06 00 "
     "61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
     0x00},
    {"restoration is not proposed", 0x00, 0x02, 0x40, 0, 0, DEFLIST, false, 1,
     "31 4A A0 03 80 01 01 A2 43 80 02 07 80 81 02 00 01 82 02 00 02 A4 23 30 0F 02 01 01 06 04 52 "
     "01 00 01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 88 02 06 00 "
     "61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
     0x00},
    {"context management without typed data", 0x00, 0x02, 0x80, 0, 0, DEFLIST, false, 1,
     "31 4F A0 03 80 01 01 A2 48 80 02 07 80 81 02 00 01 82 02 00 02 A4 23 30 0F 02 01 01 06 04 52 "
     "01 00 01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 88 02 06 80 "
     "89 03 05 40 00 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
     0x04},
    {"context management with typed data", 0x04, 0x02, 0x80, 0, 0, DEFLIST, false, 1,
     "31 4A A0 03 80 01 01 A2 43 80 02 07 80 81 02 00 01 82 02 00 02 A4 23 30 0F 02 01 01 06 04 52 "
     "01 00 01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 88 02 06 80 "
     "61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
     0x04},
    {"default context with an empty transfer name", 0x00, 0x02, 0x00, 3, 0, DEFLIST, false, 1,
     "31 54 A0 03 80 01 01 A2 4D 80 02 07 80 81 02 00 01 82 02 00 02 A4 23 30 0F 02 01 01 06 04 52 "
     "01 00 01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 A6 08 80 04 "
     "52 01 00 01 81 00 88 02 06 00 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
     0x00},
    {"default context named by rows", 0x00, 0x02, 0x00, 4, 1, nullptr, false, 1,
     "31 32 A0 03 80 01 01 A2 2B 80 02 07 80 81 02 00 01 82 02 00 02 A6 0B 80 05 28 C2 7B 02 01 81 "
     "02 51 01 88 02 06 00 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
     0x00},
    {"inline default context split off the list", 0x00, 0x02, 0x00, 0, 0,
     "0D 00 00 00 80 04 52 01 00 01 00 02 51 01 0D 00 00 01 80 04 52 01 00 01 00 02 51 01", true, 1,
     "31 44 A0 03 80 01 01 A2 3D 80 02 07 80 81 02 00 01 82 02 00 02 A4 11 30 0F 02 01 01 06 04 52 "
     "01 00 01 30 04 06 02 51 01 A6 0A 80 04 52 01 00 01 81 02 51 01 88 02 06 00 61 0C 30 0A 02 01 "
     "01 A0 05 30 03 02 01 05",
     0x00},
    {"default abstract row 40", 0x00, 0x02, 0x00, 40, 1, DEFLIST, false, 0, nullptr, 0},
    {"default abstract row of a transfer syntax", 0x00, 0x02, 0x00, 1, 1, DEFLIST, false, 0,
     nullptr, 0},
    {"default abstract row empty", 0x00, 0x02, 0x00, 13, 1, DEFLIST, false, 0, nullptr, 0},
    {"default transfer row of an abstract syntax", 0x00, 0x02, 0x00, 4, 3, DEFLIST, false, 0,
     nullptr, 0},
    {"default transfer row empty", 0x00, 0x02, 0x00, 4, 14, DEFLIST, false, 0, nullptr, 0},
    {"default transfer row 40", 0x00, 0x02, 0x00, 4, 40, DEFLIST, false, 0, nullptr, 0},
    {"even identifier", 0x00, 0x02, 0x00, 0, 0, "05 03 00 02 00 01", false, 0, nullptr, 0},
    {"element past the list", 0x00, 0x02, 0x00, 0, 0, "09 03 00 01 00 01", false, 0, nullptr, 0},
    {"inline default item running past itself", 0x00, 0x02, 0x00, 0, 0,
     "0D 00 00 00 80 0C 52 01 00 01 00 02 51 01", true, 0, nullptr, 0},
};

TEST_F(PstPpdu, ConnectRequest) {
    for (const CpCase& c : CPCASES) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = 7;
        cx.restor = 0x40;
        psoptions = c.inlinenames ? INLINEOPT : nullptr;
        passblk& p = conn();
        p.ses.fu[0] = c.fu0;
        p.ses.fu[1] = c.fu1;
        std::memcpy(p.rpsel, "\x02\x00\x02", 3);
        p.psreq = c.psreq;
        p.dftab = c.dftab;
        p.dfttr = c.dfttr;
        p.bf1 = std::uint8_t((c.dl ? PBLIST : 0) | PBSECOND);
        first({list(c.dl), bufof("C1 02 AB CD")});
        ib.intbf2p = marked("30 03 02 01 05", 1, 1);
        ASSERT_EQ(pconrq(), c.rc);
        if (c.rc != 1) {
            EXPECT_EQ(GBP, nullptr);
            EXPECT_EQ(cx.keptdef, nullptr);
            // The connection identifier stays with the request.
            ASSERT_NE(ib.intbf1p, nullptr);
            EXPECT_EQ(hexof(octets(ib.intbf1p)), "C1 02 AB CD");
            osirelb(&ib.intbf1p);
            osirelb(&ib.intbf2p);
            EXPECT_EQ(GCBM.nbce, GCBM.totce);
            continue;
        }
        std::string got = chainhex(GBP);
        EXPECT_EQ(got, c.cp);
        // An empty transfer syntax name, as the user asked for it, is no
        // OBJECT IDENTIFIER that pyasn1 takes.
        if (!(c.dftab && !c.dfttr)) pyreads("CP", got, {"mode-selector.mode-value=1"});
        EXPECT_EQ(p.ses.fu[0], c.fu0out);
        EXPECT_EQ(cx.propreq[0], c.fu0out);
        EXPECT_EQ(cx.sreq[0], c.fu0out);
        EXPECT_EQ(cx.ctxmgmt, c.psreq & 0x80);
        EXPECT_EQ(cx.restor, 0);
        EXPECT_EQ(cx.lastdata, 0x20u);
        EXPECT_EQ(p.psreq & 0x40, 0);
        EXPECT_EQ(cx.ndef, c.dl ? (c.inlinenames ? 1 : 2) : 0);
        EXPECT_EQ(ib.intbf2p, nullptr);
        osirelb(&GBP);
        osirelb(&ib.intbf1p);
        osirelb(&cx.keptdef);
    }
}

// A-ASSOCIATE request of an ACSE user: the CP carries the AARQ in the ACSE
// context, whose item names the basic encoding rules only; tshark decodes
// both, and pyasn1 the CP.
TEST_F(PstPpdu, ConnectRequestCarriesTheAarqIntoTshark) {
    ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null "
                          "2>&1"),
              0)
        << "tshark and text2pcap are needed for the independent check (scripts/deps installs "
           "them)";
    cx.service = 28;
    // The ACSE machine's part, done with the ACSE coders: the AARQ as the
    // user data in the ACSE context, the first chain in the presentation
    // layout.
    psacse.aasrq = [] {
        bcb* aarq = nullptr;
        const std::uint8_t v1[] = {0x80};
        EXPECT_EQ(CAARQ(bits(1, 7, v1), bufof("28 C2 7B 01 01"), {1, bufof("06 03 2A 03 04")},
                        {0, nullptr}, {0, 0}, {0, 0}, {1, bufof("06 03 2A 03 05")}, {0, nullptr},
                        {0, 0}, {0, 0}, NOBITS, {0, nullptr}, {0, nullptr}, {0, nullptr},
                        {0, nullptr}, &aarq),
                  0);
        aarq->bufpri1 = 1;
        aarq->bufpri2 = 1;
        GIP->intbf2p = aarq;
        reinterpret_cast<passblk*>(GIP->intparm)->bf1 = PBLIST | PBSECOND;
        return 1;
    };
    passblk& p = conn();
    p.ses.fu[1] = 0x02;
    std::memcpy(p.rpsel, "\x02\x00\x02", 3);
    first({bufof(DEFLIST), bufof("C1 02 AB CD")});
    ASSERT_EQ(pconrq(), 1);
    std::string cp = chainhex(GBP);
    pyreads("CP", cp,
            {"normal-mode-parameters.presentation-context-definition-list.0.presentation-context-"
             "identifier=1",
             "normal-mode-parameters.user-data.fully-encoded-data.0.presentation-context-"
             "identifier=1"});
    bytes ppdu = dectest::unhex(cp);
    bytes items = pstoracle::param(0x05, {0x13, 0x01, 0x00, 0x16, 0x01, 0x02});
    bytes req = pstoracle::param(0x14, {0x00, 0x02});
    pstoracle::shark sh = pstoracle::tshark(
        {pstoracle::spdu(0x0D, {items, req, pstoracle::param(0xC1, ppdu)})}, {"I"});
    EXPECT_NE(sh.text.find("[Protocols in frame: eth:ethertype:ip:tcp:tpkt:cotp:ses:pres:acse]"),
              std::string::npos)
        << sh.conv << sh.text;
    for (const char* want : {"CP-type", "aarq", "1.0.8571.1.1", "2.2.1.0.1", "1.0.8571.2.1"})
        EXPECT_NE(sh.text.find(want), std::string::npos) << want << "\n" << sh.text;
    EXPECT_EQ(sh.text.find("Malformed"), std::string::npos) << sh.text;
    EXPECT_EQ(sh.expert.find("Error"), std::string::npos) << sh.expert;
}

// ---------------------------------------------------------------------------
// CPA and CPR

struct RespCase {
    const char* what;
    std::int32_t proposed; // contexts of the CP
    std::uint8_t cmflag, typedflag, psreq, fu0;
    const char* rl; // result list (flag 0x02)
    int rc;
    const char* ppdu;
    std::uint8_t fu0out;
};

TEST_F(PstPpdu, ConnectAccept) {
    const RespCase cases[] = {
        {"two contexts accepted", 2, 0, 0, 0x00, 0x00, RESLIST, 1,
         "31 35 A0 03 80 01 01 A2 2E 80 02 07 80 83 02 00 01 A5 12 30 07 80 01 00 81 02 51 01 30 "
         "07 80 01 00 81 02 51 01 88 02 06 00 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
         0x00},
        {"context management kept, typed data not asked", 2, 0x80, 0x04, 0x80, 0x00, RESLIST, 1,
         "31 3A A0 03 80 01 01 A2 33 80 02 07 80 83 02 00 01 A5 12 30 07 80 01 00 81 02 51 01 30 "
         "07 80 01 00 81 02 51 01 88 02 06 80 89 03 05 40 00 61 0C 30 0A 02 01 01 A0 05 30 03 02 "
         "01 05",
         0x04},
        {"context management kept with typed data", 2, 0x80, 0x04, 0x80, 0x04, RESLIST, 1,
         "31 35 A0 03 80 01 01 A2 2E 80 02 07 80 83 02 00 01 A5 12 30 07 80 01 00 81 02 51 01 30 "
         "07 80 01 00 81 02 51 01 88 02 06 80 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
         0x04},
        {"context management refused by the response", 2, 0x80, 0x04, 0x00, 0x00, RESLIST, 1,
         "31 35 A0 03 80 01 01 A2 2E 80 02 07 80 83 02 00 01 A5 12 30 07 80 01 00 81 02 51 01 30 "
         "07 80 01 00 81 02 51 01 88 02 06 00 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05",
         0x00},
        {"no contexts proposed, none answered", 0, 0, 0, 0x00, 0x00, nullptr, 1,
         "31 21 A0 03 80 01 01 A2 1A 80 02 07 80 83 02 00 01 88 02 06 00 61 0C 30 0A 02 01 01 A0 "
         "05 30 03 02 01 05",
         0x00},
        {"contexts proposed, no result list", 2, 0, 0, 0x00, 0x00, nullptr, 0, nullptr, 0},
        {"result list without proposal", 0, 0, 0, 0x00, 0x00, RESLIST, 0, nullptr, 0},
        {"result element past the list", 2, 0, 0, 0x00, 0x00, "09 03 00 01 00 01", 0, nullptr, 0},
        {"accepted with transfer row 0", 2, 0, 0, 0x00, 0x00, "05 03 00 01 00 00", 0, nullptr, 0},
        {"one result fewer than proposed", 2, 0, 0, 0x00, 0x00, "05 03 00 01 00 01", 0, nullptr, 0},
    };
    for (const RespCase& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = c.proposed;
        proposal(cx, c.proposed);
        cx.ctxmgmt = c.cmflag;
        cx.restor = 0x40;
        cx.typed = c.typedflag;
        passblk& p = conn();
        p.ses.fu[0] = c.fu0;
        p.ses.fu[1] = 0x02;
        p.psreq = c.psreq;
        p.bf1 = std::uint8_t((c.rl ? PBLIST : 0) | PBSECOND);
        first({list(c.rl), bufof("C1 02 AB CD")});
        ib.intbf2p = marked("30 03 02 01 05", 1, 1);
        ASSERT_EQ(pconrs(), c.rc);
        if (c.rc != 1) {
            refused();
            continue;
        }
        std::string got = chainhex(GBP);
        EXPECT_EQ(got, c.ppdu);
        pyreads("CPA", got, {"mode-selector.mode-value=1"});
        EXPECT_EQ(cx.ndef, c.rl ? 2 : 0);
        EXPECT_EQ(hexof(octets(cx.dcsids)), c.rl ? "00 01 00 03" : "");
        EXPECT_EQ(cx.ctxmgmt, c.cmflag & c.psreq);
        EXPECT_EQ(cx.restor, 0);
        EXPECT_EQ(cx.typed, c.typedflag & c.fu0);
        EXPECT_EQ(cx.sreq[0], c.fu0);
        EXPECT_EQ(cx.rspreq[0], c.fu0 | 0x04);
        EXPECT_EQ(p.ses.fu[0], c.fu0out);
        ASSERT_NE(ib.intbf1p, nullptr);
        EXPECT_EQ(hexof(octets(ib.intbf1p)), "C1 02 AB CD");
        osirelb(&GBP);
        osirelb(&ib.intbf1p);
    }
}

TEST_F(PstPpdu, ConnectRefusal) {
    struct {
        const char* what;
        std::int32_t proposed;
        const char* rl;
        std::uint8_t dcr, reason;
        int rc;
        const char* ppdu;
    } cases[] = {
        {"without result list", 2, nullptr, 15, 255, 1,
         "30 16 80 02 07 80 83 02 00 01 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05"},
        {"with result list, default result and reason", 2, RESLIST, 0, 1, 1,
         "30 30 80 02 07 80 83 02 00 01 A5 12 30 07 80 01 00 81 02 51 01 30 07 80 01 00 81 02 51 "
         "01 87 01 00 8A 01 01 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05"},
        {"result list without proposal", 0, RESLIST, 15, 255, 0, nullptr},
        {"user rejection", 1, "04 03 00 01 10", 15, 255, 1,
         "30 1D 80 02 07 80 83 02 00 01 A5 05 30 03 80 01 01 61 0C 30 0A 02 01 01 A0 05 30 03 02 "
         "01 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = c.proposed;
        proposal(cx, c.proposed);
        prefblk& p = refusal();
        p.bf1 = c.rl ? PBLIST : 0;
        p.dctxres = c.dcr;
        p.provreas = c.reason;
        first({list(c.rl)});
        ib.intbf2p = marked("30 03 02 01 05", 1, 1);
        ASSERT_EQ(prefrs(), c.rc);
        if (c.rc != 1) {
            refused();
            continue;
        }
        std::string got = chainhex(GBP);
        EXPECT_EQ(got, c.ppdu);
        pyreads("CPR", got, {"protocol-version"});
        osirelb(&GBP);
    }
}

// The ACSE machine's failure is the builders' -1, its abort left in GBP.
TEST_F(PstPpdu, AcseUsersGoThroughTheAcseMachine) {
    cx.service = 29;
    EXPECT_EQ(pconrq(), 0) << "no ACSE machine linked";
    EXPECT_EQ(pconrs(), 0);
    EXPECT_EQ(prefrs(), 0);
    psacse.aasrq = [] { return 2; };
    psacse.aasrs = [] {
        GBP = bufof("A0 00");
        return 0;
    };
    psacse.arfrs = psacse.aasrs;
    EXPECT_EQ(pconrq(), 2);
    EXPECT_EQ(GBP, nullptr);
    EXPECT_EQ(pconrs(), -1);
    EXPECT_EQ(hexof(octets(GBP)), "A0 00");
    osirelb(&GBP);
    EXPECT_EQ(prefrs(), -1);
    EXPECT_EQ(hexof(octets(GBP)), "A0 00");
    osirelb(&GBP);
    // The abort: the ACSE machine's ABRT in the ACSE context, and the list
    // that names that context.
    psacse.aabrq = [] {
        GIP->intbf1p = bufof("00 01 01");
        GIP->intbf2p = marked("64 03 80 01 01", 1, 1);
    };
    cx.ndef = 2;
    pabrq();
    std::string aru = chainhex(GBP);
    EXPECT_EQ(aru, "A0 19 A0 09 30 07 02 01 01 06 02 51 01 61 0C 30 0A 02 01 01 A0 05 64 03 80 01 "
                   "01");
    pyreads("ARU", aru,
            {"presentation-context-identifier-list.0.presentation-context-identifier=1"});
}

TEST_F(PstPpdu, CalledSelectorLongerThanItsField) {
    passblk& p = conn();
    p.rpsel[0] = 17;
    p.bf1 = PBLIST;
    first({bufof(DEFLIST)});
    EXPECT_EQ(pconrq(), 0);
    refused();
}

// ---------------------------------------------------------------------------
// ARU

TEST_F(PstPpdu, UserAbort) {
    struct {
        const char* what;
        std::int32_t ndef;
        std::uint8_t cm;
        const char* cil; // context identifier list (normal form)
        const char* ud;
        std::int32_t udkind;
        const char* aru;
    } cases[] = {
        {"list and user data", 2, 0x80, "00 01 01 00 03 01", "30 03 02 01 05", 1,
         "A0 22 A0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0C 30 0A 02 01 01 "
         "A0 05 30 03 02 01 05"},
        {"contexts defined, no list: no user data", 2, 0, nullptr, "30 03 02 01 05", 1, "A0 00"},
        {"context management, no list: no user data", 0, 0x80, nullptr, "30 03 02 01 05", 1,
         "A0 00"},
        {"no contexts: simply encoded user data", 0, 0, nullptr, "41 42 43", 0,
         "A0 05 40 03 41 42 43"},
        {"malformed list: neither list nor user data", 2, 0x80, "00 01 01 00", "30 03 02 01 05", 1,
         "A0 00"},
        {"user data that cannot be sent: neither list nor user data", 2, 0x80, "00 01 01",
         "30 03 02 01 05", 0x2801, "A0 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = c.ndef;
        cx.ctxmgmt = c.cm;
        first({list(c.cil)});
        ib.intbf2p = marked(c.ud, c.udkind, 1);
        pabrq();
        std::string got = chainhex(GBP);
        EXPECT_EQ(got, c.aru);
        pyreads("ARU", got, {});
        EXPECT_EQ(ib.intbf1p, nullptr);
        EXPECT_EQ(ib.intbf2p, nullptr);
        osirelb(&GBP);
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
    }
}

// ---------------------------------------------------------------------------
// AC and ACA

TEST_F(PstPpdu, AlterContextRequest) {
    struct {
        const char* what;
        std::uint8_t cm;
        const char* add; // addition list (flag 0x02)
        const char* del; // deletion list (flag 0x01)
        const char* ud;
        int rc;
        const char* ac;
        std::int32_t nadd, ndel;
    } cases[] = {
        {"addition and deletion, identifiers as the INTEGERs they are", 0x80, "05 04 00 05 00 01",
         "00 05 01 02 00 7F 00 80 00 FF 7F FF 80 00 FF FF", "30 03 02 01 05", 1,
         "A0 44 A0 12 30 10 02 01 05 06 05 28 C2 7B 02 01 30 04 06 02 51 01 A1 20 02 01 05 02 02 "
         "01 02 02 01 7F 02 02 00 80 02 02 00 FF 02 02 7F FF 02 03 00 80 00 02 03 00 FF FF 61 0C "
         "30 0A 02 01 01 A0 05 30 03 02 01 05",
         1, 8},
        {"deletion only", 0x80, nullptr, "00 03", nullptr, 1, "A0 05 A1 03 02 01 03", 0, 1},
        {"user data only", 0x80, nullptr, nullptr, "30 03 02 01 05", 1,
         "A0 0E 61 0C 30 0A 02 01 01 A0 05 30 03 02 01 05", 0, 0},
        {"deletion list of 3 octets", 0x80, nullptr, "00 03 00", nullptr, 0, nullptr, 0, 0},
        {"without context management", 0, "05 04 00 05 00 01", nullptr, nullptr, 0, nullptr, 0, 0},
        {"nothing to send", 0x80, nullptr, nullptr, nullptr, 0, nullptr, 0, 0},
        {"even identifier from the initiator", 0x80, "05 04 00 06 00 01", nullptr, nullptr, 0,
         nullptr, 0, 0},
        {"simply encoded user data", 0x80, "05 04 00 05 00 01", nullptr, "41", 0, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ctxmgmt = c.cm;
        cx.initiator = 1;
        cx.ndef = 2;
        cx.nadd = cx.ndel = 0;
        alter().bf1 = std::uint8_t((c.add ? PBLIST : 0) | (c.del ? PBSECOND : 0));
        first({list(c.add), list(c.del)});
        ib.intbf2p = marked(c.ud, c.ud && c.ud[0] == '4' ? 0 : 1, 1);
        ASSERT_EQ(palcrq(), c.rc);
        if (c.rc != 1) {
            EXPECT_EQ(cx.keptadd, nullptr);
            EXPECT_EQ(cx.keptdel, nullptr);
            refused();
            continue;
        }
        std::string got = chainhex(GBP);
        EXPECT_EQ(got, c.ac);
        EXPECT_EQ(GBP->bufpri1, 1);
        pyreads("AC", got, {});
        EXPECT_EQ(cx.nadd, c.nadd);
        EXPECT_EQ(cx.ndel, c.ndel);
        EXPECT_EQ(hexof(octets(cx.keptadd)), norm(c.add));
        osirelb(&GBP);
        osirelb(&cx.keptadd);
        osirelb(&cx.keptdel);
    }
}

TEST_F(PstPpdu, AlterContextResponse) {
    // 700 deletion results: more than one piece of the reader.
    std::string many;
    std::string ints;
    for (int k = 0; k < 700; ++k) {
        char item[16];
        std::snprintf(item, sizeof item, "%02X %02X %02X ", (2 * k + 1) >> 8, (2 * k + 1) & 0xFF,
                      k % 2);
        many += item;
        std::snprintf(item, sizeof item, "02 01 %02X ", k % 2);
        ints += item;
    }
    struct {
        const char* what;
        const char* arl; // addition result list (flag 0x02)
        std::string drl; // deletion result list, the rest of the first chain
        const char* ud;
        int rc;
        const char* aca;
    } cases[] = {
        {"addition and deletion results", "05 04 00 05 00 01", "00 05 00 01 02 01",
         "30 03 02 01 05", 1,
         "A1 21 A0 09 30 07 80 01 00 81 02 51 01 A1 06 02 01 00 02 01 01 61 0C 30 0A 02 01 01 A0 "
         "05 30 03 02 01 05"},
        {"many deletion results", nullptr, many, nullptr, 1, ""},
        {"deletion results of 4 octets", nullptr, "00 05 00 01", nullptr, 0, nullptr},
        {"deletion result 2", nullptr, "00 05 00 01 02 02", nullptr, 0, nullptr},
        {"addition result with transfer row 40", "05 04 00 05 00 28", "", nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = 2;
        cx.ctxmgmt = 0x80;
        palcblk& p = alter();
        prmput32(p.word, 3);
        p.bf1 = std::uint8_t((c.arl ? PBLIST : 0) | (c.drl.empty() ? 0 : PBSECOND));
        first({list(c.arl), c.drl.empty() ? nullptr : bufof(c.drl)});
        ib.intbf2p = marked(c.ud, 1, 1);
        ASSERT_EQ(palcrs(), c.rc);
        if (c.rc != 1) {
            refused();
            continue;
        }
        std::string got = chainhex(GBP);
        if (c.drl == many) {
            // The ACA of the 700 INTEGERs.
            EXPECT_EQ(got, "A1 82 08 38 A1 82 08 34 " + norm(ints.c_str()));
        } else {
            EXPECT_EQ(got, c.aca);
        }
        EXPECT_EQ(GBP->bufpri1, 1);
        pyreads("ACA", got, {});
        EXPECT_EQ(cx.ndef, 3);
        osirelb(&GBP);
    }
}

// ---------------------------------------------------------------------------
// RS and RSA

TEST_F(PstPpdu, Resynchronize) {
    struct {
        const char* what;
        std::uint8_t type, cm;
        std::uint32_t state;
        const char* cil; // context identifier list (normal form)
        const char* ud;  // user data (intbf2p)
        std::int32_t udkind;
        const char* token; // token data after the list (response)
        int rc;
        const char* ppdu; // RS in GBP, or RSA in intbf2p
        const char* tokenud;
        std::int32_t ndef;
    } cases[] = {
        {"set with list and user data", 0x82, 0x80, PS_CONNECTED, "00 01 01 00 03 01",
         "30 03 02 01 05", 1, nullptr, 1,
         "30 22 A0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0C 30 0A 02 01 01 "
         "A0 05 30 03 02 01 05",
         nullptr, 2},
        {"restart without context management", 0x81, 0, PS_CONNECTED, nullptr, "41 42", 0, nullptr,
         1, "30 04 40 02 41 42", nullptr, 1},
        {"abandon, context management, no list", 0x80, 0x80, PS_CONNECTED, nullptr, nullptr, 0,
         nullptr, 1, "30 02 A0 00", nullptr, 2},
        {"list names fewer contexts than defined", 0x82, 0x80, PS_CONNECTED, "00 01 01", nullptr, 0,
         nullptr, 0, nullptr, nullptr, 2},
        {"list without context management", 0x82, 0, PS_CONNECTED, "00 01 01 00 03 01", nullptr, 0,
         nullptr, 0, nullptr, nullptr, 2},
        {"simply encoded data with two contexts", 0x82, 0x80, PS_CONNECTED, nullptr, "41", 0,
         nullptr, 0, nullptr, nullptr, 2},
        {"fully encoded data without context", 0x82, 0, PS_CONNECTED, nullptr, "30 00", 1, nullptr,
         0, nullptr, nullptr, 0},
        {"unknown type", 0x84, 0x80, PS_CONNECTED, nullptr, nullptr, 0, nullptr, 0, nullptr,
         nullptr, 2},
        {"response with list, user data and token data", 0x83, 0x80, PS_ALTREQ, "00 01 01 00 03 01",
         "30 03 02 01 05", 1, "30 00", 1,
         "30 22 A0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0C 30 0A 02 01 01 "
         "A0 05 30 03 02 01 05",
         "61 09 30 07 02 01 03 A0 02 30 00", 2},
        {"response while connecting", 0x83, 0x80, PS_CONREQ, nullptr, nullptr, 0, nullptr, 0,
         nullptr, nullptr, 2},
        {"response with simply encoded token data", 0x83, 0x80, PS_CONNECTED, "00 01 01 00 03 01",
         nullptr, 0, "41", 0, nullptr, nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = c.ndef;
        cx.ctxmgmt = c.cm;
        cx.state = c.state;
        pacrblk& p = resync();
        p.ses.type = c.type;
        bool response = c.type == 0x83;
        p.bf1 = response && c.cil ? PBLIST : 0;
        first({list(c.cil), marked(c.token, c.token && c.token[0] == '4' ? 0 : 1, 3)});
        ib.intbf2p = marked(c.ud, c.udkind, 1);
        ASSERT_EQ(pacrrq(), c.rc);
        if (c.rc != 1) {
            refused();
            continue;
        }
        std::string got = chainhex(response ? ib.intbf2p : GBP);
        EXPECT_EQ(got, c.ppdu);
        pyreads(response ? "RSA" : "RS", got, {});
        EXPECT_EQ(ib.intbf1p, nullptr);
        if (response) {
            std::string t = chainhex(GBP);
            EXPECT_EQ(t, c.tokenud);
            if (!t.empty()) pyreads("UD", t, {});
            EXPECT_EQ(cx.ndef, 2);
        } else {
            EXPECT_EQ(ib.intbf2p, nullptr);
        }
        osirelb(&GBP);
        osirelb(&ib.intbf2p);
    }
}

// ---------------------------------------------------------------------------
// Two user data, the context identifier list

TEST_F(PstPpdu, TwoUserData) {
    struct {
        const char* what;
        std::int32_t ndef;
        std::uint8_t cm;
        const char *one, *two; // GBP and intbf1p
        std::int32_t kind;
        int rc;
        const char *first, *second; // intbf2p and GBP afterwards
    } cases[] = {
        {"one context, simply encoded", 1, 0, "41 42", "43", 0, 1, "40 02 41 42", "40 01 43"},
        {"only the second", 1, 0, nullptr, "43", 0, 1, "", "40 01 43"},
        {"two contexts, fully encoded", 2, 0, "30 00", "30 00", 1, 1,
         "61 09 30 07 02 01 01 A0 02 30 00", "61 09 30 07 02 01 01 A0 02 30 00"},
        {"one context without context management, fully encoded", 1, 0, "30 00", "30 00", 1, 0,
         nullptr, nullptr},
        {"two contexts, simply encoded", 2, 0, "41", "42", 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ib = intcb{};
        cx.ndef = c.ndef;
        cx.ctxmgmt = c.cm;
        GBP = marked(c.one, c.kind, 1);
        first({marked(c.two, c.kind, 1)});
        ASSERT_EQ(twopsc(), c.rc);
        if (c.rc == 1) {
            EXPECT_EQ(chainhex(ib.intbf2p), norm(c.first));
            EXPECT_EQ(chainhex(GBP), norm(c.second));
            EXPECT_EQ(ib.intbf1p, nullptr);
        } else {
            EXPECT_EQ(GBP, nullptr);
        }
        osirelb(&GBP);
        osirelb(&ib.intbf1p);
        osirelb(&ib.intbf2p);
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
    }
}

TEST_F(PstPpdu, ContextIdentifierList) {
    struct {
        const char* what;
        bool inlinenames;
        const char* cil;
        int rc;
        std::int32_t count;
        const char* elems;
    } cases[] = {
        {"rows", false, "00 01 01 80 00 02", 0, 2,
         "30 07 02 01 01 06 02 51 01 30 0D 02 03 00 80 00 06 06 2B CE 06 01 04 06"},
        {"inline name and inline row", true, "06 00 01 00 02 51 01 04 00 03 02 00", 0, 2,
         "30 07 02 01 01 06 02 51 01 30 0B 02 01 03 06 06 2B CE 06 01 04 06"},
        {"empty", false, "", 0, 0, ""},
        {"short item", false, "00 01", 1, 0, nullptr},
        {"row 40", false, "00 01 28", 1, 0, nullptr},
        {"abstract row", false, "00 01 03", 1, 0, nullptr},
        {"empty row", false, "00 01 0D", 1, 0, nullptr},
        {"row 0 without inline names", false, "00 01 00", 1, 0, nullptr},
        {"inline length not n + 4", true, "07 00 01 00 02 51 01", 1, 0, nullptr},
        {"inline name past the list", true, "06 00 01 00 02 51", 1, 0, nullptr},
        {"inline empty name", true, "04 00 01 00 00", 1, 0, nullptr},
        {"second item short", false, "00 01 01 00", 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        psoptions = c.inlinenames ? INLINEOPT : nullptr;
        bcb* in = c.cil[0] ? bufof(c.cil) : nullptr;
        bcb* out = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(codcil(in, &out, &count), c.rc);
        ASSERT_NE(in != nullptr, c.cil[0] == 0) << "the list stays with the caller";
        if (c.rc == 0) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(chainhex(out), c.elems);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        osirelb(&out);
        osirelb(&in);
    }
}

// Lists from the user process cut short and changed at every octet: each
// builder refuses or builds, and afterwards nothing is held but its PPDU,
// the kept lists and what stays in the interaction.
TEST_F(PstPpdu, HostileLists) {
    struct Builder {
        const char* what;
        const char* sample;
        std::function<int(PstPpdu&, bcb*)> run;
    };
    const Builder builders[] = {
        {"CP", DEFLIST,
         [](PstPpdu& t, bcb* l) {
             t.conn().bf1 = PBLIST;
             t.first({l});
             return pconrq();
         }},
        {"CP inline", INLINEDEF,
         [](PstPpdu& t, bcb* l) {
             t.conn().bf1 = PBLIST;
             t.first({l});
             return pconrq();
         }},
        {"CPA", RESLIST,
         [](PstPpdu& t, bcb* l) {
             t.cx.ndef = 2;
             t.conn().bf1 = PBLIST;
             t.first({l});
             return pconrs();
         }},
        {"CPR", RESLIST,
         [](PstPpdu& t, bcb* l) {
             t.cx.ndef = 2;
             t.refusal().bf1 = PBLIST;
             t.first({l});
             return prefrs();
         }},
        {"ARU", "00 01 01 00 03 01",
         [](PstPpdu& t, bcb* l) {
             t.first({l});
             t.ib.intbf2p = marked("30 00", 1, 1);
             pabrq();
             return GBP ? 1 : 0;
         }},
        {"AC", "05 04 00 05 00 01",
         [](PstPpdu& t, bcb* l) {
             t.cx.ctxmgmt = 0x80;
             t.cx.initiator = 1;
             t.alter().bf1 = PBLIST | PBSECOND;
             t.first({l, bufof("00 05 01 02")});
             return palcrq();
         }},
        {"ACA", "05 04 00 05 00 01 00 05 00",
         [](PstPpdu& t, bcb* l) {
             t.alter().bf1 = PBLIST | PBSECOND;
             t.first({l, bufof("00 05 01")});
             return palcrs();
         }},
        {"RS", "00 01 01 00 03 01",
         [](PstPpdu& t, bcb* l) {
             t.cx.ctxmgmt = 0x80;
             t.cx.ndef = 2;
             t.resync().ses.type = 0x82;
             t.first({l});
             return pacrrq();
         }},
    };
    for (const Builder& b : builders) {
        SCOPED_TRACE(b.what);
        bytes v = dectest::unhex(b.sample);
        auto once = [&](const bytes& l) {
            ib = intcb{};
            cx = pscx{};
            cx.psap = -1;
            psoptions = std::strstr(b.what, "inline") ? INLINEOPT : nullptr;
            int rc = b.run(*this, bufof(l));
            ASSERT_TRUE(rc == 0 || rc == 1);
            if (rc == 0) {
                ASSERT_EQ(GBP, nullptr);
            }
            osirelb(&GBP);
            osirelb(&cx.keptdef);
            osirelb(&cx.keptadd);
            osirelb(&cx.keptdel);
            osirelb(&ib.intbf1p);
            osirelb(&ib.intbf2p);
            ASSERT_EQ(GCBM.nbce, GCBM.totce);
            ASSERT_EQ(GCBM.nbde, GCBM.totde);
        };
        for (std::size_t n = 1; n < v.size(); ++n)
            once(bytes(v.begin(), v.begin() + std::ptrdiff_t(n)));
        for (std::size_t i = 0; i < v.size(); ++i)
            for (std::uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
                bytes m = v;
                m[i] ^= x;
                once(m);
            }
    }
}

// ---------------------------------------------------------------------------
// The User-data of a connection-phase PPDU

// Three PDVs: single-ASN1-type in 1, octet-aligned in 3, arbitrary in 5.
constexpr const char* THREE = "61 1C 30 08 02 01 01 A0 03 02 01 05 30 07 02 01 03 81 02 41 42 "
                              "30 07 02 01 05 82 02 06 C0";
constexpr const char* NAMED = "61 0E 30 0C 06 02 51 01 02 01 01 A0 03 02 01 05";

struct Piece {
    const char* hex;
    std::int32_t pri1, pri2;
};

TEST_F(PstPpdu, ConnectionPhaseUserData) {
    struct {
        const char* what;
        const char* ud;
        std::int32_t count;
        std::uint8_t cm;
        std::uint16_t event;
        const char* cpdl; // the CP's definition list while a CP is decoded
        int rc;
        std::vector<Piece> chain;
    } cases[] = {
        {"simply encoded in a CPA with one context",
         "40 03 41 42 43",
         1,
         0,
         SCONCF,
         nullptr,
         0,
         {{"41 42 43", 0, 0}}},
        {"simply encoded in a CP with one context", "40 03 41 42 43", 1, 0, SCONID, DEFLIST, 1, {}},
        {"simply encoded without contexts",
         "40 03 41 42 43",
         0,
         0,
         SCONID,
         nullptr,
         0,
         {{"41 42 43", 0, 0}}},
        {"simply encoded with two contexts", "40 01 41", 2, 0, SCONCF, nullptr, 1, {}},
        {"simply encoded expedited", "40 01 41", 2, 0x80, SEXPID, nullptr, 0, {{"41", 0, 0}}},
        {"fully encoded expedited", THREE, 2, 0x80, SEXPID, nullptr, 1, {}},
        {"fully encoded without contexts", THREE, 0, 0, SCONCF, nullptr, 1, {}},
        {"fully encoded, one context, no context management", THREE, 1, 0, SCONCF, nullptr, 1, {}},
        {"three kinds",
         THREE,
         2,
         0,
         SCONCF,
         nullptr,
         0,
         {{"02 01 05", 1, 1}, {"41 42", 2, 3}, {"06 C0", 3, 5}}},
        {"one context in a CP", NAMED, 1, 0, SCONID, DEFLIST, 0, {{"02 01 05", 0x101, 1}}},
        {"transfer syntax outside a CP", NAMED, 2, 0, SCONCF, nullptr, 0, {{"02 01 05", 1, 1}}},
        {"inline context in a CP",
         NAMED,
         2,
         0,
         SCONID,
         INLINEDEF,
         0,
         {{"02 51 01 02 01 05", 0x81, 1}}},
        {"context not in the CP's list",
         "61 0A 30 08 02 01 07 A0 03 02 01 05",
         2,
         0,
         SCONID,
         DEFLIST,
         1,
         {}},
        {"unknown transfer syntax in a CP",
         "61 0E 30 0C 06 02 2A 03 02 01 01 A0 03 02 01 05",
         2,
         0,
         SCONID,
         DEFLIST,
         1,
         {}},
        {"empty value adds nothing",
         "61 0F 30 05 02 01 03 81 00 30 06 02 01 03 81 01 41",
         2,
         0,
         SCONCF,
         nullptr,
         0,
         {{"41", 2, 3}}},
        {"octets after the element", "40 01 41 00", 0, 0, SCONCF, nullptr, 1, {}},
        {"not a User-data", "30 00", 0, 0, SCONCF, nullptr, 1, {}},
        {"PDV-list without a value", "61 05 30 03 02 01 01", 2, 0, SCONCF, nullptr, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cx.ctxmgmt = c.cm;
        ib.intevnt = c.event;
        bcb* dl = list(c.cpdl);
        pscdlt = dl;
        GBP = bufof(c.ud);
        ASSERT_EQ(psdusd(c.count), c.rc);
        pscdlt = nullptr;
        osirelb(&dl);
        std::size_t k = 0;
        for (bcb* b = GBP; b; b = b->bufnxt, ++k) {
            ASSERT_LT(k, c.chain.size());
            EXPECT_EQ(hexof(octets(b)), norm(c.chain[k].hex));
            EXPECT_EQ(b->bufpri1, c.chain[k].pri1);
            EXPECT_EQ(b->bufpri2, c.chain[k].pri2);
        }
        EXPECT_EQ(k, c.chain.size());
        osirelb(&GBP);
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
        EXPECT_EQ(GCBM.nbde, GCBM.totde);
    }
}

// Every prefix and every octet changed: refused or decoded, nothing kept.
TEST_F(PstPpdu, HostileConnectionPhaseUserData) {
    for (const char* sample : {THREE, NAMED}) {
        bytes v = dectest::unhex(sample);
        auto once = [&](const bytes& in, const char* cpdl) {
            bcb* dl = list(cpdl);
            pscdlt = dl;
            ib.intevnt = SCONID;
            GBP = bufof(in);
            int rc = psdusd(2);
            ASSERT_TRUE(rc == 0 || rc == 1);
            if (rc == 1) {
                ASSERT_EQ(GBP, nullptr);
            }
            pscdlt = nullptr;
            osirelb(&dl);
            osirelb(&GBP);
            ASSERT_EQ(GCBM.nbce, GCBM.totce);
            ASSERT_EQ(GCBM.nbde, GCBM.totde);
        };
        for (const char* cpdl : {(const char*)nullptr, DEFLIST, INLINEDEF}) {
            for (std::size_t n = 1; n < v.size(); ++n)
                once(bytes(v.begin(), v.begin() + std::ptrdiff_t(n)), cpdl);
            for (std::size_t i = 0; i < v.size(); ++i)
                for (std::uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
                    bytes m = v;
                    m[i] ^= x;
                    once(m, cpdl);
                }
        }
    }
}

} // namespace
