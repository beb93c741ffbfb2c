#include "sound/Engine.h"

#include "sound/AudioDevice.h"
#include "sound/Mp3Decoder.h"
#include "sound/SampleRing.h"
#include "sound/TrackDecoder.h"

#include <algorithm>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;

// One second of sound between the decoder and the device.
constexpr std::size_t kRingFrames = static_cast<std::size_t>(kOutputRate);
// Frames decoded at a time (a little more than two MPEG frames).
constexpr std::size_t kDecodeFrames = 2400;
// The decoder fills the ring again once it has fallen to half.
constexpr std::size_t kLowWater = kRingFrames / 2;
// While bytes are missing but sound is still queued, how often the decoder
// looks for them.
constexpr std::chrono::milliseconds kStarvedPoll{100};

std::chrono::milliseconds FramesToTime(std::size_t frames)
{
    return std::chrono::milliseconds(static_cast<long long>(frames) * 1000 / kOutputRate);
}

unsigned FramesToMs(std::int64_t frames)
{
    if (frames <= 0)
        return 0;
    const std::int64_t ms = frames * 1000 / kOutputRate;
    return static_cast<unsigned>(std::min<std::int64_t>(ms, 4294967295LL));
}

std::uint64_t NextTrackId()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct Track::Data
{
    explicit Data(std::shared_ptr<const ByteSource> bytes) : decoder(std::move(bytes)) {}

    const std::uint64_t id = NextTrackId();
    // Probed by Open, then used by the engine's thread only.
    TrackDecoder decoder;

    bool Playable() const
    {
        const TrackDecoder::Verdict verdict = decoder.GetVerdict();
        return verdict == TrackDecoder::Verdict::Mp3 || verdict == TrackDecoder::Verdict::Unknown;
    }
    unsigned LengthMs() const { return FramesToMs(decoder.LengthFrames()); }
};

// The ring's frames from `ringStart` on belong to `track`, starting at its
// frame `firstFrame`.
struct Engine::Segment
{
    std::uint64_t ringStart;
    DataPtr track;
    std::int64_t firstFrame;
};

// What the engine's thread is asked to play from next: the current song at
// `frame`, or nothing at all.
struct Engine::Reposition
{
    DataPtr track;
    std::int64_t frame;
};

struct Engine::Event
{
    std::uint64_t songId;
    bool failed;
    std::uint64_t nextId = 0;
};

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

Engine::Engine(EngineOptions options)
    : m_options(options), m_ring(std::make_unique<SampleRing>(kRingFrames)),
      m_device(std::make_unique<AudioDevice>(&Engine::Fill, this))
{
    m_thread = std::thread([this] { Run(); });
}

Engine::~Engine()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        Interrupt();
    }
    m_thread.join();
    m_device->Close();
}

std::unique_ptr<Track> Engine::Open(std::shared_ptr<const ByteSource> bytes)
{
    if (!bytes)
        return nullptr;
    auto data = std::make_shared<Data>(std::move(bytes));
    const TrackDecoder::Verdict verdict = data->decoder.Probe();
    if (verdict == TrackDecoder::Verdict::Refused || verdict == TrackDecoder::Verdict::Broken)
        return nullptr;
    return std::unique_ptr<Track>(new Track(*this, std::move(data)));
}

bool Engine::Play(Track& track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!track.m_data->Playable())
        return false;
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
        m_muted.store(true, std::memory_order_release);
        m_reposition = std::make_unique<Reposition>(Reposition{m_current, 0});
    }
    m_state = PlayState::Playing;
    m_starved = false;
    m_device->Run(true);
    Interrupt();
}

void Engine::Pause()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != PlayState::Playing)
        return;
    m_state = PlayState::Paused;
    GoQuiet();
}

void Engine::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current)
        return;
    m_state = PlayState::Stopped;
    m_muted.store(true, std::memory_order_release);
    m_reposition = std::make_unique<Reposition>(Reposition{m_current, 0});
    GoQuiet();
}

void Engine::Seek(unsigned positionMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_current)
        return;
    // Rounded up: the position read back is the one asked for.
    std::int64_t frame = (static_cast<std::int64_t>(positionMs) * kOutputRate + 999) / 1000;
    if (m_current->decoder.LengthExact())
        frame = std::min(frame, m_current->decoder.LengthFrames());
    if (m_state == PlayState::Ended) {
        m_state = PlayState::Stopped;
        GoQuiet();
    }
    m_muted.store(true, std::memory_order_release);
    m_reposition = std::make_unique<Reposition>(Reposition{m_current, frame});
    Interrupt();
}

