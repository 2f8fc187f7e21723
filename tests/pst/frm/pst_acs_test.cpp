// Associations of ACSE users through the request and indication machines
// with the ACSE machine linked: what the entity sends the stub session for
// one connection comes back to it as the indications of a second one.
#include "acs/acsmch.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstout.h"
#include "pst/pstreq.h"
#include "tests/pst/frm/pst_ind_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace pstfrm;
using namespace pstind;

bcb* chain(std::initializer_list<bcb*> bs) {
    bcb* head = nullptr;
    bcb** tail = &head;
    for (bcb* b : bs) {
        if (!b) continue;
        *tail = b;
        tail = &b->bufnxt;
    }
    return head;
}

const bytes ACN = {0x28, 0xC2, 0x7B, 0x03, 0x01}; // 1.0.8571.1.1
// The ACSE context 1 and the FTAM context 3, both with BER.
const bytes DL = {5, 3, 0, 1, 0, 1, 5, 4, 0, 3, 0, 1};
const bytes FINIRQ = {0xA0, 0x0F, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06,
                      0x40, 0x84, 0x02, 0x06, 0xC0, 0x86, 0x01, 0x00};
const bytes FINIRS = {0xA1, 0x0F, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06,
                      0x40, 0x84, 0x02, 0x06, 0xC0, 0x86, 0x01, 0x00};

bytes assparm(const char* called, std::uint8_t bf1, std::uint8_t bf2, std::uint8_t fu0 = 0x40) {
    bytes p(116, 0);
    p[15] = fu0;
    p[76] = std::uint8_t(std::strlen(called));
    std::memcpy(p.data() + 77, called, p[76]);
    p[96] = bf1;
    p[97] = bf2;
    for (int k = 0; k < 4; ++k)
        prmput32(p.data() + 100 + 4 * k, -1);
    return p;
}

// A peer's CP to "ftam" with the list and an APDU in context 3.
bytes cp_of(const bytes& dl) {
    return cp(cat({PV1, sel(0x82, "ftam"), tlv(0xA4, dl), fullud(3, {0x60, 0x00})}));
}

class Acs : public Ind {
  protected:
    Channel* uch = nullptr;
    std::vector<bytes> spdus;
    std::vector<const char*> side;
    void SetUp() override {
        Ind::SetUp();
        psacse = {aasrq, aasrs, arfrs, [] { aabrq(); }};
        psacsein = {aasid, aascf, arfcf, arlid, arlcf, aabid, acssdab, arlrq, arlrs};
        acsusaptest = pfusap;
        atpst();
        uch = getchcb(1, 63);
        uch->chup.state = CHACTIVE;
    }
    void TearDown() override {
        psacse = {};
        psacsein = {};
        acsusaptest = nullptr;
        Ind::TearDown();
    }
    void record(const char* dir, std::uint8_t si, const bytes& ppdu) {
        using namespace pstoracle;
        bytes items = param(0x05, {0x13, 0x01, 0x00, 0x16, 0x01, 0x02});
        if (si == 0x0C) {
            bytes rf = {2};
            rf.insert(rf.end(), ppdu.begin(), ppdu.end());
            spdus.push_back(spdu(si, {param(0x14, {0, 2}), param(0x32, rf)}));
        } else {
            spdus.push_back(spdu(si, {items, param(0xC1, ppdu)}));
        }
        side.push_back(dir);
    }
    // The A-ASSOCIATE request of the user of SAP 63 ("ftam"): its CP.
    bytes request(const bytes& dl, std::uint8_t fu0 = 0x40) {
        clear();
        userreq(uch, nullptr, AASSRQ, chain({mkbuf(dl), ud(FINIRQ, 1 | 1 << 8, 3)}), mkbuf(ACN),
                assparm("ftam", 0x01, 0x01, fu0), 63);
        EXPECT_EQ(toses.size(), 1u);
        if (toses.size() != 1) return {};
        EXPECT_EQ(toses[0].evt, SCONRQ);
        return toses[0].b2;
    }
};

