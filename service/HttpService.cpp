#include "service/HttpService.h"

#include "service/PathSafety.h"
#include "service/Router.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace sonvyr {

namespace {

using Clock = std::chrono::steady_clock;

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

std::string HostOf(const httplib::Request& request)
{
    const std::string header = request.get_header_value("Host");
    if (IsSafeHostHeader(header))
        return header;
    // No usable Host header (an old client, or a forged one): the address
    // the request came in on.
    const bool v6 = request.local_addr.find(':') != std::string::npos;
    return (v6 ? "[" + request.local_addr + "]" : request.local_addr) + ":" + std::to_string(request.local_port);
}

// One download at a limited speed: chunks of about a twentieth of a second,
// each sent when the bytes before it are due.
struct Pacing
{
    bool started = false;
    Clock::time_point start;
    size_t sent = 0;  // counted, not taken from the offset: a range starts anywhere
};

}  // namespace

HttpService::HttpService(const Router& router, size_t bytesPerSecond, bool log, const TlsFiles& tls)
    : m_router(router), m_bytesPerSecond(bytesPerSecond), m_log(log), m_server(MakeServer(tls))
{
    httplib::Server& server = *m_server;
    server.new_task_queue = [this] {
        return new WorkerPool(24, [this] {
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
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_content("Only GET and HEAD here.\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        Reply reply = m_router.Handle(request.target, HostOf(request));
        response.status = reply.status;
        response.set_header("Server", "sonvyr-service");
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        if (!reply.audio) {
            response.set_content(reply.body, reply.contentType);
            return httplib::Server::HandlerResponse::Handled;
        }

        std::shared_ptr<const std::string> audio = reply.audio;
        auto pacing = std::make_shared<Pacing>();
        response.set_content_provider(
            audio->size(), reply.contentType,
            [this, audio, pacing](size_t offset, size_t length, httplib::DataSink& sink) {
                if (m_stopping)
                    return false;
                if (m_bytesPerSecond == 0)
                    return sink.write(audio->data() + offset, std::min<size_t>(length, 64 * 1024));

                if (!pacing->started) {
                    pacing->started = true;
                    pacing->start = Clock::now();
                }
                const size_t chunk = std::min(length, std::clamp<size_t>(m_bytesPerSecond / 20, 256, 64 * 1024));
                const auto due = pacing->start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                     static_cast<double>(pacing->sent) / m_bytesPerSecond));
                // Short naps, so that a stop is seen within a few tens of ms.
                while (Clock::now() < due) {
                    if (m_stopping)
                        return false;
                    std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
                }
                pacing->sent += chunk;
                return sink.write(audio->data() + offset, chunk);
            });
        return httplib::Server::HandlerResponse::Handled;
    });

    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (!m_log)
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

bool HttpService::IsReady() const
{
    return m_server->is_valid();
}

int HttpService::Bind(const std::string& address, int port)
{
    if (port == 0)
        return m_server->bind_to_any_port(address);
    return m_server->bind_to_port(address, port) ? port : -1;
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

void HttpService::Log(const std::string& line) const
{
    const std::string text = line + "\n";
    // One write a line, so that lines from parallel requests never mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace sonvyr
