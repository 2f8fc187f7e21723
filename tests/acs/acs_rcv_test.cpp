// The ACSE machine end to end in one process: the association request and
// the abort request it sends, and every APDU it receives, well formed and
// hostile. Sent APDUs are read back with python3-pyasn1.
#include "acs/acsmch.h"
#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "pst/pstsyn.h"
#include "tests/acs/acs_fixture.h"

#include <cstring>
#include <functional>
#include <string>

using namespace std::string_literals;

namespace {

using namespace acstest;

const char* const ACN = "28 C2 7B 03 01"; // 1.0.8571.1.1
const char* const TITLE = "06 02 29 01";  // an AP title
const char* const QUAL = "02 01 07";      // an AE qualifier
const char* const ACN_EL = "A1 07 06 05 28 C2 7B 03 01";

class AcsRcv : public dectest::Dec {
  protected:
    pscx cx{};
    Def_ctx entity{};
    intcb in{};
    sapent saps[2]{};
    sapent* table[2]{&saps[0], &saps[1]};
    sapent** oldtable = nullptr;
    int oldnb = 0;

    void SetUp() override {
        Dec::SetUp();
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyasn1' >/dev/null 2>&1"), 0)
            << "python3-pyasn1 is needed for the independent BER check (scripts/deps installs it)";
        pssynini();
        GDCP = &entity;
        GCCP = &cx;
        GIP = &in;
        cx.usap = -1;
        cx.psap = -1;
        cx.ndef = 2;
        cx.state = PS_CONNECTED;
        cx.sreq[0] = 0x80;
        oldtable = saptable;
        oldnb = sapnb;
    }
    void TearDown() override {
        saptable = oldtable;
        sapnb = oldnb;
        acsusaptest = nullptr;
        osirelb(&in.intbf1p);
        osirelb(&in.intbf2p);
        osirelb(&GBP);
        GIP = nullptr;
        GCCP = nullptr;
        GDCP = nullptr;
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
        EXPECT_EQ(GCBM.nbde, GCBM.totde);
        Dec::TearDown();
    }
    passblk* ass() { return reinterpret_cast<passblk*>(in.intparm); }
    prefblk* ref() { return reinterpret_cast<prefblk*>(in.intparm); }
    void pools(const char* what) {
        ASSERT_EQ(GCBM.nbce, GCBM.totce) << what;
        ASSERT_EQ(GCBM.nbde, GCBM.totde) << what;
    }
    // A chain of the given buffers in order (null ones left out).
    static bcb* chain(std::initializer_list<bcb*> bs) {
        bcb* head = nullptr;
        bcb** tail = &head;
        for (bcb* b : bs) {
            if (!b) continue;
            *tail = b;
            tail = &b->bufnxt;
        }
        return head;
    }
    // The buffers of a chain, each as hexadecimal text, the chain released.
    static std::string all(bcb** c) {
        std::string r;
        for (bcb* b = *c; b; b = b->bufnxt)
            r += (r.empty() ? "" : "|") + hexof(octets(b));
        osirelb(c);
        return r;
    }
    static bcb* marked(const std::string& hex, std::int32_t p1, std::int32_t p2) {
        bcb* b = bufof(hex);
        b->bufpri1 = p1;
        b->bufpri2 = p2;
        return b;
    }
    // An A-ASSOCIATE request: the list (flag 0x01), user data "02 01 05"
    // in context 3, the application context name, calling title and
    // qualifier, called title.
    void request(const char* list, bool withname = true) {
        std::memset(in.intparm, 0, sizeof in.intparm);
        ass()->bf1 = list ? 0x01 : 0;
        ass()->bf2 = withname ? 0x0F : 0x0E;
        prmput32(ass()->apid, 5);
        prmput32(ass()->aeid, -1);
        prmput32(ass()->dapid, -1);
        prmput32(ass()->daeid, -1);
        in.intbf1p = chain({list ? bufof(list) : nullptr, marked("02 01 05", 1 | 1 << 8, 3)});
        in.intbf2p =
            chain({withname ? bufof(ACN) : nullptr, bufof(TITLE), bufof(QUAL), bufof(TITLE)});
    }
    // Makes the presentation SAP 0 choose among one user SAP (1) with the
    // test's rule.
    void selection() {
        saps[0] = sapent{};
        saps[1] = sapent{};
        saps[0].sapbuild = 1;
        saps[0].sapnext = -1;
        saps[1].sapbuild = -1;
        saps[1].sapnext = -1;
        saps[1].sapmap = 0;
        saps[1].sapserv = 29;
        saptable = table;
        sapnb = 1;
        cx.psap = 0;
    }
    // The AARQ of a request that proposes authentication, with a mechanism
    // name and a value, through a user SAP that allows it; "" on failure.
    std::string authaarq() {
        selection();
        saps[1].sapfeat[1] = 0x80;
        cx.usap = 1;
        request("06 03 00 01 00 01 02");
        ass()->psreq = 0x01;
        ass()->bf2 = 0x61;
        osirelb(&in.intbf2p);
        in.intbf2p = chain({bufof(ACN), bufof("52 03 01"), bufof("80 03 61 62 63")});
        if (aasrq() != 1) return "";
        osirelb(&in.intbf1p);
        return take(&in.intbf2p);
    }
};

// The AARQ of an A-ASSOCIATE request, the ACSE item reduced to BER.
TEST_F(AcsRcv, AssociationRequest) {
    request("06 03 00 01 00 01 02 05 04 00 03 00 01");
    ASSERT_EQ(aasrq(), 1);
    EXPECT_EQ(ass()->bf1, PBLIST);
    EXPECT_EQ(take(&in.intbf1p), "05 03 00 01 00 01 05 04 00 03 00 01");
    EXPECT_EQ(cx.acsctx[1], 1);
    EXPECT_EQ(cx.acspos, 0);
    ASSERT_NE(in.intbf2p, nullptr);
    EXPECT_EQ(in.intbf2p->bufpri1, 1);
    EXPECT_EQ(in.intbf2p->bufpri2, 1);
    EXPECT_EQ(decoded("AARQ", take(&in.intbf2p)),
              "AARQ protocol-version application-context-name called-AP-title calling-AP-title "
              "calling-AE-qualifier calling-AP-invocation-identifier user-information rest=0");

    // Authentication proposed when the user SAP allows it.
    std::string h = authaarq();
    EXPECT_EQ(cx.acsauth & 1, 1);
    EXPECT_NE(h.find("8A 02 07 80"), std::string::npos) << h;
    EXPECT_EQ(decoded("AARQ", h),
              "AARQ protocol-version application-context-name calling-AP-invocation-identifier "
              "sender-acse-requirements mechanism-name calling-authentication-value "
              "user-information rest=0");

    // No usable ACSE context: the name stays as the user data.
    for (const char* list :
         {(const char*)nullptr, "05 04 00 03 00 01", "05 03 00 01 00 02",
          "05 03 00 01 00 01 05 03 00 03 00 01", "05 03 00 00 00 01", "05 03 00 01 00"}) {
        request(list);
        EXPECT_EQ(aasrq(), 2) << (list ? list : "no list");
        EXPECT_EQ(in.intbf1p, nullptr);
        EXPECT_EQ(take(&in.intbf2p), ACN);
        pools(list ? list : "no list");
    }
    // The ACSE context written inline: found by its name, left with BER only.
    request("0E 00 00 01 80 04 52 01 00 01 00 02 51 01 02 05 04 00 03 00 01");
    ASSERT_EQ(aasrq(), 1);
    EXPECT_EQ(take(&in.intbf1p), "0D 00 00 01 80 04 52 01 00 01 00 02 51 01 05 04 00 03 00 01");
    osirelb(&in.intbf2p);
    // No application context name, or user data that cannot go.
    request("05 03 00 01 00 01", false);
    EXPECT_EQ(aasrq(), 0);
    EXPECT_EQ(in.intbf1p, nullptr);
    request("05 03 00 01 00 01");
    in.intbf1p->bufnxt->bufpri1 = 7;
    EXPECT_EQ(aasrq(), 0);
    EXPECT_EQ(in.intbf1p, nullptr);
}

// The abort of a user request: an ABRT only when the session connection
// takes large abort data; the identifier list always names the ACSE context.
TEST_F(AcsRcv, AbortRequest) {
    cx.acsctx[1] = 1;
    struct {
        const char* name;
        std::uint32_t state;
        std::uint8_t sreq;
        bool inl;
        const char* list;
        const char* want;
        bool abrt;
    } t[] = {
        {"connected", PS_CONNECTED, 0x80, false, "00 03 01", "00 03 01 00 01 01", true},
        {"already named", PS_CONNECTED, 0x80, false, "00 01 01", "00 01 01", true},
        {"inline", PS_CONNECTED, 0x80, true, "06 00 03 00 02 51 01",
         "06 00 03 00 02 51 01 06 00 01 00 02 51 01", true},
        {"inline malformed", PS_CONNECTED, 0x80, true, "02 00 03", "02 00 03", true},
        {"no list", PS_CONNECTED, 0x80, false, nullptr, "00 01 01", true},
        {"both versions proposed", PS_CONREQ, 0xC0, false, "00 01 01", "00 01 01", false},
        {"version 1", PS_CONNECTED, 0x40, false, "00 01 01", "00 01 01", false},
    };
    for (const auto& e : t) {
        cx.state = e.state;
        cx.sreq[0] = e.sreq;
        psoptions = nullptr;
        static const std::uint8_t opt[2] = {0, 0x20};
        if (e.inl) psoptions = opt;
        std::memset(in.intparm, 0, sizeof in.intparm);
        in.intparm[1] = 3;
        in.intbf1p = e.list ? bufof(e.list) : nullptr;
        in.intbf2p = marked("02 01 05", 1, 3);
        ASSERT_EQ(aabrq(), 1) << e.name;
        EXPECT_EQ(take(&in.intbf1p), e.want) << e.name;
        if (e.abrt) {
            ASSERT_NE(in.intbf2p, nullptr) << e.name;
            EXPECT_EQ(in.intbf2p->bufpri1, 1);
            EXPECT_EQ(decoded("ABRT", take(&in.intbf2p)),
                      "ABRT abort-source user-information rest=0")
                << e.name;
        } else {
            EXPECT_EQ(take(&in.intbf2p), "02 01 05") << e.name;
        }
        pools(e.name);
    }
    psoptions = nullptr;
    // With authentication in force the diagnostic goes too.
    selection();
    saps[1].sapfeat[1] = 0x80;
    cx.usap = 1;
    cx.acsauth = 1;
    cx.state = PS_CONNECTED;
    cx.sreq[0] = 0x80;
    in.intbf2p = nullptr;
    ASSERT_EQ(aabrq(), 1);
    EXPECT_EQ(decoded("ABRT", take(&in.intbf2p)), "ABRT abort-source abort-diagnostic rest=0");
}

} // namespace