TEST_F(Acs, AssociateReleaseEndToEnd) {
    counts before;
    bytes cp = request(DL);
    ASSERT_FALSE(cp.empty());
    record("I", 0x0D, cp);
    pscx* a = instate(PS_CONREQ);
    ASSERT_NE(a, nullptr);
    clear();
    sconind(cp);
    ASSERT_EQ(touser.size(), 1u);
    const seenint& ind = touser[0];
    EXPECT_EQ(ind.evt, AASSID);
    EXPECT_EQ(prmget32(ind.parm.data()), 63);
    EXPECT_EQ(ind.parm[97], 0x01); // the application context name only
    EXPECT_EQ(ind.b2, ACN);
    bytes want = DL;
    want.insert(want.end(), FINIRQ.begin(), FINIRQ.end());
    EXPECT_EQ(ind.b1, want);
    pscx* b = instate(PS_CONIND);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->service, 28);

    clear();
    userreq(b->usrch, b, AASSRS, chain({mkbuf(DL), ud(FINIRS, 1 | 1 << 8, 3)}), mkbuf(ACN),
            assparm("", 0x01, 0x01), 63);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SCONRS);
    bytes cpa = toses[0].b2;
    record("O", 0x0E, cpa);
    clear();
    indicate(a, SCONCF, nullptr, mkbuf(cpa), bytes(76, 0));
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, AASSCF);
    want = DL;
    want.insert(want.end(), FINIRS.begin(), FINIRS.end());
    EXPECT_EQ(touser[0].b1, want);
    EXPECT_EQ(a->state, PS_CONNECTED);

    // A-RELEASE: RLRQ in the FN, RLRE in the DN.
    clear();
    userreq(a->usrch, a, ARELRQ, nullptr, nullptr, {255}, 63);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRELRQ);
    bytes fn = toses[0].b2;
    record("I", 0x09, fn);
    clear();
    indicate(b, SRELID, nullptr, mkbuf(fn), {0});
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, ARELID);
    clear();
    userreq(b->usrch, b, ARELRS, nullptr, nullptr, {255}, 63);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRELRS);
    bytes dn = toses[0].b2;
    record("O", 0x0A, dn);
    clear();
    indicate(a, SRELCF, nullptr, mkbuf(dn), {0});
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, ARELCF);
    EXPECT_TRUE(inusecx().empty());
    clear();
    EXPECT_TRUE(before.same());

    sharkcheck(spdus, side,
               {"CP-type", "CPA-PPDU", "aarq", "aare", "rlrq", "rlre", "f-initialize-request",
                "f-initialize-response"});
}

TEST_F(Acs, CpWithoutAcseContextIsRefusedWithReason6) {
    counts before;
    // The calling user's list lacks the ACSE context: refused locally.
    clear();
    userreq(uch, nullptr, AASSRQ, chain({mkbuf({5, 4, 0, 3, 0, 1}), ud(FINIRQ, 1 | 1 << 8, 3)}),
            mkbuf(ACN), assparm("ftam", 0x01, 0x01), 63);
    EXPECT_TRUE(toses.empty());
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, AREFCF);
    EXPECT_EQ(touser[0].parm[23], 1);
    EXPECT_EQ(touser[0].parm[24], 2);
    EXPECT_EQ(touser[0].parm[25], 251);
    EXPECT_TRUE(before.same());

    // A peer's CP without it: CPR reason 6, every context rejected.
    clear();
    bytes d3 = ctxdef(3, FTAM_AS);
    sconind(cp_of(d3));
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SREFRS);
    cpr c = cprof(toses[0].b2);
    EXPECT_EQ(c.reason, 6);
    EXPECT_EQ(c.rejected, 1);
    record("O", 0x0C, toses[0].b2);
    EXPECT_TRUE(touser.empty());
    EXPECT_TRUE(before.same());
}

