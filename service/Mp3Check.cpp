#include "service/Mp3Check.h"

#include "service/FileAccess.h"
#include "service/Synth.h"

#include <algorithm>
#include <vector>

namespace sonvyr {

namespace {

// EncodeMp3's frames: MPEG-2 layer III without CRC, 64 kbit/s, 22.05 kHz,
// mono; 576 samples and 208 bytes each, 209 with the padding bit.
constexpr int SamplesPerFrame = 576;
constexpr uint64_t FrameBytes = 208;

bool IsOurFrameHeader(const unsigned char* h)
{
    return h[0] == 0xFF && h[1] == 0xF3 && (h[2] & 0xFC) == 0x80 && (h[3] & 0xC0) == 0xC0;
}

}  // namespace

bool IsEncodedSong(int fd, uint64_t size, const std::string& tag, int seconds)
{
    // The encoder adds its info frame and up to a few frames of delay and padding.
    const uint64_t soundFrames = static_cast<uint64_t>(seconds) * SynthSampleRate / SamplesPerFrame;
    const uint64_t leastFrames = soundFrames;
    const uint64_t mostFrames = soundFrames + 6;
    if (size < tag.size() + leastFrames * FrameBytes || size > tag.size() + mostFrames * (FrameBytes + 1))
        return false;

    std::string head(tag.size(), '\0');
    if (!ReadAt(fd, 0, &head[0], head.size()) || head != tag)
        return false;

    // Frame by frame to the very end, reading a block at a time.
    std::vector<unsigned char> block(64 * 1024);
    uint64_t blockStart = 0;
    size_t blockBytes = 0;
    uint64_t frames = 0;
    for (uint64_t at = tag.size(); at < size; ++frames) {
        if (at + 4 > size)
            return false;
        if (at < blockStart || at + 4 > blockStart + blockBytes) {
            blockStart = at;
            blockBytes = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
            if (!ReadAt(fd, at, reinterpret_cast<char*>(block.data()), blockBytes))
                return false;
        }
        const unsigned char* header = &block[at - blockStart];
        if (!IsOurFrameHeader(header))
            return false;
        at += FrameBytes + ((header[2] >> 1) & 1);
        if (at > size)
            return false;
    }
    return frames >= leastFrames && frames <= mostFrames;
}

}  // namespace sonvyr
