// The FTAM machine between two contexts met through the relay: the rows of
// the state tables with their actions and next states, the abort path of
// what the tables do not allow, context creation without a free context,
// the analysis of received P-DATA, the user primitives' issuers and trace,
// and the entity's start, show and reports.
#include "ftm/ftmactx.h"
#include "gen/osiitf.h"
#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "ftm/ftmsel.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

bool contains(const std::vector<std::uint8_t>& v, const std::string& h) {
    auto n = dectest::unhex(h);
    return std::search(v.begin(), v.end(), n.begin(), n.end()) != v.end();
}

// A Diagnostic element's identifier as its [1] element.
std::string ident(int id) {
    char t[16];
    if (id < 128)
        std::snprintf(t, sizeof t, "81 01 %02X", id);
    else
        std::snprintf(t, sizeof t, "81 02 %02X %02X", id >> 8, id & 0xff);
    return t;
}

// How a case's event reaches the machine.
enum from { USER, STACK, PDU };
// What follows: the abort path; the event is dropped and the state kept; or
// a PDU of the peer is decoded, discarded and the owed ready sent.
enum outcome { ABORTS, DROPPED, DISCARDED };

struct rowcase {
    const char* what;
    bool ini;
    int state;
    std::uint64_t cond;
    from src;
    std::uint16_t code; // the primitive (USER, STACK), the PDU's event (PDU)
    const char* octets; // the PDU (PDU); "F " leads one of the FADU context
    outcome out;
    std::int32_t id; // diagnostic identifier of the abort
};

constexpr std::uint64_t SEND = FCMAYSEND, RECV = FCMAYRECV, END = FCDATAEND;

// Every row present in the tables, and one event that reaches the
// terminator in each kind of state.
const rowcase rows[] = {
    {"TI_CAN_PD cancel PDU after the data end", true, TI_CAN_PD, END, PDU, 0, "7F 25 00", ABORTS,
     1007},
    {"TI_CAN_PD F-READY-Req at the initiator", true, TI_CAN_PD, 0, USER, FRDYRQ, nullptr, DROPPED,
     0},
    {"TSENDER transfer-end PDU at the initiator", true, TSENDER, 0, PDU, 0, "7F 23 00", ABORTS,
     1007},
    {"TSENDER F-CANCEL-Req after the data end", true, TSENDER, END, USER, FCANRQ, nullptr, ABORTS,
     0},
    {"TRECVER ready from the stack side", false, TRECVER, 0, STACK, PRDYID, nullptr, DROPPED, 0},
    {"TRECVER cancel PDU after the data end", false, TRECVER, END, PDU, 0, "7F 25 00", ABORTS,
     1007},
    {"TR_TRE_PD F-CANCEL-Req while sending", false, TR_TRE_PD, FCSENDER, USER, FCANRQ, nullptr,
     ABORTS, 0},
    {"TR_CAN_PD F-CANCEL-Req as the sender after the end", false, TR_CAN_PD, FCSENDER | END, USER,
     FCANRQ, nullptr, ABORTS, 0},
    {"TR_CAN_PD F-SEND-Req", false, TR_CAN_PD, SEND, USER, FSNDRQ, nullptr, DROPPED, 0},
    {"TR_CAN_PD F-READY-Req at the initiator", true, TR_CAN_PD, 0, USER, FRDYRQ, nullptr, DROPPED,
     0},
    {"TR_CAN_PD F-RECEIVE-Req", false, TR_CAN_PD, RECV, USER, FRCVRQ, nullptr, DROPPED, 0},
    {"TR_CAN_PD F-TRANSFER-END-Req at the initiator", true, TR_CAN_PD, END, USER, FTRERQ, nullptr,
     DROPPED, 0},
    {"TI_CAN_PD ready not awaited", false, TI_CAN_PD, 0, STACK, PRDYID, nullptr, DROPPED, 0},
    {"TR_CAN_PD ready not awaited", true, TR_CAN_PD, 0, STACK, PRDYID, nullptr, DROPPED, 0},
    {"TI_CAN_PD F-DATA-END PDU", true, TI_CAN_PD, 0, PDU, 0x8218, "BF 22 03 45 01 00", DISCARDED,
     0},
    {"TI_CAN_PD F-TRANSFER-END PDU", false, TI_CAN_PD, 0, PDU, 0x820e, "BF 23 00", DISCARDED, 0},
    {"TI_CAN_PD node descriptor", true, TI_CAN_PD, 0, PDU, 0x8215, "F 60 00", DISCARDED, 0},
    {"TI_CAN_PD enter subtree", true, TI_CAN_PD, 0, PDU, 0x8216, "F 41 00", DISCARDED, 0},
    {"TI_CAN_PD exit subtree", true, TI_CAN_PD, 0, PDU, 0x8217, "F 42 00", DISCARDED, 0},
    // Predicates that fail: the same events without their condition bits.
    {"TR_CAN_PD F-SEND-Req without leave to send", false, TR_CAN_PD, 0, USER, FSNDRQ, nullptr,
     ABORTS, 0},
    {"TI_CAN_PD F-READY-Req at the responder", false, TI_CAN_PD, 0, USER, FRDYRQ, nullptr, ABORTS,
     0},
    {"TSENDER F-CANCEL-Req without leave to send", false, TSENDER, 0, USER, FCANRQ, nullptr, ABORTS,
     0},
    // The terminator.
    {"TR_OPN F-SELECT PDU", false, TR_OPN, 0, PDU, 0, "66 00", ABORTS, 1007},
    // A ready nothing awaits, in a state without a row for it.
    {"TI_TRE_PD ready not awaited", true, TI_TRE_PD, 0, STACK, PRDYID, nullptr, DROPPED, 0},
    {"TI_INI token give", true, TI_INI, 0, STACK, PGTKID, nullptr, ABORTS, 1007},
    {"TR_INI F-SELECT-Rsp", false, TR_INI, 0, USER, FSELRS, nullptr, ABORTS, 0},
    {"TI_SEL F-RESTART-Req", true, TI_SEL, FCACLASS, USER, FRSTRQ, nullptr, ABORTS, 0},
    {"TSENDER F-SEND-Req without leave to send", true, TSENDER, 0, USER, FSNDRQ, nullptr, ABORTS,
     0},
};

