// A session that keeps its library: what one session leaves, the next takes
// back — the playlist in its order with its titles, every whole song's
// bytes from its file, the song and place left, the volume, and the loads
// broken off, which go on to the last byte served.
#include "catalogue/ServiceHost.h"
#include "library/LibraryPaths.h"
#include "library/LibraryStore.h"
#include "loading/LoadQueue.h"
#include "model/PlaylistLogic.h"
#include "net/ModuleHttpLibrary.h"
#include "player/Player.h"
#include "session/Session.h"
#include "support/FakeAudio.h"
#include "support/ManualDispatcher.h"
#include "support/Mp3Clips.h"
#include "support/TestHttpServer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using player::PlayState;

namespace {

// A file that is missing or can't be opened gives an empty string, so comparing it with a song's
// bytes fails the test like any other mismatch.
std::string FileBytesAt(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterators copy raw bytes without skipping whitespace, and the empty braces
    // make the end iterator.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class KeptSessionTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }

    // The current host is saved by the initialiser before the body points the service at the local
    // server, so the destructor can put it back.
    KeptSessionTest() : m_oldHost(ServiceHost())
    {
        SetServiceHostForTesting(m_server.HostPort());
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array rather
        // than a pointer to a literal.
        char pattern[] = "/tmp/kept-session-XXXXXX";
        m_root = mkdtemp(pattern);
        m_folder = m_root + "/wxsonvyr-player";
    }
    ~KeptSessionTest() override
    {
        // The destructor body runs before members are destroyed, so the session is ended by hand
        // here, while its folder still exists and the test host is still set.
        m_session.reset();
        SetServiceHostForTesting(m_oldHost);
        std::filesystem::remove_all(m_root);
    }

    // Serves the chain a load follows: the entry's page links to a base address, the playlist
    // under that base names the file, and the file gives the bytes. Calling it again with the same
    // id puts another file behind the same entry, as the tests do between two sessions.
    void ServeEntry(const std::string& id, TestResponse file)
    {
        const std::string base = m_server.Url("/r/" + id + "/");
        m_server.Serve("/open/" + id, "<html><a href=\"javascript:openRadio('" + base + "?autoplay=')\">Listen</a></html>");
        m_server.Serve("/r/" + id + "/sounds/playlist.php",
                       "<playlist><track title=\"Song " + id + "\" path=\"sounds/song.mp3\"/></playlist>");
        file.contentType = "audio/mpeg";
        m_server.Serve("/r/" + id + "/sounds/song.mp3", file);
    }

    // A session on the library of the test's folder.
    void StartSession()
    {
        // The earlier session must end before its folder is opened again, as in two separate runs.
        // Without this it would live until the assignment below and overlap the new store.
        m_session.reset();
        std::string error;
        auto store = library::LibraryStore::Open(m_folder, &error);
        ASSERT_TRUE(store) << error;
        SessionOptions options;
        options.dispatcher = &m_dispatcher;
        options.http = &ModuleHttpLibrary();
        options.engine = m_audio.EngineOptions();
        options.library = std::make_unique<library::Library>(std::move(store));
        m_session = std::make_unique<Session>(std::move(options));
        ASSERT_TRUE(Player().StartSound());
    }
    // Restore reports through its callback, so the dispatcher is run until that comes. Only the
    // restoring is then over: downloads that go on afterwards need a wait of their own in the
    // test.
    void RestoreSession()
    {
        StartSession();
        bool back = false;
        m_session->Restore([&] { back = true; });
        ASSERT_TRUE(m_dispatcher.RunUntil([&] { return back; }));
    }

    player::Player& Player() const { return m_session->Player(); }
    // The index is looked up on each call because songs move. A song not in the playlist has index
    // -1 and counts as not whole, which lets this serve as a wait condition from the moment of
    // loading.
    bool Whole(SongId song) const
    {
        const int index = Player().IndexOf(song);
        return index != -1 && Player().IsComplete(index);
    }
    // Joins the titles in playlist order, so one comparison checks names, order and count
    // together, as in "Song 2|Ma chanson". An empty playlist gives an empty string.
    std::string Titles() const
    {
        std::string titles;
        for (int i = 0; i < Player().Count(); ++i)
            titles += (i ? "|" : "") + Player().SongAt(i).Title().utf8_string();
        return titles;
    }
    std::string SongFile(SongId id) const { return FileBytesAt(library::SongFilePath(m_folder, id)); }

    TestHttpServer m_server;
    ManualDispatcher m_dispatcher;
    VirtualClock m_clock;
    // Built from the clock, so it must stay declared after it.
    FakeAudio m_audio{m_clock};
    std::string m_root, m_folder;
    // Holds pointers to the dispatcher and uses the fake audio, so it is declared after both and
    // would be destroyed before them.
    std::unique_ptr<Session> m_session;

private:
    wxString m_oldHost;
};

}  // namespace

