#pragma once
#include <string>

namespace sound {

// Name and version of the library that really plays the sound, as linked,
// e.g. "SDL2_mixer 2.6.2".
std::string LibraryVersion();

}  // namespace sound