class Rows : public Relay, public ::testing::WithParamInterface<rowcase> {};

TEST_P(Rows, TakeTheirActionAndNextState) {
    const rowcase& t = GetParam();
    auto [ic, rc] = pair(t.ini ? t.state : TI_OPN, t.ini ? t.cond : 0, t.ini ? TR_OPN : t.state,
                         t.ini ? 0 : t.cond);
    ftctx* c = t.ini ? ic : rc;
    ftctx* other = t.ini ? rc : ic;
    Channel* mine = c->upchan;
    if (t.src == USER)
        fromuser(c, t.code);
    else if (t.src == STACK)
        fromstack(c, t.code);
    else if (std::string(t.octets).rfind("F ", 0) == 0)
        fromstack(c, PDATID, pdu(t.octets + 2, true, c->fadu));
    else
        fromstack(c, PDATID, pdu(t.octets));
    const staterow* r = ftrow(t.state, t.code, t.cond | (t.ini ? FCINIT : 0));
    if (t.out != ABORTS) {
        if (t.out == DROPPED) {
            EXPECT_EQ(r->action, ftfdrp) << t.what;
        }
        EXPECT_EQ(r->next, t.state);
        EXPECT_EQ(c->hdr.dumsta, t.state) << t.what;
        EXPECT_TRUE(at('h').empty()) << t.what;
        EXPECT_EQ(at('l').size(), t.out == DISCARDED ? 1u : 0u) << t.what;
        if (t.out == DISCARDED) {
            EXPECT_EQ(at('l').at(0).evt, PRDYRQ);
        }
        EXPECT_EQ(c->dta, nullptr);
        // The test ends the association as the user would.
        fromuser(c, FUABRQ, 1);
        ASSERT_NE(find('h', FUABID), nullptr) << "the peer's user hears of the abort";
        EXPECT_EQ(find('h', FUABID)->k, other->upchan);
        return;
    }
    // The user at this end and the peer's user both learn of the abort;
    // the peer machine gets an A-ABORT that carries an F-P-ABORT PDU.
    const prim* down = find('l', AUABRQ);
    ASSERT_NE(down, nullptr) << t.what;
    EXPECT_EQ(down->k, c->dnchan);
    EXPECT_EQ(down->b2.empty() ? 0 : down->b2[0], 0xA5) << t.what << ": " << hex(down->b2);
    auto ups = at('h');
    ASSERT_EQ(ups.size(), 2u) << t.what;
    EXPECT_EQ(ups[0].evt, FPABID);
    EXPECT_EQ(ups[0].k, mine);
    EXPECT_EQ(ups[1].evt, FPABID);
    EXPECT_TRUE(contains(down->b2, ident(t.id))) << t.what << ": " << hex(down->b2);
    EXPECT_TRUE(contains(ups[1].b2, ident(t.id))) << t.what << ": " << hex(ups[1].b2);
    // Events from the user are not the stack's fault: no identifier.
    if (t.src != USER) {
        EXPECT_TRUE(contains(ups[0].b2, ident(t.id)));
    }
    const kertest::report* a = kertest::lastreport(FMAUTERR);
    ASSERT_NE(a, nullptr) << "Automata error: ";
    EXPECT_EQ(a->num(264), t.state);
    EXPECT_EQ(a->cls & 0x3f, 2);
}

