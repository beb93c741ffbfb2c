#pragma once
// One song's decoding over its bytes, which may still be arriving: feeds the
// decoder from where it stands, follows seeks, tells when it must wait for
// bytes, and keeps the song's length up to date (from the LAME/Xing header,
// else estimated from the bit rate and the announced size, exact once every
// byte is there). Songs at another rate than the device's are resampled by
// the audio library; frames are counted at the device's rate (kOutputRate).
//
// Before its first frame a song is looked at in slices, and no further than
// kFirstFrameWithin past its leading ID3v2 tags: bytes that show no MPEG
// audio by then are refused, however many more there are.
//
// Used by one thread at a time; the verdict and the length may be read from
// any thread.
#include "model/ByteSource.h"
#include "sound/AudioLibrary.h"
#include "sound/Mp3Decoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sound {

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
        Frames,   // frames came out (none while the first frame is still looked for: call again)
        Starved,  // the next bytes have not arrived
        End,      // the song is over
        Refused,
        Broken,
    };

    // How far past its leading ID3v2 tags a song's first frame may start.
    static constexpr std::uint64_t kFirstFrameWithin = std::uint64_t(1) << 20;

    explicit TrackDecoder(std::shared_ptr<const ByteSource> bytes, AudioLibrary& audio = ModuleAudioLibrary());
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;

    // Looks at the bytes there now, without waiting, from where the last look
    // stood: for the first frame, feeding the decoder at most `budget` bytes
    // (`*unfinished` then says that more are there to look at), and once it
    // is found, for the length.
    Verdict Look(std::uint64_t budget, bool* unfinished);
    // Decodes up to `maxFrames` stereo frames into `frames`.
    Outcome Decode(float* frames, std::size_t maxFrames, std::size_t* produced);
    // The next frames decoded start at `frame` (applied once the first frame
    // of the song is known).
    void SeekTo(std::int64_t frame);

    const ByteSource& Bytes() const { return *m_bytes; }
    // After Starved: the decoder waits for more bytes than that.
    std::uint64_t WaitsBeyond() const { return m_waitBeyond; }

    Verdict GetVerdict() const { return m_verdict.load(std::memory_order_acquire); }
    std::int64_t LengthFrames() const { return m_lengthFrames.load(std::memory_order_acquire); }
    bool LengthExact() const { return m_lengthExact.load(std::memory_order_acquire); }

private:
    enum class Feeding { Fed, Starved, End, Broken };
    void FindFirstFrame(std::uint64_t budget, bool* unfinished);
    // The first frame has not come within its bound.
    bool PastFirstFrameBound();
    Feeding FeedMore();
    void NoteSize(const ByteSourceState& state);
    // Frames at the song's own rate.
    Outcome DecodeNative(float* frames, std::size_t maxFrames, std::size_t* produced);
    Outcome DecodeResampled(float* frames, std::size_t maxFrames, std::size_t* produced);
    bool Resample(const float* frames, std::size_t count);
    bool ApplySeek();
    std::int64_t ToOutput(std::int64_t nativeFrames) const;
    void UpdateLength();
    void SetVerdict(Verdict verdict) { m_verdict.store(verdict, std::memory_order_release); }

    const std::shared_ptr<const ByteSource> m_bytes;
    AudioLibrary& m_audio;
    // Made by the first look, on the thread that decodes.
    std::unique_ptr<Mp3Decoder> m_decoder;
    std::uint64_t m_nextByte = 0;
    std::uint64_t m_waitBeyond = 0;
    // Where the leading ID3v2 tags end, as far as their headers have arrived.
    std::uint64_t m_tagsEnd = 0;
    bool m_tagsEndKnown = false;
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
