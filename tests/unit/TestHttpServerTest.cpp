// The test server itself: other tests trust its misbehaviour to be exact.
#include "support/LoopbackSocket.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Sends a GET and returns everything until the server closes.
std::string Get(int port, const std::string& path)
{
    std::string answer;
    // A failed exchange gives the bare word "refused", which cannot be mistaken for an answer,
    // since those begin with "HTTP/". BodyOf makes an empty string of it.
    if (!SendAndReadAll(port, "GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n", &answer))
        return "refused";
    return answer;
}

// Cuts at the first blank line and skips its 4 bytes; without one the body is empty. An interim
// "100 Continue" has a blank line of its own, so callers must cut that part off first.
std::string BodyOf(const std::string& answer)
{
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Reads from `fd` onto `answer` until it ends with `ending` (when not
// empty) or the server closes.
void ReadUntil(int fd, const std::string& ending, std::string* answer)
{
    // The size check comes before the compare because the subtraction would wrap round on an
    // answer shorter than the ending. An empty ending makes this false throughout, so reading goes
    // on until the server closes.
    auto ended = [&] {
        return !ending.empty() && answer->size() >= ending.size() &&
               answer->compare(answer->size() - ending.size(), ending.size(), ending) == 0;
    };
    char buffer[4096];
    ssize_t got;
    // The ending is tested before recv, since a server that holds its answer sends nothing more
    // and recv would block. Both a close (0) and an error (-1) end the loop.
    while (!ended() && (got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer->append(buffer, static_cast<size_t>(got));
}

}  // namespace

TEST(TestHttpServerTest, ServesScriptedResponsesAndLogsRequests)
{
    TestHttpServer server;
    server.Serve("/page", "hello");
    TestResponse noLength;
    noLength.sendLength = false;
    server.Serve("/nolength", noLength.Body("abc"));
    TestResponse early;
    early.closeAfterBytes = 4;
    server.Serve("/early", early.Body("0123456789"));
    TestResponse lying;
    lying.announcedLength = 99;
    server.Serve("/lying", lying.Body("xy"));
    TestResponse drip;
    // Six bytes sent two at a time make three pieces with two pauses of 20 ms between them, hence
    // the 40 ms expected below.
    drip.dripBytes = 2;
    drip.dripIntervalMs = 20;
    server.Serve("/drip?q=%e9", drip.Body("abcdef"));

    std::string answer = Get(server.Port(), "/page");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "hello");

    answer = Get(server.Port(), "/missing");
    EXPECT_EQ(answer.rfind("HTTP/1.0 404 ", 0), 0u) << answer;

    answer = Get(server.Port(), "/nolength");
    EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "abc");

    answer = Get(server.Port(), "/early");
    EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "0123");

    answer = Get(server.Port(), "/lying");
    EXPECT_NE(answer.find("Content-Length: 99\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "xy");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BodyOf(Get(server.Port(), "/drip?q=%e9")), "abcdef");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    // The log keeps the order of arrival and the path as sent: the query is included, "%e9" is not
    // decoded, and the path that got a 404 is there too.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/page", "/missing", "/nolength", "/early", "/lying", "/drip?q=%e9"}));
    EXPECT_EQ(Get(TestHttpServer::ClosedPort(), "/"), "refused");
}

TEST(TestHttpServerTest, StopsAtOnceWithSilentClientsConnected)
{
    auto server = std::make_unique<TestHttpServer>();
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    server->Serve("/silent", silent);
    TestResponse stall;
    stall.closeAfterBytes = 10;
    stall.stallInsteadOfClose = true;
    server->Serve("/stall", stall.Body(std::string(100, 'x')));
    TestResponse held;
    // Nothing in this test opens the gate, so the answer stays held after 5 of its 100 bytes until
    // the server is destroyed.
    held.gate = std::make_shared<TestGate>();
    held.holdBefore = {5};
    server->Serve("/held", held.Body(std::string(100, 'x')));
    std::vector<int> clients;
    for (const char* path : {"/silent", "/stall", "/held"}) {
        clients.push_back(ConnectLoopback(server->Port()));
        const std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\r\n";
        send(clients.back(), request.data(), request.size(), 0);
    }
    // Without this wait the server could be destroyed before it had taken the three requests, and
    // the test would not show that busy connections are cut.
    ASSERT_TRUE(server->WaitUntil([&] { return server->RequestCount() == 3; }));
    ASSERT_EQ(server->OpenConnections(), 3);

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Both clients see their connection closed.
    for (int fd : clients) {
        char buffer[256];
        ssize_t got;
        // Drains what was sent before the shutdown, such as the headers and the first body bytes.
        // The 0 expected afterwards is an orderly close; an error would leave -1.
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_EQ(got, 0);
        close(fd);
    }
}

TEST(TestHttpServerTest, RangesRepeatedFaultsAndExtraLines)
{
    TestHttpServer server;
    TestResponse file;
    file.honourRanges = true;
    file.closeAfterBytes = 3;
    // Limits the early close to the first answer. The ranges asked for afterwards arrive whole,
    // although closeAfterBytes is still 3.
    file.faultyAnswers = 1;
    file.continueFirst = true;
    file.extraHeaders = "Location: /x\r\n";
    server.Serve("/file", file.Body("0123456789"));
    // `range` is either empty or a complete header line with its own line end; the "\r\n" added
    // after it closes the headers.
    auto get = [&](const std::string& range) {
        std::string answer;
        SendAndReadAll(server.Port(), "GET /file HTTP/1.1\r\nHost: x\r\n" + range + "\r\n", &answer);
        return answer;
    };

    std::string answer = get("");  // the faulty one: cut after 3 bytes
    EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Location: /x\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer.substr(answer.find("HTTP/1.1 200"))), "012");
    answer = get("Range: bytes=4-\r\n");
    EXPECT_NE(answer.find(" 206 Partial Content\r\n"), std::string::npos) << answer;
    // Both ends of a range count: bytes 4 to 9 of 10 are 6 bytes. A start of 10 is one past the
    // last byte and gets the 416 below.
    EXPECT_NE(answer.find("Content-Range: bytes 4-9/10\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: 6\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer.substr(answer.find("HTTP/1.1 206"))), "456789");
    answer = get("Range: bytes=10-\r\n");
    EXPECT_NE(answer.find(" 416 Range Not Satisfiable\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Range: bytes */10\r\n"), std::string::npos);
    EXPECT_EQ(server.Ranges(), (std::vector<std::string>{"", "bytes=4-", "bytes=10-"}));
}

TEST(TestHttpServerTest, ValidatorsIfRangeAndAnswersInTurn)
{
    TestHttpServer server;
    TestResponse first;
    first.honourRanges = true;
    first.Body("0123456789");
    // Copied before its body is changed, so both versions honour ranges and have 10 bytes but
    // differ in content, and therefore in ETag.
    TestResponse second = first;
    second.Body("abcdefghij");
    second.lastModified = "Tue, 01 Jun 2021 10:00:00 GMT";
    TestResponse deaf = second;
    deaf.honourIfRange = false;
    TestResponse bare = second;
    bare.etag = "";
    // The first request gets `first` and the second gets `second`, which then goes on answering,
    // as the table below relies on.
    server.ServeInTurn("/file", {first, second});
    server.Serve("/deaf", deaf);
    server.Serve("/bare", bare);
    auto get = [&](const std::string& path, const std::string& headers) {
        std::string answer;
        SendAndReadAll(server.Port(), "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n", &answer);
        return answer;
    };
    // Gives the value of a header line, or an empty string if there is none. A match after the
    // blank line belongs to the body and does not count. The 4 added to the name's length covers
    // the "\r\n" before it and the ": " after it.
    auto header = [](const std::string& answer, const std::string& name) {
        const size_t at = answer.find("\r\n" + name + ": ");
        if (at == std::string::npos || at > answer.find("\r\n\r\n"))
            return std::string();
        const size_t start = at + name.size() + 4;
        return answer.substr(start, answer.find("\r\n", start) - start);
    };

    // Answers in turn; an ETag of each body's own, and the date.
    std::string answer = get("/file", "");
    const std::string tag1 = header(answer, "ETag");
    EXPECT_EQ(BodyOf(answer), "0123456789");
    EXPECT_EQ(tag1.front(), '"');
    EXPECT_EQ(header(answer, "Last-Modified"), "");
    EXPECT_NE(header(answer, "Date").find(" GMT"), std::string::npos) << answer;
    // The tag names the first version, but the second is now being served, so the range must be
    // dropped.
    answer = get("/file", "Range: bytes=4-\r\nIf-Range: " + tag1 + "\r\n");
    const std::string tag2 = header(answer, "ETag");
    EXPECT_NE(tag2, tag1);
    EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << "another version: the whole body";
    EXPECT_EQ(BodyOf(answer), "abcdefghij");
    EXPECT_EQ(header(answer, "Last-Modified"), second.lastModified);

    // `body` tells whether the range was used: "efghij" is the part from byte 4, "abcdefghij" the
    // whole. If-Range needs a strong match, so the weak form of the right ETag gets the whole
    // body, and so does a date that differs.
    const struct {
        const char* what;
        std::string path, ifRange, body;
    } cases[] = {
        {"its ETag", "/file", tag2, "efghij"},
        {"its date", "/file", second.lastModified, "efghij"},
        {"its ETag, weak", "/file", "W/" + tag2, "abcdefghij"},
        {"another date", "/file", "Wed, 02 Jun 2021 10:00:00 GMT", "abcdefghij"},
        {"If-Range ignored", "/deaf", "\"another\"", "efghij"},
        {"no ETag, its date", "/bare", second.lastModified, "efghij"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer = get(c.path, "Range: bytes=4-\r\nIf-Range: " + c.ifRange + "\r\n");
        EXPECT_EQ(BodyOf(answer), c.body);
    }
    EXPECT_EQ(header(get("/bare", ""), "ETag"), "");
    const std::vector<std::string> ifRanges = server.IfRanges();
    // Two requests before the table, six from it and one after it make 9. Index 1 is the one with
    // the old tag, and index 7 the last row of the table.
    ASSERT_EQ(ifRanges.size(), 9u);
    EXPECT_EQ(ifRanges[0], "");
    EXPECT_EQ(ifRanges[1], tag1);
    EXPECT_EQ(ifRanges[7], second.lastModified);
}

TEST(TestHttpServerTest, KeepsConnectionsOpenWhenAsked)
{
    TestHttpServer server;
    server.KeepConnectionsOpen();
    server.Serve("/a", "first");
    server.Serve("/b", "second");
    const int fd = ConnectLoopback(server.Port());
    std::string answers;
    for (const char* path : {"/a", "/b"}) {
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising
        // SIGPIPE, which would end the whole test program.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Up to the end of this answer's body (its last letter is 't' or 'd').
        char buffer[4096];
        ssize_t got;
        const char last = path[1] == 'a' ? 't' : 'd';
        // The connection stays open, so the loop cannot wait for a close. On the second round
        // `answers` still ends with the 't' of "first", so it goes on reading until a 'd'.
        while ((answers.empty() || answers.back() != last) && (got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answers.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    EXPECT_NE(answers.find("first"), std::string::npos) << answers;
    EXPECT_NE(answers.find("second"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("Connection: close"), std::string::npos);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(TestHttpServerTest, HeldAnswersGoOnAtTheGatesWord)
{
    TestHttpServer server;
    // "0123456789", held before '3' and before '7'.
    auto serveHeld = [&] {
        // Every call makes a new gate and serves the path anew, so openings from an earlier part
        // of the test do not carry over.
        TestResponse held;
        held.gate = std::make_shared<TestGate>();
        held.holdBefore = {3, 7};
        held.honourRanges = true;
        server.Serve("/held", held.Body("0123456789"));
        return held.gate;
    };
    auto ask = [&](const std::string& range) {
        const int fd = ConnectLoopback(server.Port());
        const std::string request = "GET /held HTTP/1.0\r\n" + range + "\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    };

    // Each opening lets the answer on to its next hold; it is sent once past
    // the last.
    std::shared_ptr<TestGate> gate = serveHeld();
    int fd = ask("");
    std::string answer;
    // The blank line is part of the ending, so it matches the first three body bytes and not
    // digits in a header.
    ReadUntil(fd, "\r\n\r\n012", &answer);
    EXPECT_EQ(BodyOf(answer), "012");
    EXPECT_EQ(server.SentAnswers(), 0);
    gate->Open();
    ReadUntil(fd, "3456", &answer);
    EXPECT_EQ(BodyOf(answer), "0123456");
    EXPECT_EQ(server.SentAnswers(), 0);
    gate->Open();
    ReadUntil(fd, "", &answer);
    EXPECT_EQ(BodyOf(answer), "0123456789");
    // The client may see the last byte before the server has counted the answer, so the count is
    // waited for.
    EXPECT_TRUE(server.WaitUntil([&] { return server.SentAnswers() == 1; }));
    close(fd);

    // A range that starts past a hold waits first at the next one.
    gate = serveHeld();
    // The start at 5 is already past the hold before '3', so one opening, for the hold before '7',
    // is enough.
    fd = ask("Range: bytes=5-\r\n");
    answer.clear();
    ReadUntil(fd, "\r\n\r\n56", &answer);
    EXPECT_EQ(BodyOf(answer), "56");
    gate->Open();
    ReadUntil(fd, "", &answer);
    EXPECT_EQ(BodyOf(answer), "56789");
    close(fd);

    // Opened for good, the gate lets a held answer through all its holds.
    gate = serveHeld();
    fd = ask("");
    answer.clear();
    ReadUntil(fd, "\r\n\r\n012", &answer);
    gate->OpenForGood();
    ReadUntil(fd, "", &answer);
    EXPECT_EQ(BodyOf(answer), "0123456789");
    close(fd);
    // ...and every answer after.
    fd = ask("");
    answer.clear();
    ReadUntil(fd, "", &answer);
    EXPECT_EQ(BodyOf(answer), "0123456789");
    close(fd);

    // A client that leaves while held ends its connection at once; the
    // answer was never sent.
    serveHeld();
    fd = ask("");
    answer.clear();
    ReadUntil(fd, "\r\n\r\n012", &answer);
    close(fd);
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
    // One answer was opened step by step, one was a range, and two went through the gate opened
    // for good. The one abandoned here adds nothing.
    EXPECT_EQ(server.SentAnswers(), 4);
}
