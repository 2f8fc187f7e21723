// The error-status record and every text table: what each printer puts on
// the lines, by status code and detail, exactly.
#include "ftc/ftcesr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Status code -> the line ftiesmsg prints for a local error without detail.
const std::vector<std::pair<int, std::string>> STATUSLINES = {
    {0, ""},
    {1, "Incorrect environment variable"},
    {2, "Command not supported"},
    {3, "Incomplete command"},
    {4, "Invalid switch -"},
    {5, "Error, connection not established"},
    {6, "Error, connection already established"},
    {7, "Local file name required"},
    {8, "Remote file name required"},
    {9, "Too many positional fields"},
    {10, "Syntax error"},
    {11, "Unknown host name"},
    {12, "Error opening local file"},
    {13, "Error opening remote file"},
    {14, "Error connecting to host"},
    {15, "Error closing local file"},
    {16, "Error closing remote file"},
    {17, "Error sending file, transfer cancelled"},
    {18, "Error receiving file, transfer cancelled"},
    {19, "Function not available on this host"},
    {20, "No response from host"},
    {21, "Connection aborted"},
    {22, "Correct syntax: -d [f1|f2|f3|n9|i1]"},
    {23, "Error closing remote host"},
    {24, "Error writing host information"},
    {25, "Error reading shadow file"},
    {26, "Error reading default shadow file"},
    {27, "Permissions are: ripxetcd"},
    {28, "Inconsistent parameters"},
    {29, "Invalid path name"},
    {30, "Error reading host information"},
    {31, "Error reading local file"},
    {32, "Error writing local file"},
    {33, "Error writing shadow file"},
    {34, "Invalid string significance "},
    {35, "Error deleting remote file"},
    {36, "Error creating remote file"},
    {37, "Error renaming remote file"},
    {38, "Error reading remote file attributes"},
    {39, "Document type required"},
    {40, "Invalid document type"},
    {41, "Rdb: commands are add, change, delete, show, list, open, close"},
    {42, "Host name required"},
    {43, "Network address required"},
    {44, "Unknown host "},
    {45, "Invalid presentation selector"},
    {46, "Invalid session selector"},
    {47, "Invalid transport selector"},
    {48, "Invalid network address"},
    {49, "Invalid application entity title"},
    {50, "Unable to create host"},
    {51, "Unable to delete host"},
    {52, "Invalid host name length"},
    {53, "Override options are: o(ld), n(ew), s(elect) or f(ail)"},
    {54, "Unable to list hosts"},
    {55, "Host is closed"},
    {56, "Invalid universal class number"},
    {57, "Unable to open input file"},
    {58, "String significance required"},
    {59, "Processing error in FTR"},
    {60, "Residual error from FTAM"},
    {61, "Error locating FADU"},
    {62, "Error truncating file"},
    {63, "Error reading file, transfer cancelled"},
    {64, ""},
    {65, ""},
    {66, "Error selecting remote file"},
    {67, "Error deselecting remote file"},
    {68, "Error getting transfer number"},
    {69, "Error recovering transfer"},
    {70, "Error creating docket"},
    {71, "Error writing docket"},
    {72, "Error reading docket"},
    {73, "Error deleting docket"},
    {74, ""},
    {75, ""},
    {76, ""},
    {77, ""},
    {78, ""},
    {79, ""},
    {80, "Transfer Number required "},
    {81, "Trf: commands are list, show, delete"},
};
// Local code less 40000 -> the detail line.
const std::vector<std::pair<int, std::string>> LOCALLINES = {
    {1, "1: Illegal document type parameters"},
    {2, "2: Invalid mode in F-Open-ind"},
    {3, "3: Subsequent error"},
    {4, "4: No file name in F-Create-ind"},
    {5, "5: No file name in F-ChAtt-ind"},
    {6, "6: No composite attributes in F-Create-ind"},
    {7, "7: Unknown user in F-Init-ind"},
    {8, "8: Invalid user identity "},
    {9, "9: Invalid service class in F-Init-ind"},
    {10, "10: Invalid password in F-Init-ind"},
    {11, "11: Invalid Data Element type"},
    {12, "12: Invalid Universal Class"},
    {13, "13: Invalid Data Element size"},
    {14, "14: Time-out"},
    {15, "15: Invalid INTAP_1 record length"},
    {16, "16: Cannot read at end of file"},
    {17, "17: FADU id. error in F-Read-ind"},
    {18, "18: Cannot locate FADU"},
    {19, "19: Cannot truncate file"},
    {20, "20: File name too long"},
    {21, "21: Invalid document type"},
    {22, "22: Invalid overwrite parameter"},
    {23, "23: No document type in F-Open-cnf"},
    {24, "24: Unsupported Special local file type"},
    {25, "25: Invalid FTAM_1 or FTAM_2 string length"},
    {26, "26: Recovery error - bad checkpoint"},
    {27, "27: Recovery error - corrupted docket"},
    {28, "28: Recovery error - no docket "},
    {29, "29: Recovery error - no recovery point"},
    {30, "30: Recovery error - content type inconsistent"},
    {31, "31: Recovery error - unspecific"},
};
// FTAM diagnostic identifier -> the detail line.
const std::vector<std::pair<int, std::string>> DIAGLINES = {
    {0, "0: No reason"},
    {1, "1: Responder error (unspecific)"},
    {2, "2: System shutdown"},
    {3, "3: FTAM management problem (unspecific)"},
    {4, "4: FTAM management, bad account"},
    {5, "5: FTAM management, security not passed"},
    {6, "6: Delay may be encountered"},
    {7, "7: Initiator error (unspecific)"},
    {8, "8: Subsequent error"},
    {9, "9: Temporal insufficiency of resources"},
    {10, "10: Access request violates VFS security"},
    {11, "11: Access request violates local security"},
    {1000, "1000: Conflicting parameter value"},
    {1001, "1001: Unsupported parameter value"},
    {1002, "1002: Mandatory parameter not set"},
    {1003, "1003: Unsupported parameter"},
    {1004, "1004: Duplicated parameter"},
    {1005, "1005: Illegal parameter type"},
    {1006, "1006: Unsupported parameter type"},
    {1007, "1007: FTAM protocol error (unspecific)"},
    {1008, "1008: FTAM protocol error, procedure error"},
    {1009, "1009: FTAM protocol error, functional unit error"},
    {1010, "1010: FTAM protocol error, corruption error"},
    {1011, "1011: Lower layer failure"},
    {1012, "1012: Lower layer addressing error"},
    {1013, "1013: Timeout"},
    {1014, "1014: System shutdown"},
    {1015, "1015: Illegal grouping sequence"},
    {1016, "1016: Grouping threshold violation"},
    {1017, "1017: Specific PDU request inconsistent with the current requested access"},
    {2000, "2000: Association with user not allowed"},
    {2001, "2001: (not assigned)"},
    {2002, "2002: Unsupported service class"},
    {2003, "2003: Unsupported functional unit"},
    {2004, "2004: Attribute group error (unspecific)"},
    {2005, "2005: Attribute group not supported"},
    {2006, "2006: Attribute group not allowed"},
    {2007, "2007: Bad account"},
    {2008, "2008: Association management (unspecific)"},
    {2009, "2009: Association management, bad address"},
    {2010, "2010: Association management, bad account"},
    {2011, "2011: Checkpoint window error, too large"},
    {2012, "2012: Checkpoint window error, too small"},
    {2013, "2013: Checkpoint window error, unsupported"},
    {2014, "2014: Communications QoS not supported"},
    {2015, "2015: Initiator identity unacceptable"},
    {2016, "2016: Context management refused"},
    {2017, "2017: Rollback not available"},
    {2018, "2018: Contents type list cut by responder"},
    {2019, "2019: Contents type list cut by Presentation service"},
    {2020, "2020: Invalid filestore password"},
    {2021, "2021: Incompatible service class"},
    {3000, "3000: Filename not found"},
    {3001, "3001: Selection attributes not matched"},
    {3002, "3002: Initial attributes not possible"},
    {3003, "3003: Bad attribute value"},
    {3004, "3004: Non-existent file"},
    {3005, "3005: File already exists"},
    {3006, "3006: File cannot be created"},
    {3007, "3007: File cannot be deleted"},
    {3008, "3008: Concurrency control not available"},
    {3009, "3009: Concurrency control not supported"},
    {3010, "3010: Concurrency control not possible"},
    {3011, "3011: More restrictive lock"},
    {3012, "3012: File busy"},
    {3013, "3013: File not available"},
    {3014, "3014: Access control not available"},
    {3015, "3015: Access control not supported"},
    {3016, "3016: Access control inconsistent"},
    {3017, "3017: Filename truncated"},
    {3018, "3018: Initial attributes altered"},
    {3019, "3019: Bad account"},
    {3020, "3020: Override selected existing file"},
    {3021, "3021: Override deleted and recreated file with old attributes"},
    {3022, "3022: Override deleted and recreated file with new attributes"},
    {3023, "3023: Create override, not possible"},
    {3024, "3024: Ambiguous file name"},
    {3025, "3025: Invalid create password"},
    {3026, "3026: Invalid delete password on override"},
    {3027, "3027: Bad attribute value"},
    {3028, "3028: Requested access violates permitted actions"},
    {3029, "3029: Functional unit not available for requested access"},
    {3030, "3030: File created but not selected"},
    {4000, "4000: Attribute non existent"},
    {4001, "4001: Attribute cannot be read"},
    {4002, "4002: Attribute cannot be changed"},
    {4003, "4003: Attribute not supported"},
    {4004, "4004: Bad attribute name"},
    {4005, "4005: Bad attribute value"},
    {4006, "4006: Attribute partially supported"},
    {4007, "4007: Additional set attribute value not distinct"},
    {5000, "5000: Bad FADU (unspecific)"},
    {5001, "5001: Bad FADU - size error"},
    {5002, "5002: Bad FADU - type error"},
    {5003, "5003: Bad FADU - poorly specified"},
    {5004, "5004: Bad FADU - bad location"},
    {5005, "5005: FADU does not exist"},
    {5006, "5006: FADU not available (unspecific)"},
    {5007, "5007: FADU not available for reading"},
    {5008, "5008: FADU not available for writing"},
    {5009, "5009: FADU not available for location"},
    {5010, "5010: FADU not available for erasure"},
    {5011, "5011: FADU cannot be inserted"},
    {5012, "5012: FADU cannot be replaced"},
    {5013, "5013: FADU cannot be located"},
    {5014, "5014: Bad data element type"},
    {5015, "5015: Operation not available"},
    {5016, "5016: Operation not supported"},
    {5017, "5017: Operation inconsistent"},
    {5018, "5018: Concurrency control not available"},
    {5019, "5019: Concurrency control not supported"},
    {5020, "5020: Concurrency control inconsistent"},
    {5021, "5021: Processing mode not available"},
    {5022, "5022: Processing mode not supported"},
    {5023, "5023: Processing mode inconsistent"},
    {5024, "5024: Access context not available"},
    {5025, "5025: Access context not supported"},
    {5026, "5026: Bad write (unspecific)"},
    {5027, "5027: Bad read (unspecific)"},
    {5028, "5028: Local failure (unspecific)"},
    {5029, "5029: Local failure - filespace exhausted"},
    {5030, "5030: Local failure - data corrupted"},
    {5031, "5031: Local failure - Device failure"},
    {5032, "5032: Future file size exceeded"},
    {5033, "5033: Future file size increased"},
    {5034, "5034: Not used"},
    {5035, "5035: Functional unit invalid in processing mode"},
    {5036, "5036: Contents type inconsistent"},
    {5037, "5037: Contents type simplified"},
    {5038, "5038: Duplicate FADU name"},
    {5039, "5039: Damage to select/open regime"},
    {5040, "5040: FADU locking not available on file"},
    {5041, "5041: FADU locked by another user"},
    {6000, "6000: Bad checkpoint (unspecific)"},
    {6001, "6001: Activity not unique"},
    {6002, "6002: Checkpoint outside window"},
    {6003, "6003: Activity no longer exists"},
    {6004, "6004: Activity not recognized"},
    {6005, "6005: No docket"},
    {6006, "6006: Corrupt docket"},
    {6007, "6007: File waiting restart"},
    {6008, "6008: Bad recovery point"},
    {6009, "6009: Non-existent recovery point"},
    {6010, "6010: Recovery mode not available"},
    {6011, "6011: Recovery mode inconsistent"},
    {6012, "6012: Recovery mode reduced"},
    {6013, "6013: Access control not available"},
    {6014, "6014: Access control not supported"},
    {6015, "6015: Access control inconsistent"},
    {6016, "6016: Contents type inconsistent"},
    {6017, "6017: Contents type simplified"},
};
// Index -> normal message line.
const std::vector<std::pair<int, std::string>> NORMLINES = {
    {0, "current remote path is "},
    {1, "put completed: %d bytes in %.2f secs (%.3f KBytes/s)\n"},
    {2, "get completed: %d bytes in %.2f secs (%.3f KBytes/s)\n"},
    {3, "remote file created"},
    {4, "remote file deleted"},
    {5, "remote file renamed"},
    {6, "shadow file updated"},
    {7, "connection established"},
    {8, "connection terminated"},
    {9, "host is now open"},
    {10, "host is now closed"},
    {11, " -- begin input mode --"},
    {12, " -- end input mode --"},
    {13, "current local path is "},
    {14, "current remote path is null"},
    {15, "read completed: %d bytes in %.2f secs (%.3f KBytes/s)\n"},
    {16, "dir command completed"},
    {17, "recovery available"},
    {18, "recovery not available"},
    {19, "transfer in progress : "},
    {20, "recovery mode on"},
    {21, "recovery mode off"},
    {22, "recover completed: %d bytes in %.2f secs (%.3f KBytes/s)\n"},
    {23, "Transfer number : "},
    {24, "The log file fti%d.log has been created for this FTAM session.\n"},
    {25, "move completed: %d bytes in %.2f secs (%.3f KBytes/s)\n"},
    {26, "Insertion of Escape Sequence is on"},
    {27, "Insertion of Escape Sequence is off"},
    {28, "Inactivity Timer reset"},
    {29, "Inactivity Timer default value"},
};
// Order counts here, since abbreviations are resolved by position. In the keyword test "c" must
// give 2 because "close" stands before "create", and "r" must give 7 because "ratt" is the lowest
// entry starting with r. Moving an entry therefore changes both its index and what short inputs
// mean.
const std::vector<std::pair<int, std::string>> COMMANDS_TEXTS = {
    {0, "!"},      {1, "open"},    {2, "close"},  {3, "put"},  {4, "get"},      {5, "create"},
    {6, "delete"}, {7, "ratt"},    {8, "rename"}, {9, "quit"}, {10, "rcd"},     {11, "lcd"},
    {12, "bye"},   {13, "rdb"},    {14, "shf"},   {15, "osi"}, {16, "in"},      {17, "#"},
    {18, "help"},  {19, "pwd"},    {20, "read"},  {21, "dir"}, {22, "recover"}, {23, "trf"},
    {24, "move"},  {25, "escape"}, {26, "inact"},
};
// "change" stands last, after "close", so the abbreviation "ch" has to get past index 5, which
// differs at its second letter, and reach 6.
const std::vector<std::pair<int, std::string>> RDBSUBCMDS_TEXTS = {
    {0, "add"}, {1, "delete"}, {2, "list"}, {3, "show"}, {4, "open"}, {5, "close"}, {6, "change"},
};
const std::vector<std::pair<int, std::string>> TRFSUBCMDS_TEXTS = {
    {0, "show"},
    {1, "delete"},
    {2, "list"},
};
// Leading and trailing blanks belong to the texts and are compared exactly. Entries 0 to 6 are
// labels, 7 and 8 the words for a state, 9 and 10 a pair of brackets.
const std::vector<std::pair<int, std::string>> RDBMES_TEXTS = {
    {0, " title = "}, {1, " p_sel = "}, {2, " s_sel = "}, {3, " t_sel = "},
    {4, " n_add = "}, {5, " sbnet = "}, {6, " state = "}, {7, "open"},
    {8, "closed"},    {9, " ["},        {10, "] "},
};
// The list starts at 1; entry 0 is an empty string and is checked on its own in the keyword test.
// "N9" stands at 9 and 13 and "I1" at 10 and 14, so a text does not lead back to one index.
const std::vector<std::pair<int, std::string>> DTTEXT_TEXTS = {
    {1, "F1"}, {2, "F2"}, {3, "F3"},  {4, "F4"},  {5, "F5"}, {6, "N6"},  {7, "N7"},
    {8, "N8"}, {9, "N9"}, {10, "I1"}, {11, "F6"}, {12, "?"}, {13, "N9"}, {14, "I1"},
};
// The letters come in the same order as in the text of status 27, "Permissions are: ripxetcd". A
// change to one has to be matched in the other.
const std::vector<std::pair<int, std::string>> PATEXT_TEXTS = {
    {0, "r"}, {1, "i"}, {2, "p"}, {3, "x"}, {4, "e"}, {5, "t"}, {6, "c"}, {7, "d"},
};
const std::vector<std::pair<int, std::string>> STTEXT_TEXTS = {
    {0, "v"},
    {1, "f"},
    {2, "n"},
};
// The first six labels end in "=" and the printer puts a blank and the number after them. "Local
// warning" has no "=", which is why its lines read "Local warning 3" from ftidmsg and "Local
// warning [5]" from a record.
const std::vector<std::pair<int, std::string>> SYSMES_TEXTS = {
    {0, "Unix errno ="},
    {1, "Unexpected FTAM event ="},
    {2, "FTAM diagnostic ="},
    {3, "FTAM Provider Abort diagnostic ="},
    {4, "FTAM User Abort diagnostic ="},
    {5, "Local error code ="},
    {6, "Local warning"},
};

