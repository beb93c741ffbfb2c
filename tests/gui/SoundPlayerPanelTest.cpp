// The sound player panel on a real window, playing real MP3 clips through
// the sound layer on SDL's dummy driver.
#include "GuiTestSupport.h"
#include "SoundPlayerPanelProbe.h"
#include "gui/SoundPlayerPanel.h"
#include "model/PlayerMath.h"
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "session/WxDispatcher.h"
#include "sound/Engine.h"
#include "support/Mp3Clips.h"

#include <SDL.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const long ID_TEST_PLAYER = wxNewId();

// Stands for the listening page: holds the player model and the songs,
// and keeps what the model tells of the ends of songs.
class PlayerHost : public wxFrame, private player::PlayerObserver
{
public:
    PlayerHost() : wxFrame(nullptr, wxID_ANY, "Lecteur", wxPoint(0, 0), wxSize(520, 170))
    {
        player = new SoundPlayerPanel(this, ID_TEST_PLAYER, model);
        m_connection = model.Connect(*this);
        model.SetDeleteHandler([this](SongId id) {
            for (auto& song : songs)
                if (song && song->id == id)
                    song.reset();
        });
    }
    ~PlayerHost() override
    {
        m_connection.Disconnect();
        DestroyChildren();  // the panel goes before the model it shows
    }

    // Songs in the playlist after those there, one per (clip, title).
    void Add(const std::string& clip, const wxString& title)
    {
        songs.push_back(std::make_unique<SongRecord>("1", title));
        songs.back()->bytes->Append(clip.data(), clip.size());
        songs.back()->bytes->Complete();
        songs.back()->SetState(SongState::Loaded);
        model.Add(*songs.back());
    }

    // The songs outlive the sound output that may still read them.
    std::vector<std::unique_ptr<SongRecord>> songs;
    WxDispatcher dispatcher;
    player::EngineSoundOutput sound{dispatcher};
    player::Player model{sound};
    SoundPlayerPanel* player;
    int songEnds = 0;
    int sliderAtEnd = -1;
    std::string textAtEnd;
    bool timerAtEnd = true, playingAtEnd = false;

private:
    Connection m_connection;

    void OnPlayerChanged(unsigned what) override
    {
        if (!(what & player::change::kSongEnded))
            return;
        ++songEnds;
        SoundPlayerPanelProbe probe(player);
        sliderAtEnd = probe.PositionSlider()->GetValue();
        textAtEnd = probe.PositionText();
        timerAtEnd = probe.TimerRunning();
        playingAtEnd = player->GetModel().PlaybackOn() && !player->GetModel().IsPaused();
    }
};

// The click that a real button sends.
void Click(wxBitmapButton* button)
{
    ASSERT_TRUE(button->IsEnabled());
    ::Click(button);
}

// A scroll event as the slider sends it when its thumb moves to `value`.
void Scroll(wxSlider* slider, wxEventType type, int value)
{
    slider->SetValue(value);
    wxScrollEvent scroll(type, slider->GetId(), value, wxHORIZONTAL);
    scroll.SetEventObject(slider);
    slider->GetEventHandler()->ProcessEvent(scroll);
}

// The user's GTK setting for a primary click on a slider's trough, for one
// scope: true moves the thumb under the pointer (and starts a drag), false
// steps a page towards the pointer.
class ScopedWarpsSlider
{
public:
    explicit ScopedWarpsSlider(bool warps)
    {
        g_object_get(gtk_settings_get_default(), kName, &m_old, nullptr);
        g_object_set(gtk_settings_get_default(), kName, gboolean(warps), nullptr);
    }
    ~ScopedWarpsSlider() { g_object_set(gtk_settings_get_default(), kName, m_old, nullptr); }

private:
    static constexpr const char* kName = "gtk-primary-button-warps-slider";
    gboolean m_old = TRUE;
};

// Where a slider's trough lies on the screen.
wxRect TroughOnScreen(wxSlider* slider)
{
    GdkRectangle trough;
    gtk_range_get_range_rect(GTK_RANGE(slider->GetHandle()), &trough);
    const wxPoint origin = slider->GetScreenPosition();
    return wxRect(origin.x + trough.x, origin.y + trough.y, trough.width, trough.height);
}

class SoundPlayerPanelTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        s_tone3s = new std::string(MakeToneMp3(3000));
        s_tone1500 = new std::string(MakeToneMp3(1500));
    }
    static void TearDownTestSuite()
    {
        delete s_tone3s;
        delete s_tone1500;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_tone3s->empty());
        m_host = new PlayerHost();
        m_host->Show();
        m_player = m_host->player;
        m_probe = std::make_unique<SoundPlayerPanelProbe>(m_player);
    }
    void TearDown() override { DestroyAndWait(m_host); }

    // The playlist becomes that one song, waiting in the player; true when
    // the sound output took it.
    bool Load(const std::string& clip, const wxString& title = "Chanson")
    {
        while (m_host->model.Count() > 0)
            m_host->model.Delete(0);
        m_host->Add(clip, title);
        return WaitUntilLooked(m_host->model) && m_host->model.IsLoaded();
    }
    // The song in the player from its start, as the listening page plays a
    // song; false when there is none it can play.
    bool PlayFromStart()
    {
        m_host->model.Stop();
        m_host->model.Play();
        return m_host->model.PlaybackOn() && m_host->model.IsLoaded();
    }

    static std::string* s_tone3s;
    static std::string* s_tone1500;
    PlayerHost* m_host = nullptr;
    SoundPlayerPanel* m_player = nullptr;
    std::unique_ptr<SoundPlayerPanelProbe> m_probe;
};

std::string* SoundPlayerPanelTest::s_tone3s = nullptr;
std::string* SoundPlayerPanelTest::s_tone1500 = nullptr;

}  // namespace

TEST_F(SoundPlayerPanelTest, BeforeTheFirstSongAndOnceTheSoundSystemRuns)
{
    const auto& probe = *m_probe;
    EXPECT_EQ(probe.Title(), "- - -");
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 00:00");
    EXPECT_FALSE(probe.PositionSlider()->IsEnabled());
    EXPECT_EQ(probe.PositionSlider()->GetValue(), 0);
    EXPECT_FALSE(probe.VolumeSlider()->IsEnabled());

    // A picture says little: each button says what it does, each its own.
    std::vector<wxString> tips;
    for (wxBitmapButton* button :
         {probe.PlayButton(), probe.StopButton(), probe.PreviousButton(), probe.NextButton()}) {
        ASSERT_TRUE(button->GetToolTip());
        EXPECT_FALSE(button->GetToolTipText().empty());
        EXPECT_EQ(std::count(tips.begin(), tips.end(), button->GetToolTipText()), 0) << button->GetToolTipText();
        tips.push_back(button->GetToolTipText());
    }
    EXPECT_EQ(probe.PlayButton()->GetToolTipText(), "Mettre en route le lecteur");
    ExpectPictures(probe.PlayButton(), Pictures::Play);

    // Nothing to play yet.
    EXPECT_FALSE(PlayFromStart());
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(probe.PlayButton()->IsEnabled());

    ASSERT_TRUE(m_player->InitSound());
    EXPECT_TRUE(probe.VolumeSlider()->IsEnabled());
    EXPECT_FALSE(m_player->InitSound());  // once only

    // The first song plays at the volume the untouched slider shows.
    ASSERT_TRUE(Load(*s_tone3s));
    ASSERT_TRUE(PlayFromStart());
    const float volume = probe.Engine().Volume();
    const wxSlider* slider = probe.VolumeSlider();
    EXPECT_GT(slider->GetValue(), slider->GetMin());
    EXPECT_NEAR(volume, float(slider->GetValue()) / float(slider->GetMax()), 1e-6);
}

