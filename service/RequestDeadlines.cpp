#include "service/RequestDeadlines.h"

#include <algorithm>

#include <sys/socket.h>

namespace sonvyr {

RequestDeadlines::RequestDeadlines(std::chrono::milliseconds requestTime) : m_requestTime(requestTime)
{
    m_watcher = std::thread([this] { Watch(); });
}

RequestDeadlines::~RequestDeadlines()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_watcher.join();
}

void RequestDeadlines::Await(int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_awaited[fd] = Clock::now() + m_requestTime;
    }
    m_changed.notify_all();
}

void RequestDeadlines::Forget(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awaited.erase(fd);
}

void RequestDeadlines::Watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_ending) {
        if (m_awaited.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto nearest = std::min_element(m_awaited.begin(), m_awaited.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        if (Clock::now() < nearest->second) {
            // A copy: the entry may go while the lock is let go.
            const Clock::time_point deadline = nearest->second;
            m_changed.wait_until(lock, deadline);
            continue;
        }
        // Shut down, not closed: the descriptor stays the library's, which
        // closes it (after Forget) once it sees the end.
        shutdown(nearest->first, SHUT_RDWR);
        m_awaited.erase(nearest);
    }
}

}  // namespace sonvyr
