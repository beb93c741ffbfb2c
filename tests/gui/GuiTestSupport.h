#pragma once
// Helpers for tests that run on real windows inside the event loop.
#include <wx/msgdlg.h>
#include <wx/string.h>
#include <wx/testing.h>
#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

class wxWindow;
class wxTopLevelWindow;
class wxTextCtrl;
class MainFrame;
class wxListBox;
class SongListView;
class wxStaticBox;
class SearchProgressDialog;
class SearchPanel;
class LoaderPanel;
class SongRecord;

// Runs the event loop until `done` returns true or `timeoutMs` has passed;
// returns the last value of `done`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Destroys a top-level window and runs the loop until it is gone.
void DestroyAndWait(wxWindow* window);

// Runs the event loop for a while, for things that must *not* happen.
void RunEventLoopFor(int ms);

// The children of `parent` that are `Control`s, in order, as they are now.
template <typename Control>
std::vector<Control*> ChildrenOfKind(wxWindow* parent)
{
    std::vector<Control*> found;
    for (wxWindow* child : parent->GetChildren())
        if (auto* control = dynamic_cast<Control*>(child))
            found.push_back(control);
    return found;
}
// The welcome page's text boxes, once the window has made them (after its
// first drawing, or when the page is chosen); none after 5 s.
std::vector<wxTextCtrl*> WelcomeTextBoxes(MainFrame* frame);

// While one exists, modal dialogs really show instead of failing the test
// (for tests that drive a dialog's own keys and buttons).
class AllowRealModalDialogs
{
public:
    AllowRealModalDialogs();
    ~AllowRealModalDialogs();
    static bool Active();
};

// Answers a message box with `answer` (wxID_OK, wxID_YES, wxID_NO...) after
// checking its text and caption: use inside wxTEST_DIALOG.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog>
{
public:
    ExpectMessage(const wxString& message, const wxString& caption, int answer = wxID_OK)
        : m_message(message), m_caption(caption), m_answer(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    wxString m_message, m_caption;
    int m_answer;
};

// Puts back, when it goes, the service host there was when it was made.
class ScopedServiceHost
{
public:
    ScopedServiceHost();
    ~ScopedServiceHost();
    ScopedServiceHost(const ScopedServiceHost&) = delete;
    ScopedServiceHost& operator=(const ScopedServiceHost&) = delete;

private:
    wxString m_old;
};

// The windows of the search page that tests drive and read; null where the
// page has none.
struct SearchPageWindows
{
    SearchPageWindows() = default;
    explicit SearchPageWindows(SearchPanel* searchPage);

    // Both loaders idle and nothing queued.
    bool LoadsIdle() const;

    SearchPanel* page = nullptr;
    wxStaticBox* resultsBox = nullptr;  // "Résultats..."
    wxListBox* results = nullptr;
    SongListView* queue = nullptr;
    LoaderPanel* loader1 = nullptr;
    LoaderPanel* loader2 = nullptr;
};

// The search progress dialog on screen, or null.
SearchProgressDialog* ShownProgressDialog();

// Does for `window` what a window manager would (there is none under the
// test display): marks it as a managed window, which GTK looks for to find
// where a drag is, and gives it the keyboard. False when it never becomes
// the active window.
bool ManageLikeAWindowManager(wxTopLevelWindow* window);

// The Escape key pressed in `window`.
void PressEscape(wxWindow* window);

// A click on a button, as the button itself sends it.
void Click(wxWindow* button);

// A double-click on row `row` of the player page's playlist.
void ActivatePlaylistItem(SongListView* list, int row);

// The bytes a record holds.
std::string Bytes(const SongRecord& record);

// Types `keywords` on the search page and presses "Chercher"; returns when
// the search has ended (its last page shown, its message box answered).
void SearchFor(SearchPanel* page, const wxString& keywords);

// Double-clicks row `row` of the search page's result list.
void DoubleClickResult(SearchPanel* page, int row);

// Writes `bytes` to `path`, replacing it.
void WriteFile(const wxString& path, const std::string& bytes);

// A fresh empty directory under the system's temporary one.
wxString MakeTempDir();

namespace player {
class Player;
}

// Until the engine has looked at the song in the player: its length shows,
// or it is refused (none in the player: at once). False after 10 s.
bool WaitUntilLooked(const player::Player& model);
