// Rendering of report messages as operator text, and the operator text
// buffer.
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string shown; // text handed to the operator routine
int handovers;

int operator_routine(char* text, int len) {
    shown.append(text, size_t(len));
    handovers++;
    return len;
}

class RepText : public ::testing::Test {
  protected:
    RepText() {
        saved = {bmrbuf, bmrblg, bmrmsk, bmrout, GTIME, GLP, exitoper};
        memcpy(savedprefix, prefix, sizeof prefix);
        savedid = ulmar_id[3];
        msg.assign(512, 0);
        bmrbuf = msg.data();
        bmrblg = 512;
        bmrnb = 0;
        bmrmsk = BMRMSKOUT;
        bmrout = osibtxt;
        GTIME = 0x1a4;
        GLP = nullptr;
        ulmar_id[3] = 0x5a;
        strcpy(prefix, "FTR");
        text.assign(512, 0);
        osimes(text.data(), 512, &oldbuf, &oldlen);
        operexit(operator_routine);
        shown.clear();
        handovers = 0;
    }
    ~RepText() override {
        bmrnb = 0;
        bmrbuf = saved.buf;
        bmrblg = saved.blg;
        bmrmsk = saved.msk;
        bmrout = saved.out;
        GTIME = saved.time;
        GLP = saved.glp;
        ulmar_id[3] = savedid;
        memcpy(prefix, savedprefix, sizeof prefix);
        osimes(oldbuf, oldlen, nullptr, nullptr);
        operexit(saved.exit);
        ostfsp(1, nullptr);
    }
    struct {
        uint8_t* buf;
        int blg;
        int msk;
        bmroutfn out;
        uint64_t time;
        lecb* glp;
        operfn exit;
    } saved;
    char savedprefix[80];
    uint8_t savedid;
    char* oldbuf;
    int oldlen;
    std::vector<uint8_t> msg;
    std::vector<char> text;
};

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> r;
    size_t p = 0, e;
    while ((e = s.find('\n', p)) != std::string::npos) {
        r.push_back(s.substr(p, e - p));
        p = e + 1;
    }
    return r;
}

const std::string c99(99, 'c');
const uint8_t hex40[40] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                           0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67,
                           0x89, 0xab, 0xcd, 0xef, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba,
                           0xdc, 0xfe, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};

