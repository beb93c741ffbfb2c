#pragma once
// The mixer counts time in seconds as a double; the layer in whole ms.
#include <algorithm>
#include <cmath>

namespace sound {

// Rounded to the millisecond, 0 for anything not above 0 (NaN included),
// at most the largest unsigned value.
inline unsigned SecondsToMs(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    return static_cast<unsigned>(std::min(std::round(seconds * 1000.0), 4294967295.0));
}

}  // namespace sound
