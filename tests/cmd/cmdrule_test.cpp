// The rule file: its grammar, its errors and the texts of the compiler's errors,
// the matching of messages and the four actions, with what a message may
// not do to the commands it reaches.
#include "tests/cmd/cmdfix.h"

#include <sys/stat.h>

namespace {

using namespace cmdtest;
using stklog::firstexp;

// What one rule line must turn into. count is the number of severities or, for find, of \( \)
// groups; values is left empty for find and not compared.
struct grammarcase {
    const char* line;
    int cond, act, count;
    const char* values;
    const char* prefix;
    const char* text; // null: no text
};

class Rules : public SysRoot {};

TEST_F(Rules, GrammarOfOneRuleLine) {
    const grammarcase cases[] = {
        {"* severity 0123 log alarms.log", stklog::CND_SEVERITY, stklog::ACT_LOG, 4,
         "\x00\x01\x02\x03", "", nullptr},
        {"kaltra SEVERITY 71x9 exec echo hi", stklog::CND_SEVERITY, stklog::ACT_EXEC, 2, "\x07\x01",
         "kaltra", "echo hi"},
        {"* find /err \\(.*\\)/ exec /bin/x \\1", stklog::CND_FIND, stklog::ACT_EXEC, 1, "", "",
         "/bin/x \\1"},
        {"* find :a/b:rest osicmd kaltra Show Sap", stklog::CND_FIND, stklog::ACT_OSICMD, 0, "", "",
         "kaltra Show Sap"},
        {"* number 0312 mail root", stklog::CND_NUMBER, stklog::ACT_MAIL, 0, "0312", "", "root"},
        {"* number 0123456789abc mail root", stklog::CND_NUMBER, stklog::ACT_MAIL, 0, "012345678",
         "", "root"},
        {"* dead mail ops  gone\\tnow\\\\\\q", stklog::CND_DEAD, stklog::ACT_MAIL, 0, "", "",
         "ops  gone\tnow\\\\q"},
        {"averyveryverylongprefixnameofthirty dead exec x", stklog::CND_DEAD, stklog::ACT_EXEC, 0,
         "", "averyveryverylongprefix", "x"},
        {"* dead Exec", stklog::CND_DEAD, stklog::ACT_EXEC, 0, "", "", nullptr},
    };
    for (const auto& c : cases) {
        rules(std::string(c.line) + "\n");
        stklog::readcfg();
        // One rule in each round shows that readcfg replaces the earlier list instead of adding to
        // it.
        ASSERT_EQ(firstexp.size(), 1u) << c.line;
        const auto& r = firstexp[0];
        EXPECT_EQ(r.cond, c.cond) << c.line;
        EXPECT_EQ(r.act, c.act) << c.line;
        EXPECT_EQ(r.count, c.count) << c.line;
        if (c.cond != stklog::CND_FIND) {
            // Severities are raw octets and may include 0, where strlen would stop, so count gives
            // the length.
            size_t n = c.cond == stklog::CND_SEVERITY ? size_t(c.count) : strlen(c.values);
            EXPECT_EQ(r.values, std::string(c.values, n)) << c.line;
        }
        EXPECT_EQ(r.prefix, c.prefix) << c.line;
        EXPECT_EQ(r.hastext, c.text != nullptr) << c.line;
        if (c.text) {
            EXPECT_EQ(r.text, c.text) << c.line;
        }
    }
}

TEST_F(Rules, CommentsBlanksContinuationsAndDroppedLines) {
    rules("# comment\n"
          "   \t\n"
          "  # indented comment\n"
          "* find /a\\\n"
          "      b/ exec echo\n"
          "* severity\n"
          "* number\n"
          "* find\n"
          "* dead\n"
          "* severity 1 log /nonexistent/dir/x.log\n"
          "* severity 2 log two.log\n");
    auto r = readinchild();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Error line 9 : No action defined\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error line 10 : Can't open /nonexistent/dir/x.log with modes w\n"),
              std::string::npos)
        << r.out;
    stklog::readcfg();
    ASSERT_EQ(firstexp.size(), 2u);
    // The continuation is joined with exactly one blank.
    EXPECT_TRUE(step("xa bx", firstexp[0].re.get()));
    EXPECT_FALSE(step("xa  bx", firstexp[0].re.get()));
    ASSERT_NE(firstexp[1].log, nullptr);
    EXPECT_EQ(firstexp[1].log->path, logs + "two.log");
}

// Five continued lines of a thousand characters each.
std::string longrule() {
    // No physical line is near the limit; the 5000 characters exceed 4096 only once joined.
    std::string s;
    for (int i = 0; i < 5; ++i)
        s += std::string(1000, 'a') + "\\\n";
    return s + "/ exec x\n";
}

