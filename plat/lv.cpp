// The toolkit layer's core: start and loop, the object services, frames,
// panels, the notifier, images, colour-map segments and message catalogues.
#include "plat/lvint.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unordered_set>

// Keeps one lv_obj record behind each GTK widget of the toolkit. lv_adopt enters the record in the
// live set and ties it to the widget, and the widget's destroy signal removes and deletes it, so a
// record lives just as long as its widget. GTK signals arrive in the handlers of the unnamed
// namespace, which take the record from their user data and run the procs stored on it. Work put
// off to the idle queue tests the live set before it follows a record, and process signals reach
// the loop through a pipe. lv_init has to succeed before objects are made.
const char* const lv_kit_domain = "xfrkit";

namespace {

// Only addresses are compared here, so lv_alive can be asked about a record that has already been
// deleted.
std::unordered_set<lv_obj*> live;
std::function<void(const std::string&)> error_proc;
std::function<void(const std::string&)> help_proc;
int next_key = 1;
// Depth of nested lv_main calls; lv_destroy ends the loop by itself only when this is above 0.
int loops = 0;

// The segments are held by pointer, so an lv_cms* handed out stays valid when the vector grows.
std::vector<std::unique_ptr<lv_cms>> segments;

// Climbs from w to the nearest widget that carries a record, so an inner part such as a label or
// an entry resolves to its object. Null when the top is reached without one.
lv_obj* obj_of(GtkWidget* w) {
    for (; w; w = gtk_widget_get_parent(w))
        if (auto* o = static_cast<lv_obj*>(g_object_get_data(G_OBJECT(w), "lv"))) return o;
    return nullptr;
}

// Runs from the "destroy" signal however the widget dies, also when a parent window takes its
// children along. The record is gone afterwards, so code that runs later has to ask lv_alive
// first.
void forget(GtkWidget*, gpointer data) {
    auto* o = static_cast<lv_obj*>(data);
    live.erase(o);
    if (o->css) g_object_unref(o->css);
    if (o->store) g_object_unref(o->store);
    delete o;
}

// The search includes o itself; null in gives null out.
lv_obj* frame_of(lv_obj* o) {
    while (o && o->kind != lv_kind::frame)
        o = o->owner;
    return o;
}

GdkWindow* gdk_of(lv_obj* o) {
    lv_obj* f = frame_of(o);
    return f ? gtk_widget_get_window(f->top) : nullptr;
}

// Every proc runs even after one has returned false; a single false makes the result false. The
// loop walks a copy because a push_back during the walk could move the vector's storage, so a proc
// added now first sees the next event.
bool call_events(lv_obj* o, const lv_event& ev) {
    bool go_on = true;
    auto procs = o->events; // a proc may add another
    for (auto& p : procs)
        if (!p(o, ev)) go_on = false;
    return go_on;
}

// GTK sends this event for moves as well; the comparison with the last size lets only real size
// changes through. A proc's false becomes TRUE here, which stops GTK's further handling of the
// event.
gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* o = static_cast<lv_obj*>(data);
    if (e->width == o->last_w && e->height == o->last_h) return FALSE;
    o->last_w = e->width;
    o->last_h = e->height;
    lv_event ev{LV_EV_RESIZE};
    ev.w = e->width;
    ev.h = e->height;
    return call_events(o, ev) ? FALSE : TRUE;
}

// TRUE on both paths keeps GTK from destroying the window on its own. For a base frame, lv_close
// has then either destroyed it already or met a refusing proc, and the window stays.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* f = static_cast<lv_obj*>(data);
    if (f->owner) { // a command frame is dismissed, not destroyed
        if (f->done)
            f->done(f);
        else
            gtk_widget_hide(f->top);
        return TRUE;
    }
    lv_close(f);
    return TRUE;
}

// Looks for help text from the focused widget's object upwards through the owners, so a panel's or
// frame's text serves the objects in it that have none. Once a text is found the key is consumed,
// even when no help proc is set.
gboolean on_key(GtkWidget* w, GdkEventKey* e, gpointer) {
    if (e->keyval != GDK_KEY_F1 && e->keyval != GDK_KEY_Help) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w));
    for (lv_obj* o = obj_of(focus ? focus : w); o; o = o->owner)
        if (!o->help.empty()) {
            if (help_proc) help_proc(o->help);
            return TRUE;
        }
    return FALSE;
}

