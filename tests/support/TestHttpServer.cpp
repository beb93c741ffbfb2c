/*
 * A small HTTP server on loopback whose answers can be slow, cut short, stalled, reset or held at
 * chosen offsets. One thread accepts connections and gives each a thread of its own, which reads a
 * request, picks the next response for its path under the mutex and sends it unlocked. Each wait
 * also polls a pipe that the destructor writes to, so that a stop ends every thread. Progress is
 * published through counters and a condition variable, on which WaitUntil sleeps. A TestGate wakes
 * answers it holds through an eventfd.
 */
#include "support/TestHttpServer.h"

#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <thread>

namespace {

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

void SetNonBlocking(int fd)
{
    // Keeps the flags already set and adds one.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool IsWeakTag(const std::string& etag)
{
    return etag.compare(0, 2, "W/") == 0;
}

// The response as served: its ETag made from its body when unset.
TestResponse Resolved(TestResponse response)
{
    // Only an unset tag is made up; one set to the empty string stays empty, and Respond then
    // sends no ETag. Equal bodies get equal tags within one run, as the hash is stable that long.
    if (!response.etag) {
        char tag[48];
        std::snprintf(tag, sizeof tag, "\"%zx-%zx\"", response.body->size(), std::hash<std::string>()(*response.body));
        response.etag = tag;
    }
    return response;
}

// Whether If-Range's `value` names this answer's version (RFC 9110
// §13.1.5): a strong entity tag, compared strongly, or exactly its date.
bool IfRangeNames(const std::string& value, const TestResponse& r)
{
    // A quote or W/ at the start marks an entity tag, anything else is taken as a date. A weak tag
    // never matches, not even itself: W/"a" against W/"a" gives false.
    if (!value.empty() && (value[0] == '"' || IsWeakTag(value)))
        return !IsWeakTag(value) && value == *r.etag;
    return !r.lastModified.empty() && value == r.lastModified;
}

}  // namespace

void TestGate::Open()
{
    Let(false);
}

void TestGate::OpenForGood()
{
    Let(true);
}

// Openings are counted, not used up, and the largest value stands for open for good, which further
// openings leave alone. The wakes are written under the mutex, so a watcher that has returned from
// Unwatch can close its descriptor without a late write reaching it.
void TestGate::Let(bool forGood)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (forGood)
        m_openings = SIZE_MAX;
    else if (m_openings < SIZE_MAX)
        ++m_openings;
    const std::uint64_t one = 1;
    for (int wake : m_watchers)
        while (write(wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

bool TestGate::Passes(std::size_t hold) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Hold 0 passes after one opening and hold 1 after two. Several answers waiting at the same
    // hold number all pass on the same opening.
    return m_openings > hold;
}

void TestGate::Watch(int wake)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.push_back(wake);
}

void TestGate::Unwatch(int wake)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), wake), m_watchers.end());
}

