// The page fetcher against a real server on loopback that misbehaves on
// purpose: FetchPage on a worker thread, FetchPageServingGui on the GUI thread.
#include "GuiTestSupport.h"
#include "gui/GuiPageFetcher.h"
#include "net/HttpSession.h"
#include "support/FetchResultPrinter.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <thread>

namespace {

// Runs FetchPage on a worker thread while the GUI loop turns.
FetchResult FetchOnWorker(const std::string& url, const std::atomic<bool>* cancel = nullptr,
                          HttpSession* session = nullptr, TransferResult* outcome = nullptr)
{
    // The worker lambda writes to this function's locals by reference, so the function may not
    // return before the join. The flag lets the loop below see the end of the fetch without
    // blocking on the thread.
    std::atomic<bool> done{false};
    FetchResult result;
    std::thread worker([&] {
        result = FetchPage(wxString::FromUTF8(url), cancel, session, outcome);
        done = true;
    });
    // The wait's outcome is ignored: if 30 seconds pass first, the join simply blocks until the
    // fetch ends.
    WaitFor([&] { return done.load(); }, 30000);
    worker.join();
    return result;
}

// Counts its ticks; sets a flag at a given tick and notes when.
class Ticker : public wxTimer
{
public:
    // With the defaults the timer only counts: there is no flag to set, and a tick number of 0 is
    // never matched because the first tick counts as 1.
    explicit Ticker(std::atomic<bool>* flag = nullptr, int setAtTick = 0) : m_flag(flag), m_setAt(setAtTick)
    {
        Start(10);
    }
    void Notify() override
    {
        // The count goes up before the comparison, so 30 means the thirtieth tick, about 300 ms at
        // 10 ms each. Equality makes this happen once, so the stopwatch isn't restarted by later
        // ticks.
        if (++ticks == m_setAt && m_flag) {
            *m_flag = true;
            // A wxStopWatch already runs from its construction; starting it again drops the time
            // that passed before the flag was set.
            sinceSet.Start();
        }
    }
    int ticks = 0;
    wxStopWatch sinceSet;

private:
    std::atomic<bool>* m_flag;
    int m_setAt;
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
    // Without this the connection would close after 1000 of the 5000 bytes, which is a plain
    // failure; here the client goes on waiting for the other 4000.
    stalled.stallInsteadOfClose = true;
    server.Serve("/stalled", stalled);
}

}  // namespace

TEST(PageFetcherTest, ResultForEveryKindOfServer)
{
    TestHttpServer server;
    // The two bytes of "é" are the 256th and 257th, so text decoded block by block in 256s would
    // break the letter in half.
    const std::string boundary = std::string(255, 'a') + u8"é" + std::string(300, 'b') + u8"ü";
    const FetchResult failed = FetchResult::Failure();
    const struct {
        const char* what;
        TestResponse response;
        // In the zero-byte row, 10 + 1 + 245 bytes fill exactly one 256-byte block. The expected
        // text loses the zero and the b's after it, but takes up again with the "cccc" of the next
        // block.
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
        // The row's index is its path, "/0" for the first. This needs c to be a reference into the
        // array; a copy would have an unrelated address.
        const std::string path = "/" + std::to_string(&c - cases);
        server.Serve(path, c.response);
        EXPECT_EQ(FetchOnWorker(server.Url(path)), c.expected) << "on a worker thread";
        EXPECT_EQ(FetchPageServingGui(server.Url(path), nullptr), c.expected) << "on the GUI thread";
    }

    const std::string refused = TestHttpServer::ClosedUrl("/page");
    EXPECT_EQ(FetchOnWorker(refused), FetchResult::Failure());
    EXPECT_EQ(FetchPageServingGui(refused, nullptr), FetchResult::Failure());

    // No scheme: refused before any connection.
    const size_t requests = server.RequestCount();
    // "/0" has just answered with a page, so only the missing scheme can make these two calls
    // fail.
    EXPECT_EQ(FetchOnWorker(server.HostPort() + "/0"), FetchResult::Failure());
    EXPECT_EQ(FetchPageServingGui(server.HostPort() + "/0", nullptr), FetchResult::Failure());
    EXPECT_EQ(server.RequestCount(), requests);
}

TEST(PageFetcherTest, EveryRequestGoesOutWithLatin1Escapes)
{
    TestHttpServer server;
    server.Serve("/search/0/caf%e9_cr%e8me", "found");
    // "é" is U+00E9 and goes out as the single byte %e9; as UTF-8 it would be %c3%a9 and miss the
    // served path.
    EXPECT_EQ(FetchPageServingGui(wxString::FromUTF8(server.Url("/search/0/")) + L"café_crème", nullptr),
              FetchResult::Page("found"));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/search/0/caf%e9_cr%e8me"});
}

