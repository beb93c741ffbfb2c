#pragma once
// libmpg123's own decode of a whole MP3 held in memory, read the way a file
// is read (its reader, not fed piece by piece), in the sound engine's output
// format: 44.1 kHz, two channels of 32-bit floats, gapless. The played sound
// of a song must equal it sample for sample.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

std::vector<float> DecodeWholeMp3(const std::string& mp3);
// The same decode, handing each block of samples (two per frame) to `block`
// instead of keeping them: decode speed alone, as `mpg123 -t` measures it.
void DecodeWholeMp3(const std::string& mp3, const std::function<void(const float*, std::size_t)>& block);
