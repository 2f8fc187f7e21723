// The Remote Systems Data Base window: its layout, the list of systems of
// one directory, and the display, store, delete and reload of a system.
#include "cfgtool/cfgnotice.h"
#include "cfgtool/cfgrsdb.h"
#include "cfgtool/xfrwin.h"
#include "fti/ftiscid.h"
#include "plat/lv.h"

#include <algorithm>
#include <cstring>

namespace {

rsdb_win* W() {
    return xp.rsdb;
}

// True while the program itself selects a row, so the list's notify does not
// display it once more.
bool selecting = false;

// The system has to be displayed by the caller, before or after this call, as the list's own
// callback is held back meanwhile.
void select_row(int row) {
    selecting = true;
    lv_list_select(W()->systlist, row);
    selecting = false;
}

// The list control itself holds the names of the current directory, so searching, sorting and
// printing read them back from there.
std::vector<std::string> rows() {
    std::vector<std::string> r;
    for (int i = 0; i < lv_list_count(W()->systlist); ++i)
        r.push_back(lv_list_string(W()->systlist, i));
    return r;
}

// Exact, case-sensitive search. The result doubles as the row number in the list, and -1 means not
// found.
int alpha_found(const std::string& name) {
    auto r = rows();
    auto it = std::find(r.begin(), r.end(), name);
    return it == r.end() ? -1 : int(it - r.begin());
}

// Name fields hold at most 8 characters, the record's field 11.
std::string name_of(lv_obj* field) {
    std::string s = lv_text_get(field);
    // Cuts at the first blank, so "ABC DEF" gives "ABC" and a leading blank gives an empty name.
    // Without a blank, find returns npos and the whole text is kept.
    return s.substr(0, s.find(' '));
}

// One value's pair of controls. mem points to the remembered format, 1 for text and 0 for
// hexadecimal, and textlen is the limit in text format.
struct sel_field {
    lv_obj *choice, *text;
    int* mem;
    int textlen;
};

// The numbering 0 to 3 for PSEL, SSEL, TSEL and NSAP must match the arrays in make_rsdb_win, whose
// index is passed to format_toggle.
sel_field fields(int i) {
    rsdb_win* w = W();
    switch (i) {
    case 0:
        return {w->PSELlab, w->PSELtxt, &xp.Pmem, 33};
    case 1:
        return {w->SSELlab, w->SSELtxt, &xp.Smem, 33};
    case 2:
        return {w->TSELlab, w->TSELtxt, &xp.Tmem, 33};
    default:
        return {w->NSAPlab, w->NSAPtxt, &xp.Nmem, 41};
    }
}

void set_mode(const sel_field& f, int mem) {
    *f.mem = mem;
    // Hexadecimal takes two digits for each byte, so a selector's limit goes from 33 to 66.
    // show_value calls this before setting the text, so that the limit already fits it.
    lv_stack_set(f.choice, mem);
    lv_text_max(f.text, mem ? f.textlen : 2 * f.textlen);
}

// Empties the record and its controls but saves the system name across the reset. The two name
// fields on screen are left alone; clear_names does those.
void clear_rsdb_saps() {
    RemoteSystemRecord& r = *xp.frdbp;
    char name[12];
    memcpy(name, r.sysname, sizeof name);
    r = {};
    memcpy(r.sysname, name, sizeof name);
    r.state = 1;
    for (int i = 0; i < 4; ++i)
        lv_text_set(fields(i).text, "");
    lv_text_set(W()->APTtxt, "");
    lv_numeric_set(W()->AEQlab, 0);
    lv_stack_set(W()->Syststa, 1);
    lv_exclusive_set(W()->Subnetset, 0);
}

void clear_names() {
    lv_text_set(W()->Systnamtxt, "");
    lv_text_set(W()->Systnamtxt2, "");
}

// Shows one selector or the address: text when printable, else hexadecimal.
void show_value(const sel_field& f, const uint8_t* b, int n) {
    std::string text;
    if (isprintable(b, n, &text)) {
        set_mode(f, 1);
        lv_text_set(f.text, text);
    } else {
        set_mode(f, 0);
        lv_text_set(f.text, bin_to_hex(b, n));
    }
}

int saps_display() {
    RemoteSystemRecord& r = *xp.frdbp;
    // Checked before anything is shown: addresses may have up to 41 bytes and selectors up to 33,
    // the same limits that rsdb_apply keeps when storing.
    if (r.naddlen >= 42 || r.psellen >= 34 || r.ssellen >= 34 || r.tsellen >= 34) return -1;
    // Relies on tcp_ip_set already matching this record, which syst_display sees to. An address
    // shorter than four bytes is shown like any other value.
    if (xp.tcp_ip_set && r.naddlen >= 4) {
        set_mode(fields(3), 1);
        lv_text_set(W()->NSAPtxt, bytes_to_dotted(r.nadd, 4));
    } else {
        show_value(fields(3), r.nadd, r.naddlen);
    }
    show_value(fields(0), r.psel, r.psellen);
    show_value(fields(1), r.ssel, r.ssellen);
    show_value(fields(2), r.tsel, r.tsellen);
    return 0;
}

// Falls back to the first system that can be read, skipping those that fail. The controls are
// emptied only when none is left.
void first_display() {
    for (int i = 0; i < lv_list_count(W()->systlist); ++i)
        if (syst_display(lv_list_string(W()->systlist, i)) == 0) {
            select_row(i);
            return;
        }
    clear_rsdb_saps();
    clear_names();
}

// 0, or 1 when the field keeps its text.
int ConvertPrint(int mode, lv_obj* field, int textlen) {
    // Mode 0 turns text into hexadecimal and 1 does the reverse; 2 turns a dotted address into
    // hexadecimal and 3 the reverse.
    std::string t = lv_text_get(field);
    if (mode == 0) {
        // The limit is raised before the longer text goes in: "AB" becomes the four digits 4142.
        lv_text_max(field, 2 * textlen);
        lv_text_set(field, bin_to_hex(reinterpret_cast<const uint8_t*>(t.data()), int(t.size())));
    } else if (mode == 1) {
        uint8_t b[64];
        int n = 0;
        std::string text;
        // Both checks come before the field is changed, so a refused conversion leaves the text
        // and its limit as they were.
        if (AsciiHex(t, b, &n, sizeof b)) {
            xfr_notice(W()->frame, {"Invalid hexadecimal character..."}, notice_ok);
            lv_text_focus(field, 0);
            return 1;
        }
        if (!isprintable(b, n, &text)) {
            xfr_notice(W()->frame, {"Unprintable Value"}, notice_ok);
            return 1;
        }
        lv_text_max(field, textlen);
        lv_text_set(field, text);
    } else if (mode == 2) {
        std::string hex;
        // An address that cannot be converted leaves an empty field and is not reported as an
        // error.
        if (dotted_to_hex(t, &hex) != 0) hex.clear();
        lv_text_max(field, 2 * textlen);
        lv_text_set(field, hex);
    } else {
        lv_text_max(field, textlen);
        lv_text_set(field, hex_to_dotted(t));
    }
    return 0;
}

void format_toggle(int i) {
    sel_field f = fields(i);
    int choice = lv_stack_get(f.choice);
    // Converting without a real change would encode the hexadecimal digits a second time.
    if (choice == *f.mem) return;
    *f.mem = choice;
    // There is nothing to convert in an empty field, but its limit has to follow the new format.
    if (lv_text_get(f.text).empty()) {
        lv_text_max(f.text, choice ? f.textlen : 2 * f.textlen);
        return;
    }
    int mode = choice ? 1 : 0;
    // Moves a network address to the dotted modes: ASCII chosen with TCP/IP access set gives 1 + 2
    // = 3, hexadecimal to dotted.
    if (i == 3 && xp.tcp_ip_set) mode += 2;
    // Only mode 1 can fail, and it starts from hexadecimal, so going back to 0 restores the format
    // the field still has.
    if (ConvertPrint(mode, f.text, f.textlen)) {
        *f.mem = 0;
        lv_stack_set(f.choice, 0);
    }
}

// Always returns -1, so that rsdb_apply can show the notice and leave in one statement. A null
// caret leaves the focus where it is.
int refuse(const std::string& text, lv_obj* caret) {
    xfr_notice(W()->frame, {text}, notice_ok);
    if (caret) lv_text_focus(caret, 0);
    return -1;
}

// A selector field into its record field; false after the refusal.
bool take_sel(int i, uint8_t* out, int32_t* len, const char* what) {
    sel_field f = fields(i);
    std::string t = lv_text_get(f.text);
    // Text is copied without a terminator and cut to the field's limit, so the length is what
    // marks its end.
    if (*f.mem) {
        size_t n = std::min(t.size(), size_t(i == 3 ? 41 : 33));
        memcpy(out, t.data(), n);
        *len = int32_t(n);
        return true;
    }
    int n = 0;
    if (AsciiHex(t, out, &n, i == 3 ? 41 : 33)) {
        refuse(std::string("Invalid hexadecimal character in ") + what, f.text);
        return false;
    }
    *len = n;
    // Writes the digits back in the form bin_to_hex gives, which is what differs compares with
    // later; otherwise another spelling of the same bytes could count as a change.
    lv_text_set(f.text, bin_to_hex(out, n));
    return true;
}

// Renders the stored bytes in the format the field has now and compares the texts, so switching
// between Hex and ASCII alone is not taken for an edit.
bool differs(const uint8_t* stored, int32_t n, int i) {
    sel_field f = fields(i);
    std::string t = lv_text_get(f.text);
    if (i == 3 && xp.tcp_ip_set && *f.mem) return t != bytes_to_dotted(stored, std::min(n, 4));
    if (*f.mem) return t != std::string(reinterpret_cast<const char*>(stored), size_t(n));
    return t != bin_to_hex(stored, n);
}

rsdb_win* make_rsdb_win(lv_obj* owner) {
    auto* w = new rsdb_win;
    // Set before any control exists, because the callbacks and W() find the window through this
    // pointer.
    xp.rsdb = w;
    w->frame = lv_command_frame(owner, xfr_tr("FTAM Configuration Tool: Remote Systems Data Base"),
                                573, 731);
    lv_frame_resizable(w->frame, false);
    lv_set_pinned(w->frame, true);
    xfr_register(w, w->frame, "rsdb_win");
    auto at = [&](lv_obj* o, const char* name, int x, int y) {
        lv_move(o, x, y);
        xfr_register(w, o, name);
        return o;
    };
    lv_obj* p = w->controls5 = lv_panel(w->frame, 0, 265);
    lv_panel_border(p, true);
    xfr_register(w, p, "controls5");
    w->Goto_but = at(lv_button(p, xfr_tr("Goto"), [](lv_obj*) { Goto(); }), "Goto_but", 40, 12);
    w->Dir = at(lv_text(p, xfr_tr("Data Base:"), 35, 80), "Dir", 128, 14);
    lv_text_readonly(w->Dir, true);
    w->systlist = at(lv_list(p, xfr_tr("Current Systems"), 500, 5,
                             [](lv_obj*, int row, lv_list_op op, uint32_t) {
                                 // Reacts to selections by the user only; those made through
                                 // select_row are skipped.
                                 if (op == LV_LIST_SELECT && !selecting) get_name_scroll(row);
                             }),
                     "systlist", 27, 48);
    lv_list_readonly(w->systlist, true);
    lv_list_required(w->systlist, true);
    lv_list_colour(w->systlist, "Black");
    w->Systnamtxt = at(lv_text(p, xfr_tr("Enter System Name:"), 20, 8,
                               [](lv_obj*) {
                                   sel_syst();
                                   return true;
                               }),
                       "Systnamtxt", 46, 208);

    p = w->controls6 = lv_panel(w->frame, 0, 55);
    xfr_register(w, p, "controls6");
    w->New_but = at(lv_button(p, xfr_tr("New"), [](lv_obj*) { new_syst(); }), "New_but", 175, 18);
    w->Del_but =
        at(lv_button(p, xfr_tr("Delete"), [](lv_obj*) { del_syst(); }), "Del_but", 250, 18);
    w->Print_but =
        at(lv_button(p, xfr_tr("Print ..."), [](lv_obj*) { print_RSDB(); }), "Print_but", 337, 18);
    Group& g12 = w->L.group(p);
    g12.layout_kind(GROUP_ROWS).row_align(GROUP_VCENTRE).hspacing(30);
    g12.members({w->L.item(w->New_but), w->L.item(w->Del_but), w->L.item(w->Print_but)});
    g12.anchor_object(w->L.item(p)).anchor_point(GROUP_CENTRE).reference_point(GROUP_CENTRE);
    g12.hoffset(0).voffset(0).created().end();
    w->group12 = &g12;

    p = w->controls7 = lv_panel(w->frame, 0, 0);
    lv_panel_border(p, true);
    xfr_register(w, p, "controls7");
    w->Systnamtxt2 = at(lv_text(p, " ", 25, 8), "Systnamtxt2", 317, 29);
    w->Name = at(lv_message(p, xfr_tr("Current System Name:         "), true), "Name", 85, 31);
    w->APTlab = at(lv_text(p, xfr_tr("Application Process Title:"), 4, 4), "APTlab", 61, 67);
    lv_text_readonly(w->APTlab, true);
    w->APTtxt = at(lv_text(p, " ", 25, 31), "APTtxt", 317, 67);
    w->AEQlab =
        at(lv_numeric(p, xfr_tr("Application Entity Qualifier:"), 3, 0, 100), "AEQlab", 43, 97);
    lv_numeric_set(w->AEQlab, 0);
    const char* labs[4] = {"PSEL:", "SSEL:", "TSEL:", "NSAP:"};
    const char* names[4][2] = {{"PSELlab", "PSELtxt"},
                               {"SSELlab", "SSELtxt"},
                               {"TSELlab", "TSELtxt"},
                               {"NSAPlab", "NSAPtxt"}};
    const int lx[4] = {201, 201, 200, 198};
    lv_obj** chs[4] = {&w->PSELlab, &w->SSELlab, &w->TSELlab, &w->NSAPlab};
    lv_obj** txs[4] = {&w->PSELtxt, &w->SSELtxt, &w->TSELtxt, &w->NSAPtxt};
    std::vector<grp_item*> members = {w->L.item(w->Systnamtxt2), w->L.item(w->Name),
                                      w->L.item(w->APTlab), w->L.item(w->APTtxt),
                                      w->L.item(w->AEQlab)};
    // Makes the format choice and text field of each value, one row every 30 units from 127 down
    // to 217. The callback captures i by value because the loop variable is gone when it runs.
    for (int i = 0; i < 4; ++i) {
        *chs[i] = at(lv_stack(p, xfr_tr(labs[i]), {xfr_tr("Hex"), xfr_tr("ASCII")},
                              [i](lv_obj*) { format_toggle(i); }),
                     names[i][0], lx[i], 127 + 30 * i);
        *txs[i] = at(lv_text(p, " ", 25, i == 3 ? 41 : 33), names[i][1], 317, 127 + 30 * i);
        members.push_back(w->L.item(*chs[i]));
        members.push_back(w->L.item(*txs[i]));
    }
    std::vector<std::string> sub, sta;
    for (const auto& s : subnet_items)
        sub.push_back(xfr_tr(s.c_str()));
    for (const auto& s : status_items)
        sta.push_back(xfr_tr(s.c_str()));
    // A change of network access sets tcp_ip_set at once, which decides how the address field is
    // converted, checked and compared from then on.
    w->Subnetset =
        at(lv_exclusive(p, xfr_tr("Network Access:"), sub,
                        [](lv_obj* o) { xp.tcp_ip_set = lv_exclusive_get(o) == SUBNET_RFC1006; }),
           "Subnetset", 126, 275);
    w->Syststa = at(lv_stack(p, xfr_tr("System Status:"), sta,
                             [](lv_obj* o) { xp.frdbp->state = uint8_t(lv_stack_get(o)); }),
                    "Syststa", 136, 315);
    members.push_back(w->L.item(w->Subnetset));
    members.push_back(w->L.item(w->Syststa));
    Group& g15 = w->L.group(p);
    g15.members(members).anchor_object(w->L.item(p)).anchor_point(GROUP_CENTRE);
    g15.reference_point(GROUP_CENTRE).hoffset(0).voffset(-22).created().end();
    w->group15 = &g15;
    w->Apply_but =
        at(lv_button(p, xfr_tr("Apply"), [](lv_obj*) { rsdb_apply(); }), "Apply_but", 219, 372);
    w->Reset_but =
        at(lv_button(p, xfr_tr("Reset"), [](lv_obj*) { rsdb_reset(); }), "Reset_but", 302, 372);
    Group& g13 = w->L.group(p);
    g13.layout_kind(GROUP_ROWS).row_align(GROUP_VCENTRE).hspacing(30);
    g13.members({w->L.item(w->Apply_but), w->L.item(w->Reset_but)});
    g13.anchor_object(w->L.item(p)).anchor_point(GROUP_S).reference_point(GROUP_CENTRE);
    g13.hoffset(0).voffset(-30).created().end();
    w->group13 = &g13;
    return w;
}

void list_dir(const std::string& dir, std::vector<std::string>* names, bool* opened) {
    // Cleared before the directory is read, so that no names of the previous directory remain when
    // it cannot be opened.
    lv_list_clear(W()->systlist);
    *opened = rdb_names(dir, names);
    for (size_t i = 0; i < names->size(); ++i)
        lv_list_insert(W()->systlist, int(i), (*names)[i], nullptr, 0);
    lv_text_set(W()->Dir, dir);
}

} // namespace

