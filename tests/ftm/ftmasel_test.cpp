// The file-regime actions of the FTAM machine between an initiator and a
// responder met through the relay: selection, deselection, deletion and
// change of attributes with their parameters decoded at the other end,
// groups opened and closed with their confirmations, the grouping errors,
// and F-CLOSE. The association is taken as up: both contexts start in the
// state and with the negotiated values the association actions leave.
#include "ftm/ftmactx.h"
#include "ftm/ftmsel.h"
#include "gen/osiprm.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

constexpr std::uint8_t ACCESS = 0x08, MANAGEMENT = 0x40, TRANSFER = 0x20;
constexpr std::uint64_t ALLUNITS = FCREAD | FCWRITE | FCACCESS | FCLIMMGT | FCENHMGT | FCGROUP;
const char* const FNAME = "00 00 01 61";
constexpr std::uint8_t FTAM1[3] = {0, 0, 1}, UNKNOWN[3] = {2, 0, 0};

bool contains(const std::vector<std::uint8_t>& v, const std::string& h) {
    auto n = dectest::unhex(h);
    return std::search(v.begin(), v.end(), n.begin(), n.end()) != v.end();
}

class Files : public Relay {
  protected:
    ftctx* ic = nullptr;
    ftctx* rc = nullptr;

    // Both ends in their states after an association of the given class
    // with every functional unit of this machine and the storage and
    // security attribute groups.
    void up(int istate, int rstate, std::uint8_t cls) {
        std::uint64_t cond = ALLUNITS | (cls == ACCESS ? FCACLASS : 0);
        std::tie(ic, rc) = pair(istate, cond, rstate, cond);
        for (ftctx* c : {ic, rc}) {
            c->cls = cls;
            c->fu[0] = 0x3f;
            c->atg = FTAG_STORAGE | FTAG_SECURITY;
        }
    }
    void TearDown() override {
        if (ftam->lecbcx1) fromuser(ic ? ic : rc, FUABRQ, 1);
        Relay::TearDown();
    }
    // What the user gives: an issuer run by entity 80, then the dispatcher.
    template <class F> void user(F issue) {
        GLP = high_;
        issue();
        run();
    }
    // The primitives a context's user got, in order.
    std::vector<std::uint16_t> ups(const ftctx* c) {
        std::vector<std::uint16_t> v;
        for (auto& p : at('h'))
            if (p.k == c->upchan) v.push_back(p.evt);
        return v;
    }
    const prim* upto(const ftctx* c, std::uint16_t evt) {
        for (auto& p : seen)
            if (p.side == 'h' && p.k == c->upchan && p.evt == evt) return &p;
        return nullptr;
    }
    std::uint8_t parm(const prim* p, int slot, int n) {
        return p->parm.at(std::size_t(ftfieldoff(slot, true, n)));
    }
    std::int32_t prmget32n(const prim* p, int slot, int n) {
        std::int32_t v;
        std::memcpy(&v, p->parm.data() + ftfieldoff(slot, true, n), 4);
        return v;
    }
    void select(std::uint8_t access) {
        const std::uint8_t none[9] = {};
        user([&] { ftxslq(ic->upchan, access, none, bufof(FNAME), nullptr, nullptr, FSELRQ); });
    }
    void selected(std::uint8_t state) {
        user([&] { ftxsls(rc->upchan, state, state, bufof(FNAME), nullptr, FSELRS); });
    }
    void changeattr() {
        bcb* p[6] = {bufof("00 00 01 62")};
        user([&] { ftxcaq(ic->upchan, p, FCATRQ); });
    }
    void changed() {
        bcb* p[6] = {bufof("00 00 01 62")};
        user([&] { ftxcas(rc->upchan, 0, p, nullptr, FCATRS); });
    }
    // Both ends know FTAM-1 (document type 1) in presentation context 5.
    void ftam1() {
        for (ftctx* c : {ic, rc})
            c->ctn = bufof("00 00 01 06 00 05 00 01");
    }
    void open(std::uint8_t pmode, const std::uint8_t ct[3]) {
        const std::uint8_t none[9] = {};
        user([&] { ftxopq(ic->upchan, pmode, 0, 0, ct, none, 0, nullptr, FOPNRQ); });
    }
    void opened(std::uint8_t state, const std::uint8_t ct[3]) {
        const std::uint8_t none[9] = {};
        user([&] { ftxops(rc->upchan, state, state, 0, ct, none, nullptr, nullptr, FOPNRS); });
    }
    void begin(std::int32_t threshold) {
        user([&] { ftxbgq(ic->upchan, threshold, FBGRRQ); });
    }
    void code(ftctx* c, std::uint16_t evt, bcb* b1 = nullptr, bcb* b2 = nullptr) {
        user([&] { xferb(c->upchan, b1, b2, 0, evt); });
    }
    // The abort a failed check ends in: the identifier reported, the user at
    // this end and the peer's user told.
    void aborted(const ftctx* c, std::int32_t id) {
        const kertest::report* r = kertest::lastreport(FMERRID);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->num(259), id);
        EXPECT_NE(upto(c, FPABID), nullptr);
        EXPECT_NE(upto(c == ic ? rc : ic, FPABID), nullptr);
        EXPECT_EQ(ftam->lecbcx1, nullptr);
    }
};

