// The FTAM regime between an initiator and a responder met through the
// relay: F-TERMINATE through the release with the charging back to the
// initiator, an undecodable F-TERMINATE request, and the aborts of either
// user reaching the other side as aborts with their diagnostics.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

class Assoc : public Relay {
  protected:
    // An A-ASSOCIATE indication from the stack side on a new channel: the
    // two chains with their presence bits, the session's second units octet.
    void indicate(bcb* c1, std::uint8_t bf1, bcb* c2, std::uint8_t bf2, std::uint8_t sfu1) {
        Channel* k = nullptr;
        osicreate(nullptr, &k, 1, 2);
        intcb* i = osigetint();
        i->intlength = sizeof(passblk);
        std::memset(i->intparm, 0, sizeof(passblk));
        auto* a = reinterpret_cast<passblk*>(i->intparm);
        a->ses.fu[1] = sfu1;
        prmput32(a->ses.isn, 1);
        a->bf1 = bf1;
        a->bf2 = bf2;
        i->intbf1p = c1;
        i->intbf2p = c2;
        i->intevnt = AASSID;
        GLP = low_;
        osixfer(i, k);
        run();
    }
    // The user's F-INITIALIZE request on up with the functional units fu
    // and these contents types, up to the indication at the responder's
    // user: its channel.
    Channel* requested(Channel* up, const std::uint8_t fu[2], const char* ctl) {
        GLP = high_;
        const std::uint8_t rpsap[] = {1, 'P', 1, 'S', 1, 'T', 4, 127, 0, 0, 1};
        bcb* p[6] = {
            ftmtest::text("O1-3-9999-1-7"), nullptr, bufof(ctl), nullptr, nullptr, nullptr};
        EXPECT_EQ(ftxinq(up, 3, 0x40, 0x80, 0, 0, rpsap, fu, 0, p, FINIRQ), 0);
        run();
        const prim* id = find('h', FINIID);
        EXPECT_NE(id, nullptr);
        return id ? id->k : nullptr;
    }
};

const char* const diags =
    "00 02 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69 00 01 07 01 02 00 00";
const char* const charging = "00 01 02 63 70 01 75 04 00 00 01 02";

TEST_F(Assoc, TerminateThroughTheRelease) {
    ftparm[0] = 1; // charging in its internal form
    auto [ic, rc] = pair(TI_INI, 0, TR_INI, 0);
    Channel* iup = ic->upchan;
    Channel* rup = rc->upchan;
    fromuser(ic, FTRMRQ);
    const prim* rq = find('l', ARELRQ);
    ASSERT_NE(rq, nullptr);
    EXPECT_EQ(hex(rq->b1), "A2 00");
    EXPECT_EQ(rq->parm.at(0), 255) << "no release reason";
    EXPECT_EQ(ic->hdr.dumsta, TI_TRM_PD);
    ASSERT_EQ(rc->hdr.dumsta, TR_TRM_PD);
    const prim* id = find('h', FTRMID);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->k, rup);

    GLP = high_;
    xferb(rup, bufof(charging), nullptr, 0, FTRMRS);
    run();
    const prim* rs = find('l', ARELRS);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(hex(rs->b1), "A3 0F 69 0D 30 0B 80 02 63 70 81 01 75 82 02 01 02");
    const prim* cf = find('h', FTRMCF);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->evt, 0x1804);
    EXPECT_EQ(cf->k, iup);
    EXPECT_EQ(hex(cf->b1), charging);
    // Both contexts ended with the release (TearDown checks none is left).
    EXPECT_EQ(ftam->lecbcx1, nullptr);
    ftparm[0] = 0;
}