// Capture buffer shared by both output hooks and by all the tests. The hooks only append, so a
// test has to clear it before a call whose output it compares alone, and leaves it alone when it
// wants several lines joined.
std::string printed;
// Stands in for the hook that prints part of a line. It adds no newline, so a line put out in
// pieces comes out joined in the buffer.
void dpl(const char* t) {
    printed += t;
}
// Stands in for the hook that ends a line. The newline is added here, so the expected strings can
// show exactly where each line stops.
void dpln(const char* t) {
    printed += t;
    printed += '\n';
}

// Fixture that sends the printers' output into the capture buffer and offers one helper that takes
// a status and detail through a record to its printed text. The tests use the real setters and
// printers; only the two output hooks are replaced.
class Esr : public ::testing::Test {
  protected:
    // Runs before each test. The hooks, the buffer and fti_errno are globals that outlive the
    // fixture object, so whatever an earlier test left in them has to be overwritten here.
    void SetUp() override {
        fti_dpl = dpl;
        fti_dpln = dpln;
        printed.clear();
        // The printers keep the first status they are given: after 4, 44, 80 and 34 the value is
        // still 4. Without this reset a status from an earlier test would stay and the fti_errno
        // checks would depend on the order of the tests.
        fti_errno = 0;
    }
    // The lines ftiesmsg prints for a fresh record given status and detail.
    static std::string lines(int status, int detail, int recov = 0, int cnx = 0) {
        // The record starts zeroed on each call because setstatus can build on what is already
        // there: warning bits add up, and details from 60000 up keep the old type and detail.
        esr e{};
        // The status goes in before the other two values, since setstatus with status 0 also
        // clears the recoverable field and would wipe a value set earlier.
        setstatus(&e, status, detail);
        settype(&e, recov);
        setcnxs(&e, cnx);
        // Clearing just before printing makes the result hold this record's lines alone. It also
        // discards anything a test had gathered before calling the helper.
        printed.clear();
        ftiesmsg(&e);
        // Returned by value, so the caller's string is a copy that later printing does not change.
        return printed;
    }
};

