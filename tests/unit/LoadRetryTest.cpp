// Loads tried again: which failures are worth another try and after what
// pause, then whole loads against scripted servers on loopback, their
// pauses taken on no real time (RecordedPauses): the requests the server
// counts, the pauses, what the status line says, the bytes kept; a
// download tried again goes on from the bytes held; a cancel or a question
// during a pause.
#include "FakeLoadListener.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoadQueue.h"
#include "loading/LoadRetries.h"
#include "loading/LoaderStatus.h"
#include "net/ModuleHttpLibrary.h"
#include "support/RecordedPauses.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using Events = std::vector<std::string>;
using Pauses = std::vector<std::chrono::milliseconds>;
using std::chrono::milliseconds;

// Builds a failure by hand, so that the policy tests need no server. The rows use status 0 where
// no HTTP answer was read; without `retryAfter` the result carries no wish of the server's at all,
// which differs from a wish of 0 s.
TransferResult Ended(TransferError error, int status, std::optional<std::chrono::seconds> retryAfter = std::nullopt)
{
    TransferResult result;
    result.error = error;
    result.status = status;
    result.retryAfter = retryAfter;
    return result;
}

// A fixed pattern that shows lost, repeated or shifted bytes. With `i * 13` alone it would repeat
// every 256 bytes; `i / 253` breaks that: byte 0 is 0, byte 256 is 1 (3328 & 0xFF is 0, plus 1).
std::string Bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 253) & 0xFF);
    return bytes;
}

TestResponse File(size_t size)
{
    TestResponse file;
    file.contentType = "audio/mpeg";
    return file.Body(Bytes(size));
}

// An empty `retryAfter` sends no header, while "0" would send one. The header text brings its own
// line end. The body is a web page, so it could not pass for the bytes of a song in the
// comparisons.
TestResponse Status(int status, const std::string& retryAfter = "")
{
    TestResponse response;
    response.status = status;
    if (!retryAfter.empty())
        response.extraHeaders = "Retry-After: " + retryAfter + "\r\n";
    return response.Body("<html>erreur</html>");
}

// The retry statuses among those a load told, in order.
std::vector<wxString> RetryStatuses(const FakeLoadListener::Song& heard)
{
    // The prefix is common to "Nouvel essai..." and "Nouvel essai dans 7 s...", so a retry without
    // a pause would be counted too.
    std::vector<wxString> told;
    for (const wxString& status : heard.statuses)
        if (status.StartsWith(L"Nouvel essai"))
            told.push_back(status);
    return told;
}

