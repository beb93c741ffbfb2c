#pragma once
// A song's bytes made on demand rather than held, so that a source of
// hundreds of MiB costs no memory. They arrive as the test or benchmark
// says; the source counts what readers took of them. Any thread.
#include "model/ByteSource.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class MadeBytes : public ByteSource
{
public:
    // `size` bytes: `head`, then `fill(offset)` for each byte after it.
    MadeBytes(std::uint64_t size, std::string head, std::function<unsigned char(std::uint64_t)> fill);

    // The first `count` bytes are there (at most all of them: complete).
    void ArriveUpTo(std::uint64_t count);

    ByteSourceState State() const override;
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) const override;
    ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const override;
    void WakeWaiters() const override;

    std::uint64_t Size() const { return m_size; }
    // Bytes copied out, all reads together.
    std::uint64_t BytesRead() const;
    // One past the furthest byte read.
    std::uint64_t FurthestRead() const;

private:
    const std::uint64_t m_size;
    const std::string m_head;
    const std::function<unsigned char(std::uint64_t)> m_fill;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grown;
    std::uint64_t m_available = 0;
    mutable std::uint64_t m_bytesRead = 0;
    mutable std::uint64_t m_furthest = 0;
};
