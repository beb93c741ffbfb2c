#pragma once
// A short tune made up from a seed: melody, bass and a light beat.
#include <cstdint>
#include <vector>

namespace sonvyr {

constexpr int SynthSampleRate = 22050;

// `seconds` of mono samples in [-1, 1] at SynthSampleRate; the same seed
// gives the same samples.
std::vector<float> SynthesiseTune(uint64_t seed, int seconds);

}  // namespace sonvyr
