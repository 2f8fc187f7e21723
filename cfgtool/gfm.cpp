/*
 * Runs a file chooser popup over one gfm_chooser, which holds its controls and state.
 * gfm_initialize builds the frame once and resets it, then gfm_activate stores the caller's filter
 * and result callbacks, shows the frame and lists the first directory. Clicks, typed names and the
 * Load button all lead to gfm_load_dir, which moves the listing and leaves in the name field what
 * is not part of the directory. If a name remains, accept hands directory and name to the
 * callback. The modification time of the listed directory decides whether it is read again.
 */
#include "cfgtool/gfm.h"

#include "cfgtool/gio.h"
#include "plat/lv.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int frame_w0 = 313, frame_h0 = 306;
constexpr int list_rows0 = 10;

using art = std::array<const char*, 16>;

// The glyphs, drawn here: '#' is ink.
constexpr art folder_art = {
    "................", "................", ".#####..........", "#.....#.........",
    "#......#######..", "#.............#.", "#.............#.", "#.............#.",
    "#.............#.", "#.............#.", "#.............#.", "#.............#.",
    ".#############..", "................", "................", "................"};
constexpr art up_art = {
    "................", ".......#........", "......###.......", ".....#####......",
    "....###.###.....", "...###...###....", "......###.......", "......###.......",
    "......###.......", "......###.......", "......########..", "......########..",
    "................", "................", "................", "................"};
constexpr art exec_art = {
    "................", ".############...", ".#..........#...", ".#.#......#.#...",
    ".#..#....#..#...", ".#...#..#...#...", ".#....##....#...", ".#....##....#...",
    ".#...#..#...#...", ".#..#....#..#...", ".#.#......#.#...", ".#..........#...",
    ".############...", "................", "................", "................"};
constexpr art doc_art = {
    "..########......", "..#......##.....", "..#......#.#....", "..#......####...",
    "..#.........#...", "..#.#####...#...", "..#.........#...", "..#.#####...#...",
    "..#.........#...", "..#.#####...#...", "..#.........#...", "..#.........#...",
    "..###########...", "................", "................", "................"};
constexpr art broken_art = {
    "..########......", "..#......##.....", "..#......#.#....", "..#.#...#####...",
    "..#..#.#....#...", "..#...#.....#...", "..#..#.#....#...", "..#.#...#...#...",
    "..#.........#...", "..#....#.#..#...", "..#.....#...#...", "..#....#.#..#...",
    "..###########...", "................", "................", "................"};
constexpr art sys_art = {
    "..########......", "..#......##.....", "..#......#.#....", "..#......####...",
    "..#.........#...", "..#.#######.#...", "..#.#######.#...", "..#.#######.#...",
    "..#.#######.#...", "..#.#######.#...", "..#.........#...", "..#.........#...",
    "..###########...", "................", "................", "................"};

// In order: folder, up, exec, doc, broken, sys. gfm_glyph and gfm_load_dir pick them by these
// positions.
lv_image* glyphs[6];

lv_image* draw(const art& a) {
    uint8_t bits[32] = {};
    // Two bytes a row, the leftmost pixel in the lowest bit: x = 9, y = 1 sets bit 1 of byte 3.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (a[y][x] == '#') bits[y * 2 + x / 8] |= static_cast<uint8_t>(1u << (x % 8));
    return lv_image_bits(16, 16, bits);
}

void gfm_initialize_glyphs() {
    // The images are shared by all choosers, and the first one tells whether the set has been
    // made.
    if (glyphs[0]) return;
    glyphs[0] = draw(folder_art);
    glyphs[1] = draw(up_art);
    glyphs[2] = draw(exec_art);
    glyphs[3] = draw(doc_art);
    glyphs[4] = draw(broken_art);
    glyphs[5] = draw(sys_art);
}

const char* tr(const char* s) {
    return lv_tr(lv_kit_domain, s);
}

// The chooser owns the wrapper. Each one is allocated by itself, so the returned pointer stays
// good when the vector grows.
grp_control* member(gfm_chooser* c, lv_obj* o) {
    c->members.push_back(std::make_unique<grp_control>(o));
    return c->members.back().get();
}

void accept(gfm_chooser* c);

// The name a row stands for.
std::string row_name(gfm_chooser* c, int row) {
    // Only row 0 can be the up entry; its label is turned into the ".." that path walking
    // understands.
    if (row == 0 && lv_list_string(c->list, 0) == gfm_up_level) return "..";
    return lv_list_string(c->list, row);
}

