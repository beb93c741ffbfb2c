#include "sound/Mp3Decoder.h"

#include "model/ByteSource.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>

namespace sound {

namespace {

// ID3v2 tags are stepped over unread: read, a tag is held whole in memory,
// and one can claim 256 MiB.
constexpr long kCommonFlags =
    MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO | MPG123_FORCE_FLOAT | MPG123_SKIP_ID3V2;

void InitialiseOnce()
{
    // Needed by libmpg123 before 1.27; harmless after.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// A fresh handle giving the output format; nullptr on failure.
mpg123_handle* NewHandle(long flags)
{
    InitialiseOnce();
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle)
        return nullptr;
    // Each song at its own rate: libmpg123's own resampler counts a song's
    // output frame by frame, and a header that claims billions of frames
    // would hold it for minutes.
    bool ready = mpg123_param(handle, MPG123_FLAGS, flags, 0) == MPG123_OK && mpg123_format_none(handle) == MPG123_OK;
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; ready && i < count; ++i)
        ready = mpg123_format(handle, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
    if (!ready) {
        mpg123_delete(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace

Mp3Decoder::Mp3Decoder()
{
    // No resync until the first frame: what does not start as MPEG audio
    // right after its tags is no MP3, whatever frame-like bytes it holds.
    m_handle = NewHandle(kCommonFlags | MPG123_NO_RESYNC);
    if (m_handle && mpg123_open_feed(m_handle) != MPG123_OK) {
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
}

Mp3Decoder::~Mp3Decoder()
{
    if (m_handle)
        mpg123_delete(m_handle);
}

void Mp3Decoder::SetSongSize(std::uint64_t size)
{
    m_songSize = size;
    // Before the first frame the length must come from the header alone.
    if (m_started && size > 0)
        mpg123_set_filesize(m_handle, static_cast<off_t>(size));
}

bool Mp3Decoder::Feed(const void* bytes, std::size_t count)
{
    return mpg123_feed(m_handle, static_cast<const unsigned char*>(bytes), count) == MPG123_OK;
}

Mp3Decoder::Step Mp3Decoder::Decode(float* frames, std::size_t maxFrames, std::size_t* produced)
{
    *produced = 0;
    if (!m_started)
        return Start();
    std::size_t bytes = 0;
    const int result = mpg123_read(m_handle, frames, maxFrames * 2 * sizeof(float), &bytes);
    *produced = bytes / (2 * sizeof(float));
    switch (result) {
    case MPG123_OK:
    case MPG123_NEW_FORMAT:  // the output format is fixed: nothing changes here
        return Step::Frames;
    case MPG123_NEED_MORE:
        return *produced > 0 ? Step::Frames : Step::NeedBytes;
    case MPG123_DONE:
        return *produced > 0 ? Step::Frames : Step::Done;
    default:
        return *produced > 0 ? Step::Frames : Step::Failed;
    }
}

Mp3Decoder::Step Mp3Decoder::Start()
{
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // Parses up to the first frame without decoding it.
    const int result = mpg123_getformat(m_handle, &rate, &channels, &encoding);
    if (result == MPG123_NEED_MORE)
        return Step::NeedBytes;
    mpg123_frameinfo info{};
    if (result != MPG123_OK || mpg123_info(m_handle, &info) != MPG123_OK || info.layer != 3)
        return Step::Refused;
    m_started = true;
    m_rate = rate;
    m_lengthFromHeader = mpg123_length(m_handle) > 0;
    // From now on a damaged frame is passed over, not the end.
    mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0);
    SetSongSize(m_songSize);
    return Step::Frames;
}

std::int64_t Mp3Decoder::LengthFrames() const
{
    if (!m_started)
        return 0;
    const off_t length = mpg123_length(m_handle);
    return length > 0 ? static_cast<std::int64_t>(length) : 0;
}

bool Mp3Decoder::SeekTo(std::int64_t frame, std::uint64_t* byteOffset)
{
    off_t input = 0;
    if (mpg123_feedseek(m_handle, static_cast<off_t>(frame), SEEK_SET, &input) < 0 || input < 0)
        return false;
    *byteOffset = static_cast<std::uint64_t>(input);
    return true;
}

namespace {

// libmpg123's reader callbacks over a complete source.
struct CompleteReader
{
    const ByteSource* bytes;
    std::uint64_t size;
    std::uint64_t at = 0;
};

mpg123_ssize_t ReadComplete(void* handle, void* into, size_t count)
{
    auto* reader = static_cast<CompleteReader*>(handle);
    const std::size_t done = reader->bytes->ReadAt(reader->at, into, count);
    reader->at += done;
    return static_cast<mpg123_ssize_t>(done);
}

off_t SeekComplete(void* handle, off_t offset, int whence)
{
    auto* reader = static_cast<CompleteReader*>(handle);
    const off_t base = whence == SEEK_SET ? 0
                       : whence == SEEK_CUR ? static_cast<off_t>(reader->at)
                                            : static_cast<off_t>(reader->size);
    const off_t to = base + offset;
    if (to < 0 || static_cast<std::uint64_t>(to) > reader->size)
        return -1;
    reader->at = static_cast<std::uint64_t>(to);
    return to;
}

}  // namespace

std::int64_t CountFrames(const ByteSource& bytes)
{
    const ByteSourceState state = bytes.State();
    if (!state.complete)
        return -1;
    mpg123_handle* handle = NewHandle(kCommonFlags);
    if (!handle)
        return -1;
    CompleteReader reader{&bytes, state.available};
    std::int64_t frames = -1;
    if (mpg123_replace_reader_handle(handle, ReadComplete, SeekComplete, nullptr) == MPG123_OK &&
        mpg123_open_handle(handle, &reader) == MPG123_OK) {
        if (mpg123_scan(handle) == MPG123_OK) {
            const off_t length = mpg123_length(handle);
            frames = length >= 0 ? static_cast<std::int64_t>(length) : -1;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return frames;
}

}  // namespace sound