INSTANTIATE_TEST_SUITE_P(Relay, Rows, ::testing::ValuesIn(rows),
                         [](const auto& i) { return "r" + std::to_string(i.index); });

// Every table ends with the terminator, also the states nothing leads to.
TEST(Tables, EndWithTheTerminator) {
    for (int s = 0; s < FTNSTATES; ++s) {
        const staterow* r = ftrow(s, 0xffff, ~0ull);
        EXPECT_EQ(r->event, FEPROTO) << s;
        EXPECT_EQ(r->action, ftrinv);
        EXPECT_EQ(r->next, 0);
    }
    for (int s : {1, 22, 26, 27, 28, 29, 30, 53})
        EXPECT_EQ(statelist[s], nullptr) << s;
}

TEST_F(Relay, InitializeWithoutAFreeContextIsRefusedToTheUser) {
    pair(TI_OPN, 0, TR_OPN, 0); // both context blocks of the entity
    Channel* k = chan(high_, 3);
    GLP = high_;
    xfer(k, 0, FINIRQ);
    run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].side, 'h');
    EXPECT_EQ(seen[0].evt, FINICN);
    EXPECT_EQ(seen[0].parm.at(0), 1);
    EXPECT_TRUE(contains(seen[0].b2, ident(9))) << hex(seen[0].b2);
    const kertest::report* r = kertest::lastreport(FMERRID);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->num(259), 9);
    // Clean up the pair through the user's abort.
    for (ftctx* c = reinterpret_cast<ftctx*>(ftam->lecbcx1); c;
         c = reinterpret_cast<ftctx*>(ftam->lecbcx1))
        fromuser(c, FUABRQ, 1);
}

