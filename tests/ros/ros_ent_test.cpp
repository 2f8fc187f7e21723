// ROSE inside the presentation entity, in-process: requests built into
// P-DATA requests and framed by the presentation's user-data writer, and
// received user data turned into ROSE indications.
#include "pst/pstent.h"
#include "pst/pstout.h"
#include "ros/rosent.h"
#include "ros/rostab.h"
#include "gea/geaasn.h"
#include "tests/pst/pst_fixture.h"

#include <cctype>
#include <cstring>

namespace {

using namespace psttest;

std::string flat(std::string h) {
    std::erase(h, ' ');
    for (char& c : h)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

class RosEnt : public dectest::Dec {
  protected:
    intcb blk{};
    pscx cx{};
    void SetUp() override {
        Dec::SetUp();
        cx.lastdata = RO_ENDSSDU;
        GCCP = &cx;
        rosreuse = nullptr;
        GBP = nullptr;
        fresh(0);
        // What the presentation entity's special function does with the
        // decoder exits it is handed.
        ent.lecbspec = [](int code, void* p) {
            if (code > SPCODEC && code <= SPCODEC + 3) rosxit(code, &static_cast<asnreq*>(p)->op);
            return 0;
        };
        rosinit(0);
    }
    void TearDown() override {
        osirelb(&blk.intbf1p);
        osirelb(&blk.intbf2p);
        osirelb(&cx.rose);
        osirelb(&GBP);
        GCCP = nullptr;
        GIP = nullptr;
        for (int r = 1; r < ROS_ROWS; ++r)
            ros_dsm[r].dsmexit = 0;
        Dec::TearDown();
    }
    // A pooled block with the code and parameters, as it reaches the entity.
    void fresh(std::uint16_t code, const void* prm = nullptr, std::size_t n = 0) {
        osirelb(&blk.intbf1p);
        osirelb(&blk.intbf2p);
        blk = intcb{};
        blk.intctrl = ICPOOLED;
        blk.intevnt = code;
        if (prm) std::memcpy(blk.intparm, prm, n);
        GIP = &blk;
    }
    // What a builder left to send, then framed as the presentation frames it.
    std::string sent() {
        EXPECT_EQ(GIP->intevnt, RO_Data_Rq);
        std::string h = flat(hexof(octets(GIP->intbf2p)));
        bcb* c = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        pscdta(&c);
        osirelb(&c);
        return h;
    }
    // A received piece with its flags and context.
    void received(const std::string& hex, std::uint32_t flags, std::uint8_t token = 9) {
        fresh(PDATID);
        blk.intparm[0] = token;
        blk.intbf2p = bufof(hex);
        blk.intbf2p->bufpri1 = flags;
        blk.intbf2p->bufpri2 = 3;
    }
    rorjind rj() const {
        rorjind p;
        std::memcpy(&p, GIP->intparm, sizeof p);
        return p;
    }
};

roivprm invoke(std::int32_t id, std::int32_t op, bool complete) {
    roivprm p{};
    p.invoke = id;
    p.local = op;
    p.pci = 3;
    p.dataind = complete ? RO_ENDSSDU : 0;
    return p;
}

TEST_F(RosEnt, InvokeCompleteAndInPieces) {
    roivprm p = invoke(1, 7, true);
    fresh(RO_INVOKE_Rq, &p, sizeof p);
    ASSERT_EQ(proivrq(), 1);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x79u);
    EXPECT_EQ(GIP->intbf2p->bufpri2, 3u);
    EXPECT_EQ(cx.roseeoc, 0u);
    EXPECT_EQ(sent(), "a106020101020107");
    EXPECT_EQ(cx.lastdata & RO_ENDSSDU, RO_ENDSSDU);

    // Left open: two data requests follow, the last closing the APDU.
    p = invoke(1, 7, false);
    fresh(RO_INVOKE_Rq, &p, sizeof p);
    ASSERT_EQ(proivrq(), 1);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x19u);
    EXPECT_EQ(cx.roseeoc, 2u);
    EXPECT_EQ(sent(), "a180020101020107");
    EXPECT_EQ(cx.lastdata & RO_ENDSSDU, 0u) << cx.lastdata;

    // A second invoke while the first is open is refused with nothing kept.
    p = invoke(2, 7, true);
    fresh(RO_INVOKE_Rq, &p, sizeof p);
    blk.intbf2p = bufof("0401aa");
    EXPECT_EQ(proivrq(), 0);
    EXPECT_EQ(blk.intbf2p, nullptr);

    for (bool last : {false, true}) {
        fresh(RO_Data_Rq);
        blk.intbf2p = bufof("0402abcd");
        blk.intbf2p->bufpri1 = last ? RO_ENDSSDU : 0;
        blk.intbf2p->bufpri2 = 3;
        ASSERT_EQ(prodtrq(), 1) << cx.lastdata;
        EXPECT_EQ(GIP->intbf2p->bufpri1, last ? 0x61u : 0x01u);
        EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), last ? "0402abcd0000" : "0402abcd");
        osirelb(&blk.intbf2p);
    }
    // An open result owes four octets.
    rorsprm r{};
    r.invoke = 4;
    r.local = 9;
    r.pci = 3;
    cx.lastdata = RO_ENDSSDU;
    fresh(RO_RESULT_Rq, &r, sizeof r);
    ASSERT_EQ(prorsrq(), 1);
    EXPECT_EQ(cx.roseeoc, 4u);
    EXPECT_EQ(sent(), "a2800201043080020109");
    // A data request with no APDU open is refused.
    cx.lastdata = RO_ENDSSDU;
    fresh(RO_Data_Rq);
    blk.intbf2p = bufof("0401aa");
    EXPECT_EQ(prodtrq(), 0);
    EXPECT_EQ(blk.intbf2p, nullptr);
}

