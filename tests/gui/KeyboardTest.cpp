// The program driven from the keyboard alone, with real key presses (XTest
// through wxUIActionSimulator) on the real main window, against the bundled
// catalogue service: no mouse event anywhere.
#include "GuiTestSupport.h"
#include "catalogue/ServiceHost.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SongListView.h"
#include "player/Player.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <set>

namespace {

class KeyboardOnly : public testing::Test
{
protected:
    void SetUp() override
    {
        CatalogueService::Settings settings;
        settings.songSeconds = 2;
        m_service = std::make_unique<CatalogueService>(settings);
        ASSERT_TRUE(m_service->IsRunning());
        SetServiceHostForTesting(m_service->HostPort());
        m_frame = new MainFrame();
        m_frame->Show();
        // There is no window manager to give the new window the keyboard:
        // give it as one would (the pointer stays where it is).
        ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
        m_search = SearchPageWindows(m_frame->GetSearchPage());
        m_keywords = dynamic_cast<wxTextCtrl*>(m_search.page->FindWindow(SearchPanel::ID_KEYWORDS));
        m_playlist = m_frame->GetPlayerPage()->GetList();
        ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_keywords; }, 5000))
            << "the keyword field does not have the focus at start, "
            << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetClassInfo()->GetClassName() : L"nothing")
            << " has it";
    }
    void TearDown() override
    {
        DestroyAndWait(m_frame);
    }

    // Presses `key` (with `modifiers`) where the focus is, and lets the
    // program answer.
    void Press(int key, int modifiers = wxMOD_NONE)
    {
        m_keys.Char(key, modifiers);
    }
    void Type(const char* text)
    {
        m_keys.Text(text);
        WaitFor([&] { return m_keywords->GetValue().EndsWith(text); }, 2000);
    }
    // Tab until `window` has the focus; false when it never comes.
    bool TabTo(wxWindow* window)
    {
        for (int tries = 0; tries < 20 && wxWindow::FindFocus() != window; ++tries) {
            wxWindow* was = wxWindow::FindFocus();
            Press(WXK_TAB);
            WaitFor([&] { return wxWindow::FindFocus() != was; }, 1000);
        }
        return wxWindow::FindFocus() == window;
    }
    // Types keywords, Enter; Tab to the results; Enter, Down, Enter, Down,
    // Enter: three songs queued, and loaded.
    void LoadThreeSongs()
    {
        Type("les");
        Press(WXK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return SearchEnded() && m_search.results->GetCount() > 3; }, 15000))
            << "typed \"" << m_keywords->GetValue() << "\", found " << m_search.results->GetCount();

        ASSERT_TRUE(TabTo(m_search.results));
        Press(WXK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return m_playlist->RowCount() + m_search.queue->RowCount() >= 1; }, 5000));
        EXPECT_EQ(m_search.results->GetSelection(), 0);
        for (int row : {1, 2}) {
            Press(WXK_DOWN);
            ASSERT_TRUE(WaitFor([&] { return m_search.results->GetSelection() == row; }, 2000))
                << "Down leaves the selection on " << m_search.results->GetSelection();
            Press(WXK_RETURN);
        }
        ASSERT_TRUE(WaitFor([&] { return m_playlist->RowCount() == 3 && m_search.LoadsIdle(); }, 30000))
            << m_playlist->RowCount() << " songs found, " << m_search.queue->RowCount() << " queued";
        // In the order they were found.
        std::multiset<wxString> loaded, queued;
        for (int row : {0, 1, 2}) {
            loaded.insert(m_playlist->RowAt(row).title);
            queued.insert(m_search.results->GetString(row));
        }
        EXPECT_EQ(loaded, queued);
    }
    bool SearchEnded() const { return !m_search.page->IsSearching() && ShownProgressDialog() == nullptr; }
    // On the search page, Enter queues the next result, from a catalogue that
    // sends it slowly: it joins the playlist and arrives for many seconds.
    // Back on the listening page once it has joined.
    void QueueAnArrivingSong()
    {
        CatalogueService::Settings settings;
        settings.songSeconds = 2;
        settings.rate = 1000;  // bytes a second: a 2 s song takes some 16 s
        m_slowService = std::make_unique<CatalogueService>(settings);
        ASSERT_TRUE(m_slowService->IsRunning());
        SetServiceHostForTesting(m_slowService->HostPort());  // the same catalogue

        const int songs = m_playlist->RowCount();
        Press(WXK_PAGEUP, wxMOD_CONTROL);
        ASSERT_TRUE(WaitFor([&] { return m_frame->GetNotebook()->GetSelection() == 1; }));
        ASSERT_TRUE(TabTo(m_search.results));
        const int next = m_search.results->GetSelection() + 1;
        Press(WXK_DOWN);
        ASSERT_TRUE(WaitFor([&] { return m_search.results->GetSelection() == next; }));
        Press(WXK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return m_playlist->RowCount() == songs + 1; }, 15000)) << "the song never joined";
        Press(WXK_PAGEDOWN, wxMOD_CONTROL);
        ASSERT_TRUE(WaitFor([&] { return m_frame->GetNotebook()->GetSelection() == 2; }));
    }

    std::unique_ptr<CatalogueService> m_service;
    std::unique_ptr<CatalogueService> m_slowService;
    ScopedServiceHost m_host;
    MainFrame* m_frame = nullptr;
    SearchPageWindows m_search;
    wxTextCtrl* m_keywords = nullptr;
    SongListView* m_playlist = nullptr;
    wxUIActionSimulator m_keys;
    int m_activations = 0;
};

