// The page fetcher's decoding of a document that arrives in pieces of any
// size: the first byte of the input picks the piece sizes.
#include "FuzzInput.h"
#include "net/ChunkDecoder.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    unsigned seed = data[0] | 1u;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ChunkDecoder decoder;
    wxString text;
    for (std::size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % 256, bytes.size() - at);
        text += decoder.Decode(bytes.data() + at, piece);
        at += piece;
    }
    text += decoder.Finish();

    // Never more characters than bytes.
    FUZZ_CHECK(text.length() <= bytes.size());

    // A document that is valid UTF-8 reads the same however it was cut, and
    // as the toolkit's own converter reads it.
    const bool hasZero = std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
    if (!hasZero && Utf8CompletePrefix(bytes) == bytes.size()) {
        FUZZ_CHECK(text == wxString::FromUTF8(bytes.data(), bytes.size()));
    }
    return 0;
}
