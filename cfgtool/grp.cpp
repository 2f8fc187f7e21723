/*
 * Arranges items in rows, columns or grids and keeps each group's rectangle in step with them.
 * Setters record values and mark what changed, and end() applies the marks once the group is
 * created. layout() works from a group outwards through its parents and then anchors the outermost
 * one. Groups do not own their members: they hold plain pointers, and each member points back to
 * its group through parent.
 */
#include "cfgtool/grp.h"

#include <algorithm>
#include <cstdio>

namespace {

// One handler serves all groups; setting an empty function brings back the standard error.
std::function<void(const std::string&)> err_proc;

void grp_fail(const std::string& text) {
    if (err_proc)
        err_proc(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// The point of a rectangle: columns left, centre, right; rows top, middle,
// bottom.
void point_of(const grp_rect& r, grp_point p, int& x, int& y) {
    // The remainder gives the column and the quotient the row, each in halves of the size. GROUP_E
    // is 5, so x is r.x + r.w and y is r.y + r.h / 2.
    x = r.x + r.w * (p % 3) / 2;
    y = r.y + r.h * (p / 3) / 2;
}

void move_by(grp_item* m, int dx, int dy) {
    grp_rect r = m->rect();
    m->move(r.x + dx, r.y + dy);
}

} // namespace

void group_error_proc(std::function<void(const std::string&)> proc) {
    err_proc = std::move(proc);
}

Group::~Group() {
    // A member may since have joined another group, so only links that still point here are
    // cleared. Members must therefore outlive the group, or be taken out first.
    for (grp_item* m : members_)
        if (m->parent == this) m->parent = nullptr;
}

Group& Group::layout_kind(grp_kind k) {
    return store(kind_, k);
}

Group& Group::row_count(int n) {
    rows_ = n;
    // Rows and columns exclude each other, and the last positive count wins. Zero or less is
    // stored but leaves the flags alone; grid() checks the count again.
    if (n > 0) flags_ = (flags_ | GROUP_ROWS_GIVEN) & ~GROUP_COLS_GIVEN;
    layout_changed_ = true;
    return *this;
}

Group& Group::column_count(int n) {
    cols_ = n;
    if (n > 0) flags_ = (flags_ | GROUP_COLS_GIVEN) & ~GROUP_ROWS_GIVEN;
    layout_changed_ = true;
    return *this;
}

Group& Group::hspacing(int px) {
    return store(hspace_, px);
}

Group& Group::vspacing(int px) {
    return store(vspace_, px);
}

Group& Group::row_align(grp_row_align a) {
    return store(row_align_, a);
}

Group& Group::column_align(grp_col_align a) {
    return store(col_align_, a);
}

Group& Group::members(const std::vector<grp_item*>& list) {
    // The old members are released first, so one that is also in the new list gets its parent back
    // below. Null items are skipped.
    for (grp_item* m : members_)
        if (m->parent == this) m->parent = nullptr;
    members_.clear();
    for (grp_item* m : list)
        if (m) {
            members_.push_back(m);
            m->parent = this;
        }
    layout_changed_ = true;
    return *this;
}

Group& Group::anchor_object(grp_item* anchor) {
    return store(anchor_, anchor);
}

Group& Group::anchor_point(grp_point p) {
    return store(anchor_point_, p);
}

Group& Group::reference_point(grp_point p) {
    return store(ref_point_, p);
}

Group& Group::hoffset(int px) {
    return store(hoff_, px);
}

Group& Group::voffset(int px) {
    return store(voff_, px);
}

Group& Group::layout_on(bool on) {
    flags_ = on ? flags_ | GROUP_LAYOUT_ON : flags_ & ~GROUP_LAYOUT_ON;
    layout_changed_ = true;
    return *this;
}

bool Group::replace_member(grp_item* old, grp_item* now) {
    auto it = std::find(members_.begin(), members_.end(), old);
    // A null replacement is refused with the same message as an unknown member.
    if (it == members_.end() || !now) {
        grp_fail("member not found, not replaced");
        return false;
    }
    *it = now;
    // The new item takes the same place in the order. If that is the first place, rows and columns
    // are from then on laid out from it.
    if (old->parent == this) old->parent = nullptr;
    now->parent = this;
    layout_changed_ = true;
    return true;
}

Group& Group::position(int x, int y) {
    if (!(flags_ & GROUP_CREATED)) {
        // While the group is created, its position is where it goes when it
        // is not anchored.
        hoff_ = x;
        voff_ = y;
        rect_.x = x;
        rect_.y = y;
        return *this;
    }
    // After creation the move is only noted; end() carries it out, after any new layout.
    moved_ = true;
    new_x_ = x;
    new_y_ = y;
    return *this;
}

Group& Group::value_position(int vx) {
    new_vx_ = true;
    pending_vx_ = vx;
    return *this;
}

Group& Group::shown(bool on) {
    flags_ = on ? flags_ | GROUP_SHOWN : flags_ & ~GROUP_SHOWN;
    // Members are told at once, without waiting for end(). A member that is a group passes it on
    // to its own members.
    for (grp_item* m : members_)
        m->set_shown(on);
    return *this;
}

Group& Group::inactive(bool on) {
    flags_ = on ? flags_ | GROUP_INACTIVE : flags_ & ~GROUP_INACTIVE;
    for (grp_item* m : members_)
        m->set_inactive(on);
    return *this;
}

Group& Group::created() {
    if (!(flags_ & GROUP_CREATED)) {
        flags_ |= GROUP_CREATED;
        just_created_ = true;
    }
    return *this;
}

// Layout comes first, as it may change the rectangle that the moves start from. Before creation
// nothing is applied, yet the marks are cleared, so created() belongs in the same chain as the
// settings it should lay out.
void Group::end() {
    if (flags_ & GROUP_CREATED) {
        if (layout_changed_) layout();
        if (moved_) move(new_x_, new_y_);
        if (new_vx_) set_value_x(pending_vx_);
        // A new group without an anchor goes to its offsets, which position() has set if it was
        // called before created().
        if (just_created_ && !anchor_) move(hoff_, voff_);
    }
    layout_changed_ = moved_ = just_created_ = new_vx_ = false;
}

void Group::move(int x, int y) {
    // Members shift by the same distance as the group, so their arrangement is kept. The group's
    // value position is that of its first member.
    int dx = x - rect_.x, dy = y - rect_.y;
    for (grp_item* m : members_)
        move_by(m, dx, dy);
    rect_.x = x;
    rect_.y = y;
    if (!members_.empty()) {
        vx_ = members_[0]->value_x();
        vy_ = members_[0]->value_y();
    }
}

// Inner groups come first because the outer layout needs their new sizes. Only the outermost group
// is anchored here, since the groups inside are placed by their parents.
Group* Group::layout() {
    Group* g = this;
    for (;;) {
        g->layout_one();
        if (!g->parent) break;
        g = g->parent;
    }
    if (g->anchor_) g->anchor();
    return g;
}

void Group::layout_one() {
    // An empty group, or one with layout off, keeps its rectangle. The code below may thus rely on
    // a first member.
    if (members_.empty() || !(flags_ & GROUP_LAYOUT_ON)) return;
    grp_item* first = members_[0];
    grp_rect f = first->rect();
    switch (kind_) {
    case GROUP_AS_IS:
        // Members stay where they are, except groups with an anchor of their own, which no row or
        // column places.
        for (grp_item* m : members_)
            if (Group* sub = m->as_group(); sub && sub->anchor_) sub->anchor();
        break;
    case GROUP_ROWS: {
        // The first member stays put and the others follow it. At x 10 with width 50 and spacing
        // 10, the second starts at 70; if that is 30 wide, the third starts at 110.
        int x = f.x + f.w + hspace_;
        for (size_t i = 1; i < members_.size(); ++i) {
            grp_item* m = members_[i];
            grp_rect r = m->rect();
            int y = f.y;
            if (row_align_ == GROUP_VCENTRE)
                y = f.y + f.h / 2 - r.h / 2;
            else if (row_align_ == GROUP_BOTTOM)
                y = f.y + f.h - r.h;
            m->move(x, y);
            x += r.w + hspace_;
        }
        break;
    }
    case GROUP_COLUMNS: {
        int y = f.y + f.h + vspace_;
        int fvx = first->value_x();
        for (size_t i = 1; i < members_.size(); ++i) {
            grp_item* m = members_[i];
            grp_rect r = m->rect();
            switch (col_align_) {
            case GROUP_VALUE:
                // The first move sets the height only; the second shifts the member sideways until
                // its value starts where the first member's does.
                m->move(r.x, y);
                m->set_value_x(fvx);
                break;
            case GROUP_HCENTRE:
                m->move(f.x + f.w / 2 - r.w / 2, y);
                break;
            case GROUP_RIGHT:
                m->move(f.x + f.w - r.w, y);
                break;
            default:
                m->move(f.x, y);
                break;
            }
            y += r.h + vspace_;
        }
        break;
    }
    case GROUP_GRID:
        grid();
        return; // the grid sets the rectangle itself
    }
    bound();
}

void Group::grid() {
    int n = static_cast<int>(members_.size());
    int cell_h = 0, cell_w = 0, label_w = 0, value_w = 0;
    for (grp_item* m : members_) {
        grp_rect r = m->rect();
        cell_h = std::max(cell_h, r.h);
        cell_w = std::max(cell_w, r.w);
        // The part left of the value counts as the label; a member without one has width 0 here.
        int lw = m->value_x() - r.x;
        label_w = std::max(label_w, lw);
        value_w = std::max(value_w, r.w - lw);
    }
    // The widest label and the widest value may belong to different members. Labels and values of
    // 40 + 20 and 10 + 60 need a cell of 100, though no member is wider than 70.
    if (col_align_ == GROUP_VALUE) cell_w = label_w + value_w;
    int rows, cols;
    bool by_rows;
    if ((flags_ & GROUP_ROWS_GIVEN) && rows_ > 0) {
        rows = rows_;
        // The division rounds up: 7 members in 3 rows need 3 columns.
        cols = (n + rows - 1) / rows;
        by_rows = true;
    } else if ((flags_ & GROUP_COLS_GIVEN) && cols_ > 0) {
        cols = cols_;
        rows = (n + cols - 1) / cols;
        by_rows = false;
    } else {
        rows = 1;
        cols = n;
        by_rows = true;
    }
    for (int k = 0; k < n; ++k) {
        // A given row count fills row by row, a given column count fills column by column. With 7
        // members in 3 by 3, member 5 lands in row 1, column 2 in the first case and in row 2,
        // column 1 in the second.
        int row = by_rows ? k / cols : k % rows;
        int col = by_rows ? k % cols : k / rows;
        grp_item* m = members_[k];
        grp_rect r = m->rect();
        // Cells count from the group's own corner, so unlike in rows and columns the first member
        // is moved too.
        int cx = rect_.x + col * (cell_w + hspace_);
        int cy = rect_.y + row * (cell_h + vspace_);
        int y = cy;
        if (row_align_ == GROUP_VCENTRE)
            y = cy + (cell_h - r.h) / 2;
        else if (row_align_ == GROUP_BOTTOM)
            y = cy + cell_h - r.h;
        switch (col_align_) {
        case GROUP_VALUE:
            m->move(cx, y);
            m->set_value_x(cx + label_w);
            break;
        case GROUP_HCENTRE:
            m->move(cx + (cell_w - r.w) / 2, y);
            break;
        case GROUP_RIGHT:
            m->move(cx + cell_w - r.w, y);
            break;
        default:
            m->move(cx, y);
            break;
        }
    }
    // The size covers the full cells, including unfilled ones, where bound() would shrink it to
    // the members.
    rect_.w = cols * cell_w + (cols - 1) * hspace_;
    rect_.h = rows * cell_h + (rows - 1) * vspace_;
    vx_ = members_[0]->value_x();
    vy_ = members_[0]->value_y();
}

void Group::bound() {
    // Starts from the first member, so the list must not be empty; layout_one() has checked that.
    grp_rect b = members_[0]->rect();
    int x2 = b.x + b.w, y2 = b.y + b.h;
    for (grp_item* m : members_) {
        grp_rect r = m->rect();
        b.x = std::min(b.x, r.x);
        b.y = std::min(b.y, r.y);
        x2 = std::max(x2, r.x + r.w);
        y2 = std::max(y2, r.y + r.h);
    }
    rect_ = grp_rect{b.x, b.y, x2 - b.x, y2 - b.y};
    vx_ = members_[0]->value_x();
    vy_ = members_[0]->value_y();
}

Group* Group::anchor() {
    if (!anchor_) return this;
    grp_rect a = anchor_->rect();
    int ax, ay, rx, ry;
    point_of(a, anchor_point_, ax, ay);
    if (anchor_->owner() != owner_) {
        // The anchor is the panel the group sits on: its point counts from
        // the panel's own origin.
        ax -= a.x;
        ay -= a.y;
    }
    point_of(rect_, ref_point_, rx, ry);
    // Moves the reference point onto the anchor point plus the offset. With an anchor point at
    // 100, offset 10 and a group at 30, 40 wide, held by GROUP_N, rx is 50 and the new x is 90,
    // which puts the group's middle at 110.
    move(rect_.x + ax + hoff_ - rx, rect_.y + ay + voff_ - ry);
    return this;
}
