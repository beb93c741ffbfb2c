#include "player/SdlSoundOutput.h"

#include "sound/SoundChannel.h"
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"

namespace player {

SdlSoundOutput::~SdlSoundOutput()
{
    // Frees the stream and its channel with it; the bytes are the caller's.
    if (m_system)
        m_system->Release();
}

bool SdlSoundOutput::Start(std::string& why)
{
    if (!m_system && sound::System::Create(&m_system) != sound::Result::Ok) {
        m_system = nullptr;
        why.clear();
        return false;
    }
    if (m_system->Init() != sound::Result::Ok) {
        why = m_system->OutputError();
        return false;
    }
    return true;
}

bool SdlSoundOutput::Open(std::shared_ptr<const ByteSource> bytes)
{
    Close();
    const ByteSourceState state = bytes->State();
    m_bytes.resize(static_cast<std::size_t>(state.available));
    bytes->ReadAt(0, m_bytes.data(), m_bytes.size());
    if (!m_system || m_system->CreateStream(m_bytes.data(), m_bytes.size(), &m_stream) != sound::Result::Ok) {
        m_stream = nullptr;
        return false;
    }
    m_lengthMs = 0;
    m_stream->GetLengthMs(&m_lengthMs);
    return true;
}

void SdlSoundOutput::Close()
{
    if (m_stream)
        m_stream->Release();
    m_stream = nullptr;
    m_channel = nullptr;
    m_lengthMs = 0;
}

void SdlSoundOutput::Play(unsigned fromMs, float volume)
{
    // A fresh channel waits paused at the start: it is set up before it sounds.
    if (!m_stream || m_system->PlayStream(m_stream, true, &m_channel) != sound::Result::Ok) {
        m_channel = nullptr;
        return;
    }
    m_channel->SetVolume(volume);
    m_channel->SetPositionMs(fromMs);
    m_channel->SetPaused(false);
}

void SdlSoundOutput::SetPaused(bool paused)
{
    if (m_channel)
        m_channel->SetPaused(paused);
}

void SdlSoundOutput::Stop()
{
    if (!m_channel)
        return;
    m_channel->SetPaused(true);
    m_channel->Stop();
}

void SdlSoundOutput::Seek(unsigned positionMs)
{
    if (m_channel)
        m_channel->SetPositionMs(positionMs);
}

void SdlSoundOutput::SetVolume(float volume)
{
    if (m_channel)
        m_channel->SetVolume(volume);
}

SoundProgress SdlSoundOutput::Progress()
{
    SoundProgress progress;
    if (!m_channel || m_channel->GetPositionMs(&progress.positionMs) != sound::Result::Ok)
        return progress;
    // The layer reads exactly the length once, and only once, a song has
    // played to its end.
    progress.ended = progress.positionMs == m_lengthMs;
    return progress;
}

}  // namespace player
