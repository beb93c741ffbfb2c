// The listening page's model without windows: against a fake sound output
// whose clock the test moves, and once through the real sound layer on SDL's
// dummy driver.
#include "player/Player.h"
#include "player/EngineSoundOutput.h"
#include "player/SoundOutput.h"
#include "support/Mp3Clips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using player::Player;
using player::SoundProgress;
namespace change = player::change;

namespace {

// A sound output whose songs are texts: "song:LENGTH" opens, anything else
// is refused. Time moves only when the test says so.
class FakeSound : public player::SoundOutput
{
public:
    bool startable = true;
    bool deviceOpens = true;  // false: Play and resuming fail as without a device
    std::shared_ptr<const ByteSource> next;  // the song to play on into
    std::shared_ptr<const ByteSource> open;  // the bytes the output holds
    unsigned lengthMs = 0, positionMs = 0;
    bool playing = false, paused = false;
    float volume = -1;
    std::vector<std::string> calls;

    // Plays `ms` further (if it plays), at most to the end.
    void Advance(unsigned ms)
    {
        if (playing && !paused)
            positionMs = std::min(positionMs + ms, lengthMs);
    }

    bool Start(std::string& why) override
    {
        why = startable ? "" : "Audio target 'none' not available";
        return startable;
    }
    bool Open(std::shared_ptr<const ByteSource> bytes) override
    {
        Close();
        std::string text(static_cast<std::size_t>(bytes->State().available), '\0');
        text.resize(bytes->ReadAt(0, text.data(), text.size()));
        if (text.rfind("song:", 0) != 0)
            return false;
        open = std::move(bytes);
        lengthMs = static_cast<unsigned>(std::stoul(text.substr(5)));
        calls.push_back("open " + std::to_string(lengthMs));
        return true;
    }
    void Close() override
    {
        open = nullptr;
        playing = paused = false;
        positionMs = lengthMs = 0;
    }
    unsigned LengthMs() const override { return lengthMs; }
    bool Play(unsigned fromMs, float v) override
    {
        if (!deviceOpens)
            return false;
        playing = true;
        paused = false;
        positionMs = fromMs;
        volume = v;
        calls.push_back("play " + std::to_string(fromMs));
        return true;
    }
    bool SetPaused(bool p) override
    {
        if (!p && !deviceOpens)
            return false;
        paused = p;
        return true;
    }
    std::string OutputError() const override { return deviceOpens ? "" : "no device"; }
    void SetNext(std::shared_ptr<const ByteSource> bytes) override { next = std::move(bytes); }
    void Stop() override { playing = paused = false; }
    void Seek(unsigned ms) override
    {
        positionMs = ms;
        calls.push_back("seek " + std::to_string(ms));
    }
    void SetVolume(float v) override { volume = v; }
    SoundProgress Progress() override { return {positionMs, playing && positionMs == lengthMs}; }
};

// Keeps what the model told.
class Recorder : public player::PlayerObserver
{
public:
    std::vector<unsigned> changes;
    unsigned All() const
    {
        unsigned all = 0;
        for (unsigned what : changes)
            all |= what;
        return all;
    }
    int Count(unsigned bit) const
    {
        int count = 0;
        for (unsigned what : changes)
            count += (what & bit) != 0;
        return count;
    }
    void OnPlayerChanged(unsigned what) override { changes.push_back(what); }
};

class PlayerModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_player.AddObserver(m_recorder);
        m_player.SetDeleteHandler([this](SongId id) {
            // Neither the model nor the sound output holds the song any more.
            EXPECT_EQ(m_player.IndexOf(id), -1);
            for (auto& song : m_songs)
                if (song && song->id == id) {
                    EXPECT_NE(m_sound.open, song->bytes);
                    song.reset();
                }
        });
        ASSERT_TRUE(m_player.StartSound());
    }

    // Songs "A", "B", ... of the given lengths (0: one the output refuses).
    void Add(std::vector<unsigned> lengths)
    {
        for (unsigned length : lengths) {
            auto song = std::make_unique<SongRecord>("1", wxString(wxUniChar('A' + m_songs.size())));
            const std::string bytes = length ? "song:" + std::to_string(length) : "<html>500</html>";
            song->bytes->Append(bytes.data(), bytes.size());
            song->bytes->Complete();
            song->SetState(SongState::Loaded);
            m_player.Add(*song);
            m_songs.push_back(std::move(song));
        }
    }
    std::string Order() const
    {
        std::string order;
        for (int i = 0; i < m_player.Count(); ++i)
            order += m_player.SongAt(i).Title().utf8_string();
        return order;
    }
    std::string CurrentTitle() const
    {
        return m_player.Current() < 0 ? "-" : m_player.SongAt(m_player.Current()).Title().utf8_string();
    }
    // Moves the clock and lets the model look, as the view's timer does.
    void PlayFor(unsigned ms)
    {
        m_sound.Advance(ms);
        m_player.Tick();
    }

    FakeSound m_sound;
    Player m_player{m_sound};
    Recorder m_recorder;
    std::vector<std::unique_ptr<SongRecord>> m_songs;
};

}  // namespace

