#pragma once
// The HTTP side of the service, over cpp-httplib: every GET and HEAD goes
// to the router; audio files are sent at a limited speed per download.
// HTTPS instead of HTTP when given a certificate.
#include "service/TlsServer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace sonvyr {

class Router;

class HttpService
{
public:
    // `bytesPerSecond` limits each download; 0 sends as fast as possible.
    // Each request is logged as one line on standard error when `log`.
    HttpService(const Router& router, size_t bytesPerSecond, bool log = true, const TlsFiles& tls = TlsFiles());
    ~HttpService();

    // False when the certificate or its key could not be used.
    bool IsReady() const;

    // Binds and listens; `port` 0 takes a free one. Returns the port, or -1.
    int Bind(const std::string& address, int port);

    // Serves until Stop(); returns once every transfer has ended.
    void Run();

    // Stops serving: from any thread, before, during or after Run(); returns
    // at once. Transfers under way end at their next chunk.
    void Stop();

private:
    void Log(const std::string& line) const;

    const Router& m_router;
    const size_t m_bytesPerSecond;
    const bool m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<bool> m_stopping{false};
};

}  // namespace sonvyr
