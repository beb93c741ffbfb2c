#pragma once
// A clock that moves only when the test moves it. Threads wait on it as on
// the system's clock; the test can wait until each of them sleeps with
// nothing to do (its condition false, its deadline ahead), so that what
// happens next never depends on how fast they ran.
//
// Advance and WaitSettled are called while the mutexes and condition
// variables of the threads that wait on the clock live.
#include "system/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class VirtualClock final : public timing::Clock
{
public:
    TimePoint Now() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                   const std::function<bool()>& done) override;

    // Moves time on, waking the waits whose deadline it reaches.
    void Advance(std::chrono::nanoseconds step);
    // Until `sleepers` threads wait on the clock, none of them with anything
    // to do; false when that does not come within `most` of real time (a
    // thread stuck elsewhere, or busy for ever).
    bool WaitSettled(std::size_t sleepers = 1, std::chrono::milliseconds most = std::chrono::seconds(30));

private:
    struct Waiter
    {
        std::mutex* mutex;
        std::condition_variable* wake;
        TimePoint deadline;
        const std::function<bool()>* done;
    };
    // Whether the wait seen as `waiter` has something to do; `*still` false
    // when the waits changed since they were seen.
    bool HasWork(const Waiter& waiter, std::uint64_t seen, bool* still) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<const Waiter*> m_waiters;
    // Counts the waits begun and ended, so that a look at them can tell
    // whether they changed meanwhile.
    std::uint64_t m_changes = 0;
    // Not the steady clock's epoch: nothing may take a time point of 0 for
    // "long ago".
    TimePoint m_now{std::chrono::hours(1)};
};
