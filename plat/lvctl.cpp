// The toolkit layer's controls (messages, buttons, menus, text and numeric
// fields, check boxes, exclusive choices, choice stacks, scrolling lists)
// and its notices.
#include "plat/lvint.h"

#include <algorithm>

namespace {

// Pixel height given to both cell renderers of a list row, and the base of the height that
// row_height assumes before a row can be measured.
constexpr int cell_height = 18;

// Columns of a list's store, in the order of the types given to gtk_list_store_new in lv_list. The
// glyph is kept twice: COL_GLYPH holds the pixbuf that is drawn, COL_IMAGE the caller's handle
// that lv_list_glyph gives back.
enum list_col { COL_GLYPH, COL_TEXT, COL_CLIENT, COL_IMAGE, COL_COUNT };

// Used where the widget is complete in itself (messages, buttons, menu buttons). Controls made of
// several widgets call lv_adopt and lv_place themselves, so that they can fill their box between
// the two.
lv_obj* control(lv_kind kind, lv_obj* panel, GtkWidget* top) {
    lv_obj* c = lv_adopt(kind, top, panel);
    lv_place(c);
    return c;
}

void clicked(GtkButton*, gpointer data) {
    auto* c = static_cast<lv_obj*>(data);
    if (c->notify) c->notify(c);
}

// When the user picks another radio button, GTK signals twice: the old one going off and the new
// one coming on. Only the second is passed on for an exclusive choice, so one pick gives one
// notify; for check boxes both directions count. Changes made by the program are masked by quiet.
void toggled(GtkToggleButton* b, gpointer data) {
    auto* c = static_cast<lv_obj*>(data);
    if (c->quiet || (c->kind == lv_kind::exclusive && !gtk_toggle_button_get_active(b))) return;
    if (c->notify) c->notify(c);
}

void changed(GtkComboBox*, gpointer data) {
    auto* c = static_cast<lv_obj*>(data);
    if (!c->quiet && c->notify) c->notify(c);
}

void menu_item(GtkMenuItem* item, gpointer data) {
    auto* c = static_cast<lv_obj*>(data);
    int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "lv-index"));
    if (c->inotify) c->inotify(c, index);
}

// Runs before the entry's own key handling. TRUE ends the event here; FALSE, for other keys,
// without a notify routine or when that routine returns false, lets the entry go on with it.
gboolean text_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* c = static_cast<lv_obj*>(data);
    if ((e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_KP_Enter) || !c->tnotify) return FALSE;
    return c->tnotify(c) ? TRUE : FALSE;
}

// The selection stays in GTK's default single mode, which lv_list_selected depends on and which
// makes selecting one row drop the previous one.
GtkTreeSelection* selection(lv_obj* l) {
    return gtk_tree_view_get_selection(GTK_TREE_VIEW(l->value));
}

// Fills the iterator for a top-level row. On false, for a negative row or one past the end, the
// iterator must not be used; the callers then do nothing or return their empty value.
bool iter_at(lv_obj* l, int row, GtkTreeIter* it) {
    return row >= 0 &&
           gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(l->store), it, nullptr, row) != FALSE;
}

// Selects and scrolls the row into view without calling lnotify; list_press calls that itself. A
// row that does not exist leaves the present selection as it is.
void select_quietly(lv_obj* l, int row) {
    GtkTreeIter it;
    if (!iter_at(l, row, &it)) return;
    gtk_tree_selection_select_iter(selection(l), &it);
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(l->store), &it);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(l->value), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

// The list tells selections itself, with the time of the press, so that its
// owner can tell a double click from two single ones.
gboolean list_press(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* l = static_cast<lv_obj*>(data);
    if (e->button != 1) return FALSE;
    // For a double click GTK sends two plain presses and then an extra double-press event. Both
    // presses have been reported with their times, so the extra event is swallowed, which also
    // keeps the view's own handling out.
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), int(e->x), int(e->y), &path, nullptr,
                                       nullptr, nullptr))
        return TRUE;
    int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    // Tested before the focus is taken, so a press on a read-only list changes neither focus nor
    // selection. TRUE still keeps the view from selecting the row by itself.
    if (l->readonly) return TRUE;
    gtk_widget_grab_focus(w);
    lv_list_op op = LV_LIST_SELECT;
    // A press on the selected row clears it, unless the list must keep a choice. Two presses at
    // 1000 and 1180 ms on an unselected row thus report select then deselect, or select twice when
    // required is set; the owner has to expect both forms.
    if (lv_list_selected(l) == row && !l->required) {
        gtk_tree_selection_unselect_all(selection(l));
        op = LV_LIST_DESELECT;
    } else {
        select_quietly(l, row);
    }
    if (l->lnotify) l->lnotify(l, row, op, e->time);
    return TRUE;
}

