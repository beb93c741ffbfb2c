#include "service/Mp3Check.h"

#include "service/FileAccess.h"
#include "service/Synth.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sonvyr {

namespace {

// EncodeMp3's frames: MPEG-2 layer III without CRC, 64 kbit/s, 22.05 kHz,
// mono; 576 samples and 208 bytes each, 209 with the padding bit.
constexpr int SamplesPerFrame = 576;
constexpr uint64_t FrameBytes = 208;

// LAME's info frame, the first after the tag, records the frames after it
// and the bytes from it to the end: "Info" after the 4-byte header and 9
// bytes of side information, then flags, frames and bytes, big-endian.
// LAME's own part of that frame ends with the CRC-16 of the music: every
// byte after the info frame, as the encoder wrote it.
constexpr size_t InfoAt = 13;
constexpr size_t MusicCrcAt = InfoAt + 152;
constexpr size_t InfoEnd = MusicCrcAt + 2;

bool IsOurFrameHeader(const unsigned char* h)
{
    return h[0] == 0xFF && h[1] == 0xF3 && (h[2] & 0xFC) == 0x80 && (h[3] & 0xC0) == 0xC0;
}

uint32_t BigEndian32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// CRC-16 as LAME computes it (polynomial 0x8005, bits reflected, from 0).
uint16_t UpdateCrc(uint16_t crc, const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The frames from `at` to `size`, or 0 when they do not end exactly there;
// the CRC of the bytes after the first of them in *crc.
uint64_t CountFrames(int fd, uint64_t at, uint64_t size, uint16_t* crc)
{
    uint64_t summed = at + FrameBytes;  // the music starts after the info frame
    std::vector<unsigned char> block(64 * 1024);
    uint64_t blockStart = 0;
    size_t blockBytes = 0;
    uint64_t frames = 0;
    for (; at < size; ++frames) {
        if (at + 4 > size)
            return 0;
        if (at < blockStart || at + 4 > blockStart + blockBytes) {
            // From the first byte not summed yet when the frame crossing
            // the last block's end left some of its bytes unread.
            blockStart = std::min(at, summed);
            blockBytes = static_cast<size_t>(std::min<uint64_t>(block.size(), size - blockStart));
            if (!ReadAt(fd, blockStart, reinterpret_cast<char*>(block.data()), blockBytes))
                return 0;
            // Blocks overlap where a frame header straddled the last one's
            // end: each byte counts once.
            const uint64_t from = std::max(summed, blockStart);
            if (from < blockStart + blockBytes) {
                *crc = UpdateCrc(*crc, &block[from - blockStart], static_cast<size_t>(blockStart + blockBytes - from));
                summed = blockStart + blockBytes;
            }
        }
        const unsigned char* header = &block[at - blockStart];
        if (!IsOurFrameHeader(header))
            return 0;
        at += FrameBytes + ((header[2] >> 1) & 1);
    }
    return at == size ? frames : 0;
}

}  // namespace

bool IsEncodedSong(int fd, uint64_t size, const std::string& tag, int seconds)
{
    std::string head(tag.size() + InfoEnd, '\0');
    if (size < head.size() || !ReadAt(fd, 0, &head[0], head.size()) || head.compare(0, tag.size(), tag) != 0)
        return false;
    const unsigned char* info = reinterpret_cast<const unsigned char*>(head.data()) + tag.size();
    if (!IsOurFrameHeader(info) || std::memcmp(info + InfoAt, "Info", 4) != 0 || (BigEndian32(info + InfoAt + 4) & 3) != 3)
        return false;
    const uint64_t frames = BigEndian32(info + InfoAt + 8);
    const uint64_t bytes = BigEndian32(info + InfoAt + 12);
    const uint16_t musicCrc = static_cast<uint16_t>(info[MusicCrcAt] << 8 | info[MusicCrcAt + 1]);

    // As long as the encoder wrote, as many frames as the song's length takes
    // (plus the encoder's delay and padding), and nothing but frames.
    const uint64_t soundFrames = static_cast<uint64_t>(seconds) * SynthSampleRate / SamplesPerFrame;
    uint16_t crc = 0;
    return bytes == size - tag.size() && frames >= soundFrames && frames <= soundFrames + 6 &&
           CountFrames(fd, tag.size(), size, &crc) == frames + 1 && crc == musicCrc;
}

}  // namespace sonvyr
