// The sound engine through the real libmpg123, on a fake audio device and a
// virtual clock: the test pulls each period of sound and time moves with it.
// What reaches the device must equal libmpg123's decode of the whole file,
// sample for sample, however the bytes arrive; what the listener hears must
// follow what plays.
#include "model/GrowingBytes.h"
#include "sound/Engine.h"
#include "support/EngineRecorder.h"
#include "support/FakeAudio.h"
#include "support/MadeBytes.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"
#include "support/Mp3TagMaker.h"
#include "support/SoundCheck.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

using sound::Engine;
using sound::PlayState;
using sound::Track;
using Kind = EngineRecorder::Kind;
using namespace std::chrono_literals;

namespace {

// Drives the sound engine through whole plays: songs are opened from bytes that are all there or
// still arriving, and the test pulls periods from the fake device until a condition holds. Pulling
// moves the virtual clock, so waits and closing delays take no real time. The engine works on its
// own thread, hence Settle() before looking at what it finds by itself. The recorder is both the
// listener and the tap on the sound, so one object holds the events and the samples; it keeps them
// until told to forget, which matters to tests that loop over cases.
constexpr long kRate = 44100;
constexpr std::chrono::milliseconds kCloseAfter{3000};

class SoundEngineTest : public testing::Test
{
protected:
    // The songs are made once and shared by the tests, which only read them. They differ in
    // length, and s_other also in bit rate and channels, so following one song with another
    // crosses a change of format.
    static void SetUpTestSuite()
    {
        s_song = new std::string(MakeToneMp3(2000, 44100, 128, 2));
        s_short = new std::string(MakeToneMp3(700, 44100, 128, 2));
        s_other = new std::string(MakeToneMp3(600, 44100, 96, 1));
    }
    static void TearDownTestSuite()
    {
        delete s_song;
        delete s_short;
        delete s_other;
    }

    // A fatal failure here keeps the test body from running, so a song that could not be made is
    // not mistaken for an engine that plays nothing.
    void SetUp() override
    {
        ASSERT_FALSE(s_song->empty());
        ASSERT_FALSE(s_short->empty());
    }

    // Called while m_engine is being constructed, so it may only use members declared before it.
    // The tap goes in through the fake audio's options; the listener and the closing delay are set
    // on top.
    sound::EngineOptions Options()
    {
        sound::EngineOptions options = m_audio.EngineOptions(&EngineRecorder::Tap, &m_recorder);
        options.listener = &m_recorder;
        options.closeAfter = kCloseAfter;
        return options;
    }

    // Until the engine's thread has done all it can with what it was given.
    bool Settle() { return m_clock.WaitSettled(); }
    // Sound plays, period after period, until `done`.
    bool PlayUntil(const std::function<bool()>& done) { return m_audio.PullUntil(done); }
    // Asks whether the recorder was ever told that this track ended. For a track played a second
    // time that is already true, so such a test needs another condition, such as a count of
    // endings or the engine's state.
    bool PlayToEnd(const Track& track)
    {
        return PlayUntil([&] { return m_recorder.Ended(track.Id()); });
    }

    static std::string* s_song;
    static std::string* s_short;
    static std::string* s_other;
    // The order of these members matters. The audio takes the clock, and Options() takes the audio
    // and the recorder, so each must be built before its user. Destruction runs the other way: the
    // engine goes first, while the device, the clock and the listener it was given still exist.
    VirtualClock m_clock;
    FakeAudio m_audio{m_clock};
    EngineRecorder m_recorder;
    // Goes before the tracks below it are gone: declared first.
    Engine m_engine{Options()};
};

std::string* SoundEngineTest::s_song = nullptr;
std::string* SoundEngineTest::s_short = nullptr;
std::string* SoundEngineTest::s_other = nullptr;

// The waits told of a song alternate, starting with one that begins.
testing::AssertionResult Alternate(const std::vector<EngineRecorder::Told>& waits)
{
    // Even places must tell a beginning and odd ones an end: true, false, true passes, while true,
    // true fails at wait 1. An empty list passes, and so does one left on a beginning, so a test
    // that needs the last wait ended checks that the count is even.
    for (std::size_t i = 0; i < waits.size(); ++i)
        if (waits[i].flag != (i % 2 == 0))
            return testing::AssertionFailure() << "wait " << i << " told " << waits[i].flag;
    return testing::AssertionSuccess();
}

}  // namespace

