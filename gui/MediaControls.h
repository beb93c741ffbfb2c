#pragma once
// The desktop's media controls and the keyboard's media keys (MPRIS 2 on the
// session bus) for the main window's player. They drive the player model as
// the window's own controls do, so that the listening page's rules hold:
// next wraps around, the end of a song moves on, an empty playlist plays
// nothing. They observe the same model: whatever changes it, the window or
// the bus, the desktop hears of it, a seek made with the window's slider
// included (Seeked).
#include "desktop/MprisPlayerState.h"
#include "model/ObserverList.h"
#include "player/PlayerObserver.h"

#include <memory>
#include <string>

class wxTopLevelWindow;

namespace mpris {
class MprisService;
}
namespace player {
class Player;
}

class MediaControls : public mpris::PlayerControls, private player::PlayerObserver
{
public:
    MediaControls(wxTopLevelWindow* window, player::Player& model);
    ~MediaControls() override;

    // The bus name held, empty while none is.
    std::string BusName() const;

    mpris::PlayerState State() const override;
    std::int64_t PositionUs() const override;
    void Raise() override;
    void Quit() override;
    void PlayPause() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void Next() override;
    void Previous() override;
    void SeekTo(std::int64_t positionUs) override;
    void SetVolume(double volume) override;

private:
    void OnPlayerChanged(unsigned what) override;

    wxTopLevelWindow* m_window;
    player::Player& m_model;
    std::unique_ptr<mpris::MprisService> m_service;
    bool m_seekFromBus = false;  // the service tells of its own seeks
    Connection m_modelConnection;
};
