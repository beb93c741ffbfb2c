#pragma once
// A catalogue made of the MP3 files of one of the user's folders.
#include "service/Catalogue.h"

#include <string>

namespace sonvyr {

// Every *.mp3 file under `dir` (sub-folders included, links leading outside
// it left out), sorted by path, titled from its tags or else its file name.
// An entry's sourceFile is the file's real path inside the folder (links
// resolved), which SongStore opens through no link.
// False, with a message, when the folder cannot be read or holds no MP3.
bool ScanMusicFolder(const std::string& dir, Catalogue* catalogue, std::string* error);

}  // namespace sonvyr
