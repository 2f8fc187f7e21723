// An Xvfb of the test process's own, the toolkit opened on it, and input
// from outside through xdotool.
#pragma once

#include <functional>
#include <string>

struct lv_obj;

// Starts Xvfb (once per process) with the given screen ("1024x768x24") on a
// free display and opens the toolkit there. Fails the test when Xvfb cannot
// be started: these tests never pass without it.
// With vclass, the default visual class (Xvfb's -cc: 0 static grey ... 5).
void x_up(const char* screen = "1024x768x24", const char* vclass = nullptr);
// Handles events until cond holds or ms pass; whether it held.
bool x_pump(const std::function<bool()>& cond, int ms = 3000);
// Handles events for ms.
void x_wait(int ms);
// Runs xdotool with the arguments on the test's display; its exit status.
int xdo(const std::string& args);
// Clicks (count times) at the centre of a screen rectangle.
void x_click(int x, int y, int count = 1);
