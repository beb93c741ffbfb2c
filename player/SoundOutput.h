#pragma once
// What the player needs of a sound engine, and no more: one song open at a
// time over bytes that may still be arriving, played, paused, stopped and
// moved in milliseconds, and the song to follow it without a gap. Every
// call is made from one thread (the GUI thread).
#include "model/ByteSource.h"

#include <memory>
#include <string>

namespace player {

// Where the open song is.
struct SoundProgress
{
    unsigned positionMs = 0;
    // It played to its end since the last Play (it then stays ended until
    // the next one)...
    bool ended = false;
    // ... and the song given to SetNext plays on from there without a gap:
    // it is the open song now.
    bool movedOn = false;
    // Playing, but silent until more of its bytes arrive.
    bool waiting = false;
    // Its bytes broke off, or turned out not to be MP3: it stopped.
    bool failed = false;
};

class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    // Readies the output (the audio device itself opens on play). False
    // when it cannot, with the engine's own words for why.
    virtual bool Start(std::string& why) = 0;

    // Opens a song over `bytes` (perhaps still arriving), in place of the
    // one open. False when the song is refused (nothing is open then).
    virtual bool Open(std::shared_ptr<const ByteSource> bytes) = 0;
    // Lets go of the open song.
    virtual void Close() = 0;
    // The open song's length: estimated while it arrives, exact once it is
    // whole; 0 when it cannot be told yet.
    virtual unsigned LengthMs() const = 0;

    // Plays the open song afresh from `fromMs` at `volume` (0 to 1). False
    // when the audio device cannot be opened: OutputError says why, and the
    // next call tries again.
    virtual bool Play(unsigned fromMs, float volume) = 0;
    // False when resuming could not open the audio device (as Play).
    virtual bool SetPaused(bool paused) = 0;
    virtual void Stop() = 0;
    virtual void Seek(unsigned positionMs) = 0;
    virtual void SetVolume(float volume) = 0;
    virtual SoundProgress Progress() = 0;
    virtual std::string OutputError() const = 0;

    // The song to play on into when the open one ends (null: none). Once
    // Progress says it moved on, the next song is the open one.
    virtual void SetNext(std::shared_ptr<const ByteSource> bytes) = 0;
};

}  // namespace player
