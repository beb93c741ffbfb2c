#include "model/SongFile.h"

#include "model/GrowingBytes.h"

#include <wx/file.h>
#include <wx/log.h>

bool WriteSongFile(const wxString& path, const GrowingBytes& bytes)
{
    // The program reports the failure itself, in its own words.
    wxLogNull quiet;
    wxTempFile file;
    if (!file.Open(path))
        return false;
    bool written = true;
    bytes.ForEachPiece([&](const char* piece, std::size_t count) { written = written && file.Write(piece, count); });
    if (!written || !file.Commit()) {
        file.Discard();
        return false;
    }
    return true;
}