// Answers a message box after checking it, and notes that it came.
class Answer : public wxExpectModalBase<wxMessageDialog>
{
public:
    Answer(const wxString& message, const wxString& caption, int answer, bool& asked)
        : m_message(message), m_caption(caption), m_answer(answer), m_asked(asked)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), m_message);
        EXPECT_EQ(dialog->GetTitle(), m_caption);
        m_asked = true;
        return m_answer;
    }

private:
    wxString m_message, m_caption;
    int m_answer;
    bool& m_asked;
};

}  // namespace

TEST_F(KeyboardOnly, SearchThenQueueThreeResultsWithEnterAndDown)
{
    LoadThreeSongs();
    // Nothing searched again behind the user's back: the last title queued
    // is still the one selected.
    EXPECT_EQ(m_search.results->GetSelection(), 2);
    EXPECT_EQ(wxWindow::FindFocus(), m_search.results);
}

TEST_F(KeyboardOnly, ThePlaylistPlaysMovesRenamesAndDeletes)
{
    LoadThreeSongs();
    player::Player& model = m_frame->GetPlayerPage()->GetModel();
    Press(WXK_PAGEDOWN, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return m_frame->GetNotebook()->GetSelection() == 2; }));
    ASSERT_TRUE(TabTo(m_playlist));

    // Home, Down, Enter: the second song plays.
    Press(WXK_HOME);
    ASSERT_TRUE(WaitFor([&] { return m_playlist->SelectedRow() == 0; })) << m_playlist->SelectedRow();
    Press(WXK_DOWN);
    ASSERT_TRUE(WaitFor([&] { return m_playlist->SelectedRow() == 1; })) << m_playlist->SelectedRow();
    const SongId second = m_playlist->SelectedSong();
    Press(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return model.CurrentId() == second && model.PlaybackOn(); }));

    // Ctrl+Space pauses and plays again.
    Press(WXK_SPACE, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return model.IsPaused(); })) << "Ctrl+Space did not pause";
    Press(WXK_SPACE, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return !model.IsPaused() && model.PlaybackOn(); }));

    // Alt+Down moves it one place down: still the one playing, still selected.
    Press(WXK_DOWN, wxMOD_ALT);
    ASSERT_TRUE(WaitFor([&] { return model.IndexOf(second) == 2; })) << "Alt+Down did not move the song";
    EXPECT_EQ(model.CurrentId(), second);
    EXPECT_EQ(m_playlist->SelectedSong(), second);
    Press(WXK_UP, wxMOD_ALT);
    ASSERT_TRUE(WaitFor([&] { return model.IndexOf(second) == 1; })) << "Alt+Up did not move the song";

    // F2 opens the title; typing and Enter rename it, and that Enter plays
    // nothing: for the song playing, and for a song still arriving, whose
    // row changes as it is edited.
    const struct {
        const char* what;
        bool arriving;
        const char* title;
    } renames[] = {{"the song playing", false, "Nouveau titre"}, {"a song still arriving", true, "Titre en route"}};
    // What Enter and a double-click send the page, counted (the window, which
    // outlives this function, counts into the fixture).
    m_playlist->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
        ++m_activations;
        event.Skip();
    });
    for (const auto& rename : renames) {
        SCOPED_TRACE(rename.what);
        if (rename.arriving) {
            QueueAnArrivingSong();
            ASSERT_TRUE(TabTo(m_playlist));
            Press(WXK_END);
            ASSERT_TRUE(WaitFor([&] { return m_playlist->SelectedRow() == 3; })) << m_playlist->SelectedRow();
        }
        const int row = m_playlist->SelectedRow();
        ASSERT_EQ(model.ArrivalPercent(row) != -1, rename.arriving);
        m_activations = 0;
        const int arrivedAtF2 = model.ArrivalPercent(row);
        Press(WXK_F2);
        ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() != m_playlist; })) << "F2 opened no editor";
        if (rename.arriving) {
            ASSERT_TRUE(WaitFor([&] { return model.ArrivalPercent(row) > arrivedAtF2; }, 10000))
                << "nothing arrived while the title was open";
            EXPECT_NE(wxWindow::FindFocus(), m_playlist) << "the song's arrival closed the editor";
        }
        Press('a', wxMOD_CONTROL);
        m_keys.Text(rename.title);
        Press(WXK_RETURN);
        EXPECT_TRUE(WaitFor([&] { return model.SongAt(row).Title() == rename.title; })) << model.SongAt(row).Title();
        ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_playlist; }));
        EXPECT_EQ(m_activations, 0) << "the Enter that ends the edit played the song";
        EXPECT_TRUE(model.PlaybackOn()) << "the Enter that ends the edit plays nothing new";
        if (rename.arriving)
            EXPECT_NE(model.ArrivalPercent(row), -1) << "renamed once whole only";
        else  // soon after Enter played it; later, its 2 s may be over
            EXPECT_EQ(model.CurrentId(), second);
    }

    // Delete asks first; No keeps the song.
    bool asked = false;
    wxTEST_DIALOG(
        {
            Press(WXK_DELETE);
            WaitFor([&] { return asked; });
        },
        Answer(L"Supprimer \"Titre en route\" de la playlist ?", "Confirmation", wxID_NO, asked));
    EXPECT_TRUE(asked) << "Delete asked nothing";
    EXPECT_EQ(model.Count(), 4);
}

