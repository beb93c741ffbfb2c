// The sound layer through the real SDL2_mixer, on SDL's dummy driver (real
// time, no sound card).
#include "sound/SoundChannel.h"
#include "sound/SoundStream.h"
#include "sound/SoundSystem.h"
#include "support/Mp3Clips.h"
#include "support/Mp3TagMaker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

using sound::Channel;
using sound::Result;
using sound::Stream;
using sound::System;
using Clock = std::chrono::steady_clock;

namespace {

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

unsigned PositionOf(Channel* channel)
{
    // Starts above the longest clip used here (7425000 ms), so if the call fails without writing
    // it, the equality checks and upper bounds in the tests fail too.
    unsigned position = 12345678;
    EXPECT_EQ(channel->GetPositionMs(&position), Result::Ok);
    return position;
}

// Gives each test its own initialised System, while the tone clips are made once for the suite and
// shared, since the tests only read them. Streams that a test leaves open are left to the System's
// Release in TearDown.
class SoundLayerTest : public testing::Test
{
protected:
    // Runs once, before the first SetUp, so the driver is chosen before Init. The last argument 0
    // of setenv keeps a driver already set in the environment.
    static void SetUpTestSuite()
    {
        // Never make noise from a test run; the suite sets it too.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        s_tone2s = MakeToneMp3(2000);
        s_tone1s = MakeToneMp3(1000);
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_tone2s.empty());
        ASSERT_EQ(System::Create(&m_system), Result::Ok);
        ASSERT_EQ(m_system->Init(), Result::Ok);
    }
    void TearDown() override
    {
        // TearDown runs even after SetUp has failed. If the clip check failed there, Create was
        // not reached and the pointer is still null.
        if (m_system) {
            EXPECT_EQ(m_system->Release(), Result::Ok);
        }
    }

    // Makes a stream in the test's own system. A failure is recorded but does not end the test, so
    // callers assert that the pointer is not null before they use it.
    Stream* Open(const std::string& bytes)
    {
        Stream* stream = nullptr;
        EXPECT_EQ(m_system->CreateStream(bytes.data(), bytes.size(), &stream), Result::Ok);
        return stream;
    }

    static std::string s_tone2s, s_tone1s;
    System* m_system = nullptr;
};

std::string SoundLayerTest::s_tone2s;
std::string SoundLayerTest::s_tone1s;

}  // namespace

TEST_F(SoundLayerTest, LengthOfKnownClipsInMilliseconds)
{
    const std::string tone205 = MakeToneMp3(205500, 8000, 24);
    // 103125 frames for 7425000 ms makes 72 ms a frame; 123 min 45 s is 7425 s.
    const std::string twoHours = MakeRepeatedFrameMp3(103125);  // 123:45
    const struct {
        const char* name;
        const std::string& bytes;
        unsigned lengthMs;
    } clips[] = {
        {"1 s tone", s_tone1s, 1000},
        {"2 s tone", s_tone2s, 2000},
        {"205.5 s tone", tone205, 205500},
        {"123:45 of silence", twoHours, 7425000},
    };
    for (const auto& clip : clips) {
        Stream* stream = Open(clip.bytes);
        ASSERT_NE(stream, nullptr) << clip.name;
        unsigned length = 0;
        EXPECT_EQ(stream->GetLengthMs(&length), Result::Ok);
        EXPECT_EQ(length, clip.lengthMs) << clip.name;
        EXPECT_EQ(stream->Release(), Result::Ok);
    }
}

