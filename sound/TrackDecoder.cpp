#include "sound/TrackDecoder.h"

#include "sound/AudioLibrary.h"

#include <algorithm>

namespace sound {

namespace {

// Bytes handed to the decoder at a time: whole pieces only, the last one
// excepted, so that the decoder meets the same pieces however the bytes
// arrive (libmpg123 judges a damaged stream by the bytes it has been fed).
// 4 KiB is a quarter of a second at 128 kbit/s.
constexpr std::size_t kFeedBytes = 4096;
// Zero-frame answers in a row after which the decoder is taken to be stuck.
constexpr int kMaxIdleSteps = 64;
// Frames at the song's rate handed to the resampler at a time.
constexpr std::size_t kBlockFrames = 1152;
// Bytes looked at for the first frame in one call to Decode, so that a
// song's long junk does not hold up its caller.
constexpr std::uint64_t kDecodeLookBytes = 256 << 10;

}  // namespace

TrackDecoder::TrackDecoder(std::shared_ptr<const ByteSource> bytes, AudioLibrary& audio)
    : m_bytes(std::move(bytes)), m_audio(audio)
{
}

TrackDecoder::~TrackDecoder() = default;

TrackDecoder::Verdict TrackDecoder::Look(std::uint64_t budget, bool* unfinished)
{
    *unfinished = false;
    if (GetVerdict() == Verdict::Unknown)
        FindFirstFrame(budget, unfinished);
    if (GetVerdict() == Verdict::Mp3)
        UpdateLength();
    return GetVerdict();
}

void TrackDecoder::FindFirstFrame(std::uint64_t budget, bool* unfinished)
{
    if (!m_decoder) {
        m_decoder = std::make_unique<Mp3Decoder>();
        if (!m_decoder->Valid()) {
            SetVerdict(Verdict::Refused);
            return;
        }
    }
    const std::uint64_t until = m_nextByte + budget;
    for (;;) {
        std::size_t produced = 0;
        const Mp3Decoder::Step result = m_decoder->Decode(nullptr, 0, &produced);
        if (result == Mp3Decoder::Step::Frames) {
            SetVerdict(Verdict::Mp3);  // started: the first frame is known
            return;
        }
        if (result != Mp3Decoder::Step::NeedBytes || PastFirstFrameBound()) {
            SetVerdict(Verdict::Refused);
            return;
        }
        if (m_nextByte >= until) {
            *unfinished = true;
            return;
        }
        switch (FeedMore()) {
        case Feeding::Fed:
            break;
        case Feeding::Starved:
            return;
        case Feeding::End:
            SetVerdict(Verdict::Refused);  // every byte, and no MPEG audio
            return;
        case Feeding::Broken:
            SetVerdict(Verdict::Broken);
            return;
        }
    }
}

bool TrackDecoder::PastFirstFrameBound()
{
    // Each ID3v2 header says where what follows it starts; libmpg123 steps
    // over the tags itself.
    while (!m_tagsEndKnown) {
        unsigned char head[10];
        if (m_bytes->ReadAt(m_tagsEnd, head, sizeof head) < sizeof head) {
            m_tagsEndKnown = m_bytes->State().Final();
            break;
        }
        const bool tag = head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] != 0xff && head[4] != 0xff &&
                         (head[6] | head[7] | head[8] | head[9]) < 0x80;
        if (!tag) {
            m_tagsEndKnown = true;
            break;
        }
        const std::uint64_t size = std::uint64_t(head[6]) << 21 | std::uint64_t(head[7]) << 14 |
                                   std::uint64_t(head[8]) << 7 | std::uint64_t(head[9]);
        const bool footer = (head[5] & 0x10) != 0;
        m_tagsEnd += sizeof head + size + (footer ? sizeof head : 0);
    }
    // libmpg123 reads a little past a frame's start before it tells it is
    // one: the frame and the header after it.
    constexpr std::uint64_t kFrameRoom = 16 << 10;
    return m_tagsEndKnown && m_nextByte >= m_tagsEnd + kFirstFrameWithin + kFrameRoom;
}