TEST_F(Acs, AbortCarriesAnAbrtOnVersion2) {
    counts before;
    bytes cp = request(DL, 0x80);
    ASSERT_FALSE(cp.empty());
    pscx* a = instate(PS_CONREQ);
    clear();
    sconind(cp, 0x80);
    pscx* b = instate(PS_CONIND);
    ASSERT_TRUE(a && b);
    clear();
    userreq(b->usrch, b, AASSRS, chain({mkbuf(DL), ud(FINIRS, 1 | 1 << 8, 3)}), mkbuf(ACN),
            assparm("", 0x01, 0x01, 0x80), 63);
    ASSERT_EQ(toses.size(), 1u);
    bytes cpa = toses[0].b2;
    clear();
    bytes cnf(76, 0);
    cnf[15] = 0x80;
    indicate(a, SCONCF, nullptr, mkbuf(cpa), cnf);
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, AASSCF);
    clear();
    userreq(a->usrch, a, AUABRQ, nullptr, nullptr, bytes(10, 0), 63);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SUABRQ);
    EXPECT_EQ(toses[0].parm[0], 0); // as a buffer, not inline
    bytes aru = toses[0].b2;
    ASSERT_FALSE(aru.empty());
    EXPECT_EQ(aru[0], 0xA0);
    EXPECT_NE(hexof(aru).find("6403800100"), std::string::npos) << hexof(aru);
    clear();
    indicate(b, SUABID, nullptr, mkbuf(aru), bytes(10, 0));
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, AUABID);
    EXPECT_EQ(touser[0].parm[0], 0); // abort-source acse-service-user
    EXPECT_TRUE(inusecx().empty());
    clear();
    EXPECT_TRUE(before.same());
}

// A release indication without user data for an ACSE user is a protocol
// error; the abort the ACSE machine prepared is too long to go inline, so
// the fixed ABRT goes: by the provider for service 28, by the user for 29.
TEST_F(Acs, ReleaseWithoutUserDataSendsTheFixedAbrt) {
    for (std::uint8_t service : {28, 29}) {
        SCOPED_TRACE(int(service));
        clear();
        counts before;
        pscx* cx = connected(PS_CONNECTED);
        cx->service = service;
        cx->acsctx[1] = 1;
        indicate(cx, SRELID, nullptr, nullptr, {0});
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, APABID);
        EXPECT_EQ(touser[0].parm, (bytes{251, 255}));
        ASSERT_EQ(toses.size(), 1u);
        EXPECT_EQ(toses[0].evt, SUABRQ);
        EXPECT_EQ(toses[0].parm, (bytes{5, 0x64, 0x03, 0x80, 0x01,
                                        std::uint8_t(service == 28 ? 1 : 0), 0, 0, 0, 0}));
        EXPECT_TRUE(inusecx().empty());
        EXPECT_TRUE(before.same());
    }
}

// An AARQ rejected by the ACSE provider goes back in the CPR: with context
// management its AARE keeps the ACSE context, not context 127.
TEST_F(Acs, RejectedAarqKeepsItsContextInTheCpr) {
    counts before;
    const bytes aarq = {0x60, 0x0D, 0x80, 0x02, 0x07, 0x00, 0xA1, 0x07,
                        0x06, 0x05, 0x28, 0xC2, 0x7B, 0x03, 0x01};
    bytes dl = cat({ctxdef(1, ACSE_AS), ctxdef(3, FTAM_AS)});
    bytes in =
        cp(cat({PV1, sel(0x82, "ftam"), tlv(0xA4, dl), tlv(0x88, {0x07, 0x80}), fullud(1, aarq)}));
    record("I", 0x0D, in);
    sconind(in);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SREFRS);
    std::string h = hexof(toses[0].b2);
    // The User-data: a PDV-list in context 1 carrying the AARE (61).
    EXPECT_NE(h.find("020101a0"), std::string::npos) << h;
    EXPECT_EQ(h.find("02017f"), std::string::npos) << h;
    record("O", 0x0C, toses[0].b2);
    sharkcheck(spdus, side, {"CPR-PPDU", "aare"});
    EXPECT_TRUE(touser.empty());
    EXPECT_TRUE(before.same());
}

