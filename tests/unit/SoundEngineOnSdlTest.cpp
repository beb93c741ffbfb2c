// The sound engine on SDL's own audio (dummy driver: real time, no sound
// card), for what only the real device shows: its callback thread fed
// sample for sample, its closing, SDL's words when no device opens, and
// signals that still end a playing program.
#include "sound/Engine.h"
#include "support/EngineRecorder.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"
#include "support/SoundCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

using sound::Engine;
using sound::PlayState;
using sound::Track;

namespace {

class SoundEngineOnSdl : public testing::Test
{
protected:
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 0); }

    sound::EngineOptions Options()
    {
        sound::EngineOptions options;
        options.listener = &m_recorder;
        options.closeAfter = std::chrono::milliseconds(200);
        options.tap = &EngineRecorder::Tap;
        options.tapContext = &m_recorder;
        return options;
    }

    const std::string m_song = MakeToneMp3(300, 44100, 128, 2);
    EngineRecorder m_recorder;
    Engine m_engine{Options()};
};

}  // namespace

TEST_F(SoundEngineOnSdl, ASongReachesTheDeviceWholeAndTheDeviceClosesAfterAStop)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(m_song));
    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_TRUE(m_engine.OutputOpen());
    ASSERT_TRUE(m_recorder.WaitFor([&] { return m_recorder.Ended(track->Id()); }));
    EXPECT_EQ(m_engine.State(), PlayState::Ended);
    EXPECT_TRUE(SameSound(m_recorder.Played(), DecodeWholeMp3(m_song)));
    m_engine.Stop();
    EXPECT_TRUE(m_recorder.WaitFor([&] { return !m_engine.OutputOpen(); }));
}

TEST_F(SoundEngineOnSdl, AnOutputThatCannotOpenSaysWhyInSdlsWordsAndPlayTriesAgain)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(m_song));
    ASSERT_TRUE(track);
    const std::string driver = getenv("SDL_AUDIODRIVER");
    // SDL refuses the driver itself; or the driver starts and cannot open
    // its output.
    const struct
    {
        const char* driver;
        const char* why;
    } cases[] = {
        {"no-such-driver", "no-such-driver"},
        {"disk", "/nonexistent-sonvyr/out.raw"},
    };
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-sonvyr/out.raw", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        EXPECT_FALSE(m_engine.Play(*track));
        EXPECT_NE(m_engine.OutputError().find(c.why), std::string::npos) << m_engine.OutputError();
        EXPECT_FALSE(m_engine.OutputOpen());
    }
    unsetenv("SDL_DISKAUDIOFILE");

    // SDL's audio was shut each time: the driver found later just works.
    setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_TRUE(m_engine.OutputError().empty());
    EXPECT_TRUE(m_recorder.WaitFor([&] { return m_recorder.PlayedFrames() > 0; }));
}

// SDL turns SIGINT and SIGTERM into quit events unless told not to, and
// nothing here reads them: a playing program would then ignore a kill or a
// logout.
TEST(SoundEngineDeathTest, InterruptAndTerminateStillEndTheProgramWhilePlaying)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer takes the signals itself and delivers them later";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    for (int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                setenv("SDL_AUDIODRIVER", "dummy", 1);
                const std::string song = MakeToneMp3(2000);
                Engine engine;
                std::unique_ptr<Track> track = engine.Open(Complete(song));
                if (!track || !engine.Play(*track))
                    std::_Exit(2);
                // Delivered before raise returns: a handler of SDL's would
                // return here.
                std::raise(signal);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "")
            << signal;
    }
}
