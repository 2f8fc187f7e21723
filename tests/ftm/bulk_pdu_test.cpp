// The bulk-data group both ways: its table, the PDU encoders and decoders,
// FADU identities and node names, the structure data elements, document-type
// parameters and the discarding decoders; every PDU read by tshark's FTAM
// dissector and by pyasn1 (sel_pyasn1.py), and FTAM-1 file contents read by
// tshark.
#include "ftm/ftm3rec.h"
#include "ftm/ftmblk.h"
#include "tests/ftm/ftmfix.h"
#include "tests/ftm/oracle.h"

#include <fstream>

namespace {

using namespace ftmtest;

// Checks the bulk-data encoders against exact octets, then passes those octets to the matching
// decoders and reads the decoded record through LPDUP. asc is the current association and supplies
// what the calls depend on: fadu is the presentation context put into and expected in node names,
// fu[1] controls the lock element, and fpsdu receives what follows a decoded PDU. Refusals must
// consume their input too. The last tests give the encoded PDUs to tshark and pyasn1, so that an
// error shared by encoder and decoder still shows.
class Bulk3 : public Codec {
  protected:
    ftassoc asc{};
    void SetUp() override {
        Codec::SetUp();
        asc = ftassoc{};
        asc.fadu = 3;
        asc.cond = FCINIT;
        ftcur = &asc;
    }
    void TearDown() override {
        // Some tests leave an undecoded remainder queued on the association on purpose; it is
        // released here. The three working buffers checked next must already be empty after
        // success and refusal alike.
        osirelb(&asc.fpsdu);
        osirelb(&asc.dta);
        EXPECT_EQ(ftb301, nullptr);
        EXPECT_EQ(ftb302, nullptr);
        EXPECT_EQ(buf_dtp, nullptr);
        ftcur = nullptr;
        Codec::TearDown();
    }
};

std::string take3(bcb* b) {
    return hex(take(b));
}

TEST_F(Bulk3, TableShape) {
    // Both tables must have the same length, and the end markers are checked at the same indexes
    // in each.
    EXPECT_EQ(ft3_csm.size(), 177u);
    EXPECT_EQ(ft3dsm.size(), 177u);
    for (int end : {25, 105, 163, 176}) {
        EXPECT_EQ(ft3_csm[std::size_t(end)].csmtype, ASN_END) << end;
        EXPECT_EQ(ft3dsm[std::size_t(end)].dsmtype, ASN_END) << end;
    }
    // The bulk-data PDUs' tags [32]..[40] take two identifier octets.
    const dsm& rd = ft3dsm[FT3_RDQ];
    // 9F announces a tag number in the following octet, and 0x20 is 32. On the wire the first
    // octet reads BF, because the constructed bit 0x20 is added to 9F.
    EXPECT_EQ(rd.dsmhlen, 2);
    EXPECT_EQ(rd.dsmhead[0], 0x9F);
    EXPECT_EQ(rd.dsmhead[1], 0x20);
    EXPECT_EQ(ft3dsm[148].dsmtype, ASN_SEQOF_CHAIN);
    EXPECT_EQ(ft3dsm[154].dsmtype, ASN_SEQOF_CHAIN);
    EXPECT_EQ(ft3dsm[FT3_DIAGNOSTIC_ELEM].dsmtype, ASN_ANY);
    EXPECT_EQ(ft3dsm[FT3_NAMELIST_ELEM].dsmexit, 301);
    EXPECT_EQ(ft3dsm[FT3_NAME_EXT].dsmexit, 302);
    EXPECT_EQ(ftlft3(), 0);
}

// The high half of kind selects the context tag and the low half is the value: 18 is 0x12, giving
// 81 01 02, and 33 is 0x21, giving 82 01 01. With 80, which is 0x50, the value comes from number
// instead: 300 is 01 2C, hence 85 02 01 2C.
TEST_F(Bulk3, FaduIdentityVectors) {
    struct {
        std::uint8_t kind;
        std::int32_t number;
        const char* out;
    } cases[] = {
        {0, 0, "6F 03 80 01 00"},  {1, 0, "6F 03 80 01 01"},       {18, 0, "6F 03 81 01 02"},
        {33, 0, "6F 03 82 01 01"}, {80, 300, "6F 04 85 02 01 2C"},
    };
    for (auto& c : cases) {
        bcb* b = nullptr;
        ASSERT_EQ(ftbfip(&b, c.kind, c.number, nullptr), 0);
        EXPECT_EQ(take3(b), c.out) << int(c.kind);
    }
    bcb* b = nullptr;
    // Kind 128 stands for no identity: the call succeeds and leaves the pointer null.
    EXPECT_EQ(ftbfip(&b, 128, 0, nullptr), 0);
    EXPECT_EQ(b, nullptr);
}

// Names led by their kind: 2 a string, else the context of a ready element.
bcb* names(std::initializer_list<std::string> hexes) {
    bcb* chain = nullptr;
    bcb** at = &chain;
    for (auto& h : hexes) {
        *at = bufof(h);
        // Moving on to the link of the buffer just added keeps the chain in the order of the list.
        at = &(*at)->bufnxt;
    }
    return chain;
}

TEST_F(Bulk3, NodeNamesAndDescriptors) {
    bcb* b = nullptr;
    // A single name comes out as a bare EXTERNAL: the leading 02 is dropped, 02 01 03 is the
    // context from asc.fadu, and the string follows as 80 02 61 62. Several names, or none, are
    // wrapped in a 30 sequence instead.
    ASSERT_EQ(ftbnnp(&b, names({"02 61 62"})), 0);
    EXPECT_EQ(take3(b), "28 09 02 01 03 A0 04 80 02 61 62");
    ASSERT_EQ(ftbnnp(&b, names({"02 61", "05 04 01 07"})), 0);
    std::string two = take3(b);
    EXPECT_EQ(two.substr(0, 2), "30");
    EXPECT_NE(two.find("28 08 02 01 03 A0 03 80 01 61"), std::string::npos) << two;
    ASSERT_EQ(ftbnnp(&b, nullptr), 0);
    EXPECT_EQ(take3(b), "30 00");

    b = nullptr;
    ASSERT_EQ(ftbndq(&b, 1, 1, 0), 0);
    std::string nd = take3(b);
    EXPECT_EQ(nd, "60 06 81 01 01 82 01 01");
    // Back: no name gives the one-octet name 0 and kind 0.
    bcb* in = bufof(nd);
    bcb* name = nullptr;
    // Preset to a value the decoder does not return here, so that the 0 below proves it was
    // written.
    std::int32_t kind = -1;
    ASSERT_EQ(ftdndq(&in, &name, &kind), 1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(hex(name), "00");
    osirelb(&name);
    // A string name and an EXTERNAL name come back prefixed.
    struct {
        int kind;
        const char* data;
        std::int32_t back;
        const char* name;
    } cases[] = {{2, "61 62", 2, "02 61 62"}, {5, "04 01 07", 1, "05 04 01 07"}};
    for (auto& c : cases) {
        b = bufof(c.data);
        // b goes in holding the name and comes out holding the whole descriptor. The number 5 is
        // the name's context: it returns as the first octet of the name, while kind itself comes
        // back as 1.
        ASSERT_EQ(ftbndq(&b, 4, 0, c.kind), 0);
        in = b;
        ASSERT_EQ(ftdndq(&in, &name, &kind), 1) << c.kind;
        EXPECT_EQ(kind, c.back);
        EXPECT_EQ(hex(name), c.name);
        auto* rec = reinterpret_cast<ftndqrec*>(LPDUP);
        EXPECT_EQ(rec->arc_length, 4);
        EXPECT_EQ(rec->data_exists, 0);
        osirelb(&name);
    }
    // Node-Name values: names in reverse order.
    bcb* vals = nullptr;
    ASSERT_EQ(ftbnnp(&b, names({"02 61"})), 0);
    bcb* second = nullptr;
    ASSERT_EQ(ftbnnp(&second, names({"07 05 00"})), 0);
    // The chain is a plain string, a name in context 3 and one in context 7. Decoded, the string
    // is led by 02 and both EXTERNALs by 03. The one in the association's own context is reduced
    // to its contents, 80 01 61, while the one in context 7 stays whole.
    vals = bufof("80 02 78 79");
    vals->bufnxt = b;
    b->bufnxt = second;
    ASSERT_EQ(ftdnnp(&vals), 1);
    std::vector<std::string> got;
    for (bcb* x = vals; x; x = x->bufnxt)
        got.push_back(hex(x));
    EXPECT_EQ(
        got, (std::vector<std::string>{"03 28 07 02 01 07 A0 02 05 00", "03 80 01 61", "02 78 79"}))
        << "names";
    osirelb(&vals);
}

TEST_F(Bulk3, StructureElementsDecode) {
    bcb* in = bufof("41 00 42 00");
    ASSERT_EQ(ftdnsq(&in), 1);
    EXPECT_EQ(in, nullptr);
    ASSERT_NE(asc.fpsdu, nullptr);
    EXPECT_EQ(hex(asc.fpsdu), "42 00");
    // Detached from the association before it is decoded, so that TearDown does not release the
    // same buffer again.
    bcb* next = asc.fpsdu;
    asc.fpsdu = nullptr;
    EXPECT_EQ(ftdxsq(&next), 1);
    in = bufof("42 00");
    EXPECT_EQ(ftdnsq(&in), 0);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(ftride, 1003);
}

// The level is sent only when access is 3 and the level is not 0: {2, 5} drops it, {3, 4} adds 81
// 01 04 and raises the inner length from 03 to 06. The lock element 50 01 00 appears only when
// fu[1] has 0x80 set.
TEST_F(Bulk3, ReadRequestPresenceRules) {
    struct {
        std::int32_t access, level;
        std::uint8_t fu2;
        const char* out;
    } cases[] = {
        {3, 0, 0, "BF 20 0A 6F 03 80 01 00 61 03 80 01 03"},
        {2, 5, 0, "BF 20 0A 6F 03 80 01 00 61 03 80 01 02"},
        {3, 4, 0, "BF 20 0D 6F 03 80 01 00 61 06 80 01 03 81 01 04"},
        {3, 0, 0x80, "BF 20 0D 6F 03 80 01 00 61 03 80 01 03 50 01 00"},
    };
    for (auto& c : cases) {
        asc.fu[1] = c.fu2;
        bcb *fadu = nullptr, *out = nullptr;
        ASSERT_EQ(ftbfip(&fadu, 0, 0, nullptr), 0);
        ASSERT_EQ(ftbrdq(&out, fadu, c.access, 0, c.level), 0);
        std::string h = take3(out);
        EXPECT_EQ(h, c.out);
        bcb* in = bufof(h);
        bcb* nm = nullptr;
        ASSERT_EQ(ftdrdq(&in, &nm), 1) << h;
        auto* rec = reinterpret_cast<ftrdqrec*>(LPDUP);
        // alt counts the alternatives from 1, so tag 80 gives 1 here and the name list under A4
        // gives 5.
        EXPECT_EQ(rec->identity.alt, 1);
        EXPECT_EQ(rec->access.context, c.access);
        EXPECT_EQ(rec->access.level.present, c.access == 3 && c.level ? 1 : 0);
        EXPECT_EQ(rec->lock.present, c.fu2 ? 1 : 0);
        EXPECT_EQ(nm, nullptr);
    }
}

// F-READ-request with a list of three node names.
std::string readwithnames(std::int32_t pci) {
    bcb *nn = nullptr, *fadu = nullptr, *out = nullptr;
    // Only the encoding runs under pci; the context is set back to 3 before returning, so a caller
    // that decodes the result expects context 3 whatever the names carry.
    ftcur->fadu = pci;
    EXPECT_EQ(ftbnnp(&nn, names({"02 61", "02 62", "02 63"})), 0);
    // 64 is 0x40, the name-list alternative with tag A4, whose contents are the names built above.
    EXPECT_EQ(ftbfip(&fadu, 64, 0, nn), 0);
    EXPECT_EQ(ftbrdq(&out, fadu, 1, 0, 0), 0);
    ftcur->fadu = 3;
    return take3(out);
}

TEST_F(Bulk3, ReadRequestNameListLastFirst) {
    std::string pdu = readwithnames(3);
    // Three EXTERNALs of 10 octets make 30, or 1E, under A4. That makes 32, or 20, under 6F, and
    // with 2 octets of header and 5 of access context the PDU holds 39, or 27.
    EXPECT_EQ(pdu.substr(0, 15), "BF 20 27 6F 20 ") << pdu;
    EXPECT_NE(pdu.find("6F 20 A4 1E 28"), std::string::npos) << pdu;
    bcb* in = bufof(pdu);
    bcb* nm = nullptr;
    ASSERT_EQ(ftdrdq(&in, &nm), 1);
    std::vector<std::string> got;
    for (bcb* x = nm; x; x = x->bufnxt)
        got.push_back(hex(x));
    EXPECT_EQ(got, (std::vector<std::string>{"80 01 63", "80 01 62", "80 01 61"}));
    osirelb(&nm);
    EXPECT_EQ(reinterpret_cast<ftrdqrec*>(LPDUP)->identity.alt, 5);
}

TEST_F(Bulk3, NodeNameInAnotherContextFails) {
    // The names carry context 1 while the association is back at 3. One unacceptable name refuses
    // the whole request, and no partial name list is handed out.
    bcb* in = bufof(readwithnames(1));
    bcb* nm = nullptr;
    EXPECT_EQ(ftdrdq(&in, &nm), 0);
    EXPECT_EQ(ftride, 1003);
    EXPECT_EQ(nm, nullptr);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(reports(2, 1), 1);
}

TEST_F(Bulk3, WriteRequestLeavesFileDataQueued) {
    bcb *fadu = nullptr, *out = nullptr;
    ASSERT_EQ(ftbfip(&fadu, 1, 0, nullptr), 0);
    ASSERT_EQ(ftbwrq(&out, 2, fadu, 0), 0);
    std::vector<std::uint8_t> v = take(out);
    EXPECT_EQ(hex(v), "BF 21 08 80 01 02 6F 03 80 01 01");
    auto data = unhex("04 03 61 62 63");
    // Puts a file data element directly behind the PDU in the same buffer. The decoder must stop
    // at the end of the PDU, by its length 08, and leave the element on asc.fpsdu.
    v.insert(v.end(), data.begin(), data.end());
    bcb* in = bufof(v);
    bcb* nm = nullptr;
    ASSERT_EQ(ftdwrq(&in, &nm), 1);
    EXPECT_EQ(reinterpret_cast<ftwrqrec*>(LPDUP)->operation, 2);
    EXPECT_EQ(hex(asc.fpsdu), "04 03 61 62 63");
}

// Every PDU with a result, encoded and decoded back.
TEST_F(Bulk3, ResultPdusBothWays) {
    using enc = int (*)(bcb**, std::int32_t, int, bcb*);
    using decf = int (*)(bcb**, bcb**);
    struct {
        const char* name;
        enc e;
        decf d;
        const char* head;
    } cases[] = {{"F-TRANSFER-END-response", ftbtes, ftdtes, "BF 24"},
                 {"F-CANCEL-request", ftbcnq, ftdcnq, "BF 25"},
                 {"F-CANCEL-response", ftbcns, ftdcns, "BF 26"}};
    for (auto& c : cases) {
        bcb* out = nullptr;
        ASSERT_EQ(c.e(&out, 1, 0, bufof("30 03 80 01 01")), 0);
        std::string h = take3(out);
        EXPECT_EQ(h, std::string(c.head) + " 0A 45 01 01 6D 05 30 03 80 01 01") << c.name;
        bcb* in = bufof(h);
        bcb* diag = nullptr;
        ASSERT_EQ(c.d(&in, &diag), 1) << c.name;
        // All three records are read as fttesrec, which works only while action_result lies at the
        // same place in each.
        EXPECT_EQ(reinterpret_cast<fttesrec*>(LPDUP)->action_result, 1);
        EXPECT_EQ(hex(diag), "30 03 80 01 01");
        osirelb(&diag);
    }
    bcb* out = nullptr;
    ASSERT_EQ(ftbdeq(&out, 0, nullptr), 0);
    std::string h = take3(out);
    EXPECT_EQ(h, "BF 22 03 45 01 00");
    // The encoder writes a result of 0 explicitly, but a peer may omit it, so the decoder has to
    // fill it in.
    bcb* in = bufof("BF 22 00");
    bcb* diag = nullptr;
    ASSERT_EQ(ftddeq(&in, &diag), 1);
    EXPECT_EQ(reinterpret_cast<ftdeqrec*>(LPDUP)->action_result, 0); // the DEFAULT
    ASSERT_EQ(ftbteq(&out, 0), 0);
    h = take3(out);
    EXPECT_EQ(h, "BF 23 00");
    in = bufof(h);
    EXPECT_EQ(ftdteq(&in), 1);
}

TEST_F(Bulk3, DiscardingDecodersAskForMoreWhenTheQueueEmpties) {
    // The ready owed for the P-DATA taken goes once the queue is empty.
    asc.sfup = 1;
    asc.dta = bufof("BF 22 03 45 01 00");
    EXPECT_EQ(ftkdeq(), 1);
    EXPECT_EQ(asc.sfup, 0);
    asc.sfup = 1;
    asc.dta = bufof("41 00");
    asc.fpsdu = bufof("42 00");
    EXPECT_EQ(ftknsq(), 1);
    // 42 00 was still waiting in asc.fpsdu, so the queue was not empty and the ready stays owed.
    EXPECT_EQ(asc.sfup, 1);
    asc.dta = bufof("60 00");
    EXPECT_EQ(ftkndq(), 1);
    // The length claims five octets where one follows. The refused element is still taken off
    // asc.dta.
    asc.dta = bufof("42 05 00");
    EXPECT_EQ(ftkxsq(), 0);
    EXPECT_EQ(asc.dta, nullptr);
    asc.dta = bufof("BF 23 00");
    EXPECT_EQ(ftkteq(), 1);
    // A refused element is undone over its record like any other decode.
    asc.dta = bufof("FF 22 03 45 01 00");
    // FF in place of BF changes the tag class from context-specific to private; the number 22
    // alone must not be enough to match.
    EXPECT_EQ(ftkdeq(), 0);
    EXPECT_EQ(asc.dta, nullptr);
}

// The sender's parameter records: {selector, 0, first, 0 x4, second x8,
// 0 x4, third}.
bcb* dtp(std::initializer_list<std::array<std::int32_t, 4>> recs) {
    // Four zero octets lead, then 24 octets per record. The second and third numbers are eight
    // octets wide, at 8 and 16, but only their low four are written, at 12 and 20. The upper
    // halves stay zero, so this helper can express non-negative numbers only.
    std::vector<std::uint8_t> v(4, 0);
    for (auto& r : recs) {
        std::uint8_t x[24] = {};
        x[0] = std::uint8_t(r[0]);
        ftINTtoA(r[1], x + 2, 2);
        ftINTtoA(r[2], x + 12, 4);
        ftINTtoA(r[3], x + 20, 4);
        v.insert(v.end(), x, x + 24);
    }
    return bufof(v);
}

TEST_F(Bulk3, DocumentTypeParametersBothWays) {
    // Fields are not sent in record order for all types: for 11 the first number, 9, goes out last
    // under 82, and the other two under 80 and 81. An omitted first number returns as a default, 4
    // for type 3 and 255 for type 10. For type 6 the selector picks A0, A1 or A2, holding one, two
    // or three integers.
    struct {
        int code;
        std::vector<std::array<std::int32_t, 4>> recs;
        const char* wire;
        const char* items; // kind, first, second, third per item
    } cases[] = {
        {1, {{0, 25, 0, 2}}, "30 06 80 01 19 82 01 02", "0 25 0 2"},
        {2, {{0, 22, 80, 0}}, "30 09 80 01 16 81 01 50 82 01 00", "0 22 80 0"},
        {3, {{0, 0, 512, 2}}, "30 07 81 02 02 00 82 01 02", "0 4 512 2"},
        {11, {{0, 9, 7, 1}}, "30 09 80 01 07 81 01 01 82 01 09", "0 9 7 1"},
        {10, {{0, 0, 0, 1}}, "30 03 82 01 01", "0 255 0 1"},
        {6,
         {{0, 5, 0, 0}, {1, 6, 7, 0}, {2, 1, 2, 3}},
         "30 1C A0 03 02 01 05 A1 08 30 06 02 01 06 02 01 07 A2 0B 30 09 02 01 01 02 01 02 02 01 "
         "03",
         "0 5 0 0 1 6 7 0 2 1 2 3"},
        {7, {}, "30 00", ""},
    };
    for (auto& c : cases) {
        bcb* p = nullptr;
        // dtp takes an initializer list, whose length is fixed in the source, so each record count
        // used in the table needs its own call.
        switch (c.recs.size()) {
        case 0:
            p = dtp({});
            break;
        case 1:
            p = dtp({c.recs[0]});
            break;
        default:
            p = dtp({c.recs[0], c.recs[1], c.recs[2]});
        }
        bcb* out = nullptr;
        ASSERT_EQ(ftbdtp(&out, &p, c.code), 0) << c.code;
        EXPECT_EQ(p, nullptr);
        std::string w = take3(out);
        EXPECT_EQ(w, c.wire) << c.code;
        bcb* in = bufof(w);
        const std::uint8_t entry[3] = {0, 0, std::uint8_t(c.code)};
        bcb* items = nullptr;
        ASSERT_EQ(ftddtp(&in, &items, entry), 1) << c.code;
        auto v = bytes(items);
        osirelb(&items);
        ASSERT_EQ((v.size() - 4) % 24, 0u);
        std::string got;
        for (std::size_t i = 4; i + 24 <= v.size(); i += 24) {
            auto num = [&](std::size_t at, int n) {
                std::int64_t x = 0;
                for (int k = 0; k < n; ++k)
                    x = x << 8 | v[at + std::size_t(k)];
                // The two-octet field is read as signed, the wider ones as they are. The 255 of
                // type 10 is therefore 00 FF; octets FF FF would print as -1.
                return n == 2 ? std::int64_t(std::int16_t(x)) : x;
            };
            got += (got.empty() ? "" : " ") + std::to_string(v[i]) + " " +
                   std::to_string(num(i + 2, 2)) + " " + std::to_string(num(i + 8, 8)) + " " +
                   std::to_string(num(i + 16, 8));
        }
        EXPECT_EQ(got, c.items) << c.code;
    }
}

TEST_F(Bulk3, DocumentTypeParameterDefaults) {
    bcb* out = nullptr;
    // No parameter for FTAM-1, at a responder outside the receiving state.
    asc.cond = 0; // a responder
    const std::uint8_t ftam1[3] = {0, 0, 1};
    bcb* none = nullptr;
    ASSERT_EQ(ftddtp(&none, &out, ftam1), 1);
    // The one nonzero octet, 19, ends the first number of the single record and is 25, at offset 4
    // + 2 + 1 = 7.
    EXPECT_EQ(hex(out),
              "00 00 00 00 00 00 00 19 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00");
    osirelb(&out);
    // In this state an absent parameter still succeeds, but no default record is built.
    asc.hdr.dumsta = TRECVER;
    ASSERT_EQ(ftddtp(&none, &out, ftam1), 1);
    EXPECT_EQ(out, nullptr);
    // Document types 5 and 8 carry none: the received one is released.
    for (std::uint8_t code : {5, 8}) {
        const std::uint8_t entry[3] = {0, 0, code};
        bcb* p = bufof("30 00");
        ASSERT_EQ(ftddtp(&p, &out, entry), 1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(p, nullptr);
    }
    const std::uint8_t bad[3] = {0, 0, 15};
    bcb* p = bufof("30 00");
    EXPECT_EQ(ftddtp(&p, &out, bad), 0);
    EXPECT_EQ(p, nullptr);
    const std::uint8_t ftam3[3] = {0, 0, 3};
    // The sequence announces three octets and holds two. As with the unknown type 15, the refusal
    // releases the buffer.
    p = bufof("30 03 81 01");
    EXPECT_EQ(ftddtp(&p, &out, ftam3), 0);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Bulk3, TsharkReadsFtam1Text) {
    ASSERT_TRUE(have("tshark") && have("text2pcap"))
        << "tshark and text2pcap are needed to check the contents (Debian package tshark)";
    tempdir dir;
    ASSERT_FALSE(dir.path.empty());
    const char* text = "file contents, line one";
    // The qualification is needed because the local variable text hides the function of that name.
    bcb* b = ftmtest::text(text);
    ftbfcq(1, &b, 0, 0x19);
    std::vector<std::uint8_t> el = bytes(b);
    osirelb(&b);
    {
        // The block closes the file, and so flushes it, before text2pcap reads it.
        std::ofstream f(dir.path + "/c.txt");
        f << dump({frame(el, 5)});
    }
    int rc = 0;
    std::string out =
        run("text2pcap -q -T 40000,102 '" + dir.path + "/c.txt' '" + dir.path + "/c.pcap'", &rc);
    ASSERT_EQ(rc, 0) << out;
    // The element was framed in presentation context 5. The preference ties that context to an
    // object identifier, without which tshark could not tell which dissector the contents need.
    out = run("tshark -n -r '" + dir.path +
                  "/c.pcap' -o 'uat:pres_context_list:\"5\",\"1.0.8571.5.1\"' -V",
              &rc);
    ASSERT_EQ(rc, 0) << out;
    std::size_t at = out.find("ISO FTAM unstructured text:");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(text, at), std::string::npos) << out;
    for (const char* bad : {"Malformed", "BER Error", "Expert Info"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
}

// Every bulk-data PDU the encoders build, read by the independent decoders.
std::vector<encoded> bulkpdus() {
    const char* diag = "30 0C 80 01 01 81 01 02 82 01 03 83 01 04";
    std::vector<encoded> v;
    bcb *fadu = nullptr, *out = nullptr;
    EXPECT_EQ(ftbfip(&fadu, 0, 0, nullptr), 0);
    EXPECT_EQ(ftbrdq(&out, fadu, 3, 0, 4), 0);
    v.push_back({"f-read-request", take(out), {"file-access-data-unit-identity=first-last:0"}});
    // This entry has to stay second, because the tshark test removes it by position.
    v.push_back({"f-read-request",
                 unhex(readwithnames(3)),
                 {"file-access-data-unit-identity=name-list:[3]"}});
    EXPECT_EQ(ftbfip(&fadu, 1, 0, nullptr), 0);
    EXPECT_EQ(ftbwrq(&out, 2, fadu, 0), 0);
    v.push_back(
        {"f-write-request",
         take(out),
         {"file-access-data-unit-operation=2", "file-access-data-unit-identity=first-last:1"}});
    EXPECT_EQ(ftbdeq(&out, 1, bufof(diag)), 0);
    v.push_back({"f-data-end-request", take(out), {"action-result=1", "diagnostic=[1]"}});
    EXPECT_EQ(ftbteq(&out, 0), 0);
    v.push_back({"f-transfer-end-request", take(out)});
    EXPECT_EQ(ftbtes(&out, 2, 0, bufof(diag)), 0);
    v.push_back({"f-transfer-end-response", take(out), {"action-result=2", "diagnostic=[1]"}});
    EXPECT_EQ(ftbcnq(&out, 1, 0, nullptr), 0);
    v.push_back({"f-cancel-request", take(out), {"action-result=1"}});
    EXPECT_EQ(ftbcns(&out, 0, 0, nullptr), 0);
    v.push_back({"f-cancel-response", take(out), {"action-result=0"}});
    return v;
}

// tshark resolves the EXTERNAL of a node name only by a direct reference:
// node names carry the presentation context (indirect reference) alone, so
// it reports the read by name list as a BER error. pyasn1 reads that one.
TEST_F(Bulk3, TsharkDecodesEveryPdu) {
    std::vector<encoded> v = bulkpdus();
    // Drops the read by name list, the second entry of bulkpdus; the pyasn1 test below keeps the
    // full list.
    v.erase(v.begin() + 1);
    tsharkreads(v);
}

TEST_F(Bulk3, Pyasn1DecodesEveryPdu) {
    pyasn1reads("sel_pyasn1.py", bulkpdus());
}

} // namespace
