// The upper-layer printers of the interface trace: the ROSE rows with their
// fields, the X.410-1984-mode rows and their routing from the ACSE and
// presentation printers, the resynchronize rows, and the names the kernel
// looks up; every printer leaves the code and the chains as it found them.
#include "gen/osix.h"
#include "ker_fixture.h"

#include <string>
#include <vector>

using namespace kertest;

namespace {

class ItfRows : public KerFixture {
  protected:
    intcb blk{};
    sapent acs{}, other{};
    sapent* table[2] = {&acs, &other};
    sapent** savedtab = nullptr;
    int savednb = 0;
    itfrtn saved28 = nullptr;
    void SetUp() override {
        KerFixture::SetUp();
        acs.sapserv = 28;
        other.sapserv = 29;
        savedtab = saptable;
        savednb = sapnb;
        saptable = table;
        sapnb = 1;
        saved28 = tabitf[28];
        tabitf[28] = acsitf;
        GIP = &blk;
        GSAP = 0;
    }
    void TearDown() override {
        GIP = nullptr;
        GSAP = 0;
        itf_mode = ITFREP;
        tabitf[28] = saved28;
        saptable = savedtab;
        sapnb = savednb;
        KerFixture::TearDown();
    }
    // The text of one printer call, its lines joined.
    std::string print(int (*fn)(int), uint16_t code, int sap,
                      const std::vector<std::pair<int, std::vector<uint8_t>>>& parm) {
        blk = intcb{};
        blk.intevnt = code;
        for (auto& [at, v] : parm)
            std::memcpy(blk.intparm + at, v.data(), v.size());
        GSAP = sap;
        reports.clear();
        itf_mode = ITFTEXT;
        fn(0);
        itf_mode = ITFREP;
        EXPECT_EQ(blk.intevnt, code) << "the code is put back";
        std::string s;
        for (const report& r : reports)
            if (r.code == KRTRACE) s += r.text(ITEXT);
        return s;
    }
};

std::vector<uint8_t> w(int32_t v) {
    std::vector<uint8_t> o(4);
    std::memcpy(o.data(), &v, 4);
    return o;
}

TEST_F(ItfRows, RowsAndTheirFields) {
    struct {
        int (*fn)(int);
        uint16_t code;
        int sap;
        std::vector<std::pair<int, std::vector<uint8_t>>> parm;
        std::string want;
    } cases[] = {
        {acsitf,
         0x2221,
         0,
         {{0, {9, 1, 2, 1}}, {4, w(7)}, {8, w(1)}, {12, w(7)}, {16, w(3)}, {20, w(0x20)}},
         "RO_INVOKE_Rq  Buffer1 is Global Value  Buffer2 is Argument Token=09 class=01 Prior=02 "
         "Pres of lkid=01 Linked id=07000000 Invoke id=01000000 Local value=07000000 Ps cxid="
         "03000000 Data Ind=20000000 "},
        {acsitf,
         0x1221,
         0,
         {{0, {9, 1, 2, 0}}, {8, w(1)}, {12, w(7)}, {16, w(3)}, {20, w(0x79)}},
         "RO_INVOKE_Id  Buffer1 is Global Value  Buffer2 is Argument Token=09 Pres of lkid=00 "
         "Linked id=00000000 Invoke id=01000000 Local value=07000000 Ps cxid=03000000 Data Ind="
         "79000000 "},
        {acsitf,
         0x2222,
         0,
         {{0, {5, 6}}, {4, w(2)}, {8, w(9)}, {12, w(3)}, {16, w(0x20)}},
         "RO_RESULT_Rq  Buffer1 is Global Value  Buffer2 is Result Token=05 Prior=06 Invoke id="
         "02000000 Local value=09000000 Ps cxid=03000000 Data Ind=20000000 "},
        {acsitf,
         0x1223,
         0,
         {{0, {5, 6}}, {4, w(2)}, {8, w(4)}, {12, w(3)}},
         "RO_ERROR_Id  Buffer1 is Global Value  Buffer2 is Result Token=05 Invoke id=02000000 "
         "Local value=04000000 Ps cxid=03000000 Data Ind=00000000 "},
        {acsitf,
         0x2224,
         0,
         {{0, {1, 0xee, 8, 0x21}}, {4, w(-1)}, {8, w(5)}, {12, w(3)}},
         "RO_REJECT_Rq Token=01 Prior=08 Reason=21 Invoke id=05000000 Ps cxid=03000000 "},
        {acsitf,
         0x1224,
         0,
         {{0, {1, 1, 0, 0x10, 1}}, {8, w(0)}, {12, w(3)}, {16, w(0x79)}},
         "RO_REJECT_Id Token=01 Peer error=01 Reason=10 Pres of Ivid=01 Invoke id=00000000 "
         "Ps cxid=03000000 Data Ind=79000000 "},
        // A data request or indication of a ROSE user that is no ACSE user.
        {acsitf, 0x1202, 1, {}, "RO_Data_Id  Buffer2 is More data "},
        {acsitf, 0x1202, 0, {{0, {0x55}}}, "P-DATA-Ind  Buffer2 is UDta Tk=55 "},
        // X.410-1984 mode: the row, then the session fields of the slot.
        {acsitf, 0x2242, 0, {{0, {0x55}}}, "X410_PST_DATA_Rq  Buffer2 is UDta Tk=55 "},
        {psitf, 0x2242, 0, {{0, {0x55}}}, "X410_PST_DATA_Rq  Buffer2 is UDta Tk=55 "},
        {acsitf, 0x1242, 0, {{0, {0x55}}}, "X410_PST_DATA_Id Tk=55 "},
        {psitf, 0x124b, 0, {{0, {0x03}}}, "X410_PST_PTK_Id  Buffer1 is TkDta Tk=03 "},
        {acsitf,
         0x224e,
         0,
         {{0, {0x84}}, {4, {0, 0, 0, 9}}},
         "X410_PST_MIN_Rq  Buffer1 is ExtDta  Buffer2 is UDta Tk=84 Ser Num=00000009 "},
        {acsitf, 0x2260, 0, {{0, {1, 2}}}, "X410_PST_PABORT_Rq "},
        // Resynchronize rows share the resumption slots.
        {psitf,
         0x1212,
         0,
         {{0, {0, 131}}, {32, {4}}},
         "P-RESYNC-Cnf  Buffer1 is Tk data + cil  Buffer2 is User Data Intbf1p cont=04 Tk=00 "
         "Srv Intwk/RStype=83 Doc Type/Tkp=00 Act Id=00 Capa=00 Ser Num=00000000 "},
        {psitf,
         0x2211,
         0,
         {{0, {0, 0x81}}},
         "P-RESYNC-Req  Buffer1 is cil  Buffer2 is User Data Intbf1p cont=00 Tk=00 Srv "
         "Intwk/RStype=81 Doc Type/Tkp=00 Act Id=00 Capa=00 Ser Num=00000000 "},
        {psitf,
         0x1212,
         0,
         {},
         "P-ACT-RESUME-Ind/S-RESYNC  Buffer1 is Linking Info  Buffer2 is UDta Tk=00 Srv "
         "Intwk/RStype=00 Doc Type/Tkp=00 Act Id=00 Capa=00 Ser Num=00000000 "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(print(c.fn, c.code, c.sap, c.parm), c.want);
    }
}

TEST_F(ItfRows, X410ChainsAsideWhileTheRowPrints) {
    bcb* b1 = nullptr;
    bcb* b2 = nullptr;
    ASSERT_EQ(nosigetb(&b1, 4, 0), 0);
    ASSERT_EQ(nosigetb(&b2, 4, 0), 0);
    blk = intcb{};
    blk.intevnt = 0x2242;
    blk.intbf1p = b1;
    blk.intbf2p = b2;
    itf_mode = ITFTEXT;
    for (int (*fn)(int) : {acsitf, psitf, pstrc64}) {
        fn(0);
        EXPECT_EQ(blk.intbf1p, b1);
        EXPECT_EQ(blk.intbf2p, b2);
    }
    EXPECT_EQ(blk.intevnt, 0x2242);
    blk.intbf1p = blk.intbf2p = nullptr;
    osirelb(&b1);
    osirelb(&b2);
}

// The names the kernel looks up: the row alone, without connect layouts.
TEST_F(ItfRows, NamesOfEveryRow) {
    struct {
        uint16_t code;
        const char* name;
    } names[] = {
        {0x2100, "ACS_ASSOCIATE_Rq"},  {0x1100, "ACS_ASSOCIATE_Id"},  {0x2201, "ACS_ASSOCIATE_Rs"},
        {0x1201, "ACS_ASSOCIATE_Cf"},  {0x2202, "RO_Data_Rq"},        {0x1202, "RO_Data_Id"},
        {0x2403, "ACS_User_ABORT_Rq"}, {0x1403, "ACS_User_ABORT_Id"}, {0x2804, "ACS_REFUSE_Rs"},
        {0x1804, "ACS_REFUSE_Cf"},     {0x2805, "ACS_RELEASE_Rq"},    {0x1805, "ACS_RELEASE_Id"},
        {0x2806, "ACS_RELEASE_Rs"},    {0x1806, "ACS_RELEASE_Cf"},    {0x1407, "ACS_Prov_ABORT_Id"},
        {0x2218, "ACS_READY_Rq"},      {0x121a, "ACS_READY_Id"},      {0x281c, "ACS_RELEASEn_Rs"},
        {0x181d, "ACS_RELEASEn_Cf"},   {0x2420, "P-PABORT-RQ"},       {0x2221, "RO_INVOKE_Rq"},
        {0x1221, "RO_INVOKE_Id"},      {0x2222, "RO_RESULT_Rq"},      {0x1222, "RO_RESULT_Id"},
        {0x2223, "RO_ERROR_Rq"},       {0x1223, "RO_ERROR_Id"},       {0x2224, "RO_REJECT_Rq"},
        {0x1224, "RO_REJECT_Id"},
    };
    for (auto& n : names)
        EXPECT_STREQ(osievtname(n.code, 28), n.name) << std::hex << n.code;

    const char* up[] = {"X410_ACS_ASSOCIATE_Id ",
                        "X410_ACS_ASSOCIATE_Cf ",
                        "X410_PST_DATA_Id",
                        "X410_ACS_USER_ABORT_Id",
                        "X410_ACS_REFUSE_Cf",
                        "X410_ACS_RELEASE_Id",
                        "X410_ACS_RELEASE_Cf",
                        "X410_ACS_PROV_ABORT_Id",
                        "X410_PST_UERR_Id",
                        "X410_PST_PERR_Id",
                        "X410_PST_GTK_Id",
                        "X410_PST_PTK_Id",
                        "X410_PST_GTC_Id",
                        "X410_PST_CAP_DT_Id",
                        "X410_PST_CAP_DT_Cf",
                        "X410_PST_MIN_Id",
                        "X410_PST_MIN_Cf",
                        "X410_PST_ACT_START_Id",
                        "X410_PST_ACT_RESUME_Id/RESYNC",
                        "X410_PST_ACT_END_Id/MAJ",
                        "X410_PST_ACT_END_Cf/MAJ",
                        "X410_PST_ACT_DISC_Id",
                        "X410_PST_ACT_DISC_Cf",
                        "X410_PST_ACT_INT_Id",
                        "X410_PST_ACT_INT_Cf",
                        "X410_PST_TYPED_DATA_Id",
                        "X410_ACS_READY_Id",
                        "X410_PST_EXP_Id",
                        "X410_PST_EXP_RDY_Id",
                        "X410_ACS_RELEASEn_Cf",
                        "",
                        "",
                        ""};
    const char* down[] = {"X410_ACS_ASSOCIATE_Rq",
                          "X410_ACS_ASSOCIATE_Rs",
                          "X410_PST_DATA_Rq",
                          "X410_ACS_User_ABORT_Rq",
                          "X410_ACS_REFUSE_Rs",
                          "X410_ACS_RELEASE_Rq",
                          "X410_ACS_RELEASE_Rs",
                          "X410_PST_GTK_Rq",
                          "X410_PST_PTK_Rq",
                          "X410_PST_GTC_Rq",
                          "X410_PST_CAP_DT_Rq",
                          "X410_PST_CAP_DT_Rs",
                          "X410_PST_UERR_Rq",
                          "X410_PST_TYPED_DATA_Rq",
                          "X410_PST_MIN_Rq",
                          "X410_PST_MIN_Rs",
                          "X410_PST_ACT_START_Rq",
                          "X410_PST_ACT_RESUME_Rq/_RESYNC",
                          "X410_PST_ACT_END/MAJ_Rq",
                          "X410_PST_ACT_END/MAJ_Rs",
                          "X410_PST_ACT_INT_Rq",
                          "X410_PST_ACT_DISC_Rq",
                          "X410_PST_ACT_INT_Rs",
                          "X410_PST_ACT_DISC_Rs",
                          "X410_ACS_READY_Rq",
                          "X410_PST_GTC_Rs",
                          "X410_PST_EXP_Rq",
                          "X410_PST_EXP_RDY_Rq",
                          "X410_ACS_RELEASEn_Rs",
                          "",
                          "",
                          "",
                          "X410_PST_PABORT_Rq"};
    for (int s = 0; s < 33; ++s) {
        EXPECT_STREQ(osievtname(uint16_t(0x1240 | s), 28), up[s]) << s;
        EXPECT_STREQ(osievtname(uint16_t(0x2240 | s), 28), down[s]) << s;
    }
    // The lookups print nothing.
    for (const report& r : reports)
        EXPECT_NE(r.code, KRTRACE);
}

// The first flags of the user data in the data rows, of the first chain in
// the minor-synchronize rows; none elsewhere.
TEST_F(ItfRows, X410LeadingWords) {
    struct {
        uint16_t code;
        uint16_t flags;
    } rows[] = {{0x2242, IPPRI1B2}, {0x1242, IPPRI1B2}, {0x224e, IPPRI1B1},
                {0x124f, IPPRI1B1}, {0x1240, 0},        {0x2260, 0}};
    for (auto& r : rows) {
        const itfprim* d = Getsrvtb(28, r.code);
        ASSERT_NE(d, nullptr) << std::hex << r.code;
        EXPECT_EQ(d->flags, r.flags) << std::hex << r.code;
        EXPECT_EQ(d->parms, nullptr);
    }
}

} // namespace
