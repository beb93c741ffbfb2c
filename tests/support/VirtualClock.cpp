#include "support/VirtualClock.h"

#include <algorithm>

timing::Clock::TimePoint VirtualClock::Now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

bool VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                             const std::function<bool()>& done)
{
    const Waiter self{lock.mutex(), &wake, deadline, &done};
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_waiters.push_back(&self);
        ++m_changes;
    }
    m_changed.notify_all();
    bool met = false;
    while (!(met = done()) && Now() < deadline)
        wake.wait(lock);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &self));
        ++m_changes;
    }
    m_changed.notify_all();
    return met;
}

void VirtualClock::Advance(std::chrono::nanoseconds step)
{
    std::vector<const Waiter*> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += std::chrono::duration_cast<TimePoint::duration>(step);
        for (const Waiter* waiter : m_waiters)
            if (waiter->deadline <= m_now)
                due.push_back(waiter);
    }
    // Each waiter's own mutex is taken before its wake: one between its
    // look at the time and its sleep hears it. (The waiter may have gone
    // meanwhile; its mutex and condition variable have not.)
    for (const Waiter* waiter : due) {
        std::mutex* mutex = waiter->mutex;
        std::condition_variable* wake = waiter->wake;
        { std::lock_guard<std::mutex> hold(*mutex); }
        wake->notify_all();
    }
}

bool VirtualClock::HasWork(const Waiter& waiter, std::uint64_t seen, bool* still) const
{
    // With the waiter's mutex held it cannot stop waiting; it is still the
    // one seen (and its condition may be read) if no wait began or ended
    // since.
    std::lock_guard<std::mutex> hold(*waiter.mutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *still = m_changes == seen;
    }
    return *still && ((*waiter.done)() || Now() >= waiter.deadline);
}

bool VirtualClock::WaitSettled(std::size_t sleepers, std::chrono::milliseconds most)
{
    const auto giveUp = std::chrono::steady_clock::now() + most;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const std::uint64_t seen = m_changes;
        if (m_waiters.size() >= sleepers) {
            // Copied while they are registered: a waiter may end its wait
            // once the clock's mutex is let go.
            std::vector<Waiter> waiters;
            for (const Waiter* waiter : m_waiters)
                waiters.push_back(*waiter);
            lock.unlock();
            bool settled = true;
            bool still = true;
            for (const Waiter& waiter : waiters) {
                if (HasWork(waiter, seen, &still) || !still) {
                    settled = false;
                    break;
                }
            }
            lock.lock();
            if (settled)
                return true;
        }
        if (!m_changed.wait_until(lock, giveUp, [&] { return m_changes != seen; }))
            return false;
    }
}
