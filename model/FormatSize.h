#pragma once
// Byte counts and download speeds as the program shows them.
#include <wx/string.h>

#include <cstdint>

// A byte count as readable French text: "1024 Octets", "1.50 Ko", "4.00 Go".
wxString FormatSize(std::uint32_t count);

// "512 octets/sec.", "1.00 Ko/sec.", "3.25 Mo/sec." (always a decimal point).
wxString FormatSpeed(float bytesPerSecond);
