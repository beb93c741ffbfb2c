// The page fetcher against a real server on loopback that misbehaves on
// purpose, on a worker thread, and its cancel from another thread.
#include "net/CancelToken.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/PageFetcher.h"
#include "support/FetchResultPrinter.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Fetches through `session`, or through a session of the fetch's own when
// it is null.
FetchResult Fetch(const std::string& url, const CancelToken* cancel, HttpSession* session,
                  TransferResult* outcome = nullptr)
{
    return session ? FetchPage(*session, wxString::FromUTF8(url), cancel, outcome)
                   : FetchPage(ModuleHttpLibrary(), wxString::FromUTF8(url), cancel, outcome);
}

// Runs FetchPage on a worker thread, as the loaders and the search do.
FetchResult FetchOnWorker(const std::string& url, const CancelToken* cancel = nullptr, HttpSession* session = nullptr,
                          TransferResult* outcome = nullptr)
{
    FetchResult result;
    std::thread worker([&] {
        FetchResult fetched = Fetch(url, cancel, session, outcome);
        // Swapped, not copied: some pages are megabytes.
        result.outcome = fetched.outcome;
        result.text.swap(fetched.text);
    });
    worker.join();
    return result;
}

// A fetch on a worker thread whose end can be waited for.
class FetchInBackground
{
public:
    FetchInBackground(const std::string& url, const CancelToken* cancel, HttpSession* session)
        : m_thread([this, url, cancel, session] {
              FetchResult result = Fetch(url, cancel, session);
              std::lock_guard<std::mutex> lock(m_mutex);
              m_result = result;
              m_done = true;
              m_ended.notify_all();
          })
    {
    }
    ~FetchInBackground() { m_thread.join(); }
    // Waits at most `ms` for the end.
    bool WaitForEnd(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; });
    }
    FetchResult Result()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    FetchResult m_result;
    std::thread m_thread;
};

TestResponse Page(const std::string& body)
{
    return TestResponse().Body(body);
}

// "/silent" never answers; "/stalled" goes silent after 1000 of its bytes.
void ServeStuckPages(TestHttpServer& server)
{
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    server.Serve("/silent", silent);
    TestResponse stalled = Page(std::string(5000, 's'));
    stalled.closeAfterBytes = 1000;
    stalled.stallInsteadOfClose = true;
    server.Serve("/stalled", stalled);
}

}  // namespace

