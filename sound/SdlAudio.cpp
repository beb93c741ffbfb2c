// The audio module's entry: SDL's audio device and resampler behind
// AudioLibrary.
#include "sound/AudioLibrary.h"

#include <SDL.h>

namespace sound {

namespace {

constexpr int kFrameBytes = 2 * static_cast<int>(sizeof(float));

class SdlOutput final : public AudioOutput
{
public:
    SdlOutput(AudioLibrary::Fill fill, void* context) : m_fill(fill), m_context(context) {}
    ~SdlOutput() override
    {
        if (m_device == 0)
            return;
        SDL_CloseAudioDevice(m_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // False, with SDL's own words in `why`, when no device opens.
    bool Open(int rate, int periodFrames, std::string* why)
    {
        // SDL would turn SIGINT and SIGTERM into quit events that nothing
        // here reads, and the program would no longer end on a kill or a
        // logout.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
            *why = SDL_GetError();
            return false;
        }
        SDL_AudioSpec wanted{};
        wanted.freq = rate;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = static_cast<Uint16>(periodFrames);
        wanted.callback = &SdlOutput::Callback;
        wanted.userdata = this;
        // No changes allowed: SDL converts to whatever the hardware takes.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        if (m_device == 0) {
            *why = SDL_GetError();
            // Fully shut, so that the next try starts afresh (another
            // device, another driver).
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        return true;
    }

    void Run(bool running) override { SDL_PauseAudioDevice(m_device, running ? 0 : 1); }
    void Hold(bool held) override
    {
        if (held)
            SDL_LockAudioDevice(m_device);
        else
            SDL_UnlockAudioDevice(m_device);
    }

private:
    static void Callback(void* self, Uint8* stream, int length)
    {
        auto* output = static_cast<SdlOutput*>(self);
        output->m_fill(output->m_context, reinterpret_cast<float*>(stream), length / kFrameBytes);
    }

    const AudioLibrary::Fill m_fill;
    void* const m_context;
    SDL_AudioDeviceID m_device = 0;
};

class SdlResampler final : public Resampler
{
public:
    explicit SdlResampler(SDL_AudioStream* stream) : m_stream(stream) {}
    ~SdlResampler() override { SDL_FreeAudioStream(m_stream); }
    bool Put(const float* frames, int count) override
    {
        return SDL_AudioStreamPut(m_stream, frames, count * kFrameBytes) == 0;
    }
    int Get(float* frames, int maxCount) override
    {
        const int got = SDL_AudioStreamGet(m_stream, frames, maxCount * kFrameBytes);
        return got < 0 ? -1 : got / kFrameBytes;
    }
    void Clear() override { SDL_AudioStreamClear(m_stream); }

private:
    SDL_AudioStream* const m_stream;
};

class SdlAudio final : public AudioLibrary
{
public:
    std::unique_ptr<AudioOutput> Open(int rate, int periodFrames, Fill fill, void* context,
                                      std::string* why) override
    {
        auto output = std::make_unique<SdlOutput>(fill, context);
        if (!output->Open(rate, periodFrames, why))
            return nullptr;
        return output;
    }

    std::unique_ptr<Resampler> NewResampler(int fromRate, int toRate) override
    {
        SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_F32SYS, 2, fromRate, AUDIO_F32SYS, 2, toRate);
        if (!stream)
            return nullptr;
        return std::make_unique<SdlResampler>(stream);
    }

    std::string Version() const override
    {
        SDL_version linked{};
        SDL_GetVersion(&linked);
        return "SDL " + std::to_string(linked.major) + "." + std::to_string(linked.minor) + "." +
               std::to_string(linked.patch);
    }
};

}  // namespace

}  // namespace sound

extern "C" __attribute__((visibility("default"))) sound::AudioLibrary* SonvyrAudioLibrary()
{
    static sound::SdlAudio library;
    return &library;
}
