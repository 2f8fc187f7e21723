// The syntax name table, its look-up, and the context lists converted
// between the interface forms and the PPDUs' elements, byte for byte.
#include "gea/geaasn.h"
#include "pst/pstcod.h"
#include "pst/pstsyn.h"
#include "tests/pst/pst_fixture.h"

#include <cstring>

namespace {

using namespace psttest;
using dectest::unhex;

class PstSyn : public dectest::Dec {
  protected:
    void SetUp() override {
        Dec::SetUp();
        pssynini();
    }
    static std::vector<std::uint8_t> cid(const std::string& dotted, bool abstract) {
        std::uint8_t o[32];
        int n = OMPencodeOID(o, sizeof o, dotted.c_str());
        std::vector<std::uint8_t> v(1, std::uint8_t(n | (abstract ? PSSYN_ABSTRACT : 0)));
        v.insert(v.end(), o, o + n);
        return v;
    }
};

TEST_F(PstSyn, TableRowsAgainstTheirDottedForms) {
    struct {
        int row;
        bool abstract;
        const char* oid;
    } rows[] = {
        {1, false, "2.1.1"},        {2, false, "1.3.9990.1.4.6"}, {3, true, "2.2.1.0.1"},
        {4, true, "1.0.8571.2.1"},  {5, true, "1.0.8571.2.2"},    {6, true, "1.0.8571.2.3"},
        {7, true, "2.5.9.1"},       {10, true, "2.9.1.1.4"},      {11, true, "2.6.0.2.12"},
        {17, true, "1.0.9506.2.1"}, {18, true, "1.0.90.41.20"},   {19, true, "2.10.2.1"},
        {20, true, "1.0.8571.2.4"}, {21, true, "1.3.9999.1.2.1"}, {23, true, "1.3.9990.1.3.6"},
        {24, true, "2.6.0.2.1"},    {31, true, "2.6.0.2.11"},     {32, false, "1.2.392.10.4.1"},
        {33, true, "1.3.14.5.2.1"}, {35, true, "1.2.392.10.3.1"}, {36, true, "2.7.2.1.2"}};
    for (const auto& r : rows) {
        std::vector<std::uint8_t> c = cid(r.oid, r.abstract);
        EXPECT_EQ(std::memcmp(tpsoid[std::size_t(r.row)].data(), c.data(), c.size()), 0) << r.row;
        EXPECT_EQ(std::memcmp(pssyn[r.row], c.data(), c.size()), 0) << r.row;
    }
    for (int r : {0, 13, 14, 15, 16, 37, 38, 39})
        EXPECT_EQ(pssyn[r][0], 0) << r;
}

TEST_F(PstSyn, LookUps) {
    std::uint8_t reason = 0;
    EXPECT_EQ(psins(1, cid("2.1.1", true).data(), 0, &reason), 0);
    EXPECT_EQ(reason, 7);
    reason = 0;
    EXPECT_EQ(psins(1, cid("2.1.1", false).data(), 0, &reason), 1);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(psins(1, cid("1.0.8571.2.1", true).data(), 0, &reason), 4);
    EXPECT_EQ(psins(1, cid("1.2.392.10.4.1", false).data(), 0, &reason), 32);
    EXPECT_EQ(psins(1, cid("1.2.3.4", true).data(), 0, &reason), 0);
    EXPECT_EQ(pssyn[0][0], 0); // the scratch row is emptied
    EXPECT_EQ(pssyn[1][0], 2); // kinds stay as they were
}

TEST_F(PstSyn, UserDefinitionListToContextList) {
    // Row element (ACSE, BER), inline element (its own names), both odd.
    bcb* list = bufof("05 03 00 01 00 01"
                      "0E 00 00 03 80 05 28 C2 7B 02 01 00 02 51 01");
    bcb* out = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(pckcdl(&list, &out, &count, 1, 1), 1);
    EXPECT_EQ(count, 2);
    EXPECT_NE(list, nullptr);
    osirelb(&list);
    EXPECT_EQ(take(&out), "30 0F 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 "
                          "30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01");
    struct {
        const char* list;
        int inl;
    } bad[] = {
        {"05 03 00 02 00 01", 1},                            // even identifier in a CP
        {"05 28 00 01 00 01", 1},                            // row 40
        {"05 01 00 01 00 01", 1},                            // a transfer syntax as abstract
        {"05 03 00 01 00 03", 1},                            // an abstract syntax as transfer
        {"05 0D 00 01 00 01", 1},                            // an empty row
        {"04 03 00 01 00", 1},                               // no transfer syntax
        {"0E 00 00 03 80 05 28 C2 7B 02 01 00 02 51 01", 0}, // inline without inline names
        {"06 03 00 01 00 00 05", 1},                         // a counted name past the element
        {"09 03 00 01 00 01", 1},                            // longer than the list
    };
    for (const auto& b : bad) {
        bcb* l = bufof(b.list);
        bcb* o = nullptr;
        std::int32_t n = 0;
        EXPECT_EQ(pckcdl(&l, &o, &n, 1, b.inl), 0) << b.list;
        EXPECT_EQ(l, nullptr);
        EXPECT_EQ(o, nullptr);
    }
}

TEST_F(PstSyn, ReceivedContextListToInterfaceForm) {
    auto element = [](std::int32_t pcid, const std::string& as, std::vector<std::string> ts) {
        bcb* names = nullptr;
        for (const std::string& t : ts) {
            std::uint8_t o[32];
            int n = OMPencodeOID(o, sizeof o, t.c_str());
            bcb* e = nullptr;
            EXPECT_EQ(CTrSN(n, o, &e), 0);
            osiasmb(&names, &names, &e);
        }
        std::uint8_t a[32];
        int n = OMPencodeOID(a, sizeof a, as.c_str());
        bcb* e = nullptr;
        EXPECT_EQ(CCxLe(pcid, n, a, names, &e), 0);
        return e;
    };
    struct {
        std::int32_t pcid;
        const char* as;
        std::vector<std::string> ts;
        int sapinl, optinl;
        const char* want;
    } t[] = {
        {0x0103, "1.0.8571.2.1", {"1.3.9990.1.4.6", "2.1.1"}, 0, 0, "06 04 01 03 00 02 01"},
        {0x0105, "1.2.3", {"2.1.1"}, 0, 0, "04 00 01 05 21"},
        {0x0107, "1.2.3", {"2.1.1"}, 0, 1, "0B 00 01 07 80 02 2A 03 00 02 51 01"},
        {0x0109, "2.2.1.0.1", {"1.2.3"}, 0, 0, "04 03 01 09 22"},
        {70001, "2.2.1.0.1", {"2.1.1"}, 0, 0, "04 03 11 71 20"},
        {0x010B, "2.2.1.0.1", {"2.1.1"}, 1, 0, "0D 00 01 0B 80 04 52 01 00 01 00 02 51 01"},
    };
    for (const auto& e : t) {
        bcb* in = element(e.pcid, e.as, e.ts);
        bcb* out = nullptr;
        int reason = 0, ll = 0;
        std::int32_t count = 0;
        ASSERT_EQ(psdcdl(&in, &out, &reason, &ll, &count, 1, e.sapinl, e.optinl), 0) << e.want;
        EXPECT_EQ(count, 1);
        EXPECT_EQ(take(&out), e.want);
    }
    // An even identifier in a CP, a context without transfer syntaxes.
    bcb* even = element(2, "2.2.1.0.1", {"2.1.1"});
    bcb* out = nullptr;
    int reason = 0, ll = 0;
    std::int32_t count = 0;
    EXPECT_EQ(psdcdl(&even, &out, &reason, &ll, &count, 1, 0, 0), 2);
    EXPECT_EQ(out, nullptr);
    osirelb(&even);
    bcb* none = bufof("30 0B 02 01 01 06 04 52 01 00 01 30 00");
    EXPECT_EQ(psdcdl(&none, &out, &reason, &ll, &count, 1, 0, 0), 2);
    EXPECT_EQ(reason, 6);
    osirelb(&none);
    // An identifier of 31 octets is beyond its field: the local limit.
    std::string w = "30 29 02 01 01 06 1F";
    for (int i = 0; i < 31; ++i)
        w += " 01";
    w += " 30 03 06 01 01";
    bcb* big = bufof(w);
    ll = 0;
    EXPECT_EQ(psdcdl(&big, &out, &reason, &ll, &count, 1, 0, 0), 1);
    EXPECT_EQ(ll, 2);
    osirelb(&big);
    // Inline transfer syntaxes that would make the element longer than its
    // one-octet length are the local limit too, not a cut element.
    std::vector<std::string> many(30, "1.2.840.113549.1.1");
    bcb* lots = element(1, "1.2.3", many);
    EXPECT_EQ(psdcdl(&lots, &out, &reason, &ll, &count, 1, 1, 0), 1);
    EXPECT_EQ(out, nullptr);
    osirelb(&lots);
}

TEST_F(PstSyn, ResultListsBothWays) {
    // User form: acceptance with BER, user rejection, provider rejection 2.
    bcb* user = bufof("05 03 00 01 00 01  04 04 00 03 10  04 05 00 05 22");
    bcb* enc = nullptr;
    std::int32_t accepted = 0;
    ASSERT_EQ(pckcdrl(&user, &enc, &accepted, 0), 1);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(hexof(octets(enc)),
              "30 07 80 01 00 81 02 51 01 30 03 80 01 01 30 06 80 01 02 82 01 02");
    bcb* proposed = bufof("05 03 00 01 00 01  05 04 00 03 00 01  05 05 00 05 00 01");
    bcb* out = nullptr;
    int reason = 0;
    accepted = 0;
    bcb* copy = nullptr;
    osicpyb(&copy, enc);
    ASSERT_EQ(psdcdrl(&enc, proposed, &out, &reason, &accepted, 3), 1);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(take(&out), "05 03 00 01 00 01 04 04 00 03 10 04 05 00 05 22");
    // One result more than proposed, one fewer.
    EXPECT_EQ(psdcdrl(&copy, proposed, &out, &reason, &accepted, 2), 0);
    EXPECT_EQ(reason, 6);
    osirelb(&copy);
    bcb* two = bufof("30 07 80 01 00 81 02 51 01 30 03 80 01 01");
    EXPECT_EQ(psdcdrl(&two, proposed, &out, &reason, &accepted, 3), 0);
    EXPECT_EQ(reason, 4);
    osirelb(&two);
    // Acceptance of a transfer syntax that was not proposed; a provider
    // rejection without its reason.
    bcb* other = bufof("30 0B 80 01 00 81 06 2B CE 06 01 04 06");
    EXPECT_EQ(psdcdrl(&other, proposed, &out, &reason, &accepted, 1), 0);
    EXPECT_EQ(reason, 6);
    osirelb(&other);
    bcb* noreason = bufof("30 03 80 01 02");
    EXPECT_EQ(psdcdrl(&noreason, proposed, &out, &reason, &accepted, 1), 0);
    EXPECT_EQ(reason, 5);
    osirelb(&noreason);
    osirelb(&proposed);
    // seamod finds identifiers in an interface-form list.
    bcb* l = bufof("05 03 00 01 00 01  0E 00 00 03 80 05 28 C2 7B 02 01 00 02 51 01");
    int inl = -1;
    EXPECT_EQ(seamod(3, l, &inl), 0);
    EXPECT_EQ(inl, 0x80);
    EXPECT_EQ(seamod(1, l, &inl), 0);
    EXPECT_EQ(inl, 0);
    EXPECT_EQ(seamod(5, l, &inl), 1);
    EXPECT_EQ(seamod(1, nullptr, &inl), 1);
    osirelb(&l);
}

// A responding user's result list against the proposal it was given, and
// the defined context set it leaves.
TEST_F(PstSyn, UserResultListAgainstTheProposal) {
    // Proposed: 1 (row 3, BER), 3 (row 4, BER or row 2), 5 rejected by the
    // provider (0x22), 7 inline.
    const char* proposed = "05 03 00 01 00 01  06 04 00 03 00 01 02  04 05 00 05 22"
                           "  0E 00 00 07 80 05 28 C2 7B 02 01 00 02 51 01";
    const char* inl = "  0C 00 00 07 80 05 28 C2 7B 02 01 00 01";
    struct row {
        const char* why;
        std::string results;
        int fits;
        const char* dcs;
    } rows[] = {
        {"each as proposed",
         std::string("05 03 00 01 00 01  05 04 00 03 00 02  04 05 00 05 22") + inl, 1,
         "00 01 00 03 00 07"},
        {"user rejections", std::string("04 03 00 01 10  04 04 00 03 10  04 05 00 05 10") + inl, 1,
         "00 07"},
        {"one result fewer", "05 03 00 01 00 01  05 04 00 03 00 01  04 05 00 05 22", 0, ""},
        {"one result more",
         std::string("05 03 00 01 00 01  05 04 00 03 00 01  04 05 00 05 22") + inl +
             "  04 05 00 09 10",
         0, ""},
        {"out of order", std::string("05 04 00 03 00 01  05 03 00 01 00 01  04 05 00 05 22") + inl,
         0, ""},
        {"another identifier",
         std::string("05 03 00 01 00 01  05 04 00 0B 00 01  04 05 00 05 22") + inl, 0, ""},
        {"provider rejection accepted",
         std::string("05 03 00 01 00 01  05 04 00 03 00 01  05 05 00 05 00 01") + inl, 0, ""},
        {"transfer syntax not proposed",
         std::string("05 03 00 01 00 02  05 04 00 03 00 01  04 05 00 05 22") + inl, 0, ""},
        {"acceptance without its syntax",
         std::string("04 03 00 01 00  05 04 00 03 00 01  04 05 00 05 22") + inl, 0, ""},
        {"malformed", "09 03 00 01 00 01", 0, ""},
    };
    for (const row& r : rows) {
        bcb* p = bufof(proposed);
        bcb* u = bufof(r.results.c_str());
        EXPECT_EQ(psckrl(p, u), r.fits) << r.why;
        if (r.fits) {
            bcb* ids = nullptr;
            psdcsof(u, &ids);
            EXPECT_EQ(hexof(octets(ids)), r.dcs) << r.why;
            osirelb(&ids);
        }
        osirelb(&p);
        osirelb(&u);
    }
    // The default context's item 0 stands aside on either side.
    bcb* p = bufof("0C 00 00 00 80 03 52 01 00 00 02 51 01  05 03 00 01 00 01");
    bcb* u = bufof("05 03 00 01 00 01");
    EXPECT_EQ(psckrl(p, u), 1);
    osirelb(&p);
    osirelb(&u);
    // Look-ups in the set: whole two-octet identifiers only.
    bcb* ids = bufof("00 01 01 03");
    EXPECT_TRUE(psdcsin(ids, 1));
    EXPECT_TRUE(psdcsin(ids, 0x103));
    EXPECT_FALSE(psdcsin(ids, 3));
    EXPECT_FALSE(psdcsin(ids, 0x100));
    EXPECT_FALSE(psdcsin(nullptr, 1));
    osirelb(&ids);
}

} // namespace

