#pragma once
// Knows when no modal dialog (a question box, the about box) is open, so
// that the main window can wait for the answer before it goes: the code
// that asked goes on with its window once the box returns.
#include <wx/event.h>
#include <wx/modalhook.h>

#include <functional>
#include <set>

class ModalWatch : public wxModalDialogHook
{
public:
    ModalWatch();
    ~ModalWatch() override;

    bool AnyOpen() const { return !m_open.empty(); }
    // Runs `then` once the last open dialog has returned (at once when none
    // is open), unless the watch has gone by then; a later call replaces an
    // earlier one.
    void WhenNoneOpen(std::function<void()> then);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::set<wxDialog*> m_open;
    std::function<void()> m_then;
    wxEvtHandler m_calls;  // queued calls go with it
};
