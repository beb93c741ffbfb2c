#pragma once
// SDL's audio (the device, and the resampling of songs at another rate)
// lives in a module of the program's own, loaded when the first song plays:
// it and the libraries it brings (PulseAudio's, ALSA's, codecs) would
// otherwise be loaded before the window could show. The engine reaches it
// through these few calls; only the module includes SDL.
#include <cstdint>
#include <memory>
#include <string>

namespace sound {

// An open audio device, paused at first; closed (and SDL's audio shut) when
// destroyed.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;
    // Starts or holds the callbacks.
    virtual void Run(bool running) = 0;
    // While held, no callback runs.
    virtual void Hold(bool held) = 0;
};

// Stereo float frames from one rate to another.
class Resampler
{
public:
    virtual ~Resampler() = default;
    // False when the frames could not be taken.
    virtual bool Put(const float* frames, int count) = 0;
    // Frames written to `frames`, at most `maxCount`; 0 while more must be
    // put; negative on failure.
    virtual int Get(float* frames, int maxCount) = 0;
    // Forgets every frame put and not yet got.
    virtual void Clear() = 0;
};

class AudioLibrary
{
public:
    // Called on the library's audio thread for each period: fill `count`
    // stereo frames of floats.
    using Fill = void (*)(void* context, float* frames, int count);

    // A device playing stereo floats at `rate`, `periodFrames` per callback;
    // null, with the library's own words in `why`, when none opens.
    virtual std::unique_ptr<AudioOutput> Open(int rate, int periodFrames, Fill fill, void* context,
                                              std::string* why) = 0;
    // Null when the library cannot convert between these rates.
    virtual std::unique_ptr<Resampler> NewResampler(int fromRate, int toRate) = 0;
    // "SDL 2.26.5": the library as loaded.
    virtual std::string Version() const = 0;

protected:
    ~AudioLibrary() = default;  // it lives as long as the program
};

// What the module exports, by this name: a function returning its library.
inline constexpr char kAudioLibraryEntry[] = "SonvyrAudioLibrary";

// SDL's audio as the program uses it: its module is loaded by the first
// call made of it, from any thread, and not before. When the module cannot
// be loaded (its reason goes to stderr, once), no device opens ("module
// audio du programme introuvable"), no resampler is made and the version is
// "SDL ?".
AudioLibrary& ModuleAudioLibrary();

}  // namespace sound
