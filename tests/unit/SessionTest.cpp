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

#include <algorithm>
#include <functional>
#include <ostream>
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
    // Entry `id` as the search page asks for it, titled as its playlist has it.
    PlaceOfSong LoadOnce(const std::string& id) { return m_session->LoadOnce(wxString("Song " + id), id); }
    PlaceOfSong WhereIs(const std::string& id) const { return m_session->WhereIs(wxString("Song " + id), id); }
    // Entry `id` whose entry page never answers: its loader looks for it
    // until cancelled.
    void ServeSilentEntry(const std::string& id)
    {
        TestResponse silent;
        silent.silenceBeforeHeadersMs = -1;
        m_server.Serve("/open/" + id, silent);
    }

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
        options.loadWaiter = NoRetries();  // a broken load fails at once: retries are the queue's tests' subject
        return options;
    }

    wxString m_oldHost;
};

// The ends of loads as the session's views hear them.
class LoadEnds : public LoadView
{
public:
    bool Heard(SongId song) const { return std::find(m_ended.begin(), m_ended.end(), song) != m_ended.end(); }
    const std::vector<SongId>& Withdrawn() const { return m_withdrawn; }

private:
    void LoadQueued(SongId, const wxString&) override {}
    void LoadStarted(int, SongId, const wxString&) override {}
    void LoadFound(int, SongId) override {}
    void LoadProgress(int, SongId, int) override {}
    void LoadStatus(int, SongId, const wxString&) override {}
    void LoadFinished(int, SongId song) override { m_ended.push_back(song); }
    void LoadFailed(int, SongId song, const wxString&, const wxString&, const LoadOrder&) override
    {
        m_ended.push_back(song);
    }
    void LoadCancelled(int, SongId song) override { m_ended.push_back(song); }
    void LoadWithdrawn(SongId song) override
    {
        m_ended.push_back(song);
        m_withdrawn.push_back(song);
    }

    std::vector<SongId> m_ended;
    std::vector<SongId> m_withdrawn;
};

}  // namespace

// Where the session's type is, for the checks to find.
static std::ostream& operator<<(std::ostream& out, const PlaceOfSong& where)
{
    const char* names[] = {"nowhere", "playlist", "queue", "file missing"};
    return out << names[static_cast<int>(where.place)] << " #" << where.song;
}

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

// Asked for again while it is there already, a title is not loaded twice:
// whether it waits for a loader, is looked for, arrives or is whole, the
// answer names the song there and the queue gets nothing new. A song is
// known by its entry and its title as queued, whatever it was renamed.
TEST_F(SessionTest, ATitleAlreadyQueuedOrInThePlaylistIsNotLoadedTwice)
{
    ServeEntry("1", MakeToneMp3(700));
    TestResponse held;
    held.Body(MakeToneMp3(3000));
    held.closeAfterBytes = static_cast<long long>(held.body->size() / 3);
    held.stallInsteadOfClose = true;  // arrives, never whole
    ServeEntry("2", held);
    ServeSilentEntry("3");
    ServeSilentEntry("4");  // never reaches a loader anyway

    const SongId whole = LoadOnce("1").song;
    ASSERT_TRUE(RunUntil([&] { return Whole(whole); }));
    const SongId arriving = LoadOnce("2").song;
    ASSERT_TRUE(RunUntil([&] { return Player().IndexOf(arriving) != -1; }));
    const SongId lookedFor = LoadOnce("3").song;
    const SongId waiting = LoadOnce("4").song;
    ASSERT_EQ(Queue().LoadingCount(), 2);
    ASSERT_EQ(Queue().WaitingCount(), 1);

    const struct {
        const char* what;
        std::string entry;
        PlaceOfSong there;
    } cases[] = {
        {"whole in the playlist", "1", {SongPlace::Playlist, whole}},
        {"arriving in the playlist", "2", {SongPlace::Playlist, arriving}},
        {"looked for by a loader", "3", {SongPlace::Queue, lookedFor}},
        {"waiting for a loader", "4", {SongPlace::Queue, waiting}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WhereIs(c.entry), c.there);
        EXPECT_EQ(LoadOnce(c.entry), c.there);
        EXPECT_EQ(Queue().LoadingCount(), 2);
        EXPECT_EQ(Queue().WaitingCount(), 1);
        EXPECT_EQ(Player().Count(), 2);
    }

    // Renamed, still the same song; the same entry under another title, or
    // another entry under the same title, is another.
    Player().Rename(Player().IndexOf(whole), L"Ma préférée");
    EXPECT_EQ(WhereIs("1"), (PlaceOfSong{SongPlace::Playlist, whole}));
    EXPECT_EQ(m_session->WhereIs("Song 1 (live)", "1").place, SongPlace::Nowhere);
    EXPECT_EQ(m_session->WhereIs("Song 1", "11").place, SongPlace::Nowhere);
}