TEST_F(Assoc, UndecodableTerminateRequestAbortsBothSides) {
    auto [ic, rc] = pair(TI_TRM_PD, 0, TR_INI, 0);
    Channel* iup = ic->upchan;
    Channel* rup = rc->upchan;
    GLP = low_;
    xferb(rc->dnchan, nullptr, pdu("A2 03 FF FF FF"), 255, ARELID);
    run();
    EXPECT_EQ(find('h', FTRMID), nullptr) << "no indication of a PDU that does not decode";
    const prim* ab = find('l', AUABRQ);
    ASSERT_NE(ab, nullptr) << "the responder aborts the association";
    // Each user hears of it as an F-P-ABORT, never as a refusal.
    EXPECT_EQ(find('h', FINICN), nullptr);
    std::vector<Channel*> told;
    for (auto& p : at('h'))
        if (p.evt == FPABID) told.push_back(p.k);
    EXPECT_EQ(told, (std::vector<Channel*>{rup, iup}));
    EXPECT_EQ(ftam->lecbcx1, nullptr);
}

// An F-U-ABORT of either user reaches the other user with its action
// result and diagnostic; an F-P-ABORT from the peer's machine likewise.
TEST_F(Assoc, AbortsReachTheOtherSide) {
    for (bool fromini : {true, false}) {
        SCOPED_TRACE(fromini ? "initiator aborts" : "responder aborts");
        seen.clear();
        auto [ic, rc] = pair(TI_INI, 0, TR_INI, 0);
        ftctx* by = fromini ? ic : rc;
        Channel* other = fromini ? rc->upchan : ic->upchan;
        GLP = high_;
        // Action result 1 and two diagnostics in the user form.
        ftparm[0] = 1;
        xferb(by->upchan, nullptr, bufof(diags), 1, FUABRQ);
        run();
        const prim* ab = find('h', FUABID);
        ASSERT_NE(ab, nullptr);
        EXPECT_EQ(ab->k, other);
        EXPECT_EQ(ab->parm.at(0), 1);
        // The same two entries, identifiers in four octets as decoded.
        EXPECT_EQ(hex(ab->b2), "00 02 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69 "
                               "00 04 00 00 00 07 01 02 00 00");
        ftparm[0] = 0;
        EXPECT_EQ(find('h', FINICN), nullptr);
        EXPECT_EQ(find('h', FTRMCF), nullptr);
        EXPECT_EQ(ftam->lecbcx1, nullptr);
    }
}

// The peer's refusal of the association at the initiator: the action
// result from the refusal's first octet when there is no F-INITIALIZE
// response, else the response's own with its diagnostics; a foreign
// application context makes it a protocol error, never a refusal.
TEST_F(Assoc, RefusalAtTheInitiator) {
    struct refusal {
        const char* what;
        std::uint8_t srv;
        bool pdu;
        const char* acn;
        int action; // -1: aborted
    };
    const refusal cases[] = {
        {"first octet 1, no response PDU", 1, false, "28 C2 7B 01 01", 2},
        {"first octet 0, no response PDU", 0, false, "28 C2 7B 01 01", 1},
        {"first octet 2, no response PDU", 2, false, nullptr, 1},
        {"response PDU with its action result", 0, true, "28 C2 7B 01 01", 2},
        {"foreign application context", 1, false, "28 C2 7B 03 01", -1},
    };
    ftparm[0] = 1;
    for (const refusal& t : cases) {
        SCOPED_TRACE(t.what);
        seen.clear();
        ftctx* ic = context(true, TI_INI_PD, 0);
        Channel* iup = ic->upchan;
        bcb* p1[3] = {};
        bcb* p2[5] = {};
        if (t.pdu) {
            bcb* ui = nullptr;
            ASSERT_EQ(ftbins(&ui, 1, 2, 0x80, nullptr, 0, 0x40, nullptr, 0x80, 0, 0, nullptr,
                             bufof(diags), 1),
                      0);
            p1[2] = ui;
        }
        if (t.acn) p2[0] = bufof(t.acn);
        p2[1] = bufof("06 03 2A 03 04"); // responding AP title 1.2.3.4
        xrefprm r{};
        r.srv = t.srv;
        r.apid = r.aeid = -1;
        GLP = low_;
        ASSERT_EQ(xcrefr(ic->dnchan, r, p1, p2, AREFCF), 0);
        run();
        const prim* cn = find('h', FINICN);
        if (t.action < 0) {
            EXPECT_EQ(cn, nullptr);
            EXPECT_NE(find('h', FPABID), nullptr);
        } else {
            ASSERT_NE(cn, nullptr);
            EXPECT_EQ(cn->k, iup);
            EXPECT_EQ(cn->parm.at(0), t.action);
            if (t.pdu)
                EXPECT_EQ(hex(cn->b2), "00 02 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69 "
                                       "00 04 00 00 00 07 01 02 00 00");
            else
                EXPECT_TRUE(cn->b2.empty());
        }
        EXPECT_EQ(ftam->lecbcx1, nullptr);
    }
    ftparm[0] = 0;
}

} // namespace

