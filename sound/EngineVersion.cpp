/*
 * Joins two version texts; the second reads "SDL ?" when the audio module cannot load.
 */
#include "sound/EngineVersion.h"

#include "sound/AudioLibrary.h"

namespace sound {

std::string EngineVersion()
{
    return std::string("libmpg123 ") + SONVYR_MPG123_VERSION + ", " + ModuleAudioLibrary().Version();
}

}  // namespace sound
