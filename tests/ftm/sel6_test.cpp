// The attribute sets and titles: the octets the encoders give by attribute
// group and side, the sets back through their decoders into attribute
// items, and the sets refused for groups the association did not
// negotiate.
#include "tests/ftm/selfix.h"

namespace {

using namespace ftmtest;

bool has(const std::vector<std::uint8_t>& v, const std::string& part) {
    return (" " + hex(v) + " ").find(" " + part + " ") != std::string::npos;
}

// Fields {length, kind, value}: FTAM-1, deferred, read and insert,
// (no size), future size 4096.
const char* STREAM = "04 02 00 00 01 02 02 01 03 02 C0 00 00 05 02 00 00 10 00";

std::vector<std::uint8_t> create(const char* stream, const char* account, const char* legal,
                                 const char* priv, std::uint8_t* pa = nullptr) {
    bcb* out = nullptr;
    bcb *fn = bufof("00 00 01 61"), *st = bufof(stream), *ac = nullptr;
    bcb *sa = account ? bufof(account) : nullptr, *lq = legal ? bufof(legal) : nullptr;
    bcb *pu = priv ? bufof(priv) : nullptr, *param = nullptr;
    EXPECT_EQ(ftbcra(&out, &fn, &st, &ac, &sa, &lq, &pu, &param, pa), 0);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(sa, nullptr);
    return take(out);
}

struct items {
    bcb *names = nullptr, *main = nullptr, *ac = nullptr, *account = nullptr, *legal = nullptr,
        *priv = nullptr, *param = nullptr;
    std::uint8_t pa = 0;
    int decode(const std::vector<std::uint8_t>& set) {
        static std::uint8_t area[512];
        bcb* raw = bufof(set);
        int rc = ftdcra(&raw, area, &names, &main, &ac, &account, &legal, &priv, &param, &pa);
        EXPECT_EQ(raw, nullptr);
        return rc;
    }
    ~items() {
        release(&names);
        for (bcb** b : {&main, &ac, &account, &legal, &priv, &param})
            osirelb(b);
    }
};

TEST_F(Sel, GroupSixTableHasItsSizeAndEndRows) {
    EXPECT_EQ(ft6_csm.size(), 182u);
    EXPECT_EQ(ft6dsm.size(), 182u);
    EXPECT_EQ(ft6_csm[14].csmtype, ASN_END);
    EXPECT_EQ(ft6_csm[181].csmtype, ASN_END);
    EXPECT_EQ(ft6dsm[17].dsmexit, 504);
    EXPECT_EQ(ft6dsm[91].dsmexit, 401);
}

TEST_F(Sel, SetsHaveTheirOctets) {
    bcb* out = nullptr;
    bcb* fn = bufof("00 00 01 61");
    ASSERT_EQ(ftbsla(&out, &fn), 0);
    EXPECT_EQ(hex(take(out)), "73 05 A0 03 19 01 61");
    // Five empty fields and nothing else: permitted actions alone.
    bcb *st = bufof("00 00 00 00 00"), *none[5] = {};
    ASSERT_EQ(
        ftbcra(&out, &none[0], &st, &none[1], &none[2], &none[3], &none[4], &none[0], nullptr), 0);
    EXPECT_EQ(hex(take(out)), "6C 05 81 03 05 00 00");
    // A storage account without a value: no-value-available on the
    // initiator, nothing on the responder.
    EXPECT_TRUE(has(create("00 00 00 00 00", "01 00", nullptr, nullptr), "A3 02 80 00"));
    assoc.cond &= ~FCINIT;
    EXPECT_FALSE(has(create("00 00 00 00 00", "01 00", nullptr, nullptr), "A3 02 80 00"));
    assoc.cond |= FCINIT;
    // An availability other than immediate or deferred has no value.
    EXPECT_TRUE(has(create("00 02 02 05 00 00 00", nullptr, nullptr, nullptr), "AC 02 80 00"));
    // Bits past reverse-traversal are cleared; the first octet is handed
    // back.
    std::uint8_t pa = 0;
    EXPECT_TRUE(
        has(create("00 00 03 02 C0 FF 00 00", nullptr, nullptr, nullptr, &pa), "81 03 05 C0 E0"));
    EXPECT_EQ(pa, 0xC0);
    // Without the storage group its attributes stay out; private use
    // without an abstract syntax.
    assoc.atg = FTAG_PRIVATE;
    std::vector<std::uint8_t> v = create(STREAM, "04 02 61 62", "03 02 6C", "01 01");
    EXPECT_EQ(hex(v), "6C 19 A0 03 19 01 61 81 03 05 C0 00 A2 09 A0 07 4E 05 28 C2 7B 05 01 B1 02 "
                      "81 00");
}

TEST_F(Sel, TitlesGoBothWays) {
    bcb *t = nullptr, *q = nullptr;
    ASSERT_EQ(ftbtqp(bufof("2A 03"), 7, &t, &q), 0);
    EXPECT_EQ(hex(t), "06 02 2A 03");
    EXPECT_EQ(hex(q), "02 01 07");
    bcb* oid = nullptr;
    std::int32_t qual = 0;
    ASSERT_EQ(ftdtqp(&oid, &qual, &t, &q), 1);
    EXPECT_EQ(hex(oid), "2A 03");
    EXPECT_EQ(qual, 7);
    osirelb(&oid);
    ASSERT_EQ(ftbtqp(nullptr, -1, &t, &q), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(q, nullptr);
}

// AE titles in the users' text form and as identifiers.
const std::int32_t seven = 7, none = -1;

TEST_F(Sel, TitleTextsConvertBothWays) {
    struct {
        const char* text;
        bool askqual;
        int rc;
        const char* oid;
        std::int32_t qual;
    } totitle[] = {
        {"O1-3-9999-1-I5", true, 0, "2B CE 0F 01", 5},
        {"O1-3-9999-1-I5", false, 0, "2B CE 0F 01 05", -1},
        {"O1-3-9999-1-5", true, 0, "2B CE 0F 01 05", -1}, // no marked component
        {"O2-100-3", true, 1, "", -1},                    // second arc 40 or more
        {"O1-45", true, 1, "", -1},
        {"O1-I7", true, 0, "01", 7}, // the second component the qualifier
        {"O1-3-99999999999", true, 1, "", -1},
        {"O", true, 1, "", -1},
        {"O3-5", true, 1, "", -1}, // no first arc past 2
        {"O1-3-I2147483648", true, 1, "", -1},
    };
    for (const auto& c : totitle) {
        SCOPED_TRACE(c.text);
        bcb *t = text(c.text), *oid = nullptr;
        std::int32_t q = 99;
        EXPECT_EQ(ftdaet(t, &oid, c.askqual ? &q : nullptr), c.rc);
        EXPECT_EQ(hex(oid), c.oid);
        if (c.askqual && c.rc == 0) {
            EXPECT_EQ(q, c.qual);
        }
        osirelb(&oid);
        osirelb(&t);
    }
    struct {
        const char* oid;
        const std::int32_t* qual;
        const char* text;
    } totext[] = {
        {"2B CE 0F 01 05", nullptr, "O1-3-9999-1-I5"},
        {"2B CE 0F 01 05", &seven, "O1-3-9999-1-5-I7"},
        {"2B CE 0F 01 05", &none, "O1-3-9999-1-5"},
        {"01", nullptr, "O1"},
        {"88 37 05", &none, "O2-999-5"}, // a second arc of 40 or more under 2
    };
    for (const auto& c : totext) {
        SCOPED_TRACE(c.oid);
        bcb* b = bufof(c.oid);
        ftbaet(&b, c.qual);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes(b).data()), bytes(b).size()),
                  c.text);
        osirelb(&b);
    }
}