TEST_F(SoundPlayerPanelTest, ReadyPlayingPausedResumedStoppedAndPlayedAgain)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());

    // Ready: loaded, not playing.
    const std::string song = MakeToneMp3(205500, 8000, 24);
    ASSERT_TRUE(Load(song, "Le & morceau"));
    EXPECT_EQ(probe.Title(), "Le & morceau");
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 03:25");
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());
    EXPECT_FALSE(probe.PositionSlider()->IsEnabled());
    RunEventLoopFor(200);
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 03:25");

    // Playing, from the start.
    wxStopWatch sincePlay;
    Click(probe.PlayButton());
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());
    ExpectPictures(probe.PlayButton(), Pictures::Pause);
    EXPECT_EQ(probe.PlayButton()->GetToolTipText(), "Mettre le player en pause");
    EXPECT_TRUE(probe.StopButton()->IsEnabled());
    EXPECT_TRUE(probe.PositionSlider()->IsEnabled());
    EXPECT_TRUE(probe.TimerRunning());
    ExpectHeardSince(probe, 0, sincePlay, 0, DecoderLeadMs(8000));
    EXPECT_NEAR(probe.Engine().Volume(), 127 / 255.0f, 1e-6);
    // The timer shows the position as it goes; a per-mille is 205.5 ms here.
    EXPECT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() >= 6; }, 5000));
    EXPECT_EQ(probe.PositionText().substr(0, 24), "Position : 00:01 / 03:25");

    // Paused: the sound and the timer hold. Pausing just after a tick keeps
    // the slider's mark fresh, however late a busy machine runs the timer.
    const int shown = probe.PositionSlider()->GetValue();
    ASSERT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() != shown; }, 5000));
    const wxStopWatch sinceTick;
    Click(probe.PlayButton());
    const unsigned pausedAt = probe.HeardMs();
    const unsigned tickToPause = static_cast<unsigned>(sinceTick.Time());
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_TRUE(m_player->GetModel().IsPaused());
    EXPECT_TRUE(probe.ChannelPaused());
    EXPECT_FALSE(probe.TimerRunning());
    ExpectPictures(probe.PlayButton(), Pictures::Play);
    EXPECT_EQ(probe.PlayButton()->GetToolTipText(), "Remettre en route le player depuis la position courante");
    EXPECT_TRUE(probe.PositionSlider()->IsEnabled());
    EXPECT_TRUE(probe.StopButton()->IsEnabled());
    const int mark = probe.PositionSlider()->GetValue();
    RunEventLoopFor(300);
    EXPECT_EQ(probe.HeardMs(), pausedAt);
    EXPECT_EQ(probe.PositionSlider()->GetValue(), mark);

    // Resumed at the slider's mark: never after the pause, and before it by
    // at most a per-mille, the decoder's lead and the time from tick to pause.
    const unsigned markMs = static_cast<unsigned>(mark) * 205500u / 1000u;
    EXPECT_LE(markMs, pausedAt);
    EXPECT_GE(markMs + 206 + DecoderLeadMs(8000) + tickToPause, pausedAt);
    const wxStopWatch sinceResume;
    Click(probe.PlayButton());
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());
    EXPECT_FALSE(probe.ChannelPaused());
    EXPECT_TRUE(probe.TimerRunning());
    ExpectPictures(probe.PlayButton(), Pictures::Pause);
    ExpectHeardSince(probe, markMs, sinceResume, 0, DecoderLeadMs(8000));

    // Stopped: rewound, the text shows the length.
    Click(probe.StopButton());
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());
    EXPECT_FALSE(probe.TimerRunning());
    EXPECT_EQ(probe.PositionSlider()->GetValue(), 0);
    EXPECT_FALSE(probe.PositionSlider()->IsEnabled());
    EXPECT_FALSE(probe.StopButton()->IsEnabled());
    ExpectPictures(probe.PlayButton(), Pictures::Play);
    EXPECT_EQ(probe.PlayButton()->GetToolTipText(), L"Mettre en route le lecteur depuis le début du morceau");
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 03:25");
    EXPECT_EQ(probe.PlayingId(), 0u);  // nothing plays

    // Played again: from the start.
    sincePlay.Start();
    Click(probe.PlayButton());
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    ExpectHeardSince(probe, 0, sincePlay, 0, DecoderLeadMs(8000));
    EXPECT_TRUE(WaitFor([&] { return probe.HeardMs() > 300; }, 5000));
}

