#pragma once
// How far a song's bytes have arrived, and the waits for more: the part of a
// ByteSource that every kind of storage shares. The writer publishes a size
// once the bytes below it are in place; readers take the size under the lock
// and copy below it without the lock.
#include "model/ByteSource.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

    // The first `size` bytes stay, those past them are dropped (others will
    // be published in their place), unless a reader has read any of them:
    // false then, and nothing changes.
    bool TakeBack(std::uint64_t size);

    // The readers' side (ByteSource's meaning).
    ByteSourceState State() const;
    // How many of `count` bytes from `offset` a reader may copy, without the
    // lock: they are counted as read, and never taken back.
    std::size_t Reading(std::uint64_t offset, std::size_t count) const;
    ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const;
    void WakeWaiters() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grown;
    ByteSourceState m_state;  // guarded
    mutable std::uint64_t m_readUpTo = 0;  // guarded: the end of the bytes readers were given
};
