#pragma once
// The sound player: plays one song at a time from memory, with play/pause,
// stop, previous/next buttons, a position slider and a volume slider. It
// knows nothing of the playlist; it tells its parent about its previous and
// next buttons and about the end of a song through command events
// (EVT_PLAYER_PREVIOUS, EVT_PLAYER_NEXT, EVT_PLAYER_SONG_END).
#include <wx/panel.h>

class wxBitmapButton;
class wxScrollEvent;
class wxSlider;
class wxStaticText;
class wxTimer;
class wxTimerEvent;

namespace sound {
class Channel;
class Stream;
class System;
}  // namespace sound

// Bits of SetButtonsState: a set bit enables the button.
const unsigned PLAYER_BTN_PLAY = 1;
const unsigned PLAYER_BTN_STOP = 2;
const unsigned PLAYER_BTN_PREVIOUS = 4;
const unsigned PLAYER_BTN_NEXT = 8;

class SoundPlayerPanel : public wxPanel
{
public:
    SoundPlayerPanel(wxWindow* parent, wxWindowID id);
    ~SoundPlayerPanel() override;

    // Starts the sound system, once; tells the user when it cannot.
    bool InitSound();
    // Opens a stream over the `length` bytes at `data` (kept alive and
    // unchanged by the caller until the next SetSound or the player's end)
    // and shows `title`. Without data it empties the player. The block
    // already loaded changes nothing. A block that cannot be played (or no
    // sound system) is refused: false, the title shown with nothing to play,
    // and a run of songs under way stays on (IsPlaying) for the next one.
    bool SetSound(const char* data, unsigned length, const wxString& title);
    // Plays from the start, or from the position slider's mark; resumes a
    // paused song. False when nothing is loaded.
    bool Play(bool fromStart);
    void Stop();
    // Playback started and not stopped: true while paused, at a song's end
    // and over a refused song.
    bool IsPlaying() const { return m_playing; }
    bool IsPaused() const { return m_paused; }
    // A song is loaded that can play.
    bool IsLoaded() const { return m_loaded; }
    // The sound system runs: without it nothing can play.
    bool IsSoundStarted() const { return m_started; }
    void SetTitle(const wxString& text);
    // What the desktop's media controls show: the loaded block (the song's
    // identity, null when none), its title, its length and where it plays.
    const char* GetSongData() const { return m_data; }
    wxString GetSongTitle() const;
    unsigned GetLengthMs() const { return m_length; }
    unsigned GetPositionMs() const;
    void SetButtonsState(unsigned mask);

    static const long ID_POSITION;
    static const long ID_VOLUME;
    static const long ID_PLAY;
    static const long ID_STOP;
    static const long ID_PREVIOUS;
    static const long ID_NEXT;

private:
    friend struct SoundPlayerPanelProbe;  // tests look inside

    void OnPlayPause(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnPreviousButton(wxCommandEvent& event);
    void OnNextButton(wxCommandEvent& event);
    void OnVolume(wxScrollEvent& event);
    void OnPosition(wxScrollEvent& event);
    void OnPositionTimer(wxTimerEvent& event);
    void OnReleaseTimer(wxTimerEvent& event);

    void ShowPlayPictures();
    void ShowPausePictures();
    void ShowPosition(unsigned positionMs);
    // A song with nothing to play: its title at 00:00 / 00:00, play offered.
    void ShowRefused(const wxString& title);
    // Sends the sound to `positionMs` and lets the timer show it again.
    void SeekTo(unsigned positionMs);
    void StopSeeking();
    wxCommandEvent MakePlayerEvent(wxEventType type);
    // Forgets the stream and the channel once the stream is gone.
    void ForgetSound();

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
    bool m_started;
    bool m_loaded;
    bool m_seeking;
    bool m_playing;
    bool m_paused;
    unsigned m_length;
    unsigned m_seekTarget;  // where a drag that holds the seek back points
    const char* m_data;
    sound::System* m_system;
    sound::Stream* m_sound;
    sound::Channel* m_channel;

    wxDECLARE_EVENT_TABLE();
};
