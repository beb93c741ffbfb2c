// The program on a Linux desktop: welcome texts from the installed data
// folder, names for screen readers, and the media controls (MPRIS) driven by
// a D-Bus client on the session bus (ctest runs these tests under
// dbus-run-session).
#include "GuiTestSupport.h"
#include "desktop/DataFolder.h"
#include "desktop/MprisPlayerState.h"
#include "gui/AccessibleName.h"
#include "gui/MainFrame.h"
#include "gui/MediaControls.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SoundPlayerPanel.h"
#include "model/SongRecord.h"
#include "player/Player.h"
#include "support/Mp3Clips.h"
#include "support/MprisTestClient.h"

#include <gtest/gtest.h>
#include <wx/anybutton.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <memory>

namespace {

const char* const kBusName = "org.mpris.MediaPlayer2.wxsonvyr";

// Counts the errors the toolkit would show in its error box.
class ErrorCounter : public wxLog
{
public:
    // Installs itself as the active log target and keeps the one it replaces, so the counter must
    // end its life before another target is set. Messages are not passed on, so no error box opens
    // during the test.
    ErrorCounter() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~ErrorCounter() override { wxLog::SetActiveTarget(m_previous); }
    int errors = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
    {
        // In wxLog a lower level is graver, so this counts errors and fatal errors but leaves out
        // warnings.
        if (level <= wxLOG_Error)
            ++errors;
    }

private:
    wxLog* m_previous;
};

// Walks the children depth first and adds to the list it is given; `window` itself is not tested.
// wxAnyButton is the common base of text, bitmap and toggle buttons.
void CollectButtons(wxWindow* window, std::vector<wxAnyButton*>* buttons)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* button = dynamic_cast<wxAnyButton*>(child))
            buttons->push_back(button);
        CollectButtons(child, buttons);
    }
}

}  // namespace

// The working directory is an empty temporary folder, so the texts can come only from the data
// folder. The first case has both files there; the second names a folder that was never created,
// and expects empty boxes and at least one logged error.
TEST(DesktopWelcome, TextsComeFromTheInstalledDataFolderWhenTheWorkingDirectoryLacksThem)
{
    const wxString oldCwd = wxGetCwd();
    const wxString home = MakeTempDir();
    const wxString data = MakeTempDir();
    wxSetWorkingDirectory(home);
    WriteFile(data + "/WelcomeU.txt", "Bienvenue installée\n");
    WriteFile(data + "/NoticeU.txt", "Mode d'emploi installé\n");

    const struct {
        wxString folder;
        bool shown;
    } cases[] = {{data, true}, {home + "/nothing", false}};
    for (const auto& c : cases) {
        SetDataFolderForTesting(c.folder.utf8_string());
        // In place before the window is built, so that errors logged during construction count
        // too; the window is destroyed before the counter goes.
        ErrorCounter log;
        auto* frame = new MainFrame();
        frame->Show();  // the texts come after its first drawing
        auto boxes = WelcomeTextBoxes(frame);
        // Stops the test here if the boxes are not found, since the next lines index both.
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0]->GetValue(), c.shown ? wxString::FromUTF8("Bienvenue installée\n") : wxString());
        EXPECT_EQ(boxes[1]->GetValue(), c.shown ? wxString::FromUTF8("Mode d'emploi installé\n") : wxString());
        // The toolkit's error box comes only when neither place has them.
        EXPECT_EQ(log.errors > 0, !c.shown) << c.folder;
        DestroyAndWait(frame);
    }
    SetDataFolderForTesting("");
    // Leaves the temporary folder before it is removed; otherwise the process would be left in a
    // directory that no longer exists.
    wxSetWorkingDirectory(oldCwd);
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    wxFileName::Rmdir(data, wxPATH_RMDIR_RECURSIVE);
}

