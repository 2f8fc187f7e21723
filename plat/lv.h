// The window toolkit the configuration tool is written against, over GTK 3.
// Objects are opaque handles; nothing of GTK shows through, so the tool's
// code and its headless tests never see a toolkit type. Controls sit at
// absolute pixel positions on their panel, so the tool's own layout code
// decides every place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct lv_obj;   // a frame, a panel or a control
struct lv_image; // a server image
struct lv_cms;   // a colour-map segment

struct lv_rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const lv_rect&) const = default;
};

struct lv_rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const lv_rgb&) const = default;
};

// ---- start, loop ----

// Opens the display (standard X options in argv are taken out), switches the
// locale on and binds the kit's own message domain to the directory ".".
// False when no display can be opened.
bool lv_init(int* argc, char*** argv);
// Runs the loop until lv_quit.
void lv_main();
void lv_quit();
// Sends what is pending to the display and handles every event that is
// waiting, without blocking.
void lv_flush();
void lv_bell(lv_obj* any);
// Toolkit errors (a bad attribute, a member not found): the tool may route
// them; by default they go to the standard error.
void lv_set_error_proc(std::function<void(const std::string&)> proc);
void lv_error(const std::string& text);

// ---- every object ----

// Position relative to the owner (panel for controls, screen for frames) and
// size: the size the object is given on screen, or before that the size it
// asks for.
lv_rect lv_rect_of(lv_obj* o);
void lv_move(lv_obj* o, int x, int y);
void lv_set_size(lv_obj* o, int w, int h);
// Where a labelled control's value starts (its x when it has no label).
int lv_value_x(lv_obj* o);
int lv_value_y(lv_obj* o);
// Moves a labelled control so that its value starts at vx.
void lv_set_value_x(lv_obj* o, int vx);
void lv_show(lv_obj* o, bool shown);
bool lv_shown(lv_obj* o);
void lv_set_inactive(lv_obj* o, bool inactive);
bool lv_inactive(lv_obj* o);
// The panel of a control, the frame of a panel, the owner frame of a command
// frame.
lv_obj* lv_owner(lv_obj* o);
// The rectangle the display really gave the object, relative to its panel
// (controls) or the screen (frames); zero before it is shown.
lv_rect lv_allocation(lv_obj* o);
// The same for the value part of a labelled control.
lv_rect lv_value_allocation(lv_obj* o);
// Origin of the object on the screen, for input synthesised from outside.
lv_rect lv_screen_rect(lv_obj* o);

// Key data: any number of keys per process, one pointer per key and object.
int lv_key_create();
void lv_key_set(lv_obj* o, int key, void* data);
void* lv_key_get(lv_obj* o, int key);

// Help key ("program:name"); the help key (F1) over an object hands the
// object's key to the help procedure.
void lv_set_help(lv_obj* o, std::string_view key);
std::string lv_help(lv_obj* o);
void lv_set_help_proc(std::function<void(const std::string&)> proc);

void lv_destroy(lv_obj* o);
// Destroys the object once the loop is back in control, so a notify routine
// may ask for the destruction of its own object.
void lv_destroy_later(lv_obj* o);
// Objects alive in the process (frames, panels, controls), for tests.
int lv_objects();

// ---- frames ----

lv_obj* lv_base_frame(std::string_view label, int w, int h);
// A command frame belongs to its owner, starts hidden and carries a pin in
// its footer.
lv_obj* lv_command_frame(lv_obj* owner, std::string_view label, int w, int h);
void lv_frame_label(lv_obj* f, std::string_view label);
void lv_frame_footer(lv_obj* f, std::string_view left);
void lv_frame_icon(lv_obj* f, lv_image* icon);
void lv_frame_resizable(lv_obj* f, bool on);
void lv_frame_min_size(lv_obj* f, int w, int h);
void lv_set_pinned(lv_obj* f, bool pinned);
// Where the pin is on the screen (empty for a base frame), for input
// synthesised from outside.
lv_rect lv_pin_rect(lv_obj* f);
bool lv_pinned(lv_obj* f);
// Called when the user closes the frame or pulls its pin out; the default
// hides the frame.
void lv_frame_done(lv_obj* f, std::function<void(lv_obj*)> done);
// After an accepted choice: a pinned frame stays up, an unpinned one is
// hidden.
void lv_frame_accepted(lv_obj* f);
void lv_frame_busy(lv_obj* f, bool busy);
bool lv_frame_is_busy(lv_obj* f);
// Makes the frame as large as its panels ask.
void lv_frame_fit(lv_obj* f);
// Centres the frame on a point of the screen, or on the screen itself when
// x is negative.
void lv_frame_centre(lv_obj* f, int x = -1, int y = -1);

