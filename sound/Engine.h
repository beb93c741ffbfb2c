#pragma once
// The sound engine: songs decoded by libmpg123 on a thread of the engine's
// own, played through the audio library's device (SDL's). A song may still
// be arriving: it plays from its first frames, waits where its bytes run out
// (playing on by itself when they come), and a seek past them waits there
// the same way.
//
// Every call is made from one thread (the player's) and returns at once:
// the bytes are looked at (first frame, length) and decoded on the engine's
// thread, and the listener hears from it what was found. The audio device
// is open only while something plays, and closed a few seconds after a pause
// or a stop: idle, no thread wakes.
#include "model/ByteSource.h"
#include "sound/AudioLibrary.h"
#include "system/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sound {

class AudioDevice;
class SampleRing;
class TrackDecoder;
class Engine;

enum class PlayState
{
    Stopped,  // silent, at a position (the start after Stop)
    Playing,  // sounding, or waiting for bytes (WaitingForBytes)
    Paused,
    Ended,    // played to its end; the position reads the length
};

class EngineListener
{
public:
    virtual ~EngineListener() = default;
    // Every call comes on the engine's thread.
    // The song played to its end. `nextId`: the song given to SetNext that
    // plays on from there without a gap (now the current one), 0 when none.
    virtual void SongEnded(std::uint64_t songId, std::uint64_t nextId) = 0;
    // Refused (not MP3: found when it was probed or played) or its bytes
    // broke off: it stopped if it played.
    virtual void SongFailed(std::uint64_t songId) = 0;
    // The current song fell silent for want of bytes (true), or sounds
    // again (false).
    virtual void SongWaiting(std::uint64_t songId, bool waiting) = 0;
    // The song's length in ms, learned or bettered; `exact` once every byte
    // is there (or it was decoded through), or at once from a LAME/Xing
    // header. An estimate that moves by less than a second is not told.
    virtual void SongLength(std::uint64_t songId, unsigned lengthMs, bool exact) = 0;
};

// Sees each period handed to the device, on the device's thread: `played`
// frames of the songs, then silence up to `count` (tests, benchmarks).
using OutputTap = void (*)(void* context, const float* frames, int played, int count);

struct EngineOptions
{
    EngineListener* listener = nullptr;
    // How long a pause or a stop keeps the audio device open.
    std::chrono::milliseconds closeAfter{3000};
    OutputTap tap = nullptr;
    void* tapContext = nullptr;
    // The device and the resampler: SDL's, its module loaded when first used.
    AudioLibrary* audio = &ModuleAudioLibrary();
    // What the engine's waits are timed on: the sound queued, the device's
    // closing.
    timing::Clock* clock = &timing::SystemClock();
};

// A song opened by the engine. It stops playing when it goes; it must go
// before its engine.
class Track
{
public:
    ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    std::uint64_t Id() const;
    // From the LAME/Xing header (exact), else estimated from the bit rate
    // and the announced size, exact once every byte has arrived; 0 until the
    // engine's thread has found the first frame. Any thread.
    unsigned LengthMs() const;
    bool LengthExact() const;
    // Found not to be MP3, or its bytes broke off: it cannot play.
    bool Refused() const;

private:
    friend class Engine;
    struct Data;
    Track(Engine& engine, std::shared_ptr<Data> data);

    Engine& m_engine;
    const std::shared_ptr<Data> m_data;
};

class Engine
{
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A song over `bytes` (null only for null bytes). The engine's thread
    // looks at them: a song that is not MP3 (MPEG audio layer III, tags
    // allowed) is refused, as a SongFailed, and its length is told.
    std::unique_ptr<Track> Open(std::shared_ptr<const ByteSource> bytes);

