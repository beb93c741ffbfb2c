#pragma once
// The command event types the sound player panel sends to the listening
// page. Each carries only its type and the window identifier of the panel.
#include <wx/event.h>

extern const wxEventType EVT_PLAYER_NEXT;
extern const wxEventType EVT_PLAYER_PREVIOUS;
extern const wxEventType EVT_PLAYER_SONG_END;
