// Binary administration commands on the daemon's kernel: the record's
// header and parameters, the kernel's table, Define Feature and DSap Mount.
#include "gen/osibcom.h"
#include "gen/osicmd.h"
#include "gend_fixture.h"

#include <set>

using namespace gendtest;

namespace {

// A record: key 99, the slot, the reply class, the parameters, the end.
struct rec {
    std::vector<uint8_t> b;
    explicit rec(int slot, int cls = 0, int key = BCKERNEL)
        : b{uint8_t(key), uint8_t(slot), uint8_t(key >> 8), uint8_t(cls)} {}
    rec& i(int32_t v) {
        int n = 1;
        while (n < 4 && !(v >= -(int64_t(1) << (8 * n - 1)) && v < (int64_t(1) << (8 * n - 1))))
            ++n;
        b.push_back(BCTAGINT);
        b.push_back(uint8_t(n));
        for (int k = n - 1; k >= 0; --k)
            b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
        return *this;
    }
    rec& s(const std::string& v) {
        b.push_back(BCTAGSTR);
        b.push_back(uint8_t(v.size()));
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    rec& absent() {
        b.push_back(BCTAGABS);
        b.push_back(0xFF);
        return *this;
    }
    rec& raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    void run(bool endbyte = true) {
        if (endbyte) b.push_back(0);
        osibcom(b.data(), int(b.size()));
    }
};

constexpr int M_INVCMD = 18, I_TLV = 0x0201, I_BCR = 0x0203, I_SAP = 0x8108, I_D = 0x8100;

// The item that a "Invalid Command" answer names, 0 when there is none.
int invalid() {
    const report* r = last(M_INVCMD);
    if (!r) return 0;
    for (auto& [k, v] : r->nums)
        if (k == I_TLV || k == I_BCR) return k;
    return -1;
}

std::set<long> listed() {
    std::set<long> s;
    for (auto& r : reports)
        for (auto& [k, v] : r.nums)
            if (k == I_SAP && r.code == 7) s.insert(v);
    return s;
}

class Bcom : public Gend {};

TEST_F(Bcom, MalformedRecordsAreRefusedByTheirKind) {
    struct {
        const char* what;
        rec r;
        bool endbyte;
        int item;
    } cases[] = {
        {"slot 26", rec(26), true, I_BCR},
        {"empty slot", rec(2), true, I_BCR},
        {"unknown table", rec(6, 0, 98), true, I_BCR},
        {"high key octet", rec(6, 0, 99 + 256), true, I_BCR},
        {"last parameter on the last octet", rec(6).i(62), false, I_TLV},
        {"length past the end", rec(6).raw({1, 9, 0}), true, I_TLV},
        {"string for a scalar", rec(6).s("ab"), true, I_TLV},
        {"missing scalar", rec(6), true, I_TLV},
        {"private of 3", rec(13).i(62).absent().s("abc"), true, I_TLV},
        {"feature of 3", rec(14).i(62).s("abc"), true, I_TLV},
        {"sap out of range", rec(6).i(1024), true, I_TLV},
        {"pool quantum 0", rec(10).i(0).i(128).i(4), true, I_TLV},
        {"absent where required", rec(12).absent(), true, I_TLV},
        {"other string tag with a length", rec(22).i(62).i(0).raw({0x0a, 0x0f}), true, I_TLV},
    };
    for (auto& c : cases) {
        reports.clear();
        c.r.run(c.endbyte);
        EXPECT_EQ(invalid(), c.item) << c.what;
    }
    // The header and the end alone.
    reports.clear();
    uint8_t shortrec[3] = {99, 6, 0};
    osibcom(shortrec, 3);
    EXPECT_EQ(invalid(), I_BCR);
}

TEST_F(Bcom, AnswersCarryTheReplyClass) {
    rec(6, 0x45).i(62).run();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().cls, 0x40 | 0x05);
    EXPECT_EQ(invalid(), 0);
    EXPECT_EQ(bmrmsk, BMRMSKOUT) << "the mask is back after the command";
}

TEST_F(Bcom, ShowSapReachesAboveSapTwoHundredFiftyFive) {
    // Text form: "Show Sap* 0 1023" lists what oadshs lists.
    oadshs(0, 0, 1023);
    std::set<long> text = listed();
    ASSERT_TRUE(text.count(262));
    reports.clear();
    rec(5).i(99).i('s').i('C').i(0 + 256 * 1023).run();
    EXPECT_EQ(listed(), text);
    reports.clear();
    rec(5).i(99).i('s').i('C').i(250 + 256 * 262).run();
    std::set<long> part(text.lower_bound(250), text.upper_bound(262));
    EXPECT_EQ(listed(), part);
}

TEST_F(Bcom, SuffixAndPrivateTogether) {
    sapent* s = saptable[62];
    std::string suf(reinterpret_cast<char*>(s->sapsuf + 1), s->sapsuf[0]);
    rec(13).i(62).absent().s("WXYZ").run();
    EXPECT_EQ(invalid(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->sappriv), 4), "WXYZ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->sapsuf + 1), s->sapsuf[0]), suf);
}

TEST_F(Bcom, DefineFeature) {
    rec(14).i(62).s(std::string("\x01\x02\x03\x04", 4)).run();
    EXPECT_EQ(invalid(), 0);
    EXPECT_EQ(saptable[62]->sapfeat[0], 1);
    EXPECT_EQ(saptable[62]->sapfeat[3], 4);
    reports.clear();
    rec(14).i(sapnb < 1023 ? 1023 : 0).s("abcd").run();
    EXPECT_TRUE(last(37)) << "Inv. sap or incompatible suffix";
}

TEST_F(Bcom, DefineEntityCounterCount) {
    struct {
        int ctx, cntr; // cntr -1: not given
        int blocks;
    } cases[] = {{4, -1, 4}, {4, 2, 2}, {4, 4, 4}, {4, 9, 4}, {6, 0, 0}};
    for (auto& c : cases) {
        boot(false);
        rec r(9);
        r.i(50).i(c.ctx).i(4);
        if (c.cntr >= 0) r.i(c.cntr);
        r.run();
        EXPECT_EQ(invalid(), 0);
        lecb* e = nullptr;
        for (lecb* x = GCB.clecbch; x; x = x->lecbnxt)
            if (x->lecblid == 50) e = x;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->lecbncb, c.blocks) << c.ctx << " " << c.cntr;
    }
}