// Measures row 0 once the view is realized and has a row, and otherwise computes the height. A
// measured height of 0, or of 72 (4 * 18) and more, is not used.
int row_height(lv_obj* l) {
    GtkTreeIter it;
    if (gtk_widget_get_realized(l->value) && iter_at(l, 0, &it)) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
        GdkRectangle r;
        // The background area includes the spacing around the cells, so it is the distance from
        // one row to the next.
        gtk_tree_view_get_background_area(GTK_TREE_VIEW(l->value), path, nullptr, &r);
        gtk_tree_path_free(path);
        if (r.height > 0 && r.height < 4 * cell_height) return r.height;
    }
    // Before a row is drawn: the cells' fixed height and the view's spacing.
    int sep = 0;
    // With a separator of 2 the assumed height is 18 + 2 = 20.
    gtk_widget_style_get(l->value, "vertical-separator", &sep, nullptr);
    return cell_height + sep;
}

// Fixes the visible height at l->rows whole rows, for example 5 rows of 20 pixels as 100. It needs
// value and rows set and the view already inside its scrolled window.
void list_fit(lv_obj* l) {
    GtkWidget* sw = gtk_widget_get_parent(l->value);
    int h = l->rows * row_height(l);
    // GTK refuses a minimum above the current maximum and a maximum below the current minimum.
    // Lifting the maximum first lets the height go either way: from 100 to 160 the new minimum
    // would otherwise be refused, and from 160 to 100 the new maximum would be.
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(sw), -1);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(sw), h);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(sw), h);
}

// The notice now running, kept so that lv_notice_button_rect can find its buttons from code called
// by the dialog's nested loop. The pointers are borrowed; the dialog owns the buttons.
struct notice_state {
    GtkWidget* dialog = nullptr;
    std::vector<GtkWidget*> buttons;
};
notice_state notice_now;

} // namespace

// ---- messages and buttons ----

lv_obj* lv_message(lv_obj* p, std::string_view text, bool bold) {
    // A string_view need not end in a zero octet, which GTK requires, so the text goes through
    // lv_str. GTK copies it, so the temporary may go at the end of the statement.
    GtkWidget* l = gtk_label_new(lv_str(text).c_str());
    if (bold) {
        PangoAttrList* a = pango_attr_list_new();
        pango_attr_list_insert(a, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(l), a);
        // The label holds its own reference to the list, and the list owns the attribute, so only
        // the reference made here is dropped.
        pango_attr_list_unref(a);
    }
    lv_obj* m = control(lv_kind::message, p, l);
    m->value = l;
    return m;
}

void lv_message_set(lv_obj* m, std::string_view text) {
    gtk_label_set_text(GTK_LABEL(m->value), lv_str(text).c_str());
}

lv_obj* lv_button(lv_obj* p, std::string_view label, lv_notify notify) {
    GtkWidget* b = gtk_button_new_with_label(lv_str(label).c_str());
    lv_obj* c = control(lv_kind::button, p, b);
    c->value = b;
    c->notify = std::move(notify);
    g_signal_connect(b, "clicked", G_CALLBACK(clicked), c);
    return c;
}

lv_obj* lv_image_button(lv_obj* p, lv_image* image, lv_notify notify) {
    GtkWidget* b = gtk_button_new();
    gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_pixbuf(lv_pixbuf(image)));
    // Without this the desktop's setting for images in buttons could hide the picture, which is
    // all this button shows.
    gtk_button_set_always_show_image(GTK_BUTTON(b), TRUE);
    lv_obj* c = control(lv_kind::button, p, b);
    c->value = b;
    c->notify = std::move(notify);
    g_signal_connect(b, "clicked", G_CALLBACK(clicked), c);
    return c;
}

void lv_button_label(lv_obj* b, std::string_view label) {
    gtk_button_set_label(GTK_BUTTON(b->value), lv_str(label).c_str());
}

