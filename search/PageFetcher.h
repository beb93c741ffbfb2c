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
// On the GUI thread, inside the event loop, the request runs on a helper
// thread while the GUI keeps serving events; a set cancel flag (or an
// aborted `aborter`) ends the call within a few tens of milliseconds, even
// while no byte arrives.
// On any other thread the call blocks, never yields and never touches a
// window; the flag is read after each read, and `aborter` (may be null)
// lets another thread break off a wait on the network at once.
wxString FetchPage(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter = nullptr);