// A CP whose AARQ does not decode aborts the association: the ARU with
// the ABRT of the ACSE provider as a buffer on version 2, the fixed ABRT
// inline on version 1; the user hears nothing.
TEST_F(Acs, MalformedAarqAborts) {
    const bytes dl = cat({ctxdef(1, ACSE_AS), ctxdef(3, FTAM_AS)});
    struct {
        const char* name;
        bytes aarq;
        std::uint8_t fu0;
    } t[] = {
        {"truncated, version 1", {0x60, 0x05, 0x80, 0x02, 0x07}, 0x40},
        {"no application context name, version 1", {0x60, 0x04, 0x80, 0x02, 0x07, 0x80}, 0x40},
        {"truncated, version 2", {0x60, 0x05, 0x80, 0x02, 0x07}, 0x80},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        sconind(cp(cat({PV1, sel(0x82, "ftam"), tlv(0xA4, dl), fullud(1, e.aarq)})), e.fu0);
        EXPECT_TRUE(touser.empty());
        ASSERT_EQ(toses.size(), 1u);
        EXPECT_EQ(toses[0].evt, SUABRQ);
        if (e.fu0 == 0x40) {
            EXPECT_EQ(toses[0].parm, (bytes{5, 0x64, 0x03, 0x80, 0x01, 0x01, 0, 0, 0, 0}));
        } else {
            EXPECT_EQ(toses[0].parm[0], 0);
            std::string h = hexof(toses[0].b2);
            EXPECT_EQ(h.substr(0, 2), "a0") << h;
            EXPECT_NE(h.find("6403800101"), std::string::npos) << h;
        }
        EXPECT_TRUE(inusecx().empty());
        EXPECT_TRUE(before.same());
    }
}

// A presentation SAP that serves several user SAPs ("ftam" with both its
// entities the presentation's): the AARQ chooses the user SAP by each
// SAP's rule; when none takes it the AARE carries the search's diagnostic.
TEST_F(Acs, AarqChoosesTheUserSap) {
    struct {
        const char* name;
        std::uint8_t rule;
        bytes v; // the user SAP's address: counted
        bool taken;
        int diag;
    } t[] = {
        {"by the application context name", 2, cat({{5}, ACN}), true, 0},
        {"another application context name", 2, {5, 0x28, 0xC2, 0x7B, 0x03, 0x02}, false, 2},
        {"one of the names", 64, cat({{9}, {2, 0x51, 0x01}, {5}, ACN}), true, 0},
        {"by a calling AP title the AARQ lacks", 4, {2, 0x29, 0x01}, false, 3},
        {"by the called AP title", 8, {2, 0x29, 0x01}, false, 7},
    };
    bytes cpb = request(DL);
    ASSERT_FALSE(cpb.empty());
    dropall();
    sapent* ps = saptable[63];
    sapent* us = saptable[64];
    const sapent savedp = *ps, savedu = *us;
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        static std::uint8_t addr[40];
        addr[0] = sizeof addr - 2;
        std::memcpy(addr + 1, e.v.data(), e.v.size());
        ps->saphigh = ps->saplow;
        ps->sapbuild = 64;
        us->sapnext = -1;
        us->sapsuf = addr + 1;
        us->sappriv[0] = e.rule;
        us->sapserv = 29;
        sconind(cpb);
        *ps = savedp;
        *us = savedu;
        if (e.taken) {
            ASSERT_EQ(touser.size(), 1u);
            EXPECT_EQ(touser[0].evt, AASSID);
            EXPECT_EQ(prmget32(touser[0].parm.data()), 64);
            ASSERT_NE(only(), nullptr);
            EXPECT_EQ(only()->usap, 64);
            EXPECT_EQ(only()->service, 29);
            EXPECT_TRUE(toses.empty());
            dropall();
        } else {
            EXPECT_TRUE(touser.empty());
            ASSERT_EQ(toses.size(), 1u);
            EXPECT_EQ(toses[0].evt, SREFRS);
            char want[40];
            std::snprintf(want, sizeof want, "a305a1030201%02x", e.diag);
            EXPECT_NE(hexof(toses[0].b2).find(want), std::string::npos) << hexof(toses[0].b2);
        }
        EXPECT_TRUE(before.same());
    }
}

} // namespace
