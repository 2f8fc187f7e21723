// The open local file: the open modes, the readers and writers of each
// document type with their string significance, FTAM-2 positioning, and
// the escape sequences of text read from files and received.
#include "tests/ftr/ftrfix.h"

#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace ftrtest;

namespace {

// Each f_readline call gives one Piece, its octets and its end value. In the tables 1 marks a
// finished string, 0 a string cut off by the room, and -1 an error whose number stands in the
// data, as in {"40025", -1}.
std::vector<Piece> lines(int room) {
    return readall([](uint8_t* b, int r, int* e) { return f_readline(b, r, e); }, room);
}

struct TextCase {
    const char* what;
    std::string file;
    int doctype;
    // 0 is variable, where the length is a ceiling; 1 is fixed, where it must be met exactly; 2 is
    // not significant, where line ends travel as data.
    int sig;
    // The longest string in characters; 0 sets no bound, so a line of any length passes as one
    // string.
    int64_t maxlen;
    // One octet of the room is not available for text: with room 5, "abcdefgh\n" comes as "abcd"
    // with end 0, then "efgh" with end 1.
    int room;
    std::vector<Piece> want;
};

class TextRead : public Fs, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextRead, StringsAsTheSignificanceSays) {
    const TextCase& c = GetParam();
    spit(at("t"), c.file);
    ASSERT_TRUE(open("t", c.doctype, PM_READ, c.sig, c.maxlen));
    // The whole list is compared, so a missing piece or an extra empty one at the end of the file
    // fails as surely as wrong text.
    EXPECT_EQ(lines(c.room), c.want) << c.what;
}

// 25 letters and a newline. Read as not significant, the newline becomes CR LF, making 27 octets,
// which a maximum of 10 splits into strings of 10, 10 and 7.
const std::string line25 = "abcdefghijklmnopqrstuvwxy\n";

// With a maximum of 10, a variable line of 11 characters gives 40025, and so does a fixed line of
// 9. When line ends are not significant, FTAM-1 packs lines into a string up to the maximum, even
// between CR and LF: "ab\ncd\n" at 3 gives "ab\r", "\ncd", "\r\n". FTAM-2 ends the string at each
// line instead, since a line is a record there.
INSTANTIATE_TEST_SUITE_P(
    Ftam1, TextRead,
    ::testing::Values(
        TextCase{"variable, 10 characters", "abcdefghij\n", 1, 0, 10, 1024, {{"abcdefghij", 1}}},
        TextCase{"variable, 11 characters", "abcdefghijk\n", 1, 0, 10, 1024, {{"40025", -1}}},
        TextCase{"fixed, 9 characters", "abcdefghi\n", 1, 1, 10, 1024, {{"40025", -1}}},
        TextCase{"fixed, 10 characters",
                 "abcdefghij\nklmnopqrst\n",
                 1,
                 1,
                 10,
                 1024,
                 {{"abcdefghij", 1}, {"klmnopqrst", 1}}},
        TextCase{"not significant, one line of 25",
                 line25,
                 1,
                 2,
                 10,
                 1024,
                 {{"abcdefghij", 1}, {"klmnopqrst", 1}, {"uvwxy\r\n", 1}}},
        TextCase{
            "not significant, lines packed", "ab\ncd\n", 1, 2, 10, 1024, {{"ab\r\ncd\r\n", 1}}},
        TextCase{"not significant, LF owed to the next string",
                 "ab\ncd\n",
                 1,
                 2,
                 3,
                 1024,
                 {{"ab\r", 1}, {"\ncd", 1}, {"\r\n", 1}}},
        TextCase{"not significant, FTAM-2 one line a string",
                 "ab\ncd\n",
                 2,
                 2,
                 10,
                 1024,
                 {{"ab\r\n", 1}, {"cd\r\n", 1}}},
        TextCase{"variable, room smaller than the line",
                 "abcdefgh\n",
                 1,
                 0,
                 10,
                 5,
                 {{"abcd", 0}, {"efgh", 1}}},
        TextCase{"variable, line fills the room to its newline",
                 "abcd\nef\n",
                 1,
                 0,
                 4,
                 5,
                 {{"abcd", 1}, {"ef", 1}}},
        TextCase{"variable, unbounded",
                 "a long line of text\n\nx",
                 1,
                 0,
                 0,
                 1024,
                 {{"a long line of text", 1}, {"", 1}, {"x", 1}}},
        TextCase{"variable, last line without newline",
                 "ab\ncd",
                 2,
                 0,
                 10,
                 1024,
                 {{"ab", 1}, {"cd", 1}}},
        TextCase{"variable, a NUL is data",
                 std::string("a\0b\n", 4),
                 1,
                 0,
                 10,
                 1024,
                 {{std::string("a\0b", 3), 1}}},
        TextCase{"empty file", "", 1, 0, 10, 1024, {}}));

