// The sound engine through the real libmpg123 and SDL (dummy driver: real
// time, no sound card). What reaches the audio device is captured and must
// equal libmpg123's decode of the whole file, sample for sample, however the
// bytes arrive.
#include "model/GrowingBytes.h"
#include "sound/Engine.h"
#include "sound/TrackDecoder.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"
#include "support/Mp3TagMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using sound::Engine;
using sound::PlayState;
using sound::Track;
using sound::TrackDecoder;

namespace {

constexpr long kRate = 44100;

// The frames handed to the device and what the engine told; every change
// wakes the test's waits.
class Observer : public sound::EngineListener
{
public:
    static void Tap(void* self, const float* frames, int played, int)
    {
        auto* observer = static_cast<Observer*>(self);
        {
            std::lock_guard<std::mutex> lock(observer->m_mutex);
            observer->m_played.insert(observer->m_played.end(), frames, frames + played * 2);
            ++observer->m_periods;
        }
        observer->m_changed.notify_all();
    }
    void SongEnded(std::uint64_t id, std::uint64_t) override { Note(m_ended, id); }
    void SongFailed(std::uint64_t id) override { Note(m_failed, id); }
    void SongWaiting(std::uint64_t, bool) override {}
    void SongLength(std::uint64_t, unsigned, bool) override {}

    // Waits until `done` holds; false after `seconds` without it. Looked at
    // again on every period played and every event, and at least every 20 ms
    // for what changes while nothing plays (the device closing).
    bool WaitFor(const std::function<bool()>& done, int seconds = 20)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            lock.unlock();
            const bool met = done();
            lock.lock();
            if (met)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    bool WaitEnded(std::uint64_t id) { return WaitFor([&] { return Has(m_ended, id); }); }
    bool WaitFailed(std::uint64_t id) { return WaitFor([&] { return Has(m_failed, id); }); }

    std::vector<float> Played()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_played;
    }
    size_t PlayedFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_played.size() / 2;
    }
    void ForgetPlayed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_played.clear();
    }
    std::vector<std::uint64_t> Ended()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }

private:
    void Note(std::vector<std::uint64_t>& list, std::uint64_t id)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            list.push_back(id);
        }
        m_changed.notify_all();
    }
    bool Has(const std::vector<std::uint64_t>& list, std::uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(list.begin(), list.end(), id) != list.end();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<float> m_played;
    long m_periods = 0;
    std::vector<std::uint64_t> m_ended;
    std::vector<std::uint64_t> m_failed;
};

std::shared_ptr<GrowingBytes> Arrived(const std::string& bytes, size_t count, bool complete)
{
    auto source = std::make_shared<GrowingBytes>();
    source->Announce(bytes.size());
    source->Append(bytes.data(), count);
    if (complete)
        source->Complete();
    return source;
}

std::shared_ptr<GrowingBytes> Complete(const std::string& bytes)
{
    return Arrived(bytes, bytes.size(), true);
}

std::vector<float> FromMs(const std::vector<float>& samples, unsigned ms)
{
    // The first frame at or after that time.
    const size_t at = (static_cast<size_t>(ms) * kRate + 999) / 1000 * 2;
    return std::vector<float>(samples.begin() + static_cast<long>(std::min(at, samples.size())), samples.end());
}

// What the engine's decoder makes of a complete song, at the device's rate;
// empty when it refuses it or its bytes break off.
struct Decoded
{
    TrackDecoder::Outcome last = TrackDecoder::Outcome::End;
    std::vector<float> samples;
    unsigned lengthMs = 0;
};

Decoded DecodeComplete(const std::string& bytes)
{
    sound::TrackDecoder decoder(Complete(bytes));
    Decoded out;
    std::vector<float> block(4096 * 2);
    std::size_t produced = 0;
    while ((out.last = decoder.Decode(block.data(), 4096, &produced)) == TrackDecoder::Outcome::Frames)
        out.samples.insert(out.samples.end(), block.begin(), block.begin() + static_cast<long>(produced * 2));
    out.lengthMs = static_cast<unsigned>(decoder.LengthFrames() * 1000 / kRate);
    return out;
}

