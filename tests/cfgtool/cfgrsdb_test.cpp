// The remote systems window's field forms and the database report, without
// a display, over records stored by the initiator library.
#include "cfgtool/cfgrsdb.h"

#include "fti/ftiscid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Checks the conversions between typed text and stored bytes, the place of a name in a sorted
// list, and the printed database report. The form tests are tables run straight through the
// conversion functions. The report test works on the rdbdir fixture, which points the global
// RDBDIR at a fresh directory; put then stores records there through fti_rdbput, and rdb_names and
// print_rsdb read them back. RDBDIR has to be set before the first put, because it is the one link
// between the stored records and the directory being listed.
TEST(RsdbForms, HexText) {
    struct row {
        const char* text;
        int result;
        std::vector<uint8_t> bytes;
    };
    // Digits pair up from the right, so an odd count gains a leading zero: "abc" becomes 0a bc and
    // "1" becomes 01. Empty text succeeds with zero bytes, while a character that is not a hex
    // digit, a blank inside the text included, gives 1.
    const row rows[] = {
        {"abc", 0, {0x0a, 0xbc}}, {"0ABC", 0, {0x0a, 0xbc}}, {"", 0, {}},
        {"1", 0, {0x01}},         {"12g4", 1, {}},           {"12 4", 1, {}},
    };
    for (const row& r : rows) {
        uint8_t out[4];
        int n = -1;
        EXPECT_EQ(AsciiHex(r.text, out, &n, sizeof out), r.result) << r.text;
        // The bytes are compared on success alone; nothing is promised here about out and n after
        // a failure.
        if (r.result == 0) {
            EXPECT_EQ(std::vector<uint8_t>(out, out + n), r.bytes) << r.text;
        }
    }
    uint8_t small[2];
    int n;
    // Running out of room gives the same 1 as a bad digit, so the result does not tell the two
    // apart.
    EXPECT_EQ(AsciiHex("010203", small, &n, sizeof small), 1) << "more bytes than room";
    const uint8_t b[] = {0x0a, 0xbc, 0x01};
    EXPECT_EQ(bin_to_hex(b, 3), "0abc01");
    std::string t;
    EXPECT_FALSE(isprintable(b, 3, &t));
    EXPECT_EQ(t, "");
    // Zero length is not printable text either, although it holds no bad byte.
    EXPECT_FALSE(isprintable(b, 0, &t));
    const uint8_t p[] = {'A', 'b', ' ', '1'};
    EXPECT_TRUE(isprintable(p, 4, &t));
    EXPECT_EQ(t, "Ab 1");
}

TEST(RsdbForms, DottedAddresses) {
    struct row {
        const char* text;
        int result;
        const char* hex;
    };
    const row rows[] = {
        {"192.168.1.20", 0, "c0a80114"},
        {"  127.0.0.1", 0, "7f000001"},
        {"10.1.2", 1, ""},
        {"1.2.3.4.5", 2, ""},
        {"", 1, ""},
    };
    for (const row& r : rows) {
        std::string hex;
        EXPECT_EQ(dotted_to_hex(r.text, &hex), r.result) << r.text;
        if (r.result == 0) {
            EXPECT_EQ(hex, r.hex) << r.text;
        }
    }
    // Four bytes make the address and the rest is ignored: the ffff here and the 9 in the array
    // below.
    EXPECT_EQ(hex_to_dotted("c0a80114ffff"), "192.168.1.20");
    const uint8_t a[] = {192, 168, 1, 20, 9};
    EXPECT_EQ(bytes_to_dotted(a, 5), "192.168.1.20");
}