TEST_F(Fs, Ftam2ReadingCountsRecordsAndEndsAtTheEnd) {
    spit(at("r"), "one\ntwo\n");
    ASSERT_TRUE(open("r", 2, PM_READ, 0, 0));
    EXPECT_EQ(CRD->locst, LOC_BEGIN);
    // An open alone gives no record number; -1 stands until a locate settles one.
    EXPECT_EQ(CRD->recno, -1);
    // Locating the first record must not consume it: the read that follows still begins with
    // "one".
    ASSERT_EQ(ftr_llocate(LOC_FIRST, 0), 1);
    EXPECT_EQ(CRD->recno, 1);
    EXPECT_EQ(lines(64), (std::vector<Piece>{{"one", 1}, {"two", 1}}));
    EXPECT_EQ(CRD->locst, LOC_END);
    // Reading on to the end moves the location as well, and the record number is unknown again.
    EXPECT_EQ(CRD->recno, -1);
}

TEST_F(Fs, Ftam2RecordsInsertedAtTheEndAndReadBack) {
    spit(at("r"), "one\n");
    ASSERT_TRUE(open("r", 2, PM_INSERT, 0, 0));
    // Insert mode starts behind the last record, so the writes below need no locate first.
    EXPECT_EQ(CRD->locst, LOC_END);
    // A record in two pieces, then one whole.
    EXPECT_EQ(f_writeline(reinterpret_cast<const uint8_t*>("tw"), 2, 0), 2);
    // The result counts the newline that the end flag adds: "o" gives 2 and "three" gives 6, while
    // the unfinished "tw" above gives just its 2 octets.
    EXPECT_EQ(f_writeline(reinterpret_cast<const uint8_t*>("o"), 1, 1), 2);
    EXPECT_EQ(f_writeline(reinterpret_cast<const uint8_t*>("three"), 5, 1), 6);
    // The close comes before the file is looked at, because the writer's stream may still hold
    // octets.
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("r")), "one\ntwo\nthree\n");
    // A maximum of 5 is just enough for "three"; the locate then shows that an inserted line
    // counts as record 2.
    ASSERT_TRUE(open("r", 2, PM_READ, 0, 5));
    ASSERT_EQ(ftr_llocate(LOC_NUMBER, 2), 1);
    EXPECT_EQ(lines(64), (std::vector<Piece>{{"two", 1}, {"three", 1}}));
}

struct LocCase {
    const char* what;
    // The identities are given as raw values: 0x00 first, 0x01 last, 0x12 next, 0x20 begin, 0x21
    // end, 0x50 by number. The number matters for 0x50; the other rows pass 0.
    std::vector<std::pair<int, int>> steps; // FADU identity, number
    int ok;
    uint8_t locst;
    // -1 where no record number is known, as at the end or after locating the last record; begin
    // by number 0 gives 0.
    int32_t recno;
    std::string next; // what the next read gives, "" at the end
};

class Locate : public Fs, public ::testing::WithParamInterface<LocCase> {};

TEST_P(Locate, PositionsByFadu) {
    const LocCase& c = GetParam();
    spit(at("r"), "one\ntwo\nthree\n");
    ASSERT_TRUE(open("r", 2, PM_READ, 0, 0));
    int ok = 1;
    // Only the result of the last step is kept; the earlier ones just set up the position it
    // starts from.
    for (auto [id, n] : c.steps)
        ok = ftr_llocate(id, n);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(CRD->locst, c.locst) << c.what;
    EXPECT_EQ(CRD->recno, c.recno) << c.what;
    // The read comes after the checks of locst and recno, because reading to the end changes both.
    auto got = lines(64);
    // An empty list and an empty record would look alike here, but the file has no empty line, so
    // "" can only mean the end.
    EXPECT_EQ(got.empty() ? "" : got[0].data, c.next) << c.what;
}

