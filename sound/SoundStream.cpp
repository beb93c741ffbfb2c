/*
 * Owns one loaded music and at most one channel, made at the first play and reused, so a later
 * play revives the same pointer.
 */
#include "sound/SoundStream.h"

#include "sound/SoundChannel.h"
#include "sound/SoundSystem.h"

#include <SDL_mixer.h>

#include <new>

namespace sound {

Stream::Stream(System* system, Mix_Music* music, unsigned lengthMs)
    : m_system(system), m_music(music), m_lengthMs(lengthMs)
{
}

Stream::~Stream()
{
    // The channel leaves the mixer before the music it plays is freed.
    delete m_channel;
    Mix_FreeMusic(m_music);
}

Result Stream::GetLengthMs(unsigned* lengthMs)
{
    if (!lengthMs)
        return Result::InvalidParam;
    *lengthMs = m_lengthMs;
    return Result::Ok;
}

Result Stream::Release()
{
    // Forget comes first, while the pointer is valid; System::Close loops until its list is empty
    // and relies on this removal.
    m_system->Forget(this);
    delete this;
    return Result::Ok;
}

Channel* Stream::Play()
{
    if (!m_channel) {
        m_channel = new (std::nothrow) Channel(m_music, m_lengthMs);
        if (!m_channel)
            return nullptr;
    }
    m_channel->Restart();
    return m_channel;
}

}  // namespace sound
