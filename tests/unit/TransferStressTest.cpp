// Several workers fetch at once from a loopback server that misbehaves, while
// another thread breaks off their transfers at random moments, as a loader
// panel's cancel does. Each fetch must return the whole page or say that it
// failed or was cancelled, and none may wait for ever. No windows: this is
// the worker side of FetchPage and HttpSession, also run under
// ThreadSanitizer.
#include "net/CancelToken.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/PageFetcher.h"
#include "support/FetchResultPrinter.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

const int kWorkers = 4;
const int kFetchesPerWorker = 40;
// The breaker wakes each time a fetch starts or ends and breaks off each
// other fetch under way one time in this many: the others' starts and ends
// fall anywhere in a fetch's transfer. A fetch of a document that never ends
// is broken off at the breaker's first look.
const int kOneIn = 4;

struct Document
{
    std::string path;
    TestResponse response;
    FetchResult expected;  // what a fetch left alone returns
    bool endsByItself = true;
};

std::vector<Document> Documents()
{
    const std::string page = u8"<html>Été à Noël : " + std::string(3000, 'x') + u8" — fin</html>";
    const wxString text = wxString::FromUTF8(page);
    std::vector<Document> docs;
    auto add = [&](const std::string& path, TestResponse r, const FetchResult& expected, bool ends = true) {
        r.Body(page);
        docs.push_back({path, r, expected, ends});
    };
    add("/ok", TestResponse(), FetchResult::Page(text));
    {
        TestResponse r;
        r.dripBytes = 300;
        r.dripIntervalMs = 1;
        add("/drip", r, FetchResult::Page(text));
    }
    {
        TestResponse r;
        r.silenceBeforeHeadersMs = 10;
        add("/late", r, FetchResult::Page(text));
    }
    {
        TestResponse r;
        r.status = 404;
        add("/missing", r, FetchResult::Failure());
    }
    {
        TestResponse r;
        r.closeAfterBytes = 1000;
        add("/short", r, FetchResult::Failure());
    }
    {
        TestResponse r;
        r.sendLength = false;
        r.closeAfterBytes = 1000;
        add("/short-no-length", r, FetchResult::Page(wxString::FromUTF8(page.substr(0, 1000))));
    }
    {
        TestResponse r;
        r.silenceBeforeHeadersMs = -1;
        add("/silent", r, FetchResult(), false);
    }
    {
        TestResponse r;
        r.closeAfterBytes = 700;
        r.stallInsteadOfClose = true;
        add("/stalled", r, FetchResult(), false);
    }
    return docs;
}

// One worker's fetch under way, as the breaker thread sees it.
struct Slot
{
    std::mutex mutex;
    HttpSession* session = nullptr;  // set while a fetch runs
    CancelToken* cancel = nullptr;
    bool endless = false;  // the document never ends by itself
    bool brokenOff = false;
    bool withCancel = false;
};

class TransferStressTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        wxInitialize();
        LoadHttpModule();  // on the main thread, before any worker makes a request
    }
    static void TearDownTestSuite() { wxUninitialize(); }
};

}  // namespace

TEST_F(TransferStressTest, ConcurrentFetchesBrokenOffAtRandom)
{
    TestHttpServer server;
    const std::vector<Document> docs = Documents();
    for (const Document& doc : docs)
        server.Serve(doc.path, doc.response);

    std::array<Slot, kWorkers> slots;
    std::atomic<int> running{kWorkers};
    std::mutex runningMutex;
    std::condition_variable ended;
    std::atomic<int> fetches{0}, pages{0}, errors{0}, cancelled{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    // Fetches starting and ending: what wakes the breaker.
    std::mutex eventsMutex;
    std::condition_variable happened;
    unsigned long events = 0;
    const auto tell = [&] {
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            ++events;
        }
        happened.notify_all();
    };

    auto worker = [&](int index) {
        std::mt19937 random(1234 + index);
        Slot& slot = slots[static_cast<size_t>(index)];
        for (int i = 0; i < kFetchesPerWorker; ++i) {
            const Document& doc = docs[std::uniform_int_distribution<size_t>(0, docs.size() - 1)(random)];
            CancelToken cancel;
            HttpSession session(ModuleHttpLibrary());
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.session = &session;
                slot.cancel = &cancel;
                slot.endless = !doc.endsByItself;
                slot.brokenOff = slot.withCancel = false;
            }
            tell();
            const FetchResult result = FetchPage(session, server.Url(doc.path), &cancel);
            bool brokenOff, withCancel;
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.session = nullptr;
                slot.cancel = nullptr;
                brokenOff = slot.brokenOff;
                withCancel = slot.withCancel;
            }
            tell();
            ++fetches;
            pages += result.outcome == FetchOutcome::Page;
            errors += result.outcome == FetchOutcome::Failed;
            cancelled += result.outcome == FetchOutcome::Cancelled;

            // Left alone, a fetch gives its document's result; broken off,
            // it may also end the way it was broken off.
            const bool asExpected = doc.endsByItself && result == doc.expected;
            const FetchResult brokenOffResult = withCancel ? FetchResult::Cancellation() : FetchResult::Failure();
            const bool asBrokenOff = brokenOff && result == brokenOffResult;
            if (!asExpected && !asBrokenOff) {
                std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back(doc.path + (brokenOff ? (withCancel ? " cancelled" : " aborted") : "") + ": got " +
                                   Describe(result));
            }
        }
        {
            std::lock_guard<std::mutex> lock(runningMutex);
            --running;
        }
        ended.notify_all();
        tell();
    };

    // Breaks off fetches as others start and end: at random, and always
    // those that would run for ever.
    auto breaker = [&] {
        std::mt19937 random(99);
        unsigned long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(eventsMutex);
                happened.wait(lock, [&] { return events != seen; });
                seen = events;
            }
            if (running == 0)
                return;
            for (Slot& slot : slots) {
                std::lock_guard<std::mutex> lock(slot.mutex);  // the fetch's session stays alive meanwhile
                if (!slot.session || slot.brokenOff)
                    continue;
                if (!slot.endless && std::uniform_int_distribution<int>(1, kOneIn)(random) != 1)
                    continue;
                slot.brokenOff = true;
                slot.withCancel = std::uniform_int_distribution<int>(0, 1)(random) == 1;
                // A cancel aborts the session under it by itself.
                if (slot.withCancel)
                    slot.cancel->Cancel();
                else
                    slot.session->Abort();
            }
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back(worker, i);
    std::thread breakerThread(breaker);

    // A fetch that never returns would hang the suite: stop loudly instead.
    std::unique_lock<std::mutex> lock(runningMutex);
    if (!ended.wait_for(lock, std::chrono::seconds(120), [&] { return running == 0; })) {
        std::fprintf(stderr, "TransferStressTest: %d workers still blocked after 120 s\n", running.load());
        std::abort();
    }
    lock.unlock();
    for (std::thread& t : threads)
        t.join();
    breakerThread.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " wrong results, the first: " << failures.front();
    EXPECT_EQ(fetches, kWorkers * kFetchesPerWorker);
    EXPECT_GT(pages, 0);
    EXPECT_GT(errors, 0);
    EXPECT_GT(cancelled, 0);
    // Nothing is left connected once every fetch has returned.
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
    RecordProperty("pages", pages.load());
    RecordProperty("errors", errors.load());
    RecordProperty("cancelled", cancelled.load());
}
