// The transport's interface-trace printer and its unit-data issuer on a
// fresh daemon kernel: the lines of each interaction, names for the
// dispatcher's history, and unit data handed to the SAP's entity.
#include "gen/osiitf.h"
#include "gen/osirep.h"
#include "tests/common/itflines.h"
#include "tests/gend/gend_fixture.h"
#include "trs/trsent.h"

#include <cstring>
#include <string>
#include <vector>

using namespace gendtest;

namespace {

using itflines::lines;

class TrsItf : public Gend {
  protected:
    intcb blk{};
    void SetUp() override {
        Gend::SetUp();
        bmrout = itflines::collect;
        lines.clear();
        itf_mode = ITFTEXT;
        GIP = &blk;
    }
    void TearDown() override {
        GIP = nullptr;
        itf_mode = ITFREP;
        Gend::TearDown();
    }
};

std::string all() {
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

TEST_F(TrsItf, EveryInteractionHasItsRow) {
    struct {
        uint16_t code;
        const char* name;
    } rows[] = {
        {0x2100, "T-CONNECT-Req"},     {0x2201, "T-CONNECT-Rsp"},
        {0x2202, "T-DATA-Req"},        {0x2403, "T-DISCONNECT-Req"},
        {0x2204, "T-READY-Req"},       {0x2205, "T-EXPE-Req"},
        {0x2206, "T-EXPE-READY-Req"},  {0x1100, "T-CONNECT-Ind"},
        {0x1201, "T-CONNECT-Cnf"},     {0x1202, "T-DATA-Ind"},
        {0x1403, "T-DISCONNECT-Ind"},  {0x1204, "T-READY-Ind"},
        {0x1205, "T-EXPE-Ind"},        {0x1206, "T-EXP-READY-Ind"},
        {0x2000, "T-UNIT-DT-Request"}, {0x1000, "T-UNIT-DT-Indication"},
    };
    for (auto& r : rows) {
        blk = intcb{};
        blk.intevnt = r.code;
        lines.clear();
        EXPECT_EQ(titf(0), r.code);
        ASSERT_FALSE(lines.empty()) << r.name;
        EXPECT_EQ(lines[0].substr(0, std::strlen(r.name) + 1), std::string(r.name) + " ") << all();
    }
}

TEST_F(TrsItf, ParametersShownByName) {
    blk = intcb{};
    blk.intevnt = 0x1100;
    tconblk c{};
    c.sap = 260;
    c.size = 65535;
    c.clo = 0x01;
    const uint8_t remote[] = {4, 'F', 'T', 'A', 'M', 6, 127, 0, 0, 1, 0, 102};
    std::memcpy(c.remote, remote, sizeof remote);
    std::memcpy(blk.intparm, &c, sizeof c);
    blk.intlength = sizeof c;
    titf(0);
    std::string t = all();
    // The kernel shows integers as their octets in memory, addresses as
    // their counted strings.
    for (const char* f : {"Local Sap=04010000", "Size=", "FFFF0000", "Class/Options=01", "Qos=00",
                          "Remote T-address=044654414D", "067F0000010066", "Local T-address=00"})
        EXPECT_NE(t.find(f), std::string::npos) << f << "\n" << t;

    blk = intcb{};
    blk.intevnt = 0x1403;
    blk.intparm[0] = 252;
    blk.intlength = 1;
    lines.clear();
    titf(0);
    t = all();
    EXPECT_NE(t.find("Reason"), std::string::npos) << t;

    // Codes outside the tables have no row: nothing is made up.
    blk = intcb{};
    blk.intevnt = 0x2001;
    lines.clear();
    titf(0);
    EXPECT_EQ(all().find("T-"), std::string::npos) << all();
}

// Unit data goes to the entity of the SAP in its block; counts that do not
// fit their fields send nothing.
TEST_F(TrsItf, UnitDataIssuer) {
    GIP = nullptr;
    const uint8_t remote[] = {2, 'T', 'S', 6, 127, 0, 0, 1, 0, 102};
    const uint8_t tsel[] = {3, 'A', 'B', 'C'};
    const uint8_t qos[] = {1, 5};
    uint8_t longtsel[34] = {33};
    EXPECT_EQ(xtudta(260, remote, longtsel, qos, nullptr, 0x2000), -1);
    uint8_t longqos[10] = {9};
    EXPECT_EQ(xtudta(260, remote, tsel, longqos, nullptr, 0x2000), -1);
    uint8_t longremote[60] = {30};
    longremote[31] = 26;
    EXPECT_EQ(xtudta(260, longremote, tsel, qos, nullptr, 0x2000), -1);
    EXPECT_GE(xtudta(260, remote, tsel, qos, nullptr, 0x2000), 0);
}

} // namespace
