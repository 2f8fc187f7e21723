// The colour names and their index.
#include "cfgtool/gcm.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Pins the null-terminated table of colour names and the lookup that turns a name back into its
// index. The table's length and the places of selected names are fixed, so inserting or reordering
// entries breaks these tests. The lookup ignores case but needs the whole name, and answers -1
// otherwise.
TEST(GcmNames, SeventyTwoDistinctNamesInTheirPlaces) {
    std::set<std::string> seen;
    int n = 0;
    for (; Gcm_colornames[n]; ++n)
        seen.insert(Gcm_colornames[n]);
    EXPECT_EQ(n, 72);
    // A set keeps one copy of equal names, so its size matches n only when no name repeats.
    EXPECT_EQ(seen.size(), 72u);
    const std::pair<int, const char*> fixed[] = {
        {0, "BG1"},  {3, "Highlight"},   {4, "Black"},       {8, "Light Gray"},  {9, "White"},
        {19, "Red"}, {69, "Slate Blue"}, {70, "Background"}, {71, "Foreground"},
    };
    for (auto [i, name] : fixed)
        EXPECT_STREQ(Gcm_colornames[i], name) << i;
}

TEST(GcmNames, IndexIgnoresCase) {
    // Blanks are neither trimmed nor skipped. The last literal is split because the c after \xc4
    // would be read as another hex digit.
    const std::pair<const char*, int> cases[] = {
        {"light gray", 8},
        {"LIGHT GRAY", 8},
        {"Light Gray", 8},
        {"lIgHt GrAy", 8},
        {"light grey", -1},
        {"lightgray", -1},
        {"light gray ", -1},
        {"", -1},
        {"bg1", 0},
        {"BACKGROUND", 70},
        {"foreground", 71},
        {"navy blue", 59},
        {"Navy", 58},
        {"Slate Blue", 69},
        {"purple", -1},
        // Latin-1: upper-case letters equal their lower-case forms, but no
        // letter equals an ASCII one.
        {"Bl\xc4"
         "ck",
         -1},
    };
    for (auto [name, index] : cases)
        EXPECT_EQ(gcm_color_index(name), index) << name;
    EXPECT_EQ(gcm_color_index(nullptr), -1);
    // The round trip also shows that no two names differ in case alone, since both could not find
    // their own index.
    for (int i = 0; i < 72; ++i)
        EXPECT_EQ(gcm_color_index(Gcm_colornames[i]), i) << Gcm_colornames[i];
}

TEST(GcmNames, OneFixedSegmentName) {
    ASSERT_NE(gcm_colormap_name(), nullptr);
    EXPECT_STREQ(gcm_colormap_name(), gcm_colormap_name());
    EXPECT_GT(std::string(gcm_colormap_name()).size(), 0u);
}

} // namespace
