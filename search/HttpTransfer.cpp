#include "search/HttpTransfer.h"

#include "search/UrlEncoding.h"

#include <wx/log.h>
#include <wx/url.h>

#include <algorithm>
#include <chrono>
#include <thread>

#ifdef SONVYR_TRANSFER_WAKEUP
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

// How an abort reaches a thread blocked in the toolkit's socket code.
//
// In a worker thread the toolkit waits in select() with its own time-out of
// ten minutes, and wxSocketBase::InterruptWait() only sets a flag that this
// wait never looks at. So:
// - while connecting and reading the headers, the toolkit waits in select();
//   a no-op signal, installed without SA_RESTART, makes select() fail with
//   EINTR, which the toolkit takes for a lost connection;
// - while reading the body, the toolkit retries recv() on EINTR, so the
//   signal is not enough there; shutting the socket down makes recv()
//   return at once with the end of the data.
// The abort repeats both until the transfer reports that it has left the
// blocking call, since a signal that comes just before the wait starts is
// lost. On other platforms the toolkit's time-out ends the wait.

namespace {

const std::size_t kReadAhead = 64 * 1024;
const auto kAbortPeriod = std::chrono::milliseconds(2);
const auto kAbortPatience = std::chrono::seconds(5);

#ifdef SONVYR_TRANSFER_WAKEUP
const int kWakeSignal = SIGUSR2;

extern "C" void IgnoreWakeSignal(int)
{
}

void InstallWakeSignal()
{
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = IgnoreWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the interrupted wait must fail
        return sigaction(kWakeSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}
#endif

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
#ifdef SONVYR_TRANSFER_WAKEUP
    InstallWakeSignal();
#endif
}

HttpTransfer::~HttpTransfer()
{
    Close();
}

HttpTransfer::OpenResult HttpTransfer::Open(const wxString& url)
{
    Close();
    if (m_aborter) {
        m_attached = m_aborter->Attach(this);
        if (!m_attached)
            Abort();
    }
    if (m_aborted)
        return OpenResult::Aborted;

    m_url = new wxURL(EncodeUrlForRequest(url));
    if (m_url->GetError() != wxURL_NOERR)
        return OpenResult::BadUrl;

    if (!EnterBlockingCall())
        return OpenResult::Aborted;
    {
        // The toolkit logs nothing useful for a failed request; the caller
        // reports failures its own way.
        wxLogNull quiet;
        m_stream = m_url->GetInputStream();
    }
    LeaveBlockingCall();

    if (m_aborted)
        return OpenResult::Aborted;
    if (!m_stream)
        return OpenResult::Failed;

    const size_t size = m_stream->GetSize();
    m_announced = size == static_cast<size_t>(-1) ? 0 : size;
#ifdef SONVYR_TRANSFER_WAKEUP
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_socket = static_cast<int>(m_url->GetProtocol().GetSocket());
    }
#endif
    return OpenResult::Opened;
}

std::size_t HttpTransfer::Read(void* buffer, std::size_t size)
{
    char* out = static_cast<char*>(buffer);
    std::size_t copied = 0;
    while (copied < size && !m_aborted) {
        if (m_pos == m_end) {
            if (m_final || !m_stream)
                break;
            Fill(size - copied);
            continue;
        }
        const std::size_t n = std::min(size - copied, m_end - m_pos);
        std::copy(m_buffer.data() + m_pos, m_buffer.data() + m_pos + n, out + copied);
        m_pos += n;
        copied += n;
    }
    if (m_aborted) {
        m_lastError = wxSTREAM_READ_ERROR;
        return 0;
    }
    if (!m_stream)
        m_lastError = wxSTREAM_READ_ERROR;
    else if (copied < size)
        m_lastError = m_finalError;
    else
        m_lastError = wxSTREAM_NO_ERROR;
    return copied;
}

wxStreamError HttpTransfer::LastError() const
{
    return m_aborted ? wxSTREAM_READ_ERROR : m_lastError;
}

void HttpTransfer::Fill(std::size_t minimum)
{
    std::size_t want = minimum;
#ifdef SONVYR_TRANSFER_WAKEUP
    // Take in one go whatever the socket already holds, but never wait for
    // more than the caller asked for.
    int waiting = 0;
    if (m_socket >= 0 && ioctl(m_socket, FIONREAD, &waiting) == 0 && waiting > 0)
        want = std::max(want, std::min(static_cast<std::size_t>(waiting), kReadAhead));
#endif
    if (m_announced > m_received)
        want = static_cast<std::size_t>(std::min<unsigned long long>(want, m_announced - m_received));
    if (m_buffer.size() < want)
        m_buffer.resize(std::max(want, std::min(kReadAhead, 4 * want)));

    if (!EnterBlockingCall()) {
        m_final = true;
        m_finalError = wxSTREAM_READ_ERROR;
        return;
    }
    m_stream->Read(m_buffer.data(), want);
    const std::size_t got = m_stream->LastRead();
    const wxStreamError error = m_stream->GetLastError();
    LeaveBlockingCall();

    m_pos = 0;
    m_end = got;
    m_received += got;
    if (error != wxSTREAM_NO_ERROR || got < want) {
        m_final = true;
        m_finalError = error == wxSTREAM_NO_ERROR ? wxSTREAM_READ_ERROR : error;
    }
}

void HttpTransfer::Close()
{
    {
        // From here on Abort() leaves the socket alone: it is about to close.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_socket = -1;
    }
    delete m_stream;  // the stream goes before its URL object
    m_stream = nullptr;
    delete m_url;
    m_url = nullptr;
    if (m_attached) {
        m_aborter->Detach(this);
        m_attached = false;
    }
    m_announced = m_received = 0;
    m_pos = m_end = 0;
    m_final = false;
    m_finalError = m_lastError = wxSTREAM_NO_ERROR;
}

bool HttpTransfer::EnterBlockingCall()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aborted)
        return false;
    m_blocked = true;
#ifdef SONVYR_TRANSFER_WAKEUP
    m_blockedThread = pthread_self();
#endif
    return true;
}

void HttpTransfer::LeaveBlockingCall()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocked = false;
}

void HttpTransfer::Abort()
{
    m_aborted = true;
    const auto giveUp = std::chrono::steady_clock::now() + kAbortPatience;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_blocked)
                return;
#ifdef SONVYR_TRANSFER_WAKEUP
            if (m_socket >= 0 && !m_socketShut) {
                shutdown(m_socket, SHUT_RDWR);
                m_socketShut = true;
            }
            pthread_kill(m_blockedThread, kWakeSignal);
#else
            return;  // nothing to wake the toolkit's wait with
#endif
        }
        if (std::chrono::steady_clock::now() > giveUp)
            return;
        std::this_thread::sleep_for(kAbortPeriod);
    }
}
