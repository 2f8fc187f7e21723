/*
 * Forwards each query and change that the layout code makes through grp_item to the toolkit object
 * in obj, so groups can place controls and panels without knowing the toolkit's own calls.
 */
#include "cfgtool/grpw.h"

#include "plat/lv.h"

grp_rect grp_control::rect() const {
    lv_rect r = lv_rect_of(obj);
    return grp_rect{r.x, r.y, r.w, r.h};
}

void grp_control::move(int x, int y) {
    lv_move(obj, x, y);
}

int grp_control::value_x() const {
    return lv_value_x(obj);
}

int grp_control::value_y() const {
    return lv_value_y(obj);
}

void grp_control::set_value_x(int vx) {
    lv_set_value_x(obj, vx);
}

const void* grp_control::owner() const {
    return lv_owner(obj);
}

void grp_control::set_shown(bool on) {
    lv_show(obj, on);
}

void grp_control::set_inactive(bool on) {
    lv_set_inactive(obj, on);
}