// A first click only copies the row's name to the name field; a second one on the same row soon
// enough opens a folder or accepts a file.
void gfm_list_proc(gfm_chooser* c, int row, lv_list_op op, uint32_t ms) {
    if (op != LV_LIST_SELECT) return;
    lv_list_select(c->list, row);
    bool up = lv_list_string(c->list, row) == gfm_up_level;
    lv_text_set(c->file, up ? "." : lv_list_string(c->list, row));
    // The gap is cut to whole tenths of a second: with multi_click 4, 450 ms gives 4 and counts,
    // 500 ms gives 5 and does not. A time of 0 on either click rules a double click out.
    bool twice = row == c->last_row && ms != 0 && c->last_ms != 0 &&
                 static_cast<int>((ms - c->last_ms) / 100) <= c->multi_click;
    c->last_row = row;
    c->last_ms = ms;
    if (!twice) return;
    // Forgotten so that a third quick click starts afresh instead of making another double click.
    c->last_row = -1;
    // Undoes the packing of gfm_load_dir, which stores the row number times 8 plus the kind.
    int kind = static_cast<int>(lv_list_client(c->list, row) % 8);
    if (kind == GFM_FOLDER)
        gfm_load_dir(c, row_name(c, row));
    else
        accept(c);
}

bool gfm_file_notify(gfm_chooser* c) {
    std::string typed = lv_text_get(c->file);
    if (typed.empty()) return false;
    gfm_load_dir(c, typed);
    // The field is read again because gfm_load_dir has rewritten it: empty after a plain
    // directory, otherwise the name to accept.
    if (!lv_text_get(c->file).empty()) accept(c);
    return true;
}

// With nothing in the name field the selected row stands in for it; from there the path is that of
// a typed name.
void gfm_open(gfm_chooser* c) {
    if (lv_text_get(c->file).empty()) {
        int row = lv_list_selected(c->list);
        if (row >= 0) lv_text_set(c->file, row_name(c, row) == ".." ? "." : row_name(c, row));
    }
    gfm_load_dir(c, lv_text_get(c->file));
    if (!lv_text_get(c->file).empty()) accept(c);
}

bool dir_time(const std::string& dir, timespec& t) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        std::fprintf(stderr, "gfm: Could not \"stat\" directory %s\n", dir.c_str());
        return false;
    }
    t = st.st_mtim;
    return true;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The callback runs while the frame is busy, and a non-zero answer leaves the chooser as it is.
void accept(gfm_chooser* c) {
    lv_frame_busy(c->popup, true);
    int keep = c->result(c, lv_text_get(c->directory), lv_text_get(c->file));
    lv_frame_busy(c->popup, false);
    if (keep) return;
    std::string dir = lv_text_get(c->directory);
    timespec t{};
    // Taken after the callback, so a file it has just created in the directory shows as a changed
    // time.
    bool known = dir_time(dir, t);
    lv_frame_accepted(c->popup);
    // A pinned frame stays in use after accepting, so its list is renewed if the directory
    // changed; clearing listed forces the read.
    if (lv_pinned(c->popup) && known && !same_time(t, c->mtime)) {
        c->listed = false;
        gfm_load_dir(c, dir);
    }
}

bool gfm_resize(gfm_chooser* c, const lv_event& ev) {
    // Sizes already handled are skipped, so the layout is not redone for them.
    if (ev.kind != LV_EV_RESIZE || (ev.w == c->frame_w && ev.h == c->frame_h)) return true;
    if (c->base_h == 0) {
        // The first size the frame gets on screen (at least what its
        // controls need) is the one the list's ten rows were made for.
        c->base_h = ev.h;
        c->frame_w = ev.w;
        c->frame_h = ev.h;
        return true;
    }
    // Painting is held back until all controls have their new sizes.
    lv_panel_paint(c->controls, false);
    int cw = lv_char_width(c->directory);
    for (lv_obj* t : {c->directory, c->file}) {
        int label = lv_value_x(t) - lv_rect_of(t).x;
        // Room for the entry's own margins, so that the fields never widen
        // the frame themselves.
        lv_text_chars(t, std::max(1, (ev.w - label - 10 - 40) / cw));
    }
    lv_list_width(c->list, std::max(40, ev.w - 40));
    int rh = lv_list_row_height(c->list);
    // The height the list may take: its first height plus the frame's growth, less the part that
    // is not rows.
    int room = c->list_h + (ev.h - c->base_h) - c->non_rows;
    int rows = std::max(1, room / rh);
    // A remainder of more than three tenths of a row earns one more row: 187 pixels at 20 a row
    // give 9 with 7 left over, and 7 > 6 makes it 10.
    if (room % rh > rh * 3 / 10) ++rows;
    lv_list_rows(c->list, rows);
    c->file_list_group->layout();
    lv_panel_paint(c->controls, true);
    c->frame_w = ev.w;
    c->frame_h = ev.h;
    return true;
}

} // namespace