TEST_F(SoundEngineTest, ACompleteSongPlaysWholeInItsOwnTimeAndEndsAtItsLength)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(track);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(track->LengthMs(), 2000u);
    EXPECT_TRUE(track->LengthExact());
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_FALSE(m_engine.OutputOpen()) << "no device before play";

    const auto start = m_clock.Now();
    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_EQ(m_engine.CurrentId(), track->Id());
    ASSERT_TRUE(PlayToEnd(*track));
    // Its two seconds, and the period in which the last of them played.
    EXPECT_GE(m_clock.Now() - start, 2000ms);
    // The upper bound is 2094 ms. Time moves by whole periods, so the end cannot be expected at
    // 2000 ms exactly.
    EXPECT_LE(m_clock.Now() - start, 2000ms + 2 * 47ms);
    EXPECT_EQ(m_engine.State(), PlayState::Ended);
    EXPECT_EQ(m_engine.PositionMs(), 2000u);
    EXPECT_TRUE(SameSound(m_recorder.Played(), DecodeWholeMp3(*s_song)));
    const auto ended = m_recorder.Heard(Kind::Ended);
    ASSERT_EQ(ended.size(), 1u);
    // An id of 0 stands for no song, here and in CurrentId().
    EXPECT_EQ(ended[0].nextId, 0u) << "no song plays on";
}

