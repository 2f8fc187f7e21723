// The file chooser's walk through typed paths and its directory listing by
// kind, filter and order, on a temporary tree.
#include "cfgtool/gfmdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the directory reader, the pattern functions and the path walk against a small real tree,
// built afresh for each test. Directory a holds one example of each sort of entry, and list()
// turns a reading into name and kind pairs, so that order and kind are compared together. The
// compiled pattern is not part of the filter: gfm_compile_regex keeps it, and has_pattern merely
// switches it on. A pattern must therefore be compiled before a listing that asks for one.
struct tree : testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/gfmdir_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root + "/a/sub");
        fs::create_directories(root + "/b");
        for (const char* f : {"a/x.rdb", "a/y.txt", "a/core", "a/.hidden.rdb", "b/z.rdb"})
            std::ofstream(root + "/" + f) << "x";
        std::ofstream(root + "/a/run.sh") << "#!/bin/sh\n";
        fs::permissions(root + "/a/run.sh", fs::perms::owner_all);
        // The target is not created, so the link is broken although its name would match the .rdb
        // pattern.
        fs::create_symlink(root + "/nowhere", root + "/a/gone.rdb");
        // Opening a pipe for reading waits for a writer, so a reader that opened files to find
        // their kind would hang here.
        ASSERT_EQ(mkfifo((root + "/a/pipe").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(root); }
    std::vector<std::pair<std::string, gfm_kind>> list(const std::string& dir, const gfm_filter& f,
                                                       bool dots = false) {
        std::vector<gfm_entry> e;
        EXPECT_TRUE(gfm_read_dir(dir, f, dots, e));
        std::vector<std::pair<std::string, gfm_kind>> r;
        for (auto& x : e)
            r.emplace_back(x.name, x.kind);
        return r;
    }
    std::string root;
};

using entries = std::vector<std::pair<std::string, gfm_kind>>;

TEST_F(tree, UnfilteredKinds) {
    // The way up comes first and the rest follow by name, with folders mixed in among the files.
    // core is an ordinary file but is listed as GFM_SYSDOC, like the pipe. The hidden file is
    // missing because dots is false.
    EXPECT_EQ(list(root + "/a", {}), (entries{{gfm_up_level, GFM_FOLDER},
                                              {"core", GFM_SYSDOC},
                                              {"gone.rdb", GFM_BROKEN},
                                              {"pipe", GFM_SYSDOC},
                                              {"run.sh", GFM_EXEC},
                                              {"sub", GFM_FOLDER},
                                              {"x.rdb", GFM_DOC},
                                              {"y.txt", GFM_DOC}}));
}

TEST_F(tree, PatternKeepsFoldersBrokenLinksAndMatches) {
    ASSERT_TRUE(gfm_compile_regex("^.*\\.rdb$"));
    gfm_filter f;
    f.has_pattern = true;
    // A file that matches changes its kind from GFM_DOC to GFM_FILTERED. core, pipe, run.sh and
    // y.txt do not match and drop out, while folders and broken links are not put to the pattern.
    EXPECT_EQ(list(root + "/a", f), (entries{{gfm_up_level, GFM_FOLDER},
                                             {"gone.rdb", GFM_BROKEN},
                                             {"sub", GFM_FOLDER},
                                             {"x.rdb", GFM_FILTERED}}));
    EXPECT_EQ(list(root + "/a", f, true), (entries{{gfm_up_level, GFM_FOLDER},
                                                   {".hidden.rdb", GFM_FILTERED},
                                                   {"gone.rdb", GFM_BROKEN},
                                                   {"sub", GFM_FOLDER},
                                                   {"x.rdb", GFM_FILTERED}}));
    // A routine as well: both must accept.
    f.routine = [](const std::string& p) { return p.find("/x.") == std::string::npos; };
    // The routine is given a path and not a bare name, which is why it can look for "/x.". It
    // turns down x.rdb, the one visible file the pattern had let through.
    EXPECT_EQ(list(root + "/a", f),
              (entries{{gfm_up_level, GFM_FOLDER}, {"gone.rdb", GFM_BROKEN}, {"sub", GFM_FOLDER}}));
    f.has_pattern = false;
    // Eight entries unfiltered, less x.rdb, leaves seven.
    EXPECT_EQ(list(root + "/a", f).size(), 7u) << "the routine alone passes all but x.rdb";
}

TEST_F(tree, BadPatternSaysSoAndMatchesNothing) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gfm_compile_regex("[.rdb"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gfm: Error 49 compiling regular expression (regexp)\n");
    // The pattern test above may have left an expression that matches x.rdb; a failed compile must
    // not leave it in force.
    EXPECT_FALSE(gfm_match_regex("x.rdb"));
}

TEST_F(tree, WalkFindsDirectoryAndNamePart) {
    struct walk_case {
        std::string path, current, dir, name;
    };
    // The walk enters directories for as long as they exist, and what is left over becomes the
    // name. "../b/z.rdb" from a goes up to the root, into b, and stops at the file z.rdb. "new"
    // does not exist, so "new/deeper/f" stays whole and the directory does not change. Going up
    // past "/" stays at "/".
    const walk_case cases[] = {
        {"../b/z.rdb", root + "/a", root + "/b", "z.rdb"},
        {root + "/a/sub", "/", root + "/a/sub", ""},
        {"sub/./", root + "/a", root + "/a/sub", ""},
        {"x.rdb", root + "/a", root + "/a", "x.rdb"},
        {"new/deeper/f", root + "/a", root + "/a", "new/deeper/f"},
        {"..", root + "/a", root, ""},
        {"../../../../../../../..", root, "/", ""},
        {"", root, root, ""},
    };
    for (const auto& c : cases) {
        std::string dir, name;
        gfm_walk(c.path, c.current, dir, name);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST_F(tree, MissingDirectory) {
    std::vector<gfm_entry> e;
    EXPECT_FALSE(gfm_read_dir(root + "/none", {}, false, e));
    // A failed reading adds nothing, not even the way up.
    EXPECT_TRUE(e.empty());
}

} // namespace
