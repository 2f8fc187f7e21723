// The FTAM PDU trace: the lines it gives for PDUs of each family, passwords
// masked, damaged PDUs, file contents cut between buffers, groups, and the
// bound of its line buffer.
#include "ftm/ftmatrc.h"

#include "tests/ftm/selfix.h"

#include <string>
#include <vector>

namespace {

using namespace ftmtest;

const std::string DASHES(44, '-');

std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& r : kertest::reports)
        for (auto& [code, v] : r.items)
            if (code == ITEXT)
                out.emplace_back(reinterpret_cast<const char*>(v.data()),
                                 strnlen(reinterpret_cast<const char*>(v.data()), v.size()));
    return out;
}

std::vector<std::string> trace(const std::vector<std::uint8_t>& v, const char* title = "t",
                               const char* sel = "f") {
    kertest::reports.clear();
    bcb* b = bufof(v);
    asntrace(b, title, sel);
    osirelb(&b);
    return lines();
}

std::string joined(const std::vector<std::string>& l) {
    std::string s;
    for (auto& x : l)
        s += x + "\n";
    return s;
}

bool has(const std::vector<std::string>& l, const std::string& line) {
    for (auto& x : l)
        if (x == line) return true;
    return false;
}

// Only '*' where the password octets were, and none of them in clear.
void masked(const std::vector<std::string>& l, const std::vector<const char*>& secrets) {
    std::string all = joined(l);
    for (const char* s : secrets)
        EXPECT_EQ(all.find(s), std::string::npos) << s << "\n" << all;
}

TEST_F(Sel, InitializeRequestIsNamedWithItsFieldsAndItsPasswordMasked) {
    std::vector<std::string> l = trace(inq(), "F-INITIALIZE-request");
    const std::vector<std::string> head = {
        DASHES,
        "a0 5e  *[F-INITIALIZE-Req] Length=94  (94)",
        "   80 02   [Protocol Version] Length=2  (92)",
        "      07 80 ",
        "      _  _  ",
        "      Version-1",
        "   81 22   [Implementation Info.] Length=34  (88)",
    };
    ASSERT_GE(l.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + std::ptrdiff_t(head.size())), head);
    const std::vector<std::string> tail = {
        "   56 05   [Initiator Identity] Length=5  (20)",
        "      69 64 65 6e 74 ",
        "      i  d  e  n  t  ",
        "   44 04   [Account] Length=4  (13)",
        "      61 63 63 74 ",
        "      a  c  c  t  ",
        "   71 04  *[Filestore Password] Length=4  (7)",
        "      19 02   [GraphicString] Length=2  (2)",
        "         ** ** ",
        "         *  *  ",
        "   88 01   [Checkpoint Window] Length=1  (1)",
        "      05 ",
        "      _  ",
        DASHES,
    };
    EXPECT_EQ(std::vector<std::string>(l.end() - std::ptrdiff_t(tail.size()), l.end()), tail);
    for (const char* line :
         {"   83 02   [Service Class] Length=2  (52)", "      Transfer Class", "      Grouping",
          "      Restart Data Transfer", "      Class-1 Recovery",
          "   a7 0e  *[Contents Type List] Length=14  (36)",
          "      4e 05   [Document Type Name] Length=5  (12)",
          "         1.0.8571.5.1 ISO FTAM unstructured-text", "         Ftam-AS-UnsBin"})
        EXPECT_TRUE(has(l, line)) << line << "\n" << joined(l);
    masked(l, {"70 77", "p  w"});
}

