// The local side of the initiator's transfer loops: files of each document
// type packed into transfer buffers and the data units written back, the
// escape insert and the received escape sequences, hostile directory
// attributes, a write that fails, and the results of a transfer.
#include "fti/fticnf.h"
#include "fti/ftifs.h"
#include "fti/ftilf.h"
#include "fti/ftiloop.h"
#include "fti/ftiutil.h"
#include "tests/fti/ftifix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

using ftitest::slurp;
using ftitest::spill;

namespace {

using Buf = std::vector<uint8_t>;

struct Unit {
    const uint8_t* p;
    size_t len;
};

// The units of a transfer buffer, each checked to lie inside its fill.
std::vector<Unit> units(const Buf& b) {
    std::vector<Unit> out;
    size_t at = 0;
    while (at < b.size()) {
        EXPECT_LE(at + 2, b.size());
        size_t l = size_t(b[at]) << 8 | b[at + 1];
        EXPECT_GE(l, 3u);
        EXPECT_LE(at + 2 + l, b.size());
        out.push_back({b.data() + at + 2, l});
        at += 2 + l;
    }
    return out;
}

class Loop : public ftitest::TempDir {
  public:
    void SetUp() override {
        TempDir::SetUp();
        nbytes = records = 0;
        InsertEscape = 0;
        EscStFlag = 0;
    }
    void TearDown() override {
        fti_lclose();
        InsertEscape = 0;
        TempDir::TearDown();
    }
    void type(int doctype, int uclass, int64_t maxlen, int64_t signif) {
        ftitest::settype(&dp, doctype, uclass, maxlen, signif);
        CID->docparm = &dp;
        CID->dusize = fti_dusize(doctype, &dp);
    }
    // The whole local file packed as the send loop does: buffers of units
    // until the end of the file.
    std::vector<Buf> pack(const std::string& from, int access) {
        std::vector<Buf> out;
        EXPECT_EQ(fti_lopen(from.c_str(), CID->doctype, access, int(dp.signif)), 1) << fti_errno;
        CID->strleft = CID->recleft = CID->pendcr = 0;
        for (bool eof = false; !eof && out.size() < 100000;) {
            Buf b(TRFRECSZ, 0xee);
            int fill = 0;
            for (bool first = true;; first = false) {
                int n = fti_packunit(CID, b.data(), &fill, first);
                EXPECT_EQ(b[TRFBUFSZ], 0xee) << "past the buffer";
                if (n >= 0) continue;
                EXPECT_NE(n, LF_ERROR) << fti_errno;
                if (n == LF_ERROR) return out;
                EXPECT_FALSE(first && n == LF_NOROOM) << "an empty buffer is full";
                eof = n == LF_EOF;
                break;
            }
            EXPECT_LE(fill, TRFBUFSZ);
            b.resize(size_t(fill));
            if (fill) out.push_back(b);
        }
        EXPECT_EQ(fti_lclose(), 1);
        return out;
    }
    // The units written to a local file as the receive loop does; the
    // result of the first unit that fails, else of the end.
    int unpack(const std::vector<Buf>& bufs, const std::string& to) {
        EXPECT_EQ(fti_lopen(to.c_str(), CID->doctype, 128, int(dp.signif)), 1) << fti_errno;
        fti_rcvbegin(CID);
        std::vector<Unit> all;
        for (const auto& b : bufs)
            for (auto u : units(b))
                all.push_back(u);
        for (size_t i = 0; i < all.size(); i++) {
            bool nextnode = i + 1 == all.size() || all[i + 1].p[0] == UK_NODE;
            if (fti_rcvunit(CID, all[i].p, all[i].len, nextnode) < 0) return -1;
        }
        if (fti_rcvend(CID) < 0) return -1;
        return fti_lclose() == 1 ? 0 : -1;
    }
    // The file sent and received again; the receiver counts the octets
    // that the sender counted but the escape inserts it leaves out.
    void roundtrip(const std::string& data, const std::string& want) {
        spill(path("src"), data);
        std::filesystem::remove(path("dst"));
        nbytes = 0;
        auto bufs = pack(path("src"), CID->doctype == DT_FTAM2 ? 64 : 32);
        int64_t sent = nbytes;
        for (const auto& b : bufs) {
            Unit u = units(b)[CID->doctype == DT_FTAM2 ? 1 : 0];
            if (u.len >= 8 && std::memcmp(u.p + 3, escinsert, 5) == 0) sent -= 5;
        }
        nbytes = 0;
        ASSERT_EQ(unpack(bufs, path("dst")), 0) << fti_errno;
        EXPECT_EQ(slurp(path("dst")), want);
        EXPECT_EQ(nbytes, sent);
    }

