// The ACSE machine's abort on a bad APDU: the ARU it leaves.
#include "acs/acsmch.h"
#include "pst/pstent.h"
#include "gen/osiprm.h"
#include "tests/acs/acs_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cctype>
#include <cstring>

namespace {

using namespace acstest;

// Checks the octets the ACSE machine produces when it aborts, accepts, rejects and releases. The
// machine works on global pointers, so the fixtures aim these at their own zeroed objects before a
// call and clear them afterwards. A test fills the connection state and the parameter block, calls
// the machine, then takes an abort from GBP or an APDU from intbf2p. Comparing the buffer counters
// once the results are taken shows whether a buffer was lost on the way.
class AcsMch : public dectest::Dec {
  protected:
    pscx cx{};
    Def_ctx entity{};
    void SetUp() override {
        Dec::SetUp();
        GDCP = &entity;
        GCCP = &cx;
    }
    void TearDown() override {
        osirelb(&GBP);
        GCCP = nullptr;
        GDCP = nullptr;
        Dec::TearDown();
    }
};

TEST_F(AcsMch, AbortsWithAnAru) {
    const std::uint8_t ctx[2] = {0x00, 0x03};
    const std::string list = "A0 09 30 07 02 01 03 06 02 51 01";
    // With sreq 0x80 an ABRT follows the identifier list; with 0x40, or with 0xC0 while still in
    // PS_CONREQ, the list goes alone. An ndef of 1 gives the simple form (tag 40), 2 the form
    // naming the context (tag 61). The outer length shows which was built: the list takes 11
    // octets (0B), the simple form adds 7 (12), the full form 14 (19).
    struct {
        const char* name;
        std::int32_t ndef;
        std::uint32_t state;
        std::uint8_t sreq;
        std::string want;
    } t[] = {
        {"ABRT in the ACSE context", 2, PS_CONNECTED, 0x80,
         "A0 19 " + list + " 61 0C 30 0A 02 01 03 A0 05 64 03 80 01 01"},
        {"ABRT simply encoded", 1, PS_CONNECTED, 0x80, "A0 12 " + list + " 40 05 64 03 80 01 01"},
        {"no large abort data", 2, PS_CONNECTED, 0x40, "A0 0B " + list},
        {"both versions proposed", 2, PS_CONREQ, 0xC0, "A0 0B " + list},
        {"version 2 proposed alone", 2, PS_CONREQ, 0x80,
         "A0 19 " + list + " 61 0C 30 0A 02 01 03 A0 05 64 03 80 01 01"},
    };
    for (const auto& e : t) {
        cx.ndef = e.ndef;
        cx.state = e.state;
        GBP = bufof("01 02"); // what was there goes
        acssdab(1, ctx, e.sreq);
        EXPECT_EQ(take(&GBP), e.want) << e.name;
        // The counters match only if the "01 02" buffer that GBP held before the call was released
        // too.
        EXPECT_EQ(GCBM.nbce, GCBM.totce) << e.name;
    }
}

} // namespace

