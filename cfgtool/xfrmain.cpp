// Start-up of the configuration tool: directories, the initiator library,
// the main window and its buttons, quitting, signals and error handlers.
#include "cfgtool/cfgnotice.h"
#include "cfgtool/xfrwin.h"
#include "fti/ftiscid.h"
#include "gen/osiroot.h"
#include "plat/lv.h"

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The toolkit callbacks reach the windows, records and flags through this one object. xfr_start
// fills it and xfr_close deletes the windows again.
xfr_state xp;

// Groups keep the returned pointer. Each item is allocated separately, so its address survives
// growth of the vector, and it lives as long as the layout.
grp_control* xfr_layout::item(lv_obj* o) {
    items.push_back(std::make_unique<grp_control>(o));
    return items.back().get();
}

Group& xfr_layout::group(lv_obj* panel) {
    groups.push_back(std::make_unique<Group>(panel));
    return *groups.back();
}

// Translates the lines and button labels, then returns the result of lv_notice, which callers
// compare with the values of the buttons they passed.
int xfr_notice(lv_obj* owner, const std::vector<std::string>& lines,
               const std::vector<lv_notice_button>& buttons, int default_button) {
    std::vector<std::string> shown;
    for (const auto& l : lines)
        shown.push_back(xfr_tr(l.c_str()));
    // Keeps the translated lines of each notice in the order shown, recorded before the notice is
    // put up.
    xp.notices.push_back(shown);
    std::vector<lv_notice_button> b = buttons;
    for (auto& x : b)
        x.label = xfr_tr(x.label.c_str());
    return lv_notice(owner, shown, b, default_button);
}

// Needs xp.INSTANCE, so xfr_start must create the key before it builds the first window.
void xfr_register(void* win, lv_obj* o, const char* name) {
    lv_key_set(o, xp.INSTANCE, win);
    lv_set_help(o, std::string("xfrpanel:") + name);
}

