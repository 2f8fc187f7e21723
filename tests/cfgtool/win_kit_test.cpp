// The toolkit layer on screen: notices and their values, a pinned command
// frame, the notifier (client events, destroy veto, deferred destruction,
// signals), and the shared colour map on a colour and on a grey display.
#include "cfgtool/cfgnotice.h"
#include "cfgtool/gcm.h"
#include "plat/lv.h"
#include "xdisplay.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// Presses button `press` of the notice once it is up (or Return when press
// is negative), from the notice's own loop.
int answer(lv_obj* owner, const std::vector<lv_notice_button>& set, int press,
           int default_button = 0) {
    // The interposer runs inside the loop of lv_notice, which answer() has not yet left. It
    // re-posts its own client event while the button has no width, that is while the notice is not
    // up, and stops posting once it has pressed, so one call gives one press. press is captured by
    // value because the interposer stays on the owner after answer() returns.
    lv_interpose_event(owner, [press](lv_obj* o, const lv_event& ev) {
        if (ev.kind != LV_EV_CLIENT) return true;
        lv_rect r = lv_notice_button_rect(press < 0 ? 0 : press);
        if (r.w == 0) {
            lv_post_client(o, 0);
            return true;
        }
        // The pointer goes over button 0 only to bring it onto the notice. With notice_yes_no that
        // button has the value 2, so an answer of 1 can come only from the default button and not
        // from the one under the pointer.
        if (press < 0) {
            xdo("mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
            xdo("key Return");
        } else {
            x_click(r.x + r.w / 2, r.y + r.h / 2);
        }
        return true;
    });
    // Posting has to come before lv_notice, which does not return until a button is chosen. The
    // event waits in the queue and the notice's loop delivers it.
    lv_post_client(owner, 0);
    return lv_notice(owner, {"Some parameters have changed in", "Initiator"}, set, default_button);
}

TEST(WinKit, NoticeButtonsReturnTheirValues) {
    x_up();
    struct notice_case {
        const std::vector<lv_notice_button>* set;
        std::vector<int> values; // of each button, in order
    };
    // The values need not follow the button positions: in notice_changed the first button gives 2
    // and the last gives 0, so a mix-up of index and value shows.
    const notice_case cases[] = {
        {&notice_ok, {1}},        {&notice_quit, {0, 1}},         {&notice_changed, {2, 1, 0}},
        {&notice_yes_no, {2, 1}}, {&notice_exists, {1, 2, 3, 0}},
    };
    for (const auto& c : cases)
        for (size_t i = 0; i < c.values.size(); ++i) {
            // Each press gets a fresh frame, because answer() leaves an interposer with its own
            // press on the owner.
            lv_obj* f = lv_base_frame("notices", 300, 200);
            lv_show(f, true);
            x_pump([&] { return lv_screen_rect(f).w > 1; });
            EXPECT_EQ(answer(f, *c.set, int(i)), c.values[i]) << (*c.set)[i].label;
            lv_destroy(f);
        }
    lv_obj* f = lv_base_frame("notices", 300, 200);
    lv_show(f, true);
    // A press of -1 selects the Return path. The value 1 belongs to the second button of
    // notice_yes_no, whose values are {2, 1}.
    EXPECT_EQ(answer(f, notice_yes_no, -1, notice_yes_no_default), 1) << "Return gives No";
    lv_destroy(f);
}

TEST(WinKit, PinnedCommandFrameStaysUpAfterAnAcceptedChoice) {
    x_up();
    lv_obj* base = lv_base_frame("base", 200, 100);
    // The same steps run twice and only the pin differs, so the frame's state after
    // lv_frame_accepted can be compared directly with pinned.
    for (bool pinned : {true, false}) {
        lv_obj* cmd = lv_command_frame(base, "Command", 220, 120);
        lv_obj* p = lv_panel(cmd, 220, 100);
        int pressed = 0;
        // The callback holds pressed and cmd by reference. Both outlive it, since the frame is
        // destroyed at the end of the same pass.
        lv_obj* apply = lv_button(p, "Apply", [&](lv_obj*) {
            ++pressed;
            lv_frame_accepted(cmd);
        });
        lv_move(apply, 20, 20);
        EXPECT_FALSE(lv_shown(cmd)) << "hidden at creation";
        lv_set_pinned(cmd, pinned);
        lv_show(cmd, true);
        ASSERT_TRUE(x_pump([&] { return lv_screen_rect(apply).w > 1; }));
        x_wait(100);
        lv_rect r = lv_screen_rect(apply);
        x_click(r.x + r.w / 2, r.y + r.h / 2);
        ASSERT_TRUE(x_pump([&] { return pressed == 1; }));
        // The pause gives a late hide time to happen. Checking straight after the press could pass
        // a pinned frame that is about to vanish.
        x_wait(100);
        EXPECT_EQ(lv_shown(cmd), pinned);
        EXPECT_EQ(lv_pinned(cmd), pinned);
        lv_destroy(cmd);
    }
    lv_destroy(base);
}

TEST(WinKit, PullingThePinOutCallsTheDoneProcedure) {
    x_up();
    lv_obj* base = lv_base_frame("base", 200, 100);
    // The first pass leaves the default done procedure in place, and the second installs one that
    // only counts. The frame staying up in the second pass shows that lv_frame_done replaces the
    // default instead of adding to it.
    for (bool own_done : {false, true}) {
        lv_obj* cmd = lv_command_frame(base, "Command", 220, 120);
        lv_panel(cmd, 220, 80);
        int done = 0;
        if (own_done) lv_frame_done(cmd, [&](lv_obj*) { ++done; });
        lv_set_pinned(cmd, true);
        lv_show(cmd, true);
        ASSERT_TRUE(x_pump([&] { return lv_pin_rect(cmd).w > 0; }));
        x_wait(100);
        lv_rect r = lv_pin_rect(cmd);
        x_click(r.x + 8, r.y + r.h / 2);
        ASSERT_TRUE(x_pump([&] { return !lv_pinned(cmd); }));
        x_wait(100);
        EXPECT_EQ(done, own_done ? 1 : 0);
        EXPECT_EQ(lv_shown(cmd), own_done) << "the default done procedure hides the frame";
        lv_destroy(cmd);
    }
    lv_destroy(base);
}

TEST(WinKit, HelpKeyHandsOverTheFocusedObjectsKey) {
    x_up();
    lv_obj* f = lv_base_frame("Help test", 300, 100);
    lv_obj* p = lv_panel(f, 300, 80);
    lv_obj* host = lv_text(p, "Host:", 10, 64);
    lv_move(host, 10, 10);
    // Both the field and the panel around it get a key, so the result tells whether the focused
    // object or its container was asked.
    lv_set_help(host, "xfrpanel:host");
    lv_set_help(p, "xfrpanel:panel");
    std::string asked;
    lv_set_help_proc([&](const std::string& k) { asked = k; });
    lv_show(f, true);
    ASSERT_TRUE(x_pump([&] { return lv_screen_rect(host).w > 1; }));
    // The key press goes to the window with the input focus, so the frame must get that first.
    // lv_text_focus then picks the field within it.
    ASSERT_EQ(xdo("search --name '^Help test$' windowfocus --sync"), 0);
    lv_text_focus(host, 0);
    x_wait(100);
    ASSERT_EQ(xdo("key F1"), 0);
    ASSERT_TRUE(x_pump([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, "xfrpanel:host");
    // The procedure refers to the local asked, so it must be taken out before the test returns.
    lv_set_help_proc({});
    lv_destroy(f);
}

TEST(WinKit, NotifierDeliversFromTheLoop) {
    x_up();
    // Counts are compared with this start value, since other objects may be alive already.
    int before = lv_objects();
    lv_obj* f = lv_base_frame("notifier", 200, 100);
    std::vector<lv_event> seen;
    lv_interpose_event(f, [&](lv_obj*, const lv_event& ev) {
        if (ev.kind == LV_EV_CLIENT) seen.push_back(ev);
        return true;
    });
    lv_post_client(f, 7);
    EXPECT_TRUE(seen.empty()) << "posted, not called";
    ASSERT_TRUE(x_pump([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].code, LV_CLIENT_EVENT);
    EXPECT_EQ(seen[0].data, 7);

    // Destroy interposition: a veto keeps the frame; then cleanup.
    std::vector<lv_destroy_status> statuses;
    bool veto = true;
    // Only the LV_CHECKING call can be refused. The first lv_close records LV_CHECKING and stops
    // there. The second records LV_CHECKING and then LV_CLEANUP, which makes the three entries
    // expected below.
    lv_interpose_destroy(f, [&](lv_obj*, lv_destroy_status s) {
        statuses.push_back(s);
        return !(s == LV_CHECKING && veto);
    });
    EXPECT_FALSE(lv_close(f));
    EXPECT_EQ(lv_objects(), before + 1);
    veto = false;
    EXPECT_TRUE(lv_close(f));
    EXPECT_EQ(statuses, (std::vector<lv_destroy_status>{LV_CHECKING, LV_CHECKING, LV_CLEANUP}));
    EXPECT_EQ(lv_objects(), before);

    // Deferred destruction from the frame's own notify routine.
    lv_obj* g = lv_base_frame("deferred", 200, 100);
    // Two steps of lv_owner lead from the button to the panel and on to the frame. Destruction is
    // deferred because the button's own notify routine is still running when it is asked for.
    lv_obj* b = lv_button(lv_panel(g, 200, 80), "Close",
                          [](lv_obj* o) { lv_destroy_later(lv_owner(lv_owner(o))); });
    // The three new objects are the frame, its panel and the button.
    EXPECT_EQ(lv_objects(), before + 3);
    int dead = 0;
    lv_interpose_destroy(g, [&](lv_obj*, lv_destroy_status s) {
        // Only the cleanup call adds to dead, so a checking call cannot end the wait too early.
        dead += s == LV_CLEANUP;
        return true;
    });
    lv_show(g, true);
    ASSERT_TRUE(x_pump([&] { return lv_screen_rect(b).w > 1; }));
    lv_rect r = lv_screen_rect(b);
    x_click(r.x + r.w / 2, r.y + r.h / 2);
    ASSERT_TRUE(x_pump([&] { return dead == 1; }));
    // Destroying the frame must also take its panel and button, or the count would stay above
    // before.
    EXPECT_EQ(lv_objects(), before);

    // Signals: the handler only records; the procedure runs from the loop.
    int got = 0;
    lv_on_signal(SIGHUP, [&](int s) { got = s; });
    raise(SIGHUP);
    // raise() returns only after the handler has run, so a zero here proves that the handler did
    // not call the procedure itself.
    EXPECT_EQ(got, 0);
    ASSERT_TRUE(x_pump([&] { return got == SIGHUP; }));
}

TEST(WinKit, KeyDataHelpKeysAndCatalogue) {
    x_up();
    lv_obj* f = lv_base_frame("keys", 200, 100);
    int k1 = lv_key_create(), k2 = lv_key_create();
    EXPECT_NE(k1, k2);
    int a = 1, b = 2;
    lv_key_set(f, k1, &a);
    lv_key_set(f, k2, &b);
    EXPECT_EQ(lv_key_get(f, k1), &a);
    EXPECT_EQ(lv_key_get(f, k2), &b);
    // A key under which nothing was stored reads as null.
    EXPECT_EQ(lv_key_get(f, k2 + 1), nullptr);
    lv_set_help(f, "xfrpanel:main");
    EXPECT_EQ(lv_help(f), "xfrpanel:main");
    lv_domain("xfrpanel_labels", ".");
    EXPECT_STREQ(lv_tr("xfrpanel_labels", "Load"), "Load") << "no catalogue: the text itself";
    lv_destroy(f);
}

TEST(WinKit, SharedColourMapIsMadeOnceAndFoundByName) {
    x_up();
    lv_obj* f1 = lv_base_frame("first", 200, 100);
    lv_obj* f2 = lv_base_frame("second", 200, 100);
    // The colour map count is compared with this start value. It may grow by one for the first
    // frame and must not grow for the second.
    int made = lv_cms_count();
    lv_rgb bg1 = lv_background(f1);
    gcm_initialize_colors(f1, "red", nullptr);
    EXPECT_EQ(lv_cms_count(), made + 1);
    lv_cms* cms = lv_cms_of(f1);
    ASSERT_NE(cms, nullptr);
    EXPECT_EQ(lv_cms_size(cms), 72);
    EXPECT_EQ(lv_foreground(f1), (lv_rgb{255, 0, 0}));
    EXPECT_EQ(lv_background(f1), bg1) << "no background name: the window's own (entry 0)";
    EXPECT_EQ(lv_cms_colour(cms, 8), (lv_rgb{211, 211, 211})) << "Light Gray, looked up";
    // The last two of the 72 entries hold the window's own colours: 70 its background and 71 its
    // foreground, which the checks on f2 rely on.
    EXPECT_EQ(lv_cms_colour(cms, 70), bg1);

    gcm_initialize_colors(f2, nullptr, "SKY BLUE");
    EXPECT_EQ(lv_cms_count(), made + 1) << "found by name, not made again";
    EXPECT_EQ(lv_cms_of(f2), cms);
    EXPECT_EQ(lv_background(f2), (lv_rgb{135, 206, 235}));
    EXPECT_EQ(lv_foreground(f2), lv_cms_colour(cms, 71));

    // A name that is not found differs from no name at all: the background becomes White, whereas
    // a null name gave f1 its own background.
    gcm_initialize_colors(f2, "light grey", "no such colour");
    EXPECT_EQ(lv_foreground(f2), lv_cms_colour(cms, 71)) << "British grey is unknown";
    EXPECT_EQ(lv_background(f2), lv_cms_colour(cms, gcm_color_index("White")));

    // The palette: 72 swatches in 9 columns, each choosing its index.
    lv_obj* p = lv_panel(f1, 200, 80);
    // Zero is a valid index, so -1 stands for no choice yet.
    int chosen = -1;
    lv_obj* palette = gcm_color_palette_menu_create(p, [&](int i) { chosen = i; });
    ASSERT_NE(palette, nullptr);
    lv_move(palette, 10, 10);
    EXPECT_EQ(lv_menu_items(palette), 72);
    lv_show(f1, true);
    ASSERT_TRUE(x_pump([&] { return lv_screen_rect(palette).w > 1; }));
    lv_rect b = lv_screen_rect(palette);
    x_click(b.x + b.w / 2, b.y + b.h / 2);
    ASSERT_TRUE(x_pump([&] { return lv_menu_item_rect(palette, 19).w > 0; }));
    x_wait(100);
    // With 9 columns, item 8 ends the first row and item 9 starts the second. Item 19 is 2 * 9 +
    // 1, the second swatch of the third row.
    lv_rect i0 = lv_menu_item_rect(palette, 0), i8 = lv_menu_item_rect(palette, 8),
            i9 = lv_menu_item_rect(palette, 9), i19 = lv_menu_item_rect(palette, 19);
    EXPECT_EQ(i8.y, i0.y);
    EXPECT_GT(i8.x, i0.x);
    EXPECT_EQ(i9.x, i0.x);
    EXPECT_GT(i9.y, i0.y);
    x_click(i19.x + i19.w / 2, i19.y + i19.h / 2);
    ASSERT_TRUE(x_pump([&] { return chosen >= 0; }));
    EXPECT_EQ(chosen, gcm_color_index("Red"));
    lv_destroy(f1);
    lv_destroy(f2);
}

// Run in a process of its own on a grey display (see the next test).
TEST(WinKitGrey, DISABLED_Child) {
    x_up("800x600x8", "0");
    lv_obj* f = lv_base_frame("grey", 200, 100);
    // Depth and class are checked first, so that the test cannot pass by running on a colour
    // display.
    EXPECT_EQ(lv_depth(f), 8);
    EXPECT_EQ(lv_visual_class(f), 0);
    lv_rgb fg = lv_foreground(f), bg = lv_background(f);
    gcm_initialize_colors(f, "Red", "Blue");
    // The count can be compared with zero itself because this process has made no colour map
    // before.
    EXPECT_EQ(lv_cms_count(), 0);
    EXPECT_EQ(lv_cms_of(f), nullptr);
    EXPECT_EQ(lv_foreground(f), fg);
    EXPECT_EQ(lv_background(f), bg);
    EXPECT_EQ(gcm_color_palette_menu_create(lv_panel(f, 100, 50), {}), nullptr);
    lv_destroy(f);
}

TEST(WinKit, GreyDisplayGetsNoColours) {
    std::string cmd = "/proc/self/exe --gtest_also_run_disabled_tests "
                      "--gtest_filter=WinKitGrey.DISABLED_Child 2>&1";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // popen runs the command through a shell, where /proc/self/exe would name the shell. The 14
    // characters of that path are therefore replaced by the resolved path of this test program.
    // readlink adds no terminator, hence the byte kept free in exe.
    cmd.replace(0, 14, exe);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    // Reading to the end of the pipe before pclose lets the child write all its output, which is
    // then shown if a check fails.
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int rc = pclose(p);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    // The exit status alone is not enough, since a filter that matches no test can also end with
    // 0.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
