// The FTAM-regime decoders: round trips, what the exits hand over, the
// permissive request and the strict response, and hostile input.
#include "tests/ftm/ftmfix.h"

namespace {

using namespace ftmtest;

const ftinqrec& inqrec() {
    return *reinterpret_cast<const ftinqrec*>(LPDUP);
}

TEST_F(Codec, InitializeRequestRoundTrip) {
    bcb* in = bufof(inq());
    bcb* ct = nullptr;
    ASSERT_EQ(ftdinq(&in, &ct), 1);
    EXPECT_EQ(in, nullptr);
    const ftinqrec& r = inqrec();
    EXPECT_EQ(r.protocol_version.len, 1);
    EXPECT_EQ(r.protocol_version.data[0], 0x80);
    EXPECT_EQ(r.implementation_information.present, 1);
    EXPECT_EQ(bytes(r.implementation_information.value).size(), 34u);
    EXPECT_EQ(r.service_class.data[0], 0x20);
    EXPECT_EQ(r.functional_units.len, 2);
    EXPECT_EQ(r.functional_units.data[1], 0xE0);
    EXPECT_EQ(r.attribute_groups.data[0], 0xE0);
    EXPECT_EQ(r.shared_ase_information.present, 0);
    EXPECT_EQ(r.ftam_quality_of_service, 1);
    EXPECT_EQ(r.contents_type_list.present, 1);
    EXPECT_EQ(r.contents_type_list.value.count, 0) << "the exit empties the one slot";
    EXPECT_EQ(hex(r.initiator_identity.value), "69 64 65 6E 74");
    EXPECT_EQ(hex(r.account.value), "61 63 63 74");
    EXPECT_EQ(r.filestore_password.value.alt, 1);
    EXPECT_EQ(hex(r.filestore_password.value.buf), "70 77");
    EXPECT_EQ(r.checkpoint_window, 5);
    // FTAM-1 by name; abstract syntax 2 names FTAM-3 and FTAM-4 (FTAM-6 and
    // the other have no transfer syntax but are named through it).
    EXPECT_EQ(hex(ct), "00 00 01 00 02 03 00 02 04 00 02 0B 00 02 0C");
    osirelb(&ct);
    asnabort(ft1dsm.data(), FT1_INQ, LPDUP);
}

TEST_F(Codec, AbsentComponentsTakeTheirDefaults) {
    bcb* in = bufof(tlv(0xA0, "84 01 00 86 01 00"));
    bcb* ct = nullptr;
    ASSERT_EQ(ftdinq(&in, &ct), 1) << ftride;
    const ftinqrec& r = inqrec();
    EXPECT_EQ(r.protocol_version.data[0], 0x80);
    EXPECT_EQ(r.protocol_version.unused, 7);
    EXPECT_EQ(r.service_class.data[0], 0x20);
    EXPECT_EQ(r.attribute_groups.len, 0);
    EXPECT_EQ(r.checkpoint_window, 1);
    EXPECT_EQ(r.implementation_information.present + r.contents_type_list.present +
                  r.initiator_identity.present + r.account.present + r.filestore_password.present +
                  r.shared_ase_information.present,
              0);
    EXPECT_EQ(ct, nullptr);
}

// Functional units and attribute groups as other implementations write
// them: only as long as their highest bit, or with trailing zero octets.
TEST_F(Codec, PeerWrittenBitStringsDecode) {
    struct {
        const char* components;
        const char* units;  // unused bits, the two octets
        const char* groups; // length, unused bits, the octet
    } rows[] = {
        {"84 03 05 07 00 86 01 00", "05 07 00", "00 00 00"},
        {"84 02 00 07 85 02 07 80 86 01 00", "00 07 00", "01 07 80"},
        {"84 05 00 07 00 00 00 85 03 00 80 00 86 01 00", "00 07 00", "01 00 80"},
        {"84 01 00 85 01 00 86 01 00", "00 00 00", "00 00 00"},
        {"84 04 05 00 60 00 86 01 00", "00 00 60", "00 00 00"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.components);
        bcb* in = bufof(tlv(0xA0, c.components));
        bcb* ct = nullptr;
        ASSERT_EQ(ftdinq(&in, &ct), 1) << ftride;
        const ftinqrec& r = inqrec();
        std::vector<std::uint8_t> fu = {r.functional_units.unused, r.functional_units.data[0],
                                        r.functional_units.data[1]};
        std::vector<std::uint8_t> ag = {std::uint8_t(r.attribute_groups.len),
                                        r.attribute_groups.unused, r.attribute_groups.data[0]};
        EXPECT_EQ(hex(fu), c.units);
        EXPECT_EQ(hex(ag), c.groups);
    }
}

TEST_F(Codec, ContentsTypeEntries) {
    struct cse {
        const char* list; // the list's elements
        const char* entries;
    } cases[] = {
        // FTAM-1 by name and through its abstract syntax: entered once.
        {"4E 05 28 C2 7B 05 01 40 05 28 C2 7B 02 03", "00 00 01 00 01 02"},
        // A known abstract syntax no document type uses, an unknown OID.
        {"40 06 2B CE 0F 01 02 02 40 02 2A 03", "00 04 09"},
        {"40 02 2A 03 4E 02 2A 03", ""},
        // A document type without transfer syntaxes is not entered by name.
        {"4E 05 28 C2 7B 05 06", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.list);
        bcb* in = bufof(tlv(0xA0, "84 01 00 86 01 00" + hex(tlv(0xA7, c.list))));
        bcb* ct = nullptr;
        ASSERT_EQ(ftdinq(&in, &ct), 1);
        EXPECT_EQ(hex(ct), c.entries);
        osirelb(&ct);
    }
}

TEST_F(Codec, AllGroupOnePdusRoundTrip) {
    for (const pdu& p : group1) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(decode(p.top, p.make()), 1) << ftride;
    }
}

