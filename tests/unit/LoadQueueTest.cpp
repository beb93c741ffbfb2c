// The load queue against a scripted service on loopback, heard through a
// fake listener: each load's requests, steps, bytes and reasons, the order
// of the queue over two loaders, cancels wherever a load stands, a held
// load, and the queue going while loads wait on silent servers.
#include "FakeLoadListener.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoadQueue.h"
#include "model/FileBytes.h"
#include "model/GrowingBytes.h"
#include "net/ModuleHttpLibrary.h"
#include "service/TestDir.h"
#include "support/FileSizeLimit.h"
#include "support/RecordedPauses.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace {

using Events = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string Bytes(const SongRecord& song)
{
    return song.bytes->Copy();
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Keeps each song in <folder>/<id>.mp3, as the program keeps its songs.
LoadQueue::SongBytesMaker FilesIn(const std::filesystem::path& folder)
{
    return [folder](SongId id, std::string* error) -> std::shared_ptr<SongBytes> {
        return FileBytes::Create((folder / (std::to_string(id) + ".mp3")).string(), FileBytes::IfPresent::Refuse,
                                 error);
    };
}

TestResponse File(size_t size)
{
    TestResponse file;
    file.contentType = "audio/mpeg";
    return file.Body(Bytes(size));
}

// Another file than File(size): no byte the same at the same place.
TestResponse OtherFile(size_t size)
{
    std::string bytes = Bytes(size);
    for (char& byte : bytes)
        byte = static_cast<char>(byte ^ 0x3C);
    TestResponse file = File(0);
    return file.Body(bytes);
}

TestResponse Status(int status)
{
    TestResponse response;
    response.status = status;
    return response;
}

TestResponse Redirect(const std::string& location)
{
    TestResponse response = Status(302);
    response.extraHeaders = "Location: " + location + "\r\n";
    return response;
}

// A download that takes a few seconds, its bytes flowing all the while, to
// act on while it runs.
TestResponse SlowFile()
{
    TestResponse file = File(200 * 1000);
    file.dripBytes = 1000;
    file.dripIntervalMs = 15;
    return file;
}

// A file of 200000 bytes that the server stops sending at 5% until `gate`
// opens: a load stays under way, at a place the test knows, for as long as
// the test needs.
TestResponse HeldFile(const std::shared_ptr<TestGate>& gate)
{
    TestResponse file = File(200 * 1000);
    file.gate = gate;
    file.holdBefore = {10 * 1000};
    return file;
}

TestResponse Silent()
{
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    return silent;
}

// A service on loopback, the program pointed at it, a queue and what its
// listener heard.
class LoadQueueTest : public testing::Test
{
public:  // the cases' tables reach in
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }

    LoadQueueTest() : m_oldHost(ServiceHost()) { SetServiceHostForTesting(server.HostPort()); }
    ~LoadQueueTest() override
    {
        listener.Release();  // a loader held in the listener would keep the queue from going
        queue.reset();
        SetServiceHostForTesting(m_oldHost);
    }

    std::string BaseUrl(const std::string& id) const { return server.Url("/r/" + id + "/"); }

    // Serves an entry `id` whose playlist names `title` with the file `path`
    // (relative to the entry's base URL unless it holds "http://"), the file
    // itself from `file` at the matching place.
    void ServeEntry(const std::string& id, const std::string& title, const std::string& path,
                    const TestResponse& file)
    {
        server.Serve("/open/" + id, "<html><a href=\"javascript:openRadio('" + BaseUrl(id) +
                                        "?autoplay=')\">Listen</a></html>");
        server.Serve("/r/" + id + "/sounds/playlist.php",
                     "<playlist><track title=\"" + title + "\" path=\"" + path + "\"/></playlist>");
        if (path.find("http://") == std::string::npos)
            server.Serve("/r/" + id + "/" + path, file);
    }

    // An entry whose file File(20000) breaks off at 7000 bytes, then is
    // served as `then`; `validators`: both with their own strong ETag (else none).
    void ServeBrokenThen(const std::string& id, TestResponse then, bool validators)
    {
        TestResponse first = File(20000);
        first.closeAfterBytes = 7000;
        for (TestResponse* r : {&first, &then}) {
            r->honourRanges = true;
            if (!validators)
                r->etag = "";
        }
        ServeEntry(id, "Song", "files/song.mp3", first);
        server.ServeInTurn("/r/" + id + "/files/song.mp3", {first, then});
    }

    SongId Load(const wxString& id, const wxString& title = "Song") { return queue->Enqueue(title, id); }
    FakeLoadListener::Song Heard(SongId id) const { return listener.Of(id); }
    // Waits until song `id` is told at least `percent`.
    bool Reaches(SongId id, int percent)
    {
        return listener.WaitFor([&] {
            const std::vector<int> percents = Heard(id).percents;
            return !percents.empty() && percents.back() >= percent;
        });
    }

    TestHttpServer server;
    FakeLoadListener listener;
    RecordedPauses pauses;  // a load tried again takes no real time
    std::unique_ptr<LoadQueue> queue =
        std::make_unique<LoadQueue>(ModuleHttpLibrary(), &listener, SteadyLoadClock(), pauses.Waiter());

private:
    wxString m_oldHost;
};

}  // namespace

