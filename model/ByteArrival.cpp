#include "model/ByteArrival.h"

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

ByteSourceState ByteArrival::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

ByteSourceState ByteArrival::WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_grown.wait(lock, [&] { return m_state.available > known || m_state.Final() || stop.load(); });
    return m_state;
}

void ByteArrival::WakeWaiters() const
{
    // Taken so that a waiter between its test and its sleep hears the call.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_grown.notify_all();
}