TEST(PageFetcherTest, ResultForEveryKindOfServer)
{
    TestHttpServer server;
    const std::string boundary = std::string(255, 'a') + u8"é" + std::string(300, 'b') + u8"ü";
    const FetchResult failed = FetchResult::Failure();
    const struct {
        const char* what;
        TestResponse response;
        FetchResult expected;
    } cases[] = {
        {"a page", Page(u8"<html>Bonjour, ça va ?</html>"), FetchResult::Page(L"<html>Bonjour, ça va ?</html>")},
        {"an HTTP error", [] { TestResponse r; r.status = 404; return r.Body("not here"); }(), failed},
        {"a close before the announced length",
         [] { TestResponse r = Page(std::string(1000, 'x')); r.closeAfterBytes = 300; return r; }(), failed},
        {"no announced length", [] { TestResponse r = Page("no length"); r.sendLength = false; return r; }(),
         FetchResult::Page("no length")},
        {"silence before the headers",
         [] { TestResponse r = Page("late"); r.silenceBeforeHeadersMs = 300; return r; }(), FetchResult::Page("late")},
        {"a slow drip",
         [] { TestResponse r = Page(std::string(600, 'd')); r.dripBytes = 100; r.dripIntervalMs = 30; return r; }(),
         FetchResult::Page(wxString(600, 'd'))},
        {"an empty body", Page(""), FetchResult::Page("")},
        {"a Windows-1252 page", Page("<p>Caf\xe9 cr\xe8me \x80 \x93ok\x94</p>"),
         FetchResult::Page(L"<p>Café crème € “ok”</p>")},
        {"an accent on a 256-byte boundary", Page(boundary), FetchResult::Page(wxString::FromUTF8(boundary))},
        {"a zero byte", Page(std::string(10, 'a') + std::string(1, '\0') + std::string(245, 'b') + "cccc"),
         FetchResult::Page("aaaaaaaaaacccc")},
        // The words the program's design uses for a failed or cancelled
        // fetch are pages like any other when a server sends them.
        {"a page that reads _LWP_ERROR_", Page("_LWP_ERROR_"), FetchResult::Page("_LWP_ERROR_")},
        {"a page that reads _LWP_CANCELLED_", Page("_LWP_CANCELLED_"), FetchResult::Page("_LWP_CANCELLED_")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/" + std::to_string(&c - cases);
        server.Serve(path, c.response);
        EXPECT_EQ(FetchOnWorker(server.Url(path)), c.expected);
    }

    const std::string refused = TestHttpServer::ClosedUrl("/page");
    EXPECT_EQ(FetchOnWorker(refused), FetchResult::Failure());

    // No scheme: refused before any connection.
    const size_t requests = server.RequestCount();
    EXPECT_EQ(FetchOnWorker(server.HostPort() + "/0"), FetchResult::Failure());
    EXPECT_EQ(server.RequestCount(), requests);
}

TEST(PageFetcherTest, EveryRequestGoesOutWithLatin1Escapes)
{
    TestHttpServer server;
    server.Serve("/search/0/caf%e9_cr%e8me", "found");
    EXPECT_EQ(FetchPage(ModuleHttpLibrary(), wxString::FromUTF8(server.Url("/search/0/")) + L"café_crème", nullptr),
              FetchResult::Page("found"));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/search/0/caf%e9_cr%e8me"});
}

TEST(PageFetcherTest, ATokenCancelledBeforehandEndsTheFetchWithoutARequest)
{
    TestHttpServer server;
    server.Serve("/page", std::string(1000, 'p'));
    CancelToken cancel;
    cancel.Cancel();
    EXPECT_EQ(FetchOnWorker(server.Url("/page"), &cancel), FetchResult::Cancellation());
    HttpSession session(ModuleHttpLibrary());
    EXPECT_EQ(FetchOnWorker(server.Url("/page"), &cancel, &session), FetchResult::Cancellation());
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(PageFetcherTest, ACancelFromAnotherThreadEndsAnyWaitAtOnce)
{
    TestHttpServer server;
    ServeStuckPages(server);
    TestResponse drip = Page(std::string(100000, 'd'));
    drip.dripBytes = 10;
    drip.dripIntervalMs = 10;
    server.Serve("/drip", drip);

    // Every wait at once, side by side: they are held as long together as
    // one alone.
    struct Wait
    {
        // Ends the fetch before it is waited for, should a check stop the
        // test early.
        ~Wait() { cancel.Cancel(); }
        std::string what;
        CancelToken cancel;
        HttpSession session{ModuleHttpLibrary()};
        std::unique_ptr<FetchInBackground> fetch;
    };
    std::vector<std::unique_ptr<Wait>> waits;
    for (const char* path : {"/silent", "/stalled", "/drip"}) {
        for (bool ownSession : {false, true}) {
            waits.push_back(std::make_unique<Wait>());
            Wait& wait = *waits.back();
            wait.what = std::string(path) + (ownSession ? ", its own session" : ", a session given");
            wait.fetch = std::make_unique<FetchInBackground>(server.Url(path), &wait.cancel,
                                                             ownSession ? nullptr : &wait.session);
        }
    }
    ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() == waits.size(); }));
    // The server holds them: none ends within 300 ms of its request.
    EXPECT_FALSE(waits.front()->fetch->WaitForEnd(300));
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait->what);
        EXPECT_FALSE(wait->fetch->WaitForEnd(0));
    }
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait->what);
        // The token alone: no second call to remember.
        const Clock::time_point cancelled = Clock::now();
        wait->cancel.Cancel();
        ASSERT_TRUE(wait->fetch->WaitForEnd(5000));
        EXPECT_LT(MsSince(cancelled), 300);
        EXPECT_EQ(wait->fetch->Result(), FetchResult::Cancellation());
    }
    // The connections were dropped, not left hanging.
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}