    ftidocp dp{};
};

std::string randomoctets(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, 0);
    for (auto& ch : s)
        ch = char(g());
    return s;
}

TEST_F(Loop, EveryDocumentTypeComesBackAsItWent) {
    struct Case {
        const char* what;
        int doctype, uclass;
        int64_t maxlen, signif;
        std::string data;
        std::string back = {}; // what comes back when it differs
    };
    // Lines of variable significance fit the data-unit size, 512 here.
    std::string line(500, 'y');
    std::string longline(3000, 'x');
    std::string lines;
    for (int i = 0; i < 4000; i++)
        lines += std::string(size_t(i % 97), char('a' + i % 26)) + "\n";
    std::string recs;
    for (int i = 0; i < 300; i++) {
        std::string r = randomoctets(size_t(i * 37 % 9000), unsigned(i));
        recs += char(r.size() >> 16);
        recs += char(r.size() >> 8);
        recs += char(r.size());
        recs += r;
    }
    const Case cases[] = {
        {"FTAM-1 lines", DT_FTAM1, 25, 0, 0, lines + "\n\n" + line + "\nend\n"},
        {"FTAM-1 with a NUL and no last line end", DT_FTAM1, 25, 0, 0, std::string("a\0b\nlast", 8),
         std::string("a\0b\nlast\n", 9)},
        {"FTAM-1 not significant", DT_FTAM1, 25, 0, 2, lines + longline + "\n"},
        {"FTAM-2 records", DT_FTAM2, 25, 0, 0, lines},
        {"FTAM-2 with a string length above a buffer", DT_FTAM2, 25, 10000, 0,
         longline + longline + "\nb\n"},
        {"FTAM-3 random octets", DT_FTAM3, 4, 0, 2, randomoctets(1 << 20, 7)},
        {"FTAM-3 one octet", DT_FTAM3, 4, 0, 2, "z"},
        {"FTAM-3 long strings", DT_FTAM3, 4, 20000, 2, randomoctets(100000, 9)},
        {"INTAP-1 records", DT_INTAP1, 4, 0, 0, recs},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        type(k.doctype, k.uclass, k.maxlen, k.signif);
        roundtrip(k.data, k.back.empty() ? k.data : k.back);
    }
}

TEST_F(Loop, UnitsOfEachType) {
    type(DT_FTAM2, 25, 0, 0);
    spill(path("src"), "ab\n\ncd\n");
    auto bufs = pack(path("src"), 64);
    ASSERT_EQ(bufs.size(), 1u);
    // The first unit of a buffer of FTAM-2 text has the escape insert.
    const std::string want = std::string("\0\4\1\1\1\0"
                                         "\0\12\0\1\31\x1b-A\x1b~ab"
                                         "\0\4\1\1\1\0"
                                         "\0\3\0\1\31"
                                         "\0\4\1\1\1\0"
                                         "\0\5\0\1\31cd",
                                         42);
    EXPECT_EQ(std::string(bufs[0].begin(), bufs[0].end()), want);
    EXPECT_EQ(records, 3);
    EXPECT_EQ(nbytes, 9);

    type(DT_INTAP1, 4, 0, 0);
    spill(path("src"), std::string("\0\0\3xyz\0\0\0", 9));
    bufs = pack(path("src"), 32);
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(std::string(bufs[0].begin(), bufs[0].end()),
              std::string("\0\6\0\1\x80xyz\0\3\0\1\x80", 13));

    type(DT_FTAM3, 4, 0, 2);
    spill(path("src"), "");
    EXPECT_TRUE(pack(path("src"), 32).empty()) << "an empty file sends no buffer";
}

