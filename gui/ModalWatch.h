#pragma once
// Knows when a modal dialog (a question box, the about box) is open, so
// that the main window can wait for the answer before it goes: the code
// that asked goes on with its window once the box returns.
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <functional>
#include <vector>

class ModalWatch : public wxModalDialogHook
{
public:
    ModalWatch();
    ~ModalWatch() override;

    bool AnyOpen();
    // Runs `then` once the last open dialog has returned (at once when none
    // is open), unless the watch has gone by then; a later call replaces an
    // earlier one.
    void WhenNoneOpen(std::function<void()> then);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // A dialog another hook answers is never shown and hears no Exit: it
    // counts until it is destroyed, which its caller does at once.
    std::vector<wxWeakRef<wxDialog>> m_open;
    std::function<void()> m_then;
    wxEvtHandler m_calls;  // queued calls go with it
};
