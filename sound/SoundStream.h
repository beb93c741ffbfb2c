#pragma once
// A song opened over the caller's memory block: the block is neither copied
// nor decoded ahead, so it must stay alive and unchanged until Release.
#include "sound/SoundResult.h"

struct _Mix_Music;

namespace sound {

class Channel;
class System;

class Stream
{
public:
    // 0 when the decoder cannot tell the length.
    Result GetLengthMs(unsigned* lengthMs);
    // Stops its channel and frees the stream; the pointer is dead afterwards.
    Result Release();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

private:
    friend class System;

    Stream(System* system, _Mix_Music* music, unsigned lengthMs);
    ~Stream();

    // The stream's one channel, restarted at each play.
    Channel* Play();

    System* const m_system;
    _Mix_Music* const m_music;
    const unsigned m_lengthMs;
    Channel* m_channel = nullptr;  // owned
};

}  // namespace sound