// A chain of parameter buffers split by presence bits.
TEST_F(Sel, ChainsSplitByPresenceBits) {
    bcb* chain = bufof("01");
    chain->bufnxt = bufof("02");
    chain->bufnxt->bufnxt = bufof("03");
    bcb* slots[5];
    ftlsbc(&chain, slots, 5, 0x1A); // slots 1, 3 and 4
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(hex(slots[1]), "01");
    EXPECT_EQ(slots[2], nullptr);
    EXPECT_EQ(hex(slots[3]), "02");
    EXPECT_EQ(hex(slots[4]), "03");
    for (bcb* b : slots)
        EXPECT_TRUE(b == nullptr || b->bufnxt == nullptr);
    for (bcb*& b : slots)
        osirelb(&b);
    // More buffers than set bits: those left over are released.
    chain = bufof("01");
    chain->bufnxt = bufof("02");
    ftlsbc(&chain, slots, 2, 0x02);
    EXPECT_EQ(hex(slots[1]), "01");
    osirelb(&slots[1]);
}

TEST_F(Sel, SetsDecodeIntoItems) {
    bcb* out = nullptr;
    bcb* fn = bufof("00 00 01 61 00 00 02 62 63");
    ASSERT_EQ(ftbsla(&out, &fn), 0);
    bcb* raw = out;
    bcb* names = nullptr;
    std::uint8_t area[16];
    ASSERT_EQ(ftdsla(&raw, area, &names), 1);
    ASSERT_EQ(count(names), 2);
    EXPECT_EQ(hex(names), "00 00 01 61");
    EXPECT_EQ(hex(names->bufnxt), "00 00 02 62 63");
    release(&names);

    items it;
    ASSERT_EQ(it.decode(create(STREAM, "04 02 61 62", "03 02 6C", "01 01")), 1) << ftride;
    EXPECT_EQ(hex(it.names), "00 00 01 61");
    EXPECT_EQ(hex(it.main), "04 02 00 00 01 02 02 01 03 02 C0 00 00 05 02 00 00 10 00");
    EXPECT_EQ(hex(it.account), "03 02 61 62");
    EXPECT_EQ(hex(it.legal), "02 02 6C");
    EXPECT_EQ(hex(it.priv), "01 01");
    EXPECT_EQ(it.pa, 0xC0);
    EXPECT_EQ(assoc.sctn[2], 1);
}

