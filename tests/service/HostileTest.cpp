// The service against clients that do not play by the rules, over real
// loopback sockets: heads too long, bodies carrying requests, ambiguous
// lengths, floods of long heads and of HEAD requests, kept connections.
#include "TestDir.h"
#include "WireClient.h"

#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Returns the text after "name:" in the process's status file under /proc, leading blanks
// included. A process that has gone, or a field that is not there, gives "".
std::string Status(const std::string& name, pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon is compared too, so a name matches its whole field and not a longer one that
        // merely starts alike.
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(name.size() + 1);
    }
    return "";
}

long ResidentKiB(pid_t pid)
{
    // atol skips the leading blanks and stops at the unit behind the number; an empty string gives
    // 0.
    return std::atol(Status("VmRSS", pid).c_str());
}

long Threads(pid_t pid)
{
    return std::atol(Status("Threads", pid).c_str());
}

// Sends the whole of `bytes` (or as much as the service takes before it
// closes) and reads until it closes.
std::string Exchange(int port, const std::string& bytes, const char* from = "127.0.0.1")
{
    // Sending and receiving share one loop because the service may answer and close long before
    // all of the bytes are taken. A client that sent everything first could block or miss that
    // early answer.
    const int fd = ConnectFrom(from, port);
    if (fd < 0)
        return "";
    std::string answer;
    size_t sent = 0;
    char buffer[16384];
    while (true) {
        // POLLOUT is asked for only while bytes are left. An idle socket is nearly always
        // writable, so asking for longer would wake the loop at once each time instead of waiting
        // for the answer. Ten seconds without an event end the exchange with what has come so far.
        pollfd ready = {fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (poll(&ready, 1, 10000) <= 0)
            break;
        // Reading comes before sending, and the loop then polls again, so an early refusal is
        // collected before more is pushed at a service that may be closing.
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
            continue;
        }
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it
        // SIGPIPE would end the test program. The send may take only part of the 64 KiB offered,
        // so `sent` moves by what was really taken.
        const ssize_t put = send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 65536),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0)
            break;
        sent += static_cast<size_t>(put);
    }
    close(fd);
    return answer;
}

}  // namespace

// Each case writes its bytes on a connection of its own and compares the full list of statuses
// that come back. An answer too many counts as a failure just like a wrong one.
TEST(ServiceHostile, RequestsAreReadWithinBoundsAndNeverTakenApart)
{
    CatalogueService service;
    ASSERT_TRUE(service.IsRunning());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(service.Port()) + "\r\n";
    // This request would be answered with 200, as the check at the end shows, while /first and
    // /last give 404. Where {404, 404} is expected, a 200 in between would therefore mean that a
    // body had been read as a request.
    const std::string smuggled = "GET /open/1004 HTTP/1.1\r\n" + host + "\r\n";
    // Closes the connection after its answer, so that Exchange ends there and does not wait out
    // its poll timeout.
    const std::string last = "GET /last HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 500; ++i)
        manyHeaders += "X-Header-" + std::to_string(i) + ": a small value of some length\r\n";
    // Chunk sizes are written in hexadecimal: a request of 60 bytes would be announced as 3c.
    char chunkSize[16];
    std::snprintf(chunkSize, sizeof chunkSize, "%zx", smuggled.size());

    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<int> statuses;
    } cases[] = {
        {"a request line past 16 KiB", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", {414}},
        {"a header past 16 KiB", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(17000, 'a') + "\r\n\r\n", {431}},
        {"small headers past 16 KiB", "GET / HTTP/1.1\r\n" + host + manyHeaders + "\r\n", {431}},
        {"a head within 16 KiB", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(15000, 'a') +
                                     "\r\nConnection: close\r\n\r\n", {200}},
        {"a header line without end, 1 MiB", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(1 << 20, 'a'), {431}},
        {"a GET's body holding a request",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
             smuggled + last,
         {404, 404}},
        {"a HEAD's body holding a request",
         "HEAD /first HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
             smuggled + last,
         {404, 404}},
        {"a GET's chunked body holding a request",
         "GET /first HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunkSize + "\r\n" + smuggled +
             "\r\n0\r\n\r\n" + last,
         {404, 404}},
        {"two Content-Length headers",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: " + std::to_string(smuggled.size()) +
             "\r\n\r\n" + smuggled + last,
         {400}},
        {"Content-Length beside Transfer-Encoding",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(smuggled.size()) +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled + last,
         {400}},
        {"a Content-Length that is no number",
         "GET /first HTTP/1.1\r\n" + host + "Content-Length: 4x\r\n\r\n" + smuggled + last, {400}},
        {"a broken request line, then a request", "NONSENSE\r\n\r\n" + smuggled + last, {400}},
    };
    for (const Case& c : cases) {
        const std::string answer = Exchange(service.Port(), c.bytes);
        // A refusal may come as the connection's reset, the service having
        // stopped reading; nothing else may come.
        std::vector<int> statuses = Statuses(answer, c.bytes.compare(0, 5, "HEAD ") == 0);
        // Silence is accepted only where a single refusal is expected. The 200 case and the {404,
        // 404} pairs must really be read from the wire.
        if (statuses.empty() && c.statuses.size() == 1 && c.statuses[0] >= 400)
            statuses = c.statuses;
        EXPECT_EQ(statuses, c.statuses) << c.what << ": " << answer.substr(0, 200);
    }
    // Still serving.
    EXPECT_EQ(Get(service.Port(), "/open/1004").status, 200);
}

