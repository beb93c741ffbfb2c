#pragma once
// The audio device, open only while the engine needs it: opened on play,
// closed after a pause or a stop has lasted a while, so that an idle program
// keeps no audio thread awake. Each open starts the library's audio afresh
// (SDL's), so a device plugged in after a failure is found on the next try.
// Every call may come from any thread.
#include <memory>
#include <mutex>
#include <string>

namespace sound {

class AudioLibrary;
class AudioOutput;

class AudioDevice
{
public:
    // Called on the library's audio thread for each period: fill `count`
    // stereo frames of floats at kOutputRate, quickly, without locking or
    // allocating.
    using Fill = void (*)(void* context, float* frames, int count);

    AudioDevice(AudioLibrary& audio, Fill fill, void* context);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Opens the device (paused) unless it is open. On failure nothing stays
    // open and `why` holds the library's own words.
    bool Open(std::string* why);
    void Close();
    bool IsOpen() const;
    // Starts or holds the callbacks of an open device.
    void Run(bool running);

    // Runs `work` while no callback runs (now or meanwhile).
    template <typename Work>
    void WithCallbacksHeld(Work work)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Lock(true);
        work();
        Lock(false);
    }

private:
    void Lock(bool held);

    AudioLibrary& m_audio;
    const Fill m_fill;
    void* const m_context;
    mutable std::mutex m_mutex;
    std::unique_ptr<AudioOutput> m_output;  // null when closed
};

}  // namespace sound