TEST(PageFetcherTest, CancelFlagSetBeforehandStillLetsTheFirstChunkBeRead)
{
    // On a worker thread: the flag is read after each read.
    TestHttpServer server;
    server.Serve("/page", std::string(1000, 'p'));
    std::atomic<bool> cancel{true};
    EXPECT_EQ(FetchOnWorker(server.Url("/page"), &cancel), FetchResult::Cancellation());
    // The request was sent although the flag was already set, because nothing looks at it before
    // the first read.
    EXPECT_EQ(server.RequestCount(), 1u);
    // Even with the whole document read, the flag wins.
    server.Serve("/tiny", "t");
    EXPECT_EQ(FetchOnWorker(server.Url("/tiny"), &cancel), FetchResult::Cancellation());
}

TEST(PageFetcherTest, OnTheGuiThreadEventsFlowAndCancelEndsTheCallAtOnce)
{
    TestHttpServer server;
    ServeStuckPages(server);
    // At 10 bytes every 10 ms this page would take about 100 seconds, so it cannot finish before
    // the cancel at 300 ms.
    TestResponse drip = Page(std::string(100000, 'd'));
    drip.dripBytes = 10;
    drip.dripIntervalMs = 10;
    server.Serve("/drip", drip);

    for (const char* path : {"/silent", "/stalled", "/drip"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> cancel{false};
        // The timer ticks only if the fetch below keeps events flowing; a fetch that blocked the
        // GUI thread would never see the flag set.
        Ticker ticker(&cancel, 30);  // about 300 ms in
        EXPECT_EQ(FetchPageServingGui(server.Url(path), &cancel), FetchResult::Cancellation());
        EXPECT_LT(ticker.sinceSet.Time(), 100);
        EXPECT_GE(ticker.ticks, 30);  // the GUI went on meanwhile
    }
    // The connections were dropped, not left hanging.
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }));
}

TEST(PageFetcherTest, PagesPastSixteenMebibytesFail)
{
    TestHttpServer server;
    // One byte over the limit, while "/limit" holds exactly the limit and must still arrive whole.
    const std::string big(MAX_PAGE_BYTES + 1, 'p');
    server.Serve("/announced", big);
    TestResponse unannounced = Page(big);
    // With no length to refuse in advance, the excess shows only as the bytes come in.
    unannounced.sendLength = false;
    server.Serve("/unannounced", unannounced);
    server.Serve("/limit", std::string(MAX_PAGE_BYTES, 'p'));
    for (const char* path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(path);
        TransferResult outcome;
        EXPECT_EQ(FetchOnWorker(server.Url(path), nullptr, nullptr, &outcome), FetchResult::Failure());
        // The result is the same failure as for an HTTP error; only the outcome tells that size
        // was the reason.
        EXPECT_EQ(DescribeTransferError(outcome.error, outcome.status), "fichier trop volumineux");
    }
    EXPECT_EQ(FetchOnWorker(server.Url("/limit")).text.length(), MAX_PAGE_BYTES);
}

TEST(PageFetcherTest, OnAWorkerAnAbortBreaksOffAnyWait)
{
    TestHttpServer server;
    ServeStuckPages(server);

    for (const char* path : {"/silent", "/stalled"}) {
        for (bool cancelled : {true, false}) {
            SCOPED_TRACE(std::string(path) + (cancelled ? " cancelled" : " aborted"));
            // The same abort is reported in two ways, depending on whether the cancel flag is set.
            const FetchResult brokenOff = cancelled ? FetchResult::Cancellation() : FetchResult::Failure();
            const size_t before = server.RequestCount();
            std::atomic<bool> cancel{false};
            // Each round needs its own session, since an aborted one refuses every later fetch.
            HttpSession session;
            std::atomic<bool> done{false};
            FetchResult result;
            // FetchOnWorker returns only when the fetch is over, and this test has to act in the
            // middle of one, so it runs its own thread.
            std::thread worker([&] {
                result = FetchPage(server.Url(path), &cancel, &session);
                done = true;
            });
            // The abort must hit a fetch under way; before the request arrives it would test the
            // refusal checked further down instead.
            ASSERT_TRUE(WaitFor([&] { return server.RequestCount() > before; }));
            RunEventLoopFor(100);
            EXPECT_FALSE(done);
            wxStopWatch clock;
            // The flag goes first: a worker woken by the abort while it was still false could
            // report a failure instead of a cancellation.
            cancel = cancelled;
            session.Abort();
            EXPECT_TRUE(WaitFor([&] { return done.load(); }, 5000));
            EXPECT_LT(clock.Time(), 100);
            worker.join();
            EXPECT_EQ(result, brokenOff);
            // Once aborted, later fetches fail at once, without a request,
            // on either thread.
            const size_t after = server.RequestCount();
            EXPECT_EQ(FetchOnWorker(server.Url(path), &cancel, &session), brokenOff);
            EXPECT_EQ(FetchPageServingGui(server.Url(path), &cancel, &session), brokenOff);
            EXPECT_EQ(server.RequestCount(), after);
        }
    }
}
