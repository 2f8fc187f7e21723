// The ACSE machine's abort on a bad APDU: the ARU it leaves.
#include "acs/acsmch.h"
#include "pst/pstent.h"
#include "tests/acs/acs_fixture.h"

namespace {

using namespace acstest;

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
        EXPECT_EQ(GCBM.nbce, GCBM.totce) << e.name;
    }
}

} // namespace
