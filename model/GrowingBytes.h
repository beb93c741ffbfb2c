#pragma once
// A song's bytes in memory as they arrive: one thread appends, any number
// read at the same time. The bytes live in chunks that never move once
// allocated, so a reader copies what was published without holding the lock
// while it copies, and a song of any size never needs one large block or a
// copy to grow. The program keeps songs here when it cannot keep them in
// files.
#include "model/ByteArrival.h"
#include "model/SongBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class GrowingBytes final : public SongBytes
{
public:
    // 256 KiB: large allocations come straight from the system and go back
    // to it when a song is deleted.
    static constexpr std::size_t kChunkSize = std::size_t(256) << 10;

    GrowingBytes() = default;
    GrowingBytes(const GrowingBytes&) = delete;
    GrowingBytes& operator=(const GrowingBytes&) = delete;

    // Chunks are allocated as the bytes come; Append fails when memory runs
    // out. Complete always succeeds.
    void Announce(std::uint64_t size) override;
    bool Append(const void* bytes, std::size_t count) override;
    bool TakeBack(std::uint64_t size) override;
    bool Complete() override;
    void Fail() override;
    std::string Error() const override;
    void Discard() override {}

    ByteSourceState State() const override;
    ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const override;
    void WakeWaiters() const override;

private:
    std::size_t Reading(std::uint64_t offset, std::size_t count) const override;
    std::size_t CopyOut(std::uint64_t offset, void* into, std::size_t count) const override;

    ByteArrival m_arrival;
    mutable std::mutex m_chunksMutex;
    std::vector<std::unique_ptr<char[]>> m_chunks;  // guarded; the chunks' bytes are not
    // The writer's own: where its next byte goes (past the published size).
    std::uint64_t m_written = 0;
};
