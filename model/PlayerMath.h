#pragma once
// The sound player's arithmetic, apart from any window.
#include <cstdint>
#include <string>

// "Position : mm:ss / mm:ss" for a position and a length in milliseconds:
// minutes are not limited to two digits, seconds are truncated.
std::string FormatPlayerPosition(std::uint32_t positionMs, std::uint32_t lengthMs);

// The position slider's mark (0 to 1000) for a position: truncated per-mille
// of the length, 64-bit wide so that songs over 71 minutes do not wrap, and
// 0 for a length of 0. A position past the length reads 1000.
int PerMilleOf(std::uint32_t positionMs, std::uint32_t lengthMs);

// The position in milliseconds at a slider mark (0 to 1000, clamped).
std::uint32_t PositionAtPerMille(int perMille, std::uint32_t lengthMs);
