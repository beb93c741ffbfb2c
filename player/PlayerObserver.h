#pragma once
// What a view of the player hears: after each operation, whoever made it,
// one call naming everything that changed.
namespace player {

namespace change {
constexpr unsigned kSongs = 1;      // songs added, moved, renamed or deleted
constexpr unsigned kCurrent = 2;    // another song is the current one (or none)
constexpr unsigned kStepped = 4;    // ... by next or previous: views select it
constexpr unsigned kPlayback = 8;   // the open song, the play state, the sound output
constexpr unsigned kPosition = 16;  // the position moved as the song played
constexpr unsigned kSeeked = 32;    // the position jumped
constexpr unsigned kVolume = 64;
constexpr unsigned kSongEnded = 128;  // a song played to its end (the next one is under way)
constexpr unsigned kSoundFailed = 256;  // a play could not open the audio device (Player::SoundError)
}  // namespace change

class PlayerObserver
{
public:
    virtual ~PlayerObserver() = default;
    // `what` holds the bits of `change`.
    virtual void OnPlayerChanged(unsigned what) = 0;
};

}  // namespace player
