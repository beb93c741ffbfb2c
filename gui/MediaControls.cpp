#include "gui/MediaControls.h"

#include "desktop/MprisService.h"
#include "gui/BringForward.h"
#include "player/Player.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <cmath>

MediaControls::MediaControls(wxTopLevelWindow* window, player::Player& model)
    : m_window(window), m_model(model),
      m_service(std::make_unique<mpris::MprisService>(
          *this, mpris::Names{"wxsonvyr", "wxSonvyr Player", "org.wxsonvyr.Player"}))
{
    m_modelConnection = m_model.Connect(*this);
}

MediaControls::~MediaControls() = default;

std::string MediaControls::BusName() const
{
    return m_service->OwnedName();
}

void MediaControls::OnPlayerChanged(unsigned what)
{
    using namespace player::change;
    if (what & kSeeked && !m_seekFromBus)
        m_service->NotifySeeked(PositionUs());
    // The position moves all the time; clients follow it themselves. The
    // service tells only what differs from what it told last.
    if (what & ~kPosition)
        m_service->Refresh();
}

mpris::PlayerState MediaControls::State() const
{
    mpris::PlayerState state;
    if (m_model.IsPaused())
        state.status = mpris::PlaybackStatus::Paused;
    else if (m_model.PlaybackOn())
        state.status = mpris::PlaybackStatus::Playing;
    // A song the sound output refused is no track: nothing can play.
    const bool song = m_model.IsLoaded();
    state.track = song ? m_model.CurrentId() : 0;
    if (song) {
        state.title = m_model.SongAt(m_model.Current()).Title().utf8_string();
        state.lengthUs = std::int64_t(m_model.LengthMs()) * 1000;
    }
    state.volume = double(m_model.Volume()) / player::Player::kVolumeSteps;
    state.canGoNext = state.canGoPrevious = m_model.CanStep();
    state.canPlay = state.canPause = song && m_model.CanPlay();
    state.canSeek = m_model.CanSeek();
    return state;
}

std::int64_t MediaControls::PositionUs() const
{
    return std::int64_t(m_model.PositionNow()) * 1000;
}

void MediaControls::Raise()
{
    BringForward(*m_window);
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
    m_model.PlayPause();
}

void MediaControls::Play()
{
    m_model.Play();
}

void MediaControls::Pause()
{
    m_model.Pause();
}

void MediaControls::Stop()
{
    m_model.Stop();
}

void MediaControls::Next()
{
    m_model.Next();
}

void MediaControls::Previous()
{
    m_model.Previous();
}

void MediaControls::SeekTo(std::int64_t positionUs)
{
    m_seekFromBus = true;
    m_model.SeekTo(static_cast<unsigned>(positionUs / 1000));
    m_seekFromBus = false;
}

void MediaControls::SetVolume(double volume)
{
    m_model.SetVolume(static_cast<int>(std::lround(volume * player::Player::kVolumeSteps)));
}