TEST_F(SoundPlayerPanelTest, TheEndOfASongIsShownOnceWithTheSliderAtTheEndThenItStartsAgain)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone1500));
    ASSERT_TRUE(PlayFromStart());
    ASSERT_TRUE(WaitFor([&] { return m_host->songEnds > 0; }, 6000));
    const wxStopWatch sinceEnd;
    EXPECT_EQ(m_host->sliderAtEnd, 1000);
    EXPECT_EQ(m_host->textAtEnd, "Position : 00:01 / 00:01");
    EXPECT_FALSE(m_host->timerAtEnd);
    EXPECT_TRUE(m_host->playingAtEnd);
    // A single song starts again from its beginning: the list repeats.
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());
    EXPECT_TRUE(probe.TimerRunning());
    ExpectPictures(probe.PlayButton(), Pictures::Pause);
    ExpectHeardSince(probe, 0, sinceEnd);
    RunEventLoopFor(500);
    EXPECT_EQ(m_host->songEnds, 1);
    EXPECT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() > 100; }, 5000));
    EXPECT_EQ(m_host->songEnds, 1);
}

TEST_F(SoundPlayerPanelTest, TheCurrentSongActivatedAgainChangesNothing)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s, "Premier"));
    ASSERT_TRUE(PlayFromStart());
    ASSERT_TRUE(WaitFor([&] { return probe.HeardMs() > 300; }, 5000));
    const std::uint64_t playing = probe.PlayingId();

    m_host->model.Activate(0);
    EXPECT_EQ(probe.Title(), "Premier");
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_EQ(probe.PlayingId(), playing);
    EXPECT_GT(probe.HeardMs(), 300u);
    EXPECT_TRUE(probe.TimerRunning());

    Click(probe.PlayButton());  // pause
    m_host->model.Activate(0);
    EXPECT_TRUE(m_player->GetModel().PlaybackOn());
    EXPECT_TRUE(m_player->GetModel().IsPaused());
    EXPECT_TRUE(probe.ChannelPaused());
}

TEST_F(SoundPlayerPanelTest, DeletingTheOnlySongEmptiesThePlayer)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s, "Premier"));
    ASSERT_TRUE(PlayFromStart());
    m_host->model.Delete(0);
    EXPECT_EQ(m_host->songs[0], nullptr) << "the song's owner was told to free it";
    EXPECT_EQ(probe.Title(), "- - -");
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 00:00");
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    EXPECT_FALSE(m_player->GetModel().IsPaused());
    EXPECT_FALSE(probe.TimerRunning());
    for (wxBitmapButton* button :
         {probe.PlayButton(), probe.StopButton(), probe.PreviousButton(), probe.NextButton()})
        EXPECT_FALSE(button->IsEnabled());
    m_host->model.PlayPause();  // nothing to play
    m_host->model.Stop();       // nothing to stop
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
    // A song can be loaded again afterwards.
    EXPECT_TRUE(Load(*s_tone3s, "Premier"));
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 00:03");
}

TEST_F(SoundPlayerPanelTest, ARefusedSongShowsItsTitleWithNothingToPlayAndKeepsTheRunOn)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    const std::string page = "<html><body>Erreur 500</body></html>";
    m_host->Add(*s_tone3s, "Premier");
    m_host->Add(page, "Pas & un son");
    m_host->Add(page, "Pas un son");
    player::Player& model = m_host->model;

    // Stopped: refused (found out by the engine's thread, which tells it),
    // it stays stopped.
    model.Next();
    ASSERT_TRUE(WaitUntilLooked(model));
    ExpectRefusedShown(probe, "Pas & un son");
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());

    // Playing (and paused): nothing plays any more, but the run goes on for
    // the next song.
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "playing");
        model.Activate(0);
        ASSERT_TRUE(WaitFor([&] { return probe.HeardMs() > 200; }, 5000));
        if (pause)
            Click(probe.PlayButton());
        for (const char* title : {"Pas & un son", "Pas un son"}) {
            model.Next();
            ASSERT_TRUE(WaitUntilLooked(model));
            ExpectRefusedShown(probe, title);
            EXPECT_TRUE(m_player->GetModel().PlaybackOn());
        }
        // Play offered, and pressed: there is nothing to play or to pause.
        ::Click(probe.PlayButton());
        ExpectRefusedShown(probe, "Pas un son");
        RunEventLoopFor(200);
        EXPECT_EQ(m_host->songEnds, 0);
        // The song after them plays.
        model.Next();
        EXPECT_EQ(probe.Title(), "Premier");
        EXPECT_TRUE(probe.Sounding());
    }
}

