#include "model/FormatSize.h"

#include <cstdio>

namespace {
const wxString SizeUnits[] = {"Octets", "Ko", "Mo", "Go", "To"};
}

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
        return wxString::Format("%u %s", count, SizeUnits[0]);
    // Always a decimal point, whatever the user's locale says.
    return wxString::FromCDouble(x, 2) + " " + SizeUnits[unit];
}

wxString FormatSpeed(float bytesPerSecond)
{
    if (bytesPerSecond < 1024) {
        char text[32];
        std::snprintf(text, sizeof text, "%d octets/sec.", static_cast<int>(bytesPerSecond));
        return text;
    }
    const float k = bytesPerSecond / 1024;
    if (k < 1024)
        return wxString::FromCDouble(k, 2) + " Ko/sec.";  // a decimal point whatever the locale
    return wxString::FromCDouble(k / 1024, 2) + " Mo/sec.";
}
