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
constexpr size_t InfoAt = 13;
constexpr size_t InfoEnd = InfoAt + 16;

bool IsOurFrameHeader(const unsigned char* h)
{
    return h[0] == 0xFF && h[1] == 0xF3 && (h[2] & 0xFC) == 0x80 && (h[3] & 0xC0) == 0xC0;
}

uint32_t BigEndian32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The frames from `at` to `size`, or 0 when they do not end exactly there.
uint64_t CountFrames(int fd, uint64_t at, uint64_t size)
{
    std::vector<unsigned char> block(64 * 1024);
    uint64_t blockStart = 0;
    size_t blockBytes = 0;
    uint64_t frames = 0;
    for (; at < size; ++frames) {
        if (at + 4 > size)
            return 0;
        if (at < blockStart || at + 4 > blockStart + blockBytes) {
            blockStart = at;
            blockBytes = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
            if (!ReadAt(fd, at, reinterpret_cast<char*>(block.data()), blockBytes))
                return 0;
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

    // As long as the encoder wrote, as many frames as the song's length takes
    // (plus the encoder's delay and padding), and nothing but frames.
    const uint64_t soundFrames = static_cast<uint64_t>(seconds) * SynthSampleRate / SamplesPerFrame;
    return bytes == size - tag.size() && frames >= soundFrames && frames <= soundFrames + 6 &&
           CountFrames(fd, tag.size(), size) == frames + 1;
}

}  // namespace sonvyr
