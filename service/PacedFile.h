#pragma once
// The body of an audio answer: bytes of an open file read a block at a
// time, at a limited speed each when the bytes before it are due (or as
// fast as the client takes them), so that a download holds one block of
// memory whatever the file's size and never a byte beyond its part of the
// file.
#include "service/FileAccess.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace sonvyr {

class PacedFile
{
public:
    // `bytesPerSecond` 0: no limit.
    PacedFile(std::shared_ptr<const AudioFile> file, uint64_t first, size_t bytesPerSecond,
              const std::atomic<bool>& stopping);

    // The next bytes at `offset` from `first`, at most `room`: how many were
    // put in `buffer`, or -1 when the transfer must end (a stop, or a file
    // cut shorter since it was opened: the client sees a short answer,
    // never other bytes in place of the missing ones).
    long Read(uint64_t offset, char* buffer, size_t room);

private:
    using Clock = std::chrono::steady_clock;

    // At most `most` bytes at `offset`, or -1 at the file's (early) end.
    long ReadNext(uint64_t offset, char* buffer, size_t most) const;

    const std::shared_ptr<const AudioFile> m_file;
    const uint64_t m_first;
    const size_t m_bytesPerSecond;
    const std::atomic<bool>& m_stopping;
    bool m_started = false;
    Clock::time_point m_start;
    uint64_t m_sent = 0;
};

}  // namespace sonvyr
