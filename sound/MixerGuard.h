#pragma once
// A look at a block before the mixer opens it. SDL_mixer 2.6 mishandles some
// blocks that a server may send:
// - WAV and AIFF: a format that declares no channel (or a multiple of 256,
//   which it truncates to none) makes SDL divide by zero and kills the
//   program;
// - FLAC: a comment of no length makes the mixer read through a null
//   pointer; and when the metadata breaks off after the stream information,
//   the mixer forgets to free the converter it made for it (about 100 KiB
//   lost at each attempt);
// - anything else without a format marker it knows: it hands such a block
//   to its tracker-module library, which loses memory (and worse) over
//   arbitrary bytes. Songs are MP3s; modules are not played.
// Such blocks are refused as not audio.
#include <cstddef>

namespace sound {

// False for a block the mixer would mishandle as above:
// - a WAV ("RIFF"..."WAVE") or AIFF ("FORM") whose format chunk declares no
//   channel, more than 8, or a sample rate outside 1 Hz..768 kHz;
// - a FLAC ("fLaC") whose metadata is not a complete chain of blocks, each
//   whole within the block, starting with the one stream information and
//   ending with a block marked last; comments that fit, none empty, at most
//   100000 of them; application blocks of 4 bytes at least; one seek table
//   at most (what the decoder insists on).
// - a block of fewer than 12 bytes, or without the marker of WAV, AIFF,
//   Ogg, FLAC, MIDI or MP3 (a tag, or the sync of a layer III frame).
// True for the rest, which the mixer judges itself.
bool MixerCanOpen(const void* data, std::size_t length);

}  // namespace sound
