// Any answer a server may give: the input is the whole response (status
// line, headers, body), served on loopback, after which the server closes.
// The transfer must end by itself, hand over the body as sent (up to its
// announced length) and tell a complete body from a short one; the page
// fetcher must give text or its error marker.
#include "FuzzInput.h"
#include "net/HttpTransfer.h"
#include "net/PageFetcher.h"

#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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
            shutdown(fd, SHUT_WR);
            while (recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            close(fd);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_response;
};

// Where the head ends, as HTTP/1.0 clients read it: the first empty line.
size_t BodyStart(const std::string& response)
{
    const size_t crlf = response.find("\r\n\r\n");
    const size_t lf = response.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        return crlf + 4;
    return lf == std::string::npos ? std::string::npos : lf + 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxInitializer toolkit;  // the URL class needs the base library
    static Responder responder;
    const std::string response(reinterpret_cast<const char*>(data), size);
    responder.SetResponse(response);

    HttpTransfer transfer;
    const HttpTransfer::OpenResult opened = transfer.Open(responder.Url());
    FUZZ_CHECK(opened == HttpTransfer::OpenResult::Opened || opened == HttpTransfer::OpenResult::Failed);
    if (opened == HttpTransfer::OpenResult::Opened) {
        const size_t bodyStart = BodyStart(response);
        FUZZ_CHECK(response.compare(0, 5, "HTTP/") == 0 && bodyStart != std::string::npos);
        const std::string sent = response.substr(bodyStart);

        std::string body;
        char block[256];
        for (;;) {
            const size_t n = transfer.Read(block, sizeof block);
            body.append(block, n);
            if (n < sizeof block)
                break;
        }
        const unsigned long long announced = transfer.AnnouncedSize();
        FUZZ_CHECK(sent.compare(0, body.size(), body) == 0);  // the bytes as sent, in order
        if (announced > 0) {
            // Up to the announced length; short of it, a read error.
            FUZZ_CHECK(body.size() == std::min<unsigned long long>(announced, sent.size()));
            FUZZ_CHECK((transfer.LastError() == wxSTREAM_EOF) == (sent.size() >= announced));
        } else {
            // No length (or 0): everything until the close, or nothing.
            FUZZ_CHECK(body == sent || body.empty());
            FUZZ_CHECK(transfer.LastError() == wxSTREAM_EOF);
        }
    }
    transfer.Close();

    const wxString page = FetchPage(responder.Url(), nullptr);
    FUZZ_CHECK(page != LWP_CANCELLED);
    if (opened != HttpTransfer::OpenResult::Opened)
        FUZZ_CHECK(page == LWP_ERROR);
    return 0;
}