lv_image* gfm_glyph(gfm_kind kind) {
    // Drawn on demand, so a glyph can be asked for before any chooser exists.
    gfm_initialize_glyphs();
    switch (kind) {
    case GFM_FOLDER:
        return glyphs[0];
    case GFM_EXEC:
        return glyphs[2];
    case GFM_BROKEN:
        return glyphs[4];
    case GFM_DOC:
    case GFM_FILTERED:
        return glyphs[3];
    case GFM_SYSDOC:
        return glyphs[5];
    }
    return glyphs[3];
}

// Passing null makes a new chooser. The controls are built only while there is no popup;
// everything after that block runs on each call and resets the frame.
gfm_chooser* gfm_initialize(gfm_chooser* c, lv_obj* owner, const char* title) {
    gfm_initialize_glyphs();
    if (!c) c = new gfm_chooser;
    if (!c->popup) {
        c->popup = lv_command_frame(owner, tr("File Chooser"), frame_w0, frame_h0);
        // The handlers keep the bare pointer c, so the chooser must live as long as its frame.
        lv_interpose_event(c->popup,
                           [c](lv_obj*, const lv_event& ev) { return gfm_resize(c, ev); });
        lv_set_help(c->popup, "gfm:controls");
        c->controls = lv_panel(c->popup, 0, 0);
        lv_set_help(c->controls, "gfm:controls");

        c->directory = lv_text(c->controls, tr("Directory:"), 28, 1024);
        lv_move(c->directory, 10, 10);
        lv_set_help(c->directory, "gfm:directory");

        c->list = lv_list(
            c->controls, "", 275, list_rows0,
            [c](lv_obj*, int row, lv_list_op op, uint32_t ms) { gfm_list_proc(c, row, op, ms); });
        lv_move(c->list, 10, 35);
        lv_list_required(c->list, true);
        lv_set_help(c->list, "gfm:list");

        c->file = lv_text(c->controls, tr("Name:"), 30, 1024,
                          [c](lv_obj*) { return gfm_file_notify(c); });
        lv_move(c->file, 10, 245);
        lv_set_help(c->file, "gfm:file");

        // This group has to exist before props_group, which takes it as a member and stacks the
        // Load button under it.
        c->file_list_group = std::make_unique<Group>(c->controls);
        c->file_list_group->layout_kind(GROUP_COLUMNS)
            .column_align(GROUP_LEFT)
            .vspacing(10)
            .members({member(c, c->directory), member(c, c->list), member(c, c->file)})
            .created()
            .end();

        c->load = lv_button(c->controls, tr("Load"), [c](lv_obj*) { gfm_open(c); });
        lv_move(c->load, 136, 280);
        lv_set_help(c->load, "gfm:load");

        c->props_group = std::make_unique<Group>(c->controls);
        c->props_group->layout_kind(GROUP_COLUMNS)
            .column_align(GROUP_HCENTRE)
            .vspacing(20)
            .members({c->file_list_group.get(), member(c, c->load)})
            .anchor_object(member(c, c->controls))
            .anchor_point(GROUP_NW)
            .reference_point(GROUP_NW)
            .hoffset(10)
            .voffset(10)
            .created()
            .end();
        lv_key_set(c->popup, gfm_key, c);
    }
    lv_panel_default(c->controls, c->load);
    // A base_h of 0 makes gfm_resize take the next size it is told as the one to measure growth
    // from.
    c->frame_w = c->frame_h = c->base_h = 0;
    int rh = lv_list_row_height(c->list);
    c->list_h = lv_rect_of(c->list).h;
    c->non_rows = c->list_h - list_rows0 * rh;
    int label = std::max(lv_value_x(c->directory) - lv_rect_of(c->directory).x,
                         lv_value_x(c->file) - lv_rect_of(c->file).x);
    // Room for the wider label and eight characters, and for four rows fewer than the initial ten:
    // at 20 pixels a row the least height is 306 - 80 = 226.
    lv_frame_min_size(c->popup, label + 8 * lv_char_width(c->directory) + 56,
                      frame_h0 - (list_rows0 - 6) * rh);
    if (title) lv_frame_label(c->popup, title);
    // An empty directory field lets gfm_activate fall back to the working directory when the
    // caller names none.
    lv_text_set(c->directory, "");
    lv_text_set(c->file, "");
    lv_frame_centre(c->popup);
    c->multi_click = lv_multi_click_tenths();
    return c;
}