TEST_F(Rules, FatalErrorsOfTheRuleFile) {
    struct {
        std::string text;
        int status;
        const char* says;
    } cases[] = {
        {"* severity 1 shout loud\n", 1, "Error line 1 : Unknown action shout loud\n"},
        {"* find /" + longrule(), 1, "rule too long > 4096 char in config file\n"},
        {"\n* find /\\(a/ exec x\n", 42, "Error in regular expression line 2: \\( \\) imbalance\n"},
    };
    for (const auto& c : cases) {
        rules(c.text);
        auto r = readinchild();
        EXPECT_EQ(r.status, c.status) << c.says;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    fs::remove(dir + "/etc/HLVDconn/stknet/stklogd.conf");
    auto r = readinchild();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't open " + dir + "/etc/HLVDconn/stknet/stklogd.conf config file\n");
}

// The traditional error numbers, their texts, and what the daemon ends with.
TEST(RegErrors, CodesAndTexts) {
    const std::pair<int, const char*> cases[] = {
        {11, "Range endpoint too large\n"},
        {16, "Bad number\n"},
        {25, "``\\ digit'' out of range\n"},
        {36, "Illegal or missing delimiter\n"},
        {41, "No remembered search string\n"},
        {42, "\\( \\) imbalance\n"},
        {43, "Too many \\(\n"},
        {44, "More than 2 numbers  given  in \\{ \\}\n"},
        {45, "} expected after \\\n"},
        {46, "First number exceeds second in \\{ \\}\n"},
        {49, "[] imbalance\n"},
        {50, "Regular expression too long\n"},
        {113, "Fatal error 113 in compile\n"},
    };
    for (auto [code, text] : cases) {
        char buf[64];
        EXPECT_STREQ(stklog::regerrtext(code, buf, sizeof buf), text) << code;
    }
    // regerr exits with the error number, so it runs in a child, where setting cfgline leaves the
    // parent's value alone.
    auto r = ositest::inchild([] {
        dup2(1, 2);
        stklog::cfgline = 7;
        stklog::regerr(49);
    });
    EXPECT_EQ(r.status, 49);
    EXPECT_EQ(r.out, "Error in regular expression line 7: [] imbalance\n");
}

// The number is taken from the brackets in the message, severity and prefix from the stklog
// globals, which must be set before doaction. The first message reaches alarms.log by severity 2
// and num.log by 0312; the one without brackets, at severity 5, matches nothing.
TEST_F(Rules, SeverityNumberAndPrefixChooseTheRules) {
    rules("* severity 0123 log alarms.log\n"
          "* number 0312 log num.log\n"
          "kaltra severity 7 log kaltra.log\n"
          "* severity 0 log alarms.log 5\n");
    stklog::readcfg();
    // One stream however many rules name the path, with the first's limit.
    EXPECT_EQ(stklog::firstlog.size(), 3u);
    EXPECT_EQ(firstexp[0].log, firstexp[3].log);
    EXPECT_EQ(firstexp[0].log->size, 0);
    struct {
        const char* prefix;
        int sev;
        const char* msg;
    } msgs[] = {{"a", 2, "a 10:00:00[0312] two\n"},
                {"kaltra", 7, "kaltra 10:00:00[....] seven\n"},
                {"b", 5, "b 10:00:00[0312]"},
                {"c", 5, "c no field at all\n"}};
    for (const auto& m : msgs) {
        stklog::msgprefix = m.prefix;
        stklog::severity = uint8_t(m.sev);
        stklog::doaction(m.msg);
    }
    // Severity 0 matches two rules on the same file: written twice.
    stklog::severity = 0;
    stklog::msgprefix = "z";
    stklog::doaction("z zero\n");
    // The streams are still open here, so doaction must have flushed what it wrote.
    EXPECT_EQ(get(logs + "alarms.log"), "a 10:00:00[0312] two\nz zero\nz zero\n");
    EXPECT_EQ(get(logs + "num.log"), "a 10:00:00[0312] two\nb 10:00:00[0312]");
    EXPECT_EQ(get(logs + "kaltra.log"), "kaltra 10:00:00[....] seven\n");
}

// Both rules share one stream and the first's limit of 30. The size is checked before a write: at
// 26 octets "p next" still goes in and makes 33, then the second rule's write finds 33 over 30,
// moves the file to .old and starts a new one.
TEST_F(Rules, RotationKeepsTheOldContentsForEveryRuleOfThePath) {
    rules("* severity 1 log rot.log 30\n"
          "* severity 1 log rot.log 1000\n");
    stklog::readcfg();
    stklog::severity = 1;
    stklog::msgprefix = "p";
    stklog::doaction("p first line\n"); // written twice: 26 octets
    stklog::doaction("p next\n");       // 33 octets before the second rule's write
    EXPECT_EQ(get(logs + "rot.log.old"), "p first line\np first line\np next\n");
    EXPECT_EQ(get(logs + "rot.log"), "p next\n");
}

// What \1 or %CURMSG% brings in must reach the script as one argument, so $(touch pwned) is handed
// over and not run. The last text contains \1 and %CURMSG% itself and shows that inserted text is
// not expanded again.
TEST_F(Rules, BackReferencesReachTheShellAsData) {
    std::string out = dir + "/args";
    std::string script = dir + "/show";
    // The script renames its finished output, since await returns once the file is not empty and
    // could otherwise read half of it.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > " + out +
                                 ".tmp\nmv " + out + ".tmp " + out + "\n";
    chmod(script.c_str(), 0755);
    rules("* find /err \\(.*\\)$/ exec " + script + " \\1 \\0 \\2 %CURMSG%\n");
    stklog::readcfg();
    stklog::msgprefix = "x";
    // "touch pwned" uses a relative path, so the working directory must be the one checked at the
    // end.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const char* hostile[] = {"'; touch pwned #", "`touch pwned`", "$(touch pwned)",
                             "\"; touch pwned; \"", "a\\1 %CURMSG% b"};
    for (const char* h : hostile) {
        // Otherwise await could return the previous round's output.
        fs::remove(out);
        std::string msg = std::string("x err ") + h;
        stklog::doaction(msg);
        std::string got = await(out);
        // Backslash 0 and 2 stay as written: the shell takes them as quoted
        // digits.
        EXPECT_EQ(got, "<" + std::string(h) + "><0><2><" + msg + ">") << h;
    }
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    ASSERT_EQ(chdir("/"), 0);
}

