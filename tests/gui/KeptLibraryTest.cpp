// The main window over a session that keeps its library: what a user does
// in one run is there in the next, as they left it.
#include "GuiTestSupport.h"
#include "catalogue/ServiceHost.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SongListView.h"
#include "gui/SoundPlayerPanel.h"
#include "library/LibraryStore.h"
#include "model/PlaylistLogic.h"
#include "player/Player.h"
#include "session/Session.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>
#include <stdlib.h>

namespace {

// Open and Close may be called in turn within one test: each Open reads the same directory under
// m_root, while the catalogue service runs on throughout.
class KeptLibrary : public testing::Test
{
protected:
    void SetUp() override
    {
        CatalogueService::Settings settings;
        settings.songSeconds = 2;
        m_service = std::make_unique<CatalogueService>(settings);
        ASSERT_TRUE(m_service->IsRunning());
        SetServiceHostForTesting(m_service->HostPort());
        char pattern[] = "/tmp/kept-library-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        m_root = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // Still set when a test ends with its window open. The window goes before the directory,
        // since its session holds the library stored there.
        if (m_frame)
            DestroyAndWait(m_frame);
        std::filesystem::remove_all(m_root);
    }

    // The window as the program opens it: the library's settings first,
    // its songs once it is up.
    void Open()
    {
        std::string error;
        auto store = library::LibraryStore::Open(m_root + "/wxsonvyr-player", &error);
        ASSERT_TRUE(store) << error;
        // Read before the store is moved into the library below, which leaves this pointer null.
        const auto kept = store->Settings();
        SessionOptions options;
        options.library = std::make_unique<library::Library>(std::move(store));
        m_frame = new MainFrame(std::make_unique<Session>(std::move(options)), kept);
        m_frame->Show();
        bool back = false;
        // Restore reports its end through the callback, so the songs can be relied on only after
        // the wait.
        m_frame->GetSession().Restore([&] { back = true; });
        ASSERT_TRUE(WaitFor([&] { return back; }));
    }
    // Closed as a user closes it.
    void Close()
    {
        // Watches the window through its deferred destruction, as m_frame itself does not turn
        // null.
        const wxWeakRef<MainFrame> frame(m_frame);
        m_frame->Close();
        ASSERT_TRUE(WaitFor([&] { return !frame; }));
        // Keeps TearDown from destroying the same window again.
        m_frame = nullptr;
    }

    // These accessors go through m_frame, so they work only between Open and Close, and what they
    // return belongs to that one window.
    player::Player& Model() const { return m_frame->GetSession().Player(); }
    SongListView* Playlist() const { return m_frame->GetPlayerPage()->GetList(); }
    wxTextCtrl* Keywords() const
    {
        return dynamic_cast<wxTextCtrl*>(m_frame->GetSearchPage()->FindWindow(SearchPanel::ID_KEYWORDS));
    }
    std::vector<wxString> Titles() const
    {
        std::vector<wxString> titles;
        for (int row = 0; row < Playlist()->RowCount(); ++row)
            titles.push_back(Playlist()->RowAt(row).title);
        return titles;
    }

    std::unique_ptr<CatalogueService> m_service;
    // Declared after m_service and so destroyed before it: the former host is back before the
    // service goes.
    ScopedServiceHost m_host;
    std::string m_root;
    MainFrame* m_frame = nullptr;
};

}  // namespace

TEST_F(KeptLibrary, QueueRenameMoveAndVolumeAreBackAfterAClose)
{
    Open();
    SearchFor(m_frame->GetSearchPage(), "les");
    for (int row : {0, 1, 2}) {
        DoubleClickResult(m_frame->GetSearchPage(), row);
        // Each song must be whole before the next is asked for, which fixes the playlist's order:
        // after row 1, two rows with the second no longer arriving.
        ASSERT_TRUE(WaitFor([&] { return Playlist()->RowCount() == row + 1 && !Playlist()->RowAt(row).arriving; }, 15000));
    }
    Model().Rename(1, L"Mon titre à moi");
    // With songs A, B, C, the rename gives A, X, C and this move gives C, A, X, so the new title
    // is expected at index 2.
    Model().Move(2, PlaylistMove::Top);
    Model().SetVolume(200);
    m_frame->GetNotebook()->SetSelection(2);
    m_frame->SetSize(wxSize(900, 700));
    // Copied while the window is open, to compare with the list of the next one.
    const std::vector<wxString> titles = Titles();
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[2], L"Mon titre à moi");
    Close();

    // A new window and session over the same directory: whatever matches below came through the
    // stored library.
    Open();
    EXPECT_EQ(Titles(), titles);
    EXPECT_EQ(Model().Volume(), 200);
    auto* volume = dynamic_cast<wxSlider*>(m_frame->FindWindow(SoundPlayerPanel::ID_VOLUME));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetValue(), 200) << "the slider shows it too";
    EXPECT_EQ(m_frame->GetNotebook()->GetSelection(), 2);
    EXPECT_EQ(m_frame->GetSize(), wxSize(900, 700));
    EXPECT_EQ(Keywords()->GetValue(), "les");
    // No wait here: once Restore has reported its end, no row may still be arriving.
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(Playlist()->RowAt(row).arriving) << "every song whole, from its file";
}
