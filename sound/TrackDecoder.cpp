#include "sound/TrackDecoder.h"

#include <algorithm>

namespace sound {

namespace {

// Bytes handed to the decoder at a time.
constexpr std::size_t kFeedBytes = 16384;
// Zero-frame answers in a row after which the decoder is taken to be stuck.
constexpr int kMaxIdleSteps = 64;

}  // namespace

TrackDecoder::TrackDecoder(std::shared_ptr<const ByteSource> bytes) : m_bytes(std::move(bytes))
{
    if (!m_decoder.Valid())
        SetVerdict(Verdict::Refused);
}

TrackDecoder::Verdict TrackDecoder::Probe()
{
    if (GetVerdict() != Verdict::Unknown)
        return GetVerdict();
    std::size_t produced = 0;
    for (int step = 0; step < kMaxIdleSteps * 1024; ++step) {
        const Mp3Decoder::Step result = m_decoder.Decode(nullptr, 0, &produced);
        if (result == Mp3Decoder::Step::Frames)
            break;  // started: the first frame is known
        if (result != Mp3Decoder::Step::NeedBytes) {
            SetVerdict(Verdict::Refused);
            return Verdict::Refused;
        }
        const Feeding fed = FeedMore();
        if (fed == Feeding::End) {
            SetVerdict(Verdict::Refused);  // every byte, and no MPEG audio
            return Verdict::Refused;
        }
        if (fed == Feeding::Broken) {
            SetVerdict(Verdict::Broken);
            return Verdict::Broken;
        }
        if (fed == Feeding::Starved)
            return Verdict::Unknown;
    }
    if (!m_decoder.Started())
        return Verdict::Unknown;
    SetVerdict(Verdict::Mp3);
    UpdateLength();
    return Verdict::Mp3;
}

void TrackDecoder::SeekTo(std::int64_t frame)
{
    m_pendingSeek = std::max<std::int64_t>(frame, 0);
}

TrackDecoder::Outcome TrackDecoder::Decode(float* frames, std::size_t maxFrames, std::size_t* produced)
{
    *produced = 0;
    switch (Probe()) {
    case Verdict::Unknown:
        return Outcome::Starved;
    case Verdict::Refused:
        return Outcome::Refused;
    case Verdict::Broken:
        return Outcome::Broken;
    case Verdict::Mp3:
        break;
    }
    if (m_pendingSeek >= 0) {
        const std::int64_t target = m_pendingSeek;
        m_pendingSeek = -1;
        if (target != m_nextFrame) {
            std::uint64_t byte = 0;
            if (!m_decoder.SeekTo(target, &byte))
                return Outcome::End;
            m_nextByte = byte;
            m_nextFrame = target;
        }
    }
    for (int idle = 0; idle < kMaxIdleSteps;) {
        const Mp3Decoder::Step result = m_decoder.Decode(frames, maxFrames, produced);
        switch (result) {
        case Mp3Decoder::Step::Frames:
            if (*produced > 0) {
                m_nextFrame += static_cast<std::int64_t>(*produced);
                UpdateLength();
                return Outcome::Frames;
            }
            ++idle;
            break;
        case Mp3Decoder::Step::NeedBytes:
            switch (FeedMore()) {
            case Feeding::Fed:
                break;
            case Feeding::Starved:
                UpdateLength();
                return Outcome::Starved;
            case Feeding::End:
                // Played through: the frames counted are the exact length.
                m_lengthFrames.store(m_nextFrame, std::memory_order_release);
                m_lengthExact.store(true, std::memory_order_release);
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

TrackDecoder::Feeding TrackDecoder::FeedMore()
{
    const ByteSourceState state = m_bytes->State();
    if (!m_sizeGiven && (state.announced > 0 || state.complete)) {
        m_decoder.SetSongSize(state.complete ? state.available : state.announced);
        m_sizeGiven = true;
    }
    if (m_nextByte < state.available) {
        unsigned char piece[kFeedBytes];
        const std::size_t count = m_bytes->ReadAt(m_nextByte, piece, sizeof piece);
        if (count == 0 || !m_decoder.Feed(piece, count))
            return Feeding::Broken;
        m_nextByte += count;
        return Feeding::Fed;
    }
    if (state.complete)
        return Feeding::End;
    return state.failed ? Feeding::Broken : Feeding::Starved;
}

void TrackDecoder::UpdateLength()
{
    if (LengthExact() || !m_decoder.Started())
        return;
    if (m_decoder.LengthFromHeader()) {
        m_lengthFrames.store(m_decoder.LengthFrames(), std::memory_order_release);
        m_lengthExact.store(true, std::memory_order_release);
        return;
    }
    if (!m_counted && m_bytes->State().complete) {
        m_counted = true;
        const std::int64_t counted = CountFrames(*m_bytes);
        if (counted >= 0) {
            m_lengthFrames.store(counted, std::memory_order_release);
            m_lengthExact.store(true, std::memory_order_release);
            return;
        }
    }
    const std::int64_t estimate = m_decoder.LengthFrames();
    if (estimate > 0)
        m_lengthFrames.store(estimate, std::memory_order_release);
}

}  // namespace sound
