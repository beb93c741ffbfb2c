#pragma once
// What a sound engine told its listener, and the song frames it handed its
// device (through the tap), for tests. Any thread.
#include "sound/Engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class EngineRecorder : public sound::EngineListener
{
public:
    enum class Kind { Ended, Failed, Waiting, Length };
    struct Told
    {
        Kind kind;
        std::uint64_t songId;
        std::uint64_t nextId;  // Ended
        unsigned lengthMs;     // Length
        bool flag;             // Waiting: waiting; Length: exact
    };

    // An OutputTap; its context is the recorder.
    static void Tap(void* self, const float* frames, int played, int count);

    void SongEnded(std::uint64_t songId, std::uint64_t nextId) override;
    void SongFailed(std::uint64_t songId) override;
    void SongWaiting(std::uint64_t songId, bool waiting) override;
    void SongLength(std::uint64_t songId, unsigned lengthMs, bool exact) override;

    // What was told of that kind, in order; of one song, or of any (0).
    std::vector<Told> Heard(Kind kind, std::uint64_t songId = 0) const;
    bool Ended(std::uint64_t songId) const { return !Heard(Kind::Ended, songId).empty(); }
    bool Failed(std::uint64_t songId) const { return !Heard(Kind::Failed, songId).empty(); }
    // The songs that ended, in order.
    std::vector<std::uint64_t> EndedSongs() const;

    std::vector<float> Played() const;
    std::size_t PlayedFrames() const;
    void ForgetPlayed();

    // On a real device, in real time: until `done`, looked at again on each
    // period and each thing told, and every 10 ms for what is neither (the
    // device closing); false after `most` without it.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(20));

private:
    void Note(const Told& told);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Told> m_told;
    std::vector<float> m_played;
};
