// Group arithmetic over plain rectangles: rows, columns, grids, anchoring,
// moving, nested groups, layout off, member replacement.
#include "cfgtool/grp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A control as the group sees it: a rectangle with a label of lw pixels.
struct box : grp_item {
    // A box starts at 0, 0, so the positions seen in the tests come from the group. Its owner
    // defaults to the address of panel, the same one the groups are built with.
    box(int w, int h, int lw = 0, const void* on = &panel) : r{0, 0, w, h}, label(lw), on(on) {}
    grp_rect rect() const override { return r; }
    void move(int x, int y) override { r.x = x, r.y = y; }
    int value_x() const override { return r.x + label; }
    const void* owner() const override { return on; }
    void set_shown(bool s) override { shown = s; }
    grp_rect r;
    int label;
    const void* on;
    bool shown = true;
    // Its address alone matters, as the identity of the panel; the value is not read.
    static int panel;
};
int box::panel;

// The panel itself as an anchor: it sits on its frame.
struct panel_anchor : grp_item {
    grp_rect rect() const override { return {5, 7, 400, 300}; }
    void move(int, int) override {}
    const void* owner() const override { return &frame; }
    // Gives the anchor an owner other than box::panel, as the panel is not one of its own
    // controls.
    int frame;
};

TEST(Group, ColumnWithValueLinesPutsTheValuesAtTheFirstValue) {
    box a(150, 30, 50), b(200, 30, 120), c(100, 30, 20);
    Group g(&box::panel);
    // The setters return the group, so calls chain. The tests look at positions after end(), which
    // closes a set of changes.
    g.layout_kind(GROUP_COLUMNS).column_align(GROUP_VALUE).members({&a, &b, &c}).created().end();
    // The longest label starts the group, which goes to its offsets 10, 10.
    EXPECT_EQ(b.r.x, 10);
    // The widest label, 120 of b, sets the line at 130. a therefore starts at 130 - 50 = 80 and c
    // at 130 - 20 = 110.
    EXPECT_EQ(a.value_x(), 10 + 120);
    EXPECT_EQ(b.value_x(), a.value_x());
    EXPECT_EQ(c.value_x(), a.value_x());
    EXPECT_EQ(b.r.y, a.r.y + 30 + 10);
    EXPECT_EQ(c.r.y, b.r.y + 30 + 10);
    // a reaches furthest right, 80 + 150 = 230, so the width is 230 - 10 = 220 although no member
    // is that wide. The height is 3 * 30 + 2 * 10 = 110.
    EXPECT_EQ(g.rect(), (grp_rect{10, 10, 220, 110}));
    EXPECT_EQ(g.value_x(), a.value_x());
    EXPECT_EQ(a.parent, &g);
}

struct align_case {
    grp_kind kind;
    // An int because it holds a row or a column alignment; kind decides which type it is cast to.
    int align;
    grp_rect second; // where the 40 x 20 member goes after the 100 x 60 one at 10, 10
};

TEST(Group, RowsAndColumnsAlignAgainstTheFirstMember) {
    // Along the layout the second member follows after a spacing of 10: x = 10 + 100 + 10 = 120 in
    // rows, y = 10 + 60 + 10 = 80 in columns. Across it, centring halves the difference in size,
    // 10 + (60 - 20) / 2 = 30, and the far edge uses all of it, 10 + 60 - 20 = 50.
    const align_case cases[] = {
        {GROUP_ROWS, GROUP_TOP, {120, 10, 40, 20}},
        {GROUP_ROWS, GROUP_VCENTRE, {120, 30, 40, 20}},
        {GROUP_ROWS, GROUP_BOTTOM, {120, 50, 40, 20}},
        {GROUP_COLUMNS, GROUP_LEFT, {10, 80, 40, 20}},
        {GROUP_COLUMNS, GROUP_HCENTRE, {40, 80, 40, 20}},
        {GROUP_COLUMNS, GROUP_RIGHT, {70, 80, 40, 20}},
    };
    for (const auto& c : cases) {
        box a(100, 60), b(40, 20);
        Group g(&box::panel);
        g.layout_kind(c.kind).members({&a, &b});
        if (c.kind == GROUP_ROWS)
            g.row_align(static_cast<grp_row_align>(c.align));
        else
            g.column_align(static_cast<grp_col_align>(c.align));
        g.created().end();
        EXPECT_EQ(a.r, (grp_rect{10, 10, 100, 60})) << c.kind << "/" << c.align;
        EXPECT_EQ(b.r, c.second) << c.kind << "/" << c.align;
    }
}

