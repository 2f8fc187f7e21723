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
    // The key is split around the slot: its low octet comes first and its high octet third. Key 99
    // + 256 therefore gives the octets 99, slot, 1, class, which differ from a good header only in
    // the third place.
    explicit rec(int slot, int cls = 0, int key = BCKERNEL)
        : b{uint8_t(key), uint8_t(slot), uint8_t(key >> 8), uint8_t(cls)} {}
    // Writes the integer in the fewest octets, one to four, that hold it in two's complement, high
    // octet first. So 62 takes one octet, 128 takes two (00 80) because one octet ends at 127, and
    // 1024 takes two (04 00).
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
    // The length goes into a single octet, so the string must not be longer than 255 octets.
    rec& s(const std::string& v) {
        b.push_back(BCTAGSTR);
        b.push_back(uint8_t(v.size()));
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Holds the place of a parameter that is not given, so that the ones after it keep their
    // positions. A parameter at the end can be left out without it.
    rec& absent() {
        b.push_back(BCTAGABS);
        b.push_back(0xFF);
        return *this;
    }
    // Appends octets as they are, for parameters that i() and s() cannot build, such as a length
    // that does not match what follows.
    rec& raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    // The end octet is added to b itself, so a record is meant to run once. With endbyte false the
    // last parameter reaches exactly to the end of the buffer.
    void run(bool endbyte = true) {
        if (endbyte) b.push_back(0);
        osibcom(b.data(), int(b.size()));
    }
};

// M_INVCMD is matched against the code of a report, the I_ values against the item codes within
// it.
constexpr int M_INVCMD = 18, I_TLV = 0x0201, I_BCR = 0x0203, I_SAP = 0x8108, I_D = 0x8100;

// The item that a "Invalid Command" answer names, 0 when there is none.
int invalid() {
    // Only the newest answer counts. The -1 for an answer that names neither item keeps it from
    // passing as "no answer" or as one of the expected items.
    const report* r = last(M_INVCMD);
    if (!r) return 0;
    for (auto& [k, v] : r->nums)
        if (k == I_TLV || k == I_BCR) return k;
    return -1;
}

// Gathers the SAP numbers from all listings (report code 7) captured since reports was last
// cleared. A caller that compares two listings has to clear between them, or the first one leaks
// into the second. Being a set, the result does not depend on the order of the listing.
std::set<long> listed() {
    std::set<long> s;
    for (auto& r : reports)
        for (auto& [k, v] : r.nums)
            if (k == I_SAP && r.code == 7) s.insert(v);
    return s;
}

// Each test begins with a started kernel from Gend::SetUp; those that need it configured but not
// started call boot(false) themselves.
class Bcom : public Gend {};

// The item in the answer tells the two kinds of error apart: I_BCR when the header, key or slot is
// wrong, I_TLV when the header is good but a parameter is missing, of the wrong type, out of range
// or badly framed. In "length past the end", for instance, a length of 9 is followed by just two
// octets, the 0 and the end octet.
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
        {"alias position 0", rec(15).i(61).s("Prs").i(0), true, I_TLV},
        {"absent where required", rec(12).absent(), true, I_TLV},
        {"other string tag with a length", rec(22).i(62).i(0).raw({0x0a, 0x0f}), true, I_TLV},
    };
    for (auto& c : cases) {
        // Without this, invalid() could find the answer to the previous record.
        reports.clear();
        c.r.run(c.endbyte);
        EXPECT_EQ(invalid(), c.item) << c.what;
    }
    // The header and the end alone.
    reports.clear();
    // Built by hand because rec writes four header octets at the least. One octet short of that,
    // it is refused as a record, not for a parameter.
    uint8_t shortrec[3] = {99, 6, 0};
    osibcom(shortrec, 3);
    EXPECT_EQ(invalid(), I_BCR);
}