namespace {

void print_error(const char* text) {
    fprintf(stderr, "##%s : %s\n", "xfrpanel", xfr_tr(text));
}

bool usable_dir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// From the variable when it names a directory; else the default under
// OSIROOT. 0, `bad` when the variable was unusable, 7 without OSIROOT.
int resolve(const char* var, const char* sub, int bad, std::string* out) {
    // For example, OSIROOT "/usr/osi" and sub "ftam/rdb" give "/usr/osi/ftam/rdb"; a slash already
    // at the end of OSIROOT is not doubled.
    const char* v = getenv(var);
    int r = 0;
    if (v) {
        if (usable_dir(v)) {
            *out = v;
            return 0;
        }
        // Remembered, not returned at once, because the default directory still has to be worked
        // out. A missing OSIROOT then takes precedence with 7.
        r = bad;
    }
    if (osiputenv() != 0 || !getenv("OSIROOT")) return 7;
    std::string root = getenv("OSIROOT");
    *out = root + (!root.empty() && root.back() == '/' ? "" : "/") + sub;
    return r;
}

// Slots 0 to 4 follow the order of the array below, and rdbenv_init relies on it. snprintf cuts a
// path to DIRLG - 1 characters and terminates it.
void copy_dir(int slot, const std::string& path) {
    char* const field[] = {xp.admp->inidir, xp.admp->logdir, xp.admp->shfdir, xp.admp->rdbdir,
                           xp.admp->dockdir};
    snprintf(field[slot], DIRLG, "%s", path.c_str());
}

// Shows the error code in xp.status, closes the windows and ends the process with that code. It
// does not return, so it has to do the closing that main otherwise does after the loop.
void fatal_notice() {
    char buf[2000];
    snprintf(buf, sizeof buf, "%s %d )\n",
             xfr_tr("\nFATAL ERROR during initialization phase\nPlease contact your support "
                    "representative\n\t( Internal Error Code"),
             xp.status);
    xp.comment = buf;
    xfr_notice(xp.base->frame, {"FTAM Configuration Tool", xp.comment}, notice_ok);
    print_error(xp.comment.c_str());
    if (xp.status == 6) xfr_exit();
    xfr_close();
    exit(xp.status);
}

// Defers the notice: the event is handled by fatal_notice once the main loop runs, after xfr_start
// has returned and main has shown the window.
void post_fatal() {
    lv_post_client(xp.base->frame, 0);
}

// Shared by the four frames. In the checking phase a false result stops the quit; a later phase of
// the main frame sets base_gone, which keeps xfr_close from destroying it a second time.
bool destroy_frame(lv_obj* f, lv_destroy_status st, const char* title) {
    if (st == LV_CHECKING) {
        std::vector<std::string> lines;
        // Puts the reason first when there is one, such as the signal text that xfr_start's
        // handler stores.
        if (!xp.comment.empty()) lines.push_back(xp.comment);
        lines.push_back("\nDo you really want to quit");
        lines.push_back(title);
        int v = xfr_notice(xp.base->frame, lines, notice_quit);
        // Cleared whatever the answer is, so that a later quit does not repeat an old reason.
        xp.comment.clear();
        if (v == 1) return false;
        xfr_exit();
        return true;
    }
    if (st == LV_DEATH) {
        xfr_exit();
        exit(1);
    }
    if (xp.base && f == xp.base->frame) xp.base_gone = true;
    return true;
}

void RSDB_but() {
    lv_set_pinned(xp.rsdb->frame, true);
    lv_show(xp.rsdb->frame, true);
    // The window is already open at this point, and the stored error only adds a notice. gfm_proc
    // resets rdb_err when it takes a system from another directory.
    if (!xp.rdb_err) return;
    std::string text;
    if (xp.rdb_err == 1)
        text = "Cannot open Remote Systems Database :\n" + xp.rdb_dir + "\nCheck permissions!";
    else if (xp.rdb_err == 2)
        text = "Unable to get information on ALL systems in  :\n" + xp.rdb_dir +
               "\nCheck permissions!";
    else
        text = "A garbled definition of your default\n      Remote Systems Database\nhas been "
               "found in your environment.\nThe installation Database has been opened";
    xfr_notice(xp.rsdb->frame, {text}, notice_ok);
    // With a database that could not be opened there is nothing to list, so the chooser comes up
    // at once to pick another.
    if (xp.rdb_err == 1)
        gfm_activate(
            xp.rsdb->gotoc, "/", "^.*\\.rdb$", {},
            [](gfm_chooser*, const std::string& d, const std::string& n) { return gfm_proc(d, n); },
            nullptr, GFM_LOAD);
}

// Code 9 is reported at the first opening only, because it is cleared through err. Each window
// passes its own variable, so each gives the notice once.
void conf_but(conf_win* w, int* err, const char* role) {
    if (*err == 9) {
        xfr_notice(w->frame,
                   {std::string("A garbled definition of your directory for\n         ") + role +
                    " Configuration File\nhas been found in your environment.\nThe installation "
                    "Configuration File has been loaded"},
                   notice_ok);
        *err = 0;
    }
    lv_set_pinned(w->frame, true);
    lv_show(w->frame, true);
}

// The bits stay in static storage, so the pointer remains valid after the return. Drawing a kind
// again sets the same bits and changes nothing.
const uint8_t* icon_bits(int kind) {
    // 64 x 64: a framed pattern per button, told apart by its stripes.
    static uint8_t bits[3][64 * 8];
    uint8_t* b = bits[kind];
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool edge = x < 2 || x > 61 || y < 2 || y > 61;
            // Kind 0 has horizontal stripes, 1 vertical and 2 diagonal ones, each 8 pixels wide
            // and kept clear of the frame.
            bool mark = kind == 0 ? (y / 8) % 2 == 0 && x > 10 && x < 54
                        : kind == 1
                            ? (x / 8) % 2 == 0 && y > 10 && y < 54
                            : ((x + y) / 8) % 2 == 0 && x > 10 && x < 54 && y > 10 && y < 54;
            // Eight pixels share a byte, the lowest bit being the leftmost: x = 10 in row 0 sets
            // bit 2 of byte 1.
            if (edge || mark) b[y * 8 + x / 8] |= uint8_t(1 << (x % 8));
        }
    return b;
}