// A script named mailx, first in PATH, records its arguments and input, overwriting the file each
// time. The file is read without waiting, so the mail action must have finished on return. A line
// that begins with ~ can be a command to mailx; the blank put in front prevents that.
TEST_F(Rules, MailGoesToTheRulesRecipientsWithoutEscapes) {
    std::string bin = dir + "/bin";
    fs::create_directories(bin);
    std::string out = dir + "/mail";
    std::ofstream(bin + "/mailx") << "#!/bin/sh\n{ for a in \"$@\"; do printf '<%s>' \"$a\"; done; "
                                     "echo; cat; } > "
                                  << out << "\n";
    chmod((bin + "/mailx").c_str(), 0755);
    std::string path = getenv("PATH");
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    rules("* dead mail ops@host\n"
          "* find /boom/ mail ops@host,dev see %CURMSG%\n"
          "* severity 4 mail ops@host\n");
    stklog::readcfg();
    stklog::dead_rules("xfrrespd");
    EXPECT_EQ(get(out), "<-s><Osi Alarmer message><ops@host>\nOsi Alarmer Message:\n\n"
                        "Process xfrrespd has been killed\n");
    // This message also matches /boom/, but that rule's mail is overwritten by the one from the
    // later severity rule.
    stklog::msgprefix = "m";
    stklog::severity = 4;
    stklog::doaction("m boom\n~! touch pwned\n");
    // The severity rule mails the message itself.
    EXPECT_EQ(get(out), "<-s><Osi Alarmer message><ops@host>\nOsi Alarmer Message:\n\n"
                        "m boom\n ~! touch pwned\n");
    // With severity 0 only the find rule applies. Its text gets a line end after the message's
    // own, hence the empty line at the end.
    stklog::severity = 0;
    stklog::doaction("m boom\n~! touch pwned\n");
    EXPECT_EQ(get(out), "<-s><Osi Alarmer message><ops@host,dev>\nOsi Alarmer Message:\n\n"
                        "see m boom\n ~! touch pwned\n\n");
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(fs::exists("pwned"));
}

// A rule with a prefix applies to that process alone, * to both, and log writes the bare name
// without a line end, so all.log reads otherxfrrespd.
TEST_F(Rules, DeadRulesByPrefixAndWatchesByProcess) {
    rules("xfrrespd dead log dead.log\n"
          "* dead log all.log\n"
          "watch cmd_test_never_runs nobody\n"
          "watch test_cmd tester\n");
    stklog::readcfg();
    stklog::dead_rules("other");
    stklog::dead_rules("xfrrespd");
    EXPECT_EQ(get(logs + "dead.log"), "xfrrespd");
    EXPECT_EQ(get(logs + "all.log"), "otherxfrrespd");
    // A watch whose process is not found stays pending; one that is found is in use and holds its
    // pid. The second count needs a running process named test_cmd.
    int pending = 0, armed = 0;
    for (auto& c : stklog::task_tab1) {
        if (c.pending && std::string(c.prefix) == "nobody") ++pending;
        if (c.inuse && std::string(c.prefix) == "tester" && c.pid > 0) ++armed;
    }
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(armed, 1);
}

} // namespace
