#include "model/SongFile.h"

#include <wx/file.h>
#include <wx/log.h>

bool WriteSongFile(const wxString& path, const void* data, std::size_t length)
{
    // The program reports the failure itself, in its own words.
    wxLogNull quiet;
    wxTempFile file;
    if (!file.Open(path))
        return false;
    if ((length > 0 && !file.Write(data, length)) || !file.Commit()) {
        file.Discard();
        return false;
    }
    return true;
}