struct maskcase {
    const char* what;
    const char* set;
    std::uint8_t groups;
    std::int32_t mask;
};

TEST_F(Sel, SetsOfGroupsNotNegotiatedAreRefused) {
    const char* base = "A0 03 19 01 61 81 03 05 C0 00 A2 09 A0 07 4E 05 28 C2 7B 05 01";
    const maskcase cases[] = {
        {"future size without storage", "AE 03 81 01 05", FTAG_SECURITY, 0x001},
        {"permitted actions past bit 10", "", 0xE0, 0x002},
        {"availability 2", "AC 03 81 01 02", 0xE0, 0x004},
        {"availability without storage", "AC 03 81 01 01", FTAG_SECURITY, 0x008},
        {"legal qualification without security", "B0 03 81 01 6C", FTAG_STORAGE, 0x020},
        {"private use without private", "B1 02 80 00", FTAG_STORAGE, 0x040},
        {"storage account without storage", "A3 02 80 00", FTAG_PRIVATE, 0x080},
    };
    for (const maskcase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = base;
        if (c.mask == 0x002) body.replace(body.find("C0 00"), 5, "C0 01");
        if (*c.set) body += std::string(" ") + c.set;
        assoc.atg = c.groups;
        items it;
        EXPECT_EQ(it.decode(tlv(0x6C, body)), 0);
        EXPECT_EQ(ftride, 1010);
        EXPECT_EQ(it.names, nullptr);
        EXPECT_EQ(it.main, nullptr);
        EXPECT_EQ(asnindex, c.mask);
    }
}

TEST_F(Sel, NameLongerThanItsLengthOctetIsRefused) {
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += " 61";
    std::vector<std::uint8_t> fn = tlv(0xA0, hex(tlv(0x19, name)));
    std::vector<std::uint8_t> set = tlv(0x73, hex(fn));
    bcb* raw = bufof(set);
    bcb* names = nullptr;
    std::uint8_t area[16];
    EXPECT_EQ(ftdsla(&raw, area, &names), 0);
    EXPECT_EQ(ftride, 1001);
    EXPECT_EQ(names, nullptr);
}