// Next counts from where the location stands: from begin it reaches record 1, from first record 2.
// After first, four nexts go to 2, 3, the end, and the end again, still with result 1. A number
// past the last record also lands at the end without failing, and an unknown identity leaves the
// location at begin.
INSTANTIATE_TEST_SUITE_P(
    Ftam2, Locate,
    ::testing::Values(LocCase{"first", {{0x50, 3}, {0x00, 0}}, 1, 0x00, 1, "one"},
                      LocCase{"last", {{0x01, 0}}, 1, 0x01, -1, ""},
                      LocCase{"last then next", {{0x01, 0}, {0x12, 0}}, 1, 0x21, -1, ""},
                      LocCase{"begin then next", {{0x20, 0}, {0x12, 0}}, 1, 0x00, 1, "one"},
                      LocCase{"first then next", {{0x00, 0}, {0x12, 0}}, 1, 0x11, 2, "two"},
                      LocCase{"next past the end",
                              {{0x00, 0}, {0x12, 0}, {0x12, 0}, {0x12, 0}, {0x12, 0}},
                              1,
                              0x21,
                              -1,
                              ""},
                      LocCase{"end", {{0x21, 0}}, 1, 0x21, -1, ""},
                      LocCase{"number 2", {{0x50, 2}}, 1, 0x11, 2, "two"},
                      LocCase{"number 3 then 1", {{0x50, 3}, {0x50, 1}}, 1, 0x00, 1, "one"},
                      LocCase{"number 0", {{0x50, 0}}, 1, 0x20, 0, "one"},
                      LocCase{"number past the last", {{0x50, 4}}, 1, 0x21, -1, ""},
                      LocCase{"unknown identity", {{0x33, 0}}, 1, 0x20, -1, "one"}));

TEST_F(Fs, LocateNumberThreeOnTwoLinesEndsAtTheEnd) {
    spit(at("r"), "one\ntwo\n");
    ASSERT_TRUE(open("r", 2, PM_READ, 0, 0));
    EXPECT_EQ(ftr_llocate(0x50, 3), 1);
    EXPECT_EQ(CRD->locst, LOC_END);
    // From the end a locate by number has to go back to the start of the file and count again;
    // record 2 must still be found.
    EXPECT_EQ(ftr_llocate(0x50, 2), 1);
    EXPECT_EQ(lines(64), (std::vector<Piece>{{"two", 1}}));
}

TEST_F(Fs, LocateIsForFtam2Only) {
    spit(at("t"), "one\n");
    ASSERT_TRUE(open("t", 1, PM_READ, 0, 0));
    // A plain text file has no records to locate: the call returns 0 and leaves 40018 in
    // ftr_errno.
    EXPECT_EQ(ftr_llocate(0x50, 1), 0);
    EXPECT_EQ(ftr_errno, 40018);
}

struct WriteCase {
    const char* what;
    int sig;
    // The flag is handed to f_writeline as its last argument. It adds a newline for significance
    // 0, but not for 2, where "a\rb" with the flag set stays "a\rb".
    std::vector<std::pair<std::string, int>> pieces; // data, end of line
    std::string want;
};

class TextWrite : public Fs, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TextWrite, LinesAsTheSignificanceSays) {
    const WriteCase& c = GetParam();
    // The file does not exist yet, so this open also has to create it.
    ASSERT_TRUE(open("w", 1, PM_REPLACE, c.sig, 0));
    for (auto& [d, eol] : c.pieces)
        ASSERT_GE(f_writeline(reinterpret_cast<const uint8_t*>(d.data()), int(d.size()), eol), 0);
    // A CR at the end of the data is held until the close, so the file is complete only after this
    // call.
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("w")), c.want) << c.what;
}

