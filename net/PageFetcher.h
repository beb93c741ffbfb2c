#pragma once
#include <wx/string.h>

#include <atomic>

class TransferAborter;

// What FetchPage returns in place of the text; callers compare the whole
// result with these, case-sensitively.
extern const wxString LWP_ERROR;      // "_LWP_ERROR_": the document could not be fetched
extern const wxString LWP_CANCELLED;  // "_LWP_CANCELLED_": *cancel was found set

// Fetches one web document over HTTP and returns it as text (see
// ChunkDecoder for the decoding), or exactly one of the markers above.
// `cancel` (may be null) is read, never written; the caller or another
// thread sets it to stop the transfer.
//
// The call blocks on whatever thread makes it and never touches a window;
// the flag is read after each read, and `aborter` (may be null) lets
// another thread break off a wait on the network at once. The GUI thread
// fetches through FetchPageServingGui (gui/GuiPageFetcher.h) instead.
wxString FetchPage(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter = nullptr);
