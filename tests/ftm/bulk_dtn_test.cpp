// The attribute-names document-type parameter both ways, with the
// attribute groups of the bulk-data view of the association in force.
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "tests/ftm/ftmfix.h"

#include <string>
#include <vector>

namespace {

using namespace ftmtest;

class AttributeNames : public Codec {
  protected:
    ftassoc asc{};
    void SetUp() override {
        Codec::SetUp();
        asc.cond = FCINIT;
        ftcur = &asc;
    }
    void TearDown() override {
        EXPECT_EQ(buf_dtp, nullptr);
        ftcur = nullptr;
        ftacx = nullptr;
        Codec::TearDown();
    }
};

// NBS-9 and its twin 13: the parameter is the attribute names, masked on
// both sides to the attribute groups of the association.
TEST_F(AttributeNames, BothWays) {
    struct {
        int code;
        std::uint8_t groups;
        const char* names;
        const char* wire;
        const char* got; // the three name octets of the decoded parameter
    } cases[] = {
        {9, 0x80, "FF FF C0", "80 04 06 FF FE 00", "FF FE 00"},
        {13, 0x00, "FF FF C0", "80 04 06 E0 00 00", "E0 00 00"},
        {9, 0xE0, "FF FF C0", "80 04 06 FF FF C0", "FF FF C0"},
        {9, 0x40, "80 01 80", "80 04 06 80 01 80", "80 01 80"},
    };
    // The file-selection view of the association negotiated nothing: the
    // bulk-data one is the one that counts here, and it is left as it was.
    ftasv sel{};
    ftacx = &sel;
    for (auto& c : cases) {
        asc.atg = c.groups;
        bcb* p = bufof(std::string("00 00 00 00 ") + c.names);
        bcb* out = nullptr;
        ASSERT_EQ(ftbdtp(&out, &p, c.code), 0) << c.code;
        EXPECT_EQ(p, nullptr);
        std::string w = hex(take(out));
        EXPECT_EQ(w, c.wire) << c.code;
        // The peer's names come back masked as well.
        bcb* in = bufof(std::string("80 04 06 ") + c.names);
        const std::uint8_t entry[3] = {0, 0, std::uint8_t(c.code)};
        bcb* items = nullptr;
        ASSERT_EQ(ftddtp(&in, &items, entry), 1) << c.code;
        EXPECT_EQ(in, nullptr);
        auto v = bytes(items);
        osirelb(&items);
        ASSERT_EQ(v.size(), 28u);
        EXPECT_EQ(hex(std::vector<std::uint8_t>(v.begin() + 4, v.begin() + 7)), c.got) << c.code;
        v.erase(v.begin() + 4, v.begin() + 7);
        EXPECT_EQ(v, std::vector<std::uint8_t>(25, 0)) << c.code;
    }
    EXPECT_EQ(ftacx, &sel);
    EXPECT_EQ(sel.atg, 0);
    ftacx = nullptr;

    // A parameter without the three octets is none.
    for (const char* p : {"", "00 00 00 00 FF FF"}) {
        bcb* b = bufof(std::string(p));
        bcb* out = nullptr;
        EXPECT_EQ(ftbdtp(&out, &b, 9), 0) << p;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    // Hostile parameters are refused, their buffers released.
    const std::uint8_t nbs9[3] = {0, 0, 9};
    for (const char* p : {"80 05 00 FF FF FF FF", "80 04 06 FF", "03 04 06 FF FF C0", "80 00",
                          "A0 03 80 01 00", "80 84 7F FF FF FF 06"}) {
        bcb* b = bufof(std::string(p));
        bcb* out = nullptr;
        EXPECT_EQ(ftddtp(&b, &out, nbs9), 0) << p;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    // A responder given no parameter takes the default: no name asked for.
    asc.cond = 0; // a responder
    bcb* none = nullptr;
    bcb* out = nullptr;
    ASSERT_EQ(ftddtp(&none, &out, nbs9), 1);
    EXPECT_EQ(hex(out), hex(std::vector<std::uint8_t>(28, 0)));
    osirelb(&out);
}

} // namespace
