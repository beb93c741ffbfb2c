/*
 * Takes the player's calls and feeds the audio device. Under m_mutex the calls change the state
 * and the current and next songs, and leave work for the engine's thread: a Reposition, tracks to
 * look at, a flag to try missing bytes again. Fill runs on the device's thread without that mutex
 * and shares the ring and two atomics with the rest. A jump mutes first and then posts its
 * Reposition; the engine's thread unmutes once the ring's old frames are gone.
 */
#include "sound/Engine.h"

#include "sound/AudioDevice.h"
#include "sound/EngineParts.h"
#include "sound/SampleRing.h"

#include <algorithm>

namespace sound {

Track::Track(Engine& engine, std::shared_ptr<Data> data) : m_engine(engine), m_data(std::move(data)) {}

Track::~Track()
{
    m_engine.Forget(m_data);
}

std::uint64_t Track::Id() const
{
    return m_data->id;
}

unsigned Track::LengthMs() const
{
    return m_data->LengthMs();
}

bool Track::LengthExact() const
{
    return m_data->decoder.LengthExact();
}

bool Track::Refused() const
{
    return !m_data->Playable();
}

Engine::Engine(EngineOptions options)
    : m_options(options), m_clock(*options.clock), m_ring(std::make_unique<SampleRing>(kRingFrames)),
      m_device(std::make_unique<AudioDevice>(*options.audio, &Engine::Fill, this))
{
    m_thread = std::thread([this] { Run(); });
}

Engine::~Engine()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        WakeLocked();
    }
    // Joined with the mutex free, since Run needs it to see m_quit, and before the device closes,
    // since the thread still uses it.
    m_thread.join();
    m_device->Close();
}

std::unique_ptr<Track> Engine::Open(std::shared_ptr<const ByteSource> bytes)
{
    if (!bytes)
        return nullptr;
    auto data = std::make_shared<Data>(std::move(bytes), *m_options.audio);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AskLookLocked(data);
    }
    return std::unique_ptr<Track>(new Track(*this, std::move(data)));
}

void Engine::Update(Track& track)
{
    const DataPtr& data = track.m_data;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_decoding == data) {
        m_recheckBytes = true;
        WakeLocked();
    }
    if (!data->Settled())
        AskLookLocked(data);
}

bool Engine::Play(Track& track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!track.m_data->Playable())
        return false;
    // Opened before anything changes, so a failure leaves the current song and the state as they
    // were.
    if (!StartOutput())
        return false;
    m_current = track.m_data;
    if (m_next == m_current)
        m_next = nullptr;
    SoundLocked(true);
    return true;
}

bool Engine::Resume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current || !m_current->Playable())
        return false;
    if (m_state == PlayState::Playing)
        return true;
    if (!StartOutput())
        return false;
    SoundLocked(m_state == PlayState::Ended);
    return true;
}

void Engine::SoundLocked(bool fromStart)
{
    if (fromStart) {
        // Without this the device could go on playing the ring's old frames until the engine's
        // thread discards them.
        m_muted.store(true, std::memory_order_release);
        m_reposition = std::make_unique<Reposition>(Reposition{m_current, 0});
    }
    m_state = PlayState::Playing;
    // Bytes missing when it went quiet are looked for again at once.
    m_recheckBytes = true;
    m_device->Run(true);
    WakeLocked();
}

void Engine::Pause()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != PlayState::Playing)
        return;
    m_state = PlayState::Paused;
    GoQuietLocked();
}

void Engine::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current)
        return;
    m_state = PlayState::Stopped;
    m_muted.store(true, std::memory_order_release);
    m_reposition = std::make_unique<Reposition>(Reposition{m_current, 0});
    GoQuietLocked();
}

// At 44100 frames a second, 1 ms becomes (44100 + 999) / 1000 = 45 frames, which reads back as 1
// ms; 44 would read back as 0.
void Engine::Seek(unsigned positionMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current)
        return;
    // Rounded up: the position read back is the one asked for.
    std::int64_t frame = (static_cast<std::int64_t>(positionMs) * kOutputRate + 999) / 1000;
    // An estimate may be too short, so the length limits the seek only once it is exact.
    if (m_current->decoder.LengthExact())
        frame = std::min(frame, m_current->decoder.LengthFrames());
    if (m_state == PlayState::Ended) {
        m_state = PlayState::Stopped;
        GoQuietLocked();
    }
    m_muted.store(true, std::memory_order_release);
    m_reposition = std::make_unique<Reposition>(Reposition{m_current, frame});
    WakeLocked();
}

void Engine::SetNext(Track* track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DataPtr next = track ? track->m_data : nullptr;
    if (next == m_current)
        next = nullptr;
    if (next == m_next)
        return;
    // Must come before m_next changes: it compares m_decoding with the old m_next.
    DecodeCurrentAgainLocked();
    m_next = std::move(next);
    WakeLocked();
}

