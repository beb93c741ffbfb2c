// The listening model without windows, against a fake sound output whose
// clock the test moves and whose events the test tells.
#include "player/Player.h"
#include "player/SoundOutput.h"
#include "support/ChangeRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using player::Player;
using player::PlayState;
namespace change = player::change;

namespace {

// A sound output whose songs are texts: "song:LENGTH" opens, anything else
// is refused at once. Time moves only when the test says so, and the
// events come when the test plays a song to its end or tells them.
class FakeSound : public player::SoundOutput
{
public:
    bool startable = true;
    bool deviceOpens = true;  // false: Play and resuming fail as without a device
    std::shared_ptr<const ByteSource> next;  // the song to play on into
    std::shared_ptr<const ByteSource> open;  // the bytes the output holds
    player::SoundId openId = 0, nextId = 0;
    unsigned lengthMs = 0, positionMs = 0;
    bool playing = false, paused = false;
    // No test expects -1 from the player, so it shows that no volume has reached the output yet.
    float volume = -1;
    // Successful opens, growth, successful plays and seeks are logged. Pausing, stopping, closing
    // and volume changes leave no entry, so calls.back() may be older than the last thing done to
    // the output.
    std::vector<std::string> calls;
    player::SoundListener* listener = nullptr;

    // Plays `ms` further (if it plays), at most to the end, which it tells.
    void Advance(unsigned ms)
    {
        if (!playing || paused)
            return;
        // Time past the end is dropped, not carried into the next song: at 900 of 1000, 500 more
        // stops at 1000.
        positionMs = std::min(positionMs + ms, lengthMs);
        if (positionMs == lengthMs) {
            // Cleared before the end is told, because the listener may open and play the next song
            // from inside SoundEnded. Clearing it afterwards would stop that new song.
            playing = false;
            // The 0 says that no other song took over. The takeover without a gap is told by hand
            // in the test that needs it.
            listener->SoundEnded(openId, 0);
        }
    }