// A menu button with its menu (its items added by the caller, each numbered
// and shown), as control c.
static GtkWidget* menu_control(lv_obj* p, std::string_view label,
                               std::function<void(lv_obj*, int)> notify, lv_obj*& c) {
    // Hands back two things: the still empty menu as the result, for the caller to fill, and the
    // new control through c, which menu_add needs for every item.
    GtkWidget* b = gtk_menu_button_new();
    gtk_button_set_label(GTK_BUTTON(b), lv_str(label).c_str());
    c = control(lv_kind::menu, p, b);
    c->value = b;
    c->inotify = std::move(notify);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(b), menu);
    return menu;
}

static void menu_add(lv_obj* c, GtkWidget* item, int i) {
    // Index 0 is stored as a null pointer, which GLib treats as no data; reading it back also
    // gives null, so menu_item still gets 0.
    g_object_set_data(G_OBJECT(item), "lv-index", GINT_TO_POINTER(i));
    g_signal_connect(item, "activate", G_CALLBACK(menu_item), c);
    // Popping up a menu does not show its items, so each is shown here together with its label or
    // image.
    gtk_widget_show_all(item);
    // Kept in index order, so that parts[i] is the item whose choice reports i; lv_menu_items and
    // lv_menu_item_rect rely on it.
    c->parts.push_back(item);
}

lv_obj* lv_menu_button(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                       std::function<void(lv_obj*, int)> notify) {
    lv_obj* c;
    GtkWidget* menu = menu_control(p, label, std::move(notify), c);
    for (size_t i = 0; i < items.size(); ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label(items[i].c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        menu_add(c, item, int(i));
    }
    return c;
}

lv_obj* lv_image_menu(lv_obj* p, std::string_view label, const std::vector<lv_image*>& items,
                      int columns, std::function<void(lv_obj*, int)> notify) {
    lv_obj* c;
    GtkWidget* menu = menu_control(p, label, std::move(notify), c);
    // At least one column, since the count divides below.
    columns = std::max(columns, 1);
    for (size_t i = 0; i < items.size(); ++i) {
        GtkWidget* item = gtk_menu_item_new();
        gtk_container_add(GTK_CONTAINER(item), gtk_image_new_from_pixbuf(lv_pixbuf(items[i])));
        // Items fill the rows from left to right: with 3 columns, item 7 goes to column 1 of row
        // 2. The attach call takes the cell's edges, hence the + 1 on each.
        int col = int(i) % columns, row = int(i) / columns;
        gtk_menu_attach(GTK_MENU(menu), item, col, col + 1, row, row + 1);
        menu_add(c, item, int(i));
    }
    return c;
}

int lv_menu_items(lv_obj* m) {
    return static_cast<int>(m->parts.size());
}

// Adds the item's offset in the popup window to that window's origin on the screen: a window at
// 400,300 and an offset of 1,25 give 401,325. An index out of range or an item not mapped gives an
// empty rectangle.
lv_rect lv_menu_item_rect(lv_obj* m, int i) {
    if (i < 0 || size_t(i) >= m->parts.size() || !gtk_widget_get_mapped(m->parts[i])) return {};
    GtkWidget* item = m->parts[i];
    GtkWidget* top = gtk_widget_get_toplevel(item);
    GdkWindow* w = gtk_widget_get_window(top);
    if (!w) return {};
    lv_rect r;
    gdk_window_get_origin(w, &r.x, &r.y);
    int dx = 0, dy = 0;
    gtk_widget_translate_coordinates(item, top, 0, 0, &dx, &dy);
    GtkAllocation a;
    // Only the size is taken from the allocation; its position is not relative to the screen.
    gtk_widget_get_allocation(item, &a);
    return lv_rect{r.x + dx, r.y + dy, a.width, a.height};
}

// ---- text and numeric fields ----

lv_obj* lv_text(lv_obj* p, std::string_view label, int chars, int max,
                std::function<bool(lv_obj*)> notify) {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(e), chars);
    // Setting both the minimum and the maximum width in characters keeps the entry's natural width
    // at chars.
    gtk_entry_set_max_width_chars(GTK_ENTRY(e), chars);
    gtk_entry_set_max_length(GTK_ENTRY(e), max);
    lv_obj* t = lv_adopt(lv_kind::text, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), p);
    // The box is filled with label and entry before lv_place is called; the other labelled
    // controls keep the same order.
    gtk_box_pack_start(GTK_BOX(t->top), lv_labelled(t, label, e), FALSE, FALSE, 0);
    lv_place(t);
    t->tnotify = std::move(notify);
    g_signal_connect(e, "key-press-event", G_CALLBACK(text_key), t);
    return t;
}

