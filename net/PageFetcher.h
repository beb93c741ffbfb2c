#pragma once
#include "net/TransferError.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>

class CancelToken;
class HttpLibrary;
class HttpSession;

// How a fetch ended. The outcome travels beside the text, never inside it:
// a document whose text happens to read "_LWP_ERROR_" is a page like any
// other.
enum class FetchOutcome {
    Page,       // the document was fetched whole; `text` holds it
    Failed,     // it could not be fetched, or the transfer broke off
    Cancelled,  // the token was cancelled
};

struct FetchResult
{
    FetchOutcome outcome = FetchOutcome::Failed;
    wxString text;  // empty unless outcome is Page

    static FetchResult Page(const wxString& text) { return {FetchOutcome::Page, text}; }
    static FetchResult Failure() { return {FetchOutcome::Failed, wxString()}; }
    static FetchResult Cancellation() { return {FetchOutcome::Cancelled, wxString()}; }

    bool IsPage() const { return outcome == FetchOutcome::Page; }
    bool operator==(const FetchResult& other) const { return outcome == other.outcome && text == other.text; }
    bool operator!=(const FetchResult& other) const { return !(*this == other); }
};

// A page larger than this is not fetched.
extern const std::uint64_t MAX_PAGE_BYTES;

// Fetches one web document over HTTP or HTTPS as text (see ChunkDecoder for
// the decoding; the body is decoded 256 bytes at a time) through `session`,
// so that the requests of one job share their connection. `cancel` (may be
// null) stops it: a cancel breaks off the transfer under way at once,
// whatever it waits for, and the fetch ends Cancelled. `transfer` (may be
// null) receives how the transfer ended: why it failed, where the page came
// from.
//
// `silenceLimit` (zero: the session's own, a minute) is how long the fetch
// waits for the server's next bytes, the answer's first ones and then each
// next piece of the body, before it gives up on a server that hangs: it
// fails NoAnswer before the body began, CutShort after.
//
// The call blocks the thread that makes it (never the GUI thread) and never
// touches a window.
FetchResult FetchPage(HttpSession& session, const wxString& url, const CancelToken* cancel,
                      TransferResult* transfer = nullptr,
                      std::chrono::milliseconds silenceLimit = std::chrono::milliseconds::zero());

// The same through a session of its own, made with `library`.
FetchResult FetchPage(HttpLibrary& library, const wxString& url, const CancelToken* cancel,
                      TransferResult* transfer = nullptr);