// Other families: the passwords of each are masked wherever they sit, the
// PDU is named, and a tag past 30 takes two identifier octets.
TEST_F(Sel, PdusOfEveryFamilyAreNamedAndTheirSecretsMasked) {
    struct row {
        const char* what;
        std::vector<std::uint8_t> octets;
        std::vector<std::string> expected;
        std::vector<const char*> secrets;
    };
    const row rows[] = {
        {"select with access passwords",
         slq(),
         {"a6 51  *[F-SELECT-Req] Length=81  (81)", "      a0 03  *[Filename] Length=3  (3)",
          "      Read", "      Insert", "   62 24  *[Access Passwords] Length=36  (68)",
          "      a1 04  *[1] Length=4  (28)", "            ** ** ",
          "   44 04   [Account] Length=4  (4)"},
         {"72 64", "r  d", "01 02"}},
        {"create with a create password",
         crq(),
         {"aa 44  *[F-CREATE-Req] Length=68  (68)", "      Select Old File",
          "   6c 15  *[Initial Attributes] Length=21  (63)",
          "   71 04  *[Create Password] Length=4  (40)",
          "               1.0.8571.5.1 ISO FTAM unstructured-text", "      Delete File"},
         {"70 77", "p  w", "72 64"}},
        {"a password inside an access-control attribute",
         unhex("aa 19 6c 17 af 15 a1 13 30 11 80 02 07 80 a3 0b a0 09 71 07 19 05 73 33 63 72 "
               "74"),
         {"            30 11  *[Sequence] Length=17  (17)",
          "               a3 0b  *[Passwords] Length=11  (11)",
          "                           ** ** ** "},
         {"73 33 63", "s  3"}},
        {"bulk data with a two-octet tag",
         unhex("bf 21 08 80 01 00 6f 03 80 01 00"),
         {"bf 21 08  *[F-WRITE-Req] Length=8  (8)", "   80 01   [FADU Operation] Length=1  (6)",
          "      Insert", "   6f 03  *[FADU Identity] Length=3  (3)"},
         {}},
        {"abort with a diagnostic",
         uaq(),
         {"   45 01   [Action Result] Length=1  (17)", "      Transient Error",
          "   6d 0e  *[Diagnostic] Length=14  (14)",
          "         80 01   [Diagnostic Type] Length=1  (10)", "            Transient",
          "         81 01   [Error Identifier] Length=1  (7)",
          "            Responding File Protocol Machine"},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> l = trace(r.octets);
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.front(), DASHES);
        EXPECT_EQ(l.back(), DASHES);
        for (const std::string& line : r.expected)
            EXPECT_TRUE(has(l, line)) << "[" << line << "]\n" << joined(l);
        masked(l, r.secrets);
        EXPECT_FALSE(has(l, "*** decode length error ***")) << joined(l);
    }
}

// A damaged PDU: the error line where the walk cannot go on, the rest shown
// as far as it goes, nothing read past the octets given, no password.
TEST_F(Sel, DamagedPdusGiveTheDecodeLengthError) {
    std::vector<std::uint8_t> whole = inq();
    std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 5);
    std::vector<std::uint8_t> inpw(whole.begin(), whole.end() - 4);
    std::vector<std::uint8_t> padded = whole;
    padded.insert(padded.end(), {0x00, 0x00, 0x05});
    struct row {
        const char* what;
        std::vector<std::uint8_t> octets;
        int errors;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {"cut", cut, 3, {"a0 5e  *[F-INITIALIZE-Req] Length=94  (89)"}},
        {"cut inside the password", inpw, 3, {"         ** "}},
        {"padded", padded, 0, {"00 00   [EndOfContents] Length=0  (1)"}},
        {"length of five octets", unhex("a0 85 01 00 00 00 00 80 01 00"), 1, {}},
        {"long length past the end",
         unhex("a0 82 ff ff 80 01 00"),
         1,
         {"a0 82 ff ff  *[F-INITIALIZE-Req] Length=65535  (3)",
          "   80 01   [Protocol Version] Length=1  (1)"}},
        {"tag that never ends", unhex("a0 04 9f 81 81 81"), 1, {}},
        {"inner length past its element", unhex("a6 04 73 09 a0 03"), 2, {}},
        {"one octet", unhex("a0"), 0, {}},
        {"indefinite length",
         unhex("a0 80 80 01 00 00 00"),
         0,
         {"   00 00   [EndOfContents] Length=0  (0)"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> l = trace(r.octets);
        int errors = 0;
        for (auto& x : l)
            errors += x.find("*** decode length error ***") != std::string::npos;
        EXPECT_EQ(errors, r.errors) << joined(l);
        for (const std::string& line : r.expected)
            EXPECT_TRUE(has(l, line)) << "[" << line << "]\n" << joined(l);
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l.front(), DASHES);
        EXPECT_EQ(l.back(), DASHES);
        masked(l, {"70 77", "p  w"});
    }
}

