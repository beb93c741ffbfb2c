#pragma once
// Reads the sound player's insides, for the player's and the listening
// page's tests; and what those tests share about it.
#include "gui/SoundPlayerPanel.h"
#include "player/Player.h"
#include "player/EngineSoundOutput.h"
#include "sound/Engine.h"

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <string>

struct SoundPlayerPanelProbe
{
    explicit SoundPlayerPanelProbe(SoundPlayerPanel* p) : player(p) {}
    std::string Title() const { return player->m_titleText->GetLabelText().utf8_string(); }
    std::string PositionText() const { return player->m_positionText->GetLabel().utf8_string(); }
    wxSlider* PositionSlider() const { return player->m_positionSlider; }
    wxSlider* VolumeSlider() const { return player->m_volumeSlider; }
    wxBitmapButton* PlayButton() const { return player->m_btnPlay; }
    wxBitmapButton* StopButton() const { return player->m_btnStop; }
    wxBitmapButton* PreviousButton() const { return player->m_btnPrevious; }
    wxBitmapButton* NextButton() const { return player->m_btnNext; }
    bool TimerRunning() const { return player->m_positionTimer->IsRunning(); }
    bool Seeking() const { return player->m_seeking; }
    // The sound engine under the player (once its sound is started).
    const sound::Engine& Engine() const
    {
        return *dynamic_cast<player::EngineSoundOutput&>(player->GetModel().Sound()).Engine();
    }
    // The song the engine plays or holds paused; 0 when none.
    std::uint64_t PlayingId() const
    {
        const sound::PlayState state = Engine().State();
        return state == sound::PlayState::Playing || state == sound::PlayState::Paused ? Engine().CurrentId() : 0;
    }

    // Where the sound really is, from the engine: what the device has played.
    unsigned HeardMs() const { return Engine().PositionMs(); }
    bool ChannelPaused() const { return Engine().State() == sound::PlayState::Paused; }
    // Something plays and is heard moving on.
    bool Sounding() const;

    SoundPlayerPanel* player;
};

// The mixer reports where its decoder is: up to 4096 samples of the clip
// ahead of the ear (93 ms at 44.1 kHz, 512 ms at 8 kHz), plus a chunk of output.
constexpr unsigned DecoderLeadMs(unsigned sampleRate)
{
    return 4096 * 1000 / sampleRate + 60;
}
constexpr unsigned kDecoderLeadMs = DecoderLeadMs(44100);

// The sound was sent to `fromMs` when `since` started: it reads there or a
// little before (`earlierMs`, a frame), and no further than the time gone by
// since then plus `leadMs`. A loaded machine only stretches the time gone by.
void ExpectHeardSince(const SoundPlayerPanelProbe& probe, unsigned fromMs, const wxStopWatch& since,
                      unsigned earlierMs = 0, unsigned leadMs = kDecoderLeadMs);

enum class Pictures { Play, Pause };

// The play button shows the play (or pause) pictures, all three of them.
void ExpectPictures(wxBitmapButton* button, Pictures pictures);

// The player shows `title` with nothing to play: position 00:00 / 00:00, the
// slider at 0 and disabled, play offered, nothing to stop.
void ExpectRefusedShown(const SoundPlayerPanelProbe& probe, const std::string& title);

// Answers a message box with OK and keeps what it said.
class CaptureMessage : public wxExpectModal<wxMessageDialog>
{
public:
    CaptureMessage() : wxExpectModal<wxMessageDialog>(wxID_OK) {}
    mutable wxString message, caption;
    mutable long style = 0;

protected:
    int OnInvoked(wxMessageDialog* box) const override;
};

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    std::string m_old;
};
