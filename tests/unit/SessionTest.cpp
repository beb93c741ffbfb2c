// One listening session without a window: the load queue fetching from a
// scripted service on loopback, the player and the real sound engine on a
// fake audio device and a virtual clock, their news handed over on the
// test's thread as the program hands them over on the GUI thread. What the
// windows show follows from what is checked here.
#include "catalogue/ServiceHost.h"
#include "loading/LoadQueue.h"
#include "net/ModuleHttpLibrary.h"
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "session/Session.h"
#include "support/FakeAudio.h"
#include "support/ManualDispatcher.h"
#include "support/Mp3Clips.h"
#include "support/RecordedPauses.h"
#include "support/TestHttpServer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <functional>
#include <memory>
#include <string>

using player::PlayState;

namespace {

class SessionTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }

    SessionTest() : m_oldHost(ServiceHost()) { SetServiceHostForTesting(m_server.HostPort()); }
    ~SessionTest() override
    {
        m_session.reset();  // before the server and the fake device it uses
        SetServiceHostForTesting(m_oldHost);
    }

    void SetUp() override { ASSERT_TRUE(Player().StartSound()); }

    // The service's entry `id`: a page, a playlist, and `file` as its song.
    void ServeEntry(const std::string& id, TestResponse file)
    {
        const std::string base = m_server.Url("/r/" + id + "/");
        m_server.Serve("/open/" + id, "<html><a href=\"javascript:openRadio('" + base + "?autoplay=')\">Listen</a></html>");
        m_server.Serve("/r/" + id + "/sounds/playlist.php",
                       "<playlist><track title=\"Song " + id + "\" path=\"sounds/song.mp3\"/></playlist>");
        file.contentType = "audio/mpeg";
        m_server.Serve("/r/" + id + "/sounds/song.mp3", file);
    }
    void ServeEntry(const std::string& id, const std::string& bytes)
    {
        TestResponse file;
        ServeEntry(id, file.Body(bytes));
    }

    SongId Load(const std::string& id) { return Queue().Enqueue("Song " + id, id); }

    // Hands the session's news over until `done`; no sound is pulled.
    bool RunUntil(const std::function<bool()>& done) { return m_dispatcher.RunUntil(done); }
    // Plays on, period after period, handing the news over after each.
    bool PlayUntil(const std::function<bool()>& done)
    {
        return m_audio.PullUntil([&] {
            m_dispatcher.RunPending();
            return done();
        });
    }

    player::Player& Player() const { return m_session->Player(); }
    LoadQueue& Queue() const { return m_session->Queue(); }
    bool Whole(SongId song) const
    {
        const int index = Player().IndexOf(song);
        return index != -1 && Player().IsComplete(index);
    }
    bool Idle() const { return Queue().LoadingCount() == 0 && Queue().WaitingCount() == 0; }

    TestHttpServer m_server;
    ManualDispatcher m_dispatcher;
    VirtualClock m_clock;
    FakeAudio m_audio{m_clock};
    std::unique_ptr<Session> m_session = std::make_unique<Session>(Options());

private:
    SessionOptions Options()
    {
        SessionOptions options;
        options.dispatcher = &m_dispatcher;
        options.http = &ModuleHttpLibrary();
        options.engine = m_audio.EngineOptions();
        options.loadWaiter = RecordedPauses().Waiter();  // a load tried again takes no real time
        return options;
    }

    wxString m_oldHost;
};

}  // namespace

TEST_F(SessionTest, SongsLoadJoinThePlaylistArrivingThenWholeAndPlayOneAfterTheOther)
{
    ServeEntry("1", MakeToneMp3(700));
    ServeEntry("2", MakeToneMp3(900));
    // Each joins once its file is found, shows its bytes arriving, then
    // whole (two loaders side by side: the songs join as their files are
    // found, so the second is asked for once the first has joined).
    const SongId first = Load("1");
    ASSERT_TRUE(RunUntil([&] { return Player().IndexOf(first) == 0; }));
    const SongId second = Load("2");
    ASSERT_TRUE(RunUntil([&] { return Whole(first) && Whole(second); }));
    EXPECT_EQ(Player().IndexOf(first), 0);
    EXPECT_EQ(Player().IndexOf(second), 1);
    EXPECT_EQ(Player().CurrentId(), first) << "the first song waits in the player";
    EXPECT_EQ(Player().State(), PlayState::Ready);
    ASSERT_TRUE(RunUntil([&] { return Player().LengthMs() == 700; })) << Player().LengthMs();

    Player().Play();
    ASSERT_TRUE(PlayUntil([&] { return Player().CurrentId() == second; }));
    EXPECT_EQ(Player().State(), PlayState::Playing);
    EXPECT_EQ(Player().LengthMs(), 900u);
    // A lone run repeats the list: the first comes round again.
    ASSERT_TRUE(PlayUntil([&] { return Player().CurrentId() == first; }));
    EXPECT_EQ(Player().State(), PlayState::Playing);
}

