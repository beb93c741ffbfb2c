#pragma once
// One song's libmpg123 decoder in feed mode: the caller hands it the song's
// bytes in order (from where a seek says), and it answers with stereo float
// frames at the song's own rate, or asks for more bytes. It never reads or
// waits by itself, so a song that is still arriving never blocks it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ByteSource;
struct mpg123_handle_struct;

namespace sound {

// The audio device's rate: songs at other rates are resampled to it. Every
// song is decoded to two channels of 32-bit floats.
constexpr long kOutputRate = 44100;

class Mp3Decoder
{
public:
    enum class Step
    {
        Frames,     // some frames came out (perhaps none, after a format change)
        NeedBytes,  // feed the bytes that follow
        Done,       // the song ended
        Refused,    // not MPEG layer III audio
        Failed,     // a fault of the decoder itself
    };

    Mp3Decoder();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    // False when libmpg123 could not make a decoder.
    bool Valid() const { return m_handle != nullptr; }

    // The song's size in bytes, so that its length can be estimated.
    void SetSongSize(std::uint64_t size);
    bool Feed(const void* bytes, std::size_t count);
    // Decodes up to `maxFrames` frames into `frames` (two floats each).
    // Until the first frame is found it only looks for it: Frames with none
    // produced once it is there and is MPEG layer III.
    Step Decode(float* frames, std::size_t maxFrames, std::size_t* produced);

    // The first frame was found and is MPEG layer III.
    bool Started() const { return m_started; }
    // The song's sample rate, once started.
    long Rate() const { return m_rate; }
    // In frames at the song's rate: exact from a LAME/Xing header, else
    // estimated from the bit rate and the song's size; 0 when unknown.
    std::int64_t LengthFrames() const;
    bool LengthFromHeader() const { return m_lengthFromHeader; }
    // Prepares decoding from `frame`; the bytes must be fed again from
    // `*byteOffset` on.
    bool SeekTo(std::int64_t frame, std::uint64_t* byteOffset);

private:
    Step Start();

    mpg123_handle_struct* m_handle = nullptr;
    bool m_started = false;
    long m_rate = kOutputRate;
    bool m_lengthFromHeader = false;
    std::uint64_t m_songSize = 0;
};

// The exact length in frames (at its rate) of a complete song, its frames counted
// one by one (for a song without a LAME/Xing header); -1 when it cannot be
// told.
std::int64_t CountFrames(const ByteSource& bytes);

}  // namespace sound
