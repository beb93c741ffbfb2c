#pragma once
// The decoded sound between the decoder thread (the one writer) and SDL's
// audio callback (the one reader): a fixed ring of stereo frames that takes
// no lock and allocates nothing after construction. The counters only grow,
// so they also tell where each song's frames begin.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sound {

class SampleRing
{
public:
    static constexpr std::size_t kChannels = 2;

    explicit SampleRing(std::size_t frames) : m_samples(frames * kChannels), m_frames(frames) {}

    // Frames written and read since the start; both only grow.
    std::uint64_t Written() const { return m_written.load(std::memory_order_acquire); }
    std::uint64_t Read() const { return m_read.load(std::memory_order_acquire); }
    std::size_t FillFrames() const { return static_cast<std::size_t>(Written() - Read()); }
    std::size_t FreeFrames() const { return m_frames - FillFrames(); }

    // The writer's side: copies up to `frames`, as many as fit.
    std::size_t Write(const float* samples, std::size_t frames)
    {
        const std::uint64_t written = m_written.load(std::memory_order_relaxed);
        const std::uint64_t read = m_read.load(std::memory_order_acquire);
        frames = std::min<std::size_t>(frames, m_frames - static_cast<std::size_t>(written - read));
        CopyIn(samples, frames, written);
        m_written.store(written + frames, std::memory_order_release);
        return frames;
    }

    // The reader's side: copies up to `frames` frames out, as many as there are.
    std::size_t ReadInto(float* samples, std::size_t frames)
    {
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        const std::uint64_t written = m_written.load(std::memory_order_acquire);
        frames = std::min<std::size_t>(frames, static_cast<std::size_t>(written - read));
        CopyOut(samples, frames, read);
        m_read.store(read + frames, std::memory_order_release);
        return frames;
    }

    // Drops every frame not yet read. Only while the reader is kept out.
    void DiscardUnread() { m_read.store(m_written.load(std::memory_order_acquire), std::memory_order_release); }

private:
    // Calls `step(slotSamples, done, count)` for the one or two stretches
    // of the ring that `frames` frames from counter `at` cover.
    template <typename Step>
    void ForStretches(std::size_t frames, std::uint64_t at, Step step)
    {
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t slot = static_cast<std::size_t>((at + done) % m_frames);
            const std::size_t count = std::min(frames - done, m_frames - slot);
            step(m_samples.data() + slot * kChannels, done * kChannels, count * kChannels * sizeof(float));
            done += count;
        }
    }
    void CopyIn(const float* samples, std::size_t frames, std::uint64_t at)
    {
        ForStretches(frames, at, [&](float* ring, std::size_t from, std::size_t bytes) {
            std::memcpy(ring, samples + from, bytes);
        });
    }
    void CopyOut(float* samples, std::size_t frames, std::uint64_t at)
    {
        ForStretches(frames, at, [&](const float* ring, std::size_t to, std::size_t bytes) {
            std::memcpy(samples + to, ring, bytes);
        });
    }

    std::vector<float> m_samples;
    const std::size_t m_frames;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_read{0};
};

}  // namespace sound