// Taking the pin out dismisses the frame, while putting it in does nothing. The quiet flag marks a
// change made by lv_set_pinned, which must not dismiss.
void on_pin(GtkToggleButton* b, gpointer data) {
    auto* f = static_cast<lv_obj*>(data);
    if (f->quiet || gtk_toggle_button_get_active(b)) return;
    if (f->done)
        f->done(f);
    else
        gtk_widget_hide(f->top);
}

// A null owner gives a base frame; otherwise a command frame with a pin, whose owner must itself
// be a frame because its top is cast to a window. Panels stack in the upper box, above the footer
// row.
lv_obj* new_frame(lv_obj* owner, std::string_view label, int w, int h) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    lv_obj* f = lv_adopt(lv_kind::frame, win, owner);
    gtk_window_set_title(GTK_WINDOW(win), lv_str(label).c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), w, h);
    GtkWidget* v = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    f->panels = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* foot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    f->footer = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(f->footer), 0);
    gtk_box_pack_start(GTK_BOX(foot), f->footer, TRUE, TRUE, 4);
    if (owner) {
        f->pin = gtk_check_button_new_with_label(lv_tr(lv_kit_domain, "Keep open"));
        gtk_box_pack_end(GTK_BOX(foot), f->pin, FALSE, FALSE, 4);
        g_signal_connect(f->pin, "toggled", G_CALLBACK(on_pin), f);
        gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(owner->top));
        // Destroying the owner destroys this window too, and forget then frees its record.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(win), TRUE);
    }
    gtk_box_pack_start(GTK_BOX(v), f->panels, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(v), foot, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(win), v);
    // Shows the contents but not the window itself, which stays hidden until lv_show.
    gtk_widget_show_all(v);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), f);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), f);
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), f);
    return f;
}

// Signals: the handler writes the number down a pipe; the loop reads it.
int sig_pipe[2] = {-1, -1};
std::map<int, std::function<void(int)>> sig_procs;

// Does no more than write(), which is allowed in a signal handler. The pipe does not block, so a
// full pipe loses the byte instead of hanging the process.
void on_sig(int sig) {
    unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(sig_pipe[1], &c, 1);
}

// Runs in the main loop, outside signal context, so the procs may use GTK. It drains the pipe
// until a read fails, which needs the non-blocking read end; TRUE keeps the watch installed.
gboolean sig_ready(GIOChannel*, GIOCondition, gpointer) {
    unsigned char c;
    while (read(sig_pipe[0], &c, 1) == 1) {
        auto it = sig_procs.find(c);
        if (it != sig_procs.end()) it->second(c);
    }
    return TRUE;
}

// Allocated by lv_post_client and freed by deliver_client, whether or not the target is still
// alive.
struct posted {
    lv_obj* o;
    long data;
};

// The object may have died between posting and delivery; the message is then dropped silently.
gboolean deliver_client(gpointer p) {
    std::unique_ptr<posted> m(static_cast<posted*>(p));
    if (lv_alive(m->o)) {
        lv_event ev{LV_EV_CLIENT};
        ev.code = LV_CLIENT_EVENT;
        ev.data = m->data;
        call_events(m->o, ev);
    }
    return G_SOURCE_REMOVE;
}

// The test covers an object destroyed in the meantime, for instance when lv_destroy_later was
// called twice for it.
gboolean destroy_now(gpointer p) {
    auto* o = static_cast<lv_obj*>(p);
    if (lv_alive(o)) lv_destroy(o);
    return G_SOURCE_REMOVE;
}

// Adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Clamping first keeps the
// cast within 0 to 255.
lv_rgb rgb_of(const GdkRGBA& c) {
    auto q = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    return lv_rgb{q(c.red), q(c.green), q(c.blue)};
}

// Fractions are cut off and the top is clamped: 101 at 0.5 gives 50, and 240 at 1.2 gives 288,
// held at 255.
lv_rgb shade(lv_rgb c, double k) {
    auto s = [k](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * k, 0.0, 255.0)); };
    return lv_rgb{s(c.r), s(c.g), s(c.b)};
}