TEST_F(SoundEngineTest, ASongArrivingInPiecesWaitsWhenPlaybackCatchesUpAndLosesNothing)
{
    // An eighth of a two-second song, about 250 ms of sound, with the source not marked complete,
    // so playback runs out of bytes early on.
    auto source = Arrived(*s_song, s_song->size() / 8, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    ASSERT_TRUE(Settle());
    // The info frame is there: the length is known before the bytes.
    EXPECT_EQ(track->LengthMs(), 2000u);
    ASSERT_TRUE(m_engine.Play(*track));

    // A fixed seed gives the same pieces on every run, so a failure can be repeated.
    std::mt19937 random(21);
    for (size_t at = source->Size(); at < s_song->size();) {
        // Bytes come only once playback has caught up with them.
        ASSERT_TRUE(PlayUntil([&] { return m_engine.WaitingForBytes(); })) << "at byte " << at;
        EXPECT_EQ(m_engine.State(), PlayState::Playing);
        EXPECT_TRUE(m_recorder.EndedSongs().empty()) << "ended before its last byte";
        // Pieces run from 500 to 6499 bytes, the last one cut to what is left. At 128 kbit/s,
        // 16000 bytes a second, that is roughly 30 to 400 ms of sound, and the cuts fall without
        // regard to where frames begin.
        const size_t piece = std::min<size_t>(500 + random() % 6000, s_song->size() - at);
        source->Append(s_song->data() + at, piece);
        at += piece;
        // The source is filled first and the engine told after, so the new bytes are there when it
        // looks.
        m_engine.Update(*track);
    }
    // Having every byte is not yet the end: until the source is marked complete, more could
    // follow, and the song must wait instead of ending.
    source->Complete();
    m_engine.Update(*track);
    ASSERT_TRUE(PlayToEnd(*track));
    EXPECT_TRUE(SameSound(m_recorder.Played(), DecodeWholeMp3(*s_song)));
    // Each wait told as it began and as the sound came back.
    const auto waits = m_recorder.Heard(Kind::Waiting, track->Id());
    // Beginnings and ends are told separately, so six tellings are three whole waits.
    EXPECT_GE(waits.size(), 6u);
    EXPECT_EQ(waits.size() % 2, 0u) << "a wait never ended";
    EXPECT_TRUE(Alternate(waits));
}

TEST_F(SoundEngineTest, AWaitForBytesEndsWhenTheSongSoundsAgainOrStopsSounding)
{
    auto source = Arrived(*s_song, s_song->size() / 8, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(m_engine.Play(*track));
    // Counts beginnings and ends alike: 1 is the first wait begun, 2 its end by the pause, 3 the
    // wait begun again after resuming, 4 its end when the bytes come. Odd counts therefore mean
    // that the song is waiting.
    const auto waits = [&] { return m_recorder.Heard(Kind::Waiting, track->Id()).size(); };
    ASSERT_TRUE(PlayUntil([&] { return waits() == 1; }));
    EXPECT_TRUE(m_engine.WaitingForBytes());

    // Paused: no longer waiting; playing again, waiting again.
    m_engine.Pause();
    EXPECT_FALSE(m_engine.WaitingForBytes());
    // The engine's answer changes at once with the pause, but the listener may be told a little
    // later, so the telling is waited for.
    ASSERT_TRUE(PlayUntil([&] { return waits() == 2; }));
    ASSERT_TRUE(m_engine.Resume());
    ASSERT_TRUE(PlayUntil([&] { return waits() == 3; }));

    // The bytes come: it sounds again.
    source->Append(s_song->data() + source->Size(), s_song->size() - source->Size());
    source->Complete();
    m_engine.Update(*track);
    ASSERT_TRUE(PlayUntil([&] { return waits() == 4; }));
    EXPECT_FALSE(m_engine.WaitingForBytes());
    EXPECT_TRUE(Alternate(m_recorder.Heard(Kind::Waiting, track->Id())));
    ASSERT_TRUE(PlayToEnd(*track));
    // The end of the song must not be told as one more wait.
    EXPECT_EQ(waits(), 4u);
}

TEST_F(SoundEngineTest, ASeekLandsOnItsFrameAndWaitsThereForBytesNotYetArrived)
{
    struct Case
    {
        const char* name;
        size_t arrived;  // bytes there when the seek is made
        unsigned seekMs;
    };
    // In the second case a third of the song has arrived, about 670 ms, so a seek to 1500 ms lands
    // where there are no bytes yet. The other two have the whole song and never need to wait.
    const Case cases[] = {
        {"into the arrived part", s_song->size(), 1234},
        {"past the arrived part", s_song->size() / 3, 1500},
        {"back to the start", s_song->size(), 0},
    };
    const std::vector<float> whole = DecodeWholeMp3(*s_song);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Arrived(*s_song, c.arrived, c.arrived == s_song->size());
        std::unique_ptr<Track> track = m_engine.Open(source);
        ASSERT_TRUE(track);
        ASSERT_TRUE(m_engine.Play(*track));
        // Past 4096 frames, about 93 ms, the song is well under way, so the seek has to leave
        // sound already being decoded.
        ASSERT_TRUE(PlayUntil([&] { return m_recorder.PlayedFrames() > 4096; }));
        // Paused before the recorder is emptied, so no sound from before the seek slips in between
        // the two and spoils the comparison.
        m_engine.Pause();
        m_recorder.ForgetPlayed();
        m_engine.Seek(c.seekMs);
        EXPECT_EQ(m_engine.PositionMs(), c.seekMs);
        ASSERT_TRUE(m_engine.Resume());
        if (c.arrived < s_song->size()) {
            ASSERT_TRUE(PlayUntil([&] { return m_engine.WaitingForBytes(); }));
            // The position stays on the place asked for while its bytes are missing, and nothing
            // is played from anywhere else in the meantime.
            EXPECT_EQ(m_engine.PositionMs(), c.seekMs);
            EXPECT_EQ(m_recorder.PlayedFrames(), 0u);
            source->Append(s_song->data() + c.arrived, s_song->size() - c.arrived);
            source->Complete();
            m_engine.Update(*track);
        }
        ASSERT_TRUE(PlayToEnd(*track));
        EXPECT_TRUE(SameSound(m_recorder.Played(), FromMs(whole, c.seekMs)));
        m_recorder.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, TaggedSongsPlayWholeWithTheRightLength)
{
    // Tags go before the song, after it, or both. Either way the length must stay that of the bare
    // song and no tag byte may come out as sound, so each case is compared with the decode of
    // s_short without tags.
    struct Case
    {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string longTitle(5000, 't');
    const Case cases[] = {
        {"ID3v2.3 with a long title", mp3tag::Id3v2(3, 0, mp3tag::Frame("TIT2", '\3' + longTitle)), ""},
        {"ID3v2.4 with its footer", mp3tag::Id3v2(4, 0x10, mp3tag::Frame("TIT2", "\3titre", mp3tag::kTrueSize, 4)),
         ""},
        {"APE v2 and ID3v1", "", mp3tag::Ape(2000, true, "Title", longTitle) + mp3tag::Id3v1("titre")},
        {"ID3v1", "", mp3tag::Id3v1("titre")},
        {"all of them", mp3tag::Id3v2(3, 0, mp3tag::Frame("TIT2", "\3titre")),
         mp3tag::Ape(1000, false, "Title", "titre") + mp3tag::Id3v1("titre")},
    };
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tagged = c.before + *s_short + c.after;
        // Arriving in two halves, so the tags are met as the song plays.
        auto source = Arrived(tagged, tagged.size() / 2, false);
        std::unique_ptr<Track> track = m_engine.Open(source);
        ASSERT_TRUE(track);
        ASSERT_TRUE(Settle());
        // Known from the first half alone, before the rest is appended; the size of the tags must
        // not stretch it.
        EXPECT_EQ(track->LengthMs(), 700u);
        ASSERT_TRUE(m_engine.Play(*track));
        source->Append(tagged.data() + tagged.size() / 2, tagged.size() - tagged.size() / 2);
        source->Complete();
        m_engine.Update(*track);
        ASSERT_TRUE(PlayToEnd(*track));
        EXPECT_EQ(m_engine.PositionMs(), 700u);
        EXPECT_TRUE(SameSound(m_recorder.Played(), whole));
        m_recorder.ForgetPlayed();
    }
}

// Refused once looked at, played or not: told once, and it does not play.
TEST_F(SoundEngineTest, WhatIsNotMp3IsRefused)
{
    std::string wave = "RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data";
    wave += std::string("\0\x10\0\0", 4);
    for (int i = 0; i < 4096; ++i)
        wave += static_cast<char>(i * 37);
    // Noise from a fixed seed: the same 100000 bytes on every run, so the refusal does not hang on
    // chance.
    std::string noise(100000, '\0');
    std::mt19937 random(7);
    for (char& c : noise)
        c = static_cast<char>(random());
    // The length is given because std::string, built from a bare pointer, would stop at the first
    // zero byte.
    const std::string oggPage = std::string("OggS\0\x02", 6) + std::string(22, '\0') + "\x01\x1e\x01vorbis";
    const std::string cases[] = {
        "",
        "Bonjour, ceci est un texte et non une chanson.\n",
        wave,
        oggPage,
        std::string("fLaC\0\0\0\x22", 8) + std::string(34, '\0'),
        "MThd" + std::string("\0\0\0\x06\0\x01\0\x01\0\x60", 10),
        mp3tag::Id3v2(3, 0, mp3tag::Frame("TIT2", "\3titre")),
        // A tag that claims far more than the song holds.
        mp3tag::Id3v2(3, 0, mp3tag::Frame("TIT2", "\3titre"), 200000000) + s_short->substr(0, 2000),
        // Found by fuzzing: a small tag whose frame claims 889 MB, then no audio.
        std::string("ID3\x03\0\0\0\0\0\x0aTCOP\x35\0\0\0\0\0\0\0\xb4\x0a\xc4\x0b\0\0\0\0\0\0\0\x27\x01", 35) +
            std::string(4, '\0') + std::string(33, '\xd2') + std::string("\0\0\x01\0\0", 5),
        noise,
        std::string(4096, '\0'),
        "abcd",
        s_short->substr(0, 3),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 12));
        std::unique_ptr<Track> track = m_engine.Open(Complete(bytes));
        ASSERT_TRUE(track);
        ASSERT_TRUE(Settle());
        EXPECT_TRUE(m_recorder.Failed(track->Id())) << "not played, refused all the same";
        EXPECT_FALSE(m_engine.Play(*track));
        EXPECT_EQ(track->LengthMs(), 0u);
        // Settled a second time, after the refused Play, to leave room for a second telling if
        // there were one.
        ASSERT_TRUE(Settle());
        EXPECT_EQ(m_recorder.Heard(Kind::Failed, track->Id()).size(), 1u) << "told once";
    }
    EXPECT_FALSE(m_engine.Open(nullptr));
    EXPECT_EQ(m_audio.Opens(), 0) << "no device opened for them";

    // Still arriving when played: refused once its bytes show it.
    auto source = Arrived(wave, 0, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    // Play succeeds here, unlike above, because no byte has arrived to judge the song by. The
    // refusal then comes as a failure told to the listener, and the engine stops.
    ASSERT_TRUE(m_engine.Play(*track));
    source->Append(wave.data(), wave.size());
    source->Complete();
    m_engine.Update(*track);
    ASSERT_TRUE(PlayUntil([&] { return m_recorder.Failed(track->Id()); }));
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_EQ(m_recorder.PlayedFrames(), 0u);
    // One failure for each case above and one for this last song.
    EXPECT_EQ(m_recorder.Heard(Kind::Failed).size(), std::size(cases) + 1);
}

TEST_F(SoundEngineTest, BytesBreakingOffMidPlayStopTheSongAndSaySo)
{
    auto source = Arrived(*s_song, s_song->size() / 2, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(PlayUntil([&] { return m_recorder.PlayedFrames() > 4096; }));
    // The source fails with half the song there and some of it played. It is told as a failure and
    // never as an ending, so a listener can tell a broken song from a finished one.
    source->Fail();
    m_engine.Update(*track);
    ASSERT_TRUE(PlayUntil([&] { return m_recorder.Failed(track->Id()); }));
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_TRUE(m_recorder.EndedSongs().empty());
    // Nothing more plays: the device closes after its pause.
    EXPECT_TRUE(PlayUntil([&] { return !m_engine.OutputOpen(); }));
}

TEST_F(SoundEngineTest, ASongAtAnotherRateIsResampledAndPlaysItsWholeLength)
{
    struct Case
    {
        int rate;
        int kbps;
        int channels;
    };
    // None of these rates is the device's 44100 Hz, one lies above it and two below, and the first
    // song is mono.
    const Case cases[] = {{8000, 24, 1}, {22050, 64, 2}, {48000, 128, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string song = MakeToneMp3(600, c.rate, c.kbps, c.channels);
        ASSERT_FALSE(song.empty());
        auto source = Arrived(song, song.size() / 2, false);
        std::unique_ptr<Track> track = m_engine.Open(source);
        ASSERT_TRUE(track);
        ASSERT_TRUE(m_engine.Play(*track));
        source->Append(song.data() + song.size() / 2, song.size() - song.size() / 2);
        source->Complete();
        m_engine.Update(*track);
        ASSERT_TRUE(PlayToEnd(*track));
        EXPECT_EQ(track->LengthMs(), 600u);
        // The position is in the song's own time, so resampling must not change it.
        EXPECT_EQ(m_engine.PositionMs(), 600u);
        // 0.6 s at the device's rate, give or take the resampler's edges.
        EXPECT_NEAR(static_cast<double>(m_recorder.PlayedFrames()), 0.6 * kRate, 64.0);
        // Resampled sound cannot be compared sample for sample with libmpg123's decode. The length
        // is checked instead, 26460 frames within 64, and one sample above 0.1 shows that it was
        // not all silence.
        const std::vector<float> played = m_recorder.Played();
        EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](float sample) { return sample > 0.1f; }));
        m_recorder.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, TwoCompleteSongsFollowEachOtherWithoutAGap)
{
    std::unique_ptr<Track> first = m_engine.Open(Complete(*s_short));
    std::unique_ptr<Track> second = m_engine.Open(Complete(*s_other));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(m_engine.Play(*first));
    // The next song is given once the first plays, which leaves the engine time to decode on into
    // it before the first ends.
    m_engine.SetNext(second.get());
    ASSERT_TRUE(PlayToEnd(*second));
    EXPECT_EQ(m_recorder.EndedSongs(), (std::vector<std::uint64_t>{first->Id(), second->Id()}));
    // The first ended into the second; the second into nothing.
    const auto ended = m_recorder.Heard(Kind::Ended);
    EXPECT_EQ(ended[0].nextId, second->Id());
    EXPECT_EQ(ended[1].nextId, 0u);
    EXPECT_EQ(m_engine.CurrentId(), second->Id());
    // Counted from the start of the second song, not from the 1300 ms played in all.
    EXPECT_EQ(m_engine.PositionMs(), 600u);
    std::vector<float> both = DecodeWholeMp3(*s_short);
    const std::vector<float> other = DecodeWholeMp3(*s_other);
    // The two decodes are simply joined, so a single sample of silence added between the songs, or
    // one lost there, would shift the rest and fail the comparison.
    both.insert(both.end(), other.begin(), other.end());
    EXPECT_TRUE(SameSound(m_recorder.Played(), both));
}

TEST_F(SoundEngineTest, ANextSongTakenBackOrGoneLeavesTheCurrentOneWhole)
{
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "its track goes" : "no next song");
        std::unique_ptr<Track> first = m_engine.Open(Complete(*s_short));
        std::unique_ptr<Track> second = m_engine.Open(Complete(*s_other));
        ASSERT_TRUE(m_engine.Play(*first));
        m_engine.SetNext(second.get());
        // Late in the first song, the decoder has gone on into the second.
        ASSERT_TRUE(PlayUntil([&] { return m_engine.PositionMs() >= 400; }));
        if (gone)
            second.reset();
        else
            m_engine.SetNext(nullptr);
        ASSERT_TRUE(PlayToEnd(*first));
        // The first song ends into nothing, although it had a next song when it started.
        EXPECT_EQ(m_recorder.Heard(Kind::Ended, first->Id()).back().nextId, 0u);
        EXPECT_EQ(m_engine.State(), PlayState::Ended);
        // Not a sample of the second; the first's own, give or take the
        // moment its sound was taken up again (a period muted at most).
        const std::vector<float> played = m_recorder.Played();
        EXPECT_LE(played.size(), whole.size());
        // At most 8192 values may be missing: 4096 stereo frames, about 93 ms, out of the song's
        // 61740 values.
        EXPECT_GE(played.size(), whole.size() - 2 * 2048 * 2);
        // Whatever was lost must lie earlier: the last 20000 values, 10000 stereo frames or about
        // 227 ms, have to be the first song's own ending.
        EXPECT_TRUE(SameSound(std::vector<float>(played.end() - 20000, played.end()),
                              std::vector<float>(whole.end() - 20000, whole.end())));
        m_recorder.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, APauseHoldsThePositionAndClosesTheDeviceAWhileAfterUntilPlayResumes)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(track);
    EXPECT_FALSE(m_engine.OutputOpen());
    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_TRUE(m_engine.OutputOpen());
    ASSERT_TRUE(PlayUntil([&] { return m_engine.PositionMs() >= 500; }));
    m_engine.Pause();
    EXPECT_EQ(m_engine.State(), PlayState::Paused);
    // Kept to compare after the device has closed, since closing must not move the position.
    const unsigned held = m_engine.PositionMs();
    // Open for the while a pause lasts, closed after it.
    m_clock.Advance(kCloseAfter - 1ms);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_engine.OutputOpen());
    m_clock.Advance(1ms);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_engine.OutputOpen());
    EXPECT_EQ(m_engine.PositionMs(), held);

    ASSERT_TRUE(m_engine.Resume());
    EXPECT_TRUE(m_engine.OutputOpen());
    // Once for Play and once for Resume; the pause itself opened nothing.
    EXPECT_EQ(m_audio.Opens(), 2) << "opened anew";
    ASSERT_TRUE(PlayToEnd(*track));
    // Not a sample lost or played twice across the pause.
    EXPECT_TRUE(SameSound(m_recorder.Played(), DecodeWholeMp3(*s_song)));

    // Ended, then stopped: back at the start, and the device closes again.
    m_clock.Advance(kCloseAfter / 2);
    m_engine.Stop();
    EXPECT_EQ(m_engine.PositionMs(), 0u);
    m_clock.Advance(kCloseAfter - 1ms);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_engine.OutputOpen()) << "the while counts from the stop";
    m_clock.Advance(1ms);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_engine.OutputOpen());
}

