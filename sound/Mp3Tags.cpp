/*
 * Measures tags from their own size fields or markers, checking each size against the stretch
 * before reading where it points. LeadingTagLength handles ID3v2 alone; TrailingTagLength
 * recognises an end marker, then leaves APE and Lyrics3 sizes to the helpers. One call measures
 * one tag, so stacked tags take one call each, on a stretch shortened in between. Nothing is kept
 * between calls.
 */
#include "sound/Mp3Tags.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sound {

namespace {

constexpr std::size_t kId3v2HeaderSize = 10;  // the footer has the same size
constexpr std::size_t kId3v1Size = 128;
constexpr std::size_t kApeFooterSize = 32;    // the header has the same size
constexpr std::uint32_t kApeVersion1 = 1000, kApeVersion2 = 2000;
constexpr std::uint32_t kApeHasHeader = 0x80000000u;
constexpr std::size_t kLyrics3FooterSize = 15;  // six digits (v2) or lyrics (v1), then the end marker
constexpr std::size_t kLyrics3MarkerSize = 9;
constexpr std::size_t kLyrics3v1MaxSize = 11 + 5100 + 9;  // begin marker, lyrics, end marker
constexpr std::size_t kMusicMatchFooterSize = 48;

const char kLyricsBegin[] = "LYRICSBEGIN";
constexpr std::size_t kLyricsBeginSize = sizeof kLyricsBegin - 1;

// Compares without the text's final NUL and checks no bounds, so callers first make sure that
// enough bytes lie at `at`.
bool Has(const unsigned char* at, const char* text)
{
    return std::memcmp(at, text, std::strlen(text)) == 0;
}

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Expects the caller to have found "APETAGEX" at the start of the last 32 bytes, so the footer is
// read without a length test.
std::optional<std::size_t> ApeLength(const unsigned char* bytes, std::size_t length)
{
    const unsigned char* footer = bytes + length - kApeFooterSize;
    const std::uint32_t version = Le32(footer + 8);
    const std::uint32_t size = Le32(footer + 12);  // items and footer, not the header
    const std::uint32_t flags = Le32(footer + 20);
    if (version != kApeVersion1 && version != kApeVersion2)
        return std::nullopt;
    // Keeps `length - size` below from wrapping round.
    if (size < kApeFooterSize || size > length)
        return std::nullopt;
    // The header flag counts for version 2000 only. With size 100 and a header, the tag is 132
    // bytes.
    if (version == kApeVersion2 && (flags & kApeHasHeader)) {
        if (length - size < kApeFooterSize || !Has(bytes + length - size - kApeFooterSize, "APETAGEX"))
            return std::nullopt;
        return std::size_t(size) + kApeFooterSize;
    }
    return size;
}

std::optional<std::size_t> Lyrics3v2Length(const unsigned char* bytes, std::size_t length)
{
    if (length < kLyrics3FooterSize + kLyricsBeginSize)
        return std::nullopt;
    const unsigned char* digits = bytes + length - kLyrics3FooterSize;
    std::size_t size = 0;  // from "LYRICSBEGIN" to the digits
    for (int i = 0; i < 6; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return std::nullopt;
        size = size * 10 + (digits[i] - '0');
    }
    // Digits "000111" give size 111 and total 126, so "LYRICSBEGIN" must stand 126 bytes before
    // the end.
    const std::size_t total = size + kLyrics3FooterSize;
    if (size < kLyricsBeginSize || total > length || !Has(bytes + length - total, kLyricsBegin))
        return std::nullopt;
    return total;
}

std::optional<std::size_t> Lyrics3v1Length(const unsigned char* bytes, std::size_t length)
{
    // The begin marker farthest from the end within the tag's greatest size
    // (the lyrics may quote the marker).
    const unsigned char* first = bytes + length - std::min(length, kLyrics3v1MaxSize);
    const unsigned char* last = bytes + length - kLyrics3MarkerSize;
    // std::search returns the earliest match, hence the longest tag, or `last` when there is none.
    const unsigned char* begin = std::search(first, last, kLyricsBegin, kLyricsBegin + kLyricsBeginSize);
    if (begin == last)
        return std::nullopt;
    return std::size_t(bytes + length - begin);
}

}  // namespace

std::optional<std::size_t> LeadingTagLength(const unsigned char* bytes, std::size_t length)
{
    // Under 3 bytes no marker can show, so that counts as no tag; a marker with a cut-off header
    // is a misfit instead.
    if (length < 3 || !Has(bytes, "ID3"))
        return 0;
    if (length < kId3v2HeaderSize)
        return std::nullopt;
    const unsigned major = bytes[3], revision = bytes[4], flags = bytes[5];
    if (major < 2 || major > 4 || revision == 0xFF)
        return std::nullopt;
    std::size_t size = 0;  // seven bits a byte
    for (int i = 6; i < 10; ++i) {
        if (bytes[i] & 0x80)
            return std::nullopt;
        // Bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the total is 267, or 277 with a footer.
        // Four bytes give 28 bits at most, so nothing overflows.
        size = (size << 7) | bytes[i];
    }
    const bool footer = major == 4 && (flags & 0x10);
    const std::size_t total = kId3v2HeaderSize + size + (footer ? kId3v2HeaderSize : 0);
    if (total > length)
        return std::nullopt;
    if (footer && !Has(bytes + total - kId3v2HeaderSize, "3DI"))
        return std::nullopt;
    return total;
}

std::optional<std::size_t> TrailingTagLength(const unsigned char* bytes, std::size_t length)
{
    // Each length test comes before its marker test, which could otherwise read ahead of the
    // stretch.
    const unsigned char* end = bytes + length;
    if (length >= kId3v1Size && Has(end - kId3v1Size, "TAG"))
        return kId3v1Size;
    if (length >= kApeFooterSize && Has(end - kApeFooterSize, "APETAGEX"))
        return ApeLength(bytes, length);
    if (length >= kLyrics3MarkerSize && Has(end - kLyrics3MarkerSize, "LYRICS200"))
        return Lyrics3v2Length(bytes, length);
    if (length >= kLyrics3MarkerSize && Has(end - kLyrics3MarkerSize, "LYRICSEND"))
        return Lyrics3v1Length(bytes, length);
    if (length >= kMusicMatchFooterSize && Has(end - kMusicMatchFooterSize, "Brava Software Inc."))
        return std::nullopt;
    return 0;
}

}  // namespace sound