// For significance 2 the writer cannot judge a CR until it sees the next octet. "ab\r" then "\ncd"
// gives "ab\ncd", while "ab\r" then "cd" gives "ab\rcd". An empty string between them decides
// nothing, so the CR stays held across it.
INSTANTIATE_TEST_SUITE_P(
    Ftam1, TextWrite,
    ::testing::Values(
        WriteCase{"variable: newline at each string's end",
                  0,
                  {{"ab", 1}, {"cd", 0}, {"ef", 1}},
                  "ab\ncdef\n"},
        WriteCase{"CR LF pairs become newlines", 2, {{"a\r\nb\r\n", 1}}, "a\nb\n"},
        WriteCase{"CR then LF in the next string", 2, {{"ab\r", 1}, {"\ncd", 1}}, "ab\ncd"},
        WriteCase{"CR then other data", 2, {{"ab\r", 1}, {"cd", 1}}, "ab\rcd"},
        WriteCase{"CR inside the data", 2, {{"a\rb", 1}}, "a\rb"},
        WriteCase{"CR at the very end is written at the close", 2, {{"ab\r", 1}}, "ab\r"},
        WriteCase{"CR then an empty string then LF", 2, {{"a\r", 1}, {"", 1}, {"\n", 1}}, "a\n"}));

TEST_F(Fs, Ftam3LargeFileWrittenAndReadBackIdentical) {
    // 20 MiB is a multiple of 1024, so the reading half can expect 20480 full strings with no
    // short one at the end.
    constexpr size_t SIZE = 20u << 20;
    std::vector<uint8_t> data(SIZE);
    // The fixed seed gives the same data and the same write sizes on each run, so a failure can be
    // repeated.
    std::mt19937 rng(47);
    for (auto& b : data)
        b = uint8_t(rng());
    spit(at("big"), "old contents");
    ASSERT_TRUE(open("big", 3, PM_REPLACE, 2, 0, 4));
    EXPECT_EQ(CRD->truncated, 1);
    for (size_t at = 0; at < SIZE;) {
        // Sizes from 1 to 9000 make the writes fall on uneven offsets; the minimum cuts the last
        // one so that the total is exactly SIZE.
        size_t n = std::min<size_t>(SIZE - at, 1 + rng() % 9000);
        ASSERT_EQ(f_writebyte(data.data() + at, int(n)), int(n));
        at += n;
    }
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("big")), std::string(data.begin(), data.end()));

    // Strings of 1024 octets read into 7000 octets of room: each string
    // ends at its length, the last one at the end of the file.
    ASSERT_TRUE(open("big", 3, PM_READ, 2, 1024, 4));
    std::vector<uint8_t> back, buf(7000);
    size_t strings = 0, instring = 0;
    for (;;) {
        int end = 0;
        int n = f_readbyte(buf.data(), int(buf.size()), &end);
        // -2 is the end of the file and not an error; any other result that is not positive fails
        // the test.
        if (n == -2) break;
        ASSERT_GT(n, 0);
        back.insert(back.end(), buf.begin(), buf.begin() + n);
        // A string may come in several pieces, so its length is summed until the reader reports
        // its end.
        instring += size_t(n);
        if (end) {
            ASSERT_EQ(instring, 1024u);
            instring = 0;
            strings++;
        }
    }
    EXPECT_EQ(strings, SIZE / 1024);
    EXPECT_TRUE(back == data);
}

TEST_F(Fs, Ftam3UnboundedPiecesEndAtTheEndOfTheFile) {
    spit(at("b"), std::string(3000, 'x'));
    ASSERT_TRUE(open("b", 3, PM_READ, 2, 0, 4));
    auto got = readall([](uint8_t* b, int r, int* e) { return f_readbyte(b, r, e); }, 1000);
    // 3000 octets in pieces of 1000: the third fills the room exactly and must still carry the
    // end, with no empty fourth piece to bring it.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].end, 0);
    EXPECT_EQ(got[1].end, 0);
    EXPECT_EQ(got[2].end, 1);
}

TEST_F(Fs, Ftam3ExtendWritesAtTheEnd) {
    spit(at("b"), "abc");
    // Extend places the writer behind the old contents by itself; "def" follows "abc" without any
    // positioning call.
    ASSERT_TRUE(open("b", 3, PM_EXTEND, 2, 0, 4));
    ASSERT_EQ(f_writebyte(reinterpret_cast<const uint8_t*>("def"), 3), 3);
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("b")), "abcdef");
}

struct OpenCase {
    int doctype;
    int mode;
    bool exists; // the file must exist before
    // created does not tell whether the open made the file: 1/0x10 makes it and leaves 0, while
    // 1/255 needs an existing file and sets 1.
    uint8_t truncated, created;
    // The kind of open file follows from the document type: 1 for the text types 1 and 2, 2 for
    // type 3, and 3 for types 10 and 14.
    int ftype;
};

