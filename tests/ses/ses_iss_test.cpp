// The primitive issuers fill their parameter blocks at the fixed offsets,
// link the parts of their chains with the presence bits, and refuse counted
// strings that do not fit their fields.
#include "gen/osix.h"
#include "ses_fixture.h"

using namespace sestest;

namespace {

class SesIss : public Ses {
  protected:
    Channel* k = nullptr;
    void SetUp() override {
        Ses::SetUp();
        k = conn(SSDATA)->upper;
    }
    // The block as it reached the entity above.
    seenint issued() {
        run();
        EXPECT_EQ(up.size(), 1u);
        seenint s = up.empty() ? seenint{} : up.back();
        up.clear();
        atses();
        return s;
    }
};

const uint8_t FU[2] = {0x03, 0x49};

bytes cnt(const std::string& s) {
    bytes v(s.size() + 1);
    v[0] = uint8_t(s.size());
    std::memcpy(v.data() + 1, s.data(), s.size());
    return v;
}

TEST_F(SesIss, SessionConnectionBlock) {
    bytes addr = cnt("ses");
    for (auto x : {cnt("tsel"), cnt("nsap")})
        addr.insert(addr.end(), x.begin(), x.end());
    bytes capa = cnt("capa");
    atses();
    ASSERT_EQ(xscon(k, 61, 1, 7, 0x15, 0x41, 0x05, FU, addr.data(), capa.data(), mkbuf({1, 2}),
                    mkbuf(fill(9)), SCONID),
              0);
    seenint s = issued();
    EXPECT_EQ(s.evt, SCONID);
    ASSERT_EQ(s.len, 76);
    EXPECT_EQ(bytes(s.parm.begin(), s.parm.begin() + 17),
              (bytes{0, 0, 0, 61, 0, 0, 0, 1, 0, 0, 0, 7, 0x15, 0x41, 0x05, 0x03, 0x49}));
    EXPECT_EQ(bytes(s.parm.begin() + 17, s.parm.begin() + 17 + long(addr.size())), addr);
    EXPECT_EQ(bytes(s.parm.begin() + 59, s.parm.begin() + 64), capa);
    EXPECT_EQ(s.b1, (bytes{1, 2}));
    EXPECT_EQ(s.b2, fill(9));
    // No address: three empty strings.
    xscon(k, 61, 0, -1, 0, 0, 0, FU, nullptr, nullptr, nullptr, nullptr, SCONID);
    s = issued();
    EXPECT_EQ(bytes(s.parm.begin() + 17, s.parm.begin() + 20), (bytes{0, 0, 0}));
    EXPECT_EQ(prmget32(s.parm.data() + 8), -1);
}

TEST_F(SesIss, SessionBlocks) {
    const uint8_t ab[4] = {3, 'x', 'y', 'z'};
    const uint8_t mem[2] = {0x12, 0x34};
    const uint8_t act[3] = {2, 'A', 'B'};
    struct {
        const char* name;
        std::function<int()> issue;
        uint16_t code;
        bytes parm;
    } cases[] = {
        {"xsref", [&] { return xsref(k, 1, 2, nullptr, nullptr, nullptr, SREFCF); }, SREFCF,
         [] {
             bytes v(19, 0);
             v[0] = 1;
             v[1] = 2;
             return v;
         }()},
        {"xsuab", [&] { return xsuab(k, ab, nullptr, SUABID); }, SUABID,
         [] {
             bytes v = {3, 'x', 'y', 'z'};
             v.resize(10, 0);
             return v;
         }()},
        {"xsuer", [&] { return xsuer(k, 0x01, 3, nullptr, nullptr, SUERID); }, SUERID, {0x01, 3}},
        {"xsmin",
         [&] { return xsmin(k, 0x84, 123456, nullptr, nullptr, SMINID); },
         SMINID,
         {0x84, 0, 0, 0, 0x00, 0x01, 0xe2, 0x40}},
        {"xsacd", [&] { return xsacd(k, 0x10, 2, nullptr, SADISID); }, SADISID, {0x10, 2}},
        {"xscdt", [&] { return xscdt(k, 1, 2, mem, nullptr, nullptr, nullptr, SCDTID); }, SCDTID,
         [] {
             bytes v = {1, 2, 0x12, 0x34, 0};
             v.resize(21, 0);
             return v;
         }()},
        {"xsacr",
         [&] { return xsacr(k, 0x15, 0x82, 0x55, act, nullptr, 9, nullptr, nullptr, SRESID); },
         SRESID,
         [] {
             bytes v = {0x15, 0x82, 0x55, 2, 'A', 'B'};
             v.resize(32, 0);
             v[31] = 9;
             return v;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh kernel each time: the octets an issuer leaves are then 0.
        SetUp();
        ASSERT_EQ(c.issue(), 0);
        seenint s = issued();
        EXPECT_EQ(s.evt, c.code);
        EXPECT_EQ(s.parm, c.parm);
    }
}

TEST_F(SesIss, CountedStringsThatDoNotFitAreRefused) {
    bytes capa17 = cnt(std::string(17, 'c'));
    bytes ab10 = cnt(std::string(10, 'a'));
    bytes act7 = cnt(std::string(7, 'i'));
    bytes sel17 = cnt(std::string(17, 's'));
    bytes trip = cnt(std::string(20, 'a'));
    for (auto x : {cnt(std::string(20, 'b')), cnt("c")})
        trip.insert(trip.end(), x.begin(), x.end());
    xassprm p{};
    p.rpsel = sel17.data();
    int base = sestest::inuse();
    atses();
    EXPECT_EQ(
        xscon(k, 0, 0, 0, 0, 0, 0, FU, nullptr, capa17.data(), mkbuf({1}), mkbuf({2}), SCONID), -1);
    EXPECT_EQ(xscon(k, 0, 0, 0, 0, 0, 0, FU, trip.data(), nullptr, nullptr, nullptr, SCONID), -1);
    EXPECT_EQ(xsuab(k, ab10.data(), mkbuf({3}), SUABID), -1);
    EXPECT_EQ(xsacr(k, 0, 0, 0, act7.data(), nullptr, 0, nullptr, mkbuf({4}), SASTID), -1);
    bcb* p1[3] = {mkbuf({5}), nullptr, nullptr};
    bcb* p2[7] = {};
    EXPECT_EQ(xcassr(k, p, p1, p2, AASSID), -1);
    run();
    EXPECT_TRUE(up.empty());
    EXPECT_EQ(gendtest::count(XRREFUSE), 5);
    EXPECT_EQ(sestest::inuse(), base);
}

TEST_F(SesIss, AssociationPresenceBits) {
    xassprm p{};
    p.sap = 63;
    p.dftab = 4;
    p.ids[0] = -1;
    p.ids[3] = 7;
    atses();
    bcb* none1[3] = {};
    bcb* none2[7] = {};
    xcassr(k, p, none1, none2, AASSID);
    seenint s = issued();
    ASSERT_EQ(s.len, 116);
    EXPECT_EQ(s.n1, 0);
    EXPECT_EQ(s.parm[96], 0);
    EXPECT_EQ(bytes(s.parm.begin() + 17, s.parm.begin() + 20), (bytes{0, 0, 0}));
    EXPECT_EQ(s.parm[93], 4);
    EXPECT_EQ(prmget32(s.parm.data() + 100), -1);
    EXPECT_EQ(prmget32(s.parm.data() + 112), 7);

    bcb* third[3] = {nullptr, nullptr, mkbuf({'u'})};
    bcb* two[7] = {mkbuf({'a'}), nullptr, mkbuf({'c'})};
    xcassr(k, p, third, two, AASSID);
    s = issued();
    EXPECT_EQ(s.parm[96], PBUSI);
    EXPECT_EQ(s.n1, 1);
    EXPECT_EQ(s.b1, bytes{'u'});
    EXPECT_EQ(s.parm[97], 0x05);
    EXPECT_EQ(s.b2, (bytes{'a', 'c'}));

    bcb* ref2[5] = {nullptr, nullptr, nullptr, mkbuf({'d'}), mkbuf({'e'})};
    xrefprm r{};
    r.acsres = 1;
    xcrefr(k, r, none1, ref2, SREFCF);
    s = issued();
    EXPECT_EQ(s.len, 36);
    EXPECT_EQ(s.parm[22], 0x60);
    EXPECT_EQ(s.parm[23], 1);
    EXPECT_EQ(s.n2, 2);
}

// A refusal's block is taken from the pool as another interaction left it:
// the octets the refusal does not give (the provider reason, the reserved
// pair, the capability field past its count) must not carry that one's bytes.
TEST_F(SesIss, RefusalBlockCarriesNoStaleOctets) {
    intcb* old = osigetint();
    std::memset(old->intparm, 0xAB, sizeof old->intparm);
    relinter(old);
    xrefprm r{};
    const uint8_t capa[3] = {2, 'c', 'd'};
    r.capa = capa;
    r.acsres = 1;
    bcb* const none3[3] = {nullptr, nullptr, nullptr};
    atses();
    xcref(k, r, none3, nullptr, 0, SREFCF);
    seenint s = issued();
    ASSERT_EQ(s.len, 36);
    EXPECT_EQ(s.parm[2], 2);
    EXPECT_EQ(s.parm[3], 'c');
    for (int at : {5, 18, 21, 26, 27})
        EXPECT_EQ(s.parm[at], 0) << "octet " << at;
    EXPECT_EQ(s.parm[23], 1);
}

TEST_F(SesIss, PresentationTwoParts) {
    xassprm p{};
    atses();
    xpcon(k, p, mkbuf({'l'}), nullptr, nullptr, PCONID);
    seenint s = issued();
    EXPECT_EQ(s.parm[96], 2);
    xpcon(k, p, mkbuf({'l'}), mkbuf({'i'}), mkbuf({'u'}), PCONID);
    s = issued();
    EXPECT_EQ(s.parm[96], 3);
    EXPECT_EQ(s.n1, 2);
    EXPECT_EQ(s.b1, (bytes{'l', 'i'}));
    EXPECT_EQ(s.b2, bytes{'u'});

    const uint8_t act[7] = {1, 'Z'};
    xpacr(k, nullptr, nullptr, 0x01, 0x81, nullptr, 0x55, 9, act, nullptr, 3, PRESID);
    s = issued();
    EXPECT_EQ(s.len, 36);
    EXPECT_EQ(s.parm[2], 0x55);
    EXPECT_EQ(s.parm[32], 0);
    xpacr(k, mkbuf({'t'}), nullptr, 0x01, 0x01, mkbuf({'l'}), 0x55, 9, act, nullptr, 3, PRESID);
    s = issued();
    EXPECT_EQ(s.parm[2], 9);
    EXPECT_EQ(s.parm[32], 3);
    EXPECT_EQ(s.b1, (bytes{'l', 't'}));
}

} // namespace
