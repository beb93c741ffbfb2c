#include "gui/MediaControls.h"

#include "desktop/MprisService.h"
#include "gui/SoundPlayerPanel.h"
#include "model/PlayerMath.h"

#include <wx/app.h>
#include <wx/slider.h>
#include <wx/toplevel.h>

#include <cmath>

namespace {

const int kVolumeSteps = 255;  // the volume slider's range

}  // namespace

MediaControls::MediaControls(wxTopLevelWindow* window, SoundPlayerPanel* player)
    : m_window(window), m_player(player),
      m_service(std::make_unique<mpris::MprisService>(
          *this, mpris::Names{"wxsonvyr", "wxSonvyr Player", "org.wxsonvyr.Player"}))
{
}

MediaControls::~MediaControls() = default;

void MediaControls::Refresh()
{
    m_service->Refresh();
}

std::string MediaControls::BusName() const
{
    return m_service->OwnedName();
}

wxWindow* MediaControls::Control(long id) const
{
    return m_player->FindWindow(id);
}

bool MediaControls::Enabled(long id) const
{
    wxWindow* control = Control(id);
    return control && control->IsEnabled();
}

// What a click on the button does, only where a click could be made.
void MediaControls::Click(long id)
{
    wxWindow* button = Control(id);
    if (!button || !button->IsEnabled())
        return;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->HandleWindowEvent(click);
}

// What moving the slider to `value` does, as a keyboard move would.
void MediaControls::Scroll(long id, int value)
{
    auto* slider = wxDynamicCast(Control(id), wxSlider);
    if (!slider || !slider->IsEnabled())
        return;
    slider->SetValue(value);
    wxScrollEvent scroll(wxEVT_SCROLL_CHANGED, id, slider->GetValue(), wxHORIZONTAL);
    scroll.SetEventObject(slider);
    slider->HandleWindowEvent(scroll);
}

mpris::PlayerState MediaControls::State() const
{
    mpris::PlayerState state;
    if (m_player->IsPaused())
        state.status = mpris::PlaybackStatus::Paused;
    else if (m_player->IsPlaying())
        state.status = mpris::PlaybackStatus::Playing;
    const char* song = m_player->GetSongData();
    state.track = reinterpret_cast<std::uintptr_t>(song);
    if (song) {
        state.title = m_player->GetSongTitle().utf8_string();
        state.lengthUs = std::int64_t(m_player->GetLengthMs()) * 1000;
    }
    if (auto* volume = wxDynamicCast(Control(SoundPlayerPanel::ID_VOLUME), wxSlider))
        state.volume = double(volume->GetValue()) / kVolumeSteps;
    state.canGoNext = Enabled(SoundPlayerPanel::ID_NEXT);
    state.canGoPrevious = Enabled(SoundPlayerPanel::ID_PREVIOUS);
    state.canPlay = state.canPause = song && Enabled(SoundPlayerPanel::ID_PLAY);
    state.canSeek = song && Enabled(SoundPlayerPanel::ID_POSITION);
    return state;
}

std::int64_t MediaControls::PositionUs() const
{
    return std::int64_t(m_player->GetPositionMs()) * 1000;
}

void MediaControls::Raise()
{
    m_window->Iconize(false);
    m_window->Show();
    m_window->Raise();
}

void MediaControls::Quit()
{
    // As the window's close box: a running search ends first. The window
    // goes when the toolkit is next idle, which a request from the bus does
    // not bring about by itself in a program with nothing else going on.
    m_window->Close();
    wxWakeUpIdle();
}

void MediaControls::PlayPause()
{
    Click(SoundPlayerPanel::ID_PLAY);
}

void MediaControls::Play()
{
    if (!m_player->IsPlaying() || m_player->IsPaused())
        Click(SoundPlayerPanel::ID_PLAY);
}

void MediaControls::Pause()
{
    if (m_player->IsPlaying() && !m_player->IsPaused())
        Click(SoundPlayerPanel::ID_PLAY);
}

void MediaControls::Stop()
{
    Click(SoundPlayerPanel::ID_STOP);
}

void MediaControls::Next()
{
    Click(SoundPlayerPanel::ID_NEXT);
}

void MediaControls::Previous()
{
    Click(SoundPlayerPanel::ID_PREVIOUS);
}

void MediaControls::SeekTo(std::int64_t positionUs)
{
    const auto positionMs = static_cast<unsigned>(positionUs / 1000);
    Scroll(SoundPlayerPanel::ID_POSITION, static_cast<int>(PerMilleOf(positionMs, m_player->GetLengthMs())));
}

void MediaControls::SetVolume(double volume)
{
    Scroll(SoundPlayerPanel::ID_VOLUME, static_cast<int>(std::lround(volume * kVolumeSteps)));
}