// The start is the given directory, else the one in the field, else the working directory, else
// "/".
gfm_chooser* gfm_activate(gfm_chooser* c, const char* directory, const char* pattern,
                          gfm_filter_proc filter, gfm_result_proc result, lv_image* glyph,
                          int type) {
    if (!c) {
        std::fprintf(stderr, "gfm: No file chooser to activate\n");
        return nullptr;
    }
    std::string start;
    if (directory && *directory) {
        start = directory;
    } else if (!lv_text_get(c->directory).empty()) {
        start = lv_text_get(c->directory);
    } else {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) {
            start = buf;
        } else {
            std::fprintf(stderr, "gfm: Could not read current directory; using \"/\" instead\n");
            start = "/";
        }
    }
    std::string p = pattern ? pattern : "";
    // An empty pattern counts as none. A changed one makes the present listing stale, so
    // gfm_load_dir must not skip the read.
    if (p != c->pattern || (!p.empty()) != c->has_pattern) {
        c->pattern = p;
        c->has_pattern = !p.empty();
        c->listed = false;
    }
    c->filter = std::move(filter);
    // Without a callback accept would have nothing to call, so the popup is not shown.
    if (!result) {
        std::fprintf(stderr, "gfm: No callback procedure specified - file chooser not activated\n");
        return c;
    }
    c->result = std::move(result);
    c->doc_glyph = glyph ? glyph : gfm_glyph(GFM_DOC);
    c->type = type;
    static const char* const labels[] = {"Load", "Save", "Create"};
    // The type indexes the labels; one outside the range leaves the button's label alone.
    if (type >= GFM_LOAD && type <= GFM_CREATE) gfm_set_action(c, tr(labels[type]));
    lv_show(c->popup, true);
    lv_flush();
    gfm_load_dir(c, start);
    return c;
}

void gfm_set_action(gfm_chooser* c, const char* label) {
    lv_panel_paint(c->controls, false);
    lv_button_label(c->load, label);
    // The new label can change the button's width, so it is centred again.
    c->props_group->layout();
    lv_panel_paint(c->controls, true);
}

// Only stores the choice, which gfm_load_dir passes on when it next reads a directory.
void gfm_show_dotfiles(gfm_chooser* c, bool on) {
    c->dots = on;
}

// Splits a path into a directory to list and a remaining name, and replaces the list only if the
// directory can be read. On a failure the old list and directory field stay, though the name field
// has already changed.
void gfm_load_dir(gfm_chooser* c, const std::string& typed) {
    lv_frame_busy(c->popup, true);
    std::string path;
    std::string in = typed;
    expand_path(in, path);
    // A trailing slash is dropped, but "/" itself is kept.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string dir, name;
    std::string current = lv_text_get(c->directory);
    gfm_walk(path, current.empty() ? "/" : current, dir, name);
    lv_text_set(c->file, name);
    // A slash in the remaining name means that more than its last component could not be walked.
    if (name.find('/') != std::string::npos) lv_bell(c->popup);
    struct stat st;
    // Taken before reading, so a change made during the read leaves an older time in mtime and the
    // next call reads again.
    if (stat(dir.c_str(), &st) != 0) {
        std::fprintf(stderr, "gfm: Could not \"stat\" directory %s\n", dir.c_str());
        lv_frame_busy(c->popup, false);
        return;
    }
    // Same directory, same time: the rows on screen still hold, and the selection is kept.
    if (c->listed && dir == c->shown_dir && same_time(st.st_mtim, c->mtime)) {
        lv_frame_busy(c->popup, false);
        return;
    }
    gfm_filter f;
    if (c->has_pattern) {
        gfm_compile_regex(c->pattern.c_str());
        f.has_pattern = true;
    }
    // Binds the chooser into the caller's filter, since the reader passes only the path.
    if (c->filter) f.routine = [c](const std::string& full) { return c->filter(c, full) != 0; };
    std::vector<gfm_entry> entries;
    if (!gfm_read_dir(dir, f, c->dots, entries)) {
        std::fprintf(stderr, "gfm: Could not open directory %s\n", dir.c_str());
        lv_frame_busy(c->popup, false);
        return;
    }
    c->mtime = st.st_mtim;
    c->listed = true;
    c->shown_dir = dir;
    lv_text_set(c->directory, dir);
    lv_list_clear(c->list);
    for (size_t j = 0; j < entries.size(); ++j) {
        const gfm_entry& e = entries[j];
        // The caller's document glyph goes on filtered entries; the up entry is told by its name,
        // as it has no kind of its own in gfm_glyph.
        lv_image* g = e.kind == GFM_FILTERED   ? c->doc_glyph
                      : e.name == gfm_up_level ? glyphs[1]
                                               : gfm_glyph(e.kind);
        // Packs row and kind into one number, which needs kinds below 8: row 3 stores 24 plus its
        // kind.
        lv_list_insert(c->list, static_cast<int>(j), e.name, g,
                       static_cast<intptr_t>(j * 8 + e.kind));
    }
    lv_list_select(c->list, 0);
    // The rows are new, so a click before the change must not pair with one after it.
    c->last_row = -1;
    lv_show(c->list, true);
    lv_frame_busy(c->popup, false);
}
