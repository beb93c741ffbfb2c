#pragma once
// What every call of the sound layer returns.

namespace sound {

enum class Result
{
    Ok = 0,
    AlreadyInitialised,  // Init on a system that is already running
    NotInitialised,      // the system is not running
    OutputFailed,        // the audio device could not be opened or started
    BadFormat,           // the block is not audio that the decoders know
    InvalidParam,        // a null pointer, an empty block, a value out of range
    InvalidHandle,       // the object is not this system's, or the channel is over
    Unsupported,         // the decoder cannot do it (e.g. seek in this format)
    OutOfMemory,
};

}  // namespace sound
