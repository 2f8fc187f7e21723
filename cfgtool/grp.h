// Groups: they own no window, they move their members (controls or other
// groups) into a row, a column or a grid, and place themselves by anchoring
// one of their compass points to a point of another object. Free of toolkit
// types: a member is anything that can tell its rectangle and be moved.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct grp_rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const grp_rect&) const = default;
};

class Group;

// A member of a group, or an anchor.
struct grp_item {
    virtual ~grp_item() = default;
    virtual grp_rect rect() const = 0;
    virtual void move(int x, int y) = 0;
    // Where the value of a labelled control starts.
    virtual int value_x() const { return rect().x; }
    virtual int value_y() const { return rect().y; }
    // Moves the item so that its value starts at vx.
    virtual void set_value_x(int vx) { move(rect().x + vx - value_x(), rect().y); }
    // The object the item sits on (a panel); an anchor with another owner is
    // taken as that owner itself.
    virtual const void* owner() const = 0;
    virtual void set_shown(bool) {}
    virtual void set_inactive(bool) {}
    virtual Group* as_group() { return nullptr; }
    // The group that contains the item (group_parent).
    Group* parent = nullptr;
};

enum grp_kind { GROUP_AS_IS = 0, GROUP_ROWS = 1, GROUP_COLUMNS = 2, GROUP_GRID = 3 };
enum grp_col_align { GROUP_LEFT = 0, GROUP_VALUE = 1, GROUP_HCENTRE = 2, GROUP_RIGHT = 3 };
enum grp_row_align { GROUP_TOP = 0, GROUP_VCENTRE = 1, GROUP_BOTTOM = 2 };
// Compass points, row by row.
enum grp_point {
    GROUP_NW = 0,
    GROUP_N,
    GROUP_NE,
    GROUP_W,
    GROUP_CENTRE,
    GROUP_E,
    GROUP_SW,
    GROUP_S,
    GROUP_SE
};

// Flags of a group.
enum : unsigned {
    GROUP_CREATED = 0x01,
    GROUP_LAYOUT_ON = 0x02,
    GROUP_INACTIVE = 0x04,
    GROUP_SHOWN = 0x08,
    GROUP_ROWS_GIVEN = 0x10,
    GROUP_COLS_GIVEN = 0x20,
};

// Where the groups' errors go ("member not found, not replaced"); by default
// the standard error.
void group_error_proc(std::function<void(const std::string&)> proc);

class Group : public grp_item {
  public:
    explicit Group(const void* owner) : owner_(owner) {}
    ~Group() override;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Setting attributes: each setter stores its value; end() finishes the
    // set (lays out, moves, anchors as needed), as one attribute list would.
    Group& layout_kind(grp_kind k);
    Group& row_count(int n);
    Group& column_count(int n);
    Group& hspacing(int px);
    Group& vspacing(int px);
    Group& row_align(grp_row_align a);
    Group& column_align(grp_col_align a);
    Group& members(const std::vector<grp_item*>& list);
    Group& anchor_object(grp_item* anchor);
    Group& anchor_point(grp_point p);
    Group& reference_point(grp_point p);
    Group& hoffset(int px);
    Group& voffset(int px);
    Group& layout_on(bool on);
    // False (and the error) when old is not a member.
    bool replace_member(grp_item* old, grp_item* now);
    Group& position(int x, int y);
    Group& value_position(int vx);
    Group& shown(bool on);
    Group& inactive(bool on);
    // The end of creation.
    Group& created();
    void end();

    // Reading attributes.
    grp_kind layout_kind() const { return kind_; }
    int row_count() const { return rows_; }
    int column_count() const { return cols_; }
    const std::vector<grp_item*>& members() const { return members_; }
    unsigned flags() const { return flags_; }
    int hoffset() const { return hoff_; }
    int voffset() const { return voff_; }

    // Lays the group out and every group that encloses it; the outermost.
    Group* layout();
    // Places the group at its anchor.
    Group* anchor();

    grp_rect rect() const override { return rect_; }
    void move(int x, int y) override;
    int value_x() const override { return vx_; }
    int value_y() const override { return vy_; }
    void set_value_x(int vx) override { move(rect_.x + vx - vx_, rect_.y); }
    const void* owner() const override { return owner_; }
    void set_shown(bool on) override { shown(on).end(); }
    void set_inactive(bool on) override { inactive(on).end(); }
    Group* as_group() override { return this; }

  private:
    // Stores a layout attribute; the end of the set lays the group out.
    template <class T> Group& store(T& field, T value) {
        field = value;
        layout_changed_ = true;
        return *this;
    }
    void layout_one();
    void grid();
    void bound();

    const void* owner_;
    grp_kind kind_ = GROUP_AS_IS;
    std::vector<grp_item*> members_;
    int cols_ = 0;
    grp_col_align col_align_ = GROUP_LEFT;
    int rows_ = 0;
    grp_row_align row_align_ = GROUP_TOP;
    int hspace_ = 10, vspace_ = 10;
    grp_item* anchor_ = nullptr;
    grp_point anchor_point_ = GROUP_NW, ref_point_ = GROUP_NW;
    int hoff_ = 10, voff_ = 10;
    grp_rect rect_;
    int vx_ = 0, vy_ = 0;
    unsigned flags_ = GROUP_LAYOUT_ON | GROUP_SHOWN;
    // What the set in progress changed.
    bool layout_changed_ = false, moved_ = false, just_created_ = false;
    int new_x_ = 0, new_y_ = 0;
    bool new_vx_ = false;
    int pending_vx_ = 0;
};
