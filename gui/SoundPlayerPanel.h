#pragma once
// The sound player: the title of the song in the player, a position slider,
// play/pause, stop, previous and next, the position text and a volume
// slider. It shows the player model and hands it the user's requests; what
// it shows follows the model whoever changed it (the playlist, the desktop's
// media controls, the sound engine). While a song plays, a timer reads its
// position now and then to show it; it changes nothing.
#include "model/ObserverList.h"
#include "player/PlayerObserver.h"

#include <wx/panel.h>

class wxBitmapButton;
class wxScrollEvent;
class wxSlider;
class wxStaticText;
class wxTimer;
class wxTimerEvent;

namespace player {
class Player;
}

class SoundPlayerPanel : public wxPanel, private player::PlayerObserver
{
public:
    SoundPlayerPanel(wxWindow* parent, wxWindowID id, player::Player& model);
    ~SoundPlayerPanel() override;

    // Starts the sound output, once; tells the user when it cannot.
    bool InitSound();
    player::Player& GetModel() const { return m_model; }

    static const long ID_POSITION;
    static const long ID_VOLUME;
    static const long ID_PLAY;
    static const long ID_STOP;
    static const long ID_PREVIOUS;
    static const long ID_NEXT;

private:
    friend struct SoundPlayerPanelProbe;  // tests look inside

    void OnPlayerChanged(unsigned what) override;

    void OnPlayPause(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnPreviousButton(wxCommandEvent& event);
    void OnNextButton(wxCommandEvent& event);
    void OnVolume(wxScrollEvent& event);
    void OnPosition(wxScrollEvent& event);
    void OnPositionTimer(wxTimerEvent& event);  // shows where the song is
    void OnReleaseTimer(wxTimerEvent& event);

    void ShowTitle();
    void ShowPlayback();
    void ShowPosition(unsigned positionMs);
    // Sends the sound to `positionMs` and lets the timer show it again.
    void SeekTo(unsigned positionMs);
    void StopSeeking();

    player::Player& m_model;
    wxStaticText* m_titleText;
    wxStaticText* m_positionText;
    wxSlider* m_positionSlider;
    wxSlider* m_volumeSlider;
    wxBitmapButton* m_btnPlay;
    wxBitmapButton* m_btnStop;
    wxBitmapButton* m_btnNext;
    wxBitmapButton* m_btnPrevious;
    wxTimer* m_positionTimer;
    // While a drag holds a seek back: looks at the mouse button now and then,
    // in case the toolkit never tells the drag's end.
    wxTimer* m_releaseTimer;
    bool m_seeking;         // the thumb is being dragged
    bool m_seekingHere;     // a seek made with the slider, which shows it already
    bool m_showsPause;      // the play button shows the pause pictures
    unsigned m_seekTarget;  // where a drag that holds the seek back points
    Connection m_modelConnection;

    wxDECLARE_EVENT_TABLE();
};
