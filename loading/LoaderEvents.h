#pragma once
// The command event types a loader thread posts to its loader panel. Each
// carries only its type and the window identifier of the panel.
#include <wx/event.h>

extern const wxEventType EVT_LOADER_FINISHED;
extern const wxEventType EVT_LOADER_FAILED;
extern const wxEventType EVT_LOADER_CANCELLED;
extern const wxEventType EVT_LOADER_FOUND;