TEST_F(SoundLayerTest, PositionFollowsRealTimePauseHoldsItAndSeekMovesIt)
{
    Stream* stream = Open(s_tone2s);
    ASSERT_NE(stream, nullptr);
    Channel* channel = nullptr;
    ASSERT_EQ(m_system->PlayStream(stream, true, &channel), Result::Ok);
    ASSERT_NE(channel, nullptr);

    // Created paused: it waits at the start.
    bool paused = false;
    EXPECT_EQ(channel->GetPaused(&paused), Result::Ok);
    EXPECT_TRUE(paused);
    Sleep(300);
    EXPECT_EQ(PositionOf(channel), 0u);

    const Clock::time_point start = Clock::now();
    ASSERT_EQ(channel->SetPaused(false), Result::Ok);
    Sleep(700);
    const long elapsed = MsSince(start);
    unsigned position = PositionOf(channel);
    // The decoder runs a buffer or two ahead of the ear; a loaded machine
    // may lag behind.
    EXPECT_GE(position, 300u);
    // The limit follows the measured time and not the nominal 700 ms, because a sleep can last
    // longer: 750 ms elapsed allows a position up to 1050.
    EXPECT_LE(position, static_cast<unsigned>(elapsed) + 300u);

    ASSERT_EQ(channel->SetPaused(true), Result::Ok);
    EXPECT_EQ(channel->GetPaused(&paused), Result::Ok);
    EXPECT_TRUE(paused);
    // Read again after the pause, because playback went on between the last reading and SetPaused.
    const unsigned held = PositionOf(channel);
    Sleep(400);
    EXPECT_EQ(PositionOf(channel), held);

    // A seek while paused moves the position, and playback goes on from it.
    ASSERT_EQ(channel->SetPositionMs(1500), Result::Ok);
    position = PositionOf(channel);
    EXPECT_GE(position, 1400u);
    EXPECT_LE(position, 1600u);
    ASSERT_EQ(channel->SetPaused(false), Result::Ok);
    Sleep(200);
    EXPECT_GE(PositionOf(channel), 1500u);

    // And a seek while playing, backwards.
    ASSERT_EQ(channel->SetPositionMs(200), Result::Ok);
    // The channel keeps playing, so there is more room above 200 than below. Playback had passed
    // 1500, so 600 or less shows that it went back.
    position = PositionOf(channel);
    EXPECT_GE(position, 100u);
    EXPECT_LE(position, 600u);
}

TEST_F(SoundLayerTest, TheEndReadsExactlyTheLength)
{
    Stream* stream = Open(s_tone1s);
    ASSERT_NE(stream, nullptr);
    Channel* channel = nullptr;
    ASSERT_EQ(m_system->PlayStream(stream, false, &channel), Result::Ok);

    unsigned position = 0, last = 0;
    const Clock::time_point start = Clock::now();
    // The limit turns a channel that does not reach its end into a failed check after the loop
    // instead of a hang.
    while (MsSince(start) < 5000) {
        position = PositionOf(channel);
        // Tested before the two checks below, because 1000 is the end itself and would fail the
        // first. Until then readings may repeat but not go back.
        if (position == 1000)
            break;
        EXPECT_LT(position, 1000u);
        EXPECT_GE(position, last);
        last = position;
        Sleep(10);
    }
    EXPECT_EQ(position, 1000u);
    // The 200 ms below the clip's length allow for the decoder's lead; a position that jumped to
    // the end without playing would fail here.
    EXPECT_GE(MsSince(start), 800);
    // It stays at the end; the channel is over but can be stopped.
    Sleep(200);
    EXPECT_EQ(PositionOf(channel), 1000u);
    EXPECT_EQ(channel->SetPaused(false), Result::InvalidHandle);
    EXPECT_EQ(channel->SetPositionMs(0), Result::InvalidHandle);
    EXPECT_EQ(channel->Stop(), Result::Ok);
    // Called directly because PositionOf expects Ok. An ended channel still tells its position
    // until it is stopped; after Stop even that is refused.
    EXPECT_EQ(channel->GetPositionMs(&position), Result::InvalidHandle);

    // A seek to the very end ends it at once; past the end is refused.
    ASSERT_EQ(m_system->PlayStream(stream, false, &channel), Result::Ok);
    EXPECT_EQ(channel->SetPositionMs(1001), Result::InvalidParam);
    ASSERT_EQ(channel->SetPositionMs(1000), Result::Ok);
    // Much shorter than the 1 s clip, so a reading of 1000 must come from the seek and not from
    // playing through.
    Sleep(400);
    EXPECT_EQ(PositionOf(channel), 1000u);
}