TEST_F(Codec, ResponseHandsOverListAndDiagnostics) {
    bcb* in = bufof(ins());
    bcb *ct = nullptr, *diag = nullptr;
    ASSERT_EQ(ftdins(&in, &ct, &diag), 1);
    const auto& r = *reinterpret_cast<const ftinsrec*>(LPDUP);
    EXPECT_EQ(r.checkpoint_window, 3);
    EXPECT_EQ(r.diagnostic.present, 1);
    EXPECT_EQ(hex(ct), "00 00 03");
    EXPECT_EQ(hex(diag), "30 0C 80 01 00 81 01 07 82 01 03 83 01 04");
    osirelb(&ct);
    osirelb(&diag);
    asnabort(ft1dsm.data(), FT1_INS, LPDUP);
}

TEST_F(Codec, DiagnosticsInArrivalOrderAndConverted) {
    const std::string e1 = "30 0C 80 01 00 81 01 01 82 01 03 83 01 04",
                      e2 = "30 0C 80 01 01 81 01 02 82 01 03 83 01 04",
                      e3 = "30 0E 80 01 02 81 01 03 82 01 03 83 01 04 85 00";
    const std::vector<std::uint8_t> pdu = tlv(0xA4, hex(tlv(0x6D, e1 + e2 + e3)));
    for (int conv : {0, 1}) {
        ftparm[0] = std::uint8_t(conv);
        bcb* in = bufof(pdu);
        std::uint8_t ar = 9;
        bcb* diag = nullptr;
        ftduaq(&in, &ar, &diag);
        EXPECT_EQ(ar, 0);
        ASSERT_NE(diag, nullptr);
        if (conv) {
            // The internal form: count 3, then each with a 4-octet identifier.
            EXPECT_EQ(hex(diag),
                      "00 03 00 04 00 00 00 01 03 04 00 00 01 04 00 00 00 02 03 04 00 00 "
                      "02 04 00 00 00 03 03 04 00 00");
        } else {
            EXPECT_EQ(hex(diag), e1);
            ASSERT_NE(diag->bufnxt, nullptr);
            EXPECT_EQ(hex(diag->bufnxt), e2);
            ASSERT_NE(diag->bufnxt->bufnxt, nullptr);
            EXPECT_EQ(hex(diag->bufnxt->bufnxt), e3);
        }
        osirelb(&diag);
    }
}

