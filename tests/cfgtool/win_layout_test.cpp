// A demonstration window whose controls are placed by column, grid, row and
// anchored groups, checked against the geometry the display gave the
// widgets; its screenshot is kept in the test's output directory.
#include "cfgtool/grpw.h"
#include "plat/lv.h"
#include "xdisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

struct demo {
    lv_obj* frame;
    lv_obj* panel;
    std::vector<std::unique_ptr<grp_control>> items;
    std::vector<std::unique_ptr<Group>> groups;
    grp_control* item(lv_obj* o) {
        items.push_back(std::make_unique<grp_control>(o));
        return items.back().get();
    }
    Group& group() {
        groups.push_back(std::make_unique<Group>(panel));
        return *groups.back();
    }
};

lv_rect bounds(const std::vector<lv_obj*>& objs) {
    int x1 = 1 << 20, y1 = 1 << 20, x2 = -(1 << 20), y2 = -(1 << 20);
    for (lv_obj* o : objs) {
        lv_rect r = lv_allocation(o);
        x1 = std::min(x1, r.x), y1 = std::min(y1, r.y);
        x2 = std::max(x2, r.x + r.w), y2 = std::max(y2, r.y + r.h);
    }
    return lv_rect{x1, y1, x2 - x1, y2 - y1};
}