TEST_F(Bcom, AnswersCarryTheReplyClass) {
    // The class octet 0x45 must come back unchanged in the report, both its 0x40 bit and its low
    // part 5.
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
    // listed() adds up whatever has been captured, so the text listing must go before the binary
    // one is taken.
    reports.clear();
    // The last parameter packs the range as first + 256 * last. Here 256 * 1023 = 261888 goes out
    // as the three octets 03 FF 00: the lowest is the first SAP, the ones above it the last SAP.
    // That is how the last SAP can exceed 255, while the first has one octet.
    rec(5).i(99).i('s').i('C').i(0 + 256 * 1023).run();
    EXPECT_EQ(listed(), text);
    reports.clear();
    rec(5).i(99).i('s').i('C').i(250 + 256 * 262).run();
    // lower_bound and upper_bound make both ends inclusive, as the command's range is: SAPs 250
    // and 262 belong to it.
    std::set<long> part(text.lower_bound(250), text.upper_bound(262));
    EXPECT_EQ(listed(), part);
}

TEST_F(Bcom, SuffixAndPrivateTogether) {
    sapent* s = saptable[62];
    // sapsuf is a counted string: octet 0 holds the length and the text starts at octet 1. The
    // copy is taken before the command, to show that the absent suffix parameter leaves the old
    // suffix in place.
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
    // The record itself is well formed, so the refusal comes as report 37 and not as "Invalid
    // Command". When sapnb is 1023, as the ChainAndTable test expects, the SAP chosen is 0.
    rec(14).i(sapnb < 1023 ? 1023 : 0).s("abcd").run();
    EXPECT_TRUE(last(37)) << "Inv. sap or incompatible suffix";
}

