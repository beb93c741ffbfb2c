#include "service/HttpService.h"

#include "service/ByteRange.h"
#include "service/FileVersion.h"
#include "service/HeadCheck.h"
#include "service/HeadLayout.h"
#include "service/Listeners.h"
#include "service/PacedFile.h"
#include "service/Router.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sonvyr {

namespace {

const char* const TextType = "text/plain; charset=utf-8";

// The library's pool for one connection: the request head and the answer's
// head. A head of MostHeadBytes fits; one far beyond it is refused by the
// library before it is read whole.
constexpr size_t ConnectionMemory = 32 * 1024;

// Bytes a log line shows as they are; the rest as \xNN.
std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// "address" and "address:port" of a socket address; "local" for a Unix socket.
std::string AddressText(const sockaddr* address, int port = -1)
{
    char text[INET6_ADDRSTRLEN] = "local";
    int number = -1;
    bool v6 = false;
    if (address && address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        number = ntohs(in->sin_port);
    } else if (address && address->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        number = ntohs(in->sin6_port);
        v6 = true;
    }
    if (port < 0 || number < 0)
        return text;
    return (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(number);
}

int ConnectionFd(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

MHD_Result CollectField(void* fields, MHD_ValueKind, const char* name, const char* value)
{
    static_cast<HeadFields*>(fields)->emplace_back(name, value ? value : "");
    return MHD_YES;
}

MHD_Result CollectPlace(void* parts, MHD_ValueKind, const char* name, const char* value)
{
    static_cast<HeadParts*>(parts)->fields.emplace_back(name, value);
    return MHD_YES;
}

// The library's escapes are left as they came: the router decodes the
// target itself, and checks every way out of the catalogue.
size_t KeepEscapes(void*, MHD_Connection*, char* text)
{
    return std::strlen(text);
}

}  // namespace

// One request, from its request line to the end of its answer.
struct HttpService::Exchange
{
    std::string target;  // as it stands on the request line
    const char* targetPlace = nullptr;  // where the library holds it while the head is read (HeadLayout)
    std::string method;
    const char* methodPlace = nullptr;
    std::string version;
    const char* versionPlace = nullptr;
    uint64_t bodyBytes = 0;  // read (and dropped) so far
    bool headSeen = false;
    bool answered = false;
    int status = 0;
    uint64_t bytes = 0;
    BudgetTicket download;  // held while an audio answer is under way
};

struct HttpService::Callbacks
{
    static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* /*url*/, const char* method,
                                const char* version, const char* /*upload*/, size_t* uploadSize, void** context)
    {
        auto* service = static_cast<HttpService*>(self);
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange)
            return MHD_NO;
        if (!exchange->headSeen) {
            exchange->headSeen = true;
            exchange->method = method;
            exchange->version = version;
            exchange->methodPlace = method;
            exchange->versionPlace = version;
            if (const int refusal = service->CheckHead(connection, *exchange)) {
                // Answered at once; the library reads no body after it and
                // closes the connection.
                service->m_deadlines.Forget(ConnectionFd(connection));
                service->QueueText(connection, *exchange, refusal, "The request head is refused.\n", true);
            }
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // A body (on a GET or a HEAD): read and dropped, never taken
            // for a request. One longer than any head announced (sent in
            // chunks) ends the connection.
            exchange->bodyBytes += *uploadSize;
            *uploadSize = 0;
            return exchange->bodyBytes > MostBodyBytes ? MHD_NO : MHD_YES;
        }
        if (!exchange->answered) {
            // The whole request is in: its deadline no longer runs.
            service->m_deadlines.Forget(ConnectionFd(connection));
            service->Answer(connection, *exchange);
        }
        return MHD_YES;
    }

    static void* OnRequestLine(void*, const char* target, MHD_Connection*)
    {
        auto* exchange = new Exchange;
        exchange->target = target;
        exchange->targetPlace = target;
        return exchange;
    }