TEST_F(LoadQueueTest, WhatEachLoadIsTold)
{
    const struct {
        const char* what;
        const char* id;
        std::function<void(LoadQueueTest&)> serve;
        Events events;
        size_t bytes;        // of a finished load
        const char* reason;  // of a failed one, as the user reads it
        std::string other = {};  // a finished load's bytes, when not Bytes(bytes)
    } cases[] = {
        {"a whole file", "s1", [](LoadQueueTest& t) { t.ServeEntry("s1", "Song", "files/song.mp3", File(300000)); },
         {"started", "found", "finished"}, 300000, ""},
        {"a file shorter than one block", "s2",
         [](LoadQueueTest& t) { t.ServeEntry("s2", "Song", "files/song.mp3", File(100)); },
         {"started", "found", "finished"}, 100, ""},
        {"a file with no announced size", "s3",
         [](LoadQueueTest& t) {
             TestResponse file = File(5000);
             file.sendLength = false;
             t.ServeEntry("s3", "Song", "files/song.mp3", file);
         },
         {"started", "found", "finished"}, 5000, ""},
        {"an absolute path", "s4",
         [](LoadQueueTest& t) {
             t.ServeEntry("s4", "Song", t.server.Url("/cdn/song.mp3"), {});
             t.server.Serve("/cdn/song.mp3", File(1000));
         },
         {"started", "found", "finished"}, 1000, ""},
        {"no entry page", "s5", [](LoadQueueTest&) {}, {"started", "failed"}, 0, u8"réponse 404"},
        {"an entry page without its markers", "s6",
         [](LoadQueueTest& t) { t.server.Serve("/open/s6", "<html>Plus rien ici</html>"); }, {"started", "failed"},
         0, u8"page de l'entrée illisible"},
        {"no playlist", "s7",
         [](LoadQueueTest& t) {
             t.ServeEntry("s7", "Song", "files/song.mp3", File(10));
             t.server.Serve("/r/s7/sounds/playlist.php", Status(404));
         },
         {"started", "failed"}, 0, u8"réponse 404"},
        {"no entry with the title", "s8",
         [](LoadQueueTest& t) { t.ServeEntry("s8", "Autre chose", "files/other.mp3", File(10)); },
         {"started", "failed"}, 0, "aucune piste de ce titre"},
        {"a malformed file URL", "s9", [](LoadQueueTest& t) { t.ServeEntry("s9", "Song", "sounds/http://", {}); },
         {"started", "found", "failed"}, 0, "adresse invalide"},
        {"a missing file", "s10",
         [](LoadQueueTest& t) { t.ServeEntry("s10", "Song", "files/song.mp3", Status(404)); },
         {"started", "found", "failed"}, 0, u8"réponse 404"},
        {"a refused file server", "s11",
         [](LoadQueueTest& t) { t.ServeEntry("s11", "Song", TestHttpServer::ClosedUrl("/song.mp3"), {}); },
         {"started", "found", "failed"}, 0, "serveur injoignable"},
        {"a download cut short of its announced size, every time", "s12",
         [](LoadQueueTest& t) {
             TestResponse file = File(20000);
             file.closeAfterBytes = 7000;
             t.ServeEntry("s12", "Song", "files/song.mp3", file);
         },
         {"started", "found", "failed"}, 0, "transfert interrompu"},
        {"a download cut short once", "s13",
         [](LoadQueueTest& t) {
             TestResponse file = File(20000);
             file.closeAfterBytes = 7000;
             file.faultyAnswers = 1;
             file.honourRanges = true;
             t.ServeEntry("s13", "Song", "files/song.mp3", file);
         },
         {"started", "found", "finished"}, 20000, ""},
        // A download broken off, then a file that changed on the server: no
        // byte of it was read, so the song starts over with the new file
        // (never a splice of two); the same file sent again whole goes on.
        {"a file changed before its resume", "s18",
         [](LoadQueueTest& t) { t.ServeBrokenThen("s18", OtherFile(20000), true); },
         {"started", "found", "finished"}, 20000, "", *OtherFile(20000).body},
        {"a file changed to a larger size before its resume", "s19",
         [](LoadQueueTest& t) { t.ServeBrokenThen("s19", OtherFile(30000), true); },
         {"started", "found", "finished"}, 30000, "", *OtherFile(30000).body},
        {"a file changed to a smaller size than the bytes held", "s22",
         [](LoadQueueTest& t) { t.ServeBrokenThen("s22", File(5000), true); }, {"started", "found", "finished"},
         5000, ""},
        {"a file without validators, changed before it is asked again", "s20",
         [](LoadQueueTest& t) { t.ServeBrokenThen("s20", OtherFile(20000), false); },
         {"started", "found", "finished"}, 20000, "", *OtherFile(20000).body},
        {"a file without validators, the same when asked again", "s21",
         [](LoadQueueTest& t) { t.ServeBrokenThen("s21", File(20000), false); }, {"started", "found", "finished"},
         20000, ""},
        {"a file behind a redirect loop", "s14",
         [](LoadQueueTest& t) { t.ServeEntry("s14", "Song", "files/song.mp3", Redirect("/r/s14/files/song.mp3")); },
         {"started", "found", "failed"}, 0, "boucle de redirections"},
        {"a song announced past 1 GiB", "s15",
         [](LoadQueueTest& t) {
             TestResponse file = File(1000);
             file.announcedLength = (1LL << 30) + 1;
             t.ServeEntry("s15", "Song", "files/song.mp3", file);
         },
         {"started", "found", "failed"}, 0, "fichier trop volumineux"},
        // The words the program's design uses for a failed or cancelled
        // fetch, sent as a page, are a page without what the load needs.
        {"an entry page that reads _LWP_CANCELLED_", "s16",
         [](LoadQueueTest& t) { t.server.Serve("/open/s16", "_LWP_CANCELLED_"); }, {"started", "failed"}, 0,
         u8"page de l'entrée illisible"},
        {"a playlist that reads _LWP_CANCELLED_", "s17",
         [](LoadQueueTest& t) {
             t.ServeEntry("s17", "Song", "files/song.mp3", File(10));
             t.server.Serve("/r/s17/sounds/playlist.php", "_LWP_CANCELLED_");
         },
         {"started", "failed"}, 0, "aucune piste de ce titre"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve(*this);
        const SongId id = Load(c.id);
        ASSERT_TRUE(listener.WaitForEnd(id));
        const FakeLoadListener::Song heard = Heard(id);
        EXPECT_EQ(heard.events, c.events);
        EXPECT_EQ(heard.reason, wxString::FromUTF8(c.reason));
        const SongRecord* song = queue->Find(id);
        if (c.events.back() == "finished") {
            ASSERT_NE(song, nullptr);
            EXPECT_EQ(song->GetState(), SongState::Loaded);
            EXPECT_EQ(heard.endState, SongState::Loaded);
            EXPECT_EQ(Bytes(*song), c.other.empty() ? Bytes(c.bytes) : c.other);
        } else if (c.events[1] == "found") {
            // The playlist shows a found song: it stays until deleted.
            ASSERT_NE(song, nullptr);
            EXPECT_EQ(song->GetState(), SongState::Dropped);
            EXPECT_EQ(heard.endState, SongState::Dropped);
            EXPECT_TRUE(song->bytes->State().failed);
            queue->Delete(id);
            EXPECT_EQ(queue->Find(id), nullptr);
        } else {
            EXPECT_EQ(heard.endState, SongState::NeverFound);
            EXPECT_EQ(song, nullptr);  // a record failed before it was found is gone
        }
    }
    EXPECT_EQ(queue->LoadingCount(), 0);
    EXPECT_EQ(queue->WaitingCount(), 0);
}

// Bytes a reader has read may have been heard: a file changed on the server
// where they stand ends the load; one changed only past them starts over
// from there.
TEST_F(LoadQueueTest, AChangedFileFailsTheLoadWhereItsBytesWereRead)
{
    listener.ReadAsSongsArrive();  // the first byte of each song
    const struct {
        const char* id;
        TestResponse then;
        bool validators;
        const char* end;
    } cases[] = {
        {"r1", OtherFile(20000), true, "failed"},
        {"r2", OtherFile(30000), true, "failed"},
        {"r3", OtherFile(20000), false, "failed"},
        {"r4", File(5000), true, "finished"},  // the bytes held past 5000 were never read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ServeBrokenThen(c.id, c.then, c.validators);
        const SongId id = Load(c.id);
        ASSERT_TRUE(listener.WaitForEnd(id));
        const FakeLoadListener::Song heard = Heard(id);
        EXPECT_EQ(heard.events.back(), c.end);
        const SongRecord* song = queue->Find(id);
        ASSERT_NE(song, nullptr);
        if (heard.events.back() == "failed") {
            EXPECT_EQ(heard.reason, wxString::FromUTF8(u8"fichier modifié sur le serveur"));
            EXPECT_TRUE(song->bytes->State().failed);
        } else {
            EXPECT_EQ(Bytes(*song), *c.then.body);
        }
    }
}

TEST_F(LoadQueueTest, ALoadUsesOneConnectionAndKeepsWhereItsBytesCameFrom)
{
    server.KeepConnectionsOpen();
    ServeEntry("m", "Song", "files/song.mp3", Redirect("/cdn/moved/song.mp3"));
    server.Serve("/cdn/moved/song.mp3", File(50000));
    const SongId id = Load("m");
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(id).events.size() >= 2; }));
    const SongRecord* song = queue->Find(id);
    ASSERT_NE(song, nullptr);
    // Read while its loader may still set it (the thread sanitizer's build
    // checks the two meet under the record's lock): the playlist's address,
    // or already where the bytes came from.
    const wxString listed = wxString::FromUTF8(BaseUrl("m") + "files/song.mp3");
    const wxString moved = wxString::FromUTF8(server.Url("/cdn/moved/song.mp3"));
    const wxString early = song->FileUrl();
    EXPECT_TRUE(early == listed || early == moved) << early;
    ASSERT_TRUE(listener.WaitForEnd(id));
    EXPECT_EQ(Heard(id).events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(Bytes(*song), Bytes(50000));
    // "Infos" names the folder the song really came from.
    EXPECT_EQ(song->FileUrl(), moved);
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(LoadQueueTest, RequestsTheEntryThenItsPlaylistThenTheFile)
{
    // The identifier and title carry accents: the request goes out with
    // Latin-1 escapes, and the title is matched in the UTF-8 playlist.
    server.Serve("/open/caf%e9", "<a href=\"javascript:openRadio('" + BaseUrl("e1") + "?autoplay=')\">");
    server.Serve("/r/e1/sounds/playlist.php",
                 u8"<t title=\"Intro\" path=\"a.mp3\"/><t title=\"Été indien\" path=\"files/été.mp3\"/>");
    server.Serve("/r/e1/files/%e9t%e9.mp3", File(2000));

    const SongId id = Load(L"café", L"Été indien");
    ASSERT_TRUE(listener.WaitForEnd(id));
    EXPECT_EQ(Heard(id).events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/open/caf%e9", "/r/e1/sounds/playlist.php", "/r/e1/files/%e9t%e9.mp3"}));
    const SongRecord* song = queue->Find(id);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->FileUrl(), wxString::FromUTF8(BaseUrl("e1")) + L"files/été.mp3");
    EXPECT_EQ(song->Title(), L"Été indien");
    EXPECT_EQ(song->bytes->Size(), 2000u);
}

TEST_F(LoadQueueTest, ABrokenDownloadSaysItResumes)
{
    TestResponse file = File(400000);
    file.closeAfterBytes = 100000;
    file.faultyAnswers = 2;
    file.resetInsteadOfClose = true;
    file.honourRanges = true;
    ServeEntry("r", "Song", "files/song.mp3", file);
    const SongId id = Load("r");
    ASSERT_TRUE(listener.WaitForEnd(id));
    const FakeLoadListener::Song heard = Heard(id);
    EXPECT_EQ(heard.events, (Events{"started", "found", "finished"}));
    ASSERT_NE(queue->Find(id), nullptr);
    EXPECT_EQ(Bytes(*queue->Find(id)), Bytes(400000));
    EXPECT_NE(std::find(heard.statuses.begin(), heard.statuses.end(), wxString(L"Reprise du téléchargement...")),
              heard.statuses.end());
}

TEST_F(LoadQueueTest, ProgressIsToldOnlyWhenItChanges)
{
    // 8 MiB in one go: far more blocks than percentages.
    ServeEntry("big", "Song", "files/big.mp3", File(8 << 20));
    const SongId id = Load("big");
    ASSERT_TRUE(listener.WaitForEnd(id, 30000));
    const FakeLoadListener::Song heard = Heard(id);
    ASSERT_EQ(heard.events, (Events{"started", "found", "finished"}));
    EXPECT_GE(heard.percents.size(), 2u);
    EXPECT_LE(heard.percents.size(), 101u);
    EXPECT_TRUE(std::is_sorted(heard.percents.begin(), heard.percents.end()));
    EXPECT_EQ(std::adjacent_find(heard.percents.begin(), heard.percents.end()), heard.percents.end());
    ASSERT_GE(heard.statuses.size(), 3u);
    EXPECT_EQ(heard.statuses[0], wxString(L"Recherche du fichier : étape 1/2."));
    EXPECT_EQ(heard.statuses[1], wxString(L"Recherche du fichier : étape 2/2."));
    EXPECT_EQ(heard.statuses[2], wxString(L"Téléchargement du fichier."));
}

// The queue's clock moves with the download, each percent slower than the one
// before: the p-th ends at p * p / 4 ms, 2.5 s for the whole. The server lets
// the file out one percent at a time, each once the one before was told, so
// that every percent is read on its own.
TEST_F(LoadQueueTest, ASlowDownloadTellsItsSpeedAboutOnceASecond)
{
    queue = std::make_unique<LoadQueue>(ModuleHttpLibrary(), &listener, [this] {
        const long long percent = std::max(listener.LastPercent(), 0);
        return Clock::time_point(std::chrono::microseconds(250 * percent * percent));
    });
    const auto gate = std::make_shared<TestGate>();
    TestResponse file = File(4000 * 100);
    file.gate = gate;
    for (size_t piece = 1; piece < 100; ++piece)
        file.holdBefore.push_back(4000 * piece);
    ServeEntry("slow", "Song", "files/slow.mp3", file);
    const SongId id = Load("slow");
    for (int percent = 1; percent < 100; ++percent) {
        ASSERT_TRUE(Reaches(id, percent));
        gate->Open();
    }
    ASSERT_TRUE(listener.WaitForEnd(id));
    const FakeLoadListener::Song heard = Heard(id);
    ASSERT_EQ(heard.events, (Events{"started", "found", "finished"}));

    // A speed once past the first second (at 64%, 1.024 s: 256000 bytes),
    // then once past the next (at 90%, 2.025 s: 104000 bytes in 1.001 s);
    // the speed falls all along, so that no speed measured at another pace
    // could read the same.
    std::vector<std::string> speeds;
    for (const wxString& text : heard.statuses)
        if (text.StartsWith(L"Téléchargement à "))
            speeds.push_back(text.utf8_string());
    EXPECT_EQ(speeds, (std::vector<std::string>{u8"Téléchargement à 244.14 Ko/sec.", u8"Téléchargement à 101.46 Ko/sec."}));
    // The gauge moved with the download, by whole percentages.
    EXPECT_GE(heard.percents.size(), 50u);
    EXPECT_LE(heard.percents.size(), 101u);
}

// The speed is measured on the queue's clock, however fast the bytes really
// come: one that moves two seconds at each look tells a speed with each
// block curl hands over, half the block's bytes a second (at most 128 KiB a
// block of 256 KiB), where the real clock tells none of a download this short.
TEST_F(LoadQueueTest, TheSpeedIsMeasuredOnTheQueuesClock)
{
    auto looks = std::make_shared<std::atomic<int>>(0);
    queue = std::make_unique<LoadQueue>(ModuleHttpLibrary(), &listener,
                                        [looks] { return Clock::time_point(std::chrono::seconds(2 * ++*looks)); });
    ServeEntry("fast", "Song", "files/song.mp3", File(300000));
    const SongId id = Load("fast");
    ASSERT_TRUE(listener.WaitForEnd(id));
    ASSERT_EQ(Heard(id).events, (Events{"started", "found", "finished"}));

    const wxString told = L"Téléchargement à ";
    int speeds = 0;
    for (const wxString& text : Heard(id).statuses) {
        if (!text.StartsWith(told))
            continue;
        ++speeds;
        const wxString speed = text.Mid(told.length());
        double kib = 0;
        const bool inKib = speed.EndsWith(" Ko/sec.") && speed.BeforeFirst(' ').ToCDouble(&kib);
        EXPECT_TRUE(speed.EndsWith(" octets/sec.") || (inKib && kib <= 128.0)) << text.utf8_string();
    }
    EXPECT_GE(speeds, 1);
}

TEST_F(LoadQueueTest, TwoLoadersTakeTheQueueInOrder)
{
    // The first two files stop at 5% until the test lets them go; the
    // third's gate is open.
    std::vector<std::shared_ptr<TestGate>> gates;
    for (const char* id : {"q1", "q2", "q3"}) {
        gates.push_back(std::make_shared<TestGate>());
        ServeEntry(id, "Song", "files/song.mp3", HeldFile(gates.back()));
    }
    gates[2]->OpenForGood();
    const SongId first = Load("q1"), second = Load("q2"), third = Load("q3");
    EXPECT_EQ(queue->LoadingCount(), 2);
    EXPECT_EQ(queue->WaitingCount(), 1);
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(first).loader == 0 && Heard(second).loader == 1; }));
    ASSERT_TRUE(Reaches(first, 5) && Reaches(second, 5));
    EXPECT_TRUE(Heard(third).events.empty());  // waits for a loader

    // The third goes to the loader free first, after its load ended.
    gates[1]->OpenForGood();
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(third).Ended(); }));
    const FakeLoadListener::Song heard = Heard(third);
    EXPECT_EQ(heard.events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(heard.loader, 1);
    EXPECT_TRUE(Heard(second).Ended());
    EXPECT_FALSE(Heard(first).Ended());
    // The two loaders start side by side; the third comes last.
    ASSERT_EQ(listener.StartOrder().size(), 3u);
    EXPECT_EQ(listener.StartOrder().back(), third);
    gates[0]->OpenForGood();
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(first).Ended() && Heard(second).Ended(); }));
    for (SongId id : {first, second, third})
        EXPECT_NE(queue->Find(id), nullptr);
    // Ids are the songs' own: never reused.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(LoadQueueTest, ACancelEndsTheLoadAtOnceWhereverItIs)
{
    const struct {
        const char* what;
        const char* id;
        std::function<void(LoadQueueTest&)> serve;
        // Waits until the load stands where the case wants it; `before`:
        // the requests made before it.
        std::function<bool(LoadQueueTest&, SongId, size_t before)> ready;
        Events events;
    } cases[] = {
        {"while a silent server holds the entry page", "c1",
         [](LoadQueueTest& t) { t.server.Serve("/open/c1", Silent()); },
         [](LoadQueueTest& t, SongId, size_t before) {
             return t.server.WaitUntil([&] { return t.server.RequestCount() == before + 1; });
         },
         {"started", "cancelled"}},
        {"while the playlist trickles in", "c2",
         [](LoadQueueTest& t) {
             t.ServeEntry("c2", "Song", "files/a.mp3", File(10));
             TestResponse slow;
             slow.dripBytes = 1;
             slow.dripIntervalMs = 20;  // the server sees the cancel at its next byte
             t.server.Serve("/r/c2/sounds/playlist.php", slow.Body(std::string(1000, ' ')));
         },
         [](LoadQueueTest& t, SongId, size_t before) {
             return t.server.WaitUntil([&] { return t.server.RequestCount() == before + 2; });
         },
         {"started", "cancelled"}},
        {"while the file downloads slowly", "c3",
         [](LoadQueueTest& t) { t.ServeEntry("c3", "Song", "files/a.mp3", SlowFile()); },
         [](LoadQueueTest& t, SongId id, size_t) {
             return t.listener.WaitFor([&] { return t.Heard(id).percents.size() > 2; });
         },
         {"started", "found", "cancelled"}},
        {"while the file server has stopped answering", "c4",
         [](LoadQueueTest& t) {
             TestResponse stalled = File(100000);
             stalled.closeAfterBytes = 30000;
             stalled.stallInsteadOfClose = true;
             t.ServeEntry("c4", "Song", "files/a.mp3", stalled);
         },
         [](LoadQueueTest& t, SongId id, size_t) {
             // 29%: the whole blocks of the 30% sent
             return t.listener.WaitFor([&] {
                 const std::vector<int> percents = t.Heard(id).percents;
                 return !percents.empty() && percents.back() >= 29;
             });
         },
         {"started", "found", "cancelled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve(*this);
        const size_t before = server.RequestCount();
        const SongId id = Load(c.id);
        ASSERT_TRUE(c.ready(*this, id, before));
        const Clock::time_point cancelled = Clock::now();
        queue->Cancel(id);
        ASSERT_TRUE(listener.WaitForEnd(id, 5000));
        EXPECT_LT(MsSince(cancelled), 300);
        EXPECT_EQ(Heard(id).events, c.events);
        // Found, the record stays for its owner to delete; else it is gone.
        const bool found = c.events[1] == "found";
        EXPECT_EQ(Heard(id).endState, found ? SongState::Dropped : SongState::NeverFound);
        EXPECT_EQ(queue->Find(id) != nullptr, found);
        queue->Delete(id);
        EXPECT_EQ(queue->Find(id), nullptr);
        EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
    }
}

TEST_F(LoadQueueTest, AHeldLoadWaitsForItsAnswerAndACancelStillEndsIt)
{
    // Held while the server breaks the connection: the download goes on
    // from the first missing byte once let go. The first answer trickles in,
    // 1% a piece, and breaks off at 10%.
    TestResponse part = File(200 * 1000);
    part.dripBytes = 2000;
    part.dripIntervalMs = 15;
    part.closeAfterBytes = 20000;
    ServeEntry("held", "Song", "files/a.mp3", part);
    // Paused while its loader tells 1%, the load holds still before it looks
    // at the network again.
    listener.HoldAt(1);
    const SongId held = Load("held");
    ASSERT_TRUE(Reaches(held, 1));
    queue->Pause(held);
    listener.Release();
    // The server sends its part and closes; the held loader reads none of it.
    ASSERT_TRUE(server.WaitUntil([&] { return server.SentAnswers() == 3; }));  // the entry, the playlist, the part
    const size_t percentsWhileHeld = Heard(held).percents.size();
    EXPECT_FALSE(listener.WaitFor([&] { return Heard(held).percents.size() > percentsWhileHeld + 1; }, 300));
    // The rest comes at once.
    TestResponse rest = File(200 * 1000);
    rest.honourRanges = true;
    server.Serve("/r/held/files/a.mp3", rest);
    queue->Resume(held);
    ASSERT_TRUE(listener.WaitForEnd(held));
    EXPECT_EQ(Heard(held).events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(server.Ranges().back(), "bytes=20000-");
    ASSERT_NE(queue->Find(held), nullptr);
    EXPECT_EQ(queue->Find(held)->bytes->Size(), 200u * 1000);
    EXPECT_TRUE(Bytes(*queue->Find(held)) == Bytes(200 * 1000));

    // Held, then cancelled: it ends at once. (Its file stops at 5%: the gate
    // never opens.)
    ServeEntry("held2", "Song", "files/a.mp3", HeldFile(std::make_shared<TestGate>()));
    listener.HoldAt(5);
    const SongId cancelled = Load("held2");
    ASSERT_TRUE(Reaches(cancelled, 5));
    queue->Pause(cancelled);
    listener.Release();
    const Clock::time_point start = Clock::now();
    queue->Cancel(cancelled);
    ASSERT_TRUE(listener.WaitForEnd(cancelled, 5000));
    EXPECT_LT(MsSince(start), 300);
    EXPECT_EQ(Heard(cancelled).events.back(), "cancelled");
}

TEST_F(LoadQueueTest, AWaitingSongCancelledLeavesTheQueueUntold)
{
    for (const char* id : {"w1", "w2", "w3"})
        ServeEntry(id, "Song", "files/song.mp3", SlowFile());
    const SongId first = Load("w1"), second = Load("w2"), third = Load("w3");
    queue->Cancel(third);
    EXPECT_EQ(queue->WaitingCount(), 0);
    queue->Cancel(first);
    queue->Cancel(second);
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(first).Ended() && Heard(second).Ended(); }));
    EXPECT_TRUE(Heard(third).events.empty());
    EXPECT_EQ(queue->Find(third), nullptr);
}