TEST(DesktopAccessibility, EveryButtonAndSliderHasAName)
{
    auto* frame = new MainFrame();
    frame->Show();
    SoundPlayerPanel* player = frame->GetPlayerPage()->GetPlayer();
    PlayerPanel* page = frame->GetPlayerPage();

    // The eight picture buttons say their tooltip.
    const struct {
        wxWindow* parent;
        long id;
        const wchar_t* name;
    } pictures[] = {
        {player, SoundPlayerPanel::ID_PLAY, L"Mettre en route le lecteur"},
        {player, SoundPlayerPanel::ID_STOP, L"Arrêter le lecteur"},
        {player, SoundPlayerPanel::ID_PREVIOUS, L"Passer au morceau précédent"},
        {player, SoundPlayerPanel::ID_NEXT, L"Passer au morceau suivant"},
        {page, PlayerPanel::ID_MOVE_TOP, L"Déplacer au sommet de la liste"},
        {page, PlayerPanel::ID_MOVE_UP, L"Déplacer d'un cran vers le haut"},
        {page, PlayerPanel::ID_MOVE_BOTTOM, L"Déplacer au fond de la liste"},
        {page, PlayerPanel::ID_MOVE_DOWN, L"Déplacer d'un cran vers le bas"},
    };
    for (const auto& picture : pictures) {
        wxWindow* button = picture.parent->FindWindow(picture.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(GetAccessibleName(button), wxString(picture.name));
        // The name is checked twice: against the fixed text above, and against the tooltip the
        // window really carries, so the two cannot drift apart.
        EXPECT_EQ(GetAccessibleName(button), button->GetToolTipText());
    }
    EXPECT_EQ(GetAccessibleName(player->FindWindow(SoundPlayerPanel::ID_POSITION)), "Position");
    EXPECT_EQ(GetAccessibleName(player->FindWindow(SoundPlayerPanel::ID_VOLUME)), "Volume");
    EXPECT_EQ(GetAccessibleName(frame->GetSearchPage()->GetRemoveButton()),
              L"Retirer le fichier choisi de la liste à charger");

    // The play button's name follows what it offers.
    wxWindow* play = player->FindWindow(SoundPlayerPanel::ID_PLAY);
    // Changes nothing but the tooltip, so the new name proves that it is read from the tooltip at
    // the time of asking rather than stored at construction.
    play->SetToolTip("Mettre le player en pause");
    EXPECT_EQ(GetAccessibleName(play), "Mettre le player en pause");

    std::vector<wxAnyButton*> buttons;
    CollectButtons(frame, &buttons);
    // The exact count also guards the loop below, which would pass without checking anything if no
    // button were collected. A button added to the window has to be counted here.
    EXPECT_EQ(buttons.size(), 16u);  // 8 pictures, search, 2 cancels, "Retirer", 4 playlist commands
    for (wxAnyButton* button : buttons)
        EXPECT_FALSE(GetAccessibleName(button).empty()) << "a button " << button->GetId() << " has no name";
    DestroyAndWait(frame);
}

namespace {

// The main window with songs in its playlist, and a media-controls client.
class MediaControlsTest : public testing::Test
{
protected:
    // The tones are made once and shared by the tests of the suite, each of which copies the bytes
    // into its own records. The long song lasts about 30 s, which the seek tests build their
    // positions on.
    static void SetUpTestSuite()
    {
        s_long = new std::string(MakeToneMp3(30000, 8000, 24));
        s_short = new std::string(MakeToneMp3(1200));
    }
    static void TearDownTestSuite()
    {
        delete s_long;
        delete s_short;
    }

    void SetUp() override
    {
        m_frame = new MainFrame();
        m_frame->Show();
        m_player = m_frame->GetPlayerPage()->GetPlayer();
        // The client is created only once the name is on the bus. When this fails, googletest
        // skips the test body but still calls TearDown, with m_client still null.
        ASSERT_TRUE(WaitFor([&] { return m_frame->GetMediaControls()->BusName() == kBusName; }))
            << "the player did not appear on the session bus (run under dbus-run-session)";
        m_client = std::make_unique<MprisTestClient>(kBusName);
    }
    void TearDown() override
    {
        m_client.reset();
        // Null when the quit test has already seen the window go, so it is not destroyed a second
        // time.
        if (m_frame)
            DestroyAndWait(m_frame);
    }

    // Makes finished songs without any loading: the bytes are appended and completed and the state
    // set before the playlist sees the record. The model is handed a reference, and the unique_ptr
    // keeps the record at its address while m_records grows. May be called again in the same test,
    // which adds more rows.
    void AddSongs(const std::vector<std::pair<const char*, const std::string*>>& songs)
    {
        for (const auto& [title, bytes] : songs) {
            m_records.push_back(std::make_unique<SongRecord>("1", wxString::FromUTF8(title)));
            SongRecord& record = *m_records.back();
            record.bytes->Append(bytes->data(), bytes->size());
            record.bytes->Complete();
            record.SetState(SongState::Loaded);
            m_frame->GetPlayerPage()->GetModel().Add(record);
        }
        // Being in a void helper, a failure here returns from the helper only; the test that
        // called it goes on.
        ASSERT_TRUE(WaitUntilLooked(m_frame->GetPlayerPage()->GetModel()));
    }
    // Adds `count` long songs titled "A", "B" and so on. There are four titles, so count may be 4
    // at most.
    void AddSongs(int count)
    {
        std::vector<std::pair<const char*, const std::string*>> songs;
        static const char* const titles[] = {"A", "B", "C", "D"};
        for (int i = 0; i < count; ++i)
            songs.push_back({titles[i], s_long});
        AddSongs(songs);
    }

    std::string Status() { return String("PlaybackStatus"); }
    // "?" stands for a property that could not be read, so it matches none of the expected texts.
    // The string belongs to the variant and is copied before the unref.
    std::string String(const char* name)
    {
        GVariant* value = m_client->Get(name);
        std::string text = value ? g_variant_get_string(value, nullptr) : "?";
        if (value)
            g_variant_unref(value);
        return text;
    }
    // A property that could not be read gives false, just like one that is false.
    bool Bool(const char* name)
    {
        GVariant* value = m_client->Get(name);
        const bool result = value && g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        return result;
    }
    // The track id in Metadata.
    std::string TrackId()
    {
        GVariant* metadata = m_client->Get("Metadata");
        const gchar* track = nullptr;
        std::string result;
        // The & in the format borrows the string from `metadata` instead of copying it, so it has
        // to reach `result` before the unref below. With no track id the result is "".
        if (metadata && g_variant_lookup(metadata, "mpris:trackid", "&o", &track))
            result = track;
        if (metadata)
            g_variant_unref(metadata);
        return result;
    }
    // The title in Metadata, "" when no song is loaded.
    std::string Title()
    {
        GVariant* metadata = m_client->Get("Metadata");
        const gchar* title = nullptr;
        std::string result;
        if (metadata && g_variant_lookup(metadata, "xesam:title", "&s", &title))
            result = title;
        if (metadata)
            g_variant_unref(metadata);
        return result;
    }
    // -1 stands for a property that could not be read.
    gint64 Int64(const char* name)
    {
        GVariant* value = m_client->Get(name);
        const gint64 result = value ? g_variant_get_int64(value) : -1;
        if (value)
            g_variant_unref(value);
        return result;
    }
    int Current() const { return m_frame->GetPlayerPage()->GetCurrent(); }
    // Serves the event loop until `property` is among the changed names the client reports, or
    // WaitFor gives up. Call Forget on the client first when an earlier change of the same
    // property could answer for the new one.
    bool Heard(const std::string& property)
    {
        return WaitFor([&] {
            for (const std::string& name : m_client->ChangedNames())
                if (name == property)
                    return true;
            return false;
        });
    }

    static std::string* s_long;
    static std::string* s_short;
    // The songs the test gives the playlist; they outlive the window.
    std::vector<std::unique_ptr<SongRecord>> m_records;
    MainFrame* m_frame = nullptr;
    SoundPlayerPanel* m_player = nullptr;
    std::unique_ptr<MprisTestClient> m_client;
};

std::string* MediaControlsTest::s_long = nullptr;
std::string* MediaControlsTest::s_short = nullptr;

}  // namespace

// With no song, the calls must be harmless: nothing plays and the current row stays -1. PlayPause
// must even answer with an error, which is why its reply is caught, while the replies to Play and
// Next are not looked at.
TEST_F(MediaControlsTest, AnEmptyPlaylistPlaysNothing)
{
    EXPECT_EQ(Status(), "Stopped");
    EXPECT_FALSE(Bool("CanPlay"));
    EXPECT_FALSE(Bool("CanGoNext"));
    EXPECT_EQ(Title(), "");
    m_client->Call("Play");
    m_client->Call("Next");
    MprisTestClient::Reply playPause;
    m_client->Call("PlayPause", nullptr, &playPause);
    EXPECT_NE(playPause.error, "");
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    EXPECT_EQ(Current(), -1);
}

// Adding songs makes the first one current without playing it, so the title is "A" before any
// call. From there one sequence is followed, each step starting from the state the last one left,
// so a step put in between shifts the rows expected later.
TEST_F(MediaControlsTest, PlayPauseNextAndPreviousGoTheWayOfThePlayersButtons)
{
    AddSongs(3);
    EXPECT_EQ(Title(), "A");
    EXPECT_TRUE(Bool("CanPlay"));
    EXPECT_TRUE(Bool("CanGoNext"));
    EXPECT_TRUE(Bool("CanGoPrevious"));

    m_client->Call("Play");
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_EQ(Status(), "Playing");
    EXPECT_TRUE(Heard("PlaybackStatus"));

    m_client->Call("Pause");
    EXPECT_TRUE(m_player->GetModel().IsPaused());
    EXPECT_EQ(Status(), "Paused");
    m_client->Call("Play");
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());

    // Drops the changes heard so far, so the Metadata change awaited below must come from this
    // Next and not from adding the songs.
    m_client->Forget();
    m_client->Call("Next");
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(Title(), "B");
    EXPECT_TRUE(m_player->GetModel().PlaybackOn()) << "next while playing plays the next song";
    EXPECT_TRUE(Heard("Metadata"));

    // From row 1, the first Previous goes to row 0 and the second wraps round to row 2; the Next
    // after it wraps back to row 0.
    m_client->Call("Previous");
    m_client->Call("Previous");
    EXPECT_EQ(Current(), 2) << "previous on the first song goes to the last";
    m_client->Call("Next");
    EXPECT_EQ(Current(), 0) << "next on the last song goes to the first";

    m_client->Call("Stop");
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    EXPECT_EQ(Status(), "Stopped");
    // Stop left row 0 current, so this goes to row 1, and the player stays silent.
    m_client->Call("Next");
    EXPECT_EQ(Current(), 1);
    EXPECT_FALSE(m_player->GetModel().PlaybackOn()) << "next while stopped only loads the next song";

    m_client->Call("PlayPause");
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    m_client->Call("PlayPause");
    EXPECT_TRUE(m_player->GetModel().IsPaused());
}

