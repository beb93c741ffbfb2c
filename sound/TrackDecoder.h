#pragma once
// One song's decoding over its bytes, which may still be arriving: feeds the
// decoder from where it stands, follows seeks, tells when it must wait for
// bytes, and keeps the song's length up to date (from the LAME/Xing header,
// else estimated from the bit rate and the announced size, exact once every
// byte is there). Songs at another rate than the device's are resampled by
// SDL; frames are counted at the device's rate (kOutputRate). Used by one
// thread at a time; the verdict and the length may be read from any thread.
#include "model/ByteSource.h"
#include "sound/Mp3Decoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sound {

class Resampler;

class TrackDecoder
{
public:
    enum class Verdict
    {
        Unknown,  // too few bytes yet to tell
        Mp3,
        Refused,  // not MP3
        Broken,   // its bytes broke off before the end
    };

    enum class Outcome
    {
        Frames,   // frames came out
        Starved,  // the next bytes have not arrived
        End,      // the song is over
        Refused,
        Broken,
    };

    explicit TrackDecoder(std::shared_ptr<const ByteSource> bytes);
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;

    // Looks for the first frame in the bytes already there, without waiting.
    Verdict Probe();
    // Decodes up to `maxFrames` stereo frames into `frames`.
    Outcome Decode(float* frames, std::size_t maxFrames, std::size_t* produced);
    // The next frames decoded start at `frame` (applied once the first frame
    // of the song is known).
    void SeekTo(std::int64_t frame);

    const ByteSource& Bytes() const { return *m_bytes; }
    // After Starved: the decoder waits for more bytes than that.
    std::uint64_t WaitsBeyond() const { return m_waitBeyond; }
    // The frame the next decoded frame stands at.
    std::int64_t NextFrame() const { return m_pendingSeek >= 0 ? m_pendingSeek : m_nextFrame; }

    Verdict GetVerdict() const { return m_verdict.load(std::memory_order_acquire); }
    std::int64_t LengthFrames() const { return m_lengthFrames.load(std::memory_order_acquire); }
    bool LengthExact() const { return m_lengthExact.load(std::memory_order_acquire); }

private:
    enum class Feeding { Fed, Starved, End, Broken };
    Feeding FeedMore();
    // Frames at the song's own rate.
    Outcome DecodeNative(float* frames, std::size_t maxFrames, std::size_t* produced);
    Outcome DecodeResampled(float* frames, std::size_t maxFrames, std::size_t* produced);
    bool Resample(const float* frames, std::size_t count);
    bool ApplySeek();
    std::int64_t ToOutput(std::int64_t nativeFrames) const;
    void UpdateLength();
    void SetVerdict(Verdict verdict) { m_verdict.store(verdict, std::memory_order_release); }

    const std::shared_ptr<const ByteSource> m_bytes;
    std::unique_ptr<Mp3Decoder> m_decoder;
    std::uint64_t m_nextByte = 0;
    std::uint64_t m_waitBeyond = 0;
    std::int64_t m_nextFrame = 0;
    std::int64_t m_pendingSeek = -1;
    // Resampling, for a song not at the device's rate: whole blocks go in,
    // so that the sound does not depend on how the bytes arrived.
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_block;
    std::size_t m_blockFrames = 0;
    std::int64_t m_nativeIn = 0;       // since the start or the last seek
    std::int64_t m_resampledOut = 0;
    bool m_nativeEnded = false;
    bool m_flushed = false;
    bool m_sizeGiven = false;
    bool m_counted = false;
    std::atomic<Verdict> m_verdict{Verdict::Unknown};
    std::atomic<std::int64_t> m_lengthFrames{0};
    std::atomic<bool> m_lengthExact{false};
};

}  // namespace sound
