#include "net/HttpTransfer.h"

#include "net/UrlEncoding.h"

#include <wx/url.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Why not the toolkit's HTTP stream (wxURL::GetInputStream): in wxWidgets
// 3.2, reading the status line and headers peeks at the socket through a
// temporary non-blocking mode, which registers the socket with the GUI's
// event loop from whatever thread makes the request; once the socket is back
// in blocking mode nothing ever unregisters it. The GUI thread then serves a
// socket that a worker reads and destroys: it spins on it, may shut it down
// under the worker's feet, and calls into it after it is gone (crashes seen
// with two loaders running). So the toolkit parses and checks the URL, and
// the request goes out on a plain socket whose every wait also watches a
// wake-up pipe: Abort() writes to the pipe and the wait ends at once, while
// connecting, before the headers or between body bytes.

namespace {

// The toolkit's protocols wait this long for a silent peer.
const int kIdleTimeoutMs = 60 * 1000;
const std::size_t kReadAhead = 64 * 1024;
const std::size_t kMaxHead = 64 * 1024;

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------

void TransferAborter::Abort()
{
    m_aborted = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current)
        m_current->Abort();
}

bool TransferAborter::Attach(HttpTransfer* transfer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aborted)
        return false;
    m_current = transfer;
    return true;
}

void TransferAborter::Detach(HttpTransfer* transfer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current == transfer)
        m_current = nullptr;
}

// ---------------------------------------------------------------------------

HttpTransfer::HttpTransfer(TransferAborter* aborter) : m_aborter(aborter)
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

HttpTransfer::~HttpTransfer()
{
    Close();
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

HttpTransfer::OpenResult HttpTransfer::Open(const wxString& url)
{
    Close();
    if (m_aborter && !m_attached) {
        m_attached = m_aborter->Attach(this);
        if (!m_attached)
            m_aborted = true;
    }
    if (m_aborted)
        return OpenResult::Aborted;

    const wxURL parsed(EncodeUrlForRequest(url));
    if (parsed.GetError() != wxURL_NOERR)
        return OpenResult::BadUrl;
    if (parsed.GetScheme().Lower() != "http" || parsed.GetServer().empty() || m_wake[0] < 0)
        return OpenResult::Failed;

    const std::string host = parsed.GetServer().ToStdString();
    const std::string port = parsed.HasPort() && !parsed.GetPort().empty() ? parsed.GetPort().ToStdString() : "80";
    std::string target = parsed.GetPath().empty() ? "/" : parsed.GetPath().ToStdString();
    if (parsed.HasQuery())
        target += "?" + parsed.GetQuery().ToStdString();

    const OpenResult connected = Connect(host, port);
    if (connected != OpenResult::Opened)
        return connected;

    const std::string hostHeader = port == "80" ? host : host + ":" + port;
    if (!SendAll("GET " + target + " HTTP/1.0\r\nHost: " + hostHeader +
                 "\r\nUser-Agent: wxSonvyrPlayer\r\nAccept: */*\r\n\r\n") ||
        !ReadHead()) {
        Close();
        return m_aborted ? OpenResult::Aborted : OpenResult::Failed;
    }
    return OpenResult::Opened;
}

HttpTransfer::OpenResult HttpTransfer::Connect(const std::string& host, const std::string& port)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return OpenResult::Failed;

    OpenResult result = OpenResult::Failed;
    for (addrinfo* address = found; address && !m_aborted; address = address->ai_next) {
        m_socket = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol);
        if (m_socket < 0)
            continue;
        if (connect(m_socket, address->ai_addr, address->ai_addrlen) == 0) {
            result = OpenResult::Opened;
            break;
        }
        if (errno == EINPROGRESS) {
            const Wait wait = WaitFor(POLLOUT);
            int error = 0;
            socklen_t length = sizeof error;
            if (wait == Wait::Ready && getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0) {
                result = OpenResult::Opened;
                break;
            }
        }
        CloseFd(m_socket);
    }
    freeaddrinfo(found);
    if (m_aborted) {
        CloseFd(m_socket);
        return OpenResult::Aborted;
    }
    return result;
}