TEST_F(Files, SelectAndDeselectWithTheirParameters) {
    up(TI_INI, TR_INI, ACCESS);
    select(0x84);
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL_PD);
    const prim* ind = upto(rc, 0x1207);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(parm(ind, 7, 0), 0x84);
    // No concurrency control given: shared for what is asked, not required
    // for the rest.
    std::vector<std::uint8_t> cc(ind->parm.begin() + ftfieldoff(7, true, 1),
                                 ind->parm.begin() + ftfieldoff(7, true, 1) + 9);
    EXPECT_EQ(hex(cc), "08 01 00 00 00 00 01 00 00");
    EXPECT_EQ(hex(ind->b1), FNAME);
    EXPECT_EQ(rc->hdr.dumsta, TR_SEL_PD);
    EXPECT_EQ(rc->reqac, 0x84);

    selected(0);
    const prim* cnf = upto(ic, 0x1208);
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(hex(cnf->b1), FNAME);
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL);
    EXPECT_EQ(rc->hdr.dumsta, TR_SEL);

    code(ic, FDESRQ);
    EXPECT_NE(upto(rc, 0x1209), nullptr);
    EXPECT_EQ(rc->hdr.dumsta, TR_DES_PD);
    // Resource "A", unit "B", value 5.
    code(rc, FDESRS, bufof("00 01 01 41 01 42 01 05"));
    const prim* ds = upto(ic, 0x120a);
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(contains(ds->b1, "41")) << hex(ds->b1);
    EXPECT_TRUE(contains(ds->b1, "42")) << hex(ds->b1);
    EXPECT_EQ(ic->hdr.dumsta, TI_INI);
    EXPECT_EQ(rc->hdr.dumsta, TR_INI);
}

// The attribute stream of a new FTAM-1 file that may be read: contents
// type, no availability, permitted actions read, no sizes.
const char* const CATT = "04 02 00 00 01 00 03 02 80 00 00 00";

TEST_F(Files, CreateWithItsParameters) {
    up(TI_INI, TR_INI, ACCESS);
    ftam1();
    const std::uint8_t none[9] = {};
    bcb* p[10] = {bufof(FNAME), bufof(CATT)};
    p[7] = bufof("00 00 00 00 00 02 70 77"); // create password "pw"
    user([&] { ftxcrq(ic->upchan, 0, 0x80, none, p, FCRERQ); });
    const prim* ind = upto(rc, 0x120b);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(parm(ind, 11, 1), 0x80);
    EXPECT_TRUE(contains(ind->b1, FNAME)) << hex(ind->b1);
    EXPECT_TRUE(contains(ind->b1, "02 70 77")) << hex(ind->b1);
    EXPECT_EQ(rc->sctn[2], 1);
    EXPECT_EQ(rc->hdr.dumsta, TR_CRE_PD);
    bcb* q[3] = {bufof(FNAME), bufof(CATT)};
    user([&] { ftxcrs(rc->upchan, 0, 0, q[0], q[1], nullptr, nullptr, FCRERS); });
    const prim* cnf = upto(ic, 0x120c);
    ASSERT_NE(cnf, nullptr);
    EXPECT_TRUE(contains(cnf->b1, FNAME)) << hex(cnf->b1);
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL);
    EXPECT_EQ(rc->hdr.dumsta, TR_SEL);
}