namespace {

TEST_F(PstSyn, ContextScan) {
    using psttest::take;
    // ACSE by row (1), FTAM inline (3), ACSE again (5).
    bcb* l = bufof("05 03 00 01 00 01  0E 00 00 03 80 05 28 C2 7B 02 01 00 02 51 01"
                   "  05 03 00 05 00 01");
    bcb* e = nullptr;
    EXPECT_EQ(psascan(l, 3, nullptr, &e), 1);
    EXPECT_EQ(take(&e), "05 03 00 01 00 01");
    EXPECT_EQ(hexof(octets(l)).substr(63), "05 03 00 05 01 01"); // marked in the list itself
    const std::uint8_t ftam[] = {0x85, 0x28, 0xC2, 0x7B, 0x02, 0x01};
    EXPECT_EQ(psascan(l, 0, ftam, &e), 0);
    EXPECT_EQ(take(&e), "0E 00 00 03 80 05 28 C2 7B 02 01 00 02 51 01");
    EXPECT_EQ(psascan(l, 4, nullptr, &e), 15);
    EXPECT_EQ(e, nullptr);
    osirelb(&l);
    bcb* bad = bufof("09 03 00 01 00 01");
    EXPECT_EQ(psascan(bad, 3, nullptr, &e), 15);
    osirelb(&bad);
    // A name whose last octet would lie one past its element.
    bcb* cut = bufof("09 00 03 06 09 05 C3 A0 02 00");
    EXPECT_EQ(psascan(cut, 0, ftam, &e), 15);
    EXPECT_EQ(e, nullptr);
    osirelb(&cut);
}

} // namespace

