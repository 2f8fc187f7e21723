// The configuration tool on screen over a temporary installation root: the
// main window's buttons, Apply in the initiator window, a system added in
// the remote systems window, the database report printed to a file, and a
// hand-written line of fti.init carried through; screenshots of the four
// windows are kept in the test's output directory.
#include "cfgtool/cfgrsdb.h"
#include "cfgtool/xfrwin.h"
#include "fti/ftiscid.h"
#include "plat/lv.h"
#include "xdisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// SetUpTestSuite sets this once and the tests share the tree below it. TearDownTestSuite removes
// it after the tool has closed.
std::string root;
const char hand_line[] = "Opi Subnet 2 rfcx\n";

// A file that cannot be opened reads as an empty string, so a test may poll for content that is
// still to be written.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The count includes the entries "." and ".." and the descriptor opendir itself uses. These are
// the same in each call, so only differences between two counts mean anything.
int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Presses the given buttons of the notices that come up, one each, from the
// notices' own loops; it polls only while presses are due (a loop with work
// always pending never lets the display settle).
struct answers {
    std::vector<int> presses;
    // Index of the press that is due. It moves on only when the notice that was pressed has gone,
    // not at the click.
    size_t next = 0;
    bool pressed = false;
    // Counts the polls made while a pressed notice is still up. Every 25th of them clicks again,
    // which at 20 ms a poll is about every half second, in case a click was lost.
    int tries = 0;
    lv_obj* helper = nullptr;
    static answers& now() {
        static answers a;
        return a;
    }
    // Call this before the action that raises the notice. That action may stay inside the notice's
    // loop until a button is pressed, so there would be no later chance. An empty list disarms:
    // done() is then true at once and a notice would get no press.
    static void arm(std::vector<int> p) {
        answers& a = now();
        // The helper frame is made once and kept for the whole run, which is why TearDownTestSuite
        // allows for one extra object.
        if (!a.helper) {
            a.helper = lv_base_frame("answers", 10, 10);
            lv_interpose_event(a.helper, [](lv_obj* o, const lv_event& ev) {
                if (ev.kind == LV_EV_CLIENT) now().step(o);
                return true;
            });
        }
        a.presses = std::move(p);
        a.next = 0;
        a.pressed = false;
        // This starts the chain: each step() posts the event for the next one, and the chain ends
        // when no press is due.
        lv_post_client(a.helper, 0);
    }
    // For {0} the steps go like this: while no notice is up the width is 0 and nothing happens;
    // once it is up, button 0 is clicked and pressed becomes true; when the width is 0 again, next
    // becomes 1 and done() holds.
    void step(lv_obj* o) {
        if (next >= presses.size()) return;
        lv_rect r = lv_notice_button_rect(presses[next]);
        if (pressed && r.w == 0) { // that notice is gone
            pressed = false;
            ++next;
        } else if (r.w > 0 && (!pressed || ++tries % 25 == 0)) {
            pressed = true;
            x_click(r.x + r.w / 2, r.y + r.h / 2);
        }
        // The pause comes before the re-post, as the loop would otherwise spin on an event that is
        // always ready.
        usleep(20000);
        lv_post_client(o, 0);
    }
    static bool done() { return now().next >= now().presses.size(); }
};

void click(lv_obj* o) {
    lv_rect s = lv_screen_rect(o), r = lv_allocation(o);
    x_click(s.x + r.w / 2, s.y + r.h / 2);
}

// The screen point of an item in a row of n items of a control's value.
void click_item(lv_obj* o, int i, int n) {
    // The value's offset within the control is the difference of the two allocations, and the
    // screen origin is added to it. Items are taken as equally wide, and (2 * i + 1) / (2 * n)
    // gives the middle of item i. For a value 90 wide, item 2 of 3 lies at 90 * 5 / 6 = 75, the
    // middle of 60 to 90.
    lv_rect s = lv_screen_rect(o), v = lv_value_allocation(o), a = lv_allocation(o);
    x_click(s.x + (v.x - a.x) + v.w * (2 * i + 1) / (2 * n), s.y + (v.y - a.y) + v.h / 2);
}

// The lines are joined without a separator, so expected texts below run together where a notice
// line has no newline of its own, as in "quitFTAM". The result is empty if there has been no
// notice yet.
std::string last_notice() {
    std::string s;
    if (!xp.notices.empty())
        for (const auto& l : xp.notices.back())
            s += l;
    return s;
}