rsdb_win* xfrpanel_rsdb_win_objects_initialize(lv_obj* owner) {
    return make_rsdb_win(owner);
}

// The result becomes xp.rdb_err and selects the notice in RSDB_but: 1 when the directory cannot be
// opened, 2 when it has systems but none can be displayed.
int rdblist_init(const std::string& dir) {
    std::vector<std::string> names;
    bool opened;
    list_dir(dir, &names, &opened);
    if (!opened) return 1;
    // An empty database is no failure to read one.
    if (names.empty()) return 0;
    for (size_t i = 0; i < names.size(); ++i)
        if (syst_display(names[i]) == 0) {
            select_row(int(i));
            return 0;
        }
    return 2;
}

// Reads one system into the shared record and shows it; -1 on failure. The controls are filled
// step by step, so a late failure leaves some already changed, and get_name_scroll and sel_syst
// clear them afterwards.
int syst_display(const std::string& name) {
    rsdb_win* w = W();
    // Both name fields are set before the read, so they show the requested name even if it fails.
    lv_text_set(w->Systnamtxt, name);
    lv_text_set(w->Systnamtxt2, name);
    RemoteSystemRecord& r = *xp.frdbp;
    // Equality is refused as well, since the name needs room for its terminating zero.
    if (name.size() >= sizeof r.sysname) return -1;
    memset(r.sysname, 0, sizeof r.sysname);
    memcpy(r.sysname, name.data(), name.size());
    // The name placed in the record is the key, and the call fills in the rest of the same record.
    if (fti_rdbget(&r, 1, &xp.fesr) != 0) return -1;
    lv_stack_set(w->Syststa, r.state ? 1 : 0);
    if (r.subnet < subnet_items.size()) lv_exclusive_set(w->Subnetset, r.subnet);
    // Must come before saps_display, which picks the dotted form of the address by this flag.
    xp.tcp_ip_set = r.subnet == SUBNET_RFC1006;
    if (saps_display() != 0) return -1;
    // At most 35 bytes are accepted, which is the length rsdb_apply cuts a title to.
    if (r.aetlen >= 36) return -1;
    std::string ap;
    int q = 0;
    bool has_q;
    // A negative stored length is taken as 0, since the cast to size_t would make it huge.
    aet_split(std::string(r.aet, size_t(std::max(r.aetlen, 0))), &ap, &q, &has_q);
    lv_text_set(w->APTtxt, ap);
    lv_numeric_set(w->AEQlab, q);
    return 0;
}

