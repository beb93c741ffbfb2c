#pragma once
// A channel plays one stream. The mixer plays one music at a time, so only
// the channel of the last PlayStream can sound: an earlier one reads as over
// (InvalidHandle) from then on.
//
// Positions are in milliseconds. While a stream has not ended its position
// never equals its length; once it has played to its end the position reads
// exactly the length. (A stream of unknown length reads 0 as its length and
// at least 1 ms as its position until its end.)
#include "sound/SoundResult.h"

struct _Mix_Music;

namespace sound {

class Stream;

class Channel
{
public:
    Result SetPaused(bool paused);
    Result GetPaused(bool* paused);
    // 0.0 (silent) to 1.0 (full).
    Result SetVolume(float volume);
    Result GetVolume(float* volume);
    // From 0 to the stream's length.
    Result SetPositionMs(unsigned positionMs);
    Result GetPositionMs(unsigned* positionMs);
    Result Stop();

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    friend class Stream;

    enum class State
    {
        Waiting,  // created paused, the mixer not yet started on it
        Running,  // the mixer plays it (or holds it paused)
        Ended,    // played to its end
        Stopped,  // stopped, or replaced by a newer channel
    };

    Channel(_Mix_Music* music, unsigned lengthMs);
    ~Channel();

    // A fresh play of the stream, waiting paused at the start.
    void Restart();
    // Notices an end or a replacement since the last call.
    State Refresh();
    Result Start();
    // Halts the mixer's music if it is this channel's.
    void LetGoOfOutput();
    void ApplyVolume() const;
    unsigned Reported(unsigned positionMs) const;

    _Mix_Music* const m_music;
    const unsigned m_lengthMs;
    State m_state = State::Waiting;
    bool m_paused = true;
    float m_volume = 1.0f;
    unsigned m_startMs = 0;
};

}  // namespace sound