// Writes the whole style sheet anew from the current segment and indices, so the setters may be
// called in any order. An index outside the segment adds no rule and the theme's colour shows. A
// foreground of 255, 128, 0 becomes "color: #ff8000;".
void apply_colours(lv_obj* o) {
    if (!o->cms) return;
    std::string css = "* {";
    char buf[64];
    if (o->fg >= 0 && o->fg < lv_cms_size(o->cms)) {
        lv_rgb c = lv_cms_colour(o->cms, o->fg);
        std::snprintf(buf, sizeof buf, " color: #%02x%02x%02x;", c.r, c.g, c.b);
        css += buf;
    }
    if (o->bg >= 0 && o->bg < lv_cms_size(o->cms)) {
        lv_rgb c = lv_cms_colour(o->cms, o->bg);
        std::snprintf(buf, sizeof buf, " background-color: #%02x%02x%02x; background-image: none;",
                      c.r, c.g, c.b);
        css += buf;
    }
    css += " }";
    // The provider is attached once; later calls reload it, which replaces the old rules instead
    // of stacking new ones.
    if (!o->css) {
        o->css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(o->top),
                                       GTK_STYLE_PROVIDER(o->css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(o->css, css.c_str(), -1, nullptr);
}

} // namespace

// Holds one reference to the pixbuf, given up in lv_image_free.
struct lv_image {
    GdkPixbuf* pb;
};

// ---- shared helpers ----

lv_obj* lv_adopt(lv_kind kind, GtkWidget* top, lv_obj* owner) {
    auto* o = new lv_obj;
    o->kind = kind;
    o->top = top;
    o->owner = owner;
    live.insert(o);
    g_object_set_data(G_OBJECT(top), "lv", o);
    // From here on the widget owns the record: forget is what deletes it, so callers must not.
    g_signal_connect(top, "destroy", G_CALLBACK(forget), o);
    return o;
}

bool lv_alive(lv_obj* o) {
    return live.count(o) != 0;
}

std::string lv_str(std::string_view s) {
    return std::string(s);
}

// The owner must be a panel, whose value is the GtkFixed that holds its objects. This has to come
// before lv_move, which can only move a child already put there.
void lv_place(lv_obj* c) {
    gtk_fixed_put(GTK_FIXED(c->owner->value), c->top, 0, 0);
    gtk_widget_show_all(c->top);
}

// Returns the widget to use as the object's top: the bare value when there is no label, otherwise
// a box with both. Without a label c->label is left untouched, and value_dx relies on it being
// null.
GtkWidget* lv_labelled(lv_obj* c, std::string_view label, GtkWidget* value) {
    c->value = value;
    if (label.empty()) return value;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, lv_gap);
    c->label = gtk_label_new(lv_str(label).c_str());
    gtk_box_pack_start(GTK_BOX(box), c->label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), value, FALSE, FALSE, 0);
    return box;
}

// ---- start, loop ----

bool lv_init(int* argc, char*** argv) {
    std::setlocale(LC_ALL, "");
    lv_domain(lv_kit_domain, ".");
    // Returns false when the display cannot be opened, where gtk_init would end the program.
    return gtk_init_check(argc, argv);
}

void lv_main() {
    ++loops;
    gtk_main();
    --loops;
}

