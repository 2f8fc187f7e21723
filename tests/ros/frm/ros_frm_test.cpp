// ROSE in the presentation entity's frame: the entity's start installs the
// ROSE decoder exits, its special function hands them to ROSE, and passing
// on a request that a builder moved to a new block leaves the replaced
// block current for the caller to dispose of.
#include "gea/geaasn.h"
#include "ros/roscod.h"
#include "ros/rosent.h"
#include "ros/rostab.h"
#include "tests/pst/frm/pst_frm_fixture.h"

namespace {

using namespace pstfrm;

// The entity of a daemon that links ROSE: ROSE handed over before the
// kernel starts the entity.
class RosFrm : public Frm {
  protected:
    void SetUp() override {
        rosinstall();
        Frm::SetUp();
    }
    void TearDown() override {
        Frm::TearDown();
        psrose = {};
    }
};

TEST_F(RosFrm, StartInstallsTheRoseExits) {
    // The entity was started with the kernel.
    for (auto [row, exit] : {std::pair{9, 1}, {13, 1}, {18, 2}, {12, 3}})
        EXPECT_EQ(ros_dsm[row].dsmexit, std::uint32_t(exit)) << row;
}

TEST_F(RosFrm, DecoderExitsGoToRose) {
    for (int halt : {0, 1}) {
        rohalt = halt;
        asnreq r{7, nullptr, 0};
        EXPECT_EQ(psspec(SPCODEC + 1, &r), 0);
        EXPECT_EQ(r.op, halt) << "the answer is ROSE's";
        asnreq e{0, nullptr, 0};
        std::int32_t big = 300;
        e.ref = &big;
        psspec(SPCODEC + 11, &e);
        EXPECT_EQ(e.op, 1) << "exit 11 stays the entity's";
    }
    rohalt = 0;
    // The coder's memory request is no exit.
    asnreq m{5, nullptr, 8};
    EXPECT_EQ(psspec(SPCODEC, &m), SPCODEC);
    EXPECT_EQ(m.op, 5);
}

TEST_F(RosFrm, PassingOnLeavesTheReplacedBlock) {
    int held = inuse();
    pscx* cx = conn(false, true);
    cx->lastdata = RO_ENDSSDU;
    // A kept block cannot carry the P-DATA: the builder moves it.
    intcb* i = osigetint();
    i->intctrl = std::uint8_t(i->intctrl | ICSTATIC);
    i->intevnt = RO_INVOKE_Rq;
    i->intlength = sizeof(roivblk);
    roivblk p{};
    p.invoke = 1;
    p.local = 7;
    p.pci = 1;
    p.dataind = RODATAEND;
    std::memcpy(i->intparm, &p, sizeof p);
    GIP = i;
    ASSERT_EQ(proivrq(), 1);
    ASSERT_EQ(rosreuse, i);
    ASSERT_NE(GIP, i);
    ForwInt(&GIP, cx->sesch);
    EXPECT_EQ(GIP, i);
    EXPECT_EQ(rosreuse, nullptr);
    EXPECT_EQ(i->intbf1p, nullptr);
    EXPECT_EQ(i->intbf2p, nullptr);
    i->intctrl = ICPOOLED;
    relinter(i);
    GIP = nullptr;
    run();
    ASSERT_EQ(toses.size(), 1u);
    EXPECT_EQ(toses[0].evt, RO_Data_Rq);
    EXPECT_EQ(toses[0].b2, (bytes{0xA1, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x07}));
    // Nothing replaced: the current block is gone with the pass.
    GIP = osigetint();
    GIP->intevnt = PDATRQ | PX410;
    ForwInt(&GIP, cx->sesch);
    EXPECT_EQ(GIP, nullptr);
    run();
    atpst(cx);
    pspurge();
    EXPECT_EQ(inuse(), held);
}

} // namespace