std::string lv_text_get(lv_obj* t) {
    return gtk_entry_get_text(GTK_ENTRY(t->value));
}

// Does not run the notify routine, which is tied to the Return key and not to changes of the text.
void lv_text_set(lv_obj* t, std::string_view value) {
    gtk_entry_set_text(GTK_ENTRY(t->value), lv_str(value).c_str());
}

void lv_text_chars(lv_obj* t, int chars) {
    gtk_entry_set_width_chars(GTK_ENTRY(t->value), chars);
    gtk_entry_set_max_width_chars(GTK_ENTRY(t->value), chars);
}

// GTK counts the limit in characters, takes 0 as no limit and cuts a text that is already longer.
void lv_text_max(lv_obj* t, int max) {
    gtk_entry_set_max_length(GTK_ENTRY(t->value), max);
}

void lv_text_readonly(lv_obj* t, bool on) {
    gtk_editable_set_editable(GTK_EDITABLE(t->value), !on);
}

void lv_text_focus(lv_obj* t, int caret) {
    // Taking the focus may select the whole text. Setting the caret afterwards clears that
    // selection, so the order matters; a caret of -1 goes behind the last character.
    gtk_widget_grab_focus(t->value);
    gtk_editable_set_position(GTK_EDITABLE(t->value), caret);
}

// Takes the wider of the font's average letter and digit, converts from Pango units (1024 to a
// pixel) and rounds down: 7168 and 8192 give 8. The result is at least 1.
int lv_char_width(lv_obj* any) {
    PangoContext* pc = gtk_widget_get_pango_context(any->value ? any->value : any->top);
    PangoFontMetrics* m = pango_context_get_metrics(pc, nullptr, nullptr);
    int w = std::max(pango_font_metrics_get_approximate_char_width(m),
                     pango_font_metrics_get_approximate_digit_width(m)) /
            PANGO_SCALE;
    pango_font_metrics_unref(m);
    return std::max(w, 1);
}

// Steps by 1 between min and max; min must not be above max.
lv_obj* lv_numeric(lv_obj* p, std::string_view label, int chars, int min, int max) {
    GtkWidget* s = gtk_spin_button_new_with_range(min, max, 1);
    gtk_entry_set_width_chars(GTK_ENTRY(s), chars);
    lv_obj* n = lv_adopt(lv_kind::numeric, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), p);
    gtk_box_pack_start(GTK_BOX(n->top), lv_labelled(n, label, s), FALSE, FALSE, 0);
    lv_place(n);
    return n;
}

int lv_numeric_get(lv_obj* n) {
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(n->value));
}

// The spin button clamps to its range: with 0 to 99, setting 150 leaves 99.
void lv_numeric_set(lv_obj* n, int v) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(n->value), v);
}

// ---- check boxes, exclusive choices, choice stacks ----

static lv_obj* boxes(lv_kind kind, lv_obj* p, std::string_view label,
                     const std::vector<std::string>& items, bool column, lv_notify notify) {
    // Shared by check boxes and exclusive choices. The buttons go into an inner box, which
    // lv_labelled then joins with the label, and into parts in item order, so that the index in
    // parts is the bit number or the choice.
    GtkWidget* set = gtk_box_new(column ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 4);
    lv_obj* c = lv_adopt(kind, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), p);
    c->notify = std::move(notify);
    GtkWidget* first = nullptr;
    std::vector<std::string> labels = items;
    // An empty list still gives one button, without text.
    if (labels.empty()) labels.emplace_back();
    for (auto& s : labels) {
        GtkWidget* b;
        // Each later radio button joins the group of the first. GTK makes the first of a group
        // active, so a new exclusive choice stands at item 0; the signal is connected afterwards,
        // so this is not notified.
        if (kind == lv_kind::exclusive)
            b = first ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first),
                                                                    s.c_str())
                      : gtk_radio_button_new_with_label(nullptr, s.c_str());
        else
            b = s.empty() ? gtk_check_button_new() : gtk_check_button_new_with_label(s.c_str());
        if (!first) first = b;
        c->parts.push_back(b);
        gtk_box_pack_start(GTK_BOX(set), b, FALSE, FALSE, 0);
        g_signal_connect(b, "toggled", G_CALLBACK(toggled), c);
    }
    gtk_box_pack_start(GTK_BOX(c->top), lv_labelled(c, label, set), FALSE, FALSE, 0);
    lv_place(c);
    return c;
}