namespace {

using namespace ftmrelay;
using ftmtest::hex;

// All the text the reports carried.
std::string reported() {
    std::string s;
    for (auto& r : kertest::reports)
        for (auto& it : r.items)
            s.append(it.second.begin(), it.second.end()), s += "\n";
    return s;
}

// The user's F-INITIALIZE request goes down as an A-ASSOCIATE request with
// the proposed contexts, the F-INITIALIZE request PDU, the application
// context and the titles; the trace written meanwhile never shows the
// filestore password. The peer's machine, which cannot take the
// association yet, refuses it and the user hears the refusal.
TEST_F(Assoc, InitializeRequestGoesDownAsAssociate) {
    logflag = 1;
    Channel* up = chan(high_, 3);
    GLP = high_;
    const std::uint8_t fu[2] = {0x07, 0x00};
    const std::uint8_t rpsap[] = {1, 'P', 1, 'S', 1, 'T', 4, 127, 0, 0, 1};
    bcb* p[6] = {ftmtest::text("O1-3-9999-7-I5"),
                 ftmtest::text("S"),
                 bufof("00 00 01"),
                 ftmtest::text("user"),
                 ftmtest::text("acct"),
                 bufof("00 7A 71 53 65 63 72 33 74")};
    ASSERT_EQ(ftxinq(up, 3, 0x40, 0x80, 0, 0, rpsap, fu, 0, p, FINIRQ), 0);
    run();
    logflag = 0;
    const prim* rq = find('l', AASSRQ);
    ASSERT_NE(rq, nullptr);
    auto* a = reinterpret_cast<const passblk*>(rq->parm.data());
    EXPECT_EQ(a->bf1, PBPSCSL | PBUSI);
    EXPECT_EQ(a->bf2, 0x01 | 0x08 | 0x10) << "application context, called AP title and qualifier";
    EXPECT_EQ(hex(std::vector<std::uint8_t>(a->rpsel, a->rpsel + 2)), "01 50");
    const std::string defs = "05 04 00 01 00 01 05 03 00 03 00 01 05 06 00 05 00 01 ";
    std::string b1 = hex(rq->b1);
    ASSERT_EQ(b1.substr(0, defs.size()), defs);
    bcb* pdu = bufof(b1.substr(defs.size()));
    bcb* ctl = nullptr;
    GLP = ftam;
    GCCP = nullptr;
    ASSERT_EQ(ftdinq(&pdu, &ctl), 1);
    auto* r = reinterpret_cast<ftinqrec*>(LPDUP);
    EXPECT_EQ(r->protocol_version.data[0], 0x80);
    EXPECT_EQ(r->service_class.data[0], 0x40);
    EXPECT_EQ(r->functional_units.data[0], 0x07);
    EXPECT_EQ(r->attribute_groups.data[0], 0x80);
    EXPECT_EQ(r->ftam_quality_of_service, 0);
    EXPECT_EQ(hex(ctl), "00 00 01");
    ASSERT_TRUE(r->filestore_password.present);
    EXPECT_EQ(ftmtest::bytes(r->filestore_password.value.buf),
              (std::vector<std::uint8_t>{'z', 'q', 'S', 'e', 'c', 'r', '3', 't'}));
    asnabort(ft1dsm.data(), FT1_INQ, LPDUP);
    osirelb(&ctl);
    EXPECT_EQ(hex(rq->b2).substr(0, 14), "28 C2 7B 01 01");
    std::string t = reported();
    EXPECT_NE(t.find("F-INITIALIZE-request"), std::string::npos);
    EXPECT_EQ(t.find("Secr"), std::string::npos) << t;
    EXPECT_EQ(t.find("7a71536563"), std::string::npos) << t;
    EXPECT_NE(t.find("[Filestore Password]"), std::string::npos) << t;
    EXPECT_NE(t.find("** ** ** ** ** ** ** **"), std::string::npos)
        << "the password's eight octets masked";
    // The refusal comes back as a negative confirmation.
    const prim* cn = find('h', FINICN);
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(cn->k, up);
}

} // namespace