TEST_F(RosEnt, Reject) {
    rorjprm p{};
    p.reason = 0x21;
    p.invoke = 5;
    p.pci = 3;
    fresh(RO_REJECT_Rq, &p, sizeof p);
    ASSERT_EQ(prorjrq(), 1);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x79u);
    EXPECT_EQ(sent(), "a406020105810101");
    // A problem kind outside the four leaves nothing to send: refused.
    p.reason = 0x51;
    fresh(RO_REJECT_Rq, &p, sizeof p);
    EXPECT_EQ(prorjrq(), 0);
    EXPECT_EQ(GBP, nullptr);
}

TEST_F(RosEnt, ReceivedApdus) {
    struct Case {
        const char* hex;
        std::uint32_t flags;
        int rc;
        std::uint16_t code;
        std::uint8_t peererr, reason, noinvoke;
        bool keepsdata;
    };
    const Case cases[] = {
        {"a4050500800100", 0x79, 1, RO_REJECT_Id, 0, 0x10, 1, false},
        {"a406020105810101", 0x79, 1, RO_REJECT_Id, 0, 0x21, 0, false},
        {"a5030201 01", 0x79, 2, RO_REJECT_Id, 1, 0x10, 1, true},
        {"a106020101020107", 0x69, 2, RO_REJECT_Id, 1, 0x10, 1, true}, // begins UD, not a value
        {"a1050201010201", 0x79, 2, RO_REJECT_Id, 1, 0x12, 1, false},  // cut short
    };
    for (const Case& c : cases) {
        received(c.hex, c.flags);
        EXPECT_EQ(prodtid(), c.rc) << c.hex;
        EXPECT_EQ(GIP->intevnt, c.code) << c.hex;
        rorjind r = rj();
        EXPECT_EQ(r.token, 9) << c.hex;
        EXPECT_EQ(r.peererr, c.peererr) << c.hex;
        EXPECT_EQ(r.reason, c.reason) << c.hex;
        EXPECT_EQ(r.noinvoke, c.noinvoke) << c.hex;
        EXPECT_EQ(r.pci, 3u) << c.hex;
        EXPECT_EQ(GIP->intbf2p != nullptr, c.keepsdata) << c.hex;
        osirelb(&blk.intbf2p);
    }
    // A complete invoke goes up with its argument.
    received("a10b0201010201070403616263", 0x79);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intevnt, RO_INVOKE_Id);
    EXPECT_EQ(GIP->intlength, 24);
    roivprm p;
    std::memcpy(&p, GIP->intparm, sizeof p);
    EXPECT_EQ(p.token, 9);
    EXPECT_EQ(p.invoke, 1);
    EXPECT_EQ(p.local, 7);
    EXPECT_EQ(p.dataind, 0x79u);
    EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), "0403616263");
    // No user data: nothing goes up.
    fresh(PDATID);
    EXPECT_EQ(prodtid(), 3);
}

TEST_F(RosEnt, InvokeAndResultReceivedInPieces) {
    received("a180020101020107 0405 6162", 0x19);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intevnt, RO_INVOKE_Id);
    roivprm p;
    std::memcpy(&p, GIP->intparm, sizeof p);
    EXPECT_EQ(p.invoke, 1);
    EXPECT_EQ(p.local, 7);
    EXPECT_EQ(p.dataind & RO_ENDSSDU, 0u);
    EXPECT_EQ(GIP->intbf2p, nullptr);
    EXPECT_EQ(cx.rosestrip, 2u);
    received("6364", 0x01);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intevnt, RO_Data_Id);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x01u);
    EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), "04056162");
    osirelb(&blk.intbf2p);
    received("650000", 0x61);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x61u);
    EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), "636465");
    osirelb(&blk.intbf2p);

    // A result whose result part is open too owes four octets at its end.
    received("a280 020104 3080 020109 0403 61", 0x19);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intevnt, RO_RESULT_Id);
    rorsprm r;
    std::memcpy(&r, GIP->intparm, sizeof r);
    EXPECT_EQ(r.invoke, 4);
    EXPECT_EQ(r.local, 9);
    EXPECT_EQ(cx.rosestrip, 4u);
    received("626300000000", 0x61);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), "0403616263");
    osirelb(&blk.intbf2p);
}

TEST_F(RosEnt, ContinuationPiecesAndTheirEnd) {
    cx.rosestrip = 2;
    // A middle piece with nothing held back waits.
    received("0402aabb", 0x01);
    EXPECT_EQ(prodtid(), 3);
    EXPECT_EQ(GIP->intbf2p, nullptr);
    // The next middle piece sends the held one up.
    received("0401cc", 0x01);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x01u);
    EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), "0402aabb");
    osirelb(&blk.intbf2p);
    // The last piece: joined with the held one, less the end octets.
    received("dd0000", 0x61);
    ASSERT_EQ(prodtid(), 1);
    EXPECT_EQ(GIP->intbf2p->bufpri1, 0x61u);
    EXPECT_EQ(flat(hexof(octets(GIP->intbf2p))), "0401ccdd");
    EXPECT_EQ(cx.rose, nullptr);
    osirelb(&blk.intbf2p);
    // A last piece that does not end in the end octets, or is shorter than
    // them, is refused as badly structured, its data kept.
    for (const char* bad : {"dd0001", "00"}) {
        cx.rosestrip = 2;
        received(bad, 0x61);
        EXPECT_EQ(prodtid(), 2) << bad;
        EXPECT_EQ(GIP->intevnt, RO_REJECT_Id) << bad;
        EXPECT_EQ(rj().reason, 0x12) << bad;
        EXPECT_NE(GIP->intbf2p, nullptr) << bad;
        osirelb(&blk.intbf2p);
    }
}

} // namespace
