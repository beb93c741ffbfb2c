// The service under load on loopback: large files stream through a small
// buffer, slow clients and long downloads leave room for page requests.
#include "TestDir.h"
#include "WireClient.h"

#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads a whole answer and counts its body bytes without keeping them.
long long DownloadSize(int port, const std::string& target)
{
    // A failed connection gives -1, which can't be mistaken for an empty body of 0 bytes.
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd < 0)
        return -1;
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    // With MSG_NOSIGNAL a connection the service has already closed makes send fail instead of
    // raising SIGPIPE, which would end the whole test program.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Each receive overwrites the same 64 KiB, so ten downloads at once cost the test itself
    // little memory.
    std::vector<char> buffer(1 << 16);
    std::string head;
    long long body = 0;
    ssize_t got;
    while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        // The head is complete once it ends with the blank line. It isn't changed after that, so
        // later receives only add to the count.
        if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            const std::string piece(buffer.data(), static_cast<size_t>(got));
            // The blank line may be split between two receives, so it is looked for in the old and
            // new bytes together. With 100 bytes of head ending in "\r\n" and a piece of 1000
            // starting with "\r\n", end is 98, 98 + 4 - 100 = 2 bytes still belong to the head,
            // and 998 count as body.
            const size_t end = (head + piece).find("\r\n\r\n");
            if (end == std::string::npos) {
                head += piece;
                continue;
            }
            const size_t headBytesHere = end + 4 - head.size();
            head += piece.substr(0, headBytesHere);
            body += got - static_cast<long long>(headBytesHere);
        } else {
            body += got;
        }
    }
    close(fd);
    // A transfer that breaks off after its head returns the bytes counted so far, so the caller
    // has to compare the result with the size it expects.
    return head.compare(0, 12, "HTTP/1.1 200") == 0 ? body : -1;
}

}  // namespace

TEST(ServiceLoad, TenDownloadsOfA300MegabyteFileStayUnder100Megabytes)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    const long long size = 300LL * 1000 * 1000;
    {
        std::ofstream file(dir / "music" / "big.mp3", std::ios::binary);
    }
    // resize_file needs an existing file, hence the empty one written and closed just above.
    fs::resize_file(dir / "music" / "big.mp3", static_cast<uintmax_t>(size));  // sparse: no disk used

    CatalogueService::Settings settings;
    settings.musicDir = (dir / "music").string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    const long before = PeakMemoryKiB(service.Pid());

    const RawReply head = RawRequest(service.Port(), "HEAD /media/1.mp3 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(size));
    const long afterHead = PeakMemoryKiB(service.Pid());

    const auto start = Clock::now();
    std::vector<long long> received(10);
    std::vector<std::thread> clients;
    // Each thread writes to its own element. The vector has its full size beforehand and is read
    // only after the joins, so no lock is needed.
    for (long long& bytes : received)
        clients.emplace_back([&bytes, port = service.Port()] { bytes = DownloadSize(port, "/media/1.mp3"); });
    for (std::thread& client : clients)
        client.join();
    const double seconds = SecondsSince(start);
    const long peak = PeakMemoryKiB(service.Pid());

    for (long long bytes : received)
        EXPECT_EQ(bytes, size);
    std::printf("[ figures  ] service memory: %.1f MB at start, %.1f MB after a HEAD of the 300 MB file, "
                "%.1f MB at most while 10 clients downloaded it at once (%.1f s, %.0f MB/s in all)\n",
                before / 1024.0, afterHead / 1024.0, peak / 1024.0, seconds, 10 * size / 1e6 / seconds);
    // The figures are in KiB. Holding even one whole copy of the file would go far past this
    // limit.
    EXPECT_LT(afterHead, 100 * 1024);
    EXPECT_LT(peak, 100 * 1024);
}

