#include "service/HttpService.h"

#include "service/ByteRange.h"
#include "service/FileSender.h"
#include "service/Router.h"

#include <httplib.h>

#include <cstdio>
#include <functional>

namespace sonvyr {

namespace {

const char* const TextType = "text/plain; charset=utf-8";

// httplib's pool, plus a look at the stop request whenever the listening
// loop is idle: a Stop() that came before the loop started is seen there.
class WorkerPool : public httplib::ThreadPool
{
public:
    WorkerPool(size_t threads, std::function<void()> idle) : ThreadPool(threads), m_idle(std::move(idle)) {}
    void on_idle() override { m_idle(); }

private:
    std::function<void()> m_idle;
};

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

// The address a request came in on, for pages asked for without a Host
// header (an old client).
std::string LocalHost(const httplib::Request& request)
{
    const bool v6 = request.local_addr.find(':') != std::string::npos;
    return (v6 ? "[" + request.local_addr + "]" : request.local_addr) + ":" + std::to_string(request.local_port);
}

void SetText(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text, TextType);
}

}  // namespace

HttpService::HttpService(const Router& router, const HttpSettings& settings)
    : m_router(router),
      m_settings(settings),
      m_hosts("127.0.0.1", settings.allowedHosts),
      m_downloads(settings.limits.downloadsAtOnce),
      m_tls(settings.tlsCertificate, settings.tlsKey),
      m_server(std::make_unique<GuardedServer>(
          settings.limits.connections,
          [this](const std::string& line) {
              if (m_settings.log)
                  Log(line);
          },
          m_tls.Get()))
{
    httplib::Server& server = *m_server;
    server.new_task_queue = [this] {
        return new WorkerPool(m_settings.limits.workers, [this] {
            if (m_stopping)
                m_server->stop();
        });
    };
    // httplib's default also sets SO_REUSEPORT, which would let a second
    // service share the port with this one; only the usual rebinding after
    // a restart is wanted.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_idle_interval(0, 100000);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_payload_max_length(64 * 1024);

    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    // httplib answers 416 on its own, before any handler, to a Range header
    // its parser refuses; such requests get this service's answer too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (response.status != 416 || response.has_header("Server"))
                return httplib::Server::HandlerResponse::Unhandled;
            Answer(request, response);
            return httplib::Server::HandlerResponse::Handled;
        }));

    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (!m_settings.log)
            return;
        const size_t bytes = response.content_provider_ ? response.content_length_ : response.body.size();
        Log(request.remote_addr + " \"" + Printable(request.method) + " " + Printable(request.target) + " " +
            Printable(request.version) + "\" " + std::to_string(response.status) + " " + std::to_string(bytes));
    });
}

HttpService::~HttpService()
{
    Stop();
}

int HttpService::Bind(const std::string& address, int port)
{
    m_hosts = HostPolicy(address, m_settings.allowedHosts);
    return m_server->Bind(address, port);
}

void HttpService::Run()
{
    if (!m_stopping)
        m_server->listen_after_bind();
}

void HttpService::Stop()
{
    m_stopping = true;
    m_server->stop();
}

void HttpService::Answer(const httplib::Request& request, httplib::Response& response)
{
    // Byte ranges are answered here. httplib 0.11 would cut every answer to
    // the ranges it read from the request without checking them against the
    // content's size, so its reading of them is dropped (the request is
    // httplib's own object, handed over as const).
    const_cast<httplib::Request&>(request).ranges.clear();
    response.set_header("Server", "sonvyr-service");

    if (request.method != "GET" && request.method != "HEAD")
        return SetText(response, 405, "Only GET and HEAD here.\n");
    const std::string host = request.get_header_value("Host");
    if (request.has_header("Host") && !m_hosts.Allows(host, request.local_addr))
        return SetText(response, 421, "This service does not answer to that name.\n");

    Reply reply = m_router.Handle(request.target, host.empty() ? LocalHost(request) : host);
    if (reply.song) {
        SlotTicket download;
        if (request.method == "GET" && !(download = m_downloads.TryTake())) {
            response.set_header("Retry-After", "5");
            return SetText(response, 503, "Too many downloads under way; try again in a moment.\n");
        }
        reply = m_router.OpenSong(*reply.song);
        if (reply.audio)
            return SendSong(request, response, reply, std::move(download));
    }
    response.status = reply.status;
    if (!reply.location.empty())
        response.set_header("Location", reply.location);
    response.set_content(reply.body, reply.contentType);
}

void HttpService::SendSong(const httplib::Request& request, httplib::Response& response, const Reply& reply,
                           SlotTicket download)
{
    const uint64_t size = reply.audio->size;
    const ByteRange range = ParseByteRange(request.get_header_value("Range"), size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        response.set_header("Content-Range", ContentRange(range, size));
        return SetText(response, 416, "No such part of the file: one range a request, within its size.\n");
    }
    uint64_t first = 0;
    uint64_t length = size;
    response.status = 200;
    if (range.kind == ByteRange::Kind::Part) {
        response.status = 206;
        response.set_header("Content-Range", ContentRange(range, size));
        first = range.first;
        length = range.last - range.first + 1;
    }
    if (length == 0)
        return response.set_content(std::string(), reply.contentType);
    response.set_content_provider(length, reply.contentType,
                                  FileSender(reply.audio, first, m_settings.bytesPerSecond, m_stopping,
                                             std::move(download)));
}

void HttpService::Log(const std::string& line) const
{
    const std::string text = line + "\n";
    // One write a line, so that lines from parallel requests never mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace sonvyr
