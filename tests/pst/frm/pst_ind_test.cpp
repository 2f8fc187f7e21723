// The indication machine on a daemon kernel: session indications carrying
// PPDUs go in as the session entity hands them up; what reaches the stub
// session and the user side is checked, with every buffer and context back.
#include "acs/acsmch.h"
#include "pst/pstcod.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstsyn.h"
#include "tests/pst/frm/pst_ind_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace pstfrm;
using namespace pstind;

// ---------------------------------------------------------------------------
// CP received

struct cpcase {
    const char* name;
    // The whole PPDU in BER, which sconind hands over as the second chain of the session's connect
    // indication.
    bytes cp;
    std::uint16_t evt; // what reaches the session: 0 nothing
    int reason;        // CPR provider reason (-1 absent), or the ARP's abort-reason
    bool all;          // the CPR rejects every proposed context
};

// A bad CP ends in one of two ways. Either the session connection is refused with a CPR in the
// second chain, or it is aborted with an ARP carried in the parameters. The user must hear nothing
// in either case, and buffers and contexts must come back.
TEST_F(Ind, RefusesOrAbortsBadConnects) {
    const bytes d1 = ctxdef(1, FTAM_AS), d3 = ctxdef(3, FTAM_AS);
    // A fully encoded value in context 1. The last row carries it twice within one CP and expects
    // an abort with reason 1.
    const bytes ud = fullud(1, {0x05, 0x00});
    // With 17 octets the selector is refused with reason 2, and this CPR has no result list,
    // unlike those of the other refusals.
    bytes longsel(17, 'x');
    const cpcase t[] = {
        {"unknown selector", cp(cat({PV1, sel(0x82, "zzz"), tlv(0xA4, d1)})), SREFRS, 7, true},
        {"x410 mode", cpmode(0, cat({PV1, sel(0x82, "ftr"), tlv(0xA4, d1)})), SREFRS, 2, true},
        {"no version 1", cp(cat({tlv(0x80, {0x07, 0x00}), sel(0x82, "ftr"), tlv(0xA4, d1)})),
         SREFRS, 4, true},
        {"selector too long", cp(cat({PV1, tlv(0x82, longsel), tlv(0xA4, d1)})), SREFRS, 2, false},
        {"unknown default context",
         cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, d1),
                 tlv(0xA6, cat({tlv(0x80, {0x2A, 0x03}), tlv(0x81, BER)}))})),
         SREFRS, 5, true},
        {"restoration without context management",
         cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, d1), tlv(0x88, {0x06, 0x40})})), SUABRQ, 6,
         false},
        {"even identifier", cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, ctxdef(2, FTAM_AS))})), SUABRQ,
         6, false},
        {"user data in no context",
         cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, d1), fullud(3, {0x05, 0x00})})), SUABRQ, 5,
         false},
        {"truncated", bytes{0x31, 0x10, 0xA0, 0x03, 0x80, 0x01}, SUABRQ, 1, false},
        {"not a CP", bytes{0x04, 0x01, 0x00}, SUABRQ, 1, false},
        {"no user data at all", cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, d1), ud, ud})), SUABRQ, 1,
         false},
    };
    (void)d3;
    for (const cpcase& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        // Takes its counts on construction, so it has to stand before the indication is built.
        counts before;
        sconind(e.cp);
        ASSERT_EQ(toses.size(), 1u);
        EXPECT_EQ(toses[0].evt, e.evt);
        EXPECT_TRUE(touser.empty());
        if (e.evt == SREFRS) {
            // Decodes the CPR that the machine wrote and counts its results, so that the reason
            // and the rejection of each context are checked apart from the encoding.
            cpr c = cprof(toses[0].b2);
            EXPECT_EQ(c.reason, e.reason);
            EXPECT_EQ(c.rejected, e.all ? 1 : 0);
            EXPECT_EQ(toses[0].parm[1], 2);
        } else {
            // Only version 1 is available: the ARP goes inline.
            bytes arp = {0x30, 0x06, 0x80, 0x01, std::uint8_t(e.reason), 0x81, 0x01, 0x00};
            // Octet 0 counts the ARP that follows it. For "even identifier" the parameters begin
            // 08 30 06 80 01 06 81 01 00: eight octets, abort-reason 6 and event identifier 0.
            EXPECT_EQ(bytes(toses[0].parm.begin() + 1, toses[0].parm.begin() + 1 + arp.size()),
                      arp);
            EXPECT_EQ(toses[0].parm[0], arp.size());
        }
        EXPECT_TRUE(before.same());
    }
}

