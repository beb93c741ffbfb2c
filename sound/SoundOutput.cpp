#include "sound/SoundOutput.h"

#include <SDL.h>
#include <SDL_mixer.h>

namespace sound::output {

namespace {

int g_users = 0;
Channel* g_current = nullptr;

// 2048 frames at 44.1 kHz: a callback every 46 ms, which keeps the output
// safe from underruns on busy machines at a latency nobody hears on play.
constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
constexpr int kChunkFrames = 2048;

}  // namespace

Result Open(std::string* why)
{
    if (g_users > 0) {
        ++g_users;
        return Result::Ok;
    }
    // SDL would turn SIGINT and SIGTERM into quit events that nothing here
    // reads, and the program would no longer end on a kill or a logout.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        *why = SDL_GetError();
        return Result::OutputFailed;
    }
    if (Mix_OpenAudio(kFrequency, MIX_DEFAULT_FORMAT, kChannels, kChunkFrames) < 0) {
        // Taken before shutting down, which may say something else.
        *why = Mix_GetError();
        // Leave SDL audio fully shut so that a later attempt starts afresh
        // (for instance with another driver).
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Result::OutputFailed;
    }
    g_users = 1;
    return Result::Ok;
}

void Close()
{
    if (g_users == 0 || --g_users > 0)
        return;
    SetCurrent(nullptr);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Channel* Current()
{
    return g_current;
}

void SetCurrent(Channel* channel)
{
    if (g_current && g_current != channel)
        Mix_HaltMusic();
    g_current = channel;
}

}  // namespace sound::output
