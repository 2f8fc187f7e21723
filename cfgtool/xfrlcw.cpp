// The Local Initiator and Local Responder configuration windows: their
// layouts, Apply, Reset, Default, Save as, Print and the close check.
#include "cfgtool/cfgnotice.h"
#include "cfgtool/xfrwin.h"
#include "plat/lv.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name is relative to xp.conf_dir. xfr_start opens these same two names, so the names here and
// there must change together.
const char* file_of(const conf_win* w) {
    return w->initiator ? "fti.init" : "ftr.init";
}

const char* title_of(const conf_win* w) {
    return w->initiator ? "FTAM Configuration Tool:  Local Initiator Configuration"
                        : "FTAM Configuration Tool:  Local Responder Configuration";
}

// The selection the controls show, on the record's defaults.
LocalConfig shown(const conf_win* w) {
    // Starting from a copy of the record carries over the fields that have no control here, so
    // conf_write receives a complete configuration.
    LocalConfig c = *w->rec;
    // The record keeps the service class mask eight times larger than the check boxes do: a box
    // mask of 5 is stored as 40, and conf_show divides by 8 to get 5 back.
    c.service_classes = int32_t(lv_checks_get(w->serv_cl) * 8);
    c.units = uint16_t(lv_checks_get(w->fu0));
    c.recovery = uint16_t(lv_checks_get(w->fu1) & 1);
    c.dr10 = uint16_t(lv_checks_get(w->dr10) & 1);
    c.trace = uint16_t(lv_checks_get(w->trace) & 1);
    // make_conf_win creates these two controls for the initiator only, so a responder window must
    // not read them.
    if (w->initiator) {
        c.doc_types = uint16_t(lv_checks_get(w->doct));
        c.new_oid = uint16_t(lv_checks_get(w->noid) & 1);
    }
    return c;
}

// The content Save as wrote, kept until it is saved somewhere.
std::string save_text[2];

// Writes the text that conf_save left in save_text to the chosen file. A result of 1 means the
// choice was refused or the write failed and the text is kept; 0 means it was written.
int sav(conf_win* w, const std::string& dir, const std::string& name) {
    // The length test must come first: for a name shorter than five characters, size() - 5 would
    // wrap round and compare would throw.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".init") != 0) {
        xfr_notice(w->frame, {"Please enter a name ending by `.init'\n"}, notice_ok);
        return 1;
    }
    std::string target = dir + "/" + name;
    struct stat st;
    if (stat(target.c_str(), &st) == 0 &&
        xfr_notice(w->frame, {"File :\n", target, "\nALREADY exists. Overwrite it?\n"},
                   notice_yes_no, notice_yes_no_default) == 1)
        return 1;
    // The flag serves as the index, so slot 0 belongs to the responder and slot 1 to the
    // initiator.
    xp.status = filecp_text(save_text[w->initiator], target.c_str(), 1);
    if (xp.status) {
        xfr_notice(w->frame,
                   {"Cannot save configuration into file :\n", target, "\nCheck permissions!"},
                   notice_ok);
        return 1;
    }
    // Cleared only once the copy has succeeded, so that a failed attempt can be repeated with
    // another name.
    save_text[w->initiator].clear();
    return 0;
}

