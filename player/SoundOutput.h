#pragma once
// What the player needs of a sound engine, and no more: one song open at a
// time over bytes the caller keeps, played, paused, stopped and moved in
// milliseconds. Every call is made from one thread (the GUI thread).
#include "model/ByteSource.h"

#include <memory>
#include <string>

namespace player {

// Where the playing song is: its position, and whether it has played to
// its end since the last Play (it then stays ended until the next one).
struct SoundProgress
{
    unsigned positionMs = 0;
    bool ended = false;
};

class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    // Opens the audio output. False when it cannot, with the engine's own
    // words for why; it may be tried again.
    virtual bool Start(std::string& why) = 0;

    // Opens a song over `bytes` (perhaps still arriving), in place of the
    // one open. False when the song is refused (nothing is open then).
    virtual bool Open(std::shared_ptr<const ByteSource> bytes) = 0;
    // Lets go of the open song: its bytes may be freed afterwards.
    virtual void Close() = 0;
    // The open song's length; 0 when it cannot be told.
    virtual unsigned LengthMs() const = 0;

    // Plays the open song afresh from `fromMs` at `volume` (0 to 1).
    virtual void Play(unsigned fromMs, float volume) = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual void Stop() = 0;
    virtual void Seek(unsigned positionMs) = 0;
    virtual void SetVolume(float volume) = 0;
    virtual SoundProgress Progress() = 0;
};

}  // namespace player
