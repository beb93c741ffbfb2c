#pragma once
// A top-level window brought in front of the user: shown, out of the
// taskbar, raised and given the focus, as when the desktop's media controls
// or a second start of the program ask for it.
#include <string>

class wxTopLevelWindow;

// `startupId` is the launcher's startup notification id (or Wayland
// activation token) of the start that asked, empty when none: with it the
// window manager lets the window take the focus, and the launcher stops
// showing the start as under way.
void BringForward(wxTopLevelWindow& window, const std::string& startupId = {});
