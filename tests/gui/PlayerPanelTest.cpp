// The listening page on a real window: playlist, commands and playback
// through the real sound layer (SDL's dummy driver).
#include "GuiTestSupport.h"
#include "LoaderTestRig.h"
#include "SoundPlayerPanelProbe.h"
#include "gui/AboutDlg.h"
#include "gui/PlayerPanel.h"
#include "gui/SongListView.h"
#include "gui/SoundPlayerPanel.h"
#include "model/FormatSize.h"
#include "model/SongRecord.h"
#include "model/TextContrast.h"
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "session/WxDispatcher.h"
#include "support/Mp3Clips.h"

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Answers the save dialog with `path`, after checking the name it offered.
class SaveAs : public wxExpectModalBase<wxFileDialog>
{
public:
    SaveAs(const wxString& offeredName, const wxString& path) : m_offered(offeredName), m_path(path) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetFilename(), m_offered);
        EXPECT_EQ(dialog->GetWildcard(), "Fichiers mp3|*.mp3");
        EXPECT_EQ(dialog->GetMessage(), "Enregistrement au format mp3");
        if (m_path.empty())
            return wxID_CANCEL;
        dialog->SetPath(m_path);
        // Setting the path leaves GTK an idle task in the chooser, which a
        // shown dialog runs while it is up; this one is never shown, so it
        // gets that turn of the loop now, or the task later finds the
        // chooser's widgets gone (criticals).
        RunEventLoopFor(50);
        return wxID_OK;
    }

private:
    wxString m_offered, m_path;
};

// Counts the ends of songs as the player model tells them.
class SongEndCounter : public player::PlayerObserver
{
public:
    int ends = 0;
    wxStopWatch sinceEnd;  // the model plays the next song right after

private:
    void OnPlayerChanged(unsigned what) override
    {
        if (what & player::change::kSongEnded) {
            ++ends;
            sinceEnd.Start();
        }
    }
};

// Further into a song than a song just started from its beginning can read
// (the decoder of the 8 kHz clips runs 572 ms ahead at most).
constexpr unsigned kLaterMs = 1000;

