// The player and the loader together, as the program runs them: a song
// sent by a loopback server more slowly than it plays is played from its
// first bytes, waits where they run out and goes on by itself as they come;
// what is heard equals libmpg123's decode of the whole file. A download
// that breaks off stops the song without a wrong sample. The bytes come in
// real time; the sound plays on a fake device and a virtual clock, as fast
// as the test pulls it, and waits for the bytes when it has caught up. Every
// case runs with the song kept in memory and in a file.
#include "catalogue/ServiceHost.h"
#include "loading/SongLoader.h"
#include "model/FileBytes.h"
#include "net/CancelToken.h"
#include "net/ModuleHttpLibrary.h"
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "service/TestDir.h"
#include "support/EngineRecorder.h"
#include "support/FakeAudio.h"
#include "support/ManualDispatcher.h"
#include "support/RecordedPauses.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"
#include "support/TestHttpServer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tells the test thread when the file is found.
class FoundSignal : public LoadSteps
{
public:
    void Found() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_found = true;
        m_changed.notify_all();
    }
    void Progress(int) override {}
    void Status(const wxString&) override {}
    bool KeepGoing() override { return true; }
    bool WaitFound()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_found; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_found = false;
};

// Sees the song's end before the player starts it again (a lone song repeats).
class EndWatch : public player::PlayerObserver
{
public:
    explicit EndWatch(const EngineRecorder& heard) : m_heard(heard) {}
    bool ended = false;
    std::vector<float> heardAtEnd;

private:
    void OnPlayerChanged(unsigned what) override
    {
        if ((what & player::change::kSongEnded) && !ended) {
            ended = true;
            heardAtEnd = m_heard.Played();
        }
    }
    const EngineRecorder& m_heard;
};

enum class Storage { Memory, File };

class PlayWhileLoadingTest : public testing::TestWithParam<Storage>
{
protected:
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }

    PlayWhileLoadingTest() : m_oldHost(ServiceHost()) { SetServiceHostForTesting(m_server.HostPort()); }
    ~PlayWhileLoadingTest() override
    {
        m_token.Cancel();
        if (m_loader.joinable())
            m_loader.join();
        SetServiceHostForTesting(m_oldHost);
    }

    // The service's entry "7" for a 3 s song (m_song), sent in sixtieths,
    // one every `intervalMs`; `breakAfter` bytes: every answer ends there.
    void Serve(int intervalMs, long long breakAfter = -1)
    {
        TestResponse file;
        file.Body(m_song);
        file.dripBytes = m_song.size() / 60;
        file.dripIntervalMs = intervalMs;
        file.closeAfterBytes = breakAfter;
        const std::string base = m_server.Url("/r/7/");
        m_server.Serve("/open/7", "<html><a href=\"javascript:openRadio('" + base + "?autoplay=')\">Listen</a></html>");
        m_server.Serve("/r/7/sounds/playlist.php",
                       "<playlist><track title=\"Song\" path=\"sounds/song.mp3\"/></playlist>");
        file.contentType = "audio/mpeg";
        m_server.Serve("/r/7/sounds/song.mp3", file);
    }

    // Loads the song on a thread of its own, as a loader does, and gives it
    // to the player, playing, once its file is found.
    void LoadAndPlay()
    {
        m_loader = std::thread(
            [this] { m_outcome = LoadSong(ModuleHttpLibrary(), m_record, m_token, m_found, SteadyLoadClock(), m_retries); });
        ASSERT_TRUE(m_found.WaitFound());
        m_player.SetVolume(player::Player::kVolumeSteps);  // heard as decoded
        m_player.Add(m_record);
        m_player.Play();
        ASSERT_TRUE(m_player.PlaybackOn()) << m_player.SoundError();
    }

    // Plays on, period after period, handing the engine's news to the
    // player after each, until `done` (at most a minute of sound). While the
    // song waits for its bytes, it waits with it for them to come.
    template <typename Done>
    bool PlayUntil(Done done)
    {
        for (int period = 0; period < 60 * 44100 / 2048; ++period) {
            m_dispatcher.RunPending();
            m_sawWaiting = m_sawWaiting || m_player.IsWaiting();
            if (done())
                return true;
            if (m_player.IsWaiting())
                m_record.bytes->WaitBeyond(m_record.bytes->State().available, m_never);
            if (!m_audio.Pull())
                return false;
        }
        return false;
    }

    const std::string m_song = MakeToneMp3(3000, 44100, 128, 2);
    TestHttpServer m_server;
    VirtualClock m_clock;
    FakeAudio m_audio{m_clock};
    EngineRecorder m_heard;
    ManualDispatcher m_dispatcher;
    player::EngineSoundOutput m_sound{m_dispatcher, m_audio.EngineOptions(&EngineRecorder::Tap, &m_heard)};
    player::Player m_player{m_sound};
    EndWatch m_ends{m_heard};
    Connection m_endsConnection;
    TestDir m_songs;
    SongRecord m_record{NextSongId(), "7", "Song", MadeBytes()};
    CancelToken m_token;
    const LoadWaiter m_retries = NoRetries();  // a song broken every time fails at once
    FoundSignal m_found;
    LoadOutcome m_outcome;
    std::thread m_loader;
    bool m_sawWaiting = false;
    const std::atomic<bool> m_never{false};

    void SetUp() override
    {
        ASSERT_TRUE(m_player.StartSound());
        m_endsConnection = m_player.Connect(m_ends);
    }