// One running tool serves all tests of the suite, so window contents, the files below root and the
// fields of xp carry over from one test to the next. Tests that change them put back what later
// ones depend on, or set the values they need themselves.
struct xfrpanel : testing::Test {
    static void SetUpTestSuite() {
        x_up();
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char t[] = "/tmp/xfrpanel_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        for (const char* d : {"ftam/conf", "ftam/rdb", "ftam/log", "ftam/shf", "ftam/dock"})
            fs::create_directories(root + "/" + d);
        std::ofstream(root + "/ftam/dock/docket_id") << "1\n";
        std::ofstream(root + "/ftam/conf/fti.init") << "; written by hand\n" << hand_line;
        // This value differs from the responder's default for dr10, which lets later tests tell
        // read values from default ones.
        std::ofstream(root + "/ftam/conf/ftr.init") << "dr10 on\n";
        // The environment must be complete before xfr_start, which takes its directories from it.
        // FTIINID and FTIRDBD would override those below OSIROOT, so any values inherited from the
        // caller are removed.
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", root.c_str(), 1);
        setenv("FTILOGD", (root + "/ftam/log").c_str(), 1);
        setenv("FTISHFD", (root + "/ftam/shf").c_str(), 1);
        setenv("FTITRFD", (root + "/ftam/dock").c_str(), 1);
        unsetenv("FTIINID");
        unsetenv("FTIRDBD");
        // Without these two variables no printer is named by the caller's environment, and the
        // print test can go by way of a file.
        unsetenv("PRINTER");
        unsetenv("LPDEST");
        // Both baselines are taken after x_up and before the tool starts, so what the tool opens
        // or creates counts against it.
        fds = open_fds();
        objects = lv_objects();
        ASSERT_TRUE(xfr_start());
        lv_show(xp.base->frame, true);
        ASSERT_TRUE(x_pump([] { return lv_allocation(xp.base->RSDB_but).w > 1; }));
    }
    static void TearDownTestSuite() {
        xfr_exit();
        xfr_close();
        x_wait(100);
        // The helper of answers is not the tool's own, so it is allowed for if some test armed it.
        EXPECT_EQ(lv_objects(), objects + (answers::now().helper ? 1 : 0))
            << "the tool leaves no window behind";
        fs::remove_all(root);
    }
    // This runs after every test, so a stray file in the configuration directory is blamed on the
    // test that left it.
    void TearDown() override {
        // Nothing of Apply is left behind in the configuration directory.
        for (auto& e : fs::directory_iterator(root + "/ftam/conf"))
            EXPECT_TRUE(e.path().filename() == "fti.init" || e.path().filename() == "ftr.init")
                << e.path();
        x_wait(100);
        // The limit leaves room for descriptors the running tool holds. The baseline is taken only
        // once, so a leak adds up over the tests until it passes the margin of 8.
        EXPECT_LE(open_fds(), fds + 8) << "descriptors left open";
    }
    static void shot(lv_obj* frame, const char* name) {
        x_wait(300);
        std::string png = std::string(CFGWIN_OUT) + "/" + name;
        EXPECT_TRUE(lv_snapshot(frame, png.c_str())) << png;
    }
    static int fds, objects;
};
int xfrpanel::fds = 0;
int xfrpanel::objects = 0;

TEST_F(xfrpanel, StartShowsTheDirectoriesAndTheReadValues) {
    EXPECT_EQ(xp.conf_dir, root + "/ftam/conf");
    EXPECT_EQ(xp.rdb_dir, root + "/ftam/rdb");
    EXPECT_EQ(std::string(RDBDIR), root + "/ftam/rdb");
    EXPECT_EQ(lv_text_get(xp.fti->Confile_txt), root + "/ftam/conf/fti.init");
    EXPECT_EQ(lv_checks_get(xp.ftr->dr10), 1u) << "ftr.init's dr10 on";
    // 63 has six bits set, so every unit in fu0 starts switched on.
    EXPECT_EQ(lv_checks_get(xp.fti->fu0), 63u);
    EXPECT_EQ(lv_help(xp.base->RSDB_but), "xfrpanel:RSDB_but");
    shot(xp.base->frame, "xfrpanel_main.png");
    click(xp.base->FTR_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.ftr->frame); }));
    shot(xp.ftr->frame, "xfrpanel_responder.png");
    // Windows are hidden again at the end of a test. Otherwise the next wait for lv_shown would
    // succeed before its click had any effect.
    lv_show(xp.ftr->frame, false);
}