TEST_F(KeptSessionTest, WhatOneSessionLeavesTheNextTakesBack)
{
    const std::string one = MakeToneMp3(700), two = MakeToneMp3(1900), three = MakeToneMp3(3000);
    TestResponse file;
    ServeEntry("1", file.Body(one));
    ServeEntry("2", TestResponse().Body(two));
    TestResponse broken;
    broken.Body(three);
    // Only half the bytes arrive, so a wait on this song must ask for less than 50 percent. The 40
    // used below is reached with the download still unfinished.
    broken.closeAfterBytes = static_cast<long long>(three.size() / 2);
    broken.stallInsteadOfClose = true;  // the rest never comes in this session
    ServeEntry("3", broken);

    StartSession();
    const SongId first = m_session->Load("Song 1", "1");
    // Each song is waited for before the next is loaded, which fixes the playlist order that the
    // indexes below rely on.
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(first); }));
    const SongId second = m_session->Load("Song 2", "2");
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(second); }));
    const SongId third = m_session->Load("Song 3", "3");
    // The index is checked first, so the percentage is asked for only once the song stands at that
    // place.
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Player().IndexOf(third) == 2 && Player().ArrivalPercent(2) >= 40; }));

    Player().Rename(1, L"Deuxième « renommée »");
    // The order is now second, first, third, so index 0 below means the second song.
    Player().Move(1, PlaylistMove::Top);
    Player().SetVolume(200);
    Player().Activate(0);  // the second song plays
    ASSERT_TRUE(m_audio.PullUntil([&] {
        m_dispatcher.RunPending();
        return Player().PositionNow() >= 800;
    }));
    Player().Pause();
    const unsigned leftAt = Player().PositionMs();
    ASSERT_GE(leftAt, 800u);
    m_session.reset();  // closed with the third song half there

    // Next time the whole file is served, and ranges of it.
    TestResponse whole;
    whole.Body(three);
    whole.honourRanges = true;
    ServeEntry("3", whole);
    // Counted before restoring, because the resumed download may send its request while the
    // session is still being restored.
    const std::size_t before = m_server.RequestCount();
    RestoreSession();
    EXPECT_EQ(Titles(), "Deuxième « renommée »|Song 1|Song 3");
    EXPECT_EQ(Player().IdAt(0), second) << "songs keep their ids";
    EXPECT_EQ(Player().Volume(), 200);
    EXPECT_EQ(Player().CurrentId(), second);
    EXPECT_EQ(Player().PositionMs(), leftAt);
    EXPECT_EQ(Player().State(), PlayState::Ready) << "nothing plays by itself";
    EXPECT_TRUE(Whole(first));
    EXPECT_TRUE(Whole(second));
    EXPECT_EQ(SongFile(first), one);
    EXPECT_EQ(SongFile(second), two);

    // The third goes on from its bytes, to exactly the file served.
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(third); }));
    EXPECT_EQ(SongFile(third), three);
    // Straight to the file, for the part missing, if it is still the same.
    const std::vector<std::string> paths = m_server.Requests(), ranges = m_server.Ranges(), ifRanges = m_server.IfRanges();
    // Exactly one more request: neither the entry's page nor its playlist was asked for again, and
    // the two whole songs were not fetched.
    ASSERT_EQ(paths.size(), before + 1);
    EXPECT_EQ(paths.back(), "/r/3/sounds/song.mp3");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The next check rules out a range that asks for the whole file.
    EXPECT_EQ(ranges.back().rfind("bytes=", 0), 0u) << ranges.back();
    EXPECT_NE(ranges.back(), "bytes=0-");
    // If-Range makes a server send the part only if the file is unchanged, and the whole file
    // otherwise.
    EXPECT_NE(ifRanges.back(), "");
    EXPECT_EQ(Player().SongAt(2).bytes->Copy(), three);

    // It plays from where it was left.
    Player().Play();
    EXPECT_GE(Player().PositionNow(), leftAt);
    // Allows a little progress after Play: left at 800, any position from 800 to 899 passes.
    EXPECT_LT(Player().PositionNow(), leftAt + 100);

    // A new song never takes a kept one's id.
    ServeEntry("4", TestResponse().Body(one));
    // The third song has the highest id kept, so a greater one differs from all three.
    EXPECT_GT(m_session->Load("Song 4", "4"), third);
}