TEST_F(SessionTest, ASongDeletedWhileItArrivesEndsItsLoadAndGoes)
{
    TestResponse held;
    held.Body(MakeToneMp3(3000));
    held.closeAfterBytes = static_cast<long long>(held.body->size() / 3);
    held.stallInsteadOfClose = true;  // the rest never comes
    ServeEntry("1", held);
    const SongId song = Load("1");
    ASSERT_TRUE(RunUntil([&] { return Player().IndexOf(song) == 0 && Player().ArrivalPercent(0) > 0; }));
    EXPECT_FALSE(Player().IsComplete(0));

    Player().Delete(0);
    EXPECT_EQ(Player().Count(), 0);
    EXPECT_EQ(Player().State(), PlayState::Empty);
    ASSERT_TRUE(RunUntil([&] { return Idle(); })) << "the load goes on";
    EXPECT_EQ(Queue().Find(song), nullptr) << "the record stays";
}

TEST_F(SessionTest, ASongWhoseDownloadBreaksOffMidPlayLeavesThePlaylistAndTheNextPlays)
{
    ServeEntry("1", MakeToneMp3(800));
    // Sent in sixtieths, it breaks off half way every time (no ranges: the
    // resumes get no further).
    TestResponse broken;
    broken.Body(MakeToneMp3(3000));
    broken.dripBytes = broken.body->size() / 60;
    broken.dripIntervalMs = 5;
    broken.closeAfterBytes = static_cast<long long>(broken.body->size() / 2);
    ServeEntry("2", broken);
    const SongId whole = Load("1");
    ASSERT_TRUE(RunUntil([&] { return Whole(whole); }));
    const SongId breaking = Load("2");
    // Held as a question holds it, while it is made the song that plays.
    ASSERT_TRUE(RunUntil([&] { return Player().IndexOf(breaking) == 1; }));
    Queue().Pause(breaking);
    Player().Next();
    Player().Play();
    ASSERT_EQ(Player().CurrentId(), breaking);
    ASSERT_EQ(Player().State(), PlayState::Playing);

    // Its load fails: it leaves the playlist, and the player moves on.
    Queue().Resume(breaking);
    ASSERT_TRUE(RunUntil([&] { return Player().IndexOf(breaking) == -1; }));
    EXPECT_EQ(Player().Count(), 1);
    EXPECT_EQ(Player().CurrentId(), whole);
    EXPECT_EQ(Player().State(), PlayState::Playing);
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    EXPECT_EQ(Queue().Find(breaking), nullptr);
}

TEST_F(SessionTest, ALargeDownloadThatIsNoSongIsRefusedLongBeforeItsEnd)
{
    // 16 MiB of what a server may send instead of a song; it stops sending
    // after 3 MiB and the rest never comes.
    TestResponse page;
    page.Body(std::string(16 << 20, 'x'));
    page.closeAfterBytes = 3 << 20;
    page.stallInsteadOfClose = true;
    ServeEntry("1", page);
    const SongId song = Load("1");
    ASSERT_TRUE(RunUntil([&] { return Player().IndexOf(song) == 0; }));
    Player().Play();

    // Refused once the engine has looked a bounded way past where a frame
    // should be, while the download is still under way.
    ASSERT_TRUE(RunUntil([&] { return Player().IsRefused(); }));
    EXPECT_FALSE(Player().IsComplete(0));
    EXPECT_EQ(Queue().LoadingCount(), 1);
}
