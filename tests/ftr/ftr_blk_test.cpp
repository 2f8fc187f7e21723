// The file side of the bulk-data handlers: send records by document type
// and received elements written to the file.
#include "ftr/ftrhnd.h"
#include "tests/ftr/ftrfix.h"

#include <random>
#include <set>

using namespace ftrtest;

namespace {

struct El {
    uint8_t kind, comp, type;
    std::string data;
    bool operator==(const El&) const = default;
};

std::ostream& operator<<(std::ostream& o, const El& e) {
    return o << int(e.kind) << "/" << int(e.comp) << "/" << int(e.type) << ":" << e.data.size()
             << "'" << e.data.substr(0, 40) << "'";
}

// The elements of a send record; a framing fault fails the test.
std::vector<El> elements(const uint8_t* rec, int n) {
    std::vector<El> out;
    int at = 0;
    while (at < n) {
        int len = rec[at] << 8 | rec[at + 1];
        EXPECT_GE(len, 3);
        EXPECT_LE(at + 2 + len, n);
        if (len < 3 || at + 2 + len > n) break;
        const uint8_t* e = rec + at + 2;
        out.push_back(
            {e[0], e[1], e[2], std::string(reinterpret_cast<const char*>(e + 3), size_t(len - 3))});
        at += 2 + len;
    }
    return out;
}

class Blk : public Fs {
  protected:
    uint8_t rec[SNDRECLG];
    void SetUp() override {
        Fs::SetUp();
        *CRDX = scrdx{};
    }
    // Every record of a read transfer, with the send state after each.
    std::vector<std::vector<El>> sendall(int actx, std::vector<int>* sizes = nullptr) {
        ftr_sndinit(CRD, actx);
        std::vector<std::vector<El>> out;
        for (int i = 0; i < 100000 && CRD->sndst == 0; i++) {
            int n = ftr_fillsnd(CRD, rec);
            EXPECT_GE(n, 0) << ftr_errno;
            if (n < 0) break;
            EXPECT_LE(n, SNDPAYLG);
            if (sizes) sizes->push_back(n);
            out.push_back(elements(rec, n));
        }
        return out;
    }
    // Hands elements to the receiver as one confirmation, then ends it.
    int receive(const std::vector<El>& els) {
        for (size_t i = 0; i < els.size(); i++) {
            std::string e =
                std::string{char(els[i].kind), char(els[i].comp), char(els[i].type)} + els[i].data;
            bool nextnode = i + 1 < els.size() && els[i + 1].kind == EL_NODE;
            bool transient = false;
            int rc = ftr_putel(CRD, reinterpret_cast<const uint8_t*>(e.data()), int(e.size()),
                               nextnode, i + 1 == els.size(), &transient);
            if (rc) return rc;
        }
        return ftr_putend(CRD);
    }
};

TEST_F(Blk, Ftam3StringsOfTheMaximumLengthInOneRecord) {
    std::string file(3000, 'q');
    spit(at("b"), file);
    ASSERT_TRUE(open("b", 3, PM_READ, 2, 1024, 4));
    auto recs = sendall(0);
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].size(), 3u);
    EXPECT_EQ(recs[0][0].data.size(), 1024u);
    EXPECT_EQ(recs[0][1].data.size(), 1024u);
    EXPECT_EQ(recs[0][2], (El{0, 1, 4, std::string(952, 'q')}));
    EXPECT_EQ(CRD->sndst, 1);
}

TEST_F(Blk, Ftam2WithAccessContext2SendsANodeBeforeEveryLine) {
    spit(at("r"), "one\ntwo\n");
    ASSERT_TRUE(open("r", 2, PM_READ, 0, 512));
    ASSERT_EQ(ftr_llocate(LOC_BEGIN, 0), 1);
    auto recs = sendall(2);
    ASSERT_EQ(recs.size(), 1u);
    El node{1, 1, 1, std::string(1, '\0')};
    EXPECT_EQ(recs[0], (std::vector<El>{node, {0, 1, 25, "one"}, node, {0, 1, 25, "two"}}));
}