namespace {

// A received AARQ: the request's APDU as the peer's presentation delivers it.
class AcsAarq : public AcsRcv {
  protected:
    std::string aarq; // hexadecimal

    void SetUp() override {
        AcsRcv::SetUp();
        request("06 03 00 01 00 01 02 05 04 00 03 00 01");
        ASSERT_EQ(aasrq(), 1);
        aarq = take(&in.intbf2p);
        osirelb(&in.intbf1p);
        cx = pscx{};
        cx.usap = -1;
        cx.psap = -1;
        cx.ndef = 2;
        cx.initiator = 1;
        cx.state = PS_CONIND;
        cx.sreq[0] = 0x80;
        std::memset(in.intparm, 0, sizeof in.intparm);
    }
    // aasid on the user data hex (kind 1 in context 1 unless said).
    int indicate(const std::string& hex, bcb** rl, std::uint8_t* reason, std::int32_t p1 = 1,
                 std::int32_t ctx = 1) {
        *rl = bufof("06 03 00 01 00 01 02 05 04 00 03 00 01");
        GBP = hex.empty() ? nullptr : marked(hex, p1, ctx);
        return aasid(rl, reason);
    }
};

TEST_F(AcsAarq, Accepted) {
    bcb* rl = nullptr;
    std::uint8_t reason = 0;
    ASSERT_EQ(indicate(aarq, &rl, &reason), 1);
    EXPECT_EQ(take(&rl), "05 03 00 01 00 01 05 04 00 03 00 01");
    EXPECT_EQ(cx.initiator, 0);
    EXPECT_EQ(cx.acsctx[1], 1);
    EXPECT_EQ(ass()->bf2, 0x0F);
    EXPECT_EQ(prmget32(ass()->apid), 5);
    EXPECT_EQ(prmget32(ass()->aeid), -1);
    EXPECT_EQ(prmget32(ass()->dapid), -1);
    EXPECT_EQ(all(&in.intbf2p), std::string(ACN) + "|" + TITLE + "|" + QUAL + "|" + TITLE);
    ASSERT_NE(GBP, nullptr);
    EXPECT_EQ(GBP->bufpri1, 1 | 1 << 8);
    EXPECT_EQ(GBP->bufpri2, 3);
    EXPECT_EQ(take(&GBP), "02 01 05");
    // Inline transfer name 2.1.1 in front of the APDU.
    ASSERT_EQ(indicate("02 51 01 " + aarq, &rl, &reason, 0x81), 1);
    osirelb(&rl);
    osirelb(&GBP);
}

// The authentication flag the responder keeps: the first bit (0x80 of the
// first octet) of the sender's requirements, where the user SAP allows it.
TEST_F(AcsAarq, AuthenticationBitOfTheRequirements) {
    // An AARQ proposing authentication, as our initiator sends it.
    cx = pscx{};
    const std::string proposed = authaarq();
    const std::string req = "8A 02 07 80";
    ASSERT_NE(proposed.find(req), std::string::npos) << proposed;
    struct {
        const char* name;
        std::string req; // sender-acse-requirements in place of the proposed one
        bool sap;        // the user SAP allows authentication
        int flag;
    } t[] = {
        {"authentication", req, true, 1},
        {"the second bit only", "8A 02 06 40", true, 0},
        {"the last bit of the octet only", "8A 02 00 01", true, 0},
        {"all but the first", "8A 02 00 7F", true, 0},
        {"not allowed by the user SAP", req, false, 0},
    };
    for (const auto& e : t) {
        cx = pscx{};
        cx.usap = 1;
        cx.psap = -1;
        cx.ndef = 2;
        cx.initiator = 1;
        cx.state = PS_CONIND;
        cx.sreq[0] = 0x80;
        saps[1].sapfeat[1] = e.sap ? 0x80 : 0;
        std::memset(in.intparm, 0, sizeof in.intparm);
        std::string apdu = proposed;
        apdu.replace(apdu.find(req), req.size(), e.req);
        bcb* rl = nullptr;
        std::uint8_t reason = 0;
        EXPECT_EQ(indicate(apdu, &rl, &reason), 1) << e.name;
        EXPECT_EQ(cx.acsauth & 1, e.flag) << e.name;
        osirelb(&rl);
        osirelb(&GBP);
        osirelb(&in.intbf2p);
        pools(e.name);
    }
}

// Rejections: by the provider (no common version, a field too long for
// the decoder) and by the user SAP search (each diagnostic it leaves); the
// presentation's refusal when the ACSE context or its APDU is unusable.
TEST_F(AcsAarq, Refused) {
    bcb* rl = nullptr;
    std::uint8_t reason = 0;
    struct {
        const char* name;
        std::string apdu;
        int source, diag;
    } t[] = {
        {"no version 1", "60 0D 80 02 07 00 " + std::string(ACN_EL), 2, 2},
        // Trailing zero octets of a bit string decode; a set bit past the
        // decoder's room does not.
        {"version too long for the decoder", "60 0E 80 03 06 80 40 " + std::string(ACN_EL), 2, 1},
    };
    for (const auto& e : t) {
        ASSERT_EQ(indicate(e.apdu, &rl, &reason), 2) << e.name;
        EXPECT_EQ(reason, 255);
        // The ACSE context accepted, the other rejected by the user.
        EXPECT_EQ(take(&rl), "05 03 00 01 00 01 05 04 00 03 10 00") << e.name;
        ASSERT_NE(GBP, nullptr);
        EXPECT_EQ(GBP->bufpri1, 0);
        std::string h = take(&GBP);
        char want[64];
        std::snprintf(want, sizeof want, "A3 05 A%d 03 02 01 %02X", e.source, e.diag);
        EXPECT_NE(h.find(want), std::string::npos) << e.name << ": " << h;
        EXPECT_EQ(decoded("AARE", h), "AARE protocol-version application-context-name result "
                                      "result-source-diagnostic rest=0")
            << e.name;
        pools(e.name);
    }
    // The default context's item in front of the list is not answered.
    const std::string dflt = "0B 00 00 00 80 02 2A 03 00 02 51 01 ";
    rl = bufof(dflt + "06 03 00 01 00 01 02 05 04 00 03 00 01");
    GBP = marked(t[0].apdu, 1, 1);
    ASSERT_EQ(aasid(&rl, &reason), 2);
    EXPECT_EQ(reason, 255);
    EXPECT_EQ(take(&rl), "05 03 00 01 00 01 05 04 00 03 10 00");
    osirelb(&GBP);
    rl = bufof(dflt + "05 04 00 03 00 01");
    GBP = marked(aarq, 1, 1);
    ASSERT_EQ(aasid(&rl, &reason), 2);
    EXPECT_EQ(reason, 6);
    EXPECT_EQ(take(&rl), "05 04 00 03 20 00");
    pools("default context");

    // The user SAP search: no SAP takes the association.
    selection();
    static int diag;
    acsusaptest = [](sapent*, const std::uint8_t*, const std::uint8_t*, void* arg, int) {
        static_cast<acsusel*>(arg)->result = std::uint8_t(diag);
        return 0;
    };
    for (int d : {2, 3, 5, 7, 9}) {
        diag = d;
        ASSERT_EQ(indicate(aarq, &rl, &reason), 2) << d;
        EXPECT_EQ(reason, 255);
        osirelb(&rl);
        std::string h = take(&GBP);
        char want[64];
        std::snprintf(want, sizeof want, "A2 03 02 01 01 A3 05 A1 03 02 01 %02X", d);
        EXPECT_NE(h.find(want), std::string::npos) << h;
        EXPECT_EQ(decoded("AARE", h), "AARE protocol-version application-context-name result "
                                      "result-source-diagnostic rest=0");
        pools("search");
    }
    // The SAP whose rule takes the application context name.
    acsusaptest = [](sapent*, const std::uint8_t*, const std::uint8_t*, void* arg, int) {
        auto* sel = static_cast<acsusel*>(arg);
        sel->result = 2;
        return sel->mode == 0 && hexof(octets(sel->item[0])) == ACN ? 1 : 0;
    };
    ASSERT_EQ(indicate(aarq, &rl, &reason), 1);
    EXPECT_EQ(cx.usap, 1);
    EXPECT_EQ(cx.service, 29);
    osirelb(&in.intbf2p);
    osirelb(&rl);
    osirelb(&GBP);
    // An unknown application context name.
    std::string other = aarq;
    other.replace(other.find(ACN), std::strlen(ACN), "28 C2 7B 03 02");
    ASSERT_EQ(indicate(other, &rl, &reason), 2);
    EXPECT_NE(take(&GBP).find("A1 03 02 01 02"), std::string::npos);
    osirelb(&rl);
    acsusaptest = nullptr;
    cx.psap = -1;

    // Refused by the presentation: every context rejected, nothing in GBP.
    struct {
        const char* name;
        const char* list;
        std::int32_t p1, ctx;
    } p[] = {
        {"no ACSE context", "05 04 00 03 00 01", 1, 1},
        {"ACSE context twice", "05 03 00 01 00 01 05 03 00 05 00 01", 1, 1},
        {"ACSE context rejected by the provider", "04 03 00 01 22", 1, 1},
        {"APDU in another context", nullptr, 1, 3},
        {"APDU octet-aligned", nullptr, 2, 1},
        {"APDU in another transfer syntax", nullptr, 1 | 2 << 8, 1},
        {"APDU simply encoded", nullptr, 0, 0},
    };
    for (const auto& e : p) {
        rl = bufof(e.list ? e.list : "06 03 00 01 00 01 02 05 04 00 03 00 01");
        GBP = marked(aarq, e.p1, e.ctx);
        ASSERT_EQ(aasid(&rl, &reason), 2) << e.name;
        EXPECT_EQ(reason, 6) << e.name;
        EXPECT_EQ(GBP, nullptr) << e.name;
        std::string r = take(&rl);
        for (std::size_t i = 0; i < r.size(); i += 18)
            EXPECT_EQ(r.substr(i + 12, 2), "20") << e.name << ": " << r;
        pools(e.name);
    }
}

// Hostile AARQs: every prefix, every octet changed, wrong tags, lengths
// past the chain: a refusal or an abort, never an acceptance of a broken
// APDU, and every buffer back.
TEST_F(AcsAarq, Hostile) {
    std::vector<std::uint8_t> v = dectest::unhex(aarq);
    bcb* rl = nullptr;
    std::uint8_t reason = 0;
    auto run = [&](const std::vector<std::uint8_t>& x, const char* what) {
        int rc = indicate(hexof(std::string(x.begin(), x.end())), &rl, &reason);
        if (rc == 0) {
            EXPECT_EQ(take(&GBP).substr(0, 2), "A0") << what; // the ARU
        } else if (rc == 2) {
            EXPECT_TRUE(reason == 6 || reason == 255) << what;
        }
        osirelb(&rl);
        osirelb(&GBP);
        osirelb(&in.intbf2p);
        pools(what);
        return rc;
    };
    for (std::size_t n = 0; n < v.size(); ++n)
        EXPECT_NE(
            run(std::vector<std::uint8_t>(v.begin(), v.begin() + std::ptrdiff_t(n)), "prefix"), 1)
            << n;
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::uint8_t x : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x80)}) {
            std::vector<std::uint8_t> w = v;
            w[i] = x;
            run(w, "changed");
        }
    struct {
        const char* name;
        std::string apdu;
    } t[] = {
        {"wrong tag", "61" + aarq.substr(2)},
        {"length past the chain", "60 7F" + aarq.substr(5)},
        {"octets behind the APDU", aarq + " 00"},
        {"no application context name", "60 04 80 02 07 80"},
        {"user information not EXTERNALs", "60 0D " + std::string(ACN_EL) + " BE 02 02 00"},
    };
    for (const auto& e : t)
        EXPECT_EQ(run(dectest::unhex(e.apdu), e.name), 0) << e.name;
    EXPECT_EQ(indicate("", &rl, &reason), 0); // no user data
    osirelb(&rl);
    osirelb(&GBP);
}

} // namespace

