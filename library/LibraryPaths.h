#pragma once
// Where the library lives on disk: one folder of the user's data, holding the
// database and one file per song, named by the song's id (never by its title,
// which the user may change and which may hold any character).
#include "library/SongId.h"

#include <cstddef>
#include <string>

namespace library {

// `$XDG_DATA_HOME/wxsonvyr-player` (an absolute XDG_DATA_HOME only, as the
// XDG base directory rules say), else `$HOME/.local/share/wxsonvyr-player`,
// else the same under the account's home folder. Not created.
std::string DefaultLibraryFolder();

// The library's song folder: `folder/songs`.
std::string SongFolder(const std::string& folder);

// `folder/songs/<id>.mp3`.
std::string SongFilePath(const std::string& folder, SongId id);
// The id a song file's name gives (`<id>.mp3`), and the length of that name
// within `name`; 0 when `name` does not begin as a song file's name.
std::size_t SongFileNameLength(const std::string& name, SongId* id);

}  // namespace library