// A queue whose pauses take no time, the service on loopback.
class LoadRetryTest : public testing::Test
{
public:  // the cases' tables reach in
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }

    // `m_oldHost` takes the present host before the body replaces it. The queue already exists by
    // then, but nothing is loaded until a test calls Load().
    LoadRetryTest() : m_oldHost(ServiceHost()) { SetServiceHostForTesting(server.HostPort()); }
    ~LoadRetryTest() override
    {
        // The hook goes first: it may refer to locals of a test that a failed ASSERT left early.
        // The queue goes next, while the host is still the loopback one, and only then is the
        // former host put back, since it is global and outlives this test.
        pauses.OnPause(nullptr);
        queue.reset();
        SetServiceHostForTesting(m_oldHost);
    }

    // The entry page of `id` on `at`, naming its base there.
    static TestResponse EntryPage(const TestHttpServer& at, const std::string& id)
    {
        // The base ends with a slash, and the playlist is then asked for at `sounds/playlist.php`
        // below it, which is the path ServeEntry() sets up.
        return TestResponse().Body("<html><a href=\"javascript:openRadio('" + at.Url("/r/" + id + "/") +
                                   "?autoplay=')\">Listen</a></html>");
    }
    // Its playlist, naming the file on `fileAt`.
    static TestResponse Playlist(const TestHttpServer& fileAt, const std::string& id)
    {
        // The address of the file is a full one, so the file can live on another server than its
        // playlist; ARefusedServerIsTriedAgainOnceItListens relies on this.
        return TestResponse().Body("<playlist><track title=\"Song\" path=\"" + fileAt.Url("/f/" + id + ".mp3") +
                                   "\"/></playlist>");
    }
    // The entry `id` on `at`, its file on `fileAt` answered in turn by `file`.
    static void ServeEntry(TestHttpServer& at, const std::string& id, TestHttpServer& fileAt,
                           const std::vector<TestResponse>& file)
    {
        // The three requests of a load, in the order it makes them. The last answer of `file` goes
        // on being given once the list is used up: case a7 lists a single 503 and gets it four
        // times.
        at.Serve("/open/" + id, EntryPage(at, id));
        at.Serve("/r/" + id + "/sounds/playlist.php", Playlist(fileAt, id));
        fileAt.ServeInTurn("/f/" + id + ".mp3", file);
    }
    void ServeEntry(const std::string& id, const std::vector<TestResponse>& file)
    {
        ServeEntry(server, id, server, file);
    }

    // Only queues the load, which runs while the test goes on; wait on `listener` before looking
    // at the outcome.
    SongId Load(const wxString& id) { return queue->Enqueue("Song", id); }
    FakeLoadListener::Song Heard(SongId id) const { return listener.Of(id); }
    size_t RequestsFor(const TestHttpServer& at, const std::string& path) const
    {
        // One copy of the list serves both ends of the count, as the server may still be adding to
        // it. Paths must match in full.
        const std::vector<std::string> all = at.Requests();
        return static_cast<size_t>(std::count(all.begin(), all.end(), path));
    }

    TestHttpServer server;
    FakeLoadListener listener;
    RecordedPauses pauses;
    // Declared after `listener` and `pauses`, which it uses, so that it is destroyed before them.
    // The waiter from `pauses` records each pause instead of sleeping; a test that needs real
    // pauses puts another queue here.
    std::unique_ptr<LoadQueue> queue =
        std::make_unique<LoadQueue>(ModuleHttpLibrary(), &listener, SteadyLoadClock(), pauses.Waiter());

private:
    wxString m_oldHost;
};

}  // namespace

TEST(LoadRetries, WhatIsWorthAnotherTry)
{
    // The error kind alone does not decide. CutShort also depends on the status of the last
    // answer: 200 and 503 are worth a try, 404 and 416 are not, as asking again for the rest would
    // meet the same refusal.
    const struct {
        const char* what;
        TransferResult failure;
        bool worth;
    } cases[] = {
        {"a refused connection", Ended(TransferError::Unreachable, 0), true},
        {"a reset or a silence before the answer", Ended(TransferError::NoAnswer, 0), true},
        {"a body broken off", Ended(TransferError::CutShort, 200), true},
        {"a resume answered 503", Ended(TransferError::CutShort, 503), true},
        {"a resume answered 404", Ended(TransferError::CutShort, 404), false},
        {"a resume refused (416)", Ended(TransferError::CutShort, 416), false},
        {"500", Ended(TransferError::Status, 500), true},
        {"502", Ended(TransferError::Status, 502), true},
        {"503", Ended(TransferError::Status, 503), true},
        {"408", Ended(TransferError::Status, 408), true},
        {"429", Ended(TransferError::Status, 429), true},
        {"400", Ended(TransferError::Status, 400), false},
        {"403", Ended(TransferError::Status, 403), false},
        {"404", Ended(TransferError::Status, 404), false},
        {"410", Ended(TransferError::Status, 410), false},
        {"a 3xx that is no redirect", Ended(TransferError::Status, 304), false},
        {"a bad address", Ended(TransferError::BadUrl, 0), false},
        {"a certificate refused", Ended(TransferError::Certificate, 0), false},
        {"no secure channel", Ended(TransferError::SecureChannel, 0), false},
        {"a redirect loop", Ended(TransferError::RedirectLoop, 302), false},
        {"too many redirects", Ended(TransferError::TooManyRedirects, 302), false},
        {"a redirect refused", Ended(TransferError::RedirectRefused, 302), false},
        {"an unreadable answer", Ended(TransferError::BadAnswer, 0), false},
        {"too large", Ended(TransferError::TooLarge, 200), false},
        {"another server on the socket", Ended(TransferError::ForeignServer, 200), false},
        {"cancelled", Ended(TransferError::Aborted, 200), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorthRetrying(c.failure), c.worth) << c.what;
        // Both functions must agree: a first retry (index 0) has a pause exactly when the failure
        // is worth one.
        EXPECT_EQ(PauseBeforeRetry(c.failure, 0).has_value(), c.worth) << c.what;
    }
}