class OpenModes : public Fs, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenModes, OpenAsTheTableSays) {
    const OpenCase& c = GetParam();
    std::string what = std::to_string(c.doctype) + "/" + std::to_string(c.mode);
    // The first open runs without the file, so it must succeed exactly in the rows that do not
    // demand one.
    EXPECT_EQ(open("f", c.doctype, c.mode, 0, 0), !c.exists) << what;
    if (c.exists) {
        EXPECT_EQ(ftr_errno, ENOENT) << what;
        // After the expected refusal the file is supplied and opened again; the checks below then
        // look at this second open.
        spit(at("f"), "x\n");
        ASSERT_TRUE(open("f", c.doctype, c.mode, 0, 0)) << what;
    }
    EXPECT_EQ(CRD->truncated, c.truncated) << what;
    EXPECT_EQ(CRD->created, c.created) << what;
    EXPECT_EQ(ftype, c.ftype) << what;
    if (c.doctype == 2) {
        EXPECT_EQ(CRD->locst, c.mode == PM_INSERT ? LOC_END : LOC_BEGIN) << what;
    }
    EXPECT_EQ(ftr_lclose(), 1);
    struct stat st;
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    // The umask can be read only by setting it, so the second call puts the old value straight
    // back.
    mode_t mask = umask(0);
    umask(mask);
    // Only a file made by the open itself shows the mode it asks for: 0644 less the mask, so 0600
    // under a mask of 077. In the other rows spit made the file.
    if (!c.exists) {
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenModes,
    ::testing::Values(OpenCase{1, 0x10, false, 0, 0, 1}, OpenCase{1, 0x20, false, 1, 1, 1},
                      OpenCase{1, 0x80, true, 0, 0, 1}, OpenCase{1, 255, true, 0, 1, 1},
                      OpenCase{1, 0x18, true, 0, 0, 1}, OpenCase{2, 0x40, false, 0, 1, 1},
                      OpenCase{2, 0x80, true, 0, 0, 1}, OpenCase{2, 255, true, 0, 1, 1},
                      OpenCase{2, 0x60, false, 0, 0, 1}, OpenCase{3, 0x10, true, 0, 0, 2},
                      OpenCase{3, 0x20, true, 1, 1, 2}, OpenCase{3, 0x80, true, 0, 0, 2},
                      OpenCase{3, 255, true, 0, 1, 2}, OpenCase{10, 0x30, true, 0, 0, 3},
                      OpenCase{14, 0x80, true, 0, 0, 3}));

TEST_F(Fs, UnknownDocumentTypeAndNothingOpen) {
    spit(at("f"), "x");
    // A refused type must leave nothing open, which the calls below confirm by their failure
    // values: 0 from close, truncate and sync, -1 from the position calls.
    EXPECT_FALSE(open("f", 4, PM_READ, 0, 0));
    EXPECT_EQ(ftr_errno, 40021);
    EXPECT_EQ(ftr_lclose(), 0);
    EXPECT_EQ(ftr_ltruncate(at("f").c_str()), 0);
    EXPECT_EQ(ftr_lgetpos(0), -1);
    EXPECT_EQ(ftr_lsetpos(0), -1);
    EXPECT_EQ(ftr_lsync(), 0);
}

TEST_F(Fs, TruncatePositionAndOffsets) {
    spit(at("t"), "one\ntwo\n");
    // This mode both reads and writes, so one open serves the reading, truncating and writing that
    // follow.
    ASSERT_TRUE(open("t", 1, 0x18, 0, 0));
    EXPECT_EQ(lines(64)[0].data, "one");
    // lines has already read the whole file before its first piece is picked, so the position is
    // 8, the size of the file.
    EXPECT_EQ(ftr_lgetpos(1), 8);
    // Offset 4 is just behind "one\n", the start of the second line.
    ASSERT_EQ(ftr_lsetpos(4), 0);
    EXPECT_EQ(lines(64)[0].data, "two");
    // The truncation must also bring the position back to 0. Left at 8, the next write would leave
    // a gap of zero octets before "new".
    ASSERT_EQ(ftr_ltruncate(at("t").c_str()), 1);
    ASSERT_GE(f_writeline(reinterpret_cast<const uint8_t*>("new"), 3, 1), 0);
    EXPECT_EQ(ftr_lgetpos(2), 4);
    // 0 goes to the start, so the line just written can be read back; further down, 1 goes to the
    // end, position 10 of ten digits.
    ASSERT_EQ(ftr_lposition(0), 1);
    EXPECT_EQ(lines(64), (std::vector<Piece>{{"new", 1}}));
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("t")), "new\n");

    spit(at("b"), "0123456789");
    ASSERT_TRUE(open("b", 3, 0x18, 2, 0, 4));
    ASSERT_EQ(ftr_lposition(1), 1);
    EXPECT_EQ(ftr_lgetpos(0), 10);
    ASSERT_EQ(ftr_lsetpos(3), 0);
    uint8_t b[4];
    int end;
    EXPECT_EQ(f_readbyte(b, 4, &end), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "3456");
    ASSERT_EQ(ftr_ltruncate(at("b").c_str()), 1);
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("b")), "");
}