TEST(ServiceHostile, AFloodOfLongHeadsStaysWithinItsMemoryAndGivesItBack)
{
    CatalogueService service;
    ASSERT_TRUE(service.IsRunning());
    const pid_t pid = service.Pid();
    ASSERT_EQ(Get(service.Port(), "/").status, 200);
    // Both baselines are taken after a first page has been answered, so what the service sets up
    // for its first request counts as idle use and not as a leak.
    const long idleThreads = Threads(pid);
    const long idle = ResidentKiB(pid);

    // 48 clients from 12 addresses, each sending 4 MiB of one header line.
    const std::string endless = "GET / HTTP/1.1\r\nX-Long: " + std::string(4 << 20, 'a');
    std::vector<std::thread> clients;
    for (int i = 0; i < 48; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 12);
        // `from` is copied because it ends with this turn of the loop. The service and `endless`
        // may be taken by reference, as the threads are joined before either goes away.
        clients.emplace_back([&, from] { Exchange(service.Port(), endless, from.c_str()); });
    }
    for (std::thread& client : clients)
        client.join();
    const long peak = PeakMemoryKiB(pid);
    // Every connection's thread gone, then the memory.
    const auto start = Clock::now();
    // The wait itself fails nothing: after 20 seconds the memory is measured with whatever threads
    // are left.
    while (Threads(pid) > idleThreads && Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Compared below with the idle figure plus a tenth: 20000 KiB idle would allow 22000 KiB here.
    const long after = ResidentKiB(pid);
    std::printf("[ figures  ] 48 long heads of 4 MiB: %.1f MB resident idle, %.1f MB at most, %.1f MB after\n",
                idle / 1024.0, peak / 1024.0, after / 1024.0);
    // 64 * 1024 KiB is 64 MiB. Holding all the heads in full would take 48 x 4 = 192 MiB, so the
    // bound fails a service that buffers them.
    EXPECT_LT(peak, 64 * 1024);
// AddressSanitizer keeps freed memory in quarantine; ThreadSanitizer's
// allocator keeps it too (the service's own processes run under it there).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(after, idle + idle / 10);
#endif
    EXPECT_EQ(Get(service.Port(), "/").status, 200);
}

TEST(ServiceHostile, HeadRequestsShareTheDownloadAndEncodingBudgets)
{
    CatalogueService::Settings settings;
    settings.songSeconds = 120;  // each takes the encoder a while
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    // 48 HEADs of as many songs not made yet, all at once.
    std::vector<int> statuses(48);
    // Both vectors have their full size before a thread starts, and each thread writes only its
    // own index. No lock is needed, and the results are read after the joins.
    std::vector<std::string> retries(48);
    std::vector<std::thread> clients;
    for (int i = 0; i < 48; ++i) {
        clients.emplace_back([&, i] {
            const RawReply reply = RawRequest(service.Port(),
                                              "HEAD /media/" + std::to_string(1001 + i) + ".mp3 HTTP/1.0\r\n\r\n",
                                              60000, ("127.0.0." + std::to_string(2 + i % 12)).c_str());
            statuses[i] = reply.status;
            retries[i] = reply.Header("Retry-After");
        });
    }
    // Pages are still answered meanwhile.
    EXPECT_EQ(Get(service.Port(), "/open/1004").status, 200);
    for (std::thread& client : clients)
        client.join();
    int made = 0;
    int refused = 0;
    for (int i = 0; i < 48; ++i) {
        // Either the song's head or a 503 is allowed; a 503 must also say when to come back.
        EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 503) << i << ": " << statuses[i];
        made += statuses[i] == 200;
        if (statuses[i] == 503) {
            ++refused;
            EXPECT_EQ(retries[i], "5");
        }
    }
    std::printf("[ figures  ] 48 HEADs of songs to be made: %d answered, %d told to come back\n", made, refused);
    // No more than the downloads under way at once (16), of which two are
    // encoded and four wait for their turn.
    EXPECT_LE(made, 16);
    // The lower bound catches a service that stays within its budget by refusing nearly everybody.
    // With 16 answered, the other 32 must have been told to come back.
    EXPECT_GE(made, 2);
}

TEST(ServiceHostile, AKeptConnectionAnswersWithoutDelay)
{
    CatalogueService service;
    ASSERT_TRUE(service.IsRunning());
    const int fd = ConnectFrom("127.0.0.1", service.Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /open/1004 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Twenty requests one after another: with Nagle's algorithm on, each
    // answer after the first waits some 40 ms for the client's delayed ACK.
    const auto start = Clock::now();
    int answered = 0;
    std::string pending;
    for (int i = 0; i < 20; ++i) {
        // The next request goes out once the previous answer has been counted, so the requests are
        // never pipelined and each pays any delay in full.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        // `pending` keeps all the bytes received on the connection, so turn i waits for i + 1
        // answers in total: the third turn, i = 2, waits for three.
        while (Statuses(pending).size() < static_cast<size_t>(i + 1)) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // Leaves only the inner loop. If the service closes early, the remaining turns run
            // through quickly and `answered` stays below 20, which the check after the loop
            // reports.
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
        }
        answered = static_cast<int>(Statuses(pending).size());
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(fd);
    std::printf("[ figures  ] 20 requests on one kept connection: %.1f ms in all\n", ms);
    EXPECT_EQ(answered, 20);
    EXPECT_LT(ms, 400.0);  // 20 x 40 ms would be 800
}