TEST_F(SoundEngineTest, ASeekWhilePlayingGoesOnFromItsFrame)
{
    const std::vector<float> whole = DecodeWholeMp3(*s_song);
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(PlayUntil([&] { return m_engine.PositionMs() >= 800; }));
    m_engine.Seek(300);  // backwards
    ASSERT_TRUE(PlayToEnd(*track));
    // The start up to the seek, then everything from its frame on.
    const std::vector<float> played = m_recorder.Played();
    const std::vector<float> after = FromMs(whole, 300);
    ASSERT_GT(played.size(), after.size());
    // What was played is a start of unknown length followed by all that lies after 300 ms, so the
    // length of the start is found by subtraction. Values are stereo, two to a frame: having
    // reached 800 ms, it must hold at least 35280 frames.
    const std::size_t before = played.size() - after.size();
    EXPECT_GE(before / 2, static_cast<std::size_t>(kRate) * 800 / 1000);
    EXPECT_TRUE(SameSound(std::vector<float>(played.begin(), played.begin() + static_cast<long>(before)),
                          std::vector<float>(whole.begin(), whole.begin() + static_cast<long>(before))));
    EXPECT_TRUE(SameSound(std::vector<float>(played.begin() + static_cast<long>(before), played.end()), after));
}

TEST_F(SoundEngineTest, ASeekToOrPastTheEndEndsTheSongAtOnce)
{
    // Exactly the length, then well past it: both are brought back to the same place.
    for (unsigned seekMs : {700u, 5000u}) {
        SCOPED_TRACE(seekMs);
        std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
        ASSERT_TRUE(track);
        // Settled so that the length is known before the seek, which is held to one millisecond
        // below it: 5000 becomes 699.
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(m_engine.Play(*track));
        m_engine.Pause();
        m_recorder.ForgetPlayed();
        m_engine.Seek(seekMs);
        // A millisecond short of the length until the end is played.
        EXPECT_EQ(m_engine.PositionMs(), 699u);
        ASSERT_TRUE(m_engine.Resume());
        ASSERT_TRUE(PlayToEnd(*track));
        EXPECT_EQ(m_engine.PositionMs(), 700u);
        // Only the end is left to play, so the ending is told without a frame of sound.
        EXPECT_EQ(m_recorder.PlayedFrames(), 0u);
    }
}

