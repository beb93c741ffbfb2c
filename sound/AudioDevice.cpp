#include "sound/AudioDevice.h"

#include "sound/Mp3Decoder.h"

#include <SDL.h>

namespace sound {

namespace {

// 2048 frames at 44.1 kHz: a callback every 46 ms, safe from underruns on a
// busy machine.
constexpr int kPeriodFrames = 2048;

}  // namespace

AudioDevice::AudioDevice(Fill fill, void* context) : m_fill(fill), m_context(context) {}

AudioDevice::~AudioDevice()
{
    Close();
}

bool AudioDevice::Open(std::string* why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_device != 0)
        return true;
    // SDL would turn SIGINT and SIGTERM into quit events that nothing here
    // reads, and the program would no longer end on a kill or a logout.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        *why = SDL_GetError();
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kOutputRate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = kPeriodFrames;
    wanted.callback = &AudioDevice::Callback;
    wanted.userdata = this;
    // No changes allowed: SDL converts to whatever the hardware takes.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        *why = SDL_GetError();
        // Fully shut, so that the next try starts afresh (another device,
        // another driver).
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    m_device = device;
    return true;
}

void AudioDevice::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_device == 0)
        return;
    SDL_CloseAudioDevice(m_device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_device = 0;
}

bool AudioDevice::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device != 0;
}

void AudioDevice::Run(bool running)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_device != 0)
        SDL_PauseAudioDevice(m_device, running ? 0 : 1);
}

void AudioDevice::Lock(bool held)
{
    if (m_device == 0)
        return;
    if (held)
        SDL_LockAudioDevice(m_device);
    else
        SDL_UnlockAudioDevice(m_device);
}

void AudioDevice::Callback(void* self, std::uint8_t* stream, int length)
{
    auto* device = static_cast<AudioDevice*>(self);
    device->m_fill(device->m_context, reinterpret_cast<float*>(stream),
                   length / static_cast<int>(2 * sizeof(float)));
}

}  // namespace sound