TEST_F(xfrpanel, ApplyWithoutRecoveryAndFileAccessKeepsTheHandWrittenLine) {
    click(xp.base->FTI_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.fti->frame); }));
    // Access needs File Access: that class goes too.
    lv_checks_set(xp.fti->serv_cl, 15 & ~1u);
    // Clearing fu1 switches Recovery off, and clearing the 4 in fu0 switches File Access off and
    // leaves 59. These are the two "vary" lines looked for in the file.
    lv_checks_set(xp.fti->fu1, 0);
    lv_checks_set(xp.fti->fu0, 63 & ~4u);
    shot(xp.fti->frame, "xfrpanel_initiator.png");
    answers::arm({0});
    click(xp.fti->apply_but);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    // done() turns true as soon as the notice is seen to be gone. The pause lets the button's
    // routine finish before its results are read.
    x_wait(200);
    EXPECT_EQ(last_notice(), "Changes have been successfully applied to the file :\n" + root +
                                 "/ftam/conf/fti.init");
    std::string text = slurp(root + "/ftam/conf/fti.init");
    EXPECT_NE(text.find("; --- DISABLE \"File Access\" Functional Unit :\n"
                        "vary entity 62 flag 0 4 off\n"
                        "; --- DISABLE \"Recovery\" Functional Unit :\n"
                        "vary entity 62 flag 1 1 off\n"),
              std::string::npos)
        << text;
    // The expected file is built from the same settings through conf_text. The three classes left
    // on the window, 14, are 112 in the record. Comparing the whole text also proves that the
    // hand-written lines follow the generated part unchanged and only once.
    LocalConfig sel;
    sel.service_classes = 112;
    sel.recovery = 0;
    sel.units = 63 & ~4;
    EXPECT_EQ(text, conf_text(sel, true) + "; written by hand\n" + hand_line);
    EXPECT_EQ(xp.FTI_d.recovery, 0);
    // A refused selection writes nothing.
    lv_checks_set(xp.fti->serv_cl, 8); // Management alone
    // Recovery is switched on again, which Management alone does not permit, so Apply has to
    // refuse and leave the file as it was.
    lv_checks_set(xp.fti->fu1, 1);
    answers::arm({0});
    click(xp.fti->apply_but);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    x_wait(200);
    EXPECT_EQ(last_notice(), "INVALID FUNCTIONAL UNITS SELECTION:\n"
                             "READ, WRITE, FILE ACCESS and RECOVERY are NOT permitted.\n");
    EXPECT_EQ(slurp(root + "/ftam/conf/fti.init"), text);
    conf_reset(xp.fti);
    // Reset returns to the applied value, which is 0 from the first Apply, and not to the refused
    // 1.
    EXPECT_EQ(lv_checks_get(xp.fti->fu1), 0u);
    lv_show(xp.fti->frame, false);
}