// A good CP must reach the user as one PCONID, with nothing sent back to the session, and leave
// one context waiting for the user's response.
TEST_F(Ind, PassesAConnectUp) {
    struct {
        const char* name;
        // A further parameter put between the context list and the user data; the plain row has
        // none.
        bytes extra;
        // The interface form takes six octets for each context, so the single context here gives a
        // list of six.
        bytes dl;         // the interface definition list
        std::uint8_t fu0; // octet 15 of the session indication
        // Bit n of the BIT STRING shows up as 1 << n in octets 15 and 16 read as one number, added
        // to what the session gave. In the last row 80 40 sets bits 0 and 9, which is 0x0201, and
        // with the session's 0xE0 that makes E2 01.
        std::uint8_t usr[2];
    } t[] = {
        {"plain", {}, {5, 4, 0, 1, 0, 1}, 0x40, {0x40, 0x00}},
        {"one octet user session requirements",
         tlv(0x89, {0x06, 0x80}),
         {5, 4, 0, 1, 0, 1},
         0x40,
         {0x40, 0x01}},
        {"two octets", tlv(0x89, {0x06, 0x80, 0x40}), {5, 4, 0, 1, 0, 1}, 0xE0, {0xE2, 0x01}},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        bytes c = cp(cat({PV1, sel(0x81, "\x01"), sel(0x82, "ftr"), tlv(0xA4, ctxdef(1, FTAM_AS)),
                          e.extra, fullud(1, {0x05, 0x00})}));
        sconind(c, e.fu0);
        EXPECT_TRUE(toses.empty());
        ASSERT_EQ(touser.size(), 1u);
        const seenint& u = touser[0];
        EXPECT_EQ(u.evt, PCONID);
        // The first four octets hold the SAP chosen by the called selector "ftr".
        EXPECT_EQ(prmget32(u.parm.data()), 64);
        EXPECT_EQ(u.parm[15], e.usr[0]);
        EXPECT_EQ(u.parm[16], e.usr[1]);
        EXPECT_EQ(u.parm[76], 1); // the calling presentation selector
        EXPECT_EQ(u.parm[77], 1);
        EXPECT_EQ(u.parm[96], PBLIST);
        EXPECT_EQ(u.b1, e.dl);
        // The user gets the bare value: the wrapping with the context identifier, which the CP
        // carried, has been taken off.
        EXPECT_EQ(u.b2, (bytes{0x05, 0x00}));
        pscx* cx = only();
        ASSERT_NE(cx, nullptr);
        EXPECT_EQ(cx->state, PS_CONIND);
        EXPECT_EQ(cx->ndef, 1);
        EXPECT_EQ(cx->initiator, 0);
        // The connection still waits for its response, so it is purged here without sending
        // anything. Otherwise its context would count as lost below.
        dropall();
        EXPECT_TRUE(before.same());
    }
}

TEST_F(Ind, TwoHundredContextsGoUpWhole) {
    bytes dl;
    // The identifiers run over the odd numbers 1 to 399, since an even one in a CP is answered
    // with an abort. From 129 on they take two octets in BER, so both lengths of INTEGER are
    // covered.
    for (int id = 1; id < 400; id += 2)
        dl = cat({dl, ctxdef(id, FTAM_AS)});
    counts before;
    sconind(cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, dl)})));
    ASSERT_EQ(touser.size(), 1u);
    // 200 contexts of six octets each make 1200 octets, which must arrive without a cut.
    EXPECT_EQ(touser[0].b1.size(), 200u * 6);
    EXPECT_EQ(only()->ndef, 200);
    dropall();
    EXPECT_TRUE(before.same());
}

