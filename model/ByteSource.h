#pragma once
// The bytes of one song as the sound engine reads them: perhaps still
// arriving. A reader learns how far they go, reads what is there from any
// offset and, when it needs more, waits for them; the wait ends early when
// the reader's own stop flag is raised and the source is woken.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct ByteSourceState
{
    std::uint64_t available = 0;  // bytes readable from offset 0
    std::uint64_t announced = 0;  // the size the sender announced; 0 when unknown
    bool complete = false;        // every byte is there: `available` is the size
    bool failed = false;          // no more bytes will come, and some are missing

    // No byte beyond `available` will ever come.
    bool Final() const { return complete || failed; }
};

class ByteSource
{
public:
    virtual ~ByteSource() = default;

    virtual ByteSourceState State() const = 0;
    // Copies up to `count` bytes from `offset`, no further than the bytes
    // available; answers how many it copied.
    virtual std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) const = 0;
    // Blocks until more than `known` bytes are there, the source is final,
    // or `stop` is true and WakeWaiters was called after it was raised.
    virtual ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const = 0;
    // Makes every WaitBeyond look at its stop flag again.
    virtual void WakeWaiters() const = 0;
};