    void SetListener(player::SoundListener* l) override { listener = l; }
    bool Start(std::string& why) override
    {
        why = startable ? "" : "Audio target 'none' not available";
        return startable;
    }
    player::SoundId Open(std::shared_ptr<const ByteSource> bytes) override
    {
        // Closing comes first, so a refused song leaves the output empty instead of still holding
        // the one before.
        Close();
        std::string text(static_cast<std::size_t>(bytes->State().available), '\0');
        // Trimmed to what was really read, which may be less than was announced as available.
        text.resize(bytes->ReadAt(0, text.data(), text.size()));
        if (text.rfind("song:", 0) != 0)
            return 0;
        // Moved only after the text has been read, since `bytes` is empty from here on.
        open = std::move(bytes);
        // The digits after the five characters of "song:" are the length: "song:3000" lasts 3000
        // ms. "song:0" opens as well, with a length of 0.
        lengthMs = static_cast<unsigned>(std::stoul(text.substr(5)));
        calls.push_back("open " + std::to_string(lengthMs));
        openId = ++m_lastId;
        return openId;
    }
    // The song lined up by SetNext and the log of calls are left as they are; just the open song
    // is let go.
    void Close() override
    {
        open = nullptr;
        openId = 0;
        playing = paused = false;
        positionMs = lengthMs = 0;
    }
    void BytesGrew() override { calls.push_back("grew"); }
    unsigned LengthMs() const override { return lengthMs; }
    bool Play(unsigned fromMs, float v) override
    {
        // A refused play changes nothing and logs nothing, so the state before it can still be
        // checked.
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
        // Resuming needs the device; pausing succeeds without one.
        if (!p && !deviceOpens)
            return false;
        paused = p;
        return true;
    }
    std::string OutputError() const override { return deviceOpens ? "" : "no device"; }
    // Null takes the lined-up song away and gives id 0. The bytes are not looked at here, so even
    // a text that Open would refuse gets an id.
    player::SoundId SetNext(std::shared_ptr<const ByteSource> bytes) override
    {
        next = std::move(bytes);
        nextId = next ? ++m_lastId : 0;
        return nextId;
    }
    // The song stays open under the same id, with its position where it was; letting go of it is
    // left to Close.
    void Stop() override { playing = paused = false; }
    // Takes the position as given, without a limit, so a test that sees it kept within the song is
    // seeing the player's own clamping.
    void Seek(unsigned ms) override
    {
        positionMs = ms;
        calls.push_back("seek " + std::to_string(ms));
    }
    void SetVolume(float v) override { volume = v; }
    unsigned PositionMs() const override { return positionMs; }

private:
    // Shared by Open and SetNext and raised before use: no two songs get the same id, and 0 stays
    // free to mean none.
    player::SoundId m_lastId = 0;
};

// A player on the fake sound, with the test as owner of the songs. The player works on the records
// themselves, and the delete handler is where the owner learns that it may free one.
class PlayerModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_connection = m_player.Connect(m_recorder);
        // Runs inside Delete, so its checks see the state at the very moment the song may be
        // freed.
        m_player.SetDeleteHandler([this](SongId id) {
            // Neither the model nor the sound output holds the song any more.
            EXPECT_EQ(m_player.IndexOf(id), -1);
            for (auto& song : m_songs)
                if (song && song->id == id) {
                    EXPECT_NE(m_sound.open, song->bytes);
                    // The slot stays, empty. Indices into m_songs therefore keep their meaning
                    // after a delete, while those in the playlist move up.
                    song.reset();
                }
        });
        ASSERT_TRUE(m_player.StartSound());
    }

    // Songs "A", "B", ... of the given lengths (0: one the output refuses).
    void Add(std::vector<unsigned> lengths)
    {
        for (unsigned length : lengths) {
            // The letter comes from the count of slots, freed ones included, so a second Add goes
            // on where the first ended: after "A", the next is "B".
            auto song = std::make_unique<SongRecord>("", wxString(wxUniChar('A' + m_songs.size())));
            const std::string bytes = length ? "song:" + std::to_string(length) : "<html>500</html>";
            // Filled and completed before the player gets it: the first song added is opened at
            // once, and the fake reads the length from the text as it opens.
            song->bytes->Append(bytes.data(), bytes.size());
            song->bytes->Complete();
            song->SetState(SongState::Loaded);
            m_player.Add(*song);
            // Moving the pointer leaves the record at its address, so the reference just given to
            // the player stays good.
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
        // "-" stands for an empty player, whose current index is -1; SongAt is not asked then.
        return m_player.Current() < 0 ? "-" : m_player.SongAt(m_player.Current()).Title().utf8_string();
    }
    // Moves the clock: the sound plays on, and tells its end.
    void PlayFor(unsigned ms) { m_sound.Advance(ms); }

    FakeSound m_sound;
    // Built on m_sound, so it has to be declared after it.
    Player m_player{m_sound};
    ChangeRecorder m_recorder;
    Connection m_connection;
    std::vector<std::unique_ptr<SongRecord>> m_songs;
};

}  // namespace

TEST_F(PlayerModelTest, TheFirstSongWaitsOpenAndLaterOnesAreAppended)
{
    EXPECT_EQ(m_player.Current(), -1);
    EXPECT_FALSE(m_player.CanPlay());
    // Forgets what connecting and starting the sound may have told, so that the count below is
    // that of Add alone.
    m_recorder.changes.clear();
    Add({3000});
    EXPECT_EQ(m_player.Current(), 0);
    EXPECT_TRUE(m_player.IsLoaded());
    EXPECT_FALSE(m_player.PlaybackOn());
    EXPECT_EQ(m_player.LengthMs(), 3000u);
    EXPECT_TRUE(m_player.CanPlay());
    EXPECT_FALSE(m_player.CanStep());
    EXPECT_EQ(m_recorder.changes.size(), 1u) << "one operation, one call";
    // Compared with the whole mask, not just with zero: both bits have to be set, and others may
    // be too.
    EXPECT_EQ(m_recorder.All() & (change::kSongs | change::kCurrent), change::kSongs | change::kCurrent);

    m_player.Activate(0);  // the current song: nothing
    EXPECT_FALSE(m_player.PlaybackOn());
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
    // The cases follow one another round the list, from A: back to C, on to A, B, C and A, then
    // back to C. Changing one title shifts all those after it.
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
            // Short enough for Previous to leave the song. Past the first 3000 ms it would go back
            // to the start of the same one.
            PlayFor(500);
        }
        if (std::string(c.before) == "paused")
            m_player.Pause();
        m_recorder.changes.clear();
        (m_player.*c.step)();
        EXPECT_EQ(CurrentTitle(), c.title);
        EXPECT_EQ(m_player.PlaybackOn(), c.playing);
        // A step out of a pause does not carry the pause over: the new song plays.
        EXPECT_FALSE(m_player.IsPaused());
        EXPECT_EQ(m_sound.playing, c.playing);
        EXPECT_EQ(m_sound.positionMs, 0u) << "a new song starts from its beginning";
        EXPECT_TRUE(m_recorder.All() & change::kStepped);
        // Brings each case back to a stop, which the "stopped" ones rely on.
        m_player.Stop();
    }
}

