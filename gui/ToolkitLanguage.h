#pragma once
// The toolkit's own texts (its error boxes, the buttons it or GTK labels,
// message boxes included) in French, as the rest of the program speaks.
// Called once, at start.
//
// Only the toolkit's message catalogue is loaded: no wxLocale. The C locale
// stays as it was for everything but messages, and with it the lower-casing
// the keyword rules rely on. False when the catalogue is not installed (the
// texts then stay English).
bool UseFrenchToolkitTexts();

// GTK's own texts (the file chooser's inside, its dialogs) in French too,
// from GTK's catalogue: only the messages' locale changes. Called before the
// toolkit starts and before any other thread. False when no locale could be
// set for the messages (GTK then stays English). Where GTK's French
// catalogue is not installed, GTK simply stays English.
bool SpeakFrenchInGtk();
