// WAV and AIFF headers that would crash the mixer are refused before it
// opens them; everything else is left to the mixer.
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"
#include "sound/WaveHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using sound::WaveHeaderIsSound;

namespace {

void PutLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutBe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string FmtChunk(unsigned channels, std::uint32_t rate)
{
    std::string chunk = "fmt ";
    PutLe(chunk, 16, 4);
    PutLe(chunk, 1, 2);  // PCM
    PutLe(chunk, channels, 2);
    PutLe(chunk, rate, 4);
    PutLe(chunk, rate * 2, 4);
    PutLe(chunk, 2, 2);
    PutLe(chunk, 16, 2);
    return chunk;
}

// A 16-bit PCM WAV: its chunks, then 64 samples of data.
std::string Wav(const std::string& chunks)
{
    std::string data = "data";
    PutLe(data, 128, 4);
    data += std::string(128, '\x01');
    std::string wav = "RIFF";
    PutLe(wav, static_cast<std::uint32_t>(4 + chunks.size() + data.size()), 4);
    return wav + "WAVE" + chunks + data;
}

// An AIFF of 64 16-bit frames; the rate as an 80-bit extended float.
std::string Aiff(unsigned channels, unsigned rate)
{
    std::string comm = "COMM";
    PutBe(comm, 18, 4);
    PutBe(comm, channels, 2);
    PutBe(comm, 64, 4);
    PutBe(comm, 16, 2);
    int exponent = 0;
    while ((rate >> exponent) > 1)
        ++exponent;
    PutBe(comm, rate ? 16383 + exponent : 0, 2);
    const std::uint64_t mantissa = rate ? std::uint64_t(rate) << (63 - exponent) : 0;
    PutBe(comm, static_cast<std::uint32_t>(mantissa >> 32), 4);
    PutBe(comm, static_cast<std::uint32_t>(mantissa), 4);
    std::string ssnd = "SSND";
    PutBe(ssnd, 8 + 128, 4);
    ssnd += std::string(8 + 128, '\0');
    std::string aiff = "FORM";
    PutBe(aiff, static_cast<std::uint32_t>(4 + comm.size() + ssnd.size()), 4);
    return aiff + "AIFF" + comm + ssnd;
}

bool IsSound(const std::string& block)
{
    return WaveHeaderIsSound(block.data(), block.size());
}

}  // namespace

TEST(WaveHeaderTest, ChannelsAndRatesTheMixerCannotTake)
{
    const struct {
        unsigned channels;
        std::uint32_t rate;
        bool sound;
    } cases[] = {
        {1, 8000, true},      {2, 44100, true},   {8, 768000, true},
        {0, 8000, false},     // divides by zero in SDL
        {256, 8000, false},   // truncated to 0 channels by the mixer
        {9, 8000, false},     {1, 0, false},      {1, 768001, false},
        {1, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSound(Wav(FmtChunk(c.channels, c.rate))), c.sound) << "WAV " << c.channels << " ch " << c.rate;
        EXPECT_EQ(IsSound(Aiff(c.channels, c.rate)), c.sound) << "AIFF " << c.channels << " ch " << c.rate;
    }
}

TEST(WaveHeaderTest, EveryFormatChunkOnTheMixersWayCounts)
{
    // The mixer reads each "fmt " chunk it meets: a bad second one is as bad.
    EXPECT_FALSE(IsSound(Wav(FmtChunk(2, 44100) + FmtChunk(0, 44100))));
    // Other chunks before the format are stepped over.
    std::string list = "LIST";
    PutLe(list, 5, 4);
    list += "abcde";
    EXPECT_TRUE(IsSound(Wav(list + FmtChunk(1, 8000))));
    EXPECT_FALSE(IsSound(Wav(list + FmtChunk(0, 8000))));
    // A chunk of length 0 ends the mixer's walk: what follows is never read.
    std::string stop = "junk";
    PutLe(stop, 0, 4);
    EXPECT_TRUE(IsSound(Wav(stop + FmtChunk(0, 8000))));
}

TEST(WaveHeaderTest, OtherBlocksAreLeftToTheMixer)
{
    const std::string wav = Wav(FmtChunk(0, 8000));
    for (const std::string& block : {std::string(), std::string("ID3\x03"), std::string(4000, '\xff'),
                                     wav.substr(0, 11), wav.substr(0, 30), std::string("RIFF\0\0\0\0WAVX", 12) + wav.substr(12)})
        EXPECT_TRUE(IsSound(block)) << block.size() << " bytes";
    EXPECT_FALSE(IsSound(wav.substr(0, 12 + 8 + 16)));  // the format is all there
}

TEST(WaveHeaderTest, TheSoundSystemRefusesAWavWithoutChannels)
{
    // This block used to kill the program with SIGFPE inside SDL.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    sound::System* system = nullptr;
    ASSERT_EQ(sound::System::Create(&system), sound::Result::Ok);
    ASSERT_EQ(system->Init(10), sound::Result::Ok);
    const std::string wav = Wav(FmtChunk(0, 11264));
    sound::Stream* stream = nullptr;
    EXPECT_EQ(system->CreateStream(wav.data(), wav.size(), &stream), sound::Result::BadFormat);
    EXPECT_EQ(stream, nullptr);
    const std::string good = Wav(FmtChunk(1, 8000));
    ASSERT_EQ(system->CreateStream(good.data(), good.size(), &stream), sound::Result::Ok);
    EXPECT_EQ(stream->Release(), sound::Result::Ok);
    EXPECT_EQ(system->Release(), sound::Result::Ok);
}