namespace {

const std::string UI = "BE 0A 28 08 02 01 03 A0 03 02 01 05"; // one EXTERNAL, context 3
const std::string AARE_HEAD = "A1 07 06 05 28 C2 7B 03 01";

// An AARE with the result and source ([1] user, [2] provider) and diagnostic,
// then the octets of more.
std::string aare(int result, int source, int diag, const std::string& more = "") {
    char rs[64];
    std::snprintf(rs, sizeof rs, " A2 03 02 01 %02X A3 05 A%d 03 02 01 %02X", result, source, diag);
    std::string body = AARE_HEAD + rs + (more.empty() ? "" : " " + more);
    char h[8];
    std::snprintf(h, sizeof h, "61 %02X ", unsigned(dectest::unhex(body).size()));
    return h + body;
}

class AcsCnf : public AcsRcv {
  protected:
    void SetUp() override {
        AcsRcv::SetUp();
        cx.acsctx[1] = 1;
        std::memset(in.intparm, 0, sizeof in.intparm);
    }
    static bcb* rlist() { return bufof("05 03 00 01 00 01 05 04 00 03 00 01"); }
    // The user information handed up: one value "02 01 05" in context 3.
    void userinfo(const char* what) {
        ASSERT_NE(GBP, nullptr) << what;
        EXPECT_EQ(GBP->bufpri1, 1) << what;
        EXPECT_EQ(GBP->bufpri2, 3) << what;
        EXPECT_EQ(take(&GBP), "02 01 05") << what;
    }
    // The abort left for the peer: an ARU.
    void aru(const char* what) { EXPECT_EQ(take(&GBP).substr(0, 2), "A0") << what; }
};

TEST_F(AcsCnf, AssociationConfirmed) {
    bcb* rl = rlist();
    GBP = marked(aare(0, 1, 0, "A6 03 02 01 09 " + UI), 0, 0);
    ASSERT_EQ(aascf(rl), 1);
    userinfo("accepted");
    EXPECT_EQ(ass()->bf2, 0x01);
    EXPECT_EQ(prmget32(ass()->apid), 9);
    EXPECT_EQ(prmget32(ass()->aeid), -1);
    EXPECT_EQ(take(&in.intbf2p), ACN);
    // Authentication answered as proposed, or not answered.
    cx.acsauth = 1;
    GBP = marked(aare(0, 1, 0, "88 02 06 80"), 1, 1);
    ASSERT_EQ(aascf(rl), 1);
    EXPECT_EQ(cx.acsauth & 1, 1);
    GBP = marked(aare(0, 1, 0), 1, 1);
    ASSERT_EQ(aascf(rl), 1);
    EXPECT_EQ(cx.acsauth & 1, 0);
    osirelb(&in.intbf2p);
    osirelb(&rl);

    struct {
        const char* name;
        std::string apdu;
        std::int32_t p1, ctx;
        const char* list;
    } t[] = {
        {"rejected", aare(1, 1, 1), 0, 0, nullptr},
        {"no version 1", "61 19 80 02 07 00 " + aare(0, 1, 0).substr(6), 0, 0, nullptr},
        {"authentication not proposed", aare(0, 1, 0, "88 02 06 80"), 0, 0, nullptr},
        {"no application context name", "61 0C A2 03 02 01 00 A3 05 A1 03 02 01 00", 0, 0, nullptr},
        {"octets behind", aare(0, 1, 0) + " 00", 0, 0, nullptr},
        {"wrong tag", "62" + aare(0, 1, 0).substr(2), 0, 0, nullptr},
        {"length past the chain", "61 40" + aare(0, 1, 0).substr(5), 0, 0, nullptr},
        {"bad user information", aare(0, 1, 0, "BE 02 02 00"), 0, 0, nullptr},
        {"another context", aare(0, 1, 0), 1, 3, nullptr},
        {"octet-aligned", aare(0, 1, 0), 2, 1, nullptr},
        {"ACSE context not accepted", aare(0, 1, 0), 0, 0, "05 03 00 01 10 01"},
        {"no result list", aare(0, 1, 0), 0, 0, ""},
    };
    for (const auto& e : t) {
        bcb* l = e.list ? (*e.list ? bufof(e.list) : nullptr) : rlist();
        GBP = marked(e.apdu, e.p1, e.ctx);
        EXPECT_EQ(aascf(l), 0) << e.name;
        aru(e.name);
        osirelb(&l);
        pools(e.name);
    }
    rl = rlist();
    EXPECT_EQ(aascf(rl), 0); // no user data
    aru("no user data");
    osirelb(&rl);
}

TEST_F(AcsCnf, AssociationRefusedConfirmed) {
    bcb* rl = nullptr;
    // Refused by the presentation provider: its reason becomes the diagnostic.
    struct {
        std::uint8_t reason, diag;
    } t[] = {{0, 248}, {1, 248}, {7, 248}, {2, 245}, {6, 245}, {8, 8}, {254, 254}};
    for (const auto& e : t) {
        ASSERT_EQ(arfcf(e.reason, nullptr), 1) << int(e.reason);
        EXPECT_EQ(ref()->bf2, 0);
        EXPECT_EQ(ref()->acsres, 0);
        EXPECT_EQ(ref()->acssrc, 2);
        EXPECT_EQ(ref()->acsdiag, e.diag);
        EXPECT_EQ(prmget32(ref()->apid), -1);
    }
    EXPECT_EQ(arfcf(255, rl), 0);
    rl = rlist();
    // Rejected by the peer's ACSE user or provider.
    struct {
        int result, source, diag, src;
    } r[] = {{1, 1, 1, 0}, {2, 1, 10, 0}, {1, 2, 2, 1}, {1, 2, 1, 1}};
    for (const auto& e : r) {
        GBP = marked(aare(e.result, e.source, e.diag, UI), 0, 0);
        ASSERT_EQ(arfcf(255, rl), 1);
        EXPECT_EQ(ref()->acsres, e.result);
        EXPECT_EQ(ref()->acssrc, e.src);
        EXPECT_EQ(ref()->acsdiag, e.diag);
        EXPECT_EQ(ref()->bf2, 0x01);
        userinfo("refused");
        osirelb(&in.intbf2p);
    }
    // An acceptance, or a broken AARE: a failure with nothing left.
    osirelb(&rl);
    for (const std::string& bad : {aare(0, 1, 0), aare(1, 1, 1).substr(0, 20), "61 00"s}) {
        rl = rlist();
        GBP = marked(bad, 0, 0);
        EXPECT_EQ(arfcf(255, rl), 0) << bad;
        EXPECT_EQ(GBP, nullptr);
        osirelb(&rl);
        pools(bad.c_str());
    }
}

TEST_F(AcsCnf, Released) {
    struct {
        const char* name;
        bool response;
        std::string apdu;
        std::uint8_t reason;
        bool ui;
    } ok[] = {
        {"RLRQ", false, "62 00", 255, false},
        {"RLRQ normal", false, "62 03 80 01 00", 0, false},
        {"RLRQ with data", false, "62 0F 80 01 00 " + UI, 0, true},
        {"RLRE", true, "63 03 80 01 1E", 30, false},
        {"RLRE with data", true, "63 0C " + UI, 255, true},
    };
    for (const auto& e : ok) {
        GBP = marked(e.apdu, 0, 0);
        std::uint8_t reason = 99;
        ASSERT_EQ(e.response ? arlcf(&reason) : arlid(&reason), 1) << e.name;
        EXPECT_EQ(reason, e.reason) << e.name;
        if (e.ui)
            userinfo(e.name);
        else
            EXPECT_EQ(GBP, nullptr) << e.name;
    }
    for (bool response : {false, true}) {
        const char* tag = response ? "63" : "62";
        for (const std::string& body : {" 03 80 01"s, " 04 80 02 01 00"s, " 00 00"s,
                                        " 02 BE 00 02"s, " 07 BE 05 28 03 02 01 03"s}) {
            std::string what = tag + body;
            GBP = marked(what, 0, 0);
            std::uint8_t reason = 0;
            EXPECT_EQ(response ? arlcf(&reason) : arlid(&reason), 0) << what;
            if (response)
                EXPECT_EQ(GBP, nullptr) << what;
            else
                aru(what.c_str());
            pools(what.c_str());
        }
        // The other's APDU, and none.
        GBP = marked(response ? "62 00" : "63 00", 0, 0);
        std::uint8_t reason = 0;
        EXPECT_EQ(response ? arlcf(&reason) : arlid(&reason), 0);
        osirelb(&GBP);
        EXPECT_EQ(response ? arlcf(&reason) : arlid(&reason), 0);
        osirelb(&GBP);
    }
}

TEST_F(AcsCnf, Aborted) {
    bcb* il = bufof("00 03 01 00 01 01");
    auto pools = [&](const char* what) {
        EXPECT_EQ(GCBM.nbce + 1, GCBM.totce) << what; // il
    };
    std::uint8_t source = 9, diag = 9;
    GBP = marked("64 03 80 01 01", 0, 0);
    ASSERT_EQ(aabid(il, &source, &diag), 1);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(diag, 0);
    EXPECT_EQ(GBP, nullptr);
    GBP = marked("64 12 80 01 00 81 01 03 " + UI, 1, 1);
    ASSERT_EQ(aabid(il, &source, &diag), 1);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(diag, 0); // no authentication on this SAP
    userinfo("abort");
    selection();
    saps[1].sapfeat[1] = 0x80;
    cx.usap = 1;
    GBP = marked("64 06 80 01 00 81 01 03", 0, 0);
    ASSERT_EQ(aabid(il, &source, &diag), 1);
    EXPECT_EQ(diag, 3);
    struct {
        const char* name;
        const char* list;
        const char* apdu;
        std::int32_t p1;
        std::uint8_t why;
    } t[] = {
        {"list without the ACSE context", "00 03 01", "64 03 80 01 01", 0, 242},
        {"ACSE context in another syntax", "00 01 02", "64 03 80 01 01", 0, 242},
        {"no list", nullptr, "64 03 80 01 01", 0, 242},
        {"no user data", "00 01 01", nullptr, 0, 242},
        {"octet-aligned", "00 01 01", "64 03 80 01 01", 2, 251},
        {"truncated", "00 01 01", "64 03 80 01", 0, 251},
        {"wrong tag", "00 01 01", "65 03 80 01 01", 0, 251},
        {"unknown source", "00 01 01", "64 03 80 01 05", 0, 251},
        {"octets behind", "00 01 01", "64 03 80 01 01 00", 0, 251},
        {"bad user information", "00 01 01", "64 07 80 01 01 BE 02 02 00", 0, 242},
    };
    for (const auto& e : t) {
        bcb* l = e.list ? bufof(e.list) : nullptr;
        GBP = e.apdu ? marked(e.apdu, e.p1, e.p1 ? 1 : 0) : nullptr;
        EXPECT_EQ(aabid(l, &source, &diag), 0) << e.name;
        EXPECT_EQ(source, e.why) << e.name;
        EXPECT_EQ(GBP, nullptr) << e.name;
        osirelb(&l);
        pools(e.name);
    }
    // No ABRT expected where the session takes no large abort data: the
    // user data goes up as it came.
    for (auto s : {std::pair<std::uint32_t, std::uint8_t>{PS_CONNECTED, 0x40}, {PS_CONIND, 0xC0}}) {
        cx.state = s.first;
        cx.sreq[0] = s.second;
        GBP = bufof("01 02");
        ASSERT_EQ(aabid(nullptr, &source, &diag), 1);
        EXPECT_EQ(source, 0);
        EXPECT_EQ(diag, 0);
        EXPECT_EQ(take(&GBP), "01 02");
    }
    osirelb(&il);
}

// Every receiver on every prefix and every changed octet of its samples:
// no crash, every buffer back, and an abort left only where one is due.
TEST_F(AcsCnf, HostileApdus) {
    struct {
        const char* name;
        std::string apdu;
        std::function<int()> run;
    } t[] = {
        {"aascf", aare(0, 1, 0, "A6 03 02 01 09 " + UI),
         [] {
             bcb* rl = rlist();
             int rc = aascf(rl);
             osirelb(&rl);
             return rc;
         }},
        {"arfcf", aare(1, 2, 1, UI),
         [] {
             bcb* rl = rlist();
             int rc = arfcf(255, rl);
             osirelb(&rl);
             return rc;
         }},
        {"arlid", "62 0F 80 01 00 " + UI,
         [] {
             std::uint8_t r = 0;
             return arlid(&r);
         }},
        {"arlcf", "63 0F 80 01 00 " + UI,
         [] {
             std::uint8_t r = 0;
             return arlcf(&r);
         }},
        {"aabid", "64 0F 80 01 00 " + UI,
         [] {
             bcb* il = bufof("00 01 01");
             std::uint8_t s = 0, d = 0;
             int rc = aabid(il, &s, &d);
             osirelb(&il);
             return rc;
         }},
    };
    for (const auto& e : t) {
        std::vector<std::uint8_t> v = dectest::unhex(e.apdu);
        auto one = [&](const std::vector<std::uint8_t>& x) {
            GBP = x.empty() ? nullptr : marked(hexof(std::string(x.begin(), x.end())), 0, 0);
            int rc = e.run();
            osirelb(&GBP);
            osirelb(&in.intbf2p);
            pools(e.name);
            return rc;
        };
        for (std::size_t n = 0; n < v.size(); ++n)
            EXPECT_EQ(one(std::vector<std::uint8_t>(v.begin(), v.begin() + std::ptrdiff_t(n))), 0)
                << e.name << " cut at " << n;
        for (std::size_t i = 0; i < v.size(); ++i)
            for (std::uint8_t x : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x81)}) {
                std::vector<std::uint8_t> w = v;
                w[i] = x;
                one(w);
            }
        EXPECT_EQ(one(v), 1) << e.name;
    }
}

} // namespace

