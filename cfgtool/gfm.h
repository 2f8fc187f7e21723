// The file chooser: one reusable popup that lists a directory, moves through
// the file system on double clicks and hands the chosen directory and name to
// its caller.
#pragma once

#include "cfgtool/gfmdir.h"
#include "cfgtool/grpw.h"

#include <ctime>
#include <memory>

struct lv_obj;
struct lv_image;
struct gfm_chooser;

enum gfm_type { GFM_LOAD = 0, GFM_SAVE = 1, GFM_CREATE = 2 };

// Non-zero keeps the chooser up as it is.
using gfm_result_proc =
    std::function<int(gfm_chooser*, const std::string& dir, const std::string& name)>;
// Non-zero keeps the entry.
using gfm_filter_proc = std::function<int(gfm_chooser*, const std::string& path)>;

// Key under which the frame keeps its chooser.
constexpr int gfm_key = 12345;

struct gfm_chooser {
    // The group members over the controls, and the panel as anchor; they
    // outlive the groups.
    std::vector<std::unique_ptr<grp_control>> members;
    // The objects, in the order the chooser keeps them.
    lv_obj* popup = nullptr;
    lv_obj* controls = nullptr;
    lv_obj* directory = nullptr;
    lv_obj* list = nullptr;
    lv_obj* file = nullptr;
    std::unique_ptr<Group> file_list_group;
    lv_obj* load = nullptr;
    std::unique_ptr<Group> props_group;
    // State.
    std::string pattern;
    bool has_pattern = false;
    gfm_filter_proc filter;
    bool dots = false;
    int frame_w = 0, frame_h = 0, base_h = 0;
    int list_h = 0, non_rows = 0;
    std::string shown_dir;
    timespec mtime{};
    bool listed = false;
    lv_image* doc_glyph = nullptr;
    int type = GFM_LOAD;
    gfm_result_proc result;
    // The last selection, for double clicks.
    int last_row = -1;
    uint32_t last_ms = 0;
    int multi_click = 4;
};

gfm_chooser* gfm_initialize(gfm_chooser* chooser, lv_obj* owner, const char* title);
gfm_chooser* gfm_activate(gfm_chooser* chooser, const char* directory, const char* pattern,
                          gfm_filter_proc filter, gfm_result_proc result, lv_image* glyph,
                          int type);
void gfm_set_action(gfm_chooser* chooser, const char* label);
void gfm_show_dotfiles(gfm_chooser* chooser, bool on);
void gfm_load_dir(gfm_chooser* chooser, const std::string& path);
// The glyph of a kind of entry.
lv_image* gfm_glyph(gfm_kind kind);
