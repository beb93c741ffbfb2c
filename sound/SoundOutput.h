#pragma once
// The process-wide audio output that every System shares (SDL and its mixer
// are global), and the one channel whose music the mixer plays. Used by the
// sound layer only, on one thread.
#include "sound/SoundResult.h"

#include <string>

namespace sound {

class Channel;

namespace output {

// Opens SDL audio and the mixer for the first user; counts the others. On
// failure nothing stays open and `why` holds SDL's own words for it.
Result Open(std::string* why);
// Closes them when the last user leaves.
void Close();

// The channel that the last PlayStream made, or none. Making a new one
// current halts whatever music the previous one had started.
Channel* Current();
void SetCurrent(Channel* channel);

}  // namespace output
}  // namespace sound