TEST_F(Ind, NoContextBlockRefusesWithCongestion) {
    counts before;
    atpst();
    conteXt* saved = GLP->lecbcxf;
    // With the free list hidden the entity finds no context for the connect. The CPR has to be
    // made without one and gives reason 1.
    GLP->lecbcxf = nullptr;
    sconind(cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, ctxdef(1, FTAM_AS))})));
    // The restore goes through GLP, which is set to the entity again after the run. The list has
    // to be back before same(), because freecx counts it.
    atpst();
    GLP->lecbcxf = saved;
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SREFRS);
    EXPECT_EQ(cprof(toses[0].b2).reason, 1);
    EXPECT_TRUE(touser.empty());
    EXPECT_TRUE(before.same());
}

// ---------------------------------------------------------------------------
// The established connection

TEST_F(Ind, WrongStateIsAProtocolError) {
    // Each row pairs a state with an event that is not allowed in it. The user must get a provider
    // abort, and the context must be gone without any help from the test.
    struct {
        const char* name;
        std::uint32_t state;
        std::uint16_t code;
    } t[] = {
        {"confirm while indicated", PS_CONIND, SCONCF},
        {"data before the response", PS_CONIND, SDATID},
        {"refusal when connected", PS_CONNECTED, SREFCF},
        {"typed data before the confirm", PS_CONREQ, STYPID},
        {"slot past the table", PS_CONNECTED, 0x121e},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = conn(true, true);
        cx->state = e.state;
        cx->sreq[0] = 0x40;
        indicate(cx, e.code, nullptr, mkbuf({0x61, 0x00}));
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, PPABID);
        // The second octet is 255 when the event itself was wrong. Where the PPDU was at fault,
        // other tests here expect the ARP's abort-reason in that place, such as 251 and 6.
        EXPECT_EQ(touser[0].parm, (bytes{251, 255}));
        // Events with either of these bits set expect no abort towards the session. 0x121e has
        // neither, so that row expects an ARP.
        if (e.code & 0x0C00) {
            EXPECT_TRUE(toses.empty());
        } else {
            ASSERT_EQ(toses.size(), 1u);
            EXPECT_EQ(toses[0].evt, SUABRQ);
            // A count of 5, then an ARP holding just abort-reason 3 and no event identifier. The
            // remaining octets of the field stay zero.
            EXPECT_EQ(toses[0].parm, (bytes{5, 0x30, 0x03, 0x80, 0x01, 0x03, 0, 0, 0, 0}));
        }
        EXPECT_TRUE(before.same());
    }
}

// Each row brings one session indication to an established connection and checks what the user is
// told. None of them sends anything to the session, not even the malformed abort, which the user
// sees as a provider abort.
TEST_F(Ind, DataReleaseAndAborts) {
    struct {
        const char* name;
        std::uint16_t code;
        bytes parm;
        // When there is no PPDU the indication is delivered with a null second chain instead of an
        // empty buffer.
        bytes ppdu;
        std::uint16_t up; // the user's indication
        bytes upparm;     // its first parameter octets
        bytes b2;         // its second chain
        bool ends;        // the connection is gone
    } t[] = {
        {"data",
         SDATID,
         {},
         fullud(1, {0x04, 0x02, 0x41, 0x42}),
         PDATID,
         {},
         {0x04, 0x02, 0x41, 0x42},
         false},
        {"release", SRELID, {}, fullud(1, {0x05, 0x00}), PRELID, {}, {0x05, 0x00}, false},
        {"release confirm", SRELCF, {}, {}, PRELCF, {}, {}, true},
        {"user abort", SUABID, {}, {0xA0, 0x00}, PUABID, {}, {}, true},
        {"peer provider abort",
         SUABID,
         {},
         {0x30, 0x03, 0x80, 0x01, 0x02},
         PPABID,
         {242, 2},
         {},
         true},
        {"malformed abort", SUABID, {}, {0x31, 0x00}, PPABID, {251, 255}, {}, true},
        {"session provider abort", SPABID, {7}, {}, PPABID, {7, 255}, {}, true},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = connected(PS_CONNECTED, 1, true);
        bcb* d = e.ppdu.empty() ? nullptr : mkbuf(e.ppdu);
        if (d) d->bufpri1 = 1;
        indicate(cx, e.code, nullptr, d, e.parm);
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, e.up);
        // Compares just the leading octets a row names. The min keeps the range inside a shorter
        // parameter field, so that case fails the comparison instead of reading past the end.
        EXPECT_EQ(bytes(touser[0].parm.begin(),
                        touser[0].parm.begin() + std::min(touser[0].parm.size(), e.upparm.size())),
                  e.upparm);
        EXPECT_EQ(touser[0].b2, e.b2);
        EXPECT_TRUE(toses.empty());
        // Rows that end the connection get no cleanup, so the counts prove that the machine itself
        // released the context.
        if (!e.ends) dropall();
        EXPECT_TRUE(before.same());
    }
}

