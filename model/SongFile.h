#pragma once
#include <wx/string.h>

class ByteSource;

// Writes the bytes of `bytes` available now, unchanged, to `path`, all or
// nothing: a failed write (or read) leaves no partial file (and any file
// already there untouched).
bool WriteSongFile(const wxString& path, const ByteSource& bytes);
