// The button sets of the configuration tool's notices and the values they
// return.
#pragma once

#include "plat/lv.h"

#include <vector>

inline const std::vector<lv_notice_button> notice_ok = {{"OK", 1}};
inline const std::vector<lv_notice_button> notice_quit = {{"Quit", 0}, {"Resume", 1}};
inline const std::vector<lv_notice_button> notice_changed = {
    {"Apply Changes", 2}, {"Discard Changes", 1}, {"Cancel", 0}};
// "No" is the default.
inline const std::vector<lv_notice_button> notice_yes_no = {{"Yes", 2}, {"No", 1}};
constexpr int notice_yes_no_default = 1;
inline const std::vector<lv_notice_button> notice_exists = {
    {"Overwrite", 1}, {"Backup", 2}, {"Append", 3}, {"Cancel", 0}};