TEST(WinLayout, DemonstrationWindowPlacesItsGroups) {
    x_up();
    demo d;
    d.frame = lv_base_frame("Group layout", 640, 620);
    lv_frame_footer(d.frame, "column, grid, row and anchored groups");
    d.panel = lv_panel(d.frame, 640, 600);

    // A column of labelled fields, value lines aligned.
    std::vector<lv_obj*> fields = {lv_text(d.panel, "Host:", 16, 64),
                                   lv_text(d.panel, "Application entity title:", 16, 64),
                                   lv_numeric(d.panel, "Port:", 6, 0, 100)};
    Group& col = d.group();
    col.layout_kind(GROUP_COLUMNS).column_align(GROUP_VALUE);
    col.members({d.item(fields[0]), d.item(fields[1]), d.item(fields[2])}).created().end();

    // Five buttons in a grid of 2 rows, under the column.
    std::vector<lv_obj*> buttons;
    for (const char* s : {"Apply", "Reset", "Print", "Save as...", "Close"})
        buttons.push_back(lv_button(d.panel, s, {}));
    Group& by_rows = d.group();
    by_rows.layout_kind(GROUP_GRID).row_count(2);
    by_rows.members({d.item(buttons[0]), d.item(buttons[1]), d.item(buttons[2]), d.item(buttons[3]),
                     d.item(buttons[4])});
    by_rows.anchor_object(&col).anchor_point(GROUP_SW).reference_point(GROUP_NW);
    by_rows.hoffset(0).voffset(20).created().end();

    // Five check boxes in a grid of 2 columns, to the right of the column.
    std::vector<lv_obj*> boxes;
    for (const char* s : {"Transfer", "Management", "Recovery", "Restart", "Grouping"})
        boxes.push_back(lv_checks(d.panel, "", {s}, false));
    Group& by_cols = d.group();
    by_cols.layout_kind(GROUP_GRID).column_count(2).hspacing(16);
    by_cols.members(
        {d.item(boxes[0]), d.item(boxes[1]), d.item(boxes[2]), d.item(boxes[3]), d.item(boxes[4])});
    by_cols.anchor_object(&col).anchor_point(GROUP_NE).reference_point(GROUP_NW);
    by_cols.hoffset(30).voffset(0).created().end();

    // A message and a choice centred on the panel, 22 pixels above its centre.
    std::vector<lv_obj*> centred = {lv_message(d.panel, "Centred on the panel", true),
                                    lv_stack(d.panel, "Document type:", {"FTAM-1", "FTAM-3"})};
    Group& centre = d.group();
    centre.layout_kind(GROUP_COLUMNS).column_align(GROUP_HCENTRE);
    centre.members({d.item(centred[0]), d.item(centred[1])});
    centre.anchor_object(d.item(d.panel)).anchor_point(GROUP_CENTRE);
    centre.reference_point(GROUP_CENTRE).hoffset(0).voffset(-22).created().end();

    // A row along the panel's bottom, bottom edges aligned: an image button
    // is taller than the others.
    uint8_t bits[64 * 64 / 8];
    for (size_t i = 0; i < sizeof bits; ++i)
        bits[i] = (i / 8) % 2 ? 0xAA : 0x55;
    lv_image* image = lv_image_bits(64, 64, bits);
    std::vector<lv_obj*> row = {lv_image_button(d.panel, image, {}), lv_button(d.panel, "OK", {}),
                                lv_exclusive(d.panel, "Mode:", {"a", "s"})};
    Group& bottom = d.group();
    bottom.layout_kind(GROUP_ROWS).row_align(GROUP_BOTTOM).hspacing(12);
    bottom.members({d.item(row[0]), d.item(row[1]), d.item(row[2])});
    bottom.anchor_object(d.item(d.panel)).anchor_point(GROUP_SW).reference_point(GROUP_SW);
    bottom.hoffset(10).voffset(-10).created().end();

    lv_show(d.frame, true);
    ASSERT_TRUE(x_pump([&] { return lv_allocation(fields[0]).w > 1; }));
    x_wait(200);

    // Column: one value line, each field 10 pixels under the one before.
    lv_rect v0 = lv_value_allocation(fields[0]);
    // The group stands at its offsets 10, 10: the longest label starts it.
    EXPECT_EQ(bounds(fields).x, 10);
    EXPECT_EQ(lv_allocation(fields[1]).x, 10);
    EXPECT_EQ(lv_allocation(fields[0]).y, 10);
    for (size_t i = 1; i < fields.size(); ++i) {
        EXPECT_EQ(lv_value_allocation(fields[i]).x, v0.x) << i;
        lv_rect prev = lv_allocation(fields[i - 1]);
        EXPECT_EQ(lv_allocation(fields[i]).y, prev.y + prev.h + 10) << i;
    }
    EXPECT_LT(lv_allocation(fields[1]).x, lv_allocation(fields[0]).x) << "longer label";

    // Grid of 2 rows: 3 columns filled row by row, cells of the largest size.
    auto check_grid = [](const std::vector<lv_obj*>& m, int cols, int rows, bool by_rows, int hs,
                         lv_rect origin) {
        int cw = 0, ch = 0;
        for (lv_obj* o : m)
            cw = std::max(cw, lv_allocation(o).w), ch = std::max(ch, lv_allocation(o).h);
        for (size_t k = 0; k < m.size(); ++k) {
            int c = by_rows ? int(k) % cols : int(k) / rows;
            int r = by_rows ? int(k) / cols : int(k) % rows;
            EXPECT_EQ(lv_allocation(m[k]).x, origin.x + c * (cw + hs)) << k;
            EXPECT_EQ(lv_allocation(m[k]).y, origin.y + r * (ch + 10)) << k;
        }
    };
    lv_rect colb = bounds(fields);
    check_grid(buttons, 3, 2, true, 10, lv_rect{colb.x, colb.y + colb.h + 20});
    // Grid of 2 columns: 3 rows filled column by column, right of the column.
    check_grid(boxes, 2, 3, false, 16, lv_rect{colb.x + colb.w + 30, colb.y});
    EXPECT_EQ(lv_allocation(buttons[3]).y,
              lv_allocation(buttons[0]).y + lv_allocation(buttons[0]).h + 10);
    EXPECT_EQ(lv_allocation(boxes[1]).x, lv_allocation(boxes[0]).x);
    EXPECT_EQ(lv_allocation(boxes[3]).y, lv_allocation(boxes[0]).y);

    // Centred group: its centre 22 pixels above the panel's.
    lv_rect p = lv_allocation(d.panel);
    lv_rect cb = bounds(centred);
    EXPECT_NEAR(cb.x + cb.w / 2, p.w / 2, 1);
    EXPECT_NEAR(cb.y + cb.h / 2, p.h / 2 - 22, 1);
    EXPECT_NEAR(lv_allocation(centred[0]).x + lv_allocation(centred[0]).w / 2,
                lv_allocation(centred[1]).x + lv_allocation(centred[1]).w / 2, 1);

    // Bottom row: one bottom line 10 pixels above the panel's bottom.
    for (lv_obj* o : row) {
        lv_rect r = lv_allocation(o);
        EXPECT_EQ(r.y + r.h, p.h - 10);
    }
    EXPECT_EQ(lv_allocation(row[0]).x, 10);
    EXPECT_EQ(lv_allocation(row[1]).x, 10 + lv_allocation(row[0]).w + 12);

    // Moving the outer group after creation moves every member alike.
    std::vector<lv_rect> before;
    for (lv_obj* o : fields)
        before.push_back(lv_allocation(o));
    col.position(20, 30).end();
    x_pump([&] { return lv_allocation(fields[1]).x == 20; });
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(lv_allocation(fields[i]).x, before[i].x + 10) << i;
        EXPECT_EQ(lv_allocation(fields[i]).y, before[i].y + 20) << i;
    }
    col.position(10, 10).end();
    x_pump([&] { return lv_allocation(fields[1]).x == 10; });

    std::string png = std::string(CFGWIN_OUT) + "/group_layout.png";
    EXPECT_TRUE(lv_snapshot(d.frame, png.c_str())) << png;
    lv_destroy(d.frame);
    lv_image_free(image);
}

} // namespace