// The number of counter blocks follows the number of contexts when it is not given, and is capped
// by it when it is: with 4 contexts, 2 stays 2 and 9 becomes 4. An explicit 0 is kept as 0 and is
// not taken for "not given".
TEST_F(Bcom, DefineEntityCounterCount) {
    struct {
        int ctx, cntr; // cntr -1: not given
        int blocks;
    } cases[] = {{4, -1, 4}, {4, 2, 2}, {4, 4, 4}, {4, 9, 4}, {6, 0, 0}};
    for (auto& c : cases) {
        // Each case defines entity 50 anew on a kernel that is configured but not started, so no
        // case sees the counts of the one before.
        boot(false);
        rec r(9);
        r.i(50).i(c.ctx).i(4);
        // The counter count is the last parameter, so leaving it out just ends the record earlier.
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
    // {"S1", "Prs"} becomes 2 S 1 3 P r s. rec::s() then puts the length of the whole, 7, in
    // front.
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
    // The SAP number is picked by the kernel and read from the report. num() answers -99999 when
    // the item is missing, so this check also guards the index into saptable below.
    ASSERT_GT(n, 1);
    EXPECT_TRUE(saptable[n]->sapmount & SMMOUNT);
    EXPECT_TRUE(listed().count(n));
    EXPECT_TRUE(listed().count(61)) << "the SAP it maps to";

    struct {
        const char* what;
        int sap, mode;
        std::string a;
        int code;
        // The value expected in the report's I_D item; 0 means that it is not checked.
        long d;
    } cases[] = {
        {"not a template", 0, 0, addr({"S"}), 17, 0},
        {"share refused", 62, 2, addr({"S1", "Prs", "FTAM", "X25"}), 56, -8},
        {"empty address", 62, 0, "", 56, -1},
    };
    // The cases run on the same kernel, with the mount made above still in place.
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

// A text statement as an administration partner types it: 1 when it
// parsed and ran, 0 when the parser refused it.
int text(const std::string& l) {
    // osicommand gets a writable, zero-terminated copy; the length passed does not count the zero.
    std::vector<char> buf(l.begin(), l.end());
    buf.push_back(0);
    char reply[CAFBUFL], token[CAFBUFL];
    return osicommand(buf.data(), int(l.size()), reply, token, nullptr, 0);
}

// Whether the last statement answered with the listing of SAP n.
bool listedsap(int n) {
    // Looks at everything captured since the last clear, so an earlier refusal (report 37) would
    // make it false. Its callers boot before the statement.
    return !last(37) && listed().count(n);
}

// The cases fix these rules: K makes the SAP a template and may stand alone or with S and G, but
// next to C it needs F as well, in any order of the letters. A small k is accepted without effect.
// A nature without K, even an empty one, takes the template mark away, while no nature at all
// keeps it. A refused statement leaves both mount and nature as they were.
TEST_F(Bcom, NatureLetterKMakesATemplate) {
    // SAPs 62 (template), 63 (a user SAP) and 68 (the transport provider's
    // description, stop state 2) as the daemon's configuration has them.
    struct {
        int sap;
        const char* nature; // null: not given
        bool ok;
        uint16_t mount;
        uint8_t nat;
    } cases[] = {
        {63, "CFK", true, SMTEMPL, SAPCOMP | SAPFULL},
        {63, "CK", false, 0, 0},
        {63, "KC", false, 0, 0},
        {63, "K", true, SMTEMPL, 0},
        {63, "SGK", true, SMTEMPL, SAPNOSEL | SAPPREFIX},
        {63, "k", true, 0, 0},
        {62, "S", true, 0, SAPNOSEL},
        {62, "", true, 0, 0},
        {62, nullptr, true, SMTEMPL, 0},
        {62, "CK", false, SMTEMPL, 0},
        {68, "K", false, 0, SAPFULL},
        {68, "FK", false, 0, SAPFULL},
        {68, "F", true, 0, SAPFULL},
    };
    // Both forms run through the same table, so the text parser and the binary record must agree
    // on every case.
    for (bool binary : {false, true}) {
        for (auto& c : cases) {
            boot(false);
            // SAP 68 is defined with its own map, entity and service values; 62 and 63 share the
            // other set.
            int map = c.sap == 68 ? -1 : 61, lent = c.sap == 68 ? 0 : 60;
            int serv = c.sap == 68 ? 0 : 28;
            std::string suf = c.sap == 63 ? "ftam" : "";
            std::string what = std::string(binary ? "binary " : "text ") + std::to_string(c.sap) +
                               " " + (c.nature ? c.nature : "(none)");
            if (binary) {
                rec r(8);
                // An empty suffix or nature goes out as a string of length 0, which is not the
                // same as absent(): for SAP 62 the first clears the template mark and the second
                // keeps it.
                r.i(c.sap).i(map).s(suf).i(80).i(lent).i(serv);
                if (c.nature)
                    r.s(c.nature);
                else
                    r.absent();
                r.run();
                // A refused nature is still a well-formed record, so the refusal must show up as
                // report 37 below and not as "Invalid Command".
                EXPECT_EQ(invalid(), 0) << what;
            } else {
                std::string l = "Define Sap " + std::to_string(c.sap) + " " + std::to_string(map) +
                                " C" + (suf.empty() ? "#" : suf) + " 80 " + std::to_string(lent) +
                                " " + std::to_string(serv);
                // In text an empty string has to be written as "#"; leaving the word out means
                // "not given".
                if (c.nature) l += std::string(" ") + (*c.nature ? c.nature : "#");
                ASSERT_EQ(text(l), 1) << what;
            }
            const sapent* s = saptable[c.sap];
            EXPECT_EQ(listedsap(c.sap), c.ok) << what;
            EXPECT_EQ(bool(last(37)), !c.ok) << what << ": Inv. sap or incompatible suffix";
            EXPECT_EQ(s->sapmount, c.mount) << what;
            EXPECT_EQ(s->sapnat, c.nat) << what;
        }
    }
    // What K sets is the word the listing shows as "DST=".
    boot(false);
    // With this hook set the listing carries the 0x0128 item that is read below. It is set back to
    // null by hand, as BcomShow does in its TearDown.
    oadshsx = oadshsd;
    ASSERT_EQ(text("Define Sap 63 61 Cftam 80 60 28 CFK"), 1);
    oadshsx = nullptr;
    const report* r = last(7);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num(0x0128), SMTEMPL);
}

TEST_F(Bcom, SelectorsTakeSeventyOneOctets) {
    ASSERT_EQ(ostsufmax, 71);
    struct {
        int n;
        bool hex;
    } cases[] = {{70, false}, {71, false}, {72, false}, {70, true}, {71, true}, {72, true}};
    auto hexof = [](const std::string& v) {
        std::string h;
        // The unsigned type matters: a negative char would be widened to an int and print as eight
        // digits instead of two.
        for (unsigned char ch : v) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", ch);
            h += two;
        }
        return h;
    };
    for (auto& c : cases) {
        // Octets that no text form would need to escape, different at every
        // length so that a refused statement is seen to leave the old one.
        std::string v;
        // Starting at the length shifts the pattern: 70 characters begin with 's' (70 % 26 = 18),
        // 71 with 't'. The hex form stays within 0x80 to 0xBF.
        for (int i = 0; i < c.n; ++i)
            v += char(c.hex ? 0x80 + (i + c.n) % 64 : 'a' + (i + c.n) % 26);
        // H introduces hexadecimal digits, C plain characters. The limit counts octets, so 71
        // octets in hex are 142 digits and still fit.
        std::string z = c.hex ? "H" + hexof(v) : "C" + v;
        std::string what = std::to_string(c.n) + (c.hex ? " hex" : " characters");
        bool fits = c.n <= 71;
        for (const std::string& l :
             {"Define Suffix 63 " + z, "Define Sap 63 61 " + z + " 80 60 28"}) {
            boot(false);
            std::string before = selector(63);
            EXPECT_EQ(text(l), fits ? 1 : 0) << what << ": " << l.substr(0, 16);
            EXPECT_EQ(selector(63), fits ? v : before) << what << ": " << l.substr(0, 16);
        }
        // The alias's buffer is shorter: the statement parses and the SAP
        // refuses it.
        boot(false);
        reports.clear();
        // A fitting selector parses, giving 1, and is then refused with report 37. One of 72
        // octets fails in the parser, so no 37 may appear.
        EXPECT_EQ(text("Define Alias 61 " + z + " 1"), fits ? 1 : 0) << what;
        EXPECT_EQ(bool(last(37)), fits) << what;
        // Find Ctx's remote address takes as much.
        EXPECT_EQ(text("Find Ctx 60 n 0 1 " + z), fits ? 1 : 0) << what;

        // The binary statements take what the text takes.
        boot(false);
        std::string before = selector(63);
        rec(13).i(63).s(v).absent().run();
        // Where the text parser answers 0 for 72 octets, the binary form names the parameter
        // (I_TLV). In both cases the old selector stays.
        EXPECT_EQ(invalid(), fits ? 0 : I_TLV) << "binary " << what;
        EXPECT_EQ(selector(63), fits ? v : before) << "binary " << what;
        boot(false);
        rec(8).i(63).i(61).s(v).i(80).i(60).i(28).run();
        EXPECT_EQ(invalid(), fits ? 0 : I_TLV) << "binary Define Sap " << what;
        EXPECT_EQ(selector(63), fits ? v : before) << "binary Define Sap " << what;
    }
}

