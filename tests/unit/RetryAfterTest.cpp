// How long an answer asks to be left alone: the Retry-After value read as
// seconds or as a date, and carried from a real answer on loopback to the
// transfer's result.
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/RetryAfter.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

using std::chrono::seconds;

// Drops what it is given.
struct Dropped : BodySink
{
    void Begin(std::uint64_t, std::uint64_t) override {}
    bool Write(const char*, std::size_t) override { return true; }
};

TransferResult Get(const std::string& url)
{
    HttpSession session(ModuleHttpLibrary());
    Dropped sink;
    return session.Get(wxString::FromUTF8(url), sink, 1 << 20);
}

TestResponse Answer(int status, const std::string& retryAfter)
{
    TestResponse answer;
    answer.status = status;
    if (!retryAfter.empty())
        answer.extraHeaders = "Retry-After: " + retryAfter + "\r\n";
    return answer.Body("<html>plus tard</html>");
}

}  // namespace

TEST(RetryAfter, SecondsOrADateCountedFromTheAnswersOwnDate)
{
    const long long date = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    const struct {
        const char* text;
        long long asDate;  // as an HTTP date, -1 when none
        long long date;
        std::optional<seconds> wait;
    } cases[] = {
        {"120", -1, date, seconds(120)},
        {"0", -1, date, seconds(0)},
        {"7", -1, -1, seconds(7)},  // seconds need no Date
        {"99999999999999999999999", -1, date, seconds(365LL * 24 * 3600)},
        {"Sun, 06 Nov 1994 08:50:07 GMT", date + 30, date, seconds(30)},
        {"Sun, 06 Nov 1994 08:49:07 GMT", date - 30, date, seconds(0)},  // passed already
        {"Sun, 06 Nov 1994 08:50:07 GMT", date + 30, -1, std::nullopt},   // nothing to count from
        {"", -1, date, std::nullopt},
        {"bientôt", -1, date, std::nullopt},
        {"-5", -1, date, std::nullopt},
        {"1.5", -1, date, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RetryAfterDelay(c.text, c.asDate, c.date), c.wait) << c.text;
}

TEST(HttpSessionRetryAfter, TheLastAnswersRetryAfterReachesTheResult)
{
    TestHttpServer server;
    const long long now = static_cast<long long>(std::time(nullptr));
    server.Serve("/seconds", Answer(503, "7"));
    server.Serve("/none", Answer(503, ""));
    server.Serve("/many", Answer(429, "3600"));
    server.Serve("/date", Answer(503, TestHttpServer::HttpDate(now + 20)));  // the server's Date says now
    server.Serve("/unreadable", Answer(503, "demain"));
    server.Serve("/ok", Answer(200, "5"));
    TestResponse moved = Answer(302, "9");
    moved.extraHeaders += "Location: /none\r\n";
    server.Serve("/moved", moved);

    const struct {
        const char* path;
        TransferError error;
        std::optional<seconds> wait;
    } cases[] = {
        {"/seconds", TransferError::Status, seconds(7)},
        {"/none", TransferError::Status, std::nullopt},
        {"/many", TransferError::Status, seconds(3600)},
        {"/unreadable", TransferError::Status, std::nullopt},
        {"/ok", TransferError::None, seconds(5)},
        {"/moved", TransferError::Status, std::nullopt},  // the redirect's is not the last answer's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const TransferResult result = Get(server.Url(c.path));
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.retryAfter, c.wait);
    }
    // Counted from the answer's Date, within the seconds the request took.
    const TransferResult dated = Get(server.Url("/date"));
    ASSERT_TRUE(dated.retryAfter);
    EXPECT_LE(dated.retryAfter->count(), 20);
    EXPECT_GE(dated.retryAfter->count(), 15);
}
