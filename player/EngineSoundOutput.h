#pragma once
// The player's sound through the program's sound engine (sound/Engine):
// libmpg123 decoding on the engine's thread, SDL's audio device playing.
// The engine's events, told on its thread, are handed to the player's
// thread through a dispatcher and checked there against what the engine
// does by then: an end overtaken by a seek or a play is not told.
#include "player/SoundOutput.h"
#include "sound/Engine.h"

#include <memory>

class Dispatcher;

namespace player {

class EngineSoundOutput : public SoundOutput, private sound::EngineListener
{
public:
    // `dispatcher` outlives the output. The engine starts with Start, with
    // these options (their listener is the output itself).
    EngineSoundOutput(Dispatcher& dispatcher, sound::EngineOptions options = {});
    ~EngineSoundOutput() override;
    EngineSoundOutput(const EngineSoundOutput&) = delete;
    EngineSoundOutput& operator=(const EngineSoundOutput&) = delete;

    void SetListener(SoundListener* listener) override { m_listener = listener; }
    bool Start(std::string& why) override;
    SoundId Open(std::shared_ptr<const ByteSource> bytes) override;
    void Close() override;
    void BytesGrew() override;
    unsigned LengthMs() const override;
    bool Play(unsigned fromMs, float volume) override;
    bool SetPaused(bool paused) override;
    void Stop() override;
    void Seek(unsigned positionMs) override;
    void SetVolume(float volume) override;
    unsigned PositionMs() const override;
    std::string OutputError() const override;
    SoundId SetNext(std::shared_ptr<const ByteSource> bytes) override;

    // The engine, once started (tests that look at the device).
    const sound::Engine* Engine() const { return m_engine.get(); }

private:
    // On the engine's thread: handed over to the player's.
    void SongEnded(std::uint64_t songId, std::uint64_t nextId) override;
    void SongFailed(std::uint64_t songId) override;
    void SongWaiting(std::uint64_t songId, bool waiting) override;
    void SongLength(std::uint64_t songId, unsigned lengthMs, bool exact) override;
    template <typename Work>
    void OnPlayerThread(Work work);

    // On the player's thread.
    void TellEnded(SoundId id, SoundId next);
    void SongFailedHere(SoundId id);
    // The open song is the engine's current one.
    bool EngineHasTrack() const;
    SoundId TrackId() const { return m_track ? m_track->Id() : 0; }

    Dispatcher& m_dispatcher;
    sound::EngineOptions m_options;
    SoundListener* m_listener = nullptr;
    // Work handed over holds it weakly: gone, the work does nothing. The
    // engine's thread copies only the weak reference, which never changes
    // while that thread runs; the destructor lets go of the strong one.
    std::shared_ptr<EngineSoundOutput*> m_self;
    const std::weak_ptr<EngineSoundOutput*> m_alive;
    std::unique_ptr<sound::Engine> m_engine;
    std::unique_ptr<sound::Track> m_track;
    std::unique_ptr<sound::Track> m_next;
    std::shared_ptr<const ByteSource> m_nextBytes;
    // A seek asked while the engine plays another song: where the open song
    // starts once it plays.
    unsigned m_seekMs = 0;
};

}  // namespace player