TEST_F(SoundLayerTest, StopThenPlayAgainStartsFromTheBeginning)
{
    Stream* stream = Open(s_tone2s);
    ASSERT_NE(stream, nullptr);
    Channel* channel = nullptr;
    ASSERT_EQ(m_system->PlayStream(stream, false, &channel), Result::Ok);
    Sleep(500);
    EXPECT_GE(PositionOf(channel), 200u);
    ASSERT_EQ(channel->Stop(), Result::Ok);
    EXPECT_EQ(channel->SetPaused(false), Result::InvalidHandle);
    // One Stop finishes a playing channel, so the second is refused. A channel that ran to its end
    // by itself still accepts one Stop, as the test above shows.
    EXPECT_EQ(channel->Stop(), Result::InvalidHandle);

    ASSERT_EQ(m_system->PlayStream(stream, true, &channel), Result::Ok);
    EXPECT_EQ(PositionOf(channel), 0u);
    ASSERT_EQ(channel->SetPaused(false), Result::Ok);
    Sleep(300);
    unsigned position = PositionOf(channel);
    EXPECT_GT(position, 0u);
    EXPECT_LT(position, 1000u);

    // A fresh channel moved before it first sounds starts where it was put.
    ASSERT_EQ(m_system->PlayStream(stream, true, &channel), Result::Ok);
    ASSERT_EQ(channel->SetPositionMs(1200), Result::Ok);
    EXPECT_EQ(PositionOf(channel), 1200u);
    const Clock::time_point resumed = Clock::now();
    ASSERT_EQ(channel->SetPaused(false), Result::Ok);
    position = PositionOf(channel);
    EXPECT_GE(position, 1200u);
    // MsSince is evaluated after the position was read, so it covers at least the time played. If
    // 2 ms have passed, the limit is 1200 + 2 + 160 = 1362.
    EXPECT_LE(position, 1200u + static_cast<unsigned>(MsSince(resumed)) + 160u);  // the decoder's lead
    Sleep(300);
    EXPECT_GT(PositionOf(channel), 1200u);
    EXPECT_LT(PositionOf(channel), 1900u);
}

TEST_F(SoundLayerTest, TaggedMp3PlaysWholeWithItsLength)
{
    namespace tag = mp3tag;
    // Sound tags at both ends. The mixer, handed the ID3v2 tag, copied the
    // 2000-byte title out of its 1 KiB buffer (the sanitizer build saw it).
    const std::string title = tag::Frame("TIT2", '\0' + std::string(1999, 'T'), tag::kTrueSize, 4);
    // The ID3v2 tag stands before the audio; the APE, Lyrics3v2 and ID3v1 tags follow it in that
    // order. The leading "\3" marks the frame's text as UTF-8, as the '\0' in the title marks
    // ISO-8859-1.
    const std::string tagged = tag::Id3v2(4, 0x10, title + tag::Frame("TPE1", "\3Nous", tag::kTrueSize, 4)) +
                               s_tone1s + tag::Ape(2000, true, "Title", "Titre") + tag::Lyrics3v2("la la") +
                               tag::Id3v1("Titre");
    // A frame that claims more than its tag: the tag goes whole.
    const std::string lying = tag::Id3v2(3, 0, tag::Frame("TCOP", "", 0x35000000)) + s_tone1s;
    for (const std::string* song : {&lying, &tagged}) {
        Stream* stream = Open(*song);
        ASSERT_NE(stream, nullptr);
        unsigned length = 0;
        EXPECT_EQ(stream->GetLengthMs(&length), Result::Ok);
        EXPECT_EQ(length, 1000u);
        // The tagged stream stays open, so the one opened after the loop is a second stream from
        // the same bytes.
        if (song == &lying) {
            EXPECT_EQ(stream->Release(), Result::Ok);
        }
    }

    Stream* stream = Open(tagged);
    ASSERT_NE(stream, nullptr);
    Channel* channel = nullptr;
    ASSERT_EQ(m_system->PlayStream(stream, false, &channel), Result::Ok);
    const Clock::time_point start = Clock::now();
    while (PositionOf(channel) != 1000 && MsSince(start) < 5000)
        Sleep(10);
    EXPECT_EQ(PositionOf(channel), 1000u);
    EXPECT_GE(MsSince(start), 800);
}

