#include "sound/Engine.h"

#include "sound/AudioDevice.h"
#include "sound/Mp3Decoder.h"
#include "sound/SampleRing.h"
#include "sound/TrackDecoder.h"

#include <algorithm>

namespace sound {

namespace {

// One second of sound between the decoder and the device.
constexpr std::size_t kRingFrames = static_cast<std::size_t>(kOutputRate);
// Frames decoded at a time (a little more than two MPEG frames).
constexpr std::size_t kDecodeFrames = 2400;
// The decoder fills the ring again once it has fallen to half.
constexpr std::size_t kLowWater = kRingFrames / 2;
// While bytes are missing, how often the decoder looks for them again
// (Update makes it look at once).
constexpr std::chrono::milliseconds kStarvedPoll{100};
// The shortest sleep while something plays.
constexpr std::chrono::milliseconds kShortestWait{5};
// Bytes looked at for a song's first frame in one turn: a few milliseconds'
// work, so that the song that plays is decoded in between.
constexpr std::uint64_t kLookBytes = 256 << 10;
// A length estimate that moves by less is not told again.
constexpr unsigned kLengthTold = 1000;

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
    Data(std::shared_ptr<const ByteSource> bytes, AudioLibrary& audio) : decoder(std::move(bytes), audio) {}

    const std::uint64_t id = NextTrackId();
    // Used by the engine's thread only; its verdict and length are read from
    // any thread.
    TrackDecoder decoder;
    // Guarded by the engine's mutex.
    bool open = true;  // its Track lives
    bool lookAsked = false;
    bool failureTold = false;
    unsigned toldLengthMs = 0;
    bool toldExact = false;

    bool Playable() const
    {
        const TrackDecoder::Verdict verdict = decoder.GetVerdict();
        return verdict == TrackDecoder::Verdict::Mp3 || verdict == TrackDecoder::Verdict::Unknown;
    }
    // Nothing more to learn from more bytes.
    bool Settled() const { return !Playable() || decoder.LengthExact(); }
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

// What the listener is told, once the lock is let go.
struct Engine::Event
{
    enum class Kind { Ended, Failed, Waiting, Length };
    Kind kind;
    std::uint64_t songId;
    std::uint64_t nextId = 0;  // Ended
    unsigned lengthMs = 0;     // Length
    bool flag = false;         // Waiting: waiting; Length: exact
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
    if (m_segments.size() > 1)
        played = std::min(played, m_segments[1].ringStart - front.ringStart);
    return front.firstFrame + static_cast<std::int64_t>(played);
}

std::uint64_t Engine::WaitingIdLocked() const
{
    const bool waiting = m_state == PlayState::Playing && m_starved && !m_reposition && m_current &&
                         m_ring->FillFrames() == 0;
    return waiting ? m_current->id : 0;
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
    Events events;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        m_woken = false;
        if (m_reposition) {
            RepositionLocked();
            continue;
        }
        NoteProgressLocked(events);
        NoteWaitingLocked(events);
        // What changed is told before anything else is done.
        if (events.empty()) {
            if (m_decodeFinished && m_next && m_decoding != m_next && m_state != PlayState::Ended)
                HandOverLocked();
            else if (NeedsDecodingLocked())
                DecodeSome(lock, buffer, events);
            else if (!m_toLook.empty())
                LookAtNext(lock, events);
            else
                Sleep(lock);
        }
        Tell(lock, events);
    }
    m_segments.clear();
    m_decoding = nullptr;
}

void Engine::RepositionLocked()
{
    const Reposition to = *m_reposition;
    m_reposition.reset();
    // The callback is kept out while what it has not played yet goes.
    m_device->WithCallbacksHeld([this] { m_ring->DiscardUnread(); });
    m_segments.clear();
    m_decoding = to.track;
    m_decodeFinished = false;
    m_starved = false;
    m_recheckBytes = false;
    if (to.track) {
        m_segments.push_back(Segment{m_ring->Written(), to.track, to.frame});
        to.track->decoder.SeekTo(to.frame);
    }
    m_muted.store(false, std::memory_order_release);
}

void Engine::HandOverLocked()
{
    m_segments.push_back(Segment{m_ring->Written(), m_next, 0});
    m_decoding = m_next;
    m_decodeFinished = false;
    m_starved = false;
    m_recheckBytes = false;
    m_decoding->decoder.SeekTo(0);
}

bool Engine::NeedsDecodingLocked() const
{
    return m_decoding && !m_decodeFinished && (!m_starved || m_recheckBytes) &&
           m_ring->FreeFrames() >= kDecodeFrames;
}

void Engine::NoteProgressLocked(Events& events)
{
    const std::uint64_t played = m_ring->Read();
    while (m_segments.size() > 1 && played >= m_segments[1].ringStart) {
        const std::uint64_t ended = m_segments.front().track->id;
        m_segments.pop_front();
        m_current = m_segments.front().track;
        if (m_next == m_current)
            m_next = nullptr;
        events.push_back(Event{Event::Kind::Ended, ended, m_current->id});
    }
    if (m_state == PlayState::Playing && m_decodeFinished && !m_next && played == m_ring->Written() &&
        m_current) {
        m_state = PlayState::Ended;
        events.push_back(Event{Event::Kind::Ended, m_current->id});
        GoQuietLocked();
    }
}

void Engine::NoteWaitingLocked(Events& events)
{
    const std::uint64_t waiting = WaitingIdLocked();
    if (waiting == m_waitingTold)
        return;
    if (m_waitingTold)
        events.push_back(Event{Event::Kind::Waiting, m_waitingTold, 0, 0, false});
    if (waiting)
        events.push_back(Event{Event::Kind::Waiting, waiting, 0, 0, true});
    m_waitingTold = waiting;
}

void Engine::NoteLengthLocked(Data& track, Events& events)
{
    const unsigned length = track.LengthMs();
    const bool exact = track.decoder.LengthExact();
    if (!track.open || (length == 0 && !exact))
        return;
    const unsigned moved = length > track.toldLengthMs ? length - track.toldLengthMs : track.toldLengthMs - length;
    const bool first = track.toldLengthMs == 0 && !track.toldExact;
    if (exact == track.toldExact && (moved == 0 || (!exact && !first && moved < kLengthTold)))
        return;
    track.toldLengthMs = length;
    track.toldExact = exact;
    events.push_back(Event{Event::Kind::Length, track.id, 0, length, exact});
}

void Engine::FailedLocked(const DataPtr& track, Events& events)
{
    if (track->open && !track->failureTold) {
        track->failureTold = true;
        events.push_back(Event{Event::Kind::Failed, track->id});
    }
    if (m_current == track || (!m_segments.empty() && m_segments.front().track == track)) {
        // The song that plays: it stops at once.
        m_state = PlayState::Stopped;
        m_muted.store(true, std::memory_order_release);
        m_reposition = std::make_unique<Reposition>(Reposition{nullptr, 0});
        GoQuietLocked();
    } else if (m_decoding == track) {
        // The next song, decoded ahead: the current one ends as if alone.
        m_segments.pop_back();
        m_decoding = m_segments.empty() ? nullptr : m_segments.back().track;
        m_decodeFinished = true;
    }
    if (m_next == track)
        m_next = nullptr;
}

void Engine::DecodeSome(std::unique_lock<std::mutex>& lock, std::vector<float>& buffer, Events& events)
{
    DataPtr track = m_decoding;
    m_recheckBytes = false;
    lock.unlock();
    std::size_t produced = 0;
    const TrackDecoder::Outcome outcome = track->decoder.Decode(buffer.data(), kDecodeFrames, &produced);
    if (produced > 0)
        m_ring->Write(buffer.data(), produced);
    lock.lock();
    NoteLengthLocked(*track, events);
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
        FailedLocked(track, events);
        break;
    }
}