// ---- panels ----

// A panel of fixed size, or (w or h 0) one that stretches to the frame's
// edges in that direction.
lv_obj* lv_panel(lv_obj* frame, int w, int h);
void lv_panel_border(lv_obj* p, bool on);
// Makes the panel as large as its controls plus a margin.
void lv_panel_fit(lv_obj* p);
// Return anywhere on the panel activates this button.
void lv_panel_default(lv_obj* p, lv_obj* button);
// Stops and restarts painting while many controls change.
void lv_panel_paint(lv_obj* p, bool on);

// ---- controls ----

using lv_notify = std::function<void(lv_obj*)>;

lv_obj* lv_message(lv_obj* p, std::string_view text, bool bold = false);
void lv_message_set(lv_obj* m, std::string_view text);
lv_obj* lv_button(lv_obj* p, std::string_view label, lv_notify notify);
lv_obj* lv_image_button(lv_obj* p, lv_image* image, lv_notify notify);
void lv_button_label(lv_obj* b, std::string_view label);
// A button with a menu; notify gets the index of the item chosen.
lv_obj* lv_menu_button(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                       std::function<void(lv_obj*, int)> notify);
// A button with a menu of images in rows of `columns`; notify gets the
// index of the item chosen.
lv_obj* lv_image_menu(lv_obj* p, std::string_view label, const std::vector<lv_image*>& items,
                      int columns, std::function<void(lv_obj*, int)> notify);
int lv_menu_items(lv_obj* m);
// Where item i of the menu is on the screen while the menu is up (empty
// when it is not), for input synthesised from outside.
lv_rect lv_menu_item_rect(lv_obj* m, int i);

// Text field: shows `chars` characters, holds at most `max` bytes. The
// notify routine runs on Return; when it returns false the key goes on to
// the field's own handling.
lv_obj* lv_text(lv_obj* p, std::string_view label, int chars, int max,
                std::function<bool(lv_obj*)> notify = {});
std::string lv_text_get(lv_obj* t);
void lv_text_set(lv_obj* t, std::string_view value);
void lv_text_chars(lv_obj* t, int chars);
void lv_text_max(lv_obj* t, int max);
void lv_text_readonly(lv_obj* t, bool on);
void lv_text_focus(lv_obj* t, int caret);
// Width in pixels of one character column of the fields' font.
int lv_char_width(lv_obj* any);

lv_obj* lv_numeric(lv_obj* p, std::string_view label, int chars, int min, int max);
int lv_numeric_get(lv_obj* n);
void lv_numeric_set(lv_obj* n, int v);

// Check boxes: one box per label (one unlabelled box when labels is empty),
// in a row or a column; the value is the bit mask of the boxes checked.
lv_obj* lv_checks(lv_obj* p, std::string_view label, const std::vector<std::string>& boxes,
                  bool column, lv_notify notify = {});
unsigned lv_checks_get(lv_obj* c);
void lv_checks_set(lv_obj* c, unsigned mask);

// Exclusive choice: one row of items, exactly one chosen.
lv_obj* lv_exclusive(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                     lv_notify notify = {});
int lv_exclusive_get(lv_obj* e);
void lv_exclusive_set(lv_obj* e, int index);

// Choice stack: items that may change at run time, one current.
lv_obj* lv_stack(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                 lv_notify notify = {});
void lv_stack_items(lv_obj* s, const std::vector<std::string>& items);
int lv_stack_get(lv_obj* s);
void lv_stack_set(lv_obj* s, int index);

// Scrolling list of rows (glyph, text, client data), one selected at a time.
enum lv_list_op { LV_LIST_DESELECT = 0, LV_LIST_SELECT = 1 };
// Notify: row, operation and the time of the event in milliseconds (0 for a
// selection made by the program); the list's owner tells double clicks from
// the times.
using lv_list_notify = std::function<void(lv_obj*, int row, lv_list_op op, uint32_t ms)>;
lv_obj* lv_list(lv_obj* p, std::string_view title, int width, int rows, lv_list_notify notify);
void lv_list_insert(lv_obj* l, int row, std::string_view text, lv_image* glyph, intptr_t client);
void lv_list_delete(lv_obj* l, int row);
void lv_list_clear(lv_obj* l);
int lv_list_count(lv_obj* l);
std::string lv_list_string(lv_obj* l, int row);
intptr_t lv_list_client(lv_obj* l, int row);
lv_image* lv_list_glyph(lv_obj* l, int row);
void lv_list_select(lv_obj* l, int row);
int lv_list_selected(lv_obj* l);
void lv_list_rows(lv_obj* l, int rows);
void lv_list_width(lv_obj* l, int width);
void lv_list_required(lv_obj* l, bool on);
void lv_list_readonly(lv_obj* l, bool on);
void lv_list_colour(lv_obj* l, std::string_view name);
int lv_list_row_height(lv_obj* l);
// Where a row is on the screen (for input synthesised from outside).
lv_rect lv_list_row_rect(lv_obj* l, int row);

