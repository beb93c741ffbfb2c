#pragma once
// HTTP and HTTPS requests, made one after another on one connection where
// the server keeps it open, any of which another thread can break off at
// once, through an HTTP library given to the session.
#include "net/BodySink.h"
#include "net/TransferError.h"
#include "net/Validators.h"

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
    // or received) fails TooLarge.
    //
    // A body that breaks off once it has begun is asked again, at most
    // `resumes` times: from its first missing byte (Range) when its first
    // answer gave a validator (a strong ETag, else a strong Last-Modified),
    // sent in If-Range; else whole, since a part could not be told to be of
    // the same version. An answer with the whole document (the server's
    // word that it changed, or a server that ignores ranges) starts the
    // body over: Begin(0, total), which replaces what the sink held. A part
    // of another version (a server that ignores If-Range: its validators or
    // its total differ) is never appended: the document is asked again
    // whole, which costs no resume.
    //
    // With `from`, the sink already holds the first `from->offset` bytes
    // of the version it names (kept from an earlier run): the first request
    // asks for the rest the same way, and Begin(from->offset, total) goes on
    // from them when that version is still served. Without validators, or
    // with nothing missing, `from` is ignored: the document comes whole.
    TransferResult Get(const wxString& url, BodySink& sink, std::uint64_t maxBytes, int resumes = 0,
                       const ResumeFrom* from = nullptr);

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
