// The sound engine through the real libmpg123 and SDL (dummy driver: real
// time, no sound card). What reaches the audio device is captured and must
// equal libmpg123's decode of the whole file, sample for sample, however the
// bytes arrive.
#include "model/GrowingBytes.h"
#include "sound/Engine.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"
#include "support/Mp3TagMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using sound::Engine;
using sound::PlayState;
using sound::Track;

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
    void SongEnded(std::uint64_t id) override { Note(m_ended, id); }
    void SongFailed(std::uint64_t id) override { Note(m_failed, id); }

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

TEST_F(SoundEngineTest, WhatIsNotMp3IsRefused)
{
    std::string wave = "RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data";
    wave += std::string("\0\x10\0\0", 4);
    for (int i = 0; i < 4096; ++i)
        wave += static_cast<char>(i * 37);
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
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 12));
        EXPECT_FALSE(m_engine.Open(Complete(bytes)));
    }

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

TEST_F(SoundEngineTest, TheVolumeScalesEverySample)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    m_engine.SetVolume(0.5f);
    ASSERT_TRUE(m_engine.Play(*track));
    ASSERT_TRUE(m_observer.WaitEnded(track->Id()));
    std::vector<float> half = DecodeWholeMp3(*s_short);
    for (float& sample : half)
        sample *= 0.5f;
    EXPECT_TRUE(SameSound(m_observer.Played(), half));
}

TEST_F(SoundEngineTest, AnOutputThatCannotOpenSaysWhyAndPlayTriesAgain)
{
    std::unique_ptr<Track> track = m_engine.Open(Complete(*s_short));
    ASSERT_TRUE(track);
    const std::string driver = getenv("SDL_AUDIODRIVER");
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(m_engine.Play(*track));
    EXPECT_FALSE(m_engine.OutputError().empty());
    EXPECT_FALSE(m_engine.OutputOpen());
    EXPECT_NE(m_engine.State(), PlayState::Playing);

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
