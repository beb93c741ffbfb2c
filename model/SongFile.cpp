#include "model/SongFile.h"

#include "model/ByteSource.h"

#include <wx/file.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdint>
#include <memory>

bool WriteSongFile(const wxString& path, const ByteSource& bytes)
{
    // The program reports the failure itself, in its own words.
    wxLogNull quiet;
    wxTempFile file;
    if (!file.Open(path))
        return false;
    // A song of any size goes through one buffer of this size.
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    const std::uint64_t size = bytes.State().available;
    bool written = true;
    for (std::uint64_t at = 0; written && at < size;) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
        const std::size_t read = bytes.ReadAt(at, piece.get(), step);
        written = read > 0 && file.Write(piece.get(), read);
        at += read;
    }
    if (!written || !file.Commit()) {
        file.Discard();
        return false;
    }
    return true;
}