void get_name_scroll(int row) {
    xp.syst_err = false;
    std::string name = lv_list_string(W()->systlist, row);
    if (syst_display(name) != 0) {
        xfr_notice(W()->frame, {"Unable to get information on system :\n" + name}, notice_ok);
        clear_rsdb_saps();
        lv_text_focus(W()->Systnamtxt, 0);
        // Tells RSDB_quit that the controls no longer show a stored system, so that it skips the
        // search for changes.
        xp.syst_err = true;
        return;
    }
    // Picking an existing system abandons one being created, and the list again requires a
    // selection, which new_syst had lifted.
    xp.new_sys = false;
    lv_list_required(W()->systlist, true);
}

// Looks the name up in the list before reading it. Success returns early, so the lines at the end
// serve both failures.
void sel_syst() {
    xp.syst_err = false;
    std::string name = name_of(W()->Systnamtxt);
    int row = alpha_found(name);
    if (row < 0) {
        xfr_notice(W()->frame, {"Unknown system :\n" + name}, notice_ok);
    } else if (syst_display(name) != 0) {
        xfr_notice(W()->frame, {"Unable to get information on system :\n" + name}, notice_ok);
        clear_rsdb_saps();
    } else {
        xp.new_sys = false;
        select_row(row);
        return;
    }
    lv_text_focus(W()->Systnamtxt, 0);
    xp.syst_err = true;
}