// Answers to a connect made by this side. A confirm and a refusal with a PPDU take their values
// from that PPDU; a refusal without one has the session's reason translated, 129 to 244 and 1 to
// 248.
TEST_F(Ind, ConfirmsAndRefusalsOfOwnConnects) {
    struct {
        const char* name;
        std::uint16_t code;
        std::uint8_t sesreason;
        bytes ppdu;
        std::uint16_t up;
        int at, want; // a parameter octet of the indication and its value
    } t[] = {
        {"accepted", SCONCF, 0,
         tlv(0x31,
             cat({tlv(0xA0, tlv(0x80, {1})),
                  tlv(0xA2,
                      cat({PV1, tlv(0xA5, tlv(0x30, cat({tlv(0x80, {0}), tlv(0x81, BER)})))}))})),
         PCONCF, 96, PBLIST},
        {"refused by the peer", SREFCF, 2,
         tlv(0x30, cat({PV1, tlv(0xA5, tlv(0x30, tlv(0x80, {1}))), tlv(0x8A, {3})})), PREFCF, 21,
         3},
        {"session refusal 129", SREFCF, 129, {}, PREFCF, 21, 244},
        {"session refusal 1", SREFCF, 1, {}, PREFCF, 21, 248},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = conn(true, true);
        cx->state = PS_CONREQ;
        cx->initiator = 1;
        cx->ndef = 1;
        // The definition list kept since the request goes up again with the confirm. It is made
        // after the counts were taken, so a refusal has to release it as well.
        cx->keptdef = mkbuf({5, 4, 0, 1, 0, 1});
        bytes parm(e.code == SCONCF ? 76 : 19, 0);
        // Octet 1 carries the session's refusal reason; for the confirm it is 0.
        parm[1] = e.sesreason;
        indicate(cx, e.code, nullptr, e.ppdu.empty() ? nullptr : mkbuf(e.ppdu), parm);
        ASSERT_EQ(touser.size(), 1u);
        EXPECT_EQ(touser[0].evt, e.up);
        EXPECT_EQ(touser[0].parm[std::size_t(e.at)], e.want);
        if (e.code == SCONCF) {
            EXPECT_EQ(touser[0].b1, (bytes{5, 4, 0, 1, 0, 1}));
            EXPECT_EQ(only()->state, PS_CONNECTED);
            dropall();
        }
        EXPECT_TRUE(toses.empty());
        EXPECT_TRUE(before.same());
    }
}