// Each call makes a new image and keeps it in xp.images, which xfr_close goes through to free
// them.
lv_image* picture(int kind) {
    xp.images.push_back(lv_image_bits(64, 64, icon_bits(kind)));
    return xp.images.back();
}

} // namespace

// The order matters: print popups first, then the frames, then the choosers, and only then the
// window structures that the callbacks refer to. The windows must have been created, since their
// pointers are used without a test.
void xfr_close() {
    for (auto* p : {&xp.rsdb->print, &xp.fti->print, &xp.ftr->print}) {
        gpt_destroy(*p);
        *p = nullptr;
    }
    // The other windows go with the main window.
    if (!xp.base_gone) lv_destroy(xp.base->frame);
    xp.base_gone = true;
    for (gfm_chooser** c : {&xp.rsdb->gotoc, &xp.fti->saveas, &xp.ftr->saveas}) {
        delete *c;
        *c = nullptr;
    }
    delete xp.rsdb;
    delete xp.fti;
    delete xp.ftr;
    delete xp.base;
    xp.rsdb = nullptr;
    xp.fti = xp.ftr = nullptr;
    xp.base = nullptr;
    for (lv_image* i : xp.images)
        lv_image_free(i);
    // The images are freed last, after the frame and buttons that display them are gone.
    xp.images.clear();
}

// May be called repeatedly: quitting runs it from destroy_frame and main calls it again after the
// loop, but fti_exit runs once for each attachment.
void xfr_exit() {
    if (!xp.attached) return;
    xp.attached = false;
    fti_exit();
}

// Settles the directories and then attaches to the library. 0 is success, 8 and 9 mean that a
// default replaced an unusable directory, and 2 to 5 and 7 are fatal to xfr_start.
int rdbenv_init() {
    std::string rdb, conf;
    int r = resolve("FTIRDBD", "ftam/rdb", 8, &rdb);
    if (r == 7) return 7;
    xp.rdb_dir = rdb;
    copy_dir(3, rdb);
    int c = resolve("FTIINID", "ftam/conf", 9, &conf);
    if (c == 7) return 7;
    if (c == 9) r = 9;
    // File names are appended with a slash of their own, so one at the end is dropped. A lone "/"
    // is kept, as it would otherwise become empty.
    if (getenv("FTIINID") && conf.size() > 1 && conf.back() == '/') conf.pop_back();
    xp.conf_dir = conf;
    copy_dir(0, conf);
    // Entry i belongs to slot i + 1 of copy_dir. The gap is slot 3, the database directory, which
    // has been set above.
    const char* more[] = {"FTILOGD", "FTISHFD", nullptr, "FTITRFD"};
    for (int i = 0; i < 4; ++i)
        if (more[i] && getenv(more[i])) copy_dir(i + 1, getenv(more[i]));
    if (fti_init(xp.admp.get(), &xp.fesr) == 0) {
        xp.attached = true;
        return r;
    }
    // Also set after a failure, so that xfr_exit still calls fti_exit.
    xp.attached = true;
    if (xp.fesr.type != ESINIT) return 2;
    // Several bits may be set, and the order of the tests decides: a detail of 0x28 gives 5,
    // because 0x20 is tested before 0x8.
    int bits = xp.fesr.detail;
    if (bits & 0x1) return 4;
    if (bits & 0x20) return 5;
    if (bits & 0x8) return 3;
    return 2;
}