// A create the initiator's machine refuses: access beyond the permitted
// actions, a document type nobody knows, no contents type.
TEST_F(Files, CreateChecksItsParameters) {
    const std::tuple<std::uint8_t, const char*, std::int32_t> cases[] = {
        {0xC0, CATT, 3028},
        {0x80, "04 02 00 00 05 00 03 02 80 00 00 00", 5036},
        {0x80, nullptr, 1002},
    };
    for (auto [access, catt, id] : cases) {
        SCOPED_TRACE(id);
        seen.clear();
        up(TI_INI, TR_INI, ACCESS);
        ftam1();
        const std::uint8_t none[9] = {};
        bcb* p[10] = {bufof(FNAME), catt ? bufof(catt) : nullptr};
        user([&] { ftxcrq(ic->upchan, 0, access, none, p, FCRERQ); });
        for (auto& x : at('l'))
            EXPECT_NE(x.evt, PDATRQ);
        aborted(ic, id);
    }
}

// With logging on the PDUs sent are traced by name; the access password
// reaches the peer but never the trace.
TEST_F(Files, TraceNamesThePduAndMasksThePasswords) {
    up(TI_INI, TR_INI, ACCESS);
    logflag = 1;
    const std::uint8_t none[9] = {};
    // "s3cret" for reading, the other seven empty.
    bcb* pw = bufof("00 06 73 33 63 72 65 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    user([&] { ftxslq(ic->upchan, 0x80, none, bufof(FNAME), pw, nullptr, FSELRQ); });
    logflag = 0;
    const prim* ind = upto(rc, 0x1207);
    ASSERT_NE(ind, nullptr);
    EXPECT_TRUE(contains(ind->b1, "73 33 63 72 65 74")) << hex(ind->b1);
    std::string all;
    bool named = false;
    for (auto& r : kertest::reports)
        for (auto& [code, v] : r.items) {
            std::string t(v.begin(), v.end());
            named = named || t.find("F-SELECT-request") != std::string::npos;
            all += t + "|" + hex(v) + "|";
        }
    EXPECT_TRUE(named);
    for (const char* secret : {"s3cret", "73 33 63 72 65 74", "733363726574", "73336372"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    // Traced as sent and as received.
    std::size_t traced = 0;
    for (std::size_t at = 0; (at = all.find("*[F-SELECT-Req]", at)) != std::string::npos; ++at)
        ++traced;
    EXPECT_EQ(traced, 2u) << all;
    EXPECT_NE(all.find("[Access Passwords]"), std::string::npos) << all;
    EXPECT_NE(all.find("** ** ** ** ** **"), std::string::npos) << "the masked octets are shown";
}

// With interface tracing on, the access and create passwords of a request
// and of its indication are dumped as '*' octets of their length; the
// filename and the account as they are.
TEST_F(Files, InterfaceTraceMasksThePasswords) {
    const std::uint8_t none[9] = {};
    const char* const ACPAS = "00 06 73 33 63 72 65 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const char* const CPAS = "00 00 00 00 00 06 6B 33 79 77 30 72";
    const char* const ACCNT = "61 63 63 74";
    auto octets = [](const char* h) {
        auto v = dectest::unhex(h);
        return std::string(v.begin(), v.end());
    };
    const std::string fname = octets(FNAME), catt = octets(CATT);
    struct {
        const char* what;
        std::uint16_t ind;
        const char* carried;          // a password the indication carries
        std::vector<std::string> req; // the request's chain as dumped
        std::function<void()> issue;
    } cases[] = {
        {"F-SELECT",
         0x1207,
         "73 33 63 72 65 74",
         {fname, std::string(22, '*'), "acct"},
         [&] { ftxslq(ic->upchan, 0x80, none, bufof(FNAME), bufof(ACPAS), bufof(ACCNT), FSELRQ); }},
        {"F-CREATE",
         0x120b,
         "6B 33 79 77 30 72",
         {fname, catt, std::string(22, '*'), std::string(12, '*'), "acct"},
         [&] {
             bcb* p[10] = {bufof(FNAME), bufof(CATT)};
             p[6] = bufof(ACPAS);
             p[7] = bufof(CPAS);
             p[8] = bufof(ACCNT);
             ftxcrq(ic->upchan, 0, 0x80, none, p, FCRERQ);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        kertest::reports.clear();
        up(TI_INI, TR_INI, ACCESS);
        ftam1();
        ic->upchan->chup.control |= QTRACE;
        rc->upchan->chup.control |= QTRACE;
        {
            dumpall all;
            user(c.issue);
        }
        const prim* ind = upto(rc, c.ind);
        ASSERT_NE(ind, nullptr);
        EXPECT_TRUE(contains(ind->b1, c.carried)) << "the peer has the password";
        // The request's chain part by part; the indication's passwords come
        // in other buffers, every one masked.
        std::vector<std::string> d = dumped();
        ASSERT_GE(d.size(), c.req.size());
        EXPECT_EQ(std::vector<std::string>(d.begin(), d.begin() + std::ptrdiff_t(c.req.size())),
                  c.req);
        EXPECT_EQ(std::count(d.begin(), d.end(), "acct"), 2);
        std::string all = reported();
        for (const char* secret : {"s3cret", "k3yw0r", "73 33 63 72 65 74", "6B 33 79 77 30 72"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        fromuser(ic, FUABRQ, 1);
    }
}

TEST_F(Files, RefusedSelectLeavesNothingSelected) {
    up(TI_INI, TR_INI, ACCESS);
    select(0x80);
    selected(1);
    const prim* cnf = upto(ic, 0x1208);
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(parm(cnf, 8, 0), 1);
    EXPECT_EQ(ic->hdr.dumsta, TI_INI);
    EXPECT_EQ(rc->hdr.dumsta, TR_INI);
}

TEST_F(Files, ChangeAttributeAndDelete) {
    up(TI_INI, TR_INI, ACCESS);
    select(0x80 | 0x02 | 0x01);
    selected(0);
    changeattr();
    const prim* ind = upto(rc, 0x1211);
    ASSERT_NE(ind, nullptr);
    EXPECT_TRUE(contains(ind->b1, "00 00 01 62")) << hex(ind->b1);
    EXPECT_EQ(rc->hdr.dumsta, TR_CAT_PD);
    changed();
    const prim* cnf = upto(ic, 0x1212);
    ASSERT_NE(cnf, nullptr);
    EXPECT_TRUE(contains(cnf->b1, "00 00 01 62")) << hex(cnf->b1);
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL);

    code(ic, FDELRQ);
    EXPECT_NE(upto(rc, 0x120d), nullptr);
    EXPECT_EQ(rc->hdr.dumsta, TR_DEL_PD);
    code(rc, FDELRS);
    EXPECT_NE(upto(ic, 0x120e), nullptr);
    EXPECT_EQ(ic->hdr.dumsta, TI_INI);
    EXPECT_EQ(rc->hdr.dumsta, TR_INI);
}

// Read attribute: the names asked at the other end, the file name and the
// contents type in the confirmation.
TEST_F(Files, ReadAttributes) {
    up(TI_SEL, TR_SEL, ACCESS);
    ic->reqac = rc->reqac = 0x84;
    const std::uint8_t names[3] = {0xe0, 0, 0};
    user([&] { ftxraq(ic->upchan, names, FRATRQ); });
    const prim* ind = upto(rc, 0x120f);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(parm(ind, 15, 0), 0xe0);
    EXPECT_EQ(rc->hdr.dumsta, TR_RAT_PD);
    // The stream: FTAM-1 as contents type, the other four fields empty.
    bcb* p[9] = {bufof(FNAME), bufof("04 02 00 00 01 00 00 00 00")};
    user([&] { ftxras(rc->upchan, 0, p, nullptr, FRATRS); });
    const prim* cnf = upto(ic, 0x1210);
    ASSERT_NE(cnf, nullptr);
    EXPECT_TRUE(contains(cnf->b1, FNAME)) << hex(cnf->b1);
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL);
    EXPECT_EQ(rc->hdr.dumsta, TR_SEL);
}

// Attribute names of a group the association did not agree are refused
// before anything is sent, and so is reading without read attribute in the
// requested access.
TEST_F(Files, ReadAttributesChecksTheNames) {
    const std::pair<std::uint8_t, std::int32_t> cases[] = {{0x84, 3003}, {0x80, 1017}};
    for (auto [reqac, id] : cases) {
        seen.clear();
        up(TI_SEL, TR_SEL, ACCESS);
        ic->atg = 0;
        ic->reqac = reqac;
        const std::uint8_t names[3] = {0x1f, 0, 0};
        user([&] { ftxraq(ic->upchan, names, FRATRQ); });
        for (auto& x : at('l'))
            EXPECT_NE(x.evt, PDATRQ);
        aborted(ic, id);
    }
}

// Delete and change attribute need their bit in the requested access;
// nothing goes to the peer but the abort.
TEST_F(Files, ActionsOutsideTheRequestedAccessAreRefused) {
    for (std::uint16_t rq : {FDELRQ, FCATRQ}) {
        SCOPED_TRACE(rq);
        seen.clear();
        up(TI_SEL, TR_SEL, ACCESS);
        ic->reqac = rc->reqac = 0x80;
        if (rq == FDELRQ)
            code(ic, rq);
        else
            changeattr();
        for (auto& p : at('l'))
            EXPECT_NE(p.evt, PDATRQ);
        aborted(ic, 1017);
    }
}

TEST_F(Files, ReceivedDeleteOutsideTheRequestedAccessAborts) {
    up(TI_SEL, TR_SEL, ACCESS);
    ic->reqac = 0x01;
    rc->reqac = 0x80;
    code(ic, FDELRQ);
    EXPECT_EQ(upto(rc, 0x120d), nullptr);
    aborted(rc, 1017);
}

TEST_F(Files, SelectBeyondTheAgreedUnitsIsRefused) {
    up(TI_INI, TR_INI, ACCESS);
    ic->fu[0] = 0x08; // file access, no read
    select(0x80);
    aborted(ic, 3039);
}

// A group of two: four indications at the responder, four confirmations
// at the initiator, and both ends in the state the group leads to.
TEST_F(Files, GroupedSelectAndChangeAttribute) {
    up(TI_INI, TR_INI, ACCESS);
    begin(2);
    EXPECT_EQ(ic->hdr.dumsta, TI_GRP);
    select(0x82);
    changeattr();
    code(ic, FEGRRQ);
    EXPECT_EQ(ic->hdr.dumsta, TI_GRP_PD);
    EXPECT_EQ(ups(rc), (std::vector<std::uint16_t>{0x1217, 0x1207, 0x1211, 0x1219}));
    EXPECT_EQ(rc->hdr.dumsta, TR_GRP_PD);
    EXPECT_EQ(rc->nbgrp, 2);
    EXPECT_EQ(rc->thresh, 2);
    code(rc, FBGRRS);
    selected(0);
    changed();
    code(rc, FEGRRS);
    EXPECT_EQ(ups(ic), (std::vector<std::uint16_t>{0x1218, 0x1208, 0x1212, 0x121a}));
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL);
    EXPECT_EQ(rc->hdr.dumsta, TR_SEL);
    EXPECT_EQ(ic->nbgrp, 0);
}

// A refused select inside a group: the rest of the group is not answered
// and both ends come back to the state the group began in.
TEST_F(Files, RefusedSelectInAGroupReturnsToTheStateBefore) {
    up(TI_INI, TR_INI, ACCESS);
    begin(2);
    select(0x82);
    changeattr();
    code(ic, FEGRRQ);
    code(rc, FBGRRS);
    selected(1);
    code(rc, FEGRRS);
    EXPECT_EQ(ups(ic), (std::vector<std::uint16_t>{0x1218, 0x1208, 0x121a}));
    EXPECT_EQ(ic->hdr.dumsta, TI_INI);
    EXPECT_EQ(rc->hdr.dumsta, TR_INI);
}

// Under the management class a group of a select and a deselect reaches
// the end of the regime.
TEST_F(Files, GroupedSelectAndDeselectUnderManagement) {
    up(TI_INI, TR_INI, MANAGEMENT);
    begin(2);
    select(0x04);
    code(ic, FDESRQ);
    code(ic, FEGRRQ);
    code(rc, FBGRRS);
    selected(0);
    code(rc, FDESRS);
    code(rc, FEGRRS);
    EXPECT_EQ(ups(ic), (std::vector<std::uint16_t>{0x1218, 0x1208, 0x120a, 0x121a}));
    EXPECT_EQ(ic->hdr.dumsta, TI_INI);
    EXPECT_EQ(rc->hdr.dumsta, TR_INI);
}

// The grouping errors: where each is found and by which end.
class GroupErrors;
struct grpcase {
    const char* what;
    std::uint8_t cls;
    int istate, rstate;
    void (*steps)(GroupErrors*);
    bool atresponder;
    std::int32_t id;
};

class GroupErrors : public Files, public ::testing::WithParamInterface<grpcase> {
  public:
    using Files::begin;
    using Files::ftam1;
    using Files::open;
    using Files::opened;
    void dr10(std::uint8_t v) {
        reinterpret_cast<std::uint8_t*>(ftam->lecbcdp)[offsetof(Def_ctx, parm) + FPDR10] = v;
    }
    using Files::changeattr;
    using Files::changed;
    using Files::code;
    using Files::select;
    using Files::selected;
    ftctx* i() { return ic; }
    ftctx* r() { return rc; }
};

TEST_P(GroupErrors, AbortTheAssociation) {
    const grpcase& t = GetParam();
    up(t.istate, t.rstate, t.cls);
    t.steps(this);
    aborted(t.atresponder ? rc : ic, t.id);
}

const grpcase grpcases[] = {
    // The transfer class: a select shuts the deselect out of its group.
    {"deselect after select under transfer", TRANSFER, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->begin(2);
         g->select(0x80);
         g->code(g->i(), FDESRQ);
     },
     false, 1015},
    // A group opened in the open regime takes one close only.
    {"second close in a group", ACCESS, TI_OPN, TR_OPN,
     [](GroupErrors* g) {
         g->begin(2);
         g->code(g->i(), FCLORQ);
         g->code(g->i(), FCLORQ);
     },
     false, 1015},
    // The responses come in the order of the requests.
    {"responses out of order", ACCESS, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->begin(2);
         g->select(0x82);
         g->changeattr();
         g->code(g->i(), FEGRRQ);
         g->code(g->r(), FBGRRS);
         g->changed();
     },
     true, 1015},
    // Nothing grouped: the begin-group response has nothing to answer.
    {"begin-group response of an empty group", ACCESS, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->begin(0);
         g->code(g->i(), FEGRRQ);
         g->code(g->r(), FBGRRS);
     },
     true, 1015},
    // Under the transfer class a group must reach the open regime or leave
    // the selection.
    {"transfer group without open", TRANSFER, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->begin(1);
         g->select(0x80);
         g->code(g->i(), FEGRRQ);
     },
     false, 1015},
    // With "Grouping DR10=" set, an open may be refused in a group only when
    // the group began with it.
    {"refused open behind a select with DR10", TRANSFER, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->dr10(1);
         g->ftam1();
         g->begin(2);
         g->select(0x80);
         g->open(0x80, FTAM1);
         g->code(g->i(), FEGRRQ);
         g->code(g->r(), FBGRRS);
         g->selected(0);
         g->opened(1, FTAM1);
         g->dr10(0);
     },
     true, 1015},
    // Outside the access class the group holds exactly its threshold.
    {"fewer requests than the threshold", MANAGEMENT, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->begin(2);
         g->select(0x04);
         g->code(g->i(), FEGRRQ);
     },
     false, 1016},
    // The group ends only when every grouped request has its response.
    {"end-group response with a response owed", ACCESS, TI_INI, TR_INI,
     [](GroupErrors* g) {
         g->begin(1);
         g->select(0x80);
         g->code(g->i(), FEGRRQ);
         g->code(g->r(), FBGRRS);
         g->code(g->r(), FEGRRS);
     },
     true, 1016},
};

