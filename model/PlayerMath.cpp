/*
 * Converts between milliseconds, the slider's marks and the displayed text in whole numbers, each
 * division rounding down.
 */
#include "model/PlayerMath.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint64_t kMarks = 1000;

}  // namespace

std::string FormatPlayerPosition(std::uint32_t positionMs, std::uint32_t lengthMs)
{
    char text[64];
    std::snprintf(text, sizeof text, "Position : %02u:%02u / %02u:%02u", positionMs / 60000u,
                  positionMs % 60000u / 1000u, lengthMs / 60000u, lengthMs % 60000u / 1000u);
    return text;
}

int PerMilleOf(std::uint32_t positionMs, std::uint32_t lengthMs)
{
    if (lengthMs == 0)
        return 0;
    const std::uint64_t mark = std::uint64_t{positionMs} * kMarks / lengthMs;
    return static_cast<int>(std::min(mark, kMarks));
}

std::uint32_t PositionAtPerMille(int perMille, std::uint32_t lengthMs)
{
    // Clamped before the cast, which would turn a negative mark into a huge one. Rounding down
    // twice can lose time: 1 ms of 3 is mark 333, which gives back 0.
    const std::uint64_t mark = static_cast<std::uint64_t>(std::clamp(perMille, 0, 1000));
    return static_cast<std::uint32_t>(mark * lengthMs / kMarks);
}