// The level test makes this harmless outside a loop; inside nested loops only the innermost one
// ends.
void lv_quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Handles what is already waiting without blocking. Handlers run inside this call, so an object
// may be destroyed before it returns.
void lv_flush() {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// A null object, or a frame without a window yet, falls back to the display's bell.
void lv_bell(lv_obj* any) {
    if (GdkWindow* w = gdk_of(any))
        gdk_window_beep(w);
    else if (GdkDisplay* d = gdk_display_get_default())
        gdk_display_beep(d);
}

void lv_set_error_proc(std::function<void(const std::string&)> proc) {
    error_proc = std::move(proc);
}

void lv_error(const std::string& text) {
    if (error_proc)
        error_proc(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// ---- every object ----

lv_rect lv_rect_of(lv_obj* o) {
    if (o->kind == lv_kind::frame) {
        lv_rect r;
        gtk_window_get_position(GTK_WINDOW(o->top), &r.x, &r.y);
        gtk_window_get_size(GTK_WINDOW(o->top), &r.w, &r.h);
        return r;
    }
    // A mapped panel reports the size it was really given; before that the answer comes from its
    // size request.
    if (o->kind == lv_kind::panel && gtk_widget_get_mapped(o->top)) {
        GtkAllocation a;
        gtk_widget_get_allocation(o->top, &a);
        return lv_rect{0, 0, a.width, a.height};
    }
    GtkRequisition req;
    gtk_widget_get_preferred_size(o->top, &req, nullptr);
    if (o->kind == lv_kind::panel) {
        // An unset dimension reads as -1 and falls back to the preferred size: a panel made with
        // 300 by 0 answers width 300 and its contents' height.
        int w, h;
        gtk_widget_get_size_request(o->top, &w, &h);
        return lv_rect{0, 0, w > 0 ? w : req.width, h > 0 ? h : req.height};
    }
    // The recorded position and the minimum size are used, so placed objects can be measured
    // before they are on screen.
    return lv_rect{o->x, o->y, req.width, req.height};
}

void lv_move(lv_obj* o, int x, int y) {
    if (o->kind == lv_kind::frame) {
        gtk_window_move(GTK_WINDOW(o->top), x, y);
        return;
    }
    o->x = x;
    o->y = y;
    // The frame's box decides where a panel goes, so a panel's position is only recorded.
    if (o->kind != lv_kind::panel) gtk_fixed_move(GTK_FIXED(o->owner->value), o->top, x, y);
}

void lv_set_size(lv_obj* o, int w, int h) {
    if (o->kind == lv_kind::frame)
        gtk_window_resize(GTK_WINDOW(o->top), w, h);
    else
        gtk_widget_set_size_request(o->top, w, h);
}

// Distance from the object's left edge to its value: a label 60 wide puts the value at 60 +
// lv_gap.
static int value_dx(lv_obj* o) {
    if (!o->label) return 0;
    GtkRequisition req;
    gtk_widget_get_preferred_size(o->label, &req, nullptr);
    return req.width + lv_gap;
}

int lv_value_x(lv_obj* o) {
    return o->x + value_dx(o);
}

int lv_value_y(lv_obj* o) {
    return o->y;
}

// The inverse of lv_value_x. Objects given the same vx line up their values even when their labels
// differ in width.
void lv_set_value_x(lv_obj* o, int vx) {
    lv_move(o, vx - value_dx(o), o->y);
}

void lv_show(lv_obj* o, bool shown) {
    // Presenting also raises a frame that is already shown, which a plain show would not do.
    if (o->kind == lv_kind::frame && shown) {
        gtk_window_present(GTK_WINDOW(o->top));
        return;
    }
    if (shown)
        gtk_widget_show(o->top);
    else
        gtk_widget_hide(o->top);
}

bool lv_shown(lv_obj* o) {
    return gtk_widget_get_visible(o->top);
}

void lv_set_inactive(lv_obj* o, bool inactive) {
    gtk_widget_set_sensitive(o->top, !inactive);
}

// Reads the object's own flag; an object inside an inactive panel still answers false.
bool lv_inactive(lv_obj* o) {
    return !gtk_widget_get_sensitive(o->top);
}

lv_obj* lv_owner(lv_obj* o) {
    return o->owner;
}

// Gives what layout really assigned, in the panel's coordinates, whereas lv_rect_of gives recorded
// positions and wanted sizes. Objects not yet mapped get an empty rectangle.
lv_rect lv_allocation(lv_obj* o) {
    if (o->kind == lv_kind::frame || !gtk_widget_get_mapped(o->top))
        return o->kind == lv_kind::frame ? lv_rect_of(o) : lv_rect{};
    GtkAllocation a;
    gtk_widget_get_allocation(o->top, &a);
    lv_rect r{0, 0, a.width, a.height};
    if (o->kind != lv_kind::panel)
        gtk_widget_translate_coordinates(o->top, o->owner->value, 0, 0, &r.x, &r.y);
    return r;
}

lv_rect lv_value_allocation(lv_obj* o) {
    GtkWidget* v = o->value ? o->value : o->top;
    if (o->kind == lv_kind::frame || o->kind == lv_kind::panel || !gtk_widget_get_mapped(v))
        return {};
    GtkAllocation a;
    gtk_widget_get_allocation(v, &a);
    lv_rect r{0, 0, a.width, a.height};
    gtk_widget_translate_coordinates(v, o->owner->value, 0, 0, &r.x, &r.y);
    return r;
}

// Adds the widget's offset in its window to the window's origin: origin 100, 50 and offset 10, 20
// give 110, 70. Empty until the window is realized.
lv_rect lv_screen_rect(lv_obj* o) {
    GtkWidget* top = o->kind == lv_kind::frame ? o->top : gtk_widget_get_toplevel(o->top);
    GdkWindow* w = gtk_widget_get_window(top);
    if (!w) return {};
    lv_rect r;
    gdk_window_get_origin(w, &r.x, &r.y);
    GtkAllocation a;
    gtk_widget_get_allocation(o->top, &a);
    r.w = a.width;
    r.h = a.height;
    if (o->kind != lv_kind::frame) {
        int dx = 0, dy = 0;
        gtk_widget_translate_coordinates(o->top, top, 0, 0, &dx, &dy);
        r.x += dx;
        r.y += dy;
    }
    return r;
}

int lv_key_create() {
    return next_key++;
}

void lv_key_set(lv_obj* o, int key, void* data) {
    o->keys[key] = data;
}

// Null means either that the key was not set or that null was stored. The object does not free the
// data.
void* lv_key_get(lv_obj* o, int key) {
    auto it = o->keys.find(key);
    return it == o->keys.end() ? nullptr : it->second;
}

void lv_set_help(lv_obj* o, std::string_view key) {
    o->help = key;
}

std::string lv_help(lv_obj* o) {
    return o->help;
}

void lv_set_help_proc(std::function<void(const std::string&)> proc) {
    help_proc = std::move(proc);
}

// The cleanup procs run first, while the widget still exists, and their results are ignored.
void lv_destroy(lv_obj* o) {
    auto procs = o->destroys;
    for (auto& p : procs)
        p(o, LV_CLEANUP);
    // Has to be read before gtk_widget_destroy, which leads to forget and deletes o.
    bool base = o->kind == lv_kind::frame && !o->owner;
    gtk_widget_destroy(o->top);
    // The destroyed frame has already left the live set, so this finds out whether another base
    // frame remains. Command frames do not keep the loop running.
    if (base && loops > 0 && std::none_of(live.begin(), live.end(), [](lv_obj* f) {
            return f->kind == lv_kind::frame && !f->owner;
        }))
        lv_quit();
}

// Lets a handler running on the object return before the object goes away.
void lv_destroy_later(lv_obj* o) {
    g_idle_add(destroy_now, o);
}

int lv_objects() {
    return static_cast<int>(live.size());
}

// ---- frames ----

lv_obj* lv_base_frame(std::string_view label, int w, int h) {
    return new_frame(nullptr, label, w, h);
}

lv_obj* lv_command_frame(lv_obj* owner, std::string_view label, int w, int h) {
    return new_frame(owner, label, w, h);
}

void lv_frame_label(lv_obj* f, std::string_view label) {
    gtk_window_set_title(GTK_WINDOW(f->top), lv_str(label).c_str());
}

void lv_frame_footer(lv_obj* f, std::string_view left) {
    gtk_label_set_text(GTK_LABEL(f->footer), lv_str(left).c_str());
}

void lv_frame_icon(lv_obj* f, lv_image* icon) {
    gtk_window_set_icon(GTK_WINDOW(f->top), icon->pb);
}

void lv_frame_resizable(lv_obj* f, bool on) {
    if (on) {
        // Each call replaces the window's whole set of hints, so an empty mask also drops a
        // minimum set by lv_frame_min_size.
        gtk_window_set_geometry_hints(GTK_WINDOW(f->top), nullptr, nullptr, GdkWindowHints(0));
        return;
    }
    int w, h;
    // The size is fixed at the window's default size, not at the size the user may have dragged it
    // to.
    gtk_window_get_default_size(GTK_WINDOW(f->top), &w, &h);
    GdkGeometry g{};
    g.min_width = g.max_width = w;
    g.min_height = g.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(f->top), nullptr, &g,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void lv_frame_min_size(lv_obj* f, int w, int h) {
    GdkGeometry g{};
    g.min_width = w;
    g.min_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(f->top), nullptr, &g, GDK_HINT_MIN_SIZE);
}

void lv_set_pinned(lv_obj* f, bool pinned) {
    if (!f->pin) return;
    // The toggled signal fires inside gtk_toggle_button_set_active, so the flag has to surround
    // the call for on_pin to see it.
    f->quiet = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(f->pin), pinned);
    f->quiet = false;
}

lv_rect lv_pin_rect(lv_obj* f) {
    GdkWindow* w = gtk_widget_get_window(f->top);
    if (!f->pin || !w || !gtk_widget_get_mapped(f->pin)) return {};
    lv_rect r;
    gdk_window_get_origin(w, &r.x, &r.y);
    int dx = 0, dy = 0;
    gtk_widget_translate_coordinates(f->pin, f->top, 0, 0, &dx, &dy);
    GtkAllocation a;
    gtk_widget_get_allocation(f->pin, &a);
    return lv_rect{r.x + dx, r.y + dy, a.width, a.height};
}

// A base frame has no pin and always answers false, so lv_frame_accepted hides it.
bool lv_pinned(lv_obj* f) {
    return f->pin && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(f->pin));
}

void lv_frame_done(lv_obj* f, std::function<void(lv_obj*)> done) {
    f->done = std::move(done);
}

void lv_frame_accepted(lv_obj* f) {
    if (!lv_pinned(f)) gtk_widget_hide(f->top);
}

// The flag is kept even before the window exists, but the cursor changes only on a realized
// window. A null cursor brings back the inherited one.
void lv_frame_busy(lv_obj* f, bool busy) {
    f->busy = busy;
    GdkWindow* w = gtk_widget_get_window(f->top);
    if (!w) return;
    GdkCursor* c =
        busy ? gdk_cursor_new_for_display(gdk_window_get_display(w), GDK_WATCH) : nullptr;
    gdk_window_set_cursor(w, c);
    // The window holds its own reference to the cursor.
    if (c) g_object_unref(c);
}

bool lv_frame_is_busy(lv_obj* f) {
    return f->busy;
}

void lv_frame_fit(lv_obj* f) {
    GtkRequisition req;
    gtk_widget_get_preferred_size(f->top, &req, nullptr);
    // gtk_window_resize accepts only sizes above 0.
    gtk_window_resize(GTK_WINDOW(f->top), std::max(req.width, 1), std::max(req.height, 1));
}

// A negative x selects the middle of the screen and replaces y as well. On a 1920 by 1080 screen a
// 400 by 300 frame goes to 760, 390. Holding the result at 0 keeps the top left corner on the
// screen.
void lv_frame_centre(lv_obj* f, int x, int y) {
    int w, h;
    gtk_window_get_size(GTK_WINDOW(f->top), &w, &h);
    if (x < 0) {
        GdkScreen* s = gtk_widget_get_screen(f->top);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        x = gdk_screen_get_width(s) / 2;
        y = gdk_screen_get_height(s) / 2;
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    gtk_window_move(GTK_WINDOW(f->top), std::max(0, x - w / 2), std::max(0, y - h / 2));
}

// ---- panels ----

lv_obj* lv_panel(lv_obj* frame, int w, int h) {
    GtkWidget* border = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(border), GTK_SHADOW_NONE);
    lv_obj* p = lv_adopt(lv_kind::panel, border, frame);
    p->value = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(border), p->value);
    gtk_widget_set_size_request(border, w > 0 ? w : -1, h > 0 ? h : -1);
    // A panel with either dimension left open takes a share of the frame's spare height; one with
    // both given does not.
    gtk_box_pack_start(GTK_BOX(frame->panels), border, w <= 0 || h <= 0, TRUE, 0);
    gtk_widget_show_all(border);
    return p;
}