TEST_F(Loop, EscapeInsertBeginsEveryBufferAndIsCounted) {
    type(DT_FTAM1, 25, 0, 0);
    // Lines enough for three buffers or more.
    std::string data;
    int lines = 0;
    for (; data.size() < 3 * size_t(TRFBUFSZ); lines++)
        data += "line " + std::to_string(lines) + "\n";
    spill(path("src"), data);
    InsertEscape = 1;
    auto bufs = pack(path("src"), 32);
    ASSERT_GT(bufs.size(), 2u);
    for (const auto& b : bufs) {
        auto u = units(b);
        ASSERT_FALSE(u.empty());
        EXPECT_EQ(std::memcmp(u[0].p + 3, escinsert, 5), 0);
        for (size_t i = 1; i < u.size(); i++)
            EXPECT_NE(u[i].p[3], 0x1b);
    }
    // Line ends are not sent: each line is its string.
    EXPECT_EQ(nbytes, int64_t(data.size() - size_t(lines) + 5 * bufs.size()));
    // The receiver leaves the sequences out again.
    ASSERT_EQ(unpack(bufs, path("dst")), 0);
    EXPECT_EQ(slurp(path("dst")), data);
}

// Received text units, each a flag and its data, and what the file holds.
TEST_F(Loop, ReceivedEscapeSequences) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> in;
        std::string out;
    };
    const Case cases[] = {
        {"ESC ( B left out", {{1, "\x1b(Babc"}}, "abc\n"},
        {"several sequences", {{1, "\x1b-A\x1b~\x1b(B\x0fz"}}, "z\n"},
        {"unknown sequence kept", {{1, "\x1bZabc"}}, "\x1bZabc\n"},
        {"only at the front", {{1, "a\x1b(B"}}, "a\x1b(B\n"},
        {"cut short, completed by the next unit", {{0, "\x1b("}, {1, "Bxy"}}, "xy\n"},
        {"cut short, then no sequence: nothing lost", {{0, "\x1b("}, {1, "Qxy"}}, "\x1b(Qxy\n"},
        {"cut short at the end of its string is data", {{1, "\x1b("}, {1, "k"}}, "\x1b(\nk\n"},
        {"cut short at the end of the data is data", {{0, "\x1b"}}, "\x1b"},
        {"each unit of a string", {{0, "ab"}, {1, "\x1b~cd"}}, "abcd\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        type(DT_FTAM1, 25, 0, 0);
        Buf b;
        for (const auto& [flag, s] : k.in) {
            b.push_back(uint8_t((s.size() + 3) >> 8));
            b.push_back(uint8_t(s.size() + 3));
            b.push_back(0);
            b.push_back(uint8_t(flag));
            b.push_back(25);
            b.insert(b.end(), s.begin(), s.end());
        }
        ASSERT_EQ(unpack({b}, path("dst")), 0);
        EXPECT_EQ(slurp(path("dst")), k.out);
    }
    // With EscStFlag set the sequences are data.
    EscStFlag = 1;
    const std::string s = "\x1b(Babc";
    Buf b = {0, uint8_t(s.size() + 3), 0, 1, 25};
    b.insert(b.end(), s.begin(), s.end());
    ASSERT_EQ(unpack({b}, path("dst")), 0);
    EXPECT_EQ(slurp(path("dst")), s + "\n");
    EscStFlag = 0;
}

TEST_F(Loop, HostileDirectoryAttributes) {
    type(DT_NBS9, 0, 0, 0);
    CID->docparm = nullptr;
    fti_rcvbegin(CID);
    auto attr = [](uint8_t last, uint8_t pos, const std::string& v) {
        Buf u = {UK_DIRATTR, last, pos};
        u.insert(u.end(), v.begin(), v.end());
        return fti_rcvunit(CID, u.data(), u.size(), false);
    };
    EXPECT_EQ(attr(0, 0, "name"), 0);
    EXPECT_EQ(attr(0, 9, std::string(254, 'A')), 0);
    EXPECT_EQ(attr(0, 255, std::string(254, 'B')), 0);
    EXPECT_EQ(attr(0, 3, std::string(255, 'C')), 0);
    EXPECT_EQ(attr(0, 8, std::string(254, 'D')), 0);
    EXPECT_EQ(attr(1, 1, "x"), 1) << "the entry's last attribute";
    ASSERT_NE(dirattr[0], nullptr);
    EXPECT_STREQ(dirattr[0], "name");
    EXPECT_STREQ(dirattr[1], "x");
    EXPECT_EQ(dirattr[3], nullptr) << "a value above 254 octets is left out";
    EXPECT_EQ(std::string(dirattr[8]), std::string(254, 'D'));
    EXPECT_EQ(nbytes, 4 + 254 + 1);
    Buf shortunit = {UK_DIRATTR, 1};
    EXPECT_EQ(fti_rcvunit(CID, shortunit.data(), shortunit.size(), false), -1);
    EXPECT_EQ(fti_errno, LE_DESIZE);
}

