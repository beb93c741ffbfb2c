#pragma once
// How far a song's bytes have arrived, and the waits for more: the part of a
// ByteSource that every kind of storage shares. The writer publishes a size
// once the bytes below it are in place; readers take the size under the lock
// and copy below it without the lock.
#include "model/ByteSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ByteArrival
{
public:
    ByteArrival() = default;
    ByteArrival(const ByteArrival&) = delete;
    ByteArrival& operator=(const ByteArrival&) = delete;

    // The writer's side.
    void Announce(std::uint64_t size);
    // The first `size` bytes are readable; wakes the waiters.
    void Publish(std::uint64_t size);
    void Complete();
    // No effect once complete: a whole song stays whole.
    void Fail();

    // The readers' side (ByteSource's meaning).
    ByteSourceState State() const;
    ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const;
    void WakeWaiters() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grown;
    ByteSourceState m_state;  // guarded
};