TEST_F(PlayerModelTest, PauseResumesAtTheShownMarkAndStopRewinds)
{
    Add({205500});
    m_player.PlayPause();
    EXPECT_TRUE(m_player.PlaybackOn());
    EXPECT_TRUE(m_player.PositionMoves());
    PlayFor(10000);
    EXPECT_EQ(m_player.PositionNow(), 10000u);
    PlayFor(333);
    m_player.PlayPause();
    EXPECT_TRUE(m_player.IsPaused());
    EXPECT_TRUE(m_sound.paused);
    EXPECT_FALSE(m_player.PositionMoves());
    PlayFor(5000);  // nothing moves while paused
    // 10000 + 333: the 5000 ms let pass during the pause count for nothing.
    EXPECT_EQ(m_player.PositionNow(), 10333u);
    // Resumed from the per-mille mark that the slider shows: 50 × 205.5 ms.
    m_player.PlayPause();
    EXPECT_FALSE(m_player.IsPaused());
    // 10333 × 1000 / 205500 is 50.28, cut down to mark 50, so the song resumes 58 ms before the
    // place where it was paused.
    EXPECT_EQ(m_sound.calls.back(), "seek 10275");

    m_player.Stop();
    EXPECT_FALSE(m_player.PlaybackOn());
    EXPECT_TRUE(m_player.IsStopped());
    EXPECT_EQ(m_player.PositionMs(), 0u);
    EXPECT_FALSE(m_player.CanSeek());
    m_player.Play();
    // From the start, not from the 10275 ms where the song was when it was stopped.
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
    // 9000 is past the end of a 3000 ms song, and the player cuts it to the length before the
    // output sees it.
    EXPECT_EQ(m_sound.positionMs, 3000u);
    m_player.Pause();
    m_player.SeekTo(300);  // a paused song moves too, and resumes there
    EXPECT_TRUE(m_sound.paused);
    // The seeks to 1500, 9000 and 300. The first one, made while nothing played, is not told.
    EXPECT_EQ(m_recorder.Count(change::kSeeked), 3);
    m_player.Play();
    // 300 of 3000 ms is exactly mark 100, so resuming from the slider's mark loses nothing here.
    EXPECT_EQ(m_sound.positionMs, 300u);
}

TEST_F(PlayerModelTest, VolumeWaitsForPlayAndIsClamped)
{
    Add({3000});
    EXPECT_EQ(m_player.Volume(), Player::kDefaultVolume);
    m_player.SetVolume(204);
    EXPECT_EQ(m_sound.volume, -1.0f) << "nothing plays yet";
    m_player.Play();
    // Both values fit a scale of 255 steps: 204 / 255 is 0.8, and 51 / 255 below is 0.2. The
    // volume set before Play is handed over with it.
    EXPECT_FLOAT_EQ(m_sound.volume, 0.8f);
    m_player.SetVolume(51);
    EXPECT_FLOAT_EQ(m_sound.volume, 0.2f);
    m_player.SetVolume(900);
    EXPECT_EQ(m_player.Volume(), Player::kVolumeSteps);
    // All three settings are told, the one made before anything played and the clamped one
    // included.
    EXPECT_EQ(m_recorder.Count(change::kVolume), 3);
}

TEST_F(PlayerModelTest, TheEndOfASongPlaysTheNextPassingOverRefusedSongsOnceRound)
{
    Add({1000, 0, 1000});
    m_player.Play();
    // One millisecond short of the end: the song must not change yet.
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
    // A has been playing since the list wrapped, so this ends it. The search for a successor
    // passes over B and comes round to A itself.
    PlayFor(1000);
    EXPECT_EQ(CurrentTitle(), "A");
    EXPECT_TRUE(m_sound.playing);
    // The ends of A, of C and of A again; passing over B is not an end.
    EXPECT_EQ(m_recorder.Count(change::kSongEnded), 3);
}

