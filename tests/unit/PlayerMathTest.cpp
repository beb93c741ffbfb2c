/*
 * Pins down the whole-number arithmetic that turns a position and a length in milliseconds into
 * the player's text and its slider mark, and a mark back into a position. Each test runs a table
 * of cases through one function, with the failing pair printed.
 */
#include "model/PlayerMath.h"

#include <gtest/gtest.h>

TEST(PlayerMathTest, PositionTextSplitsMinutesAndTruncatedSeconds)
{
    // Minutes run on past 59 and past two digits: 7425000 ms is 7425 s, shown as 123:45.
    const struct {
        std::uint32_t position, length;
        const char* text;
    } cases[] = {
        {0, 0, "Position : 00:00 / 00:00"},
        {0, 205500, "Position : 00:00 / 03:25"},
        {59999, 205500, "Position : 00:59 / 03:25"},
        {60000, 205500, "Position : 01:00 / 03:25"},
        {205500, 205500, "Position : 03:25 / 03:25"},
        {6000000, 7425000, "Position : 100:00 / 123:45"},
        {4294967295u, 4294967295u, "Position : 71582:47 / 71582:47"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPlayerPosition(c.position, c.length), c.text) << c.position << " / " << c.length;
}

TEST(PlayerMathTest, SliderMarksAreWideEnoughForLongSongsAndSafeForEmptyOnes)
{
    // Marks are cut down, not rounded: 205 × 1000 / 205500 is 0.998, so 0, and 206 gives 1.002, so
    // 1. A zero length gives 0, and a position past the end stays at 1000.
    const struct {
        std::uint32_t position, length;
        int mark;
    } cases[] = {
        {0, 205500, 0},
        {205, 205500, 0},
        {206, 205500, 1},
        {102750, 205500, 500},
        {205499, 205500, 999},
        {205500, 205500, 1000},
        // position × 1000 goes past 32 bits from 4 294 968 ms on.
        {6682500, 7425000, 900},
        {4294967295u, 4294967295u, 1000},
        {1000, 0, 0},
        {0, 0, 0},
        {300000, 205500, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerMilleOf(c.position, c.length), c.mark) << c.position << " / " << c.length;
}

TEST(PlayerMathTest, PositionAtASliderMarkIsWideEnoughForLongSongs)
{
    // Also cut down: mark 1 of 205500 is 205.5, so 205, which the test above maps back to mark 0.
    // Marks outside 0 to 1000 are clamped.
    const struct {
        int mark;
        std::uint32_t length, position;
    } cases[] = {
        {0, 205500, 0},
        {1, 205500, 205},
        {500, 205500, 102750},
        {1000, 205500, 205500},
        // slider × length goes past 32 bits from 4 294 968 ms on.
        {900, 7425000, 6682500},
        {1000, 4294967295u, 4294967295u},
        {999, 4294967295u, 4290672327u},
        {700, 0, 0},
        {-5, 205500, 0},
        {1200, 205500, 205500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PositionAtPerMille(c.mark, c.length), c.position) << c.mark << " of " << c.length;
}
