#include "gui/PlayerEvents.h"

// Allocated during static initialisation; event tables keep a reference to
// these variables, so their order against the tables does not matter.
const wxEventType EVT_PLAYER_NEXT = wxNewEventType();
const wxEventType EVT_PLAYER_PREVIOUS = wxNewEventType();
const wxEventType EVT_PLAYER_SONG_END = wxNewEventType();
