#include "support/TestHttpServer.h"

#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <map>
#include <thread>

namespace {

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

struct TestHttpServer::Impl
{
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};  // becomes readable when the server stops
    std::atomic<bool> stopping{false};
    std::thread acceptThread;

    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    std::list<Connection> connections;  // accept thread only, then the destructor

    mutable std::mutex mutex;  // guards the two below
    std::map<std::string, TestResponse> responses;
    std::vector<std::string> requests;
    std::atomic<int> open{0};

    enum class Wait { Ready, Timeout, Stop };

    // Waits for `events` on `fd` (or for nothing but time when fd is -1).
    Wait WaitFor(int fd, short events, int timeoutMs)
    {
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {fd, events, 0}};
        for (;;) {
            const int rc = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 || stopping || (fds[0].revents & POLLIN))
                return Wait::Stop;
            return rc == 0 ? Wait::Timeout : Wait::Ready;
        }
    }

    bool Sleep(int ms) { return WaitFor(-1, 0, ms) == Wait::Timeout; }

    bool SendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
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
            if (WaitFor(fd, POLLIN, timeoutMs) != Wait::Ready)
                return;
            const ssize_t got = recv(fd, scrap, sizeof scrap, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }

    // The request's path, or empty when no complete request head came.
    std::string ReadRequestPath(int fd)
    {
        std::string head;
        char buffer[2048];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (WaitFor(fd, POLLIN, 10000) != Wait::Ready)
                return {};
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return {};
            if (got > 0)
                head.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t first = head.find(' ');
        const std::size_t second = head.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            return {};
        return head.substr(first + 1, second - first - 1);
    }

    void Respond(int fd, const TestResponse& r)
    {
        if (r.silenceBeforeHeadersMs < 0) {
            WaitForClientToLeave(fd, -1);
            return;
        }
        if (r.silenceBeforeHeadersMs > 0 && !Sleep(r.silenceBeforeHeadersMs))
            return;

        const std::string& body = *r.body;
        std::string head = "HTTP/1.0 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
        head += "Content-Type: " + r.contentType + "\r\n";
        if (r.sendLength)
            head += "Content-Length: " +
                    std::to_string(r.announcedLength >= 0 ? r.announcedLength : static_cast<long long>(body.size())) +
                    "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!SendAll(fd, head.data(), head.size()))
            return;

        std::size_t limit = body.size();
        if (r.closeAfterBytes >= 0)
            limit = std::min(limit, static_cast<std::size_t>(r.closeAfterBytes));
        const std::size_t piece = r.dripBytes > 0 ? r.dripBytes : std::size_t(256) * 1024;
        for (std::size_t at = 0; at < limit; at += piece) {
            if (at > 0 && r.dripBytes > 0 && !Sleep(r.dripIntervalMs))
                return;
            if (!SendAll(fd, body.data() + at, std::min(piece, limit - at)))
                return;
        }
        if (r.closeAfterBytes >= 0 && r.stallInsteadOfClose) {
            WaitForClientToLeave(fd, -1);
            return;
        }
        // Close our side, then let the client read to the end before the
        // socket goes, so that no reset overtakes the data.
        shutdown(fd, SHUT_WR);
        WaitForClientToLeave(fd, 2000);
    }

    void Serve(int fd)
    {
        const std::string path = ReadRequestPath(fd);
        if (!path.empty()) {
            TestResponse response;
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(path);
                auto it = responses.find(path);
                if (it != responses.end()) {
                    response = it->second;
                } else {
                    response.status = 404;
                    response.Body("<html><body>Not found</body></html>");
                }
            }
            Respond(fd, response);
        }
        close(fd);
    }

    void AcceptLoop()
    {
        while (WaitFor(listenFd, POLLIN, -1) == Wait::Ready) {
            const int fd = accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            SetNonBlocking(fd);
            connections.remove_if([](Connection& c) {
                if (!*c.done)
                    return false;
                c.thread.join();
                return true;
            });
            ++open;
            connections.emplace_back();
            Connection& c = connections.back();
            c.thread = std::thread([this, fd, done = c.done] {
                Serve(fd);
                --open;
                *done = true;
            });
        }
    }
};

TestHttpServer::TestHttpServer() : m_impl(std::make_unique<Impl>())
{
    if (pipe2(m_impl->wakePipe, O_CLOEXEC) != 0)
        return;
    m_impl->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(m_impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_impl->listenFd, 64) != 0 ||
        getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    SetNonBlocking(m_impl->listenFd);
    m_port = ntohs(address.sin_port);
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->AcceptLoop(); });
}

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
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TestHttpServer::Url(const std::string& path) const
{
    return "http://" + HostPort() + path;
}

void TestHttpServer::Serve(const std::string& path, const TestResponse& response)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->responses[path] = response;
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

int TestHttpServer::OpenConnections() const
{
    return m_impl->open;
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
