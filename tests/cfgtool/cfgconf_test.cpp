// The configuration files without a display: the reader's statements, the
// rules on classes and units, the exact text Apply writes, the lines it
// carries through, the replacement of the file and the reports.
#include "cfgtool/cfgconf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the reader over text held in memory. The result starts from the LocalConfig defaults, so a
// statement the reader ignores shows up as an unchanged default. The stream is opened for reading,
// which is why casting away const does not lead to a write into the string.
LocalConfig scanned(const std::string& text) {
    LocalConfig c;
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    scan_file(f, &c);
    fclose(f);
    return c;
}

TEST(ScanFile, Statements) {
    // Expected state after the whole text. The defaults are classes 120, units 63, recovery 1,
    // dr10 0, trace 0, dt 7 and noid 0, so a row with just these values says that its text had no
    // effect.
    struct row {
        const char* text;
        int classes;
        int units;
        int recovery, dr10, trace, dt, noid;
    };
    // Flag n of group 0, for n from 2 to 7, stands for units bit n - 2: flag 4 clears 1 << 2 = 4,
    // and flags 3 and 6 together clear 2 and 16. Flag 1 of group 1 is recovery. Keywords may be
    // shortened and case does not matter, but longer or different words such as "varyx" and "deb"
    // do not match. A class mask of 4 or 121 is ignored, not clamped, and leaves 120 in place.
    const row rows[] = {
        {"vary entity 62 parm 1 40\n", 40, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 parm 1 120\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 parm 1 4\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 parm 1 121\n", 120, 63, 1, 0, 0, 7, 0},
        {"v e 62 p 8 64\n", 64, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 parm 2 40\n", 120, 63, 1, 0, 0, 7, 0},
        {"VARY ENT 62 FLAG 0 4 OFF\n", 120, 63 & ~4, 1, 0, 0, 7, 0},
        {"vary entity 61 flag 0 4 off\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 0 4 off extra\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 0 8 off\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 0 4 on\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 1 1 off\n", 120, 63, 0, 0, 0, 7, 0},
        {"vary entity 62 flag 1 2 off\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 2 1 off\n", 120, 63, 1, 0, 0, 7, 0},
        {"varyx entity 62 flag 0 2 off\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 0 7 off", 120, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 parm 1 32", 32, 63, 1, 0, 0, 7, 0},
        {"vary entity 62 flag 0 2 off   \t\n", 120, 62, 1, 0, 0, 7, 0},
        {"; vary entity 62 parm 1 40\n", 120, 63, 1, 0, 0, 7, 0},
        {"# vary entity 62 parm 1 40\n", 120, 63, 1, 0, 0, 7, 0},
        {"log on\n", 120, 63, 1, 0, 1, 7, 0},
        {"log off\n", 120, 63, 1, 0, 0, 7, 0},
        {"dr10 on\n", 120, 63, 1, 1, 0, 7, 0},
        {"dr10 on\ndr10 off\n", 120, 63, 1, 0, 0, 7, 0},
        {"d on\n", 120, 63, 1, 1, 0, 7, 0},
        {"DR ON\n", 120, 63, 1, 1, 0, 7, 0},
        {"dt 3\n", 120, 63, 1, 0, 0, 3, 0},
        // Three words, the last line without its end: not a "dt" statement.
        {"dt 3oon 1", 120, 63, 1, 0, 0, 7, 0},
        {"noid 5\n", 120, 63, 1, 0, 0, 7, 1},
        {"noid 5\nnoid 0\n", 120, 63, 1, 0, 0, 7, 0},
        {"l on\n", 120, 63, 1, 0, 1, 7, 0},
        {"deb on\n", 120, 63, 1, 0, 0, 7, 0},
        {"vary on\n", 120, 63, 1, 0, 0, 7, 0},
        {"log on now\n", 120, 63, 1, 0, 1, 7, 0},
        {"vary entity 62 flag 0 3 off\nvary entity 62 flag 0 6 off\n", 120, 63 & ~2 & ~16, 1, 0, 0,
         7, 0},
    };
    // The line end matters for some statements: "off" at the very end of the text is not taken,
    // while "parm 1 32" without a newline is. Extra words are also treated by statement: "log on
    // now" counts, "off extra" does not. Where statements repeat, the last one wins, as in "dr10
    // on" followed by "dr10 off".
    for (const row& r : rows) {
        LocalConfig c = scanned(r.text);
        EXPECT_EQ(c.service_classes, r.classes) << r.text;
        EXPECT_EQ(c.units, r.units) << r.text;
        EXPECT_EQ(c.recovery, r.recovery) << r.text;
        EXPECT_EQ(c.dr10, r.dr10) << r.text;
        EXPECT_EQ(c.trace, r.trace) << r.text;
        EXPECT_EQ(c.doc_types, r.dt) << r.text;
        EXPECT_EQ(c.new_oid, r.noid) << r.text;
    }
}

TEST(ScanFile, LongLinesAndWordsStayInBounds) {
    // Both the long word and the long number exceed the 999 characters the reader takes at a time.
    // The statement after them shows that the reader finds the next line start again.
    std::string text = "log " + std::string(5000, 'x') + "\nvary entity 62 parm 1 " +
                       std::string(3000, '9') + "\ndr10 on\n";
    LocalConfig c = scanned(text);
    EXPECT_EQ(c.dr10, 1);
    EXPECT_EQ(c.trace, 0);
}

// Class bits are 8 Access, 16 Transfer&Management, 32 Transfer and 64 Management. Unit bits are 1
// Read, 2 Write, 4 File Access, 8 Limited File Management, 16 Enhanced File Management and 32
// Grouping. Recovery is passed apart from the units.
TEST(ConfCheck, ClassesAndRules) {
    struct row {
        int mask;
        unsigned units;
        int recovery;
        const char* second; // second line of the notice, or "" when accepted
    };
    // Bit 16 needs both 32 and 64 beside it, so 16 and 48 fail and 112 passes. A class also
    // forbids units, but another selected class can lift the ban: 0x25 has File Access and fails
    // for Transfer alone (32), while 0x27 passes for Transfer with Access (40). In the same way
    // Management alone (64) refuses Read and Recovery, yet 112 accepts both.
    const row rows[] = {
        {0, 63, 1, "select at least one value\n"},
        {16, 63, 1, "Transfer, or\n"},
        {48, 63, 1, "Transfer, or\n"},
        {120, 63, 1, ""},
        {8, 0x07, 0, ""},
        {8, 0x03, 0, "Mandatory F.U. for ACCESS Service Class are\n"},
        {32, 0x21, 1, ""},
        {32, 0x01, 1, "Mandatory F.U. for TRANSFER Service Class are\n"},
        {32, 0x38, 1, "Mandatory F.U. for TRANSFER Service Class are\n"},
        {32, 0x25, 1, "FILE ACCESS is NOT permitted.\n"},
        {40, 0x27, 1, ""},
        {64, 0x28, 0, ""},
        {64, 0x20, 0, "Mandatory F.U. for MANAGEMENT Service Class are\n"},
        {64, 0x28, 1, "READ, WRITE, FILE ACCESS and RECOVERY are NOT permitted.\n"},
        {64, 0x29, 0, "READ, WRITE, FILE ACCESS and RECOVERY are NOT permitted.\n"},
        {112, 0x2b, 1, ""},
        {112, 0x23, 1, "Mandatory F.U. for MANAGEMENT Service Class are\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> lines;
        int got = conf_check(r.mask, r.units, r.recovery, &lines);
        SCOPED_TRACE(std::to_string(r.mask) + "/" + std::to_string(r.units));
        // An accepted selection must return 0 and add no lines, since a caller may show whatever
        // the vector holds.
        if (!*r.second) {
            EXPECT_EQ(got, 0);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(got, -1);
        // ASSERT, not EXPECT, because lines[1] is read next and a shorter notice would be read out
        // of bounds.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], r.second);
        // rfind with position 0 tests for a prefix. A bad combination of classes has its own
        // heading, and the heading for an empty mask is not pinned here, so the functional units
        // heading is required just for the remaining refusals.
        if (r.mask != 0 && lines[0].rfind("INVALID SERVICE", 0) != 0) {
            EXPECT_EQ(lines[0], "INVALID FUNCTIONAL UNITS SELECTION:\n");
        }
    }
}

// The expected text is compared byte for byte, so tabs, runs of blanks and empty comment lines
// count. Keep it in step with conf_text.
const std::string header_ini = ";---------------------------------------------------------\n"
                               ";\tFTAM Initiator Configuration File : fti.init\n"
                               ";\n"
                               ";\n"
                               ";---------------------------------------------------------\n"
                               ";\n"
                               "; --- FTAM configuration :\n"
                               "; --- NOTE: DEFAULT configuration is\n"
                               "; --- SUPPORTED SERVICE CLASSES -> Transfer, Management,\n"
                               "; --- \t                           Transfer&management and Access\n"
                               "; --- FUNCTIONAL UNITS          -> Read, Write, File Access, "
                               "Limited File Mng.,\n"
                               "; ---                              Enhanced File Mng., Grouping, "
                               "Recovery\n";
// Document types belong to the initiator, so header() leaves this part out for the responder and
// closes with a bare comment line instead.
const std::string header_ini_tail = "; --- DOCUMENT TYPES \t\t-> FTAM-1 (unstructured text),\n"
                                    "; ---       \t\t\t   FTAM-2 (sequential text),\n"
                                    "; ---\t\t\t\t   FTAM-3 (unstructured binary),\n"
                                    "; ---                              NBS-9 (directory) and\n"
                                    "; ---                              INTAP-1 (record text)\n"
                                    ";\n";

std::string header(bool ini) {
    if (ini) return header_ini + header_ini_tail;
    std::string h = header_ini + ";\n";
    // The counts 9 and 8 are the lengths of the words replaced. If either word disappears from
    // header_ini, find returns npos and replace throws, so a changed header cannot pass unnoticed.
    h.replace(h.find("Initiator"), 9, "Responder");
    h.replace(h.find("fti.init"), 8, "ftr.init");
    return h;
}

TEST(ConfText, ExactFiles) {
    struct row {
        const char* what;
        bool ini;
        LocalConfig c;
        // Tracing is written ahead of the header and the other settings after it, so one string of
        // extra text would not be enough.
        std::string before, after; // around the header
    };
    LocalConfig dflt;
    LocalConfig tr = dflt;
    tr.trace = 1;
    LocalConfig c112 = dflt;
    c112.service_classes = 112;
    // 0x2b is 43, and 63 - 43 = 20 = 4 + 16, so File Access and Enhanced File Management are
    // missing. They come out as "flag 0 4 off" and "flag 0 6 off".
    c112.units = 0x2b;
    LocalConfig norec = dflt;
    norec.recovery = 0;
    // Recovery is not part of the units mask, so the two changes here produce separate statements,
    // "flag 0 4 off" and "flag 1 1 off".
    norec.units = 63 & ~4;
    LocalConfig many = dflt;
    many.service_classes = 40;
    many.dr10 = 1;
    many.doc_types = 2;
    many.new_oid = 1;
    // The dt value adds 1 for FTAM-2, 2 for NBS-9 and 4 for INTAP-1. The closing "dt 2" therefore
    // proposes NBS-9 alone of the three, matching doc_types in the "many" case.
    const std::string dt_block =
        "; --- NOTE: FTAM-1 and FTAM-3 are mandatory, but if you do *NOT* want\n"
        "; ---       to propose one of FTAM-2, NBS-9 or INTAP-1, *RESET*\n"
        "; ---       the corresponding bit in the dt parameter value as follows:\n"
        "; ---       Bit 8 Bit 7 Bit 6 Bit 5 | Bit 4 Bit 3 Bit 2 Bit 1\n"
        "; ---         X     X     X     X       X    ^      ^     ^\n"
        "; ---                                        |      |     |\n"
        "; ---                   DONT'CARE          INTAP-1 NBS-9 FTAM-2\n"
        "; ---       Where: Bit = 1 -> propose\n"
        "; ---              Bit = 0 -> do NOT propose\n"
        "; ---       EXAMPLE:\n"
        "; ---                Default value (all supported Document Types proposed)\n"
        "; ---                dt value = 7 (the cmd is \"dt 7\")\n"
        "; ---                Document Type proposed are FTAM-1, FTAM-3 and NBS-9\n"
        "; ---                dt value = 2 (the cmd is \"dt 2\")\n"
        ";\n"
        "dt 2\n";
    // Settings equal to the defaults produce no statement, so the two default rows expect the bare
    // header. The last row uses the same values as the one before it, and the responder text must
    // drop both the dt and the noid statements.
    const row rows[] = {
        {"defaults", true, dflt, "", ""},
        {"responder defaults", false, dflt, "", ""},
        {"traces", true, tr, "; --- ENABLE TRACING :\nlog on\n;\n", ""},
        {"112 with R W LFM G", true, c112, "",
         "; --- ENABLE the following Service Classes :\n;\t\tTRANSFER\n;\t\tMANAGEMENT\n"
         ";\t\tTRANSFER&MANAGEMENT\nvary entity 62 parm 1 112\n"
         "; --- DISABLE \"File Access\" Functional Unit :\nvary entity 62 flag 0 4 off\n"
         "; --- DISABLE \"Enhanced File Management\" Functional Unit :\n"
         "vary entity 62 flag 0 6 off\n"},
        {"no recovery, no file access", true, norec, "",
         "; --- DISABLE \"File Access\" Functional Unit :\nvary entity 62 flag 0 4 off\n"
         "; --- DISABLE \"Recovery\" Functional Unit :\nvary entity 62 flag 1 1 off\n"},
        {"initiator extras", true, many, "",
         "; --- ENABLE the following Service Classes :\n;\t\tACCESS\n;\t\tTRANSFER\n"
         "vary entity 62 parm 1 40\n; --- ENABLE DR10 :\ndr10 on\nvary ent 62 parm 8 1\n;\n" +
             dt_block + "; --- ENABLE use of NEW OID for NBS-9 and INTAP-1 :\nnoid 1\n;\n"},
        {"responder ignores document types", false, many, "",
         "; --- ENABLE the following Service Classes :\n;\t\tACCESS\n;\t\tTRANSFER\n"
         "vary entity 62 parm 1 40\n; --- ENABLE DR10 :\ndr10 on\nvary ent 62 parm 8 1\n;\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(conf_text(r.c, r.ini), r.before + header(r.ini) + r.after) << r.what;
        // What the tool writes it reads back as written.
        LocalConfig back = scanned(conf_text(r.c, r.ini));
        // With DR10 on, "vary ent 62 parm 8 1" follows the class statement. The reader also takes
        // classes from parm 8, as "p 8 64" shows in the Statements test, so this makes sure that
        // the value 1 leaves the mask at 40.
        EXPECT_EQ(back.service_classes, r.c.service_classes) << r.what;
        EXPECT_EQ(back.units, r.c.units) << r.what;
        EXPECT_EQ(back.recovery, r.c.recovery) << r.what;
        EXPECT_EQ(back.dr10, r.c.dr10) << r.what;
        EXPECT_EQ(back.trace, r.c.trace) << r.what;
        // A responder file has no dt statement, so reading it back gives the default 7 even where
        // the configuration held 2.
        if (r.ini) {
            EXPECT_EQ(back.doc_types, r.c.doc_types) << r.what;
        }
    }
}

// Gives each test a fresh directory of its own and removes it with all its contents, including any
// file a failed test leaves behind.
struct confdir : testing::Test {
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char t[] = "/tmp/cfgconf_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { fs::remove_all(dir); }
    // A file that cannot be opened reads as an empty string, so compare the result with text that
    // is not empty.
    std::string read(const std::string& name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the code under test opens it.
        std::ofstream(dir + "/" + name) << text;
    }
    // Counts regular files directly in the directory, which is how a leftover temporary file would
    // show.
    size_t files() {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir))
            n += e.is_regular_file();
        return n;
    }
    std::string dir;
};

TEST_F(confdir, HandWrittenLinesAreCarriedAfterTheBlock) {
    LocalConfig sel;
    sel.recovery = 0;
    // Lines the tool does not own: other keywords, another entity, a parameter it does not use, a
    // private note and an empty line. The last has a zero byte inside, so its length of 9 is given
    // explicitly; a copy based on C strings would cut it short.
    const std::string hand = "Opi Subnet 2 rfc\n; my own note\ndeb on\nvary entity 62 parm 3 9\n"
                             "vary entity 10 flag 0 4 off\n\n" +
                             std::string("with\0nul\n", 9);
    // The reader takes this line in pieces, the second a statement of its own.
    const std::string hidden = "; " + std::string(997, 'x') + "log on\n";
    // The hidden line begins with 2 + 997 = 999 characters, one full piece, so the reader sees
    // "log on" as the next piece. It must be dropped with the other managed lines, or tracing
    // would come back on although sel has it off.
    write("fti.init", conf_text(LocalConfig{}, true) +
                          "log on\nvary entity 62 flag 0 4 off\ndr10 on\n" + hand + hidden);
    // 0640 differs from the 0644 that a newly saved file gets in the Save As test, so a
    // replacement that forgot to copy the mode would be noticed.
    chmod((dir + "/fti.init").c_str(), 0640);
    ASSERT_EQ(conf_write(dir, "fti.init", sel, true, false, nullptr), 0);
    EXPECT_EQ(read("fti.init"), conf_text(sel, true) + hand);
    struct stat st;
    ASSERT_EQ(stat((dir + "/fti.init").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
    // A second Apply with the same values leaves the file as it is.
    ASSERT_EQ(conf_write(dir, "fti.init", sel, true, false, nullptr), 0);
    // The block just written must be recognised as managed on the next run; otherwise it would be
    // carried along and the file would grow with each Apply.
    EXPECT_EQ(read("fti.init"), conf_text(sel, true) + hand);
    EXPECT_EQ(files(), 1u) << "no temporary file is left";
}

// conf_managed decides which old lines a rewrite drops. A wrong true loses a line the user wrote,
// and a wrong false leaves an old statement after the new block, where it overrides the new value.
TEST_F(confdir, ManagedLines) {
    struct row {
        const char* line;
        bool managed;
    };
    // The answers follow the reader: "dt 3oon 1" is no statement there, so it is kept here.
    // Comment lines count as managed if the tool writes them, for either role, which is why the
    // responder title and the "Grouping" heading are listed.
    const row rows[] = {
        {"log on\n", true},
        {"dr10 off\n", true},
        {"dt 3\n", true},
        {"dt 3oon 1", false},
        {"noid 1\n", true},
        {"vary ent 62 parm 8 1\n", true},
        {"vary entity 62 flag 1 1 off\n", true},
        {"vary entity 62 flag 0 7 on\n", true},
        {"; --- ENABLE TRACING :\n", true},
        {";\tFTAM Responder Configuration File : ftr.init\n", true},
        {"; --- DISABLE \"Grouping\" Functional Unit :\n", true},
        {"deb on\n", false},
        {"Opi Device /dev/x\n", false},
        {"vary entity 62 parm 3 9\n", false},
        {"vary entity 62 flag 1 2 off\n", false},
        {"; a note\n", false},
        {"\n", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(conf_managed(r.line), r.managed) << r.line;
}

TEST_F(confdir, ApplyNeedsTheFileAndSaveAsLeavesTheTemporary) {
    LocalConfig sel;
    // conf_write returns 0 or an errno value, so the cause can be compared directly.
    EXPECT_EQ(conf_write(dir, "fti.init", sel, true, false, nullptr), ENOENT);
    EXPECT_EQ(files(), 0u) << "Apply never creates the file";
    std::string tmp;
    sel.trace = 1;
    // With the fifth argument true the file need not exist: the new text stays in a temporary file
    // whose path is handed back. The caller then copies it to the chosen name and removes it.
    ASSERT_EQ(conf_write(dir, "fti.init", sel, true, true, &tmp), 0);
    EXPECT_EQ(fs::path(tmp).parent_path(), fs::path(dir));
    EXPECT_EQ(filecp(tmp.c_str(), (dir + "/my.init").c_str(), 1), 0);
    EXPECT_EQ(read("my.init"), conf_text(sel, true));
    struct stat st;
    ASSERT_EQ(stat((dir + "/my.init").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The source must prove readable before the target is touched, or a failed copy would leave
    // my.init empty or cut short.
    EXPECT_EQ(filecp((dir + "/missing").c_str(), (dir + "/my.init").c_str(), 1), ENOENT);
    EXPECT_EQ(read("my.init"), conf_text(sel, true)) << "a failed copy leaves the target whole";
    // Save As leaves the temporary file to its caller, so filecp does not remove the source.
    unlink(tmp.c_str());
}

TEST_F(confdir, LinkedFileIsReplacedWhereItLies) {
    fs::create_directory(dir + "/real");
    std::ofstream(dir + "/real/fti.init") << "x\n";
    fs::create_symlink(dir + "/real/fti.init", dir + "/fti.init");
    write("src", "new\n");
    // Renaming a new file over the link would turn the link into a plain file and leave the real
    // one with its old text. The two checks below exclude both results.
    ASSERT_EQ(filecp((dir + "/src").c_str(), (dir + "/fti.init").c_str(), 2), 0);
    EXPECT_TRUE(fs::is_symlink(dir + "/fti.init"));
    EXPECT_EQ(read("real/fti.init"), "new\n");
}

TEST(PrintInit, ExactLines) {
    LocalConfig c;
    // Access and Transfer are 8 + 32 = 40. Units 0x27 are Read, Write, File Access and Grouping,
    // and document types 5 = 4 + 1 are INTAP-1 and FTAM-2. The mix of set and clear bits exposes
    // swapped labels.
    c.service_classes = 40;
    c.units = 0x27;
    c.recovery = 0;
    c.doc_types = 5;
    c.trace = 1;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    print_init(f, c, true);
    // open_memstream guarantees buf and len after a flush or close, so the stream is closed before
    // they are read. The buffer then belongs to the caller and must be freed.
    fclose(f);
    EXPECT_EQ(std::string(buf, len), "FTAM : Local Initiator Configuration \n\n\n"
                                     "\tSupported Service Classes:\n"
                                     "\t\tAccess  ON\n"
                                     "\t\tTransfer&Management  OFF\n"
                                     "\t\tTransfer  ON\n"
                                     "\t\tManagement  OFF\n"
                                     "\tFunctional Units:\n"
                                     "\t\tRead  ON\n"
                                     "\t\tWrite  ON\n"
                                     "\t\tFile Access  ON\n"
                                     "\t\tLimited File Management  OFF\n"
                                     "\t\tEnhanced File Management  OFF\n"
                                     "\t\tGrouping  ON\n"
                                     "\t\tRecovery  OFF\n"
                                     "\tConfigurable Document Types:\n"
                                     "\t\tFTAM-2 (sequential text)  YES\n"
                                     "\t\tNBS-9 (directory)  NO\n"
                                     "\t\tINTAP-1 (record text)  YES\n"
                                     "\tNew OID for NBS-9 and INTAP-1:  OFF\n"
                                     "\tDR10:  OFF\n"
                                     "\tTraces:  ON\n");
    free(buf);
    f = open_memstream(&buf, &len);
    print_init(f, LocalConfig{}, false);
    fclose(f);
    // The text is copied into a string first, so the checks below can run after the buffer is
    // freed.
    std::string r(buf, len);
    free(buf);
    EXPECT_EQ(r.substr(0, r.find('\n')), "FTAM : Local Responder Configuration ");
    EXPECT_EQ(r.find("Document"), std::string::npos);
    // DR10 must follow Recovery directly, which shows that the responder report omits the new OID
    // line as well as the document types.
    EXPECT_NE(r.find("\t\tRecovery  ON\n\tDR10:  OFF\n\tTraces:  OFF\n"), std::string::npos);
}

} // namespace