    static void OnCompleted(void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        auto* service = static_cast<HttpService*>(self);
        auto* exchange = static_cast<Exchange*>(*context);
        *context = nullptr;
        if (!exchange)
            return;
        if (service->m_settings.log && exchange->headSeen) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            service->Log(AddressText(info ? info->client_addr : nullptr) + " \"" + Printable(exchange->method) + " " +
                         Printable(exchange->target) + " " + Printable(exchange->version) + "\" " +
                         std::to_string(exchange->status) + " " + std::to_string(exchange->bytes));
        }
        delete exchange;
        // A kept connection awaits its next head.
        if (!service->m_stopping)
            service->m_deadlines.Await(ConnectionFd(connection));
    }

    static void OnConnection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode change)
    {
        auto* service = static_cast<HttpService*>(self);
        const int fd = ConnectionFd(connection);
        if (change == MHD_CONNECTION_NOTIFY_CLOSED) {
            service->m_deadlines.Forget(fd);
            // Once the last connection has gone, the memory that a burst of
            // them took goes back to the system.
            if (--service->m_connections == 0)
                malloc_trim(0);
            return;
        }
        ++service->m_connections;
        if (service->m_overTcp) {
            // Each answer goes out at once: Nagle's wait for an ACK that the
            // client delays would cost every request after a connection's
            // first some 40 ms.
            const int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        }
        service->m_deadlines.Await(fd);
    }

    static ssize_t ReadPaced(void* file, uint64_t offset, char* buffer, size_t room)
    {
        const long got = static_cast<PacedFile*>(file)->Read(offset, buffer, room);
        return got < 0 ? MHD_CONTENT_READER_END_WITH_ERROR : static_cast<ssize_t>(got);
    }

    static void FreePaced(void* file) { delete static_cast<PacedFile*>(file); }
};

HttpService::HttpService(const Router& router, const HttpSettings& settings)
    : m_router(router),
      m_settings(settings),
      m_hosts("127.0.0.1", settings.allowedHosts),
      m_downloads(settings.limits.downloadsAtOnce),
      m_tls(settings.tlsCertificate, settings.tlsKey),
      m_deadlines(settings.limits.requestTime)
{
}

HttpService::~HttpService()
{
    Stop();
    if (m_listener >= 0)
        close(m_listener);  // bound, never served
}

int HttpService::Bind(const std::string& address, int port)
{
    m_hosts = HostPolicy(address, m_settings.allowedHosts);
    int bound = -1;
    m_listener = ListenOnTcp(address, port, &bound);
    m_overTcp = true;
    return m_listener >= 0 ? bound : -1;
}

bool HttpService::BindUnix(const std::string& path, std::string* error)
{
    m_listener = ListenOnUnixSocket(path, error);
    m_overTcp = false;
    if (m_listener >= 0)
        m_unixPath = path;
    return m_listener >= 0;
}

void HttpService::Run()
{
    if (m_listener < 0 || m_stopping)
        return;
    const bool tls = m_tls.Wanted();
    // A thread for each connection: a paced download, or a request waiting
    // for its song to be made, holds up nobody else.
    // Without the library's own error log: a hostile client would fill
    // the service's log with a line for each bad request.
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           (tls ? MHD_USE_TLS : 0);
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, reinterpret_cast<MHD_AccessHandlerCallback>(&Callbacks::OnRequest), this,
        MHD_OPTION_LISTEN_SOCKET, m_listener,
        MHD_OPTION_CONNECTION_LIMIT, m_settings.limits.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_overTcp ? m_settings.limits.perAddress : 0u,
        MHD_OPTION_CONNECTION_TIMEOUT, m_settings.limits.idleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
        // Refuses an HTTP/1.1 request without Host, a blank in the target
        // and a head whose first header line starts with a blank; the
        // rest of RFC 9112's framing is checked by RefuseHead.
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::OnRequestLine, this,
        MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::OnConnection, this,
        // Plain HTTP ends the list here.
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, m_tls.Certificate().c_str(),
        MHD_OPTION_HTTPS_MEM_KEY, m_tls.Key().c_str(),
        MHD_OPTION_END);
    if (!daemon) {
        std::fprintf(stderr, "sonvyr-service: the HTTP server could not start\n");
        return;
    }
    m_listener = -1;  // the library's now: it closes it
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopped.wait(lock, [this] { return m_stopping.load(); });
    }
    MHD_stop_daemon(daemon);
    if (!m_unixPath.empty())
        unlink(m_unixPath.c_str());
}

void HttpService::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
}

int HttpService::CheckHead(MHD_Connection* connection, Exchange& exchange)
{
    HeadParts parts;
    parts.method = exchange.methodPlace;
    const MHD_ConnectionInfo* size = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    parts.headBytes = size ? size->header_size : 0;
    parts.target = exchange.targetPlace;
    parts.targetBytes = exchange.target.size();
    parts.version = exchange.versionPlace;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectPlace, &parts);
    if (!PartsInPlace(parts))
        return 400;
    HeadFields fields;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectField, &fields);
    return RefuseHead(exchange.method + " " + exchange.target + " " + exchange.version, fields);
}

void HttpService::Queue(MHD_Connection* connection, Exchange& exchange, int status, MHD_Response* response)
{
    MHD_add_response_header(response, "Server", "sonvyr-service");
    exchange.answered = true;
    exchange.status = status;
    MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
}