lv_obj* lv_checks(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                  bool column, lv_notify notify) {
    return boxes(lv_kind::checks, p, label, items, column, std::move(notify));
}

unsigned lv_checks_get(lv_obj* c) {
    unsigned mask = 0;
    // Box i answers to bit i, so boxes 0 and 2 checked give 5. The limit of 32 keeps the shift
    // within the width of the mask.
    for (size_t i = 0; i < c->parts.size() && i < 32; ++i)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->parts[i]))) mask |= 1u << i;
    return mask;
}

// Sets every box that has a bit, clearing those whose bit is 0. The signals come while quiet is
// set, so the notify routine does not run.
void lv_checks_set(lv_obj* c, unsigned mask) {
    c->quiet = true;
    for (size_t i = 0; i < c->parts.size() && i < 32; ++i)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->parts[i]), (mask >> i) & 1u);
    c->quiet = false;
}

lv_obj* lv_exclusive(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                     lv_notify notify) {
    return boxes(lv_kind::exclusive, p, label, items, false, std::move(notify));
}

int lv_exclusive_get(lv_obj* e) {
    for (size_t i = 0; i < e->parts.size(); ++i)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(e->parts[i]))) return int(i);
    return -1;
}

// Switching one radio button on makes GTK switch the old one off; quiet covers both signals. An
// index out of range keeps the present choice.
void lv_exclusive_set(lv_obj* e, int index) {
    if (index < 0 || size_t(index) >= e->parts.size()) return;
    e->quiet = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(e->parts[index]), TRUE);
    e->quiet = false;
}

lv_obj* lv_stack(lv_obj* p, std::string_view label, const std::vector<std::string>& items,
                 lv_notify notify) {
    GtkWidget* cb = gtk_combo_box_text_new();
    lv_obj* s = lv_adopt(lv_kind::stack, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), p);
    gtk_box_pack_start(GTK_BOX(s->top), lv_labelled(s, label, cb), FALSE, FALSE, 0);
    lv_place(s);
    // Works through s->value, so it comes after lv_labelled. The notify routine and the signal are
    // attached later, so the first filling is silent.
    lv_stack_items(s, items);
    s->notify = std::move(notify);
    g_signal_connect(cb, "changed", G_CALLBACK(changed), s);
    return s;
}

// Replaces all the items and makes the first one current, whatever was chosen before; with no
// items nothing is current and lv_stack_get gives -1. Emptying and choosing both raise the changed
// signal, hence quiet around the whole.
void lv_stack_items(lv_obj* s, const std::vector<std::string>& items) {
    s->quiet = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(s->value));
    for (auto& i : items)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(s->value), i.c_str());
    if (!items.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(s->value), 0);
    s->quiet = false;
}

int lv_stack_get(lv_obj* s) {
    return gtk_combo_box_get_active(GTK_COMBO_BOX(s->value));
}

// An index of -1 leaves nothing chosen. The notify routine does not run.
void lv_stack_set(lv_obj* s, int index) {
    s->quiet = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(s->value), index);
    s->quiet = false;
}

// ---- scrolling lists ----