TEST_F(Loop, WritesThatFailAreReported) {
    type(DT_FTAM3, 4, 0, 2);
    Buf b = {0, 1, 4, 'a', 'b', 'c', 'd', 'e'};
    ASSERT_EQ(fti_lopen("/dev/full", DT_FTAM3, 128, 2), 1);
    fti_rcvbegin(CID);
    fti_errno = 0;
    // Octets wait for a full buffer or the end of the indication's units.
    int r = fti_rcvunit(CID, b.data(), b.size(), true);
    if (r == 0) r = fti_rcvsync(CID);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(fti_errno, ENOSPC);
    fti_lclose();

    // Text goes through a stream: the failure shows when it is finished.
    type(DT_FTAM1, 25, 0, 0);
    b[2] = 25;
    ASSERT_EQ(fti_lopen("/dev/full", DT_FTAM1, 128, 0), 1);
    fti_rcvbegin(CID);
    fti_errno = 0;
    r = fti_rcvunit(CID, b.data(), b.size(), true);
    if (r == 0) r = fti_rcvend(CID);
    if (r == 0) r = fti_lclose();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(fti_errno, ENOSPC);
}

// The strings of an octet file are gathered across units and written
// whole at the end of an indication, so that the local position a
// checkpoint records counts every octet received so far; text still goes
// out line by line.
TEST_F(Loop, OctetsAreInTheFileAfterTheIndication) {
    struct Case {
        const char* what;
        int doctype, uclass;
        size_t before, after; // file size after the units, after the sync
    } cases[] = {
        {"FTAM-3: gathered", DT_FTAM3, 4, 0, 15},
        {"FTAM-1: each line", DT_FTAM1, 25, 18, 18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        type(k.doctype, k.uclass, 0, 0);
        std::string to = path("got");
        std::filesystem::remove(to);
        ASSERT_EQ(fti_lopen(to.c_str(), k.doctype, 128, 0), 1);
        fti_rcvbegin(CID);
        for (const char* piece : {"abcde", "fghij", "klmno"}) {
            Buf u = {0, 1, uint8_t(k.uclass)};
            u.insert(u.end(), piece, piece + 5);
            ASSERT_EQ(fti_rcvunit(CID, u.data(), u.size(), true), 0);
        }
        EXPECT_EQ(fti_lgetpos(2), int64_t(k.before));
        ASSERT_EQ(fti_rcvsync(CID), 0);
        EXPECT_EQ(fti_lgetpos(2), int64_t(k.after));
        EXPECT_EQ(fti_rcvend(CID), 0);
        EXPECT_EQ(fti_lclose(), 1);
    }
}

// The parameters as the machine reads them: class in two octets at 2, the
// length and significance as 64-bit big-endian integers.
TEST(DocumentParameters, MachineFormBothWays) {
    ftidocp p{};
    p.uclass = 25;
    p.maxlen = 512;
    p.signif = 2;
    uint8_t w[24];
    fti_docput(&p, w);
    const uint8_t want[24] = {0, 0, 0,    25,   0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(w, want, 24), 0);
    ftidocp q{};
    fti_docget(w, &q);
    EXPECT_EQ(q.uclass, 25);
    EXPECT_EQ(q.maxlen, 512);
    EXPECT_EQ(q.signif, 2);
    p.maxlen = int64_t(1) << 40;
    fti_docput(&p, w);
    fti_docget(w, &q);
    EXPECT_EQ(q.maxlen, int64_t(1) << 40);
}

TEST_F(Loop, ResultsAndCallbackCounts) {
    ftiprmt t{};
    fti_results(&t, 5000, 100, 100);
    EXPECT_EQ(t.octets, 5000);
    EXPECT_DOUBLE_EQ(t.secs, 0.01);
    EXPECT_DOUBLE_EQ(t.rate, 500.0);
    fti_results(&t, int64_t(5) << 30, 0, 250);
    EXPECT_EQ(t.octets, int64_t(5) << 30);
    EXPECT_DOUBLE_EQ(t.secs, 2.5);
    EXPECT_DOUBLE_EQ(t.rate, double(int64_t(5) << 30) / 2500.0);
    int64_t a = fti_ticks();
    EXPECT_GE(fti_ticks(), a);

    testing::internal::CaptureStdout();
    EXPECT_EQ(testCallback(long(int64_t(5) << 30), 3, 2, 0), 0);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "In Callback with bytes = 5368709120, records= 3, actual elapsed time = 2, state=0 \n");
    EXPECT_EQ(fti_escape(7), 0);
    EXPECT_EQ(InsertEscape, 1);
    EXPECT_EQ(fti_escape(0), 0);
    EXPECT_EQ(InsertEscape, 0);
}

} // namespace