void lv_panel_border(lv_obj* p, bool on) {
    gtk_frame_set_shadow_type(GTK_FRAME(p->top), on ? GTK_SHADOW_IN : GTK_SHADOW_NONE);
}

// Finds the furthest right and bottom edges of the visible objects placed directly on the panel
// and adds 10 to each. One object at 20, 30 sized 100 by 25 gives a panel of 130 by 65.
void lv_panel_fit(lv_obj* p) {
    int w = 0, h = 0;
    for (lv_obj* o : live)
        if (o->owner == p && gtk_widget_get_visible(o->top)) {
            lv_rect r = lv_rect_of(o);
            w = std::max(w, r.x + r.w);
            h = std::max(h, r.y + r.h);
        }
    gtk_widget_set_size_request(p->top, w + 10, h + 10);
}

void lv_panel_default(lv_obj* p, lv_obj* button) {
    // GTK refuses a default widget that lacks this property, so it is set first.
    gtk_widget_set_can_default(button->top, TRUE);
    gtk_window_set_default(GTK_WINDOW(frame_of(p)->top), button->top);
}

// Calls nest: only the first freeze and the last thaw reach GDK. The window is the frame's, so the
// whole frame stops painting, not just this panel. Without a window a freeze is not counted.
void lv_panel_paint(lv_obj* p, bool on) {
    GdkWindow* w = gdk_of(p);
    if (!on) {
        if (w && p->frozen++ == 0) gdk_window_freeze_updates(w);
    } else if (p->frozen > 0 && --p->frozen == 0 && w) {
        gdk_window_thaw_updates(w);
    }
}