TEST(ServiceLoad, ThirtySlowClientsNeitherStarvePagesNorKeepTheirConnections)
{
    CatalogueService service;
    ASSERT_TRUE(service.IsRunning());

    // Thirty clients from another address, each sending its request head
    // one byte every 3 s.
    std::vector<int> slow;
    for (int i = 0; i < 30; ++i) {
        const int fd = ConnectFrom("127.0.0.2", service.Port());
        ASSERT_GE(fd, 0);
        // No blank line ends these bytes, so the request stays unfinished and the service has to
        // go on waiting for the rest of the head.
        send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", 40, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    // Up to the join the checks are EXPECT only: an ASSERT would return while the thread is still
    // joinable, and its destructor would terminate the program.
    std::thread drip([&] {
        for (int tick = 0; !done && tick < 200; ++tick) {  // at most 20 s
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Ticks 29, 59, 89 and so on, thus every 30 x 100 ms. MSG_DONTWAIT keeps one full
            // socket from delaying the bytes of the others.
            if (tick % 30 == 29) {
                for (int fd : slow)
                    send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto asked = Clock::now();
    const RawReply page = Get(service.Port(), "/search/0/caf%e9", "127.0.0.1:" + std::to_string(service.Port()));
    const double answeredIn = SecondsSince(asked);
    EXPECT_EQ(page.status, 200);
    int closedAtOnce = 0;
    for (int fd : slow)
        closedAtOnce += PeerHasClosed(fd) ? 1 : 0;
    std::printf("[ figures  ] with 30 slow clients connected a result page came in %.0f ms; "
                "%d of them were turned away at once\n",
                answeredIn * 1000, closedAtOnce);
    // One address may not hold more than 16 connections.
    EXPECT_GE(closedAtOnce, 14);

    // The others are cut off once their head has taken 10 s.
    bool allClosed = false;
    // The bytes go on for up to 20 s, longer than this wait, so the clients are still sending when
    // they are cut off.
    while (!allClosed && SecondsSince(asked) < 15) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        allClosed = true;
        for (int fd : slow)
            allClosed = allClosed && PeerHasClosed(fd);
    }
    // The clock was started after the half-second pause that followed the connections, so that
    // pause is added back.
    const double cutAfter = SecondsSince(asked) + 0.5;
    done = true;
    // The thread must have ended before the sockets are closed, or it could send to a descriptor
    // number already in use for something else.
    drip.join();
    for (int fd : slow)
        close(fd);
    EXPECT_TRUE(allClosed);
    std::printf("[ figures  ] every slow client was cut off %.1f s after it connected\n", cutAfter);
}

TEST(ServiceLoad, PacedDownloadsLeaveWorkersForPages)
{
    CatalogueService::Settings settings;
    settings.rate = 2048;  // each 3 s song would take a dozen seconds
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    // Thirty downloads from two other addresses, started one after another.
    std::vector<int> downloads;
    for (int i = 0; i < 30; ++i) {
        // Fifteen downloads come from each address, below the 16 connections one address may hold,
        // so it is not that limit which refuses them.
        const int fd = ConnectFrom(i % 2 ? "127.0.0.2" : "127.0.0.3", service.Port());
        ASSERT_GE(fd, 0);
        const std::string request = "GET /media/" + std::to_string(1001 + i % 3) + ".mp3 HTTP/1.0\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        downloads.push_back(fd);
    }
    // Long enough for the refusals to arrive, and too short at this rate for an accepted song to
    // finish and free its place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    const auto asked = Clock::now();
    const RawReply page = Get(service.Port(), "/open/1004");
    const double answeredIn = SecondsSince(asked);
    EXPECT_EQ(page.status, 200);

    // Downloads past the budget are told to come back later.
    int busy = 0;
    for (int fd : downloads) {
        // At most 63 of the 64 zeroed bytes are filled, so the text always ends with a zero. A
        // download with nothing to read yet counts as not refused.
        char head[64] = {};
        if (recv(fd, head, sizeof head - 1, MSG_DONTWAIT) > 0 && std::string(head).find(" 503 ") != std::string::npos)
            ++busy;
        close(fd);
    }
    std::printf("[ figures  ] with 30 paced downloads asked for, a page came in %.0f ms; %d downloads were "
                "refused with 503\n",
                answeredIn * 1000, busy);
    // 30 asked for less 14 refused leaves 16 running at once.
    EXPECT_EQ(busy, 14);
}