// Builds either window from one layout, with the flag choosing names, offsets and the initiator's
// extra controls. The callbacks capture w, so the structure must outlive its frame; xfr_close
// destroys the frames before it deletes the structures.
conf_win* make_conf_win(lv_obj* owner, bool initiator) {
    auto* w = new conf_win;
    w->initiator = initiator;
    w->frame = lv_command_frame(owner, xfr_tr(title_of(w)), 573, initiator ? 661 : 555);
    lv_frame_resizable(w->frame, false);
    lv_set_pinned(w->frame, true);
    // Places a control, registers it under its name and hands it back, so that creation and
    // assignment fit in one statement.
    auto at = [&](lv_obj* o, const char* name, int x, int y) {
        lv_move(o, x, y);
        xfr_register(w, o, name);
        return o;
    };
    xfr_register(w, w->frame, initiator ? "FTI_win" : "FTR_win");
    w->controls2 = lv_panel(w->frame, 0, 56);
    xfr_register(w, w->controls2, initiator ? "controls2" : "controls4");
    w->file_but = at(lv_menu_button(w->controls2, xfr_tr("File"),
                                    {xfr_tr("Save as ..."), xfr_tr("Print ...")},
                                    [w](lv_obj*, int i) {
                                        // The index follows the order of the two menu strings
                                        // above: 0 is Save as, 1 is Print.
                                        if (i == 0) conf_save(w);
                                        if (i == 1) conf_print(w);
                                    }),
                     initiator ? "fileFTI_but" : "fileFTR_but", 20, 20);
    w->Confile_txt = at(lv_text(w->controls2, xfr_tr("Configuration File:"), 30, 80),
                        initiator ? "ConfileFTI_txt" : "ConfileFTR_txt", 144, 22);
    lv_text_readonly(w->Confile_txt, true);
    // The layout owns the group through a pointer, so this reference, and the address kept in
    // group_top, stay valid while more groups are added.
    Group& top = w->L.group(w->controls2);
    top.layout_kind(GROUP_ROWS).row_align(GROUP_VCENTRE).hspacing(70);
    top.members({w->L.item(w->file_but), w->L.item(w->Confile_txt)});
    top.anchor_object(w->L.item(w->controls2)).anchor_point(GROUP_NW).reference_point(GROUP_NW);
    top.hoffset(20).voffset(20).created().end();
    w->group_top = &top;

    lv_obj* p = w->controls3 = lv_panel(w->frame, 0, 0);
    lv_panel_border(p, true);
    xfr_register(w, p, initiator ? "controls3" : "controls8");
    auto boxes = [&](const char* label, const std::vector<std::string>& b) {
        std::vector<std::string> t;
        for (const auto& s : b)
            t.push_back(xfr_tr(s.c_str()));
        return lv_checks(p, *label ? xfr_tr(label) : "", t, true);
    };
    // Shifts the responder's upper controls against the initiator's: the service classes go from
    // 108, 25 to 89, 36.
    int dy = initiator ? 0 : 11, dx = initiator ? 0 : -19;
    w->serv_cl = at(boxes("Supported Service Classes:", sc_boxes),
                    initiator ? "serv_cl_init" : "serv_cl_resp", 108 + dx, 25 + dy);
    w->fu0 = at(boxes("Functional Units:", fu_boxes), initiator ? "fu0_init" : "fu0_resp", 177 + dx,
                145 + dy);
    w->fu1 = at(boxes("", {"Recovery"}), initiator ? "fu1_init" : "fu1_resp", 301 + dx,
                initiator ? 321 : 329);
    // Ticks all the boxes for now: 15 covers four and 63 covers six. xfr_start replaces this
    // through conf_show once the files are read.
    lv_checks_set(w->serv_cl, 15);
    lv_checks_set(w->fu0, 63);
    lv_checks_set(w->fu1, 1);
    // Joins the two functional unit controls into one member, so that the outer group moves them
    // together and their relative position holds.
    Group& g5 = w->L.group(p);
    g5.members({w->L.item(w->fu0), w->L.item(w->fu1)}).position(177 + dx, 145 + dy).created().end();
    std::vector<grp_item*> members = {w->L.item(w->serv_cl), &g5};
    if (initiator) {
        w->doct = at(boxes("Configurable Document Types:", dt_boxes), "doct_init", 81, 357);
        lv_checks_set(w->doct, 7);
        w->noid = at(boxes("New OID for NBS-9 and INTAP-1:", {}), "noid", 70, 446);
        members.push_back(w->L.item(w->doct));
        members.push_back(w->L.item(w->noid));
    }
    w->dr10 = at(boxes("DR10:", {}), initiator ? "dr10_init" : "dr10_resp", initiator ? 255 : 236,
                 initiator ? 479 : 362);
    w->trace = at(boxes("Traces:", {}), initiator ? "trace_init" : "trace_resp",
                  initiator ? 244 : 225, initiator ? 512 : 395);
    members.push_back(w->L.item(w->dr10));
    members.push_back(w->L.item(w->trace));
    Group& g10 = w->L.group(p);
    // Only the responder's members are arranged as a column; the initiator's keep the coordinates
    // given above and are anchored as a block.
    if (!initiator) g10.layout_kind(GROUP_COLUMNS).column_align(GROUP_VALUE).vspacing(10);
    g10.members(members).anchor_object(w->L.item(p)).anchor_point(GROUP_CENTRE);
    g10.reference_point(GROUP_CENTRE).hoffset(0).voffset(-22).created().end();
    w->group_boxes = &g10;
    int by = initiator ? 566 : 460;
    // Rows are the buttons and columns the window kinds, so the index !initiator picks column 0
    // for the initiator.
    const char* names[3][2] = {{"applyFTI_but", "applyFTR_but"},
                               {"resetFTI_but", "resetFTR_but"},
                               {"defaultFTI_but", "defaultFTR_but"}};
    w->apply_but = at(lv_button(p, xfr_tr("Apply"), [w](lv_obj*) { conf_apply(w); }),
                      names[0][!initiator], 188, by);
    w->reset_but = at(lv_button(p, xfr_tr("Reset"), [w](lv_obj*) { conf_reset(w); }),
                      names[1][!initiator], 256, by);
    w->default_but = at(lv_button(p, xfr_tr("Default"), [w](lv_obj*) { conf_default(w); }),
                        names[2][!initiator], 322, by);
    Group& g2 = w->L.group(p);
    g2.layout_kind(GROUP_ROWS).row_align(GROUP_VCENTRE).hspacing(15);
    g2.members({w->L.item(w->apply_but), w->L.item(w->reset_but), w->L.item(w->default_but)});
    g2.anchor_object(w->L.item(p)).anchor_point(GROUP_S).reference_point(GROUP_CENTRE);
    g2.hoffset(0).voffset(-30).created().end();
    w->group_buttons = &g2;
    return w;
}

} // namespace

