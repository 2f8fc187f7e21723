#include "pku/pkucmdf.h"

#include "tests/pku/pkufix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// What the event loop would see: each statement, then "|" when more input
// is due at once or "/" when the dispatcher runs. A "<name" statement pushes
// the file name of the test directory, as the operator statement does.
struct Reading {
    std::string dir, log;
    int maxdepth = 0;
    bool got = false;
};

void deliver(const char* line, int len, void* arg) {
    Reading& r = *static_cast<Reading*>(arg);
    std::string s(line, size_t(len));
    r.log += s;
    r.got = true;
    if (s.size() > 1 && s[0] == '<') {
        cmdf_setname(r.dir + "/" + s.substr(1));
        cmdf_push();
    }
}

std::string readall(Reading& r) {
    for (int steps = 0; steps < 10000; steps++) {
        r.got = false;
        if (cmdf_depth > r.maxdepth) r.maxdepth = cmdf_depth;
        int rc = cmdf_line(deliver, &r);
        if (rc < 0) break;
        if (cmdf_depth > r.maxdepth) r.maxdepth = cmdf_depth;
        // Ends of files and comments deliver nothing and are not marked.
        if (r.got) r.log += rc ? '|' : '/';
    }
    return r.log;
}

class PkuCmdf : public PkuSysroot {
  protected:
    void TearDown() override {
        while (cmdf_depth)
            cmdf_pop();
        cmdf_initx = -1;
        PkuSysroot::TearDown();
    }
    std::string path(const std::string& n) const { return dir + "/" + n; }
};

} // namespace

TEST_F(PkuCmdf, Rules) {
    const std::string A1022(1022, 'A'), A1030(1030, 'A');
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // first is pushed
        std::string log;
        std::string out{};
        int maxdepth = 1;
    } cases[] = {
        {"plain", {{"m", "a\nb c\n"}}, "a/b c/"},
        {"comments", {{"m", ";x\n#y+\na\n"}}, "a/"},
        {"plus lines run in one turn", {{"m", "a+\nb+\nc\nd\n"}}, "a|b|c/d/"},
        {"plus alone", {{"m", "+\na\n"}}, "|a/"},
        {"empty line ends", {{"m", "a\n\nb\n"}}, "a/"},
        {"unterminated last line", {{"m", "a\nb"}}, "a/"},
        {"nothing", {{"m", ""}}, ""},
        {"nested", {{"m", "a\n<f\nb\n"}, {"f", "x\ny+\nz\n"}}, "a/<f/x/y|z/b/", "", 2},
        {"exactly 1022", {{"m", A1022 + "\nb\n"}}, A1022 + "/b/"},
        {"over-long refused whole",
         {{"m", A1030 + "\nb\n"}},
         "b/",
         "Command file line too long (max=1022), line ignored\n"},
        {"one over",
         {{"m", A1022 + "A\nb\n"}},
         "b/",
         "Command file line too long (max=1022), line ignored\n"},
        {"over-long unterminated", {{"m", "a\n" + A1030}}, "a/"},
        {"missing file", {{"m", "<nope\na\n"}}, "<nope/a/", "Cannot open file\n"},
        {"eleventh refused",
         {{"m", "<m\nz\n"}},
         "<m/<m/<m/<m/<m/<m/<m/<m/<m/<m/z/z/z/z/z/z/z/z/z/z/",
         "Too many command files\n",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [n, text] : c.files)
            put(path(n), text);
        ASSERT_EQ(cmdf_setname(path(c.files[0].first)), 0);
        ASSERT_NE(cmdf_push(), nullptr);
        Reading r{dir, "", 0, false};
        CaptureStdout();
        EXPECT_EQ(readall(r), c.log);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(r.maxdepth, c.maxdepth);
        EXPECT_EQ(cmdf_depth, 0);
        EXPECT_EQ(cmdf_line(deliver, &r), -1);
    }
}

TEST_F(PkuCmdf, InitScriptRemovedAtItsEnd) {
    // The script pushes another file, which overwrites the file-name
    // parameter; the file removed at the script's end is still the script.
    // Its path is longer than the parameter's 64 characters.
    const std::string init = path(std::string(100, 'd')) + "/kaltra.init";
    fs::create_directories(path(std::string(100, 'd')));
    put(init, "a\n<other\nstart\n");
    put(path("other"), "x\n");
    ASSERT_NE(cmdf_pushpath(init.c_str()), nullptr);
    cmdf_markinit(init.c_str());
    Reading r{dir, "", 0, false};
    EXPECT_EQ(readall(r), "a/<other/x/start/");
    EXPECT_FALSE(fs::exists(init));
    EXPECT_TRUE(fs::exists(path("other")));
    EXPECT_EQ(cmdf_initx, -1);
}

TEST_F(PkuCmdf, FileNameParameter) {
    EXPECT_EQ(cmdf_setname(std::string(64, 'n')), 0);
    EXPECT_EQ(cmdf_name[0], 64);
    EXPECT_EQ(cmdf_setname(std::string(65, 'n')), -1);
    EXPECT_EQ(cmdf_name[0], 64);
}