// The state shared by the accept thread, the connection threads and the test's own thread. The
// threads use it by bare pointer, so the destructor must join them all before it goes.
struct TestHttpServer::Impl
{
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};  // becomes readable when the server stops
    std::atomic<bool> stopping{false};
    std::thread acceptThread;

    struct Connection
    {
        std::thread thread;
        // Set by the thread as it ends, so that the accept loop joins only threads that are about
        // finished and is not held up by a live one.
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    std::list<Connection> connections;  // accept thread only, then the destructor

    mutable std::mutex mutex;  // guards the five below
    std::map<std::string, std::vector<TestResponse>> responses;  // in turn, the last one kept
    std::map<std::string, int> answered;  // per path
    std::vector<std::string> requests;
    std::vector<std::string> ranges;
    std::vector<std::string> ifRanges;
    std::atomic<int> open{0};
    std::atomic<int> accepted{0};
    std::atomic<int> sent{0};
    std::atomic<bool> keepAlive{false};
    // Told (under `mutex`) whenever a request comes, an answer is sent or a
    // connection ends.
    std::condition_variable changed;
    long changes = 0;  // under `mutex`
    // The count rises under the mutex, so a waiter cannot miss a change between its check and its
    // sleep. Not to be called with the mutex held, which would deadlock.
    void Changed()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++changes;
        }
        changed.notify_all();
    }

    struct Request
    {
        std::string path;   // empty when no complete request head came
        std::string range;  // the Range header's value
        std::string ifRange;
    };

    enum class Wait { Ready, Timeout, Stop };

    // Waits for `events` on `fd` (or for nothing but time when fd is -1).
    Wait WaitFor(int fd, short events, int timeoutMs)
    {
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {fd, events, 0}};
        for (;;) {
            // With fd -1 only the stop pipe is polled. An interrupted poll starts over with the
            // full timeout.
            const int rc = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
            if (rc < 0 && errno == EINTR)
                continue;
            // The byte in the pipe is never read, so the pipe stays readable and stops every
            // thread, not just the first to see it.
            if (rc < 0 || stopping || (fds[0].revents & POLLIN))
                return Wait::Stop;
            // Ready also covers a hang-up or an error on `fd`; the caller's next recv, send or
            // accept finds out which.
            return rc == 0 ? Wait::Timeout : Wait::Ready;
        }
    }

    // True only when the whole time has passed; a stopping server cuts it short with false.
    bool Sleep(int ms) { return WaitFor(-1, 0, ms) == Wait::Timeout; }

    bool SendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            // Without MSG_NOSIGNAL, a client that has left would end the whole test program with
            // SIGPIPE.
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // The socket does not block, so a full send buffer leads here: wait for room, for
                // as long as the client takes, yet still notice a stop.
                if (WaitFor(fd, POLLOUT, -1) != Wait::Ready)
                    return false;
            } else {
                return false;  // the client has gone
            }
        }
        return true;
    }

    // Waits until the client closes its end (or the server stops).
    void WaitForClientToLeave(int fd, int timeoutMs)
    {
        char scrap[4096];
        for (;;) {
            // The timeout starts anew with each piece the client sends, and what it sends is
            // thrown away.
            if (WaitFor(fd, POLLIN, timeoutMs) != Wait::Ready)
                return;
            const ssize_t got = recv(fd, scrap, sizeof scrap, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }

    void Sent()
    {
        // Counted before waiters are told, so that a WaitUntil woken by it sees the new number.
        ++sent;
        Changed();
    }

    // Holds the answer, which passed `hold` holds before, until `gate` lets
    // it pass this one; false when the client leaves or the server stops
    // first.
    bool Hold(int fd, TestGate& gate, std::size_t hold)
    {
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return false;
        gate.Watch(wake);  // before the first look: no opening goes unseen
        bool passes = false;
        bool watchClient = true;
        for (;;) {
            if ((passes = gate.Passes(hold)))
                break;
            pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {wake, POLLIN, 0}, {fd, POLLIN, 0}};
            // Once the client has sent more, its socket would be readable at every poll and the
            // loop would spin, so it is left out from then on.
            const int rc = poll(fds, watchClient ? 3 : 2, -1);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 || stopping || (fds[0].revents & POLLIN))
                break;
            std::uint64_t openings;
            // Reading resets the eventfd to zero; otherwise the next poll would return at once.
            // The gate is then asked again at the top of the loop.
            if (fds[1].revents & POLLIN)
                while (read(wake, &openings, sizeof openings) < 0 && errno == EINTR) {
                }
            if (watchClient && fds[2].revents != 0) {
                char byte;
                // Only a peek: the byte stays in the socket for ReadRequest.
                const ssize_t got = recv(fd, &byte, 1, MSG_PEEK);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    break;  // the client has gone
                // It sends more (a next request): left for later, and no
                // longer a sign that it leaves.
                watchClient = got < 0;
            }
        }
        // Unwatched before it is closed, or the gate could write to a descriptor number that has
        // since been given to something else.
        gate.Unwatch(wake);
        close(wake);
        return passes;
    }

    // The next request on the connection.
    Request ReadRequest(int fd)
    {
        std::string head;
        char buffer[2048];
        // A head may come in several pieces. A client that is silent for 10 seconds, leaves, or
        // meets a stopping server gets an empty Request, on which Serve closes the connection.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (WaitFor(fd, POLLIN, 10000) != Wait::Ready)
                return {};
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return {};
            if (got > 0)
                head.append(buffer, static_cast<std::size_t>(got));
            if (!head.empty() && (head[0] < 'A' || head[0] > 'Z'))
                return {};  // not HTTP (a TLS greeting, say): closed at once
        }
        const std::size_t first = head.find(' ');
        const std::size_t second = head.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            return {};
        Request request;
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the two characters from 4
        // on.
        request.path = head.substr(first + 1, second - first - 1);
        for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
            const std::size_t end = head.find("\r\n", line);
            // Compared at the start of the line and without regard to case, so "If-Range:" is not
            // mistaken for "Range:".
            if (strncasecmp(head.c_str() + line, "Range:", 6) == 0) {
                request.range = head.substr(line + 6, end - line - 6);
                // Drops the spaces after the colon; with nothing but spaces, the whole value goes.
                request.range.erase(0, request.range.find_first_not_of(' '));
            }
            if (strncasecmp(head.c_str() + line, "If-Range:", 9) == 0) {
                request.ifRange = head.substr(line + 9, end - line - 9);
                request.ifRange.erase(0, request.ifRange.find_first_not_of(' '));
            }
            line = end + 2;
        }
        return request;
    }

    // Sends the answer; true when the connection can take another request.
    bool Respond(int fd, const TestResponse& r, const Request& request, bool faulty)
    {
        // A negative silence means no answer at all: the connection stays open until the client
        // gives up.
        if (r.silenceBeforeHeadersMs < 0) {
            WaitForClientToLeave(fd, -1);
            return false;
        }
        if (r.silenceBeforeHeadersMs > 0 && !Sleep(r.silenceBeforeHeadersMs))
            return false;

        const std::string& body = *r.body;
        int status = r.status;
        std::size_t from = 0, to = body.size();
        std::string head;
        unsigned long long rangeStart = 0;
        // When If-Range names another version, the Range header is ignored and the whole body goes
        // out with the response's own status, as a server does whose file has changed.
        const bool sameVersion = request.ifRange.empty() || !r.honourIfRange || IfRangeNames(request.ifRange, r);
        if (r.honourRanges && sameVersion && std::sscanf(request.range.c_str(), "bytes=%llu-", &rangeStart) == 1) {
            // For a body of 1000 bytes, "bytes=100-" gives status 206, "Content-Range: bytes
            // 100-999/1000" and a length of 900.
            if (rangeStart < body.size()) {
                status = 206;
                from = static_cast<std::size_t>(rangeStart);
                head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                        "/" + std::to_string(body.size()) + "\r\n";
            } else {
                // The start is at or past the end, such as "bytes=1000-" of 1000 bytes. `from` is
                // still 0, so with `to` at 0 the length is 0 and no body is sent.
                status = 416;
                to = 0;
                head += "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n";
            }
        }
        // Without a length only the closing of the connection marks the end of the body, so such
        // an answer cannot keep it open.
        const bool persistent = keepAlive && r.sendLength;
        const std::string version = persistent || r.continueFirst ? "HTTP/1.1 " : "HTTP/1.0 ";
        // The status line goes in front of the Content-Range line gathered above, as the status is
        // known only now.
        head = version + std::to_string(status) + " " + Reason(status) + "\r\n" + head;
        if (r.continueFirst)
            head = "HTTP/1.1 100 Continue\r\n\r\n" + head;
        head += "Content-Type: " + r.contentType + "\r\n" + "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
        // The tag must have a value here, so each response has to go through Resolved first, the
        // 404 included.
        if (!r.etag->empty())
            head += "ETag: " + *r.etag + "\r\n";
        if (!r.lastModified.empty())
            head += "Last-Modified: " + r.lastModified + "\r\n";
        head += r.extraHeaders;
        // An announced length of 0 or more replaces the true one, to make answers that promise
        // more or less than they send.
        if (r.sendLength)
            head += "Content-Length: " +
                    std::to_string(r.announcedLength >= 0 ? r.announcedLength : static_cast<long long>(to - from)) +
                    "\r\n";
        head += persistent ? "\r\n" : "Connection: close\r\n\r\n";
        if (!SendAll(fd, head.data(), head.size()))
            return false;

        std::size_t limit = to;
        const bool stops = faulty && r.closeAfterBytes >= 0;
        // Counted from the start of this answer, not of the body: a range from 500 with
        // closeAfterBytes 300 breaks off at 800.
        if (stops)
            limit = std::min(limit, from + static_cast<std::size_t>(r.closeAfterBytes));
        const std::size_t piece = r.dripBytes > 0 ? r.dripBytes : std::size_t(256) * 1024;
        const std::vector<std::size_t> holds = r.gate ? r.holdBefore : std::vector<std::size_t>();
        // The offsets must be in ascending order for this search. Those before `from` are skipped:
        // with holds at 100 and 600, an answer from 500 on waits only at 600, and does so as its
        // hold number 0.
        auto hold = std::lower_bound(holds.begin(), holds.end(), from);
        std::size_t held = 0;  // holds passed
        for (std::size_t at = from; at < limit;) {
            // Checked before each piece, and again after each hold, so the same offset listed
            // twice needs two openings. A hold at or past `limit` is never reached.
            if (hold != holds.end() && *hold <= at) {
                if (!Hold(fd, *r.gate, held++))
                    return false;
                ++hold;
                continue;
            }
            // The pause comes between pieces, not before the first.
            if (at > from && r.dripBytes > 0 && !Sleep(r.dripIntervalMs))
                return false;
            std::size_t end = std::min(at + piece, limit);
            // Cut at the next hold, so that exactly the bytes before it have been sent when the
            // answer stops there: with a hold at 1000, the first piece is bytes 0 to 999.
            if (hold != holds.end())
                end = std::min(end, *hold);
            if (!SendAll(fd, body.data() + at, end - at))
                return false;
            at = end;
        }
        if (stops && r.stallInsteadOfClose) {
            // Told before the wait, which may last until the client gives up; a test can so learn
            // that the stall has begun.
            Sent();
            WaitForClientToLeave(fd, -1);
            return false;
        }
        if (stops && r.resetInsteadOfClose) {
            // Closing with a zero linger time sends a reset, not a FIN.
            const linger now = {1, 0};
            // Only sets the option; the reset goes out when Serve closes the socket.
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            Sent();
            return false;
        }
        // After a cut or a false length the client could not tell where the next answer begins, so
        // the connection is kept only for a whole answer with its true length.
        if (persistent && !stops && r.announcedLength < 0) {
            Sent();
            return true;
        }
        // Close our side, then let the client read to the end before the
        // socket goes, so that no reset overtakes the data.
        shutdown(fd, SHUT_WR);
        Sent();
        // Bounded, unlike the stall above, so a client that keeps its end open holds this thread
        // for about two seconds of silence at most.
        WaitForClientToLeave(fd, 2000);
        return false;
    }

    void Serve(int fd)
    {
        for (;;) {
            const Request request = ReadRequest(fd);
            if (request.path.empty())
                break;
            TestResponse response;
            bool faulty = true;
            {
                // Noting the request and choosing its answer under one lock gives requests that
                // come at the same time on several connections different turns.
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request.path);
                // Raised directly, since Changed would lock the mutex already held here.
                ++changes;
                ranges.push_back(request.range);
                ifRanges.push_back(request.ifRange);
                auto it = responses.find(request.path);
                if (it != responses.end()) {
                    // Counted per path over all connections, so a retry on a new connection gets
                    // the next answer.
                    const int count = answered[request.path]++;
                    // With two responses, the requests get numbers 0, 1, 1, 1 and so on.
                    response = it->second[std::min(static_cast<std::size_t>(count), it->second.size() - 1)];
                    // With faultyAnswers 2, requests 0 and 1 are cut short and request 2 is whole;
                    // a negative number makes each one faulty.
                    faulty = response.faultyAnswers < 0 || count < response.faultyAnswers;
                } else {
                    response.status = 404;
                    response = Resolved(response.Body("<html><body>Not found</body></html>"));
                }
            }
            changed.notify_all();
            if (!Respond(fd, response, request, faulty))
                break;
        }
        close(fd);
    }
    void AcceptLoop()
    {
        while (WaitFor(listenFd, POLLIN, -1) == Wait::Ready) {
            const int fd = accept(listenFd, nullptr, nullptr);
            // The client may have gone between the poll and the accept; the loop just waits for
            // the next one.
            if (fd < 0)
                continue;
            SetNonBlocking(fd);
            // Head and body go out in separate writes: no waiting on the
            // client's delayed acknowledgement in between.
            const int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            // Finished threads are cleared away at each new connection, so the list does not grow
            // with every connection a long test makes.
            connections.remove_if([](Connection& c) {
                if (!*c.done)
                    return false;
                c.thread.join();
                return true;
            });
            // Counted before the thread starts, so that its decrement cannot come first.
            ++open;
            ++accepted;
            connections.emplace_back();
            Connection& c = connections.back();
            c.thread = std::thread([this, fd, done = c.done] {
                Serve(fd);
                // Lowered before waiters are told, so that a test waiting for the connections to
                // end sees the new count.
                --open;
                *done = true;
                Changed();
            });
        }
    }
};

