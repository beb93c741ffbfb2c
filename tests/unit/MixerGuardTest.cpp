// Headers that would crash the mixer (WAV, AIFF) or make it leak (FLAC) are
// refused before it opens them; everything else is left to the mixer.
#include "sound/MixerGuard.h"
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using sound::MixerCanOpen;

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

// A FLAC metadata block: last-block flag, type, 24-bit size, contents.
std::string FlacBlock(bool last, int type, const std::string& contents, long size = -1)
{
    std::string block(1, static_cast<char>((last ? 0x80 : 0) | type));
    PutBe(block, static_cast<std::uint32_t>(size >= 0 ? size : long(contents.size())), 3);
    return block + contents;
}

// Stream information: 4096-sample blocks, 44.1 kHz, stereo, 16 bits, no
// frames (a song of no length, which the mixer opens all the same).
std::string StreamInfo()
{
    std::string info;
    PutBe(info, 4096, 2);
    PutBe(info, 4096, 2);
    PutBe(info, 0, 3);
    PutBe(info, 0, 3);
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total samples.
    PutBe(info, (44100u << 12) | (1u << 9) | (15u << 4), 4);
    PutBe(info, 0, 4);
    return info + std::string(16, '\0');  // no MD5
}

std::string Comments(std::uint32_t vendorLength, const std::string& vendor, std::uint32_t count,
                     const std::string& rest)
{
    std::string block;
    PutLe(block, vendorLength, 4);
    block += vendor;
    PutLe(block, count, 4);
    return block + rest;
}

std::string Repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

bool IsSound(const std::string& block)
{
    return MixerCanOpen(block.data(), block.size());
}

}  // namespace

TEST(MixerGuardTest, ChannelsAndRatesTheMixerCannotTake)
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

TEST(MixerGuardTest, EveryFormatChunkOnTheMixersWayCounts)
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

TEST(MixerGuardTest, OnlyFormatsTheMixerKnowsByTheirMarker)
{
    const std::string wav = Wav(FmtChunk(0, 8000));
    const std::string after = std::string(40, '\x55');
    const struct {
        const char* what;
        std::string block;
        bool sound;
    } cases[] = {
        {"an ID3 tag", "ID3\x03\x00" + after, true},
        {"an MPEG-1 layer III frame", "\xFF\xFB\x90\x64" + after, true},
        {"an MPEG-2.5 layer III frame", "\xFF\xE3\x18\xC4" + after, true},
        {"Ogg", "OggS" + after, true},
        {"MIDI", "MThd" + after, true},
        {"a WAV whose format is cut off (the mixer refuses it)", wav.substr(0, 30), true},
        // Everything else would go to the tracker-module library.
        {"nothing", "", false},
        {"fewer than 12 bytes", "ID3\x03", false},
        {"an MPEG layer II frame", "\xFF\xFD\x90\x64" + after, false},
        {"all ones", std::string(4000, '\xff'), false},
        {"not quite a WAV", std::string("RIFF\0\0\0\0WAVX", 12) + wav.substr(12), false},
        {"a web page", "<html><body>404</body></html>", false},
        {"ABC notation", "X:1\nT:Air\nM:4/4\nK:C\nCDEF GABc|\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSound(c.block), c.sound) << c.what;
    EXPECT_FALSE(IsSound(wav.substr(0, 12 + 8 + 16)));  // the format is all there
}

TEST(MixerGuardTest, FlacMetadataMustBeACompleteChain)
{
    std::string entry;
    PutLe(entry, 9, 4);
    entry += "TITLE=Abc";
    const std::string comments = Comments(3, "xyz", 1, entry);
    const struct {
        const char* what;
        std::string metadata;
        bool sound;
    } cases[] = {
        {"stream information alone", FlacBlock(true, 0, StreamInfo()), true},
        {"with comments and padding",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(false, 4, comments) + FlacBlock(true, 1, std::string(10, '\0')),
         true},
        {"breaks off after the stream information", FlacBlock(false, 0, StreamInfo()), false},
        {"a block longer than the data", FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 1, "", 100), false},
        {"stream information of the wrong size", FlacBlock(true, 0, StreamInfo() + "1234567"), false},
        {"stream information twice", FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 0, StreamInfo()), false},
        {"no stream information first", FlacBlock(false, 1, "") + FlacBlock(true, 0, StreamInfo()), false},
        {"an invalid block type", FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 127, "abc"), false},
        {"a vendor string past the block",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 4, Comments(1000, "xyz", 0, "")), false},
        {"a comment past the block",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 4, Comments(3, "xyz", 2, entry)), false},
        {"an application block without its name",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(false, 4, comments) + FlacBlock(true, 2, ""), false},
        {"an application block", FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 2, "abcd"), true},
        {"a seek table", FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 3, ""), true},
        {"two seek tables",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(false, 3, "") + FlacBlock(false, 3, "") + FlacBlock(true, 1, ""),
         false},
        {"more comments than the decoder takes",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 4, Comments(0, "", 100001, Repeat(entry, 100001))),
         false},
        {"an empty comment (the mixer crashed on it)",
         FlacBlock(false, 0, StreamInfo()) + FlacBlock(true, 4, Comments(3, "xyz", 1, std::string(4, '\0'))), false},
        {"nothing after the marker", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSound("fLaC" + c.metadata), c.sound) << c.what;
}

TEST(MixerGuardTest, TheSoundSystemRefusesWhatTheMixerMishandles)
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
    // This one made the mixer lose its converter (the sanitizer build
    // reports the leak at exit if it reaches the mixer).
    const std::string flac = "fLaC" + FlacBlock(false, 0, StreamInfo()) + FlacBlock(false, 4, Comments(3, "xy", 0, ""));
    EXPECT_EQ(system->CreateStream(flac.data(), flac.size(), &stream), sound::Result::BadFormat);
    // And this one killed the program with a null pointer inside the mixer.
    const std::string emptyComment = "fLaC" + FlacBlock(false, 0, StreamInfo()) +
                                     FlacBlock(true, 4, Comments(3, "xyz", 1, std::string(4, '\0')));
    EXPECT_EQ(system->CreateStream(emptyComment.data(), emptyComment.size(), &stream), sound::Result::BadFormat);
    for (const std::string& good : {Wav(FmtChunk(1, 8000)), "fLaC" + FlacBlock(true, 0, StreamInfo())}) {
        ASSERT_EQ(system->CreateStream(good.data(), good.size(), &stream), sound::Result::Ok) << good.substr(0, 4);
        EXPECT_EQ(stream->Release(), sound::Result::Ok);
    }
    EXPECT_EQ(system->Release(), sound::Result::Ok);
}
