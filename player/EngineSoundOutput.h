#pragma once
// The player's sound through the program's sound engine (sound/Engine):
// libmpg123 decoding on the engine's thread, SDL's audio device playing.
#include "player/SoundOutput.h"
#include "sound/Engine.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace player {

class EngineSoundOutput : public SoundOutput, private sound::EngineListener
{
public:
    // The engine is made with `options` (its listener is this output's own):
    // tests and benchmarks give a tap, a device, a clock.
    explicit EngineSoundOutput(sound::EngineOptions options = {});
    ~EngineSoundOutput() override;
    EngineSoundOutput(const EngineSoundOutput&) = delete;
    EngineSoundOutput& operator=(const EngineSoundOutput&) = delete;

    bool Start(std::string& why) override;
    bool Open(std::shared_ptr<const ByteSource> bytes) override;
    void Close() override;
    unsigned LengthMs() const override;
    bool Play(unsigned fromMs, float volume) override;
    bool SetPaused(bool paused) override;
    void Stop() override;
    void Seek(unsigned positionMs) override;
    void SetVolume(float volume) override;
    SoundProgress Progress() override;
    std::string OutputError() const override;
    void SetNext(std::shared_ptr<const ByteSource> bytes) override;

    // The engine, once started (tests that look at the device).
    const sound::Engine* Engine() const { return m_engine.get(); }

private:
    // Not refused by what is there of `bytes`; their length so far.
    bool Playable(const std::shared_ptr<const ByteSource>& bytes, unsigned* lengthMs) const;
    // On the engine's thread.
    void SongEnded(std::uint64_t songId, std::uint64_t nextId) override;
    void SongFailed(std::uint64_t songId) override;
    void SongWaiting(std::uint64_t, bool) override {}
    void SongLength(std::uint64_t, unsigned, bool) override {}

    sound::EngineOptions m_options;
    std::unique_ptr<sound::Engine> m_engine;
    std::unique_ptr<sound::Track> m_track;
    std::unique_ptr<sound::Track> m_next;
    std::shared_ptr<const ByteSource> m_nextBytes;
    unsigned m_openLengthMs = 0;
    std::atomic<std::uint64_t> m_failed{0};
};

}  // namespace player
