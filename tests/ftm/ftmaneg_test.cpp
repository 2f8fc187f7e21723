// The service-parameter checks and the negotiation rules of the FTAM
// machine: one table of cases, each with the diagnostic a refusal sets and
// what an accepted value leaves stored.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "tests/ftm/ftmarelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace ftmrelay;
using ftmtest::hex;

// The association a check runs in: agreed units and groups, what is stored.
struct assoc {
    // The test makes this same zeroed context current through GCCP, so what a case sets here is
    // visible to checks that get no units or groups as an argument.
    ftctx* c; // agreed units fu and groups atg
    std::uint8_t cls = 0;
    std::uint8_t units[2] = {0, 0};
    // One-octet slot that serves several checks in turn. Before a response check it holds the
    // stored proposal, and after an accepted check it holds the result.
    std::uint8_t v = 0;
    // The first octet is the length, 8, and the eight after it hold one lock value per action, in
    // the order of the access bits from 0x80 down.
    std::uint8_t conc[9] = {};
};

// Setup belongs inside run, because the test builds a zeroed assoc and context for every case. No
// case can therefore rely on what an earlier one stored.
struct negcase {
    const char* name;
    std::function<int(assoc&)> run;
    // A nonzero value demands a return of 0 with the same number in ftride and in the report. Zero
    // demands a return of 1 and no report at all.
    std::int32_t diag; // 0: accepted
    // Called after refusals as well, which is how a case shows that a refused response left the
    // proposal untouched. It must hold a callable, since calling an empty std::function throws;
    // none fills the slot.
    std::function<void(const assoc&, const ftctx&)> after;
};

void none(const assoc&, const ftctx&) {}

std::uint8_t up(const std::uint8_t a[2]) {
    return a[0];
}