TEST_F(Relay, AssociationIndicationThatCannotBeTakenIsRefusedWithItsDiagnostic) {
    // Context list: ACSE, FTAM PCI, a document syntax.
    bcb* list = bufof("05 03 00 01 00 01 05 04 00 03 00 01 05 06 00 05 00 01");
    bcb* parts[5];
    // Application context name, calling AP title and AE qualifier, called
    // AP title and AE qualifier.
    const char* octets[5] = {"0A", "0B", "0C", "0D", "0E"};
    for (int k = 0; k < 5; ++k)
        parts[k] = bufof(octets[k]);
    for (int k = 0; k < 4; ++k)
        parts[k]->bufnxt = parts[k + 1];
    Channel* k = nullptr;
    osicreate(nullptr, &k, 1, 2);
    intcb* i = osigetint();
    i->intlength = 116;
    std::memset(i->intparm, 0, 116);
    i->intparm[96] = PBPSCSL;
    i->intparm[97] = 0x1f;
    i->intbf1p = list;
    i->intbf2p = parts[0];
    i->intevnt = AASSID;
    GLP = low_;
    osixfer(i, k);
    run();
    const prim* r = find('l', AREFRS);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->k, k);
    EXPECT_EQ(r->parm.at(23), 1); // result: rejected permanent
    EXPECT_EQ(r->parm.at(25), 1); // diagnostic
    // The result list, then the F-INITIALIZE response refusing with 2009:
    // the called title does not decode.
    const std::string rl = "05 03 00 01 00 01 05 04 00 03 00 01 04 06 00 05 10 A1";
    EXPECT_EQ(hex(r->b1).substr(0, rl.size()), rl);
    EXPECT_TRUE(contains(r->b1, "55 01 01 45 01 02")) << "state failure, permanent error";
    EXPECT_TRUE(contains(r->b1, ident(2009))) << hex(r->b1);
    EXPECT_EQ(hex(r->b2), "28 C2 7B 01 01") << "no responding title from an undecodable one";
    EXPECT_EQ(r->parm.at(22), 0x01);
    EXPECT_TRUE(at('h').empty());
}

TEST_F(Relay, IncompletePduWaitsAndAReadyGoesDown) {
    ftctx* c = context(false, TR_OPN, 0);
    // An indication without data and nothing queued: only the ready.
    fromstack(c, PDATID);
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(c->hdr.dumsta, TR_OPN);
    readies = 0;
    fromstack(c, PDATID, pdu("66 00", false));
    EXPECT_EQ(c->hdr.dumsta, TR_OPN);
    EXPECT_EQ(readies, 1);
    EXPECT_NE(c->fpsdu, nullptr);
    EXPECT_EQ(c->dta, nullptr);
    // An indication without data ends the value: the PDU is complete.
    fromstack(c, PDATID);
    const prim* d = find('l', AUABRQ);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(contains(d->b2, ident(1007))) << hex(d->b2);
    EXPECT_NE(find('h', FPABID), nullptr);
}

TEST_F(Relay, InputWaitsWhileTheUserFlowIsClosed) {
    ftctx* c = context(false, TR_OPN, 0);
    c->ffup = 1;
    fromstack(c, PDATID, pdu("66 00"));
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(c->fpsdu, nullptr);
    EXPECT_EQ(c->sfup, 1);
    fromuser(c, FUABRQ, 1); // the purge releases the queue
    EXPECT_NE(find('l', AUABRQ), nullptr);
}

TEST_F(Relay, PduErrorsGiveTheirIdentifiers) {
    struct {
        const char* octets;
        std::int32_t pci;
        std::int32_t id;
    } cases[] = {
        {"61 00", 1, 1010}, // an FTAM PCI tag outside 6..40
        {"66 00", 7, 1},    // a context the association does not have
    };
    for (auto& t : cases) {
        seen.clear();
        ftctx* c = context(false, TR_OPN, 0);
        fromstack(c, PDATID, pdu(t.octets, true, t.pci));
        const prim* d = find('l', AUABRQ);
        ASSERT_NE(d, nullptr) << t.octets;
        EXPECT_TRUE(contains(d->b2, ident(t.id))) << hex(d->b2);
        const kertest::report* r = kertest::lastreport(FMERRID);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->num(259), t.id);
    }
    const kertest::report* s = kertest::lastreport(FMSEECTX);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text(512).rfind("fpci [", 0), 0u) << s->text(512);
}

TEST_F(Relay, AbortsFromTheStackSide) {
    // A provider abort with a transient reason, an A-ABORT without data.
    struct {
        std::uint16_t code;
        std::uint8_t reason;
        std::uint8_t type;
    } cases[] = {{APABID, 0xfe, 1}, {APABID, 0x05, 2}, {AUABID, 0, 1}};
    for (auto& t : cases) {
        seen.clear();
        ftctx* c = context(true, TI_OPN, 0);
        fromstack(c, t.code, nullptr, t.reason);
        ASSERT_EQ(at('h').size(), 1u);
        EXPECT_EQ(at('h')[0].evt, FPABID);
        EXPECT_EQ(at('h')[0].parm.at(0), t.type);
        EXPECT_TRUE(contains(at('h')[0].b2, ident(1011)));
        EXPECT_TRUE(at('l').empty());
        EXPECT_EQ(kertest::lastreport(FMAUTERR), nullptr) << "aborts are no automata error";
    }
}