// Only prepares the controls. The system comes into being when rsdb_apply stores it, with new_sys
// marking it as a creation until then.
void new_syst() {
    lv_list_required(W()->systlist, false);
    clear_rsdb_saps();
    clear_names();
    lv_text_focus(W()->Systnamtxt2, 0);
    xp.new_sys = true;
    xp.tcp_ip_set = false;
}

// Checks the controls, fills the shared record from them and stores it. Gives 0 once stored and -1
// after a refusal or failure; RSDB_quit depends on this.
int rsdb_apply() {
    rsdb_win* w = W();
    RemoteSystemRecord& r = *xp.frdbp;
    lv_list_required(w->systlist, true);
    std::string name = name_of(w->Systnamtxt2);
    if (name.empty()) return refuse("Remote system name is MISSING", w->Systnamtxt2);
    std::string entered = name_of(w->Systnamtxt);
    // The upper field names the loaded system and the lower one the system to store. If they
    // differ, say "ALPHA" and "BETA", a new system BETA is created, and a name already listed is
    // refused so that it is not overwritten.
    if ((!entered.empty() && entered != name) || xp.new_sys) {
        if (alpha_found(name) >= 0)
            return refuse("A remote system with name:\n" + name + "\nALREADY exists!", nullptr);
        xp.new_sys = true;
    }
    // Zeroed first, so that a shorter name leaves no tail of the previous one and the last byte
    // stays a terminator.
    memset(r.sysname, 0, sizeof r.sysname);
    memcpy(r.sysname, name.data(), std::min(name.size(), sizeof r.sysname - 1));
    if (lv_text_get(w->NSAPtxt).empty())
        return refuse("The NETWORK ADDRESS is mandatory", w->NSAPtxt);
    // Stops at the first refused selector. Those before it are already in the record by then, but
    // nothing has been stored.
    if (!take_sel(0, r.psel, &r.psellen, "P-SEL") || !take_sel(1, r.ssel, &r.ssellen, "S-SEL") ||
        !take_sel(2, r.tsel, &r.tsellen, "T-SEL"))
        return -1;
    // The address has three forms: hexadecimal digits, a dotted address when TCP/IP access is
    // chosen, or plain text whose characters are the bytes.
    if (!xp.Nmem) {
        if (!take_sel(3, r.nadd, &r.naddlen, "N-ADDR")) return -1;
    } else if (xp.tcp_ip_set) {
        std::string hex;
        int e = dotted_to_hex(lv_text_get(w->NSAPtxt), &hex);
        if (e == 1)
            return refuse("Invalid character in N-ADDR\nUse IP Address Format!", w->NSAPtxt);
        if (e == 2) return refuse("INVALID NETWORK ADDR.\nUse IP Address Format!", w->NSAPtxt);
        int n = 0;
        // The dotted form reaches the record by way of hexadecimal digits, so the same routine
        // produces the bytes in both cases.
        AsciiHex(hex, r.nadd, &n, sizeof r.nadd);
        r.naddlen = n;
    } else {
        std::string t = lv_text_get(w->NSAPtxt).substr(0, 41);
        memcpy(r.nadd, t.data(), t.size());
        r.naddlen = int32_t(t.size());
    }
    std::string ap = lv_text_get(w->APTtxt);
    int q = lv_numeric_get(w->AEQlab);
    if (q > 100) return refuse("Invalid Application Entity Qualifier", w->AEQlab);
    // A qualifier without a title is reset to 0 and reported, and storing goes on.
    if (q && ap.empty()) {
        lv_numeric_set(w->AEQlab, 0);
        xfr_notice(w->frame,
                   {"Invalid Application Entity Qualifier:\na non-null AEQ may be specified only "
                    "if the Application Process Title has been specified, too"},
                   notice_ok);
        q = 0;
    }
    // Only informs the user; the title is used unchanged.
    if (aet_wordy(ap))
        xfr_notice(w->frame,
                   {"Application Process Title:\na component without digits names no object "
                    "identifier;\nthe title is stored as it is"},
                   notice_ok);
    std::string aet = aet_build(ap, q);
    // A longer title is cut to 35 characters, because syst_display refuses to show 36 or more.
    if (aet.size() > 35) {
        aet.resize(35);
        xfr_notice(w->frame,
                   {"An invalid global length for Application Process Title and\nApplication "
                    "Entity Qualifier has been found.\n The resulting Application Entity Title "
                    "will be truncated"},
                   notice_ok);
    }
    memset(r.aet, 0, sizeof r.aet);
    memcpy(r.aet, aet.data(), aet.size());
    r.aetlen = int32_t(aet.size());
    r.state = uint8_t(lv_stack_get(w->Syststa));
    r.subnet = uint8_t(lv_exclusive_get(w->Subnetset));
    if (fti_rdbput(&r, 1, &xp.fesr) == 0) {
        if (xp.new_sys) {
            xp.new_sys = false;
            // The row is worked out from the names before the insertion, which keeps the list in
            // order.
            int row = alpha_sort(rows(), name);
            lv_list_insert(w->systlist, row, name, nullptr, 0);
            // With both name fields equal and new_sys cleared, the next Apply updates this system
            // instead of creating another.
            lv_text_set(w->Systnamtxt, name);
            select_row(row);
        }
        return 0;
    }
    if (xp.fesr.status == 11)
        xfr_notice(w->frame, {"Unknown system :\n" + name}, notice_ok);
    else
        xfr_notice(w->frame,
                   {std::string(xp.new_sys ? "Unable to create the system :\n"
                                           : "Unable to update the system :\n") +
                    name + "\nCheck permissions!"},
                   notice_ok);
    // A failed creation is given up and a readable system shown instead. After a failed update the
    // stored values are read again, so the controls drop what could not be saved.
    if (xp.new_sys) {
        xp.new_sys = false;
        first_display();
    } else {
        syst_display(name_of(w->Systnamtxt));
    }
    return -1;
}

