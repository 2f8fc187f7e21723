// The initiator's local file layer by document type: FTAM-1 lines with each
// string significance, FTAM-2 records, FTAM-3 octet strings, INTAP-1
// records, the opening modes, and a local file that cannot be finished.
#include "fti/ftilf.h"
#include "fti/ftiscid.h"
#include "tests/fti/ftifix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using ftitest::slurp;
using ftitest::spill;

namespace {

// What one reader call gives back: its octets and the flag telling whether a string or record
// ended with them. A line "abcdefghij" read with a room of 4 is {"abcd", 0}, {"efgh", 0}, {"ij",
// 1}.
struct Piece {
    std::string data;
    int end;
    bool operator==(const Piece&) const = default;
};

using Reader = int (*)(uint8_t*, int, int*);

// Points CID->docparm at its own dp, so what type() sets there is what the file layer reads. The
// helpers are public because unfinished(), a free function, calls type() on the fixture.
class LocalFile : public ftitest::TempDir {
  public:
    void SetUp() override {
        TempDir::SetUp();
        CID->docparm = &dp;
        CID->dusize = 512;
    }
    // Closes whatever a failed ASSERT, or a test that ends with its file open, has left. With
    // nothing open fti_lclose() just returns 0, so tests that closed their file are not disturbed.
    void TearDown() override {
        fti_lclose();
        TempDir::TearDown();
    }
    // Goes before send() and fti_lopen(): send() takes the document type from CID->doctype and the
    // significance from dp.signif.
    void type(int doctype, int uclass, int64_t maxlen, int64_t signif) {
        ftitest::settype(&dp, doctype, uclass, maxlen, signif);
    }
    // Every piece up to the reader's first result below 0, which `last`
    // receives with fti_errno.
    std::vector<Piece> readpieces(Reader rd, int room, int* last) {
        std::vector<Piece> out;
        // The buffer is 16 octets larger than the room the reader is told of, and the octet right
        // behind the room must still be 0xee after each call.
        std::vector<uint8_t> buf(size_t(room) + 16, 0xee);
        // A reader that never gives a negative result fails the test after 100000 calls instead of
        // hanging it.
        for (int guard = 0; guard < 100000; guard++) {
            // Neither 0 nor 1, so a reader that forgets to set the flag shows up when the pieces
            // are compared.
            int end = -7;
            int n = rd(buf.data(), room, &end);
            EXPECT_EQ(buf[size_t(room)], 0xee) << "wrote past the room";
            // A result of 0 does not stop the loop: an empty line or record is a piece of its own.
            // The end of the data is -2, an error -1.
            if (n < 0) {
                *last = n;
                return out;
            }
            out.push_back({std::string(reinterpret_cast<char*>(buf.data()), size_t(n)), end});
        }
        ADD_FAILURE() << "reader never ended";
        return out;
    }
    // Stores content as a local file and reads it back through the layer as a sending transfer
    // would, in pieces of at most room octets. The pieces are the result, and last receives the
    // reader's closing code.
    std::vector<Piece> send(const std::string& content, int room, int* last) {
        spill(path("in"), content);
        EXPECT_EQ(fti_lopen(path("in").c_str(), CID->doctype, 32, int(dp.signif)), 1);
        // These carry a string, a record or a carriage return from one call to the next, so each
        // case starts without the remainder of the one before.
        CID->strleft = CID->recleft = CID->pendcr = 0;
        // ftype is read after fti_lopen() has succeeded: it names the reader that fits the opened
        // file.
        Reader rd = ftype == 1 ? f_readline : ftype == 2 ? f_readbyte : f_readRE;
        auto p = readpieces(rd, room, last);
        EXPECT_EQ(fti_lclose(), 1);
        return p;
    }
    ftidocp dp{};
};

// With significance 0 or 1 each line is one string and its newline is not sent. dusize is the
// longest string allowed for 0 and the exact length for 1, so "de" under a fixed length of 3 ends
// the reading with LE_STRLEN after "abc" was delivered.
TEST_F(LocalFile, Ftam1LinesWithVariableOrFixedSignificance) {
    // du bounds the string and room bounds a single read; the two are independent. last is -2 for
    // a file read to its end and -1 for an error, and err counts only with -1.
    struct Case {
        const char* what;
        int64_t signif;
        int64_t du;
        int room;
        std::string content;
        std::vector<Piece> pieces;
        int last;
        int err;
    };
    std::string l512(512, 'x');
    // Content with NUL characters is built with an explicit length, since a plain literal would
    // stop at the first NUL.
    const Case cases[] = {
        {"512 characters, one string", 0, 512, 7168, l512 + "\n", {{l512, 1}}, -2, 0},
        {"513 characters", 0, 512, 7168, l512 + "y\n", {}, -1, LE_STRLEN},
        {"last line without newline", 0, 512, 7168, "ab\ncd", {{"ab", 1}, {"cd", 1}}, -2, 0},
        {"empty lines", 0, 512, 7168, "\n\nz\n", {{"", 1}, {"", 1}, {"z", 1}}, -2, 0},
        {"NUL characters are data",
         0,
         512,
         7168,
         std::string("a\0b\n\0c\n", 7),
         {{std::string("a\0b", 3), 1}, {std::string("\0c", 2), 1}},
         -2,
         0},
        {"the room cuts a line",
         0,
         512,
         4,
         "abcdefghij\n",
         {{"abcd", 0}, {"efgh", 0}, {"ij", 1}},
         -2,
         0},
        {"room and string end together", 0, 4, 4, "abcd\nef\n", {{"abcd", 1}, {"ef", 1}}, -2, 0},
        {"fixed, full lengths", 1, 3, 7168, "abc\ndef\n", {{"abc", 1}, {"def", 1}}, -2, 0},
        {"fixed, a short line", 1, 3, 7168, "abc\nde\n", {{"abc", 1}}, -1, LE_STRLEN},
        {"fixed, a short last line", 1, 3, 7168, "abc\nde", {{"abc", 1}}, -1, LE_STRLEN},
        {"empty file", 0, 512, 7168, "", {}, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(DT_FTAM1, 25, 0, c.signif);
        CID->dusize = c.du;
        // Cleared so that an error code found below comes from this case.
        fti_errno = 0;
        int last = 0;
        EXPECT_EQ(send(c.content, c.room, &last), c.pieces);
        EXPECT_EQ(last, c.last);
        if (c.last == -1) {
            EXPECT_EQ(fti_errno, c.err);
        }
    }
}

// With significance 2 a newline travels as CR LF and lines share a string until dusize is reached.
// Writing the same strings to a second file must give the original text, whether or not its last
// line had a newline.
TEST_F(LocalFile, Ftam1NotSignificantPacksLinesAndWritesThemBack) {
    struct Case {
        const char* what;
        int64_t du;
        int room;
        std::string content;
        std::vector<Piece> pieces;
    };
    // "a\nb\nc\n" becomes 9 octets, which strings of four divide 4, 4 and 1, splitting the last CR
    // LF across two strings. The room is treated differently: with a room of 3, "abcd\n" gives
    // "ab", "cd" and "\r\n", the pair kept whole.
    const Case cases[] = {
        {"three short lines in one string", 512, 7168, "a\nb\nc\n", {{"a\r\nb\r\nc\r\n", 1}}},
        {"a string of four", 4, 7168, "a\nb\nc\n", {{"a\r\nb", 1}, {"\r\nc\r", 1}, {"\n", 1}}},
        {"a last line without newline", 512, 7168, "a\nbc", {{"a\r\nbc", 1}}},
        {"a small room", 512, 5, "abc\ndef\n", {{"abc\r\n", 1}, {"def\r\n", 1}}},
        {"a room too small for the line", 512, 3, "abcd\n", {{"ab", 1}, {"cd", 1}, {"\r\n", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(DT_FTAM1, 25, 0, 2);
        CID->dusize = c.du;
        int last = 0;
        auto pieces = send(c.content, c.room, &last);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(last, -2);
        // Received as these strings, the file is the lines again.
        ASSERT_EQ(fti_lopen(path("out").c_str(), DT_FTAM1, 128, 2), 1);
        // The reading just done used pendcr too; the writer must start with no carriage return
        // held back.
        CID->pendcr = 0;
        for (const Piece& p : pieces)
            ASSERT_GE(f_writeline(reinterpret_cast<const uint8_t*>(p.data.data()),
                                  int(p.data.size()), p.end),
                      0);
        // Closing comes before the comparison, because text still in the stream's buffer is not in
        // the file yet.
        ASSERT_EQ(fti_lclose(), 1);
        EXPECT_EQ(slurp(path("out")), c.content);
    }
}

// A carriage return at the end of a string cannot be judged until the next octet is known, so the
// writer holds it back in pendcr across calls. "ab\r" followed by "\ncd" becomes "ab\ncd", but
// followed by "cd" it stays "ab\rcd".
TEST_F(LocalFile, Ftam1ReceivedCarriageReturns) {
    struct Case {
        const char* what;
        int64_t signif;
        std::vector<Piece> strings;
        std::string file;
    };
    const Case cases[] = {
        {"CR at a string's end, LF at the next start", 2, {{"ab\r", 1}, {"\ncd", 1}}, "ab\ncd"},
        {"CR at a string's end, other text next", 2, {{"ab\r", 1}, {"cd", 1}}, "ab\rcd"},
        {"lone carriage returns stay", 2, {{"a\rb\r\nc", 1}}, "a\rb\nc"},
        {"a CR held back over an empty string", 2, {{"a\r", 1}, {"", 1}, {"\n", 1}}, "a\n"},
        {"a CR that ends the data is kept", 2, {{"ab\r", 1}}, "ab\r"},
        {"variable significance: one line per string",
         0,
         {{"ab", 1}, {"c", 0}, {"d", 1}},
         "ab\ncd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(DT_FTAM1, 25, 0, c.signif);
        ASSERT_EQ(fti_lopen(path("out").c_str(), DT_FTAM1, 128, int(c.signif)), 1);
        CID->pendcr = 0;
        for (const Piece& p : c.strings)
            ASSERT_GE(f_writeline(reinterpret_cast<const uint8_t*>(p.data.data()),
                                  int(p.data.size()), p.end),
                      0);
        // When no string follows, a held carriage return must be in the file once it is closed:
        // "ab\r" alone gives "ab\r".
        ASSERT_EQ(fti_lclose(), 1);
        EXPECT_EQ(slurp(path("out")), c.file);
    }
}

// With EscStFlag set, the escape sequences that begin a line's string come
// first, whole; anything else is read as text.
TEST_F(LocalFile, LeadingEscapeSequencesOfText) {
    struct Case {
        const char* what;
        // Sequences are looked for when flag is 1 and the class is 25 or 27 here; class 4 reads
        // them as text even with the flag set.
        int flag, uclass, room;
        std::string content;
        std::vector<Piece> pieces;
    };
    const std::string esc1 = "\x1b\x28\x42", esc2 = "\x1b\x7e", esc3 = "\x1b\x2d\x41";
    // The case with a room of 7 is the one where the pieces differ from plain text. Its line has 2
    // + 2 + 3 = 7 octets and would fit, yet the first piece stops after one sequence with end 0
    // and the other 5 octets follow.
    const Case cases[] = {
        {"one sequence", 1, 25, 7168, esc1 + "hello\n", {{esc1 + "hello", 1}}},
        {"two sequences, class 27", 1, 27, 7168, esc2 + esc3 + "abc\n", {{esc2 + esc3 + "abc", 1}}},
        {"an unknown sequence is text", 1, 25, 7168, "\x1b\x41xy\n", {{"\x1b\x41xy", 1}}},
        {"sequences alone at the end", 1, 25, 7168, "a\n" + esc2, {{"a", 1}, {esc2, 1}}},
        {"the room ends the piece",
         1,
         25,
         7,
         esc2 + esc2 + "abc\n",
         {{esc2, 0}, {esc2 + "abc", 1}}},
        {"flag off: all text", 0, 25, 7168, esc2 + "abc\n", {{esc2 + "abc", 1}}},
        {"class 4: all text", 1, 4, 7168, esc2 + "abc\n", {{esc2 + "abc", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(DT_FTAM1, c.uclass, 0, 0);
        EscStFlag = c.flag;
        int last = 0;
        EXPECT_EQ(send(c.content, c.room, &last), c.pieces);
        EXPECT_EQ(last, -2);
    }
    // EscStFlag is global, so it is put back for the tests that follow. The checks in the loop do
    // not leave the function, so this line is reached even after a mismatch.
    EscStFlag = 0;
}

// A full line buffer is written by its length: nothing is stored past it.
TEST_F(LocalFile, FullLineBufferIsWrittenByLength) {
    type(DT_FTAM1, 25, 0, 0);
    // Exactly as long as the data, with no spare octet for a newline or a terminator.
    std::vector<uint8_t> lbuf(7168, 'q');
    ASSERT_EQ(fti_lopen(path("out").c_str(), DT_FTAM1, 128, 0), 1);
    // The result counts the newline that end = 1 adds: 7168 + 1.
    EXPECT_EQ(f_writeline(lbuf.data(), int(lbuf.size()), 1), 7169);
    ASSERT_EQ(fti_lclose(), 1);
    EXPECT_EQ(slurp(path("out")), std::string(7168, 'q') + "\n");
}

// Each case starts again from "old\n", so the resulting file shows whether the opening emptied it
// or wrote behind it. After the loop come the results of calls that find no file or cannot open
// one.
TEST_F(LocalFile, OpeningModesByAccess) {
    struct Case {
        const char* what;
        int doctype;
        int access;
        std::string file; // after "old\n" and a received "new"
    };
    const Case cases[] = {
        {"FTAM-1 replaced", DT_FTAM1, 128, "new\n"},
        {"FTAM-1 appended", DT_FTAM1, 129, "old\nnew\n"},
        // A replacing FTAM-2 get appends to the local file.
        {"FTAM-2 with 128 appends", DT_FTAM2, 128, "old\nnew\n"},
        {"FTAM-2 other access appends", DT_FTAM2, 129, "old\nnew\n"},
        {"FTAM-3 replaced", DT_FTAM3, 128, "new"},
        {"FTAM-3 appended", DT_FTAM3, 129, "old\nnew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(c.doctype, 25, 0, 0);
        spill(path("f"), "old\n");
        ASSERT_EQ(fti_lopen(path("f").c_str(), c.doctype, c.access, 0), 1);
        // Without a terminating NUL: the writers must go by the length given. The text writer then
        // returns 4, its newline included, the octet writer 3.
        const uint8_t n[] = {'n', 'e', 'w'};
        if (c.doctype == DT_FTAM3)
            EXPECT_EQ(f_writebyte(n, 3), 3);
        else
            EXPECT_EQ(f_writeline(n, 3, 1), 4);
        ASSERT_EQ(fti_lclose(), 1);
        EXPECT_EQ(slurp(path("f")), c.file);
    }
    EXPECT_EQ(fti_lclose(), 0) << "nothing open";
    // A preset value, to show that a document type the layer does not open resets fti_errno to 0.
    // Failures of the system leave their errno there, though both kinds return 0.
    fti_errno = 99;
    EXPECT_EQ(fti_lopen(path("f").c_str(), 4, 128, 0), 0);
    EXPECT_EQ(fti_errno, 0);
    EXPECT_EQ(fti_lopen(path("missing/f").c_str(), DT_FTAM3, 128, 0), 0);
    EXPECT_EQ(fti_errno, ENOENT);
    EXPECT_EQ(fti_lopen(path("nosuch").c_str(), DT_FTAM1, 32, 0), 0);
    EXPECT_EQ(fti_errno, ENOENT);
    // After the failed openings there is no current file, so asking for or setting a position
    // gives -1.
    EXPECT_EQ(fti_lgetpos(1), -1);
    EXPECT_EQ(fti_lsetpos(0), -1);
}

TEST_F(LocalFile, Ftam2RecordsOneLineEach) {
    type(DT_FTAM2, 25, 0, 0);
    int last = 0;
    // The empty line is a record with no octets, and the text after the last newline is a record
    // as well.
    EXPECT_EQ(send("rec one\nrec two\n\nlast", 7168, &last),
              (std::vector<Piece>{{"rec one", 1}, {"rec two", 1}, {"", 1}, {"last", 1}}));
    EXPECT_EQ(last, -2);
    // Not significant: each line still its own string, with CR LF.
    type(DT_FTAM2, 25, 0, 2);
    // FTAM-1 would pack both lines into "a\r\nb\r\n"; here each record keeps its own string.
    EXPECT_EQ(send("a\nb\n", 7168, &last), (std::vector<Piece>{{"a\r\n", 1}, {"b\r\n", 1}}));
    // With outstd set the layer writes to stdout and leaves the path alone, hence the check that
    // the file was never created.
    CID->outstd = 1;
    ASSERT_EQ(fti_lopen(path("never").c_str(), DT_FTAM2, 128, 0), 1);
    EXPECT_EQ(lfptr, stdout);
    EXPECT_EQ(fti_lclose(), 1);
    EXPECT_FALSE(std::filesystem::exists(path("never")));
}

TEST_F(LocalFile, Ftam3BigFileIdenticalAfterWriteAndRead) {
    type(DT_FTAM3, 4, 0, 2);
    // The odd 12345 octets keep the size from being a multiple of any block used: in blocks of
    // 7168 the last one has 6201 octets.
    std::string content(32 * 1024 * 1024 + 12345, '\0');
    // A fixed seed makes the content the same on each run. The octets come from the generator's
    // high bits, as its low bits repeat after a short period.
    uint32_t x = 12345;
    for (char& ch : content) {
        x = x * 1103515245 + 12345;
        ch = char(x >> 23);
    }
    ASSERT_EQ(fti_lopen(path("big").c_str(), DT_FTAM3, 128, 0), 1);
    for (size_t off = 0; off < content.size(); off += 7168) {
        size_t n = std::min<size_t>(7168, content.size() - off);
        ASSERT_EQ(f_writebyte(reinterpret_cast<const uint8_t*>(content.data() + off), int(n)),
                  int(n));
    }
    // The position already counts everything written, before the file is closed.
    EXPECT_EQ(fti_lgetpos(1), int64_t(content.size()));
    ASSERT_EQ(fti_lclose(), 1);

    // Strings as large as the room, smaller than it and far larger: one of 65536 octets needs at
    // least 66 reads of 1000.
    for (auto [du, room] : {std::pair{7168, 7168}, {1024, 7168}, {65536, 1000}}) {
        SCOPED_TRACE(du);
        CID->dusize = du;
        CID->strleft = 0;
        ASSERT_EQ(fti_lopen(path("big").c_str(), DT_FTAM3, 16, 0), 1);
        std::string back;
        back.reserve(content.size());
        std::vector<uint8_t> buf(static_cast<size_t>(room), 0);
        int64_t instring = 0;
        int n, end;
        while ((n = f_readbyte(buf.data(), room, &end)) > 0) {
            back.append(reinterpret_cast<char*>(buf.data()), size_t(n));
            instring += n;
            ASSERT_LE(instring, du);
            if (end) {
                // A string may end short of du just at the end of the file, as with du 1024, where
                // the last one has 57 octets.
                EXPECT_TRUE(instring == du || back.size() == content.size());
                instring = 0;
            }
        }
        EXPECT_EQ(n, -2);
        ASSERT_EQ(fti_lclose(), 1);
        // Compared as a bool so that a mismatch does not print 32 MiB of data.
        EXPECT_TRUE(back == content);
    }
}

// A binary or record file is read ahead in large pieces: positions, a
// re-positioning and a write that follow some strings still see the offset
// of what the transfer took, never of what was read ahead.
TEST_F(LocalFile, ReadAheadKeepsTheTransfersOffset) {
    std::string content(200000, '\0');
    // k * 131 alone would repeat every 256 octets; the k / 977 term shifts the pattern, so data
    // read from a wrong offset is noticed.
    for (size_t k = 0; k < content.size(); k++) content[k] = char((k * 131 + k / 977) & 0xff);
    // One reader call whose octets are appended to out. It chooses by ftype, so it serves both the
    // octet strings and the records further down.
    auto take = [](std::string* out, int room) {
        std::vector<uint8_t> buf(static_cast<size_t>(room));
        int end = 0;
        int n = ftype == 2 ? f_readbyte(buf.data(), room, &end) : f_readRE(buf.data(), room, &end);
        if (n > 0) out->append(reinterpret_cast<char*>(buf.data()), size_t(n));
        return n;
    };
    // Octet strings of 1024 in rooms that cut them, and rooms larger than
    // the read-ahead (read straight into the room).
    for (int room : {1000, 7168, 100000}) {
        SCOPED_TRACE(room);
        spill(path("b"), content);
        type(DT_FTAM3, 4, 0, 2);
        CID->dusize = 1024;
        CID->strleft = 0;
        ASSERT_EQ(fti_lopen(path("b").c_str(), DT_FTAM3, 255, 0), 1);
        std::string got;
        for (int i = 0; i < 5; i++) ASSERT_GT(take(&got, room), 0);
        // The sum of what the five reads returned is the position expected, however much the layer
        // has taken from the disk by then.
        EXPECT_EQ(fti_lgetpos(1), int64_t(got.size()));
        EXPECT_EQ(got, content.substr(0, got.size()));
        // A recovery's restart point.
        ASSERT_EQ(fti_lsetpos(3000), 0);
        // Offset 3000 lies inside the string that covers 2048 to 3071. What was left of the
        // interrupted string no longer applies, so a new string begins at the restart point.
        CID->strleft = 0;
        std::string again;
        ASSERT_GT(take(&again, room), 0);
        EXPECT_EQ(again, content.substr(3000, again.size()));
        EXPECT_EQ(fti_lgetpos(2), int64_t(3000 + again.size()));
        // A write lands where the reading stopped.
        ASSERT_EQ(f_writebyte(reinterpret_cast<const uint8_t*>("WXYZ"), 4), 4);
        ASSERT_EQ(fti_lclose(), 1);
        std::string file = slurp(path("b"));
        std::string expect = content;
        // The write overwrites four octets in place; the file keeps its length and everything
        // behind them.
        expect.replace(3000 + again.size(), 4, "WXYZ");
        EXPECT_TRUE(file == expect);
    }
    // Records of three-octet prefixes, a position between two of them.
    std::string recs;
    // The length is stored high octet first: 70000 is 01 11 70. That record spans many reads of
    // 4096, and the empty one behind it is a prefix alone.
    for (size_t len : {10, 70000, 0, 5}) {
        recs += char(len >> 16);
        recs += char(len >> 8);
        recs += char(len);
        recs += content.substr(0, len);
    }
    spill(path("r"), recs);
    type(DT_INTAP1, 4, 0, 0);
    CID->recleft = 0;
    ASSERT_EQ(fti_lopen(path("r").c_str(), DT_INTAP1, 32, 0), 1);
    std::string got;
    ASSERT_EQ(take(&got, 4096), 10);
    // 3 octets of prefix and 10 of data. The next record's prefix does not count until that record
    // is read.
    EXPECT_EQ(fti_lgetpos(1), 13);
    while (got.size() < 70010) ASSERT_GT(take(&got, 4096), 0);
    EXPECT_EQ(fti_lgetpos(1), 13 + 3 + 70000);
    EXPECT_EQ(got, content.substr(0, 10) + content.substr(0, 70000));
    // An empty record gives 0, which must not be taken for the end; that is the -2 further down.
    ASSERT_EQ(take(&got, 4096), 0);
    ASSERT_EQ(take(&got, 4096), 5);
    EXPECT_EQ(take(&got, 4096), -2);
    EXPECT_EQ(fti_lgetpos(1), int64_t(recs.size()));
}

// Writes records, checks the file's octets against prefixes built by hand, then reads the file
// back. The prefix has two octets for a maximum of 300, and three for 70000 or no maximum: 300 is
// 01 2C or 00 01 2C.
TEST_F(LocalFile, Intap1RecordsBehindTheirPrefixes) {
    struct Case {
        const char* what;
        int64_t maxlen;
        int plen;
    };
    const Case cases[] = {
        {"maximum 300", 300, 2}, {"no maximum", 0, 3}, {"maximum 70000", 70000, 3}};
    const std::vector<std::string> recs = {"r", std::string(300, 'R'), "", "xyz"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(DT_INTAP1, 4, c.maxlen, 0);
        ASSERT_EQ(fti_lopen(path("rec").c_str(), DT_INTAP1, 128, 0), 1);
        CID->recleft = 0;
        for (const std::string& r : recs) {
            // In two pieces, as records arrive over two data units.
            size_t half = r.size() / 2;
            auto p = reinterpret_cast<const uint8_t*>(r.data());
            // The length is known only when the last piece arrives, so the prefix has to be
            // completed after the data. For the one-octet record the first piece is empty, and for
            // the empty record both are.
            ASSERT_EQ(f_writeRE(p, int(half), 0), int(half));
            ASSERT_EQ(f_writeRE(p + half, int(r.size() - half), 1), int(r.size() - half));
        }
        ASSERT_EQ(fti_lclose(), 1);
        std::string expect;
        for (const std::string& r : recs) {
            if (c.plen == 3) expect += char(r.size() >> 16);
            expect += char(r.size() >> 8);
            expect += char(r.size());
            expect += r;
        }
        std::string file = slurp(path("rec"));
        EXPECT_EQ(file, expect);
        int last = 0;
        // A room of 100 cuts the record of 300 into several pieces, which the end flags join again
        // below.
        auto pieces = send(file, 100, &last);
        // The last entry is the record being collected; each end flag opens another, so one unused
        // entry remains and is dropped after the loop.
        std::vector<std::string> got(1);
        for (const Piece& p : pieces) {
            got.back() += p.data;
            if (p.end) got.emplace_back();
        }
        got.pop_back();
        EXPECT_EQ(got, recs);
        EXPECT_EQ(last, -2);
    }
}

// First records refused while being received, then files whose records cannot be read for sending,
// and last a fixed-length file that divides evenly, which must pass.
TEST_F(LocalFile, Intap1RecordErrors) {
    // Received: a record longer than its maximum, a fixed record of the
    // wrong size.
    type(DT_INTAP1, 4, 300, 0);
    ASSERT_EQ(fti_lopen(path("rec").c_str(), DT_INTAP1, 128, 0), 1);
    std::string r301(301, 'z');
    EXPECT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>(r301.data()), 301, 1), -1);
    EXPECT_EQ(fti_errno, LE_DESIZE);
    ASSERT_EQ(fti_lclose(), 1);
    type(DT_INTAP1, 4, 4, 1);
    ASSERT_EQ(fti_lopen(path("rec").c_str(), DT_INTAP1, 128, 1), 1);
    CID->recleft = 0;
    // With a fixed length of 4 the writer returns just the data's octets; three octets marked as a
    // complete record are refused.
    EXPECT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>("abcd"), 4, 1), 4);
    EXPECT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>("abc"), 3, 1), -1);
    EXPECT_EQ(fti_errno, LE_DESIZE);
    ASSERT_EQ(fti_lclose(), 1);
    // The first four octets are compared, which leaves open what the refused record put behind
    // them.
    EXPECT_EQ(slurp(path("rec")).substr(0, 4), "abcd") << "fixed records have no prefix";

    struct Case {
        const char* what;
        int64_t maxlen, kind;
        std::string file;
        // How many records end properly before the error.
        size_t good;
        int err;
    };
    // 01 2D announces 301 octets against a maximum of 300, while 00 0A announces 10 where 5
    // follow. In the third case the literal is split because "\x01a" would be read as one
    // hexadecimal escape.
    const Case cases[] = {
        {"a prefix above the maximum", 300, 0, std::string("\x01\x2d", 2) + std::string(301, 'a'),
         0, LE_RECLEN},
        {"the file ends inside a record", 300, 0, std::string("\x00\x0a", 2) + "short", 0,
         LE_DESIZE},
        {"the file ends inside a prefix", 300, 0,
         std::string("\x00\x01"
                     "a\x00",
                     4),
         1, LE_DESIZE},
        {"fixed, the file ends inside a record", 4, 1, "abcdef", 1, LE_DESIZE},
        {"fixed without a length", 0, 1, "abcdef", 0, LE_RECLEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(DT_INTAP1, 4, c.maxlen, c.kind);
        int last = 0;
        fti_errno = 0;
        auto pieces = send(c.file, 7168, &last);
        // End flags are counted, not pieces: part of a broken record may be delivered with end 0
        // before the reader reports the error.
        size_t ended = 0;
        for (const Piece& p : pieces)
            ended += p.end;
        EXPECT_EQ(ended, c.good);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(fti_errno, c.err);
    }
    type(DT_INTAP1, 4, 4, 1);
    int last = 0;
    EXPECT_EQ(send("abcdefgh", 7168, &last), (std::vector<Piece>{{"abcd", 1}, {"efgh", 1}}));
    EXPECT_EQ(last, -2);
}

TEST_F(LocalFile, TypesAndPositions) {
    spill(path("reg"), "0123456789");
    // 0 stands for a regular file, 1 for a directory and -1 for a failure; for the character
    // device the mode itself comes back, permissions included.
    EXPECT_EQ(fti_ltype(path("reg").c_str()), 0);
    EXPECT_EQ(fti_ltype(dir.c_str()), 1);
    EXPECT_EQ(fti_ltype(path("nosuch").c_str()), -1);
    EXPECT_EQ(fti_errno, ENOENT);
    EXPECT_EQ(fti_ltype("/dev/null"), int(S_IFCHR | 0666));
    EXPECT_EQ(fti_lexist(path("reg").c_str()), 0);
    EXPECT_EQ(fti_lexist(path("nosuch").c_str()), -1);
    // Creating a file that exists succeeds and empties it.
    EXPECT_EQ(fti_lcreate(path("reg").c_str()), 0);
    EXPECT_EQ(slurp(path("reg")), "");
    EXPECT_EQ(fti_lcreate(path("missing/x").c_str()), -1);
    EXPECT_EQ(fti_ldelete(path("reg").c_str()), 0);
    EXPECT_EQ(fti_ldelete(path("reg").c_str()), -1);
    EXPECT_EQ(fti_lsync(), 0);

    spill(path("t"), "line1\nline2\n");
    type(DT_FTAM1, 25, 0, 0);
    ASSERT_EQ(fti_lopen(path("t").c_str(), DT_FTAM1, 255, 0), 1);
    uint8_t buf[64];
    int end;
    CID->strleft = 0;
    // The 5 octets of "line1" are returned without the newline, but the position is 6, as the
    // newline has been consumed.
    EXPECT_EQ(f_readline(buf, 64, &end), 5);
    EXPECT_EQ(fti_lgetpos(1), 6);
    EXPECT_EQ(fti_lsetpos(0), 0);
    EXPECT_EQ(f_readline(buf, 64, &end), 5);
    EXPECT_EQ(fti_lgetpos(2), 6);
    ASSERT_EQ(fti_lclose(), 1);
}

// A local file that cannot be finished fails: the write or the close reports
// -1 with the system's error, never success.
void unfinished(LocalFile& t, const std::string& target) {
    SCOPED_TRACE(target);
    // Text goes through the stream's buffer: the write is taken, the flush
    // at the close fails.
    t.type(DT_FTAM1, 25, 0, 0);
    ASSERT_EQ(fti_lopen(target.c_str(), DT_FTAM1, 128, 0), 1);
    // 9 octets and the newline. Success here says just that the stream's buffer took them.
    EXPECT_EQ(f_writeline(reinterpret_cast<const uint8_t*>("some text"), 9, 1), 10);
    fti_errno = 0;
    EXPECT_EQ(fti_lclose(), -1);
    EXPECT_EQ(fti_errno, ENOSPC);
    // The stream is given up even when closing fails, so the next opening starts afresh and
    // TearDown finds nothing open.
    EXPECT_EQ(lfptr, nullptr);
    // Binary octets go straight to the file.
    t.type(DT_FTAM3, 4, 0, 2);
    ASSERT_EQ(fti_lopen(target.c_str(), DT_FTAM3, 128, 0), 1);
    std::vector<uint8_t> data(8192, 7);
    fti_errno = 0;
    EXPECT_EQ(f_writebyte(data.data(), int(data.size())), -1);
    EXPECT_EQ(fti_errno, ENOSPC);
    // The failed write has already reported the error and nothing is left to flush, so closing
    // succeeds.
    EXPECT_EQ(fti_lclose(), 1);
    // The record's placeholder prefix or its data.
    t.type(DT_INTAP1, 4, 0, 0);
    ASSERT_EQ(fti_lopen(target.c_str(), DT_INTAP1, 128, 0), 1);
    CID->recleft = 0;
    EXPECT_EQ(f_writeRE(data.data(), int(data.size()), 1), -1);
    EXPECT_EQ(fti_errno, ENOSPC);
    EXPECT_EQ(fti_lclose(), 1);
}

TEST_F(LocalFile, UnfinishedOnDevFull) {
    // On Linux this device can be opened for writing, and each write to it fails with ENOSPC.
    unfinished(*this, "/dev/full");
}

// The same on a small file system that is full.
class FullFs : public LocalFile {
  protected:
    void SetUp() override {
        LocalFile::SetUp();
        mnt = path("small");
        std::filesystem::create_directory(mnt);
        // Without the privilege to mount, the test is skipped; any other error is a failure.
        // TearDown runs in both cases.
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
            if (errno == EPERM) GTEST_SKIP() << "mounting a file system needs CAP_SYS_ADMIN";
            FAIL() << strerror(errno);
        }
        // Set as soon as the mount exists, so that TearDown removes it even if filling it fails.
        mounted = true;
        int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        // Writes until the file system refuses more; 64k holds at most 16 of these blocks.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    // The order matters: the open file may lie on the mount, and the temporary directory cannot be
    // removed while something is mounted in it. The second fti_lclose() in LocalFile::TearDown()
    // finds nothing open.
    void TearDown() override {
        fti_lclose();
        if (mounted) umount2(mnt.c_str(), MNT_DETACH);
        LocalFile::TearDown();
    }
    std::string mnt;
    bool mounted = false;
};

TEST_F(FullFs, UnfinishedOnAFullFileSystem) {
    // The new file can still be created on the full file system, since an empty one needs no data
    // block; its first octets are what fails.
    unfinished(*this, mnt + "/got");
}

} // namespace
