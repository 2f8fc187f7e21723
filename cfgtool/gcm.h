// The shared colour map: one segment of 72 named colours per screen, made by
// the first window that needs it and found by name by every later one.
#pragma once

#include <functional>

struct lv_obj;

constexpr int gcm_color_count = 72;

// The 72 names and a terminating null: the toolkit's four control colours,
// 66 named colours, then "Background" (70) and "Foreground" (71).
extern const char* const Gcm_colornames[gcm_color_count + 1];

// The segment's name, shared by every program built with the kit.
const char* gcm_colormap_name();

// Index of a name, regardless of case (Latin-1 letters too); -1 for none,
// an empty name or an unknown one.
int gcm_color_index(const char* name);

// Gives the window the shared segment and its colours by name (nullptr or
// an unknown name: the defaults). On displays of fewer than 8 bits or
// without a colour visual nothing is changed.
void gcm_initialize_colors(lv_obj* window, const char* fg, const char* bg);

// A choice menu on the panel of 72 items in 9 columns, each painted with one
// of the segment's colours; notify gets the colour index chosen. None when
// the panel's screen has no segment (a display without colour).
lv_obj* gcm_color_palette_menu_create(lv_obj* panel, std::function<void(int)> notify);
