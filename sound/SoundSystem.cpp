/*
 * Opens the shared output, loads MP3 blocks as streams and starts their play. Init takes one use
 * of the output, which Close gives back; CreateStream and PlayStream need it in between. The list
 * of streams says which handles are valid: CreateStream adds to it, Stream::Release takes itself
 * off through Forget, and Close empties it.
 */
#include "sound/SoundSystem.h"

#include "sound/AudioWindow.h"
#include "sound/MixerTime.h"
#include "sound/SoundChannel.h"
#include "sound/SoundOutput.h"
#include "sound/SoundStream.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <optional>

namespace sound {

Result System::Create(System** system)
{
    if (!system)
        return Result::InvalidParam;
    *system = new (std::nothrow) System();
    return *system ? Result::Ok : Result::OutOfMemory;
}

System::~System()
{
    Close();
}

Result System::Init()
{
    if (m_initialised)
        return Result::AlreadyInitialised;
    m_outputError.clear();
    const Result opened = output::Open(&m_outputError);
    if (opened != Result::Ok)
        return opened;
    m_initialised = true;
    return Result::Ok;
}

Result System::Close()
{
    // Each Release removes its stream from m_streams through Forget, which ends the loop. The
    // streams go before the output, as their destructors still call the mixer.
    while (!m_streams.empty())
        m_streams.back()->Release();
    // Only a system that took a use gives one back: with two systems open, closing one twice must
    // not shut the other's output.
    if (m_initialised)
        output::Close();
    m_initialised = false;
    return Result::Ok;
}

Result System::Release()
{
    delete this;
    return Result::Ok;
}

Result System::CreateStream(const void* data, size_t length, Stream** stream)
{
    if (!stream)
        return Result::InvalidParam;
    *stream = nullptr;
    if (!m_initialised)
        return Result::NotInitialised;
    // SDL reads memory blocks through an int size.
    if (!data || length == 0 || length > static_cast<size_t>(INT_MAX))
        return Result::InvalidParam;
    // The mixer reads the audio between the tags, and only MP3.
    const std::optional<AudioWindow> window = FindAudioWindow(data, length);
    if (!window)
        return Result::BadFormat;

    const char* audio = static_cast<const char*>(data) + window->offset;
    SDL_RWops* source = SDL_RWFromConstMem(audio, static_cast<int>(window->length));
    if (!source)
        return Result::OutOfMemory;
    // The music owns the reader over the block and closes it when freed. The
    // type is given: the mixer does not guess it from the first bytes.
    Mix_Music* music = Mix_LoadMUSType_RW(source, MUS_MP3, 1);
    if (!music)
        return Result::BadFormat;

    const double seconds = Mix_MusicDuration(music);
    const unsigned lengthMs = std::isfinite(seconds) ? SecondsToMs(seconds) : 0;  // endless: unknown

    auto* made = new (std::nothrow) Stream(this, music, lengthMs);
    if (!made) {
        // No stream took ownership of the music, so it is freed here.
        Mix_FreeMusic(music);
        return Result::OutOfMemory;
    }
    m_streams.push_back(made);
    *stream = made;
    return Result::Ok;
}

Result System::PlayStream(Stream* stream, bool paused, Channel** channel)
{
    if (!channel)
        return Result::InvalidParam;
    *channel = nullptr;
    if (!m_initialised)
        return Result::NotInitialised;
    if (!Owns(stream))
        return Result::InvalidHandle;
    Channel* played = stream->Play();
    if (!played)
        return Result::OutOfMemory;
    // Play left the channel waiting. If the start fails, the caller's pointer stays null, though
    // the earlier play has already been halted.
    if (!paused) {
        const Result started = played->SetPaused(false);
        if (started != Result::Ok)
            return started;
    }
    *channel = played;
    return Result::Ok;
}

bool System::Owns(const Stream* stream) const
{
    // Only compares addresses: the pointer may be to a stream already released, so it must not be
    // read before this check.
    return stream && std::find(m_streams.begin(), m_streams.end(), stream) != m_streams.end();
}

void System::Forget(Stream* stream)
{
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
}

}  // namespace sound
