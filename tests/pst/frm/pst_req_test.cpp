// The request machine and the indication machine together on one daemon
// kernel: what the entity sends the stub session for one connection is
// handed back to it as the session indications of a second connection, so
// that an association runs end to end in one process.
#include "pst/pstreq.h"
#include "tests/pst/frm/pst_ind_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace pstfrm;
using namespace pstind;

// A request from the user of SAP 64 on channel k (the connection's context
// when it has one).
bytes connparm(const char* called, std::uint8_t bf1 = PBLIST) {
    bytes p(116, 0);
    p[15] = 0x40;
    p[76] = std::uint8_t(std::strlen(called));
    std::memcpy(p.data() + 77, called, p[76]);
    p[96] = bf1;
    return p;
}

const bytes DL = {5, 4, 0, 1, 0, 1}; // context 1: the FTAM abstract syntax with BER
// An F-INITIALIZE-request and an accepting F-INITIALIZE-response.
const bytes FINIRQ = {0xA0, 0x0F, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06,
                      0x40, 0x84, 0x02, 0x06, 0xC0, 0x86, 0x01, 0x00};
const bytes FINIRS = {0xA1, 0x0F, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x06,
                      0x40, 0x84, 0x02, 0x06, 0xC0, 0x86, 0x01, 0x00};

class Req : public Ind {
  protected:
    Channel* uch = nullptr;
    std::vector<bytes> spdus;
    std::vector<const char*> side;
    void SetUp() override {
        Ind::SetUp();
        fresh();
    }
    // A channel of its own from the user: a refusal ends the one it uses.
    void fresh() {
        atpst();
        uch = getchcb(1, 64);
        uch->chup.state = CHACTIVE;
    }
    // Opens an association: P-CONNECT request, CP to the session, the CP
    // back as an S-CONNECT indication, the response, its CPA back as the
    // confirmation. The calling and called contexts.
    std::pair<pscx*, pscx*> associate() {
        clear();
        userreq(uch, nullptr, PCONRQ, mkbuf(DL), ud(FINIRQ, 1, 1), connparm("ftr"), 64);
        EXPECT_EQ(toses.size(), 1u);
        if (toses.size() != 1) return {};
        EXPECT_EQ(toses[0].evt, SCONRQ);
        bytes cpb = toses[0].b2;
        record("I", 0x0D, cpb);
        pscx* calling = instate(PS_CONREQ);
        clear();
        sconind(cpb);
        EXPECT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, PCONID);
        EXPECT_EQ(touser[0].b1, DL);
        EXPECT_EQ(touser[0].b2, FINIRQ);
        pscx* called = instate(PS_CONIND);
        EXPECT_NE(called, nullptr);
        if (!called) return {};
        clear();
        userreq(called->usrch, called, PCONRS, mkbuf(DL), ud(FINIRS, 0, 0), connparm(""), 64);
        EXPECT_EQ(toses.size(), 1u);
        if (toses.size() != 1) return {};
        EXPECT_EQ(toses[0].evt, SCONRS);
        bytes cpa = toses[0].b2;
        record("O", 0x0E, cpa);
        clear();
        indicate(calling, SCONCF, nullptr, mkbuf(cpa), bytes(76, 0x00));
        EXPECT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, PCONCF);
        EXPECT_EQ(touser[0].b1, DL);
        EXPECT_EQ(touser[0].b2, FINIRS);
        EXPECT_EQ(calling->state, PS_CONNECTED);
        EXPECT_EQ(called->state, PS_CONNECTED);
        clear();
        return {calling, called};
    }
    // An SPDU of the capture: its code and the PPDU as its user data.
    void record(const char* dir, std::uint8_t si, const bytes& ppdu) {
        using namespace pstoracle;
        bytes items = param(0x05, {0x13, 0x01, 0x00, 0x16, 0x01, 0x02});
        if (si == 0x0D || si == 0x0E)
            spdus.push_back(spdu(si, {items, param(0xC1, ppdu)}));
        else if (si == 0x19)
            spdus.push_back(spdu(si, {param(0x11, {0x03}), param(0xC1, ppdu)}));
        else
            spdus.push_back(spdu(si, {param(0xC1, ppdu)}));
        side.push_back(dir);
    }
};