TEST(Group, GridFillsByRowsOrByColumns) {
    // Cells are 50 x 30 (the widest and the tallest); spacing 10.
    auto cell = [](int col, int row) { return std::pair{10 + col * 60, 10 + row * 40}; };
    struct grid_case {
        // Whether count is the number of rows or of columns; the other number follows from the
        // five members.
        bool rows_given;
        int count;
        std::pair<int, int> at[5]; // column, row of each member
        grp_rect bounds;
    };
    // Five members in 2 rows need 3 columns and fill across: 3 * 50 + 2 * 10 = 170 wide, 2 * 30 +
    // 10 = 70 high. In 2 columns they need 3 rows and fill downwards, which gives 110 by 110.
    const grid_case cases[] = {
        {true, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}, {10, 10, 170, 70}},
        {false, 2, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}, {10, 10, 110, 110}},
    };
    for (const auto& c : cases) {
        // The boxes are held by pointer so that their addresses survive the vector's growth, and
        // they are declared before the group so that they outlive it.
        std::vector<std::unique_ptr<box>> boxes;
        std::vector<grp_item*> members;
        for (int i = 0; i < 5; ++i) {
            // One member is the widest and another the tallest, so the cell size matches no single
            // member.
            boxes.push_back(std::make_unique<box>(i == 2 ? 50 : 30, i == 4 ? 30 : 20));
            members.push_back(boxes.back().get());
        }
        Group g(&box::panel);
        g.layout_kind(GROUP_GRID).members(members);
        if (c.rows_given)
            g.row_count(c.count);
        else
            g.column_count(c.count);
        g.created().end();
        EXPECT_EQ(g.rect(), c.bounds) << (c.rows_given ? "rows" : "columns");
        for (int i = 0; i < 5; ++i) {
            auto [x, y] = cell(c.at[i].first, c.at[i].second);
            EXPECT_EQ(boxes[i]->r.x, x) << i;
            EXPECT_EQ(boxes[i]->r.y, y) << i;
        }
        // The flag records the number that was asked for; the derived one is not marked as given.
        EXPECT_EQ(g.flags() & (GROUP_ROWS_GIVEN | GROUP_COLS_GIVEN),
                  c.rows_given ? GROUP_ROWS_GIVEN : GROUP_COLS_GIVEN);
    }
}

TEST(Group, GridWithValueLinesAndAlignmentsInsideTheCell) {
    box a(100, 20, 60), b(80, 40, 20), c(30, 20, 0);
    Group g(&box::panel);
    g.layout_kind(GROUP_GRID).column_align(GROUP_VALUE).row_align(GROUP_BOTTOM);
    // With neither rows nor columns given, the three members share one row.
    g.members({&a, &b, &c}).created().end();
    // Widest label 60, widest value part 60: cells 120 wide, 40 high.
    EXPECT_EQ(a.value_x(), 10 + 60);
    // Cells follow each other at 120 + 10 = 130.
    EXPECT_EQ(b.value_x(), 10 + 130 + 60);
    EXPECT_EQ(c.value_x(), 10 + 260 + 60);
    // At the bottom of a 40 high cell, a box 20 high starts 20 down.
    EXPECT_EQ(a.r.y, 10 + 20);
    EXPECT_EQ(b.r.y, 10);
    // Three cells and two gaps: 3 * 120 + 2 * 10 = 380.
    EXPECT_EQ(g.rect(), (grp_rect{10, 10, 380, 40}));
}

TEST(Group, AnchoredOnThePanelCentre) {
    panel_anchor p;
    box a(60, 20), b(100, 40);
    Group g(&box::panel);
    g.layout_kind(GROUP_COLUMNS).members({&a, &b}).anchor_object(&p);
    // The reference point belongs to the group and is laid on the anchor point of the panel, then
    // shifted by the offsets. The group is 20 + 10 + 40 = 70 high, so its top goes to 128 - 35 =
    // 93.
    g.anchor_point(GROUP_CENTRE).reference_point(GROUP_CENTRE).hoffset(0).voffset(-22);
    g.created().end();
    grp_rect r = g.rect();
    // The panel's own position does not count: its centre is 200, 150.
    EXPECT_EQ(r.x + r.w / 2, 200);
    EXPECT_EQ(r.y + r.h / 2, 150 - 22);
}

TEST(Group, AnchoredToAnotherGroupOfTheSamePanel) {
    box a(60, 20), b(30, 30);
    Group ga(&box::panel), gb(&box::panel);
    ga.members({&a}).created().end(); // as is, moved to its offsets 10, 10
    // Lays the top left corner of gb on the top right corner of ga, at 10 + 60 = 70, then shifts
    // it 5 to the right.
    gb.members({&b}).anchor_object(&ga).anchor_point(GROUP_NE).reference_point(GROUP_NW);
    gb.hoffset(5).voffset(0).created().end();
    EXPECT_EQ(b.r.x, 10 + 60 + 5);
    EXPECT_EQ(b.r.y, 10);
}

