#pragma once
// What a screen reader says about controls: names for those without a text
// of their own (picture buttons, sliders, lists), descriptions, and which
// label names which control. All set on the toolkit's native accessible
// objects; for a list or a text box, on the list or the text inside its
// scrolled frame, which is what takes the focus.
#include <wx/string.h>

#include <initializer_list>

class wxWindow;

void SetAccessibleName(wxWindow* window, const wxString& name);

// The name a screen reader gives `window` now, as the toolkit reports it.
wxString GetAccessibleName(wxWindow* window);

// Keeps the accessible name of `window` equal to its tooltip, now and each
// time the tooltip changes (the play button's changes with what it offers).
void NameAfterToolTip(wxWindow* window);

// Keeps the accessible description of `control` equal to the text of
// `label` (a static text), now and each time the text changes.
void DescribeAfterLabel(wxWindow* control, wxWindow* label);

wxString GetAccessibleDescription(wxWindow* window);

// `label` (a static text, or a static box, whose title is meant) names each
// of `controls`: the label is LABEL_FOR them and each is LABELLED_BY it,
// in place of what the toolkit guessed.
void TieLabel(wxWindow* label, std::initializer_list<wxWindow*> controls);

// A list's scrolled frame is no stop of its own for the keyboard (the list
// inside it is): nothing reports it as a control waiting for a name.
void KeepFrameOutOfFocus(wxWindow* list);