std::string ReadFile(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PlayerPanelTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_clip = new std::string(MakeToneMp3(1200));
        s_longClip = new std::string(MakeToneMp3(30000, 8000, 24));
    }
    static void TearDownTestSuite()
    {
        delete s_clip;
        delete s_longClip;
    }

    void SetUp() override { MakePage(); }

    // The page on its window (again, for a test that wants it made anew).
    void MakePage()
    {
        if (m_frame)
            DestroyAndWait(m_frame);
        m_model = std::make_unique<Model>();
        m_model->player.SetDeleteHandler([this](SongId id) { m_deleted.push_back(id); });
        m_frame = new wxFrame(nullptr, wxID_ANY, "listening", wxDefaultPosition, wxSize(600, 410));
        m_page = new PlayerPanel(m_frame, m_model->player);
        m_list = m_page->GetList();
        m_probe = std::make_unique<SoundPlayerPanelProbe>(m_page->GetPlayer());
        m_songEndsConnection = m_page->GetModel().Connect(m_songEnds);
        m_frame->Show();
    }
    void TearDown() override
    {
        DestroyAndWait(m_frame);
        m_songEndsConnection.Disconnect();
        m_model.reset();
    }

    SongRecord* AddSong(const wxString& title, const std::string& bytes = *s_longClip)
    {
        m_owned.push_back(std::make_unique<SongRecord>("1", title));
        SongRecord* record = m_owned.back().get();
        record->SetFileUrl("http://h/radio/1/sounds/" + title + ".mp3");
        record->bytes->Append(bytes.data(), bytes.size());
        record->bytes->Complete();
        record->SetState(SongState::Loaded);
        m_records.push_back(record);
        return record;
    }

    // Gives the page, in order, each loaded song of the test that its list
    // lacks (and that it has not deleted), as the main window gives it each
    // song whose load finished.
    void AddLoadedSongs()
    {
        for (SongRecord* record : m_records) {
            const bool deleted = std::find(m_deleted.begin(), m_deleted.end(), record->id) != m_deleted.end();
            if (record->GetState() == SongState::Loaded && !deleted && m_list->RowOf(record->id) == -1)
                m_page->GetModel().Add(*record);
        }
        ASSERT_TRUE(WaitUntilLooked(m_page->GetModel()));
    }

    // Songs named "A", "B", ... in the playlist.
    void AddSongs(int count)
    {
        for (int i = 0; i < count; ++i)
            AddSong(wxString(wxUniChar('A' + i)));
        AddLoadedSongs();
    }

    wxString Order() const
    {
        wxString order;
        for (int i = 0; i < m_list->RowCount(); ++i)
            order += m_list->RowAt(i).title;
        return order;
    }

    void Select(int row) { m_list->SelectRow(row); }

    // Nothing selected, as a click beside the rows leaves it.
    void Deselect()
    {
        m_list->UnselectAll();
        wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, m_list, wxDataViewItem());
        m_list->ProcessWindowEvent(changed);
    }

    void Activate(int row) { ActivatePlaylistItem(m_list, row); }

    // What the list shows of a row: its attributes (none: the theme's).
    wxDataViewItemAttr Looks(int row) const
    {
        wxDataViewItemAttr attr;
        static_cast<wxDataViewIndexListModel*>(m_list->GetModel())->GetAttrByRow(unsigned(row), 0, attr);
        return attr;
    }

    // The title as in place editing leaves it (the toolkit hands the
    // edited text to the list's model); Escape hands nothing.
    void EditTitle(int row, const wxString& title)
    {
        wxDataViewModel* model = m_list->GetModel();
        model->ChangeValue(wxVariant(title), static_cast<wxDataViewIndexListModel*>(model)->GetItem(unsigned(row)), 0);
    }

    void Click(long id)
    {
        wxWindow* button = m_page->FindWindow(id);
        ASSERT_NE(button, nullptr);
        ::Click(button);
    }

    void PlayerButton(long id) { ::Click(m_page->GetPlayer()->FindWindow(id)); }

    bool Enabled(long id) const { return m_page->FindWindow(id)->IsEnabled(); }

    wxString PlayerTitle() const
    {
        for (wxWindow* child : m_page->GetPlayer()->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                return text->GetLabelText();  // the title is the player's first text
        return "?";
    }

    // The colour a row is drawn in: its own, else the theme's list text.
    wxColour TextColour(int row) const
    {
        const wxDataViewItemAttr looks = Looks(row);
        return looks.HasColour() ? looks.GetColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    }

    // In bold italic, in a colour of its own unless selected (the theme's
    // selection colours then), and said in words.
    bool Highlighted(int row) const
    {
        const wxDataViewItemAttr looks = Looks(row);
        const bool coloured = looks.HasColour() || m_list->SelectedRow() == row;
        return looks.GetBold() && looks.GetItalic() && coloured && !m_list->RowAt(row).state.empty();
    }

    // The whole of a row's title fits in the column, in the font it is
    // drawn in.
    bool LabelFits(int row) const
    {
        const wxFont font = Looks(row).GetEffectiveFont(m_list->GetFont());
        int width = 0, height = 0;
        m_list->GetTextExtent(m_list->RowAt(row).title, &width, &height, nullptr, nullptr, &font);
        return width <= m_list->TitleColumn()->GetWidth();
    }

    // Exactly one row is drawn as the current one: `row`.
    void ExpectCurrent(int row) const
    {
        EXPECT_EQ(m_page->GetCurrent(), row);
        for (int i = 0; i < m_list->RowCount(); ++i)
            EXPECT_EQ(Highlighted(i), i == row) << "row " << i;
        if (row >= 0) {
            EXPECT_EQ(PlayerTitle(), m_list->RowAt(row).title);
        }
    }

    wxString SelectedTitle() const
    {
        const int row = m_list->SelectedRow();
        return row == -1 ? wxString("-") : m_list->RowAt(row).title;
    }

    // What the page shows, as the session holds it.
    struct Model
    {
        WxDispatcher dispatcher;
        player::EngineSoundOutput sound{dispatcher};
        player::Player player{sound};
    };

    std::vector<std::unique_ptr<SongRecord>> m_owned;  // freed with the fixture, after the window and the model
    std::unique_ptr<Model> m_model;
    wxFrame* m_frame = nullptr;
    PlayerPanel* m_page = nullptr;
    SongListView* m_list = nullptr;
    std::unique_ptr<SoundPlayerPanelProbe> m_probe;
    SongEndCounter m_songEnds;
    Connection m_songEndsConnection;
    std::vector<SongRecord*> m_records;
    std::vector<SongId> m_deleted;                     // what the page asked its owner to free
    static std::string* s_clip;
    static std::string* s_longClip;
};

std::string* PlayerPanelTest::s_clip = nullptr;
std::string* PlayerPanelTest::s_longClip = nullptr;

}  // namespace

