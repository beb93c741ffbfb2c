#pragma once
// httplib's server with its connections kept within bounds. httplib gives a
// connection one of its workers for as long as the connection lasts; here
//   - a request head must come in whole within a time limit,
//   - one client address holds at most so many connections at once (the
//     others are answered 503 and closed),
//   - more connections may wait to be accepted than httplib's five (a burst
//     of thirty otherwise costs the late ones a second each).
// Each connection is served by this class's own loop over httplib's request
// handling, on a ConnectionStream (encrypted when given a TLS context);
// everything else is httplib's.
#include <httplib.h>

#include "service/Slots.h"

#include <chrono>
#include <functional>
#include <string>

namespace sonvyr {

class ConnectionStream;

struct ConnectionLimits
{
    size_t perAddress = 16;
    std::chrono::milliseconds requestHeadTime{10000};
};

class GuardedServer : public httplib::Server
{
public:
    // `log` receives a line for every connection turned away. With `tls`,
    // every connection is HTTPS.
    GuardedServer(const ConnectionLimits& limits, std::function<void(const std::string&)> log, SSL_CTX* tls = nullptr);

    // Binds and listens; `port` 0 takes a free one. Returns the port, or -1.
    int Bind(const std::string& address, int port);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool ServeRequests(ConnectionStream& stream);
    bool IsListening() const { return svr_sock_ != INVALID_SOCKET; }

    const ConnectionLimits m_limits;
    const std::function<void(const std::string&)> m_log;
    SSL_CTX* const m_tls;
    SlotsByKey m_connectionsByAddress;
};

}  // namespace sonvyr
