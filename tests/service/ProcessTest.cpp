// The sonvyr-service program itself: started as the tests and `make run`
// start it, it says where it listens, logs each request, and stops cleanly
// on SIGTERM and SIGINT.
#include "support/CatalogueService.h"
#include "support/LoopbackSocket.h"

#include "WireClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened gives an empty string. The polling loop further down relies on
// this, since it may read before the log exists.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// An HTTP/1.1 GET, as the program makes them.
RawReply Get11(int port, const std::string& target)
{
    // "Connection: close" asks the service to end the connection after this one answer, where
    // HTTP/1.1 would otherwise keep it open.
    return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n");
}

// The process id separates test runs at the same time, and the name separates the tests within one
// run.
fs::path TempFile(const std::string& name)
{
    return fs::temp_directory_path() / ("sonvyr-process-" + std::to_string(::getpid()) + "-" + name);
}

}  // namespace

TEST(ServiceProcess, ServesLogsAndStopsOnSigterm)
{
    const fs::path log = TempFile("log");
    CatalogueService::Settings settings;
    settings.logFile = log.string();
    CatalogueService service(settings);
    // Without a running service the port means nothing, so the test ends here instead of failing
    // on each request.
    ASSERT_TRUE(service.IsRunning());

    const RawReply page = Get11(service.Port(), "/search/0/caf%e9_noir");
    EXPECT_EQ(page.status, 200);
    const RawReply song = Get11(service.Port(), "/media/1004.mp3");
    EXPECT_EQ(song.status, 200);
    // The length announced must be the length received; a transfer cut short would show up here.
    EXPECT_EQ(song.Header("Content-Length"), std::to_string(song.body.size()));
    EXPECT_EQ(Get11(service.Port(), "/nothing").status, 404);
    // The song was cached where it was told to.
    EXPECT_FALSE(fs::is_empty(service.CacheDir()));

    const auto start = Clock::now();
    const int status = service.Stop(SIGTERM);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    // Stop returns a wait status, not an exit code. WIFEXITED is false for a process killed by a
    // signal, so this shows that the program handled SIGTERM and exited by itself.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // One line a request, written once it is answered (so requests on
    // different connections may log in either order), then the stop.
    const std::string text = ReadText(log);
    // The target is logged as it was sent: %e9 stays escaped.
    EXPECT_NE(text.find("127.0.0.1 \"GET /search/0/caf%e9_noir HTTP/1.1\" 200 "), std::string::npos) << text;
    // The line break in the search makes the number end there. Without it a size of 1234 would
    // also be found in 12345.
    EXPECT_NE(text.find("127.0.0.1 \"GET /media/1004.mp3 HTTP/1.1\" 200 " + std::to_string(song.body.size()) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("127.0.0.1 \"GET /nothing HTTP/1.1\" 404 "), std::string::npos) << text;
    size_t requests = 0;
    // Counts the opening quote together with GET, over the whole log. Three requests were made
    // above, so any other logged GET would break the count.
    for (size_t at = text.find("\"GET "); at != std::string::npos; at = text.find("\"GET ", at + 1))
        ++requests;
    EXPECT_EQ(requests, 3u) << text;
    // 15 is the number of SIGTERM.
    EXPECT_NE(text.find("stopping (signal 15)"), std::string::npos) << text;
    fs::remove(log);
}

TEST(ServiceProcess, SigintStopsADownloadUnderWay)
{
    CatalogueService::Settings settings;
    settings.rate = 2048;  // a 3 s song would take a dozen seconds
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    const int download = StartAnswer(service.Port(), "GET /media/1004.mp3 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                         std::to_string(service.Port()) + "\r\nConnection: close\r\n\r\n");
    ASSERT_GE(download, 0) << "the download never began";
    // The client goes on reading while the service stops, so the service is not held up by a full
    // socket buffer. Destroying a thread that was not joined ends the whole program, so no ASSERT,
    // which would return early, may stand between here and join.
    std::thread client([download] { DrainAndClose(download); });
    const auto start = Clock::now();
    const int status = service.Stop(SIGINT);
    // Taken before join, so that it measures the service's stop and not the client's draining.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.join();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Five seconds is far less than the whole song takes at this rate, so passing means the stop
    // did not wait for the download to finish.
    EXPECT_LT(seconds, 5.0);
}

TEST(ServiceProcess, ADownloadEndsSoonAfterItsClientLeaves)
{
    const fs::path log = TempFile("leave");
    CatalogueService::Settings settings;
    settings.rate = 2048;  // the whole 3 s song would take a dozen seconds
    settings.logFile = log.string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    // A bare socket lets the test leave in the middle of the body, after a single read.
    const int sock = ConnectLoopback(service.Port());
    ASSERT_GE(sock, 0);
    const std::string request = "GET /media/1004.mp3 HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error result; otherwise SIGPIPE could end the
    // test program.
    send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1024];
    ASSERT_GT(recv(sock, buffer, sizeof buffer, 0), 0);  // the download is under way
    close(sock);

    // The request is logged when its transfer ends.
    const auto left = Clock::now();
    bool ended = false;
    // Looks every 20 ms for up to 5 s. The full transfer would take longer than that, so a line
    // found in time means the service gave up on the client that left.
    while (!ended && Clock::now() - left < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = ReadText(log).find("GET /media/1004.mp3") != std::string::npos;
    }
    EXPECT_TRUE(ended) << ReadText(log);
    service.Stop();
    fs::remove(log);
}

TEST(ServiceProcess, BadCommandLinesAndBusyPortsFail)
{
    // Exit code 2 means the command line was refused, 1 that it was accepted but the service could
    // not start, as with a missing folder or certificate, and 0 that help was printed. A
    // certificate without its key is a bad command line, so it gives 2 before any file matters.
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"--frobnicate"}, 2},
        {{"--port", "70000"}, 2},
        {{"--rate", "fast"}, 2},
        {{"--port"}, 2},
        {{"--song-seconds", "3600"}, 2},
        {{"--song-seconds", "601"}, 2},
        {{"--cache-limit", "0"}, 2},
        {{"--allow-host", "two words"}, 2},
        {{"--allow-host", "host:80"}, 2},
        {{"--music-dir", "/nonexistent/folder"}, 1},
        {{"--tls-cert", "/nonexistent/cert.pem"}, 2},  // without its key
        {{"--tls-cert", "/nonexistent/cert.pem", "--tls-key", "/nonexistent/key.pem"}, 1},
        {{"--help"}, 0},
    };
    for (const Case& c : cases) {
        // On a free port, and ended should it start after all.
        std::string command = "timeout 20 " + CatalogueService::Binary() + " --port 0";
        // The single quotes keep "two words" one argument for the shell. An argument in the table
        // must therefore not contain a single quote.
        for (const std::string& arg : c.args)
            command += " '" + arg + "'";
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        // If the service does start, timeout ends it after 20 s and returns 124, which matches no
        // expected code.
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << command;
    }

    // This service stays alive to the end of the test, so its port is still taken when the second
    // one asks for it.
    CatalogueService first;
    ASSERT_TRUE(first.IsRunning());
    const std::string taken = CatalogueService::Binary() + " --quiet --port " + std::to_string(first.Port()) +
                              " >/dev/null 2>&1";
    const int status = std::system(taken.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A busy port is a failed start and not a bad command line, hence 1.
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