TEST_F(SoundEngineTest, AfterAStopPlayGoesOnFromTheStartOrFromASeek)
{
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(PlayUntil([&] { return m_recorder.PlayedFrames() > 4096; }));
    m_engine.Stop();
    m_recorder.ForgetPlayed();
    // Resume also starts a stopped song, not just a paused one, and with no seek in between it
    // starts from the beginning.
    ASSERT_TRUE(m_engine.Resume());
    ASSERT_TRUE(PlayToEnd(*track));
    EXPECT_TRUE(SameSound(m_recorder.Played(), whole));

    // Moved while stopped, it starts where it was put.
    m_engine.Stop();
    m_engine.Seek(400);
    EXPECT_EQ(m_engine.PositionMs(), 400u);
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    m_recorder.ForgetPlayed();
    ASSERT_TRUE(m_engine.Resume());
    // Waits for a second ending, because the same track has already ended once and PlayToEnd would
    // be satisfied by that.
    ASSERT_TRUE(PlayUntil([&] { return m_recorder.EndedSongs().size() == 2; }));
    EXPECT_TRUE(SameSound(m_recorder.Played(), FromMs(whole, 400)));
}

TEST_F(SoundEngineTest, ASongPlayedReplacesTheOneThatPlaysAndAClosedSongStopsPlaying)
{
    std::unique_ptr<Track> first = m_engine.Open(Complete(*s_song));
    std::unique_ptr<Track> second = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(m_engine.Play(*first));
    ASSERT_TRUE(PlayUntil([&] { return m_recorder.PlayedFrames() > 4096; }));
    ASSERT_TRUE(m_engine.Play(*second));
    EXPECT_EQ(m_engine.CurrentId(), second->Id());
    ASSERT_TRUE(PlayToEnd(*second));
    // The replaced song is not told as ended, since it was cut off and did not reach its end.
    EXPECT_EQ(m_recorder.EndedSongs(), std::vector<std::uint64_t>{second->Id()});
    // Some of the first, then the whole second.
    const std::vector<float> played = m_recorder.Played();
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    // Makes sure the start of the tail compared below lies within what was played.
    ASSERT_GT(played.size(), whole.size());
    EXPECT_TRUE(SameSound(std::vector<float>(played.end() - static_cast<long>(whole.size()), played.end()), whole));

    // The song that plays goes: silence, and the device closes.
    ASSERT_TRUE(m_engine.Play(*first));
    ASSERT_TRUE(PlayUntil([&] { return m_engine.PositionMs() > 100; }));
    // Destroying the track is enough to stop it, with no call to Stop: the engine forgets it at
    // once, and the periods pulled afterwards must bring no sound.
    first.reset();
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_EQ(m_engine.CurrentId(), 0u);
    m_recorder.ForgetPlayed();
    EXPECT_TRUE(PlayUntil([&] { return !m_engine.OutputOpen(); }));
    EXPECT_EQ(m_recorder.PlayedFrames(), 0u);
}