TEST_F(RepText, ReportsRenderAsGoldenText) {
    lecb ent{};
    const char* owntitles[] = {nullptr, nullptr, "Own "};
    fsptext own = {62, 3, 0, 0, owntitles, nullptr, nullptr};
    ent.lecbfsp = &own;
    struct {
        const char* what;
        std::function<void()> build;
        std::string text;
    } cases[] = {
        {"title and a public scalar",
         [] {
             osibhdr(99, 99, 0, 17);
             osibint(0x8100, 5);
         },
         "01a4[9917] Invalid sap # 5 \n"},
        {"fatal error",
         [] {
             osibhdr(99, 99, 199, 32);
             osibint(IFATAL, 813);
             osibcstr(IFTEXT, "See Layer error code");
         },
         "01a4[9932] Fatal error 813, See Layer error code\n"},
        {"long text cut after 68 characters",
         [] {
             osibhdr(99, 99, 0, 0);
             osibcstr(0x8201, c99.c_str());
         },
         "01a4[9900] " + c99.substr(0, 68) + " \n01a4[....] " + c99.substr(68) + "\n"},
        {"hexadecimal string split 32/8",
         [] {
             osibhdr(99, 99, 0, 0);
             osibbstr(0x8604, hex40, 40);
         },
         "01a4[9900] ADD=00112233445566778899aabbccddeeff0123456789abcdef1032547698badcfe \n"
         "01a4[....] 0f1e2d3c4b5a6978\n"},
        {"scalar kinds and formats",
         [] {
             osibhdr(99, 99, 0, 0);
             osibchar(0x8002, 'A');  // one signed character
             osibint(0x8101, 255);   // %x
             osibint(0x0107, 5);     // kernel "To Ent#%02d "
             osibint(0x8515, -2);    // 64-bit "%ld "
             osibint(0x8128, 7);     // index past the public table: "%d "
             osibchar(0x800c, 0xff); // one signed character, shown by "%c"
             osibint(0x010a, 'y');   // "Trace set to : %c"
         },
         "01a4[9900] A ff To Ent#05 -2 7 \xffTrace set to : y\n"},
        {"strings: flags, hexadecimal, empty",
         [] {
             osibhdr(99, 99, 0, 0);
             osibchar(0x8706, 0xa5);      // flag characters
             osibbstr(0x8608, "\x0a", 1); // ",%s" in hexadecimal
             osibcstr(0x8203, "");        // "PDU=%s " with nothing
             osibcstr(0x0208, "m1");      // "'%s' deleted"
         },
         "01a4[9900] X-X--X-X,0aPDU= 'm1' deleted\n"},
        {"line breaks and chained records",
         [] {
             osibhdr(99, 99, 0, 15);
             osibint(IENTNO, 62);
             osibxhdr();
             osibint(ICHN, 3);
             osibhdr(99, 99, 3, 34);
             osibint(IENDED, 62);
         },
         "01a4[9915] Invalid Ent # 62 \n01a4[....] CHN=3 \n01a4[9934] Shutdown complete ENT=62 \n"},
        {"boundary components show component, sub and code",
         [] {
             osibhdr(80, 3, 0, 0x12);
             osibint(0x8100, 1);
             osibhdr(0, 10, 0, 0x0f);
         },
         "01a4[80312] 1 \n01a4[00af] \n"},
        {"other components take the current entity's table",
         [] {
             osibhdr(62, 1, 0, 2);
             osibint(0x0103, 9); // no such entry: "%d "
             osibcstr(0x0205, "z");
         },
         "01a4[0102] Own 9 z \n"},
        {"an answer's end marker renders nothing", [] { osibeols(); }, ""},
    };
    for (auto& c : cases) {
        shown.clear();
        GLP = &ent;
        c.build();
        osibflush(0);
        EXPECT_EQ(shown, c.text) << c.what;
    }
}

// Items near the end of a line: an estimate of 81 or 82 columns is tried and
// kept when it fits; otherwise it moves to the next line.
TEST_F(RepText, ItemsNearTheLineEnd) {
    struct {
        int col;     // column after the filler text
        int32_t val; // then a "%d " scalar of one octet (estimate 4)
        std::string first, second;
    } cases[] = {
        {78, 5, "5 ", "6 "},       // estimate 82, real 80: kept, next item moves on
        {77, -100, "", "-100 6 "}, // estimate 81, real 82: moved to the next line
        {76, 5, "5 6 ", ""},       // estimate 80: stays, and so does the next
    };
    for (auto& c : cases) {
        shown.clear();
        osibhdr(99, 99, 0, 0);
        std::string fill(size_t(c.col - 11 - 1), 'f');
        osibcstr(0x8201, fill.c_str()); // "%s " ends at the column
        osibint(0x8100, c.val);
        osibint(0x8100, 6);
        osibflush(0);
        std::string head = "01a4[9900] " + fill + " ";
        std::string want = head + c.first + "\n";
        if (!c.second.empty()) want += "01a4[....] " + c.second + "\n";
        EXPECT_EQ(shown, want) << c.col;
    }
}

// A title long enough that the first item's estimate ends at column 81: the
// item does not fit once written, and is moved to a line of its own rather
// than dropped.
TEST_F(RepText, ItemWithdrawnAfterALongTitleGoesToTheNextLine) {
    const std::string title(66, 't'); // ends at column 77
    const char* titles[] = {nullptr, title.c_str()};
    fsptext own = {62, 2, 0, 0, titles, nullptr, nullptr};
    lecb ent{};
    ent.lecbfsp = &own;
    GLP = &ent;
    osibhdr(62, 1, 0, 1);
    osibint(0x8100, -100); // "%d ": estimate 4, real 5
    osibint(0x8100, 6);
    osibflush(0);
    EXPECT_EQ(shown, "01a4[0101] " + title + "\n01a4[....] -100 6 \n");
}

