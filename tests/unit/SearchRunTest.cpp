// A search on its own thread against scripted result pages on loopback,
// heard through a fake listener: pages in order with their counts, the
// endless-pages guard, why nothing was found, later pages that fail asked
// again a bounded number of times on a fake pause, and a cancel (or the run
// going) while a silent server holds a page or the run pauses.
#include "catalogue/ServiceHost.h"
#include "loading/SearchRun.h"
#include "net/ModuleHttpLibrary.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Counted on the steady clock, so a change of the system time cannot upset the limits below. The
// cast drops the fraction: 299.9 ms reads as 299.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A result page of `count` entries numbered from `first`; the last page's
// "Next" is followed by "</div>".
std::string ResultsPage(int first, int count, bool last)
{
    std::string page = "<html><body><table>\n";
    // The numbers run from `first` to `first + count - 1`: ResultsPage(100, 20, true) ends at
    // "Song 119". Titles therefore tell which page an entry came from.
    for (int i = first; i < first + count; ++i)
        page += "<tr><td><a href=\"/open/" + std::to_string(i) + "\">Song " + std::to_string(i) + "</a></td></tr>\n";
    page += "</table><div class=\"pager\">";
    page += last ? "<span>Next</div>" : "<a href=\"#\">Next</a></div>";
    return page + "</body></html>";
}

// An answer that holds back even its headers. A request for it ends from the client's side only:
// by the run's silence limit, by a cancel, or by the run being destroyed.
TestResponse Silent()
{
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    return silent;
}

// Notes the pages and the end, from the run's thread.
class FakeSearchListener : public SearchListener
{
public:
    void PageListed(const std::vector<ResultEntry>& entries, int found) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A row is added even when `entries` is empty, so titles[i] and counts[i] speak of the
        // same page. Tests tell an empty last page from no page at all by this.
        titles.push_back({});
        for (const ResultEntry& entry : entries)
            titles.back().push_back(entry.title.utf8_string());
        counts.push_back(found);
        m_changed.notify_all();
    }
    void SearchEnded(const SearchEnd& result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        end = result;
        // Both strings are rebuilt from their raw characters, so what the test thread reads later
        // shares no storage with the strings of the run's thread, however wxString copies itself.
        end->failure = wxString(result.failure.wc_str());
        end->unreadReason = wxString(result.unreadReason.wc_str());
        m_changed.notify_all();
    }
    // Returns false when the time runs out. The predicate looks at `end` itself, so an end told
    // before the wait began is not missed. A short wait also serves to show that a run has not
    // ended yet.
    bool WaitForEnd(int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return end.has_value(); });
    }
    bool WaitForPages(size_t count, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // At least `count`, not exactly: the run does not stop for the listener, and further pages
        // may come in before this thread wakes.
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return counts.size() >= count; });
    }

    // Read once the run has ended (or under WaitFor's lock).
    std::vector<std::vector<std::string>> titles;  // per page
    std::vector<int> counts;                       // per page
    // Empty until SearchEnded is called, so a test has to make sure of the end before it reads
    // through it.
    std::optional<SearchEnd> end;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Notes the pauses a run takes and lets it go on at once, or ends them as
// cancelled once the run's token is.
class FakePause
{
public:
    // The returned function keeps a pointer to this object, so the FakePause must outlive every
    // run given it. The tests declare it before the run, or keep it in the fixture.
    LoadWaiter Seam()
    {
        return [this](std::chrono::milliseconds length, const CancelToken& cancel) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lengths.push_back(length.count());
            // True lets the run ask again, false tells it that the pause was cut short by a
            // cancel.
            return !cancel.IsCancelled();
        };
    }
    std::vector<long long> Lengths() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lengths;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<long long> m_lengths;  // ms
};

TestResponse Status(int status)
{
    TestResponse response;
    response.status = status;
    return response.Body("<html>Erreur</html>");
}