TEST_F(Sel, CreateRequestCarriesItsSetBothWays) {
    bcb* out = nullptr;
    bcb* set = bufof(create(STREAM, "04 02 61 62", nullptr, nullptr));
    ASSERT_EQ(ftbcrq(&out, 0, set, nullptr, 0x80, nullptr, nullptr, 0, nullptr), 0);
    bcb* in = out;
    got g;
    ASSERT_EQ(ftdcrq(&in, &g.set, &g.b), 1) << ftride;
    EXPECT_EQ(hex(g.set.account), "03 02 61 62");
    EXPECT_EQ(g.set.pa, 0xC0);
    done(ft5dsm.data(), FT5_CRQ, g);
    // The same PDU where the storage group was not negotiated.
    bcb* full = bufof(create(STREAM, "04 02 61 62", nullptr, nullptr));
    ASSERT_EQ(ftbcrq(&out, 0, full, nullptr, 0x80, nullptr, nullptr, 0, nullptr), 0);
    assoc.atg = FTAG_SECURITY;
    in = out;
    EXPECT_EQ(ftdcrq(&in, &g.set, &g.b), 0);
    EXPECT_EQ(ftride, 1010) << "future size and storage account without the storage group";
    EXPECT_EQ(g.set.names, nullptr);
}

} // namespace

namespace {

using namespace ftmtest;

TEST_F(Sel, AccessControlElementsBecomeItems) {
    const char* base = "A0 03 19 01 61 81 03 05 C0 00 A2 09 A0 07 4E 05 28 C2 7B 05 01";
    std::string keys = "80 02 04 40";
    for (int i = 1; i < 8; ++i) {
        char k[16];
        std::snprintf(k, sizeof k, " %02X 02 04 80", 0x80 + i);
        keys += k;
    }
    std::vector<std::uint8_t> elem = tlv(0x30, "80 02 00 C0 " + hex(tlv(0xA1, keys)) +
                                                   " 82 02 75 31 A4 09 30 07 06 02 2A 03 02 01 07");
    std::vector<std::uint8_t> set =
        tlv(0x6C, std::string(base) + " " + hex(tlv(0xAF, hex(tlv(0xA1, hex(elem))))));
    bcb* raw = bufof(set);
    static std::uint8_t area[512];
    bcb *names = nullptr, *main = nullptr, *ac = nullptr, *sa = nullptr, *lq = nullptr,
        *pu = nullptr, *param = nullptr;
    ASSERT_EQ(ftdcra(&raw, area, &names, &main, &ac, &sa, &lq, &pu, &param, nullptr), 1) << ftride;
    ASSERT_EQ(count(ac), 1);
    EXPECT_EQ(hex(ac),
              "19 01 C0 08 40 80 80 80 80 80 80 80 02 75 31 00 09 4F 31 2D 32 2D 33 2D 49 37");
    release(&names);
    release(&ac);
    osirelb(&main);
    // The same set where the security group was not negotiated.
    assoc.atg = FTAG_STORAGE;
    raw = bufof(set);
    EXPECT_EQ(ftdcra(&raw, area, &names, &main, &ac, &sa, &lq, &pu, &param, nullptr), 0);
    EXPECT_EQ(ftride, 1010);
    EXPECT_EQ(asnindex, 0x010);
    EXPECT_EQ(ac, nullptr);
}

} // namespace