namespace {

using namespace ftmrelay;
using ftmtest::hex;

// The initiator's request reaches the responder's user as an F-INITIALIZE
// indication with every value of the request, on the SAP the called title
// names.
TEST_F(Assoc, InitializeIndicationAndTheUsersRefusal) {
    Channel* up = chan(high_, 3);
    GLP = high_;
    const std::uint8_t fu[2] = {0x07, 0x00};
    const std::uint8_t rpsap[] = {1, 'P', 1, 'S', 1, 'T', 4, 127, 0, 0, 1};
    bcb* p[6] = {ftmtest::text("O1-3-9999-1-7"), ftmtest::text("S"),    bufof("00 00 01"),
                 ftmtest::text("user"),          ftmtest::text("acct"), bufof("00 70 77")};
    ASSERT_EQ(ftxinq(up, 3, 0x40, 0x80, 0, 0, rpsap, fu, 0, p, FINIRQ), 0);
    logflag = 1;
    run();
    logflag = 0;
    // Both machines traced the request, neither with the password.
    std::string t = reported();
    std::size_t labels = 0;
    for (std::size_t at = t.find("F-INITIALIZE-request"); at != std::string::npos;
         at = t.find("F-INITIALIZE-request", at + 1))
        ++labels;
    EXPECT_EQ(labels, 2u);
    EXPECT_EQ(t.find("7077"), std::string::npos) << t;
    const prim* id = find('h', FINIID);
    ASSERT_NE(id, nullptr);
    EXPECT_NE(id->k, up);
    const std::uint8_t* q = id->parm.data();
    auto at = [&](int n) { return q + ftfieldoff(0, true, n); };
    std::int32_t sap = 0;
    std::memcpy(&sap, at(0), 4);
    EXPECT_EQ(sap, 3) << "the SAP whose address is the called title";
    EXPECT_EQ(*at(3), 0x40);
    EXPECT_EQ(at(4)[0], 0x07);
    EXPECT_EQ(at(4)[1], 0x00);
    EXPECT_EQ(*at(5), 0x80);
    EXPECT_EQ(*at(6), 0);
    EXPECT_EQ(hex(id->b1), std::string("4F 31 2D 33 2D 39 39 39 39 2D 31 2D 37 ") +
                               "00 00 01 75 73 65 72 61 63 63 74 00 70 77")
        << "called title, contents types, identity, account, password behind its form";
    // The responder's user refuses with its diagnostics: the initiator's
    // user gets the refusal with them, and both contexts end.
    ftparm[0] = 1;
    GLP = high_;
    xferb(id->k, nullptr, bufof(diags), 2, FINIRF);
    run();
    ftparm[0] = 0;
    const prim* rf = find('l', AREFRS);
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(rf->parm.at(23), 1) << "rejected permanent";
    EXPECT_EQ(rf->parm.at(20), 15) << "no default context named";
    EXPECT_EQ(hex(rf->b2), "28 C2 7B 01 01 06 05 2B CE 0F 01 07")
        << "the called title as the responding one";
    const prim* cn = find('h', FINICN);
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(cn->k, up);
    EXPECT_EQ(cn->parm.at(0), 2);
    EXPECT_EQ(hex(cn->b2), "00 02 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69 "
                           "00 04 00 00 00 07 01 02 00 00");
    EXPECT_EQ(find('h', FPABID), nullptr);
    EXPECT_EQ(ftam->lecbcx1, nullptr);
}

// A peer's called AE title whose text would pass 255 octets is refused
// with 2009 before anything reaches a user.
TEST_F(Assoc, OverlongCalledTitleIsRefused) {
    std::string arcs = "06 79 2B";
    for (int n = 0; n < 60; ++n)
        arcs += " CE 0F";
    bcb* list = bufof("05 03 00 03 00 01 05 04 00 01 00 01");
    bcb* acn = bufof("28 C2 7B 01 01");
    acn->bufnxt = bufof(arcs);
    indicate(list, PBPSCSL, acn, 0x01 | 0x08, 0);
    EXPECT_EQ(find('h', FINIID), nullptr);
    const prim* rf = find('l', AREFRS);
    ASSERT_NE(rf, nullptr);
    EXPECT_NE(hex(rf->b1).find("81 02 07 D9"), std::string::npos) << hex(rf->b1);
    EXPECT_EQ(hex(rf->b1).substr(0, 35), "05 03 00 03 00 01 05 04 00 01 00 01");
    EXPECT_EQ(ftam->lecbcx1, nullptr);
}

} // namespace