void rsdb_reset() {
    rsdb_win* w = W();
    lv_list_required(w->systlist, true);
    // Uses the upper field, the name of the loaded system, so an edit in the lower one is undone
    // too: syst_display sets both.
    std::string name = name_of(w->Systnamtxt);
    int row = name.empty() ? -1 : alpha_found(name);
    if (row >= 0) {
        syst_display(name);
        select_row(row);
    } else {
        clear_rsdb_saps();
        clear_names();
    }
    lv_text_focus(w->Systnamtxt, 0);
}

// Asks first, then removes the system from the database and, only if that worked, from the list.
void del_syst() {
    rsdb_win* w = W();
    xp.syst_err = false;
    std::string name = name_of(w->Systnamtxt);
    if (std::find(reserved_systems.begin(), reserved_systems.end(), name) !=
        reserved_systems.end()) {
        xfr_notice(w->frame, {"Unable to delete the system :\n" + name}, notice_ok);
        return;
    }
    if (name.empty()) {
        refuse("Please enter the name of the system to delete", w->Systnamtxt);
        return;
    }
    // Only the value of Yes, 2, goes on; any other result leaves the system in place.
    if (xfr_notice(w->frame, {"Do you REALLY want to delete the remote system :\n" + name + "?"},
                   {{"No", 1}, {"Yes", 2}}, 0) != 2)
        return;
    if (fti_rdbdel(name.c_str(), 1, &xp.fesr) != 0) {
        xfr_notice(w->frame,
                   {xp.fesr.status == 11
                        ? "Unknown system :\n" + name
                        : "Unable to delete the system :\n" + name + "\nCheck permissions!"},
                   notice_ok);
        return;
    }
    int row = alpha_found(name);
    if (row >= 0) lv_list_delete(w->systlist, row);
    int n = lv_list_count(w->systlist);
    if (n == 0) {
        clear_rsdb_saps();
        clear_names();
        return;
    }
    // Stays at the same row, which now holds the following system. Deleting row 4 of five leaves
    // four rows and gives row 3; a name that was not listed gives row 0.
    row = std::min(std::max(row, 0), n - 1);
    std::string next = lv_list_string(w->systlist, row);
    if (syst_display(next) != 0) {
        xfr_notice(w->frame, {"Unable to get information on system :\n" + next}, notice_ok);
        clear_rsdb_saps();
        xp.syst_err = true;
        return;
    }
    select_row(row);
}