TEST_F(KeptSessionTest, ASongWhoseFileWentIsShownSoAndFetchedAgainUnderItsName)
{
    const std::string one = MakeToneMp3(700), two = MakeToneMp3(900);
    ServeEntry("1", TestResponse().Body(one));
    ServeEntry("2", TestResponse().Body(two));
    StartSession();
    const SongId first = m_session->Load("Song 1", "1");
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(first); }));
    const SongId second = m_session->Load("Song 2", "2");
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(second); }));
    Player().Rename(0, "Ma chanson");
    m_session.reset();

    // Only the song's file goes, between the sessions. The library still lists the song, which is
    // what the next session has to cope with.
    std::remove(library::SongFilePath(m_folder, first).c_str());
    RestoreSession();
    ASSERT_EQ(Titles(), "Ma chanson|Song 2");
    EXPECT_EQ(Player().SongAt(0).GetState(), SongState::Dropped) << "kept, shown without its file";
    EXPECT_TRUE(Whole(second));

    m_session->FetchAgain(first);
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Player().Count() == 2 && Player().IsComplete(1); }));
    EXPECT_EQ(Titles(), "Song 2|Ma chanson") << "back at the end, under the name it was given";
    // The song is found by its place, since fetching again may give it a new id.
    EXPECT_EQ(SongFile(Player().IdAt(1)), one);
    m_session.reset();

    // A second restart shows that the fetched file, the new order and the given name were all kept
    // too.
    RestoreSession();
    EXPECT_EQ(Titles(), "Song 2|Ma chanson");
    EXPECT_TRUE(Whole(Player().IdAt(1)));
}

TEST_F(KeptSessionTest, ADownloadKeptFromTheLastRunWhoseFileChangedStartsOver)
{
    const std::string before = MakeToneMp3(3000), after = MakeToneMp3(2000);
    TestResponse broken;
    broken.Body(before);
    broken.closeAfterBytes = static_cast<long long>(before.size() / 2);
    broken.stallInsteadOfClose = true;
    ServeEntry("1", broken);
    StartSession();
    const SongId song = m_session->Load("Song 1", "1");
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Player().IndexOf(song) == 0 && Player().ArrivalPercent(0) >= 40; }));
    Player().Rename(0, "Gardée");
    m_session.reset();

    // Another file by then, another version: the bytes kept are of no use.
    TestResponse changed;
    changed.Body(after);
    // The server does answer ranges, so starting over must come from the changed file and not from
    // a server unable to resume.
    changed.honourRanges = true;
    ServeEntry("1", changed);
    RestoreSession();
    // Waits on the place in the playlist, because the old id does not survive the fresh start.
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Player().Count() == 1 && Player().IsComplete(0); }));
    EXPECT_EQ(Titles(), "Gardée");
    EXPECT_NE(Player().IdAt(0), song) << "loaded anew";
    EXPECT_EQ(SongFile(Player().IdAt(0)), after) << "never the old bytes spliced to the new";
    EXPECT_EQ(Player().SongAt(0).bytes->Copy(), after);
}

// A song of the playlist whose file went is not there to play: asked for
// again from the results, it is fetched again in its place rather than
// added twice; while it loads, it is in the queue.
TEST_F(KeptSessionTest, ASongWhoseFileWentIsFetchedAgainWhenAskedForAgain)
{
    const std::string one = MakeToneMp3(700);
    ServeEntry("1", TestResponse().Body(one));
    StartSession();
    const SongId first = m_session->Load("Song 1", "1");
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(first); }));
    m_session.reset();

    std::remove(library::SongFilePath(m_folder, first).c_str());
    RestoreSession();
    ASSERT_EQ(Player().SongAt(0).GetState(), SongState::Dropped);
    const PlaceOfSong missing = m_session->WhereIs("Song 1", "1");
    EXPECT_EQ(missing.place, SongPlace::FileMissing);
    EXPECT_EQ(missing.song, first);

    // The place returned is where the song was found before the call acted: Nowhere means a new
    // load was started, and the id is that load's.
    const PlaceOfSong again = m_session->LoadOnce("Song 1", "1");
    EXPECT_EQ(again.place, SongPlace::Nowhere);
    EXPECT_NE(again.song, first);
    // The dispatcher has not run since the call, so the old entry is gone and the new one has not
    // arrived yet.
    EXPECT_EQ(Player().Count(), 0) << "the song without its file made way";
    const PlaceOfSong loading = m_session->LoadOnce("Song 1", "1");
    EXPECT_EQ(loading.place, SongPlace::Queue);
    // The same id shows that the second request joined the waiting load instead of starting
    // another.
    EXPECT_EQ(loading.song, again.song);
    ASSERT_TRUE(m_dispatcher.RunUntil([&] { return Whole(again.song); }));
    EXPECT_EQ(Player().Count(), 1);
    EXPECT_EQ(SongFile(again.song), one);
}