// Sample for sample, with a readable message on the first difference.
testing::AssertionResult SameSound(const std::vector<float>& played, const std::vector<float>& expected)
{
    if (played == expected)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < played.size() && at < expected.size() && played[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << "played " << played.size() / 2 << " frames, expected "
                                       << expected.size() / 2 << "; first difference at frame " << at / 2;
}

class SoundEngineTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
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

    void SetUp() override
    {
        ASSERT_FALSE(s_song->empty());
        ASSERT_FALSE(s_short->empty());
    }

    sound::EngineOptions Options()
    {
        sound::EngineOptions options;
        options.listener = &m_observer;
        options.closeAfter = std::chrono::milliseconds(300);
        options.tap = &Observer::Tap;
        options.tapContext = &m_observer;
        return options;
    }

    static std::string* s_song;
    static std::string* s_short;
    static std::string* s_other;
    Observer m_observer;
    // Goes before the tracks below it are gone: declared first.
    Engine m_engine{Options()};
};

std::string* SoundEngineTest::s_song = nullptr;
std::string* SoundEngineTest::s_short = nullptr;
std::string* SoundEngineTest::s_other = nullptr;

}  // namespace

TEST_F(SoundEngineTest, ACompleteSongPlaysWholeAndEndsAtItsLength)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->LengthMs(), 2000u);
    EXPECT_TRUE(track->LengthExact());
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);

    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_EQ(m_engine.CurrentId(), track->Id());
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
    EXPECT_EQ(m_engine.State(), PlayState::Ended);
    EXPECT_EQ(m_engine.PositionMs(), 2000u);
    EXPECT_TRUE(SameSound(m_observer.Played(), DecodeWholeMp3(*s_song)));
}

TEST_F(SoundEngineTest, ASongArrivingInPiecesWaitsWhenPlaybackCatchesUpAndLosesNothing)
{
    auto source = Arrived(*s_song, s_song->size() / 8, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    // The info frame is there: the length is known before the bytes.
    EXPECT_EQ(track->LengthMs(), 2000u);
    ASSERT_TRUE(m_engine.Play(*track));

    std::mt19937 random(21);
    int waits = 0;
    for (size_t at = source->Size(); at < s_song->size();) {
        // Bytes come only once playback has caught up with them.
        ASSERT_TRUE(m_observer.WaitFor([&] { return m_engine.WaitingForBytes(); })) << "at byte " << at;
        ++waits;
        EXPECT_EQ(m_engine.State(), PlayState::Playing);
        EXPECT_TRUE(m_observer.Ended().empty()) << "ended before its last byte";
        const size_t piece = std::min<size_t>(500 + random() % 6000, s_song->size() - at);
        source->Append(s_song->data() + at, piece);
        at += piece;
    }
    source->Complete();
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
    EXPECT_GE(waits, 3);
    EXPECT_TRUE(SameSound(m_observer.Played(), DecodeWholeMp3(*s_song)));
}

TEST_F(SoundEngineTest, ASeekLandsOnItsFrameAndWaitsThereForBytesNotYetArrived)
{
    struct Case
    {
        const char* name;
        size_t arrived;  // bytes there when the seek is made
        unsigned seekMs;
    };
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
        ASSERT_TRUE(m_observer.WaitFor([&] { return m_observer.PlayedFrames() > 4096; }));
        // Paused, no period is under way: what plays next is the seek's.
        m_engine.Pause();
        m_observer.ForgetPlayed();
        m_engine.Seek(c.seekMs);
        EXPECT_EQ(m_engine.PositionMs(), c.seekMs);
        ASSERT_TRUE(m_engine.Resume());
        if (c.arrived < s_song->size()) {
            ASSERT_TRUE(m_observer.WaitFor([&] { return m_engine.WaitingForBytes(); }));
            EXPECT_EQ(m_engine.PositionMs(), c.seekMs);
            EXPECT_EQ(m_observer.PlayedFrames(), 0u);
            source->Append(s_song->data() + c.arrived, s_song->size() - c.arrived);
            source->Complete();
        }
        ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
        EXPECT_TRUE(SameSound(m_observer.Played(), FromMs(whole, c.seekMs)));
        m_observer.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, TaggedSongsPlayWholeWithTheRightLength)
{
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
        EXPECT_EQ(track->LengthMs(), 700u);
        ASSERT_TRUE(m_engine.Play(*track));
        source->Append(tagged.data() + tagged.size() / 2, tagged.size() - tagged.size() / 2);
        source->Complete();
        ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
        EXPECT_EQ(m_engine.PositionMs(), 700u);
        EXPECT_TRUE(SameSound(m_observer.Played(), whole));
        m_observer.ForgetPlayed();
    }
}