TEST_F(Req, AssociationEndToEnd) {
    counts before;
    auto [a, b] = associate();
    ASSERT_TRUE(a && b);

    // P-DATA both ways: one context without context management, so the
    // octets go as they are.
    for (int dir = 0; dir < 2; ++dir) {
        pscx* from = dir ? b : a;
        pscx* to = dir ? a : b;
        bytes v = sestest::fill(300, std::uint8_t(0x40 + dir));
        userreq(from->usrch, from, PDATRQ, nullptr, ud(v, 0x78, 1), {0}, 64);
        ASSERT_EQ(toses.size(), 1u);
        EXPECT_EQ(toses[0].evt, SDATRQ);
        bytes sent = toses[0].b2;
        clear();
        bcb* seg = mkbuf(sent);
        seg->bufpri1 = 1;
        indicate(to, SDATID, nullptr, seg, {0});
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, PDATID);
        EXPECT_EQ(touser[0].b2, v);
        clear();
    }

    // Release with user data, then its response.
    userreq(a->usrch, a, PRELRQ, nullptr, ud({0x05, 0x00}, 0, 0), {255}, 64);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRELRQ);
    bytes fn = toses[0].b2;
    record("I", 0x09, fn);
    clear();
    indicate(b, SRELID, nullptr, mkbuf(fn), {0});
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, PRELID);
    EXPECT_EQ(touser[0].b2, (bytes{0x05, 0x00}));
    clear();
    userreq(b->usrch, b, PRELRS, nullptr, nullptr, {255}, 64);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRELRS);
    clear();
    indicate(a, SRELCF, nullptr, nullptr, {0});
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, PRELCF);
    EXPECT_TRUE(inusecx().empty());
    clear();
    EXPECT_TRUE(before.same());
}

TEST_F(Req, UserAbortReachesThePeer) {
    counts before;
    auto [a, b] = associate();
    ASSERT_TRUE(a && b);
    userreq(a->usrch, a, PUABRQ, nullptr, nullptr, bytes(10, 0), 64);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SUABRQ);
    bytes inl(toses[0].parm.begin(), toses[0].parm.begin() + 1 + toses[0].parm[0]);
    ASSERT_GT(inl[0], 0);
    record("I", 0x19, bytes(inl.begin() + 1, inl.end()));
    clear();
    indicate(b, SUABID, nullptr, nullptr, inl);
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, PUABID);
    EXPECT_TRUE(touser[0].b2.empty());
    EXPECT_EQ(inusecx().size(), 0u);
    dropall();
    EXPECT_TRUE(before.same());

    sharkcheck(spdus, side, {"CP-type", "CPA-PPDU", "f-initialize-request", "ABORT (AB) SPDU"});
}

TEST_F(Req, ConnectRequestsRefusedLocally) {
    struct {
        const char* name;
        const char* called;
        bool exhaust;
        bool stopped; // the session SAP cannot be used
        int reason;
    } t[] = {
        {"context pool exhausted", "ftr", true, false, 254},
        {"session SAP unusable", "ftr", false, true, 254},
        {"remote selector too long", "0123456789abcdefg", false, false, 255},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        fresh();
        counts before;
        atpst();
        conteXt* saved = GLP->lecbcxf;
        if (e.exhaust) GLP->lecbcxf = nullptr;
        if (e.stopped) saptable[61]->sapstop = 2;
        atpst();
        GCP = uch;
        GSAP = 64;
        GIP = block(PCONRQ, mkbuf(DL), nullptr, connparm(e.called));
        psproc();
        atpst();
        GLP->lecbcxf = saved;
        // A stopped SAP holds back what the kernel carries: restored first.
        saptable[61]->sapstop = 0;
        finish();
        EXPECT_TRUE(toses.empty());
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, PREFCF);
        EXPECT_EQ(touser[0].parm[21], e.reason);
        EXPECT_EQ(touser[0].parm[20], 15);
        EXPECT_TRUE(before.same());
    }
}

