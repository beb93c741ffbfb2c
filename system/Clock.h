#pragma once
// Time as a thread of the program sees it, passed in rather than read from
// the system: tests give a clock that moves only when they move it, so that
// behaviour over time is checked without waiting for real.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// In a namespace of its own: "Clock" alone names std::chrono's clocks in
// many files.
namespace timing {

class Clock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint Now() const = 0;
    // Waits on `wake` (whose mutex `lock` holds) until `done()` or until the
    // clock reaches `deadline` (TimePoint::max(): no deadline); answers
    // `done()`. Whoever makes `done()` true notifies `wake`, as with any
    // condition variable; `done()` is read with the lock held.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                           const std::function<bool()>& done) = 0;
};

// The steady clock, waited on for real.
Clock& SystemClock();

}  // namespace timing