namespace {

// The file-service calls' own checks, before anything goes to a peer:
// arguments, the association's state, the document types each serves.
TEST(FileServices, ChecksBeforeAnyExchange) {
    int id = 1, out = 0;
    static genparms g{};
    esr e{};
    auto status = [&](int rc) { return rc == 0 ? 0 : int(e.status); };
    ftistat = FTIDOWN;
    EXPECT_EQ(fti_put(&id, &g, 0, nullptr), -1) << "no record, nothing done";
    EXPECT_EQ(status(fti_put(nullptr, &g, 0, &e)), 3);
    EXPECT_EQ(status(fti_get(&id, nullptr, 0, &e)), 3);
    EXPECT_EQ(status(fti_connect(&id, &g, nullptr, 0, &e)), 3);
    EXPECT_EQ(status(fti_getid(&id, nullptr, &e)), 3);
    EXPECT_EQ(status(fti_put(&id, &g, 0, &e)), 5);
    EXPECT_EQ(e.connection, 0u);
    EXPECT_EQ(status(fti_get(&id, &g, 0, &e)), 5);
    EXPECT_EQ(status(fti_disconnect(&id, &e)), 5);
    EXPECT_EQ(status(fti_getid(&id, &out, &e)), 5);
    EXPECT_EQ(status(fti_registerCallback(&id, testCallback, 1, &e)), 5);
    EXPECT_EQ(status(fti_registerCallback(&id, testCallback, -1, &e)), 3);
    EXPECT_EQ(status(fti_setInactivityTimeout(&id, 10, &e)), 5);
    EXPECT_EQ(status(fti_setInactivityTimeout(&id, -1, &e)), 3);

    // An established association without the units a call needs.
    ftistat = FTIUP;
    CID->funits[0] = 0x20; // read only
    EXPECT_EQ(status(fti_put(&id, &g, 0, &e)), 19);
    EXPECT_EQ(e.connection, 1u);
    CID->funits[0] = 0x10;
    EXPECT_EQ(status(fti_get(&id, &g, 0, &e)), 19);
    CID->funits[0] = 0x30;
    EXPECT_EQ(status(fti_put(&id, &g, 0, &e)), 7) << "no local name";
    EXPECT_EQ(status(fti_get(&id, &g, 0, &e)), 8) << "no remote name";
    std::snprintf(g.t.local, sizeof g.t.local, "here");
    g.t.override = 3;
    EXPECT_EQ(status(fti_put(&id, &g, 0, &e)), 19)
        << "a new file's attributes need file management";
    g.t.override = 0;
    g.t.doctype = DT_NBS9;
    EXPECT_EQ(status(fti_put(&id, &g, 0, &e)), 40);
    std::snprintf(g.t.remote, sizeof g.t.remote, "there");
    EXPECT_EQ(status(fti_get(&id, &g, 0, &e)), 40);
    EXPECT_EQ(g.t.access, 128) << "a get replaces the local file unless it asks to append";
    EXPECT_EQ(status(fti_connect(&id, &g, &out, 0, &e)), 6);
    ftistat = FTIDOWN;
    *CID = scid{};
}

TEST(FileServices, DocumentTypesByOperation) {
    struct Case {
        int op;
        std::vector<int> types;
    };
    const Case cases[] = {
        {3, {1, 2, 3, 10, 14}}, {4, {1, 2, 3, 10, 14}}, {5, {1, 2, 3, 9, 10, 13, 14}}, {20, {2}},
        {21, {9, 13}},
    };
    for (const auto& k : cases)
        for (int t = 0; t <= 15; t++) {
            bool want = std::find(k.types.begin(), k.types.end(), t) != k.types.end();
            EXPECT_EQ(f_ckdoctyp(t, k.op), want ? 0 : -1) << "op " << k.op << " type " << t;
        }
}

} // namespace
