#pragma once
// A dispatcher for tests without an event loop: work posted from any thread
// waits until the test runs it, on the test's own thread.
#include "system/Dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class ManualDispatcher : public Dispatcher
{
public:
    void Post(std::function<void()> work) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_posted.notify_all();
    }

    // Runs the work posted so far, and what that work posts; how many ran.
    int RunPending()
    {
        int ran = 0;
        while (std::function<void()> work = Take())
            work(), ++ran;
        return ran;
    }

    // Runs work as it is posted until `done` holds (looked at after each
    // piece of work, and at once); false when `timeout` passed without it:
    // a deadline only a real fault reaches.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            RunPending();
            if (done())
                return true;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_posted.wait_until(lock, deadline, [this] { return !m_work.empty(); }))
                return false;
        }
    }

    // Waits, running nothing, until some work is posted and not yet run.
    // False when `timeout` passed without any.
    bool WaitForWork(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_posted.wait_for(lock, timeout, [this] { return !m_work.empty(); });
    }

    // Waits, running nothing, until `done` holds: looked at once, and again
    // each time work is posted. False as RunUntil.
    bool WaitWithoutRunning(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_posted.wait_for(lock, timeout, done);
    }

private:
    std::function<void()> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_work.empty())
            return nullptr;
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        return work;
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_work;
};