// ---- notices ----

struct lv_notice_button {
    std::string label;
    int value;
};
// A modal notice over the owner's window: the lines, then the buttons; the
// value of the button pressed (of the default button on Return, of the last
// button when the notice is closed).
int lv_notice(lv_obj* owner, const std::vector<std::string>& lines,
              const std::vector<lv_notice_button>& buttons, int default_button = 0);
// Where button i of the notice now on screen is (empty when none is), for
// input synthesised from outside.
lv_rect lv_notice_button_rect(int index);

// ---- notifier ----

constexpr int LV_CLIENT_EVENT = 31816;
enum lv_event_kind { LV_EV_RESIZE = 1, LV_EV_CLIENT = 2 };
struct lv_event {
    lv_event_kind kind = LV_EV_RESIZE;
    int code = 0; // LV_CLIENT_EVENT for client events
    long data = 0;
    int w = 0, h = 0; // new size of a resized frame
};
// Returns true to let the event go on to the toolkit.
using lv_event_proc = std::function<bool(lv_obj*, const lv_event&)>;
void lv_interpose_event(lv_obj* o, lv_event_proc proc);
// Posts a client event to the object; it arrives from the loop.
void lv_post_client(lv_obj* o, long data);

enum lv_destroy_status { LV_CHECKING = 0, LV_CLEANUP = 1, LV_DEATH = 2 };
// Called with LV_CHECKING before a frame goes (false vetoes), LV_CLEANUP
// when it goes, LV_DEATH from lv_die.
using lv_destroy_proc = std::function<bool(lv_obj*, lv_destroy_status)>;
void lv_interpose_destroy(lv_obj* o, lv_destroy_proc proc);
// Closes a frame as the user's close would: checking, then cleanup.
// False when vetoed.
bool lv_close(lv_obj* f);
// The process is going: every destroy interposer hears LV_DEATH, the loop
// stops.
void lv_die();

// Calls proc from the loop after sig arrived (the handler only records it).
void lv_on_signal(int sig, std::function<void(int)> proc);

// ---- images ----

// w x h bits, rows padded to whole octets, least significant bit first;
// set bits are drawn in black, the others are transparent.
lv_image* lv_image_bits(int w, int h, const uint8_t* bits);
lv_image* lv_image_fill(int w, int h, lv_rgb colour);
int lv_image_width(lv_image* i);
void lv_image_free(lv_image* i);

// ---- colour ----

int lv_depth(lv_obj* o);
// The visual class, numbered as X numbers them: 0 static grey, 1 grey scale,
// 2 static colour, 3 pseudo colour, 4 true colour, 5 direct colour.
int lv_visual_class(lv_obj* o);
// The exact value of a colour name in the display's colour database.
bool lv_lookup_colour(lv_obj* o, std::string_view name, lv_rgb* out);
lv_rgb lv_background(lv_obj* o);
lv_rgb lv_foreground(lv_obj* o);

// A segment of the colour map, named, per screen. A control segment has its
// first four entries filled by the toolkit: the three background shades and
// the highlight of the three-dimensional look, derived from entry 70 (the
// window's background).
lv_cms* lv_cms_find(lv_obj* on_screen_of, std::string_view name);
lv_cms* lv_cms_create(lv_obj* on_screen_of, std::string_view name,
                      const std::vector<lv_rgb>& colours, bool control);
int lv_cms_size(lv_cms* c);
lv_rgb lv_cms_colour(lv_cms* c, int index);
// Segments created in the process, for tests.
int lv_cms_count();
void lv_set_cms(lv_obj* o, lv_cms* c);
lv_cms* lv_cms_of(lv_obj* o);
void lv_set_fg_index(lv_obj* o, int index);
void lv_set_bg_index(lv_obj* o, int index);

// ---- message catalogues ----

void lv_domain(const char* domain, const char* dir);
// The text of msgid in the domain, or msgid itself.
const char* lv_tr(const char* domain, const char* msgid);
// The kit's own domain.
extern const char* const lv_kit_domain;

// ---- desktop ----

// The desktop's multi-click time in tenths of a second.
int lv_multi_click_tenths();
// Writes what the frame shows on screen to a PNG file; false on failure.
bool lv_snapshot(lv_obj* frame, const char* png_path);
