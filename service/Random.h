#pragma once
// A small seeded generator (SplitMix64): the same seed gives the same
// catalogue and the same tunes on every run and every machine.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sonvyr {

class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed) {}

    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound); bound > 0.
    size_t Below(size_t bound) { return static_cast<size_t>(Next() % bound); }

    // Uniform in [lo, hi].
    int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<size_t>(hi - lo + 1))); }

    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

    template <typename T, size_t N>
    const T& Pick(const T (&items)[N])
    {
        return items[Below(N)];
    }

private:
    uint64_t m_state;
};

// A stable 64-bit hash of a text (FNV-1a), used to seed per-song generators.
inline uint64_t HashText(const std::string& text)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

}  // namespace sonvyr
