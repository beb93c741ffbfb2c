// The whole road of a song in the real main window, against the bundled
// catalogue service: search, load, playlist, play, next, delete.
#include "GuiTestSupport.h"
#include "SoundPlayerPanelProbe.h"
#include "catalogue/ServiceHost.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SongListView.h"
#include "gui/SoundPlayerPanel.h"
#include "loading/LoadQueue.h"
#include "model/SongRecord.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>
#include <wx/listbox.h>
#include <wx/testing.h>

namespace {

class EndToEnd : public testing::Test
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
        m_search = m_frame->GetSearchPage();
        m_results = dynamic_cast<wxListBox*>(m_search->FindWindow(SearchPanel::ID_RESULTS));
        m_playlist = m_frame->GetPlayerPage()->GetList();
    }
    void TearDown() override
    {
        DestroyAndWait(m_frame);
    }


    void Search(const wxString& typed) { SearchFor(m_search, typed); }

    // Queues result `row` and waits until it has reached the playlist, whole.
    SongRecord* Load(int row)
    {
        const int before = m_playlist->RowCount();
        DoubleClickResult(m_search, row);
        if (!WaitFor([&] { return m_playlist->RowCount() == before + 1 && !m_playlist->RowAt(before).arriving; },
                     15000))
            return nullptr;
        // The playlist names its songs by id; the load queue holds them.
        return m_frame->GetLoadQueue().Find(m_playlist->RowAt(before).id);
    }

    std::unique_ptr<CatalogueService> m_service;
    ScopedServiceHost m_host;  // put back after TearDown closed the window
    MainFrame* m_frame = nullptr;
    SearchPanel* m_search = nullptr;
    wxListBox* m_results = nullptr;
    SongListView* m_playlist = nullptr;
};

}  // namespace

TEST_F(EndToEnd, SearchOverSeveralPagesThenLoadTwoSongs)
{
    Search("les");
    ASSERT_GT(m_results->GetCount(), 50u);  // more than one page of results

    for (int row : {0, 1}) {
        SongRecord* song = Load(row);
        ASSERT_NE(song, nullptr) << row;
        EXPECT_EQ(song->GetState(), SongState::Loaded);
        EXPECT_EQ(song->Title(), m_results->GetString(row));
        EXPECT_GT(song->bytes->Size(), 1000u);
        EXPECT_TRUE(song->FileUrl().StartsWith("http://" + m_service->HostPort())) << song->FileUrl();
    }
    EXPECT_EQ(m_playlist->RowCount(), 2);
}

TEST_F(EndToEnd, LoadPlayNextAndDeleteWhilePlaying)
{
    Search("les");
    std::vector<SongId> songs;
    for (int row : {0, 1, 2}) {
        const SongRecord* song = Load(row);
        ASSERT_NE(song, nullptr);
        songs.push_back(song->id);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_playlist->RowAt(i).title, m_results->GetString(i));

    PlayerPanel* page = m_frame->GetPlayerPage();
    SoundPlayerPanel* player = page->GetPlayer();
    EXPECT_EQ(page->GetCurrent(), 0);  // loaded, silent
    EXPECT_FALSE(player->GetModel().PlaybackOn());

    // Play the second; when it ends (2 s) the third plays.
    const SoundPlayerPanelProbe probe(player);
    ActivatePlaylistItem(m_playlist, 1);
    EXPECT_TRUE(probe.Sounding());
    ASSERT_TRUE(WaitFor([&] { return page->GetCurrent() == 2; }, 8000));
    EXPECT_TRUE(probe.Sounding());

    // Delete it while it plays: the first plays.
    m_playlist->SelectRow(2);
    wxTEST_DIALOG(Click(page->FindWindow(wxID_DELETE)), wxExpectModal<wxMessageDialog>(wxYES));
    EXPECT_EQ(m_playlist->RowCount(), 2);
    EXPECT_EQ(page->GetCurrent(), 0);
    EXPECT_TRUE(probe.Sounding());
    EXPECT_EQ(m_frame->GetLoadQueue().Find(songs[2]), nullptr);  // freed by its owner
    EXPECT_NE(m_frame->GetLoadQueue().Find(songs[0]), nullptr);
}
