// Downloaded bytes handed to the sound layer: opening a stream over them,
// its length, a paused play and a seek, then release. The sound system is
// started once per process (SDL's silent driver unless one is chosen).
#include "sound/SoundChannel.h"
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

sound::System* StartedSystem()
{
    static sound::System* system = [] {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        sound::System* made = nullptr;
        if (sound::System::Create(&made) != sound::Result::Ok || made->Init() != sound::Result::Ok) {
            std::fprintf(stderr, "the sound system does not start\n");
            std::abort();
        }
        return made;
    }();
    return system;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sound::System* system = StartedSystem();
    sound::Stream* stream = nullptr;
    if (system->CreateStream(data, size, &stream) != sound::Result::Ok)
        return 0;

    unsigned length = 0;
    stream->GetLengthMs(&length);
    sound::Channel* channel = nullptr;
    if (system->PlayStream(stream, true, &channel) == sound::Result::Ok) {
        channel->SetPositionMs(length / 2);
        unsigned position = 0;
        channel->GetPositionMs(&position);
        channel->Stop();
    }
    stream->Release();
    return 0;
}
