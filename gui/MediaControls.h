#pragma once
// The desktop's media controls and the keyboard's media keys (MPRIS 2 on the
// session bus) for the main window's player. Every request goes the way of a
// click on the player's own controls, on the GUI thread, so that the
// listening page's rules hold: next wraps around, the end of a song moves
// on, an empty playlist plays nothing. What the bus shows is read off the
// player as a user sees it (its enabled buttons, its sliders).
#include "desktop/MprisPlayerState.h"

#include <memory>
#include <string>

class SoundPlayerPanel;
class wxTopLevelWindow;
class wxWindow;

namespace mpris {
class MprisService;
}

class MediaControls : public mpris::PlayerControls
{
public:
    MediaControls(wxTopLevelWindow* window, SoundPlayerPanel* player);
    ~MediaControls() override;

    // Tells the bus what changed since the last call; the window calls it
    // when it is idle, after every burst of events.
    void Refresh();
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
    wxWindow* Control(long id) const;
    bool Enabled(long id) const;
    void Click(long id);
    void Scroll(long id, int value);

    wxTopLevelWindow* m_window;
    SoundPlayerPanel* m_player;
    std::unique_ptr<mpris::MprisService> m_service;
};
