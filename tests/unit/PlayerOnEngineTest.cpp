// The listening page's model through the real sound engine, on a fake audio
// device and a virtual clock: the test plays period after period and looks
// at the player after each, as the view's timer does.
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "support/FakeAudio.h"
#include "support/Mp3Clips.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using player::Player;
namespace change = player::change;

namespace {

// Counts the changes of one kind the model told.
class ChangeCounter : public player::PlayerObserver
{
public:
    explicit ChangeCounter(unsigned kind) : m_kind(kind) {}
    int count = 0;

private:
    void OnPlayerChanged(unsigned what) override { count += (what & m_kind) != 0; }
    const unsigned m_kind;
};

class PlayerOnEngine : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_player.StartSound()) << m_player.SoundError(); }

    sound::EngineOptions Options()
    {
        sound::EngineOptions options;
        options.audio = &m_audio;
        options.clock = &m_clock;
        return options;
    }
    // Plays on until `done`, ticking the model after each period.
    bool PlayUntil(const std::function<bool()>& done)
    {
        return m_audio.PullUntil([&] {
            m_player.Tick();
            return done();
        });
    }
    // A complete song's record.
    static std::unique_ptr<SongRecord> Song(const std::string& bytes)
    {
        auto song = std::make_unique<SongRecord>();
        song->bytes->Append(bytes.data(), bytes.size());
        song->bytes->Complete();
        return song;
    }

    VirtualClock m_clock;
    FakeAudio m_audio{m_clock};
    player::EngineSoundOutput m_sound{Options()};
    Player m_player{m_sound};
};

}  // namespace

TEST_F(PlayerOnEngine, PlaysThroughTheSoundEngineAndMovesOnAtTheEnd)
{
    auto first = Song(MakeToneMp3(600)), second = Song(MakeToneMp3(3000));
    m_player.SetDeleteHandler([&](SongId id) {
        if (first && id == first->id)
            first.reset();
    });
    m_player.Add(*first);
    m_player.Add(*second);
    EXPECT_EQ(m_player.LengthMs(), 600u);

    m_player.Play();
    ASSERT_TRUE(m_player.IsPlaying()) << m_player.SoundError();
    ASSERT_TRUE(PlayUntil([&] { return m_player.Current() != 0; }));
    EXPECT_EQ(m_player.Current(), 1);
    EXPECT_TRUE(m_player.IsPlaying());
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
    ChangeCounter ends(change::kSongEnded);
    m_player.AddObserver(ends);
    auto song = Song(MakeToneMp3(1500));
    m_player.Add(*song);
    m_player.Play();
    ASSERT_TRUE(m_player.IsPlaying()) << m_player.SoundError();

    // A click at the end of the slider seeks there, and the sound ends...
    m_player.SeekTo(1500);
    ASSERT_TRUE(m_audio.PullUntil([&] { return m_sound.Engine()->State() == sound::PlayState::Ended; }));
    // ... before the view's timer looks; the same click seeks there again.
    m_player.SeekTo(1500);
    EXPECT_TRUE(PlayUntil([&] { return ends.count > 0; })) << "the song never ended";
    EXPECT_EQ(ends.count, 1);
    EXPECT_TRUE(m_player.IsPlaying());  // a lone song starts again
    m_player.RemoveObserver(ends);
}
