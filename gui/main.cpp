#include "gui/PlayerApp.h"

// The toolkit's entry point; everything else lives in the libraries.
wxIMPLEMENT_APP(PlayerApp);