TEST_F(PlayerModelTest, ARefusedSongIsCurrentWithNothingToPlayAndTheRunGoesOn)
{
    Add({3000, 0, 3000});
    m_player.Next();
    EXPECT_TRUE(m_player.IsRefused());
    EXPECT_FALSE(m_player.PlaybackOn());
    m_player.PlayPause();  // nothing to play
    EXPECT_FALSE(m_player.PlaybackOn());
    // Nothing is left open from A either: the output let go of it when the player moved to B.
    EXPECT_EQ(m_sound.open, nullptr);

    m_player.Previous();
    m_player.Play();
    m_player.Next();
    EXPECT_TRUE(m_player.IsRefused());
    EXPECT_TRUE(m_player.PlaybackOn()) << "the run stays on for the next song";
    EXPECT_FALSE(m_player.PositionMoves());
    EXPECT_FALSE(m_player.CanSeek());
    m_player.Next();
    // C plays without another call to Play, because the run was still on while B was current.
    EXPECT_TRUE(m_sound.playing);
    EXPECT_EQ(CurrentTitle(), "C");
}

TEST_F(PlayerModelTest, MovesKeepTheCurrentSong)
{
    Add({3000, 3000, 3000, 3000});
    // The cases run one after the other from ABCD, each starting from the order before it. Up on
    // the first song and Down on the last change nothing. In the last case the current song itself
    // moves: B goes from 1 to 2 in ABDC, giving ADBC, and stays current.
    const struct {
        PlaylistMove move;
        int index, current;
        const char* order;
    } cases[] = {
        {PlaylistMove::Top, 2, 2, "CABD"}, {PlaylistMove::Bottom, 0, 3, "ABDC"}, {PlaylistMove::Up, 0, 1, "ABDC"},
        {PlaylistMove::Down, 3, 1, "ABDC"}, {PlaylistMove::Down, 1, 1, "ADBC"},
    };
    for (const auto& c : cases) {
        // Starts the song if it is not current yet. In the last two cases B already is, and it
        // simply plays on.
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
    // The dropped song ends up at the index it is dropped onto, whether it moves down (A onto 2 in
    // ABCD gives BCAD) or up (D onto 0 in BCAD gives DBCA). -1 puts it last, and a song dropped
    // onto itself stays.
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
    // The changes were not cleared in between: the check above found the bit missing, so it can
    // only come from renaming song 0, the one in the player.
    EXPECT_TRUE(m_recorder.All() & change::kPlayback);
}

// Part of the checking is done by the delete handler of SetUp, which looks at the player and the
// output during each Delete. The indices are places in the playlist, which shift, while m_songs
// keeps its slots.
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
    EXPECT_FALSE(m_player.PlaybackOn());
    EXPECT_FALSE(m_player.CanPlay());
    EXPECT_EQ(m_sound.open, nullptr);
    // Each slot is empty, so the handler was called for all four songs.
    for (const auto& song : m_songs)
        EXPECT_EQ(song, nullptr);
    m_player.Delete(0);  // nothing left: nothing happens
}

// Does without the fixture, whose SetUp requires the sound to start.
TEST(PlayerModelWithoutSound, ThePlaylistWorksAndNothingPlays)
{
    FakeSound sound;
    sound.startable = false;
    Player player(sound);
    EXPECT_FALSE(player.StartSound());
    EXPECT_EQ(player.SoundError(), "Audio target 'none' not available");
    SongRecord a("", "A"), b("", "B");
    // A text the fake would open, so the refusal below comes from the missing sound and not from
    // the song.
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
    EXPECT_FALSE(player.PlaybackOn());
    player.Next();
    EXPECT_EQ(player.Current(), 1);
    EXPECT_EQ(sound.open, nullptr);
}

TEST_F(PlayerModelTest, PreviousGoesBackToTheStartOfASongPlayedAWhileElseToTheSongBefore)
{
    Add({60000, 60000});
    const struct {
        unsigned playedMs;
        bool paused;
        const char* title;
        unsigned positionMs;
    } cases[] = {
        {3000, false, "B", 0},  // within the first seconds: the song before (wrapping)
        {3001, false, "A", 0},  // further in: this one again, from its start
        {45000, true, "A", 0},  // paused too, and it stays paused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playedMs);
        // By way of B, because activating the current song does nothing: A is opened afresh and
        // plays from 0 in each case.
        m_player.Activate(1);
        m_player.Activate(0);
        PlayFor(c.playedMs);
        if (c.paused)
            m_player.Pause();
        m_player.Previous();
        EXPECT_EQ(CurrentTitle(), c.title);
        EXPECT_EQ(m_player.PositionMs(), c.positionMs);
        // Going back within a song keeps the pause, unlike a step to another song, which plays.
        EXPECT_EQ(m_player.IsPaused(), c.paused);
    }
}