TEST(Group, MovingMovesEveryMemberAndNestedGroups) {
    box a(20, 20), b(20, 20), c(20, 20);
    Group inner(&box::panel), outer(&box::panel);
    inner.layout_kind(GROUP_COLUMNS).members({&b, &c}).created().end();
    outer.layout_kind(GROUP_ROWS).members({&a, &inner}).created().end();
    EXPECT_EQ(inner.parent, &outer);
    // Taken after the outer layout, which has already moved the inner group away from its own 10,
    // 10.
    grp_rect before_b = b.r, before_c = c.r, before_a = a.r;
    outer.position(100, 200).end();
    int dx = 100 - 10, dy = 200 - 10;
    EXPECT_EQ(a.r.x, before_a.x + dx);
    EXPECT_EQ(b.r.x, before_b.x + dx);
    EXPECT_EQ(c.r.y, before_c.y + dy);
    EXPECT_EQ(outer.rect().x, 100);
}

TEST(Group, ChangingAMemberGroupLaysOutTheEnclosingOne) {
    box a(20, 20), b(20, 20), c(40, 20);
    Group inner(&box::panel), outer(&box::panel);
    inner.layout_kind(GROUP_ROWS).members({&b, &c}).created().end();
    outer.layout_kind(GROUP_ROWS).members({&inner, &a}).created().end();
    // The inner group is 20 + 10 + 40 = 70 wide.
    EXPECT_EQ(a.r.x, 10 + 70 + 10);
    // end() is called on the inner group alone; a can move to 110 only if the change is passed on
    // to the parent.
    inner.hspacing(30).end(); // the inner group grows by 20
    EXPECT_EQ(c.r.x, 10 + 20 + 30);
    EXPECT_EQ(a.r.x, 10 + 90 + 10);
}

TEST(Group, LayoutOffLeavesTheMembersWhereTheyAre) {
    box a(20, 20), b(20, 20);
    Group g(&box::panel);
    g.layout_kind(GROUP_ROWS).members({&a, &b}).created().end();
    grp_rect kept = b.r;
    // The new spacing is stored while layout is off and takes effect once layout is on again,
    // which puts b at 80.
    g.layout_on(false).hspacing(50).end();
    EXPECT_EQ(b.r, kept);
    g.layout_on(true).end();
    EXPECT_EQ(b.r.x, 10 + 20 + 50);
}

TEST(Group, ReplacingAMember) {
    box a(20, 20), b(20, 20), c(60, 20), stranger(5, 5);
    Group g(&box::panel);
    g.layout_kind(GROUP_ROWS).members({&a, &b}).created().end();
    // The newcomer takes the place of the old member in the order, so b still follows it, now 60 +
    // 10 further on.
    EXPECT_TRUE(g.replace_member(&a, &c));
    g.end();
    EXPECT_EQ(c.parent, &g);
    EXPECT_EQ(a.parent, nullptr);
    EXPECT_EQ(b.r.x, c.r.x + 60 + 10);
    std::string said;
    // The handler is not tied to one group and holds said by reference, so it is replaced by an
    // empty one before said goes out of scope.
    group_error_proc([&](const std::string& s) { said = s; });
    EXPECT_FALSE(g.replace_member(&stranger, &a));
    group_error_proc({});
    EXPECT_EQ(said, "member not found, not replaced");
    EXPECT_EQ(g.members().size(), 2u);
}

TEST(Group, ShownGoesToEveryMember) {
    box a(20, 20), b(20, 20);
    Group g(&box::panel);
    g.members({&a, &b}).created().end();
    g.shown(false).end();
    EXPECT_FALSE(a.shown);
    EXPECT_FALSE(b.shown);
    // The group records its own state as well as passing it to the members.
    EXPECT_FALSE(g.flags() & GROUP_SHOWN);
}

TEST(Group, PositionGivenAtCreationIsWhereItGoes) {
    box a(20, 20), b(20, 20);
    Group g(&box::panel);
    // A position set before created() takes the place of the default offsets 10, 10 and is read
    // back as the offset. b follows at 40 + 20 + 10 = 70.
    g.layout_kind(GROUP_ROWS).members({&a, &b}).position(40, 50).created().end();
    EXPECT_EQ(a.r.x, 40);
    EXPECT_EQ(a.r.y, 50);
    EXPECT_EQ(b.r.x, 70);
    EXPECT_EQ(g.hoffset(), 40);
}

} // namespace