void TrackDecoder::SeekTo(std::int64_t frame)
{
    m_pendingSeek = std::max<std::int64_t>(frame, 0);
}

TrackDecoder::Outcome TrackDecoder::Decode(float* frames, std::size_t maxFrames, std::size_t* produced)
{
    *produced = 0;
    bool unfinished = false;
    if (GetVerdict() == Verdict::Unknown) {
        FindFirstFrame(kDecodeLookBytes, &unfinished);
        if (GetVerdict() == Verdict::Mp3)
            UpdateLength();
    }
    switch (GetVerdict()) {
    case Verdict::Unknown:
        return unfinished ? Outcome::Frames : Outcome::Starved;
    case Verdict::Refused:
        return Outcome::Refused;
    case Verdict::Broken:
        return Outcome::Broken;
    case Verdict::Mp3:
        break;
    }
    if (m_decoder->Rate() != kOutputRate && !m_resampler) {
        m_resampler = m_audio.NewResampler(static_cast<int>(m_decoder->Rate()), static_cast<int>(kOutputRate));
        if (!m_resampler)
            return Outcome::End;
        m_block.resize(kBlockFrames * 2);
    }
    if (!ApplySeek())
        return Outcome::End;
    const Outcome outcome = m_resampler ? DecodeResampled(frames, maxFrames, produced)
                                        : DecodeNative(frames, maxFrames, produced);
    if (outcome == Outcome::Frames) {
        m_nextFrame += static_cast<std::int64_t>(*produced);
        UpdateLength();
    } else if (outcome == Outcome::Starved) {
        UpdateLength();
    } else if (outcome == Outcome::End) {
        // Played through: the frames counted are the exact length.
        m_lengthFrames.store(m_nextFrame, std::memory_order_release);
        m_lengthExact.store(true, std::memory_order_release);
    }
    return outcome;
}

bool TrackDecoder::ApplySeek()
{
    if (m_pendingSeek < 0)
        return true;
    const std::int64_t target = m_pendingSeek;
    m_pendingSeek = -1;
    if (target == m_nextFrame)
        return true;
    const std::int64_t native = target * m_decoder->Rate() / kOutputRate;
    std::uint64_t byte = 0;
    if (!m_decoder->SeekTo(native, &byte))
        return false;
    m_nextByte = byte;
    m_nextFrame = target;
    if (m_resampler)
        m_resampler->Clear();
    m_blockFrames = 0;
    m_nativeIn = 0;
    m_resampledOut = 0;
    m_nativeEnded = false;
    m_flushed = false;
    return true;
}

TrackDecoder::Outcome TrackDecoder::DecodeNative(float* frames, std::size_t maxFrames, std::size_t* produced)
{
    for (int idle = 0; idle < kMaxIdleSteps;) {
        switch (m_decoder->Decode(frames, maxFrames, produced)) {
        case Mp3Decoder::Step::Frames:
            if (*produced > 0)
                return Outcome::Frames;
            ++idle;
            break;
        case Mp3Decoder::Step::NeedBytes:
            switch (FeedMore()) {
            case Feeding::Fed:
                break;
            case Feeding::Starved:
                return Outcome::Starved;
            case Feeding::End:
                return Outcome::End;
            case Feeding::Broken:
                SetVerdict(Verdict::Broken);
                return Outcome::Broken;
            }
            break;
        case Mp3Decoder::Step::Done:
        case Mp3Decoder::Step::Failed:  // a fault past the first frame ends the song there
        case Mp3Decoder::Step::Refused:
            return Outcome::End;
        }
    }
    return Outcome::End;
}

