/*
 * Serves bytes computed from their offset, with m_available, guarded by the mutex, marking how
 * many have arrived. ArriveUpTo raises that mark and wakes threads blocked in WaitBeyond, while
 * ReadAt copies only below it and then updates the read counters.
 */
#include "support/MadeBytes.h"

#include <algorithm>

MadeBytes::MadeBytes(std::uint64_t size, std::string head, std::function<unsigned char(std::uint64_t)> fill)
    : m_size(size), m_head(std::move(head)), m_fill(std::move(fill))
{
}

void MadeBytes::ArriveUpTo(std::uint64_t count)
{
    {
        // The mark never goes down nor passes m_size: of 100 bytes, 40 then 20 leaves 40, and 500
        // gives 100.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_available = std::max(m_available, std::min(count, m_size));
    }
    m_grown.notify_all();
}

ByteSourceState MadeBytes::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_available, m_size, m_available == m_size, false};
}

std::size_t MadeBytes::ReadAt(std::uint64_t offset, void* into, std::size_t count) const
{
    std::uint64_t available = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        available = m_available;
    }
    if (offset >= available)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, available - offset));
    auto* to = static_cast<unsigned char*>(into);
    // m_fill runs outside the lock, so several readers may be inside it at once.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        to[i] = at < m_head.size() ? static_cast<unsigned char>(m_head[at]) : m_fill(at);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytesRead += count;
    m_furthest = std::max(m_furthest, offset + count);
    return count;
}

ByteSourceState MadeBytes::WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_grown.wait(lock, [&] { return m_available > known || m_available == m_size || stop.load(); });
    return {m_available, m_size, m_available == m_size, false};
}

// Set `stop` before calling this. Passing through the mutex means a waiter either sees the flag or
// is already asleep when notified; otherwise the wake could fall between its check and its sleep.
void MadeBytes::WakeWaiters() const
{
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_grown.notify_all();
}

std::uint64_t MadeBytes::BytesRead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesRead;
}

std::uint64_t MadeBytes::FurthestRead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_furthest;
}