conf_win* xfrpanel_FTI_win_objects_initialize(lv_obj* owner) {
    return make_conf_win(owner, true);
}
conf_win* xfrpanel_FTR_win_objects_initialize(lv_obj* owner) {
    return make_conf_win(owner, false);
}

// Copies the record's current or default values into the controls and changes nothing in the
// record.
void conf_show(conf_win* w, const LocalConfig& c, bool defaults) {
    lv_checks_set(w->serv_cl,
                  unsigned(defaults ? c.service_classes_default : c.service_classes) / 8);
    lv_checks_set(w->fu0, defaults ? c.units_default : c.units);
    lv_checks_set(w->fu1, defaults ? c.recovery_default : c.recovery);
    lv_checks_set(w->dr10, defaults ? c.dr10_default : c.dr10);
    lv_checks_set(w->trace, defaults ? c.trace_default : c.trace);
    // These two have no default value in the record that is used here, so with defaults set they
    // keep their content and conf_default fills them itself.
    if (w->initiator && !defaults) {
        lv_checks_set(w->doct, c.doc_types);
        lv_checks_set(w->noid, c.new_oid);
    }
}

// Checks the selection, writes it, and only then updates the record. It returns -1 only when
// conf_check refuses the selection; a failed write is reported but gives 0, so callers can't tell
// it from success.
int conf_apply(conf_win* w) {
    xp.def_flag = false;
    LocalConfig sel = shown(w);
    std::vector<std::string> lines;
    if (conf_check(sel.service_classes, sel.units, sel.recovery, &lines) != 0) {
        xfr_notice(w->frame, lines, notice_ok);
        return -1;
    }
    std::string tmp;
    int e = conf_write(xp.conf_dir, file_of(w), sel, w->initiator, xp.save_as, &tmp);
    if (e) {
        xfr_notice(w->frame,
                   {"Cannot Apply changes on file :\n" + xp.conf_dir + "/" + file_of(w) +
                    "\nReason is " + strerror(e)},
                   notice_ok);
        // Nothing was written, so the controls go back to the values of the record.
        conf_show(w, *w->rec, false);
        return 0;
    }
    if (xp.save_as) {
        // Kept in memory, so a refused choice in the chooser loses nothing.
        save_text[w->initiator].clear();
        // The temporary file is read into memory before it is removed, and sav later writes from
        // that memory.
        conf_readfile(tmp.c_str(), &save_text[w->initiator]);
        unlink(tmp.c_str());
        // Returns before the record is touched: Save as exports the selection without making it
        // the current configuration.
        return 0;
    }
    // Updated only after the write has succeeded, so that conf_quit compares the controls with
    // what the file holds.
    LocalConfig& r = *w->rec;
    r.service_classes = sel.service_classes;
    r.units = sel.units;
    r.recovery = sel.recovery;
    r.dr10 = sel.dr10;
    r.trace = sel.trace;
    if (w->initiator) {
        r.doc_types = sel.doc_types;
        r.new_oid = sel.new_oid;
    }
    xfr_notice(
        w->frame,
        {"Changes have been successfully applied to the file :\n" + xp.conf_dir + "/" + file_of(w)},
        notice_ok);
    return 0;
}