const negcase cases[] = {
    // Service class, proposal and response.
    {"class with a reserved bit", [](assoc& a) { return ftvscp(0x41, &a.cls, false); }, 1001, none},
    {"empty class proposed", [](assoc& a) { return ftvscp(0, &a.cls, false); }, 2021, none},
    {"transfer and management alone", [](assoc& a) { return ftvscp(0x10, &a.cls, false); }, 2021,
     none},
    {"transfer with management but without transfer and management",
     [](assoc& a) { return ftvscp(0x60, &a.cls, false); }, 2021, none},
    {"access with management but without transfer",
     [](assoc& a) { return ftvscp(0x48, &a.cls, false); }, 2021, none},
    {"transfer, management and transfer and management",
     [](assoc& a) { return ftvscp(0x70, &a.cls, false); }, 0,
     [](const assoc& a, const ftctx&) { EXPECT_EQ(a.cls, 0x70); }},
    {"response of two classes",
     [](assoc& a) {
         // 0x60 lies within the proposed 0x70 but still names two classes, and a response has to
         // settle on one. The stored 0x70 must survive the refusal.
         a.cls = 0x70;
         return ftvscp(0x60, &a.cls, true);
     },
     2021, [](const assoc& a, const ftctx&) { EXPECT_EQ(a.cls, 0x70); }},
    {"response of a class not proposed",
     [](assoc& a) {
         a.cls = 0x60;
         return ftvscp(0x08, &a.cls, true);
     },
     2021, none},
    {"response of the access class",
     [](assoc& a) {
         // 0x08 is one of the two proposed bits, so it is accepted and replaces 0x88. The check
         // also records the choice in the current context's cond.
         a.cls = 0x88;
         return ftvscp(0x08, &a.cls, true);
     },
     0,
     [](const assoc& a, const ftctx& c) {
         EXPECT_EQ(a.cls, 0x08);
         EXPECT_NE(c.cond & FCACLASS, 0u);
     }},
    // Functional units.
    {"units with a reserved bit",
     [](assoc& a) {
         a.cls = 0x40;
         // 0x05 would be limited management with grouping, both known units. The extra 0x40 is the
         // reserved bit, so the answer is 1001 and not the 2003 of a bad combination.
         const std::uint8_t u[2] = {0x45, 0};
         return ftvfup(u, &a.cls, a.units, false);
     },
     1001, none},
    {"enhanced without limited file management",
     [](assoc& a) {
         a.cls = 0x80;
         const std::uint8_t u[2] = {0x02, 0};
         return ftvfup(u, &a.cls, a.units, false);
     },
     2003, none},
    {"file access without read or write",
     [](assoc& a) {
         a.cls = 0x80;
         const std::uint8_t u[2] = {0x08, 0};
         return ftvfup(u, &a.cls, a.units, false);
     },
     2003, none},
    {"FADU locking without file access",
     [](assoc& a) {
         a.cls = 0x80;
         // Read (0x20) is present and locking is 0x80 of the second octet, so the absent file
         // access unit 0x08 is what causes the refusal.
         const std::uint8_t u[2] = {0x20, 0x80};
         return ftvfup(u, &a.cls, a.units, false);
     },
     2003, none},
    {"management without grouping (mandatory unit missing)",
     [](assoc& a) {
         a.cls = 0x40;
         const std::uint8_t u[2] = {0x04, 0};
         return ftvfup(u, &a.cls, a.units, false);
     },
     2003, none},
    {"transfer without read or write",
     [](assoc& a) {
         a.cls = 0x20;
         const std::uint8_t u[2] = {0x01, 0};
         return ftvfup(u, &a.cls, a.units, false);
     },
     2003, none},
    {"management with the forbidden read unit",
     [](assoc& a) {
         a.cls = 0x40;
         // 0x25 is the mandatory pair 0x05 plus read, 0x20, which the management class does not
         // admit.
         const std::uint8_t u[2] = {0x25, 0};
         return ftvfup(u, &a.cls, a.units, false);
     },
     2003, none},
    {"management proposal: FADU locking and restart never kept",
     [](assoc& a) {
         a.cls = 0x40;
         // Recovery is 0x40 and restart 0x20 in the second octet. The proposal is accepted with
         // both removed, so an unsuitable optional unit here is dropped silently and not refused.
         const std::uint8_t u[2] = {0x07, 0x60};
         return ftvfup(u, &a.cls, a.units, false);
     },
     0,
     [](const assoc& a, const ftctx&) {
         EXPECT_EQ(a.units[0], 0x07);
         EXPECT_EQ(a.units[1], 0x00); // management forbids recovery too
         EXPECT_EQ(a.cls, 0x40);
     }},
    {"transfer proposal keeps recovery, drops restart, class narrowed",
     [](assoc& a) {
         a.cls = 0xa0; // unconstrained is never kept
         // Read, write and grouping make up 0x31. Of 0x60 only recovery, 0x40, remains, and the
         // class octet passed by pointer shrinks from 0xa0 to 0x20 in the same call.
         const std::uint8_t u[2] = {0x31, 0x60};
         return ftvfup(u, &a.cls, a.units, false);
     },
     0,
     [](const assoc& a, const ftctx&) {
         EXPECT_EQ(a.units[0], 0x31);
         EXPECT_EQ(a.units[1], 0x40);
         EXPECT_EQ(a.cls, 0x20);
     }},
    {"response with a unit not proposed",
     [](assoc& a) {
         a.cls = 0x20;
         a.units[0] = 0x21;
         // 0x31 adds write, 0x10, to the stored 0x21. A response may only take units away, and the
         // refusal leaves 0x21 in place.
         const std::uint8_t u[2] = {0x31, 0};
         return ftvfup(u, &a.cls, a.units, true);
     },
     2003, [](const assoc& a, const ftctx&) { EXPECT_EQ(up(a.units), 0x21); }},
    {"response to an empty proposal is still a response",
     [](assoc& a) {
         a.cls = 0x80;
         const std::uint8_t u[2] = {0x20, 0};
         // The units are still zero here, so read counts as not proposed. The last argument alone
         // marks this as a response; zeros in the store must not make it pass for a proposal.
         return ftvfup(u, &a.cls, a.units, true);
     },
     2003, none},
    {"response within the proposal",
     [](assoc& a) {
         a.cls = 0x20;
         a.units[0] = 0x31;
         a.units[1] = 0x40;
         const std::uint8_t u[2] = {0x21, 0x40};
         return ftvfup(u, &a.cls, a.units, true);
     },
     0,
     [](const assoc& a, const ftctx&) {
         EXPECT_EQ(a.units[0], 0x21);
         EXPECT_EQ(a.units[1], 0x40);
     }},
    // Protocol version.
    {"version 2 proposed", [](assoc& a) { return ftvpvp(0xc0, &a.v, false); }, 1001, none},
    {"version answered that was not proposed", [](assoc& a) { return ftvpvp(0x80, &a.v, true); },
     1001, none},
    {"version 1 answered",
     [](assoc& a) {
         a.v = 0x80;
         return ftvpvp(0x80, &a.v, true);
     },
     0, none},
    // Attribute groups.
    {"groups with a reserved bit", [](assoc& a) { return ftvagp(0x90, &a.v, false); }, 1001, none},
    {"private group never proposed", [](assoc& a) { return ftvagp(0xe0, &a.v, false); }, 0,
     [](const assoc& a, const ftctx&) { EXPECT_EQ(a.v, 0xc0); }},
    {"response with a group not proposed",
     [](assoc& a) {
         a.v = 0x80;
         return ftvagp(0xc0, &a.v, true);
     },
     2004, none},
    {"response of groups to a proposal of none", [](assoc& a) { return ftvagp(0x80, &a.v, true); },
     2004, none},
    // FTAM quality of service.
    {"quality of service 4", [](assoc& a) { return ftvfqp(&a.v, 4, 0x60); }, 1001, none},
    {"quality of service 1 without restart", [](assoc& a) { return ftvfqp(&a.v, 1, 0x40); }, 2014,
     none},
    {"quality of service 2 without recovery", [](assoc& a) { return ftvfqp(&a.v, 2, 0x20); }, 2014,
     none},
    {"response above the proposal",
     [](assoc& a) {
         // A proposed level is stored with 3 added, so 5 stands for level 2 and an answer of 3
         // exceeds it.
         a.v = 2 + 3;
         return ftvfqp(&a.v, 3, 0x40);
     },
     2014, none},
    {"response below the proposal",
     [](assoc& a) {
         // Here 6 stands for level 3, so an answer of 2 is allowed. The agreed level is then
         // stored plain, as 2, without the added 3.
         a.v = 3 + 3;
         return ftvfqp(&a.v, 2, 0x40);
     },
     0, [](const assoc& a, const ftctx&) { EXPECT_EQ(a.v, 2); }},
    // Parameters of the file regimes.
    {"read requested without the read unit",
     [](assoc& a) {
         // Only write is agreed, while the request's 0x80 asks for read, which needs unit 0x20.
         a.c->fu[0] = 0x10;
         return ftvrxp(0x80, &a.v);
     },
     3039, none},
    {"delete requested with limited file management",
     [](assoc& a) {
         a.c->fu[0] = 0x24;
         return ftvrxp(0x81, &a.v);
     },
     0, [](const assoc& a, const ftctx&) { EXPECT_EQ(a.v, 0x81); }},
    {"attribute names with reserved bits",
     [](assoc& a) {
         // With these three groups agreed, no name can fail for want of its group, so the 1001
         // comes from the reserved bit in the third octet.
         a.c->atg = 0xe0;
         const std::uint8_t n[3] = {0x80, 0, 0x01};
         return ftvanp(n);
     },
     1001, none},
    {"a storage name without the storage group",
     [](assoc& a) {
         // Only the security group is agreed. In 0x90 the bit 0x10 is the storage name, and it
         // causes the 3003.
         a.c->atg = 0x40;
         const std::uint8_t n[3] = {0x90, 0, 0};
         return ftvanp(n);
     },
     3003, none},
    {"kernel and security names with the security group",
     [](assoc& a) {
         a.c->atg = 0x40;
         const std::uint8_t n[3] = {0xe0, 0x01, 0x80};
         return ftvanp(n);
     },
     0, none},
    {"override 4", [](assoc&) { return ftvovp(4); }, 3023, none},
    {"override 3", [](assoc&) { return ftvovp(3); }, 0, none},
    {"flag 2", [](assoc& a) { return ftvfap(2, &a.v); }, 1001, none},
    {"FADU locking enabled without the unit", [](assoc& a) { return ftvelp(1, &a.v); }, 1001, none},
    {"FADU locking enabled with the unit",
     [](assoc& a) {
         a.c->fu[1] = 0x80;
         return ftvelp(1, &a.v);
     },
     0, [](const assoc& a, const ftctx&) { EXPECT_EQ(a.v, 1); }},
    {"FADU lock 2", [](assoc&) { return ftvflp(2, 1); }, 1001, none},
    {"FADU lock without enabling", [](assoc&) { return ftvflp(1, 0); }, 1000, none},
    {"permitted actions with reserved bits",
     [](assoc& a) {
         const std::uint8_t p[2] = {0xff, 0x01};
         return ftvpap(p, a.units);
     },
     1001, none},
    {"recovery mode without recovery or restart", [](assoc& a) { return ftvrmp(1, &a.v); }, 6010,
     none},
    {"recovery mode 3",
     [](assoc& a) {
         // Recovery is agreed, so the refusal is due to the mode being out of range and not to a
         // missing unit.
         a.c->fu[1] = 0x40;
         return ftvrmp(3, &a.v);
     },
     6010, none},
    {"recovery mode answered above the proposal",
     [](assoc& a) {
         a.c->fu[1] = 0x20;
         // A proposed mode is stored with 2 added, so 3 stands for mode 1. Restart is agreed above
         // to get past the 6010 check, and the answer 2 then exceeds the proposal.
         a.v = 1 + 2;
         return ftvrmp(2, &a.v);
     },
     6011, none},
    // Concurrency control.
    {"absent control in a request", [](assoc& a) { return ftvccp(0x84, nullptr, a.conc, 0); }, 0,
     [](const assoc& a, const ftctx&) {
         // Access 0x84 has bits 0x80 and 0x04, the first and sixth actions, so octets 1 and 6 get
         // the default 1 and the actions not requested get 0.
         const std::uint8_t want[9] = {8, 1, 0, 0, 0, 0, 1, 0, 0};
         EXPECT_EQ(0, std::memcmp(a.conc, want, 9));
     }},
    {"shared for an access not requested",
     [](assoc& a) {
         // Octet 2 belongs to action 0x40, but the access is only 0x80, so a lock value there is
         // refused.
         const std::uint8_t g[9] = {8, 1, 1, 0, 0, 0, 0, 0, 0};
         return ftvccp(0x80, g, a.conc, 0);
     },
     3008, none},
    {"no access for an access requested",
     [](assoc& a) {
         const std::uint8_t g[9] = {8, 3, 0, 0, 0, 0, 0, 0, 0};
         return ftvccp(0x80, g, a.conc, 0);
     },
     3008, none},
    {"response weaker than the request",
     [](assoc& a) {
         // The request holds 2 for the first action and the response offers 1. The stored 2 must
         // remain after the refusal.
         const std::uint8_t req[9] = {8, 2, 0, 0, 0, 0, 0, 0, 0};
         std::memcpy(a.conc, req, 9);
         const std::uint8_t g[9] = {8, 1, 0, 0, 0, 0, 0, 0, 0};
         return ftvccp(0x80, g, a.conc, 1);
     },
     5020, [](const assoc& a, const ftctx&) { EXPECT_EQ(a.conc[1], 2); }},
    {"response merged into the request",
     [](assoc& a) {
         const std::uint8_t req[9] = {8, 1, 0, 0, 0, 0, 0, 0, 0};
         std::memcpy(a.conc, req, 9);
         const std::uint8_t g[9] = {8, 2, 0, 0, 0, 0, 0, 0, 0};
         return ftvccp(0x80, g, a.conc, 1);
     },
     0,
     [](const assoc& a, const ftctx&) {
         // The merge sets 0x80 on the length octet, giving 0x88. Each lock octet then carries the
         // response in the high half and the request in the low half: 2 and 1 give 0x21.
         EXPECT_EQ(a.conc[0], 0x88);
         EXPECT_EQ(a.conc[1], 0x21);
     }},
};