// Decoded at once rather than played in real time: the engine plays what its
// decoder gives, sample for sample (the tests above show it).
TEST_F(SoundEngineTest, EveryKindOfTagIsSteppedOverAndTheSongDecodesWhole)
{
    namespace tag = mp3tag;
    const struct
    {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"ID3v2.2", tag::Id3v2(2, 0, tag::Frame("TT2", std::string("\0titre", 6), tag::kTrueSize, 2)), ""},
        {"an empty ID3v2 tag", tag::Id3v2(3, 0, ""), ""},
        // The frames are the tag's affair: a frame claiming 889 MB inside a
        // small tag once made SDL_mixer copy that much out of its buffer.
        {"a frame larger than its tag", tag::Id3v2(3, 0, tag::Frame("TCOP", "", 0x35000000)), ""},
        {"zero bytes after the tag", tag::Id3v2(3, 0, tag::Frame("TIT2", "\3titre")) + std::string(300, '\0'), ""},
        {"two ID3v2 tags", tag::Id3v2(3, 0, tag::Frame("TIT2", "\3titre")) + tag::Id3v2(4, 0, ""), ""},
        {"APE v2 without its header", "", tag::Ape(2000, false, "Title", "titre")},
        {"Lyrics3 v2", "", tag::Lyrics3v2("la la la")},
        {"Lyrics3 v1 of 5100 bytes", "", tag::Lyrics3v1(std::string(5100, 'l'))},
        {"a title of 2000 bytes in ID3v2.4 with its footer, APE, Lyrics3 v2, ID3v1",
         tag::Id3v2(4, 0x10, tag::Frame("TIT2", '\0' + std::string(1999, 'T'), tag::kTrueSize, 4)),
         tag::Ape(2000, true, "Title", "titre") + tag::Lyrics3v2("la la") + tag::Id3v1("titre")},
    };
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = DecodeComplete(c.before + *s_short + c.after);
        EXPECT_EQ(decoded.last, TrackDecoder::Outcome::End);
        EXPECT_EQ(decoded.lengthMs, 700u);
        EXPECT_TRUE(SameSound(decoded.samples, whole));
    }
}

