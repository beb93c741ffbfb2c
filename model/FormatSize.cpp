#include "model/FormatSize.h"

#include <cmath>
#include <string>

namespace {
const char* const SizeUnits[] = {"Octets", "Ko", "Mo", "Go", "To"};

// The digits of a whole number held in a double, however large.
std::string WholeDigits(double whole)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(std::fmod(whole, 10.0))));
        whole = std::floor(whole / 10.0);
    } while (whole >= 1.0);
    return digits;
}

// "1.50": two decimals and a point, built from whole numbers, so that no
// locale (a French one writes "1,50") reaches the text. For a value that is
// not negative.
std::string TwoDecimals(double value)
{
    const double hundredths = std::nearbyint(value * 100.0);
    const int fraction = static_cast<int>(std::fmod(hundredths, 100.0));
    return WholeDigits(std::floor(hundredths / 100.0)) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}
}  // namespace

wxString FormatSize(std::uint32_t count)
{
    double x = count;
    int unit = 0;
    // Exactly 1024 of a unit stays in that unit.
    while (x > 1024.0 && unit < 4) {
        x *= 0.0009765625;
        ++unit;
    }
    if (unit == 0)
        return std::to_string(count) + " " + SizeUnits[0];
    return TwoDecimals(x) + " " + SizeUnits[unit];
}

wxString FormatSpeed(float bytesPerSecond)
{
    if (bytesPerSecond < 1024)
        return std::to_string(static_cast<int>(bytesPerSecond)) + " octets/sec.";
    const double k = bytesPerSecond / 1024.0;
    if (k < 1024)
        return TwoDecimals(k) + " Ko/sec.";
    return TwoDecimals(k / 1024) + " Mo/sec.";
}