INSTANTIATE_TEST_SUITE_P(Relay, GroupErrors, ::testing::ValuesIn(grpcases),
                         [](const auto& i) { return "g" + std::to_string(i.index); });

// The transfer class: a group that selects and opens, four confirmations,
// both ends in the open regime with the contents type agreed.
TEST_F(Files, GroupedSelectAndOpen) {
    up(TI_INI, TR_INI, TRANSFER);
    ftam1();
    begin(2);
    select(0x80);
    open(0x80, FTAM1);
    code(ic, FEGRRQ);
    EXPECT_EQ(ups(rc), (std::vector<std::uint16_t>{0x1217, 0x1207, 0x1213, 0x1219}));
    const prim* ind = upto(rc, FOPNID);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(parm(ind, 19, 1), 0x80);
    EXPECT_EQ(ind->parm.at(std::size_t(ftfieldoff(19, true, 3)) + 2), 1) << "FTAM-1";
    code(rc, FBGRRS);
    selected(0);
    opened(0, FTAM1);
    code(rc, FEGRRS);
    EXPECT_EQ(ups(ic), (std::vector<std::uint16_t>{0x1218, 0x1208, 0x1214, 0x121a}));
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
    for (ftctx* c : {ic, rc}) {
        EXPECT_EQ(c->sctn[2], 1);
        EXPECT_EQ(c->mode, 0x80);
    }
}