// Returns false when the user chooses to stay. Goto and print_RSDB also call it, with is_noquit
// set, to settle unsaved changes without hiding the window.
bool RSDB_quit() {
    rsdb_win* w = W();
    bool answer = true;
    if (!xp.rdb_err && !xp.syst_err) {
        std::string n1 = name_of(w->Systnamtxt), n2 = name_of(w->Systnamtxt2);
        // Two different names, or a system being created, count as a change without reading the
        // database.
        bool changed = (!n1.empty() && !n2.empty() && n1 != n2) || xp.new_sys;
        // The stored system is read into a local record, so that the comparison doesn't disturb
        // the one being edited.
        RemoteSystemRecord s{};
        bool read = false;
        if (!changed && !n2.empty() && n2.size() < sizeof s.sysname) {
            memcpy(s.sysname, n2.data(), n2.size());
            esr e{};
            read = fti_rdbget(&s, 1, &e) == 0;
        }
        if (read) {
            std::string ap, typed = lv_text_get(w->APTtxt);
            int q = 0;
            bool has_q;
            aet_split(std::string(s.aet, size_t(std::max(s.aetlen, 0))), &ap, &q, &has_q);
            // Blanks, and dots in the typed title, become hyphens, so a different separator is no
            // change: "1.3 9" compares as "1-3-9".
            std::replace(ap.begin(), ap.end(), ' ', '-');
            std::replace(typed.begin(), typed.end(), ' ', '-');
            std::replace(typed.begin(), typed.end(), '.', '-');
            // The qualifier counts only when the stored title has one.
            changed = typed != ap || (has_q && lv_numeric_get(w->AEQlab) != q) ||
                      differs(s.nadd, s.naddlen, 3) || differs(s.psel, s.psellen, 0) ||
                      differs(s.ssel, s.ssellen, 1) || differs(s.tsel, s.tsellen, 2) ||
                      lv_exclusive_get(w->Subnetset) != s.subnet ||
                      lv_stack_get(w->Syststa) != s.state;
        }
        if (changed) {
            int v = xfr_notice(w->frame,
                               {"Some parameters have changed in",
                                "FTAM Configuration Tool: Remote Systems Data Base"},
                               notice_changed);
            // Answer 0 stays, 1 discards and 2 applies.
            answer = v != 0;
            // A discarded creation, or an Apply that failed, has no stored system to return to
            // under that name, so the first readable one is displayed. Otherwise discarding
            // reloads the current system.
            bool discard_new = v == 1 && xp.new_sys;
            if (v == 2 && rsdb_apply() != 0) discard_new = true;
            if (discard_new) {
                xp.new_sys = false;
                first_display();
            } else if (v == 1) {
                rsdb_reset();
            }
        }
    }
    if (xp.syst_err) {
        xp.syst_err = false;
        // After a failed lookup the upper field may hold an unknown name; it takes the name from
        // the lower field again.
        lv_text_set(w->Systnamtxt, lv_text_get(w->Systnamtxt2));
    }
    if (answer && !xp.is_noquit) lv_show(w->frame, false);
    return answer;
}