// An identifier to delete must be an INTEGER from 1 to 65535. 01 00 05 is 65541, which cut to 16
// bits would be 5 and would delete the wrong context, so it has to be refused.
TEST_F(Ind, AlterContextDeletionIdentifiers) {
    struct {
        const char* name;
        bytes ids;
        bool ok;
    } t[] = {
        {"small", tlv(0x02, {0x03}), true},
        {"two octets", tlv(0x02, {0x7F, 0xFF}), true},
        {"65535", tlv(0x02, {0x00, 0xFF, 0xFF}), true},
        {"65541 does not delete 5", tlv(0x02, {0x01, 0x00, 0x05}), false},
        {"negative", tlv(0x02, {0xFF}), false},
        {"zero", tlv(0x02, {0x00}), false},
        {"not an INTEGER", tlv(0x04, {0x01}), false},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = conn(true, true);
        cx->state = PS_CONNECTED;
        // Context management is on, so what decides between the indication and the abort is the
        // identifier alone.
        cx->ctxmgmt = 1;
        cx->ndef = 2;
        cx->sreq[0] = 0x40;
        // The outer tag makes this an alter context PPDU and the inner one its deletion list, with
        // no definitions beside it.
        bcb* ac = mkbuf(tlv(0xA0, tlv(0xA1, e.ids)));
        ac->bufpri1 = 1;
        indicate(cx, STYPID, nullptr, ac);
        ASSERT_EQ(touser.size(), 1u);
        if (e.ok) {
            EXPECT_EQ(touser[0].evt, PALCID);
            EXPECT_EQ(only()->state, PS_ALTIND);
            EXPECT_TRUE(toses.empty());
            dropall();
        } else {
            EXPECT_EQ(touser[0].evt, PPABID);
            EXPECT_EQ(touser[0].parm, (bytes{251, 6}));
            ASSERT_EQ(toses.size(), 1u);
            // Eight octets of ARP: abort-reason 6, the same as in the user's indication, and event
            // identifier 5 for the alter context PPDU.
            EXPECT_EQ(bytes(toses[0].parm.begin(), toses[0].parm.begin() + 9),
                      (bytes{8, 0x30, 0x06, 0x80, 0x01, 0x06, 0x81, 0x01, 0x05}));
        }
        EXPECT_TRUE(before.same());
    }
}

// The peer's answer must hold one INTEGER result for the one deletion asked for. 01 00 is 256,
// which cut to an octet would read as 0, the accepted result.
TEST_F(Ind, AlterContextDeletionResults) {
    struct {
        const char* name;
        bytes results;
        bool ok;
    } t[] = {
        {"accepted", tlv(0x02, {0x00}), true},
        {"rejected", tlv(0x02, {0x01}), true},
        {"256 is no result", tlv(0x02, {0x01, 0x00}), false},
        {"a result more than the deletions", cat({tlv(0x02, {0x00}), tlv(0x02, {0x00})}), false},
        {"not an INTEGER", tlv(0x04, {0x00}), false},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = connected(PS_ALTREQ, 2, true);
        cx->initiator = 1;
        // One deletion is outstanding, that of context 5, and its identifier is kept in keptdel
        // until the answer comes.
        cx->ndel = 1;
        cx->keptdel = mkbuf({0x00, 0x05});
        bcb* aca = mkbuf(tlv(0xA1, tlv(0xA1, e.results)));
        aca->bufpri1 = 1;
        indicate(cx, STYPID, nullptr, aca);
        ASSERT_EQ(touser.size(), 1u);
        if (e.ok) {
            EXPECT_EQ(touser[0].evt, PALCCF);
            // The kept identifier and the result are joined for the user. Octet 2 of the INTEGER
            // is its value, so a rejection gives 00 05 01; it goes up as a confirm just as an
            // acceptance does.
            EXPECT_EQ(touser[0].b1, (bytes{0x00, 0x05, e.results[2]}));
            EXPECT_EQ(only()->state, PS_ALTCNF);
            EXPECT_TRUE(toses.empty());
            dropall();
        } else {
            EXPECT_EQ(touser[0].evt, PPABID);
            EXPECT_EQ(touser[0].parm, (bytes{251, 6}));
            ASSERT_EQ(toses.size(), 1u);
            EXPECT_EQ(toses[0].evt, SUABRQ);
        }
        EXPECT_TRUE(before.same());
    }
}

