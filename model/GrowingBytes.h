#pragma once
// A song's bytes as they arrive: one thread appends, any number read at the
// same time. The bytes live in chunks that never move once allocated, so a
// reader copies what was published without holding the lock while it copies,
// and a song of any size never needs one large block or a copy to grow.
#include "model/ByteSource.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class GrowingBytes : public ByteSource
{
public:
    // 256 KiB: large allocations come straight from the system and go back
    // to it when a song is deleted.
    static constexpr std::size_t kChunkSize = std::size_t(256) << 10;

    GrowingBytes() = default;
    GrowingBytes(const GrowingBytes&) = delete;
    GrowingBytes& operator=(const GrowingBytes&) = delete;

    // The writer's side, from one thread at a time.
    // The size the sender announced, told to readers (State().announced);
    // nothing is reserved: chunks are allocated as the bytes come.
    void Announce(std::uint64_t size);
    // False when memory runs out (nothing of `count` is published then).
    bool Append(const void* bytes, std::size_t count);
    void Complete();
    void Fail();

    ByteSourceState State() const override;
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) const override;
    ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const override;
    void WakeWaiters() const override;

    std::uint64_t Size() const { return State().available; }
    // Calls `piece` for each stretch of the bytes available now, in order.
    void ForEachPiece(const std::function<void(const char*, std::size_t)>& piece) const;
    // The bytes available now, in one string (tests, small songs).
    std::string Copy() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grown;
    std::vector<std::unique_ptr<char[]>> m_chunks;  // guarded; the chunks' bytes are not
    std::uint64_t m_size = 0;                       // guarded: bytes published
    std::uint64_t m_announced = 0;
    bool m_complete = false;
    bool m_failed = false;
    // The writer's own: where its next byte goes (past the published size).
    std::uint64_t m_written = 0;
};