TEST_F(Blk, Ftam2PositionedOnARecordSendsOnlyIt) {
    spit(at("r"), "one\ntwo\nthree\nfour\n");
    ASSERT_TRUE(open("r", 2, PM_READ, 0, 512));
    ASSERT_EQ(ftr_llocate(LOC_NUMBER, 3), 1);
    auto recs = sendall(0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], (std::vector<El>{{0, 1, 25, "three"}}));
}

TEST_F(Blk, EmptyFileSendsNothing) {
    spit(at("e"), "");
    ASSERT_TRUE(open("e", 1, PM_READ, 0, 512));
    std::vector<int> sizes;
    auto recs = sendall(0, &sizes);
    EXPECT_EQ(sizes, std::vector<int>{0});
    EXPECT_EQ(CRD->sndst, 1);
}

TEST_F(Blk, LongStringsSplitAcrossRecordsNeverHang) {
    // A maximum length beyond a record: pieces, not empty records.
    std::string line(20000, 'z');
    spit(at("l"), line + "\n");
    ASSERT_TRUE(open("l", 1, PM_READ, 0, 30000));
    auto recs = sendall(0);
    std::string got;
    int complete = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        // Only the end of the file may find nothing more to send.
        if (i + 1 < recs.size()) {
            EXPECT_FALSE(recs[i].empty()) << i;
        }
        for (auto& e : recs[i]) {
            got += e.data;
            complete += e.comp;
        }
    }
    EXPECT_EQ(got, line);
    EXPECT_EQ(complete, 1);
}

TEST_F(Blk, DirectoryEntriesNeverSplitAcrossRecords) {
    mkdir(at("d").c_str(), 0755);
    // Entries enough for three records or more.
    std::set<std::string> names;
    for (int i = 0; i < 3 * SNDPAYLG / 100; i++) {
        std::string n = "file" + std::to_string(i) + std::string(size_t(i % 200), 'x');
        spit(at("d/" + n), std::string(size_t(i), 'a'));
        names.insert(n);
    }
    mkdir(at("d/sub").c_str(), 0755);
    names.insert("sub");
    std::snprintf(rlocname, sizeof rlocname, "%s", at("d").c_str());
    CRD->rattn[0] = 0xe0;
    ASSERT_TRUE(open("d", 9, 0, 0, 0));
    auto recs = sendall(0);
    ASSERT_GT(recs.size(), 2u);
    std::set<std::string> seen;
    for (auto& r : recs) {
        ASSERT_FALSE(r.empty());
        // Every record begins with a name element and ends with a complete
        // entry.
        EXPECT_EQ(r.front().type, 0);
        EXPECT_EQ(r.back().comp, 1);
        for (auto& e : r) {
            EXPECT_EQ(e.kind, EL_ATTR);
            if (e.type == 0) seen.insert(e.data.substr(3));
        }
    }
    seen.erase(".");
    seen.erase("..");
    EXPECT_EQ(seen, names);
}

TEST_F(Blk, ReceivedElementsChecked) {
    struct Case {
        const char* what;
        int doctype;
        int16_t uclass;
        int64_t maxlen;
        std::vector<El> els;
        int rc;
    } cases[] = {
        {"class 19 for 25", 1, 25, 0, {{0, 1, 19, "abc"}}, 40012},
        {"a node element in FTAM-1", 1, 25, 0, {{1, 1, 1, "x"}}, 40011},
        {"a string beyond the maximum", 1, 25, 4, {{0, 0, 25, "abc"}, {0, 1, 25, "de"}}, 40013},
        {"a string of the maximum", 1, 25, 5, {{0, 0, 25, "abc"}, {0, 1, 25, "de"}}, 0},
        {"INTAP-1 of another type", 10, 0, 0, {{0, 1, 25, "abc"}}, 40011},
        {"binary of class 4", 3, 4, 0, {{0, 1, 4, "abc"}}, 0},
        {"an element shorter than its header", 3, 4, 0, {}, 40011},
    };
    for (const Case& c : cases) {
        spit(at("w"), "");
        ASSERT_TRUE(open("w", c.doctype, PM_REPLACE, 0, c.maxlen, c.uclass)) << c.what;
        ftr_rcvinit(CRD);
        int rc = receive(c.els);
        if (c.els.empty()) {
            bool tr;
            rc = ftr_putel(CRD, reinterpret_cast<const uint8_t*>("\0\1"), 2, false, true, &tr);
        }
        EXPECT_EQ(rc, c.rc) << c.what;
        ftr_lclose();
    }
}

