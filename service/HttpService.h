#pragma once
// The HTTP side of the service, over cpp-httplib: every GET and HEAD goes
// to the router; audio files are streamed from their open file, in one byte
// range when asked, at a limited speed per download; HTTPS instead of HTTP
// when given a certificate. The server is made and set up here and nowhere
// else.
#include "service/GuardedServer.h"
#include "service/HostPolicy.h"
#include "service/Slots.h"
#include "service/TlsContext.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sonvyr {

class Router;
struct Reply;

struct ServiceLimits
{
    size_t workers = 48;          // connections served at once; more wait
    size_t downloadsAtOnce = 16;  // audio files being sent; more are answered 503
    ConnectionLimits connections;
};

struct HttpSettings
{
    size_t bytesPerSecond = 0;               // each download's speed; 0 = no limit
    std::vector<std::string> allowedHosts;   // names answered besides loopback and the bound address
    bool log = true;                         // one line a request on standard error
    std::string tlsCertificate;              // with tlsKey: HTTPS with this certificate (PEM)
    std::string tlsKey;
    ServiceLimits limits;
};

class HttpService
{
public:
    HttpService(const Router& router, const HttpSettings& settings);
    ~HttpService();

    // False when the certificate or its key could not be used.
    bool IsReady() const { return !m_tls.Wanted() || m_tls.Get(); }

    // Binds and listens; `port` 0 takes a free one. Returns the port, or -1.
    int Bind(const std::string& address, int port);

    // Serves until Stop(); returns once every transfer has ended.
    void Run();

    // Stops serving: from any thread, before, during or after Run(); returns
    // at once. Transfers under way end at their next chunk.
    void Stop();

private:
    void Answer(const httplib::Request& request, httplib::Response& response);
    void SendSong(const httplib::Request& request, httplib::Response& response, const Reply& reply,
                  SlotTicket download);
    void Log(const std::string& line) const;

    const Router& m_router;
    const HttpSettings m_settings;
    HostPolicy m_hosts;  // knows the bound address once Bind() has run
    Slots m_downloads;
    TlsContext m_tls;  // before the server, which uses it
    std::unique_ptr<GuardedServer> m_server;
    std::atomic<bool> m_stopping{false};
};

}  // namespace sonvyr
