#pragma once
// The tags around the audio of an MP3 file, measured only to be cut off:
// what they hold is never read. Each function looks at one end of a stretch
// of bytes and answers with the length of the tag found there: 0 when there
// is none, nothing when one is there but its sizes do not fit inside the
// stretch (or cannot be told).
#include <cstddef>
#include <optional>

namespace sound {

// An ID3v2 tag at the start: its 10-byte header, the size it declares and,
// for version 2.4, the footer it announces (which must be there). Versions
// 2.2 to 2.4 only. Frames inside the tag are not looked at: the whole tag
// goes, whatever they claim.
std::optional<std::size_t> LeadingTagLength(const unsigned char* bytes, std::size_t length);

// The tag that ends the stretch, if any:
// - ID3v1: "TAG" and 125 bytes, the last 128;
// - APE v1 or v2: a 32-byte "APETAGEX" footer whose size (items and
//   footer) lies within the stretch, and the header it announces;
// - Lyrics3 v2: "LYRICS200" after six decimal digits giving the size from
//   "LYRICSBEGIN", which must be there;
// - Lyrics3 v1: "LYRICSEND", with "LYRICSBEGIN" at most 5100 bytes of
//   lyrics before it.
// A MusicMatch tag ("Brava Software Inc." in its 48-byte footer) tells no
// length of its own: it counts as not fitting.
std::optional<std::size_t> TrailingTagLength(const unsigned char* bytes, std::size_t length);

}  // namespace sound