// A file system that is full: the failure shows at the write or, for
// what the stream still held, at the close.
TEST_F(Fs, FullDeviceFailsTheWriteOrTheClose) {
    // ftr_lopen is called directly with the device's path, so the test sets the document type
    // itself.
    rdoctyp = 1;
    ASSERT_EQ(ftr_lopen("/dev/full", 1, PM_REPLACE, 2), 1);
    // The result is 3 because CR LF became one newline. The octets still sit in the stream, so the
    // write reports no error although the device takes nothing.
    ASSERT_EQ(f_writeline(reinterpret_cast<const uint8_t*>("ab\r\n"), 4, 1), 3);
    // The close pushes out what was held, and there the device refuses it.
    EXPECT_EQ(ftr_lclose(), 0);
    EXPECT_EQ(ftr_errno, ENOSPC);
    EXPECT_EQ(ftr_loc2FTAM(CRD, ftr_errno, 0, 0), 9);
    EXPECT_EQ(Grp_Status.ent[0].dtype, 1);
    EXPECT_EQ(ftr_lclose(), 0);
    rdoctyp = 3;
    ASSERT_EQ(ftr_lopen("/dev/full", 3, PM_REPLACE, 2), 1);
    // The binary writer reports the failure at once, even for three octets.
    EXPECT_EQ(f_writebyte(reinterpret_cast<const uint8_t*>("abc"), 3), -1);
    EXPECT_EQ(ftr_errno, ENOSPC);
}

struct RecCase {
    int sig;
    int64_t maxlen;
    // The width follows from the longest record: 2 octets for 500, 3 for 70000, which is beyond
    // the 65535 that two can hold, and 3 when no length is set. Fixed records have no prefix.
    int prefix; // octets of the length prefix, 0 none
};

class Intap : public Fs, public ::testing::WithParamInterface<RecCase> {};

TEST_P(Intap, RecordsWrittenWithTheirPrefixAndReadBack) {
    const RecCase& c = GetParam();
    // Fixed records must match the length of 5 exactly; the variable ones include an empty record,
    // which is then nothing but its prefix.
    std::vector<std::string> recs = c.prefix ? std::vector<std::string>{"abc", "", "hello world"}
                                             : std::vector<std::string>{"abcde", "fghij"};
    spit(at("i"), "old");
    ASSERT_TRUE(open("i", 10, PM_REPLACE, c.sig, c.maxlen));
    for (auto& r : recs) {
        // Each record in two pieces.
        size_t h = r.size() / 2;
        // The length is known only with the second piece, yet it stands before the record in the
        // file. The results count the data alone, without the prefix.
        ASSERT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>(r.data()), int(h), 0), int(h));
        ASSERT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>(r.data() + h), int(r.size() - h), 1),
                  int(r.size() - h));
    }
    ASSERT_EQ(ftr_lclose(), 1);
    std::string want;
    for (auto& r : recs) {
        // The highest octet goes first: "hello world" has 11 octets, so a prefix of 2 is 00 0b.
        for (int i = c.prefix - 1; i >= 0; i--)
            want += char(r.size() >> (8 * i));
        want += r;
    }
    EXPECT_EQ(slurp(at("i")), want);

    ASSERT_TRUE(open("i", 10, PM_READ, c.sig, c.maxlen));
    std::vector<std::string> back;
    std::string cur;
    // With room for 4 octets the longest record arrives in several pieces, gathered in cur until
    // one carries the end. The empty record needs a piece of its own, or it would be missing from
    // back.
    for (auto& p : readall([](uint8_t*b, int r, int*e) { return f_readRE(b, r, e); }, 4)) {
        ASSERT_NE(p.end, -1) << p;
        cur += p.data;
        if (p.end) back.push_back(cur), cur.clear();
    }
    EXPECT_EQ(back, recs);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, Intap,
                         ::testing::Values(RecCase{0, 500, 2}, RecCase{0, 0, 3},
                                           RecCase{2, 70000, 3}, RecCase{1, 5, 0}));

