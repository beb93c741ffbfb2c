#pragma once
// What the desktop's media controls see of the player and may ask of it
// (MPRIS 2). The program implements MprisPlayerControls; MprisService serves
// it on the session bus.
#include <cstdint>
#include <string>
#include <vector>

namespace mpris {

enum class PlaybackStatus { Stopped, Playing, Paused };

struct PlayerState
{
    PlaybackStatus status = PlaybackStatus::Stopped;
    // The loaded song's id, never given to another song; 0 when none is.
    std::uint64_t track = 0;
    std::string title;  // UTF-8
    std::int64_t lengthUs = 0;
    double volume = 0.0;  // 0.0 to 1.0
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
};

// Names of the org.mpris.MediaPlayer2.Player properties that differ between
// two states, in the interface's order. Position is never among them: it
// moves all the time and clients follow it themselves.
std::vector<std::string> ChangedProperties(const PlayerState& before, const PlayerState& after);

// The object path naming `track` in Metadata and SetPosition.
std::string TrackObjectPath(std::uint64_t track);

// Called on the thread that runs the default GLib main context (the GUI
// thread of a GTK program), one call at a time.
class PlayerControls
{
public:
    virtual ~PlayerControls() = default;

    virtual PlayerState State() const = 0;
    virtual std::int64_t PositionUs() const = 0;

    virtual void Raise() = 0;
    virtual void Quit() = 0;
    virtual void PlayPause() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void Next() = 0;
    virtual void Previous() = 0;
    // Only with a seekable song, 0 <= positionUs <= its length.
    virtual void SeekTo(std::int64_t positionUs) = 0;
    virtual void SetVolume(double volume) = 0;
};

}  // namespace mpris
