#pragma once
// The HTTP side of the service, over libmicrohttpd: every GET and HEAD goes
// to the router; audio files are sent from their open file, in one byte
// range when asked, at a limited speed per download; HTTPS instead of HTTP
// when given a certificate. The library reads and bounds the requests (each
// connection on a thread of its own, its memory capped, silent clients
// dropped); this class adds the request's deadline and size, the names
// answered and the budgets of audio answers.
#include "service/HostPolicy.h"
#include "service/RequestDeadlines.h"
#include "service/TlsFiles.h"
#include "service/WorkBudget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;
struct MHD_Response;

namespace sonvyr {

class Router;
struct Reply;

struct ServiceLimits
{
    unsigned connections = 256;      // served at once; more are closed at once
    unsigned perAddress = 16;        // from one client address (TCP only); more are closed at once
    size_t downloadsAtOnce = 16;     // audio answers (GET or HEAD) under way; more are answered 503
    std::chrono::milliseconds requestTime{10000};  // for a whole request, head and body (TLS handshake included)
    unsigned idleSeconds = 5;        // a client silent this long, or taking no byte, is dropped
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
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // False when the certificate or its key could not be used.
    bool IsReady() const { return !m_tls.Wanted() || m_tls.Usable(); }

    // Binds and listens on TCP; `port` 0 takes a free one. Returns the port, or -1.
    int Bind(const std::string& address, int port);
    // Or listens on the Unix socket `path` (see UnixListener.h); false, with
    // the reason, when it cannot.
    bool BindUnix(const std::string& path, std::string* error);

    // Serves until Stop(); returns once every transfer has ended.
    void Run();

    // Stops serving: from any thread, before, during or after Run(); returns
    // at once. Transfers under way end at their next block.
    void Stop();

private:
    struct Exchange;
    struct Callbacks;  // the library's entry points
    friend struct Callbacks;

    int CheckHead(MHD_Connection* connection, Exchange& exchange);
    void Answer(MHD_Connection* connection, Exchange& exchange);
    // The answer of an audio file, whole or in the range asked for; null
    // when the file cannot be handed to the library.
    MHD_Response* SongResponse(MHD_Connection* connection, const Reply& reply, int* status, uint64_t* bytes);
    void Queue(MHD_Connection* connection, Exchange& exchange, int status, MHD_Response* response);
    void QueueText(MHD_Connection* connection, Exchange& exchange, int status, const std::string& text,
                   bool close = false);
    void Log(const std::string& line) const;

    const Router& m_router;
    const HttpSettings m_settings;
    HostPolicy m_hosts;  // knows the bound address once Bind() has run
    WorkBudget m_downloads;
    TlsFiles m_tls;
    RequestDeadlines m_deadlines;
    int m_listener = -1;
    bool m_overTcp = true;
    std::string m_unixPath;  // removed again when serving ends

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
};

}  // namespace sonvyr