// Tags that lie about their sizes or their kind: the song is refused, or it
// decodes as libmpg123 reads the whole file, never beyond its bytes (the
// sanitizer build watches).
TEST_F(SoundEngineTest, TagsThatDoNotFitAreRefusedOrDecodedAsLibmpg123ReadsTheFile)
{
    namespace tag = mp3tag;
    const std::string footer = tag::Id3v2(4, 0x10, "");
    const std::string apeWithHeader = tag::Ape(2000, true, "Title", "titre");
    const long songSize = static_cast<long>(s_short->size());
    const struct
    {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"an ID3v2 tag larger than the song", tag::Id3v2(3, 0, "", songSize + 1), ""},
        {"ID3v2 size bytes using their eighth bit", std::string("ID3\x03\x00\x00\x00\x00\x80\x00", 10), ""},
        {"an unknown ID3v2 version", tag::Id3v2(5, 0, ""), ""},
        {"an ID3v2.4 footer announced but missing", footer.substr(0, 10), ""},
        {"an APE footer pointing before the start", "", tag::Ape(2000, false, "Title", "titre", 100000)},
        {"an APE footer pointing into the leading tag", tag::Id3v2(3, 0, std::string(200, 'x')),
         tag::Ape(2000, false, "Title", "titre", songSize + 100)},
        {"an APE header announced but missing", "", apeWithHeader.substr(32)},
        {"an APE tag smaller than its footer", "", tag::Ape(2000, false, "Title", "titre", 31)},
        {"a Lyrics3 v2 size pointing before the start", "", tag::Lyrics3v2("la", 99999)},
        {"a Lyrics3 v1 tag without its begin marker", "", "la la laLYRICSEND"},
        {"a MusicMatch tag", "", "Brava Software Inc.             3.00" + std::string(12, ' ')},
        {"nine ID3v1 tags", "", [] {
             std::string tags;
             for (int i = 0; i < 9; ++i)
                 tags += tag::Id3v1("titre");
             return tags;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.before + *s_short + c.after;
        const std::vector<float> reference = DecodeWholeMp3(bytes);
        const Decoded decoded = DecodeComplete(bytes);
        if (reference.empty()) {
            EXPECT_FALSE(m_engine.Open(Complete(bytes)));
            continue;
        }
        EXPECT_TRUE(m_engine.Open(Complete(bytes)));
        EXPECT_EQ(decoded.last, TrackDecoder::Outcome::End);
        EXPECT_TRUE(SameSound(decoded.samples, reference));
        // The length told is the length played.
        EXPECT_EQ(decoded.lengthMs, reference.size() / 2 * 1000 / kRate);
    }
}

TEST_F(SoundEngineTest, TheLengthOfLongSongsIsExactToTheMillisecond)
{
    const struct
    {
        const char* name;
        std::string bytes;
        unsigned lengthMs;
    } cases[] = {
        {"205.5 s at 8 kHz, resampled", MakeToneMp3(205500, 8000, 24), 205500},
        {"123:45 without a header, its frames counted", MakeRepeatedFrameMp3(103125), 7425000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Track> track = m_engine.Open(Complete(c.bytes));
        ASSERT_TRUE(track);
        EXPECT_TRUE(track->LengthExact());
        EXPECT_EQ(track->LengthMs(), c.lengthMs);
    }
}

TEST_F(SoundEngineTest, WhatIsNotMp3IsRefused)
{
    std::string wave = "RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data";
    wave += std::string("\0\x10\0\0", 4);
    for (int i = 0; i < 4096; ++i)
        wave += static_cast<char>(i * 37);
    std::string noise(100000, '\0');
    std::mt19937 random(7);
    for (char& c : noise)
        c = static_cast<char>(random());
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
        EXPECT_FALSE(m_engine.Open(Complete(bytes)));
    }
    EXPECT_FALSE(m_engine.Open(nullptr));

    // Still arriving when opened: refused once its bytes show it.
    auto source = Arrived(wave, 0, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    source->Append(wave.data(), wave.size());
    source->Complete();
    ASSERT_TRUE(m_observer.WaitFailed(track->Id()));
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_EQ(m_observer.PlayedFrames(), 0u);
}

TEST_F(SoundEngineTest, BytesBreakingOffMidPlayStopTheSongAndSaySo)
{
    auto source = Arrived(*s_song, s_song->size() / 2, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_observer.PlayedFrames() > 4096; }));
    source->Fail();
    ASSERT_TRUE(m_observer.WaitFailed(track->Id()));
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_TRUE(m_observer.Ended().empty());
    // Nothing more plays: the device closes after its pause.
    EXPECT_TRUE(m_observer.WaitFor([&] { return !m_engine.OutputOpen(); }));
}

TEST_F(SoundEngineTest, ASongAtAnotherRateIsResampledAndPlaysItsWholeLength)
{
    struct Case
    {
        int rate;
        int kbps;
        int channels;
    };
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
        ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
        EXPECT_EQ(track->LengthMs(), 600u);
        EXPECT_EQ(m_engine.PositionMs(), 600u);
        // 0.6 s at the device's rate, give or take the resampler's edges.
        EXPECT_NEAR(static_cast<double>(m_observer.PlayedFrames()), 0.6 * kRate, 64.0);
        const std::vector<float> played = m_observer.Played();
        EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](float sample) { return sample > 0.1f; }));
        m_observer.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, TwoCompleteSongsFollowEachOtherWithoutAGap)
{
    std::unique_ptr<Track> first = m_engine.Open(Complete(*s_short));
    std::unique_ptr<Track> second = m_engine.Open(Complete(*s_other));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(m_engine.Play(*first));
    m_engine.SetNext(second.get());
    ASSERT_TRUE(m_observer.WaitEnded(second->Id()));
    EXPECT_EQ(m_observer.Ended(), (std::vector<std::uint64_t>{first->Id(), second->Id()}));
    EXPECT_EQ(m_engine.CurrentId(), second->Id());
    EXPECT_EQ(m_engine.PositionMs(), 600u);
    std::vector<float> both = DecodeWholeMp3(*s_short);
    const std::vector<float> other = DecodeWholeMp3(*s_other);
    both.insert(both.end(), other.begin(), other.end());
    EXPECT_TRUE(SameSound(m_observer.Played(), both));
}