// Opened with the contents type unknown, the responder names it; refused,
// the initiator stays with the file selected.
TEST_F(Files, OpenAnsweredAndRefused) {
    for (std::uint8_t state : {0, 1}) {
        SCOPED_TRACE(int(state));
        seen.clear();
        up(TI_SEL, TR_SEL, ACCESS);
        ftam1();
        ic->reqac = rc->reqac = 0x80;
        open(0x80, UNKNOWN);
        EXPECT_EQ(rc->hdr.dumsta, TR_OPN_PD);
        opened(state, FTAM1);
        const prim* cnf = upto(ic, 0x1214);
        ASSERT_NE(cnf, nullptr);
        EXPECT_EQ(parm(cnf, 20, 0), state);
        EXPECT_EQ(ic->hdr.dumsta, state ? TI_SEL : TI_OPN);
        EXPECT_EQ(rc->hdr.dumsta, state ? TR_SEL : TR_OPN);
        if (!state) {
            EXPECT_EQ(ic->sctn[0], 0);
            EXPECT_EQ(ic->sctn[2], 1);
        }
        code(ic, FUABRQ);
    }
}

// What the initiator's user asks of an open that its own machine refuses.
struct opencase {
    const char* what;
    std::uint8_t pmode;
    std::uint8_t ct[3];
    std::int32_t id;
};
const opencase opencases[] = {
    {"writing where only reading was asked", 0x20, {0, 0, 1}, 5021},
    {"no processing mode", 0, {0, 0, 1}, 5023},
    {"a mode the document type has not", 0x40, {0, 0, 1}, 5022},
    {"a document type not agreed", 0x80, {0, 0, 3}, 5036},
    {"a document type nobody knows", 0x80, {0, 0, 5}, 5036},
};