HttpTransfer::Wait HttpTransfer::WaitFor(short events)
{
    pollfd fds[2] = {{m_socket, events, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        if (m_aborted)
            return Wait::Aborted;
        const int rc = poll(fds, 2, kIdleTimeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (m_aborted || (rc > 0 && (fds[1].revents & POLLIN)))
            return Wait::Aborted;
        if (rc <= 0)
            return Wait::Failed;  // silent for too long, or poll failed
        return Wait::Ready;       // readable, writable, closed or in error: the next call tells
    }
}

bool HttpTransfer::SendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (WaitFor(POLLOUT) != Wait::Ready)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool HttpTransfer::ReadHead()
{
    // The head ends at the first empty line (CRLF CRLF, or bare LF LF).
    std::string head;
    std::size_t bodyStart = std::string::npos;
    char chunk[4096];
    while (bodyStart == std::string::npos) {
        if (head.size() > kMaxHead || WaitFor(POLLIN) != Wait::Ready)
            return false;
        const ssize_t n = recv(m_socket, chunk, sizeof chunk, 0);
        if (n == 0)
            return false;  // closed before the headers ended
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        head.append(chunk, static_cast<std::size_t>(n));
        const std::size_t crlf = head.find("\r\n\r\n");
        const std::size_t lf = head.find("\n\n");
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
            bodyStart = crlf + 4;
        else if (lf != std::string::npos)
            bodyStart = lf + 2;
    }

    // Status line: "HTTP/1.x NNN reason"; only 1xx to 3xx give a document.
    if (head.compare(0, 5, "HTTP/") != 0)
        return false;
    const std::size_t space = head.find(' ');
    if (space == std::string::npos || space + 1 >= bodyStart || head[space + 1] < '1' || head[space + 1] > '3')
        return false;

    // Content-Length, if any (field names are case-insensitive).
    std::size_t line = head.find('\n') + 1;
    while (line < bodyStart) {
        std::size_t next = head.find('\n', line);
        std::string field = head.substr(line, next - line);
        if (!field.empty() && field.back() == '\r')
            field.pop_back();
        if (field.size() > 15 && field[14] == ':' && strncasecmp(field.c_str(), "Content-Length", 14) == 0) {
            const char* value = field.c_str() + 15;
            while (*value == ' ' || *value == '\t')
                ++value;
            char* stop = nullptr;
            errno = 0;
            const unsigned long long length = std::strtoull(value, &stop, 10);
            if (stop != value && errno == 0 && *value != '-') {
                m_hasLength = true;
                m_announced = length;
            }
        }
        line = next + 1;
    }

    // Body bytes that came with the headers.
    m_buffer.assign(head.begin() + static_cast<std::ptrdiff_t>(bodyStart), head.end());
    m_pos = 0;
    m_end = m_buffer.size();
    if (m_hasLength && m_end > m_announced)
        m_end = static_cast<std::size_t>(m_announced);
    m_received = m_end;
    if (m_hasLength && m_received == m_announced)
        Finish(wxSTREAM_EOF);
    return true;
}

std::size_t HttpTransfer::Read(void* buffer, std::size_t size)
{
    char* out = static_cast<char*>(buffer);
    std::size_t copied = 0;
    while (copied < size && !m_aborted) {
        if (m_pos == m_end) {
            if (m_final || m_socket < 0)
                break;
            Fill();
            continue;
        }
        const std::size_t n = std::min(size - copied, m_end - m_pos);
        std::memcpy(out + copied, m_buffer.data() + m_pos, n);
        m_pos += n;
        copied += n;
    }
    if (m_aborted) {
        m_lastError = wxSTREAM_READ_ERROR;
        return 0;
    }
    if (copied == size)
        m_lastError = wxSTREAM_NO_ERROR;
    else
        m_lastError = m_final ? m_finalError : wxSTREAM_READ_ERROR;
    return copied;
}

void HttpTransfer::Fill()
{
    // Take whatever the socket holds, up to the announced end.
    std::size_t want = kReadAhead;
    if (m_hasLength)
        want = static_cast<std::size_t>(std::min<unsigned long long>(want, m_announced - m_received));
    if (m_buffer.size() < want)
        m_buffer.resize(want);
    m_pos = m_end = 0;

    for (;;) {
        const ssize_t n = recv(m_socket, m_buffer.data(), want, 0);
        if (n > 0) {
            m_end = static_cast<std::size_t>(n);
            m_received += m_end;
            if (m_hasLength && m_received == m_announced)
                Finish(wxSTREAM_EOF);
            return;
        }
        if (n == 0) {
            // The server closed: the end of the data, unless it came short
            // of what was announced.
            Finish(m_hasLength && m_received < m_announced ? wxSTREAM_READ_ERROR : wxSTREAM_EOF);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (WaitFor(POLLIN) != Wait::Ready) {
                Finish(wxSTREAM_READ_ERROR);
                return;
            }
            continue;
        }
        Finish(wxSTREAM_READ_ERROR);  // reset by the peer, or worse
        return;
    }
}

void HttpTransfer::Finish(wxStreamError error)
{
    m_final = true;
    m_finalError = error;
}

wxStreamError HttpTransfer::LastError() const
{
    return m_aborted ? wxSTREAM_READ_ERROR : m_lastError;
}

void HttpTransfer::Close()
{
    CloseFd(m_socket);
    if (m_attached) {
        m_aborter->Detach(this);
        m_attached = false;
    }
    m_hasLength = false;
    m_announced = m_received = 0;
    m_buffer.clear();
    m_pos = m_end = 0;
    m_final = false;
    m_finalError = m_lastError = wxSTREAM_NO_ERROR;
}

void HttpTransfer::Abort()
{
    m_aborted = true;
    if (m_wake[1] >= 0) {
        const char byte = 1;
        // The pipe only has to become readable: a full pipe already is.
        [[maybe_unused]] const ssize_t written = write(m_wake[1], &byte, 1);
    }
}
