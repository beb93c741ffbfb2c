#pragma once
// One HTTP GET that another thread can abort at any moment: while
// connecting, while waiting for the headers or while waiting for body bytes.
#include <wx/stream.h>
#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class HttpTransfer;

// Shared between a thread that runs the transfers of one job and whoever may
// stop that job. Abort() breaks off the transfer under way and makes every
// later transfer attached to it fail at once, without a request.
class TransferAborter
{
public:
    TransferAborter() = default;
    TransferAborter(const TransferAborter&) = delete;
    TransferAborter& operator=(const TransferAborter&) = delete;

    void Abort();  // any thread; never waits on the network
    bool IsAborted() const { return m_aborted.load(); }

private:
    friend class HttpTransfer;
    bool Attach(HttpTransfer* transfer);  // false once aborted
    void Detach(HttpTransfer* transfer);

    std::mutex m_mutex;  // keeps m_current alive while Abort() reaches it
    HttpTransfer* m_current = nullptr;
    std::atomic<bool> m_aborted{false};
};

// The URL is parsed and checked by the toolkit's URL class; the request is
// an HTTP/1.0 GET on a socket of our own (see HttpTransfer.cpp for why),
// which behaves as the toolkit's HTTP stream does: a status outside 1xx-3xx
// gives no stream, the body ends at its announced length or when the server
// closes, and nothing else (no proxy, no redirection, no headers of ours
// beyond Host and User-Agent).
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

    // Escapes the URL for the request (EncodeUrlForRequest), checks it and
    // sends the request; returns once the headers have come.
    OpenResult Open(const wxString& url);

    // Reads up to `size` bytes, blocking until that many have come or the
    // data has ended; returns the count. A count below `size` means the end:
    // LastError() then tells a normal end (wxSTREAM_EOF) from a failure,
    // which includes a body that ended short of its announced length.
    std::size_t Read(void* buffer, std::size_t size);
    wxStreamError LastError() const;

    // The length the server announced, 0 when it announced none.
    unsigned long long AnnouncedSize() const { return m_announced; }

    // Closes the connection. The destructor does it too.
    void Close();

    // Any thread, while the object lives: every wait under way returns at
    // once, reporting an error, and later calls fail at once.
    void Abort();

private:
    enum class Wait { Ready, Aborted, Failed };
    Wait WaitFor(short events);
    OpenResult Connect(const std::string& host, const std::string& port);
    bool SendAll(const std::string& bytes);
    bool ReadHead();
    void Fill();
    void Finish(wxStreamError error);

    TransferAborter* m_aborter;
    bool m_attached = false;
    int m_socket = -1;
    int m_wake[2] = {-1, -1};  // written by Abort(): wakes any wait
    std::atomic<bool> m_aborted{false};

    bool m_hasLength = false;
    unsigned long long m_announced = 0;
    unsigned long long m_received = 0;  // body bytes taken from the socket

    // Body bytes taken from the socket and not yet read by the caller.
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
    bool m_final = false;  // no more bytes will come
    wxStreamError m_finalError = wxSTREAM_NO_ERROR;
    wxStreamError m_lastError = wxSTREAM_NO_ERROR;
};