TEST_F(SoundEngineTest, APauseHoldsThePositionAndClosesTheDeviceUntilPlayResumes)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(track);
    EXPECT_FALSE(m_engine.OutputOpen());
    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_TRUE(m_engine.OutputOpen());
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_engine.PositionMs() >= 500; }));
    m_engine.Pause();
    EXPECT_EQ(m_engine.State(), PlayState::Paused);
    const unsigned held = m_engine.PositionMs();
    ASSERT_TRUE(m_observer.WaitFor([&] { return !m_engine.OutputOpen(); }));
    EXPECT_EQ(m_engine.PositionMs(), held);

    ASSERT_TRUE(m_engine.Resume());
    EXPECT_TRUE(m_engine.OutputOpen());
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
    // Not a sample lost or played twice across the pause.
    EXPECT_TRUE(SameSound(m_observer.Played(), DecodeWholeMp3(*s_song)));

    // Stopped: back at the start, and the device closes again.
    m_engine.Stop();
    EXPECT_EQ(m_engine.PositionMs(), 0u);
    EXPECT_TRUE(m_observer.WaitFor([&] { return !m_engine.OutputOpen(); }));
}

TEST_F(SoundEngineTest, ASeekWhilePlayingGoesOnFromItsFrame)
{
    const std::vector<float> whole = DecodeWholeMp3(*s_song);
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_song));
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_engine.PositionMs() >= 800; }));
    m_engine.Seek(300);  // backwards
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
    // The start up to the seek, then everything from its frame on.
    const std::vector<float> played = m_observer.Played();
    const std::vector<float> after = FromMs(whole, 300);
    ASSERT_GT(played.size(), after.size());
    const std::size_t before = played.size() - after.size();
    EXPECT_GE(before / 2, static_cast<std::size_t>(kRate) * 800 / 1000 - 4096);
    EXPECT_TRUE(SameSound(std::vector<float>(played.begin(), played.begin() + static_cast<long>(before)),
                          std::vector<float>(whole.begin(), whole.begin() + static_cast<long>(before))));
    EXPECT_TRUE(SameSound(std::vector<float>(played.begin() + static_cast<long>(before), played.end()), after));
}

TEST_F(SoundEngineTest, ASeekToOrPastTheEndEndsTheSongAtOnce)
{
    for (unsigned seekMs : {700u, 5000u}) {
        SCOPED_TRACE(seekMs);
        std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
        ASSERT_TRUE(track);
        ASSERT_TRUE(m_engine.Play(*track));
        m_engine.Pause();
        m_observer.ForgetPlayed();
        m_engine.Seek(seekMs);
        // A millisecond short of the length until the end is played.
        EXPECT_EQ(m_engine.PositionMs(), 699u);
        ASSERT_TRUE(m_engine.Resume());
        ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
        EXPECT_EQ(m_engine.PositionMs(), 700u);
        EXPECT_EQ(m_observer.PlayedFrames(), 0u);
    }
}

TEST_F(SoundEngineTest, AfterAStopPlayGoesOnFromTheStartOrFromASeek)
{
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_observer.PlayedFrames() > 4096; }));
    m_engine.Stop();
    m_observer.ForgetPlayed();
    ASSERT_TRUE(m_engine.Resume());
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
    EXPECT_TRUE(SameSound(m_observer.Played(), whole));

    // Moved while stopped, it starts where it was put.
    m_engine.Stop();
    m_engine.Seek(400);
    EXPECT_EQ(m_engine.PositionMs(), 400u);
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    m_observer.ForgetPlayed();
    ASSERT_TRUE(m_engine.Resume());
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_observer.Ended().size() == 2; }));
    EXPECT_TRUE(SameSound(m_observer.Played(), FromMs(whole, 400)));
}

