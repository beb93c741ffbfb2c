#include "app/FormatSize.h"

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
