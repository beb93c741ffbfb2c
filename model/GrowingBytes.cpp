/*
 * Keeps a growing run of bytes in fixed-size chunks, written by one thread and copied out by
 * others. Append fills chunks past the published size, then publishes the new size through
 * m_arrival, which is also where readers ask and wait. The mutex guards only the list of chunks;
 * the bytes need none, because readers stay below the published size and the writer above it.
 */
#include "model/GrowingBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

void GrowingBytes::Announce(std::uint64_t size)
{
    m_arrival.Announce(size);
}

bool GrowingBytes::Append(const void* bytes, std::size_t count)
{
    const char* from = static_cast<const char*>(bytes);
    // The way back: if a chunk cannot be had midway, m_written returns here, and the bytes already
    // copied stay unpublished until a later append writes over them.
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
        // Missing only when m_written stands at the end of the last chunk, so push_back lands at
        // chunkIndex: byte 262144 is place 0 of chunk 1.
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
    // Published once, after the last copy, so that readers see the whole append or none of it.
    m_arrival.Publish(m_written);
    return true;
}

bool GrowingBytes::TakeBack(std::uint64_t size)
{
    if (size > m_written || !m_arrival.TakeBack(size))
        return false;
    m_written = size;  // the chunks stay, to be written over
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

std::size_t GrowingBytes::Reading(std::uint64_t offset, std::size_t count) const
{
    return m_arrival.Reading(offset, count);
}

std::size_t GrowingBytes::CopyOut(std::uint64_t offset, void* into, std::size_t count) const
{
    // Every chunk below the published size is in the list; each is taken
    // under the lock, its published bytes copied without it.
    char* to = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::size_t inChunk = static_cast<std::size_t>(at % kChunkSize);
        // A read across a boundary is split: 10 bytes at 262140 take 4 from chunk 0, then 6 from
        // chunk 1.
        const std::size_t step = std::min(count - done, kChunkSize - inChunk);
        const char* chunk = nullptr;
        {
            // A push_back may move the list's own array while it is indexed here; the chunk it
            // points to stays put.
            std::lock_guard<std::mutex> lock(m_chunksMutex);
            chunk = m_chunks[static_cast<std::size_t>(at / kChunkSize)].get();
        }
        std::memcpy(to + done, chunk + inChunk, step);
        done += step;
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
