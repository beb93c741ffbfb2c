#include "sound/AudioLibrary.h"

#include "system/ProgramModule.h"

namespace sound {

AudioLibrary* TheAudioLibrary()
{
    static AudioLibrary* const library = [] {
        auto entry = reinterpret_cast<AudioLibraryEntry>(ProgramModuleEntry(SONVYR_AUDIO_MODULE, kAudioLibraryEntry));
        return entry ? entry() : nullptr;
    }();
    return library;
}

}  // namespace sound