TEST_F(PlayerPanelTest, LoadedSongsJoinInOrderAndTheFirstWaitsInThePlayer)
{
    EXPECT_EQ(m_page->GetCurrent(), -1);
    for (long id : {PlayerPanel::ID_MOVE_TOP, PlayerPanel::ID_MOVE_UP, PlayerPanel::ID_MOVE_DOWN,
                    PlayerPanel::ID_MOVE_BOTTOM, long(wxID_PROPERTIES), long(wxID_DELETE), long(wxID_SAVE)})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(wxID_ABOUT));
    SoundPlayerPanel* player = m_page->GetPlayer();
    for (long id : {SoundPlayerPanel::ID_PLAY, SoundPlayerPanel::ID_STOP, SoundPlayerPanel::ID_PREVIOUS, SoundPlayerPanel::ID_NEXT})
        EXPECT_FALSE(player->FindWindow(id)->IsEnabled());

    // A record still loading stays out; only records the list lacks join.
    AddSong("A");
    AddSong("B")->SetState(SongState::Locating);
    AddLoadedSongs();
    EXPECT_EQ(Order(), "A");
    ExpectCurrent(0);
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    EXPECT_TRUE(player->FindWindow(SoundPlayerPanel::ID_PLAY)->IsEnabled());
    EXPECT_FALSE(player->FindWindow(SoundPlayerPanel::ID_NEXT)->IsEnabled());

    Activate(0);  // the current song: nothing happens
    EXPECT_FALSE(player->GetModel().PlaybackOn());

    m_records[1]->SetState(SongState::Loaded);
    AddSong("C");
    AddLoadedSongs();
    AddLoadedSongs();
    EXPECT_EQ(Order(), "ABC");
    ExpectCurrent(0);
    EXPECT_TRUE(player->FindWindow(SoundPlayerPanel::ID_NEXT)->IsEnabled());
    EXPECT_TRUE(player->FindWindow(SoundPlayerPanel::ID_PREVIOUS)->IsEnabled());
}

TEST_F(PlayerPanelTest, CommandButtonsFollowTheSelection)
{
    AddSongs(1);
    Select(0);
    EXPECT_TRUE(Enabled(wxID_PROPERTIES) && Enabled(wxID_DELETE) && Enabled(wxID_SAVE));
    EXPECT_FALSE(Enabled(PlayerPanel::ID_MOVE_UP) || Enabled(PlayerPanel::ID_MOVE_DOWN));

    AddSong("B");
    AddSong("C");
    AddLoadedSongs();
    const struct {
        long selected;
        bool up, down;
    } cases[] = {{0, false, true}, {1, true, true}, {2, true, false}};
    for (const auto& c : cases) {
        Select(c.selected);
        EXPECT_EQ(Enabled(PlayerPanel::ID_MOVE_TOP), c.up) << c.selected;
        EXPECT_EQ(Enabled(PlayerPanel::ID_MOVE_UP), c.up) << c.selected;
        EXPECT_EQ(Enabled(PlayerPanel::ID_MOVE_DOWN), c.down) << c.selected;
        EXPECT_EQ(Enabled(PlayerPanel::ID_MOVE_BOTTOM), c.down) << c.selected;
        EXPECT_TRUE(Enabled(wxID_DELETE));
    }
    Deselect();
    EXPECT_FALSE(Enabled(PlayerPanel::ID_MOVE_UP) || Enabled(PlayerPanel::ID_MOVE_DOWN) || Enabled(wxID_DELETE) ||
                 Enabled(wxID_SAVE) || Enabled(wxID_PROPERTIES));
    EXPECT_TRUE(Enabled(wxID_ABOUT));
}

TEST_F(PlayerPanelTest, MovesKeepTheHighlightOnTheSameSong)
{
    // (command, selected, current) -> (order, current), on the list ABCD.
    const struct {
        long button;
        long selected, current;
        const char* order;
        long newCurrent;
    } cases[] = {
        {PlayerPanel::ID_MOVE_TOP, 2, 2, "CABD", 0},    {PlayerPanel::ID_MOVE_TOP, 3, 1, "DABC", 2},
        {PlayerPanel::ID_MOVE_UP, 2, 1, "ACBD", 2},     {PlayerPanel::ID_MOVE_UP, 1, 3, "BACD", 3},
        {PlayerPanel::ID_MOVE_DOWN, 1, 2, "ACBD", 1},   {PlayerPanel::ID_MOVE_DOWN, 0, 0, "BACD", 1},
        {PlayerPanel::ID_MOVE_BOTTOM, 0, 0, "BCDA", 3}, {PlayerPanel::ID_MOVE_BOTTOM, 1, 3, "ACDB", 2},
        {PlayerPanel::ID_MOVE_UP, 0, 2, "ABCD", 2},     {PlayerPanel::ID_MOVE_DOWN, 3, 2, "ABCD", 2},
    };
    AddSongs(4);
    for (const auto& c : cases) {
        // Back to ABCD with the song `current` in the player.
        MakePage();
        AddLoadedSongs();
        Activate(c.current);
        const bool playing = m_page->GetPlayer()->GetModel().PlaybackOn();
        Select(c.selected);
        const wxString moved = m_list->RowAt(c.selected).title;

        Click(c.button);
        SCOPED_TRACE(::testing::Message() << c.button << " " << c.selected << " " << c.current);
        EXPECT_EQ(Order(), c.order);
        ExpectCurrent(c.newCurrent);
        EXPECT_EQ(SelectedTitle(), moved);
        EXPECT_EQ(m_page->GetPlayer()->GetModel().PlaybackOn(), playing);
    }
}