TEST_F(Esr, EveryStatusTextAsTheRecordPrintsIt) {
    // The sizes must agree, so an entry added to errmes without a line in the list above fails
    // here. Being an ASSERT, it ends the test before the loop indexes anything.
    ASSERT_EQ(STATUSLINES.size(), std::size(errmes));
    for (auto& [st, text] : STATUSLINES) {
        if (st == 0) continue; // status 0 clears the record: nothing printed
        // Codes with an empty text, such as 64 or 74, still print a line: the expected output is a
        // bare newline. That differs from status 0, where nothing at all comes out.
        EXPECT_EQ(lines(st, 0), text + "\n") << st;
        // The helper leaves its own output in the buffer, so it has to go before ftimsg prints the
        // same text by the direct way.
        printed.clear();
        EXPECT_EQ(ftimsg(st), st);
        EXPECT_EQ(printed, text + "\n") << st;
    }
    EXPECT_EQ(lines(0, 0), "");
    // Outside the table: the unknown text, never a read past it.
    for (int st : {82, 1000, -1})
        EXPECT_EQ(lines(st, 0), "Unknown error identifier\n") << st;
}

// Each code is sent as 40000 + k under status 31 and must come back without the offset, once after
// the label and once in front of its text. For k = 14 the output is "Error reading local file,
// Local error code = 14", then "14: Time-out".
TEST_F(Esr, EveryLocalCodeText) {
    for (auto& [k, line] : LOCALLINES)
        EXPECT_EQ(lines(31, 40000 + k),
                  std::string("Error reading local file, Local error code = ") + std::to_string(k) +
                      "\n" + line + "\n")
            << k;
    // 32 is the first code after the last text, 31. The number is still printed on both lines;
    // only the text gives way to the unknown one.
    EXPECT_EQ(lines(31, 40032),
              "Error reading local file, Local error code = 32\n32: Unknown error identifier\n");
}