TEST_F(KeyboardOnly, EnterSearchesAfterAVisitToTheListeningPage)
{
    Type("les");
    Press(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return SearchEnded() && m_search.results->GetCount() > 3; }, 15000))
        << "typed \"" << m_keywords->GetValue() << "\", found " << m_search.results->GetCount();

    wxNotebook* notebook = m_frame->GetNotebook();
    Press(WXK_PAGEDOWN, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return notebook->GetSelection() == 2; }, 2000)) << "Ctrl+Page Down";
    Press(WXK_PAGEUP, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return notebook->GetSelection() == 1; }, 2000)) << "Ctrl+Page Up";
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_keywords; }, 2000))
        << "the keyword field does not take the focus when the search page appears";

    const wxString firstFound = m_search.results->GetString(0);
    Press('a', wxMOD_CONTROL);  // the whole field, to type over
    Type("nuit");
    EXPECT_EQ(m_keywords->GetValue(), "nuit");
    Press(WXK_RETURN);
    ASSERT_TRUE(WaitFor(
        [&] { return SearchEnded() && m_search.results->GetCount() > 0 && m_search.results->GetString(0) != firstFound; },
        15000))
        << "Enter did not search again";
}

TEST_F(KeyboardOnly, ArrowsWalkTheTabsWithoutLeavingThem)
{
    // Shift+Tab from the keyword field reaches the tabs.
    wxNotebook* notebook = m_frame->GetNotebook();
    for (int tries = 0; tries < 20 && wxWindow::FindFocus() != notebook; ++tries) {
        wxWindow* was = wxWindow::FindFocus();
        Press(WXK_TAB, wxMOD_SHIFT);
        WaitFor([&] { return wxWindow::FindFocus() != was; }, 1000);
    }
    ASSERT_EQ(wxWindow::FindFocus(), notebook);
    // Through the search page and past it: the focus stays on the tabs.
    for (const auto& [key, page] : {std::pair{WXK_LEFT, 0}, {WXK_RIGHT, 1}, {WXK_RIGHT, 2}, {WXK_LEFT, 1}}) {
        Press(key);
        ASSERT_TRUE(WaitFor([&, page = page] { return notebook->GetSelection() == page; }, 2000)) << page;
        RunEventLoopFor(100);  // time for the keyword field to take the focus, were it to
        EXPECT_EQ(wxWindow::FindFocus(), notebook) << "on page " << page;
    }
    // Tab goes on into the page, to the keyword field first.
    Press(WXK_TAB);
    EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_keywords; }, 2000));
}