namespace {

using namespace ftmtest;

struct readitems {
    bcb *names = nullptr, *main = nullptr, *ac = nullptr, *dates = nullptr, *ids = nullptr,
        *account = nullptr, *legal = nullptr, *priv = nullptr, *param = nullptr;
    int read(const std::vector<std::uint8_t>& set) {
        static std::uint8_t area[752];
        bcb* raw = bufof(set);
        return ftdraa(&raw, area, &names, &main, &ac, &dates, &ids, &account, &legal, &priv,
                      &param);
    }
    int change(const std::vector<std::uint8_t>& set) {
        static std::uint8_t area[1024];
        bcb* raw = bufof(set);
        return ftdcaa(&raw, area, &names, &main, &ac, &account, &legal, &priv);
    }
    ~readitems() {
        for (bcb** b : {&names, &main, &ac, &dates, &ids, &account, &legal, &priv, &param})
            release(b);
    }
};

TEST_F(Sel, ReadAndChangeSetsDecodeIntoItems) {
    {
        readitems it;
        ASSERT_EQ(it.read(unhex("72 0A A0 03 19 01 61 81 03 05 C0 00")), 1) << ftride;
        EXPECT_EQ(count(it.names), 1);
        EXPECT_EQ(hex(it.main), "00 00 03 02 C0 00 00 00");
        for (bcb* b : {it.ac, it.dates, it.ids, it.account, it.legal, it.priv, it.param})
            EXPECT_EQ(b, nullptr);
    }
    {
        // A date of 15 octets and the creator's identity.
        readitems it;
        std::string time = " 31 39 39 30 30 31 30 32 31 32 30 30 30 30 5A";
        std::vector<std::uint8_t> set =
            tlv(0x72, hex(tlv(0xA4, hex(tlv(0x81, time)))) + " A8 04 56 02 75 31");
        ASSERT_EQ(it.read(set), 1) << ftride;
        EXPECT_EQ(hex(it.dates), "10 02" + time + " 00 00 00");
        EXPECT_EQ(hex(it.ids), "03 02 75 31 00 00 00");
        EXPECT_EQ(it.main, nullptr);
        assoc.atg = FTAG_SECURITY;
    }
    {
        readitems it;
        EXPECT_EQ(it.read(unhex("72 06 A8 04 56 02 75 31")), 0);
        EXPECT_EQ(ftride, 1010);
        EXPECT_EQ(asnindex, 0x400) << "an identity without the storage group";
        EXPECT_EQ(it.ids, nullptr);
        assoc.atg = 0xE0;
    }
    {
        // Insert values come before delete values.
        readitems it;
        std::string ins = hex(tlv(0x30, "80 02 00 80")), del = hex(tlv(0x30, "80 02 00 40"));
        std::vector<std::uint8_t> set =
            tlv(0x68, hex(tlv(0xAF, hex(tlv(0xA1, hex(tlv(0xA0, del + " " + ins)) + " " +
                                                      hex(tlv(0xA1, del)))))));
        ASSERT_EQ(it.change(set), 1) << ftride;
        ASSERT_EQ(count(it.ac), 3);
        EXPECT_EQ(hex(it.ac), "06 02 40 00 00 00 00");
        EXPECT_EQ(hex(it.ac->bufnxt->bufnxt), "06 03 40 00 00 00 00");
    }
}

} // namespace