void Engine::SetNext(Track* track)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DataPtr next = track ? track->m_data : nullptr;
    if (next == m_current)
        next = nullptr;
    if (next == m_next)
        return;
    // The decoder may have gone on into the old next song already: the
    // current one is decoded again from where it plays.
    if (m_next && m_decoding == m_next && m_current && !m_reposition) {
        m_muted.store(true, std::memory_order_release);
        m_reposition = std::make_unique<Reposition>(Reposition{m_current, CurrentFrameLocked()});
    }
    m_next = std::move(next);
    Interrupt();
}

void Engine::Update(Track&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Interrupt();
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
    return m_state == PlayState::Playing && m_starved && !m_reposition && m_ring->FillFrames() == 0;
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
    if (m_next == data) {
        if (m_decoding == data && m_current && m_current != data && !m_reposition) {
            m_muted.store(true, std::memory_order_release);
            m_reposition = std::make_unique<Reposition>(Reposition{m_current, CurrentFrameLocked()});
        }
        m_next = nullptr;
    }
    if (m_current == data) {
        m_current = nullptr;
        m_state = PlayState::Stopped;
        m_muted.store(true, std::memory_order_release);
        m_reposition = std::make_unique<Reposition>(Reposition{nullptr, 0});
        GoQuiet();
    }
    Interrupt();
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

void Engine::Interrupt()
{
    m_interrupt.store(true, std::memory_order_release);
    if (m_waitingOn)
        m_waitingOn->WakeWaiters();
    m_wake.notify_all();
}

void Engine::GoQuiet()
{
    m_device->Run(false);
    m_quietSince = Clock::now();
    Interrupt();
}

std::int64_t Engine::CurrentFrameLocked() const
{
    if (m_reposition)
        return m_reposition->frame;
    if (m_segments.empty())
        return 0;
    const Segment& front = m_segments.front();
    std::uint64_t played = m_ring->Read() - std::min(m_ring->Read(), front.ringStart);
    if (m_segments.size() > 1)
        played = std::min(played, m_segments[1].ringStart - front.ringStart);
    return front.firstFrame + static_cast<std::int64_t>(played);
}

void Engine::Fill(void* self, float* frames, int count)
{
    auto* engine = static_cast<Engine*>(self);
    std::size_t played = 0;
    if (!engine->m_muted.load(std::memory_order_acquire))
        played = engine->m_ring->ReadInto(frames, static_cast<std::size_t>(count));
    std::fill(frames + played * 2, frames + static_cast<std::size_t>(count) * 2, 0.0f);
    const float volume = engine->m_volume.load(std::memory_order_relaxed);
    if (volume != 1.0f)
        for (std::size_t i = 0; i < played * 2; ++i)
            frames[i] *= volume;
    if (engine->m_options.tap)
        engine->m_options.tap(engine->m_options.tapContext, frames, static_cast<int>(played), count);
}

void Engine::Run()
{
    std::vector<float> buffer(kDecodeFrames * SampleRing::kChannels);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        m_interrupt.store(false, std::memory_order_release);
        std::vector<Event> events;
        if (m_reposition) {
            RepositionLocked(lock);
            continue;
        }
        NoteProgressLocked(events);
        if (m_decodeFinished && m_next && m_decoding != m_next && m_state != PlayState::Ended)
            HandOverLocked(lock);
        else if (m_decoding && !m_decodeFinished && !m_starved && m_ring->FreeFrames() >= kDecodeFrames &&
                 events.empty())
            DecodeLocked(lock, buffer, events);
        else if (events.empty())
            WaitLocked(lock);

        if (!events.empty() && m_options.listener) {
            lock.unlock();
            for (const Event& event : events) {
                if (event.failed)
                    m_options.listener->SongFailed(event.songId);
                else
                    m_options.listener->SongEnded(event.songId, event.nextId);
            }
            lock.lock();
        }
    }
    m_segments.clear();
    m_decoding = nullptr;
}

void Engine::RepositionLocked(std::unique_lock<std::mutex>& lock)
{
    const Reposition to = *m_reposition;
    m_reposition.reset();
    // The callback is kept out while what it has not played yet goes.
    m_device->WithCallbacksHeld([this] { m_ring->DiscardUnread(); });
    m_segments.clear();
    m_decoding = to.track;
    m_decodeFinished = false;
    m_starved = false;
    if (to.track) {
        m_segments.push_back(Segment{m_ring->Written(), to.track, to.frame});
        // The decoder is the engine thread's: only it seeks.
        lock.unlock();
        to.track->decoder.SeekTo(to.frame);
        lock.lock();
    }
    if (!m_reposition)
        m_muted.store(false, std::memory_order_release);
}