// A record drops the base: 16005, 26005 and 36005 all print "FTAM diagnostic = 6005" and the same
// second line. ftidmsg, in the next test, does tell the three ranges apart in its label. The
// identifiers tried past the groups stop at 9998 because 9999 has a meaning of its own: 19999
// prints "None".
TEST_F(Esr, EveryDiagnosticText) {
    // Diagnostic, provider abort and user abort carry the same texts.
    for (int base : {10000, 20000, 30000})
        for (auto& [id, line] : DIAGLINES)
            EXPECT_EQ(lines(21, base + id, 2, 0),
                      "Connection aborted, FTAM diagnostic = " + std::to_string(id) + "\n" + line +
                          "\nUnrecoverable error, Connection off\n")
                << base + id;
    // Past each group's last index, and past the last group: the unknown
    // text ends the output.
    for (int id : {12, 1018, 2022, 3031, 4008, 5042, 6018, 7000, 9998})
        EXPECT_EQ(lines(21, 10000 + id),
                  "Connection aborted, FTAM diagnostic = " + std::to_string(id) + "\n" +
                      std::to_string(id) + ": Unknown error identifier\n")
            << id;
}

// Covers two printers that word the same detail differently. ftiesmsg works from a stored record
// and can add a third line on recoverability and connection; ftidmsg takes the raw code and picks
// the label from its range.
TEST_F(Esr, LabelsRecoverabilityAndConnection) {
    // (recoverable value, connection value) -> third line.
    struct {
        // Only the value 1 means recoverable or connected in these cases. 0 and 2 both print
        // "Unrecoverable error", and 0 and 7 both print "Connection off", so a plain nonzero test
        // in the printer would fail here.
        int recov, cnx;
        const char* third;
    } cases[] = {{1, 1, "Recoverable error, Connection on"},
                 {2, 1, "Unrecoverable error, Connection on"},
                 {1, 0, "Recoverable error, Connection off"},
                 {0, 7, "Unrecoverable error, Connection off"}};
    // 23004 lies in the 20000 range, so the record keeps 23004 - 20000 = 3004 and finds the text
    // "Non-existent file". The first two lines stay the same in all the cases while the third
    // varies.
    for (auto& c : cases)
        EXPECT_EQ(lines(17, 23004, c.recov, c.cnx),
                  std::string("Error sending file, transfer cancelled, FTAM diagnostic = 3004\n"
                              "3004: Non-existent file\n") +
                      c.third + "\n");
    // No diagnostic: "None", then the third line.
    EXPECT_EQ(lines(20, 19999, 1, 1),
              "No response from host, FTAM diagnostic = None\nRecoverable error, Connection on\n");
    // Every label of sysmes, as ftidmsg chooses it by range.
    struct {
        // The label and value arguments matter in the 50000 row: label 6 picks "Local warning" and
        // 3 is printed in place of the detail. In the other rows label 0 does not force "Unix
        // errno"; 4609 still gets the event label from its range.
        int detail, label, value;
        std::string first;
    } raw[] = {{13, 0, 0, "Error connecting to host, Unix errno = 13"},
               {4609, 0, 0, "Error connecting to host, Unexpected FTAM event = 4609"},
               {12001, 0, 0, "Error connecting to host, FTAM diagnostic = 2001"},
               {26005, 0, 0, "Error connecting to host, FTAM Provider Abort diagnostic = 6005"},
               {30002, 0, 0, "Error connecting to host, FTAM User Abort diagnostic = 2"},
               {40014, 0, 0, "Error connecting to host, Local error code = 14"},
               {50000, 6, 3, "Error connecting to host, Local warning 3"},
               {0, 0, 0, "Error connecting to host"}};
    // Ends the test if sysmes and the list differ in length, before the loop uses the list's
    // indexes on the array.
    ASSERT_EQ(SYSMES_TEXTS.size(), std::size(sysmes));
    for (auto& [k, t] : SYSMES_TEXTS)
        EXPECT_EQ(sysmes[k], t);
    for (auto& r : raw) {
        printed.clear();
        // The return value is the status passed in, 14, whatever the detail was.
        EXPECT_EQ(ftidmsg(14, r.detail, 0, r.label, r.value), 14);
        // Only the text before the first newline is compared, because the second line depends on
        // the kind of detail and is checked separately below.
        EXPECT_EQ(printed.substr(0, printed.find('\n')), r.first) << r.detail;
    }
    // The second lines of ftidmsg: the system's text, a diagnostic, a
    // local code; an event has none.
    printed.clear();
    ftidmsg(14, 26005, 0, 0, 0);
    EXPECT_EQ(printed,
              "Error connecting to host, FTAM Provider Abort diagnostic = 6005\n6005: No docket\n");
    printed.clear();
    ftidmsg(14, 4609, 0, 0, 0);
    EXPECT_EQ(printed, "Error connecting to host, Unexpected FTAM event = 4609\n");
    printed.clear();
    ftidmsg(14, 13, 0, 0, 0);
    // The expected text is asked of the C library at run time, so the test does not fix the
    // system's wording for errno 13.
    EXPECT_EQ(printed, std::string("Error connecting to host, Unix errno = 13\n13: ") +
                           strerrordesc_np(13) + "\n");
    // Status 14 is the first one given to ftidmsg in this test. The earlier records with 17 and 20
    // left no trace here, which shows that setting and printing a record does not touch fti_errno.
    EXPECT_EQ(fti_errno, 14);
}

