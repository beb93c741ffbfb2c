#include "sound/EngineVersion.h"

#include "sound/AudioLibrary.h"

namespace sound {

std::string EngineVersion()
{
    const AudioLibrary* audio = TheAudioLibrary();
    return std::string("libmpg123 ") + SONVYR_MPG123_VERSION + ", " + (audio ? audio->Version() : "SDL ?");
}

}  // namespace sound