TEST_F(Relay, AbortsCarryNoPduWhenTheSessionSaysSo) {
    ftctx* c = context(true, TI_OPN, 0);
    c->sfu[0] = FSFUNOPDU;
    fromuser(c, FUABRQ, 1);
    const prim* d = find('l', AUABRQ);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->b1.empty() && d->b2.empty());
}

TEST_F(Relay, ShowAnswersWithTheContext) {
    ftctx* c = context(true, TI_OPN, FCREAD);
    GCCP = c;
    ftshow();
    const kertest::report* r = kertest::lastreport(FMCTX);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cls & 0x3f, 5);
    EXPECT_EQ(r->num(1289), long(FCREAD | FCINIT));
    ASSERT_NE(r->item(1286), nullptr);
    GCCP = nullptr;
    fromuser(c, FUABRQ, 1);
}

TEST_F(Relay, ContextDescriptionMatchesTheContext) {
    EXPECT_EQ(ftcxend(), sizeof(ftctx));
    EXPECT_EQ(ftvcxd(), 1);
    auto off = [](const char* n) {
        for (int i = 0; i < ftcxn; ++i)
            if (std::string(ftcxdesc[i].name) == n) return ftcxoff(i);
        return std::size_t(0);
    };
    EXPECT_EQ(off("upchan"), offsetof(ftctx, upchan));
    EXPECT_EQ(off("cond"), offsetof(ftctx, cond));
    EXPECT_EQ(off("fpci"), offsetof(ftctx, fpci));
    EXPECT_EQ(off("pad"), offsetof(ftctx, pad));
    EXPECT_EQ(off("conc"), offsetof(ftctx, conc));
    EXPECT_EQ(off("dfltctx"), offsetof(ftctx, dfltctx));
    EXPECT_EQ(kertest::lastreport(FMBADCTX), nullptr);
}

TEST_F(Relay, TraceNamesEveryUserPrimitive) {
    intcb* i = osigetint();
    GIP = i;
    itf_mode = ITFNAME;
    struct {
        std::uint16_t code;
        const char* name;
    } names[] = {
        {FINIRQ, "F-INITIALIZE-Req"}, {FINICN, "F-INITIALIZE-Cnf(Negative)"},
        {FPABID, "F-PROV-ABORT-Ind"}, {0x2206, "Unknown primitive"},
        {FSNDRQ, "F-SEND-Req"},       {0x1222, "F-RECEIVE-Cnf"},
        {FRDYID, "F-READY-Ind"},      {FWRITCF, "F-WRITE-Cnf"},
        {FTRMRS, "F-TERMINATE-Rsp"},  {0x122a, "F-RECOVER-Cnf"},
    };
    for (auto& n : names) {
        i->intevnt = n.code;
        ftitf(ITFNAME);
        EXPECT_STREQ(itf_name, n.name);
    }
    int named = 0;
    for (int up = 0; up < 2; ++up)
        for (int s = 0; s < FSLOTS; ++s) {
            i->intevnt = std::uint16_t((up ? 0x1200 : 0x2200) + s);
            ftitf(ITFNAME);
            named += std::string(itf_name) != "Unknown primitive";
        }
    EXPECT_EQ(named, 2 * FSLOTS - 4); // slots 6, 32, 45, 47 have no request
    GIP = nullptr;
    relinter(i);
    itf_mode = ITFREP;
}