// Positions and lengths on the bus are in microseconds: the 30 s song is 30000000 long, give or
// take 100000 for what the encoding adds or drops.
TEST_F(MediaControlsTest, SeekingAndVolume)
{
    AddSongs(1);
    EXPECT_FALSE(Bool("CanGoNext")) << "one song: nothing to go to";
    EXPECT_EQ(Int64("Position"), 0);
    GVariant* metadata = m_client->Get("Metadata");
    ASSERT_TRUE(metadata);
    const gchar* track = nullptr;
    gint64 length = 0;
    ASSERT_TRUE(g_variant_lookup(metadata, "mpris:trackid", "&o", &track));
    ASSERT_TRUE(g_variant_lookup(metadata, "mpris:length", "x", &length));
    // Copied because `track` points into the metadata, which is released on the next line, while
    // the id is needed for SetPosition.
    const std::string trackId = track;
    g_variant_unref(metadata);
    EXPECT_NEAR(length, 30000000, 100000);

    m_client->Call("Play");
    ASSERT_TRUE(Bool("CanSeek"));
    // SetPosition is absolute and takes the id of the track it is meant for; 15000000 is the
    // middle of the song. The lower bound gives way by 30000, one thousandth of 30 s.
    m_client->Call("SetPosition", g_variant_new("(ox)", trackId.c_str(), gint64(15000000)));
    // Where the slider put it (a thousandth of the length) plus what played
    // since and the decoder's lead at 8 kHz.
    EXPECT_GE(Int64("Position"), 15000000 - 30000);
    EXPECT_LE(Int64("Position"), 15000000 + 1500000);
    // Seek is relative: about 15 s less 10 s gives 5 s, with the same 1.5 s of allowance on top.
    m_client->Call("Seek", g_variant_new("(x)", gint64(-10000000)));
    EXPECT_LE(Int64("Position"), 5000000 + 1500000);
    // One signal for SetPosition and one for Seek.
    EXPECT_TRUE(WaitFor([&] { return m_client->Seeks().size() == 2; }));

    // The slider shows the whole step 51, yet the volume read back over the bus must be 0.2 again.
    EXPECT_EQ(m_client->Set("Volume", g_variant_new_double(0.2)), "");
    auto* volume = static_cast<wxSlider*>(m_player->FindWindow(SoundPlayerPanel::ID_VOLUME));
    EXPECT_EQ(volume->GetValue(), 51);
    GVariant* value = m_client->Get("Volume");
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(g_variant_get_double(value), 0.2);
    g_variant_unref(value);
    EXPECT_TRUE(Heard("Volume"));
}

