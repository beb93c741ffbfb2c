#pragma once
// The loaders' pauses before a retry, on no real time: each is noted and
// ends at once, as if its time had passed (unless the load was cancelled).
// A test may act during a pause, on the loader's thread (OnPause). Header
// only: the tests that use it link the loaders already.
#include "loading/LoadClock.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Declines every try again: a load fails at its first failure, for tests
// whose subject is not the retries (a download broken every time would
// otherwise be made four times over).
inline LoadWaiter NoRetries()
{
    return [](std::chrono::milliseconds, const CancelToken&) { return false; };
}

class RecordedPauses
{
public:
    // For a queue or a session; it may outlive this object (the pauses are
    // shared with it).
    LoadWaiter Waiter() const
    {
        return [shared = m_shared](std::chrono::milliseconds pause, const CancelToken& token) {
            std::function<void(std::size_t)> during;
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                index = shared->pauses.size();
                shared->pauses.push_back(pause);
                during = shared->during;
            }
            if (during)
                during(index);
            return !token.IsCancelled();
        };
    }

    // Runs `during` in each pause from now on, with the pause's number (0
    // for the first), on the thread that pauses.
    void OnPause(std::function<void(std::size_t)> during)
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->during = std::move(during);
    }

    // Every pause asked for so far, in order.
    std::vector<std::chrono::milliseconds> Taken() const
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return m_shared->pauses;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->pauses.clear();
    }

private:
    struct Shared
    {
        std::mutex mutex;
        std::vector<std::chrono::milliseconds> pauses;
        std::function<void(std::size_t)> during;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