TEST_F(xfrpanel, AddedSystemIsStoredAndPrinted) {
    click(xp.base->RSDB_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.rsdb->frame); }));
    x_wait(300);
    click(xp.rsdb->New_but);
    ASSERT_TRUE(x_pump([] { return xp.new_sys; }));
    lv_text_set(xp.rsdb->Systnamtxt2, "loop");
    lv_text_set(xp.rsdb->APTtxt, "1 3 9999 2");
    lv_numeric_set(xp.rsdb->AEQlab, 4);
    // The address is typed as text: its choice goes from "Hex" to "ASCII".
    click_item(xp.rsdb->NSAPlab, 0, 1);
    x_wait(300);
    xdo("key Down Return");
    ASSERT_TRUE(x_pump([] { return xp.Nmem == 1; }));
    lv_text_set(xp.rsdb->NSAPtxt, "127.0.0.1");
    // The third item of the subnet setting is RFC1006. tcp_ip_set has to follow it before Apply,
    // because the address is then taken in dotted form.
    click_item(xp.rsdb->Subnetset, 2, 3);
    ASSERT_TRUE(x_pump([] { return xp.tcp_ip_set; }));
    shot(xp.rsdb->frame, "xfrpanel_rsdb.png");
    click(xp.rsdb->Apply_but);
    ASSERT_TRUE(x_pump([] { return !xp.new_sys; }));
    // Only the name is filled in, as it is the key by which fti_rdbget finds the record.
    RemoteSystemRecord r{};
    strcpy(r.sysname, "loop");
    esr e{};
    ASSERT_EQ(fti_rdbget(&r, 1, &e), 0);
    EXPECT_EQ(r.naddlen, 4);
    EXPECT_EQ(bin_to_hex(r.nadd, r.naddlen), "7f000001");
    EXPECT_EQ(r.subnet, SUBNET_RFC1006);
    EXPECT_EQ(r.state, 1);
    // The title and the qualifier are stored as one string: "O", the title with its spaces turned
    // into dashes, then "-I" and the qualifier 4. Its length comes from aetlen and not from a
    // terminator.
    EXPECT_EQ(std::string(r.aet, size_t(r.aetlen)), "O1-3-9999-2-I4");
    ASSERT_EQ(lv_list_count(xp.rsdb->systlist), 1);
    EXPECT_EQ(lv_list_string(xp.rsdb->systlist, 0), "loop");
    EXPECT_EQ(lv_text_get(xp.rsdb->Systnamtxt), "loop");

    // Print ... to a file: no printer on this host, so the box is the way.
    std::string out = root + "/report.txt";
    // The Print button first raises a notice, so its answer is armed before the click.
    answers::arm({0});
    click(xp.rsdb->Print_but);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    gpt_popup* p = xp.rsdb->print;
    ASSERT_TRUE(
        x_pump([p] { return lv_shown(p->PrintFrame) && lv_allocation(p->PrintButton).w > 1; }));
    click_item(p->PrintToFileSetting, 0, 1);
    ASSERT_TRUE(x_pump([p] { return lv_shown(p->chooser->popup); }));
    x_wait(300);
    lv_text_set(p->chooser->file, out);
    click(p->chooser->load);
    // The path must have reached the popup before Print is pressed, or the report would not go to
    // this file.
    ASSERT_TRUE(x_pump([p, &out] { return p->path == out; }));
    x_wait(300);
    click(p->PrintButton);
    ASSERT_TRUE(x_pump([&out] { return fs::exists(out) && fs::file_size(out) > 0; }));
    EXPECT_EQ(slurp(out), "FTAM : Remote Systems Database \n\n\n"
                          "Data Base: " +
                              root +
                              "/ftam/rdb\n\n"
                              "----- loop.rdb\n"
                              "\tApplication Process Title:  1 3 9999 2\n"
                              "\tApplication Entity Qualifier:  4\n"
                              "\tPSEL:  Empty\n"
                              "\tSSEL:  Empty\n"
                              "\tTSEL:  Empty\n"
                              "\tNSAP:  127.0.0.1\n"
                              "\tNetwork Access:  RFC1006\n"
                              "\tSystem Status:  Open\n\n");
    // Printing again to the same file: appended, then backed up and written.
    const std::string once = slurp(out);
    answers::arm({2}); // Append
    click(p->PrintButton);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    // Waiting for exactly twice the size makes sure that the second report is complete and that
    // nothing else was added.
    ASSERT_TRUE(x_pump([&] { return slurp(out).size() == 2 * once.size(); }));
    EXPECT_EQ(slurp(out), once + once);
    answers::arm({1}); // Backup
    click(p->PrintButton);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    // After Backup the file holds one report again, and the two from the append step are in the
    // .BAK file.
    ASSERT_TRUE(x_pump([&] { return slurp(out) == once; }));
    EXPECT_EQ(slurp(out + ".BAK"), once + once);
    lv_show(p->PrintFrame, false);
    lv_show(xp.rsdb->frame, false);
}

