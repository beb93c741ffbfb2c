#pragma once
// Small helpers shared by the fuzz targets: turning raw bytes into the kinds
// of text the program receives.
#include "FuzzCheck.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// The bytes as the program would read a service document: UTF-8 when they
// are, else one character per byte.
inline wxString TextOf(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const wxString text = wxString::FromUTF8(bytes, size);
    if (!text.empty() || size == 0)
        return text;
    return wxString(bytes, wxConvISO8859_1, size);
}

// Splits `text` at its first line feed: the head (without it) and the rest.
inline void SplitFirstLine(const wxString& text, wxString& head, wxString& rest)
{
    const size_t at = text.find('\n');
    head = at == wxString::npos ? text : text.substr(0, at);
    rest = at == wxString::npos ? wxString() : text.substr(at + 1);
}

// True when `part` is a piece of `whole` (empty counts).
inline bool IsPieceOf(const wxString& part, const wxString& whole)
{
    return part.empty() || whole.find(part) != wxString::npos;
}
