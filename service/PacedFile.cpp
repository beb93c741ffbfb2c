#include "service/PacedFile.h"

#include <algorithm>
#include <thread>

namespace sonvyr {

namespace {

constexpr size_t Block = 64 * 1024;

}  // namespace

PacedFile::PacedFile(std::shared_ptr<const AudioFile> file, uint64_t first, size_t bytesPerSecond,
                     const std::atomic<bool>& stopping)
    : m_file(std::move(file)), m_first(first), m_bytesPerSecond(bytesPerSecond), m_stopping(stopping)
{
}

long PacedFile::Read(uint64_t offset, char* buffer, size_t room)
{
    if (m_stopping)
        return -1;
    if (m_bytesPerSecond == 0)
        return ReadNext(offset, buffer, std::min(room, Block));
    // Blocks of about a twentieth of a second, each sent when the bytes
    // before it are due.
    const size_t chunk = std::min(room, std::clamp<size_t>(m_bytesPerSecond / 20, 256, Block));
    if (!m_started) {
        m_started = true;
        m_start = Clock::now();
    }
    const auto due = m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                   static_cast<double>(m_sent) / static_cast<double>(m_bytesPerSecond)));
    // Short naps, so that a stop is seen within a few tens of ms. The
    // connection has a thread of its own: only this download waits.
    while (Clock::now() < due) {
        if (m_stopping)
            return -1;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
    }
    const long got = ReadNext(offset, buffer, chunk);
    if (got > 0)
        m_sent += static_cast<uint64_t>(got);
    return got;
}

long PacedFile::ReadNext(uint64_t offset, char* buffer, size_t most) const
{
    const uint64_t left = m_file->size > m_first + offset ? m_file->size - m_first - offset : 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(most, left));
    if (count == 0 || !ReadAt(m_file->file.Fd(), m_first + offset, buffer, count))
        return -1;
    return static_cast<long>(count);
}

}  // namespace sonvyr