TEST(PageFetcherTest, PagesPastSixteenMebibytesFail)
{
    TestHttpServer server;
    // A length past the limit is refused as it is read: the bytes need not
    // follow. Without a length, they all come, and so does the page at the
    // limit itself.
    TestResponse announced = Page(std::string(1000, 'p'));
    announced.announcedLength = static_cast<long long>(MAX_PAGE_BYTES) + 1;
    server.Serve("/announced", announced);
    TestResponse unannounced;
    unannounced.Body(std::string(MAX_PAGE_BYTES + 1, 'p'));
    unannounced.sendLength = false;
    server.Serve("/unannounced", unannounced);
    TestResponse limit;
    limit.body = std::make_shared<const std::string>(unannounced.body->substr(1));
    server.Serve("/limit", limit);
    for (const char* path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(path);
        TransferResult outcome;
        EXPECT_EQ(FetchOnWorker(server.Url(path), nullptr, nullptr, &outcome), FetchResult::Failure());
        EXPECT_EQ(DescribeTransferError(outcome.error, outcome.status), "fichier trop volumineux");
    }
    EXPECT_EQ(FetchOnWorker(server.Url("/limit")).text.length(), MAX_PAGE_BYTES);
}

TEST(PageFetcherTest, ACancelOrAnAbortBreaksOffAnyWait)
{
    TestHttpServer server;
    ServeStuckPages(server);

    for (const char* path : {"/silent", "/stalled"}) {
        for (bool cancelled : {true, false}) {
            SCOPED_TRACE(std::string(path) + (cancelled ? " cancelled" : " aborted"));
            const FetchResult brokenOff = cancelled ? FetchResult::Cancellation() : FetchResult::Failure();
            const size_t before = server.RequestCount();
            CancelToken cancel;
            HttpSession session(ModuleHttpLibrary());
            FetchInBackground fetch(server.Url(path), &cancel, &session);
            ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() > before; }));
            EXPECT_FALSE(fetch.WaitForEnd(100));
            const Clock::time_point brokenAt = Clock::now();
            if (cancelled)
                cancel.Cancel();
            else
                session.Abort();
            ASSERT_TRUE(fetch.WaitForEnd(5000));
            EXPECT_LT(MsSince(brokenAt), 100);
            EXPECT_EQ(fetch.Result(), brokenOff);
            // Once broken off, later fetches end the same way at once,
            // without a request.
            const size_t after = server.RequestCount();
            EXPECT_EQ(FetchOnWorker(server.Url(path), &cancel, &session), brokenOff);
            EXPECT_EQ(server.RequestCount(), after);
        }
    }
}

TEST(PageFetcherTest, AServerSilentPastTheLimitIsGivenUpOnAndOneThatKeepsSendingIsNot)
{
    TestHttpServer server;
    ServeStuckPages(server);
    // Each piece comes well within the limit, the whole page well past it.
    TestResponse drip = Page(std::string(1200, 'd'));
    drip.dripBytes = 20;
    drip.dripIntervalMs = 12;
    server.Serve("/drip", drip);
    TestResponse late = Page("late");
    late.silenceBeforeHeadersMs = 100;
    server.Serve("/late", late);

    const std::chrono::milliseconds limit(500);
    const struct {
        const char* path;
        FetchResult expected;
        const char* reason;  // why it failed, as the user reads it
    } cases[] = {
        {"/silent", FetchResult::Failure(), "pas de réponse du serveur"},
        {"/stalled", FetchResult::Failure(), "transfert interrompu"},
        {"/drip", FetchResult::Page(wxString(1200, 'd')), ""},
        {"/late", FetchResult::Page("late"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpSession session(ModuleHttpLibrary());
        TransferResult outcome;
        const Clock::time_point start = Clock::now();
        const FetchResult result = FetchPage(session, wxString::FromUTF8(server.Url(c.path)), nullptr, &outcome, limit);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(DescribeTransferError(outcome.error, outcome.status), wxString::FromUTF8(c.reason));
        if (!c.expected.IsPage()) {
            EXPECT_GE(MsSince(start), limit.count());
            EXPECT_LT(MsSince(start), limit.count() + 3000);
        }
    }
    // A server given up on has its connection dropped.
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}