TEST_F(SoundPlayerPanelTest, DraggingShowsTheTargetAndSeeksOnlyOnRelease)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s));
    ASSERT_TRUE(PlayFromStart());
    ASSERT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() > 0; }, 5000));

    // Hold the left button down on the title, away from any control.
    wxUIActionSimulator mouse;
    const wxRect title = m_player->GetScreenRect();
    ASSERT_TRUE(mouse.MouseMove(title.GetLeft() + 20, title.GetTop() + 25));
    ASSERT_TRUE(mouse.MouseDown());
    ASSERT_TRUE(WaitFor([] { return wxGetMouseState().LeftIsDown(); }, 3000));

    const wxStopWatch sinceBefore;
    const unsigned before = probe.HeardMs();
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_THUMBTRACK, 700);
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_THUMBTRACK, 800);
    EXPECT_EQ(probe.PositionText(), "Position : 00:02 / 00:03");
    EXPECT_TRUE(probe.Seeking());
    RunEventLoopFor(400);
    // The timer leaves the thumb and the text alone; the sound goes on.
    EXPECT_EQ(probe.PositionSlider()->GetValue(), 800);
    EXPECT_EQ(probe.PositionText(), "Position : 00:02 / 00:03");
    EXPECT_GT(probe.HeardMs(), before);
    ExpectHeardSince(probe, before, sinceBefore);

    ASSERT_TRUE(mouse.MouseUp());
    ASSERT_TRUE(WaitFor([] { return !wxGetMouseState().LeftIsDown(); }, 3000));
    const wxStopWatch sinceRelease;
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_THUMBRELEASE, 800);
    EXPECT_FALSE(probe.Seeking());
    ExpectHeardSince(probe, 2400, sinceRelease);
    EXPECT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() > 800; }, 5000));
}

TEST_F(SoundPlayerPanelTest, KeyboardMovesSeekAtOnceEvenWhilePaused)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s));
    ASSERT_TRUE(PlayFromStart());
    ASSERT_FALSE(wxGetMouseState().LeftIsDown());

    const wxStopWatch sinceSeek;
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_PAGEDOWN, 500);
    EXPECT_FALSE(probe.Seeking());
    EXPECT_EQ(probe.PositionText(), "Position : 00:01 / 00:03");
    ExpectHeardSince(probe, 1500, sinceSeek);

    Click(probe.PlayButton());  // pause
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_LINEUP, 100);
    EXPECT_TRUE(probe.ChannelPaused());
    EXPECT_EQ(probe.HeardMs(), 300u);
    const wxStopWatch sinceResume;
    Click(probe.PlayButton());  // resume from the mark
    ExpectHeardSince(probe, 300, sinceResume);
    EXPECT_TRUE(WaitFor([&] { return probe.HeardMs() > 400; }, 5000));
}

TEST_F(SoundPlayerPanelTest, SongsOverOneHundredMinutes)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    const std::string song = MakeRepeatedFrameMp3(7425000 / kRepeatedFrameMs);  // 123:45
    ASSERT_TRUE(Load(song));
    EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 123:45");
    ASSERT_TRUE(PlayFromStart());

    // 900 × 7 425 000 does not fit in 32 bits (a wrap would land hours off).
    const wxStopWatch sinceSeek;
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_CHANGED, 900);
    EXPECT_EQ(probe.PositionText(), "Position : 111:22 / 123:45");
    ExpectHeardSince(probe, 6682500, sinceSeek, kRepeatedFrameMs, DecoderLeadMs(8000));
    // And neither does position × 1000 on the way back to the slider.
    probe.PositionSlider()->SetValue(0);
    ASSERT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() >= 900; }, 5000));
    EXPECT_LE(probe.PositionSlider()->GetValue(), 901);
    EXPECT_EQ(probe.PositionText().substr(0, 16), "Position : 111:2");
}