TEST_F(SoundEngineTest, TheVolumeScalesEverySampleAndStaysWithinSilenceAndFull)
{
    const struct
    {
        // The gain expected for the volume asked: 1.5 is held to 1 and -0.1 to 0, so no sample is
        // amplified or turned over.
        float asked, gain;
    } cases[] = {{0.5f, 0.5f}, {1.5f, 1.0f}, {-0.1f, 0.0f}};
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        m_engine.SetVolume(c.asked);
        ASSERT_TRUE(m_engine.Play(*track));
        // The same track plays three times, so the state is watched here; the recorder would still
        // remember the first ending.
        ASSERT_TRUE(PlayUntil([&] { return m_engine.State() == PlayState::Ended; }));
        std::vector<float> expected = DecodeWholeMp3(*s_short);
        for (float& sample : expected)
            sample *= c.gain;
        // At volume 0 the song still runs its full length, as samples of silence.
        EXPECT_TRUE(SameSound(m_recorder.Played(), expected));
        m_recorder.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, AnOutputThatCannotOpenSaysWhyAndPlayTriesAgain)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    m_audio.RefuseOpens("pas de carte son");
    // Tried twice, to show that a refusal is met afresh by each Play and leaves the engine neither
    // open nor playing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(m_engine.Play(*track));
        EXPECT_EQ(m_engine.OutputError(), "pas de carte son");
        EXPECT_FALSE(m_engine.OutputOpen());
        EXPECT_NE(m_engine.State(), PlayState::Playing);
    }
    // A device found later just works.
    m_audio.RefuseOpens("");
    ASSERT_TRUE(m_engine.Play(*track));
    // The earlier error does not outlive an opening that works.
    EXPECT_TRUE(m_engine.OutputError().empty());
    ASSERT_TRUE(PlayToEnd(*track));
}

