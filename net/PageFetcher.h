#pragma once
#include "net/TransferError.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>

class HttpSession;

// How a fetch ended. The outcome travels beside the text, never inside it:
// a document whose text happens to read "_LWP_ERROR_" is a page like any
// other.
enum class FetchOutcome {
    Page,       // the document was fetched whole; `text` holds it
    Failed,     // it could not be fetched, or the transfer broke off
    Cancelled,  // *cancel was found set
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
// the decoding; the body is decoded 256 bytes at a time). `cancel` (may be
// null) is read, never written; the caller or another thread sets it to stop
// the transfer. The
// request goes through `session` (may be null: one of its own), so that the
// requests of one job share their connection and can be broken off together
// with HttpSession::Abort(). `transfer` (may be null) receives how the
// transfer ended: why it failed, where the page came from.
//
// The call blocks on whatever thread makes it and never touches a window;
// the flag is read as each piece of the body arrives and once the body has
// ended, and Abort() ends a wait on the network at once. The GUI thread
// fetches through FetchPageServingGui (gui/GuiPageFetcher.h) instead.
FetchResult FetchPage(const wxString& url, const std::atomic<bool>* cancel, HttpSession* session = nullptr,
                      TransferResult* transfer = nullptr);