// Bytes that no page holds, as a broken server or proxy may send.
std::string Garbage()
{
    std::string bytes;
    // 131 is odd, so the sequence goes through all 256 byte values, zero included, before it
    // repeats. It starts 7, 138, 13 and is the same on each run of the test, so a failure can be
    // reproduced.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
    return bytes;
}

// Points the service host, which is shared by the whole process, at a loopback server for the
// length of one test. The old host is read before it is replaced and put back in the destructor.
// Runs are locals of the test bodies, so they are gone before the server, listener and pause they
// use.
class SearchRunTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }
    SearchRunTest() : m_oldHost(ServiceHost()) { SetServiceHostForTesting(server.HostPort()); }
    ~SearchRunTest() override { SetServiceHostForTesting(m_oldHost); }

    // Options whose pauses are taken on `pause`.
    SearchRunOptions FakePauses()
    {
        SearchRunOptions options;
        options.pause = pause.Seam();
        return options;
    }

    TestHttpServer server;
    FakeSearchListener listener;
    FakePause pause;

private:
    wxString m_oldHost;
};

}  // namespace

TEST_F(SearchRunTest, PagesOfFiftyUntilTheLastPage)
{
    // Needed for the connection count at the end: a server that closed after each answer would
    // force a new connection per page.
    server.KeepConnectionsOpen();
    // The number in the path is the index of the page's first entry, going up by 50. The keywords
    // arrive in lower case, with the space as an underscore and the é as the single byte e9.
    server.Serve("/search/0/caf%e9_noir", ResultsPage(0, 50, false));
    server.Serve("/search/50/caf%e9_noir", ResultsPage(50, 50, false));
    server.Serve("/search/100/caf%e9_noir", ResultsPage(100, 20, true));
    SearchRun run(ModuleHttpLibrary(), NormalizeKeywords(L"Café Noir"), listener);
    ASSERT_TRUE(listener.WaitForEnd());
    // The counts are running totals, not page sizes: 50, then 100, then 100 + 20.
    EXPECT_EQ(listener.counts, (std::vector<int>{50, 100, 120}));
    ASSERT_EQ(listener.titles.size(), 3u);
    EXPECT_EQ(listener.titles[2].back(), "Song 119");
    EXPECT_FALSE(listener.end->cancelled);
    EXPECT_EQ(listener.end->found, 120);
    EXPECT_TRUE(listener.end->failure.empty());
    // The pages of one run share their connection.
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(SearchRunTest, HowARunEnds)
{
    // Each case has keywords of its own, so the paths served for one never answer another on the
    // shared server. `counts` holds the total told with each listed page; a first page that fails
    // is still listed, with a total of 0.
    const struct {
        const char* what;
        const char* keywords;
        std::function<void(TestHttpServer&)> serve;
        std::vector<int> counts;
        size_t requests;
        const char* failure;
    } cases[] = {
        {"nothing found on the first page", "rien",
         [](TestHttpServer& s) { s.Serve("/search/0/rien", "<html>Aucun résultat</html>"); }, {0}, 1, ""},
        {"a first page that fails says why", "absent", [](TestHttpServer&) {}, {0}, 1, u8"réponse 404"},
        {"so does an empty first page", "vide", [](TestHttpServer& s) { s.Serve("/search/0/vide", ""); }, {0}, 1,
         u8"réponse vide"},
        {"and a first page of garbage", "illisible",
         [](TestHttpServer& s) { s.Serve("/search/0/illisible", Garbage()); }, {0}, 1, u8"page illisible"},
        {"a later page that fails once is asked again, and the run goes on", "trou",
         [](TestHttpServer& s) {
             s.Serve("/search/0/trou", ResultsPage(0, 50, false));
             // The first request for this page gets the 500 and the second the real page. That
             // makes four requests (0, 50, 50 again, 100) for three listed pages.
             s.ServeInTurn("/search/50/trou", {Status(500), TestResponse().Body(ResultsPage(50, 50, false))});
             s.Serve("/search/100/trou", ResultsPage(100, 5, true));
         },
         {50, 100, 105}, 4, ""},
        {"so is one that answers garbage once", "bruit",
         [](TestHttpServer& s) {
             s.Serve("/search/0/bruit", ResultsPage(0, 50, false));
             // Garbage counts as a failed read, not as an empty answer, so the page is asked
             // again: three requests for two listed pages.
             s.ServeInTurn("/search/50/bruit",
                           {TestResponse().Body(Garbage()), TestResponse().Body(ResultsPage(50, 5, true))});
         },
         {50, 55}, 3, ""},
        // A service without "Next" would be asked forever.
        {"an empty answer ends the run", "sansfin",
         [](TestHttpServer& s) {
             s.Serve("/search/0/sansfin", ResultsPage(0, 50, false));
             // This page can be read but holds no entries, so it is not asked again. It is listed
             // with the total unchanged, hence 50 twice, and the run ends without being called
             // incomplete.
             s.Serve("/search/50/sansfin", "<html>plus rien</html>");
         },
         {50, 50}, 2, ""},
        {"a server that ignores where a page starts ends the run at its second answer", "pareil",
         [](TestHttpServer& s) {
             s.Serve("/search/0/pareil", ResultsPage(0, 50, false));
             // The same fifty entries as the first page, with a "Next" that promises more. The
             // total stays at 50 because nothing new came, and that ends the run.
             s.Serve("/search/50/pareil", ResultsPage(0, 50, false));
         },
         {50, 50}, 2, ""},
        {"a page that reads like a failed fetch is an empty answer", "lwp",
         [](TestHttpServer& s) {
             s.Serve("/search/0/lwp", ResultsPage(0, 50, false));
             s.Serve("/search/50/lwp", "_LWP_ERROR_");
         },
         {50, 50}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve(server);
        // The server counts requests over the whole test, so each case is measured by the
        // difference.
        const size_t before = server.RequestCount();
        FakeSearchListener heard;
        SearchRun run(ModuleHttpLibrary(), c.keywords, heard, FakePauses());
        ASSERT_TRUE(heard.WaitForEnd());
        EXPECT_EQ(heard.counts, c.counts);
        EXPECT_EQ(server.RequestCount() - before, c.requests);
        EXPECT_FALSE(heard.end->cancelled);
        EXPECT_EQ(heard.end->found, c.counts.back());
        EXPECT_EQ(heard.end->failure, wxString::FromUTF8(c.failure));
        EXPECT_FALSE(heard.end->Incomplete()) << DescribeIncompleteSearch(*heard.end).utf8_string();
    }
    // A refused connection on the first page.
    SetServiceHostForTesting(wxString::FromUTF8(TestHttpServer::ClosedUrl("")));
    // A fresh listener, since `end` in a used one would already be set and the wait would return
    // at once.
    FakeSearchListener refused;
    SearchRun run(ModuleHttpLibrary(), "x", refused);
    ASSERT_TRUE(refused.WaitForEnd());
    EXPECT_EQ(refused.end->failure, "serveur injoignable");
}

TEST_F(SearchRunTest, ALaterPageThatKeepsFailingIsAskedThriceThenTheRunEndsKeepingThePagesBeforeAndSaysWhy)
{
    TestResponse reset;
    // The connection is reset before any byte of the answer leaves, so the page set as its body
    // never reaches the run.
    reset.closeAfterBytes = 0;
    reset.resetInsteadOfClose = true;
    reset.Body(ResultsPage(50, 50, false));
    const struct {
        const char* what;
        TestResponse later;  // every later page's answer
        const char* reason;
    } cases[] = {
        {"an error status", Status(500), u8"réponse 500"},
        {"a missing page", Status(404), u8"réponse 404"},
        {"garbage", TestResponse().Body(Garbage()), u8"page illisible"},
        {"an empty body", TestResponse(), u8"réponse vide"},
        {"white space only", TestResponse().Body(" \r\n\t\n"), u8"réponse vide"},
        {"a reset", reset, u8"transfert interrompu"},
        {"a hang", Silent(), u8"pas de réponse du serveur"},
    };
    for (const auto& c : cases) {
        for (int pages : {1, 2}) {  // the second page fails, or the third
            SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(pages) + " page(s)");
            // Built from the case's index and the number of good pages, k0_1 to k6_2, so no two
            // rounds share a path on the server.
            const std::string keywords = "k" + std::to_string(&c - cases) + "_" + std::to_string(pages);
            for (int page = 0; page < pages; ++page)
                server.Serve("/search/" + std::to_string(page * 50) + "/" + keywords, ResultsPage(page * 50, 50, false));
            server.Serve("/search/" + std::to_string(pages * 50) + "/" + keywords, c.later);
            const size_t before = server.RequestCount();
            FakeSearchListener heard;
            FakePause pauses;
            SearchRunOptions options;
            options.pause = pauses.Seam();
            // Cuts short the hang case, where each of the three tries has to wait out the whole
            // limit.
            options.silenceLimit = std::chrono::milliseconds(300);
            SearchRun run(ModuleHttpLibrary(), keywords, heard, options);
            ASSERT_TRUE(heard.WaitForEnd());

            // The page that failed, then twice again.
            std::vector<std::string> asked(size_t(pages), "");
            for (int page = 0; page < pages; ++page)
                asked[size_t(page)] = "/search/" + std::to_string(page * 50) + "/" + keywords;
            // With two good pages the expected order is 0, 50, 100, 100, 100: pages already read
            // are not fetched again.
            asked.insert(asked.end(), 3, "/search/" + std::to_string(pages * 50) + "/" + keywords);
            const std::vector<std::string> requests = server.Requests();
            EXPECT_EQ(std::vector<std::string>(requests.begin() + long(before), requests.end()), asked);
            // Each pause longer than the one before.
            EXPECT_EQ(pauses.Lengths(), (std::vector<long long>{500, 2000}));

            EXPECT_FALSE(heard.end->cancelled);
            EXPECT_EQ(heard.end->found, 50 * pages);
            // The page given up on is listed too, as an empty one with the total unchanged, so
            // there is one row more than pages read.
            ASSERT_EQ(heard.titles.size(), size_t(pages) + 1);
            EXPECT_EQ(heard.titles[size_t(pages) - 1].back(), "Song " + std::to_string(50 * pages - 1));
            EXPECT_TRUE(heard.titles.back().empty());
            // `failure` stays empty because the first page was read. A later page that is lost is
            // told through `unreadPage` and `unreadReason` instead, and the page number counts
            // from 1: after two good pages it is 3.
            EXPECT_TRUE(heard.end->failure.empty());
            EXPECT_EQ(heard.end->unreadPage, pages + 1);
            EXPECT_EQ(heard.end->unreadReason, wxString::FromUTF8(c.reason));
            EXPECT_EQ(DescribeIncompleteSearch(*heard.end),
                      wxString::FromUTF8(u8"Résultats incomplets : la page " + std::to_string(pages + 1) +
                                         u8" n'a pas pu être lue (" + c.reason + ")"));
        }
    }
    // Waited for rather than checked once, because the server may notice a closed connection a
    // little after the run has gone.
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}

TEST_F(SearchRunTest, ACancelDuringAPauseEndsTheRunAtOnce)
{
    // The program's own pause: the second one lasts two seconds.
    server.Serve("/search/0/pause", ResultsPage(0, 50, false));
    server.Serve("/search/50/pause", Status(503));
    SearchRun run(ModuleHttpLibrary(), "pause", listener);
    // Three requests are the first page and two tries of the second. What follows is the pause of
    // 2000 ms, the one the cancel has to cut short.
    ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() == 3; }, 10000));
    const Clock::time_point start = Clock::now();
    run.Cancel();
    ASSERT_TRUE(listener.WaitForEnd(5000));
    EXPECT_LT(MsSince(start), 1500);  // well short of the two seconds, however busy the machine
    EXPECT_TRUE(listener.end->cancelled);
    // A cancelled run does not count as incomplete, even though its second page had failed twice
    // by then.
    EXPECT_FALSE(listener.end->Incomplete());
    EXPECT_EQ(listener.end->found, 50);
    EXPECT_EQ(server.RequestCount(), 3u);

    // The same on a fake pause, which ends as the program's does once the
    // run is cancelled: no request after it.
    server.Serve("/search/0/seam", ResultsPage(0, 50, false));
    server.Serve("/search/50/seam", Status(500));
    FakeSearchListener heard;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<long long> lengths;
    // Serves as a latch here, not as the run's own token: the pause below stays shut until the
    // test cancels it.
    CancelToken gate;  // opened by a cancel
    SearchRunOptions options;
    // Captures the locals above by reference from the run's thread, so they must be declared
    // before `paused` in order to be destroyed after it.
    options.pause = [&](std::chrono::milliseconds length, const CancelToken& cancel) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lengths.push_back(length.count());
            changed.notify_all();
        }
        // Waits with the mutex released, or the test thread could not look at `lengths`. The 30
        // seconds bound the wait if the test fails before it opens the gate.
        gate.WaitFor(std::chrono::seconds(30));
        return !cancel.IsCancelled();
    };
    SearchRun paused(ModuleHttpLibrary(), "seam", heard, options);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !lengths.empty(); }));
    }
    // Taken while the run is held inside its pause, so the number cannot move before the cancel.
    const size_t asked = server.RequestCount();
    // The run is cancelled before the gate opens. The other way round, the pause could return true
    // before the cancel and a further request would go out.
    paused.Cancel();
    gate.Cancel();
    ASSERT_TRUE(heard.WaitForEnd(5000));
    EXPECT_TRUE(heard.end->cancelled);
    EXPECT_EQ(heard.counts, std::vector<int>{50});
    EXPECT_EQ(lengths, std::vector<long long>{500});
    EXPECT_EQ(server.RequestCount(), asked);
}