// Follows one detail number into the type and detail fields, mostly next to the line printed for
// it. One record is reused for several calls, so each setstatus must also replace the type left by
// the one before.
TEST_F(Esr, RecordCases) {
    esr e{};
    // A status with no detail is stored as a local error with detail 0, and the printer then
    // leaves out both the label and the second line.
    setstatus(&e, 5, 0);
    EXPECT_EQ(e.type, ESLOCAL);
    EXPECT_EQ(e.detail, 0);
    EXPECT_EQ(lines(5, 0), "Error, connection not established\n");
    EXPECT_EQ(lines(14, 13), std::string("Error connecting to host, Unix errno = 13\n13: ") +
                                 strerrordesc_np(EACCES) + "\n");
    // A number the system has no text for.
    EXPECT_EQ(lines(14, 9000),
              "Error connecting to host, Unix errno = 9000\n9000: Unknown error identifier\n");
    // 4609 becomes an event although 9000, just above, is still printed as a Unix errno. The event
    // range thus lies inside the numbers below 10000, and an event has no second line.
    setstatus(&e, 60, 4609);
    EXPECT_EQ(e.type, ESEVENT);
    EXPECT_EQ(lines(60, 4609), "Residual error from FTAM, Unexpected FTAM event = 4609\n");
    // The 20000 base is taken off before storing, and the type no longer says whether the code
    // came as a diagnostic or as an abort.
    setstatus(&e, 17, 23004);
    EXPECT_EQ(e.type, ESDIAG);
    EXPECT_EQ(e.detail, 3004);
    setstatus(&e, 17, 40014);
    EXPECT_EQ(e.type, ESLOCAL);
    EXPECT_EQ(e.detail, 14);
    EXPECT_EQ(lines(17, 40014), "Error sending file, transfer cancelled, Local error code = 14\n"
                                "14: Time-out\n");
    // Warning bits gather.
    esr w{};
    // 50001 and 50004 carry the values 1 and 4. The second call adds to the first instead of
    // replacing it, which leaves 5 in detail.
    setstatus(&w, 1, 50001);
    setstatus(&w, 1, 50004);
    EXPECT_EQ(w.type, ESINIT);
    EXPECT_EQ(w.detail, 5);
    printed.clear();
    ftiesmsg(&w);
    // Status 1 reads "Incorrect environment initialisation" here, not the "Incorrect environment
    // variable" of the status list: a record holding warnings takes its text from somewhere else.
    EXPECT_EQ(printed, "Incorrect environment initialisation, Local warning [5]\n");
    // The value 2 joins the 5 already there and gives 7, though the status has changed. Status 30
    // has a text in the status list but none for a warning record, hence the unknown text.
    setstatus(&w, 30, 50002);
    printed.clear();
    ftiesmsg(&w);
    EXPECT_EQ(printed, "Unknown error identifier, Local warning [7]\n");
    // 60000 and above: the status only.
    esr k{};
    // Fills the record first, so that the next call can be seen to change the status from 14 to 61
    // while type and detail 13 stay.
    setstatus(&k, 14, 13);
    setstatus(&k, 61, 61000);
    EXPECT_EQ(k.status, 61u);
    EXPECT_EQ(k.type, ESSYSTEM);
    EXPECT_EQ(k.detail, 13);
    // Status 0 clears all but the connection word.
    k.connection = 1;
    // This field and the reserved word are still zero from the initialisation. They get nonzero
    // values so that the checks below prove that status 0 really clears them.
    k.recoverable = 1;
    k.resv[0] = 9;
    setstatus(&k, 0, 0);
    EXPECT_EQ(k.type, 0u);
    EXPECT_EQ(k.status, 0u);
    EXPECT_EQ(k.recoverable, 0u);
    EXPECT_EQ(k.detail, 0);
    EXPECT_EQ(k.resv[0], 0);
    EXPECT_EQ(k.connection, 1u);
    // settype takes one octet.
    settype(&k, 0x101);
    // 0x101 has 1 in its low octet, and that is what is stored. The field was 0 after the clearing
    // above, so the 1 can only come from this call.
    EXPECT_EQ(k.recoverable, 1u);
    // A value of 3 is not stored; the field still reads 1 afterwards.
    settype(&k, 3);
    EXPECT_EQ(k.recoverable, 1u);
}