namespace {

class AcsMchOracle : public AcsMch {
  protected:
    intcb in{};
    void SetUp() override {
        AcsMch::SetUp();
        // A fatal failure here skips the test body but not TearDown, which then finds the buffers
        // in the parameter block still null.
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyasn1' >/dev/null 2>&1"), 0)
            << "python3-pyasn1 is needed for the independent BER check (scripts/deps installs it)";
        cx.acsctx[1] = 1;
        // Zero is a valid SAP index, so a cleared cx would select one; -1 means none.
        cx.usap = -1;
        cx.psap = -1;
        GIP = &in;
    }
    void TearDown() override {
        osirelb(&in.intbf1p);
        osirelb(&in.intbf2p);
        GIP = nullptr;
        AcsMch::TearDown();
    }
};

TEST_F(AcsMchOracle, AcceptedAndReleased) {
    struct {
        const char* name;
        const char* list;
        std::uint8_t psreq;
        // The expected bufpri1: 0 for a simply encoded APDU, 1 for one sent in a context, whose
        // number is then in bufpri2. A single accepted context gives 0 unless psreq asks for
        // context management.
        std::int32_t kind;
    } t[] = {
        {"one context accepted", "05 00 00 01 00 01", 0, 0},
        {"two accepted", "05 00 00 01 00 01 05 00 00 03 00 01", 0, 1},
        {"context management asked", "05 00 00 01 00 01", 0x80, 1},
    };
    for (const auto& e : t) {
        cx.ndef = 2;
        auto* p = reinterpret_cast<passblk*>(in.intparm);
        std::memset(in.intparm, 0, sizeof in.intparm);
        prmput32(p->apid, 5);
        // An identifier of -1 is left out of the APDU, while the 5 above appears as the responding
        // AP invocation identifier.
        prmput32(p->aeid, -1);
        p->bf1 = 0x01;
        p->bf2 = 0x01;
        p->psreq = e.psreq;
        in.intbf1p = bufof(e.list);
        in.intbf1p->bufnxt = bufof("02 01 05");
        // Marks the second buffer as user data in context 3; it ends up in the AARE's user
        // information.
        in.intbf1p->bufnxt->bufpri1 = 1;
        in.intbf1p->bufnxt->bufpri2 = 3;
        in.intbf2p = bufof("28 C2 7B 03 01");
        ASSERT_EQ(aasrs(), 1) << e.name;
        ASSERT_NE(in.intbf2p, nullptr);
        EXPECT_EQ(in.intbf2p->bufpri1, e.kind) << e.name;
        EXPECT_EQ(in.intbf2p->bufpri2, e.kind ? 1 : 0) << e.name;
        EXPECT_EQ(p->bf1, PBLIST);
        EXPECT_EQ(hexof(octets(in.intbf1p)), e.list);
        EXPECT_EQ(decoded("AARE", take(&in.intbf2p)),
                  "AARE protocol-version application-context-name result "
                  "result-source-diagnostic responding-AP-invocation-identifier user-information "
                  "rest=0")
            << e.name;
        osirelb(&in.intbf1p);
    }
    // Not accepted, or no application context name: the abort instead.
    for (const char* bad : {"05 00 00 01 10 01", "05 00 00 02 00 01", "04 00 00 01"}) {
        auto* p = reinterpret_cast<passblk*>(in.intparm);
        // The successful calls left PBLIST in bf1, so both flags are set again before each bad
        // list.
        p->bf1 = 0x01;
        p->bf2 = 0x01;
        in.intbf1p = bufof(bad);
        in.intbf2p = bufof("28 C2 7B 03 01");
        // Lets the abort carry an ABRT, hence the length 19 expected below. On failure the call
        // also releases both input chains.
        cx.sreq[0] = 0x80;
        EXPECT_EQ(aasrs(), 0) << bad;
        EXPECT_EQ(in.intbf1p, nullptr);
        EXPECT_EQ(in.intbf2p, nullptr);
        EXPECT_EQ(take(&GBP).substr(0, 5), "A0 19") << bad;
    }
    // Released, with and without a reason; aborted.
    for (int resp : {0, 1})
        for (std::uint8_t reason : {std::uint8_t(0), std::uint8_t(255)}) {
            // A reason of 255 means none and leaves the APDU without fields, which the decoder
            // prints as two spaces before "rest=0"; 0 is a real reason and is encoded.
            in.intparm[0] = reason;
            in.intbf1p = nullptr;
            ASSERT_EQ(resp ? arlrs() : arlrq(), 1);
            EXPECT_EQ(in.intbf2p->bufpri1, 1);
            std::string want = resp ? "RLRE" : "RLRQ";
            EXPECT_EQ(decoded(resp ? "RLRE" : "RLRQ", take(&in.intbf2p)),
                      want + (reason == 255 ? "  " : " reason ") + "rest=0");
        }
    const std::uint8_t ctx[2] = {0, 1};
    acssdab(1, ctx, 0x80);
    std::string aru = take(&GBP);
    // The ABRT is the last five octets, "64 03 80 01 01", which is 14 characters with its four
    // spaces.
    EXPECT_EQ(decoded("ABRT", aru.substr(aru.size() - 14)), "ABRT abort-source rest=0");
    EXPECT_EQ(GCBM.nbce, GCBM.totce);
}

} // namespace

namespace {

TEST_F(AcsMchOracle, RejectedByTheUser) {
    struct {
        std::uint8_t result, diag;
    } t[] = {{1, 1}, {2, 2}, {1, 3}, {2, 10}};
    for (const auto& e : t) {
        cx.ndef = 1;
        auto* p = reinterpret_cast<prefblk*>(in.intparm);
        std::memset(in.intparm, 0, sizeof in.intparm);
        p->bf1 = 0x01;
        p->bf2 = 0x01;
        p->acsres = e.result;
        p->acssrc = 1; // not read
        p->acsdiag = e.diag;
        prmput32(p->apid, -1);
        prmput32(p->aeid, -1);
        in.intbf1p = bufof("05 00 00 01 00 01");
        in.intbf2p = bufof("28 C2 7B 03 01");
        ASSERT_EQ(arfrs(), 1);
        EXPECT_EQ(p->provreas, 255);
        EXPECT_EQ(p->bf1, PBLIST);
        EXPECT_EQ(in.intbf2p->bufpri1, 0); // one accepted context: simply encoded
        std::string h = take(&in.intbf2p);
        char want[64];
        // The source is always the user (A1), whatever acssrc holds. Result 2 with diagnostic 10
        // gives "A2 03 02 01 02 A3 05 A1 03 02 01 0A".
        std::snprintf(want, sizeof want, "A2 03 02 01 %02X A3 05 A1 03 02 01 %02X", e.result,
                      e.diag);
        EXPECT_NE(h.find(want), std::string::npos) << h;
        EXPECT_EQ(decoded("AARE", h), "AARE protocol-version application-context-name result "
                                      "result-source-diagnostic rest=0");
        // The call leaves the result list in place, so it must be released here for the final
        // buffer count to match.
        osirelb(&in.intbf1p);
    }
    EXPECT_EQ(GCBM.nbce, GCBM.totce);
}

} // namespace
