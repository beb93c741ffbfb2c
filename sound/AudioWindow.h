#pragma once
// The part of a song's block that SDL_mixer gets to read.
//
// Songs are MP3 files, and MP3 is the one format played. SDL_mixer 2.6
// reads every tag at either end of an MP3 on its own and trusts the sizes
// it finds there: an ID3v2 frame that claims more bytes than its tag makes
// it copy hundreds of megabytes out of a 1 KiB buffer (even a sound tag does
// it with a title of 1 KiB or more). So the mixer is given only the audio
// between the tags, as a window over the caller's block: nothing is copied.
// The other formats it knows come with headers and comments of their own
// that it reads with code of its own, some of it found faulty (WAV and AIFF
// without channels, FLAC comments, tracker modules); the program has no use
// for them and refuses them.
#include <cstddef>
#include <optional>

namespace sound {

// A stretch of the caller's block.
struct AudioWindow
{
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The MPEG audio of an MP3 block: after its ID3v2 tags and the zero bytes
// that may pad them, before its ID3v1, APE and Lyrics3 tags (see Mp3Tags.h),
// and starting with the header of an MPEG layer III frame. Nothing when the
// block is not that, when one of its tags does not fit inside it, or when it
// holds more than eight tags at one end.
std::optional<AudioWindow> FindAudioWindow(const void* data, std::size_t length);

}  // namespace sound