TEST_F(Ind, ResynchronizeIndications) {
    // A context identifier list naming context 1 with the BER transfer syntax. It is accepted
    // under context management and aborted with reason 5 without it.
    const bytes cil = tlv(0xA0, tlv(0x30, cat({tlv(0x02, {0x01}), tlv(0x06, BER)})));
    struct {
        const char* name;
        std::uint8_t type;
        bytes ppdu;
        bool mgmt;
        int abort; // the ARP's abort-reason, -1 none
        // The exception state the connection is left in. The response, type 0x83, leaves none,
        // while restart, set and abandon each leave their own.
        std::uint8_t exc;
    } t[] = {
        {"restart", 0x81, {0x30, 0x00}, false, -1, PSX_RESYNC_RESTART},
        {"set", 0x82, {0x30, 0x00}, false, -1, PSX_RESYNC_SET},
        {"response", 0x83, {0x30, 0x00}, false, -1, 0},
        {"list under context management", 0x80, tlv(0x30, cil), true, -1, PSX_RESYNC_ABANDON},
        {"list without context management", 0x80, tlv(0x30, cil), false, 5, 0},
        {"malformed", 0x81, {0x30, 0x05, 0x00}, false, 1, 0},
        {"unknown type", 0x85, {0x30, 0x00}, false, -2, 0},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        clear();
        counts before;
        pscx* cx = connected(PS_CONNECTED, 1, e.mgmt);
        bytes parm(36, 0);
        // The resynchronization type travels in octet 1 of the session's parameters.
        parm[1] = e.type;
        indicate(cx, SRESID, nullptr, mkbuf(e.ppdu), parm);
        ASSERT_EQ(touser.size(), 1u);
        if (e.abort == -1) {
            EXPECT_EQ(touser[0].evt, PRESID);
            EXPECT_TRUE(toses.empty());
            EXPECT_EQ(only()->excstate, e.exc);
            EXPECT_EQ(only()->state, PS_CONNECTED);
            // An accepted resynchronization leaves the connection up, so it is purged here; after
            // an abort the machine must already have done so.
            dropall();
        } else if (e.abort == -2) {
            // Not a resynchronization type: a protocol error.
            EXPECT_EQ(touser[0].parm, (bytes{251, 255}));
        } else {
            EXPECT_EQ(touser[0].evt, PPABID);
            EXPECT_EQ(touser[0].parm, (bytes{251, std::uint8_t(e.abort)}));
            // The ARP stands behind its count octet as 30 06 80 01 reason 81 01 event, which puts
            // the event identifier at octet 8.
            ASSERT_EQ(toses.size(), 1u);
            EXPECT_EQ(toses[0].parm[8], 12); // the event identifier of an RS
        }
        EXPECT_TRUE(before.same());
    }
}

// Data that arrives during an exception is dropped without telling the user. As the user cannot
// answer for data it did not see, the entity itself gives the session its ready.
TEST_F(Ind, ExceptionDiscardsData) {
    counts before;
    pscx* cx = conn(true, true);
    cx->state = PS_CONNECTED;
    cx->excstate = PSX_USER;
    indicate(cx, SDATID, nullptr, mkbuf(fullud(1, {0x05, 0x00})));
    EXPECT_TRUE(touser.empty());
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, SRDYRQ);
    dropall();
    EXPECT_TRUE(before.same());
}

// During this side's own resynchronization a token please is discarded:
// the peer's is answered with the ready it took; the session's own ask for
// the ready the user owes (0x80, a resynchronization of the peer's
// announced) takes none, the user gives that one.
TEST_F(Ind, ExceptionDiscardsTokenPlease) {
    for (std::uint8_t item : {std::uint8_t(0x01), std::uint8_t(0x80)}) {
        SCOPED_TRACE(item);
        counts before;
        pscx* cx = conn(true, true);
        cx->state = PS_CONNECTED;
        cx->excstate = PSX_RESYNC_ABANDON;
        // The token please has no user data, so both chains are null and the item octet is its
        // whole parameter field.
        indicate(cx, SPTKID, nullptr, nullptr, {item});
        EXPECT_TRUE(touser.empty());
        EXPECT_EQ(toses.size(), item == 0x80 ? 0u : 1u);
        if (!toses.empty()) {
            EXPECT_EQ(toses[0].evt, SRDYRQ);
        }
        dropall();
        EXPECT_TRUE(before.same());
    }
}