TEST_F(SoundPlayerPanelTest, VolumeWaitsForAChannelAndFollowsTheSlider)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    // Nothing loaded: the value waits in the slider.
    Scroll(probe.VolumeSlider(), wxEVT_SCROLL_THUMBRELEASE, 200);
    ASSERT_TRUE(Load(*s_tone3s));
    Scroll(probe.VolumeSlider(), wxEVT_SCROLL_LINEUP, 204);
    EXPECT_EQ(probe.PlayingId(), 0u);

    ASSERT_TRUE(PlayFromStart());
    EXPECT_NEAR(probe.Engine().Volume(), 0.8f, 1e-6);
    Scroll(probe.VolumeSlider(), wxEVT_SCROLL_THUMBTRACK, 51);
    EXPECT_NEAR(probe.Engine().Volume(), 0.2f, 1e-6);
}

TEST_F(SoundPlayerPanelTest, PreviousAndNextMoveThroughThePlaylist)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    for (const char* title : {"A", "B", "C"})
        m_host->Add(*s_tone3s, title);
    Click(probe.NextButton());
    EXPECT_EQ(probe.Title(), "B");
    Click(probe.PreviousButton());
    Click(probe.PreviousButton());
    EXPECT_EQ(probe.Title(), "C");
    EXPECT_EQ(m_host->model.Current(), 2);
    EXPECT_FALSE(m_player->GetModel().PlaybackOn());
}

TEST_F(SoundPlayerPanelTest, ButtonsOfferWhatCanBeDone)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    player::Player& model = m_host->model;
    const auto expect = [&](const char* when, bool play, bool stop, bool steps) {
        SCOPED_TRACE(when);
        EXPECT_EQ(probe.PlayButton()->IsEnabled(), play);
        EXPECT_EQ(probe.StopButton()->IsEnabled(), stop);
        EXPECT_EQ(probe.PreviousButton()->IsEnabled(), steps);
        EXPECT_EQ(probe.NextButton()->IsEnabled(), steps);
    };
    expect("empty", false, false, false);
    m_host->Add(*s_tone3s, "A");
    expect("one song, ready", true, false, false);
    model.Play();
    expect("one song, playing", true, true, false);
    model.Pause();
    expect("one song, paused", true, true, false);
    m_host->Add(*s_tone3s, "B");
    expect("two songs, paused", true, true, true);
    model.Stop();
    expect("two songs, stopped", true, false, true);
    model.Delete(0);
    expect("one song left", true, false, false);
}

TEST_F(SoundPlayerPanelTest, ReplacedAndDestroyedWhilePlayingTheOwnerMayFreeItsSongs)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s));
    ASSERT_TRUE(PlayFromStart());
    RunEventLoopFor(200);

    // The first song's record is freed as it is deleted (a use after this is
    // caught by the sanitizer build).
    ASSERT_TRUE(Load(*s_tone3s));
    ASSERT_EQ(m_host->songs[0], nullptr);
    ASSERT_TRUE(PlayFromStart());
    ASSERT_TRUE(WaitFor([&] { return probe.HeardMs() > 300; }, 5000));

    // The player goes with its window; the song's record after it.
    auto second = std::move(m_host->songs[1]);
    DestroyAndWait(m_host);
    second.reset();
    RunEventLoopFor(200);
    m_host = new PlayerHost();  // for TearDown
}

