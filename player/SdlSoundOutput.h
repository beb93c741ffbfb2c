#pragma once
// The player's sound through the program's own layer over SDL2_mixer
// (sound/): a stream over the song's bytes and the channel that plays it.
#include "player/SoundOutput.h"

namespace sound {
class Channel;
class Stream;
class System;
}  // namespace sound

namespace player {

class SdlSoundOutput : public SoundOutput
{
public:
    SdlSoundOutput() = default;
    ~SdlSoundOutput() override;
    SdlSoundOutput(const SdlSoundOutput&) = delete;
    SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

    bool Start(std::string& why) override;
    bool Open(std::shared_ptr<const ByteSource> bytes) override;
    void Close() override;
    unsigned LengthMs() const override { return m_lengthMs; }
    void Play(unsigned fromMs, float volume) override;
    void SetPaused(bool paused) override;
    void Stop() override;
    void Seek(unsigned positionMs) override;
    void SetVolume(float volume) override;
    SoundProgress Progress() override;

    // The channel of the last Play, for tests that listen to the sound
    // itself; null before the first Play of the open song.
    sound::Channel* Channel() const { return m_channel; }

private:
    sound::System* m_system = nullptr;
    sound::Stream* m_stream = nullptr;
    sound::Channel* m_channel = nullptr;
    std::string m_bytes;
    unsigned m_lengthMs = 0;
};

}  // namespace player