// The short song is in front and the long one behind it, so the end of the first comes soon and
// the second is still playing when the last checks are made.
TEST_F(MediaControlsTest, TheDesktopHearsOfSongEndsAndOfClicksInTheWindow)
{
    AddSongs({{"Court", s_short}, {"Long", s_long}});
    // A real click on the play button, as a user gives it.
    wxWindow* play = m_player->FindWindow(SoundPlayerPanel::ID_PLAY);
    // The simulated mouse clicks whatever is at that point of the screen, so the button's page
    // must be selected and the window raised. The pause lets the window system carry that out
    // before the button's place is read.
    m_frame->GetNotebook()->SetSelection(2);
    m_frame->Raise();
    RunEventLoopFor(200);
    wxUIActionSimulator mouse;
    // The top left corner on the screen plus half the size is the middle of the button.
    mouse.MouseMove(play->GetScreenRect().GetPosition() + play->GetSize() / 2);
    mouse.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return m_player->GetModel().PlaybackOn(); }));
    EXPECT_TRUE(Heard("PlaybackStatus"));

    // The short song ends; the listening page moves on and the desktop hears it.
    m_client->Forget();
    EXPECT_TRUE(WaitFor([&] { return Current() == 1; }, 8000));
    EXPECT_TRUE(Heard("Metadata"));
    EXPECT_EQ(Title(), "Long");
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
}