TEST_F(Files, OpenChecksItsParameters) {
    for (const opencase& t : opencases) {
        SCOPED_TRACE(t.what);
        seen.clear();
        up(TI_SEL, TR_SEL, ACCESS);
        ftam1();
        ic->reqac = rc->reqac = 0x80;
        open(t.pmode, t.ct);
        aborted(ic, t.id);
    }
}

// F-RECOVER of activity 3 at checkpoint 7: both ends resume from it, the
// next checkpoint to send is 8; refused, both stay without a file.
TEST_F(Files, RecoverAtTheAgreedCheckpoint) {
    for (std::uint8_t state : {0, 1}) {
        SCOPED_TRACE(int(state));
        seen.clear();
        up(TI_INI, TR_INI, ACCESS);
        for (ftctx* c : {ic, rc})
            c->cond |= FCRECOV;
        ftam1();
        user([&] { ftxrcq(ic->upchan, 0x80, 3, 1, 7, nullptr, FRCORQ); });
        const prim* ind = upto(rc, 0x1229);
        ASSERT_NE(ind, nullptr);
        EXPECT_EQ(prmget32n(ind, 41, 0), 3);
        std::int64_t rp;
        std::memcpy(&rp, ind->parm.data() + ftfieldoff(41, true, 2), 8);
        EXPECT_EQ(rp, 7);
        EXPECT_EQ(rc->hdr.dumsta, TR_RCO_PD);
        EXPECT_EQ(rc->mode, 0x80);
        user([&] { ftxrcs(rc->upchan, state, state, FTAM1, 7, nullptr, nullptr, FRCORS); });
        const prim* cnf = upto(ic, 0x122a);
        ASSERT_NE(cnf, nullptr);
        EXPECT_EQ(parm(cnf, 42, 1), state);
        EXPECT_EQ(ic->hdr.dumsta, state ? TI_INI : TI_OPN);
        EXPECT_EQ(rc->hdr.dumsta, state ? TR_INI : TR_OPN);
        for (ftctx* c : {ic, rc}) {
            EXPECT_EQ(c->nxcpi, 8);
            EXPECT_EQ(c->acpi, 7);
            EXPECT_EQ((c->cond & FCRESUME) != 0, state == 0);
        }
        EXPECT_EQ(ic->sctn[2], 1);
        code(ic, FUABRQ);
    }
}

