/*
 * Drives real windows from inside the GUI thread's event loop. The input helpers build a wx event
 * by hand and send it straight through the target's handlers, so the handlers have run by the time
 * the helper returns. What those handlers start is then awaited with WaitFor, the polling loop
 * under the other waiting helpers. SearchPageWindows keeps plain pointers into a page, good only
 * while that page lives.
 */
#include "GuiTestSupport.h"

#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SearchProgressDialog.h"
#include "gui/SongListView.h"
#include "model/SongRecord.h"
#include "player/Player.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <algorithm>
#include <fstream>

namespace {
// A count rather than a flag, so that guards can nest: with two alive it is 2, and the end of the
// inner one leaves 1, still active.
int g_realModalAllowed = 0;
}

AllowRealModalDialogs::AllowRealModalDialogs() { ++g_realModalAllowed; }
AllowRealModalDialogs::~AllowRealModalDialogs() { --g_realModalAllowed; }
bool AllowRealModalDialogs::Active() { return g_realModalAllowed > 0; }

// Both checks are EXPECTs, so a wrong text fails the test but the code under test still gets its
// answer and goes on.
int ExpectMessage::OnInvoked(wxMessageDialog* dialog) const
{
    // As text, not as the characters' codes, when they differ.
    EXPECT_EQ(dialog->GetMessage().utf8_string(), m_message.utf8_string());
    EXPECT_EQ(dialog->GetTitle().utf8_string(), m_caption.utf8_string());
    return m_answer;
}

// The host is read at construction, so the guard has to exist before the test sets another one.
ScopedServiceHost::ScopedServiceHost() : m_old(ServiceHost()) {}
ScopedServiceHost::~ScopedServiceHost() { SetServiceHostForTesting(m_old); }

SearchPageWindows::SearchPageWindows(SearchPanel* searchPage) : page(searchPage)
{
    // Only direct children are looked at here, and a later match replaces an earlier one; the
    // lookups by id below also search deeper.
    for (wxWindow* child : page->GetChildren()) {
        if (auto* box = dynamic_cast<wxStaticBox*>(child); box && box->GetLabel().StartsWith(L"Résultats"))
            resultsBox = box;
        if (auto* list = dynamic_cast<SongListView*>(child))
            queue = list;
    }
    results = dynamic_cast<wxListBox*>(page->FindWindow(SearchPanel::ID_RESULTS));
    loader1 = dynamic_cast<LoaderPanel*>(page->FindWindow(SearchPanel::ID_LOADER1));
    loader2 = dynamic_cast<LoaderPanel*>(page->FindWindow(SearchPanel::ID_LOADER2));
}

// Needs both loaders and the queue to have been found on the page.
bool SearchPageWindows::LoadsIdle() const
{
    return !loader1->IsBusy() && !loader2->IsBusy() && queue->RowCount() == 0;
}

SearchProgressDialog* ShownProgressDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<SearchProgressDialog*>(window); dialog && dialog->IsShown())
            return dialog;
    return nullptr;
}

bool ManageLikeAWindowManager(wxTopLevelWindow* window)
{
    // Null until the widget is realized, so the window has to be shown first.
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window->GetHandle()));
    if (!gdkWindow)
        return false;
    // ICCCM's WM_STATE: NormalState, no icon window.
    const GdkAtom wmState = gdk_atom_intern_static_string("WM_STATE");
    // GDK takes 32-bit property data as an array of long, even where a long has 64 bits; the count
    // passed below is in elements, not bytes.
    const long state[2] = {1, 0};
    gdk_property_change(gdkWindow, wmState, wmState, 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(state), 2);
    gdk_window_focus(gdkWindow, GDK_CURRENT_TIME);
    return WaitFor([&] { return window->IsActive(); });
}

void PressEscape(wxWindow* window)
{
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(window);
    window->ProcessWindowEvent(escape);
}

void Click(wxWindow* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

void SearchFor(SearchPanel* page, const wxString& keywords)
{
    // ChangeValue sends no text event, unlike SetValue.
    static_cast<wxTextCtrl*>(page->FindWindow(SearchPanel::ID_KEYWORDS))->ChangeValue(keywords);
    Click(page->FindWindow(wxID_FIND));
    // The page may go meanwhile (its window closed during the search).
    const wxWeakRef<SearchPanel> watched(page);
    WaitFor([&] { return !watched || !watched->IsSearching(); }, 30000);
}

void ActivatePlaylistItem(SongListView* list, int row)
{
    // A double-click selects the row it activates.
    list->SelectRow(row);
    // The event carries the list's current selection, which is why the row is selected first.
    wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_ACTIVATED, list, list->GetSelection());
    list->ProcessWindowEvent(event);
}

std::string Bytes(const SongRecord& record)
{
    return record.bytes->Copy();
}

void DoubleClickResult(SearchPanel* page, int row)
{
    wxWindow* results = page->FindWindow(SearchPanel::ID_RESULTS);
    wxCommandEvent event(wxEVT_LISTBOX_DCLICK, SearchPanel::ID_RESULTS);
    // The row travels in the event alone; the list's own selection is not changed here.
    event.SetInt(row);
    event.SetEventObject(results);
    results->ProcessWindowEvent(event);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    // A condition that already holds returns at once, without serving a single event.
    if (done())
        return true;
    // The test waits inside a loop of its own, serving the events the code
    // under test queues for the GUI thread.
    wxGUIEventLoop loop;
    wxStopWatch clock;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A loop run by the code under test may be the one running now (a
        // key press that starts a search): end ours once it is back.
        if ((done() || clock.Time() >= timeoutMs) && loop.IsRunning())
            loop.Exit();
    });
    // The condition is tried about every 5 ms and once more after the loop, so it may run again
    // after it was true and should have no side effects. A nested loop can hold the return back
    // beyond the time limit.
    poll.Start(5);
    loop.Run();
    return done();
}

void DestroyAndWait(wxWindow* window)
{
    // A top-level window's Destroy is deferred, so the weak reference tells when it has really
    // gone.
    wxWeakRef<wxWindow> ref(window);
    window->Destroy();
    WaitFor([&] { return !ref; });
}

void RunEventLoopFor(int ms)
{
    wxStopWatch clock;
    // The condition ends the wait: for 100 ms, at the first poll from 100 on, with the limit of
    // 1100 only as a backstop.
    WaitFor([&] { return clock.Time() >= ms; }, ms + 1000);
}

std::vector<wxTextCtrl*> WelcomeTextBoxes(MainFrame* frame)
{
    std::vector<wxTextCtrl*> boxes;
    WaitFor([&] {
        boxes = ChildrenOfKind<wxTextCtrl>(frame->GetNotebook()->GetPage(0));
        return !boxes.empty();
    });
    return boxes;
}

void WriteFile(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

wxString MakeTempDir()
{
    wxString base = wxFileName::CreateTempFileName("sonvyr");
    // wxWidgets creates the file to reserve the name; it must go before a directory can take that
    // name.
    wxRemoveFile(base);
    wxFileName::Mkdir(base, 0700);
    return base;
}

bool WaitUntilLooked(const player::Player& model)
{
    return WaitFor([&] { return model.Current() < 0 || model.LengthMs() > 0 || model.IsRefused(); }, 10000);
}