TEST_F(PlayerPanelTest, ARowDraggedWithThePointerMovesTheSongAndTheCurrentOnePlaysOn)
{
    AddSongs(4);
    Activate(1);  // B plays
    ASSERT_TRUE(m_probe->Sounding());
    ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
    const wxDataViewIndexListModel* rows = static_cast<wxDataViewIndexListModel*>(m_list->GetModel());
    const auto onScreen = [&](int row) {
        const wxRect rect = m_list->GetItemRect(rows->GetItem(unsigned(row)), m_list->TitleColumn());
        return m_list->ClientToScreen(rect.GetPosition() + wxPoint(10, rect.height / 2));
    };
    ASSERT_TRUE(WaitFor([&] { return m_list->GetItemRect(rows->GetItem(3), m_list->TitleColumn()).height > 0; }));

    // B, the current song, onto D's row; then A onto the row below all.
    wxUIActionSimulator pointer;
    const struct {
        int from;
        wxPoint to;
        const char* order;
        int current;
    } drags[] = {{1, onScreen(3), "ACDB", 3}, {0, onScreen(3) + wxPoint(0, 3 * onScreen(1).y - 3 * onScreen(0).y), "CDBA", 2}};
    for (const auto& drag : drags) {
        const wxPoint start = onScreen(drag.from);
        pointer.MouseMove(start);
        pointer.MouseDown();
        for (int step = 1; step <= 10; ++step) {
            const wxPoint at = start + (drag.to - start) * step / 10;
            pointer.MouseMove(at);
            WaitFor([&] { return wxGetMousePosition() == at; }, 1000);
        }
        pointer.MouseUp();
        EXPECT_TRUE(WaitFor([&] { return Order() == drag.order; })) << Order();
        ExpectCurrent(drag.current);
        EXPECT_TRUE(m_probe->Sounding()) << "the current song plays on";
        EXPECT_TRUE(m_page->GetPlayer()->GetModel().PlaybackOn());
    }
}

TEST_F(PlayerPanelTest, ActivationNextAndPreviousWrapAround)
{
    AddSongs(3);
    SoundPlayerPanel* player = m_page->GetPlayer();

    // Stopped: next and previous only load (and select).
    PlayerButton(SoundPlayerPanel::ID_PREVIOUS);
    ExpectCurrent(2);
    EXPECT_EQ(SelectedTitle(), "C");
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    PlayerButton(SoundPlayerPanel::ID_NEXT);
    ExpectCurrent(0);
    EXPECT_FALSE(player->GetModel().PlaybackOn());

    // Playing: the next song plays from its start.
    const auto& probe = *m_probe;
    Activate(1);
    ExpectCurrent(1);
    EXPECT_TRUE(probe.Sounding());
    ASSERT_TRUE(WaitFor([&] { return probe.HeardMs() > kLaterMs; }, 5000));
    wxStopWatch sinceNext;
    PlayerButton(SoundPlayerPanel::ID_NEXT);
    ExpectHeardSince(probe, 0, sinceNext, 0, DecoderLeadMs(8000));
    ExpectCurrent(2);
    EXPECT_TRUE(probe.Sounding());

    // Paused: next plays too.
    ASSERT_TRUE(WaitFor([&] { return probe.HeardMs() > kLaterMs; }, 5000));
    PlayerButton(SoundPlayerPanel::ID_PLAY);
    EXPECT_TRUE(player->GetModel().IsPaused());
    sinceNext.Start();
    PlayerButton(SoundPlayerPanel::ID_NEXT);
    ExpectHeardSince(probe, 0, sinceNext, 0, DecoderLeadMs(8000));
    ExpectCurrent(0);
    EXPECT_TRUE(probe.Sounding());
    PlayerButton(SoundPlayerPanel::ID_PREVIOUS);
    ExpectCurrent(2);
}