TEST_F(Sel, NullChainAndObjectIdentifiers) {
    kertest::reports.clear();
    asntrace(nullptr, "F-OPEN-request", "f");
    EXPECT_EQ(lines(), std::vector<std::string>{"ASN.1 TRACE: F-OPEN-request NULL"});
    const std::vector<std::uint8_t> pci = unhex("28 c2 7b 02 01");
    EXPECT_EQ(oidmap(pci.data(), int(pci.size())), 83);
    const std::vector<std::uint8_t> nbs = unhex("2b 0e 05 05 09");
    EXPECT_EQ(oidmap(nbs.data(), int(nbs.size())), 106);
    const std::vector<std::uint8_t> none = unhex("28 c2 7b 02 09");
    EXPECT_EQ(oidmap(none.data(), int(none.size())), 137);
    std::vector<std::string> l = trace(unhex("30 0e 06 05 28 c2 7b 02 01 06 05 28 c2 7b 02 09"));
    EXPECT_TRUE(has(l, "      Ftam-AS-PCI")) << joined(l);
    EXPECT_TRUE(has(l, "      Unknown Oid")) << joined(l);
    // Other selectors name their own application tags; FTAM's by number.
    EXPECT_TRUE(has(trace(unhex("60 00"), "t", "A"), "60 00  *[A_AssociatRq] Length=0  (0)"));
    EXPECT_TRUE(has(trace(unhex("62 00"), "t", "m"), "62 00  *[ADMD] Length=0  (0)"));
    EXPECT_TRUE(has(trace(unhex("60 00"), "t", nullptr), "60 00  *[0] Length=0  (0)"));
}

// File contents marked as continuing keep an element cut at the end of one
// buffer and show it whole with the next one.
TEST_F(Sel, FileContentsCutBetweenBuffersAreShownWhole) {
    std::vector<std::string> first = trace(unhex("19 02 61 62 19 05 68 65"), "File_Cont_Inc");
    EXPECT_TRUE(has(first, "   61 62 ")) << joined(first);
    EXPECT_FALSE(has(first, "*** decode length error ***")) << joined(first);
    EXPECT_EQ(first.size(), 5u) << joined(first);
    std::vector<std::string> second = trace(unhex("6c 6c 6f"), "File_Cont_Inc");
    EXPECT_TRUE(has(second, "19 05   [GraphicString] Length=5  (5)")) << joined(second);
    EXPECT_TRUE(has(second, "   h  e  l  l  o  ")) << joined(second);
    // Without the mark the cut element is an error, and nothing is kept.
    std::vector<std::string> plain = trace(unhex("19 05 68 65"), "File_Cont");
    EXPECT_TRUE(has(plain, "*** decode length error ***")) << joined(plain);
    std::vector<std::string> after = trace(unhex("19 01 7a"), "File_Cont_Inc");
    EXPECT_TRUE(has(after, "19 01   [GraphicString] Length=1  (1)")) << joined(after);
    // Data elements of structured files are named.
    EXPECT_TRUE(has(trace(unhex("61 00"), "File_Cont"),
                    "61 00  *[Enter-Subtree-Data-Element] Length=0  (0)"));
}

// The PDUs of a group are shown one level under its F-BEGIN-GROUP.
TEST_F(Sel, GroupedPdusAreIndentedUnderTheGroup) {
    EXPECT_TRUE(has(trace(unhex("b6 03 80 01 02")), "b6 03  *[F-BEGIN-GROUP-Req] Length=3  (3)"));
    EXPECT_TRUE(has(trace(unhex("a8 00")), "   a8 00  *[F-DESELECT-Req] Length=0  (0)"));
    EXPECT_TRUE(has(trace(unhex("b8 00")), "   b8 00  *[F-END-GROUP-Req] Length=0  (0)"));
    EXPECT_TRUE(has(trace(unhex("a8 00")), "a8 00  *[F-DESELECT-Req] Length=0  (0)"));
}

// A line that outgrows the buffer is dropped with its own message; the
// next line is whole.
TEST_F(Sel, LineBufferIsBounded) {
    kertest::reports.clear();
    testing::internal::CaptureStdout();
    asnmes(std::string(300, 'x').c_str());
    asnmes(std::string(300, 'y').c_str());
    asnmes("next\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "*** message buffer Xmes crashed: message length=600\n");
    EXPECT_EQ(lines(), std::vector<std::string>{"next"});
}

} // namespace