lv_obj* lv_list(lv_obj* p, std::string_view title, int width, int rows, lv_list_notify notify) {
    // The column types must follow list_col. The client value is stored in 64 bits, so that a
    // pointer-sized integer fits on every platform.
    GtkListStore* store =
        gtk_list_store_new(COL_COUNT, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_INT64, G_TYPE_POINTER);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    GtkCellRenderer* glyph = gtk_cell_renderer_pixbuf_new();
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_cell_renderer_set_fixed_size(glyph, 20, cell_height);
    // The width is left free and the height fixed, so rows come out as high as row_height assumes
    // before they are drawn.
    gtk_cell_renderer_set_fixed_size(text, -1, cell_height);
    gtk_tree_view_column_pack_start(col, glyph, FALSE);
    gtk_tree_view_column_pack_start(col, text, TRUE);
    gtk_tree_view_column_add_attribute(col, glyph, "pixbuf", COL_GLYPH);
    gtk_tree_view_column_add_attribute(col, text, "text", COL_TEXT);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    // Remembered on the view for lv_list_colour; the column owns the renderer.
    g_object_set_data(G_OBJECT(view), "lv-text", text);
    GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(sw), view);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    lv_obj* l = lv_adopt(lv_kind::list, box, p);
    if (!title.empty()) {
        l->label = gtk_label_new(lv_str(title).c_str());
        gtk_label_set_xalign(GTK_LABEL(l->label), 0);
        gtk_box_pack_start(GTK_BOX(box), l->label, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), sw, FALSE, FALSE, 0);
    l->value = view;
    l->store = store;
    l->rows = rows;
    l->lnotify = std::move(notify);
    // Width is asked of the scrolled window, the height is left to list_fit, which reads the
    // value, store and rows set above.
    gtk_widget_set_size_request(sw, width, -1);
    list_fit(l);
    g_signal_connect(view, "button-press-event", G_CALLBACK(list_press), l);
    lv_place(l);
    return l;
}

// Inserts before the given row; a negative row, or one past the end, appends. The image handle is
// stored as a bare pointer, so the list does not keep the image itself alive.
void lv_list_insert(lv_obj* l, int row, std::string_view text, lv_image* glyph, intptr_t client) {
    GtkTreeIter it;
    gtk_list_store_insert(l->store, &it, row < 0 ? lv_list_count(l) : row);
    // The call is variadic, so the client value has to be passed as exactly gint64, the type of
    // its column, and -1 ends the pairs. The store copies the text.
    gtk_list_store_set(l->store, &it, COL_GLYPH, lv_pixbuf(glyph), COL_TEXT, lv_str(text).c_str(),
                       COL_CLIENT, gint64(client), COL_IMAGE, glyph, -1);
}

void lv_list_delete(lv_obj* l, int row) {
    GtkTreeIter it;
    if (iter_at(l, row, &it)) gtk_list_store_remove(l->store, &it);
}

void lv_list_clear(lv_obj* l) {
    gtk_list_store_clear(l->store);
}

int lv_list_count(lv_obj* l) {
    return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(l->store), nullptr);
}

// The model hands out a copy of the text, which is freed here. A missing row gives an empty
// string, the same as a row without text.
std::string lv_list_string(lv_obj* l, int row) {
    GtkTreeIter it;
    if (!iter_at(l, row, &it)) return {};
    gchar* s = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(l->store), &it, COL_TEXT, &s, -1);
    std::string r = s ? s : "";
    g_free(s);
    return r;
}

// Read into a gint64, because the model writes the full 64 bits of the column. A missing row gives
// 0, which a real row may also hold.
intptr_t lv_list_client(lv_obj* l, int row) {
    GtkTreeIter it;
    gint64 v = 0;
    if (iter_at(l, row, &it)) gtk_tree_model_get(GTK_TREE_MODEL(l->store), &it, COL_CLIENT, &v, -1);
    return intptr_t(v);
}

lv_image* lv_list_glyph(lv_obj* l, int row) {
    GtkTreeIter it;
    gpointer v = nullptr;
    if (iter_at(l, row, &it)) gtk_tree_model_get(GTK_TREE_MODEL(l->store), &it, COL_IMAGE, &v, -1);
    return static_cast<lv_image*>(v);
}

void lv_list_select(lv_obj* l, int row) {
    select_quietly(l, row);
}

// Turns the selected iterator into a row number through its path; -1 when nothing is selected.
int lv_list_selected(lv_obj* l) {
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(selection(l), nullptr, &it)) return -1;
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(l->store), &it);
    int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

// Keeps at least one row visible. Once a row has been drawn, the new height follows its measured
// height.
void lv_list_rows(lv_obj* l, int rows) {
    l->rows = std::max(rows, 1);
    list_fit(l);
}

void lv_list_width(lv_obj* l, int width) {
    gtk_widget_set_size_request(gtk_widget_get_parent(l->value), width, -1);
}

void lv_list_required(lv_obj* l, bool on) {
    l->required = on;
}

