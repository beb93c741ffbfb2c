#pragma once
// What the player needs of a sound engine, and no more: one song open at a
// time over bytes that may still be arriving, played, paused, stopped and
// moved in milliseconds, and the song to follow it without a gap. Every
// call is made from one thread (the player's), and what becomes of the
// songs comes back to that thread as events, never within a call.
#include "model/ByteSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace player {

// Names one song as the sound output opened it; 0: none.
using SoundId = std::uint64_t;

// Told on the player's thread, after the call that led to it has returned.
// An event may name a song that has been closed meanwhile: it is stale.
class SoundListener
{
public:
    virtual ~SoundListener() = default;
    // Song `id` played to its end. `next`, the song given to SetNext, plays
    // on from there without a gap and is the open song now; 0 when none.
    virtual void SoundEnded(SoundId id, SoundId next) = 0;
    // Refused (not MP3) or its bytes broke off: it stopped if it played.
    virtual void SoundFailed(SoundId id) = 0;
    // Playing, it fell silent for want of bytes (true) or sounds again.
    virtual void SoundWaiting(SoundId id, bool waiting) = 0;
    // Its length was learned or bettered (exact once every byte is there).
    virtual void SoundLength(SoundId id, unsigned lengthMs) = 0;
};

class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    // Who hears the events (null: nobody).
    virtual void SetListener(SoundListener* listener) = 0;

    // Readies the output (the audio device itself opens on play). False
    // when it cannot, with the engine's own words for why.
    virtual bool Start(std::string& why) = 0;

    // Opens a song over `bytes` (perhaps still arriving), in place of the
    // one open. 0 when it is refused at once; a song found out later is
    // told as SoundFailed.
    virtual SoundId Open(std::shared_ptr<const ByteSource> bytes) = 0;
    // Lets go of the open song.
    virtual void Close() = 0;
    // More of the open or the next song's bytes arrived, or all of them.
    virtual void BytesGrew() = 0;
    // The open song's length as known now: estimated while it arrives,
    // exact once it is whole; 0 when it cannot be told yet.
    virtual unsigned LengthMs() const = 0;

    // Plays the open song afresh from `fromMs` at `volume` (0 to 1). False
    // when the audio device cannot be opened: OutputError says why, and the
    // next call tries again.
    virtual bool Play(unsigned fromMs, float volume) = 0;
    // Holds the open song, or lets it play on from where it stands. False
    // when resuming could not open the audio device (as Play).
    virtual bool SetPaused(bool paused) = 0;
    virtual void Stop() = 0;
    virtual void Seek(unsigned positionMs) = 0;
    virtual void SetVolume(float volume) = 0;
    // Where the open song is now.
    virtual unsigned PositionMs() const = 0;
    virtual std::string OutputError() const = 0;

    // The song to play on into when the open one ends (null: none); its id,
    // 0 when none or refused at once.
    virtual SoundId SetNext(std::shared_ptr<const ByteSource> bytes) = 0;
};

}  // namespace player