void Engine::SetVolume(float volume)
{
    m_volume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

PlayState Engine::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool Engine::WaitingForBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WaitingIdLocked() != 0;
}

unsigned Engine::PositionMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current)
        return 0;
    const unsigned length = m_current->LengthMs();
    if (m_state == PlayState::Ended)
        return length;
    const unsigned position = FramesToMs(CurrentFrameLocked());
    // Not over yet: the position reaches the length only at the end.
    return length > 0 && position >= length ? length - 1 : position;
}

std::uint64_t Engine::CurrentId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current ? m_current->id : 0;
}

std::string Engine::OutputError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputError;
}

bool Engine::OutputOpen() const
{
    return m_device->IsOpen();
}

void Engine::Forget(const DataPtr& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    data->open = false;
    // Set when the track is queued and cleared when the engine's thread takes it off, so the
    // search finds it.
    if (data->lookAsked)
        m_toLook.erase(std::find(m_toLook.begin(), m_toLook.end(), data));
    if (m_next == data) {
        DecodeCurrentAgainLocked();
        m_next = nullptr;
    }
    if (m_current == data) {
        m_current = nullptr;
        m_state = PlayState::Stopped;
        m_muted.store(true, std::memory_order_release);
        // A null track makes the engine's thread empty the ring and drop the segments, which share
        // ownership of this data.
        m_reposition = std::make_unique<Reposition>(Reposition{nullptr, 0});
        GoQuietLocked();
    }
    WakeLocked();
}

bool Engine::StartOutput()
{
    std::string why;
    if (!m_device->Open(&why)) {
        m_outputError = why.empty() ? "?" : why;
        return false;
    }
    m_outputError.clear();
    return true;
}

void Engine::WakeLocked()
{
    // Sleep waits on this flag, so a spurious wake-up does not end the wait; Run clears it at the
    // top of each round, before it reads the state.
    m_woken = true;
    m_wake.notify_all();
}

void Engine::GoQuietLocked()
{
    m_device->Run(false);
    m_quietSince = m_clock.Now();
    WakeLocked();
}

void Engine::AskLookLocked(const DataPtr& track)
{
    if (!track->lookAsked) {
        track->lookAsked = true;
        m_toLook.push_back(track);
    }
    WakeLocked();
}

void Engine::DecodeCurrentAgainLocked()
{
    // Needed only when the decoder is already in the next song while another is current. A pending
    // Reposition restarts the decoding anyway.
    if (m_next && m_decoding == m_next && m_current && m_current != m_next && !m_reposition) {
        m_muted.store(true, std::memory_order_release);
        m_reposition = std::make_unique<Reposition>(Reposition{m_current, CurrentFrameLocked()});
    }
}

std::int64_t Engine::CurrentFrameLocked() const
{
    if (m_reposition)
        return m_reposition->frame;
    if (m_segments.empty())
        return 0;
    const Segment& front = m_segments.front();
    std::uint64_t played = m_ring->Read() - std::min(m_ring->Read(), front.ringStart);
    // The device may have read into the next song before the engine's thread drops the front
    // segment. With segments starting at 1000 and 5000 and 5200 frames read, this gives 4000, not
    // 4200.
    if (m_segments.size() > 1)
        played = std::min(played, m_segments[1].ringStart - front.ringStart);
    return front.firstFrame + static_cast<std::int64_t>(played);
}

std::uint64_t Engine::WaitingIdLocked() const
{
    // A starved decoder is not enough: the song still sounds until the ring runs empty.
    const bool waiting = m_state == PlayState::Playing && m_starved && !m_reposition && m_current &&
                         m_ring->FillFrames() == 0;
    return waiting ? m_current->id : 0;
}

void Engine::Fill(void* self, float* frames, int count)
{
    auto* engine = static_cast<Engine*>(self);
    std::size_t played = 0;
    // While muted the ring is left unread, so the whole period is silence.
    if (!engine->m_muted.load(std::memory_order_acquire))
        played = engine->m_ring->ReadInto(frames, static_cast<std::size_t>(count));
    // Two samples to a frame: with 500 of 2048 frames played, samples 1000 to 4095 are zeroed.
    std::fill(frames + played * 2, frames + static_cast<std::size_t>(count) * 2, 0.0f);
    const float volume = engine->m_volume.load(std::memory_order_relaxed);
    if (volume != 1.0f)
        for (std::size_t i = 0; i < played * 2; ++i)
            frames[i] *= volume;
    if (engine->m_options.tap)
        engine->m_options.tap(engine->m_options.tapContext, frames, static_cast<int>(played), count);
}

}  // namespace sound
