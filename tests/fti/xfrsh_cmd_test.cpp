// The interactive initiator's "shf" command: the shadow record it writes
// from the options, the line it prints, and every refusal, which writes
// nothing; and the program's answers to lines that need no association.
#include "fti/ftifs.h"
#include "fti/ftiinit.h"
#include "fti/ftish.h"
#include "fti/ftiutil.h"
#include "tests/fti/ftifix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string printed;
void dpl(const char* t) {
    printed += t;
}
void dpln(const char* t) {
    printed += std::string(t) + "\n";
}

class XfrshShf : public ftitest::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        fti_dpl = dpl;
        fti_dpln = dpln;
        dt_val = 7;
    }
    void TearDown() override {
        dt_val = 7;
        TempDir::TearDown();
    }
    // The command on the file f1 of the test's directory: what it printed.
    std::string shf(const std::string& options) {
        set_var();
        std::snprintf(line, sizeof line, "shf %s %s", path("f1").c_str(), options.c_str());
        EXPECT_EQ(setfield(line), 1) << options;
        printed.clear();
        ftish_shf();
        return printed;
    }
    char line[CMDLINELG];
};

TEST_F(XfrshShf, WrittenFromTheOptions) {
    struct Case {
        const char* options;
        int doctype;
        uint8_t perm0;
        int uclass;
        int64_t maxlen, signif;
        const char* line; // as read back
    } cases[] = {
        {"-d f2 -t f", 2, 0xcf, 25, 134, 1, " F2 ri--etcd 25   134 f"},
        {"-d f1 -t F", 1, 0xbf, 25, 134, 1, " F1 r-pxetcd 25   134 f"},
        {"-d f3 -t f", 3, 0xbf, 4, 512, 1, " F3 r-pxetcd  4   512 f"},
        {"-d i1 -t f", 10, 0xbf, 0, 512, 1, " I1 r-pxetcd  0   512 f"},
        {"-d f3 -t n", 3, 0xbf, 4, 0, 2, " F3 r-pxetcd  4     0 n"},
        {"-d f1 -m rd -z 80 -t v -u 19", 1, 0x81, 19, 80, 0, " F1 r------d 19    80 v"},
        {"-d f1 -u 27 -z 123456 -t v", 1, 0xbf, 27, 123456, 0, " F1 r-pxetcd 27     ? v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string out = shf(c.options);
        EXPECT_EQ(out, "shadow file updated\n" + std::string(c.line) + "\n\n");
        shfrec r{};
        esr e{};
        ASSERT_EQ(fti_shfget(path("f1").c_str(), &r, &e), 0);
        EXPECT_EQ(r.doctype, c.doctype);
        EXPECT_EQ(r.perm[0], c.perm0);
        EXPECT_EQ(r.perm[1], 0);
        ftidocp d{};
        std::memcpy(&d, r.dtparm, sizeof d);
        EXPECT_EQ(d.uclass, c.uclass);
        EXPECT_EQ(d.maxlen, c.maxlen);
        EXPECT_EQ(d.signif, c.signif);
        EXPECT_EQ(shf(""), std::string(c.line) + "\n\n"); // shown again without options
    }
}

TEST_F(XfrshShf, RefusedWritesNothing) {
    struct Case {
        const char* options;
        int16_t dt;
        const char* says;
    } cases[] = {
        {"-d i1 -t n", 7, "Invalid string significance n\n"},
        {"-d f1 -t x", 7, "Invalid string significance x\n"},
        {"-t v", 7, "Document type required\n"},
        {"-z 5", 7, "Document type required\n"},
        {"-d n9 -t v", 7, "Invalid document type\n"},
        {"-d f2 -t v", 6, "Invalid document type\n"},
        {"-d i1 -t v", 3, "Invalid document type\n"},
        {"-d f1 -u 30 -t v", 7, "Invalid universal class number\n"},
        {"-d f1 -m rq -t v", 7, "Permissions are: ripxetcd\n"},
        {"-d f1 -m ripxetcdr -t v", 7, "Permissions are: ripxetcd\n"},
        {"-d f1", 7, "String significance required\n"},
        {"-d f1 -t", 7, "String significance required\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        dt_val = c.dt;
        EXPECT_EQ(shf(c.options), c.says);
        shfrec r{};
        esr e{};
        EXPECT_NE(fti_shfget(path("f1").c_str(), &r, &e), 0) << "written";
    }
    set_var();
    std::snprintf(line, sizeof line, "shf");
    ASSERT_EQ(setfield(line), 1);
    printed.clear();
    ftish_shf();
    EXPECT_EQ(printed, "Local file name required\n");
    EXPECT_EQ(shf("").substr(0, 25), "Error reading shadow file");
}

using XfrshLines = XfrshShf;

// xfrsh reading lines from a pipe, with no installation behind it: each
// line's answer is what it prints up to the next prompt.
TEST_F(XfrshLines, AnswersWithoutAssociation) {
    std::ofstream(path("cmds")) << "escape off\nbogus -q\ninact 5\n";
    struct Case {
        std::string line, says;
    } cases[] = {
        {"help", std::string(helpmsg1) + helpmsg2 + helpmsg3},
        {"xyz", std::string(helpmsg1) + helpmsg2 + helpmsg3},
        {"", std::string(helpmsg1) + helpmsg2 + helpmsg3},
        {"put a b c d", "Too many positional fields\n"},
        {"put a -q", "Invalid switch -q\n"},
        {"put a -s x", "Invalid switch -s\n"},
        {"put a -o z", "Override options are: o(ld), n(ew), s(elect) or f(ail)\n"},
        {"get a", "Error, connection not established\n"},
        {"open", "Host name required\n"},
        {"open abcdefghi", "Invalid host name length\n"},
        {"c", "Error, connection not established\n"},
        {"cr x -d n9", "Invalid document type\n"},
        {"read f -f 5 -t 3", "Inconsistent parameters\n"},
        {"read f -t 0", "Inconsistent parameters\n"},
        {"recover", "Transfer Number required \n"},
        {"recover ?", "Transfer Number required \n"},
        {"escape on", "Insertion of Escape Sequence is on\n"},
        {"escape x", "Inconsistent parameters\n"},
        {"ina 30", "Inactivity Timer reset to 30 Seconds\n"},
        {"inact", "Inactivity Timer default value 600 Seconds\n"},
        {"rcd /x/", "current remote path is /x/\n"},
        {"pwd", "current remote path is /x/\n"},
        {"rcd", "current remote path is null\n"},
        {"lcd " + dir, "current local path is " + dir + "\n"},
        {"# put a b c d", ""},
        {"!echo hi", "hi\n"},
        {"in nosuch", "Unable to open input file\n"},
        {"i cmds", " -- begin input mode --\n1: escape off\nInsertion of Escape Sequence is "
                   "off\n2: bogus -q\nInvalid switch -q\n3: inact 5\nInactivity Timer reset "
                   "to 5 Seconds\n -- end input mode --\n"},
        {"put " + std::string(600, 'x'), "Syntax error\n"},
        {"trf x", "Trf: commands are list, show, delete\n"},
        {"bye", ""},
    };
    std::string script;
    for (const Case& c : cases)
        script += c.line + "\n";
    script += "help\n"; // after bye: never read
    std::ofstream(path("script")) << script;
    std::string cmd = "cd " + dir + " && env OSIROOT=" + dir + "/none OSISYSROOT=" + dir + " " +
                      XFRSH_PATH + " < script > out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(path("out"));
    std::string out((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::string> answers;
    for (size_t at = out.find("kaltra> "); at != std::string::npos;) {
        size_t next = out.find("kaltra> ", at + 8);
        answers.push_back(out.substr(at + 8, next == std::string::npos ? next : next - at - 8));
        at = next;
    }
    ASSERT_EQ(answers.size(), std::size(cases)) << out;
    for (size_t k = 0; k < answers.size(); ++k)
        EXPECT_EQ(answers[k], cases[k].says) << cases[k].line;
    EXPECT_EQ(out.substr(0, 43), "\n\nOSI - FTAM Initiator - Version 100000-01\n");
}

} // namespace
