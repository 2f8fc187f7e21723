// The PPDU coders: every PPDU encoded from test values and decoded back,
// the DEFAULT and permissive rules, the decoders' size limits, and every
// decoder on every prefix and corrupted octet of every PPDU.
#include "pst/pstcod.h"
#include "pst/psttab.h"
#include "tests/pst/pst_fixture.h"

#include <functional>

namespace {

using namespace psttest;
using dectest::unhex;

const std::uint8_t V1[] = {0x80};
const std::uint8_t ACSE_AS[] = {0x52, 0x01, 0x00, 0x01}, BER[] = {0x51, 0x01};
const std::uint8_t FTAM_AS[] = {0x28, 0xC2, 0x7B, 0x02, 0x01};

class PstCodec : public dectest::Dec {
  protected:
    // A context-list element: identifier, abstract syntax, one transfer syntax.
    static bcb* context(std::int32_t pcid, const std::uint8_t* as, int aslen) {
        bcb* ts = nullptr;
        EXPECT_EQ(CTrSN(2, BER, &ts), 0);
        bcb* e = nullptr;
        EXPECT_EQ(CCxLe(pcid, aslen, as, ts, &e), 0);
        return e;
    }
    // Fully-encoded user data of one single-ASN1-type PDV.
    static bcb* userdata(std::int32_t pcid, const std::string& value) {
        bcb* pdv = nullptr;
        EXPECT_EQ(CPDVL(0, 0, nullptr, pcid, 1, bufof(value), nullptr, nullptr, &pdv), 0);
        bcb* ud = nullptr;
        EXPECT_EQ(CUsD(2, nullptr, pdv, &ud), 0);
        return ud;
    }
};

TEST_F(PstCodec, ElementCoders) {
    bcb* b = nullptr;
    ASSERT_EQ(CTrSN(2, BER, &b), 0);
    EXPECT_EQ(take(&b), "06 02 51 01");
    b = context(1, ACSE_AS, 4);
    EXPECT_EQ(hexof(octets(b)), "30 0F 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01");
    Slots s;
    ASSERT_EQ(decoders[12].run(&b, s), 0); // DCxLe
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(s.i[1], 4);
    EXPECT_EQ(s.s(2, 4), "52 01 00 01");
    EXPECT_EQ(take(&s.b[3]), "06 02 51 01");
    EXPECT_EQ(b, nullptr);

    ASSERT_EQ(CPsCILe(3, 2, BER, &b), 0);
    EXPECT_EQ(hexof(octets(b)), "30 07 02 01 03 06 02 51 01");
    Slots c;
    ASSERT_EQ(decoders[11].run(&b, c), 0);
    EXPECT_EQ(c.i[0], 3);
    EXPECT_EQ(c.s(2, c.i[1]), "51 01");

    ASSERT_EQ(CReLe(2, 0, 0, nullptr, 1, 1, &b), 0);
    EXPECT_EQ(hexof(octets(b)), "30 06 80 01 02 82 01 01");
    Slots r;
    ASSERT_EQ(decoders[13].run(&b, r), 0);
    EXPECT_EQ(r.i[0], 2);
    EXPECT_EQ(r.i[1], 0);
    EXPECT_EQ(r.i[4], 1);
    EXPECT_EQ(r.i[5], 1);

    ASSERT_EQ(CPsCI(300, &b), 0);
    EXPECT_EQ(hexof(octets(b)), "02 02 01 2C");
    Slots i;
    ASSERT_EQ(decoders[15].run(&b, i), 0);
    EXPECT_EQ(i.i[0], 300);
    ASSERT_EQ(CRe(1, &b), 0);
    EXPECT_EQ(take(&b), "02 01 01");
}

TEST_F(PstCodec, UserDataAndPdvLists) {
    bcb* ud = nullptr;
    EXPECT_EQ(CUsD(3, nullptr, nullptr, &ud), 1);
    EXPECT_EQ(ud, nullptr);
    ASSERT_EQ(CUsD(1, bufof("41 42"), nullptr, &ud), 0);
    EXPECT_EQ(hexof(octets(ud)), "40 02 41 42");
    Slots s;
    ASSERT_EQ(decoders[9].run(&ud, s), 0);
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(take(&s.b[1]), "41 42");

    // Three PDV-lists: one of each form, taken off one at a time.
    bcb *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(CPDVL(1, 2, BER, 1, 1, bufof("02 01 05"), nullptr, nullptr, &a), 0);
    EXPECT_EQ(hexof(octets(a)), "30 0C 06 02 51 01 02 01 01 A0 03 02 01 05");
    ASSERT_EQ(CPDVL(0, 0, nullptr, 3, 2, nullptr, bufof("AA BB"), nullptr, &b), 0);
    EXPECT_EQ(hexof(octets(b)), "30 07 02 01 03 81 02 AA BB");
    bcb* bits = bufof("F0");
    privbm(bits, 4);
    ASSERT_EQ(CPDVL(0, 0, nullptr, 5, 3, nullptr, nullptr, bits, &c), 0);
    EXPECT_EQ(hexof(octets(c)), "30 07 02 01 05 82 02 04 F0");
    bcb* chain = nullptr;
    osiasmb(&chain, &a, &b);
    osiasmb(&chain, &chain, &c);
    std::string want[3][2] = {{"1", "02 01 05"}, {"2", "AA BB"}, {"3", "F0"}};
    for (int k = 0; k < 3; ++k) {
        Slots p;
        ASSERT_EQ(decoders[10].run(&chain, p), 0) << k;
        EXPECT_EQ(p.i[4], k + 1);
        EXPECT_EQ(p.i[3], 2 * k + 1);
        EXPECT_EQ(p.i[0], k == 0);
        EXPECT_EQ(hexof(octets(p.b[5 + k])), want[k][1]);
        p.release();
    }
    EXPECT_EQ(chain, nullptr);
}

TEST_F(PstCodec, ConnectRoundTrip) {
    bcb* out = nullptr;
    const std::uint8_t preq[] = {0x80}, usreq[] = {0x02, 0x40};
    ASSERT_EQ(CCP(1, 0, nullptr, 1, bits(1, 7, V1), str("\x01\x02"), str("ABCD"), 1,
                  context(1, ACSE_AS, 4), 1, 4, ACSE_AS, 2, BER, bits(1, 6, preq),
                  bits(2, 6, usreq), 1, userdata(1, "60 00"), &out),
              0);
    EXPECT_EQ(hexof(octets(out)),
              "31 48 A0 03 80 01 01 A2 41 80 02 07 80 81 02 01 02 82 04 41 42 43 "
              "44 A4 11 30 0F 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 A6 0A "
              "80 04 52 01 00 01 81 02 51 01 88 02 06 80 89 03 06 02 40 61 09 30 "
              "07 02 01 01 A0 02 60 00");
    Slots s;
    ASSERT_EQ(decoders[0].run(&out, s), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(s.b[1], nullptr);
    EXPECT_EQ(s.i[2], 1);
    EXPECT_EQ(s.u[3], 7);
    EXPECT_EQ(s.s(4, 1), "80");
    EXPECT_EQ(s.s(6, s.i[5]), "01 02");
    EXPECT_EQ(s.s(8, s.i[7]), "41 42 43 44");
    EXPECT_EQ(take(&s.b[9]), "30 0F 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01");
    EXPECT_EQ(s.i[10], 1);
    EXPECT_EQ(s.s(12, s.i[11]), "52 01 00 01");
    EXPECT_EQ(s.s(14, s.i[13]), "51 01");
    EXPECT_EQ(s.i[15], 1);
    EXPECT_EQ(s.u[16], 6);
    EXPECT_EQ(s.i[18], 1);
    EXPECT_EQ(s.i[19], 2);
    EXPECT_EQ(s.u[20], 6);
    EXPECT_EQ(s.s(21, 2), "02 40");
    EXPECT_EQ(s.i[22], 1);
    EXPECT_EQ(take(&s.b[23]), "61 09 30 07 02 01 01 A0 02 60 00");
}

TEST_F(PstCodec, EmptyConnectTakesTheDefaults) {
    bcb* in = bufof("31 05 A0 03 80 01 01");
    Slots s;
    s.i[10] = s.i[18] = s.i[22] = 9;
    ASSERT_EQ(decoders[0].run(&in, s), 0);
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(s.b[1], nullptr);
    EXPECT_EQ(s.i[2], 1);
    EXPECT_EQ(s.u[3], 7);
    EXPECT_EQ(s.area[4][0], 0x80);
    EXPECT_EQ(s.i[5], 0);
    EXPECT_EQ(s.i[7], 0);
    EXPECT_EQ(s.b[9], nullptr);
    EXPECT_EQ(s.i[10], 0);
    EXPECT_EQ(s.i[15], 0);
    EXPECT_EQ(s.u[16], 0);
    EXPECT_EQ(s.i[18], 0);
    EXPECT_EQ(s.i[22], 0);
}

TEST_F(PstCodec, AcceptAndRefuseRoundTrip) {
    bcb* rl = nullptr;
    ASSERT_EQ(CReLe(0, 1, 2, BER, 0, 0, &rl), 0);
    bcb* out = nullptr;
    ASSERT_EQ(CCPA(1, 0, nullptr, 1, NOBITS, str("RS"), 1, rl, NOBITS, bits(1, 0, V1), 1,
                   userdata(1, "61 00"), &out),
              0);
    EXPECT_EQ(hexof(octets(out)),
              "31 25 A0 03 80 01 01 A2 1E 83 02 52 53 A5 09 30 07 80 01 00 81 02 "
              "51 01 89 02 00 80 61 09 30 07 02 01 01 A0 02 61 00");
    Slots s;
    ASSERT_EQ(decoders[1].run(&out, s), 0);
    EXPECT_EQ(s.i[0], 1);
    EXPECT_EQ(s.i[2], 1); // version-1 by default
    EXPECT_EQ(s.s(6, s.i[5]), "52 53");
    EXPECT_EQ(s.i[7], 1);
    EXPECT_EQ(take(&s.b[8]), "30 07 80 01 00 81 02 51 01");
    EXPECT_EQ(s.i[9], 0);
    EXPECT_EQ(s.i[12], 1);
    EXPECT_EQ(s.i[13], 1);
    EXPECT_EQ(s.i[16], 1);
    EXPECT_EQ(take(&s.b[17]), "61 09 30 07 02 01 01 A0 02 61 00");

    // Normal mode with every field, then the X.410 form: a bare SET.
    ASSERT_EQ(CCPR(2, nullptr, bits(1, 7, V1), str("R"), 0, nullptr, 1, 1, 1, 2, 0, nullptr, &out),
              0);
    EXPECT_EQ(hexof(octets(out)), "30 0D 80 02 07 80 83 01 52 87 01 01 8A 01 02");
    Slots r;
    ASSERT_EQ(decoders[2].run(&out, r), 0);
    EXPECT_EQ(r.i[0], 2);
    EXPECT_EQ(r.i[5], 1);
    EXPECT_EQ(r.s(7, r.i[6]), "52");
    EXPECT_EQ(r.i[8], 0);
    EXPECT_EQ(r.i[10], 1);
    EXPECT_EQ(r.i[11], 1);
    EXPECT_EQ(r.i[12], 1);
    EXPECT_EQ(r.i[13], 2);
    EXPECT_EQ(r.i[14], 0);
    ASSERT_EQ(CCPR(1, bufof("04 01 00"), NOBITS, NOSTR, 0, nullptr, 0, 0, 0, 0, 0, nullptr, &out),
              0);
    EXPECT_EQ(hexof(octets(out)), "31 03 04 01 00");
    Slots x;
    ASSERT_EQ(decoders[2].run(&out, x), 0);
    EXPECT_EQ(x.i[0], 1);
    EXPECT_EQ(take(&x.b[1]), "04 01 00");
}

TEST_F(PstCodec, PermissiveRefusalOnly) {
    // An unknown [15] among the normal-mode parameters.
    bcb* cpr = bufof("30 0A 80 02 07 80 8F 01 00 8A 01 01");
    Slots r;
    ASSERT_EQ(decoders[2].run(&cpr, r), 0);
    EXPECT_EQ(r.i[0], 2);
    EXPECT_EQ(r.i[12], 1);
    EXPECT_EQ(r.i[13], 1);
    bcb* cpa = bufof("31 0A A0 03 80 01 01 A2 03 8F 01 00");
    Slots a;
    EXPECT_EQ(decoders[1].run(&cpa, a), 1);
    osirelb(&cpa);
    bcb* cp = bufof("31 0A A0 03 80 01 01 A2 03 8F 01 00");
    Slots c;
    EXPECT_EQ(decoders[0].run(&cp, c), 1);
    osirelb(&cp);
}

TEST_F(PstCodec, SizeLimits) {
    // A CP whose normal-mode parameters hold one field.
    auto cp = [](const std::string& field) {
        std::vector<std::uint8_t> f = unhex(field);
        std::vector<std::uint8_t> v = {0xA2, std::uint8_t(f.size())};
        v.insert(v.end(), f.begin(), f.end());
        std::vector<std::uint8_t> all = {0x31, std::uint8_t(v.size() + 5), 0xA0, 0x03, 0x80, 0x01,
                                         0x01};
        all.insert(all.end(), v.begin(), v.end());
        return bufof(all);
    };
    auto rep = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += " 41";
        return s;
    };
    auto oid = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += " 01";
        return s;
    };
    struct {
        std::string field;
        int rc;
        std::int32_t err;
    } t[] = {
        {"81 10" + rep(16), 0, 0},
        {"81 11" + rep(17), 1, asneMAX_IMPL},
        {"A6 24 80 1E" + oid(30) + " 81 02 51 01", 0, 0},
        {"A6 25 80 1F" + oid(31) + " 81 02 51 01", 1, asneMAX_IMPL},
        {"89 03 00 12 34", 0, 0},
        {"89 04 00 12 34 56", 1, asneMAX_IMPL},
        {"88 03 00 12 34", 1, asneMAX_IMPL},
    };
    for (const auto& e : t) {
        bcb* in = cp(e.field);
        Slots s;
        asnerror = 0;
        EXPECT_EQ(decoders[0].run(&in, s), e.rc) << e.field;
        if (e.rc) {
            EXPECT_EQ(asnerror, e.err) << e.field;
        }
        s.release();
        osirelb(&in);
    }
    Slots s;
    bcb* none = nullptr;
    EXPECT_EQ(decoders[0].run(&none, s), 4);
    EXPECT_EQ(asnerror, asneOVRBOUND);
}