// Long strings and hexadecimal values are cut into pieces that each end
// within 80 columns, whatever their length; nothing is written outside the
// buffers.
TEST_F(RepText, LongItemsStayWithinLines) {
    std::vector<uint8_t> big(300);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t('a' + i % 26);
    struct {
        int code;
        bool text;
        size_t chars; // characters or hex digits shown in all
    } cases[] = {
        {0x8201, true, 254}, {0x8604, false, 510}, {0x0602, false, 510}, {0x0202, true, 254}};
    for (auto& c : cases) {
        shown.clear();
        osibhdr(99, 99, 0, 0);
        osibint(0x8100, 1);
        if (c.text) {
            std::string s(reinterpret_cast<char*>(big.data()), 300);
            osibcstr(c.code, s.c_str());
        } else {
            osibbstr(c.code, big.data(), 255);
        }
        osibflush(0);
        auto ls = lines(shown);
        ASSERT_GE(ls.size(), 3u) << c.code;
        size_t total = 0;
        for (auto& l : ls) {
            EXPECT_LE(l.size(), 80u) << l;
            EXPECT_EQ(l.substr(0, 4), "01a4");
            total += l.size() - 11;
        }
        EXPECT_GE(total, c.chars) << c.code;
    }
}

TEST_F(RepText, ContinuedRecordHasNoTitleAndSkipsItsLeadingBreak) {
    uint8_t m[] = {0x01, 0xa4, 0x5a, 99, 99, 0xc0, 17, BMRCONT, 0x40, 0x81, 0x00, 1, 4, 0};
    bintxt(m, sizeof m);
    EXPECT_EQ(shown, "01a4[....] 4 \n");
}

TEST_F(RepText, TruncatedOrSkippedRecords) {
    struct {
        std::vector<uint8_t> m;
        std::string text;
    } cases[] = {
        // item value runs past the message
        {{0x01, 0xa4, 0, 99, 99, 0xc0, 17, 0, 0x81, 0x00, 9, 4}, "01a4[9917] Invalid sap # \n"},
        // skipped record (0x20) chained to a shown one
        {{0, 0, 0, 1, 1, 1, 1, 0xa0, 0, 0, 0, 0, 99, 99, 0xc0, 40, 0, 0},
         "0000[9940] Prefix set\n"},
        // the chain flag with nothing behind it
        {{0, 0, 0, 99, 99, 0xc0, 40, 0x80, 0}, "0000[9940] Prefix set\n"},
        // a header alone
        {{0, 0, 0, 99, 99, 0xc0, 40}, ""},
    };
    for (auto& c : cases) {
        shown.clear();
        bintxt(c.m.data(), int(c.m.size()));
        EXPECT_EQ(shown, c.text);
    }
}

TEST_F(RepText, TablesInstalledForSubs98And97) {
    const char* titles[] = {"Mine "};
    fsptext mine = {99, 1, 0, 0, titles, nullptr, nullptr};
    EXPECT_EQ(ostfsp(1, &mine), 1);
    EXPECT_EQ(ostfsp(3, &mine), 3); // ignored
    EXPECT_EQ(getfsp(99, 98), &mine);
    EXPECT_EQ(getfsp(99, 99), &kerfsp);
    EXPECT_EQ(getfsp(99, 96), nullptr);
    EXPECT_EQ(getfsp(99, 89), nullptr);
    osibhdr(99, 98, 0, 0);
    osibflush(0);
    EXPECT_EQ(shown, "01a4[9800] Mine \n");
}