TEST_F(xfrpanel, ReloadSelectAndDelete) {
    const std::string db = root + "/db2";
    fs::create_directories(db);
    // RDBDIR is set directly, without rdbenv_init, so the database calls below use db2 and the
    // system "loop" from the earlier test does not appear in the list.
    snprintf(RDBDIR, sizeof RDBDIR, "%s", db.c_str());
    // The names are stored out of order on purpose. The list must show them sorted, as alpha, beta
    // and gamma.
    for (const char* n : {"gamma", "alpha", "beta"}) {
        RemoteSystemRecord r{};
        strcpy(r.sysname, n);
        r.naddlen = 1;
        r.nadd[0] = 'x';
        r.state = 1;
        esr e{};
        ASSERT_EQ(fti_rdbput(&r, 1, &e), 0);
    }
    click(xp.base->RSDB_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.rsdb->frame); }));
    // A chosen name without the ending: the list is loaded all the same.
    answers::arm({0});
    // The return value 1 reports the refused name, but the directory part has taken effect by
    // then: Dir and the list already show db2.
    EXPECT_EQ(gfm_proc(db, "x"), 1);
    EXPECT_EQ(last_notice(), "Please enter a name ending by `.rdb'");
    EXPECT_EQ(lv_text_get(xp.rsdb->Dir), db);
    ASSERT_EQ(lv_list_count(xp.rsdb->systlist), 3);
    EXPECT_EQ(lv_list_string(xp.rsdb->systlist, 0), "alpha");
    EXPECT_EQ(lv_list_string(xp.rsdb->systlist, 2), "gamma");
    // With nothing armed no notice would be answered, so this call has to succeed without asking
    // anything.
    answers::arm({});
    EXPECT_EQ(gfm_proc(db, "beta.rdb"), 0);
    EXPECT_EQ(lv_text_get(xp.rsdb->Systnamtxt2), "beta");
    // Row 1 is beta in the sorted list.
    EXPECT_EQ(lv_list_selected(xp.rsdb->systlist), 1);

    struct step {
        const char* name;
        std::vector<int> presses;
        const char* notice;
        int rows;
    };
    // Each row gives the name typed, the button pressed, the notice expected and the rows left
    // afterwards. In the question, button 0 declines and button 1 confirms, so only the last row
    // takes a system away.
    const step steps[] = {
        {"SYS_rfc", {0}, "Unable to delete the system :\nSYS_rfc", 3},
        {"", {0}, "Please enter the name of the system to delete", 3},
        {"beta", {0}, "Do you REALLY want to delete the remote system :\nbeta?", 3}, // No
        {"gamma", {1}, "Do you REALLY want to delete the remote system :\ngamma?", 2},
    };
    for (const step& st : steps) {
        lv_text_set(xp.rsdb->Systnamtxt, st.name);
        answers::arm(st.presses);
        click(xp.rsdb->Del_but);
        ASSERT_TRUE(x_pump(answers::done, 5000)) << st.name;
        x_wait(100);
        EXPECT_EQ(last_notice(), st.notice);
        EXPECT_EQ(lv_list_count(xp.rsdb->systlist), st.rows) << st.name;
    }
    EXPECT_FALSE(fs::exists(db + "/gamma.rdb"));
    EXPECT_TRUE(fs::exists(db + "/beta.rdb"));
    // The last row went: the new last row is shown.
    EXPECT_EQ(lv_text_get(xp.rsdb->Systnamtxt2), "beta");
    // gamma was row 2. With two rows left, the selection moves up to row 1, which is beta.
    EXPECT_EQ(lv_list_selected(xp.rsdb->systlist), 1);
    // Typing a name that is not listed.
    lv_text_set(xp.rsdb->Systnamtxt, "nosuch");
    answers::arm({0});
    // The procedure is called directly and shows its notice before it returns, so the answer has
    // to be armed first.
    sel_syst();
    EXPECT_EQ(last_notice(), "Unknown system :\nnosuch");
    EXPECT_TRUE(xp.syst_err);
    answers::arm({});
    EXPECT_TRUE(RSDB_quit()) << "no question after a failed display";
    EXPECT_FALSE(lv_shown(xp.rsdb->frame));
}