TEST_F(PlayerPanelTest, TheEndOfASongPlaysTheNextAndOneSongRepeats)
{
    const auto& probe = *m_probe;
    AddSong("solo", *s_clip);
    AddLoadedSongs();
    SoundPlayerPanel* player = m_page->GetPlayer();
    PlayerButton(SoundPlayerPanel::ID_NEXT);  // fewer than two songs: nothing
    ExpectCurrent(0);

    Activate(0);  // already current: does not start it
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    PlayerButton(SoundPlayerPanel::ID_PLAY);
    ASSERT_TRUE(probe.Sounding());
    // The clip lasts 1.2 s; when it ends it starts again from its beginning.
    ASSERT_TRUE(WaitFor([&] { return m_songEnds.ends == 1; }, 5000));
    ExpectHeardSince(probe, 0, m_songEnds.sinceEnd);
    EXPECT_TRUE(probe.Sounding());
    ExpectCurrent(0);

    // A new song does not disturb playback.
    const std::uint64_t playing = probe.PlayingId();
    const unsigned heard = probe.HeardMs();
    AddSong("next", *s_clip);
    AddLoadedSongs();
    EXPECT_EQ(probe.PlayingId(), playing);
    EXPECT_GE(probe.HeardMs(), heard);
    EXPECT_TRUE(probe.Sounding());

    ASSERT_TRUE(WaitFor([&] { return m_songEnds.ends == 2; }, 5000));
    ExpectCurrent(1);
    // Both songs are whole: the next one took over without a gap, and the
    // model hears of it from the engine through the event loop, a little
    // later on a busy machine.
    ExpectHeardSince(probe, 0, m_songEnds.sinceEnd, 0, kDecoderLeadMs + 250);
    EXPECT_TRUE(probe.Sounding());
    ASSERT_TRUE(WaitFor([&] { return m_songEnds.ends == 3; }, 5000));
    ExpectCurrent(0);  // wraps to the first
    EXPECT_TRUE(probe.Sounding());
}

// Bytes the sound layer will not play: what a broken download may hold.
const std::string kNotASong = "<html><body>Erreur 500</body></html>";

TEST_F(PlayerPanelTest, ARefusedSongShowsItsTitleAndNextAndPreviousGoOnAsFromAnyOther)
{
    const auto& probe = *m_probe;
    AddSong("A");
    AddSong("B", kNotASong);
    AddSong("C");
    AddLoadedSongs();
    SoundPlayerPanel* player = m_page->GetPlayer();

    // Stopped: next and previous only load, the refused song too (found out
    // by the engine's thread, which tells it).
    PlayerButton(SoundPlayerPanel::ID_NEXT);
    ExpectCurrent(1);
    ASSERT_TRUE(WaitUntilLooked(player->GetModel()));
    ExpectRefusedShown(probe, "B");
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    PlayerButton(SoundPlayerPanel::ID_NEXT);
    ExpectCurrent(2);
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    ASSERT_TRUE(WaitUntilLooked(player->GetModel()));  // its length comes from the engine's thread
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 00:30");

    // Playing or paused: the refused song shows, nothing plays, and the song
    // after it (either way) plays.
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "playing");
        Activate(0);
        ASSERT_TRUE(probe.Sounding());
        if (pause)
            PlayerButton(SoundPlayerPanel::ID_PLAY);
        PlayerButton(SoundPlayerPanel::ID_NEXT);
        ExpectCurrent(1);
        ExpectRefusedShown(probe, "B");
        EXPECT_EQ(SelectedTitle(), "B");
        PlayerButton(SoundPlayerPanel::ID_NEXT);
        ExpectCurrent(2);
        EXPECT_TRUE(probe.Sounding());
        PlayerButton(SoundPlayerPanel::ID_PREVIOUS);
        ExpectRefusedShown(probe, "B");
        PlayerButton(SoundPlayerPanel::ID_PREVIOUS);
        ExpectCurrent(0);
        EXPECT_TRUE(probe.Sounding());
    }

    // A refused song activated: current, shown, silent.
    Activate(1);
    ExpectCurrent(1);
    ExpectRefusedShown(probe, "B");
}

TEST_F(PlayerPanelTest, TheEndOfASongPassesOverSongsThePlayerRefuses)
{
    const auto& probe = *m_probe;
    AddSong("A", *s_clip);
    AddSong("B", kNotASong);
    AddSong("C", *s_clip);
    AddLoadedSongs();
    PlayerButton(SoundPlayerPanel::ID_PLAY);
    ASSERT_TRUE(probe.Sounding());

    ASSERT_TRUE(WaitFor([&] { return m_songEnds.ends == 1; }, 5000));
    ExpectCurrent(2);
    EXPECT_TRUE(probe.Sounding());
    ASSERT_TRUE(WaitFor([&] { return m_songEnds.ends == 2; }, 5000));
    ExpectCurrent(0);
    EXPECT_TRUE(probe.Sounding());

    // Once round the list at most: with every other song refused, the one
    // that ended starts again.
    Select(2);
    wxTEST_DIALOG(Click(wxID_DELETE), wxExpectModal<wxMessageDialog>(wxYES));
    EXPECT_EQ(Order(), "AB");
    ASSERT_TRUE(WaitFor([&] { return m_songEnds.ends == 3; }, 5000));
    ExpectCurrent(0);
    EXPECT_TRUE(probe.Sounding());
}