// Without a routine the text stays; once 90 octets or fewer are free the
// shortage line is added once and the rest is discarded.
TEST_F(RepText, FullTextBufferShowsTheShortageOnce) {
    operexit(nullptr);
    for (int i = 0; i < 20; i++) {
        osibhdr(99, 99, 0, 17);
        osibint(0x8100, i);
        osibflush(0);
    }
    std::string t(text.data(), size_t(operl));
    EXPECT_EQ(t.find("01a4[9917] Invalid sap # 0 \n"), 0u);
    size_t at = t.find("FTR: ***text buffer shortage***\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(t.find("***text buffer shortage***", at + 10), std::string::npos);
    EXPECT_EQ(at + 32, t.size()); // nothing after it
    EXPECT_LE(operf, OPERLOW);
    EXPECT_EQ(opernok(), 1);

    operexit(operator_routine);
    osigmes();
    EXPECT_EQ(shown, t);
    EXPECT_EQ(operl, 0);
    EXPECT_EQ(opernok(), 0);
}

TEST_F(RepText, OperatorBufferBounds) {
    std::vector<char> small(120, 0);
    osimes(small.data(), 120, nullptr, nullptr);
    char* p = opercur();
    EXPECT_EQ(p, small.data());
    strcpy(p, std::string(29, 'x').c_str()); // leaves 91 free
    EXPECT_EQ(operupd(0), 29);
    EXPECT_EQ(opercur(), small.data() + 29);
    EXPECT_EQ(opernok(), 0);
    operupd(operfmt("%s", "y")); // 90 free: shortage
    // Discarded text must not land in the entities' scratch area, which an
    // encoder may be using when a trace line is written.
    std::memset(temp, 'e', 16);
    char* spill = opercur();
    EXPECT_NE(spill, temp);
    EXPECT_EQ(opercur(), spill);
    EXPECT_EQ(operfmt("%s", "discarded while short"), 21);
    EXPECT_EQ(std::string(temp, 16), std::string(16, 'e'));
    EXPECT_EQ(std::string(small.data()),
              std::string(29, 'x') + "yFTR: ***text buffer shortage***\n");

    // Text longer than the free part is not written at all.
    osimes(small.data(), 120, nullptr, nullptr);
    small.assign(120, 'q');
    std::string big(200, 'b');
    EXPECT_EQ(operfmt("%s", big.c_str()), 0);
    EXPECT_EQ(operupd(0), 0);
    EXPECT_EQ(std::string(small.data()), "FTR: ***text buffer shortage***\n");

    char oldtext[] = "abc";
    char* old = nullptr;
    int oldn = -1;
    osimes(oldtext, 4, &old, &oldn);
    EXPECT_EQ(old, small.data());
    EXPECT_EQ(oldn, 32);

    EXPECT_STREQ(operconv("\x01\xab\xff", 3), "01abff");
    EXPECT_EQ(std::string(temp, 16), std::string(16, 'e'));
    char h[2];
    hconv(h, 0x9c);
    EXPECT_EQ(std::string(h, 2), "9c");
}

// A table's format is used only when it fits its item; else the item's
// default format renders it. A huge width would have printf count out
// every octet of its padding (seconds of CPU for one item).
TEST(RepFormat, TableFormatsAreChecked) {
    struct {
        const char* f;
        bool str, ok;
    } rows[] = {
        {"%d ", false, true},
        {"%-8.2lx", false, true},
        {"%999d", false, true},
        {"%.999s", true, true},
        {"enabled", false, true},
        {"%s", false, false},
        {"%d", true, false},
        {"%d %d", false, false},
        {"%lls", true, false},
        {"%1000d", false, false},
        {"%.1000s", true, false},
        {"N=%01796011965c", false, false},
        {"%5", false, false},
    };
    for (const auto& r : rows) {
        char conv = 0;
        int l = 0;
        EXPECT_EQ(fmtok(r.f, r.str, &conv, &l), r.ok) << r.f;
    }
    // Rendered with the default instead, at once.
    uint8_t item[] = {0, 0, 1, 7};
    char out[64];
    EXPECT_EQ(std::string(out, size_t(pprintb(out, sizeof out, "N=%01796011965d", 0, item))), "7 ");
}

TEST_F(RepText, OverrunOfTheTextBufferIsFatal) {
    EXPECT_DEATH(
        {
            char* p = opercur();
            memset(p, 'x', 512); // the whole free part, with no room for the NUL
            operupd(0);
        },
        "");
    EXPECT_DEATH(operconv("", 1024), "");
}

} // namespace