// In an open FTAM-2 file (flat, ordered records): locate by FADU number
// and erase from the beginning of the file, each answered; the number and the identity
// decoded at the other end.
TEST_F(Files, LocateAndErase) {
    up(TI_OPN, TR_OPN, ACCESS);
    for (ftctx* c : {ic, rc}) {
        c->sctn[0] = 0;
        c->sctn[2] = 2;
        c->mode = 0x88;
    }
    user([&] { ftxlcq(ic->upchan, 0x50, 0, 7, nullptr, FLOCRQ); });
    const prim* ind = upto(rc, 0x121b);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(parm(ind, 27, 1), 0x50);
    EXPECT_EQ(prmget32n(ind, 27, 0), 7);
    EXPECT_EQ(rc->hdr.dumsta, TR_LOC_PD);
    user([&] { ftxlcs(rc->upchan, 0x50, 0, 7, nullptr, nullptr, FLOCRS); });
    const prim* cnf = upto(ic, 0x121c);
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(parm(cnf, 28, 1), 0x50);
    EXPECT_EQ(prmget32n(cnf, 28, 0), 7);
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);

    user([&] { ftxrsq(ic->upchan, 0x20, 0, nullptr, FERARQ); });
    const prim* er = upto(rc, 0x121d);
    ASSERT_NE(er, nullptr);
    EXPECT_EQ(parm(er, 29, 1), 0x20);
    EXPECT_EQ(rc->hdr.dumsta, TR_RAS_PD);
    code(rc, FERARS);
    EXPECT_NE(upto(ic, 0x121e), nullptr);
    EXPECT_EQ(ic->hdr.dumsta, TI_OPN);
    EXPECT_EQ(rc->hdr.dumsta, TR_OPN);
}

