/*
 * Builds the version text from the SDL_mixer linked at run time, not from its compile-time
 * headers.
 */
#include "sound/SoundLibraryVersion.h"

#include <SDL_mixer.h>

namespace sound {

std::string LibraryVersion()
{
    const SDL_version* linked = Mix_Linked_Version();
    return "SDL2_mixer " + std::to_string(linked->major) + "." + std::to_string(linked->minor) + "." +
           std::to_string(linked->patch);
}

}  // namespace sound