TEST_F(SoundPlayerPanelTest, NoAudioDeviceIsSaidOnPlayAndEachPlayTriesAgain)
{
    const auto& probe = *m_probe;
    ScopedEnv noDriver("SDL_AUDIODRIVER", "no-such-driver");
    // No device is opened before something plays: no box before the window.
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s, "Chanson"));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_TRUE(probe.PlayButton()->IsEnabled());

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        CaptureMessage expectError;
        const auto press = [&] {
            Click(probe.PlayButton());
            WaitFor([&] { return !expectError.message.empty(); }, 5000);
        };
        wxTEST_DIALOG(press(), expectError);
        // What failed, in French, then in SDL's own words.
        EXPECT_EQ(expectError.message,
                  wxString(L"Impossible de démarrer la sortie son :\nAudio target 'no-such-driver' not available"));
        EXPECT_EQ(expectError.caption, "Erreur");
        EXPECT_TRUE(expectError.style & wxICON_ERROR);
        // Nothing plays, and play is offered again.
        EXPECT_FALSE(m_player->GetModel().PlaybackOn());
        EXPECT_TRUE(probe.PlayButton()->IsEnabled());
        ExpectPictures(probe.PlayButton(), Pictures::Play);
        EXPECT_FALSE(probe.TimerRunning());
        EXPECT_EQ(probe.PositionText(), "Position : 00:00 / 00:03");
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

    // A device now (a headset plugged in): the next press plays.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Click(probe.PlayButton());
    EXPECT_TRUE(probe.Sounding());
}

TEST_F(SoundPlayerPanelTest, ARealDragOfTheThumbSeeksWhereItIsLetGo)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone3s));
    ASSERT_TRUE(PlayFromStart());
    ASSERT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() > 0; }, 5000));

    // Press on the trough at 30 % (the thumb comes under the pointer), drag
    // it to 80 %, let go.
    wxUIActionSimulator mouse;
    const wxRect slider = probe.PositionSlider()->GetScreenRect();
    const int y = slider.GetTop() + slider.GetHeight() / 2;
    ASSERT_TRUE(mouse.MouseMove(slider.GetLeft() + slider.GetWidth() * 3 / 10, y));
    ASSERT_TRUE(mouse.MouseDown());
    ASSERT_TRUE(WaitFor([&] { return probe.Seeking(); }, 3000));
    for (int step = 4; step <= 8; ++step) {
        ASSERT_TRUE(mouse.MouseMove(slider.GetLeft() + slider.GetWidth() * step / 10, y));
        RunEventLoopFor(60);
    }
    ASSERT_TRUE(WaitFor([&] { return probe.PositionSlider()->GetValue() > 700; }, 3000));
    RunEventLoopFor(300);
    EXPECT_TRUE(probe.Seeking());
    const int mark = probe.PositionSlider()->GetValue();
    EXPECT_EQ(probe.PositionText(), FormatPlayerPosition(static_cast<unsigned>(mark) * 3, 3000));
    EXPECT_LT(probe.HeardMs(), 1900u);  // not moved yet

    const wxStopWatch sinceRelease;
    ASSERT_TRUE(mouse.MouseUp());
    ASSERT_TRUE(WaitFor([&] { return !probe.Seeking(); }, 3000));
    const unsigned target = static_cast<unsigned>(probe.PositionSlider()->GetValue()) * 3;
    ExpectHeardSince(probe, target, sinceRelease);
}