TEST_F(SoundEngineTest, ASongPlayedReplacesTheOneThatPlaysAndAClosedSongStopsPlaying)
{
    std::unique_ptr<Track> first = m_engine.Open(Complete(*s_song));
    std::unique_ptr<Track> second = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(m_engine.Play(*first));
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_observer.PlayedFrames() > 4096; }));
    ASSERT_TRUE(m_engine.Play(*second));
    EXPECT_EQ(m_engine.CurrentId(), second->Id());
    ASSERT_TRUE(m_observer.WaitEnded(second->Id()));
    EXPECT_EQ(m_observer.Ended(), std::vector<std::uint64_t>{second->Id()});
    // Some of the first, then the whole second.
    const std::vector<float> played = m_observer.Played();
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    ASSERT_GT(played.size(), whole.size());
    EXPECT_TRUE(SameSound(std::vector<float>(played.end() - static_cast<long>(whole.size()), played.end()), whole));

    // The song that plays goes: silence, and the device closes.
    ASSERT_TRUE(m_engine.Play(*first));
    ASSERT_TRUE(m_observer.WaitFor([&] { return m_engine.PositionMs() > 100; }));
    first.reset();
    EXPECT_EQ(m_engine.State(), PlayState::Stopped);
    EXPECT_EQ(m_engine.CurrentId(), 0u);
    EXPECT_TRUE(m_observer.WaitFor([&] { return !m_engine.OutputOpen(); }));
}

TEST_F(SoundEngineTest, TheVolumeScalesEverySampleAndStaysWithinSilenceAndFull)
{
    const struct
    {
        float asked, gain;
    } cases[] = {{0.5f, 0.5f}, {1.5f, 1.0f}, {-0.1f, 0.0f}};
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        m_engine.SetVolume(c.asked);
        ASSERT_TRUE(m_engine.Play(*track));
        ASSERT_TRUE(m_observer.WaitFor([&] { return m_engine.State() == PlayState::Ended; }));
        std::vector<float> expected = DecodeWholeMp3(*s_short);
        for (float& sample : expected)
            sample *= c.gain;
        EXPECT_TRUE(SameSound(m_observer.Played(), expected));
        m_observer.ForgetPlayed();
    }
}

TEST_F(SoundEngineTest, AnOutputThatCannotOpenSaysWhyAndPlayTriesAgain)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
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
        EXPECT_NE(m_engine.State(), PlayState::Playing);
    }
    unsetenv("SDL_DISKAUDIOFILE");

    // A device found later just works.
    setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    ASSERT_TRUE(m_engine.Play(*track));
    EXPECT_TRUE(m_engine.OutputError().empty());
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
}

TEST_F(SoundEngineTest, ALengthWithoutHeaderIsEstimatedThenExactOnceComplete)
{
    // No info frame: 1000 frames of 72 ms.
    const std::string song = MakeRepeatedFrameMp3(1000);
    ASSERT_FALSE(song.empty());
    auto source = Arrived(song, song.size() / 4, false);
    std::unique_ptr<Track> track = m_engine.Open(source);
    ASSERT_TRUE(track);
    EXPECT_FALSE(track->LengthExact());
    EXPECT_NEAR(track->LengthMs(), 72000.0, 10.0);  // from the bit rate and the announced size

    ASSERT_TRUE(m_engine.Play(*track));
    source->Append(song.data() + song.size() / 4, song.size() - song.size() / 4);
    source->Complete();
    ASSERT_TRUE(m_observer.WaitFor([&] { return track->LengthExact(); }));
    EXPECT_EQ(track->LengthMs(), 1000 * kRepeatedFrameMs);
    m_engine.Stop();

    // Complete when opened: exact at once.
    std::unique_ptr<Track> complete = m_engine.Open(Complete(song));
    ASSERT_TRUE(complete);
    EXPECT_TRUE(complete->LengthExact());
    EXPECT_EQ(complete->LengthMs(), track->LengthMs());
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