namespace {

using namespace ftmrelay;
using ftmtest::hex;

// Request, indication, acceptance and confirmation: both machines agree on
// the class, units, groups, contents types and contexts; F-TERMINATE then
// ends the association at both ends.
TEST_F(Assoc, AcceptedAssociationThenTerminated) {
    Channel* up = chan(high_, 3);
    const std::uint8_t fu[2] = {0x07, 0x00};
    Channel* rup = requested(up, fu, "00 00 01 00 00 03");
    ASSERT_NE(rup, nullptr);
    GLP = high_;
    ASSERT_EQ(ftxins(rup, 0, 0x40, 0x80, 0, 0, fu, 0, bufof("00 00 01"), nullptr, FINIRS), 0);
    run();
    const prim* cf = find('h', FINICF);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->k, up);
    const std::uint8_t* q = cf->parm.data();
    auto at = [&](int n) { return q + ftfieldoff(1, true, n); };
    EXPECT_EQ(*at(1), 0) << "action result";
    EXPECT_EQ(*at(2), 0x40);
    EXPECT_EQ(at(3)[0], 0x07);
    EXPECT_EQ(*at(4), 0x80);
    EXPECT_EQ(hex(cf->b1), "00 00 01") << "FTAM-1 agreed, FTAM-3 not";
    // The machine is the lower entity of its users' channels.
    auto ctxof = [](Channel* k) { return static_cast<ftctx*>(k->chdw.context); };
    ftctx* ic = ctxof(up);
    ftctx* rc = ctxof(rup);
    ASSERT_NE(ic, nullptr);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(ic->hdr.dumsta, TI_INI);
    EXPECT_EQ(rc->hdr.dumsta, TR_INI);
    for (ftctx* c : {ic, rc}) {
        EXPECT_EQ(c->cls, 0x40);
        EXPECT_EQ(c->fu[0], 0x07);
        EXPECT_EQ(c->atg, 0x80);
        EXPECT_EQ(c->fpci, 1);
        EXPECT_EQ(c->cpci, 3);
        EXPECT_EQ(c->cond & (FCLIMMGT | FCENHMGT | FCGROUP), FCLIMMGT | FCENHMGT | FCGROUP);
        EXPECT_NE(c->fstack, nullptr);
    }
    EXPECT_EQ(hex(ic->ctn), hex(rc->ctn));
    EXPECT_EQ(hex(ic->ctn), "00 00 01 06 00 05 00 01");
    fromuser(ic, FTRMRQ);
    GLP = high_;
    xfer(rup, 0, FTRMRS);
    run();
    EXPECT_NE(find('h', FTRMCF), nullptr);
    EXPECT_EQ(ftam->lecbcx1, nullptr);
}

