#pragma once
// What a keyboard user reaches: the Tab key pressed for real, on a real
// window.
#include <vector>

class wxTopLevelWindow;
class wxWindow;

// The windows the Tab key visits inside `top`, once round, in the order it
// visits them. `top` is raised and takes the focus first.
std::vector<wxWindow*> TabCycle(wxTopLevelWindow* top);

// The controls inside `top` a user can act on from the keyboard: shown on
// screen, enabled, and taking the focus from the keyboard.
std::vector<wxWindow*> KeyboardControls(wxWindow* top);

// Each of `needed`, and every other control of KeyboardControls(top), is in
// TabCycle(top).
void ExpectReachableWithTab(wxTopLevelWindow* top, const std::vector<wxWindow*>& needed);