TEST_F(xfrpanel, ClosingAChangedWindowAsksFirst) {
    click(xp.base->FTR_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.ftr->frame); }));
    x_wait(200);
    // This makes the window differ from the applied values, which is what the close question
    // depends on.
    lv_checks_set(xp.ftr->trace, 1);
    lv_rect pin = lv_pin_rect(xp.ftr->frame);
    ASSERT_GT(pin.w, 0);
    answers::arm({2}); // Cancel
    // A click on the pin of the pinned window asks for it to be closed. Cancel must keep the frame
    // up.
    x_click(pin.x + pin.w / 2, pin.y + pin.h / 2);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    x_wait(200);
    EXPECT_EQ(last_notice(), "Some parameters have changed in"
                             "FTAM Configuration Tool:  Local Responder Configuration");
    EXPECT_TRUE(lv_shown(xp.ftr->frame));
    // Default, then Reset: the responder shows its defaults, then the
    // applied values, and the shared flag is cleared.
    conf_default(xp.ftr);
    EXPECT_TRUE(xp.def_flag);
    EXPECT_EQ(lv_checks_get(xp.ftr->dr10), 0u);
    // After Default, the first Reset only clears def_flag and leaves the default values on the
    // window. The second one brings back the applied values, so dr10 goes 0, 0 and then 1.
    conf_reset(xp.ftr);
    EXPECT_EQ(lv_checks_get(xp.ftr->dr10), 0u);
    EXPECT_FALSE(xp.def_flag);
    conf_reset(xp.ftr);
    EXPECT_EQ(lv_checks_get(xp.ftr->dr10), 1u) << "ftr.init's dr10 on";
    answers::arm({});
    // Window and applied values agree again, so closing must go through without a question. None
    // would be answered here.
    EXPECT_TRUE(conf_quit(xp.ftr));
    EXPECT_FALSE(lv_shown(xp.ftr->frame));
}

TEST_F(xfrpanel, ApplyTakesTheFieldFormsAndWarnsOfWordyTitles) {
    click(xp.base->RSDB_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.rsdb->frame); }));
    x_wait(200);
    new_syst();
    lv_text_set(xp.rsdb->Systnamtxt2, "paris");
    lv_text_set(xp.rsdb->APTtxt, "Paris Main.1");
    lv_numeric_set(xp.rsdb->AEQlab, 7);
    // PSEL and NSAP in hexadecimal, as an earlier system may have left them
    // otherwise.
    for (auto [choice, mem] :
         {std::pair{xp.rsdb->PSELlab, &xp.Pmem}, {xp.rsdb->NSAPlab, &xp.Nmem}}) {
        lv_stack_set(choice, 0);
        *mem = 0;
    }
    // Three digits do not fill whole bytes, so a zero is put in front: "abc" is stored as 0a bc
    // and the field shows "0abc" after Apply.
    lv_text_set(xp.rsdb->PSELtxt, "abc");
    lv_text_set(xp.rsdb->NSAPtxt, "4900");
    lv_exclusive_set(xp.rsdb->Subnetset, 0);
    xp.tcp_ip_set = false;
    answers::arm({0}); // the AP title's warning
    click(xp.rsdb->Apply_but);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    ASSERT_TRUE(x_pump([] { return !xp.new_sys; }));
    // rfind with position 0 can match only at the start, so this checks how the notice begins and
    // ignores the rest.
    EXPECT_EQ(last_notice().rfind("Application Process Title:\na component without digits", 0), 0u)
        << last_notice();
    RemoteSystemRecord r{};
    strcpy(r.sysname, "paris");
    esr e{};
    ASSERT_EQ(fti_rdbget(&r, 1, &e), 0);
    // The space and the dot of the title both become dashes. The original separators are lost with
    // that, which is why the title is shown with spaces alone when the record is displayed again.
    EXPECT_EQ(std::string(r.aet, size_t(r.aetlen)), "OParis-Main-1-I7");
    EXPECT_EQ(bin_to_hex(r.psel, r.psellen), "0abc");
    EXPECT_EQ(bin_to_hex(r.nadd, r.naddlen), "4900");
    EXPECT_EQ(lv_text_get(xp.rsdb->PSELtxt), "0abc");
    ASSERT_EQ(syst_display("paris"), 0);
    EXPECT_EQ(lv_text_get(xp.rsdb->APTtxt), "Paris Main 1");
    EXPECT_EQ(lv_numeric_get(xp.rsdb->AEQlab), 7);
    // The PSEL's bytes are no text: back to "Hex".
    click_item(xp.rsdb->PSELlab, 0, 1);
    x_wait(300);
    answers::arm({0}); // no waiting while armed: the notice comes with the key
    xdo("key Down Return");
    ASSERT_TRUE(x_pump(answers::done, 5000));
    EXPECT_EQ(last_notice(), "Unprintable Value");
    // The refused change has to be undone in three places that must agree: the remembered mode,
    // the choice and the text.
    EXPECT_EQ(xp.Pmem, 0);
    EXPECT_EQ(lv_stack_get(xp.rsdb->PSELlab), 0);
    EXPECT_EQ(lv_text_get(xp.rsdb->PSELtxt), "0abc");
    // A dotted address that is not one.
    lv_exclusive_set(xp.rsdb->Subnetset, SUBNET_RFC1006);
    xp.tcp_ip_set = true;
    xp.Nmem = 1;
    // Three parts and five parts are both refused, but with different notices. In each case
    // rsdb_apply returns -1.
    lv_text_set(xp.rsdb->NSAPtxt, "10.1.2");
    answers::arm({0});
    EXPECT_EQ(rsdb_apply(), -1);
    EXPECT_EQ(last_notice(), "Invalid character in N-ADDR\nUse IP Address Format!");
    answers::arm({0});
    lv_text_set(xp.rsdb->NSAPtxt, "1.2.3.4.5");
    EXPECT_EQ(rsdb_apply(), -1);
    EXPECT_EQ(last_notice(), "INVALID NETWORK ADDR.\nUse IP Address Format!");
    lv_show(xp.rsdb->frame, false);
}