TEST_F(PlayerModelTest, TheSoundsEventsMoveTheModelAndEventsOfAClosedSongAreIgnored)
{
    Add({3000, 3000, 3000});
    m_player.Play();
    // Kept now, since openId changes as soon as another song is opened.
    const player::SoundId first = m_sound.openId;
    player::SoundListener& events = *m_sound.listener;

    m_recorder.changes.clear();
    events.SoundWaiting(first, true);
    EXPECT_EQ(m_player.State(), PlayState::Waiting);
    EXPECT_FALSE(m_player.PositionMoves());
    events.SoundWaiting(first, false);
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    events.SoundLength(first, 3100);
    EXPECT_EQ(m_player.LengthMs(), 3100u);
    EXPECT_EQ(m_recorder.changes.back(), change::kLength) << "a length is not a position";

    // Its bytes broke off mid-play: the run goes on with the next song.
    events.SoundFailed(first);
    EXPECT_EQ(CurrentTitle(), "B");
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    EXPECT_EQ(m_sound.calls.back(), "play 0");

    // News of the song that was closed changes nothing.
    m_recorder.changes.clear();
    // The id alone tells old news from new: B was opened under another one, so events that carry
    // A's no longer match.
    events.SoundEnded(first, 0);
    events.SoundFailed(first);
    events.SoundWaiting(first, true);
    events.SoundLength(first, 1);
    EXPECT_EQ(CurrentTitle(), "B");
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    EXPECT_TRUE(m_recorder.changes.empty());

    // A song that fails while it only waits in the player is refused.
    m_player.Stop();
    // Stopping left the song open under its id, so this is news of the current song and not of a
    // closed one. With the run off, no other song is started in its place.
    events.SoundFailed(m_sound.openId);
    EXPECT_EQ(m_player.State(), PlayState::Refused);
    EXPECT_FALSE(m_player.CanSeek());
}

TEST_F(PlayerModelTest, TheNextSongTakesOverWithoutAGapWhenTheSoundSaysSo)
{
    Add({3000, 2000});
    m_player.Play();
    ASSERT_NE(m_sound.nextId, 0u) << "two whole songs: the second follows without a gap";
    const player::SoundId first = m_sound.openId;
    m_recorder.changes.clear();
    // Told by hand, with the id that SetNext gave for B, because the fake's own clock reports an
    // end without a successor.
    m_sound.listener->SoundEnded(first, m_sound.nextId);
    EXPECT_EQ(CurrentTitle(), "B");
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    EXPECT_EQ(m_sound.calls.back(), "play 0") << "nothing played afresh: the sound went on by itself";
    EXPECT_TRUE(m_recorder.All() & change::kSongEnded);
    EXPECT_TRUE(m_recorder.All() & change::kCurrent);
}

TEST_F(PlayerModelTest, AnArrivingSongShowsHowMuchHasArrivedUntilItIsWhole)
{
    Add({3000});
    // Owned by the test and not by m_songs, so it has to leave the playlist before the test ends.
    auto arriving = std::make_unique<SongRecord>("", "B");
    arriving->SetState(SongState::Arriving);
    m_player.Add(*arriving);
    // -1 stands for a song that is all there; 0 is one of which nothing has been told yet.
    EXPECT_EQ(m_player.ArrivalPercent(0), -1);
    EXPECT_EQ(m_player.ArrivalPercent(1), 0);
    EXPECT_FALSE(m_player.IsComplete(1));

    m_recorder.changes.clear();
    // The percentage is taken as told, not worked out from the bytes: this record has none.
    m_player.SongArrived(arriving->id, 42);
    m_player.SongArrived(arriving->id, 42);  // the same: nothing to tell
    EXPECT_EQ(m_player.ArrivalPercent(1), 42);
    EXPECT_EQ(m_recorder.Count(change::kArrival), 1);

    m_player.Next();  // now the song in the player: the sound hears it grow
    m_sound.calls.clear();
    m_player.SongArrived(arriving->id, 43);
    // Exactly one entry: the growth is passed on, without a play or a seek along with it.
    EXPECT_EQ(m_sound.calls, std::vector<std::string>{"grew"});

    arriving->SetState(SongState::Loaded);
    // The owner changes the record's state first and then tells the player.
    m_player.SongComplete(arriving->id);
    EXPECT_EQ(m_player.ArrivalPercent(1), -1);
    EXPECT_TRUE(m_player.IsComplete(1));
    // The handler finds no such record in m_songs and frees nothing; the local pointer does that
    // at the end of the test. The second Delete frees A through the handler.
    m_player.Delete(1);
    m_player.Delete(0);
}

