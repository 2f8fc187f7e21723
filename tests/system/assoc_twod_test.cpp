// Associations between two real stack daemons on loopback, ACSE users
// registered on their user SAPs: A-ASSOCIATE carrying an F-INITIALIZE that
// the FTAM codec builds and reads through CP/AARQ and CPA/AARE, P-DATA with FTAM PDUs both ways,
// A-RELEASE through RLRQ/RLRE, A-ABORT both ways, the refusals of an unknown presentation selector
// and of a SAP nobody listens on, and tshark reading the whole capture through session,
// presentation, ACSE and FTAM.
#include "tests/system/assoc_flow.h"
#include "tests/system/assoc_user.h"
#include "tests/system/ftm_init.h"
#include "tests/system/twod.h"

#include <memory>

namespace {

using namespace assoc;
using twod::Daemon;

// F-TERMINATE-request and -response.
const std::string FTERRQ = bytes({0xA2, 0x00});
const std::string FTERRS = bytes({0xA3, 0x00});

// A P-DATA user data buffer: one whole PDV of a single ASN.1 type, the
// whole user data of the request.
constexpr int32_t DATAWHOLE = 0x79;

std::string hexof(const std::string& s) {
    std::string h;
    char t[4];
    for (unsigned char c : s) {
        std::snprintf(t, sizeof t, "%02x ", c);
        h += t;
    }
    return h;
}

constexpr int32_t USAP = 263; // "ftam", the RFC1006 network's first user SAP

// What the decoders give for the F-INITIALIZE PDUs of the association:
// protocol version 1, the management class, the kernel units, quality of
// service 0, the default window, nothing optional; the response a success.
const std::string RQVALUES =
    "version={0} class={1} units={5,6,7} groups={0} qos=0 window=1 present=";
const std::string RSVALUES = "state=0 action=0 " + RQVALUES;

// The user data after the definition list: the F-INITIALIZE alone.
std::string initpdu(const Prim& p) {
    std::string s = octets(p.c1);
    return s.compare(0, DEFLIST.size(), DEFLIST) == 0 ? s.substr(DEFLIST.size()) : "";
}

struct Pair {
    Daemon a, b;
    std::unique_ptr<Remote> ua, ub;
    std::string a0, b0;
    // The F-INITIALIZE-request and -response, built by the FTAM encoders.
    std::string finirq, finirs;
    void start() {
        finirq = ftminit::request();
        finirs = ftminit::response();
        a.start("a", "SesUa");
        if (::testing::Test::HasFatalFailure()) return;
        b.start("b", "SesUb");
        if (::testing::Test::HasFatalFailure()) return;
        ua = std::make_unique<Remote>(a.root, a.dir, "ua", 0x71, USAP, 0);
        ub = std::make_unique<Remote>(b.root, b.dir, "ub", 0x72, USAP, 4);
        ASSERT_NE(ua->reg, 0u);
        ASSERT_NE(ub->reg, 0u);
        a0 = counts(a);
        b0 = counts(b);
    }
    static std::string counts(const Daemon& d) { return d.counts(); }
    // Both daemons hold again what they held once the users registered.
    void settled() {
        for (int i = 0; i < 40 && (counts(a) != a0 || counts(b) != b0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(counts(a), a0);
        EXPECT_EQ(counts(b), b0);
    }
    std::string called() const { return counted("Ses") + counted("FTAM") + counted(b.nsap()); }
    // A-ASSOCIATE-Rq from ua to the presentation selector at b.
    bool request(const std::string& psel = "ftam", const std::string& list = DEFLIST) {
        return ua->send(0x2100, assparm(called(), psel, PBPSCSL, 0x01, 0x80, 0x02),
                        {{list}, {finirq, PDVWHOLE, FTAMCTX}}, {{ACN}});
    }
    // An association up: indication and response at ub, confirmation at ua.
    void associate(Prim* ind = nullptr, Prim* cnf = nullptr) {
        Prim i, c;
        ASSERT_TRUE(request());
        ASSERT_TRUE(ub->expect(i, 0x1100)) << std::hex << i.h.evnt << "\n" << b.text();
        ASSERT_TRUE(ub->send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                             {{DEFLIST}, {finirs, PDVWHOLE, FTAMCTX}}, {{ACN}}));
        ASSERT_TRUE(ua->expect(c, 0x1201)) << std::hex << c.h.evnt << "\n" << a.text();
        if (ind) *ind = i;
        if (cnf) *cnf = c;
    }
};

class AssocTwod : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0)
            << "tshark is needed for the independent decoding of the capture (scripts/deps)";
        p.start();
    }
    Pair p;
};

