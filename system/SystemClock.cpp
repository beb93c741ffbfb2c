#include "system/Clock.h"

namespace timing {

namespace {

class SteadyClock final : public Clock
{
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }

    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                   const std::function<bool()>& done) override
    {
        // No deadline: a time point that far away overflows some waits.
        if (deadline == TimePoint::max()) {
            wake.wait(lock, done);
            return true;
        }
        return wake.wait_until(lock, deadline, done);
    }
};

}  // namespace

Clock& SystemClock()
{
    static SteadyClock clock;
    return clock;
}

}  // namespace timing
