#pragma once
#include <string>

namespace sound {

// The libraries that really decode and play the sound, with their versions,
// e.g. "libmpg123 1.31.2, SDL 2.26.5". SDL's is the one loaded (its module
// is loaded for this, if nothing has played yet); libmpg123
// (before 1.32) tells no version at run time, so its is the one built
// against.
std::string EngineVersion();

}  // namespace sound
