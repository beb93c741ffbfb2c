#pragma once
// A check of the songs kept in the cache before they are served again: a
// file cut short, lengthened, overwritten or made for another song is not
// what the encoder wrote.
#include <cstdint>
#include <string>

namespace sonvyr {

// True when the open file of `size` bytes is `tag` followed by LAME's info
// frame and nothing but whole MP3 frames of the kind EncodeMp3 writes: as
// many bytes and frames as that info frame records, and as many frames as
// `seconds` of sound take.
bool IsEncodedSong(int fd, uint64_t size, const std::string& tag, int seconds);

}  // namespace sonvyr
