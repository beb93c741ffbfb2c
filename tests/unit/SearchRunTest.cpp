// A search on its own thread against scripted result pages on loopback,
// heard through a fake listener: pages in order with their counts, the
// endless-pages guard, why nothing was found, and a cancel (or the run
// going) while a silent server holds a page.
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

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A result page of `count` entries numbered from `first`; the last page's
// "Next" is followed by "</div>".
std::string ResultsPage(int first, int count, bool last)
{
    std::string page = "<html><body><table>\n";
    for (int i = first; i < first + count; ++i)
        page += "<tr><td><a href=\"/open/" + std::to_string(i) + "\">Song " + std::to_string(i) + "</a></td></tr>\n";
    page += "</table><div class=\"pager\">";
    page += last ? "<span>Next</div>" : "<a href=\"#\">Next</a></div>";
    return page + "</body></html>";
}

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
        end->failure = wxString(result.failure.wc_str());
        m_changed.notify_all();
    }
    bool WaitForEnd(int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return end.has_value(); });
    }
    bool WaitForPages(size_t count, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return counts.size() >= count; });
    }

    // Read once the run has ended (or under WaitFor's lock).
    std::vector<std::vector<std::string>> titles;  // per page
    std::vector<int> counts;                       // per page
    std::optional<SearchEnd> end;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class SearchRunTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }
    SearchRunTest() : m_oldHost(ServiceHost()) { SetServiceHostForTesting(server.HostPort()); }
    ~SearchRunTest() override { SetServiceHostForTesting(m_oldHost); }

    TestHttpServer server;
    FakeSearchListener listener;

private:
    wxString m_oldHost;
};

}  // namespace

TEST_F(SearchRunTest, PagesOfFiftyUntilTheLastPage)
{
    server.KeepConnectionsOpen();
    server.Serve("/search/0/caf%e9_noir", ResultsPage(0, 50, false));
    server.Serve("/search/50/caf%e9_noir", ResultsPage(50, 50, false));
    server.Serve("/search/100/caf%e9_noir", ResultsPage(100, 20, true));
    SearchRun run(ModuleHttpLibrary(), NormalizeKeywords(L"Café Noir"), listener);
    ASSERT_TRUE(listener.WaitForEnd());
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
        {"a failed page is skipped", "trou",
         [](TestHttpServer& s) {
             s.Serve("/search/0/trou", ResultsPage(0, 50, false));
             TestResponse broken;
             broken.status = 500;
             s.Serve("/search/50/trou", broken);
             s.Serve("/search/100/trou", ResultsPage(100, 5, true));
         },
         {50, 50, 55}, 3, ""},
        // A service without "Next" would be asked forever.
        {"an empty answer ends the run", "sansfin",
         [](TestHttpServer& s) {
             s.Serve("/search/0/sansfin", ResultsPage(0, 50, false));
             s.Serve("/search/50/sansfin", "<html>plus rien</html>");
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
        const size_t before = server.RequestCount();
        FakeSearchListener heard;
        SearchRun run(ModuleHttpLibrary(), c.keywords, heard);
        ASSERT_TRUE(heard.WaitForEnd());
        EXPECT_EQ(heard.counts, c.counts);
        EXPECT_EQ(server.RequestCount() - before, c.requests);
        EXPECT_FALSE(heard.end->cancelled);
        EXPECT_EQ(heard.end->found, c.counts.back());
        EXPECT_EQ(heard.end->failure, wxString::FromUTF8(c.failure));
    }
    // A refused connection on the first page.
    SetServiceHostForTesting(wxString::FromUTF8(TestHttpServer::ClosedUrl("")));
    FakeSearchListener refused;
    SearchRun run(ModuleHttpLibrary(), "x", refused);
    ASSERT_TRUE(refused.WaitForEnd());
    EXPECT_EQ(refused.end->failure, "serveur injoignable");
}

TEST_F(SearchRunTest, ACancelDuringASilentPageEndsTheRunAtOnceKeepingThePagesBefore)
{
    server.Serve("/search/0/jazz", ResultsPage(0, 50, false));
    server.Serve("/search/50/jazz", Silent());
    SearchRun run(ModuleHttpLibrary(), "jazz", listener);
    ASSERT_TRUE(listener.WaitForPages(1));
    ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() == 2; }));
    EXPECT_FALSE(listener.WaitForEnd(300));  // the server holds the second page
    const Clock::time_point start = Clock::now();
    run.Cancel();
    ASSERT_TRUE(listener.WaitForEnd(5000));
    EXPECT_LT(MsSince(start), 300);
    EXPECT_TRUE(listener.end->cancelled);
    EXPECT_EQ(listener.end->found, 50);
    EXPECT_EQ(listener.counts, std::vector<int>{50});
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}

TEST_F(SearchRunTest, ARunThatGoesWhileASilentServerHoldsItsFirstPageGoesAtOnce)
{
    server.Serve("/search/0/blues", Silent());
    auto run = std::make_unique<SearchRun>(ModuleHttpLibrary(), "blues", listener);
    ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCount() == 1; }));
    const Clock::time_point start = Clock::now();
    run.reset();
    EXPECT_LT(MsSince(start), 300);
    ASSERT_TRUE(listener.end.has_value());
    EXPECT_TRUE(listener.end->cancelled);
    EXPECT_TRUE(listener.counts.empty());
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}