TEST_F(Fs, IntapRecordLengthsChecked) {
    spit(at("i"), "");
    ASSERT_TRUE(open("i", 10, PM_REPLACE, 1, 5));
    // The fixed length is checked when the record ends: 3 octets are not 5. In the variable case
    // below, 5 octets exceed 4 before any end is given.
    EXPECT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>("abc"), 3, 1), -1);
    EXPECT_EQ(ftr_errno, 40013);
    ASSERT_TRUE(open("i", 10, PM_REPLACE, 0, 4));
    EXPECT_EQ(f_writeRE(reinterpret_cast<const uint8_t*>("abcde"), 5, 0), -1);
    EXPECT_EQ(ftr_errno, 40013);
    ftr_lclose();

    // The prefix announces 9 octets where at most 4 are allowed. The explicit size keeps the
    // leading NUL, which would otherwise end the string.
    spit(at("v"), std::string("\x00\x09", 2) + "123456789");
    ASSERT_TRUE(open("v", 10, PM_READ, 0, 4));
    uint8_t b[16];
    int end;
    EXPECT_EQ(f_readRE(b, 16, &end), -1);
    EXPECT_EQ(ftr_errno, 40015);
    // Seven octets hold one fixed record of 4; the 3 left over are an error and not a short
    // record.
    spit(at("f"), "1234567");
    ASSERT_TRUE(open("f", 10, PM_READ, 1, 4));
    EXPECT_EQ(f_readRE(b, 16, &end), 4);
    EXPECT_EQ(f_readRE(b, 16, &end), -1);
    EXPECT_EQ(ftr_errno, 40013);
}

// Escape sequences at the start of strings read from a file, with the
// scan's four-octet reads cutting across sequences.
struct EscRead {
    const char* what;
    std::string file;
    std::vector<Piece> want;
};

class EscapesRead : public Fs, public ::testing::WithParamInterface<EscRead> {};

TEST_P(EscapesRead, LeadingSequencesSent) {
    const EscRead& c = GetParam();
    // The scan runs only while this flag is set, so it is switched on before the string is read.
    EscStFlag = 1;
    spit(at("e"), c.file);
    ASSERT_TRUE(open("e", 1, PM_READ, 0, 10));
    EXPECT_EQ(lines(64), c.want) << c.what;
}

// The scan reads four octets at a time: from "\x1b(Babc" it takes one too many and must put the
// "a" back. Sequences do not count towards the maximum, so 3 octets of sequence and 10 digits pass
// under a limit of 10. The first literal is split because "abc" would otherwise be read as part of
// the hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    Scan, EscapesRead,
    ::testing::Values(
        EscRead{"four-octet sequence",
                "\x1b(B\x0f"
                "abc\n",
                {{"\x1b(B\x0f"
                  "abc",
                  1}}},
        EscRead{"three-octet sequence, one octet put back", "\x1b(Babc\n", {{"\x1b(Babc", 1}}},
        EscRead{"two sequences across the reads", "\x1b(B\x1b~xy\n", {{"\x1b(B\x1b~xy", 1}}},
        EscRead{"every sequence", "\x1b(@\x1b!@\x1b-A\x1b~z\n", {{"\x1b(@\x1b!@\x1b-A\x1b~z", 1}}},
        EscRead{"no sequence: data", "\x1bZ\n", {{"\x1bZ", 1}}},
        EscRead{"cut short by the end of the file", "\x1b(", {{"\x1b(", 1}}},
        EscRead{"only sequences", "\x1b~", {{"\x1b~", 1}}},
        EscRead{"not counted in the string length",
                "\x1b(B0123456789\nab\n",
                {{"\x1b(B0123456789", 1}, {"ab", 1}}}));

