/*
 * Keeps the library's output behind one mutex, so that opening, closing, running and holding it
 * never overlap; a null m_output means closed, and then Run and Lock do nothing.
 */
#include "sound/AudioDevice.h"

#include "sound/AudioLibrary.h"
#include "sound/Mp3Decoder.h"

namespace sound {

namespace {

// 2048 frames at 44.1 kHz: a callback every 46 ms, safe from underruns on a
// busy machine.
constexpr int kPeriodFrames = 2048;

}  // namespace

AudioDevice::AudioDevice(AudioLibrary& audio, Fill fill, void* context)
    : m_audio(audio), m_fill(fill), m_context(context)
{
}

AudioDevice::~AudioDevice()
{
    Close();
}

bool AudioDevice::Open(std::string* why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_output)
        return true;
    m_output = m_audio.Open(static_cast<int>(kOutputRate), kPeriodFrames, m_fill, m_context, why);
    return m_output != nullptr;
}

void AudioDevice::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_output.reset();
}

bool AudioDevice::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output != nullptr;
}

void AudioDevice::Run(bool running)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_output)
        m_output->Run(running);
}

// Takes no lock itself: WithCallbacksHeld calls it with m_mutex held, and a std::mutex must not be
// locked twice by one thread.
void AudioDevice::Lock(bool held)
{
    if (m_output)
        m_output->Hold(held);
}

}  // namespace sound