base_win* xfrpanel_base_win_objects_initialize() {
    auto* w = new base_win;
    w->frame = lv_base_frame(xfr_tr("FTAM Configuration Tool"), 519, 265);
    lv_frame_resizable(w->frame, false);
    lv_frame_icon(w->frame, picture(0));
    w->controls1 = lv_panel(w->frame, 0, 0);
    lv_panel_border(w->controls1, true);
    auto at = [&](lv_obj* o, const char* name, int x, int y) {
        lv_move(o, x, y);
        xfr_register(w, o, name);
        return o;
    };
    lv_obj* p = w->controls1;
    at(w->frame, "base_win", 0, 0);
    at(p, "controls1", 0, 0);
    w->Welcome = at(lv_message(p, xfr_tr("Welcome to the FTAM Configuration Tool"), true),
                    "Welcome", 120, 30);
    w->RSDB_but =
        at(lv_image_button(p, picture(0), [](lv_obj*) { RSDB_but(); }), "RSDB_but", 87, 101);
    w->RSDB = at(lv_message(p, xfr_tr("Remote Systems"), true), "RSDB", 68, 188);
    w->message1 = at(lv_message(p, xfr_tr("Database"), true), "message1", 92, 211);
    Group& g1 = w->L.group(p);
    g1.layout_kind(GROUP_COLUMNS).column_align(GROUP_HCENTRE).vspacing(10);
    g1.members({w->L.item(w->RSDB), w->L.item(w->message1)}).position(68, 188).created().end();
    Group& g4 = w->L.group(p);
    // A group can be a member of another: the two text lines form g1, which joins the button in
    // g4, and g9 sets the three resulting blocks side by side.
    g4.members({w->L.item(w->RSDB_but), &g1}).position(68, 101).created().end();
    w->FTI_but = at(
        lv_image_button(p, picture(1), [](lv_obj*) { conf_but(xp.fti, &xp.fti_err, "Initiator"); }),
        "FTI_but", 222, 101);
    w->FTI = at(lv_message(p, xfr_tr("Local Initiator"), true), "FTI", 211, 188);
    Group& g7 = w->L.group(p);
    g7.members({w->L.item(w->FTI_but), w->L.item(w->FTI)}).position(211, 101).created().end();
    w->FTR_but = at(
        lv_image_button(p, picture(2), [](lv_obj*) { conf_but(xp.ftr, &xp.ftr_err, "Responder"); }),
        "FTR_but", 356, 101);
    w->FTR = at(lv_message(p, xfr_tr("Local Responder"), true), "FTR", 337, 188);
    Group& g8 = w->L.group(p);
    g8.members({w->L.item(w->FTR_but), w->L.item(w->FTR)}).position(337, 101).created().end();
    Group& g9 = w->L.group(p);
    g9.layout_kind(GROUP_ROWS).row_align(GROUP_TOP).hspacing(30);
    g9.members({&g4, &g7, &g8}).anchor_object(w->L.item(p)).anchor_point(GROUP_CENTRE);
    g9.reference_point(GROUP_CENTRE).hoffset(0).voffset(30).created().end();
    // Kept because xfr_start anchors this group after the window has been built.
    w->group9 = &g9;
    return w;
}