TEST_F(Codec, ChargingConvertedBothWays) {
    ftparm[0] = 1;
    bcb* out = nullptr;
    ASSERT_EQ(ftbtrs(&out, 0, bufof("00 01 02 63 70 01 75 04 00 00 01 02")), 0);
    EXPECT_EQ(hex(out), "A3 0F 69 0D 30 0B 80 02 63 70 81 01 75 82 02 01 02");
    bcb* chg = nullptr;
    ASSERT_EQ(ftdtrs(&chg, &out), 1);
    EXPECT_EQ(hex(chg), "00 01 02 63 70 01 75 04 00 00 01 02");
    osirelb(&chg);
}

TEST_F(Codec, UnknownComponentPermissiveRequestStrictResponse) {
    // An extra [20] before service-class, one at the end.
    bcb* in = bufof(tlv(0xA0, "94 01 00 84 01 00 86 01 00 9F 30 01 FF"));
    bcb* ct = nullptr;
    EXPECT_EQ(ftdinq(&in, &ct), 1) << ftride;
    in = bufof(tlv(0xA1, "84 01 00 86 01 00 94 00"));
    bcb* diag = nullptr;
    EXPECT_EQ(ftdins(&in, &ct, &diag), 0);
    EXPECT_EQ(ftride, 1003);
    EXPECT_EQ(in, nullptr) << "the refused PDU is released";
    EXPECT_EQ(reports(2, 1), 1);
    EXPECT_EQ(ct, nullptr);
}

TEST_F(Codec, FailuresSetTheirDiagnostic) {
    struct cse {
        const char* octets;
        std::int32_t diag;
    } cases[] = {
        {"A1 03 86 01 00", 1002},                      // functional-units missing
        {"A1 09 84 04 05 00 00 80 86 01 00", 1001},    // a unit past the two octets
        {"A1 08 84 01 00 86 01 00 30 00", 1003},       // after the last component
        {"A2 00", 1003},                               // another PDU
        {"A1 0A 84 01 00 86 05 01 02 03 04 05", 1010}, // a five-octet INTEGER
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.octets);
        bcb* in = bufof(c.octets);
        bcb *ct = nullptr, *diag = nullptr;
        ftride = 0;
        EXPECT_EQ(ftdins(&in, &ct, &diag), 0);
        EXPECT_EQ(ftride, c.diag);
    }
}

TEST_F(Codec, UndecodableAbortIsAPermanentError) {
    bcb* in = bufof("A4 03 45 02 00");
    std::uint8_t ar = 0;
    bcb* diag = bufof("99");
    bcb* keep = diag;
    ftdpaq(&in, &ar, &diag);
    EXPECT_EQ(ar, 2);
    EXPECT_EQ(diag, nullptr);
    osirelb(&keep);
}

// Every decoded record, with what a second step writes behind it, fits the
// part of LPDUP the entity asked for.
TEST_F(Codec, RecordsFitTheirShareOfLpdup) {
    const std::size_t recs[] = {sizeof(ftinqrec), sizeof(ftinsrec) + sizeof(ftdiarec),
                                sizeof(fttrqrec), sizeof(fttrsrec) + sizeof(ftchgrec),
                                sizeof(ftuaqrec) + sizeof(ftdiarec)};
    for (std::size_t n : recs)
        EXPECT_LE(std::int32_t(n), ftlft1());
    EXPECT_GE(pdusize, ftlft1());
}

// Every prefix and every corrupted octet of each PDU: a clear refusal or a
// decode, never a crash, nothing left behind (checked at the end).
TEST_F(Codec, HostilePrefixesAndCorruptions) {
    for (const pdu& p : group1) {
        SCOPED_TRACE(p.name);
        std::vector<std::uint8_t> good = p.make();
        for (std::size_t n = 1; n < good.size(); ++n) {
            std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
            EXPECT_EQ(decode(p.top, cut), 0) << n;
        }
        for (std::size_t i = 0; i < good.size(); ++i)
            for (std::uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
                std::vector<std::uint8_t> bad = good;
                bad[i] ^= x;
                decode(p.top, bad);
            }
    }
}

