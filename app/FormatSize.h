#pragma once
#include <wx/string.h>
#include <cstdint>

// A byte count as readable French text: "1024 Octets", "1.50 Ko", "4.00 Go".
wxString FormatSize(std::uint32_t count);