// Builds all windows before reading any directory, so that an error can be shown in them. After a
// false result a fatal event is pending and main still has to enter the loop.
bool xfr_start() {
    lv_domain("xfrpanel_labels", ".");
    xp.INSTANCE = lv_key_create();
    lv_set_error_proc([](const std::string& text) {
        print_error("Lumaview ERROR");
        fprintf(stderr, "%s\n", text.c_str());
        fflush(stdout);
        exit(1);
    });
    xp.base = xfrpanel_base_win_objects_initialize();
    xp.base->group9->anchor();
    char host[256];
    lv_frame_footer(xp.base->frame, gethostname(host, sizeof host) == 0 ? host : "???");
    // True passes an event on to the window. The posted client event ends in fatal_notice, which
    // exits.
    lv_interpose_event(xp.base->frame, [](lv_obj*, const lv_event& ev) {
        if (ev.kind != LV_EV_CLIENT || ev.code != LV_CLIENT_EVENT) return true;
        fatal_notice();
        return false;
    });
    lv_interpose_destroy(xp.base->frame, [](lv_obj* f, lv_destroy_status s) {
        return destroy_frame(f, s, "FTAM Configuration Tool");
    });
    for (int sig : {SIGHUP, SIGINT, SIGQUIT})
        lv_on_signal(sig, [](int s) {
            char buf[200];
            snprintf(buf, sizeof buf, "Signal <%s> (%d) received", strsignal(s), s);
            // lv_close leads to the quit question in destroy_frame, which shows this text as its
            // first line.
            xp.comment = buf;
            lv_close(xp.base->frame);
        });

    xp.fti = xfrpanel_FTI_win_objects_initialize(xp.base->frame);
    xp.rsdb = xfrpanel_rsdb_win_objects_initialize(xp.base->frame);
    xp.ftr = xfrpanel_FTR_win_objects_initialize(xp.base->frame);
    for (lv_obj* f : {xp.fti->frame, xp.rsdb->frame, xp.ftr->frame})
        lv_interpose_destroy(f, [](lv_obj* o, lv_destroy_status s) {
            return destroy_frame(o, s, "FTAM Configuration Tool");
        });
    // Dismissing a window goes through its quit check, which hides the frame itself unless the
    // user chooses to stay.
    lv_frame_done(xp.fti->frame, [](lv_obj*) { conf_quit(xp.fti); });
    lv_frame_done(xp.ftr->frame, [](lv_obj*) { conf_quit(xp.ftr); });
    lv_frame_done(xp.rsdb->frame, [](lv_obj*) { RSDB_quit(); });

    xp.rsdb->gotoc = gfm_initialize(nullptr, xp.rsdb->frame, "Goto: Load");
    xp.rsdb->print = gpt_initialize(xp.rsdb->frame, "FTAM RSDB Config: Print");
    lv_text_max(xp.rsdb->NSAPtxt, 41);
    for (lv_obj* t : {xp.rsdb->TSELtxt, xp.rsdb->SSELtxt, xp.rsdb->PSELtxt})
        lv_text_max(t, 33);

    // Both must exist before the next steps: rdbenv_init fills the directories and rdblist_init
    // reads systems into the record.
    xp.frdbp = std::make_unique<RemoteSystemRecord>();
    xp.admp = std::make_unique<ftidirs>();
    *xp.frdbp = {};
    *xp.admp = {};
    int r = rdbenv_init();
    // Codes 8 and 9 are no reason to stop, since a default directory is in use; they are kept
    // until the window concerned is opened.
    if (r == 8) {
        xp.rdb_err = 8;
    } else if (r == 9) {
        xp.fti_err = xp.ftr_err = 9;
    } else if (r != 0) {
        xp.status = r;
        post_fatal();
        return false;
    }
    if (int e = rdblist_init(xp.rdb_dir)) xp.rdb_err = e;

    xp.fti->saveas = gfm_initialize(nullptr, xp.fti->frame, "FTAM Initiator Config: Save as");
    xp.ftr->saveas = gfm_initialize(nullptr, xp.ftr->frame, "FTAM Responder Config: Save as");
    xp.fti->print = gpt_initialize(xp.fti->frame, "FTAM Initiator Config: Print");
    xp.ftr->print = gpt_initialize(xp.ftr->frame, "FTAM Responder Config: Print");
    xp.fti->rec = &xp.FTI_d;
    xp.ftr->rec = &xp.FTR_d;

    // The defaults go in first, and scan_file then reads each file into the record that already
    // holds them.
    load_defaults(&xp.FTI_d, &xp.FTR_d);
    for (auto [name, rec, code] :
         {std::tuple{"fti.init", &xp.FTI_d, 5}, std::tuple{"ftr.init", &xp.FTR_d, 6}}) {
        FILE* f = fopen((xp.conf_dir + "/" + name).c_str(), "r");
        if (!f) {
            xp.status = code;
            post_fatal();
            return false;
        }
        scan_file(f, rec);
        fclose(f);
    }
    // conf_save later passes this text to the chooser as its starting path.
    lv_text_set(xp.fti->Confile_txt, xp.conf_dir + "/fti.init");
    lv_text_set(xp.ftr->Confile_txt, xp.conf_dir + "/ftr.init");
    conf_show(xp.fti, xp.FTI_d, false);
    conf_show(xp.ftr, xp.FTR_d, false);
    return true;
}