TEST_F(SearchRunTest, ACancelDuringASilentPageEndsTheRunAtOnceKeepingThePagesBefore)
{
    server.Serve("/search/0/jazz", ResultsPage(0, 50, false));
    server.Serve("/search/50/jazz", Silent());
    SearchRun run(ModuleHttpLibrary(), "jazz", listener);
    ASSERT_TRUE(listener.WaitForPages(1));
    // The second request must have reached the server before the cancel, or the test would only
    // show a cancel between two pages.
    ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() == 2; }));
    EXPECT_FALSE(listener.WaitForEnd(300));  // the server holds the second page
    const Clock::time_point start = Clock::now();
    run.Cancel();
    ASSERT_TRUE(listener.WaitForEnd(5000));
    EXPECT_LT(MsSince(start), 300);
    EXPECT_TRUE(listener.end->cancelled);
    EXPECT_EQ(listener.end->found, 50);
    // Only the first page: one cut off by a cancel is not listed, unlike one that failed, which
    // adds an empty row.
    EXPECT_EQ(listener.counts, std::vector<int>{50});
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}

TEST_F(SearchRunTest, ARunThatGoesWhileASilentServerHoldsItsFirstPageGoesAtOnce)
{
    server.Serve("/search/0/blues", Silent());
    auto run = std::make_unique<SearchRun>(ModuleHttpLibrary(), "blues", listener);
    ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() == 1; }));
    const Clock::time_point start = Clock::now();
    // Destroying the run has to cancel the held request and finish its thread, with no call to
    // Cancel before it.
    run.reset();
    EXPECT_LT(MsSince(start), 300);
    // Read without a wait: the destructor returns only after the end has been told, so the
    // listener may safely go once the run has gone.
    ASSERT_TRUE(listener.end.has_value());
    EXPECT_TRUE(listener.end->cancelled);
    // No page was listed, not even the total of 0 that a failed first page gives.
    EXPECT_TRUE(listener.counts.empty());
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}