TestHttpServer::TestHttpServer(bool ipv6, Connections connections) : m_impl(std::make_unique<Impl>()), m_ipv6(ipv6)
{
    if (pipe2(m_impl->wakePipe, O_CLOEXEC) != 0)
        return;
    m_impl->listenFd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(m_impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Room for an address of either family; zeroed, so the IPv6 port is 0 and the kernel picks a
    // free one.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        reinterpret_cast<sockaddr_in&>(address) = LoopbackAddress(0);
        length = sizeof(sockaddr_in);
    }
    // Bound, the port is the server's; until it listens, the kernel
    // refuses connections to it.
    if (bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // The port the kernel chose, as getsockname reported it.
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                        : reinterpret_cast<sockaddr_in&>(address).sin_port);
    // Otherwise connections are refused until the test calls StartListening itself.
    if (connections == Connections::Accepted)
        StartListening();
}

void TestHttpServer::StartListening()
{
    // A port of 0 means the constructor did not get as far as binding; a joinable thread means the
    // server already listens, so a second call does nothing.
    if (m_port == 0 || m_impl->acceptThread.joinable())
        return;
    if (listen(m_impl->listenFd, 64) != 0)
        return;  // refused for good: the test sees its loads fail
    // The listening socket must not block either: if a client vanishes after the poll, a blocking
    // accept would hang where the stop pipe cannot wake it.
    SetNonBlocking(m_impl->listenFd);
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->AcceptLoop(); });
}

