#pragma once
// What a view of the player hears: after each operation, whoever made it
// (a view, the media controls, the sound engine's events), one call naming
// everything that changed.
namespace player {

namespace change {
constexpr unsigned kSongs = 1;       // songs added, moved, renamed or deleted
constexpr unsigned kCurrent = 2;     // another song is the current one (or none)
constexpr unsigned kStepped = 4;     // ... by next or previous: views select it
constexpr unsigned kPlayback = 8;    // the play state (PlayState), or whether sound started
constexpr unsigned kPosition = 16;   // the position moved other than by playing on
constexpr unsigned kSeeked = 32;     // ... because of a seek
constexpr unsigned kVolume = 64;
constexpr unsigned kSongEnded = 128;   // a song played to its end (the next one is under way)
constexpr unsigned kSoundFailed = 256; // a play could not open the audio device (Player::SoundError)
constexpr unsigned kLength = 512;      // the current song's length was learned or bettered
constexpr unsigned kArrival = 1024;    // how much of an arriving song has arrived, or that it is whole
}  // namespace change

class PlayerObserver
{
public:
    virtual ~PlayerObserver() = default;
    // `what` holds the bits of `change`.
    virtual void OnPlayerChanged(unsigned what) = 0;
};

}  // namespace player