namespace {

// Two ends of one association in one process: what one side's machine
// sends, the other side's machine receives.
TEST_F(AcsRcv, BothEnds) {
    pscx& init = cx;
    pscx resp{};
    resp.usap = resp.psap = -1;
    resp.ndef = 2;
    resp.state = PS_CONIND;
    resp.sreq[0] = 0x80;
    auto side = [&](pscx& c) {
        GCCP = &c;
        std::memset(in.intparm, 0, sizeof in.intparm);
    };
    // A-ASSOCIATE request, indication, response, confirmation.
    request("06 03 00 01 00 01 02 05 04 00 03 00 01");
    ASSERT_EQ(aasrq(), 1);
    bcb* pdu = in.intbf2p;
    in.intbf2p = nullptr;
    osirelb(&in.intbf1p);
    side(resp);
    bcb* rl = bufof("06 03 00 01 00 01 02 05 04 00 03 00 01");
    GBP = pdu;
    std::uint8_t reason = 0;
    ASSERT_EQ(aasid(&rl, &reason), 1);
    EXPECT_EQ(resp.acsctx[1], 1);
    EXPECT_EQ(all(&GBP), "02 01 05");
    EXPECT_EQ(all(&in.intbf2p), std::string(ACN) + "|" + TITLE + "|" + QUAL + "|" + TITLE);
    osirelb(&rl);
    ass()->bf1 = 0x01;
    ass()->bf2 = 0x01;
    prmput32(ass()->apid, -1);
    prmput32(ass()->aeid, -1);
    in.intbf1p = chain({bufof("05 03 00 01 00 01 05 04 00 03 00 01"), marked("02 01 06", 1, 3)});
    in.intbf2p = bufof(ACN);
    ASSERT_EQ(aasrs(), 1);
    pdu = in.intbf2p;
    in.intbf2p = nullptr;
    rl = in.intbf1p;
    in.intbf1p = nullptr;
    side(init);
    GBP = pdu;
    ASSERT_EQ(aascf(rl), 1);
    osirelb(&rl);
    EXPECT_EQ(all(&GBP), "02 01 06");
    EXPECT_EQ(ass()->bf2, 0x01);
    osirelb(&in.intbf2p);
    init.state = resp.state = PS_CONNECTED;

    // A-RELEASE both ways.
    in.intparm[0] = 0;
    ASSERT_EQ(arlrq(), 1);
    pdu = in.intbf2p;
    in.intbf2p = nullptr;
    side(resp);
    GBP = pdu;
    reason = 99;
    ASSERT_EQ(arlid(&reason), 1);
    EXPECT_EQ(reason, 0);
    in.intparm[0] = 255;
    ASSERT_EQ(arlrs(), 1);
    pdu = in.intbf2p;
    in.intbf2p = nullptr;
    side(init);
    GBP = pdu;
    ASSERT_EQ(arlcf(&reason), 1);
    EXPECT_EQ(reason, 255);

    // A-ABORT with user data, and the machine's own abort.
    in.intbf2p = marked("02 01 07", 1, 3);
    ASSERT_EQ(aabrq(), 1);
    pdu = in.intbf2p;
    in.intbf2p = nullptr;
    bcb* il = in.intbf1p;
    in.intbf1p = nullptr;
    side(resp);
    GBP = pdu;
    std::uint8_t source = 9, diag = 9;
    ASSERT_EQ(aabid(il, &source, &diag), 1);
    osirelb(&il);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(all(&GBP), "02 01 07");
    side(init);
    acssdab(1, init.acsctx, init.sreq[0]);
    // The ARU's identifier list and user data, as the presentation reads them.
    std::string aru = take(&GBP);
    EXPECT_EQ(aru,
              "A0 19 A0 09 30 07 02 01 01 06 02 51 01 61 0C 30 0A 02 01 01 A0 05 64 03 80 01 01");
    side(resp);
    il = bufof("00 01 01");
    GBP = marked("64 03 80 01 01", 1, 1);
    ASSERT_EQ(aabid(il, &source, &diag), 1);
    EXPECT_EQ(source, 1);
    osirelb(&il);
    GCCP = &cx;
}

} // namespace