TEST_F(xfrpanel, SaveAsAsksBeforeOverwriting) {
    click(xp.base->FTI_but);
    ASSERT_TRUE(x_pump([] { return lv_shown(xp.fti->frame); }));
    const std::string target = root + "/my.init";
    std::ofstream(target) << "old\n";
    conf_reset(xp.fti);
    lv_checks_set(xp.fti->trace, 1);
    // The copy is taken after the Reset and gets the same single change as the window, so
    // conf_text(sel, true) gives what the saved file should hold.
    LocalConfig sel = *xp.fti->rec;
    sel.trace = 1;
    conf_save(xp.fti);
    gfm_chooser* c = xp.fti->saveas;
    ASSERT_TRUE(x_pump([c] { return lv_shown(c->popup) && lv_allocation(c->load).w > 1; }));
    x_wait(200);
    struct step {
        std::string name;
        std::vector<int> presses;
        std::string notice, content;
        bool chooser_up;
    };
    // A wrong ending and a declined overwrite both leave the old content and keep the chooser up
    // for another try. Only the third row writes the file and closes the chooser. The new content
    // ends with the hand-written lines, which come from fti.init.
    const step steps[] = {
        {root + "/my.txt", {0}, "Please enter a name ending by `.init'\n", "old\n", true},
        {target, {1}, "File :\n" + target + "\nALREADY exists. Overwrite it?\n", "old\n", true},
        {target,
         {0},
         "File :\n" + target + "\nALREADY exists. Overwrite it?\n",
         conf_text(sel, true) + "; written by hand\n" + hand_line,
         false},
    };
    for (const step& st : steps) {
        lv_text_set(c->file, st.name);
        answers::arm(st.presses);
        click(c->load);
        ASSERT_TRUE(x_pump(answers::done, 5000)) << st.name;
        x_wait(300);
        EXPECT_EQ(last_notice(), st.notice);
        EXPECT_EQ(slurp(target), st.content);
        EXPECT_EQ(lv_shown(c->popup), st.chooser_up);
    }
    EXPECT_EQ(slurp(root + "/ftam/conf/fti.init").find("log on"), std::string::npos)
        << "Save as leaves fti.init alone";
    // The trace change was saved only to the other file, so Reset takes it off the window before
    // later tests use it.
    conf_reset(xp.fti);
    lv_show(xp.fti->frame, false);
}

TEST_F(xfrpanel, SignalAsksTheQuitQuestion) {
    answers::arm({1}); // Resume
    // The signal is only recorded here. The question comes up when x_pump runs the loop, so the
    // answer armed above is in time.
    raise(SIGHUP);
    ASSERT_TRUE(x_pump(answers::done, 5000));
    x_wait(100);
    EXPECT_EQ(last_notice(), "Signal <Hangup> (1) received\nDo you really want to quitFTAM "
                             "Configuration Tool");
    EXPECT_TRUE(xp.comment.empty());
    // Resume must leave the tool running, since the tests after this one still use it.
    EXPECT_FALSE(xp.base_gone);
}