TEST(RsdbForms, AeTitles) {
    struct row {
        const char* ap;
        int q;
        const char* aet;
        const char* back;
        bool wordy;
    };
    // Building puts an O in front, turns blanks and dots into hyphens and adds "-I" with the
    // qualifier unless that is 0. The dots are lost for good: "Paris Main.1" comes back as "Paris
    // Main 1". An empty title builds to nothing, and its qualifier 5 is dropped.
    const row rows[] = {
        {"Paris Main.1", 7, "OParis-Main-1-I7", "Paris Main 1", true},
        {"1 3 9999 2", 0, "O1-3-9999-2", "1 3 9999 2", false},
        {"1.3.4a", 12, "O1-3-4a-I12", "1 3 4a", false},
        {"", 5, "", "", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(aet_build(r.ap, r.q), r.aet) << r.ap;
        std::string ap;
        // Both start at values that the rows without a qualifier do not expect, so those rows pass
        // only if aet_split writes 0 and false itself.
        int q = -1;
        bool has_q = true;
        aet_split(r.aet, &ap, &q, &has_q);
        EXPECT_EQ(ap, r.back) << r.ap;
        EXPECT_EQ(has_q, r.q != 0 && *r.ap) << r.ap;
        EXPECT_EQ(q, *r.ap ? r.q : 0) << r.ap;
        EXPECT_EQ(aet_wordy(r.ap), r.wordy) << r.ap;
    }
}

TEST(RsdbForms, SortedRows) {
    // alpha_sort answers where a name belongs and leaves rows alone: had "beta" and "Zulu" gone
    // in, "omega" would give 4 instead of 2.
    std::vector<std::string> rows = {"alpha", "delta"};
    EXPECT_EQ(alpha_sort(rows, "beta"), 1);
    EXPECT_EQ(alpha_sort(rows, "Zulu"), 0) << "strcmp order: capitals first";
    EXPECT_EQ(alpha_sort(rows, "omega"), 2);
}

struct rdbdir : testing::Test {
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/cfgrsdb_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        snprintf(RDBDIR, sizeof RDBDIR, "%s", t);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Stores one record. The values must fit the record's fixed arrays, as the copies do not
    // check. A failed ASSERT leaves put but not the test that called it.
    void put(const char* name, const std::vector<uint8_t>& psel, const std::vector<uint8_t>& nadd,
             const char* aet, int subnet, int state) {
        // Zeroing matters beyond the copied fields: the session and transport selectors are not
        // set here, and their zero lengths are what the report prints as "Empty".
        RemoteSystemRecord r{};
        strcpy(r.sysname, name);
        r.psellen = int32_t(psel.size());
        std::copy(psel.begin(), psel.end(), r.psel);
        r.naddlen = int32_t(nadd.size());
        std::copy(nadd.begin(), nadd.end(), r.nadd);
        r.aetlen = int32_t(strlen(aet));
        memcpy(r.aet, aet, strlen(aet));
        r.subnet = uint8_t(subnet);
        r.state = uint8_t(state);
        esr e{};
        ASSERT_EQ(fti_rdbput(&r, 1, &e), 0) << name;
    }
    std::string dir;
};

TEST_F(rdbdir, ReportLines) {
    // The three records cover the ways a value is shown. Printable bytes appear as text (PS, x),
    // others as hex (0x0102), and the address under subnet 2 in dotted form. Subnets 0, 1 and 2
    // print as X.25, LLC1 and RFC1006; state 1 is Open and 0 is Closed.
    put("alpha", {'P', 'S'}, {127, 0, 0, 1}, "OParis-Main-1-I7", 2, 1);
    put("beta", {0x01, 0x02}, {0x49, 0x00}, "O1-2", 0, 0);
    put("gamma", {}, {'x'}, "O1", 1, 1);
    // Too short to be a record, yet still listed by its suffix; the report gives it a heading and
    // a blank line. notes.txt lacks the suffix and is left out.
    std::ofstream(dir + "/broken.rdb") << "short";
    std::ofstream(dir + "/notes.txt") << "x";
    std::vector<std::string> names;
    ASSERT_TRUE(rdb_names(dir, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "broken", "gamma"}));
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    print_rsdb(f, dir, names);
    // The stream must be closed before buf and len are read, since they are brought up to date on
    // a flush or close. The buffer then belongs to the caller, hence the free.
    fclose(f);
    std::string got(buf, len);
    free(buf);
    EXPECT_EQ(got, "FTAM : Remote Systems Database \n\n\n"
                   "Data Base: " +
                       dir +
                       "\n\n"
                       "----- alpha.rdb\n"
                       "\tApplication Process Title:  Paris Main 1\n"
                       "\tApplication Entity Qualifier:  7\n"
                       "\tPSEL:  PS\n"
                       "\tSSEL:  Empty\n"
                       "\tTSEL:  Empty\n"
                       "\tNSAP:  127.0.0.1\n"
                       "\tNetwork Access:  RFC1006\n"
                       "\tSystem Status:  Open\n"
                       "\n"
                       "----- beta.rdb\n"
                       "\tApplication Process Title:  1 2\n"
                       "\tApplication Entity Qualifier:  Empty\n"
                       "\tPSEL:  0x0102\n"
                       "\tSSEL:  Empty\n"
                       "\tTSEL:  Empty\n"
                       "\tNSAP:  0x4900\n"
                       "\tNetwork Access:  X.25\n"
                       "\tSystem Status:  Closed\n"
                       "\n"
                       "----- broken.rdb\n"
                       "\n"
                       "----- gamma.rdb\n"
                       "\tApplication Process Title:  \n"
                       "\tApplication Entity Qualifier:  Empty\n"
                       "\tPSEL:  Empty\n"
                       "\tSSEL:  Empty\n"
                       "\tTSEL:  Empty\n"
                       "\tNSAP:  x\n"
                       "\tNetwork Access:  LLC1\n"
                       "\tSystem Status:  Open\n"
                       "\n");
    EXPECT_FALSE(rdb_names(dir + "/none", &names));
}

} // namespace
