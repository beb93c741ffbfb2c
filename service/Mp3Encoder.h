#pragma once
// MP3 encoding through libmp3lame.
#include <string>
#include <vector>

namespace sonvyr {

// Encodes mono samples at `sampleRate` as a 64 kbit/s constant-rate MP3
// with an ID3v2 tag in front and LAME's info frame (exact length and
// encoder delay) as its first frame. False when the encoder fails.
bool EncodeMp3(const std::vector<float>& samples, int sampleRate, const std::string& title,
               const std::string& artist, std::string* mp3);

}  // namespace sonvyr