TEST_F(MediaControlsTest, ASeekWithTheWindowsSliderIsToldToTheDesktop)
{
    AddSongs(1);
    m_client->Call("Play");
    ASSERT_TRUE(m_player->GetModel().PlaybackOn());
    // A keyboard move of the position slider, as the user makes it.
    auto* slider = static_cast<wxSlider*>(m_player->FindWindow(SoundPlayerPanel::ID_POSITION));
    ASSERT_TRUE(slider->IsEnabled());
    // SetValue sends no event in wxWidgets, so the scroll event a key press would cause is built
    // by hand and given to the slider. 500 thousandths of 30 s is 15 s, hence the 15000000 below.
    slider->SetValue(500);
    wxScrollEvent scroll(wxEVT_SCROLL_PAGEDOWN, slider->GetId(), 500, wxHORIZONTAL);
    scroll.SetEventObject(slider);
    slider->HandleWindowEvent(scroll);
    // Must hold before Seeks()[0] is read; with no signal there would be no first element.
    ASSERT_TRUE(WaitFor([&] { return m_client->Seeks().size() == 1; }));
    // Where the slider sent it, plus what played before the signal was sent.
    EXPECT_GE(m_client->Seeks()[0], 15000000);
    EXPECT_LE(m_client->Seeks()[0], 15000000 + 1500000);

    // A seek asked over the bus is told once.
    m_client->Call("Seek", g_variant_new("(x)", gint64(-10000000)));
    EXPECT_TRUE(WaitFor([&] { return m_client->Seeks().size() == 2; }));
    // The second signal is already in; the extra time lets a repeated one arrive, which the exact
    // count would then show.
    RunEventLoopFor(200);
    EXPECT_EQ(m_client->Seeks().size(), 2u);
}