// The four printers differ in how they write the value after the text: as a character, in hex
// without a prefix (255 gives "ff"), as a signed decimal and as a string. They add no separator,
// so these texts end in their own blank or hyphen. The buffer is not cleared in between, and the
// four lines are compared together.
TEST_F(Esr, StatusPrintersAndTheFirstStatus) {
    EXPECT_EQ(fticmsg(4, 'q'), 4);
    EXPECT_EQ(ftixmsg(44, 255), 44);
    EXPECT_EQ(ftid0msg(80, -3), 80);
    EXPECT_EQ(ftismsg(34, "x"), 34);
    EXPECT_EQ(printed, "Invalid switch -q\nUnknown host ff\nTransfer Number required -3\n"
                       "Invalid string significance x\n");
    // 4 was the first status printed; 44, 80 and 34 came later and did not replace it.
    EXPECT_EQ(fti_errno, 4);
}

TEST_F(Esr, EveryNormalMessage) {
    ASSERT_EQ(NORMLINES.size(), std::size(normes));
    for (auto& [k, t] : NORMLINES) {
        printed.clear();
        // ftinor prints the stored text untouched, so the completion lines show their %
        // conversions as they are. Those texts already end in a newline, and the one added after
        // them makes a blank line.
        ftinor(k);
        EXPECT_EQ(printed, t + "\n") << k;
    }
    printed.clear();
    ftisnor(0, "/tmp");
    ftidnor(23, 17);
    EXPECT_EQ(printed, "current remote path is /tmp\nTransfer number : 17\n");
    // The completion lines, with counts past 2 GiB.
    printed.clear();
    // 3LL << 30 is 3221225472, more than a signed 32-bit int can hold, although the stored text
    // says %d. The count must print in full. The rate is passed in, not worked out by the printer:
    // 3145728 KBytes in 2.5 seconds give 1258291.2.
    fti3dnor(1, 3LL << 30, 2.5, 1258291.2);
    fti3dnor(22, 10, 0.001, 9.765);
    EXPECT_EQ(printed, "put completed: 3221225472 bytes in 2.50 secs (1258291.200 KBytes/s)\n"
                       "recover completed: 10 bytes in 0.00 secs (9.765 KBytes/s)\n");
    // A text that is no completion line is no format.
    printed.clear();
    // Text 24 contains a %d, but the count must not be put into it. Its own newline is also the
    // only one expected, unlike the output of ftinor for the same text.
    fti3dnor(24, 1, 1, 1);
    EXPECT_EQ(printed, "The log file fti%d.log has been created for this FTAM session.\n");
}