namespace {

TEST_F(PstSyn, ElementAccessors) {
    using psttest::take;
    // Appending a row element and an inline one, then taking them off again.
    bcb* l = nullptr;
    const std::uint8_t rows[] = {1, 2};
    const std::uint8_t ftam[] = {0x05, 0x28, 0xC2, 0x7B, 0x02, 0x01}, ber[] = {0x02, 0x51, 0x01};
    const std::uint8_t* ids[] = {ber};
    const std::uint8_t zero[] = {0};
    ASSERT_EQ(psasctx(&l, 3, nullptr, 1, 0, 2, rows, nullptr), 0);
    ASSERT_EQ(psasctx(&l, 0, ftam, 3, 0, 1, zero, ids), 0);
    EXPECT_EQ(hexof(octets(l)),
              "06 03 00 01 00 01 02 0E 00 00 03 80 05 28 C2 7B 02 01 00 02 51 01");
    EXPECT_EQ(psasctx(&l, 3, nullptr, 5, 0, 1, zero, ids), 15);  // inline syntax in a row element
    EXPECT_EQ(psasctx(&l, 0, ftam, 5, 0, 1, rows, nullptr), 15); // a row in an inline element
    const std::uint8_t empty[] = {0};
    EXPECT_EQ(psasctx(&l, 0, empty, 5, 0, 1, zero, ids), 15);
    int asrow = -1, count = 4;
    bcb* asid = nullptr;
    std::int32_t pcid = 0;
    std::uint8_t flags = 0xFF, got[4];
    bcb* tids[4];
    ASSERT_EQ(psagctx(&l, &asrow, &asid, &pcid, &flags, &count, got, tids), 0);
    EXPECT_EQ(asrow, 3);
    EXPECT_EQ(asid, nullptr);
    EXPECT_EQ(pcid, 1);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    count = 4;
    ASSERT_EQ(psagctx(&l, &asrow, &asid, &pcid, &flags, &count, got, tids), 0);
    EXPECT_EQ(asrow, 0);
    EXPECT_EQ(take(&asid), "05 28 C2 7B 02 01");
    EXPECT_EQ(pcid, 3);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(take(&tids[0]), "02 51 01");
    EXPECT_EQ(l, nullptr);
    count = 4;
    EXPECT_EQ(psagctx(&l, &asrow, &asid, &pcid, &flags, &count, got, tids), 15);
    // A counted name running past the element's octets.
    const std::uint8_t cut[] = {0x01, 0x00, 0x05, 0x51};
    count = 4;
    EXPECT_EQ(psagtrs(cut, 4, &count, got, tids), 15);
    EXPECT_EQ(count, 1);

    // Context identifier lists.
    bcb* c = nullptr;
    ASSERT_EQ(psascil(&c, 1, 1, nullptr), 0);
    ASSERT_EQ(psascil(&c, 300, 0, ber), 0);
    EXPECT_EQ(hexof(octets(c)), "04 00 01 01 00 06 01 2C 00 02 51 01");
    std::uint8_t row = 0;
    bcb* id = nullptr;
    ASSERT_EQ(psagcil(&c, &pcid, &row, &id), 0);
    EXPECT_EQ(pcid, 1);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(id, nullptr);
    ASSERT_EQ(psagcil(&c, &pcid, &row, &id), 0);
    EXPECT_EQ(pcid, 300);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(take(&id), "02 51 01");
    EXPECT_EQ(c, nullptr);
    bcb* bad = bufof("05 00 01 01 02 51");
    EXPECT_EQ(psagcil(&bad, &pcid, &row, &id), 15);
    osirelb(&bad);
}

} // namespace
