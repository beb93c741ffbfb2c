#pragma once
// A small HTTP/1.0 server on the loopback interface for tests and benchmarks.
// It answers each path with a scripted response and can misbehave on
// purpose: wrong or missing lengths, early closes, silence, slow drips.
// Plain POSIX sockets and std::thread; no toolkit.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TestResponse
{
    int status = 200;
    std::string contentType = "text/html";
    // Shared, so that a large body is not copied for every request.
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    // Content-Length header: the body's size unless overridden; none at all
    // when `sendLength` is false.
    bool sendLength = true;
    long long announcedLength = -1;
    // Silence before the status line, in ms; -1 keeps silent until the
    // client leaves or the server stops.
    int silenceBeforeHeadersMs = 0;
    // The body in pieces of `dripBytes`, one every `dripIntervalMs`.
    std::size_t dripBytes = 0;
    int dripIntervalMs = 0;
    // Stop after this many body bytes: close the connection, or (with
    // `stallInsteadOfClose`) keep it open and silent until the client leaves
    // or the server stops.
    long long closeAfterBytes = -1;
    bool stallInsteadOfClose = false;

    TestResponse& Body(std::string bytes)
    {
        body = std::make_shared<const std::string>(std::move(bytes));
        return *this;
    }
};

class TestHttpServer
{
public:
    // Listens on 127.0.0.1 on a free port at once; serves on its own threads.
    TestHttpServer();
    // Stops at once, even with clients connected or responses under way.
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string HostPort() const;             // "127.0.0.1:port"
    std::string Url(const std::string& path) const;  // "http://127.0.0.1:port" + path

    // The response for a request path, matched exactly as received (query
    // and escapes included). Other paths get a 404.
    void Serve(const std::string& path, const TestResponse& response);
    void Serve(const std::string& path, const std::string& body);

    // Paths requested so far, in the order the requests arrived.
    std::vector<std::string> Requests() const;
    std::size_t RequestCount() const;
    // Connections accepted that have not ended yet.
    int OpenConnections() const;

    // A loopback port on which nothing listens: connections are refused.
    static int ClosedPort();
    // "http://127.0.0.1:<ClosedPort()>" + path.
    static std::string ClosedUrl(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};