void lv_list_readonly(lv_obj* l, bool on) {
    l->readonly = on;
}

// Colours the text of all rows, as they share one renderer. A change to a renderer does not
// repaint the view, so a redraw is asked for.
void lv_list_colour(lv_obj* l, std::string_view name) {
    auto* text = static_cast<GtkCellRenderer*>(g_object_get_data(G_OBJECT(l->value), "lv-text"));
    g_object_set(text, "foreground", lv_str(name).c_str(), nullptr);
    gtk_widget_queue_draw(l->value);
}

int lv_list_row_height(lv_obj* l) {
    return row_height(l);
}

// Goes from the view's inner window to the widget, then to the top-level window, then to the
// screen: a row at y 40 in a list at 90 in a window at 200 starts at 330. A row scrolled out of
// sight still gets a place, outside the visible part.
lv_rect lv_list_row_rect(lv_obj* l, int row) {
    GtkTreeIter it;
    if (!iter_at(l, row, &it) || !gtk_widget_get_realized(l->value)) return {};
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle r;
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(l->value), path, nullptr, &r);
    gtk_tree_path_free(path);
    int wx, wy;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(l->value), r.x, r.y, &wx, &wy);
    GtkWidget* top = gtk_widget_get_toplevel(l->value);
    int tx, ty;
    gtk_widget_translate_coordinates(l->value, top, wx, wy, &tx, &ty);
    int ox, oy;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return lv_rect{ox + tx, oy + ty, r.width, r.height};
}

// ---- notices ----

int lv_notice(lv_obj* owner, const std::vector<std::string>& lines,
              const std::vector<lv_notice_button>& buttons, int default_button) {
    GtkWidget* d = gtk_dialog_new();
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    // Without an owner the notice is not tied to a window. The type test covers a widget that is
    // not inside a window, for which GTK returns the topmost widget instead.
    if (owner) {
        GtkWidget* top = gtk_widget_get_toplevel(owner->top);
        if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(top));
    }
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    for (auto& s : lines)
        gtk_box_pack_start(GTK_BOX(area), gtk_label_new(s.c_str()), FALSE, FALSE, 2);
    notice_now = {d, {}};
    // Each button's index serves as its response, which keeps it apart from GTK's own responses,
    // all negative.
    for (size_t i = 0; i < buttons.size(); ++i)
        notice_now.buttons.push_back(
            gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].label.c_str(), int(i)));
    gtk_widget_show_all(d);
    if (default_button >= 0 && size_t(default_button) < buttons.size()) {
        gtk_dialog_set_default_response(GTK_DIALOG(d), default_button);
        // Return activates the focused button, so the default button needs the focus as well as
        // the default response.
        gtk_widget_grab_focus(notice_now.buttons[default_button]);
    }
    // Runs a nested loop until an answer comes, so other events and notify routines may run before
    // this returns.
    int r = gtk_dialog_run(GTK_DIALOG(d));
    // Cleared before the dialog is destroyed, so notice_now never points at buttons that are gone.
    notice_now = {};
    gtk_widget_destroy(d);
    if (buttons.empty()) return 0;
    // Closing the window gives a negative response, which becomes the last button: with values 1,
    // 2, 0 the result is 0. Without buttons the function has already returned 0, so the index is
    // valid.
    if (r < 0 || size_t(r) >= buttons.size()) r = int(buttons.size()) - 1;
    return buttons[r].value;
}

// Gives an empty rectangle when no notice is running, the index is out of range or the button is
// not yet mapped; otherwise the dialog's origin plus the button's offset in it.
lv_rect lv_notice_button_rect(int index) {
    if (!notice_now.dialog || index < 0 || size_t(index) >= notice_now.buttons.size() ||
        !gtk_widget_get_mapped(notice_now.buttons[index]))
        return {};
    GtkWidget* b = notice_now.buttons[index];
    GdkWindow* w = gtk_widget_get_window(notice_now.dialog);
    lv_rect r;
    gdk_window_get_origin(w, &r.x, &r.y);
    int dx, dy;
    gtk_widget_translate_coordinates(b, notice_now.dialog, 0, 0, &dx, &dy);
    GtkAllocation a;
    gtk_widget_get_allocation(b, &a);
    return lv_rect{r.x + dx, r.y + dy, a.width, a.height};
}
