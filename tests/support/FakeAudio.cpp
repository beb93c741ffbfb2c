/*
 * Stands in for an audio device that plays only when a test pulls a period. Open stores the
 * engine's fill and its context and returns a Device, a thin handle that changes the FakeAudio's
 * own state. Pull waits for the engine to settle, calls the fill if the device is open and
 * running, then advances the virtual clock. m_mutex guards the state, while m_hold keeps a fill
 * from running during the engine's hold.
 */
#include "support/FakeAudio.h"

#include <vector>

// Keeps only a reference, so the FakeAudio must outlive each device it opened.
class FakeAudio::Device final : public sound::AudioOutput
{
public:
    explicit Device(FakeAudio& audio) : m_audio(audio) {}
    ~Device() override
    {
        std::lock_guard<std::mutex> lock(m_audio.m_mutex);
        m_audio.m_open = m_audio.m_running = false;
    }
    void Run(bool running) override
    {
        std::lock_guard<std::mutex> lock(m_audio.m_mutex);
        m_audio.m_running = running;
    }
    void Hold(bool held) override
    {
        // The mutex stays locked between the two calls, so they must come in pairs and on one
        // thread.
        if (held)
            m_audio.m_hold.lock();
        else
            m_audio.m_hold.unlock();
    }

private:
    FakeAudio& m_audio;
};

std::unique_ptr<sound::AudioOutput> FakeAudio::Open(int rate, int periodFrames, Fill fill, void* context,
                                                    std::string* why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_refusal.empty()) {
        *why = m_refusal;
        return nullptr;
    }
    m_open = true;
    // A new device stands still until Run(true); until then a pull moves the clock but fills
    // nothing.
    m_running = false;
    ++m_opens;
    m_rate = rate;
    m_periodFrames = periodFrames;
    m_fill = fill;
    m_context = context;
    return std::make_unique<Device>(*this);
}

std::unique_ptr<sound::Resampler> FakeAudio::NewResampler(int fromRate, int toRate)
{
    return sound::ModuleAudioLibrary().NewResampler(fromRate, toRate);
}

void FakeAudio::RefuseOpens(const std::string& why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusal = why;
}

bool FakeAudio::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

bool FakeAudio::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open && m_running;
}

int FakeAudio::Opens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

std::chrono::nanoseconds FakeAudio::Period() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // 2048 frames at 44100 Hz give 46439909 ns. The product is far beyond an int, so it is
    // computed in long long.
    return std::chrono::nanoseconds(static_cast<long long>(m_periodFrames) * 1000000000 / m_rate);
}

bool FakeAudio::Pull()
{
    if (!m_clock.WaitSettled())
        return false;
    {
        std::lock_guard<std::mutex> hold(m_hold);
        Fill fill = nullptr;
        void* context = nullptr;
        int frames = 0;
        {
            // Copied out so that m_mutex is free while the fill runs; code reached from the fill
            // could otherwise deadlock by taking it.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_open && m_running) {
                fill = m_fill;
                context = m_context;
                frames = m_periodFrames;
            }
        }
        if (fill) {
            std::vector<float> period(static_cast<std::size_t>(frames) * 2);
            fill(context, period.data(), frames);
        }
    }
    // Time passes even with no device running, so that waits timed on the clock still come to an
    // end.
    m_clock.Advance(Period());
    return true;
}

bool FakeAudio::PullUntil(const std::function<bool()>& done, std::chrono::seconds most)
{
    for (std::chrono::nanoseconds pulled{0}; pulled <= most; pulled += Period()) {
        if (!m_clock.WaitSettled())
            return false;
        // Looked at before the first pull, so a condition that already holds costs no virtual
        // time.
        if (done())
            return true;
        if (!Pull())
            return false;
    }
    return false;
}