TEST_F(Ind, TsharkDecodesWhatGoesOut) {
    using namespace pstoracle;
    const bytes d1 = ctxdef(1, FTAM_AS);
    // The two vectors run in parallel, one direction for each SPDU: "I" for what came in and "O"
    // for what the entity sent.
    std::vector<bytes> spdus;
    std::vector<const char*> side;
    // Session connect parameters placed before the CP, so that the captured SPDU holds more than
    // the user data.
    const bytes items = param(0x05, {0x13, 0x01, 0x00, 0x16, 0x01, 0x02});
    // A refused CP and its CPR, a CP aborted with an ARP, and the ARP of a
    // protocol error.
    bytes bad = cp(cat({PV1, sel(0x82, "zzz"), tlv(0xA4, d1)}));
    sconind(bad);
    ASSERT_EQ(toses.size(), 1u);
    // The session entity is a stub, so the test builds the SPDUs itself around the PPDUs. The
    // received CP goes in first, ahead of its refusal.
    spdus.push_back(spdu(0x0D, {items, param(0xC1, bad)}));
    side.push_back("I");
    // In the refusal the reason octet 2 comes first and the CPR follows in the same parameter.
    bytes rf = {2};
    rf.insert(rf.end(), toses[0].b2.begin(), toses[0].b2.end());
    spdus.push_back(spdu(0x0C, {param(0x14, {0, 2}), param(0x32, rf)}));
    side.push_back("O");
    // Each ASSERT on the size of toses expects a single interaction, so the earlier ones are
    // removed before the next connect.
    clear();
    sconind(cp(cat({PV1, sel(0x82, "ftr"), tlv(0xA4, d1), tlv(0x88, {0x06, 0x40})})));
    ASSERT_EQ(toses.size(), 1u);
    // Octet 0 gives the length of the ARP, which is cut out without the zeros that may follow it.
    bytes inl(toses[0].parm.begin() + 1, toses[0].parm.begin() + 1 + toses[0].parm[0]);
    spdus.push_back(spdu(0x19, {param(0x11, {0x03}), param(0xC1, inl)}));
    side.push_back("O");
    clear();
    pscx* cx = connected(PS_CONIND);
    // Data for a connection whose connect has not been answered yet is a protocol error, which
    // yields the third kind of abort, with reason 3.
    indicate(cx, SDATID, nullptr, mkbuf({0x61, 0x00}));
    ASSERT_EQ(toses.size(), 1u);
    bytes perr(toses[0].parm.begin() + 1, toses[0].parm.begin() + 1 + toses[0].parm[0]);
    spdus.push_back(spdu(0x19, {param(0x11, {0x03}), param(0xC1, perr)}));
    side.push_back("O");

    // The names follow from the values sent: CPR reason 7 is no-PSAP-available, ARP reason 6 the
    // invalid parameter value and ARP reason 3 the unexpected primitive.
    sharkcheck(spdus, side,
               {"CP-type", "CPR-PPDU", "no-PSAP-available", "arp-ppdu",
                "invalid-ppdu-parameter-value", "unexpected-session-service-primitive"});
}

// ---------------------------------------------------------------------------
// Mode detection and user SAP selection

TEST_F(Ind, DetectsX410Connections) {
    // The mode value 0 means X.410 and 1 does not, with a short or a long form length in front. A
    // selector cut off before its value, or one whose length runs past the data, is not taken for
    // X.410.
    struct {
        bytes ud;
        bool x410;
    } t[] = {
        {{0x31, 0x06, 0xA0, 0x03, 0x80, 0x01, 0x00}, true},
        {{0x31, 0x06, 0xA0, 0x03, 0x80, 0x01, 0x01}, false},
        {{0x31, 0x05, 0xA0, 0x03, 0x80, 0x01}, false},
        {{0x31, 0x81, 0x06, 0xA0, 0x03, 0x80, 0x01, 0x00}, true},
        {{0x31, 0x06, 0xA1, 0x03, 0x80, 0x01, 0x01}, true},
        {{0x31, 0x06, 0xA2, 0x03, 0x80, 0x01, 0x00}, false},
        {{0x31, 0x06, 0xA0, 0x7F, 0x80, 0x01, 0x00}, false},
    };
    for (const auto& e : t) {
        bcb* b = mkbuf(e.ud);
        EXPECT_EQ(psx410(b), e.x410) << hexof(e.ud);
        // psx410 just looks at the buffer, which stays the test's to release.
        osirelb(&b);
    }
}

