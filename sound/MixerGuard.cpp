#include "sound/MixerGuard.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sound {

namespace {

constexpr unsigned kMaxChannels = 8;  // the most SDL converts
constexpr double kMaxRate = 768000.0;

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint32_t Be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::uint32_t Be24(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 16) | (p[1] << 8) | p[2];
}

bool Is(const unsigned char* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

bool PlausibleFormat(unsigned channels, double rate)
{
    return channels >= 1 && channels <= kMaxChannels && rate >= 1.0 && rate <= kMaxRate;
}

// The chunks as the mixer walks them: from byte 12, header after header,
// until a chunk of length 0 or the end of the block. Every "fmt " chunk on
// the way counts (the mixer reads each one).
bool WavIsSound(const unsigned char* data, std::size_t length)
{
    std::uint64_t at = 12;
    while (at + 8 <= length) {
        const unsigned char* chunk = data + at;
        const std::uint32_t size = Le32(chunk + 4);
        if (size == 0)
            break;
        if (Is(chunk, "fmt ") && at + 8 + 16 <= length) {
            const unsigned channels = chunk[10] | (chunk[11] << 8);
            const double rate = Le32(chunk + 12);
            if (!PlausibleFormat(channels, rate))
                return false;
        }
        at += 8 + std::uint64_t(size);
    }
    return true;
}

// An AIFF sample rate: an 80-bit extended float, big-endian.
double ExtendedToDouble(const unsigned char* p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | p[i];
    if (exponent == 0x7FFF)
        return HUGE_VAL;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

// From byte 12, chunk after chunk (odd sizes padded), to the end.
bool AiffIsSound(const unsigned char* data, std::size_t length)
{
    std::uint64_t at = 12;
    while (at + 8 <= length) {
        const unsigned char* chunk = data + at;
        const std::uint32_t size = Be32(chunk + 4);
        if (Is(chunk, "COMM") && at + 8 + 18 <= length) {
            const unsigned channels = (chunk[8] << 8) | chunk[9];
            if (!PlausibleFormat(channels, ExtendedToDouble(chunk + 16)))
                return false;
        }
        at += 8 + std::uint64_t(size) + (size % 2);
    }
    return true;
}

// A comment block: a vendor string, then a count of strings, each with its
// length before it; all of it within the block, and no string empty (the
// mixer copies each as a C string, and the decoder hands over an empty one
// as none at all). The decoder gives up on more than 100000 strings.
constexpr std::uint32_t kMaxComments = 100000;

bool CommentsFit(const unsigned char* block, std::uint64_t size)
{
    std::uint64_t at = 0;
    if (size < 4)
        return false;
    at = 4 + std::uint64_t(Le32(block));
    if (at + 4 > size)
        return false;
    const std::uint32_t count = Le32(block + at);
    if (count > kMaxComments)
        return false;
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 4 > size)
            return false;
        const std::uint32_t entry = Le32(block + at);
        at += 4 + std::uint64_t(entry);
        if (entry == 0 || at > size)
            return false;
    }
    return true;
}

// The metadata blocks after "fLaC": a 4-byte header each (last-block flag,
// type, 24-bit size), the stream information first and only once.
bool FlacIsSound(const unsigned char* data, std::size_t length)
{
    constexpr int kStreamInfo = 0, kApplication = 2, kSeekTable = 3, kComment = 4, kInvalid = 127;
    std::uint64_t at = 4;
    int seekTables = 0;
    for (bool first = true;; first = false) {
        if (at + 4 > length)
            return false;  // the metadata breaks off
        const bool last = (data[at] & 0x80) != 0;
        const int type = data[at] & 0x7F;
        const std::uint32_t size = Be24(data + at + 1);
        at += 4;
        if (at + size > length || type == kInvalid)
            return false;
        if ((type == kStreamInfo) != first || (first && size != 34))
            return false;
        if (type == kComment && !CommentsFit(data + at, size))
            return false;
        if (type == kApplication && size < 4)
            return false;  // the decoder reads its 4-byte name whatever the size
        if (type == kSeekTable && ++seekTables > 1)
            return false;  // the decoder fails on a second one of no points
        at += size;
        if (last)
            return true;
    }
}

}  // namespace

bool MixerCanOpen(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || length < 12)
        return false;  // the mixer reads 12 bytes to tell the format
    // The mixer's own order of tests.
    if (Is(bytes, "RIFF") && Is(bytes + 8, "WAVE"))
        return WavIsSound(bytes, length);
    if (Is(bytes, "FORM"))
        return AiffIsSound(bytes, length);
    if (Is(bytes, "OggS") || Is(bytes, "MThd"))
        return true;
    if (Is(bytes, "fLaC"))
        return FlacIsSound(bytes, length);
    if (std::memcmp(bytes, "ID3", 3) == 0 || (bytes[0] == 0xFF && (bytes[1] & 0xE6) == 0xE2))
        return true;  // MP3: a tag, or the sync of a layer III frame
    // Anything else the mixer would try as a tracker module, through a
    // library that loses memory (and worse) over arbitrary bytes.
    return false;
}

}  // namespace sound