TEST_F(LoadQueueTest, DeleteFreesALoadedSongAndCancelsALoadingOne)
{
    ServeEntry("d1", "Song", "files/song.mp3", File(1000));
    ServeEntry("d2", "Song", "files/song.mp3", SlowFile());
    const SongId loaded = Load("d1");
    ASSERT_TRUE(listener.WaitForEnd(loaded));
    const SongId loading = Load("d2");
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(loading).percents.size() > 2; }));
    ASSERT_NE(queue->Find(loaded), nullptr);
    queue->Delete(loaded);
    EXPECT_EQ(queue->Find(loaded), nullptr);
    // A song arriving is found already; deleted, it is gone at once for the
    // owner and goes for good with its load.
    const SongRecord* arriving = queue->Find(loading);
    ASSERT_NE(arriving, nullptr);
    EXPECT_EQ(arriving->GetState(), SongState::Arriving);
    queue->Delete(loading);
    EXPECT_EQ(queue->Find(loading), nullptr);
    ASSERT_TRUE(listener.WaitForEnd(loading, 5000));
    EXPECT_EQ(Heard(loading).events.back(), "cancelled");
    EXPECT_EQ(queue->Find(loading), nullptr);
    queue->Delete(loaded);  // gone already: nothing happens
    queue->Delete(loading);
}

