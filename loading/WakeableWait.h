#pragma once
// A wait that another thread can end at once, for good.
#include <chrono>
#include <condition_variable>
#include <mutex>

class WakeableWait
{
public:
    WakeableWait() = default;
    WakeableWait(const WakeableWait&) = delete;
    WakeableWait& operator=(const WakeableWait&) = delete;

    // Waits `length`: true once it has passed, false as soon as Wake() is
    // called (at once when it was called before).
    bool For(std::chrono::milliseconds length);
    // Any thread: ends the wait under way, and every later one at once.
    void Wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_awake = false;
};