// ---- notifier ----

void lv_interpose_event(lv_obj* o, lv_event_proc proc) {
    o->events.push_back(std::move(proc));
}

// Returns at once; the procs see the event from a later turn of the main loop.
void lv_post_client(lv_obj* o, long data) {
    g_idle_add(deliver_client, new posted{o, data});
}

void lv_interpose_destroy(lv_obj* o, lv_destroy_proc proc) {
    o->destroys.push_back(std::move(proc));
}

// Asks every destroy proc first; one refusal leaves the frame untouched, and no cleanup has run by
// then. After true, f must not be used any more.
bool lv_close(lv_obj* f) {
    auto procs = f->destroys;
    for (auto& p : procs)
        if (!p(f, LV_CHECKING)) return false;
    lv_destroy(f);
    return true;
}

// Works on a snapshot because a proc may destroy objects and so change the live set; the test then
// skips those already gone. The widgets themselves are not destroyed here.
void lv_die() {
    std::vector<lv_obj*> all(live.begin(), live.end());
    for (lv_obj* o : all)
        if (lv_alive(o)) {
            auto procs = o->destroys;
            for (auto& p : procs)
                p(o, LV_DEATH);
        }
    lv_quit();
}

void lv_on_signal(int sig, std::function<void(int)> proc) {
    // The pipe and its watch are made on the first call and shared by all signals.
    if (sig_pipe[0] < 0) {
        if (pipe2(sig_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            lv_error("toolkit: no pipe for signals");
            return;
        }
        GIOChannel* ch = g_io_channel_unix_new(sig_pipe[0]);
        g_io_add_watch(ch, G_IO_IN, sig_ready, nullptr);
        // The watch keeps its own reference to the channel.
        g_io_channel_unref(ch);
    }
    // Stored before the handler is installed, so the first signal already finds its proc.
    sig_procs[sig] = std::move(proc);
    struct sigaction sa {};
    sa.sa_handler = on_sig;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by the signal are restarted where the system allows it, instead of
    // failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// ---- images ----

lv_image* lv_image_bits(int w, int h, const uint8_t* bits) {
    // Starts fully transparent; each set bit becomes an opaque black pixel. Rows are padded to
    // whole bytes and the lowest bit is the leftmost pixel: at width 10 a row takes 2 bytes, and x
    // = 9 is bit 1 of the second.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pb, 0);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    int row = (w + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (bits[y * row + x / 8] & (1u << (x % 8))) px[y * stride + x * 4 + 3] = 255;
    return new lv_image{pb};
}

lv_image* lv_image_fill(int w, int h, lv_rgb c) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    // The fill value is packed as red, green, blue, alpha: 255, 128, 0 gives 0xff8000ff, fully
    // opaque.
    gdk_pixbuf_fill(pb, (guint32(c.r) << 24) | (guint32(c.g) << 16) | (guint32(c.b) << 8) | 0xff);
    return new lv_image{pb};
}

int lv_image_width(lv_image* i) {
    return gdk_pixbuf_get_width(i->pb);
}

void lv_image_free(lv_image* i) {
    if (!i) return;
    g_object_unref(i->pb);
    delete i;
}

// The pixbuf is lent without a new reference, so it lasts only as long as the image unless the
// caller takes one.
GdkPixbuf* lv_pixbuf(lv_image* i) {
    return i ? i->pb : nullptr;
}

// ---- colour ----

int lv_depth(lv_obj* o) {
    return gdk_visual_get_depth(gtk_widget_get_visual(o->top));
}

int lv_visual_class(lv_obj* o) {
    return static_cast<int>(gdk_visual_get_visual_type(gtk_widget_get_visual(o->top)));
}

bool lv_lookup_colour(lv_obj* o, std::string_view name, lv_rgb* out) {
    GdkDisplay* gd = gtk_widget_get_display(o->top);
    // The name is looked up by the X server, so on other displays the answer is false and out
    // stays unset.
    if (!GDK_IS_X11_DISPLAY(gd)) return false;
    Display* d = GDK_DISPLAY_XDISPLAY(gd);
    int screen = GDK_SCREEN_XNUMBER(gtk_widget_get_screen(o->top));
    // Of the two results the exact colour is used, not the nearest one the screen can show. Its
    // 16-bit parts are cut to their high 8 bits.
    XColor exact, shown;
    if (!XLookupColor(d, DefaultColormap(d, screen), lv_str(name).c_str(), &exact, &shown))
        return false;
    *out = lv_rgb{static_cast<uint8_t>(exact.red >> 8), static_cast<uint8_t>(exact.green >> 8),
                  static_cast<uint8_t>(exact.blue >> 8)};
    return true;
}

// The segment's colour wins when both a segment and an index are set; otherwise the theme's colour
// for the widget's current state is returned.
lv_rgb lv_background(lv_obj* o) {
    if (o->cms && o->bg >= 0) return lv_cms_colour(o->cms, o->bg);
    GtkStyleContext* sc = gtk_widget_get_style_context(o->top);
    GdkRGBA c;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_background_color(sc, gtk_style_context_get_state(sc), &c);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return rgb_of(c);
}

lv_rgb lv_foreground(lv_obj* o) {
    if (o->cms && o->fg >= 0) return lv_cms_colour(o->cms, o->fg);
    GtkStyleContext* sc = gtk_widget_get_style_context(o->top);
    GdkRGBA c;
    gtk_style_context_get_color(sc, gtk_style_context_get_state(sc), &c);
    return rgb_of(c);
}

// Names count per screen, so the same name on another screen is another segment.
lv_cms* lv_cms_find(lv_obj* on, std::string_view name) {
    GdkScreen* s = gtk_widget_get_screen(on->top);
    for (auto& r : segments)
        if (r->screen == s && r->name == name) return r.get();
    return nullptr;
}

lv_cms* lv_cms_create(lv_obj* on, std::string_view name, const std::vector<lv_rgb>& colours,
                      bool control) {
    auto r = std::make_unique<lv_cms>();
    r->screen = gtk_widget_get_screen(on->top);
    r->name = name;
    r->colours = colours;
    // Needs at least 71 colours, since the background is read from index 70. Entries 0 to 3 given
    // by the caller are overwritten: a component of 200 yields 200, 180, 100 and 240.
    if (control && r->colours.size() > 70) {
        // The three-dimensional look: the background, a shade darker for
        // sunken parts, a dark shadow and a light highlight.
        lv_rgb bg = r->colours[70];
        r->colours[0] = bg;
        r->colours[1] = shade(bg, 0.9);
        r->colours[2] = shade(bg, 0.5);
        r->colours[3] = shade(bg, 1.2);
    }
    // An existing name is not looked for; a second segment of the same name is added, and
    // lv_cms_find goes on returning the first.
    segments.push_back(std::move(r));
    return segments.back().get();
}

int lv_cms_size(lv_cms* c) {
    return static_cast<int>(c->colours.size());
}

lv_rgb lv_cms_colour(lv_cms* c, int index) {
    if (index < 0 || index >= lv_cms_size(c)) return {};
    return c->colours[index];
}

int lv_cms_count() {
    return static_cast<int>(segments.size());
}

void lv_set_cms(lv_obj* o, lv_cms* c) {
    o->cms = c;
    apply_colours(o);
}

lv_cms* lv_cms_of(lv_obj* o) {
    return o->cms;
}

void lv_set_fg_index(lv_obj* o, int index) {
    o->fg = index;
    apply_colours(o);
}

void lv_set_bg_index(lv_obj* o, int index) {
    o->bg = index;
    apply_colours(o);
}

// ---- message catalogues ----

void lv_domain(const char* domain, const char* dir) {
    bindtextdomain(domain, dir);
    // GTK takes text in UTF-8 only, whatever character set the locale uses.
    bind_textdomain_codeset(domain, "UTF-8");
}

// Without a translation the msgid itself comes back. The text belongs to the catalogue or the
// caller, so it must not be freed.
const char* lv_tr(const char* domain, const char* msgid) {
    return dgettext(domain, msgid);
}

// ---- desktop ----

int lv_multi_click_tenths() {
    // Stands when there are no settings to ask. Fractions of a tenth are cut off, so 250 ms gives
    // 2; a time of 0 or less gives 4.
    int ms = 400;
    if (GtkSettings* s = gtk_settings_get_default())
        g_object_get(s, "gtk-double-click-time", &ms, nullptr);
    return ms > 0 ? ms / 100 : 4;
}

// Needs a realized window. A failed save gives false without a reason, because no error object is
// asked for.
bool lv_snapshot(lv_obj* f, const char* png_path) {
    GdkWindow* w = gtk_widget_get_window(f->top);
    if (!w) return false;
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    if (!pb) return false;
    gboolean ok = gdk_pixbuf_save(pb, png_path, "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok;
}