class Negotiation : public Relay {};

TEST_F(Negotiation, EveryCheckWithItsDiagnostic) {
    for (const negcase& t : cases) {
        SCOPED_TRACE(t.name);
        static ftctx c;
        // The context is static and would otherwise carry units, groups and condition bits from
        // one case into the next.
        std::memset(&c, 0, sizeof c);
        assoc a{&c};
        GLP = ftam;
        GCCP = &c.hdr;
        // An accepted case expects no report whatever, so a refusal left over from the previous
        // case would make it fail. ftride is reset for the same reason.
        kertest::reports.clear();
        ftride = 0;
        int got = t.run(a);
        // The checks need a current context only while they run, and this one does not come from
        // the machine's pool, so it must not stay current.
        GCCP = nullptr;
        // A fatal assertion inside expectcheck leaves only that function, so the after step and
        // the remaining cases still run.
        expectcheck(got, t.diag);
        t.after(a, c);
    }
}

// Contents types to presentation contexts at the initiator, the result
// list at the responder and the contents types a proposal can keep.
class Contexts : public Relay {
  protected:
    // Chains owned by the fixture, so that TearDown releases them even when a test stops early.
    // Within this class the member assoc hides the struct of that name.
    bcb* def = nullptr;
    bcb* assoc = nullptr;
    void TearDown() override {
        osirelb(&def);
        osirelb(&assoc);
        // Cleared before the base TearDown, which runs the dispatcher and must not find a test's
        // static context current.
        GCCP = nullptr;
        Relay::TearDown();
    }
};

