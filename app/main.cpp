#include "app/MyApp.h"

// The toolkit's entry point; everything else lives in the libraries.
wxIMPLEMENT_APP(MyApp);