TEST_F(PstCodec, AbortAlterResyncRoundTrip) {
    bcb* out = nullptr;
    ASSERT_EQ(CARP(1, 3, 0, 0, &out), 0);
    EXPECT_EQ(hexof(octets(out)), "30 03 80 01 03");
    Slots p;
    ASSERT_EQ(decoders[4].run(&out, p), 0);
    EXPECT_EQ(p.i[0], 1);
    EXPECT_EQ(p.i[1], 3);
    EXPECT_EQ(p.i[2], 0);
    ASSERT_EQ(CARU(0, nullptr, 0, nullptr, &out), 0);
    EXPECT_EQ(take(&out), "A0 00");

    // ARU, RS and RSA with a context identifier list and user data.
    struct {
        int (*enc)(int, bcb*, int, bcb*, bcb**);
        int dec;
        const char* first;
    } lists[] = {{CARU, 3, "A0"}, {CRS, 7, "30"}, {CRSA, 8, "30"}};
    for (const auto& l : lists) {
        bcb* il = nullptr;
        ASSERT_EQ(CPsCILe(1, 2, BER, &il), 0);
        ASSERT_EQ(l.enc(1, il, 1, userdata(1, "02 01 07"), &out), 0);
        std::string h = hexof(octets(out));
        EXPECT_EQ(h.substr(0, 2), l.first);
        EXPECT_NE(h.find("A0 09 30 07 02 01 01 06 02 51 01 61 0A"), std::string::npos) << h;
        Slots s;
        ASSERT_EQ(decoders[l.dec].run(&out, s), 0);
        EXPECT_EQ(s.i[0], 1);
        EXPECT_EQ(take(&s.b[1]), "30 07 02 01 01 06 02 51 01");
        EXPECT_EQ(s.i[2], 1);
        EXPECT_EQ(take(&s.b[3]), "61 0A 30 08 02 01 01 A0 03 02 01 07");
    }

    // AC adds context 3 and deletes 5; ACA accepts it and the deletion.
    bcb* del = nullptr;
    ASSERT_EQ(CPsCI(5, &del), 0);
    ASSERT_EQ(CTAC(1, context(3, FTAM_AS, 5), 1, del, 0, nullptr, &out), 0);
    EXPECT_EQ(hexof(octets(out)),
              "A0 19 A0 12 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 "
              "A1 03 02 01 05");
    Slots ac;
    ASSERT_EQ(decoders[5].run(&out, ac), 0);
    EXPECT_EQ(ac.i[0], 1);
    EXPECT_EQ(take(&ac.b[1]), "30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01");
    EXPECT_EQ(ac.i[2], 1);
    EXPECT_EQ(take(&ac.b[3]), "02 01 05");
    EXPECT_EQ(ac.i[4], 0);
    bcb *res = nullptr, *delres = nullptr;
    ASSERT_EQ(CReLe(0, 1, 2, BER, 0, 0, &res), 0);
    ASSERT_EQ(CRe(0, &delres), 0);
    ASSERT_EQ(CTACA(1, res, 1, delres, 1, userdata(3, "05 00"), &out), 0);
    EXPECT_EQ(hexof(octets(out)),
              "A1 1B A0 09 30 07 80 01 00 81 02 51 01 A1 03 02 01 00 61 09 30 07 "
              "02 01 03 A0 02 05 00");
    Slots aca;
    ASSERT_EQ(decoders[6].run(&out, aca), 0);
    EXPECT_EQ(take(&aca.b[1]), "30 07 80 01 00 81 02 51 01");
    EXPECT_EQ(take(&aca.b[3]), "02 01 00");
    EXPECT_EQ(aca.i[4], 1);
    EXPECT_EQ(take(&aca.b[5]), "61 09 30 07 02 01 03 A0 02 05 00");
}

