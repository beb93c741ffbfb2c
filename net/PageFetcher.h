#pragma once
#include <wx/string.h>

#include <atomic>

class TransferAborter;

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

// Fetches one web document over HTTP as text (see ChunkDecoder for the
// decoding). `cancel` (may be null) is read, never written; the caller or
// another thread sets it to stop the transfer.
//
// The call blocks on whatever thread makes it and never touches a window;
// the flag is read after each read, and `aborter` (may be null) lets
// another thread break off a wait on the network at once. The GUI thread
// fetches through FetchPageServingGui (gui/GuiPageFetcher.h) instead.
FetchResult FetchPage(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter = nullptr);