TEST_F(Req, RequestsInTheWrongStateAbort) {
    struct {
        const char* name;
        std::uint32_t state;
        std::uint16_t code;
        bool data;
    } t[] = {
        {"data without user data", PS_CONNECTED, PDATRQ, false},
        {"data while the alter context is confirmed", PS_ALTCNF, PDATRQ, true},
        {"positive response when connected", PS_CONNECTED, PCONRS, false},
        {"typed data before the confirmation", PS_CONREQ, PTYPRQ, true},
        {"ROSE invoke of a plain user", PS_CONNECTED, RO_INVOKE_Rq, true},
        {"slot past the table", PS_CONNECTED, 0x2230, true},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = connected(e.state);
        userreq(cx->usrch, cx, e.code, nullptr, e.data ? ud({0x05, 0x00}, 0, 0) : nullptr,
                bytes(116, 0), 64);
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, PPABID);
        EXPECT_EQ(touser[0].parm, (bytes{255, 255}));
        ASSERT_EQ(toses.size(), 1u);
        EXPECT_EQ(toses[0].evt, SUABRQ);
        EXPECT_EQ(bytes(toses[0].parm.begin(), toses[0].parm.begin() + 3), (bytes{2, 0xA0, 0x00}));
        EXPECT_TRUE(inusecx().empty());
        EXPECT_TRUE(before.same());
    }
}

TEST_F(Req, X410RequestsPassUnchanged) {
    counts before;
    pscx* cx = connected(PS_IDLE);
    cx->x410 = 0x40;
    userreq(cx->usrch, cx, PDATRQ | PX410, nullptr, mkbuf({1, 2, 3}), {7}, 64);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SDATRQ);
    EXPECT_EQ(toses[0].b2, (bytes{1, 2, 3}));
    EXPECT_EQ(toses[0].parm, (bytes{7}));
    dropall();
    EXPECT_TRUE(before.same());
}

TEST_F(Req, ResynchronizeRestartSendsSerialZero) {
    counts before;
    pscx* cx = connected(PS_CONNECTED);
    bytes p(36, 0);
    p[1] = 0x81;
    prmput32(p.data() + 28, 77);
    userreq(cx->usrch, cx, PRESRQ, nullptr, nullptr, p, 64);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRESRQ);
    EXPECT_EQ(toses[0].parm[1], 0x81);
    EXPECT_EQ(prmget32(toses[0].parm.data() + 28), 0);
    EXPECT_EQ(cx->excstate, PSX_RESYNC_RESTART);
    dropall();
    EXPECT_TRUE(before.same());
}

TEST_F(Req, ReadyAfterAlterOutsideItsStates) {
    counts before;
    pscx* cx = connected(PS_CONNECTED);
    userreq(cx->usrch, cx, PRALRQ, nullptr, nullptr, bytes(8, 0), 64);
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRDYRQ);
    ASSERT_EQ(touser.size(), 1u);
    EXPECT_EQ(touser[0].evt, PRALID);
    EXPECT_TRUE(touser[0].b2.empty());
    EXPECT_EQ(cx->state, PS_CONNECTED);
    dropall();
    EXPECT_TRUE(before.same());
}

// Requests and indications that name no connection, or a slot past the
// tables, act on nothing and give their buffers back.
TEST_F(Req, NothingWithoutAConnection) {
    counts before;
    struct {
        std::uint16_t code;
        bool up; // an indication from the session
    } t[] = {
        {PDATRQ, false}, {PRELRQ, false}, {PPABRQ | PX410, false}, {PDATID, true}, {0x1230, true}};
    for (const auto& e : t) {
        clear();
        atpst();
        GCP = e.up ? getchcb(0, 61) : uch;
        GSAP = e.up ? 61 : 64;
        GIP = block(e.code, mkbuf({1}), ud({0x05, 0x00}, 0, 0), bytes(36, 0));
        deliver(psproc);
        EXPECT_TRUE(toses.empty()) << std::hex << e.code;
        EXPECT_TRUE(touser.empty()) << std::hex << e.code;
    }
    EXPECT_TRUE(before.same());
}

} // namespace
