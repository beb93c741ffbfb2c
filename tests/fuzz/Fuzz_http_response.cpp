// Any answer a server may give: the input is the whole response (status
// line, headers, body), served on loopback to every request, after which the
// server closes. The HTTP session must end by itself and never take an
// answer that is not a 2xx HTTP answer for a document; the page fetcher must
// give exactly the session's body as text, or a failure, never a
// cancellation. Redirects lead back to the same answer (a loop, or too many
// hops); any other host is reached through a proxy that refuses, so nothing
// leaves the machine.
#include "FuzzInput.h"
#include "net/ChunkDecoder.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/PageFetcher.h"

#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Serves the current response to every connection, one at a time.
class Responder
{
public:
    Responder()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(stderr, "no loopback socket\n");
            std::abort();
        }
        m_port = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();  // lives as long as the process
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/page"; }

    void SetResponse(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_response = bytes;
    }

private:
    void Serve()
    {
        for (;;) {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            // The request head first, so that closing sends no reset.
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            std::string response;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                response = m_response;
            }
            for (size_t sent = 0; sent < response.size();) {
                const ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            // The whole request was read: closing sends no reset. The client
            // may keep its end open for another request, so do not wait.
            shutdown(fd, SHUT_WR);
            close(fd);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_response;
};

// A loopback port on which nothing listens.
int RefusingPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);  // the socket stays bound, never listening
}

struct Body : BodySink
{
    std::string bytes;
    int begins = 0;
    void Begin(std::uint64_t offset, std::uint64_t) override
    {
        ++begins;
        FUZZ_CHECK(offset <= bytes.size());
        bytes.resize(static_cast<size_t>(offset));
    }
    bool Write(const char* data, std::size_t count) override
    {
        bytes.append(data, count);
        return true;
    }
};

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool isolated = [] {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(RefusingPort());
        setenv("all_proxy", proxy.c_str(), 1);
        setenv("no_proxy", "127.0.0.1", 1);
        return true;
    }();
    static wxInitializer toolkit;  // strings and conversions need the base library
    static Responder responder;
    FUZZ_CHECK(isolated);
    const std::string response(reinterpret_cast<const char*>(data), size);
    responder.SetResponse(response);

    const std::uint64_t limit = 4096;
    HttpSession session(ModuleHttpLibrary());
    Body body;
    const TransferResult result = session.Get(responder.Url(), body, limit, 1);
    FUZZ_CHECK(result.error != TransferError::Aborted);
    if (result.Ok()) {
        FUZZ_CHECK(StartsWithNoCase(response, "HTTP/"));
        FUZZ_CHECK(result.status >= 200 && result.status <= 299);
        FUZZ_CHECK(body.begins >= 1);
        FUZZ_CHECK(body.bytes.size() <= limit);
    } else {
        FUZZ_CHECK(!DescribeTransferError(result.error, result.status).empty());
    }

    // The same answer as a page: the session's body, decoded 256 bytes at a
    // time, or a failure.
    TransferResult outcome;
    const FetchResult page = FetchPage(ModuleHttpLibrary(), responder.Url(), nullptr, &outcome);
    FUZZ_CHECK(page.outcome != FetchOutcome::Cancelled);
    FUZZ_CHECK(outcome.Ok() == result.Ok() || outcome.error == TransferError::TooLarge ||
               result.error == TransferError::TooLarge);
    if (outcome.Ok() && result.Ok() && body.begins == 1 && body.bytes.size() < limit) {
        ChunkDecoder decoder;
        wxString expected;
        for (size_t at = 0; at < body.bytes.size(); at += 256)
            expected += decoder.Decode(body.bytes.data() + at, std::min<size_t>(256, body.bytes.size() - at));
        FUZZ_CHECK(page == FetchResult::Page(expected + decoder.Finish()));
    }
    if (!outcome.Ok())
        FUZZ_CHECK(page == FetchResult::Failure());
    return 0;
}