// Checks the lookup by keyword and then compares the remaining tables entry by entry with the
// lists at the top.
TEST_F(Esr, KeywordsAndTheOtherTables) {
    for (auto& [k, t] : COMMANDS_TEXTS) {
        EXPECT_EQ(commands[k], t);
        // Each full word must find its own index even where it also begins another word: "in"
        // gives 16 and not 26, the index of "inact".
        EXPECT_EQ(ftifkw(t.c_str(), commands, 27), k) << t;
    }
    struct {
        // The lowest entry that begins with the word wins: "re" passes over "ratt" at 7 and gives
        // 8, "rename". An empty word fits the very first entry and gives 0. "openx" is longer than
        // "open", so it matches nothing and gives -1.
        const char* w;
        int k;
    } kw[] = {{"c", 2}, {"r", 7}, {"xyz", -1}, {"", 0}, {"re", 8}, {"openx", -1}};
    for (auto& c : kw)
        EXPECT_EQ(ftifkw(c.w, commands, 27), c.k) << c.w;
    // A null word gives -1, while the empty word above gives 0; callers can tell the two apart.
    EXPECT_EQ(ftifkw(nullptr, commands, 27), -1);
    EXPECT_EQ(ftifkw("ch", rdbsubcmds, 7), 6);
    EXPECT_EQ(ftifkw("l", trfsubcmds, 3), 2);
    // Compares a list with a table of n entries. Among the tables passed below only dttext has 15,
    // and its list leaves out entry 0, hence the extra 1. Another table that grew to 15 entries
    // would need this condition changed. A failed ASSERT leaves just the lambda, so the other
    // tables are still compared.
    auto same = [](const auto& exp, const char* const* tab, size_t n) {
        ASSERT_EQ(exp.size() + (n == 15 ? 1 : 0), n);
        for (auto& [k, t] : exp)
            EXPECT_EQ(tab[k], t) << k;
    };
    same(RDBSUBCMDS_TEXTS, rdbsubcmds, std::size(rdbsubcmds));
    same(TRFSUBCMDS_TEXTS, trfsubcmds, std::size(trfsubcmds));
    same(RDBMES_TEXTS, rdbmes, std::size(rdbmes));
    same(DTTEXT_TEXTS, dttext, std::size(dttext));
    same(PATEXT_TEXTS, patext, std::size(patext));
    same(STTEXT_TEXTS, sttext, std::size(sttext));
    EXPECT_STREQ(dttext[0], "");
    EXPECT_STREQ(hyphen, "-");
    EXPECT_STREQ(qmark, "?");
    // The three parts are joined so that the whole help screen is compared, with its column
    // spacing and line breaks.
    EXPECT_EQ(std::string(helpmsg1) + helpmsg2 + helpmsg3,
              "commands are : open  close  get  put  create   delete  rename \n"
              "               ratt  rcd    lcd  bye  quit     shf     rdb\n"
              "               !     in     pwd  read inact    recover move  dir trf\n");
    EXPECT_STREQ(typmes[0], "Recoverable error");
    // The index is not the connection value: entry 1 is "Connection off", whereas a connection
    // value of 1 prints "Connection on".
    EXPECT_STREQ(cnxmes[1], "Connection off");
    EXPECT_STREQ(warmes[0], "");
}

} // namespace