TEST_F(PlayerPanelTest, WithoutAnAudioDeviceThePlaylistWorksAndPlaySaysWhy)
{
    const auto& probe = *m_probe;
    SoundPlayerPanel* player = m_page->GetPlayer();
    AddSongs(3);
    ExpectCurrent(0);
    {
        ScopedEnv noDriver("SDL_AUDIODRIVER", "no-such-driver");
        CaptureMessage error;
        const auto press = [&] {
            PlayerButton(SoundPlayerPanel::ID_PLAY);
            WaitFor([&] { return !error.message.empty(); }, 5000);
        };
        wxTEST_DIALOG(press(), error);
        EXPECT_EQ(error.message,
                  wxString(L"Impossible de démarrer la sortie son :\nAudio target 'no-such-driver' not available"));
        EXPECT_FALSE(player->GetModel().PlaybackOn());

        // The current song moves as usual, in silence, and the commands work.
        PlayerButton(SoundPlayerPanel::ID_NEXT);
        ExpectCurrent(1);
        EXPECT_FALSE(player->GetModel().PlaybackOn());
        Select(1);
        Click(PlayerPanel::ID_MOVE_TOP);
        EXPECT_EQ(Order(), "BAC");
        ExpectCurrent(0);
        Select(2);
        wxTEST_DIALOG(Click(wxID_DELETE), wxExpectModal<wxMessageDialog>(wxYES));
        EXPECT_EQ(Order(), "BA");
        EXPECT_TRUE(probe.PlayButton()->IsEnabled());
        EXPECT_FALSE(probe.StopButton()->IsEnabled());
    }
    // With a device again, play plays the current song.
    PlayerButton(SoundPlayerPanel::ID_PLAY);
    EXPECT_TRUE(probe.Sounding());
    EXPECT_EQ(probe.Title(), "B");
}

TEST_F(PlayerPanelTest, RenamingByLabelEdit)
{
    AddSongs(2);
    const struct {
        long item;
        const char* label;
        bool cancel;
        const char* title;  // the record's title afterwards
        const char* player; // the player's title afterwards
    } cases[] = {
        {0, "Premier", false, "Premier", "Premier"},  // the current song: the player follows
        {1, "Second, un titre bien plus long que la colonne", false, "Second, un titre bien plus long que la colonne",
         "Premier"},
        {0, "Ignored", true, "Premier", "Premier"},  // Escape changes nothing
        {0, "Premier, au titre encore plus long que le second", false,
         "Premier, au titre encore plus long que le second", "Premier, au titre encore plus long que le second"},
    };
    for (const auto& c : cases) {
        if (!c.cancel)
            EditTitle(c.item, c.label);
        EXPECT_EQ(m_records[c.item]->Title(), c.title);
        EXPECT_EQ(m_list->RowAt(c.item).title, c.title);
        EXPECT_EQ(PlayerTitle(), c.player);
        EXPECT_TRUE(WaitFor([&] { return LabelFits(c.item); })) << c.title << ": the column was not fitted to the new title";
    }
}

// Runs in the light theme with gui_tests and in the dark one with
// gui_tests_dark_theme.
TEST_F(PlayerPanelTest, PlaylistColoursFollowTheTheme)
{
    const auto rgb = [](const wxColour& colour) { return Rgb{colour.Red(), colour.Green(), colour.Blue()}; };
    AddSongs(3);
    Activate(1);
    Deselect();  // a selected row is written in the theme's selection colours
    const wxColour background = m_list->GetBackgroundColour();
    wxString theme;
    const bool dark = wxGetEnv("GTK_THEME", &theme) && theme.EndsWith(":dark");
    EXPECT_EQ(RelativeLuminance(rgb(background)) < 0.5, dark) << "the list is not in the theme asked for";

    const auto html = [](const wxColour& colour) { return colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string(); };
    const wxColour themeText = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    EXPECT_EQ(html(TextColour(0)), html(themeText));
    EXPECT_EQ(html(TextColour(2)), html(themeText));
    EXPECT_TRUE(Highlighted(1));
    for (long item = 0; item < 3; ++item)
        EXPECT_GE(ContrastRatio(rgb(TextColour(item)), rgb(background)), kReadableContrast)
            << "item " << item << " in " << html(TextColour(item)) << " on " << html(background);

    // The user switches to a theme of the other kind while the program runs.
    const wxColour otherBackground = dark ? wxColour(0xf6, 0xf5, 0xf4) : wxColour(0x24, 0x24, 0x24);
    m_list->SetBackgroundColour(otherBackground);
    m_list->SetForegroundColour(dark ? *wxBLACK : *wxWHITE);
    wxSysColourChangedEvent changed;
    m_list->GetEventHandler()->ProcessEvent(changed);
    EXPECT_TRUE(Highlighted(1));
    EXPECT_GE(ContrastRatio(rgb(TextColour(1)), rgb(otherBackground)), kReadableContrast) << html(TextColour(1));
    EXPECT_FALSE(Looks(0).HasColour()) << "the other songs keep the theme's own colour";
}

