#pragma once
// The program's own command event types. Each carries only its type and the
// window identifier of the panel that posts it.
#include <wx/event.h>

// Posted by a loader thread to its loader panel.
extern const wxEventType EVT_LOADER_FINISHED;
extern const wxEventType EVT_LOADER_FAILED;
extern const wxEventType EVT_LOADER_CANCELLED;
extern const wxEventType EVT_LOADER_FOUND;

// Sent by the sound player panel to the listening page.
extern const wxEventType EVT_PLAYER_NEXT;
extern const wxEventType EVT_PLAYER_PREVIOUS;
extern const wxEventType EVT_PLAYER_SONG_END;
