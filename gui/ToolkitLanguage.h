#pragma once
// The toolkit's own texts (its error boxes, the buttons it or GTK labels,
// message boxes included) in French, as the rest of the program speaks.
// Called once, at start.
//
// Only the toolkit's message catalogue is loaded: no wxLocale, no
// setlocale. The C locale stays as it was, and with it the lower-casing the
// keyword rules rely on. False when the catalogue is not installed (the
// texts then stay English).
bool UseFrenchToolkitTexts();
