// The engine's own thread: it looks at the songs opened, decodes the one
// that plays (and the one to follow) into the ring, notes where the device
// has got to, tells the listener, and sleeps when there is nothing to do.
#include "sound/AudioDevice.h"
#include "sound/Engine.h"
#include "sound/EngineParts.h"
#include "sound/SampleRing.h"

#include <algorithm>

namespace sound {

namespace {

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

}  // namespace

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