// A positive response whose parameters fail its checks refuses the
// association as the user's negative response would, with the diagnostic
// of the failed check: the initiator's user hears the refusal and its
// reason, the responder's user an abort.
TEST_F(Assoc, FailedPositiveResponseIsRefusedWithItsDiagnostic) {
    Channel* up = chan(high_, 3);
    const std::uint8_t fu[2] = {0x07, 0x00};
    Channel* rup = requested(up, fu, "00 00 01");
    ASSERT_NE(rup, nullptr);
    GLP = high_;
    // A service class besides the one offered: 2021.
    ASSERT_EQ(ftxins(rup, 0, 0x60, 0x80, 0, 0, fu, 0, bufof("00 00 01"), nullptr, FINIRS), 0);
    run();
    const prim* rf = find('l', AREFRS);
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(rf->parm.at(23), 1) << "rejected permanent";
    std::string b1 = hex(rf->b1);
    EXPECT_NE(b1.find("A1 "), std::string::npos)
        << "the F-INITIALIZE response PDU goes with it: " << b1;
    EXPECT_NE(b1.find("81 02 07 E5"), std::string::npos) << "diagnostic 2021: " << b1;
    EXPECT_EQ(find('l', AUABRQ), nullptr) << "refused, not aborted";
    const prim* cn = find('h', FINICN);
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(cn->k, up);
    EXPECT_NE(hex(cn->b2).find("07 E5"), std::string::npos) << hex(cn->b2);
    const prim* ab = find('h', FPABID);
    ASSERT_NE(ab, nullptr) << "the responder's user hears of its failed response";
    EXPECT_EQ(ab->k, rup);
    EXPECT_EQ(find('h', FINICF), nullptr);
    EXPECT_EQ(ftam->lecbcx1, nullptr);
}

} // namespace

namespace {

using namespace ftmrelay;
using ftmtest::hex;

// An F-INITIALIZE request as another implementation writes it, every
// component of ISO 8571-4's F-INITIALIZE-request present: the responder's
// user gets every value.
TEST_F(Assoc, IndependentInitializeRequestAccepted) {
    const std::string pdu = "A0 3A"
                            " 80 02 07 80"                // protocol-version: version-1
                            " 81 03 61 62 63"             // implementation-information
                            " 82 01 FF"                   // presentation-context-management
                            " 83 02 03 20"                // service-class: transfer
                            " 84 03 05 31 40"             // read, write, grouping; recovery
                            " 85 02 07 80"                // attribute-groups: storage
                            " 86 01 02"                   // ftam-quality-of-service: class 2
                            " A7 07 4E 05 28 C2 7B 05 01" // contents-type-list: FTAM-1
                            " 56 04 75 73 65 72"          // initiator-identity
                            " 44 04 61 63 63 74"          // account
                            " 71 04 19 02 70 77"          // filestore-password: graphic
                            " 88 01 05";                  // checkpoint-window
    bcb* list = bufof("05 03 00 03 00 01 05 04 00 01 00 01 05 06 00 05 00 01");
    list->bufnxt = bufof(pdu);
    bcb* acn = bufof("28 C2 7B 01 01");
    acn->bufnxt = bufof("06 05 2B CE 0F 01 07");             // called AP title 1.3.9999.1.7
    indicate(list, PBPSCSL | PBUSI, acn, 0x01 | 0x08, 0x2A); // duplex, minor sync, resync
    const prim* id = find('h', FINIID);
    ASSERT_NE(id, nullptr) << (find('l', AREFRS) ? hex(find('l', AREFRS)->b1) : "");
    const std::uint8_t* q = id->parm.data();
    auto at = [&](int n) { return q + ftfieldoff(0, true, n); };
    std::int32_t sap = 0, window = 0;
    std::memcpy(&sap, at(0), 4);
    std::memcpy(&window, at(1), 4);
    EXPECT_EQ(sap, 3);
    EXPECT_EQ(window, 5);
    EXPECT_EQ(*at(3), 0x20);
    EXPECT_EQ(at(4)[0], 0x31);
    EXPECT_EQ(at(4)[1], 0x40);
    EXPECT_EQ(*at(5), 0x80);
    EXPECT_EQ(*at(6), 2);
    EXPECT_EQ(hex(id->b1), std::string("4F 31 2D 33 2D 39 39 39 39 2D 31 2D 37 ") +
                               "00 00 01 75 73 65 72 61 63 63 74 00 70 77");
    for (ftctx* c = reinterpret_cast<ftctx*>(ftam->lecbcx1); c;
         c = reinterpret_cast<ftctx*>(ftam->lecbcx1))
        fromuser(c, FUABRQ, 1);
}

} // namespace
