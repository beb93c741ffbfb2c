#include "player/EngineSoundOutput.h"

#include "sound/TrackDecoder.h"

namespace player {

EngineSoundOutput::EngineSoundOutput(sound::EngineOptions options) : m_options(options) {}

EngineSoundOutput::~EngineSoundOutput()
{
    // Tracks go before their engine.
    m_next.reset();
    m_track.reset();
    m_engine.reset();
}

bool EngineSoundOutput::Start(std::string&)
{
    if (!m_engine) {
        sound::EngineOptions options = m_options;
        options.listener = this;
        m_engine = std::make_unique<sound::Engine>(options);
    }
    return true;
}

bool EngineSoundOutput::Open(std::shared_ptr<const ByteSource> bytes)
{
    Close();
    if (!m_engine)
        return false;
    m_openLengthMs = 0;
    if (bytes == m_nextBytes && m_next) {
        // The song prepared to follow: the engine may be playing it already.
        m_track = std::move(m_next);
        m_nextBytes = nullptr;
        return true;
    }
    if (!Playable(bytes, &m_openLengthMs))
        return false;
    m_track = m_engine->Open(std::move(bytes));
    return m_track != nullptr;
}

bool EngineSoundOutput::Playable(const std::shared_ptr<const ByteSource>& bytes, unsigned* lengthMs) const
{
    if (!bytes)
        return false;
    // The player asks for the verdict and the length at once: looked up
    // here until it hears them from the engine's events.
    sound::TrackDecoder look(bytes, *m_options.audio);
    sound::TrackDecoder::Verdict verdict;
    bool unfinished = false;
    do
        verdict = look.Look(sound::TrackDecoder::kFirstFrameWithin, &unfinished);
    while (unfinished);
    *lengthMs = static_cast<unsigned>(look.LengthFrames() * 1000 / sound::kOutputRate);
    return verdict == sound::TrackDecoder::Verdict::Mp3 || verdict == sound::TrackDecoder::Verdict::Unknown;
}

void EngineSoundOutput::Close()
{
    m_track.reset();
}

unsigned EngineSoundOutput::LengthMs() const
{
    if (!m_track)
        return 0;
    return m_track->LengthMs() != 0 ? m_track->LengthMs() : m_openLengthMs;
}

bool EngineSoundOutput::Play(unsigned fromMs, float volume)
{
    if (!m_track)
        return false;
    m_engine->SetVolume(volume);
    m_failed.store(0, std::memory_order_relaxed);
    if (!m_engine->Play(*m_track))
        return false;
    if (fromMs > 0)
        m_engine->Seek(fromMs);
    return true;
}

bool EngineSoundOutput::SetPaused(bool paused)
{
    if (!m_track || m_engine->CurrentId() != m_track->Id())
        return !paused;
    if (paused) {
        m_engine->Pause();
        return true;
    }
    return m_engine->Resume();
}

void EngineSoundOutput::Stop()
{
    if (m_track && m_engine->CurrentId() == m_track->Id())
        m_engine->Stop();
}

void EngineSoundOutput::Seek(unsigned positionMs)
{
    if (m_track && m_engine->CurrentId() == m_track->Id())
        m_engine->Seek(positionMs);
}

void EngineSoundOutput::SetVolume(float volume)
{
    if (m_engine)
        m_engine->SetVolume(volume);
}

SoundProgress EngineSoundOutput::Progress()
{
    SoundProgress progress;
    if (!m_track)
        return progress;
    const std::uint64_t current = m_engine->CurrentId();
    if (m_next && current == m_next->Id()) {
        progress.ended = progress.movedOn = true;
        progress.positionMs = m_engine->PositionMs();
        return progress;
    }
    if (current != m_track->Id())
        return progress;
    progress.failed = m_failed.load(std::memory_order_relaxed) == m_track->Id();
    const sound::PlayState state = m_engine->State();
    progress.ended = state == sound::PlayState::Ended;
    progress.waiting = m_engine->WaitingForBytes();
    progress.positionMs = m_engine->PositionMs();
    return progress;
}

std::string EngineSoundOutput::OutputError() const
{
    return m_engine ? m_engine->OutputError() : std::string();
}

void EngineSoundOutput::SetNext(std::shared_ptr<const ByteSource> bytes)
{
    if (!m_engine || bytes == m_nextBytes)
        return;
    m_nextBytes = bytes;
    unsigned lengthMs = 0;
    std::unique_ptr<sound::Track> next = Playable(bytes, &lengthMs) ? m_engine->Open(std::move(bytes)) : nullptr;
    m_engine->SetNext(next.get());
    m_next = std::move(next);  // the old one goes once the engine no longer names it
    if (!m_next)
        m_nextBytes = nullptr;
}

void EngineSoundOutput::SongEnded(std::uint64_t, std::uint64_t)
{
}

void EngineSoundOutput::SongFailed(std::uint64_t songId)
{
    m_failed.store(songId, std::memory_order_relaxed);
}

}  // namespace player
