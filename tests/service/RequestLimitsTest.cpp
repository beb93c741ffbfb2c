// The service's HTTP side against clients that bend the framing of their
// requests, drip them, or outlast the file they download, over real
// loopback sockets, in this process (the limits set short for the test).
#include "service/Catalogue.h"
#include "service/HeadCheck.h"
#include "service/HttpService.h"
#include "service/MusicFolder.h"
#include "service/Router.h"
#include "service/SongStore.h"

#include "TestDir.h"
#include "WireClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace sonvyr;
namespace fs = std::filesystem;

namespace {

// The service over a catalogue, on a free port, served from a thread.
class ServingThread
{
public:
    ServingThread(const Catalogue& catalogue, const std::string& cacheDir, const HttpSettings& settings)
        : m_store(catalogue, cacheDir, 2), m_router(catalogue, m_store, 2), m_service(m_router, settings)
    {
        // Port 0 has the system pick a free port, which Bind returns. It is stored before the
        // thread starts, so a test may read `port` without locking; if Bind gives nothing above 0,
        // no thread runs and the test's ASSERT_GT on `port` ends it.
        port = m_service.Bind("127.0.0.1", 0);
        if (port > 0)
            m_thread = std::thread([this] { m_service.Run(); });
    }
    ~ServingThread()
    {
        // Run must have returned before the members it works on are destroyed, and a std::thread
        // destroyed while still joinable terminates the process. After a failed Bind there is no
        // thread to join.
        m_service.Stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port = -1;

private:
    // The order of these members matters: the router is built on the store and the service on the
    // router, and they are destroyed in reverse.
    SongStore m_store;
    Router m_router;
    HttpService m_service;
    std::thread m_thread;
};

HttpSettings Settings(size_t rate = 0)
{
    HttpSettings settings;
    settings.bytesPerSecond = rate;
    settings.log = false;
    return settings;
}

// Everything that comes on `fd` until the other side closes, or until
// `timeoutMs` pass without a byte; *closed tells which.
std::string ReadToEnd(int fd, int timeoutMs, bool* closed)
{
    std::string all;
    char buffer[65536];
    *closed = false;
    // The timeout starts anew after each read, so it bounds a silence, not the whole transfer. A
    // failed poll also returns with *closed false.
    while (true) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0)
            return all;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // A reset counts as closed, just like an orderly end: the kernel may reset a connection
        // that is closed while bytes from the client are still unread.
        if (got <= 0) {
            *closed = true;
            return all;
        }
        all.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

TEST(ServiceRequestFraming, HeadsHttpWouldReadAnotherWayAreRefused)
{
    TestDir dir;
    const Catalogue catalogue = GenerateCatalogue();
    ServingThread service(catalogue, (dir / "cache").string(), Settings());
    ASSERT_GT(service.port, 0);
    const std::string host = "Host: 127.0.0.1\r\n";
    // What a reader that takes the odd line otherwise would answer next.
    const std::string next = "GET /open/1004 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    // A reader that took "Content-Length : N" as a length would swallow `next` as the first
    // request's body; one that skipped the line would answer `next` as a second request. Neither
    // gives the single 400 expected.
    const std::string nextLength = std::to_string(next.size());
    // The chunked case below sends this plus one byte under a chunk size written by hand: 4001 in
    // hex is 16385, which fits only while MostBodyBytes is 16384. Change the two together.
    const std::string fitting(MostBodyBytes, 'a');

    struct Case
    {
        const char* what;
        // Pieces holding a NUL are built with an explicit length, since a plain literal would stop
        // at the NUL. The length must be recounted when the text changes: "X-A: a", the NUL, "b"
        // and CR LF make 6 + 1 + 1 + 2 = 10.
        std::string bytes;
        std::vector<int> statuses;  // empty: closed without an answer
    } cases[] = {
        {"a blank before a header's colon",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length : " + nextLength + "\r\n\r\n" + next, {400}},
        {"a tab before a header's colon",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length\t: " + nextLength + "\r\n\r\n" + next, {400}},
        {"a header folded on a line starting with a blank",
         "GET /first HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n" + next, {400}},
        {"a header folded on a line starting with a tab",
         "GET /first HTTP/1.1\r\n" + host + "X-A: b\r\n\tc\r\n\r\n" + next, {400}},
        {"a folded Content-Length",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length:\r\n " + nextLength + "\r\n\r\n" + next, {400}},
        {"a first header line starting with a blank", "GET /first HTTP/1.1\r\n " + host + "\r\n" + next, {400}},
        {"a NUL in the target", std::string("GET /open/1004\0/x HTTP/1.1\r\n", 28) + host + "\r\n" + next, {400}},
        {"a NUL in a header's value", "GET /first HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n", 10) + "\r\n" + next,
         {400}},
        {"a NUL in the last header's value",
         "GET /first HTTP/1.1\r\n" + std::string("X-A: a\0b\r\n", 10) + host + "\r\n" + next, {400}},
        {"a control character in a header's value", "GET /first HTTP/1.1\r\n" + host + "X-A: a\x01z\r\n\r\n" + next,
         {400}},
        {"a header without a name", "GET /first HTTP/1.1\r\n" + host + ": a\r\n\r\n" + next, {400}},
        {"HTTP/1.1 without Host", "GET /first HTTP/1.1\r\n\r\n" + next, {400}},
        {"two Host headers", "GET /first HTTP/1.1\r\n" + host + host + "\r\n" + next, {400}},
        {"a body longer than the service takes",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(MostBodyBytes + 1) + "\r\n\r\n" +
             std::string(MostBodyBytes + 1, 'a'),
         {413}},
        {"a chunked body longer than the service takes",
         "GET /first HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n4001\r\n" + fitting + "a\r\n0\r\n\r\n",
         {}},
        // What is answered as ever.
        {"HTTP/1.0 without Host", "GET /open/1004 HTTP/1.0\r\n\r\n", {200}},
        {"lines ended by LF alone", "GET /open/1004 HTTP/1.1\nHost: 127.0.0.1\nConnection: close\n\n", {200}},
        {"no blanks around values, blanks after them",
         "GET /open/1004 HTTP/1.1\r\nHost:127.0.0.1\r\nX-A:\r\nConnection:  close  \r\n\r\n", {200}},
        {"a query", "GET /search/0/nuit?x=1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", {200}},
        {"a body as long as the service takes",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(MostBodyBytes) + "\r\n\r\n" + fitting +
             next,
         {404, 200}},
    };
    for (const Case& c : cases) {
        const RawReply reply = RawRequest(service.port, c.bytes, 10000);
        // RawRequest splits at the first blank line only, so a second answer sits in reply.body.
        // Joining the parts again lets Statuses walk the whole stream, as for the last case's 404
        // then 200. Without a status the stream stays empty and matches an empty list.
        const std::string stream = reply.status ? reply.head + "\r\n\r\n" + reply.body : std::string();
        EXPECT_EQ(Statuses(stream), c.statuses) << c.what << ": " << stream.substr(0, 200);
    }
}

TEST(ServiceRequestFraming, ARequestMustComeWholeInItsTimeBodyIncluded)
{
    TestDir dir;
    const Catalogue catalogue = GenerateCatalogue();
    HttpSettings settings = Settings();
    // Long enough for the drippers to connect and the extra client to be turned away before the
    // first deadline, short enough to pass well within the 15 s loop below.
    settings.limits.requestTime = std::chrono::milliseconds(3000);
    ServingThread service(catalogue, (dir / "cache").string(), settings);
    ASSERT_GT(service.port, 0);
    const char* const from = "127.0.0.9";

    // As many clients as one address may hold, each sending a head, then
    // its body a byte at a time, often enough never to look idle.
    std::vector<int> drippers;
    // At one byte per 200 ms about 15 bytes of body go out in the 3 s allowed, so the 10000
    // announced never arrive and only the deadline can end the request.
    const std::string head = "GET /open/1004 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000\r\n\r\n";
    for (unsigned i = 0; i < settings.limits.perAddress; ++i) {
        const int fd = ConnectFrom(from, service.port);
        ASSERT_GE(fd, 0);
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        drippers.push_back(fd);
    }
    // One more from that address finds no room.
    bool closed = false;
    // Connecting can succeed even for a client that is refused, because the kernel completes the
    // handshake itself. The refusal shows only as a close without a byte, and `closed` tells that
    // from a mere timeout, which would also read as "".
    const int extra = ConnectFrom(from, service.port);
    ASSERT_GE(extra, 0);
    const std::string request = "GET /open/1004 HTTP/1.0\r\n\r\n";
    send(extra, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadToEnd(extra, 10000, &closed), "");
    EXPECT_TRUE(closed);
    close(extra);

    // Each is cut off at its deadline, unanswered, though none falls silent:
    // every one sends a byte of its body whenever 200 ms pass without news.
    std::vector<bool> ended(drippers.size(), false);
    std::vector<std::string> answers(drippers.size());
    size_t left = drippers.size();
    for (int round = 0; round < 75 && left > 0; ++round) {  // 15 s at most
        // Built afresh each round: poll skips a negative descriptor and leaves its revents 0. An
        // ended socket left in would stay readable, so poll would return at once each time and the
        // other clients would stop dripping.
        std::vector<pollfd> ready;
        for (size_t i = 0; i < drippers.size(); ++i)
            ready.push_back({ended[i] ? -1 : drippers[i], POLLIN, 0});
        if (poll(ready.data(), ready.size(), 200) == 0) {
            for (size_t i = 0; i < drippers.size(); ++i) {
                // The service may close at any moment; MSG_NOSIGNAL makes a send on a closed
                // connection fail instead of killing the test with SIGPIPE.
                if (!ended[i])
                    send(drippers[i], "a", 1, MSG_NOSIGNAL);
            }
            continue;
        }
        for (size_t i = 0; i < drippers.size(); ++i) {
            // POLLHUP and POLLERR are reported without being asked for; a reset connection must
            // reach recv too, to be counted as ended.
            if (ended[i] || !(ready[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = recv(drippers[i], buffer, sizeof buffer, 0);
            if (got > 0) {
                answers[i].append(buffer, static_cast<size_t>(got));
            } else {
                ended[i] = true;
                --left;
            }
        }
    }
    for (size_t i = 0; i < drippers.size(); ++i) {
        EXPECT_TRUE(ended[i]) << i;
        EXPECT_EQ(answers[i], "") << i;
        close(drippers[i]);
    }
    // Their address is served again.
    EXPECT_EQ(RawRequest(service.port, request, 10000, from).status, 200);
}

TEST(ServiceRequestFraming, AFileCutShortDuringItsDownloadEndsTheAnswerAndFreesItsPlace)
{
    for (const size_t rate : {size_t(0), size_t(4) << 20}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        // Declared before the service, so the folder is removed only after the service has
        // stopped; the second rate then starts with a fresh one.
        TestDir dir;
        fs::create_directories(dir / "music");
        const uintmax_t size = uintmax_t(64) << 20;
        {
            std::ofstream file(dir / "music" / "long.mp3", std::ios::binary);
        }
        fs::resize_file(dir / "music" / "long.mp3", size);  // sparse: no disk used
        Catalogue folder;
        std::string error;
        ASSERT_TRUE(ScanMusicFolder((dir / "music").string(), &folder, &error)) << error;
        HttpSettings settings = Settings(rate);
        // With a single place, one that was not given back would turn away every later download.
        settings.limits.downloadsAtOnce = 1;
        ServingThread service(folder, (dir / "cache").string(), settings);
        ASSERT_GT(service.port, 0);

        const std::string request = "GET /media/1.mp3 HTTP/1.0\r\n\r\n";
        // Returns once the first byte of the answer is there, without taking it: the download is
        // under way when the file shrinks. As nothing is read until then, most of the 64 MiB is
        // still unsent.
        const int fd = StartAnswer(service.port, request);
        ASSERT_GE(fd, 0);
        // From 64 MiB to 1 MiB, so the service runs out of file partway through the length it
        // started with.
        fs::resize_file(dir / "music" / "long.mp3", 1 << 20);
        bool closed = false;
        const std::string got = ReadToEnd(fd, 20000, &closed);
        close(fd);
        EXPECT_TRUE(closed);
        // `got` includes the answer's head, and is still shorter than the file was: the answer
        // ended early and was not padded out to 64 MiB.
        EXPECT_LT(got.size(), size);

        // Its place among the downloads is free once its answer has ended:
        // told to come back only until then.
        RawReply again;
        // Only a 503 is tried again. Any other status, including that of a failed connection,
        // leaves the loop and is judged below.
        for (int tries = 0; tries < 1000 && again.status != 200; ++tries) {
            again = RawRequest(service.port, request, 10000);
            if (again.status != 503)
                break;
        }
        EXPECT_EQ(again.status, 200);
        // The new answer has the file's present length, 1048576 bytes, not the 64 MiB it had when
        // the folder was scanned.
        EXPECT_EQ(again.body.size(), size_t(1) << 20);
    }
}
