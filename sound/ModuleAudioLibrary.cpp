#include "sound/AudioLibrary.h"

#include "system/ProgramModule.h"

namespace sound {

namespace {

// The module's library, loaded by the first call from any thread; null (and
// the reason on stderr, once) when it cannot be loaded.
AudioLibrary* LoadedModule()
{
    static AudioLibrary* const library = ProgramModuleLibrary<AudioLibrary>(SONVYR_AUDIO_MODULE, kAudioLibraryEntry);
    return library;
}

class ModuleAudio final : public AudioLibrary
{
public:
    std::unique_ptr<AudioOutput> Open(int rate, int periodFrames, Fill fill, void* context, std::string* why) override
    {
        AudioLibrary* audio = LoadedModule();
        if (!audio) {
            *why = "module audio du programme introuvable";  // its reason went to stderr
            return nullptr;
        }
        return audio->Open(rate, periodFrames, fill, context, why);
    }

    std::unique_ptr<Resampler> NewResampler(int fromRate, int toRate) override
    {
        AudioLibrary* audio = LoadedModule();
        return audio ? audio->NewResampler(fromRate, toRate) : nullptr;
    }

    std::string Version() const override
    {
        const AudioLibrary* audio = LoadedModule();
        return audio ? audio->Version() : "SDL ?";
    }
};

}  // namespace

AudioLibrary& ModuleAudioLibrary()
{
    static ModuleAudio library;
    return library;
}

}  // namespace sound