TrackDecoder::Outcome TrackDecoder::DecodeResampled(float* frames, std::size_t maxFrames, std::size_t* produced)
{
    for (;;) {
        std::size_t wanted = maxFrames;
        if (m_nativeEnded) {
            // Exactly the song's length at the device's rate, no more.
            const std::int64_t total = m_nativeIn * kOutputRate / m_decoder->Rate();
            wanted = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(maxFrames), std::max<std::int64_t>(total - m_resampledOut, 0)));
            if (wanted == 0)
                return Outcome::End;
        }
        const int got = m_resampler->Get(frames, static_cast<int>(wanted));
        if (got > 0) {
            *produced = static_cast<std::size_t>(got);
            m_resampledOut += static_cast<std::int64_t>(*produced);
            return Outcome::Frames;
        }
        if (got < 0 || m_flushed)
            return Outcome::End;
        if (m_nativeEnded) {
            // SDL 2.26 loses the last frames of some rates when flushed:
            // silence pushes them out instead, and is cut off above.
            if (m_blockFrames > 0)
                Resample(m_block.data(), m_blockFrames);
            std::fill(m_block.begin(), m_block.end(), 0.0f);
            for (int i = 0; i < 4; ++i)
                m_resampler->Put(m_block.data(), static_cast<int>(kBlockFrames));
            m_blockFrames = 0;
            m_flushed = true;
            continue;
        }
        std::size_t native = 0;
        const Outcome outcome =
            DecodeNative(m_block.data() + m_blockFrames * 2, kBlockFrames - m_blockFrames, &native);
        if (outcome == Outcome::End) {
            m_nativeEnded = true;
            continue;
        }
        if (outcome != Outcome::Frames)
            return outcome;
        m_blockFrames += native;
        if (m_blockFrames == kBlockFrames) {
            if (!Resample(m_block.data(), kBlockFrames))
                return Outcome::End;
            m_blockFrames = 0;
        }
    }
}

bool TrackDecoder::Resample(const float* frames, std::size_t count)
{
    if (!m_resampler->Put(frames, static_cast<int>(count)))
        return false;
    m_nativeIn += static_cast<std::int64_t>(count);
    return true;
}

std::int64_t TrackDecoder::ToOutput(std::int64_t nativeFrames) const
{
    const long rate = m_decoder->Rate();
    return rate == kOutputRate ? nativeFrames : nativeFrames * kOutputRate / rate;
}

void TrackDecoder::NoteSize(const ByteSourceState& state)
{
    if (!m_sizeGiven && (state.announced > 0 || state.complete)) {
        m_decoder->SetSongSize(state.complete ? state.available : state.announced);
        m_sizeGiven = true;
    }
}

TrackDecoder::Feeding TrackDecoder::FeedMore()
{
    const ByteSourceState state = m_bytes->State();
    NoteSize(state);
    const std::uint64_t pieceEnd = m_nextByte + kFeedBytes;
    if (state.available >= pieceEnd || (state.Final() && m_nextByte < state.available)) {
        unsigned char piece[kFeedBytes];
        const std::size_t count = m_bytes->ReadAt(m_nextByte, piece, sizeof piece);
        if (count == 0 || !m_decoder->Feed(piece, count))
            return Feeding::Broken;
        m_nextByte += count;
        return Feeding::Fed;
    }
    if (state.complete)
        return Feeding::End;
    // Starved until the piece is whole.
    m_waitBeyond = pieceEnd - 1;
    return state.failed ? Feeding::Broken : Feeding::Starved;
}

void TrackDecoder::UpdateLength()
{
    if (LengthExact() || !m_decoder->Started())
        return;
    NoteSize(m_bytes->State());
    if (m_decoder->LengthFromHeader()) {
        m_lengthFrames.store(ToOutput(m_decoder->LengthFrames()), std::memory_order_release);
        m_lengthExact.store(true, std::memory_order_release);
        return;
    }
    if (!m_counted && m_bytes->State().complete) {
        m_counted = true;
        const std::int64_t counted = CountFrames(*m_bytes);
        if (counted >= 0) {
            m_lengthFrames.store(ToOutput(counted), std::memory_order_release);
            m_lengthExact.store(true, std::memory_order_release);
            return;
        }
    }
    const std::int64_t estimate = m_decoder->LengthFrames();
    if (estimate > 0)
        m_lengthFrames.store(ToOutput(estimate), std::memory_order_release);
}

}  // namespace sound
