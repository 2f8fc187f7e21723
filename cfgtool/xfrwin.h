// The configuration tool's windows and the state they share.
#pragma once

#include "cfgtool/cfgconf.h"
#include "cfgtool/gfm.h"
#include "cfgtool/gpt.h"
#include "ftc/ftcesr.h"
#include "fti/ftiinit.h"
#include "fti/ftirdb.h"
#include "plat/lv.h"

#include <memory>
#include <string>
#include <vector>

// Controls as group members, and the groups, of one window.
struct xfr_layout {
    // Enclosing groups were made after their members: they go first.
    ~xfr_layout() {
        while (!groups.empty())
            groups.pop_back();
    }
    std::vector<std::unique_ptr<grp_control>> items;
    std::vector<std::unique_ptr<Group>> groups;
    grp_control* item(lv_obj* o);
    Group& group(lv_obj* panel);
};

struct base_win {
    xfr_layout L;
    lv_obj *frame, *controls1, *Welcome, *RSDB_but, *RSDB, *message1, *FTI_but, *FTI, *FTR_but,
        *FTR;
    Group* group9;
};

// The Local Initiator and the Local Responder windows.
struct conf_win {
    xfr_layout L;
    bool initiator;
    lv_obj *frame, *controls2, *file_but, *Confile_txt, *controls3, *serv_cl, *fu0, *fu1;
    lv_obj *doct = nullptr, *noid = nullptr;
    lv_obj *dr10, *trace, *apply_but, *reset_but, *default_but;
    Group *group_top, *group_boxes, *group_buttons;
    LocalConfig* rec;
    gfm_chooser* saveas = nullptr;
    gpt_popup* print = nullptr;
};

struct rsdb_win {
    xfr_layout L;
    lv_obj *frame, *controls5, *Goto_but, *Dir, *systlist, *Systnamtxt;
    lv_obj *controls6, *New_but, *Del_but, *Print_but;
    lv_obj *controls7, *Systnamtxt2, *Name, *APTlab, *APTtxt, *AEQlab, *PSELlab, *PSELtxt, *SSELlab,
        *SSELtxt, *TSELlab, *TSELtxt, *NSAPlab, *NSAPtxt, *Subnetset, *Syststa, *Apply_but,
        *Reset_but;
    Group *group12, *group13, *group15;
    gfm_chooser* gotoc = nullptr;
    gpt_popup* print = nullptr;
};

// Process-wide state of the tool.
struct xfr_state {
    int status = 0;
    std::string comment;
    std::string conf_dir, rdb_dir;
    std::unique_ptr<ftidirs> admp;
    std::unique_ptr<RemoteSystemRecord> frdbp;
    esr fesr{};
    int rdb_err = 0, fti_err = 0, ftr_err = 0;
    LocalConfig FTI_d, FTR_d;
    bool def_flag = false, save_as = false, is_noquit = false;
    bool new_sys = false, syst_err = false, tcp_ip_set = false;
    int Pmem = 0, Smem = 0, Tmem = 0, Nmem = 0;
    base_win* base = nullptr;
    conf_win* fti = nullptr;
    conf_win* ftr = nullptr;
    rsdb_win* rsdb = nullptr;
    int INSTANCE = 0;
    bool attached = false;
    bool base_gone = false;
    // The pictures of the main window, freed at the end.
    std::vector<lv_image*> images;
    // The lines of every notice shown, oldest first.
    std::vector<std::vector<std::string>> notices;
};
extern xfr_state xp;

// A notice of the tool: its lines are kept, then the value of the button.
int xfr_notice(lv_obj* owner, const std::vector<std::string>& lines,
               const std::vector<lv_notice_button>& buttons, int default_button = 0);
// Gives an object its window record and help key.
void xfr_register(void* win, lv_obj* o, const char* name);

// Start-up up to the main loop on an open display; false when it posted the
// fatal event.
bool xfr_start();
// Shuts the initiator library down once.
void xfr_exit();
// Destroys the windows that are left and frees what they held.
void xfr_close();
// Resolves the directories and starts the initiator library: 0, 2..5, 7, 8, 9.
int rdbenv_init();

base_win* xfrpanel_base_win_objects_initialize();
conf_win* xfrpanel_FTI_win_objects_initialize(lv_obj* owner);
conf_win* xfrpanel_FTR_win_objects_initialize(lv_obj* owner);
rsdb_win* xfrpanel_rsdb_win_objects_initialize(lv_obj* owner);

// The configuration windows.
void conf_show(conf_win* w, const LocalConfig& c, bool defaults);
int conf_apply(conf_win* w);
void conf_reset(conf_win* w);
void conf_default(conf_win* w);
void conf_save(conf_win* w);
void conf_print(conf_win* w);
// The close check: true when the window may close.
bool conf_quit(conf_win* w);

// The remote systems window.
int rdblist_init(const std::string& dir);
int syst_display(const std::string& name);
int rsdb_apply();
void rsdb_reset();
void new_syst();
void del_syst();
bool RSDB_quit();
int gfm_proc(const std::string& dir, const std::string& name);
void print_RSDB();
void Goto();
void sel_syst();
void get_name_scroll(int row);