// The order matters. The flag and the pipe wake the threads; the accept thread is joined first, as
// it alone changes the list of connections until then; the descriptors are closed last, when no
// thread polls them any more.
TestHttpServer::~TestHttpServer()
{
    m_impl->stopping = true;
    if (m_impl->wakePipe[1] >= 0) {
        const char byte = 1;
        while (write(m_impl->wakePipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (m_impl->acceptThread.joinable())
        m_impl->acceptThread.join();
    for (auto& c : m_impl->connections)
        c.thread.join();
    for (int fd : {m_impl->listenFd, m_impl->wakePipe[0], m_impl->wakePipe[1]})
        if (fd >= 0)
            close(fd);
}

std::string TestHttpServer::HostPort() const
{
    // An IPv6 address needs brackets in a URL, to keep its colons apart from the port's.
    return (m_ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(m_port);
}

std::string TestHttpServer::Url(const std::string& path) const
{
    return "http://" + HostPort() + path;
}

void TestHttpServer::Serve(const std::string& path, const TestResponse& response)
{
    ServeInTurn(path, {response});
}

void TestHttpServer::ServeInTurn(const std::string& path, const std::vector<TestResponse>& responses)
{
    // An empty list changes nothing: Serve relies on each path having at least one response when
    // it looks for the last.
    if (responses.empty())
        return;
    std::vector<TestResponse> served;
    // Resolved before the lock is taken, so that hashing a large body does not hold up the
    // connections.
    for (const TestResponse& response : responses)
        served.push_back(Resolved(response));  // a large body is read once, not for every answer
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // The path's count of answers runs on: a list put in after two requests begins with its third
    // response, or its last if it is shorter.
    m_impl->responses[path] = std::move(served);
}

void TestHttpServer::Serve(const std::string& path, const std::string& body)
{
    Serve(path, TestResponse().Body(body));
}

std::vector<std::string> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

std::size_t TestHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests.size();
}

std::vector<std::string> TestHttpServer::Ranges() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->ranges;
}

std::vector<std::string> TestHttpServer::IfRanges() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->ifRanges;
}

void TestHttpServer::KeepConnectionsOpen()
{
    // Looked at for each answer, so it takes effect from the next one on, on open connections too.
    m_impl->keepAlive = true;
}

bool TestHttpServer::WaitUntil(const std::function<bool()>& done, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // `done` reads the server through its own locked calls: ask it unlocked.
    for (;;) {
        // Noted before `done` is asked: a change that comes while it runs makes the numbers
        // differ, and the wait below returns at once instead of sleeping through it.
        const long seen = m_impl->changes;
        lock.unlock();
        if (done())
            return true;
        lock.lock();
        // Past the deadline with no change, the condition is not asked again; it was false when
        // last looked at.
        if (!m_impl->changed.wait_until(lock, deadline, [&] { return m_impl->changes != seen; }))
            return false;
    }
}

int TestHttpServer::OpenConnections() const
{
    return m_impl->open;
}

int TestHttpServer::ConnectionCount() const
{
    return m_impl->accepted;
}

int TestHttpServer::SentAnswers() const
{
    return m_impl->sent;
}

int TestHttpServer::ClosedPort()
{
    // Bound but never listening: the kernel refuses connections to it, and
    // nothing else gets the port while this process keeps the socket.
    static const int port = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

std::string TestHttpServer::ClosedUrl(const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(ClosedPort()) + path;
}

std::string TestHttpServer::HttpDate(long long time)
{
    // Written out here: strftime would name days and months in the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, which the buffer holds with
    // room to spare.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}
