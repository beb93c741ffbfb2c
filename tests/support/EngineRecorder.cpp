/*
 * Records what an engine tells its listener and the samples passed to its tap, and lets a test
 * wait for a condition on them. The listener methods go through Note and the tap appends samples,
 * each under m_mutex, then wakes WaitFor. The readers return copies made under the same mutex, so
 * a test can look at them while the engine goes on.
 */
#include "support/EngineRecorder.h"

void EngineRecorder::Tap(void* self, const float* frames, int played, int)
{
    auto* recorder = static_cast<EngineRecorder*>(self);
    {
        std::lock_guard<std::mutex> lock(recorder->m_mutex);
        // Two floats a frame: 512 played frames append 1024 values. The unnamed last argument is
        // ignored.
        recorder->m_played.insert(recorder->m_played.end(), frames, frames + played * 2);
    }
    recorder->m_changed.notify_all();
}

void EngineRecorder::SongEnded(std::uint64_t songId, std::uint64_t nextId)
{
    Note({Kind::Ended, songId, nextId, 0, false});
}

void EngineRecorder::SongFailed(std::uint64_t songId)
{
    Note({Kind::Failed, songId, 0, 0, false});
}

void EngineRecorder::SongWaiting(std::uint64_t songId, bool waiting)
{
    Note({Kind::Waiting, songId, 0, 0, waiting});
}

void EngineRecorder::SongLength(std::uint64_t songId, unsigned lengthMs, bool exact)
{
    Note({Kind::Length, songId, 0, lengthMs, exact});
}

void EngineRecorder::Note(const Told& told)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_told.push_back(told);
    }
    m_changed.notify_all();
}

std::vector<EngineRecorder::Told> EngineRecorder::Heard(Kind kind, std::uint64_t songId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Told> heard;
    for (const Told& told : m_told)
        if (told.kind == kind && (songId == 0 || told.songId == songId))
            heard.push_back(told);
    return heard;
}

std::vector<std::uint64_t> EngineRecorder::EndedSongs() const
{
    std::vector<std::uint64_t> songs;
    // Heard takes m_mutex itself; locking it here as well would deadlock, as it is not recursive.
    for (const Told& told : Heard(Kind::Ended))
        songs.push_back(told.songId);
    return songs;
}

std::vector<float> EngineRecorder::Played() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

std::size_t EngineRecorder::PlayedFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played.size() / 2;
}

void EngineRecorder::ForgetPlayed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_played.clear();
}

bool EngineRecorder::WaitFor(const std::function<bool()>& done, std::chrono::seconds most)
{
    const auto giveUp = std::chrono::steady_clock::now() + most;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Unlocked while done runs, because done may call Heard or Played, which lock the same
        // mutex.
        lock.unlock();
        const bool met = done();
        lock.lock();
        if (met)
            return true;
        // Looked at after done, so a condition met just at the limit still counts.
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        // A notice given while the lock was off is missed here; the 10 ms limit keeps that from
        // costing more than a short delay.
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}