TEST_F(LoadQueueTest, TheQueueGoesAtOnceWhileLoadsWaitOnSilentServers)
{
    server.Serve("/open/g1", Silent());
    TestResponse stalled = File(1 << 20);
    stalled.closeAfterBytes = 100000;
    stalled.stallInsteadOfClose = true;
    ServeEntry("g2", "Song", "files/b.mp3", stalled);
    const SongId waiting = Load("g1"), stalledSong = Load("g2");
    ASSERT_TRUE(listener.WaitFor([&] {
        const std::vector<int> percents = Heard(stalledSong).percents;
        return !percents.empty() && percents.back() == 100000 * 100 / (1 << 20);
    }));
    ASSERT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 2; }));

    const Clock::time_point start = Clock::now();
    queue.reset();
    EXPECT_LT(MsSince(start), 2000);
    // Both loaders told their end, and their connections are closed.
    EXPECT_EQ(Heard(waiting).events, (Events{"started", "cancelled"}));
    EXPECT_EQ(Heard(stalledSong).events, (Events{"started", "found", "cancelled"}));
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }, 3000));
}

TEST_F(LoadQueueTest, AListenerTakenAwayHearsNothingMore)
{
    ServeEntry("l1", "Song", "files/song.mp3", SlowFile());
    const SongId id = Load("l1");
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(id).percents.size() > 2; }));
    queue->RemoveListener(&listener);
    const FakeLoadListener::Song before = Heard(id);
    queue->Cancel(id);
    queue.reset();  // waits for the loaders
    EXPECT_EQ(Heard(id).events, before.events);
    EXPECT_EQ(Heard(id).percents, before.percents);
}