TEST_F(Codec, WhatFollowsThePduStaysWithTheCaller) {
    bcb* in = bufof("A2 00 A4 03 45 01 00");
    ASSERT_EQ(ftdtrq(&in), 1);
    EXPECT_EQ(hex(in), "A4 03 45 01 00");
    osirelb(&in);
}

// Details longer than the internal form's length octet: the conversion is
// refused instead of cutting the text.
TEST_F(Codec, DetailsTooLongForTheInternalForm) {
    ftparm[0] = 1;
    std::string details(300 * 3, ' ');
    for (std::size_t i = 0; i < 300; ++i)
        details.replace(3 * i, 2, "41");
    std::vector<std::uint8_t> el =
        tlv(0x30, "80 01 00 81 01 01 82 01 03 83 01 04 " + hex(tlv(0x85, details)));
    bcb* in = bufof(tlv(0xA1, "84 01 00 86 01 00 " + hex(tlv(0x6D, hex(el)))));
    bcb *ct = nullptr, *diag = nullptr;
    EXPECT_EQ(ftdins(&in, &ct, &diag), 0);
    EXPECT_EQ(diag, nullptr);
    EXPECT_GE(reports(2, 1), 1);
}

// The decoders write only into the room the runtime gave LPDUP.
TEST_F(Codec, TooSmallADecodeAreaIsRefused) {
    std::int32_t had = pdusize;
    pdusize = ftlft1() - 1;
    bcb* in = bufof(trq());
    EXPECT_EQ(ftdtrq(&in), 1) << "its record fits";
    in = bufof(ins());
    bcb *ct = nullptr, *diag = nullptr;
    EXPECT_EQ(ftdins(&in, &ct, &diag), 0);
    EXPECT_EQ(in, nullptr);
    pdusize = had;
}

// Shared-ASE information arrives as an EXTERNAL sub-record of the PDU's
// record: F-TERMINATE-response's behind its presence word, before the
// charging list.
TEST_F(Codec, SharedAseInformationSubRecord) {
    bcb* in = bufof(tlv(0xA3, "74 0E 06 02 2A 03 02 01 03 A0 05 80 03 61 62 63 69 00"));
    bcb* chg = nullptr;
    ASSERT_EQ(ftdtrs(&chg, &in), 1) << ftride;
    const auto& r = *reinterpret_cast<const fttrsrec*>(LPDUP);
    ASSERT_EQ(r.shared_ase_information.present, 1);
    const ftext& x = r.shared_ase_information.value;
    EXPECT_EQ(x.direct.present, 1);
    EXPECT_EQ(hex(x.direct.value), "2A 03");
    EXPECT_EQ(x.indirect.present, 1);
    EXPECT_EQ(x.indirect.value, 3);
    EXPECT_EQ(x.descriptor.present, 0);
    EXPECT_EQ(x.encoding, 1);
    EXPECT_EQ(hex(x.value), "80 03 61 62 63");
    EXPECT_EQ(r.charging.present, 1);
    EXPECT_EQ(chg, nullptr);
    asnabort(ft1dsm.data(), FT1_TRS, LPDUP);
}

TEST_F(Codec, PasswordAsOctets) {
    bcb* in = bufof(tlv(0xA0, "84 01 00 86 01 00 71 04 04 02 FF 00"));
    bcb* ct = nullptr;
    ASSERT_EQ(ftdinq(&in, &ct), 1);
    EXPECT_EQ(inqrec().filestore_password.present, 1);
    EXPECT_EQ(inqrec().filestore_password.value.alt, 2);
    EXPECT_EQ(hex(inqrec().filestore_password.value.buf), "FF 00");
    asnabort(ft1dsm.data(), FT1_INQ, LPDUP);
}

TEST_F(Codec, ElementMemoryIsRefused) {
    void* mem = nullptr;
    asnreq r{0, &mem, 64};
    EXPECT_EQ(ftmspec(SPCODEC, &r), 1);
    EXPECT_EQ(mem, nullptr);
    EXPECT_EQ(reports(0, 10), 1);
}

TEST_F(Codec, NoInputIsRefused) {
    bcb* in = nullptr;
    bcb* ct = nullptr;
    EXPECT_EQ(ftdinq(&in, &ct), 0);
    EXPECT_EQ(ftdtrq(&in), 0);
}

} // namespace

