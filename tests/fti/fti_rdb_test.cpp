// The remote systems database: the record's octets in its file, the older
// 208-octet form, files with bad sizes or lengths, names that would leave
// the directory, the API's statuses, the listing, printing and text forms.
#include "fti/ftirdb.h"
#include "fti/ftiscid.h"
#include "tests/fti/ftifix.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using ftitest::slurp;
using ftitest::spill;

namespace {

std::string printed;
void catch_text(const char* t) {
    printed += t;
}

class Rdb : public ftitest::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        std::snprintf(RDBDIR, sizeof RDBDIR, "%s", dir.c_str());
        printed.clear();
        saved = fti_dpl;
        fti_dpl = catch_text;
    }
    void TearDown() override {
        fti_dpl = saved;
        TempDir::TearDown();
    }
    void (*saved)(const char*) = nullptr;
};

RemoteSystemRecord sample() {
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "alpha");
    r.psellen = 2;
    r.psel[0] = 0x00;
    r.psel[1] = 0x01;
    r.ssellen = 36;
    std::memset(r.ssel, 0x5a, 36);
    r.tsellen = 4;
    std::memcpy(r.tsel, "TSEL", 4);
    r.naddlen = 6;
    const uint8_t na[] = {127, 0, 0, 1, 0x30, 0x39};
    std::memcpy(r.nadd, na, 6);
    r.aetlen = 16;
    std::memcpy(r.aet, "O1-3-9999-1-7.OK", 16);
    r.subnet = 2;
    r.state = 1;
    return r;
}

// The file's octets as the record's layout puts them, written out by hand.
std::string golden() {
    std::string f(224, '\0');
    std::memcpy(&f[0], "alpha", 5);
    auto be = [&](size_t off, uint32_t v) {
        f[off] = char(v >> 24);
        f[off + 1] = char(v >> 16);
        f[off + 2] = char(v >> 8);
        f[off + 3] = char(v);
    };
    be(12, 2);
    f[17] = 0x01;
    be(52, 36);
    for (int i = 0; i < 36; i++)
        f[56 + i] = 0x5a;
    be(92, 4);
    std::memcpy(&f[96], "TSEL", 4);
    be(132, 6);
    const char na[] = {127, 0, 0, 1, 0x30, 0x39};
    std::memcpy(&f[136], na, 6);
    be(180, 16);
    std::memcpy(&f[184], "O1-3-9999-1-7.OK", 16);
    f[219] = 2;
    f[220] = 1;
    return f;
}

