#pragma once
// Names that a screen reader says for controls without a text of their own
// (picture buttons, sliders), set on the toolkit's native accessible object.
#include <wx/string.h>

class wxWindow;

void SetAccessibleName(wxWindow* window, const wxString& name);

// The name a screen reader gives `window` now, as the toolkit reports it.
wxString GetAccessibleName(wxWindow* window);

// Keeps the accessible name of `window` equal to its tooltip, now and each
// time the tooltip changes (the play button's changes with what it offers).
void NameAfterToolTip(wxWindow* window);
