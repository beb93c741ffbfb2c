#pragma once
#include <wx/dialog.h>
#include <wx/weakref.h>

#include <functional>

class wxGauge;
class wxStaticText;
class wxTimer;
class wxTimerEvent;

// Modeless window standing over the main window while a search runs: names
// the site and the keywords, pulses a gauge, and offers "Annuler". Its parent
// is disabled while it is shown; the keyboard focus goes back where it was
// when the parent comes back.
class SearchProgressDialog : public wxDialog
{
public:
    // `onCancel` (may be empty) runs when the user cancels ("Annuler" or
    // Escape); the dialog then hides, and its owner destroys it.
    SearchProgressDialog(wxWindow* parent, std::function<void()> onCancel);
    ~SearchProgressDialog() override;

    void SetKeywords(const wxString& text);
    void StartPulse();
    bool Show(bool show = true) override;

private:
    void OnCancel(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void EnableParent();

    wxWindow* m_parentWindow;
    wxWeakRef<wxWindow> m_focusBefore;
    wxStaticText* m_keywordsText;
    wxGauge* m_gauge;
    int m_timerId;
    std::function<void()> m_onCancel;
    wxTimer* m_timer;

    wxDECLARE_EVENT_TABLE();
};
