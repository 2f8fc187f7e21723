// The file-open-regime and grouping PDUs: the octets the encoders give,
// every PDU back through its decoder, and what the decoders refuse.
#include "tests/ftm/selfix.h"

namespace {

using namespace ftmtest;

bool has(const std::vector<std::uint8_t>& v, const std::string& part) {
    return (" " + hex(v) + " ").find(" " + part + " ") != std::string::npos;
}

TEST_F(Sel, GroupFourTableHasItsSizeAndEndRows) {
    EXPECT_EQ(ft4_csm.size(), 179u);
    EXPECT_EQ(ft4dsm.size(), 179u);
    EXPECT_EQ(ft4_csm[14].csmtype, ASN_END);
    EXPECT_EQ(ft4_csm[178].csmtype, ASN_END);
    EXPECT_EQ(ft4dsm[103].dsmtype, ASN_SETOF_CHAIN);
    EXPECT_EQ(ft4dsm[49].dsmtype, ASN_ANY);
    EXPECT_EQ(ft4dsm[136].dsmexit, 509);
    EXPECT_EQ(ft4dsm[61].dsmsize, 64u);
    EXPECT_GE(ftam->lecbdecz, ftlft4());
}

TEST_F(Sel, ComponentsHaveTheirOctets) {
    bcb* out = nullptr;
    std::uint8_t unknown[3] = {2, 0, 0}, ftam1[3] = {0, 0, 1};
    const std::uint8_t free8[8] = {};
    ASSERT_EQ(ftbopq(&out, 0x80, unknown, nullptr, free8, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
    std::vector<std::uint8_t> v = take(out);
    EXPECT_EQ(hex(v), "B2 25 80 02 03 80 A1 02 80 00 6A 18 80 01 00 81 01 00 82 01 00 83 01 00 84 "
                      "01 00 85 01 00 86 01 00 87 01 00 83 01 00");
    ASSERT_EQ(ftbopq(&out, 0x80, ftam1, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(has(take(out), "A1 0B A1 09 A0 07 4E 05 28 C2 7B 05 01"));
    EXPECT_EQ(ftam1[0], 2) << "the record names no document type to send again";
    ASSERT_EQ(ftbbgq(&out, 0), 0);
    EXPECT_EQ(hex(take(out)), "B6 03 80 01 00");
    const std::pair<int (*)(bcb**), const char*> empty[] = {
        {ftbbgs, "B7 00"}, {ftbegq, "B8 00"}, {ftbegs, "B9 00"}};
    for (auto [enc, want] : empty) {
        ASSERT_EQ(enc(&out), 0);
        EXPECT_EQ(hex(take(out)), want);
    }
}

TEST_F(Sel, PasswordsGoOnlyWithTheSecurityGroup) {
    bcb* out = nullptr;
    ASSERT_EQ(ftbrcq(&out, 1, 0, 0x80, pwrec(), 0, nullptr, nullptr), 0);
    std::vector<std::uint8_t> v = take(out);
    EXPECT_TRUE(has(v, "62 22 A0 04 19 02 72 64 A1 02 04 00 A2 02 19 00")) << hex(v);
    EXPECT_TRUE(has(v, "A7 02 19 00"));
    assoc.atg = FTAG_STORAGE;
    ASSERT_EQ(ftbrcq(&out, 1, 0, 0x80, pwrec(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(hex(take(out)), "BA 0D 46 01 01 80 01 00 43 02 00 80 82 01 00");
    // The lock of F-LOCATE goes with fadu-locking only.
    assoc.fu[1] = 0;
    ASSERT_EQ(ftblcq(&out, fadube(), 2), 0);
    EXPECT_EQ(hex(take(out)), "BC 05 6F 03 82 01 01");
}

TEST_F(Sel, EveryPduDecodesBack) {
    for (const selpdu& p : group4) {
        SCOPED_TRACE(p.name);
        std::vector<std::uint8_t> v = p.make();
        bcb* in = bufof(v);
        got g;
        ASSERT_EQ(decode4(p.top, &in, g), 1) << hex(v) << " " << ftride;
        EXPECT_EQ(in, nullptr);
        switch (p.top) {
        case FT4_OPQ: {
            auto* r = reinterpret_cast<ftopqrec*>(LPDUP);
            EXPECT_EQ(r->processing_mode.data[0], 0xC0);
            EXPECT_EQ(r->contents_type.alt, 2);
            EXPECT_EQ(r->contents_type.proposed.alt, 1);
            EXPECT_EQ(assoc.sctn[2], 1);
            EXPECT_EQ(hex(g.a), "30 03 80 01 19");
            EXPECT_EQ(r->concurrency_control.present, 1);
            EXPECT_EQ(r->concurrency_control.value.lock[5], 3);
            EXPECT_EQ(r->enable_fadu_locking, 1);
            EXPECT_EQ(r->activity_identifier.value, 7);
            EXPECT_EQ(r->recovery_mode, 1);
            break;
        }
        case FT4_OPS: {
            auto* r = reinterpret_cast<ftopsrec*>(LPDUP);
            EXPECT_EQ(assoc.sctn[2], 3);
            EXPECT_EQ(r->contents_type.parameter.present, 0);
            EXPECT_EQ(count(g.b), 1);
            EXPECT_EQ(r->recovery_mode, 2);
            EXPECT_EQ(r->presentation_action, 1);
            break;
        }
        case FT4_BGQ:
            EXPECT_EQ(reinterpret_cast<ftbgqrec*>(LPDUP)->threshold, 3);
            break;
        case FT4_RCQ: {
            ASSERT_EQ(count(g.a), 8);
            EXPECT_EQ(hex(g.a), "00 00 00 00 00 02 72 64");
            EXPECT_EQ(hex(g.a->bufnxt), "00 00 00 00 01 02 01 02");
            EXPECT_EQ(hex(g.a->bufnxt->bufnxt), "00 00 00 00 00 00");
            EXPECT_EQ(reinterpret_cast<ftrcqrec*>(LPDUP)->recovery_point, 4);
            break;
        }
        case FT4_LCQ:
            ASSERT_EQ(count(g.a), 2);
            EXPECT_EQ(hex(g.a), "64 65 66") << "the last name first";
            EXPECT_EQ(reinterpret_cast<ftlcqrec*>(LPDUP)->fadu_lock.value, 1);
            break;
        case FT4_LCS:
            EXPECT_EQ(reinterpret_cast<ftlcsrec*>(LPDUP)->fadu.value.alt, 3);
            break;
        case FT4_RSS:
            EXPECT_EQ(g.octet, 2);
            EXPECT_EQ(count(g.b), 1);
            break;
        }
        done(ft4dsm.data(), p.top, g);
    }
}

struct refusal {
    const char* what;
    int top;
    const char* octets;
    std::int32_t diag;
};

TEST_F(Sel, DecodersRefuse) {
    const refusal cases[] = {
        {"document type the entity does not know", FT4_OPQ, "B2 0A A1 08 A1 06 A0 04 4E 02 2A 03",
         1003},
        {"a non-empty set of contexts", FT4_OPQ, "B2 0A A1 02 80 00 A4 04 40 02 2A 03", 1003},
        {"a node name of another context", FT4_RSQ,
         "BE 0E 6F 0C A3 0A 02 01 01 A0 05 19 03 61 62 63", 1003},
        {"passwords without the security group", FT4_RCQ, "", 1003},
        {"a threshold of five octets", FT4_BGQ, "B6 07 80 05 01 00 00 00 00", 1010},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> v;
        if (c.top == FT4_RCQ) {
            v = rcq();
            assoc.atg = FTAG_STORAGE;
        } else {
            v = unhex(c.octets);
        }
        bcb* in = bufof(v);
        got g;
        ftride = 0;
        EXPECT_EQ(decode4(c.top, &in, g), 0);
        EXPECT_EQ(ftride, c.diag);
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(g.a, nullptr);
        EXPECT_EQ(g.b, nullptr);
        assoc.atg = 0xE0;
    }
}

TEST_F(Sel, GroupingResponseWithOneNullAndConcatenatedPdus) {
    got g;
    bcb* in = bufof("B7 02 05 00");
    EXPECT_EQ(ftdbgs(&in), 1);
    bcb* two = bufof("B6 03 80 01 02 B8 00");
    ASSERT_EQ(ftdbgq(&two), 1);
    EXPECT_EQ(two, nullptr);
    ASSERT_NE(assoc.fpsdu, nullptr);
    EXPECT_EQ(hex(assoc.fpsdu), "B8 00");
}

} // namespace
