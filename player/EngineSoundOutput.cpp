#include "player/EngineSoundOutput.h"

#include "system/Dispatcher.h"

namespace player {

EngineSoundOutput::EngineSoundOutput(Dispatcher& dispatcher, sound::EngineOptions options)
    : m_dispatcher(dispatcher), m_options(options), m_self(std::make_shared<EngineSoundOutput*>(this)), m_alive(m_self)
{
    m_options.listener = this;
}

EngineSoundOutput::~EngineSoundOutput()
{
    m_self.reset();
    // Tracks go before their engine, whose thread ends with it.
    m_next.reset();
    m_track.reset();
    m_engine.reset();
}

bool EngineSoundOutput::Start(std::string&)
{
    // The audio device opens on play: here nothing can fail yet.
    if (!m_engine)
        m_engine = std::make_unique<sound::Engine>(m_options);
    return true;
}

SoundId EngineSoundOutput::Open(std::shared_ptr<const ByteSource> bytes)
{
    Close();
    if (!m_engine)
        return 0;
    if (m_next && bytes == m_nextBytes) {
        // The song prepared to follow: the engine may be playing it already.
        m_track = std::move(m_next);
        m_nextBytes = nullptr;
    } else {
        m_track = m_engine->Open(std::move(bytes));
    }
    return TrackId();
}

void EngineSoundOutput::Close()
{
    m_track.reset();
    m_seekMs = 0;
}

void EngineSoundOutput::BytesGrew()
{
    if (m_track)
        m_engine->Update(*m_track);
    if (m_next)
        m_engine->Update(*m_next);
}

unsigned EngineSoundOutput::LengthMs() const
{
    return m_track ? m_track->LengthMs() : 0;
}

bool EngineSoundOutput::EngineHasTrack() const
{
    return m_track && m_engine->CurrentId() == m_track->Id();
}

bool EngineSoundOutput::Play(unsigned fromMs, float volume)
{
    if (!m_track)
        return false;
    if (m_track->Refused()) {
        // Found out meanwhile, its news on the way: told as the failure it is.
        OnPlayerThread([id = m_track->Id()](EngineSoundOutput& output) { output.SongFailedHere(id); });
        return true;
    }
    m_engine->SetVolume(volume);
    if (!m_engine->Play(*m_track))
        return false;
    m_seekMs = 0;
    if (fromMs > 0)
        m_engine->Seek(fromMs);
    return true;
}

bool EngineSoundOutput::SetPaused(bool paused)
{
    if (!m_track)
        return !paused;
    if (!EngineHasTrack()) {
        // The engine let go of the song (it moved on into one since let go):
        // it plays afresh from where it was asked to be.
        return paused || Play(m_seekMs, m_engine->Volume());
    }
    if (paused) {
        m_engine->Pause();
        return true;
    }
    return m_engine->Resume();
}

void EngineSoundOutput::Stop()
{
    m_seekMs = 0;
    if (EngineHasTrack())
        m_engine->Stop();
}

void EngineSoundOutput::Seek(unsigned positionMs)
{
    if (EngineHasTrack())
        m_engine->Seek(positionMs);
    else
        m_seekMs = positionMs;
}

void EngineSoundOutput::SetVolume(float volume)
{
    if (m_engine)
        m_engine->SetVolume(volume);
}

unsigned EngineSoundOutput::PositionMs() const
{
    return EngineHasTrack() ? m_engine->PositionMs() : m_seekMs;
}

std::string EngineSoundOutput::OutputError() const
{
    return m_engine ? m_engine->OutputError() : std::string();
}

SoundId EngineSoundOutput::SetNext(std::shared_ptr<const ByteSource> bytes)
{
    if (!m_engine)
        return 0;
    if (bytes != m_nextBytes || !bytes) {
        m_nextBytes = bytes;
        std::unique_ptr<sound::Track> next = bytes ? m_engine->Open(std::move(bytes)) : nullptr;
        m_engine->SetNext(next.get());
        m_next = std::move(next);  // the old one goes once the engine no longer names it
    }
    return m_next ? m_next->Id() : 0;
}

template <typename Work>
void EngineSoundOutput::OnPlayerThread(Work work)
{
    m_dispatcher.Post([self = m_alive, work = std::move(work)] {
        if (const auto output = self.lock())
            work(**output);
    });
}

void EngineSoundOutput::SongEnded(std::uint64_t songId, std::uint64_t nextId)
{
    OnPlayerThread([songId, nextId](EngineSoundOutput& output) { output.TellEnded(songId, nextId); });
}

void EngineSoundOutput::SongFailed(std::uint64_t songId)
{
    OnPlayerThread([songId](EngineSoundOutput& output) { output.SongFailedHere(songId); });
}

void EngineSoundOutput::SongWaiting(std::uint64_t songId, bool waiting)
{
    OnPlayerThread([songId, waiting](EngineSoundOutput& output) {
        if (songId == output.TrackId() && output.m_listener)
            output.m_listener->SoundWaiting(songId, waiting);
    });
}

void EngineSoundOutput::SongLength(std::uint64_t songId, unsigned, bool)
{
    OnPlayerThread([songId](EngineSoundOutput& output) {
        // The length as it stands now: later news may have bettered it.
        if (songId == output.TrackId() && output.m_listener)
            output.m_listener->SoundLength(songId, output.m_track->LengthMs());
    });
}

void EngineSoundOutput::SongFailedHere(SoundId id)
{
    const bool ours = id == TrackId() || (m_next && id == m_next->Id());
    if (ours && m_listener)
        m_listener->SoundFailed(id);
}

void EngineSoundOutput::TellEnded(SoundId id, SoundId next)
{
    if (id == 0 || id != TrackId())
        return;  // closed meanwhile
    const std::uint64_t current = m_engine->CurrentId();
    if (next != 0 && m_next && m_next->Id() == next && current == next) {
        // The next song took over without a gap: it is the open one now.
        m_track = std::move(m_next);
        m_nextBytes = nullptr;
        if (m_listener)
            m_listener->SoundEnded(id, next);
        return;
    }
    // A seek or a play since the end brought the song back.
    if (current == id && m_engine->State() != sound::PlayState::Ended)
        return;
    if (m_listener)
        m_listener->SoundEnded(id, 0);
}

}  // namespace player