// Without a header the length is estimated from the bit rate and the size
// announced, told, and told again exact once every byte is there: for a
// song waiting to play, and for one that plays.
TEST_F(SoundEngineTest, ALengthWithoutHeaderIsEstimatedThenExactOnceComplete)
{
    // No info frame: 1000 frames of 72 ms.
    const std::string song = MakeRepeatedFrameMp3(1000);
    ASSERT_FALSE(song.empty());
    const unsigned exact = 1000 * kRepeatedFrameMs;
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "waiting to play");
        auto source = Arrived(song, song.size() / 4, false);
        std::unique_ptr<Track> track = m_engine.Open(source);
        ASSERT_TRUE(track);
        ASSERT_TRUE(Settle());
        EXPECT_FALSE(track->LengthExact());
        // A quarter of the bytes, 18 s of sound, has arrived, yet the estimate is for the whole 72
        // s, because it goes by the announced size.
        EXPECT_NEAR(track->LengthMs(), 72000.0, 10.0);
        if (playing) {
            ASSERT_TRUE(m_engine.Play(*track));
            ASSERT_TRUE(PlayUntil([&] { return m_engine.PositionMs() >= 500; }));
        }
        source->Append(song.data() + song.size() / 4, song.size() - song.size() / 4);
        source->Complete();
        m_engine.Update(*track);
        ASSERT_TRUE(Settle());
        EXPECT_TRUE(track->LengthExact());
        EXPECT_EQ(track->LengthMs(), exact);
        const auto told = m_recorder.Heard(Kind::Length, track->Id());
        // Two tellings and no more: the estimate, then the exact length. Neither playing nor the
        // arrival of bytes may repeat them.
        ASSERT_EQ(told.size(), 2u);
        EXPECT_FALSE(told[0].flag);
        EXPECT_NEAR(told[0].lengthMs, 72000.0, 10.0);
        EXPECT_TRUE(told[1].flag);
        EXPECT_EQ(told[1].lengthMs, exact);
        // Stopped so that the song of one round does not play on into what follows.
        m_engine.Stop();
    }

    // Complete when opened: exact at once, told once.
    std::unique_ptr<Track> complete = m_engine.Open(Complete(song));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(complete->LengthExact());
    EXPECT_EQ(complete->LengthMs(), exact);
    const auto told = m_recorder.Heard(Kind::Length, complete->Id());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].flag);
}