// The address of a mount, a counted string: the selectors, each counted.
std::string addr(std::initializer_list<std::string> sels) {
    std::string a;
    for (auto& s : sels)
        a += char(s.size()) + s;
    return a;
}

TEST_F(Bcom, DSapMountMountsAndRefuses) {
    rec(22).i(62).i(0).s(addr({"S1", "Prs", "FTAM", "X25"})).run();
    const report* m = last(55);
    ASSERT_TRUE(m) << "Dynamic-Sap Mount";
    int n = int(m->num(I_SAP));
    ASSERT_GT(n, 1);
    EXPECT_TRUE(saptable[n]->sapmount & SMMOUNT);
    EXPECT_TRUE(listed().count(n));
    EXPECT_TRUE(listed().count(61)) << "the SAP it maps to";

    struct {
        const char* what;
        int sap, mode;
        std::string a;
        int code;
        long d;
    } cases[] = {
        {"not a template", 0, 0, addr({"S"}), 17, 0},
        {"share refused", 62, 2, addr({"S1", "Prs", "FTAM", "X25"}), 56, -8},
        {"empty address", 62, 0, "", 56, -1},
    };
    for (auto& c : cases) {
        reports.clear();
        rec(22).i(c.sap).i(c.mode).s(c.a).run();
        const report* r = last(c.code);
        ASSERT_TRUE(r) << c.what;
        if (c.d) {
            EXPECT_EQ(r->num(I_D), c.d) << c.what;
        }
    }
    // Before the kernel starts no mount is allowed.
    boot(false);
    rec(22).i(62).i(0).s(addr({"S1"})).run();
    EXPECT_TRUE(last(35)) << "Unauthorized Command";
}

TEST_F(Bcom, TheEleventhTableIsFatal) {
    auto r = inchild([] {
        static const bcomfn none[1] = {nullptr};
        static const bcomtab t = {7, 1, none};
        for (int i = 0; i < BCNTAB; ++i)
            osiadbcom(&t);
    });
    EXPECT_NE(r.status, 0);
}

} // namespace

namespace {

class BcomShow : public Gend {
  protected:
    void SetUp() override {
        oadshsx = oadshsd;
        admshowx = admshowd;
        Gend::SetUp();
    }
    void TearDown() override {
        oadshsx = nullptr;
        admshowx = nullptr;
        Gend::TearDown();
    }
};

TEST_F(BcomShow, SapListingCarriesChannelsFeaturesAndFlags) {
    saptable[62]->sapfeat[1] = 0xAB;
    oadshs(0, 62, 62);
    const report* r = last(7);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num(0x8104), saptable[62]->sapchn) << "CHN=";
    EXPECT_NE(r->num(0x020D), -99999) << "Feat=";
    EXPECT_EQ(r->num(0x0128), saptable[62]->sapmount) << "DST=";
}

TEST_F(BcomShow, EntityCountersAndTheirReset) {
    boot(false);
    lecb* e = nullptr;
    for (lecb* x = GCB.clecbch; x; x = x->lecbnxt)
        if (x->lecblid == 50) e = x;
    ASSERT_TRUE(e);
    e->lecbn16 = 2;
    e->lecbn32 = 1;
    quietstart();
    ASSERT_TRUE(e->lecbcntr);
    cnt16(e->lecbcntr)[0] = 7;
    cnt16(e->lecbcntr)[1] = 8;
    cnt32(e->lecbcntr)[0] = 0x80000009u; // shown without its top bit
    reports.clear();
    osiadm(50, 's', 'e', 0);
    const report* r = last(76);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num(0x8107), 7) << "SHcntrs=";
    EXPECT_EQ(r->num(0x810F), 9) << "LGcntrs=";
    EXPECT_EQ(r->num(0x8115), 8) << "the second 16-bit counter";
    EXPECT_EQ(cnt16(e->lecbcntr)[0], 7) << "kept without Reset_stats";
    osiadm(50, 's', 'e', 1);
    EXPECT_EQ(cnt16(e->lecbcntr)[0], 0);
    EXPECT_EQ(cnt16(e->lecbcntr)[1], 0);
    EXPECT_EQ(cnt32(e->lecbcntr)[0], 0u);
}

} // namespace