// The PPDUs of the round trips above, for the hostile-input walk.
std::vector<std::string> samples() {
    return {
        "31 48 A0 03 80 01 01 A2 41 80 02 07 80 81 02 01 02 82 04 41 42 43 44 A4 11 30 0F 02 01 01 "
        "06 04 52 01 00 01 30 04 06 02 51 01 A6 0A 80 04 52 01 00 01 81 02 51 01 88 02 06 80 89 03 "
        "06 02 40 61 09 30 07 02 01 01 A0 02 60 00",
        "31 25 A0 03 80 01 01 A2 1E 83 02 52 53 A5 09 30 07 80 01 00 81 02 51 01 89 02 00 80 61 09 "
        "30 "
        "07 02 01 01 A0 02 61 00",
        "30 0D 80 02 07 80 83 01 52 87 01 01 8A 01 02",
        "31 03 04 01 00",
        "30 03 80 01 03",
        "A0 17 A0 09 30 07 02 01 01 06 02 51 01 61 0A 30 08 02 01 01 A0 03 02 01 07",
        "A0 19 A0 12 30 10 02 01 03 06 05 28 C2 7B 02 01 30 04 06 02 51 01 A1 03 02 01 05",
        "A1 1B A0 09 30 07 80 01 00 81 02 51 01 A1 03 02 01 00 61 09 30 07 02 01 03 A0 02 05 00",
        "30 0C 06 02 51 01 02 01 01 A0 03 02 01 05",
        "30 07 02 01 05 82 02 04 F0",
        "40 02 41 42",
    };
}

TEST_F(PstCodec, HostileInputGivesEverythingBack) {
    hostile(decoders, samples());
    // The coders go on working.
    bcb* in = bufof("31 05 A0 03 80 01 01");
    Slots s;
    EXPECT_EQ(decoders[0].run(&in, s), 0);
}

} // namespace