void Goto() {
    xp.is_noquit = true;
    RSDB_quit();
    xp.is_noquit = false;
    gfm_activate(
        W()->gotoc, lv_text_get(W()->Dir).c_str(), "^.*\\.rdb$", {},
        [](gfm_chooser*, const std::string& d, const std::string& n) { return gfm_proc(d, n); },
        nullptr, GFM_LOAD);
}

// Opens the chosen directory and displays the system named by the file, or starts a new one if it
// isn't listed. 1 reports a refused name or an unreadable system, 0 success.
int gfm_proc(const std::string& dir, const std::string& name) {
    rsdb_win* w = W();
    xp.syst_err = false;
    std::vector<std::string> names;
    bool opened;
    // The directory is switched before the name is checked, so even a refused name leaves its
    // systems in the list.
    list_dir(dir, &names, &opened);
    // Both copies of the path are set before a system of the new directory is read below.
    snprintf(RDBDIR, sizeof RDBDIR, "%s", dir.c_str());
    xp.rdb_dir = dir;
    // Demands at least one character before ".rdb", and the length test also keeps size() - 4 from
    // wrapping.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".rdb") != 0) {
        xfr_notice(w->frame, {"Please enter a name ending by `.rdb'"}, notice_ok);
        return 1;
    }
    std::string sys = name.substr(0, name.size() - 4);
    int row = alpha_found(sys);
    if (row >= 0) {
        // Selecting does not trigger a display, so syst_display below reads the system once.
        select_row(row);
        if (syst_display(sys) != 0) {
            clear_rsdb_saps();
            xfr_notice(w->frame, {"Unable to get information on system :\n" + sys}, notice_ok);
            lv_text_focus(w->Systnamtxt, 0);
            xp.rdb_err = 0;
            xp.syst_err = true;
            return 1;
        }
        xp.new_sys = false;
    } else {
        xp.new_sys = true;
        clear_rsdb_saps();
        // The name fields take 8 characters, so "NEWSYSTEM1.rdb" starts a system called
        // "NEWSYSTE".
        lv_text_set(w->Systnamtxt, sys.substr(0, 8));
        lv_text_set(w->Systnamtxt2, sys.substr(0, 8));
        lv_text_focus(w->APTtxt, 0);
    }
    xp.rdb_err = 0;
    return 0;
}

// Settles pending changes first. The names are taken from the list when the popup calls back, not
// when the button is pressed.
void print_RSDB() {
    xp.is_noquit = true;
    RSDB_quit();
    xp.is_noquit = false;
    gpt_activate(
        W()->print, [](FILE* out, gpt_popup*) { print_rsdb(out, xp.rdb_dir, rows()); }, nullptr, 0);
}
