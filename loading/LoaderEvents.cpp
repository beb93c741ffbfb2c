#include "loading/LoaderEvents.h"

// Allocated during static initialisation; event tables keep a reference to
// these variables, so their order against the tables does not matter.
const wxEventType EVT_LOADER_FINISHED = wxNewEventType();
const wxEventType EVT_LOADER_FAILED = wxNewEventType();
const wxEventType EVT_LOADER_CANCELLED = wxNewEventType();
const wxEventType EVT_LOADER_FOUND = wxNewEventType();