TEST_F(PlayerModelTest, TheFirstSongWaitsOpenAndLaterOnesAreAppended)
{
    EXPECT_EQ(m_player.Current(), -1);
    EXPECT_FALSE(m_player.CanPlay());
    m_recorder.changes.clear();
    Add({3000});
    EXPECT_EQ(m_player.Current(), 0);
    EXPECT_TRUE(m_player.IsLoaded());
    EXPECT_FALSE(m_player.IsPlaying());
    EXPECT_EQ(m_player.LengthMs(), 3000u);
    EXPECT_TRUE(m_player.CanPlay());
    EXPECT_FALSE(m_player.CanStep());
    EXPECT_EQ(m_recorder.changes.size(), 1u) << "one operation, one call";
    EXPECT_EQ(m_recorder.All() & (change::kSongs | change::kCurrent), change::kSongs | change::kCurrent);

    m_player.Activate(0);  // the current song: nothing
    EXPECT_FALSE(m_player.IsPlaying());
    Add({2000, 1000});
    m_player.Add(*m_songs[1]);  // a song listed already stays once
    EXPECT_EQ(Order(), "ABC");
    EXPECT_EQ(CurrentTitle(), "A");
    EXPECT_TRUE(m_player.CanStep());
    EXPECT_EQ(m_player.IndexOf(m_songs[2]->id), 2);
    EXPECT_NE(m_songs[1]->id, m_songs[2]->id);
}

