// The print popup: a printer choice, a print-to-file box with its chooser and
// a Print button; the report writer is given at each opening.
#pragma once

#include "cfgtool/gfm.h"

#include <cstdio>
#include <functional>
#include <string>

struct gpt_popup;
using gpt_writer = std::function<void(FILE*, gpt_popup*)>;

struct gpt_popup {
    std::vector<std::unique_ptr<grp_control>> members;
    lv_obj* PrintFrame = nullptr;
    lv_obj* PrintCtrl = nullptr;
    lv_obj* PrinterSetting = nullptr;
    lv_obj* PrintToFileSetting = nullptr;
    lv_obj* PrintButton = nullptr;
    std::unique_ptr<Group> PrintGroup;
    gfm_chooser* chooser = nullptr;
    std::string path;
    std::string printer;
    std::vector<std::string> printers;
    int count = 0;
    gpt_writer writer;
};

gpt_popup* gpt_initialize(lv_obj* owner, const char* caption);
void gpt_activate(gpt_popup* p, gpt_writer writer, const char* path, int to_file);
void gpt_destroy(gpt_popup* p);
// Number of printers found; fills the choice.
int PrinterChoices(gpt_popup* p);
// 0 cancel, 1 write, 2 write after backup, 3 append.
int CheckFile(const std::string& path, lv_obj* owner);
void PrintExec(gpt_popup* p);