TEST_F(Blk, ReceivedTextWrittenByDocumentType) {
    struct Case {
        const char* what;
        int doctype;
        int sig;
        int64_t maxlen;
        std::vector<std::vector<El>> confs;
        std::string want;
    } cases[] = {
        {"FTAM-1 lines", 1, 0, 0, {{{0, 1, 25, "ab"}, {0, 1, 25, "cd"}}}, "ab\ncd\n"},
        {"FTAM-1 a split escape sequence dropped, nothing lost",
         1,
         0,
         0,
         {{{0, 0, 25, "abc"}, {0, 0, 25, "\x1b("}, {0, 1, 25, "Bdef"}}},
         "abcdef\n"},
        {"FTAM-1 held octets that begin no sequence keep their place",
         1,
         0,
         0,
         {{{0, 0, 25, "abc"}, {0, 0, 25, "\x1b("}, {0, 1, 25, "Xdef"}}},
         "abc\x1b(Xdef\n"},
        {"FTAM-1 not significant across confirmations",
         1,
         2,
         0,
         {{{0, 1, 25, "ab\r"}}, {{0, 1, 25, "\ncd\r\n"}}},
         "ab\ncd\n"},
        {"FTAM-2 records between nodes",
         2,
         0,
         0,
         {{{1, 1, 1, std::string(1, '\0')},
           {0, 0, 25, "on"},
           {0, 1, 25, "e"},
           {1, 1, 1, std::string(1, '\0')},
           {0, 1, 25, "two"}}},
         "one\ntwo\n"},
        {"INTAP-1 pieces make one record",
         10,
         0,
         500,
         {{{0, 1, 0x81, "ab"}, {0, 1, 0x81, "cd"}, {0, 1, 0x80, "e"}}},
         std::string("\x00\x05", 2) + "abcde"},
        {"empty elements skipped", 3, 2, 0, {{{0, 0, 0, ""}, {0, 1, 4, "xy"}}}, "xy"},
    };
    for (const Case& c : cases) {
        spit(at("w"), "");
        ASSERT_TRUE(open("w", c.doctype, PM_REPLACE, c.sig, c.maxlen, c.doctype == 3 ? 4 : 25))
            << c.what;
        ftr_rcvinit(CRD);
        for (auto& els : c.confs)
            ASSERT_EQ(receive(els), 0) << c.what;
        ASSERT_EQ(ftr_lclose(), 1);
        EXPECT_EQ(slurp(at("w")), c.want) << c.what;
    }
}

TEST_F(Blk, Ftam3SentAndReceivedIdentical) {
    std::string file(4 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& ch : file)
        ch = char(rng());
    spit(at("src"), file);
    ASSERT_TRUE(open("src", 3, PM_READ, 2, 1024, 4));
    auto recs = sendall(0);
    ftr_lclose();
    spit(at("dst"), "");
    ASSERT_TRUE(open("dst", 3, PM_REPLACE, 2, 0, 4));
    ftr_rcvinit(CRD);
    for (auto& r : recs)
        ASSERT_EQ(receive(r), 0);
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_TRUE(slurp(at("dst")) == file);
}

// The reader reads ahead; positions and writes still see where it is.
TEST_F(Blk, ReadAheadKeepsPositionsAndWritesInPlace) {
    std::string file(200000, 'r');
    spit(at("f"), file);
    ASSERT_TRUE(open("f", 3, 0, 2, 100, 4));
    uint8_t b[100];
    int end = 0;
    ASSERT_EQ(f_readbyte(b, 100, &end), 100);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(ftr_lgetpos(1), 100);
    ASSERT_EQ(f_writebyte(reinterpret_cast<const uint8_t*>("XYZ"), 3), 3);
    EXPECT_EQ(ftr_lgetpos(1), 103);
    ASSERT_EQ(f_readbyte(b, 100, &end), 100);
    ASSERT_EQ(ftr_lsetpos(199990), 0);
    EXPECT_EQ(f_readbyte(b, 100, &end), 10);
    EXPECT_EQ(end, 1);
    ASSERT_EQ(ftr_lclose(), 1);
    file.replace(100, 3, "XYZ");
    EXPECT_TRUE(slurp(at("f")) == file);
}

} // namespace
