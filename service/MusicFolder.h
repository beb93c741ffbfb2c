#pragma once
// A catalogue made of the MP3 files of one of the user's folders.
#include "service/Catalogue.h"

#include <atomic>
#include <string>

namespace sonvyr {

// Every *.mp3 file under `dir` (sub-folders included, links leading outside
// it left out), sorted by path, titled from its tags or else its file name.
// An entry's sourceFile is the file's real path inside the folder (links
// resolved), which SongStore opens through no link.
// False, with a message, when the folder cannot be read or holds no MP3.
// With `indexFolder`, the tags of files unchanged since the last scan (same
// size, same modification time) come from the index kept there (see
// MusicIndex.h), which is brought up to date.
// With `stop`, the scan gives up (false) once it turns true.
bool ScanMusicFolder(const std::string& dir, Catalogue* catalogue, std::string* error,
                     const std::string& indexFolder = std::string(), const std::atomic<bool>* stop = nullptr);

// The catalogue the last scan of `dir` left in its index in `indexFolder`,
// made without opening or checking any file: what a start serves while the
// folder is scanned again. False when there is no usable index.
bool CatalogueFromIndex(const std::string& dir, const std::string& indexFolder, Catalogue* catalogue);

}  // namespace sonvyr