TEST_F(PlayerModelTest, NextAndPreviousWrapAndPlayOnlyWhenThePlayerWasPlaying)
{
    Add({3000, 3000, 3000});
    const struct {
        void (Player::*step)();
        const char* before;  // "stopped", "playing" or "paused"
        const char* title;
        bool playing;
    } cases[] = {
        {&Player::Previous, "stopped", "C", false}, {&Player::Next, "stopped", "A", false},
        {&Player::Next, "playing", "B", true},      {&Player::Next, "paused", "C", true},
        {&Player::Next, "playing", "A", true},      {&Player::Previous, "paused", "C", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        if (std::string(c.before) != "stopped") {
            m_player.Play();
            PlayFor(500);
        }
        if (std::string(c.before) == "paused")
            m_player.Pause();
        m_recorder.changes.clear();
        (m_player.*c.step)();
        EXPECT_EQ(CurrentTitle(), c.title);
        EXPECT_EQ(m_player.IsPlaying(), c.playing);
        EXPECT_FALSE(m_player.IsPaused());
        EXPECT_EQ(m_sound.playing, c.playing);
        EXPECT_EQ(m_sound.positionMs, 0u) << "a new song starts from its beginning";
        EXPECT_TRUE(m_recorder.All() & change::kStepped);
        m_player.Stop();
    }
}

TEST_F(PlayerModelTest, PauseResumesAtTheShownMarkAndStopRewinds)
{
    Add({205500});
    m_player.PlayPause();
    EXPECT_TRUE(m_player.IsPlaying());
    EXPECT_TRUE(m_player.NeedsTicks());
    PlayFor(10000);
    EXPECT_EQ(m_player.PositionMs(), 10000u);
    PlayFor(333);
    m_player.PlayPause();
    EXPECT_TRUE(m_player.IsPaused());
    EXPECT_TRUE(m_sound.paused);
    EXPECT_FALSE(m_player.NeedsTicks());
    PlayFor(5000);  // nothing moves while paused
    EXPECT_EQ(m_player.PositionMs(), 10333u);
    // Resumed from the per-mille mark that the slider shows: 50 × 205.5 ms.
    m_player.PlayPause();
    EXPECT_FALSE(m_player.IsPaused());
    EXPECT_EQ(m_sound.calls.back(), "seek 10275");

    m_player.Stop();
    EXPECT_FALSE(m_player.IsPlaying());
    EXPECT_TRUE(m_player.IsStopped());
    EXPECT_EQ(m_player.PositionMs(), 0u);
    EXPECT_FALSE(m_player.CanSeek());
    m_player.Play();
    EXPECT_EQ(m_sound.calls.back(), "play 0");
    EXPECT_FALSE(m_player.IsStopped());
}

TEST_F(PlayerModelTest, SeeksStayWithinThePlayingSongAndAreTold)
{
    Add({3000});
    m_player.SeekTo(1000);  // not playing: nowhere to seek
    EXPECT_EQ(m_recorder.Count(change::kSeeked), 0);
    m_player.Play();
    m_player.SeekTo(1500);
    EXPECT_EQ(m_sound.positionMs, 1500u);
    EXPECT_EQ(m_player.PositionMs(), 1500u);
    m_player.SeekTo(9000);
    EXPECT_EQ(m_sound.positionMs, 3000u);
    m_player.Pause();
    m_player.SeekTo(300);  // a paused song moves too, and resumes there
    EXPECT_TRUE(m_sound.paused);
    EXPECT_EQ(m_recorder.Count(change::kSeeked), 3);
    m_player.Play();
    EXPECT_EQ(m_sound.positionMs, 300u);
}

TEST_F(PlayerModelTest, VolumeWaitsForPlayAndIsClamped)
{
    Add({3000});
    EXPECT_EQ(m_player.Volume(), Player::kDefaultVolume);
    m_player.SetVolume(204);
    EXPECT_EQ(m_sound.volume, -1.0f) << "nothing plays yet";
    m_player.Play();
    EXPECT_FLOAT_EQ(m_sound.volume, 0.8f);
    m_player.SetVolume(51);
    EXPECT_FLOAT_EQ(m_sound.volume, 0.2f);
    m_player.SetVolume(900);
    EXPECT_EQ(m_player.Volume(), Player::kVolumeSteps);
    EXPECT_EQ(m_recorder.Count(change::kVolume), 3);
}

TEST_F(PlayerModelTest, TheEndOfASongPlaysTheNextPassingOverRefusedSongsOnceRound)
{
    Add({1000, 0, 1000});
    m_player.Play();
    PlayFor(999);
    EXPECT_EQ(CurrentTitle(), "A");
    PlayFor(1);
    EXPECT_EQ(m_recorder.Count(change::kSongEnded), 1);
    EXPECT_EQ(CurrentTitle(), "C") << "B is refused: passed over";
    EXPECT_TRUE(m_player.IsLoaded());
    EXPECT_EQ(m_sound.calls.back(), "play 0");
    PlayFor(1000);
    EXPECT_EQ(CurrentTitle(), "A") << "wraps to the first";

    // With every other song refused, the one that ended starts again.
    m_player.Delete(2);
    PlayFor(1000);
    EXPECT_EQ(CurrentTitle(), "A");
    EXPECT_TRUE(m_sound.playing);
    EXPECT_EQ(m_recorder.Count(change::kSongEnded), 3);
}

TEST_F(PlayerModelTest, ARefusedSongIsCurrentWithNothingToPlayAndTheRunGoesOn)
{
    Add({3000, 0, 3000});
    m_player.Next();
    EXPECT_TRUE(m_player.IsRefused());
    EXPECT_FALSE(m_player.IsPlaying());
    m_player.PlayPause();  // nothing to play
    EXPECT_FALSE(m_player.IsPlaying());
    EXPECT_EQ(m_sound.open, nullptr);

    m_player.Previous();
    m_player.Play();
    m_player.Next();
    EXPECT_TRUE(m_player.IsRefused());
    EXPECT_TRUE(m_player.IsPlaying()) << "the run stays on for the next song";
    EXPECT_FALSE(m_player.NeedsTicks());
    EXPECT_FALSE(m_player.CanSeek());
    m_player.Next();
    EXPECT_TRUE(m_sound.playing);
    EXPECT_EQ(CurrentTitle(), "C");
}

TEST_F(PlayerModelTest, MovesKeepTheCurrentSong)
{
    Add({3000, 3000, 3000, 3000});
    const struct {
        PlaylistMove move;
        int index, current;
        const char* order;
    } cases[] = {
        {PlaylistMove::Top, 2, 2, "CABD"}, {PlaylistMove::Bottom, 0, 3, "ABDC"}, {PlaylistMove::Up, 0, 1, "ABDC"},
        {PlaylistMove::Down, 3, 1, "ABDC"}, {PlaylistMove::Down, 1, 1, "ADBC"},
    };
    for (const auto& c : cases) {
        m_player.Activate(c.current);
        const std::string current = CurrentTitle();
        m_player.Move(c.index, c.move);
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(CurrentTitle(), current);
        EXPECT_TRUE(m_sound.playing) << "the player is not touched";
    }
}

TEST_F(PlayerModelTest, ADroppedSongTakesItsPlaceAndTheCurrentSongPlaysOn)
{
    Add({3000, 3000, 3000, 3000});
    const struct {
        int index, onto, current;
        const char* order;
    } cases[] = {
        // One after the other, from ABCD.
        {0, 2, 1, "BCAD"}, {3, 0, 1, "DBCA"}, {1, -1, 1, "DCAB"}, {2, 2, 2, "DCAB"}, {2, 0, 2, "ADCB"},
    };
    for (const auto& c : cases) {
        m_player.Activate(c.current);
        const std::string current = CurrentTitle();
        m_player.Drop(c.index, c.onto);
        EXPECT_EQ(Order(), c.order) << c.index << " onto " << c.onto;
        EXPECT_EQ(CurrentTitle(), current);
        EXPECT_TRUE(m_sound.playing) << "the player is not touched";
    }
}

TEST_F(PlayerModelTest, RenameWritesTheTitle)
{
    Add({3000, 3000});
    m_recorder.changes.clear();
    m_player.Rename(1, "Second");
    EXPECT_EQ(m_songs[1]->Title(), "Second");
    EXPECT_EQ(m_recorder.All() & change::kPlayback, 0u) << "not the song in the player";
    m_player.Rename(0, "Premier");
    EXPECT_TRUE(m_recorder.All() & change::kPlayback);
}

TEST_F(PlayerModelTest, DeleteLetsGoOfTheSongBeforeItsOwnerFreesIt)
{
    Add({3000, 3000, 3000, 3000});  // ABCD
    m_player.Activate(2);
    m_player.Delete(0);  // above the current song
    EXPECT_EQ(Order(), "BCD");
    EXPECT_EQ(CurrentTitle(), "C");
    EXPECT_EQ(m_songs[0], nullptr) << "the owner was told";

    m_recorder.changes.clear();
    m_player.Delete(1);  // the current song, playing: the next plays
    EXPECT_EQ(Order(), "BD");
    EXPECT_EQ(CurrentTitle(), "D");
    EXPECT_TRUE(m_sound.playing);
    EXPECT_TRUE(m_recorder.All() & change::kStepped);
    m_player.Delete(1);  // the last one: wraps to the first
    EXPECT_EQ(CurrentTitle(), "B");

    m_player.Delete(0);  // the only one: the player empties
    EXPECT_EQ(m_player.Count(), 0);
    EXPECT_EQ(m_player.Current(), -1);
    EXPECT_FALSE(m_player.IsPlaying());
    EXPECT_FALSE(m_player.CanPlay());
    EXPECT_EQ(m_sound.open, nullptr);
    for (const auto& song : m_songs)
        EXPECT_EQ(song, nullptr);
    m_player.Delete(0);  // nothing left: nothing happens
}

TEST(PlayerModelWithoutSound, ThePlaylistWorksAndNothingPlays)
{
    FakeSound sound;
    sound.startable = false;
    Player player(sound);
    EXPECT_FALSE(player.StartSound());
    EXPECT_EQ(player.SoundError(), "Audio target 'none' not available");
    SongRecord a("1", "A"), b("2", "B");
    const std::string bytes = "song:3000";
    a.bytes->Append(bytes.data(), bytes.size());
    a.bytes->Complete();
    b.bytes->Append(bytes.data(), bytes.size());
    b.bytes->Complete();
    player.Add(a);
    player.Add(b);
    EXPECT_TRUE(player.IsRefused());
    EXPECT_FALSE(player.CanPlay());
    player.PlayPause();
    EXPECT_FALSE(player.IsPlaying());
    player.Next();
    EXPECT_EQ(player.Current(), 1);
    EXPECT_EQ(sound.open, nullptr);
}

TEST(PlayerModelOnEngine, PlaysThroughTheSoundEngineAndMovesOnAtTheEnd)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    player::EngineSoundOutput sound;
    Player player(sound);
    ASSERT_TRUE(player.StartSound()) << player.SoundError();
    auto first = std::make_unique<SongRecord>("1", "A"), second = std::make_unique<SongRecord>("2", "B");
    const std::string clip = MakeToneMp3(600), longer = MakeToneMp3(3000);
    first->bytes->Append(clip.data(), clip.size());
    first->bytes->Complete();
    second->bytes->Append(longer.data(), longer.size());
    second->bytes->Complete();
    player.SetDeleteHandler([&](SongId id) {
        if (first && id == first->id)
            first.reset();
    });
    player.Add(*first);
    player.Add(*second);
    EXPECT_EQ(player.LengthMs(), 600u);

    player.Play();
    ASSERT_TRUE(player.IsPlaying()) << player.SoundError();
    // Ticks as the view's timer gives them, until the short clip has ended.
    const auto start = std::chrono::steady_clock::now();
    while (player.Current() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        player.Tick();
        std::this_thread::yield();
    }
    EXPECT_EQ(player.Current(), 1);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.LengthMs(), 3000u);

    // The first song's bytes go while the second plays (the sanitizer build
    // catches any later use).
    player.Delete(0);
    EXPECT_EQ(first, nullptr);
    player.SeekTo(2000);
    EXPECT_GE(player.PositionMs(), 2000u);
    player.Delete(0);
    EXPECT_EQ(player.Current(), -1);
}

TEST(PlayerModelOnEngine, ASeekMadeAfterTheSoundEndedStillEndsTheSong)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    player::EngineSoundOutput sound;
    Player player(sound);
    ASSERT_TRUE(player.StartSound());
    Recorder recorder;
    player.AddObserver(recorder);
    SongRecord song("1", "A");
    const std::string clip = MakeToneMp3(1500);
    song.bytes->Append(clip.data(), clip.size());
    song.bytes->Complete();
    player.Add(song);
    player.Play();
    ASSERT_TRUE(player.IsPlaying()) << player.SoundError();

    // A click at the end of the slider seeks there, and the sound ends...
    player.SeekTo(1500);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sound.Engine()->State() != sound::PlayState::Ended && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(sound.Engine()->State(), sound::PlayState::Ended);
    // ... before the view's timer looks; the same click seeks there again.
    player.SeekTo(1500);
    while (recorder.Count(change::kSongEnded) == 0 && std::chrono::steady_clock::now() < until) {
        player.Tick();
        std::this_thread::yield();
    }
    EXPECT_EQ(recorder.Count(change::kSongEnded), 1) << "the song never ended";
    EXPECT_TRUE(player.IsPlaying());  // a lone song starts again
    player.RemoveObserver(recorder);
}
