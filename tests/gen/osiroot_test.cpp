/*
 * Tests how osiputenv settles OSIROOT and how osisyspath puts a path under OSISYSROOT. Each test
 * makes a temporary directory its system root, so the pointer file is written there and not in the
 * real tree. Both variables belong to the whole process, so the fixture clears them afterwards.
 */
#include "gen/osiroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

class OsiRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/osiroot.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OSISYSROOT", dir.c_str(), 1);
        unsetenv("OSIROOT");
        fs::create_directories(dir + "/etc/opt/HLVDconn");
    }
    void TearDown() override {
        unsetenv("OSISYSROOT");
        unsetenv("OSIROOT");
        fs::remove_all(dir);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // osiputenv runs.
    void pointer(const std::string& text) { std::ofstream(dir + OSI_PATH_ROOTFILE) << text; }
    std::string dir;
};

TEST_F(OsiRoot, PointerFileCases) {
    struct Case {
        const char* file; // nullptr: no pointer file
        int rc;
        const char* root; // expected OSIROOT, nullptr: unset
    } cases[] = {
        {nullptr, -2, nullptr},        {"", -2, nullptr},     {"/opt/inst\n", 0, "/opt/inst"},
        {"/opt/inst", 0, "/opt/inst"}, {"/a\n/b\n", 0, "/a"},
    };
    for (const auto& c : cases) {
        // A set OSIROOT wins over the file: without this the "/a" row would still see "/opt/inst"
        // from the row before.
        unsetenv("OSIROOT");
        fs::remove(dir + OSI_PATH_ROOTFILE);
        if (c.file) pointer(c.file);
        EXPECT_EQ(osiputenv(), c.rc) << (c.file ? c.file : "(none)");
        const char* got = getenv("OSIROOT");
        if (c.root) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.root);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

TEST_F(OsiRoot, SetVariableWins) {
    pointer("/from/file\n");
    setenv("OSIROOT", "/from/env", 1);
    EXPECT_EQ(osiputenv(), 0);
    EXPECT_STREQ(getenv("OSIROOT"), "/from/env");
}

TEST_F(OsiRoot, SysPathUnderSysRoot) {
    EXPECT_EQ(osisyspath("/tmp/x"), dir + "/tmp/x");
    char small[8];
    EXPECT_EQ(osisyspath("/tmp/a-long-name", small, sizeof small), -1);
    EXPECT_EQ(small[0], '\0');
    // The variable is looked up on each call, so the prefix disappears at once.
    unsetenv("OSISYSROOT");
    EXPECT_EQ(osisyspath("/tmp/x"), "/tmp/x");
}
