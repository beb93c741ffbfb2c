#pragma once
// A small HTTP server on the loopback interface for tests and benchmarks.
// It answers each path with a scripted response and can misbehave on
// purpose: wrong or missing lengths, early closes, resets, silence, slow
// drips, answers held until the test lets them go. HTTP/1.0, one request per
// connection, unless told to keep connections open. Plain POSIX sockets and
// std::thread; no toolkit.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Lets answers held at their holds (TestResponse::holdBefore) go on at the
// test's word: a transfer stays under way exactly as long as the test needs,
// where a drip would have to be slow enough for the slowest machine.
class TestGate
{
public:
    TestGate() = default;
    TestGate(const TestGate&) = delete;
    TestGate& operator=(const TestGate&) = delete;

    // Every answer of the gate may pass one more of its holds.
    void Open();
    // Every answer passes all its holds, now and later.
    void OpenForGood();

    // The server's side. Whether an answer that passed `hold` holds may pass
    // the next; `wake` (an eventfd) is written to whenever the gate opens,
    // from Watch until Unwatch.
    bool Passes(std::size_t hold) const;
    void Watch(int wake);
    void Unwatch(int wake);

private:
    void Let(bool forGood);

    mutable std::mutex m_mutex;
    std::size_t m_openings = 0;
    std::vector<int> m_watchers;
};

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
    // or the server stops, or (with `resetInsteadOfClose`) reset it.
    long long closeAfterBytes = -1;
    bool stallInsteadOfClose = false;
    bool resetInsteadOfClose = false;
    // Only the first this many answers to the path stop early; later ones
    // are whole. -1: every answer.
    int faultyAnswers = -1;
    // Further header lines, each ending in "\r\n" (a redirect's Location...).
    std::string extraHeaders;
    // "HTTP/1.1 100 Continue" and its blank line before the real answer.
    bool continueFirst = false;
    // Answer "Range: bytes=N-" with 206 and the body from N (416 past its
    // end); without it, a range is ignored and the whole body sent.
    bool honourRanges = false;
    // With honourRanges: If-Range as RFC 9110 says (the range only when it
    // names this answer's strong ETag or its Last-Modified exactly, else the
    // whole body with 200). False: If-Range ignored, as some servers do.
    bool honourIfRange = true;
    // Validators, sent with every answer. `etag` unset: a strong ETag made
    // from the body's bytes, as a server makes one from its file, so that
    // two answers share it exactly when their bodies are the same; empty:
    // none; else sent as is ("W/\"x\"" for a weak one). Every answer also
    // says its Date (now).
    std::optional<std::string> etag;
    std::string lastModified;  // the Last-Modified value; none when empty
    // With a gate: the body stops before each of these byte positions
    // (ascending) until the gate has opened once more than for the holds the
    // answer passed before. An answer that starts past a hold (a range) does
    // not wait there.
    std::vector<std::size_t> holdBefore;
    std::shared_ptr<TestGate> gate;

    TestResponse& Body(std::string bytes)
    {
        body = std::make_shared<const std::string>(std::move(bytes));
        return *this;
    }
};

class TestHttpServer
{
public:
    enum class Connections { Accepted, Refused };
    // Listens on 127.0.0.1 (or ::1) on a free port at once; serves on its
    // own threads. Port() is 0 when the address cannot be had. Made with
    // connections Refused, it holds its port but refuses every connection
    // until StartListening.
    explicit TestHttpServer(bool ipv6 = false, Connections connections = Connections::Accepted);
    // Stops at once, even with clients connected or responses under way.
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Takes connections from now on, on its port (a server made Refused).
    // Any thread, before the server goes.
    void StartListening();

    int Port() const { return m_port; }
    std::string HostPort() const;             // "127.0.0.1:port" or "[::1]:port"
    std::string Url(const std::string& path) const;  // "http://" + HostPort() + path

    // The response for a request path, matched exactly as received (query
    // and escapes included). Other paths get a 404.
    void Serve(const std::string& path, const TestResponse& response);
    void Serve(const std::string& path, const std::string& body);
    // Answers in turn, one a request, the last one for every request after:
    // a file that changes between two requests.
    void ServeInTurn(const std::string& path, const std::vector<TestResponse>& responses);

    // From now on, answers with a length go out as HTTP/1.1 and the
    // connection stays open for the next request.
    void KeepConnectionsOpen();

    // Paths requested so far, in the order the requests arrived.
    std::vector<std::string> Requests() const;
    std::size_t RequestCount() const;
    // The Range header of each request, same order ("" for none).
    std::vector<std::string> Ranges() const;
    // The If-Range header of each request, same order ("" for none).
    std::vector<std::string> IfRanges() const;
    // Connections accepted that have not ended yet; accepted in all.
    int OpenConnections() const;
    int ConnectionCount() const;
    // Answers sent as far as they go: every byte the script lets out
    // written, and the server's end shut when it closes the connection after
    // them (it may still wait a while for the client to leave).
    int SentAnswers() const;

    // Waits until `done` (which reads this server) is true, asking it again
    // whenever a request comes, an answer is sent or a connection ends;
    // false after `timeoutMs` without it. Any thread but the server's.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) const;

    // A loopback port on which nothing listens: connections are refused.
    static int ClosedPort();
    // "http://127.0.0.1:<ClosedPort()>" + path.
    static std::string ClosedUrl(const std::string& path);
    // `time` (seconds since 1970) as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    static std::string HttpDate(long long time);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_ipv6;
};
