// The print popup: printers from the spooler's status command, a report to a
// printer through the spooler or to a file, with backup or append.
#include "cfgtool/gpt.h"

#include "cfgtool/cfgnotice.h"
#include "plat/lv.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The labels come from their own message domain, whatever domain the program has set as its
// default.
const char* tr(const char* s) {
    return dgettext("Print_labels", s);
}

// The key is created at the first call and shared by all popups, so lv_key_set uses the same one
// each time.
int popup_key() {
    static int key = lv_key_create();
    return key;
}

// Runs a program without a shell, its standard input or output on a pipe;
// the process id, or -1.
pid_t spawn(const char* path, const std::vector<const char*>& args, bool feed, int* fd) {
    int p[2], st[2];
    // Close-on-exec keeps these descriptors out of the started program. The copies made by dup2
    // lack the flag, so standard input or output survives the exec.
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    if (pipe2(st, O_CLOEXEC) != 0) {
        close(p[0]);
        close(p[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        for (int d : {p[0], p[1], st[0], st[1]})
            close(d);
        return -1;
    }
    if (pid == 0) {
        close(st[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(feed ? p[0] : p[1], feed ? 0 : 1);
        // Error output is discarded, and a program that is only read from gets an empty standard
        // input, so it cannot wait for the terminal.
        if (null >= 0) {
            dup2(null, 2);
            if (!feed) dup2(null, 0);
        }
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execvp(path, argv.data());
        int e = errno;
        // The exec failed: its errno goes to the parent through the status pipe. _exit leaves the
        // parent's copied stdio buffers unflushed and its exit handlers unrun.
        if (write(st[1], &e, sizeof e) < 0) _exit(126);
        _exit(127);
    }
    // The parent has to drop its own write end, or the read below would never see the end of the
    // pipe.
    close(st[1]);
    // The same holds for the child's end of the data pipe: a reader gets end of file only once no
    // write end is open.
    close(feed ? p[0] : p[1]);
    // The status pipe closes on a successful exec, or brings its error.
    int e = 0;
    ssize_t n;
    while ((n = read(st[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(st[0]);
    // Bytes on the status pipe mean that exec failed. The child is reaped here, since the caller
    // gets no process id to wait for.
    if (n > 0) {
        close(feed ? p[1] : p[0]);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    *fd = feed ? p[1] : p[0];
    return pid;
}

// The output lines of a status command, each of at most 299 characters.
std::vector<std::string> command_lines(const std::vector<const char*>& args) {
    std::vector<std::string> lines;
    int fd;
    pid_t pid = spawn(args[0], args, false, &fd);
    if (pid < 0) return lines;
    FILE* f = fdopen(fd, "r");
    char buf[300];
    // Lines keep their newline; a line longer than the buffer arrives as several items.
    while (f && fgets(buf, sizeof buf, f))
        lines.push_back(buf);
    if (f)
        fclose(f);
    else
        close(fd);
    waitpid(pid, nullptr, 0);
    return lines;
}

// Replacing the box loses all that was tied to it, so the ticks, the position, the key and the
// group's member are carried over to the new one. The chooser's callback comes back here with the
// new path.
void show_path(gpt_popup* p) {
    // The box's own text is the path: the box is made anew with it.
    unsigned v = lv_checks_get(p->PrintToFileSetting);
    lv_rect r = lv_rect_of(p->PrintToFileSetting);
    lv_destroy(p->PrintToFileSetting);
    p->PrintToFileSetting =
        lv_checks(p->PrintCtrl, tr("Print to file:"), {p->path}, false, [p](lv_obj* o) {
            bool on = lv_checks_get(o) & 1;
            // With no printers the box is ticked again at once, as a file is then the only way to
            // print.
            if (on || p->count == 0) {
                lv_checks_set(o, 1);
                lv_set_inactive(p->PrinterSetting, true);
                gfm_activate(
                    p->chooser, nullptr, nullptr, {},
                    [p](gfm_chooser*, const std::string& d, const std::string& n) {
                        p->path = d + "/" + n;
                        show_path(p);
                        return 0;
                    },
                    nullptr, GFM_LOAD);
                gfm_set_action(p->chooser, tr("Select"));
            } else {
                lv_set_inactive(p->PrinterSetting, false);
            }
        });
    lv_key_set(p->PrintToFileSetting, popup_key(), p);
    lv_move(p->PrintToFileSetting, r.x, r.y);
    lv_checks_set(p->PrintToFileSetting, v);
    // members[1] is the box by the order set in gpt_initialize. Without this the group would go on
    // moving the destroyed object.
    p->members[1]->obj = p->PrintToFileSetting;
    // Sizes are settled from the inside out: the group, then the panel around it, then the frame.
    p->PrintGroup->layout();
    lv_panel_fit(p->PrintCtrl);
    lv_frame_fit(p->PrintFrame);
}

// An owner at 100,50 on the screen, 400 wide and 300 high, gives the centre 300,200.
void FrameCentered(gpt_popup* p, lv_obj* owner) {
    lv_rect o = lv_screen_rect(owner);
    lv_rect o2 = lv_rect_of(owner);
    lv_frame_centre(p->PrintFrame, o.x + o2.w / 2, o.y + o2.h / 2);
}

} // namespace

gpt_popup* gpt_initialize(lv_obj* owner, const char* caption) {
    auto* p = new gpt_popup;
    p->PrintFrame = lv_command_frame(owner, caption ? caption : tr("Print Tool"), 200, 150);
    lv_frame_resizable(p->PrintFrame, false);
    lv_set_pinned(p->PrintFrame, false);
    p->PrintCtrl = lv_panel(p->PrintFrame, 0, 0);
    p->PrinterSetting = lv_stack(p->PrintCtrl, tr("Printer:"), {}, [p](lv_obj* o) {
        // The name is remembered, not the row, so that PrinterChoices can find the same printer in
        // a list read anew.
        int i = lv_stack_get(o);
        if (i >= 0 && size_t(i) < p->printers.size()) p->printer = p->printers[size_t(i)];
    });
    p->PrintButton = lv_button(p->PrintCtrl, tr("Print"), [p](lv_obj*) { PrintExec(p); });
    // This box has no callback and only fills the slot: show_path needs an existing box to take
    // the ticks and position from, and puts the working one in its place.
    p->PrintToFileSetting = lv_checks(p->PrintCtrl, tr("Print to file:"), {}, false);
    for (lv_obj* o : {p->PrintFrame, p->PrintCtrl, p->PrinterSetting, p->PrintButton})
        lv_key_set(o, popup_key(), p);
    // The order counts: it is the order in the column, and show_path relies on the box being
    // second.
    for (lv_obj* o : {p->PrinterSetting, p->PrintToFileSetting, p->PrintButton})
        p->members.push_back(std::make_unique<grp_control>(o));
    p->PrintGroup = std::make_unique<Group>(p->PrintCtrl);
    p->PrintGroup->layout_kind(GROUP_COLUMNS).column_align(GROUP_HCENTRE).vspacing(20);
    p->PrintGroup->members({p->members[0].get(), p->members[1].get(), p->members[2].get()});
    p->PrintGroup->position(15, 15).created().end();
    p->chooser = gfm_initialize(nullptr, p->PrintFrame, tr("Print to file"));
    // gpt_destroy copes with a popup that has no chooser, so a half-built one can be given to it.
    if (!p->chooser) {
        gpt_destroy(p);
        return nullptr;
    }
    show_path(p); // gives the box its notify routine
    return p;
}

void gpt_destroy(gpt_popup* p) {
    if (!p) return;
    // The group goes first, because its destructor writes to the members, which live until p is
    // deleted.
    p->PrintGroup.reset();
    if (p->PrintFrame) lv_destroy(p->PrintFrame);
    delete p->chooser;
    delete p;
}

int PrinterChoices(gpt_popup* p) {
    // The printer to preselect is the last one chosen, else PRINTER, else LPDEST, else the
    // spooler's own default.
    std::string dflt = p->printer;
    if (dflt.empty() && getenv("PRINTER")) dflt = getenv("PRINTER");
    if (dflt.empty() && getenv("LPDEST")) dflt = getenv("LPDEST");
    if (dflt.empty()) {
        auto l = command_lines({"lpstat", "-d"});
        std::string s = l.empty() ? "" : l[0];
        if (!s.empty()) s.pop_back();
        // From "system default destination: lp1" the word after the last blank is taken, giving
        // "lp1". A line without a colon names no default.
        size_t colon = s.find(':');
        size_t blank = colon == std::string::npos ? colon : s.rfind(' ');
        if (blank != std::string::npos && blank > colon) dflt = s.substr(blank + 1);
    }
    p->printers.clear();
    int current = -1;
    for (const std::string& line : command_lines({"lpstat", "-p", "all"})) {
        if (line.find(tr("printer")) == std::string::npos) continue;
        // a and b bound the first word and c starts the second. For "printer lp1 is idle" they are
        // 0, 7 and 8, and the name is "lp1". A line with no second word is skipped.
        size_t a = line.find_first_not_of(' ');
        size_t b = a == std::string::npos ? a : line.find(' ', a);
        size_t c = b == std::string::npos ? b : line.find_first_not_of(' ', b);
        if (c == std::string::npos) continue;
        std::string name = line.substr(c, line.find_first_of(" \n", c) - c);
        if (name == dflt) current = int(p->printers.size());
        p->printers.push_back(name);
    }
    lv_stack_items(p->PrinterSetting, p->printers);
    // If the wanted printer is not in the list, no row is set here.
    if (current >= 0) lv_stack_set(p->PrinterSetting, current);
    return int(p->printers.size());
}

void gpt_activate(gpt_popup* p, gpt_writer writer, const char* path, int to_file) {
    p->writer = std::move(writer);
    if (to_file) {
        lv_checks_set(p->PrintToFileSetting, 1);
        lv_set_inactive(p->PrinterSetting, true);
    }
    // A null path keeps the one from the last opening. show_path carries the tick set above over
    // to the new box.
    if (path) {
        p->path = path;
        show_path(p);
    }
    p->count = PrinterChoices(p);
    if (p->count == 0) {
        lv_notice(p->PrintCtrl,
                  {tr("Cannot print on this system"), tr("No printers available"),
                   tr("Contact your system administrator")},
                  {{tr("OK"), 1}});
        lv_set_inactive(p->PrinterSetting, true);
    }
    lv_panel_fit(p->PrintCtrl);
    lv_frame_fit(p->PrintFrame);
    FrameCentered(p, lv_owner(p->PrintFrame));
    lv_show(p->PrintFrame, true);
}

int CheckFile(const std::string& path, lv_obj* owner) {
    struct stat st;
    // A missing file needs no question and counts as 1. With other errors the state of the file is
    // unknown, so the user is told and the answer is 0, as for a cancel.
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return 1;
        lv_notice(owner, {tr("Problem while trying to access"), path, strerror(errno)},
                  {{tr("OK"), 1}});
        return 0;
    }
    int v =
        lv_notice(owner, {path, tr("File already exists"), tr("Do you want to ?")}, notice_exists);
    // The rename moves the old file away, so the caller's open for writing starts a new one. An
    // earlier ".BAK" file is replaced.
    if (v == 2 && rename(path.c_str(), (path + ".BAK").c_str()) != 0) {
        lv_notice(owner, {tr("Unable to backup"), path, strerror(errno)}, {{tr("OK"), 1}});
        return 0;
    }
    return v;
}

// The report goes to the file when the box is ticked, else to lp. In both cases the writer only
// fills the open stream; closing it is done here.
void PrintExec(gpt_popup* p) {
    if (lv_checks_get(p->PrintToFileSetting) & 1) {
        if (p->path.empty()) {
            lv_notice(p->PrintCtrl, {tr("Cannot print : no file name given")}, {{tr("OK"), 1}});
            return;
        }
        int v = CheckFile(p->path, p->PrintCtrl);
        if (v == 0) return;
        // Only 3 appends. After 1 or 2 the file is written from the start.
        FILE* f = fopen(p->path.c_str(), v == 3 ? "a" : "w");
        if (!f) {
            lv_notice(p->PrintCtrl, {tr("Unable to write file"), p->path, strerror(errno)},
                      {{tr("OK"), 1}});
            return;
        }
        if (p->writer) p->writer(f, p);
        fclose(f);
        return;
    }
    int i = lv_stack_get(p->PrinterSetting);
    // Without a valid choice nothing is printed and no notice appears.
    if (p->count == 0 || i < 0 || size_t(i) >= p->printers.size()) return;
    // The printer's name goes to the spooler as one argument, never to a shell.
    int fd;
    pid_t pid = spawn("/bin/lp", {"lp", "-s", "-d", p->printers[size_t(i)].c_str()}, true, &fd);
    FILE* f = pid < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        // lp may be running although no stream could be made for it. Closing its input lets it
        // end, and the wait reaps it.
        if (pid >= 0) {
            close(fd);
            waitpid(pid, nullptr, 0);
        }
        lv_notice(p->PrintCtrl, {tr("Unable to print")}, {{tr("OK"), 1}});
        return;
    }
    // If lp ends early, writing to the pipe would raise SIGPIPE and end this program. While it is
    // ignored, the write fails with an error instead.
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    if (p->writer) p->writer(f, p);
    // fclose may still write buffered text, so it comes before the old signal action returns. It
    // also gives lp its end of input; waiting for lp before that could block forever.
    fclose(f);
    sigaction(SIGPIPE, &old, nullptr);
    waitpid(pid, nullptr, 0);
}