void HttpService::QueueText(MHD_Connection* connection, Exchange& exchange, int status, const std::string& text,
                            bool close)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", TextType);
    if (close)
        MHD_add_response_header(response, "Connection", "close");
    exchange.bytes = text.size();
    Queue(connection, exchange, status, response);
}

void HttpService::Answer(MHD_Connection* connection, Exchange& exchange)
{
    if (exchange.method != "GET" && exchange.method != "HEAD")
        return QueueText(connection, exchange, 405, "Only GET and HEAD here.\n");

    const int fd = ConnectionFd(connection);
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    const bool hasLocal = m_overTcp && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    const std::string localAddress = hasLocal ? AddressText(reinterpret_cast<sockaddr*>(&local)) : "";
    if (host && !m_hosts.Allows(host, localAddress))
        return QueueText(connection, exchange, 421, "This service does not answer to that name.\n");
    // Pages asked for without a Host header (an old client) name the
    // address the request came in on.
    const std::string pageHost =
        host && *host ? host : (hasLocal ? AddressText(reinterpret_cast<sockaddr*>(&local), 0) : "localhost");

    Reply reply = m_router.Handle(exchange.target, pageHost);
    if (reply.song) {
        // A HEAD costs what a GET costs up to its first byte: the song may
        // have to be made.
        exchange.download = m_downloads.TryTake();
        if (!exchange.download) {
            reply = Reply();
            reply.status = 503;
            reply.retryAfter = 5;
            reply.contentType = TextType;
            reply.body = "Too many downloads under way; try again in a moment.\n";
        } else {
            reply = m_router.OpenSong(*reply.song);
        }
    }
    if (reply.audio) {
        int status = 0;
        if (MHD_Response* response = SongResponse(connection, reply, &status, &exchange.bytes))
            return Queue(connection, exchange, status, response);
        return QueueText(connection, exchange, 500, "The song could not be read.\n");
    }
    exchange.download.reset();
    MHD_Response* response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                              MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    if (!reply.location.empty())
        MHD_add_response_header(response, "Location", reply.location.c_str());
    if (reply.retryAfter > 0)
        MHD_add_response_header(response, "Retry-After", std::to_string(reply.retryAfter).c_str());
    exchange.bytes = reply.body.size();
    Queue(connection, exchange, reply.status, response);
}

MHD_Response* HttpService::SongResponse(MHD_Connection* connection, const Reply& reply, int* status,
                                        uint64_t* bytes)
{
    const uint64_t size = reply.audio->size;
    const FileVersion version = VersionOf(reply.audio->file.Fd());
    const char* rangeHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Range");
    // A range of another version than the one the client holds would be
    // spliced to it: with If-Range naming another version, the whole file.
    const char* ifRange = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "If-Range");
    const bool sameVersion = !ifRange || IfRangeNames(ifRange, version);
    const ByteRange range = ParseByteRange(rangeHeader && sameVersion ? rangeHeader : "", size);
    MHD_Response* response = nullptr;
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        const std::string text = "No such part of the file: one range a request, within its size.\n";
        response = MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(response, "Content-Type", TextType);
        MHD_add_response_header(response, "Content-Range", ContentRange(range, size).c_str());
        *status = 416;
        *bytes = text.size();
    } else {
        const uint64_t first = range.kind == ByteRange::Kind::Part ? range.first : 0;
        const uint64_t length = range.kind == ByteRange::Kind::Part ? range.last - range.first + 1 : size;
        if (length == 0) {
            response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        } else {
            // Read here rather than by the library's sendfile(), which
            // retries forever when the file was cut shorter since it was
            // opened: a short read ends the answer.
            response = MHD_create_response_from_callback(
                length, 64 * 1024, &Callbacks::ReadPaced,
                new PacedFile(reply.audio, first, m_settings.bytesPerSecond, m_stopping), &Callbacks::FreePaced);
        }
        if (!response)
            return nullptr;
        *bytes = length;
        MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
        *status = 200;
        if (range.kind == ByteRange::Kind::Part) {
            MHD_add_response_header(response, "Content-Range", ContentRange(range, size).c_str());
            *status = 206;
        }
    }
    MHD_add_response_header(response, "Accept-Ranges", "bytes");
    if (!version.etag.empty()) {
        MHD_add_response_header(response, "ETag", version.etag.c_str());
        MHD_add_response_header(response, "Last-Modified", version.lastModified.c_str());
    }
    return response;
}

void HttpService::Log(const std::string& line) const
{
    const std::string text = line + "\n";
    // One write a line, so that lines from parallel requests never mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace sonvyr