TEST_F(PlayerModelTest, ASongFoundNotToBeOneStaysCurrentAndOneThatBrokeOffGivesWay)
{
    Add({3000});
    // Its length not known yet when it opens ("song:0"): what the engine's
    // thread will look at.
    auto unknown = std::make_unique<SongRecord>("", "X");
    unknown->bytes->Append("song:0", 6);
    unknown->bytes->Complete();
    unknown->SetState(SongState::Loaded);
    m_player.Add(*unknown);
    // Named "B", as X is not in m_songs. The playlist is A, X, B.
    Add({3000});

    m_player.Play();
    m_player.Next();
    ASSERT_EQ(CurrentTitle(), "X");
    // X failed with its length still 0, which marks it as no song at all. B, further down, fails
    // with 3000 ms known, which counts as broken off, and gives way to the song after it.
    m_sound.listener->SoundFailed(m_sound.openId);  // never was a song
    EXPECT_EQ(CurrentTitle(), "X");
    EXPECT_EQ(m_player.State(), PlayState::Passing) << "the run stays on for the next song";
    m_player.Previous();
    m_player.Next();
    EXPECT_EQ(m_player.State(), PlayState::Passing) << "refused at once from then on";
    // The fake would open "song:0" again if asked, so an empty output shows that the player
    // remembered the failure and did not try.
    EXPECT_TRUE(m_sound.open == nullptr);

    m_player.Next();  // B plays; its bytes break off once its length is known
    ASSERT_EQ(CurrentTitle(), "B");
    m_sound.listener->SoundFailed(m_sound.openId);
    // B is the last of the three, so the song after it is the first.
    EXPECT_EQ(CurrentTitle(), "A") << "the song after it plays";
    EXPECT_EQ(m_player.State(), PlayState::Playing);
    // Takes X out of the playlist before its local owner frees it.
    m_player.Delete(1);
}

TEST_F(PlayerModelTest, ARestoredPlaylistWaitsAtTheSongAndPlaceItWasLeftAt)
{
    // Kept from the last run: B was current, 65 s in; C still arriving.
    std::vector<SongRecord*> kept;
    for (const char* title : {"A", "B", "C"}) {
        auto song = std::make_unique<SongRecord>("", title);
        const std::string bytes = "song:200000";
        song->bytes->Append(bytes.data(), bytes.size());
        // C has its text but is neither completed nor marked as loaded, which is how a song still
        // on its way looks to the player.
        if (std::string(title) != "C") {
            song->bytes->Complete();
            song->SetState(SongState::Loaded);
        }
        // The plain pointer is taken before the move; afterwards `song` is empty.
        kept.push_back(song.get());
        m_songs.push_back(std::move(song));
    }
    m_recorder.changes.clear();
    m_player.Restore(kept, 1, 65000);
    EXPECT_EQ(m_recorder.changes.size(), 1u) << "one change for the whole playlist";
    EXPECT_EQ(Order(), "ABC");
    EXPECT_EQ(CurrentTitle(), "B");
    EXPECT_FALSE(m_player.PlaybackOn()) << "nothing plays by itself";
    EXPECT_EQ(m_player.PositionMs(), 65000u);
    // Bytes that are there do not count by themselves: C shows 0 until its progress is told.
    EXPECT_EQ(m_player.ArrivalPercent(2), 0);
    EXPECT_TRUE(m_player.IsComplete(1));

    m_player.PlayPause();
    // The restored place goes to Play itself; there is no start at 0 followed by a seek.
    EXPECT_EQ(m_sound.calls.back(), "play 65000");
    m_player.Stop();
    m_player.Play();
    EXPECT_EQ(m_sound.calls.back(), "play 0") << "a stop goes back to the start";

    // Restoring again, or into a filled player, adds nothing twice.
    m_player.Restore(kept, 0, 0);
    EXPECT_EQ(Order(), "ABC");
    // The second call's index and place are ignored along with its songs; otherwise A would be
    // current.
    EXPECT_EQ(CurrentTitle(), "B");
}
