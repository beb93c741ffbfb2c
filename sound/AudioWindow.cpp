/*
 * Narrows a block to its MP3 audio by moving two offsets inwards: leading tags and their padding
 * go first, then trailing tags, and what is left must begin with a layer III header.
 */
#include "sound/AudioWindow.h"

#include "sound/Mp3Tags.h"

namespace sound {

namespace {

constexpr int kMaxTagsAtOneEnd = 8;

// Frame sync, an MPEG version that exists, layer III, a bit rate and a
// sample rate that exist.
bool StartsWithLayer3Frame(const unsigned char* bytes, std::size_t length)
{
    if (length < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0)
        return false;
    // For bytes FF FB 90, version is 3, layer is 1, bitRate is 9 and sampleRate is 0: accepted.
    const int version = (bytes[1] >> 3) & 3, layer = (bytes[1] >> 1) & 3;
    const int bitRate = bytes[2] >> 4, sampleRate = (bytes[2] >> 2) & 3;
    return version != 1 && layer == 1 && bitRate != 15 && sampleRate != 3;
}

}  // namespace

std::optional<AudioWindow> FindAudioWindow(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes)
        return std::nullopt;
    std::size_t begin = 0, end = length;
    for (int tags = 0;; ++tags) {
        const std::optional<std::size_t> tag = LeadingTagLength(bytes + begin, end - begin);
        // Eight tags may be removed; a ninth refuses the block.
        if (!tag || (*tag > 0 && tags == kMaxTagsAtOneEnd))
            return std::nullopt;
        if (*tag == 0)
            break;
        begin += *tag;
        while (begin < end && bytes[begin] == 0)
            ++begin;
    }
    for (int tags = 0;; ++tags) {
        // Measured from `begin`, so a trailing tag cannot reach back into the leading ones.
        const std::optional<std::size_t> tag = TrailingTagLength(bytes + begin, end - begin);
        if (!tag || (*tag > 0 && tags == kMaxTagsAtOneEnd))
            return std::nullopt;
        if (*tag == 0)
            break;
        end -= *tag;
    }
    if (!StartsWithLayer3Frame(bytes + begin, end - begin))
        return std::nullopt;
    return AudioWindow{begin, end - begin};
}

}  // namespace sound
