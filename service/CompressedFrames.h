#pragma once
// Compressed ID3v2 frames, inflated within bounds before TagLib sees them.
// TagLib (1.13) inflates a zlib-compressed frame (ID3v2.3, 2.4) in full,
// whatever size the frame announces: a title of a few hundred bytes on disk
// may inflate to GiBs. Here each compressed frame is inflated with a cap
// and handed over plain, or left out when it passes the cap (or is no
// zlib stream).
#include <cstddef>
#include <string>

namespace sonvyr {

// The most bytes a compressed frame may inflate to: far more than a title
// or an artist's name ever takes.
constexpr size_t MostInflatedFrameBytes = 64 * 1024;
// The most bytes all the compressed frames of a tag may inflate to.
constexpr size_t MostInflatedTagBytes = 1024 * 1024;

// `bytes` (a file's start: its ID3v2 tag, maybe more after it) with each
// compressed frame of that tag, as TagLib walks its frames, replaced by the
// same frame uncompressed when it inflates to at most MostInflatedFrameBytes
// (and all of them to at most MostInflatedTagBytes), else left out; the
// bytes after the tag are kept. `bytes` as they are when their tag holds
// no compressed frame.
std::string InflateFramesWithinBounds(const std::string& bytes);

}  // namespace sonvyr
