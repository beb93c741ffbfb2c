/*
 * Moves bytes between one client socket and httplib, plainly or through OpenSSL once StartTls has
 * set m_tls. Reads and writes pair a bounded wait (WaitFor) with a try that does not block
 * (Receive, Send); a try that cannot go on leaves in m_wait the event to poll for next. Incoming
 * bytes pass through m_buffer, refilled once its last byte is handed out. StartTls has to come
 * before the first read or write.
 */
#include "service/ConnectionStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

namespace sonvyr {

namespace {

// Short naps, so that a stop is seen within a tenth of a second.
constexpr std::chrono::milliseconds Nap{100};

void AddressOf(const sockaddr_storage& address, std::string* ip, int* port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        *port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        *port = ntohs(v6.sin6_port);
    }
    *ip = text;
}

}  // namespace

// The read deadline starts as the present moment, so a read that has to wait fails until
// SetReadDeadline moves it. An address that cannot be looked up stays empty, with port 0.
ConnectionStream::ConnectionStream(int fd, std::function<bool()> stopping, Clock::duration writeTime)
    : m_fd(fd), m_stopping(std::move(stopping)), m_writeTime(writeTime), m_readDeadline(Clock::now()),
      m_buffer(4096)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        AddressOf(address, &m_remoteIp, &m_remotePort);
    // getpeername left the peer address's actual size in length; getsockname needs the full room
    // again.
    length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        AddressOf(address, &m_localIp, &m_localPort);
}

ConnectionStream::~ConnectionStream()
{
    // SSL_free leaves m_fd open, because SSL_set_fd does not hand over the socket; its owner still
    // has to close it.
    if (m_tls) {
        SSL_shutdown(m_tls);  // one try: the close notice, if the socket takes it now
        SSL_free(m_tls);
    }
}

bool ConnectionStream::StartTls(SSL_CTX* context, Clock::time_point deadline)
{
    m_tls = SSL_new(context);
    if (!m_tls || SSL_set_fd(m_tls, m_fd) != 1)
        return false;
    // OpenSSL reads and writes as the socket allows; the waits are ours.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        const ssize_t result = TlsResult(SSL_accept(m_tls));
        if (result > 0)
            return true;
        if (result != TryAgain || !WaitFor(m_wait, deadline))
            return false;
    }
}

ssize_t ConnectionStream::TlsResult(int result)
{
    if (result > 0)
        return result;
    // A TLS read may have to send first, and a write to receive, so OpenSSL names the event to
    // wait for, not the caller.
    switch (SSL_get_error(m_tls, result)) {
    case SSL_ERROR_WANT_READ: m_wait = POLLIN; return TryAgain;
    case SSL_ERROR_WANT_WRITE: m_wait = POLLOUT; return TryAgain;
    case SSL_ERROR_ZERO_RETURN: return 0;  // the client closed
    default: return -1;
    }
}

ssize_t ConnectionStream::Receive(char* ptr, size_t size)
{
    if (m_tls)
        return TlsResult(SSL_read(m_tls, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30))));
    const ssize_t got = recv(m_fd, ptr, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        m_wait = POLLIN;
        return TryAgain;
    }
    return got;
}

ssize_t ConnectionStream::Send(const char* ptr, size_t size)
{
    if (m_tls)
        return TlsResult(SSL_write(m_tls, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30))));
    // Without MSG_NOSIGNAL, sending on a connection the client has closed could end the process
    // with SIGPIPE; with it, send returns -1.
    const ssize_t sent = send(m_fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        m_wait = POLLOUT;
        return TryAgain;
    }
    return sent;
}

bool ConnectionStream::HasReadyBytes() const
{
    return m_begin < m_end || (m_tls && SSL_pending(m_tls) > 0);
}

bool ConnectionStream::WaitFor(short events, Clock::time_point deadline) const
{
    while (!m_stopping()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        pollfd ready = {m_fd, events, 0};
        // The cast rounds down: with 0.4 ms left it gives 0, and poll would spin without sleeping,
        // so 1 is added below. With 250 ms left, the first poll lasts about 101 ms before
        // m_stopping is asked again.
        const auto nap = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(left, Nap));
        const int count = poll(&ready, 1, static_cast<int>(nap.count()) + 1);
        if (count > 0)
            return true;  // ready, or closed: the next call says which
        if (count < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool ConnectionStream::WaitForRequest(Clock::duration time) const
{
    return HasReadyBytes() || WaitFor(POLLIN, Clock::now() + time);
}

bool ConnectionStream::is_readable() const
{
    return HasReadyBytes() || WaitFor(POLLIN, m_readDeadline);
}

bool ConnectionStream::is_writable() const
{
    return WaitFor(POLLOUT, Clock::now() + m_writeTime);
}

ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    m_wait = POLLIN;
    while (m_begin == m_end) {
        // poll knows nothing of bytes OpenSSL has already decrypted; waiting for the socket could
        // time out with data at hand.
        const bool decrypted = m_tls && SSL_pending(m_tls) > 0;
        if (!decrypted && !WaitFor(m_wait, m_readDeadline)) {
            // WaitFor also fails on a stop or a poll error, so the clock tells whether the
            // deadline was the cause.
            m_missedDeadline = Clock::now() >= m_readDeadline;
            return -1;
        }
        const ssize_t got = Receive(m_buffer.data(), m_buffer.size());
        if (got == TryAgain)
            continue;
        if (got <= 0)
            return got;  // closed (0) or broken
        m_begin = 0;
        m_end = static_cast<size_t>(got);
    }
    // After 300 bytes came in, a call for 1 byte moves m_begin to 1; the other 299 are served
    // without a system call, even past the deadline.
    const size_t count = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer.data() + m_begin, count);
    m_begin += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size)
{
    // Part of the bytes at a time, as the socket takes them; httplib sends
    // the rest with the next call.
    m_wait = POLLOUT;
    // Each pass starts a fresh m_writeTime, so the limit is on silence, not on the whole answer.
    // OpenSSL wants a retried write to repeat the same bytes, hence the unchanged ptr and size.
    while (WaitFor(m_wait, Clock::now() + m_writeTime)) {
        const ssize_t sent = Send(ptr, size);
        if (sent != TryAgain)
            return sent;
    }
    return -1;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = m_remoteIp;
    port = m_remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    ip = m_localIp;
    port = m_localPort;
}

}  // namespace sonvyr
