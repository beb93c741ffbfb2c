#pragma once
// HTTP and HTTPS requests, made one after another on one connection where
// the server keeps it open, any of which another thread can break off at
// once, through an HTTP library given to the session.
#include "net/BodySink.h"
#include "net/TransferError.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>

class HttpLibrary;
class HttpTransport;

class HttpSession
{
public:
    // `library` outlives the session. A library that makes no transport
    // (its module missing) gives a session whose every Get fails NoAnswer.
    explicit HttpSession(HttpLibrary& library);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // One GET, on the calling thread. The URL is escaped first
    // (EncodeUrlForRequest). Redirects are followed, at most ten, from http
    // to https but never back; the body of the final answer, if its status
    // is 2xx, goes to `sink`. A document larger than `maxBytes` (announced
    // or received) fails TooLarge. A body that breaks off once it has begun
    // is asked again from its first missing byte, at most `resumes` times;
    // a server that answers such a range with the whole document starts the
    // body over (Begin with offset 0).
    TransferResult Get(const wxString& url, BodySink& sink, std::uint64_t maxBytes, int resumes = 0);

    // From any thread, while the session exists: the transfer under way ends
    // at once, Aborted, and every later Get fails the same way without a
    // request.
    void Abort();

private:
    HttpLibrary& m_library;
    std::unique_ptr<HttpTransport> m_transport;  // null when the library made none
    std::atomic<bool> m_aborted{false};
};

// True when `url`, escaped for the request, is an http:// or https:// URL
// with a host as `library` parses it: one that Get makes a request for.
bool IsFetchableUrl(const HttpLibrary& library, const wxString& url);