    // Plays `track` from its start. False when the audio device cannot be
    // opened (OutputError says why; the next call tries again) or the song
    // was found refused already.
    bool Play(Track& track);
    // The current song plays on from where it stands (from its start when it
    // had ended). False as Play.
    bool Resume();
    void Pause();
    // Silent, back at the start of the current song.
    void Stop();
    // Within the current song; where bytes have not arrived, it waits there.
    void Seek(unsigned positionMs);
    // The song that follows the current one without a gap (or none).
    void SetNext(Track* track);
    // More of the track's bytes arrived, or all: the engine's thread looks
    // at them again (first frame, length) once it is free, and the song that
    // waits for them tries them at once (without Update, every 100 ms);
    // calls coalesce.
    void Update(Track& track);
    // 0.0 (silent) to 1.0 (full).
    void SetVolume(float volume);

    float Volume() const { return m_volume.load(std::memory_order_relaxed); }

    PlayState State() const;
    // Playing, but silent until more of the song's bytes arrive.
    bool WaitingForBytes() const;
    unsigned PositionMs() const;
    // The song that plays or would play; 0 when none.
    std::uint64_t CurrentId() const;
    // The audio library's words (SDL's) for the last Play or Resume that
    // could not open the device; empty once one could.
    std::string OutputError() const;
    bool OutputOpen() const;

private:
    friend class Track;
    using Data = Track::Data;
    using DataPtr = std::shared_ptr<Data>;
    struct Segment;
    struct Reposition;
    struct Event;
    using Events = std::vector<Event>;

    static void Fill(void* self, float* frames, int count);
    void Run();
    void Forget(const DataPtr& data);

    // With m_mutex held.
    bool StartOutput();
    // The current song sounds (from its start, muted until then, when asked);
    // the output is started.
    void SoundLocked(bool fromStart);
    void WakeLocked();
    void GoQuietLocked();
    void AskLookLocked(const DataPtr& track);
    // The decoder may have gone on into the song that was to follow: the
    // current song is decoded again from where it plays, without it.
    void DecodeCurrentAgainLocked();
    std::int64_t CurrentFrameLocked() const;
    // The song silent for want of bytes, 0 when none.
    std::uint64_t WaitingIdLocked() const;

    // On the engine's thread, with m_mutex held.
    void RepositionLocked();
    void HandOverLocked();
    bool NeedsDecodingLocked() const;
    void NoteProgressLocked(Events& events);
    void NoteWaitingLocked(Events& events);
    void NoteLengthLocked(Data& track, Events& events);
    // Refused or broken: told once; it stops where it plays, and no song
    // plays on into it.
    void FailedLocked(const DataPtr& track, Events& events);
    // These release the lock while they work, and hold it again on return.
    void DecodeSome(std::unique_lock<std::mutex>& lock, std::vector<float>& buffer, Events& events);
    void LookAtNext(std::unique_lock<std::mutex>& lock, Events& events);
    void Sleep(std::unique_lock<std::mutex>& lock);
    void Tell(std::unique_lock<std::mutex>& lock, Events& events);

    const EngineOptions m_options;
    timing::Clock& m_clock;
    const std::unique_ptr<SampleRing> m_ring;
    const std::unique_ptr<AudioDevice> m_device;
    // Read by the audio callback.
    std::atomic<bool> m_muted{false};
    std::atomic<float> m_volume{1.0f};

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_quit = false;
    PlayState m_state = PlayState::Stopped;
    DataPtr m_current;
    DataPtr m_next;
    std::unique_ptr<Reposition> m_reposition;
    // What the ring holds, from which of its frames on: the front plays.
    std::deque<Segment> m_segments;
    DataPtr m_decoding;
    bool m_decodeFinished = false;
    // The decoder waits for bytes; m_recheckBytes: try it again.
    bool m_starved = false;
    bool m_recheckBytes = false;
    // Tracks whose bytes the engine's thread is to look at, in turn.
    std::deque<DataPtr> m_toLook;
    std::uint64_t m_waitingTold = 0;
    timing::Clock::TimePoint m_quietSince;
    std::string m_outputError;
    std::thread m_thread;
};

}  // namespace sound
