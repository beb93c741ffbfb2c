#pragma once
// A look at the header of a WAV or AIFF block before the mixer opens it.
// The mixer's WAV/AIFF reader trusts the channel count: a file that declares
// none (or a multiple of 256, which it truncates to none) makes SDL divide by
// zero and kills the program. Such blocks are refused as not audio.
#include <cstddef>

namespace sound {

// False for a WAV ("RIFF"..."WAVE") or AIFF ("FORM") block whose format
// chunk declares no channel, more than 8, or a sample rate outside
// 1 Hz..768 kHz. True for everything else, which the mixer judges itself.
bool WaveHeaderIsSound(const void* data, std::size_t length);

}  // namespace sound
