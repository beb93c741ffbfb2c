/*
 * Opens a byte source in a sound engine and blocks until the engine reports an exact length or a
 * failure. The engine's calls reach Tell, which stores the result under the mutex and wakes Wait.
 * Hearing neither in time gives -1, the same as a refusal.
 */
#include "support/EngineLength.h"

#include "sound/Engine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Waits for the engine's word on one song: exact length, or refusal.
class Verdict : public sound::EngineListener
{
public:
    long Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Generous: only a fault takes that long.
        m_told.wait_for(lock, std::chrono::seconds(30), [&] { return m_lengthMs != kNone; });
        return m_lengthMs == kNone ? -1 : m_lengthMs;
    }

private:
    // Differs from -1, so that Wait can tell a refusal from no word yet.
    static constexpr long kNone = -2;

    void Tell(long lengthMs)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lengthMs = lengthMs;
        }
        m_told.notify_all();
    }
    void SongEnded(std::uint64_t, std::uint64_t) override {}
    void SongWaiting(std::uint64_t, bool) override {}
    void SongFailed(std::uint64_t) override { Tell(-1); }
    void SongLength(std::uint64_t, unsigned lengthMs, bool exact) override
    {
        // An inexact length is passed over, and Wait goes on waiting.
        if (exact)
            Tell(static_cast<long>(lengthMs));
    }

    std::mutex m_mutex;
    std::condition_variable m_told;
    long m_lengthMs = kNone;
};

}  // namespace

long EngineLengthMs(std::shared_ptr<const ByteSource> bytes)
{
    // Declared before the engine and the track so that it is destroyed after them: the engine
    // holds a pointer to it.
    Verdict verdict;
    sound::EngineOptions options;
    options.listener = &verdict;
    sound::Engine engine(options);
    const std::unique_ptr<sound::Track> track = engine.Open(std::move(bytes));
    return track ? verdict.Wait() : -1;
}