TEST_F(Relay, TraceShowsTheParametersByName) {
    // F-INITIALIZE-Req as the user issues it, traced on its channel.
    Channel* k = chan(high_, 3);
    const std::uint8_t psap[] = {2, 'p', 's', 1, 's', 1, 't', 4, 127, 0, 0, 1};
    const std::uint8_t fu[2] = {0x3f, 0xe0};
    bcb* p[6] = {ftmtest::text("O1-3"), nullptr, nullptr, nullptr, ftmtest::text("acct"), nullptr};
    k->chup.control |= QTRACE;
    GLP = high_;
    ASSERT_EQ(ftxinq(k, 3, 0x20, 0x80, 0, 1, psap, fu, 5, p, FINIRQ), 0);
    run();
    std::vector<std::string> fields;
    bool named = false;
    for (auto& r : kertest::reports)
        if (r.code == KRPRIM)
            for (auto& [code, v] : r.items) {
                std::string s(v.begin(), v.end());
                if (!s.empty() && s.back() == 0) s.pop_back();
                if (code == IPNAME) fields.push_back(s);
                named |= s.find("F-INITIALIZE-Req") != std::string::npos;
            }
    EXPECT_TRUE(named);
    for (const char* f : {"Sap", "Chkpt window", "Remote psap", "Service Class", "FU", "Buf qlf"})
        EXPECT_NE(std::find(fields.begin(), fields.end(), f), fields.end()) << f;
    // The machine refused it (no initialize action yet): F-INITIALIZE-Cnf(Negative).
    EXPECT_NE(find('h', FINICN), nullptr);
}

// With every buffer dumped, the filestore password shows as '*' octets of
// its length, the other parts of the chain as they are.
TEST_F(Relay, TraceMasksTheFilestorePassword) {
    Channel* k = chan(high_, 3);
    const std::uint8_t psap[] = {2, 'p', 's', 1, 's', 1, 't', 4, 127, 0, 0, 1};
    const std::uint8_t fu[2] = {0x3f, 0xe0};
    bcb* p[6] = {ftmtest::text("O1-3"),  nullptr, nullptr, nullptr, ftmtest::text("acct"),
                 ftmtest::text("s3cr3t")};
    k->chup.control |= QTRACE;
    {
        dumpall all;
        GLP = high_;
        ASSERT_EQ(ftxinq(k, 3, 0x20, 0x80, 0, 1, psap, fu, 5, p, FINIRQ), 0);
        run();
    }
    std::vector<std::string> d = dumped();
    ASSERT_GE(d.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(d.begin(), d.begin() + 3),
              (std::vector<std::string>{"O1-3", "acct", "******"}));
    std::string all = reported();
    for (const char* secret : {"s3cr3t", "73 33 63 72 33 74", "733363723374"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    EXPECT_NE(find('h', FINICN), nullptr);
}

TEST_F(Relay, IssuersRefuseAnAddressThatDoesNotFit) {
    Channel* k = chan(high_, 3);
    std::uint8_t psap[42] = {40};
    const std::uint8_t fu[2] = {0, 0};
    bcb* p[6] = {ftmtest::text("x"), nullptr, nullptr, nullptr, nullptr, nullptr};
    GLP = high_;
    EXPECT_EQ(ftxinq(k, 3, 0x20, 0, 0, 0, psap, fu, 1, p, FINIRQ), -1);
    run();
    EXPECT_TRUE(seen.empty());
    // The channel was never used: give it back.
    GLP = high_;
    xfer(k, 0, FUABRQ);
    run();
}

TEST_F(Relay, ChainsOfSeveralParametersComeApartAgain) {
    bcb* a = ftmtest::text("name");
    bcb* b1 = ftmtest::text("acct1");
    bcb* b2 = ftmtest::text("acct2");
    b1->bufnxt = b2;
    bcb* v[3] = {a, nullptr, b1};
    std::uint8_t qlf[3];
    intcb* i = osigetint();
    ftbsbc(v, 3, qlf, &i->intbf1p);
    EXPECT_EQ(qlf[0], 1);
    EXPECT_EQ(qlf[1], 0);
    EXPECT_EQ(qlf[2], 2);
    GIP = i;
    bcb* out[3];
    ftdsbc(out, 3, qlf);
    GIP = nullptr;
    EXPECT_EQ(i->intbf1p, nullptr);
    EXPECT_EQ(bytes(out[0]), bytes(a));
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(out[2], b1);
    EXPECT_EQ(out[2]->bufnxt, b2);
    EXPECT_EQ(qlf[2], 0);
    for (bcb*& o : out)
        osirelb(&o);
    relinter(i);
}

TEST_F(Relay, ReceiveConfirmationGoesOutInTheCurrentBlock) {
    Channel* k = chan(ftam, 3);
    intcb* i = osigetint();
    ASSERT_EQ(i->intctrl & (ICPOOLED | ICSUPPL | ICSTATIC), ICPOOLED);
    GIP = i;
    GLP = ftam;
    bcb* elem = ftmtest::text("data");
    ASSERT_EQ(ftxdtr(k, 1, 0, 7, elem, nullptr, 0x1222), 0);
    EXPECT_EQ(GIP, nullptr);
    run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].evt, 0x1222);
    EXPECT_EQ(seen[0].blk, i);
    EXPECT_EQ(hex(seen[0].b1), hex(dectest::unhex("64 61 74 61")));
    std::int64_t ck = 0;
    std::memcpy(&ck, seen[0].parm.data(), 8);
    EXPECT_EQ(ck, 7);
    EXPECT_EQ(seen[0].parm.at(8), 1);
    GLP = ftam;
    xfer(k, 0, FPABID); // the channel goes with an abort
    run();
}

} // namespace