void Engine::NoteProgressLocked(std::vector<Event>& events)
{
    const std::uint64_t played = m_ring->Read();
    while (m_segments.size() > 1 && played >= m_segments[1].ringStart) {
        events.push_back(Event{m_segments.front().track->id, false, m_segments[1].track->id});
        m_segments.pop_front();
        m_current = m_segments.front().track;
        if (m_next == m_current)
            m_next = nullptr;
    }
    if (m_state == PlayState::Playing && m_decodeFinished && !m_next && played == m_ring->Written() &&
        m_current) {
        m_state = PlayState::Ended;
        events.push_back(Event{m_current->id, false});
        GoQuiet();
    }
}

void Engine::HandOverLocked(std::unique_lock<std::mutex>& lock)
{
    DataPtr next = m_next;
    m_segments.push_back(Segment{m_ring->Written(), next, 0});
    m_decoding = next;
    m_decodeFinished = false;
    lock.unlock();
    next->decoder.SeekTo(0);
    lock.lock();
}

void Engine::DecodeLocked(std::unique_lock<std::mutex>& lock, std::vector<float>& buffer,
                          std::vector<Event>& events)
{
    DataPtr track = m_decoding;
    lock.unlock();
    std::size_t produced = 0;
    const TrackDecoder::Outcome outcome = track->decoder.Decode(buffer.data(), kDecodeFrames, &produced);
    if (produced > 0)
        m_ring->Write(buffer.data(), produced);
    lock.lock();
    if (m_reposition || m_decoding != track)
        return;  // asked for something else meanwhile: those frames go
    m_starved = outcome == TrackDecoder::Outcome::Starved;
    switch (outcome) {
    case TrackDecoder::Outcome::Frames:
    case TrackDecoder::Outcome::Starved:
        break;
    case TrackDecoder::Outcome::End:
        m_decodeFinished = true;
        break;
    case TrackDecoder::Outcome::Refused:
    case TrackDecoder::Outcome::Broken:
        events.push_back(Event{track->id, true});
        if (m_current == track || m_segments.empty() || m_segments.front().track == track) {
            // The song that plays: it stops at once.
            m_state = PlayState::Stopped;
            m_muted.store(true, std::memory_order_release);
            m_reposition = std::make_unique<Reposition>(Reposition{nullptr, 0});
            GoQuiet();
        } else {
            // The next song, decoded ahead: the current one ends as if alone.
            m_segments.pop_back();
            m_decoding = m_segments.empty() ? nullptr : m_segments.back().track;
            m_decodeFinished = true;
            if (m_next == track)
                m_next = nullptr;
        }
        break;
    }
}

void Engine::WaitLocked(std::unique_lock<std::mutex>& lock)
{
    const auto interrupted = [this] { return m_interrupt.load(std::memory_order_acquire) || m_quit; };
    if (m_state == PlayState::Playing) {
        const std::size_t queued = m_ring->FillFrames();
        if (m_starved && queued == 0 && m_decoding) {
            // Nothing left to play: sleep until the bytes come (or a call).
            std::shared_ptr<const ByteSource> bytes(m_decoding, &m_decoding->decoder.Bytes());
            const std::uint64_t known = m_decoding->decoder.WaitsBeyond();
            m_waitingOn = bytes;
            lock.unlock();
            bytes->WaitBeyond(known, m_interrupt);
            lock.lock();
            m_waitingOn = nullptr;
            m_starved = false;
            return;
        }
        std::chrono::milliseconds wait = FramesToTime(queued > kLowWater ? queued - kLowWater : queued);
        if (m_starved)
            wait = std::min(wait, kStarvedPoll);
        m_wake.wait_for(lock, std::max(wait, std::chrono::milliseconds(5)), interrupted);
        // Sound is still queued: look for the missing bytes again.
        m_starved = false;
        return;
    }
    // Silent: a missing byte is looked for again on Resume, Play or Seek.
    if (m_device->IsOpen()) {
        const Clock::time_point closeAt = m_quietSince + m_options.closeAfter;
        if (Clock::now() >= closeAt) {
            m_device->Close();
            return;
        }
        m_wake.wait_until(lock, closeAt, interrupted);
        return;
    }
    m_wake.wait(lock, interrupted);
}

}  // namespace sound
