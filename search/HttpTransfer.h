#pragma once
// One HTTP GET through the toolkit's URL class, which another thread can
// abort at any moment: while connecting, while waiting for the headers or
// while waiting for body bytes.
#include <wx/stream.h>
#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define SONVYR_TRANSFER_WAKEUP 1
#endif

class wxURL;
class HttpTransfer;

// Shared between a thread that runs the transfers of one job and whoever may
// stop that job. Abort() interrupts the transfer under way and makes every
// later transfer attached to it fail at once, without a request.
class TransferAborter
{
public:
    TransferAborter() = default;
    TransferAborter(const TransferAborter&) = delete;
    TransferAborter& operator=(const TransferAborter&) = delete;

    // Any thread. Returns once the transfer under way, if any, has left the
    // call it was blocked in.
    void Abort();
    bool IsAborted() const { return m_aborted.load(); }

private:
    friend class HttpTransfer;
    bool Attach(HttpTransfer* transfer);  // false once aborted
    void Detach(HttpTransfer* transfer);

    std::mutex m_mutex;  // keeps m_current alive while Abort() works on it
    HttpTransfer* m_current = nullptr;
    std::atomic<bool> m_aborted{false};
};

class HttpTransfer
{
public:
    enum class OpenResult {
        Opened,   // the body can be read
        BadUrl,   // the URL does not parse; no request was made
        Failed,   // no stream: name lookup, connection or HTTP status failed
        Aborted,  // Abort() came first
    };

    explicit HttpTransfer(TransferAborter* aborter = nullptr);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Escapes the URL for the request (EncodeUrlForRequest), builds the URL
    // object and opens its input stream.
    OpenResult Open(const wxString& url);

    // Reads up to `size` bytes, blocking until that many have come or the
    // data has ended; returns the count (the stream's LastRead). A count
    // below `size` means the end: LastError() then tells a normal end
    // (wxSTREAM_EOF) from a failure.
    std::size_t Read(void* buffer, std::size_t size);
    wxStreamError LastError() const;

    // The length the server announced, 0 when it announced none.
    unsigned long long AnnouncedSize() const { return m_announced; }

    bool WasAborted() const { return m_aborted.load(); }

    // Releases the stream, then the URL object. The destructor does it too.
    void Close();

    // Any thread: ends the transfer as soon as possible. Every blocked call
    // returns, reporting an error; later calls fail at once.
    void Abort();

private:
    bool EnterBlockingCall();
    void LeaveBlockingCall();
    void Fill(std::size_t minimum);

    TransferAborter* m_aborter;
    bool m_attached = false;
    wxURL* m_url = nullptr;
    wxInputStream* m_stream = nullptr;
    unsigned long long m_announced = 0;
    unsigned long long m_received = 0;

    // Bytes read ahead from the stream, served to Read() in the caller's
    // block size: one system call fetches what the socket already holds.
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
    bool m_final = false;  // the stream has reported its end (or an error)
    wxStreamError m_finalError = wxSTREAM_NO_ERROR;
    wxStreamError m_lastError = wxSTREAM_NO_ERROR;

    // What Abort() needs, under m_mutex.
    std::mutex m_mutex;
    std::atomic<bool> m_aborted{false};
    bool m_blocked = false;  // a call that may wait on the network is under way
    int m_socket = -1;       // the connected socket while the body is read
    bool m_socketShut = false;
#ifdef SONVYR_TRANSFER_WAKEUP
    pthread_t m_blockedThread{};
#endif
};
