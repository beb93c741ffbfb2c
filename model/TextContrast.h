#pragma once
// How well a text colour reads on a background, by the contrast ratio of
// the Web Content Accessibility Guidelines (1:1 to 21:1; 4.5:1 is the least
// for normal text).

struct Rgb
{
    unsigned char red, green, blue;
    bool operator==(const Rgb& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

// 0 for black to 1 for white.
double RelativeLuminance(Rgb colour);

// Between 1 and 21, the same whichever colour is given first.
double ContrastRatio(Rgb first, Rgb second);

// The least contrast that text must have with its background.
constexpr double kReadableContrast = 4.5;

// `wanted` where it reads well on `background`, else `wanted` moved towards
// white (on a dark background) or black (on a light one) just far enough to
// read.
Rgb ReadableColour(Rgb wanted, Rgb background);

// The colour the playlist writes its current song in: blue, made readable.
Rgb CurrentSongColour(Rgb background);