// A-ABORT from one user: the other gets the user abort, abort-source
// acse-service-user.
void abort(Remote& from, Remote& to) {
    ASSERT_TRUE(from.send(0x2403, std::string(10, '\0')));
    Prim x;
    ASSERT_TRUE(to.expect(x, 0x1403)) << std::hex << x.h.evnt;
    EXPECT_EQ(x.at(0), 0);
}

TEST_F(AssocTwod, AssociateDataReleaseAndAbort) {
    trsnode::Capture cap("tcp port " + std::to_string(p.a.port) + " or tcp port " +
                         std::to_string(p.b.port));
    Prim ind, cnf;
    p.associate(&ind, &cnf);
    if (HasFatalFailure()) return;
    // The indication: the called user SAP, the ACSE items present (the
    // application context name alone), the definition list with the
    // provider's results and the F-INITIALIZE in the first chain.
    EXPECT_EQ(ind.word(0), USAP);
    EXPECT_EQ(ind.at(offsetof(passblk, bf2)), 0x01);
    EXPECT_EQ(octets(ind.c2), ACN);
    EXPECT_EQ(octets(ind.c1), DEFLIST + p.finirq);
    // What the responder was given reads as what the initiator proposed.
    EXPECT_EQ(ftminit::readrq(initpdu(ind)), RQVALUES);
    // The confirmation: the result list and the F-INITIALIZE-response, read
    // by the initiator as the responder built it.
    EXPECT_EQ(octets(cnf.c1), DEFLIST + p.finirs);
    EXPECT_EQ(ftminit::readrs(initpdu(cnf)), RSVALUES);
    EXPECT_EQ(cnf.h.id1, p.ua->word);

    // P-DATA carrying FTAM PDUs both ways.
    for (int dir = 0; dir < 2; ++dir) {
        Remote& from = dir ? *p.ub : *p.ua;
        Remote& to = dir ? *p.ua : *p.ub;
        const std::string& pdu = dir ? FTERRS : FTERRQ;
        ASSERT_TRUE(from.send(0x2202, std::string(1, '\0'), {}, {{pdu, DATAWHOLE, FTAMCTX}}));
        Prim d;
        ASSERT_TRUE(to.expect(d, 0x1202)) << dir << std::hex << " " << d.h.evnt;
        EXPECT_EQ(octets(d.c2), pdu) << dir;
        // The user takes the next data unit when it says it is ready.
        ASSERT_TRUE(to.send(0x2218, std::string(1, '\0')));
    }

    // A-RELEASE: RLRQ in the FN, RLRE in the DN.
    ASSERT_TRUE(p.ua->send(0x2205, std::string(1, char(255))));
    Prim r;
    ASSERT_TRUE(p.ub->expect(r, 0x1205)) << std::hex << r.h.evnt;
    EXPECT_EQ(r.at(0), 255); // no reason in the RLRQ
    ASSERT_TRUE(p.ub->send(0x2806, std::string(1, char(255))));
    ASSERT_TRUE(p.ua->expect(r, 0x1806)) << std::hex << r.h.evnt;

    // A-ABORT from either side.
    for (int dir = 0; dir < 2; ++dir) {
        p.associate();
        if (HasFatalFailure()) return;
        if (dir)
            abort(*p.ub, *p.ua);
        else
            abort(*p.ua, *p.ub);
    }
    cap.stop();
    p.settled();

    std::string cmd = "tshark -n -r " + cap.file + " -d tcp.port==" + std::to_string(p.a.port) +
                      ",tpkt -d tcp.port==" + std::to_string(p.b.port) + ",tpkt ";
    std::string protos =
        trsnode::run(cmd + "-T fields -e frame.protocols -Y ftam 2>/dev/null | sort -u");
    EXPECT_NE(protos.find("ses:pres:acse:ftam"), std::string::npos) << protos;
    // The RLRQ travels in the FN (9), the RLRE in the DN (10).
    EXPECT_NE(
        trsnode::run(cmd + "-T fields -e ses.type -Y 'acse.rlrq_element' 2>/dev/null").find("9"),
        std::string::npos);
    EXPECT_NE(
        trsnode::run(cmd + "-T fields -e ses.type -Y 'acse.rlre_element' 2>/dev/null").find("10"),
        std::string::npos);
    std::string all = trsnode::run(cmd + "-V 2>/dev/null");
    for (const char* name :
         {"aarq", "aare", "rlrq", "rlre", "abrt", "f-initialize-request", "f-initialize-response",
          "f-terminate-request", "f-terminate-response"})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    // The association values as tshark reads them: the FTAM application
    // context, the management class's units, the storage group.
    EXPECT_NE(all.find("1.0.8571.1.1"), std::string::npos);
    EXPECT_EQ(all.find("1.0.8571.3.1"), std::string::npos);
    std::size_t init = all.find("f-initialize-request");
    ASSERT_NE(init, std::string::npos);
    std::string rq = all.substr(init, all.find("ftam-quality-of-service", init) - init);
    for (const char* set :
         {".1.. .... = management-class: True", ".... .1.. = limited-file-management: True",
          ".... ..1. = enhanced-file-management: True", ".... ...1 = grouping: True",
          "1... .... = storage: True"})
        EXPECT_NE(rq.find(set), std::string::npos) << set << "\n" << rq;
    EXPECT_EQ(trsnode::run(cmd + "-Y '_ws.malformed || _ws.expert.severity >= \"Error\"' "
                                 "2>/dev/null"),
              "");
}