TEST_F(LoadQueueTest, SongsKeptInFilesHoldExactlyTheBytesServed)
{
    TestDir songs;
    queue->SetSongBytesMaker(FilesIn(songs.Path()));
    const struct {
        const char* what;
        const char* id;
        std::function<void(LoadQueueTest&)> serve;
        const char* end;
        size_t bytes;  // in the file of a finished load
    } cases[] = {
        {"a whole file", "k1", [](LoadQueueTest& t) { t.ServeEntry("k1", "Song", "files/song.mp3", File(300000)); },
         "finished", 300000},
        {"a file with no announced size", "k2",
         [](LoadQueueTest& t) {
             TestResponse file = File(5000);
             file.sendLength = false;
             t.ServeEntry("k2", "Song", "files/song.mp3", file);
         },
         "finished", 5000},
        {"a download resumed where it broke off", "k3",
         [](LoadQueueTest& t) {
             TestResponse file = File(20000);
             file.closeAfterBytes = 7000;
             file.faultyAnswers = 1;
             file.honourRanges = true;
             t.ServeEntry("k3", "Song", "files/song.mp3", file);
         },
         "finished", 20000},
        {"a resume answered with the whole file again", "k4",
         [](LoadQueueTest& t) {
             TestResponse file = File(20000);
             file.closeAfterBytes = 7000;
             file.faultyAnswers = 1;
             t.ServeEntry("k4", "Song", "files/song.mp3", file);
         },
         "finished", 20000},
        {"a missing file, after it was found", "k5",
         [](LoadQueueTest& t) { t.ServeEntry("k5", "Song", "files/song.mp3", Status(404)); }, "failed", 0},
        {"no entry page", "k6", [](LoadQueueTest&) {}, "failed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve(*this);
        const SongId id = Load(c.id);
        const std::filesystem::path file = songs / (std::to_string(id) + ".mp3");
        ASSERT_TRUE(listener.WaitForEnd(id));
        const FakeLoadListener::Song heard = Heard(id);
        EXPECT_EQ(heard.events.back(), c.end);
        EXPECT_EQ(heard.inMemory, "");
        const SongRecord* song = queue->Find(id);
        if (c.end == std::string("finished")) {
            ASSERT_NE(song, nullptr);
            EXPECT_NE(dynamic_cast<const FileBytes*>(song->bytes.get()), nullptr);
            EXPECT_TRUE(FileText(file) == Bytes(c.bytes));
            EXPECT_TRUE(Bytes(*song) == Bytes(c.bytes));
        } else if (song) {
            // A found song is its owner's, file and all.
            EXPECT_TRUE(std::filesystem::exists(file));
            song->bytes->Discard();
            queue->Delete(id);
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_FALSE(std::filesystem::exists(file)) << "a song never found left its file";
        }
    }
}

TEST_F(LoadQueueTest, ASongCancelledBeforeItsTurnLeavesNoFile)
{
    TestDir songs;
    queue->SetSongBytesMaker(FilesIn(songs.Path()));
    for (const char* id : {"c1", "c2", "c3"})
        ServeEntry(id, "Song", "files/song.mp3", SlowFile());
    const SongId first = Load("c1"), second = Load("c2"), third = Load("c3");
    const std::filesystem::path file = songs / (std::to_string(third) + ".mp3");
    EXPECT_TRUE(std::filesystem::exists(file));
    queue->Cancel(third);
    EXPECT_FALSE(std::filesystem::exists(file));
    queue->Cancel(first);
    queue->Cancel(second);
    ASSERT_TRUE(listener.WaitFor([&] { return Heard(first).Ended() && Heard(second).Ended(); }));
}

TEST_F(LoadQueueTest, AFullDiskFailsTheLoadAndSaysSo)
{
    TestDir songs;
    queue->SetSongBytesMaker(FilesIn(songs.Path()));
    ServeEntry("full", "Song", "files/song.mp3", File(300000));
    SongId id = 0;
    {
        FileSizeLimit full(100000);
        ASSERT_TRUE(full.Set());
        id = Load("full");
        ASSERT_TRUE(listener.WaitForEnd(id));
    }
    const FakeLoadListener::Song heard = Heard(id);
    EXPECT_EQ(heard.events, (Events{"started", "found", "failed"}));
    EXPECT_EQ(heard.reason, "disque plein");
    const SongRecord* song = queue->Find(id);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetState(), SongState::Dropped);
    const ByteSourceState state = song->bytes->State();
    EXPECT_TRUE(state.failed);
    EXPECT_LE(state.available, 100000u);
    // The file holds exactly the bytes published, the start of the song.
    const std::string kept = FileText(songs / (std::to_string(id) + ".mp3"));
    EXPECT_EQ(kept.size(), state.available);
    EXPECT_TRUE(kept == Bytes(300000).substr(0, kept.size()));
}

TEST_F(LoadQueueTest, ASongWhoseFileCannotBeMadeLoadsInMemory)
{
    queue->SetSongBytesMaker([](SongId, std::string* error) -> std::shared_ptr<SongBytes> {
        *error = "dossier en lecture seule";
        return nullptr;
    });
    ServeEntry("mem", "Song", "files/song.mp3", File(3000));
    const SongId id = Load("mem");
    ASSERT_TRUE(listener.WaitForEnd(id));
    const FakeLoadListener::Song heard = Heard(id);
    EXPECT_EQ(heard.events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(heard.inMemory, "dossier en lecture seule");
    const SongRecord* song = queue->Find(id);
    ASSERT_NE(song, nullptr);
    EXPECT_NE(dynamic_cast<const GrowingBytes*>(song->bytes.get()), nullptr);
    EXPECT_TRUE(Bytes(*song) == Bytes(3000));
}
