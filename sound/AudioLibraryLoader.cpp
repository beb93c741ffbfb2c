/*
 * Looks the library up on the first call and keeps the pointer for later ones.
 */
#include "sound/AudioLibrary.h"

#include "system/ProgramModule.h"

namespace sound {

AudioLibrary* TheAudioLibrary()
{
    static AudioLibrary* const library = ProgramModuleLibrary<AudioLibrary>(SONVYR_AUDIO_MODULE, kAudioLibraryEntry);
    return library;
}

}  // namespace sound