TEST_F(Rdb, RecordIsWrittenAsItsGoldenOctetsAndReadBack) {
    RemoteSystemRecord r = sample();
    esr e{};
    ASSERT_EQ(fti_rdbput(&r, 0, &e), 0);
    EXPECT_EQ(e.type, ESNONE);
    EXPECT_EQ(slurp(path("alpha.rdb")), golden());
    struct stat st;
    ASSERT_EQ(stat(path("alpha.rdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u & 0777u) << "mode follows the 022 mask";

    RemoteSystemRecord back{};
    std::strcpy(back.sysname, "alpha");
    ASSERT_EQ(fti_rdbget(&back, 0, &e), 0);
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST_F(Rdb, OlderFormTakesSubnetworkAndStateFromItsOwnOctets) {
    std::string f = golden().substr(0, 208);
    // Its AE title has 21 octets; 205 and 206 are subnetwork and state.
    std::memcpy(&f[184], "O1-3-9999-1-7.OKxxxxx", 21);
    f[205] = 7;
    f[206] = 1;
    f[207] = 0;
    spill(path("alpha.rdb"), f);
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "alpha");
    std::memset(r.aet + 21, 'K', 14); // the caller's octets 205 to 218 stay
    esr e{};
    ASSERT_EQ(fti_rdbget(&r, 0, &e), 0);
    EXPECT_EQ(r.subnet, 7);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(std::string(r.aet, 21), "O1-3-9999-1-7.OKxxxxx");
    EXPECT_EQ(std::string(r.aet + 21, 14), std::string(14, 'K'));
    EXPECT_EQ(r.naddlen, 6);
    EXPECT_EQ(r.ssellen, 36);
}

// Each length must fit its field (the older form's title in 21 octets); a
// file that breaks that, or is of another size, is a read error and leaves
// the caller's record as it was.
TEST_F(Rdb, FilesWithBadLengthsOrSizesAreReadErrors) {
    struct Case {
        const char* what;
        size_t size;
        size_t off;
        uint32_t value;
    };
    const Case cases[] = {
        {"presentation selector 37", 224, 12, 37},
        {"session selector 37", 224, 52, 37},
        {"transport selector 37", 224, 92, 37},
        {"network address 45", 224, 132, 45},
        {"AE title 36", 224, 180, 36},
        {"negative length", 224, 12, 0xffffffff},
        {"huge length", 224, 132, 0x7fffffff},
        {"older form, AE title 22", 208, 180, 22},
        {"older form, address 45", 208, 132, 45},
        {"size 223", 223, 0, 0},
        {"size 225", 225, 0, 0},
        {"empty file", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = golden();
        f.resize(c.size);
        if (c.off) {
            f[c.off] = char(c.value >> 24);
            f[c.off + 1] = char(c.value >> 16);
            f[c.off + 2] = char(c.value >> 8);
            f[c.off + 3] = char(c.value);
        }
        spill(path("alpha.rdb"), f);
        RemoteSystemRecord r{};
        std::strcpy(r.sysname, "alpha");
        RemoteSystemRecord before = r;
        esr e{};
        EXPECT_EQ(fti_rdbget(&r, 0, &e), -1);
        EXPECT_EQ(e.status, 30u);
        EXPECT_EQ(e.type, ESSYSTEM);
        EXPECT_EQ(e.detail, EINVAL);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
    // A name that fills its field without its NUL.
    std::string f = golden();
    std::memset(&f[0], 'n', 12);
    spill(path("alpha.rdb"), f);
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "alpha");
    esr e{};
    EXPECT_EQ(fti_rdbget(&r, 0, &e), -1);
    EXPECT_EQ(e.status, 30u);
}

TEST_F(Rdb, NamesThatWouldLeaveTheDirectoryAreRefused) {
    std::filesystem::create_directory(path("sub"));
    spill(path("x.rdb"), golden());
    spill(path("sub/x.rdb"), golden());
    const char* names[] = {"../x", "sub/x", "/etc/x", ".hidden", "..", ".", ""};
    std::string outside = dir + "/../x.rdb";
    for (const char* n : names) {
        SCOPED_TRACE(n);
        RemoteSystemRecord r = sample();
        std::strcpy(r.sysname, n);
        esr e{};
        EXPECT_EQ(fti_rdbput(&r, 0, &e), -1);
        EXPECT_EQ(e.status, 44u);
        EXPECT_EQ(fti_rdbget(&r, 0, &e), -1);
        EXPECT_EQ(e.status, 44u);
        EXPECT_EQ(fti_rdbdel(n, 0, &e), -1);
        EXPECT_EQ(e.status, 44u);
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(path("sub/x.rdb")));
    // Twelve characters without a terminator inside the field.
    RemoteSystemRecord r = sample();
    std::memset(r.sysname, 'a', 12);
    esr e{};
    EXPECT_EQ(fti_rdbput(&r, 0, &e), -1);
    EXPECT_EQ(e.status, 44u);
}

TEST_F(Rdb, ApiStatuses) {
    esr e{};
    RemoteSystemRecord r = sample();
    EXPECT_EQ(fti_rdbget(&r, 0, nullptr), -1);
    EXPECT_EQ(fti_rdbget(nullptr, 0, &e), -1);
    EXPECT_EQ(e.status, 3u);
    EXPECT_EQ(fti_rdbdel(nullptr, 0, &e), -1);
    EXPECT_EQ(e.status, 3u);

    struct Bad {
        const char* what;
        void (*spoil)(RemoteSystemRecord&);
    };
    const Bad bad[] = {
        {"state 2", [](RemoteSystemRecord& x) { x.state = 2; }},
        {"subnetwork 32", [](RemoteSystemRecord& x) { x.subnet = 32; }},
        {"network address 45", [](RemoteSystemRecord& x) { x.naddlen = 45; }},
        {"AE title -1", [](RemoteSystemRecord& x) { x.aetlen = -1; }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        RemoteSystemRecord x = sample();
        b.spoil(x);
        EXPECT_EQ(fti_rdbput(&x, 0, &e), -1);
        EXPECT_EQ(e.status, 3u);
        EXPECT_FALSE(std::filesystem::exists(path("alpha.rdb")));
    }

    std::strcpy(r.sysname, "nosuch");
    EXPECT_EQ(fti_rdbget(&r, 0, &e), -1);
    EXPECT_EQ(e.status, 11u);
    EXPECT_EQ(fti_rdbdel("nosuch", 0, &e), -1);
    EXPECT_EQ(e.status, 11u);

    // The directory missing: unknown host; a directory in the file's place:
    // a read error with its errno.
    r = sample();
    std::snprintf(RDBDIR, sizeof RDBDIR, "%s/missing", dir.c_str());
    EXPECT_EQ(fti_rdbput(&r, 0, &e), -1);
    EXPECT_EQ(e.status, 11u);
    std::snprintf(RDBDIR, sizeof RDBDIR, "%s", dir.c_str());
    std::filesystem::create_directory(path("alpha.rdb"));
    EXPECT_EQ(fti_rdbput(&r, 0, &e), -1);
    EXPECT_EQ(e.status, 24u);
    EXPECT_EQ(e.detail, EISDIR);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "the failed write left its spare file";
    EXPECT_EQ(fti_rdbget(&r, 0, &e), -1);
    EXPECT_EQ(e.status, 30u);
    EXPECT_EQ(fti_rdbdel("alpha", 0, &e), -1);
    EXPECT_EQ(e.status, 51u);
    std::filesystem::remove(path("alpha.rdb"));

    ASSERT_EQ(fti_rdbput(&r, 0, &e), 0);
    ASSERT_EQ(fti_rdbdel("alpha", 0, &e), 0);
    EXPECT_EQ(e.type, ESNONE);
    EXPECT_FALSE(std::filesystem::exists(path("alpha.rdb")));
}

// Writers replace the record while a reader reads it: every read finds a
// whole record, the old one or the new one, and no spare file stays.
TEST_F(Rdb, ReaderRacingWritersSeesWholeRecords) {
    RemoteSystemRecord r = sample();
    esr e{};
    ASSERT_EQ(fti_rdbput(&r, 0, &e), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 3; w++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RemoteSystemRecord mine = sample();
            mine.subnet = uint8_t(10 + w);
            esr own{};
            for (int i = 0; i < 2000; i++)
                if (fti_rdbput(&mine, 0, &own) != 0) _exit(1);
            _exit(0);
        }
        writers.push_back(pid);
    }
    int reads = 0, bad = 0, failed = 0;
    std::string seen;
    for (size_t left = writers.size(); left > 0; reads++) {
        for (pid_t& pid : writers) {
            int st = 0;
            if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
                pid = 0;
                left--;
                if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) failed++;
            }
        }
        RemoteSystemRecord got{};
        std::strcpy(got.sysname, "alpha");
        esr g{};
        if (fti_rdbget(&got, 0, &g) != 0 || got.naddlen != 6 ||
            (got.subnet != 2 && (got.subnet < 10 || got.subnet > 12))) {
            if (bad++ == 0) seen = std::to_string(g.status) + "/" + std::to_string(g.detail);
        }
    }
    EXPECT_EQ(failed, 0) << "a writer failed";
    EXPECT_EQ(bad, 0) << "of " << reads << " reads, first " << seen;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "a spare file stayed";
}

TEST_F(Rdb, ListingPacksNamesIntoEightyColumns) {
    for (int i = 0; i < 30; i++)
        spill(path("system" + std::to_string(1000 + i) + ".rdb"), golden());
    spill(path("notes.txt"), "x");
    std::filesystem::create_directory_symlink("/etc", path("link"));
    ASSERT_EQ(rdblist(), 0);
    // Seven names of ten characters and their blanks to a line.
    std::vector<size_t> widths;
    size_t names = 0;
    for (size_t p = 0, q; (q = printed.find('\n', p)) != std::string::npos; p = q + 1) {
        std::string l = printed.substr(p, q - p);
        widths.push_back(l.size());
        for (size_t a = 0; a < l.size(); a += 11) {
            EXPECT_EQ(l.compare(a, 6, "system"), 0) << l;
            names++;
        }
    }
    EXPECT_EQ(names, 30u);
    EXPECT_EQ(widths, (std::vector<size_t>{77, 77, 77, 77, 22})) << printed;

    // Files below the directory are named by their relative path; a name
    // longer than a line gets one of its own.
    std::filesystem::create_directory(path("sub"));
    spill(path("sub/inner.rdb"), golden());
    std::string longname(100, 'l');
    spill(path(longname + ".rdb"), golden());
    printed.clear();
    ASSERT_EQ(rdblist(), 0);
    EXPECT_NE(printed.find("sub/inner "), std::string::npos);
    EXPECT_NE(printed.find("\n" + longname + " \n"), std::string::npos) << printed;

    std::snprintf(RDBDIR, sizeof RDBDIR, "%s/missing", dir.c_str());
    EXPECT_EQ(rdblist(), 54);
}

TEST_F(Rdb, PrintedRecord) {
    RemoteSystemRecord r = sample();
    r.naddlen = 500; // a bad length in memory prints no more than its field
    r.state = 0;
    rdbprt(&r);
    std::string nadd = "7f0000013039" + std::string(76, '0');
    EXPECT_EQ(
        printed, "alpha\n"
                 " title = 4f312d332d393939392d312d372e4f4b [O1-3-9999-1-7.OK] \n"
                 " p_sel = 0001 [..] \n"
                 " s_sel = " +
                     [] {
                         std::string h;
                         for (int i = 0; i < 36; i++)
                             h += "5a";
                         return h;
                     }() +
                     " [" + std::string(36, 'Z') +
                     "] \n"
                     " t_sel = 5453454c [TSEL] \n"
                     " n_add = " +
                     nadd + " [....09" + std::string(38, '.') +
                     "] \n"
                     " sbnet = 2\n"
                     " state = closed\n");
}

TEST(RdbText, SelectorTextForms) {
    struct Case {
        const char* text;
        int rc;
        std::vector<uint8_t> octets;
    };
    const Case cases[] = {
        {"h0A1", 0, {0x00, 0xa1}},
        {"hA1B", 0, {0x0a, 0x1b}},
        {"Hff00", 0, {0xff, 0x00}},
        {"c#", 0, {}},
        {"c#abc", 0, {}},
        {"cABC", 0, {'A', 'B', 'C'}},
        {"C a", 0, {' ', 'a'}},
        {"x12", -1, {}},
        {"h1G", -1, {}},
        {"h123456789", -1, {}}, // five octets into a room of four
        {"cabcde", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[4] = {0xee, 0xee, 0xee, 0xee};
        int len = 99;
        EXPECT_EQ(strhex(out, c.text, &len, sizeof out), c.rc);
        if (c.rc == 0) {
            ASSERT_EQ(len, int(c.octets.size()));
            EXPECT_EQ(std::vector<uint8_t>(out, out + len), c.octets);
        } else {
            EXPECT_EQ(len, 99);
        }
    }
    uint8_t out[4] = {1, 2, 3, 4};
    int len = 7;
    EXPECT_EQ(strhex(out, "", &len, 4), 0);
    EXPECT_EQ(strhex(out, nullptr, &len, 4), 0);
    EXPECT_EQ(strhex(nullptr, "h12", &len, 4), 0);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(out[0], 1);
}

} // namespace
