#pragma once
// Work that can wait until the user sees the window: run once, in the
// toolkit's idle time after the window's first drawing.
#include <functional>

class wxWindow;

// `work` runs once, after `window` is first painted, on the GUI thread; never
// if the window goes first.
void AfterFirstDrawing(wxWindow* window, std::function<void()> work);
