// What the toolkit layer's units share: the object record behind lv_obj and
// the helpers that reach GTK. Only plat/lv*.cpp include it.
#pragma once

#include "plat/lv.h"

#include <gtk/gtk.h>

#include <map>

struct lv_cms {
    GdkScreen* screen;
    std::string name;
    std::vector<lv_rgb> colours;
};

GdkPixbuf* lv_pixbuf(lv_image* i);

enum class lv_kind {
    frame,
    panel,
    message,
    button,
    menu,
    text,
    numeric,
    checks,
    exclusive,
    stack,
    list
};

struct lv_obj {
    lv_kind kind = lv_kind::panel;
    GtkWidget* top = nullptr;   // the window, the panel's frame, or what sits on the panel
    GtkWidget* label = nullptr; // the label part of a labelled control
    GtkWidget* value = nullptr; // the value part; for a panel its fixed container
    lv_obj* owner = nullptr;
    int x = 0, y = 0;
    std::map<int, void*> keys;
    std::string help;
    std::vector<lv_event_proc> events;
    std::vector<lv_destroy_proc> destroys;
    // frames
    GtkWidget* panels = nullptr; // the box the panels go in
    GtkWidget* footer = nullptr;
    GtkWidget* pin = nullptr;
    std::function<void(lv_obj*)> done;
    bool busy = false;
    int last_w = 0, last_h = 0;
    int frozen = 0;
    // controls
    lv_notify notify;
    std::function<void(lv_obj*, int)> inotify;
    std::function<bool(lv_obj*)> tnotify;
    lv_list_notify lnotify;
    std::vector<GtkWidget*> parts; // boxes of check boxes, exclusive items
    GtkListStore* store = nullptr;
    bool required = false;
    bool readonly = false;
    int rows = 0;
    bool quiet = false; // a change made by the program notifies nobody
    // colour
    lv_cms* cms = nullptr;
    GtkCssProvider* css = nullptr;
    int fg = -1, bg = -1;
};

// Spacing between a control's label and its value.
constexpr int lv_gap = 8;

// A new record for a widget: it lives while the widget lives.
lv_obj* lv_adopt(lv_kind kind, GtkWidget* top, lv_obj* owner);
// Whether the record is still alive (for work deferred to the loop).
bool lv_alive(lv_obj* o);
// Puts a new control on its panel at 0, 0, all its parts shown.
void lv_place(lv_obj* c);
// A labelled control: a row of the label and the value.
GtkWidget* lv_labelled(lv_obj* c, std::string_view label, GtkWidget* value);
// A NUL-terminated copy of a view, for GTK.
std::string lv_str(std::string_view s);
