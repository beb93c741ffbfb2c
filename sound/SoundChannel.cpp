/*
 * Plays one music through SDL_mixer's single, process-wide player. Nothing tells a channel that it
 * was replaced or has finished: the public calls find out through Refresh, which compares the
 * channel with output::Current and asks the mixer. A play begins in Restart, which makes the
 * channel current but silent; the first SetPaused(false) reaches Start, which hands the mixer the
 * volume and position kept until then. After that, calls go straight to the mixer.
 */
#include "sound/SoundChannel.h"

#include "sound/MixerTime.h"
#include "sound/SoundOutput.h"

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>

namespace sound {

Channel::Channel(Mix_Music* music, unsigned lengthMs) : m_music(music), m_lengthMs(lengthMs) {}

Channel::~Channel()
{
    // Without this, output::Current would go on returning a pointer to a freed channel.
    LetGoOfOutput();
}

void Channel::LetGoOfOutput()
{
    if (output::Current() == this)
        output::SetCurrent(nullptr);
}

void Channel::ApplyVolume() const
{
    // A volume of 0.5 gives 64 of the mixer's 128 steps.
    Mix_VolumeMusic(static_cast<int>(std::lround(m_volume * MIX_MAX_VOLUME)));
}

void Channel::Restart()
{
    // SetCurrent halts nothing when the current channel stays the same, so a replay of this one
    // must be halted here.
    if (output::Current() == this && m_state == State::Running)
        Mix_HaltMusic();
    output::SetCurrent(this);
    m_state = State::Waiting;
    m_paused = true;
    m_volume = 1.0f;
    m_startMs = 0;
}

Channel::State Channel::Refresh()
{
    if (m_state == State::Waiting || m_state == State::Running) {
        // Checked first: once another channel is current, Mix_PlayingMusic would tell of that
        // one's music.
        if (output::Current() != this)
            m_state = State::Stopped;
        // The mixer drops its music when it has played it to the end; a
        // paused music stays.
        else if (m_state == State::Running && !Mix_PlayingMusic())
            m_state = State::Ended;
    }
    return m_state;
}

Result Channel::Start()
{
    // The volume is the mixer's own and may still be another channel's; SetVolume on a waiting
    // channel has only stored it.
    ApplyVolume();
    // Starting at the position in one call leaves the mixer no moment to
    // play from the start first.
    if (Mix_FadeInMusicPos(m_music, 1, 0, m_startMs / 1000.0) < 0) {
        m_state = State::Stopped;
        output::SetCurrent(nullptr);
        return Result::OutputFailed;
    }
    m_state = State::Running;
    return Result::Ok;
}

unsigned Channel::Reported(unsigned positionMs) const
{
    if (m_lengthMs == 0)
        return std::max(positionMs, 1u);
    // With a length of 3000, a position of 3000 or more reads 2999, as 3000 is kept for the ended
    // state.
    return std::min(positionMs, m_lengthMs - 1);
}

Result Channel::SetPaused(bool paused)
{
    switch (Refresh()) {
    case State::Waiting:
        if (!paused) {
            const Result started = Start();
            if (started != Result::Ok)
                return started;
        }
        break;
    case State::Running:
        if (paused)
            Mix_PauseMusic();
        else
            Mix_ResumeMusic();
        break;
    case State::Ended:
    case State::Stopped:
        return Result::InvalidHandle;
    }
    m_paused = paused;
    return Result::Ok;
}

Result Channel::GetPaused(bool* paused)
{
    if (!paused)
        return Result::InvalidParam;
    const State state = Refresh();
    if (state == State::Stopped)
        return Result::InvalidHandle;
    *paused = state != State::Ended && m_paused;
    return Result::Ok;
}

Result Channel::SetVolume(float volume)
{
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(volume >= 0.0f && volume <= 1.0f))
        return Result::InvalidParam;
    const State state = Refresh();
    if (state == State::Ended || state == State::Stopped)
        return Result::InvalidHandle;
    m_volume = volume;
    if (state == State::Running)
        ApplyVolume();
    return Result::Ok;
}

Result Channel::GetVolume(float* volume)
{
    if (!volume)
        return Result::InvalidParam;
    const State state = Refresh();
    if (state == State::Stopped)
        return Result::InvalidHandle;
    *volume = m_volume;
    return Result::Ok;
}

Result Channel::SetPositionMs(unsigned positionMs)
{
    // The length itself is accepted; with an unknown length, 0, no upper limit is checked.
    if (m_lengthMs != 0 && positionMs > m_lengthMs)
        return Result::InvalidParam;
    switch (Refresh()) {
    case State::Waiting:
        m_startMs = positionMs;
        return Result::Ok;
    case State::Running:
        return Mix_SetMusicPosition(positionMs / 1000.0) < 0 ? Result::Unsupported : Result::Ok;
    case State::Ended:
    case State::Stopped:
        break;
    }
    return Result::InvalidHandle;
}

Result Channel::GetPositionMs(unsigned* positionMs)
{
    if (!positionMs)
        return Result::InvalidParam;
    // Read before looking for the end: a music that ends in between then
    // still reads as ended.
    const double seconds = m_state == State::Running ? Mix_GetMusicPosition(m_music) : 0.0;
    switch (Refresh()) {
    case State::Waiting:
        *positionMs = Reported(m_startMs);
        return Result::Ok;
    case State::Running:
        *positionMs = Reported(SecondsToMs(seconds));
        return Result::Ok;
    case State::Ended:
        *positionMs = m_lengthMs;
        return Result::Ok;
    case State::Stopped:
        break;
    }
    return Result::InvalidHandle;
}

Result Channel::Stop()
{
    switch (Refresh()) {
    case State::Waiting:
    case State::Running:
    case State::Ended:
        // An ended channel may still be the current one, so it too lets go; a second Stop gets
        // InvalidHandle.
        LetGoOfOutput();
        m_state = State::Stopped;
        return Result::Ok;
    case State::Stopped:
        break;
    }
    return Result::InvalidHandle;
}

}  // namespace sound