TEST_F(SoundLayerTest, OnlyMp3IsPlayed)
{
    // One second of a square wave, 8 kHz mono 16-bit PCM: a sound WAV, which
    // the mixer could play, is refused like every other format.
    const auto put = [](std::string& out, unsigned value, int bytes) {
        // Appends the low `bytes` bytes of `value`, lowest first, as RIFF stores numbers: 8000
        // (0x1F40) in 4 bytes becomes 40 1F 00 00.
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string wav = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 36 more header bytes plus 16000 of
    // samples.
    put(wav, 36 + 16000, 4);
    wav += "WAVEfmt ";
    // A 16-byte format chunk: PCM (1), one channel, 8000 samples a second, 16000 bytes a second
    // (8000 x 2), 2 bytes a sample frame, 16 bits a sample.
    put(wav, 16, 4);
    put(wav, 1, 2);
    put(wav, 1, 2);
    put(wav, 8000, 4);
    put(wav, 16000, 4);
    put(wav, 2, 2);
    put(wav, 16, 2);
    wav += "data";
    put(wav, 16000, 4);
    // 8000 samples of 2 bytes fill the 16000 announced. Eight high and eight low samples make a
    // period of 16, so 500 Hz; 0xFFFF - 3000 is 62535, which reads as -3001 in signed 16 bits.
    for (int i = 0; i < 8000; ++i)
        put(wav, i % 16 < 8 ? 3000u : 0xFFFFu - 3000u, 2);

    // A start value that is not null shows that a refused CreateStream clears the pointer itself.
    // It is compared, not dereferenced.
    Stream* stream = reinterpret_cast<Stream*>(1);
    EXPECT_EQ(m_system->CreateStream(wav.data(), wav.size(), &stream), Result::BadFormat);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(SoundLayerTest, VolumeIsKeptPerChannelAndChecked)
{
    Stream* stream = Open(s_tone2s);
    ASSERT_NE(stream, nullptr);
    Channel* channel = nullptr;
    ASSERT_EQ(m_system->PlayStream(stream, true, &channel), Result::Ok);
    float volume = 0.0f;
    EXPECT_EQ(channel->GetVolume(&volume), Result::Ok);
    EXPECT_FLOAT_EQ(volume, 1.0f);  // a fresh channel plays at full volume
    EXPECT_EQ(channel->SetVolume(127 / 255.0f), Result::Ok);
    EXPECT_EQ(channel->SetPaused(false), Result::Ok);
    EXPECT_EQ(channel->GetVolume(&volume), Result::Ok);
    // 127 / 255 is 0.49804. SDL_mixer has 128 volume steps, and neither 63/128 (0.492) nor 64/128
    // (0.5) lies within 0.001 of it, so the channel must return the volume it was given, not the
    // mixer's step.
    EXPECT_NEAR(volume, 0.498f, 0.001f);
    for (float wrong : {-0.1f, 1.5f})
        EXPECT_EQ(channel->SetVolume(wrong), Result::InvalidParam) << wrong;
    EXPECT_EQ(channel->SetVolume(0.0f), Result::Ok);
    EXPECT_EQ(channel->SetVolume(1.0f), Result::Ok);
}

TEST_F(SoundLayerTest, BlocksThatAreNotAudioAreRefused)
{
    std::string noise(100000, '\0');
    unsigned seed = 1;
    for (char& c : noise) {
        // The fixed seed gives the same noise on every run, and unsigned overflow simply wraps.
        // The first seed computed is 0x41C67EA6, whose bits 16 to 23 give the byte 0xC6.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    std::string prose;
    for (int i = 0; i < 3000; ++i)
        prose += "Ceci n'est pas une chanson. ";
    const std::string tone = s_tone1s;
    // Blocks that hold zero bytes are built with explicit lengths, because a plain C string would
    // end at the first zero. Three bytes of the tone are less than the 4-byte header of an MPEG
    // audio frame.
    const struct {
        const char* name;
        std::string bytes;
    } blocks[] = {
        {"an error page", "<html><body><h1>404 Not Found</h1></body></html>"},
        {"noise", noise},
        {"prose", prose},
        {"four bytes", "abcd"},
        {"zero bytes", std::string(4096, '\0')},
        {"the start of an MP3 frame only", tone.substr(0, 3)},
        // Found by fuzzing: a 10-byte tag whose frame claims 889 MB, which
        // the mixer copied from a small buffer.
        {"a tag whose frame lies, then no audio",
         std::string("ID3\x03\0\0\0\0\0\x0aTCOP\x35\0\0\0\0\0\0\0\xb4\x0a\xc4\x0b\0\0\0\0\0\0\0\x27\x01", 35) +
             std::string(4, '\0') + std::string(33, '\xd2') + std::string("\0\0\x01\0\0", 5)},
    };
    for (const auto& block : blocks) {
        Stream* stream = reinterpret_cast<Stream*>(1);
        EXPECT_EQ(m_system->CreateStream(block.bytes.data(), block.bytes.size(), &stream), Result::BadFormat)
            << block.name;
        EXPECT_EQ(stream, nullptr) << block.name;
    }

    Stream* stream = nullptr;
    // Wrong arguments give InvalidParam, where unusable content gives BadFormat above. In turn: a
    // size of zero, no data, and no place for the result.
    EXPECT_EQ(m_system->CreateStream(tone.data(), 0, &stream), Result::InvalidParam);
    EXPECT_EQ(m_system->CreateStream(nullptr, 100, &stream), Result::InvalidParam);
    EXPECT_EQ(m_system->CreateStream(tone.data(), tone.size(), nullptr), Result::InvalidParam);
}

TEST_F(SoundLayerTest, TheLastPlayReplacesTheOneBefore)
{
    Stream* first = Open(s_tone2s);
    Stream* second = Open(s_tone1s);
    ASSERT_TRUE(first && second);
    Channel* a = nullptr;
    Channel* b = nullptr;
    ASSERT_EQ(m_system->PlayStream(first, false, &a), Result::Ok);
    Sleep(300);
    ASSERT_EQ(m_system->PlayStream(second, true, &b), Result::Ok);
    unsigned position = 0;
    EXPECT_EQ(a->GetPositionMs(&position), Result::InvalidHandle);
    EXPECT_EQ(a->SetPaused(false), Result::InvalidHandle);
    EXPECT_EQ(b->SetPaused(false), Result::Ok);
    Sleep(300);
    EXPECT_GT(PositionOf(b), 0u);

    // Releasing a stream stops what plays it; its channel goes with it.
    EXPECT_EQ(second->Release(), Result::Ok);
    // `b` still holds a channel at this point, so the null checked below must come from this
    // refused call.
    ASSERT_EQ(m_system->PlayStream(second, false, &b), Result::InvalidHandle);
    EXPECT_EQ(b, nullptr);

    // A stream belongs to the system that made it.
    System* other = nullptr;
    ASSERT_EQ(System::Create(&other), Result::Ok);
    ASSERT_EQ(other->Init(), Result::Ok);
    EXPECT_EQ(other->PlayStream(first, false, &b), Result::InvalidHandle);
    EXPECT_EQ(other->Release(), Result::Ok);
    // The shared output is still open for this system.
    ASSERT_EQ(m_system->PlayStream(first, false, &a), Result::Ok);
    Sleep(300);
    EXPECT_GT(PositionOf(a), 0u);
}

// A plain TEST, because the fixture would hand over a system that is already initialised and the
// state before Init is checked first. The test therefore sets the driver and releases the system
// itself.
TEST(SoundSystemTest, CallsOutOfOrderAreRefused)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    System* system = nullptr;
    ASSERT_EQ(System::Create(&system), Result::Ok);
    const std::string tone = MakeToneMp3(500);
    Stream* stream = nullptr;
    EXPECT_EQ(system->CreateStream(tone.data(), tone.size(), &stream), Result::NotInitialised);
    ASSERT_EQ(system->Init(), Result::Ok);
    EXPECT_EQ(system->Init(), Result::AlreadyInitialised);
    ASSERT_EQ(system->CreateStream(tone.data(), tone.size(), &stream), Result::Ok);
    // Close frees the streams; the system can start again.
    EXPECT_EQ(system->Close(), Result::Ok);
    Channel* channel = nullptr;
    // The system's state is reported before the stream's: the same stale pointer gives
    // NotInitialised here and InvalidHandle once Init has run again.
    EXPECT_EQ(system->PlayStream(stream, false, &channel), Result::NotInitialised);
    ASSERT_EQ(system->Init(), Result::Ok);
    EXPECT_EQ(system->PlayStream(stream, false, &channel), Result::InvalidHandle);
    EXPECT_EQ(system->Release(), Result::Ok);
}

TEST(SoundSystemTest, NoUsableDriverFailsCleanlyTellsWhyAndALaterInitWorks)
{
    const char* before = std::getenv("SDL_AUDIODRIVER");
    // Copied into a string because the setenv calls below may change the storage that getenv
    // points to. An unset variable becomes the empty string, which is replaced by "dummy" later.
    const std::string saved = before ? before : "";
    // SDL refuses the driver itself; or the driver starts and cannot open
    // its output (the mixer's step).
    const struct {
        const char* driver;
        const char* why;
    } cases[] = {
        {"no-such-driver", "no-such-driver"},
        {"disk", "/nonexistent-sonvyr/out.raw"},
    };
    // SDL's disk driver writes the sound to this file. The directory is meant not to exist, so
    // opening it fails.
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-sonvyr/out.raw", 1);
    for (const auto& c : cases) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        System* system = nullptr;
        ASSERT_EQ(System::Create(&system), Result::Ok);
        EXPECT_EQ(system->Init(), Result::OutputFailed) << c.driver;
        EXPECT_NE(system->OutputError().find(c.why), std::string::npos) << system->OutputError();
        const std::string tone = MakeToneMp3(500);
        Stream* stream = nullptr;
        // A failed Init leaves the system uninitialised: streams are refused, but Close is
        // accepted.
        EXPECT_EQ(system->CreateStream(tone.data(), tone.size(), &stream), Result::NotInitialised);
        EXPECT_EQ(system->Close(), Result::Ok);

        // The same System object tries again with a usable driver; success must also clear the old
        // error text.
        setenv("SDL_AUDIODRIVER", saved.empty() ? "dummy" : saved.c_str(), 1);
        EXPECT_EQ(system->Init(), Result::Ok);
        EXPECT_EQ(system->OutputError(), "");
        EXPECT_EQ(system->CreateStream(tone.data(), tone.size(), &stream), Result::Ok);
        EXPECT_EQ(system->Release(), Result::Ok);
    }
    unsetenv("SDL_DISKAUDIOFILE");
}

// SDL turns SIGINT and SIGTERM into quit events by default, and nothing here
// reads them: a playing program would then ignore a kill or a logout.
TEST(SoundSystemDeathTest, InterruptAndTerminateStillEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    for (int signal : {SIGINT, SIGTERM}) {
        // The child exits with 2 if playback could not be started and with 0 if it outlives the
        // signal by 2 s. The matcher accepts neither, only death by that signal. It is raised
        // after Init and PlayStream, when SDL would already have put its own handlers in place.
        EXPECT_EXIT(
            {
                setenv("SDL_AUDIODRIVER", "dummy", 1);
                System* system = nullptr;
                Stream* stream = nullptr;
                Channel* channel = nullptr;
                const std::string tone = MakeToneMp3(2000);
                if (System::Create(&system) != Result::Ok || system->Init() != Result::Ok ||
                    system->CreateStream(tone.data(), tone.size(), &stream) != Result::Ok ||
                    system->PlayStream(stream, false, &channel) != Result::Ok)
                    std::_Exit(2);
                std::raise(signal);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "")
            << signal;
    }
}