TEST_F(Contexts, ProposalOfContentsTypes) {
    // The strings are hex octets. A def entry is a length, the abstract syntax, a two-octet
    // context identifier, a zero and the transfer syntaxes offered. An assoc entry starts with the
    // three-octet contents type, the abstract syntax and the context identifier.
    struct proposal {
        const char* what;
        const char* ctlist;
        const char* def;
        const char* assoc;
        std::int32_t last;
    };
    // Identifiers go up by 2 from the starting 3. In the first case two abstract syntaxes get 5
    // and 7, so last ends at 7; in the last case nothing is proposed and it stays 3.
    const proposal cases[] = {
        {"FTAM-1 and FTAM-3: two contexts, no FADU context", "00 00 01 00 00 03",
         "05 06 00 05 00 01 05 14 00 07 00 01", "00 00 01 06 00 05 00 00 00 00 03 14 00 07 00 00",
         7},
        {"FTAM-2 reuses FTAM-1's context and adds the FADU context", "00 00 01 00 00 03 00 00 02",
         "05 06 00 05 00 01 05 14 00 07 00 01 05 05 00 09 00 01",
         "00 00 01 06 00 05 00 00 00 00 03 14 00 07 00 00 00 00 02 06 00 05 00 00", 9},
        {"an abstract syntax names FTAM-3 and FTAM-4, not FTAM-6 or EWOS-1", "01 02 00",
         "05 14 00 05 00 01 05 05 00 07 00 01", "00 00 03 14 00 05 00 00 00 00 04 14 00 05 00 00",
         7},
        {"INTAP-1 offers two transfer syntaxes; a repeat counts once", "00 00 0A 00 00 0A",
         "06 17 00 05 00 02 01", "00 00 0A 17 00 05 00 00", 5},
        {"unknown, code 5 and form 2 propose nothing", "00 00 05 02 00 00 00 00 0F", "", "", 3},
    };
    for (const proposal& t : cases) {
        SCOPED_TRACE(t.what);
        bcb* ctl = bufof(t.ctlist);
        // Passed by pointer: it goes in as the last identifier used and comes back as the last one
        // assigned.
        std::int32_t last = 3;
        ftbpcl(&ctl, &def, &assoc, &last);
        EXPECT_EQ(ctl, nullptr);
        // A list without entries may be a null chain, which the conditional turns into the empty
        // string the table expects.
        EXPECT_EQ(def ? hex(def) : "", t.def);
        EXPECT_EQ(assoc ? hex(assoc) : "", t.assoc);
        EXPECT_EQ(last, t.last);
        // Both lists are released before the next case, which would otherwise start with the
        // entries of this one.
        osirelb(&def);
        osirelb(&assoc);
    }
}

