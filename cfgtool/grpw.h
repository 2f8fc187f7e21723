// Toolkit objects as members and anchors of groups.
#pragma once

#include "cfgtool/grp.h"

struct lv_obj;

// A control, or a panel as an anchor.
struct grp_control : grp_item {
    explicit grp_control(lv_obj* o) : obj(o) {}
    grp_rect rect() const override;
    void move(int x, int y) override;
    int value_x() const override;
    int value_y() const override;
    void set_value_x(int vx) override;
    const void* owner() const override;
    void set_shown(bool on) override;
    void set_inactive(bool on) override;
    lv_obj* obj;
};
