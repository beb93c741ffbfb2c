#pragma once
#include <wx/string.h>

class GrowingBytes;

// Writes a song's bytes unchanged to `path`, all or nothing: a failed write
// leaves no partial file (and any file already there untouched).
bool WriteSongFile(const wxString& path, const GrowingBytes& bytes);
