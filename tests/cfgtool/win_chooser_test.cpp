// The file chooser on screen over a temporary tree: the filtered listing and
// its glyphs, double clicks through folders, a typed "~/" path, a bad
// expression, and what an accepted choice does to a pinned and an unpinned
// chooser.
#include "cfgtool/gfm.h"
#include "plat/lv.h"
#include "xdisplay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Drives the chooser window on an X display with real clicks and keys, over a fresh tree and a
// fresh chooser for each test. up() activates it and waits until the list has a size, and
// recorder() supplies the result routine, which notes the choice in the fixture. The window reacts
// later than the input is sent, so the tests wait in x_pump for a condition before they check what
// follows from it.
struct chooser : testing::Test {
    void SetUp() override {
        x_up();
        char tmpl[] = "/tmp/gfmwin_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root + "/sub");
        fs::create_directories(root + "/sub2");
        for (const char* f : {"a.rdb", "b.txt", "sub/c.rdb", "sub/d.txt"})
            std::ofstream(root + "/" + f) << "x";
        fs::create_symlink(root + "/missing", root + "/gone.rdb");
        if (const char* h = getenv("HOME")) old_home = h;
        // Makes "~" stand for the temporary tree, which the typed path test relies on.
        setenv("HOME", root.c_str(), 1);
        owner = lv_base_frame("owner", 200, 100);
        c = gfm_initialize(nullptr, owner, nullptr);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override {
        lv_destroy(owner);
        delete c;
        setenv("HOME", old_home.c_str(), 1);
        fs::remove_all(root);
    }
    // The routine writes into the fixture through this, so it must not be called after the test
    // ends. keep is its answer to the chooser: non-zero leaves an unpinned chooser on screen.
    gfm_result_proc recorder(int keep = 0) {
        return [this, keep](gfm_chooser*, const std::string& dir, const std::string& name) {
            chosen_dir = dir;
            chosen_name = name;
            ++choices;
            return keep;
        };
    }
    std::vector<std::string> rows() {
        std::vector<std::string> r;
        for (int i = 0; i < lv_list_count(c->list); ++i)
            r.push_back(lv_list_string(c->list, i));
        return r;
    }
    int row_of(const std::string& name) {
        for (int i = 0; i < lv_list_count(c->list); ++i)
            if (lv_list_string(c->list, i) == name) return i;
        return -1;
    }
    void double_click(const std::string& name) {
        int row = row_of(name);
        ASSERT_GE(row, 0) << name;
        // A row has no height until it has been laid out, and a click aimed before then would miss
        // it.
        ASSERT_TRUE(x_pump([&] { return lv_list_row_rect(c->list, row).h > 0; }));
        lv_rect r = lv_list_row_rect(c->list, row);
        x_click(r.x + 40, r.y + r.h / 2, 2);
    }
    // The returned chooser does not prove that the window came up, as a refused activation can
    // return it too; the wait for the list's height does.
    void up(const char* pattern, gfm_result_proc result) {
        ASSERT_EQ(gfm_activate(c, root.c_str(), pattern, {}, std::move(result), nullptr, GFM_LOAD),
                  c);
        ASSERT_TRUE(x_pump([&] { return lv_allocation(c->list).h > 0; }));
        x_wait(100);
    }
    std::string root, old_home;
    lv_obj* owner = nullptr;
    gfm_chooser* c = nullptr;
    std::string chosen_dir, chosen_name;
    int choices = 0;
};

TEST_F(chooser, ListsTheFilteredTreeWithItsGlyphs) {
    up("^.*\\.rdb$", recorder());
    EXPECT_EQ(lv_text_get(c->directory), root);
    ASSERT_EQ(rows(), (std::vector<std::string>{gfm_up_level, "a.rdb", "gone.rdb", "sub", "sub2"}));
    const std::pair<int, gfm_kind> kinds[] = {
        {0, GFM_FOLDER}, {1, GFM_FILTERED}, {2, GFM_BROKEN}, {3, GFM_FOLDER}, {4, GFM_FOLDER}};
    // The client value packs both numbers, with the kind in the low three bits: row 2 holds 16 +
    // GFM_BROKEN. Kinds must stay below 8 for this to work.
    for (auto [row, kind] : kinds)
        EXPECT_EQ(lv_list_client(c->list, row), row * 8 + kind) << row;
    // Row 1 has the kind GFM_FILTERED but shows the glyph of an ordinary document.
    EXPECT_EQ(lv_list_glyph(c->list, 1), gfm_glyph(GFM_DOC));
    EXPECT_EQ(lv_list_glyph(c->list, 2), gfm_glyph(GFM_BROKEN));
    EXPECT_EQ(lv_list_glyph(c->list, 3), gfm_glyph(GFM_FOLDER));
    EXPECT_NE(lv_list_glyph(c->list, 0), gfm_glyph(GFM_FOLDER)) << "the way up has its own";
    EXPECT_NE(gfm_glyph(GFM_BROKEN), gfm_glyph(GFM_DOC));
    EXPECT_EQ(lv_list_selected(c->list), 0);
}

TEST_F(chooser, DoubleClickEntersAFolderAndTheWayUpComesBack) {
    up("^.*\\.rdb$", recorder());
    double_click("sub");
    ASSERT_TRUE(x_pump([&] { return lv_text_get(c->directory) == root + "/sub"; }))
        << lv_text_get(c->directory);
    // d.txt is missing, so the pattern stays in force in the folder just entered.
    EXPECT_EQ(rows(), (std::vector<std::string>{gfm_up_level, "c.rdb"}));
    double_click(gfm_up_level);
    ASSERT_TRUE(x_pump([&] { return lv_text_get(c->directory) == root; }));
    // Row 4 is where the first listing had it, after the way up, a.rdb, gone.rdb and sub.
    EXPECT_EQ(row_of("sub2"), 4);
    EXPECT_EQ(choices, 0) << "moving through folders chooses nothing";
}

TEST_F(chooser, TypedHomePathIsExpandedAndChosen) {
    up("^.*\\.rdb$", recorder());
    lv_rect f = lv_value_allocation(c->file);
    lv_rect s = lv_screen_rect(c->file);
    ASSERT_GT(f.w, 0);
    // No window manager gives the focus: the test takes it for the chooser.
    ASSERT_EQ(xdo("search --name '^File Chooser$' windowfocus --sync"), 0);
    // Both inner positions share one origin, so their difference is the width of the label; adding
    // it, and 20 more, puts the click inside the value and not on the label.
    x_click(s.x + (lv_value_x(c->file) - lv_rect_of(c->file).x) + 20, s.y + s.h / 2);
    // The quotes keep the tilde as it is, so that the chooser does the expanding.
    ASSERT_EQ(xdo("type --delay 10 '~/sub/c.rdb'"), 0);

    ASSERT_EQ(xdo("key Return"), 0);
    ASSERT_TRUE(x_pump([&] { return choices == 1; })) << lv_text_get(c->file);
    EXPECT_EQ(chosen_dir, root + "/sub");
    EXPECT_EQ(chosen_name, "c.rdb");
    // Waited for separately, because the chooser hides after the result routine has answered.
    EXPECT_TRUE(x_pump([&] { return !lv_shown(c->popup); })) << "unpinned: hidden after the choice";
}

TEST_F(chooser, BadExpressionIsReported) {
    testing::internal::CaptureStderr();
    // A bad expression does not stop the activation: up() still expects the window.
    up("[abc", recorder());
    std::string said = testing::internal::GetCapturedStderr();
    // Searched for within the captured text, so other output on stderr does not matter.
    EXPECT_NE(said.find("gfm: Error 49 compiling regular expression (regexp)\n"), std::string::npos)
        << said;
    // With no usable pattern a.rdb drops out as well; entries that are not put to the pattern
    // remain.
    EXPECT_EQ(rows(), (std::vector<std::string>{gfm_up_level, "gone.rdb", "sub", "sub2"}));
}

TEST_F(chooser, AcceptedChoiceHidesOnlyAnUnpinnedChooser) {
    struct pin_case {
        bool pinned;
        int keep; // what the result routine answers
        bool stays;
    };
    // Either the pin or a non-zero answer is enough to keep the chooser up. The case that hides it
    // comes last.
    const pin_case cases[] = {{true, 0, true}, {false, 1, true}, {false, 0, false}};
    for (const auto& k : cases) {
        // The wait below looks for exactly one choice, so the count starts again for each case.
        choices = 0;
        up("^.*\\.rdb$", recorder(k.keep));
        lv_set_pinned(c->popup, k.pinned);
        double_click("a.rdb");
        ASSERT_TRUE(x_pump([&] { return choices == 1; })) << k.pinned << k.keep;
        EXPECT_EQ(chosen_name, "a.rdb");
        // Gives a late hide time to happen; without it the cases that should stay could pass too
        // early.
        x_wait(100);
        EXPECT_EQ(lv_shown(c->popup), k.stays) << k.pinned << k.keep;
    }
}

TEST_F(chooser, ResizingGivesTheListTheNewRoom) {
    up("^.*\\.rdb$", recorder());
    // The first size has to be recorded before the resize, and the rectangles below are the basis
    // for the comparison.
    ASSERT_TRUE(x_pump([&] { return c->base_h > 0; })) << "the first size on screen is kept";
    lv_rect f = lv_rect_of(c->popup);
    lv_rect list = lv_allocation(c->list);
    int rh = lv_list_row_height(c->list);
    lv_set_size(c->popup, f.w + 100, f.h + 5 * rh);
    // Four of the five added rows end the wait; the closer check, to within half a row, follows
    // once the layout has settled.
    ASSERT_TRUE(x_pump([&] { return lv_allocation(c->list).h >= list.h + 4 * rh; }))
        << lv_allocation(c->list).h << " from " << list.h;
    x_wait(200);
    EXPECT_NEAR(lv_allocation(c->list).h, list.h + 5 * rh, rh / 2);
    // The frame keeps 40 pixels of its width for itself, and the list takes the rest.
    EXPECT_EQ(lv_allocation(c->list).w, f.w + 100 - 40);
    lv_rect now = lv_rect_of(c->popup);
    EXPECT_EQ(now.w, f.w + 100) << "the controls do not widen the frame";
    EXPECT_EQ(now.h, f.h + 5 * rh);
}

TEST_F(chooser, ActivationRefusals) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfm_activate(nullptr, "/", nullptr, {}, recorder(), nullptr, GFM_LOAD), nullptr);
    // Without a result routine the chooser itself is still returned, so a caller learns of the
    // refusal from the message and the hidden window, not from the pointer.
    EXPECT_EQ(gfm_activate(c, root.c_str(), nullptr, {}, {}, nullptr, GFM_LOAD), c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gfm: No file chooser to activate\n"
              "gfm: No callback procedure specified - file chooser not activated\n");
    EXPECT_FALSE(lv_shown(c->popup));
}

} // namespace
