/*
 * Measures the contrast of two colours from their luminance, and finds a readable text colour by
 * blending the wanted one towards white or black until it reaches kReadableContrast.
 */
#include "model/TextContrast.h"

#include <cmath>

namespace {

double Linear(unsigned char channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

unsigned char Mix(unsigned char from, unsigned char to, int step, int steps)
{
    // The difference is an int and may be negative: from 255 to 0, step 16 of 64 gives 191.25,
    // stored as 191.
    return static_cast<unsigned char>(std::lround(from + (to - from) * double(step) / steps));
}

}  // namespace

double RelativeLuminance(Rgb colour)
{
    return 0.2126 * Linear(colour.red) + 0.7152 * Linear(colour.green) + 0.0722 * Linear(colour.blue);
}

double ContrastRatio(Rgb first, Rgb second)
{
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    const double a = RelativeLuminance(first) + 0.05;
    const double b = RelativeLuminance(second) + 0.05;
    return a > b ? a / b : b / a;
}

Rgb CurrentSongColour(Rgb background)
{
    return ReadableColour({0, 0, 255}, background);
}

Rgb ReadableColour(Rgb wanted, Rgb background)
{
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    // Every background reads at least 4.58:1 against white or black, so the
    // walk always ends readable.
    const Rgb towards = ContrastRatio(white, background) >= ContrastRatio(black, background) ? white : black;
    const int steps = 64;
    for (int step = 0; step < steps; ++step) {
        // Step 0 is `wanted` itself, so a colour that already reads well comes back unchanged.
        const Rgb colour{Mix(wanted.red, towards.red, step, steps), Mix(wanted.green, towards.green, step, steps),
                         Mix(wanted.blue, towards.blue, step, steps)};
        if (ContrastRatio(colour, background) >= kReadableContrast)
            return colour;
    }
    return towards;
}
