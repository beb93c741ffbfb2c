#pragma once
// What the engine's two sides share: Engine.cpp (the player's calls, the
// device's fill) and EngineThread.cpp (the engine's own thread): a track's
// data, what the ring holds, what is told to the listener.
#include "sound/Engine.h"
#include "sound/Mp3Decoder.h"
#include "sound/TrackDecoder.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sound {

// One second of sound between the decoder and the device.
inline constexpr std::size_t kRingFrames = static_cast<std::size_t>(kOutputRate);

// Frames at the device's rate, in whole milliseconds.
inline unsigned FramesToMs(std::int64_t frames)
{
    if (frames <= 0)
        return 0;
    const std::int64_t ms = frames * 1000 / kOutputRate;
    return static_cast<unsigned>(std::min<std::int64_t>(ms, 4294967295LL));
}

// Track ids are never given twice.
inline std::uint64_t NextTrackId()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct Track::Data
{
    Data(std::shared_ptr<const ByteSource> bytes, AudioLibrary& audio) : decoder(std::move(bytes), audio) {}

    const std::uint64_t id = NextTrackId();
    // Used by the engine's thread only; its verdict and length are read from
    // any thread.
    TrackDecoder decoder;
    // Guarded by the engine's mutex.
    bool open = true;  // its Track lives
    bool lookAsked = false;
    bool failureTold = false;
    unsigned toldLengthMs = 0;
    bool toldExact = false;

    bool Playable() const
    {
        const TrackDecoder::Verdict verdict = decoder.GetVerdict();
        return verdict == TrackDecoder::Verdict::Mp3 || verdict == TrackDecoder::Verdict::Unknown;
    }
    // Nothing more to learn from more bytes.
    bool Settled() const { return !Playable() || decoder.LengthExact(); }
    unsigned LengthMs() const { return FramesToMs(decoder.LengthFrames()); }
};

// The ring's frames from `ringStart` on belong to `track`, starting at its
// frame `firstFrame`.
struct Engine::Segment
{
    std::uint64_t ringStart;
    DataPtr track;
    std::int64_t firstFrame;
};

// What the engine's thread is asked to play from next: the current song at
// `frame`, or nothing at all.
struct Engine::Reposition
{
    DataPtr track;
    std::int64_t frame;
};

// What the listener is told, once the lock is let go.
struct Engine::Event
{
    enum class Kind { Ended, Failed, Waiting, Length };
    Kind kind;
    std::uint64_t songId;
    std::uint64_t nextId = 0;  // Ended
    unsigned lengthMs = 0;     // Length
    bool flag = false;         // Waiting: waiting; Length: exact
};

}  // namespace sound