namespace {

using namespace ftmrelay;

// A positive F-INITIALIZE response the machine cannot take refuses the
// association only while it is being established; in an established one
// the peer gets an abort, so that it is never left waiting.
TEST_F(Relay, PositiveInitializeResponseOutOfTurn) {
    struct {
        int state;
        std::uint16_t down;
    } cases[] = {{TR_INI_PD, AREFRS}, {TR_OPN, AUABRQ}, {TR_INI, AUABRQ}};
    for (auto& t : cases) {
        seen.clear();
        ftctx* c = context(false, t.state, 0);
        fromuser(c, FINIRS);
        auto l = at('l');
        ASSERT_EQ(l.size(), 1u) << t.state;
        EXPECT_EQ(l[0].evt, t.down) << t.state;
        ASSERT_NE(find('h', FPABID), nullptr);
    }
}

// Entity start: its messages, once per process for the tables; a second
// start attaches the pool and checks again.
TEST(Start, ReportsItsSteps) {
    auto r = kertest::inchild([] {
        static const std::uint8_t good[40][32] = {
            {0}, {1, 1}, {1, 1},    {0x81, 1}, {0x81, 1}, {0x81, 1}, {0x81, 1}, {0}, {0},
            {0}, {0},    {0},       {0},       {0},       {0},       {0},       {0}, {0},
            {0}, {0},    {0x81, 1}, {0x81, 1}, {0x81, 1}, {0x81, 1}, {0},       {0}, {0},
            {0}, {0},    {0},       {0},       {0},       {1, 1}};
        auto boot = [](const std::uint8_t(*table)[32]) {
            osireset();
            kertest::reports.clear();
            bmrbuf = kertest::bmr;
            bmrblg = sizeof kertest::bmr;
            bmrout = kertest::capture;
            ftpsttab = table;
            ftpstrows = table ? 40 : 0;
            confftropa(ftautom, ftshow, ftspec);
            kertest::poolsfresh();
            osiinit(nullptr);
        };
        auto has = [](int code) {
            for (auto& x : kertest::reports)
                if (x.code == code && (x.cls & 0x3f) == 5) return true;
            return false;
        };
        ftlpdu = 0; // as in a process that never started the entity
        boot(nullptr);
        std::printf("first %d%d%d%d%d\n", has(FMDECTAB), has(FMENV), has(FMPOOL), has(FMBADPST),
                    has(FMBADCTX));
        boot(good);
        std::printf("second %d%d%d%d%d\n", has(FMDECTAB), has(FMENV), has(FMPOOL), has(FMBADPST),
                    has(FMBADCTX));
        std::uint8_t bad[40][32];
        std::memcpy(bad, good, sizeof bad);
        bad[21][0] = 1; // an abstract syntax the table must mark as one
        boot(bad);
        std::printf("bad %d\n", has(FMBADPST));
        const kertest::report* e = kertest::lastreport(FMENV);
        std::printf("env %s\n", e ? "again" : "none");
        osireset();
        kertest::poolsrestore();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("first 11110"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second 00100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bad 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("env none"), std::string::npos) << r.out;
}

TEST(Start, DecoderExitsByNumber) {
    auto r = kertest::inchild([] {
        osireset();
        kertest::reports.clear();
        bmrbuf = kertest::bmr;
        bmrblg = sizeof kertest::bmr;
        bmrout = kertest::capture;
        confftropa(ftautom, ftshow, ftspec);
        kertest::poolsfresh();
        osiinit(nullptr);
        for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
            if (e->lecblid == 62) GLP = e;
        asnreq rec{};
        int a = ftspec(SPCODEC + 777, &rec);
        std::printf("default %d %ld %d\n", a, long(rec.op),
                    kertest::lastreport(FMDEFAULT) != nullptr);
        rec.op = 0;
        int b = ftspec(SPCODEC, &rec);
        std::printf("alloc %d %ld %d\n", b, long(rec.op), kertest::lastreport(FMALLOC) != nullptr);
        std::printf("exit-trace %d\n", kertest::lastreport(FMEXIT) != nullptr);
        osireset();
        kertest::poolsrestore();
    });
    EXPECT_NE(r.out.find("default 1 1 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("alloc 1 1 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit-trace 0"), std::string::npos) << r.out;
}

} // namespace

namespace {

using namespace ftmrelay;

// The selection coders read the association from the machine's context
// while it runs for one; a view the caller holds goes first.
TEST_F(Relay, SelectionCodersReadTheMachinesContext) {
    ftctx* c = context(false, TR_OPN, 0);
    c->atg = FTAG_SECURITY;
    GCCP = c;
    GLP = ftam;
    EXPECT_EQ(&ftselcur(), c);
    EXPECT_TRUE(ftselresp());
    ftasv view{};
    view.cond = FCINIT;
    ftacx = &view;
    EXPECT_EQ(&ftselcur(), &view);
    EXPECT_FALSE(ftselresp());
    ftacx = nullptr;
    GCCP = nullptr;
    EXPECT_FALSE(ftselresp()) << "without a context the coders see an initiator";
    fromuser(c, FUABRQ, 1);
}

} // namespace

namespace {

using namespace ftmrelay;

// With "FTAM debug=" bit 0x01 every event leaves its state trace; without
// it none.
TEST_F(Relay, StateTraceFollowsTheDebugParameter) {
    auto* parm = reinterpret_cast<std::uint8_t*>(ftam->lecbcdp) + offsetof(Def_ctx, parm);
    for (std::uint8_t debug : {0, 1}) {
        kertest::reports.clear();
        parm[FPDEBUG] = debug;
        ftctx* c = context(true, TI_OPN, 0);
        fromstack(c, PRDYID); // dropped: the context stays
        const kertest::report* cur = kertest::lastreport(FMCURST);
        const kertest::report* nxt = kertest::lastreport(FMNXTST);
        EXPECT_EQ(cur != nullptr, debug == 1);
        EXPECT_EQ(nxt != nullptr, debug == 1);
        if (cur) {
            EXPECT_EQ(cur->num(263), PRDYID);
            EXPECT_EQ(cur->num(264), TI_OPN);
            EXPECT_EQ(nxt->num(264), TI_OPN);
        }
        parm[FPDEBUG] = 0;
        fromuser(c, FUABRQ, 1);
    }
}

// An error report names the parameter of the current block it points at;
// an offset that no field has adds no name.
TEST_F(Relay, ErrorReportsNameTheParameter) {
    intcb* i = osigetint();
    i->intevnt = FINIRQ;
    GIP = i;
    ftrshw(0, 8, 0);
    const kertest::report* r = kertest::lastreport(FMSEEPRM);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text(0x8201), "Remote psap");
    kertest::reports.clear();
    ftrshw(0, 3, 0);
    r = kertest::lastreport(FMSEEPRM);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->item(0x8201), nullptr);
    ftrshw(1, 0, 0);
    r = kertest::lastreport(FMSEEBUF);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text(0x8201), "Titled,titling,ctn,ioi,accnt,fpas");
    GIP = nullptr;
    relinter(i);
}

} // namespace