TEST_F(Fs, EscapeScanWithoutRoomReadsTheStringAgain) {
    EscStFlag = 1;
    spit(at("e"), "\x1b(B\x0f\x1b~ab\n");
    ASSERT_TRUE(open("e", 2, PM_READ, 0, 10));
    uint8_t b[64];
    int end = 0;
    // The two sequences need 4 + 2 = 6 octets and the room is 5. The result is -3 with the
    // position back at 0, so the same string can be read again with more room.
    EXPECT_EQ(f_readline(b, 5, &end), -3);
    EXPECT_EQ(ftr_lgetpos(0), 0);
    EXPECT_EQ(lines(64), (std::vector<Piece>{{"\x1b(B\x0f\x1b~ab", 1}}));
}

TEST_F(Fs, EscapeScanOnlyWhereItApplies) {
    spit(at("e"), "\x1b~ab\n");
    uint8_t b[64];
    int done, atend;
    // Each row breaks one condition of the scan: the flag is off, the document type is 3, or the
    // string class is 19.
    for (auto [flag, t, cls] : {std::tuple{0, 1, 25}, {1, 3, 25}, {1, 1, 19}}) {
        EscStFlag = flag;
        ASSERT_TRUE(open("e", t, PM_READ, 0, 10, int16_t(cls)));
        // For type 3 the file is opened as text and the type changed afterwards, so that the type
        // alone keeps the scan from running.
        if (t == 3) {
            ftr_lclose();
            ASSERT_TRUE(open("e", 1, PM_READ, 0, 10, int16_t(cls)));
            rdoctyp = 3;
        }
        // Done is reported without an octet taken: the sequence stays in the file for the ordinary
        // reader.
        EXPECT_EQ(f_readesc(b, 64, &done, &atend), 0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(atend, 0);
        EXPECT_EQ(ftr_lgetpos(0), 0);
    }
}

// Received text units through the escape test and the text writer, as the
// transfer handler runs them.
struct EscWrite {
    const char* what;
    std::vector<std::string> units;
    std::string want;
};

class EscapesReceived : public Fs, public ::testing::WithParamInterface<EscWrite> {};

TEST_P(EscapesReceived, SequencesDroppedDataKept) {
    const EscWrite& c = GetParam();
    ASSERT_TRUE(open("w", 1, PM_REPLACE, 0, 0));
    for (auto& u : c.units) {
        auto* d = reinterpret_cast<const uint8_t*>(u.data());
        // The result is how many octets at the front to leave out. For "\x1b(" it is negative, as
        // the unit is held; "Bdef" then completes the sequence and only "def" is written.
        int skip = test_escape(d, int(u.size()));
        if (skip < 0) continue;
        ASSERT_GE(f_writeline(d + skip, int(u.size()) - skip, 0), 0);
    }
    // An ESC still held when the data ends can no longer become a sequence, so the close writes
    // it.
    ASSERT_EQ(ftr_lclose(), 1);
    EXPECT_EQ(slurp(at("w")), c.want) << c.what;
}

// With nothing held, each unit is tested afresh at its start: after "\x1bZ" the sequence in
// "\x1b~x" is dropped. After a held "\x1b(" the same unit is kept whole, because the held octets
// turned out to be data and what follows them is no longer at the start.
INSTANTIATE_TEST_SUITE_P(
    Test, EscapesReceived,
    ::testing::Values(
        EscWrite{"a sequence dropped", {"\x1b(Babc"}, "abc"},
        EscWrite{"several dropped", {"\x1b~\x1b(B\x0fq"}, "q"},
        EscWrite{"split across units", {"\x1b(", "Bdef"}, "def"},
        EscWrite{"split over three units", {"\x1b-", "A", "zz"}, "zz"},
        EscWrite{"held octets that begin no sequence are written", {"\x1b(", "xyz"}, "\x1b(xyz"},
        EscWrite{"held octets, then an empty unit, then data", {"\x1b", "", "(x"}, "\x1b(x"},
        EscWrite{"held octets at the end are written at the close", {"ab", "\x1b"}, "ab\x1b"},
        EscWrite{"not at the start", {"ab\x1b~"}, "ab\x1b~"},
        EscWrite{"no sequence", {"\x1bZ"}, "\x1bZ"},
        EscWrite{"no sequence, not held", {"\x1bZ", "\x1b~x"}, "\x1bZx"},
        EscWrite{"a sequence's start, then another", {"\x1b(", "\x1b~x"}, "\x1b(\x1b~x"}));

} // namespace
