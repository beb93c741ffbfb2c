#pragma once
// An audio library for tests, on a virtual clock: its device runs no thread.
// The test pulls each period itself: the engine's fill is called on the
// test's thread (as on SDL's audio thread), then the clock moves on by the
// period's length. A pull first waits until the engine's thread has settled
// (asleep, nothing to do), so that what a period holds never depends on how
// fast the decoder ran. Resampling is the real module's.
#include "sound/AudioLibrary.h"
#include "sound/Engine.h"
#include "support/VirtualClock.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

class FakeAudio final : public sound::AudioLibrary
{
public:
    explicit FakeAudio(VirtualClock& clock) : m_clock(clock) {}
    FakeAudio(const FakeAudio&) = delete;
    FakeAudio& operator=(const FakeAudio&) = delete;

    // An engine's options for playing on this device, timed on its clock;
    // `tap` hears each period.
    sound::EngineOptions EngineOptions(sound::OutputTap tap = nullptr, void* tapContext = nullptr)
    {
        sound::EngineOptions options;
        options.audio = this;
        options.clock = &m_clock;
        options.tap = tap;
        options.tapContext = tapContext;
        return options;
    }

    std::unique_ptr<sound::AudioOutput> Open(int rate, int periodFrames, Fill fill, void* context,
                                             std::string* why) override;
    std::unique_ptr<sound::Resampler> NewResampler(int fromRate, int toRate) override;
    std::string Version() const override { return "fake audio"; }

    // Opens fail with these words from now on; empty: they succeed again.
    void RefuseOpens(const std::string& why);
    bool IsOpen() const;
    bool IsRunning() const;
    // Times a device was opened.
    int Opens() const;

    // One period of time: the open, running device is filled; the clock
    // moves on. False when the engine's thread did not settle.
    bool Pull();
    // Pulls until `done()` holds (looked at each time the engine's thread
    // has settled), for at most `most` of virtual time; false if it never
    // does.
    bool PullUntil(const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(60));

private:
    class Device;
    std::chrono::nanoseconds Period() const;

    VirtualClock& m_clock;
    mutable std::mutex m_mutex;
    // Held by the engine while no period may be filled, and by a pull.
    std::mutex m_hold;
    std::string m_refusal;
    bool m_open = false;
    bool m_running = false;
    int m_opens = 0;
    int m_rate = 44100;
    int m_periodFrames = 2048;
    Fill m_fill = nullptr;
    void* m_context = nullptr;
};