// On GTK a click on the trough sends its scroll events while the button is
// still down, and nothing once it is up (but a real drag, which ends with a
// thumb release). The seek must happen all the same, and the song go on to
// its end.
TEST_F(SoundPlayerPanelTest, ClicksOnTheTrackSeekAtOnceAndTheSongStillEnds)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone1500));
    wxSlider* slider = probe.PositionSlider();
    // What the slider tells, before the player hears it.
    std::vector<wxScrollEvent> told;
    for (const auto& type : {wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                             wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
        slider->Bind(type, [&](wxScrollEvent& e) {
            told.push_back(e);
            e.Skip();
        });

    const struct {
        bool warps;
        int percent;          // of the trough's width, from its left end
        wxEventType type;     // the first event GTK sends for it
        int mark;             // where the thumb lands, or -1: a page from where it was
    } cases[] = {
        // A click that warps the thumb to the trough's end starts a drag
        // during which the song ends and starts again; GTK then ignores the
        // next click on the trough for a while: those come last.
        {false, 0, wxEVT_SCROLL_PAGEUP, -1},
        {false, 60, wxEVT_SCROLL_PAGEDOWN, -1},
        {false, 100, wxEVT_SCROLL_PAGEDOWN, -1},
        {true, 0, wxEVT_SCROLL_PAGEUP, 0},
        {true, 60, wxEVT_SCROLL_THUMBTRACK, 600},
        {true, 100, wxEVT_SCROLL_PAGEDOWN, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "warps " << c.warps << ", at " << c.percent << " %");
        ScopedWarpsSlider warps(c.warps);
        const int endsBefore = m_host->songEnds;
        ASSERT_TRUE(PlayFromStart());
        Scroll(slider, wxEVT_SCROLL_CHANGED, 250);  // the thumb away from both ends and the middle
        RunEventLoopFor(50);                        // and drawn there

        const wxRect trough = TroughOnScreen(slider);
        const int x = trough.GetLeft() + std::min(trough.GetWidth() * c.percent / 100, trough.GetWidth() - 1);
        wxUIActionSimulator mouse;
        ASSERT_TRUE(mouse.MouseMove(x, trough.GetTop() + trough.GetHeight() / 2));
        told.clear();
        const wxStopWatch sinceClick;
        ASSERT_TRUE(mouse.MouseDown());
        ASSERT_TRUE(WaitFor([&] { return !told.empty(); }, 3000));
        ASSERT_TRUE(wxGetMouseState().LeftIsDown());
        const wxScrollEvent first = told.front();
        EXPECT_EQ(first.GetEventType(), c.type);
        if (c.mark >= 0) {
            EXPECT_NEAR(first.GetPosition(), c.mark, 5);
        }
        // Only a real drag of the thumb waits for the button.
        EXPECT_EQ(probe.Seeking(), c.type == wxEVT_SCROLL_THUMBTRACK);
        ASSERT_TRUE(mouse.MouseUp());

        // Once the button is up nothing waits: the sound went there (where
        // the last step put the thumb, should GTK have repeated a page).
        EXPECT_TRUE(WaitFor([&] { return !probe.Seeking(); }, 1000));
        const unsigned target = PositionAtPerMille(told.back().GetPosition(), 1500);
        if (target < 1500)
            ExpectHeardSince(probe, target, sinceClick);
        EXPECT_TRUE(WaitFor([&] { return m_host->songEnds > endsBefore; }, 4000));
        EXPECT_EQ(m_host->sliderAtEnd, 1000);
    }
}

// Should the toolkit ever lose a drag's end, the player sees the button up
// by itself and seeks.
TEST_F(SoundPlayerPanelTest, ADragWhoseEndIsNeverToldSeeksOnceTheButtonIsUp)
{
    const auto& probe = *m_probe;
    ASSERT_TRUE(m_player->InitSound());
    ASSERT_TRUE(Load(*s_tone1500));
    ASSERT_TRUE(PlayFromStart());

    wxUIActionSimulator mouse;
    const wxRect player = m_player->GetScreenRect();
    ASSERT_TRUE(mouse.MouseMove(player.GetLeft() + 20, player.GetTop() + 25));
    ASSERT_TRUE(mouse.MouseDown());
    ASSERT_TRUE(WaitFor([] { return wxGetMouseState().LeftIsDown(); }, 3000));
    Scroll(probe.PositionSlider(), wxEVT_SCROLL_THUMBTRACK, 800);
    RunEventLoopFor(200);
    EXPECT_TRUE(probe.Seeking());

    const wxStopWatch sinceRelease;
    ASSERT_TRUE(mouse.MouseUp());
    ASSERT_TRUE(WaitFor([&] { return !probe.Seeking(); }, 1000));
    ExpectHeardSince(probe, 1200, sinceRelease);
    EXPECT_TRUE(WaitFor([&] { return m_host->songEnds == 1; }, 3000));
}