TEST_F(Contexts, ResultListFromTheProposal) {
    static ftctx c;
    std::memset(&c, 0, sizeof c);
    GLP = ftam;
    const char* proposed = "05 03 00 03 00 01 05 04 00 01 00 01 06 06 00 05 00 02 01 "
                           "05 05 00 07 00 01 05 14 00 09 10 01";
    // With a context: ACSE and FTAM PCI accepted, FTAM-1's context with the
    // association's transfer syntax, the FADU context only when agreed, and
    // what the provider refused stays refused.
    GCCP = &c.hdr;
    // These match identifiers 3 and 1 in the proposed list, which is what gets those two entries
    // accepted.
    c.cpci = 3;
    c.fpci = 1;
    // Ties FTAM-1 to abstract syntax 6 in context 5 with transfer syntax 01. The proposal offers
    // 02 and 01 there, so the result must name only 01.
    ftapce(&assoc, dectest::unhex("00 00 01").data(), 6, 5, 0, dectest::unhex("01").data(), 1);
    def = bufof(proposed);
    ftupcl(&def, assoc);
    // An accepted entry has result 00 and one transfer syntax. A refused one loses its transfer
    // syntax and shrinks to length 4: context 7 gets 11 because fadu is still 0, and context 9
    // keeps the 10 it came with.
    EXPECT_EQ(hex(def), "05 03 00 03 00 01 05 04 00 01 00 01 05 06 00 05 00 01 04 05 00 07 11 "
                        "04 14 00 09 10");
    c.fadu = 7;
    osirelb(&def);
    // ftupcl turned the previous list into results in place, so the proposal has to be built
    // afresh.
    def = bufof(proposed);
    ftupcl(&def, assoc);
    EXPECT_EQ(hex(def), "05 03 00 03 00 01 05 04 00 01 00 01 05 06 00 05 00 01 05 05 00 07 00 01 "
                        "04 14 00 09 10");
    // Without a context only ACSE and FTAM PCI.
    GCCP = nullptr;
    osirelb(&def);
    def = bufof(proposed);
    ftupcl(&def, assoc);
    // Context 5 is refused although assoc still lists it, and the refusals made here carry 10
    // where the missing FADU agreement gave 11.
    EXPECT_EQ(hex(def), "05 03 00 03 00 01 05 04 00 01 00 01 04 06 00 05 10 04 05 00 07 10 "
                        "04 14 00 09 10");
}

