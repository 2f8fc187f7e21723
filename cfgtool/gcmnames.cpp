/*
 * Holds the names of the shared colours and turns a name into its index. gcm_color_index walks the
 * table up to the null and compares through same, which folds both sides character by character,
 * so callers may write names in either case.
 */
#include "cfgtool/gcm.h"

// The position of a name is its slot in the colour segment, so the order must match the slots used
// in gcm.cpp. The null ends the search in gcm_color_index.
const char* const Gcm_colornames[gcm_color_count + 1] = {
    "BG1",
    "BG2",
    "BG3",
    "Highlight",
    "Black",
    "Dark Slate Gray",
    "Dim Gray",
    "Gray",
    "Light Gray",
    "White",
    "Yellow",
    "Gold",
    "Khaki",
    "Wheat",
    "Tan",
    "Goldenrod",
    "Orange",
    "Coral",
    "Salmon",
    "Red",
    "Orange Red",
    "Indian Red",
    "Firebrick",
    "Brown",
    "Sienna",
    "Maroon",
    "Medium Violet Red",
    "Violet Red",
    "Pink",
    "Green",
    "Spring Green",
    "Medium Spring Green",
    "Green Yellow",
    "Pale Green",
    "Yellow Green",
    "Lime Green",
    "Medium Sea Green",
    "Sea Green",
    "Forest Green",
    "Olive Drab",
    "Dark Olive Green",
    "Dark Green",
    "Cadet Blue",
    "Medium Aquamarine",
    "Dark Turquoise",
    "Medium Turquoise",
    "Turquoise",
    "Aquamarine",
    "Cyan",
    "Blue",
    "Medium Blue",
    "Medium Slate Blue",
    "Cornflower Blue",
    "Sky Blue",
    "Light Blue",
    "Light Steel Blue",
    "Steel Blue",
    "Dark Slate Blue",
    "Navy",
    "Navy Blue",
    "Midnight Blue",
    "Dark Orchid",
    "Medium Orchid",
    "Orchid",
    "Magenta",
    "Violet",
    "Plum",
    "Thistle",
    "Blue Violet",
    "Slate Blue",
    "Background",
    "Foreground",
    nullptr,
};

namespace {

// Latin-1 folding: A-Z and the upper-case letters 0xC0-0xDE (but the
// multiplication sign 0xD7) equal their lower-case forms.
unsigned char fold(unsigned char c) {
    // Both ranges lie 0x20 below their lower-case forms: 0x41 becomes 0x61, 0xC9 becomes 0xE9.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

bool same(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b)))
            return false;
    // Equal only when both strings ended together, so "Navy" does not match "Navy Blue".
    return *a == *b;
}

} // namespace

const char* gcm_colormap_name() {
    return "xfrkit shared colours";
}

int gcm_color_index(const char* name) {
    if (!name || !*name) return -1;
    // "white" gives 9, for instance.
    for (int i = 0; Gcm_colornames[i]; ++i)
        if (same(name, Gcm_colornames[i])) return i;
    return -1;
}