TEST_F(xfrpanel, DirectoriesFromTheEnvironment) {
    const std::string cfg2 = root + "/cfg2";
    fs::create_directories(cfg2);
    // This is a plain file, so it exists but cannot serve as a database directory.
    std::ofstream(root + "/plain") << "x";
    struct row {
        const char *inid, *rdbd;
        int result;
        std::string conf, rdb;
    };
    // A directory that cannot be used falls back to the default below root and shows in the
    // result: 8 when only the database directory is bad, 9 when both are. The third row also shows
    // that a trailing '/' is dropped from the name.
    const row rows[] = {
        {nullptr, nullptr, 0, root + "/ftam/conf", root + "/ftam/rdb"},
        {nullptr, "plain", 8, root + "/ftam/conf", root + "/ftam/rdb"},
        {"cfg2/", nullptr, 0, cfg2, root + "/ftam/rdb"},
        {"missing", "missing", 9, root + "/ftam/conf", root + "/ftam/rdb"},
    };
    for (const row& r : rows) {
        // A null entry removes the variable, so no row inherits a setting from the one before.
        auto put = [](const char* var, const char* v) {
            if (v)
                setenv(var, (root + "/" + v).c_str(), 1);
            else
                unsetenv(var);
        };
        put("FTIINID", r.inid);
        put("FTIRDBD", r.rdbd);
        std::ofstream(cfg2 + "/fti.init") << "";
        EXPECT_EQ(rdbenv_init(), r.result) << (r.inid ? r.inid : "-") << (r.rdbd ? r.rdbd : "-");
        EXPECT_EQ(xp.conf_dir, r.conf);
        EXPECT_EQ(xp.rdb_dir, r.rdb);
        EXPECT_EQ(std::string(xp.admp->rdbdir), r.rdb);
    }
    // OSIROOT with a trailing '/' gives the same directories.
    unsetenv("FTIINID");
    unsetenv("FTIRDBD");
    setenv("OSIROOT", (root + "/").c_str(), 1);
    EXPECT_EQ(rdbenv_init(), 0);
    EXPECT_EQ(xp.conf_dir, root + "/ftam/conf");
    // The plain root is put back and read once more, so that later tests find the usual
    // directories.
    setenv("OSIROOT", root.c_str(), 1);
    EXPECT_EQ(rdbenv_init(), 0);
}

// The program itself, started without "ftr.init": the fatal notice, its
// line on the standard error, exit status 6.
TEST_F(xfrpanel, ProgramStopsWithoutTheResponderFile) {
    const std::string other = root + "/other";
    for (const char* d : {"ftam/conf", "ftam/rdb"})
        fs::create_directories(other + "/" + d);
    std::ofstream(other + "/ftam/conf/fti.init") << "log on\n";
    const std::string err = root + "/stderr.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child changes its own environment and standard error only, so the tool running in this
    // process keeps its settings. If execl fails, _exit leaves at once with 127 and runs none of
    // the exit handlers copied from the test program.
    if (pid == 0) {
        setenv("OSIROOT", other.c_str(), 1);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        execl(XFRPANEL_BIN, "xfrpanel", nullptr);
        _exit(127);
    }
    // The start value -1 does not count as a normal exit, so WIFEXITED stays false if the program
    // never ends.
    int status = -1;
    // 40 rounds of 250 ms give the program about ten seconds. Return is sent again in each round,
    // because the fatal notice may not be up yet in the first ones.
    for (int i = 0; i < 40; ++i) {
        x_wait(250);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        xdo("search --onlyvisible --name \"^xfrpanel$\" windowfocus --sync key Return");
    }
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        // The second waitpid collects the killed child, so that no zombie is left behind.
        waitpid(pid, &status, 0);
        FAIL() << "xfrpanel did not stop";
    }
    EXPECT_EQ(WEXITSTATUS(status), 6);
    EXPECT_NE(slurp(err).find("##xfrpanel : \nFATAL ERROR during initialization phase\n"),
              std::string::npos)
        << slurp(err);
    EXPECT_NE(slurp(err).find("( Internal Error Code 6 )"), std::string::npos) << slurp(err);
}

} // namespace
