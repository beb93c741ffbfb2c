/*
 * Gives a fixed English text for each result code, as string literals that the caller must not
 * free.
 */
#include "sound/SoundResult.h"

namespace sound {

const char* ResultText(Result result)
{
    switch (result) {
    case Result::Ok: return "ok";
    case Result::AlreadyInitialised: return "already initialised";
    case Result::NotInitialised: return "not initialised";
    case Result::OutputFailed: return "audio output failed";
    case Result::BadFormat: return "not a known audio format";
    case Result::InvalidParam: return "invalid parameter";
    case Result::InvalidHandle: return "invalid handle";
    case Result::Unsupported: return "unsupported by the decoder";
    case Result::OutOfMemory: return "out of memory";
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return "unknown result";
}

}  // namespace sound