namespace {

// One entry as the readers give it: type, identifier, observer, source,
// delay length or flag, delay, details.
std::string entry(bcb** chain) {
    std::int32_t t = -1, id = -1, obs = -1, src = -1, dl = -1, delay = -1;
    bcb* details = nullptr;
    if (ftddia(chain, &t, &id, &obs, &src, &dl, &delay, &details) != 1) return "refused";
    std::string s = std::to_string(t) + " " + std::to_string(id) + " " + std::to_string(obs) + " " +
                    std::to_string(src) + " " + std::to_string(dl) + " " + std::to_string(delay) +
                    " [" + hex(details) + "]";
    osirelb(&details);
    return s;
}

} // namespace

// The user side reads diagnostics one entry at a time, in either form.
TEST_F(Codec, DiagnosticEntriesReadOneAtATime) {
    // Internal form, three entries: with a delay and details, with neither,
    // with a one-octet identifier.
    bcb* chain = bufof("00 03  02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69"
                       "       00 04 00 00 00 07 01 02 00 00"
                       "       01 01 05 00 01 00 00");
    EXPECT_EQ(entry(&chain), "2 1001 3 4 4 10 [68 69]");
    EXPECT_EQ(entry(&chain), "0 7 1 2 0 0 []");
    EXPECT_EQ(hex(chain), "00 01 01 01 05 00 01 00 00") << "the rest is again an internal buffer";
    EXPECT_EQ(entry(&chain), "1 5 0 1 0 0 []");
    EXPECT_EQ(chain, nullptr);
    // BER elements: the head decoded, the rest left in its place.
    chain = bufof("30 12 80 01 02 81 02 03 E9 82 01 03 83 01 04 84 01 0A 85 00");
    chain->bufnxt = bufof("30 0C 80 01 00 81 01 07 82 01 01 83 01 02");
    EXPECT_EQ(entry(&chain), "2 1001 3 4 1 10 []");
    EXPECT_EQ(hex(chain), "30 0C 80 01 00 81 01 07 82 01 01 83 01 02");
    EXPECT_EQ(entry(&chain), "0 7 1 2 0 0 []");
    EXPECT_EQ(chain, nullptr);
    // What does not read: a truncated internal entry, an element that is
    // no Diagnostic (reported as this module's node 9), no chain.
    chain = bufof("00 01 02 04 00 00");
    EXPECT_EQ(entry(&chain), "refused");
    EXPECT_EQ(chain, nullptr);
    chain = bufof("30 03 80 01 02");
    chain->bufnxt = bufof("30 00");
    EXPECT_EQ(entry(&chain), "refused");
    EXPECT_EQ(hex(chain), "30 00") << "the rest stays the caller's";
    osirelb(&chain);
    EXPECT_EQ(entry(&chain), "refused");
    EXPECT_EQ(reports(2, 1), 2);
}

TEST_F(Codec, ChargingItemsReadOneAtATime) {
    auto item = [](bcb** chain) {
        bcb *res = nullptr, *unit = nullptr;
        std::int32_t v = -1;
        if (ftdchg(chain, &res, &unit, &v) != 1) return std::string("refused");
        std::string s = "[" + hex(res) + "] [" + hex(unit) + "] " + std::to_string(v);
        osirelb(&res);
        osirelb(&unit);
        return s;
    };
    bcb* chain = bufof("00 02 02 63 70 01 75 04 00 00 01 02 01 61 00 01 07");
    EXPECT_EQ(item(&chain), "[63 70] [75] 258");
    EXPECT_EQ(hex(chain), "00 01 01 61 00 01 07");
    EXPECT_EQ(item(&chain), "[61] [] 7");
    EXPECT_EQ(chain, nullptr);
    chain = bufof("30 0B 80 02 63 70 81 01 75 82 02 01 02");
    EXPECT_EQ(item(&chain), "[63 70] [75] 258");
    EXPECT_EQ(chain, nullptr);
    chain = bufof("30 03 80 01 61");
    EXPECT_EQ(item(&chain), "refused");
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(fteftu(&chain), &chain);
}
