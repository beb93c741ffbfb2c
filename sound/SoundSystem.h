#pragma once
// The sound system: opens the audio output, makes streams over memory blocks
// and plays them. Every call is made from one thread (the GUI thread).
#include "sound/SoundResult.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sound {

class Channel;
class Stream;

class System
{
public:
    static Result Create(System** system);

    // Opens the audio output. On failure nothing stays open, OutputError
    // tells why, and Init may be tried again. The mixer plays one music at a
    // time: a system has no channel count to choose.
    Result Init();
    // SDL's own words for the last Init that could not open the output
    // (e.g. "Audio target 'x' not available"); empty once Init succeeded.
    const std::string& OutputError() const { return m_outputError; }
    // Frees every stream and closes the output; the object stays.
    Result Close();
    // Close, then frees the object; the pointer is dead afterwards.
    Result Release();

    // A stream over `length` bytes at `data`, neither copied nor decoded
    // ahead: over the MPEG audio between the block's tags (AudioWindow.h).
    // BadFormat when the block is not an MP3 whose tags all fit in it.
    Result CreateStream(const void* data, size_t length, Stream** stream);
    // Starts a fresh play of the stream at its start, paused or not. It
    // replaces whatever this or any other system was playing.
    Result PlayStream(Stream* stream, bool paused, Channel** channel);

    System(const System&) = delete;
    System& operator=(const System&) = delete;

private:
    friend class Stream;

    System() = default;
    ~System();

    bool Owns(const Stream* stream) const;
    void Forget(Stream* stream);

    bool m_initialised = false;
    std::string m_outputError;
    std::vector<Stream*> m_streams;
};

}  // namespace sound