private:
    // The song's bytes where the case keeps them (null: in memory).
    std::shared_ptr<SongBytes> MadeBytes() const
    {
        if (GetParam() == Storage::Memory)
            return nullptr;
        std::string error;
        auto bytes = FileBytes::Create((m_songs / "7.mp3").string(), FileBytes::IfPresent::Refuse, &error);
        EXPECT_TRUE(bytes) << error;
        return bytes;
    }

    wxString m_oldHost;
};

INSTANTIATE_TEST_SUITE_P(PlayWhileLoading, PlayWhileLoadingTest, testing::Values(Storage::Memory, Storage::File),
                         [](const testing::TestParamInfo<Storage>& info) {
                             return info.param == Storage::Memory ? "InMemory" : "InFile";
                         });

}  // namespace

TEST_P(PlayWhileLoadingTest, ASongSlowerThanItPlaysWaitsForItsBytesAndIsHeardWhole)
{
    // Sent in 60 pieces, each a while after the last: playback catches up.
    Serve(5);

    LoadAndPlay();
    ASSERT_TRUE(PlayUntil([&] { return m_ends.ended; }));
    m_loader.join();
    EXPECT_EQ(m_outcome.end, LoadEnd::Finished);
    EXPECT_TRUE(m_sawWaiting) << "playback never caught up with the download";
    // Not a sample lost, doubled or out of place.
    EXPECT_TRUE(m_ends.heardAtEnd == DecodeWholeMp3(m_song))
        << m_ends.heardAtEnd.size() / 2 << " frames heard of " << DecodeWholeMp3(m_song).size() / 2;
    EXPECT_EQ(m_player.LengthMs(), 3000u);
}

TEST_P(PlayWhileLoadingTest, ADownloadThatBreaksOffStopsTheSongWhereItsBytesEnd)
{
    // Every answer breaks off half way, and the server knows no ranges: the
    // resumes get no further.
    Serve(5, static_cast<long long>(m_song.size() / 2));

    LoadAndPlay();
    ASSERT_TRUE(PlayUntil([&] { return m_player.IsRefused(); }));
    m_loader.join();
    EXPECT_EQ(m_outcome.end, LoadEnd::Failed);
    EXPECT_FALSE(m_ends.ended) << "a broken song was played as if it ended";
    // What was heard is the start of the song, nothing else (the sound
    // decoded ahead goes with the song).
    const std::vector<float> heard = m_heard.Played(), whole = DecodeWholeMp3(m_song);
    ASSERT_LT(heard.size(), whole.size());
    EXPECT_GT(heard.size(), whole.size() / 5);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), whole.begin()));
}

TEST_P(PlayWhileLoadingTest, ASongWaitingInThePlayerTellsItsLengthAsItArrives)
{
    Serve(1);
    m_loader = std::thread(
        [this] { m_outcome = LoadSong(ModuleHttpLibrary(), m_record, m_token, m_found, SteadyLoadClock(), m_retries); });
    ASSERT_TRUE(m_found.WaitFound());
    m_player.Add(m_record);  // the first song waits in the player, not playing
    EXPECT_FALSE(m_player.PlaybackOn());
    m_loader.join();
    ASSERT_EQ(m_outcome.end, LoadEnd::Finished);
    // As the session tells it of the bytes that came; the engine's thread
    // looks at them and tells the length.
    m_player.SongComplete(m_record.id);
    EXPECT_TRUE(m_dispatcher.RunUntil([&] { return m_player.LengthMs() == 3000; })) << m_player.LengthMs();
    EXPECT_TRUE(m_player.IsLoaded());
    EXPECT_FALSE(m_player.PlaybackOn());
}