namespace {

using namespace ftmtest;

std::vector<std::uint8_t> readset(const char* stream, const char* dates, const char* ids,
                                  const char* account) {
    bcb* out = nullptr;
    bcb *fn = bufof("00 00 01 61"), *st = bufof(stream), *ac = nullptr;
    bcb *dt = dates ? bufof(dates) : nullptr, *id = ids ? bufof(ids) : nullptr;
    bcb *sa = account ? bufof(account) : nullptr, *lq = nullptr, *pu = nullptr, *param = nullptr;
    EXPECT_EQ(ftbraa(&out, &fn, &st, &ac, &dt, &id, &sa, &lq, &pu, &param), 0);
    EXPECT_EQ(dt, nullptr);
    EXPECT_EQ(id, nullptr);
    return take(out);
}

TEST_F(Sel, ReadAndChangeSetsHaveTheirOctets) {
    // An availability of 5 goes as no-value-available.
    EXPECT_TRUE(has(readset("00 02 02 05 00 00 00", nullptr, nullptr, nullptr), "AC 02 80 00"));
    // A date field of kind 2 and length 16: a [1] string of 15 octets.
    std::string time = " 31 39 39 30 30 31 30 32 31 32 30 30 30 30 5A";
    std::vector<std::uint8_t> v =
        readset("00 00 00 00 00", ("10 02" + time + " 00 00 00").c_str(), nullptr, nullptr);
    EXPECT_TRUE(has(v, "A4 11 81 0F" + time)) << hex(v);
    // Without a value the storage account is no-value-available even on a
    // responder in Read-Attributes, and left out there in Change-Attributes.
    assoc.cond &= ~FCINIT;
    EXPECT_TRUE(has(readset("00 00 00 00 00", nullptr, nullptr, "01 00"), "A3 02 80 00"));
    bcb *out = nullptr, *fn = nullptr, *st = bufof("00 00 00 00 00"), *ac = nullptr,
        *sa = bufof("01 00"), *lq = nullptr, *pu = nullptr;
    ASSERT_EQ(ftbcaa(&out, &fn, &st, &ac, &sa, &lq, &pu), 0);
    EXPECT_EQ(hex(take(out)), "68 00");
}

TEST_F(Sel, ReadAndChangeSetsTravelInTheirPdus) {
    std::string time = " 31 39 39 30 30 31 30 32 31 32 30 30 30 30 5A";
    std::vector<std::uint8_t> set =
        readset("04 02 00 00 01 02 02 00 03 02 C0 00 05 02 00 00 01 00 05 02 00 00 10 00",
                ("10 02" + time + " 00 00 00").c_str(), "00 03 02 75 31 00 00", "04 02 61 62");
    bcb* out = nullptr;
    ASSERT_EQ(ftbras(&out, 0, bufof(set), nullptr), 0);
    bcb* in = out;
    got g;
    ASSERT_EQ(ftdras(&in, &g.set, &g.b), 1) << ftride;
    EXPECT_EQ(hex(g.set.main), "04 02 00 00 01 02 02 00 03 02 C0 00 05 02 00 00 01 00 05 02 00 00 "
                               "10 00");
    EXPECT_EQ(hex(g.set.dates), "10 02" + time + " 00 00 00");
    EXPECT_EQ(hex(g.set.identities), "00 03 02 75 31 00 00");
    EXPECT_EQ(hex(g.set.account), "03 02 61 62");
    done(ft5dsm.data(), FT5_RAS, g);

    bcb *fn = bufof("00 00 01 62"), *st = bufof("00 02 02 01 00 00 05 02 00 00 00 07"),
        *ac = nullptr, *sa = nullptr, *lq = bufof("03 02 6C"), *pu = bufof("01 00");
    ASSERT_EQ(ftbcaa(&out, &fn, &st, &ac, &sa, &lq, &pu), 0);
    ASSERT_EQ(ftbcaq(&in, out), 0);
    got c;
    ASSERT_EQ(ftdcaq(&in, &c.set), 1) << ftride;
    EXPECT_EQ(hex(c.set.names), "00 00 01 62");
    EXPECT_EQ(hex(c.set.main), "00 02 02 01 00 00 05 02 00 00 00 07");
    EXPECT_EQ(hex(c.set.legal), "02 02 6C");
    EXPECT_EQ(hex(c.set.priv), "01 00");
    done(ft5dsm.data(), FT5_CAQ, c);
}

} // namespace

