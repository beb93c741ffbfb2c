#include "sound/EngineVersion.h"

#include <SDL.h>

namespace sound {

std::string EngineVersion()
{
    SDL_version linked{};
    SDL_GetVersion(&linked);
    return std::string("libmpg123 ") + SONVYR_MPG123_VERSION + ", SDL " + std::to_string(linked.major) + "." +
           std::to_string(linked.minor) + "." + std::to_string(linked.patch);
}

}  // namespace sound
