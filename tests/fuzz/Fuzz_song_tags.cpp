// The service's reading of the user's music files, from any bytes to the
// title and artist its pages show: compressed tag frames inflated within
// bounds (and never again once rewritten), text tidied and capped.
#include "service/CompressedFrames.h"
#include "service/SongTags.h"
#include "service/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define SERVICE_FUZZ_CHECK(cond)                                                           \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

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
    SERVICE_FUZZ_CHECK(bounded.size() <= bytes.size() + 10 + 2 * sonvyr::MostInflatedTagBytes);
    SERVICE_FUZZ_CHECK(sonvyr::InflateFramesWithinBounds(bounded) == bounded);

    const sonvyr::SongTags tags = sonvyr::ReadSongTags(bytes);
    SERVICE_FUZZ_CHECK(IsPageText(tags.title));
    SERVICE_FUZZ_CHECK(IsPageText(tags.artist));
    return 0;
}