TEST_F(Ind, SelectsUserSaps) {
    // The name and the titles are the contents of object identifiers without tag and length, while
    // the qualifier is a complete INTEGER.
    const bytes actx = {0x28, 0xC2, 0x7B, 0x01, 0x01}, title = {0x2A, 0x03},
                qual = {0x02, 0x01, 0x07};
    // Builds a list of counted items behind a total that leaves itself out: the title 2A 03 and
    // the qualifier 02 01 07 give 07 02 2A 03 03 02 01 07.
    auto counted = [](std::initializer_list<bytes> parts) {
        bytes v{0};
        for (const bytes& p : parts) {
            v.push_back(std::uint8_t(p.size()));
            v.insert(v.end(), p.begin(), p.end());
        }
        v[0] = std::uint8_t(v.size() - 1);
        return v;
    };
    auto plain = [](const bytes& p) {
        bytes v{std::uint8_t(p.size())};
        v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    struct {
        const char* name;
        // One bit chooses what the SAP's value is compared with. 2 is the context name, 4 and 8
        // the calling and called title, 16 and 32 the same titles with their qualifiers, and 64 a
        // list of names of which one has to match.
        std::uint8_t rule;
        bytes v;
        bytes cgq; // the AARQ's calling AE qualifier
        int accept;
        // Compared just for refused rows. It starts at 255 and stays there when no rule applied;
        // otherwise it tells which item failed, such as 2 for the context name or 5 for the
        // calling qualifier.
        int result;
    } t[] = {
        {"context name", 2, plain(actx), qual, 1, 255},
        {"other context name", 2, plain(title), qual, 0, 2},
        {"calling title", 4, plain(title), qual, 1, 255},
        {"called title", 8, plain(actx), qual, 0, 7},
        {"title and qualifier", 16, counted({title, qual}), qual, 1, 255},
        {"title, other qualifier", 16, counted({title, qual}), {0x02, 0x01, 0x08}, 0, 5},
        {"called title and qualifier", 32, counted({title, qual}), qual, 0, 7},
        {"one of the names", 64, counted({title, actx}), qual, 1, 255},
        {"X.410 bit only", 1, plain(actx), qual, 0, 255},
        {"no rule", 0, plain(actx), qual, 0, 255},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        acsusel r{0, 255, {}};
        r.item[US_ACTX] = mkbuf(actx);
        r.item[US_CGAPT] = mkbuf(title);
        r.item[US_CGAEQ] = mkbuf(e.cgq);
        // Differs from the calling title 2A 03 that the rows use as their value, so the rules for
        // the called side fail on the title, with result 7, although the qualifier matches.
        r.item[US_CDAPT] = mkbuf({0x2B, 0x05});
        r.item[US_CDAEQ] = mkbuf(qual);
        sapent s{};
        s.sappriv[0] = e.rule;
        EXPECT_EQ(pfusap(&s, e.v.data(), nullptr, &r, 0), e.accept);
        if (!e.accept) {
            EXPECT_EQ(r.result, e.result);
        }
        // Iterates by reference, so that osirelb works on the pointers in r itself and not on
        // copies.
        for (bcb*& b : r.item)
            osirelb(&b);
    }
    // X.410 selection takes the first SAP that takes X.410 connections.
    acsusel x{1, 255, {}};
    sapent s{};
    EXPECT_EQ(pfusap(&s, nullptr, nullptr, &x, 0), 0);
    // Sets the X.410 bit together with the context name rule. The X.410 bit alone must decide
    // here, as the SAP has no value to compare.
    s.sappriv[0] = 0x03;
    EXPECT_EQ(pfusap(&s, nullptr, nullptr, &x, 0), 1);
}

} // namespace