TEST_F(PlayerPanelTest, SaveWritesExactlyTheDownloadedBytes)
{
    AddSongs(2);
    const wxString dir = MakeTempDir();
    const wxString path = dir + "/kept.mp3";

    // Typing "save" in any case saves instead of renaming.
    for (const char* word : {"save", "SAVE"}) {
        if (wxFileExists(path))
            wxRemoveFile(path);
        // The dialog opens once the edit is over.
        const auto typeAndWait = [&] {
            EditTitle(1, word);
            WaitFor([&] { return wxFileExists(path); });
        };
        wxTEST_DIALOG(typeAndWait(), SaveAs("B", path));
        EXPECT_EQ(m_list->RowAt(1).title, "B");
        EXPECT_EQ(m_records[1]->Title(), "B");
        EXPECT_EQ(ReadFile(path), *s_longClip) << word;
    }

    // The button, cancelled: nothing written.
    wxRemoveFile(path);
    ASSERT_FALSE(wxFileExists(path));
    Select(0);
    wxTEST_DIALOG(Click(wxID_SAVE), SaveAs("A", ""));
    EXPECT_FALSE(wxFileExists(path));
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

TEST_F(PlayerPanelTest, AFailedSaveWarnsAndLeavesNoPartialFile)
{
    AddSongs(1);
    Select(0);
    const wxString dir = MakeTempDir();
    const auto warning = wxExpectModal<wxMessageDialog>(wxOK).Describe("the write warning");

    // A place that cannot hold a file.
    wxTEST_DIALOG(Click(wxID_SAVE), SaveAs("A", "/proc/sonvyr-song.mp3"), warning);

    // A disk that fills up halfway through the write.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    wxTEST_DIALOG(Click(wxID_SAVE), SaveAs("A", dir + "/full.mp3"), warning);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    wxArrayString left;
    wxDir::GetAllFiles(dir, &left);
    EXPECT_TRUE(left.empty()) << left[0];
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

TEST_F(PlayerPanelTest, InfoTellsTitleFolderAndSize)
{
    AddSongs(1);
    Select(0);
    const wxString size = wxString::Format("%zu", s_longClip->size());
    wxTEST_DIALOG(Click(wxID_PROPERTIES),
                  ExpectMessage("Fichier : A\nUrl : http://h/radio/1/sounds\nTaille : " + FormatSize(s_longClip->size()) +
                                    " (" + size + " octets)",
                                "Infos fichiers", wxID_OK));
}

TEST_F(PlayerPanelTest, DeleteAsksThenKeepsTheCurrentSongInStep)
{
    AddSongs(4);  // ABCD
    SoundPlayerPanel* player = m_page->GetPlayer();
    const auto ask = [](const char* title, int answer) {
        return ExpectMessage(wxString::Format("Supprimer \"%s\" de la playlist ?", title), "Confirmation", answer);
    };

    Select(1);
    wxTEST_DIALOG(Click(wxID_DELETE), ask("B", wxID_NO));
    EXPECT_EQ(Order(), "ABCD");

    // Above the current song: the highlight stays on it.
    Activate(2);
    Select(0);
    wxTEST_DIALOG(Click(wxID_DELETE), ask("A", wxID_YES));
    EXPECT_EQ(Order(), "BCD");
    ExpectCurrent(1);
    EXPECT_EQ(m_deleted, std::vector<SongId>{m_records[0]->id});  // its owner frees it

    // The current song while it plays: the next one plays from its start.
    const auto& probe = *m_probe;
    ASSERT_TRUE(WaitFor([&] { return probe.HeardMs() > kLaterMs; }, 5000));
    Select(1);
    const wxStopWatch sinceDelete;
    wxTEST_DIALOG(Click(wxID_DELETE), ask("C", wxID_YES));
    ExpectHeardSince(probe, 0, sinceDelete, 0, DecoderLeadMs(8000));
    EXPECT_EQ(Order(), "BD");
    ExpectCurrent(1);
    EXPECT_EQ(SelectedTitle(), "D");
    EXPECT_TRUE(probe.Sounding());

    // The last one, current: wraps to the first.
    wxTEST_DIALOG(Click(wxID_DELETE), ask("D", wxID_YES));
    EXPECT_EQ(Order(), "B");
    ExpectCurrent(0);

    // The only song: the player empties.
    Select(0);
    wxTEST_DIALOG(Click(wxID_DELETE), ask("B", wxID_YES));
    EXPECT_EQ(m_list->RowCount(), 0);
    EXPECT_EQ(m_page->GetCurrent(), -1);
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    EXPECT_EQ(PlayerTitle(), "- - -");
    for (long id : {long(wxID_PROPERTIES), long(wxID_DELETE), long(wxID_SAVE), PlayerPanel::ID_MOVE_UP})
        EXPECT_FALSE(Enabled(id));
    EXPECT_TRUE(Enabled(wxID_ABOUT));
}

TEST_F(PlayerPanelTest, AboutOpensTheAboutBox)
{
    wxTEST_DIALOG(Click(wxID_ABOUT), wxExpectDismissableModal<AboutDlg>(wxID_CANCEL));
}

// A song that joins while its bytes still arrive: its row says how far they
// have come, and what needs them all waits for the last one.
TEST_F(PlayerPanelTest, AnArrivingSongShowsHowFarItHasComeUntilComplete)
{
    AddSongs(1);
    SongRecord* arriving = AddSong("B");
    arriving->SetState(SongState::Arriving);
    m_page->GetModel().Add(*arriving);
    ASSERT_EQ(Order(), "AB");
    EXPECT_FALSE(m_list->RowAt(0).arriving);
    EXPECT_EQ(m_list->RowAt(0).state, "courant");
    EXPECT_TRUE(m_list->RowAt(1).arriving);
    EXPECT_EQ(m_list->RowAt(1).state, "chargement 0 %");
    EXPECT_EQ(Looks(1).GetColour(), m_list->ArrivingSongColour());

    m_page->GetModel().SongArrived(arriving->id, 42);
    m_page->GetModel().SongArrived(m_records[0]->id, 50);  // a whole song: nothing to show
    EXPECT_EQ(m_list->RowAt(1).state, "chargement 42 %");
    EXPECT_EQ(m_list->RowAt(0).state, "courant");

    Select(1);
    EXPECT_FALSE(Enabled(wxID_PROPERTIES));
    EXPECT_FALSE(Enabled(wxID_SAVE));
    EXPECT_TRUE(Enabled(wxID_DELETE));
    // It is renamed as it arrives; "save" typed in says why nothing is saved.
    EditTitle(1, "Nouveau");
    EXPECT_EQ(m_records[1]->Title(), "Nouveau");
    {
        DialogAnswerer answerer([] { return wxID_OK; });
        EditTitle(1, "save");  // the answer comes once the edit is over
        ASSERT_TRUE(WaitFor([&] { return !answerer.messages.empty(); }));
        EXPECT_EQ(answerer.messages[0], wxString(L"\"Nouveau\" n'est pas encore chargé en entier : il pourra être "
                                                 L"enregistré une fois son chargement terminé."));
        EXPECT_EQ(answerer.captions[0], "Enregistrer");
    }

    arriving->SetState(SongState::Loaded);
    m_page->GetModel().SongComplete(arriving->id);
    EXPECT_FALSE(m_list->RowAt(1).arriving);
    EXPECT_EQ(m_list->RowAt(1).state, "");
    EXPECT_FALSE(Looks(1).HasColour());
    EXPECT_TRUE(Enabled(wxID_PROPERTIES));
    EXPECT_TRUE(Enabled(wxID_SAVE));
    EditTitle(1, "Enfin");
    EXPECT_EQ(m_records[1]->Title(), "Enfin");
}

// An arriving song is written dimmer than the others, yet readable, on a
// light or a dark theme and after a switch from one to the other.
TEST_F(PlayerPanelTest, ArrivingSongColoursFollowTheTheme)
{
    const auto rgb = [](const wxColour& colour) { return Rgb{colour.Red(), colour.Green(), colour.Blue()}; };
    AddSongs(1);
    SongRecord* arriving = AddSong("B");
    arriving->SetState(SongState::Arriving);
    m_page->GetModel().Add(*arriving);
    Deselect();
    const wxColour themeText = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "after a switch of theme" : "in the theme started with");
        if (switched) {
            const bool dark = RelativeLuminance(rgb(m_list->GetBackgroundColour())) < 0.5;
            m_list->SetBackgroundColour(dark ? wxColour(0xf6, 0xf5, 0xf4) : wxColour(0x24, 0x24, 0x24));
            wxSysColourChangedEvent changed;
            m_list->GetEventHandler()->ProcessEvent(changed);
        }
        const Rgb background = rgb(m_list->GetBackgroundColour());
        const double dim = ContrastRatio(rgb(TextColour(1)), background);
        EXPECT_GE(dim, kReadableContrast);
        if (!switched) {  // the theme's own text colour belongs to the theme started with
            EXPECT_LT(dim, ContrastRatio(rgb(themeText), background)) << "no dimmer than the others";
        }
    }
}
