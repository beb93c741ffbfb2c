// The service's reading of the user's music files, from any bytes to the
// title and artist its pages show: compressed tag frames inflated within
// bounds (and never again once rewritten), text tidied and capped.
#include "FuzzCheck.h"
#include "service/CompressedFrames.h"
#include "service/SongTags.h"
#include "service/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool IsPageText(const std::string& text)
{
    std::u32string decoded;
    return text.size() <= sonvyr::MostTagTextBytes && sonvyr::DecodeUtf8(text, &decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string bounded = sonvyr::InflateFramesWithinBounds(bytes);
    // Unsynchronisation may double what the frames inflated to.
    FUZZ_CHECK(bounded.size() <= bytes.size() + 10 + 2 * sonvyr::MostInflatedTagBytes);
    FUZZ_CHECK(sonvyr::InflateFramesWithinBounds(bounded) == bounded);

    const sonvyr::SongTags tags = sonvyr::ReadSongTags(bytes);
    FUZZ_CHECK(IsPageText(tags.title));
    FUZZ_CHECK(IsPageText(tags.artist));
    return 0;
}
