// Binary records rendered as text: headers, tables and defaults, line
// breaks, items wrapped and split within 80 columns, records that are cut
// short; the .fsp loader.
#include "tests/cmd/cmdfix.h"

#include <sstream>
#include <vector>

namespace {

using namespace cmdtest;

// One item of a record. Flags 0x40 with an empty value make a line break, which record() writes as
// a single octet without format or length.
struct item {
    uint8_t flags, fmt;
    std::string value;
};

// Builds a record: three zero octets, layer, am, cls, code, flags, the items, and a zero octet as
// the end. An item is flags, format number, length and value, so {0x01, 0, "\x07"} becomes 01 00
// 01 07. The length is one octet, which limits a value to 255. A value with a NUL in it needs a
// std::string of explicit length, as a plain literal stops there.
std::string record(int layer, int am, int cls, int code, int flags, const std::vector<item>& items,
                   bool brkfirst = false) {
    std::string r = {0, 0, 0, char(layer), char(am), char(cls), char(code), char(flags)};
    if (brkfirst) r += '\x40';
    for (const auto& i : items) {
        if (i.flags == 0x40 && i.value.empty()) {
            r += '\x40';
            continue;
        }
        r += char(i.flags);
        r += char(i.fmt);
        r += char(i.value.size());
        r += i.value;
    }
    return r + '\0';
}

class Render : public SysRoot {
  protected:
    void SetUp() override {
        // Must run first: it creates dir and sets TZ to UTC, by which msgtime 0 prints as
        // 00:00:00. The stklog variables below are global and would carry tables, rules and text
        // over from another test.
        SysRoot::SetUp();
        stklog::firstfsptext.clear();
        stklog::firstexp.clear();
        stklog::currentmsg.clear();
        stklog::msgprefix = "kaltra";
        stklog::msgtime = 0;
    }
    // The lines of one record.
    static std::string render(const std::string& r) {
        stklog::currentmsg.clear();
        // True means only that the record was accepted: the one with flag 0x20 passes here and
        // still gives no text.
        EXPECT_TRUE(stklog::bintxt(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
        std::string s = stklog::currentmsg;
        stklog::currentmsg.clear();
        return s;
    }
    static std::vector<std::string> lines(const std::string& s) {
        std::vector<std::string> v;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    }
    void table(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a render looks for it.
        std::ofstream(dir + "/etc/opt/HLVDconn/fsp/" + name) << text;
    }
};

// Numbers have the most significant octet first: 01 00 is 256, and ff under flag 0x04 is signed,
// -1. Flag 0x07 prints bits from the top, a5 = 10100101 as X-X--X-X. Layer 5 shows am 3 and code
// 12 as 0312, two decimal digits each; layers 80 and 0 lead with the layer and show code 0x12 in
// hex, giving 80312 and 00312.
TEST_F(Render, HeadersTablesAndDefaults) {
    const std::string hex("\x01\x00", 2);
    struct {
        std::string rec;
        const char* line;
    } cases[] = {
        // The kernel's texts without any table file; a public format.
        {record(99, 99, 2, 14, 0, {{0x81, 8, hex}}),
         "kaltra 00:00:00[9914] Invalid Parameter SAP=256 \n"},
        // An unknown layer: no message text, default formats.
        {record(5, 3, 2, 12, 0, {{0x04, 0, "\xff"}}), "kaltra 00:00:00[0312] -1 \n"},
        {record(80, 3, 2, 0x12, 0, {{0x02, 0, std::string("abc\0", 4)}}),
         "kaltra 00:00:00[80312] abc \n"},
        {record(0, 3, 2, 0x12, 0, {{0x06, 0, "\xab\x01"}}), "kaltra 00:00:00[00312] ab01 \n"},
        {record(5, 1, 2, 2, 0x02, {{0x02, 0, std::string("x\0", 2)}}, true),
         "kaltra 00:00:00[0102] x \n"},
        {record(5, 1, 2, 2, 0, {{0x07, 0, "\xa5"}, {0x01, 0, "\x7f\xff\xff\xff"}}),
         "kaltra 00:00:00[0102] X-X--X-X 2147483647 \n"},
        {record(5, 1, 2, 2, 0, {{0x01, 0, "\x01"}, {0x40, 0, ""}, {0x01, 0, "\x02"}}),
         "kaltra 00:00:00[0102] 1 \nkaltra 00:00:00[....] 2 \n"},
        // Not rendered.
        {record(5, 1, 2, 2, 0x20, {}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.rec), c.line);
}

// The head takes 22 columns and leaves 58 for the value, so 200 letters or hex digits cannot fit
// on fewer than four lines.
TEST_F(Render, LongItemsAreSplitWithin80Columns) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += char('a' + i % 26);
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += char(i);
    for (bool hexitem : {false, true}) {
        std::string v = hexitem ? bytes : text + '\0';
        std::string out = render(record(5, 1, 2, 2, 0, {{uint8_t(hexitem ? 0x06 : 0x02), 0, v}}));
        auto ls = lines(out);
        ASSERT_GE(ls.size(), 3u) << out;
        std::string joined;
        for (size_t i = 0; i < ls.size(); ++i) {
            EXPECT_LE(ls[i].size(), 80u) << ls[i];
            const char* head = i ? "kaltra 00:00:00[....] " : "kaltra 00:00:00[0102] ";
            ASSERT_EQ(ls[i].compare(0, 22, head), 0) << ls[i];
            std::string piece = ls[i].substr(22);
            // The blank that ends an item is not data. Neither value contains one, so dropping it
            // cannot hide a loss.
            if (!piece.empty() && piece.back() == ' ') piece.pop_back();
            // Hex is split only after an even number of octets, four digits at a time, and text at
            // even lengths; the last piece takes what is left and is exempt.
            if (i + 1 < ls.size()) {
                EXPECT_EQ(piece.size() % (hexitem ? 4 : 2), 0u) << piece;
            }
            joined += piece;
        }
        if (hexitem) {
            std::string want;
            char b[3];
            for (unsigned char c : bytes) {
                snprintf(b, sizeof b, "%02x", c);
                want += b;
            }
            EXPECT_EQ(joined, want);
        } else {
            EXPECT_EQ(joined, text);
        }
    }
}

// Thirty items of 03 e8 print as "1000 ", 150 columns against 58 per line. The count looks for
// whole numbers, so one broken across two lines would be missed and fail the test.
TEST_F(Render, ItemsPastTheLineGoOnTheNext) {
    std::vector<item> items;
    for (int i = 0; i < 30; ++i)
        items.push_back({0x01, 0, "\x03\xe8"});
    auto ls = lines(render(record(5, 1, 2, 2, 0, items)));
    int n = 0;
    for (const auto& l : ls) {
        EXPECT_LE(l.size(), 80u) << l;
        for (size_t at = 0; (at = l.find("1000 ", at)) != std::string::npos; at += 5)
            ++n;
    }
    EXPECT_EQ(n, 30);
    EXPECT_GE(ls.size(), 2u);
}

// Estimates that fall short of the printed width (a one-octet -128 as
// "%ld ", a string without its NUL, a layer of three digits) still keep
// every line within 80 columns and every item.
TEST_F(Render, ItemsWiderThanEstimatedStayWithin80Columns) {
    // Twenty times "-128 " is 100 columns and eight times "140737488355327 ", which is 2^47-1 from
    // six octets, is 128, so both must wrap.
    std::vector<item> narrow(20, item{0x04, 0, "\x80"});
    std::string text(60, 'q');
    struct {
        std::string rec;
        std::string each;
        int count;
    } cases[] = {
        {record(5, 1, 2, 2, 0, narrow), "-128 ", 20},
        {record(5, 1, 2, 2, 0, {{0x02, 0, "ab"}, {0x02, 0, text}}), "q", 60},
        {record(115, 101, 2, 21, 0,
                std::vector<item>(8, item{0x05, 0, "\x7f\xff\xff\xff\xff\xff"})),
         "140737488355327 ", 8},
    };
    for (const auto& c : cases) {
        std::string out = render(c.rec);
        int n = 0;
        for (const auto& l : lines(out)) {
            EXPECT_LE(l.size(), 80u) << l;
            for (size_t at = 22; (at = l.find(c.each, at)) != std::string::npos;
                 at += c.each.size())
                ++n;
        }
        EXPECT_EQ(n, c.count) << out;
    }
}

// Flag 0x80 says that another record follows directly. The first message is no longer in
// currentmsg when bintxt returns, so just 0103 is seen.
TEST_F(Render, ChainedRecordsEachStartAMessage) {
    std::string a = record(5, 1, 2, 2, 0x80, {{0x01, 0, "\x01"}});
    std::string b = record(5, 1, 2, 3, 0, {{0x01, 0, "\x02"}});
    EXPECT_EQ(render(a + b), "kaltra 00:00:00[0103] 2 \n");
}

// good has 16 octets: 8 of header, 3 before the value, 4 of value and the end octet. Cut to 12,
// its length says 4 but one octet is there; the last literal claims 255 and has none. A chain is
// refused even though its first record is complete, and no text of it may remain.
TEST_F(Render, RecordsCutShortAreRefusedWhole) {
    std::string good = record(5, 1, 2, 2, 0, {{0x02, 0, std::string("abc\0", 4)}});
    const std::string bad[] = {
        good.substr(0, 7),                             // header cut
        good.substr(0, good.size() - 1),               // no end octet
        good.substr(0, 12),                            // value past the end
        record(5, 1, 2, 2, 0x80, {{0x01, 0, "\x01"}}), // chained, nothing behind
        std::string("\0\0\0\x05\x01\x02\x02\x00\x01\x00\xff", 11),
    };
    for (const auto& r : bad) {
        stklog::currentmsg.clear();
        EXPECT_FALSE(stklog::bintxt(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
        EXPECT_EQ(stklog::currentmsg, "");
    }
}

// The code picks the message line and an item's format number the scalar or string line, both
// counted from 0. Message text is copied as it stands, so its %d stays. Scalars 1 to 3 hold %s,
// two conversions and no text, so the default format prints 7 8 9. Were the .bak file read, the
// last case would show "never".
TEST_F(Render, TableFilesLoadedOnDemand) {
    table("high.fsp", "# the high entity, access method 0\n"
                      "  layer 80\n"
                      "am 0\n"
                      "message\n"
                      "{\n"
                      "\"first\"\n"
                      "; a comment is no entry\n"
                      "\"Sap refused %d \"\n"
                      "}\n"
                      "scalar\n"
                      "{\n"
                      "\"Count=%d \"\n"
                      "\"%s \"\n"
                      "\"%d %d \"\n"
                      "no text\n"
                      "}\n"
                      "string\n"
                      "{\n"
                      "\"Name=%s \"\n"
                      "\"Bad=%d \"\n"
                      "\"say \\\"%s\\\" \"\n"
                      "}\n");
    table("five.fsp", "layer 5\nmessage\n{\n\"five\"\n}\n");
    table("eighty.fsp.bak", "layer 80\nam 1\nmessage\n{\n\"never\"\n}\n");
    struct {
        std::string rec;
        const char* line;
    } cases[] = {
        {record(80, 0, 2, 1, 0, {{0x01, 0, "\x07"}}),
         "kaltra 00:00:00[8001] Sap refused %d Count=7 \n"},
        // A format whose conversion does not fit the item is not used.
        {record(80, 0, 2, 0, 0, {{0x01, 1, "\x07"}, {0x01, 2, "\x08"}, {0x01, 3, "\x09"}}),
         "kaltra 00:00:00[8000] first7 8 9 \n"},
        {record(80, 0, 2, 0, 0,
                {{0x02, 0, std::string("a\0", 2)},
                 {0x02, 1, std::string("b\0", 2)},
                 {0x02, 2, std::string("c\0", 2)}}),
         "kaltra 00:00:00[8000] firstName=a b say \\\"c\\\" \n"},
        // Without "am" the table serves its layer whatever the access method.
        {record(5, 9, 2, 0, 0, {}), "kaltra 00:00:00[0900] five\n"},
        // No table for access method 1 of layer 80.
        {record(80, 1, 2, 0, 0, {}), "kaltra 00:00:00[8010] \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.rec), c.line);
    ASSERT_EQ(stklog::firstfsptext.size(), 2u);
    const stklog::fsptab* h =
        stklog::firstfsptext[stklog::firstfsptext[0]->layer == 80 ? 0 : 1].get();
    EXPECT_EQ(h->msg.size(), 2u);
    // The unquoted line still counts as an entry, which keeps the numbering, and hasscal marks it
    // as having no text.
    EXPECT_EQ(h->scal.size(), 4u);
    EXPECT_FALSE(h->hasscal[3]);
    EXPECT_EQ(h->str.size(), 3u);
    EXPECT_EQ(h->name, "high.fsp");
}

// An unknown section name stops the reading but keeps what came before it: layer 7, am 2 and one
// message. The scalar section stands behind it, hence 0.
TEST_F(Render, InvalidTableNameEndsTheFile) {
    table("odd.fsp", "layer 7\nam 2\nmessage\n{\n\"kept\"\n}\nwhatever\n{\n\"x\"\n}\nscalar\n{\n"
                     "\"lost\"\n}\n");
    auto r = ositest::inchild([&] {
        // Joins standard error to standard output, so that a complaint on either is captured.
        dup2(1, 2);
        auto t = stklog::loadfsp((dir + "/etc/opt/HLVDconn/fsp/odd.fsp").c_str(), "odd.fsp");
        printf("%d %d %zu %zu\n", t->layer, t->am, t->msg.size(), t->scal.size());
    });
    EXPECT_EQ(r.out, "Invalid table name\n7 2 1 0\n");
}

} // namespace
