#pragma once
// One client connection as httplib reads and writes it, with the limits
// httplib's own stream lacks: the whole request head must come in by a
// deadline (httplib only limits the silence between two reads, so a client
// sending a byte every few seconds could hold a worker for hours), and any
// wait ends within a tenth of a second once the server stops.
//
// An HTTPS connection reads and writes through OpenSSL instead
// (StartTls), with the same waits and limits.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ssl_st;
typedef struct ssl_st SSL;
struct ssl_ctx_st;
typedef struct ssl_ctx_st SSL_CTX;

namespace sonvyr {

class ConnectionStream : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;

    // `stopping` is asked during every wait; `writeTime` is how long a
    // client may take no byte of the answer before it is dropped.
    ConnectionStream(int fd, std::function<bool()> stopping, Clock::duration writeTime);
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    // Makes this an encrypted connection: the TLS handshake must end by
    // `deadline`. False when it does not.
    bool StartTls(SSL_CTX* context, Clock::time_point deadline);

    // Reads from now on fail once `deadline` has passed.
    void SetReadDeadline(Clock::time_point deadline) { m_readDeadline = deadline; }
    // True once a read failed for the deadline: the connection has had its time.
    bool MissedReadDeadline() const { return m_missedDeadline; }

    // Waits up to `time` for the first byte of a further request.
    bool WaitForRequest(Clock::duration time) const;

    const std::string& RemoteAddress() const { return m_remoteIp; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_fd; }

private:
    // Waits until the socket is ready for `events` or `deadline` passes.
    bool WaitFor(short events, Clock::time_point deadline) const;
    // Bytes that came in and wait unread (in the buffer, or decrypted).
    bool HasReadyBytes() const;
    // One raw read or write without waiting: the count, 0 when the client
    // closed, -1 when broken, or TryAgain after setting m_wait to what the
    // next try must wait for.
    static constexpr ssize_t TryAgain = -2;
    ssize_t Receive(char* ptr, size_t size);
    ssize_t Send(const char* ptr, size_t size);
    ssize_t TlsResult(int result);

    const int m_fd;
    SSL* m_tls = nullptr;
    short m_wait = 0;  // POLLIN or POLLOUT, for the raw call to try again
    const std::function<bool()> m_stopping;
    const Clock::duration m_writeTime;
    Clock::time_point m_readDeadline;
    bool m_missedDeadline = false;
    std::vector<char> m_buffer;
    size_t m_begin = 0;  // unread bytes are m_buffer[m_begin, m_end)
    size_t m_end = 0;
    std::string m_remoteIp;
    std::string m_localIp;
    int m_remotePort = 0;
    int m_localPort = 0;
};

}  // namespace sonvyr
