#include "service/GuardedServer.h"

#include "service/ConnectionStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace sonvyr {

namespace {

constexpr int AcceptQueue = 128;

std::string BusyAnswer()
{
    const std::string text = "Too many connections from your address.\n";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + text;
}

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits, std::function<void(const std::string&)> log,
                             SSL_CTX* tls)
    : m_limits(limits), m_log(std::move(log)), m_tls(tls), m_connectionsByAddress(limits.perAddress)
{
}

int GuardedServer::Bind(const std::string& address, int port)
{
    const int bound = port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    if (bound > 0)
        ::listen(svr_sock_, AcceptQueue);  // a listening socket takes a new queue length
    return bound;
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    bool served = false;
    {
        // Ended before the socket is closed: an encrypted stream says goodbye
        // on it, and the number may be another socket's right after.
        ConnectionStream stream(sock, [this] { return !IsListening(); },
                                std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
        if (const SlotTicket ticket = m_connectionsByAddress.TryTake(stream.RemoteAddress())) {
            // The handshake counts as part of the first request's head.
            const auto deadline = ConnectionStream::Clock::now() + m_limits.requestHeadTime;
            served = (!m_tls || stream.StartTls(m_tls, deadline)) && ServeRequests(stream);
        } else {
            // An encrypted client could not read a plain answer: it is just closed.
            if (!m_tls) {
                const std::string answer = BusyAnswer();
                send(sock, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            m_log(stream.RemoteAddress() + " turned away: " + std::to_string(m_limits.perAddress) +
                  " connections from there already");
        }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}

bool GuardedServer::ServeRequests(ConnectionStream& stream)
{
    const auto idle = std::chrono::seconds(keep_alive_timeout_sec_);
    for (size_t left = keep_alive_max_count_; left > 0 && IsListening(); --left) {
        // The first request has come with the connection; a further one
        // must start within the keep-alive time.
        if (left < keep_alive_max_count_ && !stream.WaitForRequest(idle))
            return true;
        stream.SetReadDeadline(ConnectionStream::Clock::now() + m_limits.requestHeadTime);
        bool closed = false;
        // A head that missed its deadline has been answered 400 by httplib;
        // the connection ends there.
        if (!process_request(stream, left == 1, closed, nullptr) || stream.MissedReadDeadline())
            return false;
        if (closed)
            return true;
    }
    return true;
}

}  // namespace sonvyr