// The engine's thread looks at every song opened, in turns: one whose junk
// runs on for hundreds of MiB is refused within its bound, and meanwhile a
// song waiting beside it is looked at and the one playing plays on.
TEST_F(SoundEngineTest, ASongOfEndlessJunkIsRefusedWithoutHoldingUpTheOthers)
{
    // 256 MiB of zero bytes, in which no frame can ever be found.
    auto junk = std::make_shared<MadeBytes>(std::uint64_t(256) << 20, "", [](std::uint64_t) -> unsigned char {
        return 0;
    });
    // All of it has arrived, so the engine cannot put the song aside to wait for bytes and has to
    // give up on it by its own bound.
    junk->ArriveUpTo(junk->Size());
    std::unique_ptr<Track> playing = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(m_engine.Play(*playing));
    std::unique_ptr<Track> refused = m_engine.Open(junk);
    std::unique_ptr<Track> waiting = m_engine.Open(Complete(*s_short));
    // There is no Settle here: the other two songs must be dealt with during the two seconds this
    // one plays.
    ASSERT_TRUE(PlayToEnd(*playing));
    EXPECT_TRUE(m_recorder.Failed(refused->Id()));
    // Less than a hundredth of the junk may be read before it is refused.
    EXPECT_LT(junk->FurthestRead(), std::uint64_t(2) << 20);
    EXPECT_EQ(waiting->LengthMs(), 700u);
    EXPECT_TRUE(SameSound(m_recorder.Played(), DecodeWholeMp3(*s_song))) << "the song played on";
}