// The track id on the bus must be the path made from the model's own id for the current row, so it
// changes with the song and not with the row number.
TEST_F(MediaControlsTest, EachSongIsItsOwnTrackAndNoTrackIdComesBack)
{
    AddSongs(2);
    player::Player& model = m_frame->GetPlayerPage()->GetModel();
    const std::string first = TrackId();
    EXPECT_EQ(first, mpris::TrackObjectPath(model.IdAt(0)));
    m_client->Call("Next");
    const std::string second = TrackId();
    EXPECT_EQ(second, mpris::TrackObjectPath(model.IdAt(1)));
    EXPECT_NE(first, second);

    // A song deleted and another loaded (perhaps into the same memory): a
    // new track.
    model.Delete(0);
    // Row 0 again: after the first deletion the second song has moved up there. The playlist is
    // now empty, and the track id is the path made from 0.
    model.Delete(0);
    EXPECT_EQ(TrackId(), mpris::TrackObjectPath(0));
    // The new song takes row 0, where the first one was, but must have neither of the earlier ids.
    AddSongs(1);
    EXPECT_NE(TrackId(), first);
    EXPECT_NE(TrackId(), second);
    EXPECT_EQ(TrackId(), mpris::TrackObjectPath(model.IdAt(0)));
}

TEST_F(MediaControlsTest, RaiseBringsTheWindowBack)
{
    m_frame->Iconize(true);
    // Raise and Quit belong to the root interface of MPRIS, so it is named here, unlike in the
    // playback calls.
    m_client->Call("Raise", nullptr, nullptr, "org.mpris.MediaPlayer2");
    EXPECT_FALSE(m_frame->IsIconized());
    EXPECT_TRUE(m_frame->IsShown());
}

TEST_F(MediaControlsTest, QuitClosesTheWindowOfAnIdleProgram)
{
    // Waiting on GLib alone, as a program with nothing going on does: the
    // toolkit's timers in WaitFor would hide a close that never completes.
    PumpFor(1.0);
    // A copy of the pointer, since m_frame is cleared below. It is only looked up in the list of
    // top-level windows and never followed, as the window may be gone by then.
    wxWindow* frame = m_frame;
    m_client->Call("Quit", nullptr, nullptr, "org.mpris.MediaPlayer2");
    EXPECT_TRUE(PumpUntil([&] { return !wxTopLevelWindows.Find(frame); }, 3));
    // Cleared only if the window has really gone; otherwise TearDown still destroys it, and a
    // failure here does not leave a window to the next test.
    if (!wxTopLevelWindows.Find(frame))
        m_frame = nullptr;
}