void conf_reset(conf_win* w) {
    if (xp.def_flag) {
        conf_show(w, *w->rec, true);
        if (!w->initiator) xp.def_flag = false;
    } else {
        conf_show(w, *w->rec, false);
    }
}

void conf_default(conf_win* w) {
    // Makes a following Reset show the defaults again instead of the record. Apply clears the
    // flag.
    xp.def_flag = true;
    conf_show(w, *w->rec, true);
    if (w->initiator) {
        lv_checks_set(w->doct, 7);
        lv_checks_set(w->noid, 0);
    }
}

// Runs conf_apply in its save_as mode to capture the text, then opens the chooser, whose callback
// sav does the writing.
void conf_save(conf_win* w) {
    xp.save_as = true;
    int r = conf_apply(w);
    // Cleared before any return, since a flag left set would turn the next Apply into another
    // export.
    xp.save_as = false;
    if (r == -1) return;
    gfm_chooser* c = gfm_activate(
        w->saveas, lv_text_get(w->Confile_txt).c_str(), "^.*\\.init$", {},
        [w](gfm_chooser*, const std::string& d, const std::string& n) { return sav(w, d, n); },
        nullptr, GFM_SAVE);
    if (c) gfm_set_action(c, xfr_tr("Save"));
}

// Lets conf_quit ask about unapplied changes first, with is_noquit keeping the window on screen.
// What is printed comes from the record, not from the controls.
void conf_print(conf_win* w) {
    xp.is_noquit = true;
    conf_quit(w);
    xp.is_noquit = false;
    gpt_activate(
        w->print, [w](FILE* out, gpt_popup*) { print_init(out, *w->rec, w->initiator); }, nullptr,
        0);
}

// Returns whether the window may close. Answer 0 keeps it open, 1 drops the changes and 2 applies
// them; a selection refused by conf_apply is dropped as with 1.
bool conf_quit(conf_win* w) {
    LocalConfig now = shown(w), &r = *w->rec;
    bool same = now.service_classes == r.service_classes && now.units == r.units &&
                now.recovery == r.recovery && now.dr10 == r.dr10 && now.trace == r.trace &&
                (!w->initiator || (now.doc_types == r.doc_types && now.new_oid == r.new_oid));
    bool close = true;
    if (!same) {
        int v =
            xfr_notice(w->frame, {"Some parameters have changed in", title_of(w)}, notice_changed);
        if (v == 1 || (v == 2 && conf_apply(w) == -1)) {
            // Without this, conf_reset would bring up the defaults instead of the record when
            // Default was pressed earlier.
            xp.def_flag = false;
            conf_reset(w);
        }
        close = v != 0;
    }
    if (close && !xp.is_noquit) lv_show(w->frame, false);
    return close;
}
