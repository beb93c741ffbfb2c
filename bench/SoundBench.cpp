// Figures of the sound layer on the current SDL audio driver (SDL_AUDIODRIVER;
// "dummy" when unset): the delay from the player's start of a song to the
// first audio callback that carries it, the CPU the process uses while a
// song plays and while idle, and the memory a loaded song costs beyond its
// own bytes.
#include "CpuTime.h"
#include "sound/SoundChannel.h"
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"
#include "support/Mp3Clips.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Written by SDL's audio thread.
std::atomic<long long> g_armedAt{0};
// Time in microseconds of the first armed callback whose buffer held sound; 0 means none yet, the
// value each run puts back before it arms.
std::atomic<long long> g_firstSoundAt{0};
std::atomic<long long> g_firstCallbackAt{0};

long long NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Registered with Mix_SetPostMix, so it sees the finished mix and runs on the audio thread. It
// only stamps times into atomics, and does nothing while g_armedAt is 0.
void SDLCALL AfterMix(void*, Uint8* stream, int length)
{
    const long long now = NowUs();
    if (g_armedAt.load() == 0)
        return;
    long long none = 0;
    // The exchange succeeds only while the stamp is 0, so later callbacks cannot move it. A failed
    // exchange writes the stored value into `none`, which is why it is set to 0 again before the
    // second one.
    g_firstCallbackAt.compare_exchange_strong(none, now);
    const bool sounding = std::any_of(stream, stream + length, [](Uint8 b) { return b != 0; });
    none = 0;
    if (sounding)
        g_firstSoundAt.compare_exchange_strong(none, now);
}

// CPU seconds over measured wall time, since the sleep can run longer than asked: 0.1 s of CPU in
// 5 s gives 2 %.
double CpuPercentOver(int ms)
{
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * (CpuSeconds() - cpu) / wall;
}

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty:
// front() and back() need an element, and main checks first. With 25 runs the median is element
// 12.
void Percentiles(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-44s min %6.1f  median %6.1f  max %6.1f ms (%zu runs)\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

// What the player asks of the layer to play a song from its start
// (player::SdlSoundOutput::Play).
sound::Channel* PlayFromStart(sound::System* system, sound::Stream* stream)
{
    sound::Channel* channel = nullptr;
    system->PlayStream(stream, true, &channel);
    channel->SetVolume(127 / 255.0f);
    channel->SetPositionMs(0);
    // Comes last, so that the volume and the start position are set before the song is let go.
    channel->SetPaused(false);
    return channel;
}

}  // namespace

int main()
{
    // The final 0 keeps a driver the user has set; either way the variable exists for the getenv
    // below, whose result goes to %s.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::printf("sound_bench: SDL audio driver \"%s\"\n", std::getenv("SDL_AUDIODRIVER"));

    std::printf("encoding the clips...\n");
    const std::string song = MakeToneMp3(30000, 44100, 192, 2);        // 30 s, stereo, 192 kbit/s
    // A frame of 576 samples at 8 kHz lasts 72 ms, so 7425000 ms takes 103125 frames.
    const std::string longSong = MakeRepeatedFrameMp3(7425000 / 72);  // 123:45, 8 kHz mono

    sound::System* system = nullptr;
    if (sound::System::Create(&system) != sound::Result::Ok || system->Init() != sound::Result::Ok) {
        std::printf("the sound system does not start\n");
        return 1;
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    std::printf("output: %d Hz, %d channels\n\n", rate, channels);

    // Memory beyond the song's own bytes: the stream, then its first play
    // (the decoder's buffers).
    std::printf("memory a loaded song costs beyond its bytes (heap in use):\n");
    for (const std::string* clip : {&song, &longSong}) {
        // The clip itself is already on the heap here, so the differences below hold only what
        // opening and playing add.
        const size_t before = HeapInUse();
        sound::Stream* stream = nullptr;
        const Clock::time_point openStart = Clock::now();
        system->CreateStream(clip->data(), clip->size(), &stream);
        const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - openStart).count();
        const size_t opened = HeapInUse();
        sound::Channel* channel = PlayFromStart(system, stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t playing = HeapInUse();
        unsigned length = 0;
        stream->GetLengthMs(&length);
        std::printf("  song of %8zu bytes (%4u:%02u): stream %7zu bytes, playing %7zu bytes (opened in %.1f ms)\n",
                    clip->size(), length / 60000, length % 60000 / 1000, opened - before, playing - before, openMs);
        channel->Stop();
        stream->Release();
    }

    sound::Stream* stream = nullptr;
    system->CreateStream(song.data(), song.size(), &stream);

    std::printf("\ndelay from Play(true) to the first audio callback after it:\n");
    Mix_SetPostMix(AfterMix, nullptr);
    std::vector<double> toCallback, toSound;
    for (int run = 0; run < 25; ++run) {
        // Start at different phases of the output's period.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + run * 7));
        g_firstCallbackAt = 0;
        g_firstSoundAt = 0;
        const long long start = NowUs();
        // Arms the callback only once both stamps are 0, and before the play, so the first
        // callback after it counts.
        g_armedAt = start;
        sound::Channel* channel = PlayFromStart(system, stream);
        const Clock::time_point waitStart = Clock::now();
        while (g_firstSoundAt.load() == 0 && Clock::now() - waitStart < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        g_armedAt = 0;
        channel->Stop();
        // A run that timed out after 2 s without sound is left out of both lists, which keeps them
        // the same length.
        if (g_firstCallbackAt.load() && g_firstSoundAt.load()) {
            toCallback.push_back(static_cast<double>(g_firstCallbackAt.load() - start) / 1000.0);
            toSound.push_back(static_cast<double>(g_firstSoundAt.load() - start) / 1000.0);
        }
    }
    Mix_SetPostMix(nullptr, nullptr);
    if (toCallback.empty()) {
        std::printf("  no callback carried the song\n");
    } else {
        Percentiles("to the first callback", toCallback);
        Percentiles("to the first callback carrying the song", toSound);
    }

    std::printf("\nCPU of this process (%% of one core, 5 s each):\n");
    // The idle figure needs the song gone; it is opened again for the playing figure.
    stream->Release();
    std::printf("  idle, output open, nothing loaded:    %5.2f %%\n", CpuPercentOver(5000));
    system->CreateStream(song.data(), song.size(), &stream);
    PlayFromStart(system, stream);
    std::printf("  playing the 30 s stereo song:         %5.2f %%\n", CpuPercentOver(5000));

    system->Release();
    return 0;
}
