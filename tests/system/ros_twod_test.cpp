// ROSE users between two real stack daemons: users of service 29 on the
// ROSE user SAPs (266) associate, then invoke, reject and send long
// arguments in pieces; the wire carries the ROSE APDUs inside presentation
// data, which tshark's ROS dissector and python3-pyasn1 read. A plain ACSE
// user as the peer sends APDUs no ROSE user would.
#include "ros/rosent.h"
#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <memory>

namespace {

using namespace assoc;
using twod::Daemon;

constexpr int32_t ROSAP = 266; // the RFC1006 network's ROSE user SAP
constexpr int32_t USAP = 263;  // its first ACSE user SAP ("ftam")
constexpr int32_t ROSECTX = 5; // the context of the ROSE APDUs

// F-INITIALIZE-request and -response (assoc_user.h) in the FTAM context
// carry the association, as for any ACSE user.
// ACSE (context 1), FTAM (3) and an abstract syntax that speaks ROSE
// (row 7, 2.5.9.1) as context 5.
const std::string ROSLIST = DEFLIST + bytes({5, 7, 0, ROSECTX, 0, 1});

std::string hexof(const std::string& s) {
    std::string h;
    char t[4];
    for (unsigned char c : s) {
        std::snprintf(t, sizeof t, "%02x", c);
        h += t;
    }
    return h;
}

template <class T> std::string blk(const T& b) {
    return std::string(reinterpret_cast<const char*>(&b), sizeof b);
}
template <class T> T blkof(const Prim& p) {
    T b{};
    std::memcpy(&b, p.parm.data(), std::min(sizeof b, p.parm.size()));
    return b;
}

roivblk invoke(int32_t id, int32_t op, bool complete) {
    roivblk b{};
    b.invoke = id;
    b.local = op;
    b.pci = ROSECTX;
    b.dataind = complete ? RODATAEND : 0;
    return b;
}

struct Pair {
    Daemon a, b;
    std::unique_ptr<Remote> ua, ub;
    std::string a0, b0;
    // ua a ROSE user at a; ub at b a ROSE user, or a plain ACSE user.
    void start(bool rosepeer) {
        a.start("ra", "SesRa");
        if (::testing::Test::HasFatalFailure()) return;
        b.start("rb", "SesRb");
        if (::testing::Test::HasFatalFailure()) return;
        for (Daemon* d : {&a, &b}) {
            d->ask("Define Suffix " + std::to_string(ROSAP) + " Cros");
            d->ask("Vary Sap " + std::to_string(ROSAP) + " On");
        }
        ua = std::make_unique<Remote>(a.root, a.dir, "ua", 0x71, ROSAP, 0, 29);
        ub = rosepeer ? std::make_unique<Remote>(b.root, b.dir, "ub", 0x72, ROSAP, 4, 29)
                      : std::make_unique<Remote>(b.root, b.dir, "ub", 0x72, USAP, 4);
        ASSERT_NE(ua->reg, 0u);
        ASSERT_NE(ub->reg, 0u);
        ASSERT_EQ(ua->sap, ROSAP);
        a0 = counts(a);
        b0 = counts(b);
    }
    static std::string counts(const Daemon& d) { return d.counts(); }
    void settled() {
        for (int i = 0; i < 40 && (counts(a) != a0 || counts(b) != b0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(counts(a), a0);
        EXPECT_EQ(counts(b), b0);
    }
    void associate(const std::string& psel) {
        Prim i, c;
        std::string called = counted("Ses") + counted("FTAM") + counted(b.nsap());
        ASSERT_TRUE(ua->send(0x2100, assparm(called, psel, PBPSCSL, 0x01, 0x80, 0x02),
                             {{ROSLIST}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        ASSERT_TRUE(ub->expect(i, 0x1100)) << std::hex << i.h.evnt << "\n" << b.text();
        ASSERT_TRUE(ub->send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                             {{ROSLIST}, {FINIRS, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        ASSERT_TRUE(ua->expect(c, 0x1201)) << std::hex << c.h.evnt << "\n" << a.text();
    }
    // The association ends: ua aborts, ub gets the abort (source user).
    void abort() {
        Prim r;
        ASSERT_TRUE(ua->send(0x2403, std::string(10, '\0')));
        ASSERT_TRUE(ub->expect(r, 0x1403)) << std::hex << r.h.evnt;
        EXPECT_EQ(r.at(0), 0);
    }
    // tshark over the capture; the presentation contexts come from the CP.
    std::string shark(const trsnode::Capture& c, const std::string& rest) const {
        return trsnode::run("tshark -n -r " + c.file + " -d tcp.port==" + std::to_string(a.port) +
                            ",tpkt -d tcp.port==" + std::to_string(b.port) +
                            ",tpkt --disable-protocol dap " + rest + " 2>/dev/null");
    }
};

class RosTwod : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0)
            << "tshark is needed for the independent decoding of the capture (scripts/deps)";
        ASSERT_EQ(std::system("python3 -c 'import pyasn1' 2>/dev/null"), 0)
            << "python3-pyasn1 is needed to decode the APDUs (scripts/deps)";
    }
    Pair p;
};

// Each receiver of data says it is ready for more (the session's flow
// control) once it has taken a piece.
void ready(Remote& u) {
    ASSERT_TRUE(u.send(0x2218, std::string(1, '\0')));
}

// Every APDU the wire carried, as tshark's ROS dissector saw it and as
// python3-pyasn1 decodes the octets of each (a long one joined from its
// pieces): the pyasn1 reading, one line per APDU.
std::string pyasn1(const std::vector<std::string>& apdus) {
    std::string d = "/tmp/ros_asn1XXXXXX";
    if (!mkdtemp(d.data())) return "no temp dir";
    std::ofstream(d + "/apdus.txt") << [&] {
        std::string t;
        for (auto& a : apdus)
            t += hexof(a) + "\n";
        return t;
    }();
    std::ofstream(d + "/ros.py") << R"(import sys
from pyasn1.type import univ, namedtype, tag
from pyasn1.codec.ber import decoder
def imp(n):
    return tag.Tag(tag.tagClassContext, tag.tagFormatSimple, n)
def con(n):
    return tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, n)
class Code(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('local', univ.Integer()),
        namedtype.NamedType('global', univ.ObjectIdentifier()))
class Invoke(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(con(1))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('invokeId', univ.Integer()),
        namedtype.OptionalNamedType('linkedId', univ.Integer().subtype(implicitTag=imp(0))),
        namedtype.NamedType('opcode', Code()),
        namedtype.OptionalNamedType('argument', univ.Any()))
class InvokeId(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('present', univ.Integer()),
        namedtype.NamedType('absent', univ.Null()))
class Problem(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('general', univ.Integer().subtype(implicitTag=imp(0))),
        namedtype.NamedType('invoke', univ.Integer().subtype(implicitTag=imp(1))),
        namedtype.NamedType('returnResult', univ.Integer().subtype(implicitTag=imp(2))),
        namedtype.NamedType('returnError', univ.Integer().subtype(implicitTag=imp(3))))
class Reject(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(con(4))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('invokeId', InvokeId()),
        namedtype.NamedType('problem', Problem()))
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    spec = {0xA1: Invoke(), 0xA4: Reject()}[b[0]]
    v, rest = decoder.decode(b, asn1Spec=spec)
    assert rest == b'', rest
    if b[0] == 0xA1:
        arg = v['argument'].asOctets().hex() if v['argument'].isValue else '-'
        print('invoke', int(v['invokeId']), int(v['opcode']['local']), arg)
    else:
        pr = v['problem']
        print('reject', int(v['invokeId']['present']), pr.getName(), int(pr.getComponent()))
)";
    std::string r = trsnode::run("python3 " + d + "/ros.py " + d + "/apdus.txt 2>&1");
    std::system(("rm -rf " + d).c_str());
    return r;
}

// A complete invoke, an open one with its argument in three pieces, a
// reject: the wire's APDUs, the peer's indications and their pieces; then a
// second invoke while one is open aborts the association.
TEST_F(RosTwod, InvokeInPiecesAndReject) {
    p.start(true);
    if (HasFatalFailure()) return;
    trsnode::Capture cap("tcp port " + std::to_string(p.a.port) + " or tcp port " +
                         std::to_string(p.b.port));
    p.associate("ros");
    if (HasFatalFailure()) return;
    // The interface trace with the parameter switch on names the ROSE
    // interactions.
    p.a.ask("Vary Entity 80 Flag 0 7 On");
    p.a.ask("Vary Entity 80 Flag 0 3 On");

    // A complete invoke: identifier 1, local operation 7, no argument.
    Prim x;
    ASSERT_TRUE(p.ua->send(RO_INVOKE_Rq, blk(invoke(1, 7, true))));
    ASSERT_TRUE(p.ub->expect(x, RO_INVOKE_Id)) << std::hex << x.h.evnt << "\n" << p.b.text();
    {
        auto r = blkof<roivblk>(x);
        EXPECT_EQ(x.parm.size(), sizeof(roivblk));
        EXPECT_EQ(r.invoke, 1);
        EXPECT_EQ(r.local, 7);
        EXPECT_EQ(r.haslinked, 0);
        EXPECT_EQ(r.pci, uint32_t(ROSECTX));
        EXPECT_TRUE(r.dataind & 0x20) << std::hex << r.dataind;
        EXPECT_TRUE(x.c1.empty());
        EXPECT_TRUE(x.c2.empty());
    }
    ready(*p.ub);
    bool named = false;
    for (auto& r : p.a.ask("Vary Entity 80 Flag 0 3 Off", 800))
        named |= partners::texts(r).rfind("RO_INVOKE_Rq", 0) == 0;
    EXPECT_TRUE(named);
    p.a.ask("Vary Entity 80 Flag 0 7 Off");

    // An open invoke, its argument (an OCTET STRING of 9 octets) in three
    // pieces, the last marked so.
    const std::string arg = bytes({0x04, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'});
    const std::string pieces[3] = {arg.substr(0, 4), arg.substr(4, 4), arg.substr(8)};
    ASSERT_TRUE(p.ua->send(RO_INVOKE_Rq, blk(invoke(2, 7, false))));
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(p.ua->send(RO_Data_Rq, std::string(1, '\0'), {},
                               {{pieces[k], k == 2 ? int32_t(RODATAEND) : 0, ROSECTX}}));
    ASSERT_TRUE(p.ub->expect(x, RO_INVOKE_Id)) << std::hex << x.h.evnt;
    auto r2 = blkof<roivblk>(x);
    EXPECT_EQ(r2.invoke, 2);
    EXPECT_EQ(r2.local, 7);
    ready(*p.ub);
    // The argument reaches the peer whole, less the end-of-contents octets:
    // with the invoke when the peer's presentation had the whole value at
    // once, else in RO_Data_Id pieces, the last one 0x61 and those before
    // it 0x01.
    std::string got = octets(x.c2);
    std::vector<int32_t> flags;
    for (uint32_t end = r2.dataind & 0x20; !end;) {
        ASSERT_TRUE(p.ub->expect(x, RO_Data_Id)) << std::hex << x.h.evnt << " " << hexof(got);
        ready(*p.ub);
        for (const Buf& b : x.c2) {
            flags.push_back(b.p1);
            EXPECT_EQ(b.p2, ROSECTX);
        }
        end = !x.c2.empty() && x.c2.back().p1 == 0x61;
        got += octets(x.c2);
    }
    EXPECT_EQ(got, arg);
    for (size_t k = 0; k + 1 < flags.size(); ++k)
        EXPECT_EQ(flags[k], 0x01) << k;

    // A reject from ub: invoke problem 1 of invoke 5.
    rorjblk rj{};
    rj.reason = 0x21;
    rj.invoke = 5;
    rj.pci = ROSECTX;
    ASSERT_TRUE(p.ub->send(RO_REJECT_Rq, blk(rj)));
    ASSERT_TRUE(p.ua->expect(x, RO_REJECT_Id)) << std::hex << x.h.evnt;
    {
        auto r = blkof<rorjblk>(x);
        EXPECT_EQ(r.peererr, 0);
        EXPECT_EQ(r.reason, 0x21);
        EXPECT_EQ(r.noinvoke, 0);
        EXPECT_EQ(r.invoke, 5);
        EXPECT_EQ(r.pci, uint32_t(ROSECTX));
    }
    ready(*p.ua);

    // A second invoke while one is open: the association is aborted.
    ASSERT_TRUE(p.ua->send(RO_INVOKE_Rq, blk(invoke(3, 7, false))));
    ASSERT_TRUE(p.ua->send(RO_INVOKE_Rq, blk(invoke(4, 7, true))));
    ASSERT_TRUE(p.ua->expect(x, 0x1407)) << std::hex << x.h.evnt;
    ASSERT_TRUE(p.ub->next(x));
    EXPECT_TRUE(x.h.evnt == 0x1403 || x.h.evnt == 0x1407) << std::hex << x.h.evnt;
    cap.stop();
    p.settled();

    // The wire: each APDU whole (the open ones closed by their last piece).
    std::string wire = p.shark(cap, "-T fields -e tcp.payload");
    const std::string apdus[] = {
        bytes({0xA1, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x07}),
        bytes({0xA1, 0x80, 0x02, 0x01, 0x02, 0x02, 0x01, 0x07}),
        pieces[2] + bytes({0x00, 0x00}),
        bytes({0xA4, 0x06, 0x02, 0x01, 0x05, 0x81, 0x01, 0x01}),
    };
    for (auto& a : apdus)
        EXPECT_NE(wire.find(hexof(a)), std::string::npos) << hexof(a) << "\n" << wire;
    // tshark's ROS reader: the invokes and the reject, nothing malformed.
    std::string ros = p.shark(cap, "-Y ros -T fields -e ros.present -e ros.invoke");
    EXPECT_EQ(ros, "1\t\n2\t\n5\t1\n") << p.shark(cap, "-Y ros -V");
    // Nothing malformed but the invoke the abort left unfinished.
    std::string bad = p.shark(cap, "-T fields -e tcp.payload -Y '_ws.malformed || "
                                   "_ws.expert.severity >= \"Error\"'");
    EXPECT_EQ(std::count(bad.begin(), bad.end(), '\n'), 1) << bad;
    EXPECT_NE(bad.find(hexof(bytes({0xA1, 0x80, 0x02, 0x01, 0x03, 0x02, 0x01, 0x07}))),
              std::string::npos)
        << bad;
    // pyasn1 on each APDU, the long one as its pieces make it.
    std::string joined = apdus[1] + arg + bytes({0x00, 0x00});
    EXPECT_EQ(pyasn1({apdus[0], joined, apdus[3]}),
              "invoke 1 7 -\ninvoke 2 7 " + hexof(arg) + "\nreject 5 invoke 1\n");
}

// A plain ACSE user as the peer sends what no ROSE user would: a reject
// whose invoke identifier is NULL, and an APDU that is none of the four.
// The ROSE user gets the rejects of both.
TEST_F(RosTwod, RejectsOfWhatThePeerSent) {
    p.start(false);
    if (HasFatalFailure()) return;
    p.associate("ftam");
    if (HasFatalFailure()) return;
    Prim x;
    const std::string nullrj = bytes({0xA4, 0x05, 0x05, 0x00, 0x80, 0x01, 0x00});
    const std::string a5 = bytes({0xA5, 0x03, 0x02, 0x01, 0x01});
    ASSERT_TRUE(p.ub->send(0x2202, std::string(1, '\0'), {}, {{nullrj, 0x79, ROSECTX}}));
    ASSERT_TRUE(p.ua->expect(x, RO_REJECT_Id)) << std::hex << x.h.evnt << p.a.text();
    {
        auto r = blkof<rorjblk>(x);
        EXPECT_EQ(r.peererr, 0);
        EXPECT_EQ(r.noinvoke, 1);
        EXPECT_EQ(r.reason, 0x10);
        EXPECT_EQ(r.pci, uint32_t(ROSECTX));
        EXPECT_TRUE(x.c2.empty());
    }
    ready(*p.ua);
    ASSERT_TRUE(p.ub->send(0x2202, std::string(1, '\0'), {}, {{a5, 0x79, ROSECTX}}));
    ASSERT_TRUE(p.ua->expect(x, RO_REJECT_Id)) << std::hex << x.h.evnt;
    {
        auto r = blkof<rorjblk>(x);
        EXPECT_EQ(r.peererr, 1);
        EXPECT_EQ(r.noinvoke, 1);
        EXPECT_EQ(r.reason, 0x10);
        EXPECT_EQ(r.pci, uint32_t(ROSECTX));
        // The received data comes with it.
        EXPECT_EQ(octets(x.c2), a5);
    }
    ready(*p.ua);
    // The association goes on: a complete invoke reaches the peer as it is.
    ASSERT_TRUE(p.ua->send(RO_INVOKE_Rq, blk(invoke(1, 7, true))));
    ASSERT_TRUE(p.ub->expect(x, 0x1202)) << std::hex << x.h.evnt;
    EXPECT_EQ(octets(x.c2), bytes({0xA1, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x07}));
    ready(*p.ub);
    p.abort();
    if (HasFatalFailure()) return;
    p.settled();
}

} // namespace