// The F-INITIALIZE octets that the bulk-data scenarios, the demonstration
// and the bench send are the codec's own; the shortest encoding of the same
// values (bit strings without their trailing zero bits, as the single-daemon
// and ROSE scenarios carry them) reads as the same values.
TEST(AssocInit, BulkScenariosSendTheCodecsOctets) {
    EXPECT_EQ(hexof(ftminit::request()), hexof(assocflow::FINIRQ));
    EXPECT_EQ(hexof(ftminit::response()), hexof(assocflow::FINIRS));
    EXPECT_EQ(ftminit::readrq(assocflow::FINIRQ), RQVALUES);
    EXPECT_EQ(ftminit::readrs(assocflow::FINIRS), RSVALUES);
    const std::string shortrq =
        bytes({0xA0, 0x13, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06, 0x40, 0x84,
               0x02, 0x00, 0x07, 0x85, 0x02, 0x07, 0x80, 0x86, 0x01, 0x00});
    EXPECT_EQ(ftminit::readrq(shortrq), RQVALUES);
    // Nor do trailing zero octets; attribute groups left out are none.
    const std::string longrq =
        bytes({0xA0, 0x16, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06, 0x40, 0x84, 0x05,
               0x00, 0x07, 0x00, 0x00, 0x00, 0x85, 0x02, 0x07, 0x80, 0x86, 0x01, 0x00});
    EXPECT_EQ(ftminit::readrq(longrq), RQVALUES);
    const std::string nogroups = bytes({0xA0, 0x0F, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06, 0x40,
                                        0x84, 0x02, 0x00, 0x07, 0x86, 0x01, 0x00});
    EXPECT_EQ(ftminit::readrq(nogroups),
              "version={0} class={1} units={5,6,7} groups={} qos=0 window=1 present=");
    // A response is not a request.
    EXPECT_EQ(ftminit::readrq(assocflow::FINIRS).rfind("refused", 0), 0u);
}

// An unknown presentation selector and a SAP nobody listens on are both
// refused by the called presentation with provider reason 7, every context
// rejected: the caller reads either CPR as the provider's refusal.
TEST_F(AssocTwod, Refusals) {
    trsnode::Capture cap("tcp port " + std::to_string(p.a.port) + " or tcp port " +
                         std::to_string(p.b.port));
    Prim x;
    ASSERT_TRUE(p.request("nope"));
    ASSERT_TRUE(p.ua->expect(x, 0x1804)) << std::hex << x.h.evnt;
    // Refused by the presentation provider: no ACSE items, result 0,
    // source 2 (presentation service-provider), diagnostic 248 for reason 7.
    EXPECT_EQ(x.at(offsetof(prefblk, acsres)), 0) << hexof(x.parm);
    EXPECT_EQ(x.at(offsetof(prefblk, acssrc)), 2);
    EXPECT_EQ(x.at(offsetof(prefblk, acsdiag)), 248);
    EXPECT_EQ(x.at(offsetof(prefblk, bf2)), 0);
    EXPECT_TRUE(p.ub->quiet(300));

    ASSERT_TRUE(p.request("ftr"));
    ASSERT_TRUE(p.ua->next(x));
    EXPECT_EQ(x.h.evnt, 0x1804) << std::hex << x.h.evnt << "\n" << p.a.text();
    EXPECT_EQ(x.at(offsetof(prefblk, acssrc)), 2) << hexof(x.parm);
    EXPECT_EQ(x.at(offsetof(prefblk, acsdiag)), 248);
    EXPECT_EQ(x.at(offsetof(prefblk, bf2)), 0);
    EXPECT_TRUE(p.ub->quiet(300));
    cap.stop();
    p.settled();
    std::string cmd = "tshark -n -r " + cap.file + " -d tcp.port==" + std::to_string(p.a.port) +
                      ",tpkt -d tcp.port==" + std::to_string(p.b.port) + ",tpkt ";
    // The CPR as tshark reads it.
    std::string v = trsnode::run(cmd + "-V -Y pres 2>/dev/null");
    EXPECT_NE(v.find("CPR-PPDU"), std::string::npos);
    EXPECT_NE(v.find("provider-reason: no-PSAP-available (7)"), std::string::npos) << v;
}

} // namespace

