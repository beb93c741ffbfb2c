#include "model/GrowingBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

void GrowingBytes::Announce(std::uint64_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_announced = size;
}

bool GrowingBytes::Append(const void* bytes, std::size_t count)
{
    const char* from = static_cast<const char*>(bytes);
    std::size_t left = count;
    while (left > 0) {
        const std::size_t inChunk = static_cast<std::size_t>(m_written % kChunkSize);
        const std::size_t chunkIndex = static_cast<std::size_t>(m_written / kChunkSize);
        char* chunk = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (chunkIndex < m_chunks.size())
                chunk = m_chunks[chunkIndex].get();
        }
        if (!chunk) {
            // Allocated outside the lock: readers go on meanwhile.
            std::unique_ptr<char[]> fresh(new (std::nothrow) char[kChunkSize]);
            if (!fresh) {
                m_written = Size();
                return false;
            }
            chunk = fresh.get();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_chunks.push_back(std::move(fresh));
        }
        // Past the published size: no reader looks here yet.
        const std::size_t step = std::min(left, kChunkSize - inChunk);
        std::memcpy(chunk + inChunk, from, step);
        from += step;
        left -= step;
        m_written += step;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_size = m_written;
    }
    m_grown.notify_all();
    return true;
}

void GrowingBytes::Complete()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_complete = true;
    }
    m_grown.notify_all();
}

void GrowingBytes::Fail()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_complete)
            m_failed = true;
    }
    m_grown.notify_all();
}

ByteSourceState GrowingBytes::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_size, m_announced, m_complete, m_failed};
}

std::size_t GrowingBytes::ReadAt(std::uint64_t offset, void* into, std::size_t count) const
{
    std::uint64_t size = 0;
    // The chunks that hold the stretch, taken under the lock; their bytes up
    // to `size` never change, so they are copied without it.
    char* chunks[8] = {};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size = m_size;
        if (offset >= size || count == 0)
            return 0;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        count = std::min(count, kChunkSize * (std::size(chunks) - 1));
        const std::size_t first = static_cast<std::size_t>(offset / kChunkSize);
        const std::size_t last = static_cast<std::size_t>((offset + count - 1) / kChunkSize);
        for (std::size_t i = first; i <= last; ++i)
            chunks[i - first] = m_chunks[i].get();
    }
    char* to = static_cast<char*>(into);
    std::size_t done = 0;
    std::size_t index = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::size_t inChunk = static_cast<std::size_t>(at % kChunkSize);
        const std::size_t step = std::min(count - done, kChunkSize - inChunk);
        std::memcpy(to + done, chunks[index] + inChunk, step);
        done += step;
        ++index;
    }
    return done;
}

ByteSourceState GrowingBytes::WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_grown.wait(lock, [&] { return m_size > known || m_complete || m_failed || stop.load(); });
    return {m_size, m_announced, m_complete, m_failed};
}

void GrowingBytes::WakeWaiters() const
{
    // Taken so that a waiter between its test and its sleep hears the call.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_grown.notify_all();
}

void GrowingBytes::ForEachPiece(const std::function<void(const char*, std::size_t)>& piece) const
{
    std::uint64_t size = 0;
    std::vector<const char*> chunks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size = m_size;
        for (const auto& chunk : m_chunks)
            chunks.push_back(chunk.get());
    }
    for (std::size_t i = 0; size > 0 && i < chunks.size(); ++i) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkSize));
        piece(chunks[i], step);
        size -= step;
    }
}

std::string GrowingBytes::Copy() const
{
    std::string bytes;
    ForEachPiece([&](const char* data, std::size_t count) { bytes.append(data, count); });
    return bytes;
}
