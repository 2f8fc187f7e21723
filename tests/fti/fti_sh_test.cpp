// The interactive initiator's command line and its commands on local data,
// with the lines they print.
#include "fti/ftish.h"

#include "fti/ftirdb.h"
#include "fti/ftiutil.h"
#include "tests/fti/ftifix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> printed;
void dpl(const char* t) {
    printed.emplace_back(t);
}
void dpln(const char* t) {
    printed.emplace_back(std::string(t) + "\n");
}

std::string all() {
    std::string s;
    for (const std::string& l : printed)
        s += l;
    return s;
}

class Shell : public ftitest::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        snprintf(RDBDIR, sizeof RDBDIR, "%s", dir.c_str());
        snprintf(DOCKDIR, sizeof DOCKDIR, "%s", dir.c_str());
        fti_dpl = dpl;
        fti_dpln = dpln;
        printed.clear();
    }
    // Parses and runs one line as the command loop does for these commands.
    int parse(const std::string& text) {
        set_var();
        std::snprintf(line, sizeof line, "%s", text.c_str());
        return setfield(line);
    }
    void run(const std::string& text) {
        printed.clear();
        ASSERT_EQ(parse(text), 1) << all();
        std::string cmd = opts.posparm[0];
        if (cmd == "rdb") ftish_rdb();
        if (cmd == "trf") ftish_trf();
    }
    char line[CMDLINELG];
};

TEST_F(Shell, OptionsAndPositionalFields) {
    ASSERT_EQ(parse("  put  a\\ b  remote -d F2 -e -o s -z 4096 -a acct -p pw\n"), 1);
    EXPECT_STREQ(opts.posparm[0], "put");
    EXPECT_STREQ(opts.posparm[1], "a b");
    EXPECT_STREQ(opts.posparm[2], "remote");
    EXPECT_EQ(opts.doctyp, 2);
    EXPECT_EQ(opts.etag, 1);
    EXPECT_EQ(opts.overd, 's');
    EXPECT_EQ(opts.zopt, 1);
    EXPECT_EQ(opts.fsize, 4096);
    EXPECT_STREQ(opts.accnt, "acct");
    EXPECT_STREQ(opts.psswd, "pw");
    EXPECT_EQ(opts.rtag, 0);

    ASSERT_EQ(parse("open host1 -nuser1 -a"), 1);
    EXPECT_STREQ(opts.usname, "user1");
    EXPECT_STREQ(opts.accnt, ""); // given without a value
    EXPECT_EQ(opts.psswd, nullptr);

    ASSERT_EQ(parse("read f -t e -f 5"), 1);
    EXPECT_STREQ(opts.topt, "e");
    EXPECT_EQ(opts.fromval, 5);

    ASSERT_EQ(parse(""), 1);
    EXPECT_EQ(opts.posparm[0], nullptr);
}

TEST_F(Shell, LinesThatAreRefused) {
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {
        {"put a b c d", "Too many positional fields\n"},
        {"put a -q", "Invalid switch -q\n"},
        {"put a -Q", "Invalid switch -Q\n"},
        {"put a -", "Incomplete command\n"},
        {"put a -ex", "Syntax error\n"},
        {"put a -d f4", "Correct syntax: -d [f1|f2|f3|n9|i1]\n"},
        {"put a -d", "Correct syntax: -d [f1|f2|f3|n9|i1]\n"},
        {"read a -f five", "Syntax error\n"},
        {"put a -7", "Invalid switch -7\n"},
    };
    for (const Case& c : cases) {
        printed.clear();
        EXPECT_EQ(parse(c.line), 0) << c.line;
        EXPECT_EQ(all(), c.says) << c.line;
    }
}

TEST_F(Shell, DocumentTypeNames) {
    struct Case {
        const char* t;
        int n;
    } cases[] = {{"f1", 1}, {"F2", 2}, {"f3", 3}, {"n9", 9}, {"I1", 10}, {"f0", 0},
                 {"f4", 0}, {"n8", 0}, {"i2", 0}, {"f", 0},  {"f11", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(setdoctyp(c.t), c.n) << c.t;
}

TEST_F(Shell, RemoteSystemsDatabase) {
    run("rdb add sys1 -n h0A0B0C -p cAPP -h c");
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "sys1");
    ASSERT_EQ(rdbget(&r, 0), 1) << all();
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.naddlen, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.nadd), 3), "\x0a\x0b\x0c");
    EXPECT_EQ(r.psellen, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.psel), 3), "APP");
    EXPECT_EQ(all().rfind("sys1\n", 0), 0u) << all(); // the record printed

    run("rdb o sys1");
    ASSERT_EQ(rdbget(&r, 0), 1);
    EXPECT_EQ(r.state, 1);
    run("rdb c sys1"); // "c" is close
    ASSERT_EQ(rdbget(&r, 0), 1);
    EXPECT_EQ(r.state, 0);

    run("rdb change sys1 -a O1-3-9999-1-I5 -z 2");
    ASSERT_EQ(rdbget(&r, 0), 1);
    EXPECT_EQ(std::string(r.aet, size_t(r.aetlen)), "O1-3-9999-1-I5");
    EXPECT_EQ(r.subnet, 2);
    EXPECT_EQ(r.naddlen, 3); // kept

    const std::pair<std::string, std::string> refusals[] = {
        {"rdb add sys2", "Network address required\n"},
        {"rdb add sys2 -n h0A -p h" + std::string(68, '1'), "Invalid presentation selector\n"},
        {"rdb add sys2 -n h0A -s c" + std::string(34, 'x'), "Invalid session selector\n"},
        {"rdb add sys2 -n h0A -t hZZ", "Invalid transport selector\n"},
        {"rdb add sys2 -n c" + std::string(42, 'x'), "Invalid network address\n"},
        {"rdb add sys2 -n h0A -a " + std::string(36, 'x'), "Invalid application entity title\n"},
        {"rdb add", "Host name required\n"},
        {"rdb add sys345678", "Unknown host sys345678\n"},
        {"rdb show sys3456789", "Invalid host name length\n"},
        {"rdb frob sys1", "Rdb: commands are add, change, delete, show, list, open, close\n"},
    };
    for (const auto& [l, says] : refusals) {
        run(l);
        EXPECT_EQ(all(), says) << l;
    }
    RemoteSystemRecord none{};
    std::strcpy(none.sysname, "sys2");
    EXPECT_EQ(rdbget(&none, 0), 0); // nothing written

    run("rdb delete sys1");
    EXPECT_EQ(all(), "");
    EXPECT_EQ(rdbget(&r, 0), 0);
    run("rdb show sys1");
    EXPECT_NE(all(), "");
}

TEST_F(Shell, Transfers) {
    run("trf list");
    EXPECT_EQ(all(), ""); // no dockets: nothing

    dockparm p{};
    p.role = 'i';
    p.onum = 7;
    snprintf(p.path, sizeof p.path, "/data/f");
    dockrec r{};
    char name[DOCKLISTW];
    ASSERT_EQ(new_docket(&p, &r, name), 0);
    dock_close();
    run("trf l");
    EXPECT_EQ(all(), "Transfer number : 7\n");
    run("trf show 7");
    EXPECT_EQ(all().rfind("7 i - ", 0), 0u) << all();
    run("trf show");
    EXPECT_EQ(all(), "Transfer Number required \n");
    run("trf x");
    EXPECT_EQ(all(), "Trf: commands are list, show, delete\n");
    run("trf delete 7");
    EXPECT_EQ(all(), "");
    run("trf list");
    EXPECT_EQ(all(), "");
}

} // namespace