// What locate and erase refuse before anything is sent.
TEST_F(Files, LocateAndEraseChecks) {
    struct lcase {
        const char* what;
        std::uint8_t doctype, mode;
        std::uint16_t rq;
        std::uint8_t ident, lock;
        std::int32_t id;
    };
    const lcase cases[] = {
        {"erase without erase in the processing mode", 2, 0x80, FERARQ, 0x00, 0, 1017},
        {"locate by number in an unstructured file", 1, 0x80, FLOCRQ, 0x50, 0, 5004},
        {"erase of the first record of a flat file", 2, 0x88, FERARQ, 0x00, 0, 5004},
        {"a lock without locking enabled", 2, 0x80, FLOCRQ, 0x50, 1, 1000},
        {"a lock of 2", 2, 0x80, FLOCRQ, 0x50, 2, 1001},
    };
    for (const lcase& t : cases) {
        SCOPED_TRACE(t.what);
        seen.clear();
        up(TI_OPN, TR_OPN, ACCESS);
        ic->sctn[0] = 0;
        ic->sctn[2] = t.doctype;
        ic->mode = t.mode;
        if (t.rq == FLOCRQ)
            user([&] { ftxlcq(ic->upchan, t.ident, t.lock, 1, nullptr, FLOCRQ); });
        else
            user([&] { ftxrsq(ic->upchan, t.ident, 1, nullptr, FERARQ); });
        for (auto& x : at('l'))
            EXPECT_NE(x.evt, PDATRQ);
        aborted(ic, t.id);
    }
}

TEST_F(Files, CloseWithItsDiagnostic) {
    up(TI_OPN, TR_OPN, ACCESS);
    ic->rcmd = rc->rcmd = 1;
    code(ic, FCLORQ);
    EXPECT_NE(upto(rc, 0x1215), nullptr);
    EXPECT_EQ(rc->hdr.dumsta, TR_CLO_PD);
    // Type 2, identifier 1008, observer 4, source 5, no delay, no text.
    code(rc, FCLORS, nullptr, bufof("00 01 02 02 03 F0 04 05 00 00"));
    const prim* cnf = upto(ic, 0x1216);
    ASSERT_NE(cnf, nullptr);
    EXPECT_TRUE(contains(cnf->b2, "03 F0")) << hex(cnf->b2);
    EXPECT_EQ(ic->hdr.dumsta, TI_SEL);
    EXPECT_EQ(rc->hdr.dumsta, TR_SEL);
    EXPECT_EQ(ic->rcmd, 0);
    EXPECT_EQ(rc->rcmd, 0);
}

} // namespace