// A load that failed or was cancelled, a song taken out of the queue or
// deleted from the playlist is gone: asked for again, it loads again.
TEST_F(SessionTest, ATitleWhoseLoadEndedOrThatWasTakenOutLoadsAgain)
{
    enum class End { Fails, Cancelled, Withdrawn, Deleted };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"its load failed", End::Fails},
        {"its load was cancelled", End::Cancelled},
        {"taken out while it waited", End::Withdrawn},
        {"deleted from the playlist once whole", End::Deleted},
    };
    LoadEnds ends;
    const Connection heard = m_session->ConnectLoads(ends);
    ServeSilentEntry("busy1");
    ServeSilentEntry("busy2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServeEntry("5", MakeToneMp3(500));
        SongId song = 0;
        switch (c.end) {
        case End::Fails:
            m_server.Serve("/open/5", [] {
                TestResponse missing;
                missing.status = 404;
                return missing;
            }());
            song = LoadOnce("5").song;
            break;
        case End::Cancelled:
            ServeSilentEntry("5");
            song = LoadOnce("5").song;
            ASSERT_TRUE(RunUntil([&] { return Queue().LoadingCount() == 1; }));
            Queue().Cancel(song);
            break;
        case End::Withdrawn: {
            // Both loaders busy: it waits.
            const SongId busy1 = LoadOnce("busy1").song, busy2 = LoadOnce("busy2").song;
            song = LoadOnce("5").song;
            ASSERT_EQ(Queue().WaitingCount(), 1);
            EXPECT_TRUE(m_session->Withdraw(song));
            EXPECT_EQ(ends.Withdrawn().back(), song) << "the views hear of it at once";
            EXPECT_EQ(Queue().WaitingCount(), 0);
            EXPECT_FALSE(m_session->Withdraw(song)) << "not twice";
            EXPECT_FALSE(m_session->Withdraw(busy1)) << "a load under way ends through a cancel only";
            EXPECT_EQ(Queue().LoadingCount(), 2);
            Queue().Cancel(busy1);
            Queue().Cancel(busy2);
            ASSERT_TRUE(RunUntil([&] { return ends.Heard(busy1) && ends.Heard(busy2); }));
            break;
        }
        case End::Deleted:
            song = LoadOnce("5").song;
            ASSERT_TRUE(RunUntil([&] { return Whole(song); }));
            Player().Delete(Player().IndexOf(song));
            break;
        }
        if (c.end != End::Deleted) {
            ASSERT_TRUE(RunUntil([&] { return ends.Heard(song); }));
        }
        EXPECT_EQ(WhereIs("5").place, SongPlace::Nowhere);

        ServeEntry("5", MakeToneMp3(500));
        const PlaceOfSong again = LoadOnce("5");
        EXPECT_EQ(again.place, SongPlace::Nowhere);
        EXPECT_NE(again.song, song);
        ASSERT_TRUE(RunUntil([&] { return Whole(again.song); }));
        Player().Delete(Player().IndexOf(again.song));
    }
}
