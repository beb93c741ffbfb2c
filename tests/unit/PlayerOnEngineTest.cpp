// The listening model through the real sound engine, on a fake audio device
// and a virtual clock, its events handed over as the program hands them:
// the engine's news moves the model, nobody looks.
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "support/ChangeRecorder.h"
#include "support/FakeAudio.h"
#include "support/ManualDispatcher.h"
#include "support/Mp3Clips.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

using player::Player;
using player::PlayState;
namespace change = player::change;

namespace {

// Frames the device was handed that were not silence.
struct Heard
{
    static void Tap(void* self, const float* frames, int played, int)
    {
        int sounding = 0;
        for (int i = 0; i < played * 2; ++i)
            sounding += frames[i] != 0.0f;
        static_cast<Heard*>(self)->samples += sounding;
    }
    std::atomic<long> samples{0};
};

std::unique_ptr<SongRecord> WholeSong(const std::string& bytes)
{
    auto song = std::make_unique<SongRecord>("", "");
    song->bytes->Append(bytes.data(), bytes.size());
    song->bytes->Complete();
    song->SetState(SongState::Loaded);
    return song;
}

class PlayerOnEngine : public testing::Test
{
protected:
    void SetUp() override
    {
        m_connection = m_player.Connect(m_changes);
        ASSERT_TRUE(m_player.StartSound()) << m_player.SoundError();
    }
    // Plays on, period after period, handing the engine's news to the
    // player after each, until `done`.
    bool PlayUntil(const std::function<bool()>& done)
    {
        return m_audio.PullUntil([&] {
            m_dispatcher.RunPending();
            return done();
        });
    }

    ManualDispatcher m_dispatcher;
    VirtualClock m_clock;
    FakeAudio m_audio{m_clock};
    Heard m_heard;
    player::EngineSoundOutput m_sound{m_dispatcher, m_audio.EngineOptions(&Heard::Tap, &m_heard)};
    Player m_player{m_sound};
    ChangeRecorder m_changes;
    Connection m_connection;
};

}  // namespace

TEST_F(PlayerOnEngine, PlaysThroughTheSoundEngineAndMovesOnAtTheEnd)
{
    auto first = WholeSong(MakeToneMp3(600)), second = WholeSong(MakeToneMp3(3000));
    m_player.SetDeleteHandler([&](SongId id) {
        if (first && id == first->id)
            first.reset();
    });
    m_player.Add(*first);
    m_player.Add(*second);
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return m_player.LengthMs() == 600; }));

    m_player.Play();
    ASSERT_EQ(m_player.State(), PlayState::Playing) << m_player.SoundError();
    ASSERT_TRUE(PlayUntil([&] { return m_player.Current() == 1; }));
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    EXPECT_EQ(m_changes.Count(change::kSongEnded), 1);
    EXPECT_EQ(m_player.LengthMs(), 3000u);

    // The first song's bytes go while the second plays (the sanitizer build
    // catches any later use).
    m_player.Delete(0);
    EXPECT_EQ(first, nullptr);
    m_player.SeekTo(2000);
    EXPECT_GE(m_player.PositionMs(), 2000u);
    m_player.Delete(0);
    EXPECT_EQ(m_player.Current(), -1);
}

TEST_F(PlayerOnEngine, ASeekMadeAfterTheSoundEndedStillEndsTheSong)
{
    auto song = WholeSong(MakeToneMp3(1500));
    m_player.Add(*song);
    m_player.Play();
    ASSERT_EQ(m_player.State(), PlayState::Playing) << m_player.SoundError();

    // A click at the end of the slider seeks there, and the sound ends...
    m_player.SeekTo(1500);
    ASSERT_TRUE(m_audio.PullUntil([&] { return m_sound.Engine()->State() == sound::PlayState::Ended; }));
    // ... and the same click seeks there again before the end is told.
    m_player.SeekTo(1500);
    ASSERT_TRUE(PlayUntil([&] { return m_changes.Count(change::kSongEnded) > 0; }))
        << "the song never ended";
    EXPECT_EQ(m_changes.Count(change::kSongEnded), 1);
    EXPECT_EQ(m_player.State(), PlayState::Playing);  // a lone song starts again
}

TEST_F(PlayerOnEngine, APausedSongSentToItsEndThenPlayedMovesOnToTheNextOneThatIsHeard)
{
    auto first = WholeSong(MakeToneMp3(2000)), second = WholeSong(MakeToneMp3(3000));
    m_player.Add(*first);
    m_player.Add(*second);
    m_player.Play();
    ASSERT_TRUE(PlayUntil([&] { return m_player.PositionNow() >= 500; }));
    m_player.Pause();
    m_player.SeekTo(m_player.LengthMs());  // the End key, or a media key's position
    // Paused, the engine decodes on from there into the next song, which
    // takes over at once: the player hears of it and stays paused.
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return m_player.Current() == 1; }));
    EXPECT_EQ(m_player.State(), PlayState::Paused);

    m_player.Play();
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    const long heardBefore = m_heard.samples;
    ASSERT_TRUE(PlayUntil([&] { return m_player.PositionNow() >= 300 && m_heard.samples > heardBefore; }))
        << "the next song stays silent at " << m_player.PositionNow() << " ms";
    EXPECT_EQ(m_player.Current(), 1);
}
