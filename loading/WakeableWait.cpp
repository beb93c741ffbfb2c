#include "loading/WakeableWait.h"

bool WakeableWait::For(std::chrono::milliseconds length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_woken.wait_for(lock, length, [this] { return m_awake; });
}

void WakeableWait::Wake()
{
    // Told under the lock: the waiter cannot return, and its owner go,
    // before the call is done with the wait.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awake = true;
    m_woken.notify_all();
}
