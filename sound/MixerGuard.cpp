#include "sound/WaveHeader.h"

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

}  // namespace

bool WaveHeaderIsSound(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || length < 12)
        return true;
    if (Is(bytes, "RIFF") && Is(bytes + 8, "WAVE"))
        return WavIsSound(bytes, length);
    if (Is(bytes, "FORM"))
        return AiffIsSound(bytes, length);
    return true;
}

}  // namespace sound