void Engine::LookAtNext(std::unique_lock<std::mutex>& lock, Events& events)
{
    const DataPtr track = m_toLook.front();
    m_toLook.pop_front();
    track->lookAsked = false;
    lock.unlock();
    bool unfinished = false;
    const TrackDecoder::Verdict verdict = track->decoder.Look(kLookBytes, &unfinished);
    lock.lock();
    if (!track->open)
        return;
    if (unfinished)
        AskLookLocked(track);  // behind the others
    NoteLengthLocked(*track, events);
    if (verdict == TrackDecoder::Verdict::Refused || verdict == TrackDecoder::Verdict::Broken)
        FailedLocked(track, events);
}

void Engine::Sleep(std::unique_lock<std::mutex>& lock)
{
    const auto woken = [this] { return m_woken || m_quit; };
    const timing::Clock::TimePoint now = m_clock.Now();
    if (m_state == PlayState::Playing) {
        // Until the ring has fallen to half (or played out); while bytes are
        // missing, until it is time to look for them again.
        const std::size_t queued = m_ring->FillFrames();
        std::chrono::milliseconds wait = FramesToTime(queued > kLowWater ? queued - kLowWater : queued);
        if (m_starved)
            wait = std::min(wait, kStarvedPoll);
        m_clock.WaitUntil(lock, m_wake, now + std::max(wait, kShortestWait), woken);
        m_recheckBytes = m_starved;
        return;
    }
    // Silent: a missing byte is looked for again on Resume, Play, Seek or
    // Update.
    if (m_device->IsOpen()) {
        const timing::Clock::TimePoint closeAt = m_quietSince + m_options.closeAfter;
        if (now >= closeAt)
            m_device->Close();
        else
            m_clock.WaitUntil(lock, m_wake, closeAt, woken);
        return;
    }
    m_clock.WaitUntil(lock, m_wake, timing::Clock::TimePoint::max(), woken);
}

void Engine::Tell(std::unique_lock<std::mutex>& lock, Events& events)
{
    if (events.empty())
        return;
    if (EngineListener* listener = m_options.listener) {
        lock.unlock();
        for (const Event& event : events) {
            switch (event.kind) {
            case Event::Kind::Ended:
                listener->SongEnded(event.songId, event.nextId);
                break;
            case Event::Kind::Failed:
                listener->SongFailed(event.songId);
                break;
            case Event::Kind::Waiting:
                listener->SongWaiting(event.songId, event.flag);
                break;
            case Event::Kind::Length:
                listener->SongLength(event.songId, event.lengthMs, event.flag);
                break;
            }
        }
        lock.lock();
    }
    events.clear();
}

}  // namespace sound
