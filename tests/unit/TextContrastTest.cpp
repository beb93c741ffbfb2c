/*
 * Checks the contrast arithmetic first, then the two functions that choose colours with it.
 * ContrastRatio is pinned to known values, and the later tests use it to measure what
 * CurrentSongColour and ReadableColour return. Both results must reach kReadableContrast against
 * the background they were given.
 */
#include "model/TextContrast.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(TextContrast, RatiosOfKnownPairs)
{
    // The first two rows swap the same pair: the order of the arguments must not matter. Identical
    // colours give the lowest ratio, 1.
    const struct {
        Rgb a, b;
        double ratio;
    } cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 21.0},
        {{255, 255, 255}, {0, 0, 0}, 21.0},
        {{0, 0, 255}, {255, 255, 255}, 8.59},
        {{0, 0, 255}, {0x2d, 0x2d, 0x2d}, 1.61},  // blue on a dark theme's list: unreadable
        {{0x77, 0x77, 0x77}, {255, 255, 255}, 4.48},
        {{10, 20, 30}, {10, 20, 30}, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01);
}

TEST(TextContrast, TheCurrentSongIsBlueWhereBlueReads)
{
    EXPECT_EQ(CurrentSongColour({255, 255, 255}), (Rgb{0, 0, 255}));
    EXPECT_EQ(CurrentSongColour({0xf6, 0xf5, 0xf4}), (Rgb{0, 0, 255}));
    const Rgb onDark = CurrentSongColour({0x2d, 0x2d, 0x2d});
    EXPECT_GT(onDark.blue, onDark.red);  // still a blue, lighter
    EXPECT_GE(ContrastRatio(onDark, {0x2d, 0x2d, 0x2d}), kReadableContrast);
}

TEST(TextContrast, TheCurrentSongReadsOnAnyBackground)
{
    // Steps of 15 land on both 0 and 255, so each channel takes 18 values: 5832 backgrounds, pure
    // black and white included. ASSERT stops at the first that fails.
    for (int r = 0; r <= 255; r += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int b = 0; b <= 255; b += 15) {
                const Rgb background{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                     static_cast<unsigned char>(b)};
                ASSERT_GE(ContrastRatio(CurrentSongColour(background), background), kReadableContrast)
                    << r << "," << g << "," << b;
            }
}

TEST(TextContrast, ASecondaryGreyStaysWhereItReadsAndDarkensOrLightensWhereItDoesNot)
{
    // The themes' dim text colours on their own lists (Adwaita, Adwaita dark).
    const struct {
        Rgb grey, background;
        bool kept;
    } cases[] = {
        {{0x55, 0x55, 0x55}, {255, 255, 255}, true},
        {{0x8b, 0x8e, 0x8f}, {255, 255, 255}, false},  // 3.3:1: darkened
        {{0x99, 0x99, 0x99}, {0x2d, 0x2d, 0x2d}, true},
        {{0x5e, 0x5e, 0x5e}, {0x2d, 0x2d, 0x2d}, false},  // lightened
    };
    for (const auto& c : cases) {
        const Rgb shown = ReadableColour(c.grey, c.background);
        EXPECT_EQ(shown == c.grey, c.kept);
        EXPECT_GE(ContrastRatio(shown, c.background), kReadableContrast);
        // Still a grey, moved just far enough: it stays dimmer than the
        // theme's ordinary text.
        EXPECT_LE(std::abs(shown.red - shown.green), 3);
        // Only a moved grey has a ceiling. One that is kept may stand well above it, as 0x55 on
        // white does at about 7.5:1.
        if (!c.kept) {
            EXPECT_LT(ContrastRatio(shown, c.background), 5.0);
        }
    }
}
