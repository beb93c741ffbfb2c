/*
 * Keeps one count of readable bytes under a mutex shared by a song's writer and its readers.
 * Publish raises it, Complete or Fail ends the arrival, and each wakes the threads blocked in
 * WaitBeyond. Reading marks how far readers were let in, which TakeBack checks before lowering the
 * count.
 */
#include "model/ByteArrival.h"

#include <algorithm>

void ByteArrival::Announce(std::uint64_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.announced = size;
}

void ByteArrival::Publish(std::uint64_t size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.available = size;
    }
    m_grown.notify_all();
}

void ByteArrival::Complete()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.complete = true;
    }
    m_grown.notify_all();
}

void ByteArrival::Fail()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_state.complete)
            m_state.failed = true;
    }
    m_grown.notify_all();
}

bool ByteArrival::TakeBack(std::uint64_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Equality passes: with readers let in up to 300, 300 is accepted and 299 refused.
    if (m_readUpTo > size || m_state.complete)
        return false;
    if (size < m_state.available)
        m_state.available = size;
    return true;
}

std::size_t ByteArrival::Reading(std::uint64_t offset, std::size_t count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (offset >= m_state.available)
        return 0;
    // Clamped before adding, so a huge count cannot overflow: with 1000 available, offset 900 and
    // count 4096 give end 1000.
    const std::uint64_t end = offset + std::min<std::uint64_t>(count, m_state.available - offset);
    m_readUpTo = std::max(m_readUpTo, end);
    return static_cast<std::size_t>(end - offset);
}

ByteSourceState ByteArrival::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

ByteSourceState ByteArrival::WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_grown.wait(lock, [&] { return m_state.available > known || m_state.Final() || stop.load(); });
    // Copied under the lock that covered the test, so the caller gets the very state that ended
    // the wait.
    return m_state;
}

void ByteArrival::WakeWaiters() const
{
    // Taken so that a waiter between its test and its sleep hears the call.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_grown.notify_all();
}
