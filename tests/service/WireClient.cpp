/*
 * Plain socket clients for the tests, which send requests byte for byte as given and hand back
 * what came, with no HTTP library to correct either. ConnectFrom opens each connection; RawRequest
 * reads a whole exchange over it and Get words a simple request for that, while StartAnswer leaves
 * an answer unread for the caller. Descriptors returned by ConnectFrom and StartAnswer are the
 * caller's to close. Statuses relies on RawReply::Header to step from one answer to the next.
 */
#include "WireClient.h"

#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <strings.h>

std::string RawReply::Header(const std::string& name) const
{
    // The first line is the status line, so the search starts after it. The head is kept without
    // its closing blank line, so its last header has no CRLF and `end` is npos there.
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The size test guards the index, and the colon must follow the name directly, so
        // "Content" does not match "Content-Length: 5".
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
        at = end;
    }
    return std::string();
}

int ConnectFrom(const char* from, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Port 0 leaves the source port to the kernel; only the address is chosen, which is what lets
    // a test pose as several clients.
    sockaddr_in source = LoopbackAddress(0);
    inet_pton(AF_INET, from, &source.sin_addr);
    const sockaddr_in target = LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

RawReply RawRequest(int port, const std::string& request, int timeoutMs, const char* from)
{
    RawReply reply;
    const int fd = ConnectFrom(from, port);
    if (fd < 0)
        return reply;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[16384];
    while (true) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0)
            break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        all.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    // Without a blank line `end` is npos: everything becomes the head and the body stays empty.
    // Otherwise the body is all that follows, further answers included.
    reply.head = all.substr(0, end);
    reply.body = end == std::string::npos ? std::string() : all.substr(end + 4);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0 || all.compare(0, 9, "HTTP/1.0 ") == 0)
        reply.status = std::atoi(all.c_str() + 9);
    return reply;
}

RawReply Get(int port, const std::string& target, const std::string& host, const std::string& moreHeaders)
{
    // Each line in moreHeaders must bring its own CRLF; the last one here ends the head.
    return RawRequest(port, "GET " + target + " HTTP/1.0\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") +
                                moreHeaders + "\r\n");
}

int StartAnswer(int port, const std::string& request)
{
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd < 0)
        return -1;
    pollfd ready{fd, POLLIN, 0};
    char first;
    // MSG_PEEK leaves the byte in the socket, so the caller still reads the answer from its start.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
        poll(&ready, 1, 20000) != 1 || recv(fd, &first, 1, MSG_PEEK) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

void DrainAndClose(int fd)
{
    char buffer[4096];
    // Reads until the peer closes or fails, with no timeout of its own.
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

bool PeerHasClosed(int fd)
{
    // Whatever was sent before the close (a refusal) is read and dropped.
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    // EAGAIN means that nothing is waiting on a connection still open; other errors, such as a
    // reset, count as closed.
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

long PeakMemoryKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the peak resident size in kB; atol skips the blanks before the number and stops
        // at the unit.
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The statuses of the answers in a stream of answers, in order; each body
// skipped by its Content-Length (the first answer has none when it answers
// a HEAD).
std::vector<int> Statuses(const std::string& stream, bool headFirst)
{
    std::vector<int> statuses;
    size_t at = 0;
    while (stream.compare(at, 5, "HTTP/") == 0) {
        const size_t end = stream.find("\r\n\r\n", at);
        if (end == std::string::npos)
            break;
        statuses.push_back(std::atoi(stream.c_str() + at + 9));
        RawReply head;
        head.head = stream.substr(at, end - at);
        const std::string length = head.Header("Content-Length");
        const bool bodiless = headFirst && statuses.size() == 1;
        // A head of 80 bytes at 0 with Content-Length 5 puts the next answer at 80 + 4 + 5 = 89. A
        // missing length counts as no body.
        at = end + 4 + (length.empty() || bodiless ? 0 : std::strtoull(length.c_str(), nullptr, 10));
    }
    return statuses;
}