TEST(LoadRetries, PausesGrowThenStopUnlessTheServerSaysHowLong)
{
    using std::chrono::seconds;
    // Three retries at most, whatever the server says. Its Retry-After replaces the growing 1, 3,
    // 9 s but is cut to 30 s, so 3600 gives 30. A value of 0 still uses up a retry, and on a 404
    // the header does not make the failure worth another try.
    const struct {
        const char* what;
        TransferResult failure;
        Pauses pauses;  // before each retry, until there is none
    } cases[] = {
        {"no word from the server", Ended(TransferError::Unreachable, 0), {milliseconds(1000), milliseconds(3000), milliseconds(9000)}},
        {"Retry-After: 7", Ended(TransferError::Status, 503, seconds(7)), {seconds(7), seconds(7), seconds(7)}},
        {"Retry-After: 0", Ended(TransferError::Status, 503, seconds(0)), {seconds(0), seconds(0), seconds(0)}},
        {"Retry-After past the limit", Ended(TransferError::Status, 429, seconds(3600)), {seconds(30), seconds(30), seconds(30)}},
        {"Retry-After on a 404", Ended(TransferError::Status, 404, seconds(1)), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pauses taken;
        // `retry` is the number of retries already made. The bound of 10 is well above the three
        // expected, so a schedule that did not stop would show as a longer list rather than hang
        // the test.
        for (int retry = 0; retry < 10; ++retry)
            if (const std::optional<milliseconds> pause = PauseBeforeRetry(c.failure, retry))
                taken.push_back(*pause);
            else
                break;
        EXPECT_EQ(taken, c.pauses);
    }
}

TEST_F(LoadRetryTest, FailuresWorthAnotherTryAreTriedAgainAfterTheirPauses)
{
    // Each case has its own id because all share one server, whose request log is not emptied
    // between them: a reused path would add to the earlier counts. The counts show that a retry
    // repeats only the step that failed, not the whole load.
    const struct {
        const char* what;
        const char* id;
        std::function<void(LoadRetryTest&)> serve;
        const char* end;     // "finished" or "failed"
        const char* reason;  // of a failure
        size_t size;         // of a finished song
        Pauses pauses;
        size_t entryRequests, playlistRequests, fileRequests;
    } cases[] = {
        {"an entry page 503 with Retry-After, then served", "a1",
         [](LoadRetryTest& t) {
             // ServeEntry() first sets up all three paths, then the one under test is given its
             // own answers. The other way round, the plain entry page would replace them.
             t.ServeEntry("a1", {File(5000)});
             t.server.ServeInTurn("/open/a1", {Status(503, "7"), EntryPage(t.server, "a1")});
         },
         "finished", "", 5000, {milliseconds(7000)}, 2, 1, 1},
        {"a Retry-After past the limit, cut to it", "a2",
         [](LoadRetryTest& t) {
             t.ServeEntry("a2", {File(5000)});
             t.server.ServeInTurn("/r/a2/sounds/playlist.php", {Status(503, "86400"), Playlist(t.server, "a2")});
         },
         "finished", "", 5000, {milliseconds(30000)}, 1, 2, 1},
        {"a playlist 500, then served", "a3",
         [](LoadRetryTest& t) {
             // The expected counts are 1, 2, 1: the entry page read before the failure is not
             // asked for again.
             t.ServeEntry("a3", {File(5000)});
             t.server.ServeInTurn("/r/a3/sounds/playlist.php", {Status(500), Playlist(t.server, "a3")});
         },
         "finished", "", 5000, {milliseconds(1000)}, 1, 2, 1},
        {"a file 500 twice, then served", "a4",
         [](LoadRetryTest& t) { t.ServeEntry("a4", {Status(500), Status(502), File(30000)}); }, "finished", "", 30000,
         {milliseconds(1000), milliseconds(3000)}, 1, 1, 3},
        {"a file 429 with Retry-After, then served", "a5",
         [](LoadRetryTest& t) { t.ServeEntry("a5", {Status(429, "2"), File(30000)}); }, "finished", "", 30000,
         {milliseconds(2000)}, 1, 1, 2},
        {"a file 408, then served", "a6", [](LoadRetryTest& t) { t.ServeEntry("a6", {Status(408), File(30000)}); },
         "finished", "", 30000, {milliseconds(1000)}, 1, 1, 2},
        {"a file 503 every time", "a7", [](LoadRetryTest& t) { t.ServeEntry("a7", {Status(503)}); }, "failed",
         u8"réponse 503", 0, {milliseconds(1000), milliseconds(3000), milliseconds(9000)}, 1, 1, 4},
        {"a file missing: 404 is not tried again", "a8",
         [](LoadRetryTest& t) { t.ServeEntry("a8", {Status(404)}); }, "failed", u8"réponse 404", 0, {}, 1, 1, 1},
        {"an entry page missing", "a9", [](LoadRetryTest&) {}, "failed", u8"réponse 404", 0, {}, 1, 0, 0},
        {"a file forbidden", "a10", [](LoadRetryTest& t) { t.ServeEntry("a10", {Status(403)}); }, "failed",
         u8"réponse 403", 0, {}, 1, 1, 1},
        {"a file cut short every time, whole each time", "a11",
         [](LoadRetryTest& t) {
             // Every answer starts again from byte 0 and breaks at 3000, so a resume gains
             // nothing. The first try and three retries make 4 tries, each of 1 request and 3
             // resumes: 4 x 4 = 16 requests, but only 3 pauses, as the immediate resumes take
             // none.
             TestResponse file = File(20000);
             file.closeAfterBytes = 3000;  // the server ignores ranges: no try gets further
             t.ServeEntry("a11", {file});
         },
         "failed", "transfert interrompu", 0, {milliseconds(1000), milliseconds(3000), milliseconds(9000)}, 1, 1,
         16},  // each try and the three resumes it makes at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder is shared by the cases, so the pauses of the one before must go first.
        pauses.Clear();
        c.serve(*this);
        const SongId id = Load(c.id);
        ASSERT_TRUE(listener.WaitForEnd(id));
        const FakeLoadListener::Song heard = Heard(id);
        EXPECT_EQ(heard.events.back(), c.end);
        EXPECT_EQ(heard.reason, wxString::FromUTF8(c.reason));
        EXPECT_EQ(pauses.Taken(), c.pauses);
        std::vector<wxString> announced;
        // The expected texts come from RetryStatus() itself: this checks that each pause is
        // announced once and in order, while the wording is checked in the status tests.
        for (milliseconds pause : c.pauses)
            announced.push_back(RetryStatus(pause));
        EXPECT_EQ(RetryStatuses(heard), announced);
        const std::string id8 = c.id;
        EXPECT_EQ(RequestsFor(server, "/open/" + id8), c.entryRequests);
        EXPECT_EQ(RequestsFor(server, "/r/" + id8 + "/sounds/playlist.php"), c.playlistRequests);
        EXPECT_EQ(RequestsFor(server, "/f/" + id8 + ".mp3"), c.fileRequests);
        // `c.end` is a plain pointer; without the std::string this would compare addresses, not
        // text.
        if (c.end == std::string("finished")) {
            const SongRecord* song = queue->Find(id);
            ASSERT_NE(song, nullptr);
            EXPECT_EQ(song->GetState(), SongState::Loaded);
            EXPECT_TRUE(song->bytes->Copy() == Bytes(c.size));
        }
        // `song` points into the queue's record and must not be used after this.
        queue->Delete(id);
    }
}

// A service, then a file server, that refuse connections until the loader's
// first pause, when they start listening on the same port.
TEST_F(LoadRetryTest, ARefusedServerIsTriedAgainOnceItListens)
{
    const struct {
        const char* what;
        bool serviceRefuses;  // else the file's server
        Events events;
    } cases[] = {
        {"the service", true, {"started", "found", "finished"}},
        {"the file's server", false, {"started", "found", "finished"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pauses.Clear();
        TestHttpServer refusing(false, TestHttpServer::Connections::Refused);
        // The port must be known before the server listens, as the pages served below already name
        // it in their addresses.
        ASSERT_NE(refusing.Port(), 0);
        TestHttpServer& service = c.serviceRefuses ? refusing : server;
        TestHttpServer& files = c.serviceRefuses ? server : refusing;
        SetServiceHostForTesting(service.HostPort());
        ServeEntry(service, "r", files, {File(40000)});
        // The server opens during the pause, after the first connection was refused and before the
        // retry, so one pause of 1 s is enough.
        pauses.OnPause([&refusing](std::size_t) { refusing.StartListening(); });

        const SongId id = Load("r");
        ASSERT_TRUE(listener.WaitForEnd(id));
        // The hook holds a reference to `refusing`, which ends with this turn of the loop.
        pauses.OnPause(nullptr);
        EXPECT_EQ(Heard(id).events, c.events);
        EXPECT_EQ(pauses.Taken(), Pauses{milliseconds(1000)});
        EXPECT_EQ(RetryStatuses(Heard(id)), std::vector<wxString>{L"Nouvel essai dans 1 s..."});
        // The refused connection made no request.
        EXPECT_EQ(refusing.Requests(), c.serviceRefuses ? (std::vector<std::string>{"/open/r", "/r/r/sounds/playlist.php"})
                                                        : std::vector<std::string>{"/f/r.mp3"});
        ASSERT_NE(queue->Find(id), nullptr);
        EXPECT_TRUE(queue->Find(id)->bytes->Copy() == Bytes(40000));
        queue->Delete(id);
        // In the first case the host was that of `refusing`, about to be destroyed.
        SetServiceHostForTesting(server.HostPort());
    }
}

// Reset by the server after each 3000 bytes, four times over: the download
// resumes at once three times, then pauses and is tried again from the
// bytes held, with the version they are of.
TEST_F(LoadRetryTest, ADownloadTriedAgainGoesOnFromTheBytesHeld)
{
    // Four broken answers of 3000 bytes leave 12000 held: the first request and its three
    // immediate resumes. The fifth, after the pause, is answered in full from there and brings the
    // remaining 8000.
    TestResponse file = File(20000);
    file.closeAfterBytes = 3000;
    file.resetInsteadOfClose = true;
    file.faultyAnswers = 4;
    file.honourRanges = true;
    ServeEntry("d", {file});
    size_t requestsBeforePause = 0;
    // Taken during the pause, so the count leaves out the request made by the retry.
    pauses.OnPause([&](std::size_t) { requestsBeforePause = server.RequestCount(); });

    const SongId id = Load("d");
    ASSERT_TRUE(listener.WaitForEnd(id));
    pauses.OnPause(nullptr);
    const FakeLoadListener::Song heard = Heard(id);
    EXPECT_EQ(heard.events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(pauses.Taken(), Pauses{milliseconds(1000)});
    EXPECT_EQ(RetryStatuses(heard), std::vector<wxString>{L"Nouvel essai dans 1 s..."});
    // The entry page, the playlist, four broken answers, then the rest.
    EXPECT_EQ(requestsBeforePause, 6u);
    // One entry per request: 0 is the entry page, 1 the playlist, 2 to 6 the file. The first file
    // request asks for no range; each later one starts where the bytes held end.
    const std::vector<std::string> ranges = server.Ranges(), ifRanges = server.IfRanges();
    ASSERT_EQ(ranges.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + 2, ranges.end()),
              (std::vector<std::string>{"", "bytes=3000-", "bytes=6000-", "bytes=9000-", "bytes=12000-"}));
    // Index 3 is the first immediate resume. The same If-Range after the pause shows that the
    // version was kept with the bytes; without it, a file changed meanwhile could be joined to the
    // old beginning.
    EXPECT_EQ(ifRanges.back(), ifRanges[3]);
    EXPECT_NE(ifRanges.back(), "");
    // Exactly the bytes served, once each.
    const SongRecord* song = queue->Find(id);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->bytes->Size(), 20000u);
    EXPECT_TRUE(song->bytes->Copy() == Bytes(20000));
}

// On the real waiter: a pause of 30 s (as the server asks) ends at once
// when the load is cancelled.
TEST_F(LoadRetryTest, ACancelDuringAPauseEndsTheLoadAtOnce)
{
    // Built without a clock or waiter, so the pauses are real ones here.
    queue = std::make_unique<LoadQueue>(ModuleHttpLibrary(), &listener);
    ServeEntry("c", {Status(503, "30")});
    const SongId id = Load("c");
    // Waits for the announcement, so that the cancel falls in the pause and not in the request
    // before it.
    ASSERT_TRUE(listener.WaitFor([&] { return !RetryStatuses(Heard(id)).empty(); }));
    EXPECT_EQ(RetryStatuses(Heard(id)), std::vector<wxString>{L"Nouvel essai dans 30 s..."});
    queue->Cancel(id);
    ASSERT_TRUE(listener.WaitForEnd(id, 5000));  // far short of the pause, however busy the machine
    EXPECT_EQ(Heard(id).events, (Events{"started", "found", "cancelled"}));
    EXPECT_EQ(RequestsFor(server, "/f/c.mp3"), 1u);
    queue->Delete(id);
}

// A question about the load, opened while it pauses, holds it once the
// pause is over: no request until the answer, then it goes on.
TEST_F(LoadRetryTest, AQuestionDuringAPauseHoldsTheLoadUntilAnswered)
{
    // A handshake with the loader: the hook sets `pausing` and then holds the pause open until the
    // test sets `letGo`. Both flags are read and written under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    bool pausing = false, letGo = false;
    pauses.OnPause([&](std::size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        pausing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
    });
    ServeEntry("q", {Status(500), File(8000)});
    const SongId id = Load("q");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return pausing; }));
    }
    // Sure to fall within the pause, since the hook cannot return before `letGo`.
    queue->Pause(id);  // the question opens while the loader pauses
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    // Expected to run out its 300 ms: a second request for the file in that time would mean that
    // the load went on without its answer.
    EXPECT_FALSE(server.WaitUntil([&] { return RequestsFor(server, "/f/q.mp3") > 1; }, 300)) << "asked while held";
    queue->Resume(id);
    ASSERT_TRUE(listener.WaitForEnd(id));
    // The hook refers to the mutex, the condition and the flags, which are locals of this test.
    pauses.OnPause(nullptr);
    EXPECT_EQ(Heard(id).events, (Events{"started", "found", "finished"}));
    EXPECT_EQ(RequestsFor(server, "/f/q.mp3"), 2u);
}
