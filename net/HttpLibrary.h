#pragma once
// What HTTP sessions (HttpSession) need of an HTTP library, in these few
// calls. The program's is libcurl, in a module of the program's own loaded
// by the first request (ModuleHttpLibrary): it and the thirty libraries it
// brings would otherwise be loaded before the window could show. Only the
// module includes curl.
#include "net/BodySink.h"
#include "net/TransferError.h"
#include "net/Validators.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One GET, for a URL already escaped.
struct HttpRequest
{
    std::string url;
    std::string unixSocket;       // the way to the server, when not TCP: the answer must then come from the bundled catalogue
    std::uint64_t maxBytes = 0;   // of the document, announced or received
    std::uint64_t from = 0;       // the first byte wanted, when `asRange`
    bool asRange = false;
    // When `asRange`: the version of the document whose first `from` bytes
    // the sink holds. Its validator goes in If-Range; a part of another
    // version is not taken (HttpAnswer::otherVersion).
    Validators heldVersion;
    std::uint64_t heldTotal = 0;  // its whole size, 0 when unknown
};

// What came back from one request.
struct HttpAnswer
{
    TransferError error = TransferError::None;  // of the transfer itself; None when it ended
    int status = 0;             // of the last answer's head
    bool headEnded = false;     // a final head (not a 1xx) came whole
    bool bodyBegan = false;     // a 2xx body went to the sink
    bool stopped = false;       // by the sink, or Abort()
    bool tooLarge = false;      // past the bytes allowed, announced or received
    bool rangeRefused = false;  // not the part asked for, or a part passed off as the whole
    bool foreign = false;       // through the bundled catalogue's socket, an answer from another server
    // To a range: a part (or a refusal) of another version than the one
    // held. Nothing went to the sink.
    bool otherVersion = false;
    std::uint64_t received = 0; // bytes of the document the sink holds
    Validators validators;      // of the final 2xx answer
    std::uint64_t total = 0;    // the whole document's size that answer tells, 0 when it does not
    std::string redirect;       // a 3xx answer's Location, resolved; empty without one
    std::optional<std::chrono::seconds> retryAfter;  // the wait its Retry-After asks for, if it says one
};

// One request at a time, on a connection kept open for the next.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    // A 2xx body goes to `sink` (Begin, then Write); the bodies of other
    // answers are dropped. A whole body (200) begins at offset 0 and
    // replaces what the sink held; a part (206) goes on from `from`, only
    // when it is of the version held. Returns once the answer has ended, the sink
    // stopped it or Abort() was called.
    virtual HttpAnswer Get(const HttpRequest& request, BodySink& sink) = 0;
    // From any thread, while the transport exists: the transfer under way
    // ends at once.
    virtual void Abort() = 0;
};

class HttpLibrary
{
public:
    // Null when the library cannot make one.
    virtual std::unique_ptr<HttpTransport> NewTransport() = 0;
    // The URL's scheme in lower case when the library can parse the URL
    // with a host, else empty.
    virtual std::string SchemeOf(const std::string& url) const = 0;
    // Tests only: transports made afterwards trust the certificate
    // authorities of this PEM file instead of the system's store (empty:
    // the store).
    virtual void TrustForTesting(const std::string& pemFile) = 0;

protected:
    // Never deleted through this interface: whoever makes a library keeps
    // it for as long as its sessions live (the module's, for ever).
    ~HttpLibrary() = default;
};

// What the module exports, by this name: a function returning its library,
// started.
inline constexpr char kHttpLibraryEntry[] = "SonvyrHttpLibrary";