TEST_F(Contexts, ContentsTypesAProposalKeeps) {
    static ftctx c;
    std::memset(&c, 0, sizeof c);
    GLP = ftam;
    GCCP = &c.hdr;
    // FTAM-1, FTAM-2, FTAM-6 (no transfer syntax), INTAP-1 (no context).
    const char* asked = "00 00 01 00 00 02 00 00 0B 00 00 0A";
    // Only context 5 is offered. FTAM-2 shares its abstract syntax 6 with FTAM-1 but also needs a
    // FADU context, so it drops out.
    def = bufof("05 06 00 05 00 01");
    bcb* ctl = bufof(asked);
    // Rewrites ctl in place to the types that can be kept and adds an entry for each to assoc.
    ftuctl(&ctl, def, &assoc);
    EXPECT_EQ(hex(ctl), "00 00 01") << "FTAM-2 needs the FADU context";
    EXPECT_EQ(hex(assoc), "00 00 01 06 00 05 00 01");
    EXPECT_EQ(c.fadu, 0);
    osirelb(&ctl);
    osirelb(&def);
    osirelb(&assoc);
    // The second entry offers abstract syntax 5 in context 7. That is the FADU context, so FTAM-2
    // is now kept and fadu becomes 7.
    def = bufof("05 06 00 05 00 01 05 05 00 07 00 01");
    ctl = bufof(asked);
    ftuctl(&ctl, def, &assoc);
    EXPECT_EQ(hex(ctl), "00 00 01 00 00 02");
    EXPECT_EQ(hex(assoc), "00 00 01 06 00 05 00 01 00 00 02 06 00 05 00 01");
    EXPECT_EQ(c.fadu, 7);
    // ctl is local to the test and TearDown does not know it; def and assoc are left for TearDown
    // to release.
    osirelb(&ctl);
}

} // namespace
