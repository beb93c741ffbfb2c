#include "model/GrowingBytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

void GrowingBytes::Announce(std::uint64_t size)
{
    m_arrival.Announce(size);
}

bool GrowingBytes::Append(const void* bytes, std::size_t count)
{
    const char* from = static_cast<const char*>(bytes);
    const std::uint64_t published = m_written;
    std::size_t left = count;
    while (left > 0) {
        const std::size_t inChunk = static_cast<std::size_t>(m_written % kChunkSize);
        const std::size_t chunkIndex = static_cast<std::size_t>(m_written / kChunkSize);
        char* chunk = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_chunksMutex);
            if (chunkIndex < m_chunks.size())
                chunk = m_chunks[chunkIndex].get();
        }
        if (!chunk) {
            // Allocated outside the lock: readers go on meanwhile.
            std::unique_ptr<char[]> fresh(new (std::nothrow) char[kChunkSize]);
            if (!fresh) {
                m_written = published;
                return false;
            }
            chunk = fresh.get();
            std::lock_guard<std::mutex> lock(m_chunksMutex);
            m_chunks.push_back(std::move(fresh));
        }
        // Past the published size: no reader looks here yet.
        const std::size_t step = std::min(left, kChunkSize - inChunk);
        std::memcpy(chunk + inChunk, from, step);
        from += step;
        left -= step;
        m_written += step;
    }
    m_arrival.Publish(m_written);
    return true;
}

bool GrowingBytes::Complete()
{
    m_arrival.Complete();
    return true;
}

void GrowingBytes::Fail()
{
    m_arrival.Fail();
}

std::string GrowingBytes::Error() const
{
    return "mémoire insuffisante";
}

ByteSourceState GrowingBytes::State() const
{
    return m_arrival.State();
}

std::size_t GrowingBytes::ReadAt(std::uint64_t offset, void* into, std::size_t count) const
{
    // Published before: every chunk below this size is in the list.
    const std::uint64_t size = m_arrival.State().available;
    if (offset >= size || count == 0)
        return 0;
    // The chunks that hold the stretch, taken under the lock; their bytes up
    // to `size` never change, so they are copied without it.
    char* chunks[8] = {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    count = std::min(count, kChunkSize * (std::size(chunks) - 1));
    {
        std::lock_guard<std::mutex> lock(m_chunksMutex);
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
    return m_arrival.WaitBeyond(known, stop);
}

void GrowingBytes::WakeWaiters() const
{
    m_arrival.WakeWaiters();
}
