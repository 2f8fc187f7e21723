/*
 * Builds a shared colour segment, gives windows their colours from it and offers it as a palette
 * menu. gcm_initialize_colors finds the segment by name or has make_segment create it, then sets
 * colours by index; the menu only looks for it, so that call must come first on a screen.
 */
#include "cfgtool/gcm.h"

#include "plat/lv.h"

#include <vector>

namespace {

constexpr int background = 70, foreground = 71;

lv_cms* make_segment(lv_obj* w) {
    std::vector<lv_rgb> colours(gcm_color_count);
    // Slots 0 to 3 are not looked up here; a name that cannot be resolved gets a default lv_rgb.
    for (int i = 4; i < background; ++i)
        if (!lv_lookup_colour(w, Gcm_colornames[i], &colours[i])) colours[i] = lv_rgb{};
    colours[background] = lv_background(w);
    colours[foreground] = lv_foreground(w);
    return lv_cms_create(w, gcm_colormap_name(), colours, true);
}

} // namespace

lv_obj* gcm_color_palette_menu_create(lv_obj* panel, std::function<void(int)> notify) {
    lv_cms* cms = lv_cms_find(panel, gcm_colormap_name());
    if (!cms) return nullptr;
    // The images live as long as the process: the menu is made once.
    static auto* swatches = new std::vector<lv_image*>;
    // Filled on the first successful call only; later menus reuse these images.
    if (swatches->empty())
        for (int i = 0; i < gcm_color_count; ++i)
            swatches->push_back(lv_image_fill(16, 16, lv_cms_colour(cms, i)));
    return lv_image_menu(panel, "", *swatches, 9, [notify](lv_obj*, int index) {
        if (notify) notify(index);
    });
}

void gcm_initialize_colors(lv_obj* w, const char* fg, const char* bg) {
    int vclass = lv_visual_class(w);
    if (lv_depth(w) < 8 || vclass < 2 || vclass > 5) return;
    lv_cms* cms = lv_cms_find(w, gcm_colormap_name());
    if (!cms) cms = make_segment(w);
    lv_rgb now_bg = lv_background(w), now_fg = lv_foreground(w);
    int bi = gcm_color_index(bg);
    // Without a known name, a background equal to slot 0 or 70 keeps that slot; otherwise White is
    // used.
    if (bi < 0) {
        if (now_bg == lv_cms_colour(cms, 0))
            bi = 0;
        else if (now_bg == lv_cms_colour(cms, background))
            bi = background;
        else
            bi = gcm_color_index("White");
    }
    int fi = gcm_color_index(fg);
    if (fi < 0)
        fi = now_fg == lv_cms_colour(cms, foreground) ? foreground : gcm_color_index("Black");
    lv_set_cms(w, cms);
    lv_set_bg_index(w, bi);
    lv_set_fg_index(w, fi);
}