namespace {

using namespace ftmtest;

TEST_F(Sel, AccessControlIsEncodedAndComesBackAsItems) {
    bcb *out = nullptr, *fn = bufof("00 00 01 61"), *st = bufof("00 00 00 00 00"),
        *ac = accesselements(), *none[4] = {};
    ASSERT_EQ(ftbcra(&out, &fn, &st, &ac, &none[0], &none[1], &none[2], &none[3], nullptr), 0);
    EXPECT_EQ(ac, nullptr);
    std::vector<std::uint8_t> v = take(out);
    EXPECT_TRUE(has(v, "AF 2E A1 2C 30 2A 80 02 00 C0 A1 20 80 02 04 40")) << hex(v);
    // A create holds the values only; a change inserts and deletes.
    fn = bufof("00 00 01 61");
    st = bufof("00 00 00 00 00");
    ac = accesselements();
    ASSERT_EQ(ftbcaa(&out, &fn, &st, &ac, &none[0], &none[1], &none[2]), 0);
    readitems it;
    ASSERT_EQ(it.change(take(out)), 1) << ftride;
    ASSERT_EQ(count(it.ac), 2);
    EXPECT_EQ(hex(it.ac), "10 02 C0 08 40 80 80 80 80 80 80 80 02 75 31 00 00");
    EXPECT_EQ(hex(it.ac->bufnxt), "06 03 80 00 00 00 00");
    // Without the security group the attribute stays out.
    assoc.atg = FTAG_STORAGE;
    fn = bufof("00 00 01 61");
    st = bufof("00 00 00 00 00");
    ac = accesselements();
    ASSERT_EQ(ftbcaa(&out, &fn, &st, &ac, &none[0], &none[1], &none[2]), 0);
    EXPECT_EQ(hex(take(out)), "68 05 A0 03 19 01 61");
    // A location goes as its AE title: the identifier and the qualifier, or
    // under directory services the bare identifier of every component; a
    // text that is no identifier leaves it out.
    assoc.atg = FTAG_STORAGE | FTAG_SECURITY;
    const std::string where =
        "01 01 C0 00 02 75 31 00 0E 4F 31 2D 33 2D 39 39 39 39 2D 31 2D 49 35";
    struct {
        std::uint8_t dirsvc;
        std::string element;
        const char* sent;
    } locs[] = {
        {0, where, "30 15 80 02 00 C0 82 02 75 31 A4 0B 30 09 06 04 2B CE 0F 01 02 01 05"},
        {1, where, "30 11 80 02 00 C0 82 02 75 31 A4 07 06 05 2B CE 0F 01 05"},
        {0, "01 01 C0 00 02 75 31 00 05 4F 31 2D 34 35", "30 08 80 02 00 C0 82 02 75 31"},
    };
    for (const auto& l : locs) {
        SCOPED_TRACE(l.element);
        ftparm[4] = l.dirsvc;
        fn = bufof("00 00 01 61");
        st = bufof("00 00 00 00 00");
        ac = bufof(l.element);
        ASSERT_EQ(ftbcaa(&out, &fn, &st, &ac, &none[0], &none[1], &none[2]), 0);
        v = take(out);
        EXPECT_TRUE(has(v, l.sent)) << hex(v);
    }
    ftparm[4] = 0;
    fn = bufof("00 00 01 61");
    st = bufof("00 00 00 00 00");
    ac = bufof(where);
    ASSERT_EQ(ftbcaa(&out, &fn, &st, &ac, &none[0], &none[1], &none[2]), 0);
    readitems back;
    ASSERT_EQ(back.change(take(out)), 1) << ftride;
    EXPECT_EQ(hex(back.ac), "16 02 C0 00 02 75 31 00 0E 4F 31 2D 33 2D 39 39 39 39 2D 31 2D 49 35");
}

// An NBS-9 directory entry as the data element frames it: its set comes
// out whole and reads as the entry's attributes.
TEST_F(Sel, DirectoryEntryGivesItsReadAttributes) {
    const std::string set = "72 05 A0 03 19 01 6E";
    // Two entries in one buffer: the first taken, the second left.
    bcb* entries = bufof(hex(tlv(0xE2, set)) + " " + hex(tlv(0xE2, "72 00")));
    static std::uint8_t area[8];
    ASSERT_EQ(DNbs9_DE(&entries, area), 0);
    EXPECT_EQ(hex(entries), "E2 02 72 00");
    bcb* raw = nullptr;
    std::memcpy(&raw, area, sizeof raw);
    EXPECT_EQ(hex(raw), set);
    readitems it;
    static std::uint8_t decoded[752];
    ASSERT_EQ(ftdraa(&raw, decoded, &it.names, &it.main, &it.ac, &it.dates, &it.ids, &it.account,
                     &it.legal, &it.priv, &it.param),
              1)
        << ftride;
    EXPECT_EQ(hex(it.names), "00 00 01 6E");
    osirelb(&entries);
    // Not an entry: refused, the buffer the caller's; no buffer.
    entries = bufof(tlv(0xE3, set));
    EXPECT_NE(DNbs9_DE(&entries, area), 0);
    EXPECT_EQ(hex(entries), hex(tlv(0xE3, set)));
    std::memcpy(&raw, area, sizeof raw);
    EXPECT_EQ(raw, nullptr);
    osirelb(&entries);
    EXPECT_EQ(DNbs9_DE(&entries, area), 4);
    EXPECT_EQ(asnerror, 16);
}

} // namespace