// Runs in a child because the failure ends the process. The kernel's own table already takes a
// place, so BCNTAB more registrations are one too many.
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
        // The hooks are in place before the kernel boots and are cleared again in TearDown, so
        // other tests in the same process get the short listings.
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
    // -99999 is num()'s answer for a missing item, so this checks only that the features are
    // listed, not their value.
    EXPECT_NE(r->num(0x020D), -99999) << "Feat=";
    EXPECT_EQ(r->num(0x0128), saptable[62]->sapmount) << "DST=";
}

TEST_F(BcomShow, EntityCountersAndTheirReset) {
    boot(false);
    lecb* e = nullptr;
    for (lecb* x = GCB.clecbch; x; x = x->lecbnxt)
        if (x->lecblid == 50) e = x;
    ASSERT_TRUE(e);
    // The counter block is laid out at start from these counts, so they must be set between
    // boot(false) and quietstart().
    e->lecbn16 = 2;
    e->lecbn32 = 1;
    quietstart();
    ASSERT_TRUE(e->lecbcntr);
    cnt16(e->lecbcntr)[0] = 7;
    cnt16(e->lecbcntr)[1] = 8;
    cnt32(e->lecbcntr)[0] = 0x80000009u; // shown without its top bit
    reports.clear();
    // The last argument decides about the reset: with 0 the counters are shown and kept, with 1
    // they are zeroed after the command.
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