// Minor synchronization between two real daemons, as an FTAM association
// with recovery asks for it: duplex, minor synchronize and resynchronize,
// initial serial number 1, every token at the initiator. The point goes
// from the initiator and is confirmed by the responder, and once the
// initiator has given the tokens the responder can send one. Each user says
// it is ready after an indication, as the stack hands on nothing more
// before.
TEST_F(AssocTwod, MinorSynchronizationBothWays) {
    auto parm = [](const std::string& addr, const std::string& psel) {
        std::string s = assparm(addr, psel, PBPSCSL, 0x01, 0x80, 0x2A);
        auto* b = reinterpret_cast<passblk*>(s.data());
        prmput32(b->ses.isn, 1);
        b->ses.itkpos = 0;
        b->ses.srv = 0xC0;
        return s;
    };
    auto min = [](uint8_t tk, int32_t serial) {
        sminblk m{};
        m.tk = tk;
        prmput32(m.serial, serial);
        return std::string(reinterpret_cast<const char*>(&m), sizeof m);
    };
    Prim i, c;
    ASSERT_TRUE(p.ua->send(0x2100, parm(p.called(), "ftam"),
                           {{DEFLIST}, {p.finirq, PDVWHOLE, FTAMCTX}}, {{ACN}}));
    ASSERT_TRUE(p.ub->expect(i, 0x1100)) << std::hex << i.h.evnt << "\n" << p.b.text();
    const auto* ia = reinterpret_cast<const passblk*>(i.parm.data());
    EXPECT_EQ(ia->ses.fu[1] & 0x28, 0x28);
    EXPECT_EQ(prmget32(ia->ses.isn), 1);
    ASSERT_TRUE(
        p.ub->send(0x2201, parm("", ""), {{DEFLIST}, {p.finirs, PDVWHOLE, FTAMCTX}}, {{ACN}}));
    ASSERT_TRUE(p.ua->expect(c, 0x1201)) << std::hex << c.h.evnt << "\n" << p.a.text();
    const auto* ca = reinterpret_cast<const passblk*>(c.parm.data());
    EXPECT_EQ(ca->ses.fu[1] & 0x28, 0x28);
    EXPECT_EQ(prmget32(ca->ses.isn), 1);

    Prim m;
    ASSERT_TRUE(p.ua->send(0x220e, min(0, 1)));
    ASSERT_TRUE(p.ub->expect(m, 0x120f)) << std::hex << m.h.evnt << "\n" << p.b.text();
    EXPECT_EQ(prmget32(reinterpret_cast<const uint8_t*>(m.parm.data()) + 4), 1);
    ASSERT_TRUE(p.ub->send(0x2218, std::string(1, '\0')));
    ASSERT_TRUE(p.ub->send(0x220f, min(0, 1)));
    ASSERT_TRUE(p.ua->expect(m, 0x1210)) << std::hex << m.h.evnt << "\n" << p.a.text();
    EXPECT_EQ(prmget32(reinterpret_cast<const uint8_t*>(m.parm.data()) + 4), 1);

    ASSERT_TRUE(p.ua->send(0x2218, std::string(1, '\0')));
    ASSERT_TRUE(p.ua->send(0x2207, std::string(1, char(0x04))));
    ASSERT_TRUE(p.ub->expect(m, 0x120a)) << std::hex << m.h.evnt;
    ASSERT_TRUE(p.ub->send(0x220e, min(0, 2)));
    ASSERT_TRUE(p.ua->expect(m, 0x120f)) << std::hex << m.h.evnt << "\n" << p.a.text();
    EXPECT_EQ(prmget32(reinterpret_cast<const uint8_t*>(m.parm.data()) + 4), 2);

    abort(*p.ua, *p.ub);
    p.settled();
}
